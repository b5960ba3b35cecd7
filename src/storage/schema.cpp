#include "storage/schema.h"

#include "storage/calc_states.h"
#include "storage/columns.h"
#include "storage/db_sql.h"
#include "storage/ledger_file.h"
#include "storage/ledger_mark.h"
#include "storage/sheets.h"

#include <set>
#include <string>

namespace storage {

namespace {

// The profit of a record from its stored money, as the login recomputes it.
constexpr const char* PROFIT_SQL = "CASE WHEN typeof(customer_settle) IN ('integer', 'real') "
                                   "AND typeof(channel_settle) IN ('integer', 'real') "
                                   "THEN round_money(channel_settle - customer_settle - "
                                   "CASE WHEN typeof(other_fee) IN ('integer', 'real') THEN other_fee ELSE 0 END) END";

} // namespace

bool ledger_vouches_for_folders(SQLite::Database& db)
{
    return db.execAndGet("SELECT EXISTS (SELECT 1 FROM records)").getInt() != 0 && !db.tableExists(RESTORE_OWED_TABLE);
}

void init_db()
{
    StorageLock lock(storage_mutex());
    db_call([] {
        SQLite::Database db = get_conn();
        // Taken up front: a read that later turns into a write would meet
        // another writer without waiting for it.
        SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
        // A ledger made now keeps its calculator states from the start; an
        // older one gets them by their move in (calc_states.h).
        const bool made_now = !db.tableExists("records");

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
        // profit they have (profit_stale). One pass over the records, and only
        // rows whose profit differs are written: rewriting every row of a
        // large ledger at each login would cost more than the rest of the login.
        add_profit_functions(db);
        db.exec(std::string("UPDATE records SET profit = ") + PROFIT_SQL
                + " WHERE profit_stale(channel_settle, customer_settle, other_fee, profit)");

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

        if (made_now)
            create_calc_states(db);
        ensure_ledger_mark(db);

        tx.commit();
    });
}

} // namespace storage
