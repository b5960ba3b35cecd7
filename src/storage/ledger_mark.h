#pragma once
// The identity of a ledger file, which the master's service gives a
// sub-account at login and under which the sub-account keeps the calculator
// states it saves: an id stored in the ledger, made anew by a restore (the
// records are numbered anew), and made anew when the file proves to be an
// older copy of itself put back in its place (the records added since would
// have their ids given again). The registry remembers the id and generation
// last seen of each ledger; each start and close of the master and each
// sub-account login counts a new generation. A copy taken and put back with
// no count in between (the program killed meanwhile) is not told apart.

#include <QString>

namespace SQLite {
class Database;
}

namespace storage {

inline constexpr const char* LEDGER_MARK_TABLE = "ledger_mark";

// In the caller's transaction: the mark made where the ledger has none.
void ensure_ledger_mark(SQLite::Database& db);
// In the caller's transaction: a new id (the restore).
void renew_ledger_mark(SQLite::Database& db);

// The current ledger's identity, checked against what the registry remembers:
// the same id at an older generation gets a new id. With new_run (a master's
// login), a new generation is counted too.
QString ledger_identity(bool new_run = false);

// Whether a text can be a ledger identity given by a peer: letters, digits
// and "-", at most 64 of them.
bool is_ledger_identity(const QString& text);

} // namespace storage
