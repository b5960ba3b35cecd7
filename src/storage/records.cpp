/*
 * Reads and writes the rows of the records table in SQLite. Whole-row reads share one column
 * order, and many functions open their own connection while others work on the caller's. The
 * writers that open a connection take the storage mutex first, and those with several statements
 * wrap them in a transaction that rolls back when left before commit. Display order is
 * COALESCE(sort_no, id) with the id breaking ties; listing, numbering and moving must keep to that
 * one rule. Inserting, deleting and clearing also keep the calculator states in step with the
 * records.
 */
#include "storage/records.h"

#include "platform/memory.h"
#include "storage/calc_states.h"
#include "storage/db_sql.h"
#include "storage/kept_counts.h"
#include "storage/ledger_mark.h"
#include "storage/lines.h"
#include "storage/sheets.h"

#include <sqlite3.h>

#include <string>

namespace storage {

namespace {

const char* const NO_SHEET_TEXT = "这个页面已经不在了，刷新一下再试";

const std::string& record_select()
{
    // The columns must stay in the order records_sql lists them, because rows from both statements
    // go through RowReader::read.
    static const std::string sql = "SELECT id, " + field_list("") + ", row_color FROM records";
    return sql;
}

} // namespace

std::vector<RecordRow> fetch_all(std::optional<qint64> sheet_id)
{
    return db_call([&] {
        SQLite::Database db = get_conn();
        return fetch_all(db, sheet_id);
    });
}

std::vector<RecordRow> fetch_all(SQLite::Database& db, std::optional<qint64> sheet_id)
{
    return fetch_all(db, sheet_id, nullptr, {});
}

namespace {

// The extra columns go after row_color, so the positions of the standard ones never shift. The
// text is spliced into the SQL as it is and must therefore come from code, not from input. The
// only placeholder exists when sheet_id is set, so callers bind it under the same condition. In
// the ordering, a record with id 7 and no sort_no sorts as 7, ahead of one numbered 9.
std::string records_sql(std::optional<qint64> sheet_id, const char* extra)
{
    std::string sql = "SELECT id, " + field_list("") + ", row_color";
    if (extra)
        sql += std::string(", ") + extra;
    sql += " FROM records";
    if (sheet_id)
        sql += " WHERE sheet_id = ?";
    sql += " ORDER BY COALESCE(sort_no, id), id";
    return sql;
}

} // namespace

// Uses the same sheet filter as records_sql, so the count fits as the reserve size in fetch_all.
qint64 record_count(SQLite::Database& db, std::optional<qint64> sheet_id)
{
    return db_call([&] {
        RowReader count(db, sheet_id ? "SELECT COUNT(*) FROM records WHERE sheet_id = ?" : "SELECT COUNT(*) FROM records");
        if (sheet_id)
            count.bind(1, *sheet_id);
        return count.step() ? count.value(0).as_int() : qint64(0);
    });
}

// Each row is handed over while the statement stands on it and nothing is collected, so the
// callback must take what it needs before it returns.
void each_record(SQLite::Database& db, std::optional<qint64> sheet_id, const char* extra,
                 const std::function<void(const RowReader&)>& each)
{
    db_call([&] {
        RowReader st(db, records_sql(sheet_id, extra));
        if (sheet_id)
            st.bind(1, *sheet_id);
        while (st.step())
            each(st);
    });
}

std::vector<RecordRow> fetch_all(SQLite::Database& db, std::optional<qint64> sheet_id, const char* extra,
                                 const std::function<void(const RecordRow&, const RowReader&)>& each)
{
    return db_call([&] {
        const std::string sql = records_sql(sheet_id, extra);
        // A row is 15 values: growing the vector would move every row again
        // and touch fresh pages each time, which costs more than the count.
        std::vector<RecordRow> out;
        // The count only sizes the buffer. If the following SELECT returns more rows, the vector
        // simply grows.
        out.reserve(size_t(record_count(db, sheet_id)));
        // A sheet of rows is megabytes of fresh memory; faulted in a page at a
        // time it can cost more than reading the rows.
        platform::populate_pages(out.data(), out.capacity() * sizeof(RecordRow));
        RowReader st(db, sql);
        if (sheet_id)
            st.bind(1, *sheet_id);
        while (st.step()) {
            // The row is filled inside the vector, and `each` runs before the next step, so it can
            // read the extra columns that belong to this very row.
            RecordRow& row = out.emplace_back();
            st.read(row);
            if (each)
                each(row, st);
        }
        return out;
    });
}

std::optional<RecordRow> fetch_row(qint64 row_id)
{
    return db_call([&]() -> std::optional<RecordRow> {
        SQLite::Database db = get_conn();
        RowReader st(db, record_select() + " WHERE id = ?");
        st.bind(1, row_id);
        if (!st.step())
            return std::nullopt;
        RecordRow row;
        st.read(row);
        return row;
    });
}

// The result is empty both when no record has this id and when as_id finds no id in its sheet_id;
// callers cannot tell the two apart.
std::optional<qint64> fetch_sheet_of(qint64 row_id)
{
    return db_call([&]() -> std::optional<qint64> {
        SQLite::Database db = get_conn();
        SQLite::Statement st(db, "SELECT sheet_id FROM records WHERE id = ?");
        st.bind(1, int64_t(row_id));
        if (!st.executeStep())
            return std::nullopt;
        return as_id(column_value(st.getColumn(0)));
    });
}

// Ids without a record, or whose record yields no sheet id, are left out of the map. Repeated ids
// make no difference, as IN matches a record once.
std::map<qint64, qint64> fetch_sheets_of(const std::vector<qint64>& row_ids)
{
    std::map<qint64, qint64> out;
    if (row_ids.empty())
        return out;
    return db_call([&] {
        SQLite::Database db = get_conn();
        // The whole list travels as one JSON array in a single parameter, so its length is not
        // bound by SQLite's limit on parameters and the SQL text stays the same.
        SQLite::Statement st(db,
                             "SELECT id, sheet_id FROM records WHERE id IN (SELECT value FROM json_each(?))");
        st.bind(1, id_array(row_ids));
        while (st.executeStep()) {
            if (const auto sheet = as_id(column_value(st.getColumn(1))))
                out[st.getColumn(0).getInt64()] = *sheet;
        }
        return out;
    });
}

namespace {

// The 1-based place of record r in its sheet's display order; NULL when r has
// no sheet. Needs the record aliased as r.
const char* const ROW_NO_SQL =
    "CASE WHEN r.sheet_id IS NULL THEN NULL ELSE ("
    "SELECT COUNT(*) FROM records x WHERE x.sheet_id = r.sheet_id AND ("
    "COALESCE(x.sort_no, x.id) < COALESCE(r.sort_no, r.id) OR "
    "(COALESCE(x.sort_no, x.id) = COALESCE(r.sort_no, r.id) AND x.id <= r.id))) END";

} // namespace

// The LEFT JOIN keeps a record that has no sheet, which then gives neither name nor number. An
// unknown id returns the RowPlace as constructed.
RowPlace fetch_row_place(qint64 row_id)
{
    return db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Statement st(db,
                             std::string("SELECT s.name, ") + ROW_NO_SQL
                                 + " FROM records r LEFT JOIN sheets s ON s.id = r.sheet_id WHERE r.id = ?");
        st.bind(1, int64_t(row_id));
        RowPlace place;
        if (!st.executeStep())
            return place;
        const Value name = column_value(st.getColumn(0));
        if (!name.is_null())
            place.sheet = name.to_text();
        const Value no = column_value(st.getColumn(1));
        if (!no.is_null())
            place.row_no = no.as_int();
        return place;
    });
}

// Counts on the caller's connection, so changes made there but not yet committed are included. For
// a sheet holding ids 1, 2 and 3 with sort_no 5, 5 and 8, record 2 gets 2: the tie with record 1
// is settled by id. No record or no sheet gives an empty result.
std::optional<qint64> count_row_no(SQLite::Database& db, qint64 row_id)
{
    SQLite::Statement count(db, std::string("SELECT ") + ROW_NO_SQL + " FROM records r WHERE r.id = ?");
    count.bind(1, int64_t(row_id));
    if (count.executeStep())
        if (const Value no = column_value(count.getColumn(0)); !no.is_null())
            return no.as_int();
    return std::nullopt;
}

qint64 insert_row(const std::vector<Value>& values, std::optional<qint64> sheet_id, const std::vector<CalcStateRow>* states)
{
    if (values.size() > size_t(FIELD_COUNT))
        throw DbError(TOO_MANY_FIELDS);
    StorageLock lock(storage_mutex());
    return db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Transaction tx(db);
        // A record may be stored without a sheet, but a sheet that is named must exist; the throw
        // abandons the transaction.
        if (sheet_id && !sheet_exists(db, *sheet_id))
            throw DbRefused(NO_SHEET_TEXT);
        std::string sql = "INSERT INTO records (" + field_list("") + ", sheet_id) VALUES (";
        for (int i = 0; i < FIELD_COUNT; ++i)
            sql += "?, ";
        sql += "?)";
        SQLite::Statement st(db, sql);
        // Fields count from 0 and parameters from 1, so field 0 binds to parameter 1 and the sheet
        // id takes FIELD_COUNT + 1. A short values list is padded with NULL.
        for (int i = 0; i < FIELD_COUNT; ++i)
            bind_value(st, i + 1, size_t(i) < values.size() ? stored_field(i, values[size_t(i)]) : Value());
        bind_value(st, FIELD_COUNT + 1, Value(sheet_id));
        st.exec();
        const qint64 id = db.getLastInsertRowid();
        // A new record starts with none but its own, whatever an id given before left.
        forget_calc_states(db, { id });
        if (states && !states->empty() && has_calc_states(db)) {
            // The new id is known only after the insert, so whatever record_id the caller's states
            // carry is replaced, in a copy.
            CalcStateRows own = *states;
            for (CalcStateRow& state : own)
                state.record_id = id;
            seed_calc_states(db, own);
        }
        tx.commit();
        return id;
    });
}

// Writing sort_no is enough to change the display order, since it takes precedence over the id
// there.
void reorder(const std::vector<qint64>& row_ids)
{
    number_in_order("UPDATE records SET sort_no = ? WHERE id = ?", row_ids);
}

void update_row(qint64 row_id, std::string_view col, const Value& value)
{
    // The statement names a column of our own table, never the caller's text.
    const char* column = nullptr;
    Value stored = value;
    // The column is resolved and the value converted before the lock is taken, so a refused column
    // or colour throws without touching the database.
    if (const int i = column_index(col); i >= 0) {
        column = COLUMNS[size_t(i)].key;
        stored = stored_field(i, value);
    } else if (col == ROW_COLOR_COL) {
        column = ROW_COLOR_COL;
        stored = row_color_value(value);
    } else {
        throw DbError("不能修改这一列：" + std::string(col));
    }
    StorageLock lock(storage_mutex());
    db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Statement st(db, std::string("UPDATE records SET ") + column + " = ? WHERE id = ?");
        bind_value(st, 1, stored);
        st.bind(2, int64_t(row_id));
        exec_in_place(db, st);
    });
}

// Appends the records to the end of the sheet in the order given. The result is the length of
// row_ids, not a count of rows changed.
int move_to_sheet(const std::vector<qint64>& row_ids, std::optional<qint64> sheet_id)
{
    if (row_ids.empty() || !sheet_id)
        return 0;
    StorageLock lock(storage_mutex());
    return db_call([&] {
        SQLite::Database db = get_conn();
        // IMMEDIATE takes the write lock before the highest key is read, so no other connection
        // can add a record between that read and the updates.
        SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
        if (!sheet_exists(db, *sheet_id))
            return 0;
        // With a highest key of 12, the records moved get 13, 14 and so on. An empty sheet makes
        // MAX return NULL, which the outer COALESCE turns into 0, so the first gets 1.
        SQLite::Statement top(db, "SELECT COALESCE(MAX(COALESCE(sort_no, id)), 0) FROM records WHERE sheet_id = ?");
        top.bind(1, int64_t(*sheet_id));
        top.executeStep();
        qint64 key = column_value(top.getColumn(0)).as_int();
        top.reset();
        SQLite::Statement st(db, "UPDATE records SET sheet_id = ?, sort_no = ? WHERE id = ?");
        for (const qint64 id : row_ids) {
            st.bind(1, int64_t(*sheet_id));
            st.bind(2, int64_t(++key));
            st.bind(3, int64_t(id));
            st.exec();
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            st.reset();
        }
        tx.commit();
        return int(row_ids.size());
    });
}

// Channel 1000, customer 900 and other fee 20 give 80. An other fee that is no number counts as 0,
// giving 100, while a settlement that is no number makes the profit NULL.
Value profit_of(const Value& channel_settle, const Value& customer_settle, const Value& other_fee)
{
    if (!channel_settle.is_number() || !customer_settle.is_number())
        return Value();
    return Value(round_money(channel_settle.as_double() - customer_settle.as_double()
                             - other_fee.number().value_or(0.0)));
}

// Takes the customer amount first, whereas profit_of takes the channel amount first. All are
// Values, so the compiler would not notice a swap, which would flip the sign of the difference.
// Only the profit column is written, not the amounts passed in.
Value update_profit(qint64 row_id, const Value& customer_settle, const Value& channel_settle,
                    const Value& other_fee)
{
    // Blank and text money (kept by a restore) count as no number.
    const Value profit = profit_of(channel_settle, customer_settle, other_fee);
    StorageLock lock(storage_mutex());
    db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Statement st(db, "UPDATE records SET profit = ? WHERE id = ?");
        bind_value(st, 1, profit);
        st.bind(2, int64_t(row_id));
        exec_in_place(db, st);
    });
    return profit;
}

void delete_row(qint64 row_id)
{
    StorageLock lock(storage_mutex());
    db_call([&] {
        SQLite::Database db = get_conn();
        // The record's calculator states go with it, on every road.
        SQLite::Transaction tx(db);
        SQLite::Statement st(db, "DELETE FROM records WHERE id = ?");
        st.bind(1, int64_t(row_id));
        st.exec();
        forget_calc_states(db, { row_id });
        tx.commit();
    });
}

std::pair<int, int> clear_records_and_sheets()
{
    StorageLock lock(storage_mutex());
    return db_call([] {
        SQLite::Database db = get_conn();
        SQLite::Transaction tx(db);
        // Counted before the deletes, because these numbers are the return value.
        const int records = db.execAndGet("SELECT COUNT(*) FROM records").getInt();
        const int sheets = db.execAndGet("SELECT COUNT(*) FROM sheets").getInt();
        db.exec("DELETE FROM records");
        db.exec("DELETE FROM sheets");
        // SQLite creates this table only once an AUTOINCREMENT table exists, and naming it earlier
        // would be an error. Removing the two rows is what restarts the ids.
        if (db.tableExists("sqlite_sequence"))
            db.exec("DELETE FROM sqlite_sequence WHERE name IN ('records', 'sheets')");
        // The ids start again at 1: no state may stay behind for another
        // record to take, and a sub-account's states name the ledger before.
        clear_calc_states(db);
        // Done inside the transaction, so a failure before commit leaves the old records together
        // with their old mark.
        renew_ledger_mark(db);
        tx.commit();
        return std::pair(records, sheets);
    });
}

} // namespace storage
