/*
 * Reads and writes the ledger's records in SQLite: whole sheets, single rows, record folders,
 * profit, search and the clearing of everything. Functions without a Database argument mostly open
 * a connection of their own inside db_call; the overloads that take one work on the caller's, so
 * they can join its transaction. Writers that run their own statements here take the storage lock
 * before they open the connection. Changes that need several statements run in one transaction, so
 * a record and its calculator states change together or not at all. Display order is
 * COALESCE(sort_no, id) and then id, and row numbers and search results follow it too.
 */
#include "storage/database.h"

#include "platform/memory.h"
#include "storage/calc_states.h"
#include "storage/db_sql.h"
#include "storage/files.h"
#include "storage/json_text.h"
#include "storage/ledger_mark.h"
#include "storage/lines.h"
#include "storage/paths.h"
#include "platform/rename.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <sqlite3.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

namespace storage {

namespace {

const char* const NO_SHEET_TEXT = "这个页面已经不在了，刷新一下再试";

// Ends at the table name so that a caller can add its WHERE. The columns stand in the same order
// as in records_sql, since RowReader::read takes the rows of both.
const std::string& record_select()
{
    static const std::string sql = "SELECT id, " + field_list("") + ", row_color FROM records";
    return sql;
}


// An empty name passes, as it stands for a record without a folder. Callers run this before they
// take the lock or queue a write, so a refused name leaves nothing half done.
QString checked_attach_dir(const QString& name)
{
    if (!name.isEmpty() && !is_record_rel(name))
        throw DbRefused(("记录的资料夹只能是「月份/记录」这一层的文件夹：" + name).toStdString());
    return name;
}

} // namespace

namespace {

// Makes a keyword match literally anywhere in a field: 5%_a becomes %5\%\_a%. The backslash is
// escaped as well, because the search names it as the ESCAPE character of its LIKE.
QString like_pattern(const QString& keyword)
{
    QString escaped;
    escaped.reserve(keyword.size() + 8);
    for (const QChar ch : keyword) {
        if (ch == u'\\' || ch == u'%' || ch == u'_')
            escaped += u'\\';
        escaped += ch;
    }
    return u'%' + escaped + u'%';
}

} // namespace

// ---------------------------------------------------------------- records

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

// Column 0 is the id, 1 to 13 the fields, 14 the colour, and what `extra` names starts at 15.
// `extra` goes in as SQL text, so it has to be a list of column expressions. The statement has a
// parameter only when a sheet is given, and callers bind under the same condition.
std::string records_sql(std::optional<qint64> sheet_id, const char* extra)
{
    std::string sql = "SELECT id, " + field_list("") + ", row_color";
    if (extra)
        sql += std::string(", ") + extra;
    sql += " FROM records";
    if (sheet_id)
        sql += " WHERE sheet_id = ?";
    // A record never placed by hand sorts by its id. The second key settles ties: id 7 without a
    // sort_no and id 3 with sort_no 7 share the key 7, and id 3 comes first.
    sql += " ORDER BY COALESCE(sort_no, id), id";
    return sql;
}

} // namespace

qint64 record_count(SQLite::Database& db, std::optional<qint64> sheet_id)
{
    return db_call([&] {
        RowReader count(db, sheet_id ? "SELECT COUNT(*) FROM records WHERE sheet_id = ?" : "SELECT COUNT(*) FROM records");
        if (sheet_id)
            count.bind(1, *sheet_id);
        return count.step() ? count.value(0).as_int() : qint64(0);
    });
}

// Hands on the reader itself, standing on the current row, and collects nothing. The callback has
// to copy what it wants to keep, as the next step moves the reader on.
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
        // The count only sizes the vector. Outside a transaction another connection may add
        // records before the read below, and the vector then simply grows.
        out.reserve(size_t(record_count(db, sheet_id)));
        // A sheet of rows is megabytes of fresh memory; faulted in a page at a
        // time it can cost more than reading the rows.
        platform::populate_pages(out.data(), out.capacity() * sizeof(RecordRow));
        RowReader st(db, sql);
        if (sheet_id)
            st.bind(1, *sheet_id);
        while (st.step()) {
            // The reference holds for this pass only, since a later emplace_back may move the
            // rows. `each` gets the filled row together with the reader, from which it can take
            // the extra columns.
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

// Gives nothing both when there is no such record and when as_id finds no id in its sheet column,
// so a caller cannot tell the two apart.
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

// Ids without a record or without a usable sheet id are missing from the map; an id given twice
// has one entry.
std::map<qint64, qint64> fetch_sheets_of(const std::vector<qint64>& row_ids)
{
    std::map<qint64, qint64> out;
    if (row_ids.empty())
        return out;
    return db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Statement st(db,
                             "SELECT id, sheet_id FROM records WHERE id IN (SELECT value FROM json_each(?))");
        // All ids travel as one JSON array in a single parameter, so their number never meets
        // SQLite's limit on bound variables.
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

// The LEFT JOIN keeps a record whose sheet is gone: it has no sheet name, but still a row number
// counted among the records with the same sheet_id. An unknown id gives an empty place.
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

// Counts the records of the same sheet that sort before this one, and itself. With keys 4, 4 and 9
// on ids 2, 5 and 1, record 5 gets 2: nothing lies below key 4, and ids 2 and 5 share it.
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
    // Checked before the lock and the connection are taken. Fewer values than fields are fine, and
    // the rest are stored blank.
    if (values.size() > size_t(FIELD_COUNT))
        throw DbError(TOO_MANY_FIELDS);
    StorageLock lock(storage_mutex());
    return db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Transaction tx(db);
        // Looked up inside the transaction, so the sheet cannot vanish between this check and the
        // commit. The throw leaves the transaction uncommitted, and it rolls back.
        if (sheet_id && !sheet_exists(db, *sheet_id))
            throw DbRefused(NO_SHEET_TEXT);
        std::string sql = "INSERT INTO records (" + field_list("") + ", sheet_id) VALUES (";
        for (int i = 0; i < FIELD_COUNT; ++i)
            sql += "?, ";
        sql += "?)";
        SQLite::Statement st(db, sql);
        // Parameters count from 1 and values from 0: with 10 values given, parameters 1 to 10 take
        // them and 11 to 13 are blank. The sheet id follows as parameter 14.
        for (int i = 0; i < FIELD_COUNT; ++i)
            bind_value(st, i + 1, size_t(i) < values.size() ? stored_field(i, values[size_t(i)]) : Value());
        bind_value(st, FIELD_COUNT + 1, Value(sheet_id));
        st.exec();
        // Read before the states are stored, because an insert into another table on this
        // connection can change the last row id.
        const qint64 id = db.getLastInsertRowid();
        // A new record starts with none but its own, whatever an id given before left.
        forget_calc_states(db, { id });
        // Without the states' table the record is still stored, just without its states. They are
        // copied first because the caller's rows are const and the id they need exists only now.
        if (states && !states->empty() && has_calc_states(db)) {
            CalcStateRows own = *states;
            for (CalcStateRow& state : own)
                state.record_id = id;
            seed_calc_states(db, own);
        }
        tx.commit();
        return id;
    });
}

// Only sort_no changes. A record left out of the list keeps its old key and may therefore show up
// between the renumbered ones.
void reorder(const std::vector<qint64>& row_ids)
{
    number_in_order("UPDATE records SET sort_no = ? WHERE id = ?", row_ids);
}

// Takes the fields of COLUMNS and the row colour; other columns, such as sheet_id or attach_dir,
// are refused before the lock is taken. A change to a settlement field leaves the stored profit as
// it was: update_profit is a separate call.
void update_row(qint64 row_id, std::string_view col, const Value& value)
{
    // The statement names a column of our own table, never the caller's text.
    const char* column = nullptr;
    Value stored = value;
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

std::map<qint64, QString> fetch_attach_dirs()
{
    return db_call([] {
        SQLite::Database db = get_conn();
        return fetch_attach_dirs(db);
    });
}

namespace {

// Each record's folder path as SQLite gives it (a BLOB's bytes as they are), in id order.
template <class Each>
void each_attach_dir(SQLite::Database& db, Each&& each)
{
    db_call([&] {
        RowReader st(db, "SELECT id, attach_dir, sheet_id FROM records WHERE attach_dir IS NOT NULL AND attach_dir <> '' "
                         "ORDER BY id");
        std::string number; // a path stored as a number reads as that number's text
        while (st.step()) {
            const qint64 id = sqlite3_column_int64(st.statement(), 0);
            const int type = sqlite3_column_type(st.statement(), 1);
            // A number's text is made here and held in `number`, which is overwritten at the next
            // such row. The view given to `each` is good only during the call.
            if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
                number = st.value(1).to_text().toStdString();
                each(st, id, std::string_view(number));
                continue;
            }
            int size = 0;
            const char* const dir = st.text(1, size);
            // An empty BLOB is not equal to '' in SQL, so it gets past the filter, and its pointer
            // may be null. The view is then built on an empty literal.
            each(st, id, std::string_view(dir ? dir : "", size_t(size)));
        }
    });
}

} // namespace

std::map<qint64, QString> fetch_attach_dirs(SQLite::Database& db)
{
    std::map<qint64, QString> out;
    // The rows come in id order, so the end is the right hint and each insert costs constant time.
    // The path is copied, as the view ends with the row.
    each_attach_dir(db, [&](const RowReader&, qint64 id, std::string_view dir) {
        out.emplace_hint(out.end(), id, QString::fromUtf8(dir.data(), qsizetype(dir.size())));
    });
    return out;
}

// Packs the paths into large shared blocks instead of one allocation each; an entry finds its path
// by block number, offset and length.
void LedgerDirs::add(qint64 id, std::optional<qint64> sheet, std::string_view path)
{
    constexpr std::size_t BLOCK = std::size_t(1) << 20;
    // A path never spans two blocks, and the append below never has to grow one. With 6 bytes
    // left, a path of 20 opens a new block; a path longer than BLOCK gets a block of its own size.
    if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < path.size()) {
        blocks.emplace_back();
        blocks.back().reserve(std::max(BLOCK, path.size()));
    }
    std::string& block = blocks.back();
    // Has to come before the append, while block.size() is still the offset at which this path
    // will start.
    entries.push_back({ id, sheet, std::uint32_t(blocks.size() - 1), std::uint32_t(block.size()), path.size() });
    block.append(path);
    bytes += path.size();
}

LedgerDirs fetch_ledger_dirs(SQLite::Database& db)
{
    LedgerDirs out;
    each_attach_dir(db, [&](const RowReader& st, qint64 id, std::string_view dir) { out.add(id, as_id(st.value(2)), dir); });
    return out;
}

void set_attach_dir(qint64 row_id, const QString& name)
{
    checked_attach_dir(name);
    StorageLock lock(storage_mutex());
    db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Statement st(db, "UPDATE records SET attach_dir = ? WHERE id = ?");
        // No folder is stored as NULL, not as an empty string; the folder listing above skips
        // both.
        bind_value(st, 1, name.isEmpty() ? Value() : Value(name));
        st.bind(2, int64_t(row_id));
        exec_in_place(db, st);
    });
}

// Writes the folder and the attachment list in one UPDATE, so no reader sees the new folder with
// the old list.
void set_attach_dir(qint64 row_id, const QString& name, const Value& attachment)
{
    checked_attach_dir(name);
    StorageLock lock(storage_mutex());
    db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Statement st(db, "UPDATE records SET attach_dir = ?, attachment = ? WHERE id = ?");
        bind_value(st, 1, name.isEmpty() ? Value() : Value(name));
        bind_value(st, 2, attachment);
        st.bind(3, int64_t(row_id));
        exec_in_place(db, st);
    });
}

// Queues the folder for commit() and touches no database. Calls for the same record share one
// entry, and a later name replaces an earlier one. A name that is not allowed throws here, not at
// the commit.
void RecordWrites::set_attach_dir(qint64 row_id, const QString& name)
{
    m_rows[row_id].dir = checked_attach_dir(name);
}

void RecordWrites::drop_attach_dir(qint64 row_id)
{
    const auto it = m_rows.find(row_id);
    if (it == m_rows.end())
        return;
    // Takes back the folder only; a queued attachment stays. An entry with neither is erased, so
    // that commit() finds the queue empty when nothing is left to write.
    it->second.dir.reset();
    if (!it->second.attachment)
        m_rows.erase(it);
}

void RecordWrites::set_attachment(qint64 row_id, const Value& attachment)
{
    m_rows[row_id].attachment = attachment;
}

// Writes the whole queue in one transaction. If a statement fails, the exception leaves before the
// queue is cleared, so the entries are still there for another commit().
void RecordWrites::commit()
{
    if (m_rows.empty())
        return;
    StorageLock lock(storage_mutex());
    db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Transaction tx(db);
        // Each statement is prepared once and reused for all entries. The reset after each exec is
        // needed, since SQLite refuses new values on a statement that has run and was not reset.
        SQLite::Statement dir(db, "UPDATE records SET attach_dir = ? WHERE id = ?");
        SQLite::Statement attachment(db, "UPDATE records SET attachment = ? WHERE id = ?");
        SQLite::Statement both(db, "UPDATE records SET attach_dir = ?, attachment = ? WHERE id = ?");
        for (const auto& [id, pending] : m_rows) {
            // A record with both parts queued gets one UPDATE instead of two. The `continue` keeps
            // it from being written again below.
            if (pending.dir && pending.attachment) {
                bind_value(both, 1, pending.dir->isEmpty() ? Value() : Value(*pending.dir));
                bind_value(both, 2, *pending.attachment);
                both.bind(3, int64_t(id));
                both.exec();
                both.reset();
                continue;
            }
            if (pending.dir) {
                bind_value(dir, 1, pending.dir->isEmpty() ? Value() : Value(*pending.dir));
                dir.bind(2, int64_t(id));
                dir.exec();
                dir.reset();
            }
            if (pending.attachment) {
                bind_value(attachment, 1, *pending.attachment);
                attachment.bind(2, int64_t(id));
                attachment.exec();
                attachment.reset();
            }
        }
        tx.commit();
    });
    m_rows.clear();
}

// Puts the records at the end of the sheet in the order given, including those already on it. The
// result is the number of ids passed in, not of rows found; it is 0 when the list is empty or the
// sheet is missing.
int move_to_sheet(const std::vector<qint64>& row_ids, std::optional<qint64> sheet_id)
{
    if (row_ids.empty() || !sheet_id)
        return 0;
    StorageLock lock(storage_mutex());
    return db_call([&] {
        SQLite::Database db = get_conn();
        // IMMEDIATE takes the write lock before the highest key is read. Otherwise another
        // connection could add a record after that read, and the new keys would collide with it.
        SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
        if (!sheet_exists(db, *sheet_id))
            return 0;
        // The highest display key of the sheet, or 0 when it is empty. If it is 12, moving ids 5
        // and 3 gives them the sort numbers 13 and 14.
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
            st.reset();
        }
        tx.commit();
        return int(row_ids.size());
    });
}

// Both settlements have to be numbers, or the profit is blank; a fee that is no number counts as
// 0. 1000 less 850.5 with a fee of 20 gives 129.5.
Value profit_of(const Value& channel_settle, const Value& customer_settle, const Value& other_fee)
{
    if (!channel_settle.is_number() || !customer_settle.is_number())
        return Value();
    return Value(round_money(channel_settle.as_double() - customer_settle.as_double()
                             - other_fee.number().value_or(0.0)));
}

// Here the customer's settlement comes first, while profit_of takes the channel's first; mixing
// them up turns the difference round. The stored value is returned, so the caller need not read it
// back.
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

// Only the ledger changes: the row and its states go, and the record's folder on disk is not
// touched.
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

// ---------------------------------------------------------------- search

std::vector<SearchRow> search_records(const QString& keyword, std::optional<qint64> sheet_id)
{
    // A keyword of nothing but spaces gives no hits; as an empty pattern it would match every
    // record.
    const QString kw = keyword.trimmed();
    if (kw.isEmpty())
        return {};
    return db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Transaction tx(db); // the hits and their row numbers see one state of the file

        // The hits come from one plain scan; their row numbers and their order
        // from one walk of the sheet index over the sheets that have hits.
        // SQLite numbering, joining and sorting whole rows costs more than the
        // scan itself.
        std::string sql = "SELECT id, sheet_id, " + field_list("") + ", row_color FROM records WHERE (";
        // One term for each field, all sharing parameter 1, so the pattern is bound once. The cast
        // lets numbers match by their text: a stored 1200.0 is found by 1200. The row colour is
        // not searched.
        for (size_t i = 0; i < COLUMNS.size(); ++i) {
            if (i)
                sql += " OR ";
            sql += std::string("COALESCE(CAST(") + COLUMNS[i].key + " AS TEXT), '') LIKE ?1 ESCAPE '\\'";
        }
        sql += ")";
        if (sheet_id)
            sql += " AND sheet_id = ?2";
        // Columns 0 and 1, the id and the sheet id, are read on their own during the scan. The 13
        // fields and the colour, columns 2 to 15, are packed into `kept`.
        constexpr int KEPT_FIRST = 2;
        constexpr int KEPT_COUNT = FIELD_COUNT + 1;
        RowReader st(db, sql);
        st.bind(1, like_pattern(kw).toStdString());
        if (sheet_id)
            st.bind(2, *sheet_id);
        // The hits' columns are kept as SQLite gives them, and the rows built
        // only once their order is known, each written once: a third of a big
        // ledger is tens of megabytes of rows, and every extra pass over them
        // costs as much as the scan. The kept bytes stay for the next search.
        thread_local std::string kept;
        kept.clear();
        std::vector<qint64> ids;
        std::vector<Value> sheet_ids;
        std::vector<std::size_t> offsets;
        while (st.step()) {
            ids.push_back(sqlite3_column_int64(st.statement(), 0));
            sheet_ids.push_back(st.value(1));
            // Noted before keep() appends, so it marks where this hit's packed columns start.
            offsets.push_back(kept.size());
            st.keep(kept, KEPT_FIRST, KEPT_COUNT);
        }
        if (ids.empty())
            return std::vector<SearchRow>();

        // Hit id -> its place among the hits, sorted for lookups during the walk.
        std::vector<std::pair<qint64, size_t>> by_id;
        by_id.reserve(ids.size());
        for (size_t i = 0; i < ids.size(); ++i)
            by_id.emplace_back(ids[i], i);
        // A scan usually meets the ids in rising order, and checking that is cheaper than sorting.
        // The lookup below relies on the order.
        if (!std::is_sorted(by_id.begin(), by_id.end()))
            std::sort(by_id.begin(), by_id.end());
        const auto hit_of = [&](qint64 id) -> const size_t* {
            // Place 0 is the lowest there is, so the search cannot land behind the pair with this
            // id. With ids 4 and 9, looking for 7 stops at 9, and the comparison of ids turns it
            // down.
            const auto it = std::lower_bound(by_id.begin(), by_id.end(), std::pair(id, size_t(0)));
            return it != by_id.end() && it->first == id ? &it->second : nullptr;
        };

        // Where each hit goes: records without a sheet first, then those of
        // sheets that are gone (by sheet id), then the sheets in tab order;
        // within each, display order, which the walks below give.
        struct Place {
            int group = 0;
            qint64 tab = 0;
            size_t step = 0;
            qint64 row_no = 0; // 0: none
        };
        std::vector<Place> places(ids.size());
        std::map<qint64, std::pair<Value, qint64>> sheets; // id -> (name, tab position)
        {
            SQLite::Statement names(db, "SELECT id, name FROM sheets ORDER BY COALESCE(page_no, id), id");
            // The tab is the position counted in this order, not page_no itself, which may be
            // missing or repeated.
            for (qint64 tab = 0; names.executeStep(); ++tab)
                sheets.emplace(names.getColumn(0).getInt64(), std::pair(column_value(names.getColumn(1)), tab));
        }
        ordered_json hit_sheets = ordered_json::array();
        bool sheetless = false;
        {
            std::set<qint64> seen;
            std::vector<Value> odd; // a sheet id that is no whole number, as an old ledger may hold
            for (const Value& sheet : sheet_ids) {
                // Records without a sheet need a walk of their own, since SQL's IN never matches
                // NULL.
                if (sheet.is_null()) {
                    sheetless = true;
                } else if (sheet.is_int()) {
                    if (seen.insert(sheet.as_int()).second)
                        hit_sheets.push_back(value_json(sheet));
                } else if (std::find(odd.begin(), odd.end(), sheet) == odd.end()) {
                    odd.push_back(sheet);
                    hit_sheets.push_back(value_json(sheet));
                }
            }
        }
        // One counter runs through both walks, so no two placed hits share a step and the sort
        // below has no ties among them.
        size_t step = 0;
        if (sheetless) {
            RowReader walk(db, "SELECT id FROM records WHERE sheet_id IS NULL ORDER BY COALESCE(sort_no, id), id");
            while (walk.step())
                if (const size_t* at = hit_of(sqlite3_column_int64(walk.statement(), 0)))
                    places[*at] = { 0, 0, step++, 0 };
        }
        if (!hit_sheets.empty()) {
            // Goes over all records of these sheets, not just the hits, because the others count
            // for the row number: hits in the third and fifth place get 3 and 5.
            RowReader walk(db, "SELECT sheet_id, id FROM records WHERE sheet_id IN (SELECT value FROM json_each(?)) "
                               "ORDER BY sheet_id, COALESCE(sort_no, id), id");
            walk.bind(1, compact_json(hit_sheets));
            Value sheet;
            qint64 row_no = 0;
            while (walk.step()) {
                // `sheet` starts out null and the IN lets no null through, so the first row also
                // counts as a new sheet and starts the numbering afresh.
                if (Value now = walk.value(0); !(now == sheet)) {
                    sheet = std::move(now);
                    row_no = 0;
                }
                ++row_no;
                const size_t* at = hit_of(sqlite3_column_int64(walk.statement(), 1));
                if (!at)
                    continue;
                // A sheet id that is no whole number cannot be a key of the map, so its records go
                // with those whose sheet is gone. That group has tab 0 throughout, and the step
                // alone keeps its order by sheet id.
                const auto known = sheet.is_int() ? sheets.find(sheet.as_int()) : sheets.end();
                places[*at] = known == sheets.end() ? Place { 1, 0, step, row_no }
                                                    : Place { 2, known->second.second, step, row_no };
                ++step;
            }
        }
        tx.commit();

        // Only the indices are sorted; the rows are then built in their final order and never
        // moved around.
        std::vector<size_t> order(ids.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const Place& pa = places[a];
            const Place& pb = places[b];
            return std::tie(pa.group, pa.tab, pa.step) < std::tie(pb.group, pb.tab, pb.step);
        });
        std::vector<SearchRow> out;
        out.reserve(ids.size());
        platform::populate_pages(out.data(), out.capacity() * sizeof(SearchRow));
        SearchRow hit;
        for (const size_t i : order) {
            hit[0] = Value(ids[i]);
            // Each index comes up once in `order`, so the value can be moved out. The lookups
            // below read it from its new place in the hit.
            hit[SEARCH_SHEET_ID_IDX] = std::move(sheet_ids[i]);
            const Value& sheet = hit[SEARCH_SHEET_ID_IDX];
            const auto known = sheet.is_int() ? sheets.find(sheet.as_int()) : sheets.end();
            hit[SEARCH_SHEET_NAME_IDX] = known == sheets.end() ? Value() : known->second.first;
            hit[SEARCH_ROW_NO_IDX] = places[i].row_no ? Value(places[i].row_no) : Value();
            // kept_value moves `at` on past each value it reads, so the columns have to be taken
            // in the order in which they were kept.
            std::size_t at = offsets[i];
            for (int k = 0; k < KEPT_COUNT; ++k)
                hit[size_t(SEARCH_FIELD0_IDX + k)] = st.kept_value(kept, at, KEPT_FIRST + k);
            out.push_back(std::move(hit));
        }
        // A search of the whole ledger would hold its megabytes for good.
        constexpr std::size_t KEEP_AT_MOST = std::size_t(16) << 20;
        // Clearing a string usually keeps its memory; swapping it with an empty one gives it back.
        // Up to 16 MiB stays with the thread for the next search.
        if (kept.capacity() > KEEP_AT_MOST)
            std::string().swap(kept);
        return out;
    });
}

// ---------------------------------------------------------------- maintenance

std::pair<int, int> clear_records_and_sheets()
{
    StorageLock lock(storage_mutex());
    return db_call([] {
        SQLite::Database db = get_conn();
        SQLite::Transaction tx(db);
        // Counted before the deletes and in the same transaction, so the pair returned is exactly
        // what was removed.
        const int records = db.execAndGet("SELECT COUNT(*) FROM records").getInt();
        const int sheets = db.execAndGet("SELECT COUNT(*) FROM sheets").getInt();
        db.exec("DELETE FROM records");
        db.exec("DELETE FROM sheets");
        // SQLite makes this table only once a table with AUTOINCREMENT exists, and deleting from
        // it without the check would then fail.
        if (db.tableExists("sqlite_sequence"))
            db.exec("DELETE FROM sqlite_sequence WHERE name IN ('records', 'sheets')");
        // The ids start again at 1: no state may stay behind for another
        // record to take, and a sub-account's states name the ledger before.
        clear_calc_states(db);
        renew_ledger_mark(db);
        tx.commit();
        return std::pair(records, sheets);
    });
}

} // namespace storage
