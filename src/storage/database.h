#pragma once
// The ledger database: one SQLite file per local account in the program folder,
// with the tables records, sheets and users. Every call opens and closes its own
// connection; SQLite's errors reach the caller as DbError.

#include "storage/value.h"

#include <QString>

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace SQLite {
class Database;
}

namespace storage {

// SQLite's failure (or a refused write), with SQLite's own text inside.
class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    QString text() const { return QString::fromUtf8(what()); }
};

// A write the ledger refuses by its own rules (not SQLite failing); its text is
// meant for the user.
class DbRefused : public DbError {
public:
    using DbError::DbError;
};

struct Column {
    const char* key;
    const char* sql_type;
    const char* label;
};

inline constexpr int FIELD_COUNT = 13;

inline constexpr std::array<Column, FIELD_COUNT> COLUMNS = { {
    { "record_date", "TEXT", "日期" },
    { "customer", "TEXT", "客户" },
    { "car_owner", "TEXT", "车主" },
    { "plate_no", "TEXT", "车牌号" },
    { "vehicle_type", "TEXT", "车型" },
    { "channel", "TEXT", "渠道" },
    { "insurance_company", "TEXT", "保险公司" },
    { "channel_settle", "REAL", "公司结算" },
    { "customer_settle", "REAL", "客户结算" },
    { "other_fee", "REAL", "其他费用" },
    { "profit", "REAL", "利润" },
    { "attachment", "TEXT", "资料" },
    { "remark", "TEXT", "备注" },
} };

inline constexpr const char* ROW_COLOR_COL = "row_color";
inline constexpr const char* DEFAULT_SHEET = "页面1";

// Index of a field key in COLUMNS, or -1.
int column_index(std::string_view key);
inline int column_index(const QString& key) { return column_index(std::string_view(key.toStdString())); }
// Whether COLUMNS[i] holds money (SQL type REAL).
bool is_money_column(int index);
// The form in which a value of COLUMNS[i] is stored: only the remark keeps its
// line breaks; in a text of every other field each one becomes a space. The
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
SQLite::Database get_conn(); // read-write, created when missing, 5 s busy wait

// Schema
void init_db();

// Sheets, in tab order: COALESCE(page_no, id), id
std::vector<SheetRow> fetch_sheets();
qint64 create_sheet(const QString& name);
void rename_sheet(qint64 sheet_id, const QString& name);
std::optional<QString> fetch_sheet_name(qint64 sheet_id);
void delete_sheet(qint64 sheet_id); // refused (DbRefused) while the sheet still has records
void reorder_sheets(const std::vector<qint64>& sheet_ids);

// Records, in display order: COALESCE(sort_no, id), id
std::vector<RecordRow> fetch_all(std::optional<qint64> sheet_id = std::nullopt);
std::optional<RecordRow> fetch_row(qint64 row_id);
std::optional<qint64> fetch_sheet_of(qint64 row_id);
std::map<qint64, qint64> fetch_sheets_of(const std::vector<qint64>& row_ids);
RowPlace fetch_row_place(qint64 row_id);
// A sheet id that names no sheet is refused (DbRefused).
qint64 insert_row(const std::vector<Value>& values, std::optional<qint64> sheet_id = std::nullopt);
void reorder(const std::vector<qint64>& row_ids);
// col: a COLUMNS key or row_color; anything else is refused (DbError).
void update_row(qint64 row_id, std::string_view col, const Value& value);
std::map<qint64, QString> fetch_attach_dirs();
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
    void set_attachment(qint64 row_id, const Value& attachment);
    std::size_t size() const { return m_rows.size(); }
    void commit(); // one transaction; empties the batch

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
