#pragma once
// Quote documents: new ones, normalisation of stored ones, loading and saving.
// Nothing here shows a window; failures go to "error.log" or to the caller.

#include "quote/quote_format.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quote {

QuoteRow new_line();
QuoteDocument new_doc();
QuoteRow normalize_line(const ordered_json& stored);
QuoteDocument normalize_doc(const ordered_json& stored);

// Where load_doc found the document.
enum class DocSource {
    Main, // "table_records.json"
    Backup, // "table_records.backup.json"
    Fresh, // neither file exists: a new document
    Unreadable, // a file exists but none gave an object: a new document stands in
};
// Never writes to the folder (failures to read are logged).
QuoteDocument load_doc(const QString& doc_dir, DocSource* source = nullptr);
// One JSON file as it stands: none when it is missing, cannot be read, is not
// JSON or holds no object. No backup, no normalisation, nothing logged.
std::optional<ordered_json> read_json_object(const QString& path);
// What a save kept beside the document before it replaced anything.
struct SavedDoc {
    QStringList kept_aside; // file names in the document folder
    bool later_backup = false; // among them a backup saved later than its main file
};
// Writes through "table_records.json.tmp" and keeps the previous version as the
// backup; a main file that gives no document (a folder in its place too) is
// first kept aside as "table_records.unreadable-<time>.json". Raises QuoteStoreError.
SavedDoc save_doc(const QString& doc_dir, const QuoteDocument& doc);

} // namespace quote
