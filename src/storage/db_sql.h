#pragma once
// SQL helpers of the storage modules that run their own statements over a
// connection from get_conn(): faithful Value reads and binds, and the wrapping
// of SQLite's exceptions into DbError.

#include "storage/database.h"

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

// Whether the ledger's records tell which record folders are still wanted: not
// while it has no records, nor while a restore is owed (see mark_restore_owed);
// a lost ledger's snapshots are then what the restore needs.
bool ledger_vouches_for_folders(SQLite::Database& db);

// NULL, INTEGER, FLOAT and TEXT as they are; a BLOB is read as UTF-8 text.
Value column_value(const SQLite::Column& column);
// The same for column i of a statement's current row.
Value column_value(sqlite3_stmt* statement, int i);

// A read statement straight over SQLite, for the reads of whole sheets: the
// wrapper's column objects cost more than the values themselves there.
// Failures are DbError with SQLite's text.
// " AND <column> >= ?" and " AND <column> < ?" for the ends given (an end
// not given is open), to append to a WHERE clause; bind_range binds them
// from the first parameter on.
std::string range_sql(const char* column, std::optional<qint64> from, std::optional<qint64> to);
class RowReader;
void bind_range(RowReader& rows, std::optional<qint64> from, std::optional<qint64> to);

class RowReader {
public:
    RowReader(SQLite::Database& db, const std::string& sql);
    ~RowReader();
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    void bind(int index, qint64 value);
    void bind(int index, const std::string& text);
    // Moves to the next row; false after the last.
    bool step();
    Value value(int i) const { return column_value(m_statement, i); }
    // Column i as SQLite's UTF-8 text and its size in bytes; null for NULL.
    const char* text(int i, int& size) const;
    sqlite3_stmt* statement() const { return m_statement; }
    // The row's values; a short text met before in the same column shares
    // that one's string, so repeated dates, channels and companies cost no
    // allocation of their own.
    template <std::size_t N>
    void read(std::array<Value, N>& row)
    {
        read(row.data(), 0, int(N));
    }
    // Columns first … first + count - 1 into out[0 … count - 1], shared the same way.
    void read(Value* out, int first, int count);
    // The same columns as SQLite gives them, appended to `kept`, for rows that
    // are built later; kept_value reads one back (moving `at` past it), with
    // short texts shared as by read().
    void keep(std::string& kept, int first, int count) const;
    Value kept_value(const std::string& kept, std::size_t& at, int i);

private:
    // The short texts met in one column: open addressing over a power of two.
    // A slot is small so that the table stays in cache; it leads to an entry
    // holding the string and, for a short text, its UTF-8 bytes, so that a
    // hit reads one cache line besides the slot.
    struct SeenTexts {
        static constexpr std::size_t INLINE = 32;
        struct alignas(64) Entry {
            QString value;
            std::uint32_t size = 0;
            std::uint32_t at = 0; // in `bytes`, for a text longer than INLINE
            char bytes[INLINE] = {};
        };
        struct Slot {
            std::uint32_t hash = 0;
            std::uint32_t entry = 0; // 1 + its index in `entries`; 0 for a free slot
        };
        std::vector<Slot> table;
        std::vector<Entry> entries;
        std::string bytes;
        int looked = 0;
        int found = 0;
        bool off = false;
        const QString* find(std::string_view text, std::size_t hash) const;
        void add(std::string_view text, std::size_t hash, const QString& value);
    };
    // The string met before in column i with these bytes (of the given
    // hash), or none.
    const QString* look_up(int i, std::string_view text, std::size_t hash);
    // A new string of these bytes, kept for the next rows of column i where
    // the column is shared.
    QString fresh_text(int i, std::string_view text, std::size_t hash);
    Value shared_text(int i, const char* data, int size);
    [[noreturn]] void fail(int code) const;
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
    std::vector<SeenTexts> m_seen;
};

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

// Runs one write that cannot move a record within its sheet or out of it (a
// field, the profit, the folder, the lines) in a transaction of its own,
// keeping the row numbers that fetch_row_place_kept holds valid across it.
// Returns the number of rows changed.
int exec_in_place(SQLite::Database& db, SQLite::Statement& st);
// The same for several statements, run by `writes` within the transaction.
int exec_in_place(SQLite::Database& db, const std::function<int()>& writes);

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
