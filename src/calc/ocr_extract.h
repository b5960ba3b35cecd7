#pragma once
// The loader of the outside OCR module, and the module's operations under the
// program's own names. The module is searched for and loaded once, before the
// application object exists; afterwards the operations may be called from any
// thread.

#include "storage/json_text.h"

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace calc {

// The module file a candidate folder must hold.
inline constexpr const char* OCR_MODULE_FILE = "ocr_extract.so";

// The candidate folders in search order, from the program's own folder.
QStringList ocr_search_folders();
// The full path of the module file in the first candidate folder that holds
// one; empty when none does.
QString find_source();

// Searches and loads the module. Without a hit, or when loading fails in any
// way (a file that is not this user's or root's, one that group or others may
// write, a missing operation), recognition is off for the whole run.
void load_ocr_module();
bool ocr_available();
// Why the last load left recognition off; empty when it is on or nothing was found.
QString ocr_load_failure();

// A failure the module reported, in words for the user.
class OcrError : public std::runtime_error {
public:
    explicit OcrError(const QString& text)
        : std::runtime_error(text.toStdString())
        , m_text(text)
    {
    }
    const QString& text() const { return m_text; }

private:
    QString m_text;
};

// The module's operations; each throws OcrError on failure, also when the
// module is absent.
namespace ocr {

void warm_up();
storage::ordered_json load_rules();
// `rules` null: the module's built-in rules.
storage::ordered_json extract_from_image(const QString& path, const storage::ordered_json& rules);
bool looks_like_quote_text(const QString& text);
storage::ordered_json extract_from_text(const QString& text);
QString RULES_FILE();
storage::ordered_json DEFAULT_RULES();

} // namespace ocr

namespace detail {
// Tests load several modules in one process.
void _forget_ocr_module();
} // namespace detail

} // namespace calc
