// Snapshot figures on a heavy user's ledger of 100,000 records in 20 sheets
// (calculator states, order lines, photos, every folder and snapshot made by
// the program's first start): the start-up refresh of the unchanged
// snapshots against reading every file once, one edit with its synced
// snapshot against a bare UPDATE plus one file write, and a restore of every
// record.

#include "bench_ledger.h"
#include "bench_timing.h"
#include "platform/fd.h"
#include "storage/attach_dirs.h"
#include "storage/files.h"
#include "storage/info_file.h"
#include "storage/ledger_file.h"
#include "storage/paths.h"
#include "storage/records.h"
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
                qPrintable(bench::load_average()));
    std::printf("  LocalStore::update_row with its synced snapshot: %.3f ms\n", s_ms);
    std::printf("  raw UPDATE plus one plain file write:            %.3f ms\n", r_ms);
    std::printf("  ratio: %.2fx (target <= 3x)\n", s_ms / r_ms);
    std::printf("  (raw UPDATE plus one synced file write and rename: %.3f ms)\n", bench::median(durable_ms));
}

void refresh_figures()
{
    const std::vector<QByteArray> snapshots = bench::snapshot_paths();
    qint64 bytes = 0;
    // The two sides alternate, which one goes first changing every round.
    std::vector<double> reads;
    std::vector<double> refreshes;
    for (int round = 0; round < 7; ++round) {
        const auto read = [&] { reads.push_back(seconds([&] { bytes = bench::read_plainly(snapshots); })); };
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
    std::printf("reading every snapshot once, plain open/read (%lld bytes): %.3f s (median of 7)\n", static_cast<long long>(bytes), read_once);
    std::printf("sync_all_info with nothing changed:        %.3f s (median of 7)\n", unchanged);
    std::printf("ratio: %.2fx (target <= 2x), load %s\n", unchanged / read_once, qPrintable(bench::load_average()));
}

void edit_without_map()
{
    LocalStore store;
    int n = 0;
    const double no_map = best_of(1, [&] {
        for (int i = 0; i < 20; ++i)
            store.update_row(7000 + i, QStringLiteral("remark"), Value(QStringLiteral("备注 %1").arg(++n)));
    }) / 20;
    std::printf("LocalStore::update_row without a map (reads all folders): %.3f ms\n", no_map * 1e3);
}

// The restore of every record of the ledger from its snapshots, once.
void restore_figures()
{
    RestoreStats stats;
    const double took = seconds([&] { stats = restore_from_info(); });
    std::printf("restore_from_info of %d records in %lld sheets: %.2f s, load %s\n", stats.records,
                static_cast<long long>(stats.pages.size()), took, qPrintable(bench::load_average()));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // An argument "refresh", "edit" or "restore" runs only that part (for profiling).
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QTemporaryDir dir;
    bench::open_ledger(dir.path(), QStringLiteral("基准"));
    std::printf("generating a heavy ledger of %d records ...\n", bench::HEAVY_RECORDS);
    std::fflush(stdout);
    std::printf("  generated in %.2f s (its snapshots written by the program's first start)\n",
                seconds([] { bench::generate_heavy_ledger(); }));
    if (only.isEmpty() || only == QLatin1String("refresh"))
        refresh_figures();
    if (only.isEmpty() || only == QLatin1String("edit")) {
        edit_figures(fetch_attach_dirs());
        edit_without_map();
    }
    if (only.isEmpty() || only == QLatin1String("restore"))
        restore_figures();
    return 0;
}
