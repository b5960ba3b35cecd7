#pragma once
// Where the quote documents live: the data root, the documents folder and
// the files of one document.

#include <QString>
#include <QStringList>

namespace quote {

inline constexpr const char* QUOTE_ROOT_ENV = "QUOTE_ROOT";
inline constexpr const char* DOCS_DIR = "临时资料";
inline constexpr const char* DOCS_DIR_OLD = "资料";
inline constexpr const char* INDEX_FILE = "单据索引.json";
inline constexpr const char* ERROR_LOG = "error.log";
inline constexpr const char* DATA_FILE = "table_records.json";
inline constexpr const char* BACKUP_FILE = "table_records.backup.json";
inline constexpr const char* UI_FILE = "ui_state.json";
inline constexpr const char* ICON_OK_FILE = ".icon_ok";
inline constexpr const char* ROW_IMG_DIR = "报价表";

// The data root: `QUOTE_ROOT` when it names an existing folder, else the
// program folder; settled at the first call (any thread) and kept.
QString quote_root();
// Tests point the data root at a temporary folder (empty: settle it again).
void override_quote_root(const QString& dir);

// "临时资料" in the data root, or "资料" while only that one exists; chosen anew
// at every call.
QString docs_dir();
QString index_file();
QString error_log_file();

// Folders of the documents folder that hold "table_records.json", sorted by
// code point; empty when the documents folder cannot be listed.
QStringList list_doc_names();
QString doc_dir_of_folder(const QString& name);

QString doc_data_file(const QString& doc_dir);
QString doc_backup_file(const QString& doc_dir);
QString doc_ui_file(const QString& doc_dir);
QString doc_image_dir(const QString& doc_dir);

} // namespace quote
