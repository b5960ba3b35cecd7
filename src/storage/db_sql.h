#pragma once
// SQL helpers of the storage modules that run their own statements over a
// connection from get_conn(): faithful Value reads and binds, and the wrapping
// of SQLite's exceptions into DbError.

#include "storage/database.h"

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/SQLiteCpp.h>

#include <string>
#include <utility>
#include <vector>

namespace storage {

// NULL, INTEGER, FLOAT and TEXT as they are; a BLOB is read as UTF-8 text.
Value column_value(const SQLite::Column& column);

// Binds each kind as itself; a non-finite real is refused (DbError), since
// SQLite would silently store NaN as NULL.
void bind_value(SQLite::Statement& statement, int index, const Value& value);

// Ids as one JSON array for "IN (SELECT value FROM json_each(?))": one query
// and one parameter whatever the number of ids.
std::string id_array(const std::vector<qint64>& ids);

// Runs f, turning SQLite's exceptions into DbError with SQLite's text.
template <class F>
auto db_call(F&& f) -> decltype(f())
{
    try {
        return std::forward<F>(f)();
    } catch (const SQLite::Exception& e) {
        throw DbError(e.what(), e.getErrorCode() & 0xff);
    }
}

} // namespace storage
