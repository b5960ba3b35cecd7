#include "quote/quote_sheet.h"

#include <stdexcept>

namespace quote {

void start_copy_watch() { }

QWidget* open_doc(const QString& folder, QWidget*)
{
    throw std::runtime_error("quote windows are not available in this build: " + folder.toStdString());
}

QWidget* new_blank_quote(QWidget*)
{
    return nullptr;
}

void close_all() { }

} // namespace quote
