#include "storage/kept_counts.h"

#include "storage/db_sql.h"

#include <QFile>

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

namespace storage {

namespace {


// The row numbers of one sheet as the file held them at one value of its
// change counter.
struct KeptOrder {
    std::mutex mutex;
    std::optional<LedgerStamp> stamp; // none while nothing is kept
    qint64 sheet = 0;
    // The sheet's ids in display order: counted afresh after any commit, so
    // filling it must cost little more than the walk; a scan finds one id.
    std::vector<qint64> order;
    std::uint64_t counts = 0;
};

KeptOrder& kept_order()
{
    static KeptOrder kept;
    return kept;
}

// SQLite's change counter of the file, which every commit from any
// connection or process moves on; read through the connection's own file
// handle, since opening the file again would drop the connection's locks.
// Nothing in WAL mode, where the counter is not kept.
std::optional<std::uint32_t> change_counter(SQLite::Database& db)
{
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db.getHandle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file
        || !file->pMethods)
        return std::nullopt;
    unsigned char header[28] = {};
    if (file->pMethods->xRead(file, header, int(sizeof header), 0) != SQLITE_OK)
        return std::nullopt;
    if (header[18] != 1 || header[19] != 1)
        return std::nullopt;
    return std::uint32_t(header[24]) << 24 | std::uint32_t(header[25]) << 16 | std::uint32_t(header[26]) << 8
        | std::uint32_t(header[27]);
}

} // namespace

std::optional<FileMark> file_mark(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileMark { std::uint64_t(st.st_ino), std::int64_t(st.st_size),
                      std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec };
}

std::optional<LedgerStamp> ledger_stamp(SQLite::Database& db)
{
    const QString file = db_file();
    const std::optional<std::uint32_t> counter = change_counter(db);
    const std::optional<FileMark> mark = file_mark(file);
    if (!counter || !mark)
        return std::nullopt;
    return LedgerStamp { file, *mark, *counter };
}

RowPlace fetch_row_place_kept(qint64 row_id)
{
    return db_call([&] {
        SQLite::Database db = get_conn();
        // Read in one transaction: no commit can move the counter meanwhile.
        SQLite::Transaction tx(db);
        SQLite::Statement st(db, "SELECT r.sheet_id, s.name FROM records r LEFT JOIN sheets s ON s.id = r.sheet_id "
                                 "WHERE r.id = ?");
        st.bind(1, int64_t(row_id));
        RowPlace place;
        if (!st.executeStep())
            return place;
        const Value sheet = column_value(st.getColumn(0));
        if (const Value name = column_value(st.getColumn(1)); !name.is_null())
            place.sheet = name.to_text();
        if (sheet.is_null())
            return place;
        const std::optional<LedgerStamp> stamp = ledger_stamp(db);
        if (!sheet.is_int() || !stamp) {
            place.row_no = count_row_no(db, row_id);
            return place;
        }
        KeptOrder& kept = kept_order();
        std::lock_guard lock(kept.mutex);
        if (kept.stamp != stamp || kept.sheet != sheet.as_int()) {
            kept.stamp.reset();
            kept.order.clear();
            ++kept.counts;
            RowReader walk(db, "SELECT id FROM records WHERE sheet_id = ? ORDER BY COALESCE(sort_no, id), id");
            walk.bind(1, sheet.as_int());
            while (walk.step())
                kept.order.push_back(sqlite3_column_int64(walk.statement(), 0));
            kept.sheet = sheet.as_int();
            kept.stamp = stamp;
        }
        if (const auto it = std::find(kept.order.begin(), kept.order.end(), row_id); it != kept.order.end())
            place.row_no = qint64(it - kept.order.begin()) + 1;
        tx.commit();
        return place;
    });
}

namespace {

// The sheet list as the file held it at one value of its change counter.
// Every switch between sheets asks for it, and its counts walk every record
// of the ledger.
struct KeptSheets {
    std::mutex mutex;
    std::optional<LedgerStamp> stamp; // none while nothing is kept
    std::vector<SheetRow> sheets;
};

KeptSheets& kept_sheet_list()
{
    static KeptSheets kept;
    return kept;
}

} // namespace

std::vector<SheetRow> kept_sheets(SQLite::Database& db, std::vector<SheetRow> (*count)(SQLite::Database&))
{
    // One read transaction, its lock taken by the first read: no commit
    // can come between the look at the file and the count.
    SQLite::Transaction tx(db);
    SQLite::Statement lock(db, "SELECT 1 FROM sheets LIMIT 1");
    (void)lock.executeStep();
    const std::optional<LedgerStamp> stamp = ledger_stamp(db);
    KeptSheets& kept = kept_sheet_list();
    std::lock_guard guard(kept.mutex);
    if (stamp && kept.stamp == stamp)
        return kept.sheets;
    std::vector<SheetRow> out = count(db);
    tx.commit();
    kept.stamp = stamp;
    if (stamp)
        kept.sheets = out;
    return out;
}

std::uint64_t row_number_counts()
{
    KeptOrder& kept = kept_order();
    std::lock_guard lock(kept.mutex);
    return kept.counts;
}

int exec_in_place(SQLite::Database& db, SQLite::Statement& st)
{
    return exec_in_place(db, [&] { return st.exec(); });
}

int exec_in_place(SQLite::Database& db, const std::function<int()>& writes)
{
    SQLite::Transaction tx(db);
    const int changed = writes();
    // Read under the write lock: no other commit can come between this and ours.
    const std::optional<std::uint32_t> before = change_counter(db);
    tx.commit();
    const std::optional<std::uint32_t> after = change_counter(db);
    // One step on means ours alone; anything else leaves the kept numbers to
    // be counted again.
    if (!before || !after || *after != *before + 1)
        return changed;
    KeptOrder& kept = kept_order();
    std::lock_guard lock(kept.mutex);
    if (!kept.stamp || kept.stamp->counter != *before || kept.stamp->file != db_file())
        return changed;
    // The commit wrote the file, so its mark moved too. While this connection
    // holds the file open its inode stays its own: the same inode is the same file.
    const std::optional<FileMark> mark = file_mark(kept.stamp->file);
    if (mark && mark->inode == kept.stamp->mark.inode) {
        kept.stamp->counter = *after;
        kept.stamp->mark = *mark;
    } else {
        kept.stamp.reset();
    }
    return changed;
}

} // namespace storage
