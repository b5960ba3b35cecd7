// Snapshot figures on a generated ledger: the start-up refresh of 100,000
// unchanged snapshots against reading every file once, one edit with its
// synced snapshot against a bare UPDATE plus one file write, and a restore of
// 10,000 records.

#include "bench_timing.h"
#include "platform/fd.h"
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

#include <unistd.h>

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

QString load_average()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(u' ', 0, 2) : QStringLiteral("?");
}

// One edit through the store, with the map the main window keeps (the snapshot
// synced to the disk before its rename, its folder after it), against a bare
// UPDATE plus one plain file write; medians of alternating rounds.
void edit_figures(const DirNames& dirs)
{
    LocalStore store;
    DirNames map = dirs;
    QByteArray sample;
    {
        QFile f(rel_to_path(dirs.at(1000), root()) + QStringLiteral("/记录信息.txt"));
        if (f.open(QIODevice::ReadOnly))
            sample = f.readAll();
    }
    const int edits = 50;
    const int rounds = 9;
    int n = 0;
    const auto via_store = [&](qint64 first) {
        for (int i = 0; i < edits; ++i)
            store.update_row(first + i, QStringLiteral("remark"), Value(QStringLiteral("备注 %1").arg(++n)), &map);
    };
    const auto raw = [&](qint64 first, bool durable) {
        for (int i = 0; i < edits; ++i) {
            update_row(first + i, "remark", Value(QStringLiteral("备注 %1").arg(++n)));
            const QString dir = rel_to_path(dirs.at(first + i), root());
            QFile f(dir + QStringLiteral("/raw.txt"));
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                f.write(sample);
                if (durable) {
                    f.flush();
                    ::fsync(f.handle());
                }
            }
            f.close();
            if (durable) {
                QFile::rename(dir + QStringLiteral("/raw.txt"), dir + QStringLiteral("/raw2.txt"));
                platform::sync_dir(dir);
            }
        }
    };
    via_store(500); // warm
    std::vector<double> store_ms, raw_ms, durable_ms;
    for (int r = 0; r < rounds; ++r) {
        const qint64 base = 1000 + qint64(r) * edits;
        const auto time_store = [&] { store_ms.push_back(bench::ms([&] { via_store(base); }) / edits); };
        const auto time_raw = [&] { raw_ms.push_back(bench::ms([&] { raw(base + 1000, false); }) / edits); };
        if (r % 2 == 0) {
            time_store();
            time_raw();
        } else {
            time_raw();
            time_store();
        }
        durable_ms.push_back(bench::ms([&] { raw(base + 2000, true); }) / edits);
    }
    const double s_ms = bench::median(store_ms);
    const double r_ms = bench::median(raw_ms);
    std::printf("one edit, medians of %d alternating rounds of %d edits (load average %s):\n", rounds, edits,
                qPrintable(load_average()));
    std::printf("  LocalStore::update_row with its synced snapshot: %.3f ms\n", s_ms);
    std::printf("  raw UPDATE plus one plain file write:            %.3f ms\n", r_ms);
    std::printf("  ratio: %.2fx (target <= 3x)\n", s_ms / r_ms);
    std::printf("  (raw UPDATE plus one synced file write and rename: %.3f ms)\n", bench::median(durable_ms));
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

    edit_figures(dirs);
    LocalStore store;
    int n = 0;
    const double no_map = best_of(1, [&] {
        for (int i = 0; i < 20; ++i)
            store.update_row(7000 + i, QStringLiteral("remark"), Value(QStringLiteral("备注 %1").arg(++n)));
    }) / 20;
    std::printf("LocalStore::update_row without a map (reads all folders): %.3f ms\n", no_map * 1e3);
}

// The edit figure alone, on a ledger of 5,000 records whose snapshots exist.
void edit_only()
{
    QTemporaryDir dir;
    override_app_dir(dir.path());
    set_ledger(QString::fromUtf8(LEDGER_DEFAULT));
    init_db();
    set_account(QStringLiteral("基准"));
    generate(5000, 10);
    sync_all_info();
    edit_figures(fetch_attach_dirs());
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
    // An argument "refresh" or "restore" runs only that part (for profiling);
    // "edit" runs only the edit figure, on a smaller ledger.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (only.isEmpty() || only == QLatin1String("refresh"))
        refresh_figures();
    if (only.isEmpty() || only == QLatin1String("restore"))
        restore_figures();
    if (only == QLatin1String("edit"))
        edit_only();
    return 0;
}
