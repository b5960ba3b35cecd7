#pragma once
// The ledger database: one SQLite file per local account in the program folder,
// with the tables records, sheets and users. Every call opens and closes its own
// connection; SQLite's errors reach the caller as DbError.

#include "storage/value.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace SQLite {
class Database;
}

namespace storage {

class RowReader;

// SQLite's failure (or a refused write), with SQLite's own text inside.
class DbError : public std::runtime_error {
public:
    // code: SQLite's primary result code; 0 when the ledger code itself refused.
    explicit DbError(const std::string& text, int code = 0)
        : std::runtime_error(text)
        , m_code(code)
    {
    }
    QString text() const { return QString::fromUtf8(what()); }
    int code() const { return m_code; }

private:
    int m_code = 0;
};

// A write the ledger refuses by its own rules (not SQLite failing); its text is
// meant for the user.
class DbRefused : public DbError {
public:
    using DbError::DbError;
};

// The 13 fields of a record, in column order: the one description that the
// schema, the snapshot text, the folder names and the table's columns read.
struct Column {
    const char* key;
    const char* sql_type;
    const char* label;
    bool money;  // a settlement amount, rounded to cents
    bool folder; // a part of the record's folder name
};

inline constexpr int FIELD_COUNT = 13;

// The ledger's refusals that a sub-account's store also says before sending.
inline constexpr const char* NOT_A_NUMBER = "不是有效的数字";
inline constexpr const char* TOO_MANY_FIELDS = "一条记录最多 13 项";

inline constexpr std::array<Column, FIELD_COUNT> COLUMNS = { {
    { "record_date", "TEXT", "日期", false, true },
    { "customer", "TEXT", "客户", false, true },
    { "car_owner", "TEXT", "车主", false, true },
    { "plate_no", "TEXT", "车牌号", false, true },
    { "vehicle_type", "TEXT", "车型", false, true },
    { "channel", "TEXT", "渠道", false, true },
    { "insurance_company", "TEXT", "保险公司", false, false },
    { "channel_settle", "REAL", "公司结算", true, false },
    { "customer_settle", "REAL", "客户结算", true, false },
    { "other_fee", "REAL", "其他费用", true, false },
    { "profit", "REAL", "利润", true, false },
    { "attachment", "TEXT", "资料", false, false },
    { "remark", "TEXT", "备注", false, false },
} };

// Index of a field key in COLUMNS, or -1; also in constant expressions.
constexpr int field_index(std::string_view key)
{
    for (int i = 0; i < FIELD_COUNT; ++i)
        if (key == COLUMNS[size_t(i)].key)
            return i;
    return -1;
}

// COLUMNS indices of the fields that code names one by one.
inline constexpr int COL_DATE = field_index("record_date");
inline constexpr int COL_CUSTOMER = field_index("customer");
inline constexpr int COL_OWNER = field_index("car_owner");
inline constexpr int COL_PLATE = field_index("plate_no");
inline constexpr int COL_VEHICLE = field_index("vehicle_type");
inline constexpr int COL_CHANNEL = field_index("channel");
inline constexpr int COL_COMPANY = field_index("insurance_company");
inline constexpr int COL_CHANNEL_SETTLE = field_index("channel_settle");
inline constexpr int COL_CUSTOMER_SETTLE = field_index("customer_settle");
inline constexpr int COL_OTHER_FEE = field_index("other_fee");
inline constexpr int COL_PROFIT = field_index("profit");
inline constexpr int COL_ATTACHMENT = field_index("attachment");
inline constexpr int COL_REMARK = field_index("remark");

namespace detail {
constexpr bool money_is_real()
{
    for (const Column& c : COLUMNS)
        if (c.money != (std::string_view(c.sql_type) == "REAL"))
            return false;
    return true;
}
constexpr std::size_t folder_field_count()
{
    std::size_t n = 0;
    for (const Column& c : COLUMNS)
        n += c.folder ? 1 : 0;
    return n;
}
} // namespace detail

static_assert(detail::money_is_real(), "money fields are exactly the REAL ones");
static_assert(COL_DATE >= 0 && COL_CUSTOMER >= 0 && COL_OWNER >= 0 && COL_PLATE >= 0 && COL_VEHICLE >= 0
                  && COL_CHANNEL >= 0 && COL_COMPANY >= 0 && COL_CHANNEL_SETTLE >= 0 && COL_CUSTOMER_SETTLE >= 0
                  && COL_OTHER_FEE >= 0 && COL_PROFIT >= 0 && COL_ATTACHMENT >= 0 && COL_REMARK >= 0,
              "every named field is in the table");

// The fields a record folder is named from, in column order.
inline constexpr std::array<const char*, detail::folder_field_count()> FOLDER_COLS = [] {
    std::array<const char*, detail::folder_field_count()> keys {};
    std::size_t n = 0;
    for (const Column& c : COLUMNS)
        if (c.folder)
            keys[n++] = c.key;
    return keys;
}();

inline constexpr const char* ROW_COLOR_COL = "row_color";
inline constexpr const char* DEFAULT_SHEET = "页面1";

// Index of a field key in COLUMNS, or -1.
inline int column_index(std::string_view key) { return field_index(key); }
inline int column_index(const QString& key) { return column_index(std::string_view(key.toStdString())); }
// Whether COLUMNS[i] holds money.
inline bool is_money_column(int index) { return index >= 0 && index < FIELD_COUNT && COLUMNS[size_t(index)].money; }
// The form in which a value of COLUMNS[i] is stored: a tab becomes a space in
// every field, and so does a line break in every field but the remark. The
// attachment list is stored as it is (its notes are JSON strings).
Value stored_field(int index, const Value& value);

// One record: id, the 13 fields in COLUMNS order (field i at i + 1), row colour last.
using RecordRow = std::array<Value, 15>;
inline constexpr int ROW_ID_IDX = 0;
inline constexpr int ROW_COLOR_IDX = 14;
inline int field_pos(int column) { return column + 1; }

struct SheetRow {
    qint64 id = 0;
    QString name;
    qint64 count = 0;
    friend bool operator==(const SheetRow&, const SheetRow&) = default;
};

// A search hit: id, sheet id, sheet name (NULL when the sheet is gone), 1-based row
// number in its sheet, the 13 fields, row colour.
using SearchRow = std::array<Value, 18>;
inline constexpr int SEARCH_SHEET_ID_IDX = 1;
inline constexpr int SEARCH_SHEET_NAME_IDX = 2;
inline constexpr int SEARCH_ROW_NO_IDX = 3;
inline constexpr int SEARCH_FIELD0_IDX = 4;
inline constexpr int SEARCH_COLOR_IDX = 17;

struct RowPlace {
    std::optional<QString> sheet;
    std::optional<qint64> row_no;
};

// The one process-wide, recursive lock around every write of the ledger side
// (database and attachment folders), taken by the GUI thread and the LAN service.
std::recursive_mutex& storage_mutex();
using StorageLock = std::lock_guard<std::recursive_mutex>;

// The current ledger's file name in the program folder ("Tovalen.db" until a
// login chooses another). Only the last path component of the trimmed name is
// used; an empty name selects "Tovalen.db". Returns the name chosen.
inline constexpr const char* LEDGER_DEFAULT = "Tovalen.db";
QString set_ledger(const QString& name);
QString ledger_name();

// Connection
QString db_file();
// How long a call waits for another writer of the ledger before it fails.
inline constexpr int BUSY_TIMEOUT_MS = 5000;
SQLite::Database get_conn(); // read-write, created when missing, waits BUSY_TIMEOUT_MS

// Schema
void init_db();
// Present while a ledger made anew over an attachment root full of snapshots
// has not been restored yet (see mark_restore_owed).
inline constexpr const char* RESTORE_OWED_TABLE = "restore_owed";

// What keeps the current ledger from being worked on, told apart so that the
// login can say which.
enum class LedgerFault {
    Damaged, // not readable as a database: no database, malformed, cut short
    Locked, // another program kept its lock past the wait
    ReadOnly, // the file or the program folder cannot be written
    Other,
};
LedgerFault ledger_fault(const DbError& error);
// Whether an SQLite result code says the file is no database or a damaged
// one; a locked or unreadable file is neither.
bool is_damage_code(int code);
// init_db at a login. A ledger that SQLite would refuse only at the first real
// write (a file or folder that cannot be written) is refused here already,
// as SQLITE_READONLY.
void open_ledger();

// Name part of a damaged database file moved aside: "<stem>.损坏-<time>.db".
inline constexpr const char* DAMAGED_INFIX = ".损坏-";
// Moves a damaged database file in the program folder to a free name beside
// it, its journal along, so SQLite never plays that journal into the new
// file; returns the new name. Never deletes; a failure raises DbError.
QString move_damaged_aside(const QString& name);

// Sheets, in tab order: COALESCE(page_no, id), id; counted once and kept
// while the file has not changed since.
std::vector<SheetRow> fetch_sheets();
qint64 create_sheet(const QString& name);
void rename_sheet(qint64 sheet_id, const QString& name);
std::optional<QString> fetch_sheet_name(qint64 sheet_id);
void delete_sheet(qint64 sheet_id); // refused (DbRefused) while the sheet still has records
void reorder_sheets(const std::vector<qint64>& sheet_ids);

// Records, in display order: COALESCE(sort_no, id), id
std::vector<RecordRow> fetch_all(std::optional<qint64> sheet_id = std::nullopt);
// The same over the caller's connection, so that several reads share one transaction.
std::vector<RecordRow> fetch_all(SQLite::Database& db, std::optional<qint64> sheet_id);
// The same, reading the further columns `extra` ("a, b") of each record in
// the same pass: `each` sees each row as read, with the reader standing on it
// (its further columns from index RecordRow's size on).
std::vector<RecordRow> fetch_all(SQLite::Database& db, std::optional<qint64> sheet_id, const char* extra,
                                 const std::function<void(const RecordRow&, const RowReader&)>& each);
qint64 record_count(SQLite::Database& db, std::optional<qint64> sheet_id);
// The same rows with no values built: `each` reads them from the reader.
void each_record(SQLite::Database& db, std::optional<qint64> sheet_id, const char* extra,
                 const std::function<void(const RowReader&)>& each);
std::optional<RecordRow> fetch_row(qint64 row_id);
std::optional<qint64> fetch_sheet_of(qint64 row_id);
std::map<qint64, qint64> fetch_sheets_of(const std::vector<qint64>& row_ids);
RowPlace fetch_row_place(qint64 row_id);
// The same for a caller that asks again and again while the ledger stays as
// it is (a calculator being typed in): the row numbers of the record's sheet
// are counted once and kept while the file has not changed since.
RowPlace fetch_row_place_kept(qint64 row_id);
// How often those row numbers were counted afresh: the one way to tell a kept
// answer from a new count, which gives the same numbers.
std::uint64_t row_number_counts();
// A sheet id that names no sheet is refused (DbRefused).
qint64 insert_row(const std::vector<Value>& values, std::optional<qint64> sheet_id = std::nullopt);
void reorder(const std::vector<qint64>& row_ids);
// col: a COLUMNS key or row_color; anything else is refused (DbError).
void update_row(qint64 row_id, std::string_view col, const Value& value);
std::map<qint64, QString> fetch_attach_dirs();
std::map<qint64, QString> fetch_attach_dirs(SQLite::Database& db);
// Every record folder path as the ledger holds it (UTF-8), in id order, with
// the record's sheet: a reply that names the folders of 100,000 records
// writes them without a QString and a map node each.
struct LedgerDirs {
    struct Entry {
        qint64 id = 0;
        std::optional<qint64> sheet;
        std::uint32_t block = 0; // the path's bytes in blocks
        std::uint32_t at = 0;
        std::size_t size = 0;
    };
    std::vector<Entry> entries;
    // Filled one after the other and never grown: megabytes of paths are not copied as they come.
    std::vector<std::string> blocks;
    std::size_t bytes = 0; // of all paths
    void add(qint64 id, std::optional<qint64> sheet, std::string_view path);
    std::string_view path(const Entry& entry) const
    {
        return std::string_view(blocks[entry.block]).substr(entry.at, entry.size);
    }
};
LedgerDirs fetch_ledger_dirs(SQLite::Database& db);
// Only a record folder path "<month>/<name>" passing the safe path rule is
// stored (DbError otherwise); NULL or empty clears it.
void set_attach_dir(qint64 row_id, const QString& name);
// The folder path and the attachment list in one commit, so that a record
// whose folder moved never has its entries and its folder disagree.
void set_attach_dir(qint64 row_id, const QString& name, const Value& attachment);
// Folder paths and attachment lists of many records, kept and then stored in
// one transaction: a pass over the whole ledger commits once per batch instead
// of once per record.
class RecordWrites {
public:
    void set_attach_dir(qint64 row_id, const QString& name); // checked as by set_attach_dir
    void drop_attach_dir(qint64 row_id); // the row's folder stays as stored
    void set_attachment(qint64 row_id, const Value& attachment);
    std::size_t size() const { return m_rows.size(); }
    void commit(); // one transaction; empties the batch
    void drop() { m_rows.clear(); } // writes nothing of the batch

private:
    struct Pending {
        std::optional<QString> dir;
        std::optional<Value> attachment;
    };
    std::map<qint64, Pending> m_rows;
};
int move_to_sheet(const std::vector<qint64>& row_ids, std::optional<qint64> sheet_id);
// Company settlement minus customer settlement minus the fee (none counts as 0),
// rounded to two decimals; NULL unless both settlements are numbers.
Value profit_of(const Value& channel_settle, const Value& customer_settle, const Value& other_fee);
Value update_profit(qint64 row_id, const Value& customer_settle, const Value& channel_settle,
                    const Value& other_fee = Value());
void delete_row(qint64 row_id);

// Search
std::vector<SearchRow> search_records(const QString& keyword, std::optional<qint64> sheet_id = std::nullopt);

// Maintenance
std::optional<QString> backup_db_file();
std::pair<int, int> clear_records_and_sheets();
int remap_user_sheets();

} // namespace storage
