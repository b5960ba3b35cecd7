/*
 * Supplies the default factory, which makes a new QuoteWindow on each call.
 */
#include "quote/doc_windows.h"

#include "quote/quote_window.h"

namespace quote {

DocWindowFactory default_doc_window_factory()
{
    return [](const QString& folder, QWidget* owner) -> DocWindow* { return new QuoteWindow(folder, owner); };
}

} // namespace quote
