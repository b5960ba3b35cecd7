#pragma once
// Quote documents dropped on the ledger: which dropped paths stand for
// documents, the document folders a drop names, and one document read into
// ledger values, files to copy and calculator states.
//
// Only reads. Nothing here writes, shows a window or raises for bad input.
// Symbolic links met inside a document (its file, its attachments, its row
// images and the folders on the way) are skipped, so a document can never
// hand the ledger a file from outside its own folder.

#include "calc/calc_state.h"
#include "quote/quote_store.h"
#include "storage/value.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quote {

inline constexpr const char* DOC_FILE = DATA_FILE;
// Files of a document folder that are never copied (lower-cased names).
inline constexpr std::array<const char*, 6> NOT_ATTACH = {
    ".icon_ok", "thumbs.db", "desktop.ini", "ui_state.json", "table_records.backup.json", "table_records.json"
};
// Document header key -> ledger column.
inline constexpr std::array<std::pair<const char*, const char*>, 5> HEADER_MAP = { {
    { "date", "record_date" },
    { "customer", "customer" },
    { "owner", "car_owner" },
    { "car_plate", "plate_no" },
    { "car_model", "vehicle_type" },
} };
inline constexpr const auto& CALC_ROWS = CALC_KINDS;
inline constexpr const char* CALC_RED = calc::RED_KEY;
// Identity lines of a calculator note, in this order.
inline constexpr std::array<std::pair<const char*, const char*>, 3> META_LABELS = { {
    { "company", "保险公司" },
    { "owner", "车主" },
    { "plate", "车牌号" },
} };

// One done row as ledger values.
struct QuoteImportItem {
    QString record_date; // only a real date written year-month-day, else ""
    QString customer;
    QString car_owner;
    QString plate_no;
    QString vehicle_type;
    QString channel;
    QString insurance_company;
    std::optional<double> customer_settle;
    std::optional<double> channel_settle;
    QString remark;
    QStringList quote_images; // absolute paths of the row's existing images

    // The value for a ledger column key: the texts and amounts above, NULL
    // for every other column.
    storage::Value field(std::string_view key) const;
};

// "customer" and "company", each a complete calculator state.
using CalcPair = calc::SideStates;

struct QuoteImportResult {
    QString name; // the document folder's own name
    std::vector<QuoteImportItem> items; // the done rows, in document order
    QStringList files; // the document's files to copy, sorted by name
    int rows = 0; // rows of the document, done or not
    std::vector<std::optional<CalcPair>> calcs; // one per item, at the same position
    // Why the ledger's reader refuses a done row's amount written with a comma
    // that groups no thousands: the document is not imported.
    QStringList refused;
};

// A launcher's program and the rest of its command; both empty when the
// file is no launcher of ours to read.
struct ShortcutTarget {
    QString target;
    QStringList arguments;
};

// Whether one dropped local path belongs to the quote documents: a document
// launcher (or one that only starts the older program), "table_records.json",
// or a folder that is or holds documents.
bool is_quote_path(const QString& path);
// The document folders a drop stands for, in drop order, each once.
QStringList quote_docs(const QStringList& paths);
// None when the document file cannot be read.
std::optional<QuoteImportResult> read_quote(const QString& folder);
// The folder itself when it holds "table_records.json", else its direct
// sub-folders that hold one, by name.
QStringList docs_under(const QString& path);
// The existing folder a launcher file names; a relative one lies in the
// documents folder. Empty for none.
QString link_doc_dir(const QString& path);
ShortcutTarget read_shortcut(const QString& path);

// ---- the steps of read_quote

// The document file as it stands, when it is a plain file of the folder.
std::optional<QuoteDocument> load_import_doc(const QString& folder);
std::vector<QuoteRow> done_rows(const QuoteDocument& doc);
// Without quote_images, which come from row_images.
QuoteImportItem row_values(const QuoteDocument& doc, const QuoteRow& row, QStringList* refused = nullptr);
QStringList quote_files(const QString& folder);
QStringList row_images(const QString& folder, const QuoteRow& row);
std::optional<CalcPair> calc_states(const QuoteDocument& doc, const QuoteRow& row);
// Company, owner and plate, in the order of META_LABELS.
std::array<QString, 3> calc_meta(const QuoteDocument& doc, const QuoteRow& row, const ordered_json& calc);
QString calc_note(const std::array<QString, 3>& meta);

namespace detail {
// A money value of a document, read as the ledger reads a record's own money
// (storage::read_record_money), never a negative zero; _money is its amount.
storage::ParsedNumber _money_read(const ordered_json& value);
std::optional<double> _money(const ordered_json& value);
} // namespace detail

} // namespace quote
