/*
 * Holds one id-and-generation row inside the ledger and compares it with the pair the registry
 * remembers under the ledger's name. Reading needs the table, so renew_ledger_mark and
 * ledger_identity both call ensure_ledger_mark first. ledger_identity settles the row in one
 * transaction and tells the registry after the commit, so a failed commit leaves the registry as
 * it was.
 */
#include "storage/ledger_mark.h"

#include "storage/db_sql.h"
#include "storage/ledger_file.h"
#include "storage/registry.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QUuid>

#include <algorithm>

namespace storage {

namespace {

QString fresh_id()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

struct Mark {
    QString id;
    qint64 generation = 0;
};

// An empty id means the table has no row; ensure_ledger_mark tests for that.
Mark read_mark(SQLite::Database& db)
{
    SQLite::Statement st(db, "SELECT id, generation FROM ledger_mark LIMIT 1");
    if (!st.executeStep())
        return {};
    return { QString::fromUtf8(st.getColumn(0).getText()), st.getColumn(1).getInt64() };
}

void write_mark(SQLite::Database& db, const Mark& mark)
{
    // Delete and insert keep the table at one row, and work the same on an empty one.
    db.exec("DELETE FROM ledger_mark");
    SQLite::Statement st(db, "INSERT INTO ledger_mark (id, generation) VALUES (?, ?)");
    st.bind(1, mark.id.toStdString());
    st.bind(2, int64_t(mark.generation));
    st.exec();
}

} // namespace

void ensure_ledger_mark(SQLite::Database& db)
{
    db.exec("CREATE TABLE IF NOT EXISTS ledger_mark (id TEXT NOT NULL, generation INTEGER NOT NULL)");
    if (read_mark(db).id.isEmpty())
        write_mark(db, { fresh_id(), 0 });
}

void renew_ledger_mark(SQLite::Database& db)
{
    ensure_ledger_mark(db);
    // The generation carries over; a restore changes the id alone.
    Mark mark = read_mark(db);
    mark.id = fresh_id();
    write_mark(db, mark);
}

QString ledger_identity(bool new_run)
{
    StorageLock lock(storage_mutex());
    const QString ledger = ledger_name();
    const std::optional<RememberedMark> remembered = reg_ledger_mark(ledger);
    const Mark mark = db_call([&] {
        SQLite::Database db = get_conn();
        // The write lock is taken before the read, so two processes cannot count the same
        // generation.
        SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
        ensure_ledger_mark(db);
        Mark now = read_mark(db);
        bool changed = false;
        // The same file seen at a later generation than it holds now: a copy
        // of it from before was put in its place.
        if (remembered && remembered->id == now.id && now.generation < remembered->generation) {
            now.id = fresh_id();
            changed = true;
        }
        if (new_run || changed) {
            // File at 3, registry at 5: the id is new and the generation becomes 6, with or
            // without new_run.
            now.generation = std::max(now.generation, remembered ? remembered->generation : 0) + 1;
            changed = true;
        }
        if (changed)
            write_mark(db, now);
        tx.commit();
        return now;
    });
    if (!remembered || remembered->id != mark.id || remembered->generation != mark.generation)
        reg_set_ledger_mark(ledger, { mark.id, mark.generation });
    return mark.id;
}

bool is_ledger_identity(const QString& text)
{
    if (text.isEmpty() || text.size() > 64)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-';
    });
}

} // namespace storage
