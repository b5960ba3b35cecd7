#pragma once
// The ledger's records, in display order: COALESCE(sort_no, id), id.

#include "storage/columns.h"
#include "storage/value.h"

#include <QString>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace SQLite {
class Database;
}

namespace storage {

class RowReader;
struct CalcStateRow;

// One record: id, the 13 fields in COLUMNS order (field i at i + 1), row colour last.
using RecordRow = std::array<Value, 15>;
inline constexpr int ROW_ID_IDX = 0;
inline constexpr int ROW_COLOR_IDX = 14;
inline int field_pos(int column) { return column + 1; }

struct RowPlace {
    std::optional<QString> sheet;
    std::optional<qint64> row_no;
};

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
// The record's 1-based place in its sheet, counted over the caller's
// connection; none when it has no sheet or is gone.
std::optional<qint64> count_row_no(SQLite::Database& db, qint64 row_id);
// A sheet id that names no sheet is refused (DbRefused). The new record's
// calculator states, when given (their record ids are ignored), are stored in
// the same transaction, where the ledger holds its states.
qint64 insert_row(const std::vector<Value>& values, std::optional<qint64> sheet_id = std::nullopt,
                  const std::vector<CalcStateRow>* states = nullptr);
void reorder(const std::vector<qint64>& row_ids);
// col: a COLUMNS key or row_color; anything else is refused (DbError).
void update_row(qint64 row_id, std::string_view col, const Value& value);
int move_to_sheet(const std::vector<qint64>& row_ids, std::optional<qint64> sheet_id);
// Company settlement minus customer settlement minus the fee (none counts as 0),
// rounded to two decimals; NULL unless both settlements are numbers.
Value profit_of(const Value& channel_settle, const Value& customer_settle, const Value& other_fee);
Value update_profit(qint64 row_id, const Value& customer_settle, const Value& channel_settle,
                    const Value& other_fee = Value());
void delete_row(qint64 row_id);
// Every record and sheet gone, the ids starting again at 1; returns how many
// records and sheets there were.
std::pair<int, int> clear_records_and_sheets();

} // namespace storage
