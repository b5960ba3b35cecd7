#pragma once
// Generated ledgers for the benchmarks: records and sheets written straight in
// bulk into the current ledger of a program folder the caller has set up.

#include "storage/database.h"
#include "storage/files.h"
#include "storage/paths.h"
#include "storage/value.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QString>

namespace bench {

// The program folder `dir` with a fresh default ledger, `account` logged in.
inline void open_ledger(const QString& dir, const QString& account = QStringLiteral("测速"))
{
    storage::override_app_dir(dir);
    storage::set_ledger(QString::fromUtf8(storage::LEDGER_DEFAULT));
    storage::init_db();
    storage::set_account(account);
}

// Sheets 1..sheets named 页面1 …, in place of whatever sheets there were.
inline void generate_sheets(SQLite::Database& db, int sheets)
{
    db.exec("DELETE FROM sheets");
    SQLite::Statement sheet(db, "INSERT INTO sheets (id, name, page_no) VALUES (?, ?, ?)");
    for (int s = 1; s <= sheets; ++s) {
        sheet.bind(1, s);
        sheet.bind(2, QStringLiteral("页面%1").arg(s).toStdString());
        sheet.bind(3, s);
        sheet.exec();
        sheet.reset();
    }
}

// records spread over sheets 1..sheets in turn, every record with a folder
// path (no folder on disk).
inline void generate_ledger(int records, int sheets)
{
    using namespace storage;

    SQLite::Database db = get_conn();
    SQLite::Transaction tx(db);
    generate_sheets(db, sheets);
    SQLite::Statement row(db,
                          "INSERT INTO records (id, record_date, customer, plate_no, vehicle_type, channel, "
                          "insurance_company, channel_settle, customer_settle, profit, remark, sheet_id, attach_dir) "
                          "VALUES (?, ?, ?, ?, '家用车', '平安', '人保', ?, ?, ?, ?, ?, ?)");
    for (qint64 id = 1; id <= records; ++id) {
        const int month = int(id % 12) + 1;
        const double company = 300.0 + double(id % 97);
        const double customer = 200.0 + double(id % 13);
        row.bind(1, int64_t(id));
        row.bind(2, QStringLiteral("2026-%1-1").arg(month).toStdString());
        row.bind(3, QStringLiteral("客户%1").arg(id).toStdString());
        row.bind(4, QStringLiteral("鲁B%1").arg(id).toStdString());
        row.bind(5, company);
        row.bind(6, customer);
        row.bind(7, round_money(company - customer));
        row.bind(8, QStringLiteral("第 %1 条的备注").arg(id).toStdString());
        row.bind(9, int64_t((id - 1) % sheets + 1));
        row.bind(10, QStringLiteral("2026-%1月/2026-%1-01-客户%2-鲁B%2").arg(month, 2, 10, QChar(u'0')).arg(id).toStdString());
        row.exec();
        row.reset();
    }
    tx.commit();
}

// Records as an older program left them: fields, money and remarks (every
// fifth over two lines), no folder paths; spread over sheets 1..sheets.
inline void generate_records_without_folders(int records, int sheets)
{
    using namespace storage;

    SQLite::Database db = get_conn();
    SQLite::Transaction tx(db);
    generate_sheets(db, sheets);
    SQLite::Statement row(db,
        "INSERT INTO records (record_date, customer, plate_no, vehicle_type, channel, insurance_company, "
        "channel_settle, customer_settle, profit, remark, sheet_id) VALUES (?, ?, ?, '家用车', '平安', '人保', ?, ?, ?, ?, ?)");
    for (int id = 1; id <= records; ++id) {
        const double company = 300.0 + double(id % 97);
        const double customer = 200.0 + double(id % 13);
        row.bind(1, QStringLiteral("2026-%1-%2").arg(id % 12 + 1).arg(id % 28 + 1).toStdString());
        row.bind(2, QStringLiteral("客户%1").arg(id % 3000).toStdString());
        row.bind(3, QStringLiteral("鲁B%1").arg(10000 + id).toStdString());
        row.bind(4, company);
        row.bind(5, customer);
        row.bind(6, round_money(company - customer));
        row.bind(7, id % 5 == 0 ? std::string("第一行\n第二行") : std::string());
        row.bind(8, 1 + id % sheets);
        row.exec();
        row.reset();
    }
    tx.commit();
}

} // namespace bench
