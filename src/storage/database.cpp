#include "storage/database.h"

#include "storage/db_sql.h"
#include "storage/files.h"
#include "storage/lines.h"
#include "storage/paths.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <thread>

namespace storage {

namespace {

std::mutex g_ledger_mutex;
QString g_ledger = QString::fromUtf8(LEDGER_DEFAULT);

const char* const NO_SHEET_TEXT = "这个页面已经不在了，刷新一下再试";

// "r.record_date, r.customer, …" for the 13 fields.
std::string field_list(const char* prefix)
{
    std::string out;
    for (const Column& c : COLUMNS) {
        if (!out.empty())
            out += ", ";
        out += prefix;
        out += c.key;
    }
    return out;
}

const std::string& record_select()
{
    static const std::string sql = "SELECT id, " + field_list("") + ", row_color FROM records";
    return sql;
}

std::set<std::string> table_columns(SQLite::Database& db, const char* table)
{
    std::set<std::string> names;
    SQLite::Statement st(db, "SELECT name FROM pragma_table_info(?)");
    st.bind(1, table);
    while (st.executeStep())
        names.insert(st.getColumn(0).getString());
    return names;
}

// Gives the ids the numbers 1 … N in the order given, in one transaction.
void number_in_order(const char* update_sql, const std::vector<qint64>& ids)
{
    if (ids.empty())
        return;
    StorageLock lock(storage_mutex());
    db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Transaction tx(db);
        SQLite::Statement st(db, update_sql);
        for (size_t i = 0; i < ids.size(); ++i) {
            st.bind(1, int64_t(i + 1));
            st.bind(2, int64_t(ids[i]));
            st.exec();
            st.reset();
        }
        tx.commit();
    });
}


// round_money as an SQL function, so the recomputation at login rounds the way
// every other profit is rounded (SQLite's ROUND sends ties away from zero).
void sql_round_money(sqlite3_context* context, int, sqlite3_value** args)
{
    switch (sqlite3_value_numeric_type(args[0])) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        sqlite3_result_double(context, round_money(sqlite3_value_double(args[0])));
        break;
    default:
        sqlite3_result_null(context);
        break;
    }
}

QString checked_attach_dir(const QString& name)
{
    if (!name.isEmpty() && !is_record_rel(name))
        throw DbRefused(("记录的资料夹只能是「月份/记录」这一层的文件夹：" + name).toStdString());
    return name;
}

bool sheet_exists(SQLite::Database& db, qint64 sheet_id)
{
    SQLite::Statement st(db, "SELECT 1 FROM sheets WHERE id = ?");
    st.bind(1, int64_t(sheet_id));
    return st.executeStep();
}

} // namespace

std::string id_array(const std::vector<qint64>& ids)
{
    std::string out = "[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i)
            out += ',';
        out += std::to_string(ids[i]);
    }
    out += ']';
    return out;
}

namespace {

std::optional<qint64> as_id(const Value& v)
{
    if (v.is_int())
        return v.as_int();
    if (v.is_real() && std::isfinite(v.as_double()))
        return qint64(v.as_double());
    return std::nullopt;
}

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

Value column_value(const SQLite::Column& column)
{
    switch (column.getType()) {
    case SQLITE_INTEGER:
        return Value(qint64(column.getInt64()));
    case SQLITE_FLOAT:
        return Value(column.getDouble());
    case SQLITE_NULL:
        return Value();
    default: {
        const char* text = column.getText();
        return Value(QString::fromUtf8(text, column.getBytes()));
    }
    }
}

Value column_value(sqlite3_stmt* statement, int i)
{
    switch (sqlite3_column_type(statement, i)) {
    case SQLITE_INTEGER:
        return Value(qint64(sqlite3_column_int64(statement, i)));
    case SQLITE_FLOAT:
        return Value(sqlite3_column_double(statement, i));
    case SQLITE_NULL:
        return Value();
    default: {
        // The text first, then its length: asking for the text may convert a BLOB.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        return Value(QString::fromUtf8(text, sqlite3_column_bytes(statement, i)));
    }
    }
}

RowReader::RowReader(SQLite::Database& db, const std::string& sql)
    : m_db(db.getHandle())
{
    if (const int rc = sqlite3_prepare_v2(m_db, sql.c_str(), int(sql.size()), &m_statement, nullptr); rc != SQLITE_OK)
        fail(rc);
}

RowReader::~RowReader()
{
    sqlite3_finalize(m_statement);
}

void RowReader::bind(int index, qint64 value)
{
    if (const int rc = sqlite3_bind_int64(m_statement, index, value); rc != SQLITE_OK)
        fail(rc);
}

void RowReader::bind(int index, const std::string& text)
{
    if (const int rc = sqlite3_bind_text(m_statement, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
        rc != SQLITE_OK)
        fail(rc);
}

bool RowReader::step()
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(rc);
}

Value RowReader::shared_value(int i)
{
    // Texts longer than this are seldom repeated; a column whose texts mostly
    // differ (plates, folders) stops being looked up.
    constexpr int LONGEST = 64;
    constexpr int TRIAL = 1024;
    constexpr std::size_t MOST = 8192;
    if (sqlite3_column_type(m_statement, i) != SQLITE_TEXT)
        return value(i);
    if (m_seen.empty())
        m_seen.resize(size_t(sqlite3_column_count(m_statement)));
    SeenTexts& seen = m_seen[size_t(i)];
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, i));
    const int size = sqlite3_column_bytes(m_statement, i);
    if (seen.off || size > LONGEST)
        return Value(QString::fromUtf8(data, size));
    const std::string_view text(data, size_t(size));
    ++seen.looked;
    if (const auto it = seen.texts.find(text); it != seen.texts.end()) {
        ++seen.found;
        return Value(it->second);
    }
    if (seen.looked >= TRIAL && seen.found * 8 < seen.looked) {
        seen.off = true;
        seen.texts.clear();
    }
    QString fresh = QString::fromUtf8(data, size);
    if (!seen.off && seen.texts.size() < MOST)
        seen.texts.emplace(std::string(text), fresh);
    return Value(fresh);
}

void RowReader::fail(int code) const
{
    throw DbError(sqlite3_errmsg(m_db), code & 0xff);
}

void bind_value(SQLite::Statement& statement, int index, const Value& value)
{
    switch (value.kind()) {
    case Value::Kind::Null:
        statement.bind(index);
        break;
    case Value::Kind::Integer:
        statement.bind(index, int64_t(value.as_int()));
        break;
    case Value::Kind::Real:
        if (!std::isfinite(value.as_double()))
            throw DbError(NOT_A_NUMBER);
        statement.bind(index, value.as_double());
        break;
    case Value::Kind::Text:
        statement.bind(index, value.as_text().toStdString());
        break;
    }
}

Value stored_field(int index, const Value& value)
{
    if (index == COL_REMARK || index == COL_ATTACHMENT || !value.is_text())
        return value;
    return Value(one_line(value.as_text()));
}

std::recursive_mutex& storage_mutex()
{
    static std::recursive_mutex m;
    return m;
}

QString set_ledger(const QString& name)
{
    // Only a bare file name in the program folder; "/" and "\" both separate,
    // so neither a path nor ".." can lead elsewhere.
    const QStringList parts = name.trimmed().split(QRegularExpression(QStringLiteral("[/\\\\]")));
    QString chosen = parts.isEmpty() ? QString() : parts.last().trimmed();
    if (chosen.isEmpty() || chosen == u"." || chosen == u"..")
        chosen = QString::fromUtf8(LEDGER_DEFAULT);
    std::lock_guard lock(g_ledger_mutex);
    g_ledger = chosen;
    return chosen;
}

QString ledger_name()
{
    std::lock_guard lock(g_ledger_mutex);
    return g_ledger;
}

QString db_file()
{
    return app_file(ledger_name());
}

SQLite::Database get_conn()
{
    return db_call([] {
        // A connection lives inside one call on one thread, so SQLite's own
        // per-call mutex is pure cost.
        return SQLite::Database(db_file().toStdString(),
                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX,
                                BUSY_TIMEOUT_MS);
    });
}

// ---------------------------------------------------------------- schema

void init_db()
{
    StorageLock lock(storage_mutex());
    db_call([] {
        SQLite::Database db = get_conn();
        SQLite::Transaction tx(db);

        std::string create = "CREATE TABLE IF NOT EXISTS records (id INTEGER PRIMARY KEY AUTOINCREMENT";
        for (const Column& c : COLUMNS)
            create += std::string(", ") + c.key + " " + c.sql_type;
        create += ")";
        db.exec(create);

        const std::set<std::string> cols = table_columns(db, "records");
        const auto missing = [&cols](const char* name) { return !cols.count(name); };

        for (const Column& c : COLUMNS)
            if (missing(c.key))
                db.exec(std::string("ALTER TABLE records ADD COLUMN ") + c.key + " " + c.sql_type);

        if (missing("sort_no")) {
            db.exec("ALTER TABLE records ADD COLUMN sort_no INTEGER");
            db.exec("UPDATE records SET sort_no = id");
        }
        for (const char* name : { ROW_COLOR_COL, "cell_colors", "attach_dir", "lines" })
            if (missing(name))
                db.exec(std::string("ALTER TABLE records ADD COLUMN ") + name + " TEXT");

        db.exec("CREATE TABLE IF NOT EXISTS sheets (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                "name TEXT NOT NULL, page_no INTEGER)");
        // Every sheet query orders by page_no; a sheets table made before it
        // existed would otherwise make the ledger unreadable.
        if (!table_columns(db, "sheets").count("page_no"))
            db.exec("ALTER TABLE sheets ADD COLUMN page_no INTEGER");

        if (missing("sheet_id"))
            db.exec("ALTER TABLE records ADD COLUMN sheet_id INTEGER");

        if (db.execAndGet("SELECT COUNT(*) FROM sheets").getInt64() == 0) {
            SQLite::Statement st(db, "INSERT INTO sheets (name, page_no) VALUES (?, 1)");
            st.bind(1, DEFAULT_SHEET);
            st.exec();
        }

        // Money kept as text by a restore is no number: such records keep the
        // profit they have. A blank text counts as an empty field.
        static const char* const money_clean =
            "(typeof(channel_settle) IN ('integer', 'real', 'null') OR trim(channel_settle) = '') "
            "AND (typeof(customer_settle) IN ('integer', 'real', 'null') OR trim(customer_settle) = '') "
            "AND (typeof(other_fee) IN ('integer', 'real', 'null') OR trim(other_fee) = '')";
        // One pass over the records, and only rows whose profit differs are
        // written: rewriting every row of a large ledger at each login would
        // cost more than the rest of the login.
        db.createFunction("round_money", 1, true, nullptr, &sql_round_money);
        const std::string profit = "CASE WHEN typeof(customer_settle) IN ('integer', 'real') "
                                   "AND typeof(channel_settle) IN ('integer', 'real') "
                                   "THEN round_money(channel_settle - customer_settle - "
                                   "CASE WHEN typeof(other_fee) IN ('integer', 'real') THEN other_fee ELSE 0 END) END";
        db.exec("UPDATE records SET profit = " + profit + " WHERE " + money_clean + " AND (profit IS NOT " + profit
                + " OR (profit IS NOT NULL AND typeof(profit) <> 'real'))");

        {
            SQLite::Statement first(db, "SELECT id FROM sheets ORDER BY COALESCE(page_no, id), id LIMIT 1");
            if (first.executeStep()) {
                SQLite::Statement st(db, "UPDATE records SET sheet_id = ? WHERE sheet_id IS NULL");
                st.bind(1, first.getColumn(0).getInt64());
                st.exec();
            }
        }

        // Row numbers count the records before one in its sheet; without this index
        // every snapshot write scans the whole table.
        db.exec("CREATE INDEX IF NOT EXISTS records_sheet_order ON records (sheet_id, COALESCE(sort_no, id), id)");

        db.exec("CREATE TABLE IF NOT EXISTS users (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                "name TEXT NOT NULL UNIQUE, pwd TEXT NOT NULL, role TEXT NOT NULL, perms TEXT, sheets TEXT)");
        if (!table_columns(db, "users").count("sheets"))
            db.exec("ALTER TABLE users ADD COLUMN sheets TEXT");

        tx.commit();
    });
}

// ---------------------------------------------------------------- sheets

std::vector<SheetRow> fetch_sheets()
{
    return db_call([] {
        SQLite::Database db = get_conn();
        // One pass over records for all counts, instead of one per sheet.
        SQLite::Statement st(db,
                             "SELECT s.id, s.name, COALESCE(c.n, 0) FROM sheets s LEFT JOIN "
                             "(SELECT sheet_id, COUNT(*) AS n FROM records GROUP BY sheet_id) c ON c.sheet_id = s.id "
                             "ORDER BY COALESCE(s.page_no, s.id), s.id");
        std::vector<SheetRow> out;
        while (st.executeStep()) {
            SheetRow row;
            row.id = st.getColumn(0).getInt64();
            row.name = column_value(st.getColumn(1)).to_text();
            row.count = st.getColumn(2).getInt64();
            out.push_back(std::move(row));
        }
        return out;
    });
}

qint64 create_sheet(const QString& name)
{
    StorageLock lock(storage_mutex());
    return db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Transaction tx(db);
        db.exec("UPDATE sheets SET page_no = page_no + 1 WHERE page_no IS NOT NULL");
        SQLite::Statement st(db, "INSERT INTO sheets (name, page_no) VALUES (?, 1)");
        st.bind(1, name.toStdString());
        st.exec();
        const qint64 id = db.getLastInsertRowid();
        tx.commit();
        return id;
    });
}

void rename_sheet(qint64 sheet_id, const QString& name)
{
    StorageLock lock(storage_mutex());
    db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Statement st(db, "UPDATE sheets SET name = ? WHERE id = ?");
        st.bind(1, name.toStdString());
        st.bind(2, int64_t(sheet_id));
        st.exec();
    });
}

std::optional<QString> fetch_sheet_name(qint64 sheet_id)
{
    return db_call([&]() -> std::optional<QString> {
        SQLite::Database db = get_conn();
        SQLite::Statement st(db, "SELECT name FROM sheets WHERE id = ?");
        st.bind(1, int64_t(sheet_id));
        if (!st.executeStep())
            return std::nullopt;
        const Value name = column_value(st.getColumn(0));
        if (name.is_null())
            return std::nullopt;
        return name.to_text();
    });
}

void delete_sheet(qint64 sheet_id)
{
    StorageLock lock(storage_mutex());
    db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Transaction tx(db);
        SQLite::Statement st(db,
                             "SELECT name, (SELECT COUNT(*) FROM records WHERE sheet_id = sheets.id) "
                             "FROM sheets WHERE id = ?");
        st.bind(1, int64_t(sheet_id));
        if (!st.executeStep())
            return;
        const qint64 count = st.getColumn(1).getInt64();
        if (count > 0) {
            const QString name = column_value(st.getColumn(0)).to_text();
            throw DbRefused(QStringLiteral("「%1」上还有 %2 条记录，先把这一页删空才能删页面")
                              .arg(name)
                              .arg(count)
                              .toStdString());
        }
        st.reset();
        SQLite::Statement del(db, "DELETE FROM sheets WHERE id = ?");
        del.bind(1, int64_t(sheet_id));
        del.exec();
        tx.commit();
    });
}

void reorder_sheets(const std::vector<qint64>& sheet_ids)
{
    number_in_order("UPDATE sheets SET page_no = ? WHERE id = ?", sheet_ids);
}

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
    return db_call([&] {
        std::string sql = record_select();
        if (sheet_id)
            sql += " WHERE sheet_id = ?";
        sql += " ORDER BY COALESCE(sort_no, id), id";
        // A row is 15 values: growing the vector would move every row again
        // and touch fresh pages each time, which costs more than the count.
        std::vector<RecordRow> out;
        {
            RowReader count(db, sheet_id ? "SELECT COUNT(*) FROM records WHERE sheet_id = ?" : "SELECT COUNT(*) FROM records");
            if (sheet_id)
                count.bind(1, *sheet_id);
            if (count.step())
                out.reserve(size_t(count.value(0).as_int()));
        }
        RowReader st(db, sql);
        if (sheet_id)
            st.bind(1, *sheet_id);
        while (st.step())
            st.read(out.emplace_back());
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

std::map<qint64, qint64> fetch_sheets_of(const std::vector<qint64>& row_ids)
{
    std::map<qint64, qint64> out;
    if (row_ids.empty())
        return out;
    return db_call([&] {
        SQLite::Database db = get_conn();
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

qint64 insert_row(const std::vector<Value>& values, std::optional<qint64> sheet_id)
{
    if (values.size() > size_t(FIELD_COUNT))
        throw DbError(TOO_MANY_FIELDS);
    StorageLock lock(storage_mutex());
    return db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Transaction tx(db);
        if (sheet_id && !sheet_exists(db, *sheet_id))
            throw DbRefused(NO_SHEET_TEXT);
        std::string sql = "INSERT INTO records (" + field_list("") + ", sheet_id) VALUES (";
        for (int i = 0; i < FIELD_COUNT; ++i)
            sql += "?, ";
        sql += "?)";
        SQLite::Statement st(db, sql);
        for (int i = 0; i < FIELD_COUNT; ++i)
            bind_value(st, i + 1, size_t(i) < values.size() ? stored_field(i, values[size_t(i)]) : Value());
        bind_value(st, FIELD_COUNT + 1, Value(sheet_id));
        st.exec();
        const qint64 id = db.getLastInsertRowid();
        tx.commit();
        return id;
    });
}

void reorder(const std::vector<qint64>& row_ids)
{
    number_in_order("UPDATE records SET sort_no = ? WHERE id = ?", row_ids);
}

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
        st.exec();
    });
}

std::map<qint64, QString> fetch_attach_dirs()
{
    return db_call([] {
        SQLite::Database db = get_conn();
        return fetch_attach_dirs(db);
    });
}

std::map<qint64, QString> fetch_attach_dirs(SQLite::Database& db)
{
    return db_call([&] {
        SQLite::Statement st(db, "SELECT id, attach_dir FROM records WHERE attach_dir IS NOT NULL AND attach_dir <> ''");
        std::map<qint64, QString> out;
        while (st.executeStep())
            out[st.getColumn(0).getInt64()] = column_value(st.getColumn(1)).to_text();
        return out;
    });
}

void set_attach_dir(qint64 row_id, const QString& name)
{
    checked_attach_dir(name);
    StorageLock lock(storage_mutex());
    db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Statement st(db, "UPDATE records SET attach_dir = ? WHERE id = ?");
        bind_value(st, 1, name.isEmpty() ? Value() : Value(name));
        st.bind(2, int64_t(row_id));
        st.exec();
    });
}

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
        st.exec();
    });
}

void RecordWrites::set_attach_dir(qint64 row_id, const QString& name)
{
    m_rows[row_id].dir = checked_attach_dir(name);
}

void RecordWrites::set_attachment(qint64 row_id, const Value& attachment)
{
    m_rows[row_id].attachment = attachment;
}

void RecordWrites::commit()
{
    if (m_rows.empty())
        return;
    StorageLock lock(storage_mutex());
    db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Transaction tx(db);
        SQLite::Statement dir(db, "UPDATE records SET attach_dir = ? WHERE id = ?");
        SQLite::Statement attachment(db, "UPDATE records SET attachment = ? WHERE id = ?");
        SQLite::Statement both(db, "UPDATE records SET attach_dir = ?, attachment = ? WHERE id = ?");
        for (const auto& [id, pending] : m_rows) {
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

int move_to_sheet(const std::vector<qint64>& row_ids, std::optional<qint64> sheet_id)
{
    if (row_ids.empty() || !sheet_id)
        return 0;
    StorageLock lock(storage_mutex());
    return db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
        if (!sheet_exists(db, *sheet_id))
            return 0;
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

Value profit_of(const Value& channel_settle, const Value& customer_settle, const Value& other_fee)
{
    if (!channel_settle.is_number() || !customer_settle.is_number())
        return Value();
    return Value(round_money(channel_settle.as_double() - customer_settle.as_double()
                             - other_fee.number().value_or(0.0)));
}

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
        st.exec();
    });
    return profit;
}

void delete_row(qint64 row_id)
{
    StorageLock lock(storage_mutex());
    db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Statement st(db, "DELETE FROM records WHERE id = ?");
        st.bind(1, int64_t(row_id));
        st.exec();
    });
}

// ---------------------------------------------------------------- search

std::vector<SearchRow> search_records(const QString& keyword, std::optional<qint64> sheet_id)
{
    const QString kw = keyword.trimmed();
    if (kw.isEmpty())
        return {};
    return db_call([&] {
        SQLite::Database db = get_conn();
        // Row numbers come from one window over the sheets that have hits: a
        // count per hit would scan the sheet once for every hit.
        std::string sql = "WITH hits AS MATERIALIZED (SELECT id, sheet_id FROM records WHERE (";
        bool first = true;
        for (const Column& c : COLUMNS) {
            if (!first)
                sql += " OR ";
            first = false;
            sql += std::string("COALESCE(CAST(") + c.key + " AS TEXT), '') LIKE ?1 ESCAPE '\\'";
        }
        sql += ")";
        if (sheet_id)
            sql += " AND sheet_id = ?2";
        // The window walks the sheet index in order (a hit without a sheet
        // joins it only afterwards, so nothing is sorted there) and keeps the
        // hits alone; the hit count comes along for reserving the rows.
        sql += "), placed AS (SELECT id, row_no FROM (SELECT x.id, ROW_NUMBER() OVER (PARTITION BY x.sheet_id "
               "ORDER BY COALESCE(x.sort_no, x.id), x.id) AS row_no FROM records x "
               "WHERE x.sheet_id IN (SELECT sheet_id FROM hits)) WHERE id IN (SELECT id FROM hits) "
               "UNION ALL SELECT id, NULL FROM hits WHERE sheet_id IS NULL) "
               "SELECT r.id, r.sheet_id, s.name, p.row_no, "
            + field_list("r.")
            + ", r.row_color, (SELECT COUNT(*) FROM hits) FROM placed p JOIN records r ON r.id = p.id "
              "LEFT JOIN sheets s ON s.id = r.sheet_id";
        // A record whose sheet is gone has NULL keys and so comes first.
        sql += " ORDER BY COALESCE(s.page_no, s.id), s.id, r.sheet_id, COALESCE(r.sort_no, r.id), r.id";
        RowReader st(db, sql);
        st.bind(1, like_pattern(kw).toStdString());
        if (sheet_id)
            st.bind(2, *sheet_id);
        std::vector<SearchRow> out;
        while (st.step()) {
            if (out.empty())
                out.reserve(size_t(st.value(int(std::tuple_size_v<SearchRow>)).as_int()));
            st.read(out.emplace_back());
        }
        return out;
    });
}

// ---------------------------------------------------------------- maintenance

std::optional<QString> backup_db_file()
{
    StorageLock lock(storage_mutex());
    const QString source = db_file();
    if (!QFile::exists(source))
        return std::nullopt;

    QString base = ledger_name();
    if (base.endsWith(QStringLiteral(".db")))
        base.chop(3);
    const QString stem = base + QStringLiteral(".备份-") + local_time_text(TIME_BACKUP);
    // The name is taken by creating the file, so a copy made in the same second
    // (here or by another process) gets the next number instead of overwriting.
    QString target;
    for (int n = 1;; ++n) {
        target = app_file(n == 1 ? stem + QStringLiteral(".db") : QStringLiteral("%1-%2.db").arg(stem).arg(n));
        QFile reserve(target);
        if (reserve.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        if (!reserve.exists())
            throw DbError(("无法创建备份文件：" + reserve.errorString()).toStdString());
    }

    try {
        db_call([&] {
            SQLite::Database src(source.toStdString(), SQLite::OPEN_READONLY, BUSY_TIMEOUT_MS);
            SQLite::Database dest(target.toStdString(), SQLite::OPEN_READWRITE, BUSY_TIMEOUT_MS);
            SQLite::Backup backup(dest, src);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BUSY_TIMEOUT_MS);
            for (;;) {
                const int rc = backup.executeStep(-1);
                if (rc == SQLITE_DONE)
                    break;
                if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    continue;
                }
                if (rc != SQLITE_OK)
                    throw DbError(sqlite3_errstr(rc), rc & 0xff);
            }
        });
    } catch (...) {
        QFile::remove(target);
        throw;
    }
    return target;
}

std::pair<int, int> clear_records_and_sheets()
{
    StorageLock lock(storage_mutex());
    return db_call([] {
        SQLite::Database db = get_conn();
        SQLite::Transaction tx(db);
        const int records = db.execAndGet("SELECT COUNT(*) FROM records").getInt();
        const int sheets = db.execAndGet("SELECT COUNT(*) FROM sheets").getInt();
        db.exec("DELETE FROM records");
        db.exec("DELETE FROM sheets");
        if (db.tableExists("sqlite_sequence"))
            db.exec("DELETE FROM sqlite_sequence WHERE name IN ('records', 'sheets')");
        tx.commit();
        return std::pair(records, sheets);
    });
}

int remap_user_sheets()
{
    StorageLock lock(storage_mutex());
    return db_call([] {
        SQLite::Database db = get_conn();
        return db.exec("UPDATE users SET sheets = '' WHERE sheets IS NOT NULL AND sheets <> ''");
    });
}

} // namespace storage
