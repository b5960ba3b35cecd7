#pragma once
// Counts that walk many records (the sheet list with its counts, the row
// numbers of one sheet), kept while the ledger file is the one they were
// counted from: the same inode, size and mtime, and the same value of
// SQLite's change counter, which every commit from any connection or process
// moves on. Where the counter is not kept (WAL mode), nothing is kept.

#include "storage/records.h"
#include "storage/sheets.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace SQLite {
class Database;
class Statement;
}

namespace storage {

// Which file stands at a path, and the last write to it: a file put in the
// place of another may get the freed inode, and its counter may have come as
// far.
struct FileMark {
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t written_ns = 0;
    friend bool operator==(const FileMark&, const FileMark&) = default;
};
std::optional<FileMark> file_mark(const QString& path);

// The ledger as a read transaction of it sees it: two equal stamps mean that
// nothing was committed to that file between them, nor another file put in its place.
struct LedgerStamp {
    QString file;
    FileMark mark;
    std::uint32_t counter = 0;
    friend bool operator==(const LedgerStamp&, const LedgerStamp&) = default;
};
// Read within a read transaction of db that holds its lock; none in WAL mode
// or when the file cannot be looked at.
std::optional<LedgerStamp> ledger_stamp(SQLite::Database& db);

// The sheet list the file holds, from `count` over one read transaction of
// the connection when the kept one is out of date.
std::vector<SheetRow> kept_sheets(SQLite::Database& db, std::vector<SheetRow> (*count)(SQLite::Database&));

// fetch_row_place for a caller that asks again and again while the ledger
// stays as it is (a calculator being typed in): the row numbers of the
// record's sheet are counted once and kept while the file has not changed since.
RowPlace fetch_row_place_kept(qint64 row_id);
// How often those row numbers were counted afresh: the one way to tell a kept
// answer from a new count, which gives the same numbers.
std::uint64_t row_number_counts();

// Runs one write that cannot move a record within its sheet or out of it (a
// field, the profit, the folder, the lines) in a transaction of its own,
// keeping the row numbers that fetch_row_place_kept holds valid across it.
// Returns the number of rows changed.
int exec_in_place(SQLite::Database& db, SQLite::Statement& st);
// The same for several statements, run by `writes` within the transaction.
int exec_in_place(SQLite::Database& db, const std::function<int()>& writes);

} // namespace storage
