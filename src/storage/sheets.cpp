/*
 * Keeps the ledger's pages: lists them with their record counts, and creates, renames, deletes and
 * reorders them. Pages are shown by page_no, or by id where that is NULL, with id settling ties.
 * The functions that run their own writes take the storage mutex before they open a connection,
 * while the plain reads go without it.
 */
#include "storage/sheets.h"

#include "storage/db_sql.h"
#include "storage/kept_counts.h"

namespace storage {

namespace {

// The LEFT JOIN keeps a sheet that has no records, and COALESCE turns its missing count into 0.
std::vector<SheetRow> count_sheets(SQLite::Database& db)
{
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
}

} // namespace

// Runs on the caller's connection, so within a transaction it also sees that transaction's
// uncommitted changes.
bool sheet_exists(SQLite::Database& db, qint64 sheet_id)
{
    SQLite::Statement st(db, "SELECT 1 FROM sheets WHERE id = ?");
    st.bind(1, int64_t(sheet_id));
    return st.executeStep();
}

qint64 create_sheet(const QString& name)
{
    StorageLock lock(storage_mutex());
    return db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Transaction tx(db);
        // Makes room at the front: pages 1, 2, 3 become 2, 3, 4 and the new one takes 1. Sheets
        // without a page_no keep sorting by id.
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
        // An id that matches no sheet updates nothing and raises no error.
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
        // A sheet whose name is NULL gives the same answer as a sheet that does not exist.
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
        // The count and the delete share one transaction, so no record can slip onto the sheet
        // between them. Leaving early, for an unknown id or by the throw below, drops the
        // transaction with nothing written.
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
        // The select still stands on its row; resetting it ends that read before the delete and
        // commit.
        st.reset();
        SQLite::Statement del(db, "DELETE FROM sheets WHERE id = ?");
        del.bind(1, int64_t(sheet_id));
        del.exec();
        tx.commit();
    });
}

void reorder_sheets(const std::vector<qint64>& sheet_ids)
{
    // The new page number is the first parameter and the sheet id the second.
    number_in_order("UPDATE sheets SET page_no = ? WHERE id = ?", sheet_ids);
}
std::vector<SheetRow> fetch_sheets()
{
    return db_call([] {
        SQLite::Database db = get_conn();
        return kept_sheets(db, &count_sheets);
    });
}

int remap_user_sheets()
{
    StorageLock lock(storage_mutex());
    return db_call([] {
        SQLite::Database db = get_conn();
        // exec returns the number of rows changed, which becomes the result; users whose sheets is
        // NULL are neither written nor counted.
        return db.exec("UPDATE users SET sheets = '' WHERE sheets IS NOT NULL AND sheets <> ''");
    });
}

} // namespace storage
