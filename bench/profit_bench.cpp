// Figures of the profit window over the 20,000-record sheet of a heavy user's
// ledger (100,000 records in 20 sheets, calculator states, order lines,
// photos, every folder and snapshot made by the program's first start):
//  - one refresh of the four cards;
//  - 500 edits of an amount in a row through the records model, each in its
//    own turn of the event loop as typed edits arrive, with the profit window
//    open against the same edits with it closed (target: open at most 1.3
//    times closed);
//  - the same 500 edits as one burst (a paste, a merge), open and closed.
// Runs alternate between the sides of each ratio; medians are printed, with
// the load average.

#include "bench_ledger.h"
#include "bench_timing.h"
#include "mainwin/columns.h"
#include "mainwin/profit.h"
#include "mainwin/records_model.h"
#include "mainwin/settings.h"
#include "storage/columns.h"
#include "storage/ledger_file.h"
#include "storage/records.h"
#include "storage/store.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace mainwin;

namespace {

constexpr int RECORDS = bench::BIG_SHEET_RECORDS;
constexpr qint64 BIG_SHEET = 1;
constexpr int EDITS = 500;
constexpr int ROUNDS = 7;

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setStyle(QStringLiteral("Fusion"));
    QTemporaryDir dir;
    bench::open_ledger(dir.path());
    reset_settings();
    get_settings();

    std::printf("generating a heavy ledger of %d records, %d of them in one sheet ...\n", bench::HEAVY_RECORDS, RECORDS);
    std::fflush(stdout);
    bench::generate_heavy_ledger(bench::HEAVY_RECORDS, RECORDS);

    const StoreCalls calls(std::make_shared<storage::LocalStore>(), [](const storage::StoreError& e) {
        std::fprintf(stderr, "store error: %s\n", e.what());
    });
    RecordModel model(BIG_SHEET, calls);
    if (model.record_count() != RECORDS) {
        std::fprintf(stderr, "the big sheet holds %d records\n", model.record_count());
        return 1;
    }
    ProfitDialog dialog(&model);
    dialog.show();
    QApplication::processEvents();

    std::vector<double> refresh;
    for (int i = 0; i < 21; ++i)
        refresh.push_back(bench::ms([&] { dialog.refresh(); }));

    // Every batch gives each edited cell a value it never had, so no edit is a no-op.
    int batch = 0;
    auto edits = [&](bool open, bool typed) {
        if (open)
            dialog.show();
        else
            dialog.close();
        QApplication::processEvents();
        ++batch;
        const double took = bench::ms([&] {
            for (int i = 0; i < EDITS; ++i) {
                const int row = int((qint64(i) * 7919) % RECORDS);
                const QModelIndex cell = model.index(row, view_col(COL_OTHER_FEE));
                if (!model.setData(cell, QString::number(batch * 1000 + i) + QStringLiteral(".5")))
                    std::fprintf(stderr, "edit %d refused\n", i);
                if (typed)
                    QApplication::processEvents();
            }
            QApplication::processEvents();
        });
        return took;
    };

    std::vector<double> typed_closed, typed_open, burst_closed, burst_open;
    for (int round = 0; round < ROUNDS; ++round) {
        typed_closed.push_back(edits(false, true));
        typed_open.push_back(edits(true, true));
        burst_closed.push_back(edits(false, false));
        burst_open.push_back(edits(true, false));
        std::printf("  round %d: typed %.0f / %.0f ms, burst %.0f / %.0f ms (closed / open)\n", round + 1,
                    typed_closed.back(), typed_open.back(), burst_closed.back(), burst_open.back());
        std::fflush(stdout);
    }
    const double tc = bench::median(typed_closed), to = bench::median(typed_open);
    const double bc = bench::median(burst_closed), bo = bench::median(burst_open);
    std::printf("profit window on a sheet of %d records of %d (total card: %s, %s):\n", RECORDS, bench::HEAVY_RECORDS,
                qPrintable(dialog.amount_label(3)->text()), qPrintable(dialog.count_label(3)->text()));
    std::printf("  one refresh (median of %zu):        %8.2f ms\n", refresh.size(), bench::median(refresh));
    std::printf("  %d typed edits, window closed:    %8.0f ms\n", EDITS, tc);
    std::printf("  %d typed edits, window open:      %8.0f ms  (%.2fx; target at most 1.3x)\n", EDITS, to, tc > 0 ? to / tc : 0.0);
    std::printf("  %d edits as one burst, closed:    %8.0f ms\n", EDITS, bc);
    std::printf("  %d edits as one burst, open:      %8.0f ms  (%.2fx)\n", EDITS, bo, bc > 0 ? bo / bc : 0.0);
    std::printf("load average: %s\n", qPrintable(bench::load_average()));
    return 0;
}
