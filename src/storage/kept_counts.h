#pragma once
// Counts that walk many records (the sheet list with its counts, the row
// numbers of one sheet), kept while the ledger file is the one they were
// counted from: the same inode, size and mtime, and the same value of
// SQLite's change counter, which every commit from any connection or process
// moves on. Where the counter is not kept (WAL mode), nothing is kept.

#include "storage/records.h"
#include "storage/sheets.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace SQLite {
class Database;
class Statement;
}

namespace storage {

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
