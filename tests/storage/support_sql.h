#pragma once
// Straight reads of the ledger file, and Values that print readably when a
// comparison fails.

#include "storage/db_sql.h"
#include "storage/ledger_file.h"

#include <QTest>

#include <string>

namespace storage {
inline char* toString(const Value& v)
{
    static const char* const kinds[] = { "null", "int", "real", "text" };
    return QTest::toString(QString("%1(%2)").arg(kinds[int(v.kind())], v.to_text()));
}
} // namespace storage

namespace test_support {

// The first column of the first row, bypassing the storage layer.
inline storage::Value query_value(const std::string& sql)
{
    SQLite::Database db = storage::get_conn();
    SQLite::Statement st(db, sql);
    if (!st.executeStep())
        return storage::Value();
    return storage::column_value(st.getColumn(0));
}

} // namespace test_support
