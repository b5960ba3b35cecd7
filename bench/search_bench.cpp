// Figures of the search window over a heavy user's ledger of 100,000 records
// in 20 sheets (calculator states, order lines, photos, colours), 30,000 of
// which hold the keyword as their vehicle type: the store's search alone
// against the whole gesture in the window (search, table filled, count shown,
// table painted). Runs alternate between the two; medians are printed, with
// the load average.
// Target: the window at most twice the store's search.

#include "bench_ledger.h"
#include "bench_paint.h"
#include "bench_timing.h"
#include "mainwin/search.h"
#include "mainwin/settings.h"
#include "storage/ledger_file.h"
#include "storage/search.h"
#include "storage/sheets.h"
#include "storage/store.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

constexpr int RECORDS = bench::HEAVY_RECORDS;
constexpr int ROUNDS = 7;
const QString KEYWORD = QString::fromUtf8(bench::TRUCK);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setStyle(QStringLiteral("Fusion"));
    QTemporaryDir dir;
    bench::open_ledger(dir.path());
    mainwin::reset_settings();
    mainwin::get_settings();

    std::printf("generating a heavy ledger of %d records ...\n", RECORDS);
    std::fflush(stdout);
    bench::generate_heavy_ledger(RECORDS);

    auto store = std::make_shared<storage::LocalStore>();
    mainwin::SearchDialog dialog(store, storage::fetch_sheets(), std::nullopt,
                                 [](const storage::StoreError& e) { std::fprintf(stderr, "store error: %s\n", e.what()); });
    dialog.show();
    QApplication::processEvents();
    dialog.keyword_input()->setText(KEYWORD);

    size_t hits = 0;
    std::vector<double> alone;
    std::vector<double> window;
    for (int round = 0; round < ROUNDS; ++round) {
        alone.push_back(bench::ms([&] { hits = store->search_records(KEYWORD, std::nullopt).size(); }));
        window.push_back(bench::ms([&] {
            bench::PaintWatch watch(dialog.table()->viewport());
            dialog.run();
            watch.wait();
        }));
        std::printf("  round %d: store %.0f ms, window %.0f ms\n", round + 1, alone.back(), window.back());
        std::fflush(stdout);
    }
    const double a = bench::median(alone);
    const double w = bench::median(window);
    std::printf("search of \"%s\": %zu hits of %d records (%s)\n", qPrintable(KEYWORD), hits, RECORDS,
                qPrintable(dialog.count_label()->text()));
    std::printf("  store's search alone:        %8.0f ms\n", a);
    std::printf("  window searched and painted: %8.0f ms\n", w);
    std::printf("  ratio %.2fx (target at most 2x)\n", a > 0 ? w / a : 0.0);
    std::printf("load average: %s\n", qPrintable(bench::load_average()));
    return 0;
}
