#pragma once
// SQL helpers of the storage modules that run their own statements over a
// connection from get_conn(): faithful Value reads and binds, and the wrapping
// of SQLite's exceptions into DbError.

#include "storage/columns.h"
#include "storage/db_error.h"
#include "storage/ledger_file.h"
#include "storage/row_reader.h"
#include "storage/value.h"

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/SQLiteCpp.h>

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace storage {

// " AND <column> >= ?" and " AND <column> < ?" for the ends given (an end
// not given is open), to append to a WHERE clause; bind_range binds them
// from the first parameter on.
std::string range_sql(const char* column, std::optional<qint64> from, std::optional<qint64> to);
void bind_range(RowReader& rows, std::optional<qint64> from, std::optional<qint64> to);

// The column names of a table, none when it does not exist.
std::set<std::string> table_columns(SQLite::Database& db, const char* table);

// Binds each kind as itself; a non-finite real is refused (DbError), since
// SQLite would silently store NaN as NULL.
void bind_value(SQLite::Statement& statement, int index, const Value& value);

// A value made ready to bind, its text already in UTF-8: made on another
// thread, it leaves the insert nothing but SQLite's own work. The bytes are
// bound without a copy, so the value must outlive the statement's use of them.
class ReadyValue {
public:
    explicit ReadyValue(Value value);
    const Value& value() const { return m_value; }
    // Whether a column of this type (REAL, else TEXT) gives the value back
    // as it is: SQLite converts what the column's type does not hold, and
    // stores an integral real as a whole number, which loses a zero's sign.
    bool reads_back(bool real_column) const;
    // As bind_value does, a non-finite real is refused.
    void bind(SQLite::Statement& statement, int index) const;

private:
    Value m_value;
    std::string m_utf8;
    bool m_whole_text = true; // the text round-trips through UTF-8
};

// Ids as one JSON array for "IN (SELECT value FROM json_each(?))": one query
// and one parameter whatever the number of ids.
std::string id_array(const std::vector<qint64>& ids);

// "r.record_date, r.customer, …" for the 13 fields, each after the prefix.
std::string field_list(const char* prefix);

// A stored id as a whole number: an integer, or a finite real cut to one.
std::optional<qint64> as_id(const Value& v);

// Gives the ids the numbers 1 … N in the order given, in one transaction;
// update_sql binds the number first, the id second.
void number_in_order(const char* update_sql, const std::vector<qint64>& ids);

// Runs f, turning SQLite's exceptions into DbError with SQLite's text.
template <class F>
auto db_call(F&& f) -> decltype(f())
{
    try {
        return std::forward<F>(f)();
    } catch (const SQLite::Exception& e) {
        throw DbError(e.what(), e.getErrorCode() & 0xff);
    }
}

} // namespace storage
