#pragma once
// Quote documents on disk: where they live, their folder names, the document
// format with its normalisation, loading and saving, the window state and the
// quote index, copies into a document, and the quote sheets' error log.
// Nothing here shows a window; failures go to "error.log" or to the caller.

#include "storage/json_text.h"

#include <QString>
#include <QStringList>

#include <QDate>
#include <QMap>

#include <array>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace quote {

using storage::json_member;
using storage::ordered_json;

// ---- locations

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

// ---- error log

// Appends "[time] 报价表 <place>", the failure when one is given, and an empty
// line to "error.log". Never fails its caller; safe from any thread.
void log_error(const QString& place, const QString& failure = QString());
void log_error(const QString& place, const std::exception& failure);

// ---- the document format
//
// A document, its rows, attachments and calculator states are JSON objects
// kept in the order of the sibling program's files; callers own and edit
// them in place.
using QuoteDocument = ordered_json;
using QuoteRow = ordered_json;
using QuoteAttachment = ordered_json;
using StoredCalcState = ordered_json;

inline constexpr std::array<const char*, 5> HEADER_FIELDS = { "date", "customer", "owner", "car_model", "car_plate" };
// The keys of the table's ten data columns, in column order; a row's `colors`
// are kept under these only.
inline constexpr std::array<const char*, 10> COL_KEYS = {
    "channel", "company", "quote", "company_discount", "discount", "net", "profit", "quote_sheet", "done", "remark"
};
// The text keys of a row: every column but 报价表 and 已成单.
inline constexpr std::array<const char*, 8> ROW_FIELDS = {
    COL_KEYS[0], COL_KEYS[1], COL_KEYS[2], COL_KEYS[3], COL_KEYS[4], COL_KEYS[5], COL_KEYS[6], COL_KEYS[9]
};
inline constexpr std::array<const char*, 6> CALC_KINDS = { "qiang", "cheshui", "shangye", "feiche", "feiche2", "feiche3" };
inline constexpr std::array<const char*, 6> IMG_EXTS = { ".bmp", ".gif", ".jpg", ".png", ".jpeg", ".webp" };

inline constexpr int DOC_VERSION = 2;
inline constexpr int FOLDER_MAX = 60;
inline constexpr int TEXT_NAME_LIMIT = 15;
inline constexpr int HEAD_MIN_W = 60;
// Widths read from a file above this are taken as damage, not as a wish.
inline constexpr int WIDTH_MAX = 10000;
inline constexpr const char* UNNAMED_DOC = "未命名单据";
inline constexpr const char* TAX_FREE = "不扣税";

// Raised by save_doc; the text says what could not be written.
class QuoteStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- names

QString doc_folder(const QuoteDocument& doc); // `folder`, else `id`, else "未命名单据"
QString doc_folder_base(const QuoteDocument& doc); // the folder name the header asks for
// The wanted name, else with "-2", "-3" …: the first that nothing in the
// documents folder bears. current_dir is the document's folder: its own name
// counts as free, but only while it lies in the documents folder.
QString unique_folder_name(const QString& wanted, const QString& current_dir = QString());
QString link_display_name(const QString& name); // "2026-11-10-张" -> "11-10-张"

// A row id that can name a folder: one path component, no separators or ":".
bool is_plain_name(const QString& name);
// Names of the document's own files, which an attachment never takes.
bool is_reserved_name(const QString& name);

// ---- documents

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
// Writes through "table_records.json.tmp" and keeps the previous version as the
// backup; a main file that gives no document is first kept aside as
// "table_records.unreadable-<time>.json". Raises QuoteStoreError.
void save_doc(const QString& doc_dir, const QuoteDocument& doc);

// ---- window state and quote index

ordered_json load_ui(const QString& doc_dir); // an empty object on any failure
void save_ui(const QString& doc_dir, const ordered_json& state); // failures logged
ordered_json load_index();
void save_index(const ordered_json& index);
void remember_doc(const QString& name);
QMap<QString, int> load_head_widths();
void save_head_widths(const QMap<QString, int>& widths);

// A whole number from a stored number or from a text holding one; nothing else.
std::optional<qint64> whole_number(const ordered_json& value);
// A stored width in pixels: a whole number from 1 to WIDTH_MAX.
std::optional<int> stored_width(const ordered_json& value);
// An entry's `size` in bytes; anything that is not a whole number reads as 0.
qint64 entry_size(const ordered_json& entry);
// A stored value as text: numbers in their decimal form, null as "".
QString value_text(const ordered_json& value);
// True, a non-zero number, a non-empty text, list or object.
bool truthy(const ordered_json& value);

// ---- calculator states

struct CalcSplit {
    StoredCalcState shared; // amounts, red packet, note, mode, meta
    ordered_json rates; // kind -> rate, commission, manual
};
CalcSplit split_calc_state(const StoredCalcState& state);
StoredCalcState merge_calc_shared(const StoredCalcState& state, const StoredCalcState& shared);

// ---- files of a document
//
// Paths come back empty when the stored name fails the safe path rule (or is
// one of the document's own files): such an entry counts as missing.

QString attach_path(const QString& doc_dir, const QuoteAttachment& attachment);
QString row_image_path(const QString& doc_dir, const QuoteAttachment& image);

// `name`, else "stem_1.ext", "stem_2.ext" …: the first name nothing in the
// folder bears; at a document's first level never one of its own files.
QString free_name(const QString& dir, const QString& name, bool document_level);

// Copies; the document changes in memory only and the caller saves it.
int add_files(const QString& doc_dir, QuoteDocument& doc, const QStringList& paths);
std::optional<QString> add_text(const QString& doc_dir, QuoteDocument& doc, const QString& text);
QString text_attachment_name(const QString& text);
int add_row_images(const QString& doc_dir, QuoteRow& row, const QStringList& paths);

bool recycle_path(const QString& path);
void open_path(const QString& path);

// ---- text functions

QString today_str();
std::optional<QDate> parse_date(const QString& text);
std::optional<double> parse_money(const QString& text);
QString money_text(std::optional<double> value); // 1,234.50; "" for nothing
QString format_money_text(const QString& text);
QString clean_part(const QString& text);
QString safe_filename(const QString& text);
QString ensure_dir(const QString& path);
QString human_size(std::optional<qint64> count);
bool is_image_path(const QString& path);

} // namespace quote
