#pragma once
// The ledger file: one SQLite file per local account in the program folder.
// Which file is current, the connection to it, what keeps it from being
// worked on, a damaged one moved aside, and backups. Every call opens and
// closes its own connection; SQLite's errors reach the caller as DbError.

#include "storage/db_error.h"

#include <QString>

#include <mutex>
#include <optional>

namespace SQLite {
class Database;
}

namespace storage {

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
// Registers round_money(x) and profit_stale(channel_settle, customer_settle,
// other_fee, profit) on the connection, for the login's recomputation of
// profits (see init_db).
void add_profit_functions(SQLite::Database& db);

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

// A copy of the ledger beside it, "<stem>.备份-<time>.db"; none while there
// is no ledger file.
std::optional<QString> backup_db_file();

} // namespace storage
