// Page turns and sheet switches on a heavy user's ledger: 100,000 records in
// 20 sheets, calculator states on both sides of every 10th record moved out of
// an older settings file by the program's first start, the rest of that file
// as the user's has grown; sheet 1 opens on its stored page, the last. A page turn against
// its target of 50 ms; a sheet switch (a click on its tab, the window's whole
// work) against the fetch of the same sheet's records alone (target: at most
// 1.5 times), the two alternating; medians of the rounds. Also the page-size
// changes, for reference. Run by hand (QT_QPA_PLATFORM=offscreen).

#include "bench_ledger.h"
#include "bench_states.h"
#include "bench_timing.h"
#include "mainwin/main_window.h"
#include "mainwin/records_model.h"
#include "mainwin/settings.h"
#include "mainwin/sheet_bar.h"
#include "storage/store.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int RECORDS = 100000;
constexpr int SHEETS = 20;
constexpr int ROUNDS = 9;

// The window's work for one step, with whatever it queued for the event loop.
double ms(const std::function<void()>& step)
{
    return bench::ms([&] {
        step();
        QApplication::processEvents();
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    bench::open_ledger(dir.path(), QStringLiteral("测试"));
    mainwin::reset_settings();
    bench::generate_ledger(RECORDS, SHEETS);
    bench::generate_settings();
    const auto [size, moved] = bench::put_states(RECORDS, 10);
    std::printf("%d records in %d sheets; the states of every 10th moved out of %.1f MB of settings in %.2f s\n",
                RECORDS, SHEETS, size, moved);
    mainwin::install_calc_hooks();
    mainwin::shell_hooks().tray_available = [] { return false; };
    const qint64 a = 1;
    const qint64 b = 2;
    mainwin::get_settings().setValue(QString::fromUtf8(mainwin::CURRENT_SHEET_KEY), QString::number(a));
    mainwin::flush_settings();

    auto store = std::make_shared<storage::LocalStore>();
    std::unique_ptr<mainwin::MainWindow> w;
    std::printf("window built, first sheet shown: %.1f ms\n",
                ms([&] { w = std::make_unique<mainwin::MainWindow>(store, storage::Session(QStringLiteral("测试"))); }));
    w->show();
    QApplication::processEvents();

    // Driven as a user drives it: the pager's buttons and box, the sheet tabs.
    QPushButton* next = nullptr;
    QPushButton* prev = nullptr;
    for (QPushButton* button : w->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("下一页"))
            next = button;
        if (button->text() == QStringLiteral("上一页"))
            prev = button;
    }
    QLineEdit* size_line = w->findChild<QComboBox*>(QStringLiteral("page_size"))->lineEdit();
    const mainwin::SheetBar* bar = w->findChild<mainwin::SheetBar*>();
    const mainwin::RecordModel& model = *w->context().model;

    // Back from the last page, where the sheet opened, and forth again.
    std::vector<double> turns;
    for (int i = 0; i < ROUNDS * 2; ++i)
        turns.push_back(ms([&] { (i % 4 < 2 ? prev : next)->click(); }));
    std::printf("page turn at 50 a page, %d records in the sheet: median %.2f ms of %zu (target at most 50 ms)\n",
                model.record_count(), bench::median(turns), turns.size());
    const qint64 first = model.record_id(0);
    std::printf("jump to first page: %.2f ms\n", ms([&] { w->context().jump_to_record(first, std::nullopt); }));

    for (const char* size : { "2000", "5", "500", "50" }) {
        const double m = ms([&] {
            size_line->setText(QString::fromLatin1(size));
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(size_line, &enter);
        });
        std::printf("page size to %s: %.2f ms\n", size, m);
    }

    // Each round: a switch to the other sheet, then that sheet's fetch alone,
    // and the fetch of the sheet list with its counts that a switch also makes.
    std::vector<double> switches;
    std::vector<double> queued;
    std::vector<double> fetches;
    std::vector<double> lists;
    size_t fetched = 0;
    for (int i = 0; i < ROUNDS * 2; ++i) {
        const qint64 to = i % 2 ? a : b;
        // The same work as ms(), with the queued events' share taken apart.
        double events = 0;
        switches.push_back(bench::ms([&] {
            bar->tab_bar()->setCurrentIndex(bar->index_of(to));
            events = bench::ms([] { QApplication::processEvents(); });
        }));
        queued.push_back(events);
        fetches.push_back(bench::ms([&] { fetched += store->fetch_records(to).rows.size(); }));
        lists.push_back(bench::ms([&] { store->fetch_sheets(); }));
    }
    const double s = bench::median(switches);
    const double f = bench::median(fetches);
    std::printf("sheet switch between two sheets of %d records: median %.1f ms of %zu\n", RECORDS / SHEETS, s,
                switches.size());
    std::printf("the same sheet's fetch alone:                     median %.1f ms (%zu rows)\n", f,
                fetched / fetches.size());
    std::printf("ratio: %.2fx (target at most 1.5x)\n", s / f);
    std::printf("of the switch, the sheet list with its counts:    median %.1f ms\n", bench::median(lists));
    std::printf("of the switch, the queued events (the repaint):   median %.1f ms\n", bench::median(queued));
    std::printf("load average: %s\n", qPrintable(bench::load_average()));
    w->quit_app();
    return 0;
}
