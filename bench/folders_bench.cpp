// Folder naming for a large ledger: names from fields, free paths over a growing
// taken set, and the folder map read from a heavy user's ledger (20 sheets,
// calculator states, order lines, photos, every folder made by the program's
// first start). Each figure is printed for several sizes, up to a heavy
// user's 100,000 records, so that its growth can be read off (the target is
// linear).

#include "bench_ledger.h"
#include "bench_timing.h"
#include "storage/files.h"
#include "storage/paths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace storage;

namespace {

constexpr int ROUNDS = 7;

const char* const CUSTOMERS[] = { "李", "王", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴" };

// Fields of record i; about one record in ten shares its name with another.
std::vector<Value> record_fields(int i)
{
    std::vector<Value> values(FIELD_COUNT);
    const int twin = i % 10 == 9 ? i - 1 : i;
    values[0] = QStringLiteral("20%1-%2-%3").arg(20 + twin % 8).arg(1 + twin % 12).arg(1 + twin % 28);
    values[1] = QString::fromUtf8(CUSTOMERS[twin % 10]) + QString::number(twin / 10);
    values[3] = QStringLiteral("鲁B%1").arg(10000 + twin, 5, 10, QChar(u'0'));
    values[4] = QStringLiteral("家用车");
    values[5] = QStringLiteral("平安");
    return values;
}

void print(const char* what, int n, qint64 ns)
{
    std::printf("%-34s n=%7d  %9.1f ms  %7.2f us/record\n", what, n, double(ns) / 1e6, double(ns) / 1e3 / n);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int sizes[] = { 10000, 50000, bench::HEAVY_RECORDS };
    for (const int n : sizes) {
        std::vector<DirRel> rels;
        rels.reserve(std::size_t(n));
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < n; ++i)
            rels.push_back(dir_rel_from(record_fields(i)));
        print("dir_rel_from", n, timer.nsecsElapsed());

        QSet<QString> taken;
        taken.reserve(n);
        timer.restart();
        for (const DirRel& rel : rels)
            taken.insert(unique_rel(rel.month, rel.name, taken, QString()));
        print("unique_rel over the taken set", n, timer.nsecsElapsed());
        if (taken.size() != n)
            std::printf("  !! %lld distinct paths for %d records\n", qlonglong(taken.size()), n);
    }

    // The folder map of heavy ledgers of the same sizes, each made as the program makes it.
    for (const int n : sizes) {
        QTemporaryDir dir;
        bench::open_ledger(dir.path(), QStringLiteral("甲"));
        bench::generate_heavy_ledger(n);
        std::vector<double> runs;
        size_t read = 0;
        for (int round = 0; round < ROUNDS; ++round)
            runs.push_back(bench::ms([&] { read = fetch_attach_dirs().size(); }));
        std::printf("%-34s n=%7d  %9.1f ms  %7.2f us/record  (median of %d, load %s)\n", "fetch_attach_dirs", n,
                    bench::median(runs), bench::median(runs) * 1e3 / n, ROUNDS, qPrintable(bench::load_average()));
        if (int(read) != n)
            std::printf("  !! %zu paths read for %d records\n", read, n);
    }
    return 0;
}
