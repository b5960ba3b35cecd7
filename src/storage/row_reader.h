#pragma once
// Stored values read straight from SQLite's columns.

#include "storage/db_error.h"
#include "storage/value.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace SQLite {
class Column;
class Database;
}

namespace storage {

// NULL, INTEGER, FLOAT and TEXT as they are; a BLOB is read as UTF-8 text.
Value column_value(const SQLite::Column& column);
// The same for column i of a statement's current row.
Value column_value(sqlite3_stmt* statement, int i);

// A read statement straight over SQLite, for the reads of whole sheets: the
// wrapper's column objects cost more than the values themselves there.
// Failures are DbError with SQLite's text.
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

} // namespace storage
