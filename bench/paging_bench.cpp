// Page turns and sheet switches on a heavy user's ledger: 100,000 records in
// 20 sheets of 20,000, 4,211, 500, 50 and about 4,600 records each,
// calculator states on both sides of every 10th record, order lines on every
// 20th, folders, snapshots and photos as the program made them, the settings
// file as the user's has grown; sheet 1 opens on its stored page, the last.
//
// A sheet switch (a click on its tab, the window's whole work with what it
// queued) to each sheet size, against a raw SQLite fetch of that sheet written
// apart from the program: every column the window shows and keeps, read into
// plain strings; and against the plain form of the whole switch, a plain
// window of the table's size that fetches the sheet so and shows its first
// rows in a plain QTableView (bench_plain_sheet.h). Target: at most 1.5 times
// each. A step lasts until the event loop has nothing left to do (the
// layouts and repaints it queued). A page turn (the pager's
// buttons), against its target of 50 ms, with accessibility off and on: on as
// a screen reader turns it on, the accessible objects Qt builds and every
// event handed to a reader that asks of each what a screen reader asks (its
// name, role, state and value, and of a focused cell its text and headers).
// Under bench/with_screen_reader_bus.sh the platform's own AT-SPI bridge takes
// the events instead (QT_LINUX_ACCESSIBILITY_ALWAYS_ON). Both sides alternate;
// medians of the rounds. Also the page-size changes, for reference.
//
// Accessibility needs a platform that has it (xcb, e.g. under xvfb-run): on
// offscreen only the sheet switches are timed.
//
// paging_bench [records, default 100000] [program folder, kept; built when it holds no ledger]

#include "bench_ledger.h"
#include "bench_paint.h"
#include "bench_plain_sheet.h"
#include "bench_sheets.h"
#include "bench_timing.h"
#include "mainwin/main_window.h"
#include "mainwin/records_model.h"
#include "mainwin/records_view.h"
#include "mainwin/settings.h"
#include "mainwin/sheet_bar.h"
#include "storage/ledger_file.h"
#include "storage/records.h"
#include "storage/store.h"

#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QElapsedTimer>
#include <QThread>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <array>
#include <functional>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

int RECORDS = 100000;
constexpr int BIG = 20000;
constexpr int ROUNDS = 9;
// The sheets the switches go to, by size; the switches come from HOME.
constexpr std::array<std::pair<qint64, int>, 4> TARGETS { { { 1, BIG }, { 2, 4211 }, { 3, 500 }, { 4, 50 } } };
constexpr qint64 HOME = 5;

// The window's work for one step, with whatever it queued for the event loop.
double ms(const std::function<void()>& step)
{
    return bench::ms([&] {
        step();
        bench::settle();
    });
}

// What a screen reader asks of each event's object over AT-SPI; the sizes of
// the answers are added up, so that nothing asked is left out.
size_t g_asked = 0;

void reader(QAccessibleEvent* event)
{
    QAccessibleInterface* object = event->accessibleInterface();
    if (!object || !object->isValid())
        return;
    size_t& asked = g_asked;
    asked += object->text(QAccessible::Name).size() + size_t(object->role()) + object->childCount();
    (void)object->state();
    if (auto* value = object->valueInterface())
        asked += size_t(value->currentValue().toString().size());
    if (event->type() == QAccessible::Focus) {
        if (auto* cell = object->tableCellInterface()) {
            asked += size_t(cell->rowIndex() + cell->columnIndex());
            for (QAccessibleInterface* header : cell->rowHeaderCells() + cell->columnHeaderCells())
                asked += header->text(QAccessible::Name).size();
        }
        asked += object->text(QAccessible::Description).size();
    }
}

void print_turns(const char* what, int records, const std::vector<double>& turns)
{
    std::printf("page turn at 50 a page, %s, %d records in the sheet: median %.2f ms of %zu, slowest %.2f ms "
                "(target at most 50 ms), load %s\n",
                what, records, bench::median(turns), turns.size(), *std::max_element(turns.begin(), turns.end()),
                qPrintable(bench::load_average()));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        RECORDS = std::max(BIG + 5000, std::atoi(argv[1]));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir temp;
    const QString folder = argc > 2 ? QDir(QString::fromLocal8Bit(argv[2])).absolutePath() : temp.path();
    const bool built = QFileInfo::exists(folder + QStringLiteral("/Tovalen.db"));
    QDir().mkpath(folder);
    bench::open_ledger(folder, QStringLiteral("测试"));
    mainwin::reset_settings();
    if (!built) {
        std::printf("building %d records with every folder and snapshot ...\n", RECORDS);
        std::fflush(stdout);
        bench::generate_records_without_folders(RECORDS, bench::HEAVY_SHEETS, BIG);
        bench::cut_sheets({ TARGETS.begin(), TARGETS.end() });
        bench::generate_states(RECORDS);
        mainwin::install_calc_hooks();
        storage::migrate_attach_dirs();
        storage::sync_all_info();
        bench::add_photos();
        bench::generate_settings();
    }
    mainwin::install_calc_hooks();
    mainwin::shell_hooks().tray_available = [] { return false; };
    const std::string ledger = QFile::encodeName(storage::db_file()).toStdString();
    // Under a screen reader's bus the platform's bridge turns accessibility on
    // by itself, once it has heard from the bus.
    const bool bridged = qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    for (int i = 0; bridged && i < 500 && !QAccessible::isActive(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (bridged && !QAccessible::isActive())
        std::printf("(the AT-SPI bridge did not turn accessibility on)\n");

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

    // Back from the last page, where the sheet opened, and forth again; with
    // accessibility off and on in turn.
    // Through the bridge a reader's questions come back over the bus: a turn
    // lasts until the window has been idle for a while.
    int turns = 0;
    const auto turn = [&] {
        const int i = turns++;
        if (!bridged)
            return ms([&] { (i % 4 < 2 ? prev : next)->click(); });
        QElapsedTimer clock;
        clock.start();
        (i % 4 < 2 ? prev : next)->click();
        QApplication::processEvents();
        qint64 busy = clock.nsecsElapsed();
        for (QElapsedTimer idle; !idle.isValid() || idle.elapsed() < 30;) {
            if (QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents)) {
                busy = clock.nsecsElapsed();
                idle.start();
            } else if (!idle.isValid()) {
                idle.start();
            }
            QThread::usleep(200);
        }
        return double(busy) / 1e6;
    };
    std::vector<double> off;
    std::vector<double> on;
    QAccessible::setActive(true);
    const bool can_turn_on = QAccessible::isActive();
    QAccessible::setActive(bridged);
    if (!can_turn_on)
        std::printf("(this platform has no accessibility: QT_QPA_PLATFORM=xcb on a display has)\n");
    if (!bridged)
        QAccessible::installUpdateHandler(reader);
    for (int i = 0; i < ROUNDS * 2; ++i) {
        if (bridged) {
            on.push_back(turn());
            continue;
        }
        if (!can_turn_on) {
            off.push_back(turn());
            continue;
        }
        const bool first_on = i % 2 == 0;
        QAccessible::setActive(first_on);
        (first_on ? on : off).push_back(turn());
        QAccessible::setActive(!first_on);
        (first_on ? off : on).push_back(turn());
    }
    if (!off.empty())
        print_turns("accessibility off", model.record_count(), off);
    if (!on.empty())
        print_turns(bridged ? "accessibility on through the AT-SPI bridge" : "accessibility on, a screen reader asking",
                    model.record_count(), on);
    if (!bridged) {
        QAccessible::setActive(false);
        std::printf("(the reader was told %zu characters)\n", g_asked);
    }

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

    // Each round: from HOME to the sheet by a click on its tab; that sheet's
    // raw fetch; and the plain window's whole work, from HOME's rows to the
    // sheet's first rows painted. The order turns every round. Each side's
    // step lasts until the event loop has nothing left to do.
    const auto go = [&](qint64 to) { bar->tab_bar()->setCurrentIndex(bar->index_of(to)); };
    auto* table = w->findChild<mainwin::AttachTableView*>();
    ms([&] { go(HOME); });
    bench::PlainSheet plain(*table);
    ms([&] { plain.show(ledger, HOME); });
    bench::PaintWatch program_painted(table->viewport());
    bench::PaintWatch plain_painted(plain.view().viewport());
    int unpainted = 0;
    for (const auto& [sheet, size] : TARGETS) {
        std::vector<double> switches;
        std::vector<double> fetches;
        std::vector<double> windows;
        std::vector<double> ratios;
        std::vector<double> window_ratios;
        std::vector<double> repaints;
        std::vector<double> plain_repaints;
        size_t fetched = 0;
        // A window's whole work, with the share of what it queued (the repaint) taken apart.
        const auto timed = [&](bench::PaintWatch& watch, std::vector<double>& queued, const std::function<void()>& step) {
            double later = 0;
            watch.painted = false;
            const double whole = bench::ms([&] {
                step();
                later = bench::ms([] { bench::settle(); });
            });
            unpainted += !watch.painted;
            queued.push_back(later);
            return whole;
        };
        for (int i = 0; i < ROUNDS; ++i) {
            double s = 0;
            double f = 0;
            double p = 0;
            const auto program = [&] { s = timed(program_painted, repaints, [&] { go(sheet); }); };
            const auto fetch = [&] { f = bench::ms([&] { fetched = bench::raw_fetch(ledger, sheet); }); };
            const auto window = [&] { p = timed(plain_painted, plain_repaints, [&] { plain.show(ledger, sheet); }); };
            const std::array<std::function<void()>, 3> sides { program, fetch, window };
            for (size_t k = 0; k < sides.size(); ++k)
                sides[(size_t(i) + k) % sides.size()]();
            ms([&] { go(HOME); });
            ms([&] { plain.show(ledger, HOME); });
            switches.push_back(s);
            fetches.push_back(f);
            windows.push_back(p);
            ratios.push_back(s / f);
            window_ratios.push_back(s / p);
        }
        if (int(fetched) != size)
            std::printf("(the sheet holds %zu records)\n", fetched);
        const double s = bench::median(switches);
        const double f = bench::median(fetches);
        const double p = bench::median(windows);
        std::printf("sheet switch to a sheet of %zu records: %.1f ms (of it the repaint it queued %.1f ms); "
                    "its raw fetch %.1f ms: %.2fx, median of the round ratios %.2fx; the plain window's switch "
                    "%.1f ms (its repaint %.1f ms): %.2fx, median of the round ratios %.2fx (target at most 1.5x; "
                    "medians of %d); load %s\n",
                    fetched, s, bench::median(repaints), f, s / f, bench::median(ratios), p,
                    bench::median(plain_repaints), s / p, bench::median(window_ratios), ROUNDS,
                    qPrintable(bench::load_average()));
        std::fflush(stdout);
    }
    if (unpainted > 0)
        std::printf("(%d switches ended before their window was painted)\n", unpainted);
    std::printf("load average: %s\n", qPrintable(bench::load_average()));
    w->quit_app();
    return 0;
}
