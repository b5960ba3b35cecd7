#pragma once
// A master's calculator states, kept in its ledger: one table keyed by record
// id, order line and side, holding each state's JSON text as the calculator
// saves it. Every road that changes records or their lines moves the states
// in the same transaction, through the functions here: forget (records
// deleted), shift (lines added or removed), seed (new records) and the
// restore's own clearing and storing. The table is made by the move that
// takes the states of an older version into the ledger; until it is there,
// states are neither read nor written.

#include "storage/calc_hooks.h"
#include "storage/db_error.h"
#include "storage/info_text.h"
#include "storage/lines.h"

#include <QString>

#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace SQLite {
class Database;
}

namespace storage {

inline constexpr const char* CALC_STATES_TABLE = "calc_states";

// One stored state.
struct CalcStateRow {
    qint64 record_id = 0;
    int line = 0; // order line from 0
    QString side; // "customer" or "company"
    QString text; // the state's JSON text
    friend bool operator==(const CalcStateRow&, const CalcStateRow&) = default;
};
using CalcStateRows = std::vector<CalcStateRow>;

// The states cannot be read or written: their move into the ledger has not
// been made (or failed), or the ledger refused. The text is meant for the user.
class CalcStatesUnavailable : public DbError {
public:
    using DbError::DbError;
};

// What became of each line of a record when its lines changed: to[i] is the
// new number of old line i, none when it went. Lines from to.size() on go too:
// a state there belongs to no line the record had.
struct LineChange {
    std::vector<std::optional<int>> to;
    // A merge: lines taken from other records, whose states come along
    // (record id, the number its first line has here).
    std::vector<std::pair<qint64, int>> taken;

    // A line inserted at `at` among `before` lines (at == before: appended).
    static LineChange added(int before, int at);
    // Line `at` of `before` lines removed.
    static LineChange removed(int before, int at);
    friend bool operator==(const LineChange&, const LineChange&) = default;
};

// The change that a whole-list update from `before` to `after` makes, as a
// line added or removed in the master's own table would: the lines before the
// place keep their numbers, those after it move by one. Lines whose place the
// two lists do not tell (two lines alike beside the place, several lines
// added or removed, lines that changed as well) go. The same number of lines
// is an edit: every line keeps its number. A record's single line counts as
// one line.
LineChange line_change_between(const std::vector<OrderLine>& before, const std::vector<OrderLine>& after);

// The states as the change leaves them: each on its line's new number, those
// of lines that went left out.
CalcStateRows follow_lines(const CalcStateRows& states, const LineChange& change);

// ---- over the caller's connection, inside its transaction

// Whether the ledger holds its states: the move into it has been made.
bool has_calc_states(SQLite::Database& db);
// Makes the table (no states yet); a ledger made new starts with it.
void create_calc_states(SQLite::Database& db);
// The states of these records go (nothing when the table is not there).
void forget_calc_states(SQLite::Database& db, const std::vector<qint64>& record_ids);
// The record's states follow its lines; those of the records its lines were
// taken from are copied onto them.
void shift_calc_states(SQLite::Database& db, qint64 record_id, const LineChange& change);
// Stores the states, each replacing what its key held.
void seed_calc_states(SQLite::Database& db, const CalcStateRows& states);
// Every state goes (the restore, which then stores those of its snapshots).
void clear_calc_states(SQLite::Database& db);

// One record's states as the ledger holds them, in line and side order, or
// that they could not be read (the table is not there yet).
StoredStates read_record_states(SQLite::Database& db, qint64 record_id);
// The states of the records with from <= id < to (an end not given is open),
// in id, line and side order, each handed on as UTF-8 straight from SQLite.
// Nothing is read when the table is not there: `readable` says so.
using StateRowSink = std::function<void(qint64 record_id, int line, std::string_view side, std::string_view text)>;
bool each_calc_state(SQLite::Database& db, std::optional<qint64> from, std::optional<qint64> to,
                     const StateRowSink& sink);

// ---- each on a connection of its own, under the storage lock

// The text under one key; "" when none is stored.
QString calc_state_text(qint64 record_id, int line, const QString& side);
// One record's states, all lines and sides.
StoredStates fetch_record_states(qint64 record_id);
// The same as rows to write back, for a road that moves them elsewhere.
CalcStateRows record_state_rows(qint64 record_id);
// Stores the states in one transaction that moves no record (the row
// numbers kept for the next snapshot write stay valid).
void save_calc_states(const CalcStateRows& states);
// Takes in states from an older version's copies, in one transaction that
// also makes the table: only those of records the ledger holds, on lines the
// record has. Nothing when the table is there already (a move made before):
// returns whether this call made it.
bool take_in_calc_states(const CalcStateRows& states);
// The states a snapshot's settlement lines give, line by line, through the
// restore hook (record ids left 0).
CalcStateRows states_of_lines(const CalcLines& lines, const RestoreHook& restore);
// The same for every record of the ledger, read off its snapshot: what an
// older store that was lost or damaged leaves to go by. A snapshot that
// cannot be read gives none.
CalcStateRows snapshot_calc_states(const RestoreHook& restore);
// Whether the current ledger holds its states.
bool calc_states_ready();
// Why states are not read while the ledger does not hold them, in the user's words.
const char* states_not_moved_text();

// The user's words for a failure of the states' read or write (what went
// wrong and what to do); SQLite's own text is not in it.
QString calc_states_failure_text(const std::exception& error);

} // namespace storage
