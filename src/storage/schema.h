#pragma once
// The ledger's tables (records, sheets, users) and the moves that bring an
// older ledger up to them.

namespace SQLite {
class Database;
}

namespace storage {

// Makes the tables and adds what an older ledger lacks; recomputes the
// profits that are out of date. Safe to call on every login.
void init_db();
// Present while a ledger made anew over an attachment root full of snapshots
// has not been restored yet (see mark_restore_owed).
inline constexpr const char* RESTORE_OWED_TABLE = "restore_owed";

// Whether the ledger's records tell which record folders are still wanted: not
// while it has no records, nor while a restore is owed (see mark_restore_owed);
// a lost ledger's snapshots are then what the restore needs.
bool ledger_vouches_for_folders(SQLite::Database& db);

} // namespace storage
