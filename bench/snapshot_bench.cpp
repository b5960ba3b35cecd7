// Snapshot figures on a generated ledger: the start-up refresh of 100,000
// unchanged snapshots against reading every file once, one edit with its
// snapshot against a bare UPDATE plus one file write, and a restore of 10,000
// records.

#include "bench_timing.h"
#include "storage/database.h"
#include "storage/files.h"
#include "storage/info_file.h"
#include "storage/paths.h"
#include "storage/store.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <vector>

using namespace storage;

namespace {

using bench::seconds;

double best_of(int runs, const std::function<void()>& work)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i)
        best = std::min(best, seconds(work));
    return best;
}

QString rel_of_record(qint64 id)
{
    return QStringLiteral("2026-%1月/2026-%1-01-客户%2-鲁B%2").arg((id % 12) + 1, 2, 10, QChar(u'0')).arg(id);
}

// Records, sheets, folders and attachment lists written straight in bulk; the
// snapshot files themselves are left to the first sync.
void generate(int records, int sheets)
{
    SQLite::Database db = get_conn();
    SQLite::Transaction tx(db);
    db.exec("DELETE FROM sheets");
    {
        SQLite::Statement sheet(db, "INSERT INTO sheets (id, name, page_no) VALUES (?, ?, ?)");
        for (int s = 1; s <= sheets; ++s) {
            sheet.bind(1, s);
            sheet.bind(2, QStringLiteral("页面%1").arg(s).toStdString());
            sheet.bind(3, s);
            sheet.exec();
            sheet.reset();
        }
    }
    SQLite::Statement row(db,
        "INSERT INTO records (id, record_date, customer, plate_no, vehicle_type, channel, insurance_company, "
        "channel_settle, customer_settle, other_fee, profit, attachment, remark, sheet_id, attach_dir) "
        "VALUES (?, ?, ?, ?, '家用车', '平安', '人保', ?, ?, NULL, ?, ?, ?, ?, ?)");
    const QString own = root();
    for (qint64 id = 1; id <= records; ++id) {
        const QString rel = rel_of_record(id);
        QDir().mkpath(rel_to_path(rel, own));
        const double company = 300.0 + double(id % 97);
        const double customer = 200.0 + double(id % 13);
        row.bind(1, int64_t(id));
        row.bind(2, QStringLiteral("2026-%1-1").arg((id % 12) + 1).toStdString());
        row.bind(3, QStringLiteral("客户%1").arg(id).toStdString());
        row.bind(4, QStringLiteral("鲁B%1").arg(id).toStdString());
        row.bind(5, company);
        row.bind(6, customer);
        row.bind(7, company - customer);
        row.bind(8, dump_attachments({ { KIND_FILE, rel + QStringLiteral("/记录信息.txt") } }).to_text().toStdString());
        row.bind(9, id % 5 == 0 ? std::string("第一行\n第二行") : std::string());
        row.bind(10, int64_t(1 + id % sheets));
        row.bind(11, rel.toStdString());
        row.exec();
        row.reset();
    }
    tx.commit();
}

qint64 read_every_snapshot(const DirNames& dirs)
{
    qint64 bytes = 0;
    const QString own = root();
    for (const auto& [id, rel] : dirs) {
        QFile f(rel_to_path(rel, own) + QStringLiteral("/记录信息.txt"));
        if (f.open(QIODevice::ReadOnly))
            bytes += f.readAll().size();
    }
    return bytes;
}

void refresh_figures()
{
    QTemporaryDir dir;
    override_app_dir(dir.path());
    set_ledger(QString::fromUtf8(LEDGER_DEFAULT));
    init_db();
    set_account(QStringLiteral("基准"));
    const int records = 100000;
    std::printf("generating %d records with folders ...\n", records);
    std::fflush(stdout);
    std::printf("  generated in %.2f s\n", seconds([&] { generate(records, 10); }));
    std::printf("sync_all_info, first write of every snapshot: %.2f s\n", seconds([] { sync_all_info(); }));

    const DirNames dirs = fetch_attach_dirs();
    qint64 bytes = 0;
    // The two sides alternate, which one goes first changing every round.
    std::vector<double> reads;
    std::vector<double> refreshes;
    for (int round = 0; round < 7; ++round) {
        const auto read = [&] { reads.push_back(seconds([&] { bytes = read_every_snapshot(dirs); })); };
        const auto refresh = [&] { refreshes.push_back(seconds([] { sync_all_info(); })); };
        if (round % 2 == 0) {
            read();
            refresh();
        } else {
            refresh();
            read();
        }
    }
    const double read_once = bench::median(reads);
    const double unchanged = bench::median(refreshes);
    std::printf("reading every snapshot once (%lld bytes): %.3f s (median of 7)\n", static_cast<long long>(bytes), read_once);
    std::printf("sync_all_info with nothing changed:        %.3f s (median of 7)\n", unchanged);
    std::printf("ratio: %.2fx (target <= 2x), load %s\n", unchanged / read_once, qPrintable(bench::load_average()));

    // One edit through the store, with the map the main window keeps.
    LocalStore store;
    DirNames map = dirs;
    const int edits = 200;
    int n = 0;
    const double via_store = best_of(3, [&] {
        for (int i = 0; i < edits; ++i)
            store.update_row(5000 + i, QStringLiteral("remark"), Value(QStringLiteral("备注 %1").arg(++n)), &map);
    }) / edits;
    QByteArray sample;
    {
        QFile f(rel_to_path(dirs.at(5000), root()) + QStringLiteral("/记录信息.txt"));
        if (f.open(QIODevice::ReadOnly))
            sample = f.readAll();
    }
    const double raw = best_of(3, [&] {
        for (int i = 0; i < edits; ++i) {
            update_row(6000 + i, "remark", Value(QStringLiteral("备注 %1").arg(++n)));
            QFile f(rel_to_path(dirs.at(6000 + i), root()) + QStringLiteral("/raw.txt"));
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                f.write(sample);
        }
    }) / edits;
    std::printf("LocalStore::update_row with its snapshot: %.3f ms\n", via_store * 1e3);
    std::printf("raw UPDATE plus one file write:           %.3f ms\n", raw * 1e3);
    std::printf("ratio: %.2fx (target <= 3x)\n", via_store / raw);
    const double no_map = best_of(1, [&] {
        for (int i = 0; i < 20; ++i)
            store.update_row(7000 + i, QStringLiteral("remark"), Value(QStringLiteral("备注 %1").arg(++n)));
    }) / 20;
    std::printf("LocalStore::update_row without a map (reads all folders): %.3f ms\n", no_map * 1e3);
}

void restore_figures()
{
    QTemporaryDir dir;
    override_app_dir(dir.path());
    set_ledger(QString::fromUtf8(LEDGER_DEFAULT));
    init_db();
    set_account(QStringLiteral("基准"));
    const int records = 10000;
    const QString own = root();
    for (qint64 id = 1; id <= records; ++id) {
        std::vector<Value> values(FIELD_COUNT);
        values[0] = QStringLiteral("2026-%1-1").arg((id % 12) + 1);
        values[1] = QStringLiteral("客户%1").arg(id);
        values[3] = QStringLiteral("鲁B%1").arg(id);
        values[7] = 300.0;
        values[8] = 200.0;
        values[10] = 100.0;
        values[12] = id % 5 == 0 ? QStringLiteral("第一行\n第二行") : QString();
        const QString folder = rel_to_path(rel_of_record(id), own);
        QDir().mkpath(folder);
        QFile f(folder + QStringLiteral("/记录信息.txt"));
        if (f.open(QIODevice::WriteOnly))
            f.write(info_text(values, Value(QStringLiteral("页面%1").arg(1 + id % 10)), Value(id / 10 + 1), Value(), {}, {}).toUtf8());
        QFile photo(folder + QStringLiteral("/照片.jpg"));
        if (photo.open(QIODevice::WriteOnly))
            photo.write("jpg");
    }
    RestoreStats stats;
    const double took = seconds([&] { stats = restore_from_info(); });
    std::printf("restore_from_info of %d records in %lld sheets: %.2f s\n", stats.records,
                static_cast<long long>(stats.pages.size()), took);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // An argument "refresh" or "restore" runs only that part (for profiling).
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (only.isEmpty() || only == QLatin1String("refresh"))
        refresh_figures();
    if (only.isEmpty() || only == QLatin1String("restore"))
        restore_figures();
    return 0;
}
