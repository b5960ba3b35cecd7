/*
 * Keeps the calculator's states in the ledger table calc_states, one row per record, order line
 * and side, and moves them along when a record's lines change. The existence of the table is
 * itself the sign that the states have been taken in: reads and writes of states refuse while it
 * is missing, whereas an empty table simply means no states. line_change_between works out where
 * each old line went, and shift_calc_states applies such a change to the stored rows. Functions
 * given a Database work on the caller's connection; those without one open their own through
 * get_conn inside db_call.
 */
#include "storage/calc_states.h"

#include "storage/attach.h"
#include "storage/attach_dirs.h"
#include "storage/columns.h"
#include "storage/db_sql.h"
#include "storage/files.h"
#include "storage/kept_counts.h"
#include "storage/ledger_file.h"
#include "storage/store_error.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QFile>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace storage {

namespace {

// The key allows one state per record, line and side, and WITHOUT ROWID stores the rows in that
// key's order, the same order the reads below ask for.
constexpr const char* CREATE_SQL = "CREATE TABLE IF NOT EXISTS calc_states (record_id INTEGER NOT NULL, "
                                   "line INTEGER NOT NULL, side TEXT NOT NULL, state TEXT NOT NULL, "
                                   "PRIMARY KEY (record_id, line, side)) WITHOUT ROWID";
constexpr const char* PUT_SQL = "INSERT INTO calc_states (record_id, line, side, state) VALUES (?1, ?2, ?3, ?4) "
                                "ON CONFLICT (record_id, line, side) DO UPDATE SET state = excluded.state";

const char* const NOT_MOVED_TEXT = "计算器存的数还没挪进账本（上次启动时没挪成），现在先不读也不存。"
                                   "请关掉程序再打开一次；还是不行，看看磁盘是不是满了、程序文件夹能不能写入。";

// Writes over a state already held under the same key, so of two equal keys in the list the later
// wins. It opens no transaction; callers that need all or nothing supply one. The reset lets the
// statement be bound again for the next row.
void put_each(SQLite::Database& db, const CalcStateRows& states)
{
    SQLite::Statement put(db, PUT_SQL);
    for (const CalcStateRow& state : states) {
        put.bind(1, int64_t(state.record_id));
        put.bind(2, state.line);
        put.bind(3, state.side.toStdString());
        put.bind(4, state.text.toStdString());
        put.exec();
        put.reset();
    }
}

QString column_text(const SQLite::Column& column)
{
    return QString::fromUtf8(column.getText(), column.getBytes());
}

// The number of lines a record has, from its lines column: its single line
// counts as one.
int line_count_of(const Value& lines)
{
    return std::max<int>(1, int(parse_lines(lines).size()));
}

// Throws rather than letting a missing table pass for a record without states, which would show
// the user empty results.
void require_states(SQLite::Database& db)
{
    if (!has_calc_states(db))
        throw CalcStatesUnavailable(NOT_MOVED_TEXT);
}

} // namespace

// Maps each old line to its new place: 3 lines with one added at 1 give 0, 2, 3. The new line has
// no entry, as it had no states before.
LineChange LineChange::added(int before, int at)
{
    LineChange out;
    for (int i = 0; i < before; ++i)
        out.to.emplace_back(i < at ? i : i + 1);
    return out;
}

LineChange LineChange::removed(int before, int at)
{
    LineChange out;
    for (int i = 0; i < before; ++i)
        out.to.push_back(i < at ? std::optional<int>(i) : i == at ? std::nullopt : std::optional<int>(i - 1));
    return out;
}

// Compares the normalized lists from both ends to find where lines were added or removed. An entry
// left empty means the old line went or cannot be told from its neighbours, so its states are
// given up rather than attached to the wrong line. A B C becoming A C gives 0, nothing, 1.
LineChange line_change_between(const std::vector<OrderLine>& before_given, const std::vector<OrderLine>& after_given)
{
    const std::vector<OrderLine> before = normalize_lines(before_given);
    const std::vector<OrderLine> after = normalize_lines(after_given);
    const int n = std::max(1, int(before.size()));
    const int m = std::max(1, int(after.size()));
    LineChange out;
    out.to.resize(std::size_t(n));
    const int d = m - n;
    if (d == 0 || before.empty() || after.empty()) {
        // An edit keeps every line where it is; so does a list that could not be read.
        for (int i = 0; i < n; ++i)
            out.to[std::size_t(i)] = i;
        if (d != 0)
            for (int i = std::min(n, m); i < n; ++i)
                out.to[std::size_t(i)].reset();
        return out;
    }
    const int common = std::min(n, m);
    int prefix = 0;
    while (prefix < common && before[std::size_t(prefix)] == after[std::size_t(prefix)])
        ++prefix;
    int suffix = 0;
    while (suffix < common && before[std::size_t(n - 1 - suffix)] == after[std::size_t(m - 1 - suffix)])
        ++suffix;
    // The places p where |d| lines added or removed explain the two lists:
    // the lines before p alike, those after the changed block alike.
    const int low = common - suffix;
    const int high = prefix;
    const int removed = std::max(0, -d);
    for (int i = 0; i < n; ++i) {
        std::optional<int>& to = out.to[std::size_t(i)];
        // From A A to A A A the prefix and the suffix are both 2, so low is 0 and high is 2: the
        // new line may stand at 0, 1 or 2, and neither old line is placed. From A B C D to A X D,
        // low is 2 and high is 1, so the other branch keeps A at 0, moves D from 3 to 2 and leaves
        // B and C without a place.
        if (low <= high) {
            // Before every such place the line stays; after every one it
            // moves; in between it is one of lines alike, or one that went.
            if (i < low)
                to = i;
            else if (i >= high + removed)
                to = i + d;
        } else {
            // More changed than lines added or removed: the lines alike at
            // either end keep their places, the rest cannot be placed.
            if (i < prefix)
                to = i;
            else if (i >= n - suffix)
                to = i + d;
        }
    }
    return out;
}

// All states of a line move together, in the order given. A state whose line lies outside the
// change's list is dropped like one of a removed line.
CalcStateRows follow_lines(const CalcStateRows& states, const LineChange& change)
{
    CalcStateRows out;
    for (const CalcStateRow& state : states) {
        const std::optional<int> to = state.line >= 0 && std::size_t(state.line) < change.to.size()
            ? change.to[std::size_t(state.line)]
            : std::nullopt;
        if (to)
            out.push_back({ state.record_id, *to, state.side, state.text });
    }
    return out;
}

// Looks for the table itself, not for rows, so an empty table counts as present.
bool has_calc_states(SQLite::Database& db)
{
    SQLite::Statement st(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'calc_states'");
    return st.executeStep();
}

void create_calc_states(SQLite::Database& db)
{
    db.exec(CREATE_SQL);
}

void forget_calc_states(SQLite::Database& db, const std::vector<qint64>& record_ids)
{
    if (record_ids.empty() || !has_calc_states(db))
        return;
    // The ids go in as one bound array that json_each unfolds, so a single statement serves any
    // number of records.
    SQLite::Statement st(db, "DELETE FROM calc_states WHERE record_id IN (SELECT value FROM json_each(?))");
    st.bind(1, id_array(record_ids));
    st.exec();
}

// First moves the record's own states, then copies in those of the records named in change.taken;
// the other way round, the copied rows would be shifted as well. It starts no transaction, so the
// caller's must span the delete and the writes that follow.
void shift_calc_states(SQLite::Database& db, qint64 record_id, const LineChange& change)
{
    if (!has_calc_states(db))
        return;
    SQLite::Statement read(db, "SELECT line, side, state FROM calc_states WHERE record_id = ? ORDER BY line, side");
    read.bind(1, int64_t(record_id));
    CalcStateRows held;
    while (read.executeStep())
        held.push_back({ record_id, read.getColumn(0).getInt(), column_text(read.getColumn(1)), column_text(read.getColumn(2)) });
    read.reset();
    const CalcStateRows kept = follow_lines(held, change);
    if (kept != held) {
        SQLite::Statement drop(db, "DELETE FROM calc_states WHERE record_id = ?");
        drop.bind(1, int64_t(record_id));
        drop.exec();
        put_each(db, kept);
    }
    if (change.taken.empty())
        return;
    SQLite::Statement carry(db,
                            "INSERT OR REPLACE INTO calc_states (record_id, line, side, state) "
                            "SELECT ?, line + ?, side, state FROM calc_states WHERE record_id = ? AND line >= 0");
    for (const auto& [from, offset] : change.taken) {
        // Carrying a record into itself would repeat its states at the shifted lines.
        if (from == record_id)
            continue;
        carry.bind(1, int64_t(record_id));
        carry.bind(2, offset);
        carry.bind(3, int64_t(from));
        carry.exec();
        carry.reset();
    }
}

// For a caller that already has a connection open; save_calc_states is the counterpart that takes
// the storage lock itself.
void seed_calc_states(SQLite::Database& db, const CalcStateRows& states)
{
    if (states.empty())
        return;
    require_states(db);
    put_each(db, states);
}

// Either way an empty table is left behind, so the states count as taken in afterwards and
// take_in_calc_states will return false.
void clear_calc_states(SQLite::Database& db)
{
    if (has_calc_states(db))
        db.exec("DELETE FROM calc_states");
    else
        create_calc_states(db);
}

// A missing table is reported through readable and why instead of an exception, so the snapshot
// writer decides what to do. The order by line is what render_line depends on.
StoredStates read_record_states(SQLite::Database& db, qint64 record_id)
{
    StoredStates out;
    if (!has_calc_states(db)) {
        out.readable = false;
        out.why = QString::fromUtf8(NOT_MOVED_TEXT);
        return out;
    }
    SQLite::Statement st(db, "SELECT line, side, state FROM calc_states WHERE record_id = ? ORDER BY line, side");
    st.bind(1, int64_t(record_id));
    while (st.executeStep())
        out.rows.push_back({ st.getColumn(0).getInt(), st.getColumn(1).getString(), st.getColumn(2).getString() });
    return out;
}

// Returns false without calling the sink when the table is missing, which tells that apart from a
// range with no states. The same from and to must go to range_sql and bind_range, so that the
// bound values fit the condition.
bool each_calc_state(SQLite::Database& db, std::optional<qint64> from, std::optional<qint64> to,
                     const StateRowSink& sink)
{
    if (!has_calc_states(db))
        return false;
    RowReader rows(db, "SELECT record_id, line, side, state FROM calc_states WHERE 1" + range_sql("record_id", from, to)
                           + " ORDER BY record_id, line, side");
    bind_range(rows, from, to);
    while (rows.step()) {
        sqlite3_stmt* st = rows.statement();
        // The sink gets views of the current row's text, not copies; it must copy whatever it
        // keeps beyond the call.
        int side_size = 0;
        int text_size = 0;
        const char* side = rows.text(2, side_size);
        const char* text = rows.text(3, text_size);
        sink(sqlite3_column_int64(st, 0), sqlite3_column_int(st, 1),
             std::string_view(side ? side : "", std::size_t(side_size)),
             std::string_view(text ? text : "", std::size_t(text_size)));
    }
    return true;
}

// An empty result means no such state is stored; a missing table throws instead.
QString calc_state_text(qint64 record_id, int line, const QString& side)
{
    return db_call([&] {
        SQLite::Database db = get_conn();
        require_states(db);
        SQLite::Statement st(db, "SELECT state FROM calc_states WHERE record_id = ? AND line = ? AND side = ?");
        st.bind(1, int64_t(record_id));
        st.bind(2, line);
        st.bind(3, side.toStdString());
        return st.executeStep() ? column_text(st.getColumn(0)) : QString();
    });
}

StoredStates fetch_record_states(qint64 record_id)
{
    return db_call([&] {
        SQLite::Database db = get_conn();
        return read_record_states(db, record_id);
    });
}

// Turns an unreadable result into an exception, so the rows returned are complete, even when there
// are none.
CalcStateRows record_state_rows(qint64 record_id)
{
    CalcStateRows out;
    const StoredStates stored = fetch_record_states(record_id);
    if (!stored.readable)
        throw CalcStatesUnavailable(stored.why.toStdString());
    for (const StoredState& state : stored.rows)
        out.push_back({ record_id, state.line, QString::fromStdString(state.side), QString::fromStdString(state.text) });
    return out;
}

// An empty list returns before the lock and the table check, so it succeeds even while the table
// is missing.
void save_calc_states(const CalcStateRows& states)
{
    if (states.empty())
        return;
    StorageLock lock(storage_mutex());
    db_call([&] {
        SQLite::Database db = get_conn();
        exec_in_place(db, [&] {
            require_states(db);
            put_each(db, states);
            return int(states.size());
        });
    });
}

// Takes effect once: it returns false and changes nothing when the table exists. Table and rows go
// in with one commit, so a failure on the way rolls both back and leaves the ledger ready for
// another try.
bool take_in_calc_states(const CalcStateRows& states)
{
    StorageLock lock(storage_mutex());
    return db_call([&] {
        SQLite::Database db = get_conn();
        // IMMEDIATE takes the write lock before the table is looked for, so no other connection
        // can create it between the check and the creation.
        SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
        if (has_calc_states(db))
            return false;
        create_calc_states(db);
        // A state of a record the ledger does not hold, or of a line it does
        // not have, belongs to nothing shown: taken in, it would come to
        // light on whatever takes that place later.
        std::map<qint64, std::optional<int>> lines;
        SQLite::Statement record(db, "SELECT lines FROM records WHERE id = ?");
        CalcStateRows kept;
        for (const CalcStateRow& state : states) {
            auto it = lines.find(state.record_id);
            if (it == lines.end()) {
                record.bind(1, int64_t(state.record_id));
                std::optional<int> count;
                if (record.executeStep())
                    count = line_count_of(column_value(record.getColumn(0)));
                record.reset();
                it = lines.emplace(state.record_id, count).first;
            }
            if (it->second && state.line >= 0 && state.line < *it->second)
                kept.push_back(state);
        }
        put_each(db, kept);
        tx.commit();
        return true;
    });
}

const char* states_not_moved_text()
{
    return NOT_MOVED_TEXT;
}

CalcStateRows states_of_lines(const CalcLines& lines, const RestoreHook& restore)
{
    CalcStateRows out;
    if (!restore)
        return out;
    for (const auto& [number, texts] : lines)
        for (auto& [side, text] : restore(texts))
            out.push_back({ 0, std::max(0, number - 1), std::move(side), std::move(text) });
    return out;
}

// Gathers states from the info file in each record's folder. A file that cannot be opened or
// decoded is passed over, so one bad folder does not stop the rest.
CalcStateRows snapshot_calc_states(const RestoreHook& restore)
{
    CalcStateRows out;
    const QString own = root();
    for (const auto& [id, rel] : fetch_attach_dirs()) {
        QFile file(rel_to_path(rel, own) + u'/' + QString::fromUtf8(INFO_FILE));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const std::optional<QString> text = decode_info_bytes(file.readAll());
        if (!text)
            continue;
        for (CalcStateRow& state : states_of_lines(parse_info_calc(*text), restore)) {
            state.record_id = id;
            out.push_back(std::move(state));
        }
    }
    return out;
}

bool calc_states_ready()
{
    return db_call([] {
        SQLite::Database db = get_conn();
        return has_calc_states(db);
    });
}

// CalcStatesUnavailable already carries a text written for the user; any other error gets the
// ledger's general wording.
QString calc_states_failure_text(const std::exception& error)
{
    if (const auto* unavailable = dynamic_cast<const CalcStatesUnavailable*>(&error))
        return unavailable->text();
    return ledger_failure_head(error);
}

} // namespace storage
