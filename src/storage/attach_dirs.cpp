/*
 * Reads and writes the folder path kept in the attach_dir column of the records table. Both
 * readers share one query: one builds a map of strings by record id, the other packs the raw bytes
 * into large blocks for passes over many records. A single record can be updated at once under the
 * storage lock, while RecordWrites gathers changes in memory and touches the database only in
 * commit(), in one transaction. Folder names pass the same check on either route before they are
 * written or queued.
 */
#include "storage/attach_dirs.h"

#include "storage/db_sql.h"
#include "storage/files.h"
#include "storage/kept_counts.h"

#include <algorithm>
#include <atomic>

namespace storage {

namespace {

// Lets an empty name through, since that is how callers clear a record's folder; a name that
// is_record_rel rejects raises DbRefused. Returning the name lets a caller check and store in one
// expression.
QString checked_attach_dir(const QString& name)
{
    if (!name.isEmpty() && !is_record_rel(name))
        throw DbRefused(("记录的资料夹只能是「月份/记录」这一层的文件夹：" + name).toStdString());
    return name;
}
} // namespace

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
    // The view handed to the callback is good only for the current row: the next step may
    // overwrite the buffer behind it. A callback that keeps the path must copy it, as both callers
    // here do.
    db_call([&] {
        RowReader st(db, "SELECT id, attach_dir, sheet_id FROM records WHERE attach_dir IS NOT NULL AND attach_dir <> '' "
                         "ORDER BY id");
        std::string number; // a path stored as a number reads as that number's text
        while (st.step()) {
            const qint64 id = sqlite3_column_int64(st.statement(), 0);
            const int type = sqlite3_column_type(st.statement(), 1);
            if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
                number = st.value(1).to_text().toStdString();
                each(st, id, std::string_view(number));
                continue;
            }
            int size = 0;
            // A null pointer becomes an empty path, because a string_view must not be built on
            // null.
            const char* const dir = st.text(1, size);
            each(st, id, std::string_view(dir ? dir : "", size_t(size)));
        }
    });
}

} // namespace

std::map<qint64, QString> fetch_attach_dirs(SQLite::Database& db)
{
    std::map<qint64, QString> out;
    each_attach_dir(db, [&](const RowReader&, qint64 id, std::string_view dir) {
        out.emplace_hint(out.end(), id, QString::fromUtf8(dir.data(), qsizetype(dir.size())));
    });
    return out;
}

// Appends the path to the last block and records block number, offset and length. With 6 bytes of
// room left, a 10-byte path opens a new block; a path longer than 1 MiB gets a block of its own
// size. A block therefore never grows past its reserved capacity, and its bytes are not moved by
// an append.
void LedgerDirs::add(qint64 id, std::optional<qint64> sheet, std::string_view path)
{
    constexpr std::size_t BLOCK = std::size_t(1) << 20;
    if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < path.size()) {
        blocks.emplace_back();
        blocks.back().reserve(std::max(BLOCK, path.size()));
    }
    std::string& block = blocks.back();
    entries.push_back({ id, sheet, std::uint32_t(blocks.size() - 1), std::uint32_t(block.size()), path.size() });
    block.append(path);
    bytes += path.size();
}

namespace {

std::atomic<std::uint64_t> g_ledger_dir_reads { 0 };

} // namespace

LedgerDirs fetch_ledger_dirs(SQLite::Database& db)
{
    // Counted before the query runs, so a read that fails counts too.
    ++g_ledger_dir_reads;
    LedgerDirs out;
    each_attach_dir(db, [&](const RowReader& st, qint64 id, std::string_view dir) { out.add(id, as_id(st.value(2)), dir); });
    return out;
}

std::uint64_t ledger_dir_reads()
{
    return g_ledger_dir_reads;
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
        exec_in_place(db, st);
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
        exec_in_place(db, st);
    });
}

void RecordWrites::set_attach_dir(qint64 row_id, const QString& name)
{
    // The right side is evaluated first, so a refused name throws before a row is added to m_rows.
    m_rows[row_id].dir = checked_attach_dir(name);
}

void RecordWrites::drop_attach_dir(qint64 row_id)
{
    const auto it = m_rows.find(row_id);
    if (it == m_rows.end())
        return;
    // Forgets the pending folder change only; an empty name would instead clear the stored folder.
    // The row goes too unless an attachment change still waits in it.
    it->second.dir.reset();
    if (!it->second.attachment)
        m_rows.erase(it);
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
            // A row with both changes takes one UPDATE instead of two.
            if (pending.dir && pending.attachment) {
                bind_value(both, 1, pending.dir->isEmpty() ? Value() : Value(*pending.dir));
                bind_value(both, 2, *pending.attachment);
                both.bind(3, int64_t(id));
                both.exec();
                // SQLite refuses new bindings on a statement that has been stepped and not reset.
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
    // Reached only when nothing was thrown, so after an exception the pending changes are still
    // held.
    m_rows.clear();
}

} // namespace storage
