/*
 * Builds SQL fragments and moves values between the ledger's types and SQLite's parameters.
 * Fragment and binder come in pairs: the text range_sql appends fits only the parameters
 * bind_range fills. ReadyValue splits binding in two, converting text when constructed and handing
 * over the bytes later; its other kinds go through bind_value.
 */
#include "storage/db_sql.h"

#include <cmath>

namespace storage {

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

void number_in_order(const char* update_sql, const std::vector<qint64>& ids)
{
    if (ids.empty())
        return;
    // The lock is held until the commit. A statement that throws midway leaves tx uncommitted, so
    // its destructor rolls back and the old numbering stays whole.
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

std::set<std::string> table_columns(SQLite::Database& db, const char* table)
{
    std::set<std::string> names;
    SQLite::Statement st(db, "SELECT name FROM pragma_table_info(?)");
    st.bind(1, table);
    while (st.executeStep())
        names.insert(st.getColumn(0).getString());
    return names;
}

std::string id_array(const std::vector<qint64>& ids)
{
    // No ids give "[]", for which json_each yields no rows, so the IN matches nothing.
    std::string out = "[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i)
            out += ',';
        out += std::to_string(ids[i]);
    }
    out += ']';
    return out;
}

std::optional<qint64> as_id(const Value& v)
{
    if (v.is_int())
        return v.as_int();
    // The cast cuts toward zero: 7.9 gives 7, -7.9 gives -7. Null and text give no id.
    if (v.is_real() && std::isfinite(v.as_double()))
        return qint64(v.as_double());
    return std::nullopt;
}

std::string range_sql(const char* column, std::optional<qint64> from, std::optional<qint64> to)
{
    std::string sql;
    if (from)
        sql += std::string(" AND ") + column + " >= ?";
    if (to)
        sql += std::string(" AND ") + column + " < ?";
    return sql;
}

void bind_range(RowReader& rows, std::optional<qint64> from, std::optional<qint64> to)
{
    // Counts only the ends given: with to alone, it binds parameter 1. The order, from before to,
    // must stay that of range_sql.
    int at = 0;
    if (from)
        rows.bind(++at, *from);
    if (to)
        rows.bind(++at, *to);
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

ReadyValue::ReadyValue(Value value)
    : m_value(std::move(value))
{
    if (m_value.is_text()) {
        const QString text = m_value.as_text();
        m_utf8 = text.toStdString();
        // An unpaired surrogate has no UTF-8 form and is replaced in the conversion, so such text
        // would come back changed.
        m_whole_text = text.isValidUtf16();
    }
}

bool ReadyValue::reads_back(bool real_column) const
{
    switch (m_value.kind()) {
    case Value::Kind::Null:
        return true;
    case Value::Kind::Text:
        return !real_column && m_whole_text;
    case Value::Kind::Real:
        // -0.0 equals 0, so only signbit tells it apart.
        return real_column && !(m_value.as_double() == 0 && std::signbit(m_value.as_double()));
    case Value::Kind::Integer:
        return false;
    }
    return false;
}

void ReadyValue::bind(SQLite::Statement& statement, int index) const
{
    if (m_value.is_text())
        statement.bindNoCopy(index, m_utf8);
    else
        bind_value(statement, index, m_value);
}

} // namespace storage
