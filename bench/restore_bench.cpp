// The restore on a heavy user's ledger of 3,000 records with every folder and
// snapshot in place (calculator states, order lines, photos): the restore of
// every record against its plain form (every snapshot read, the same rows
// inserted in one raw transaction); the first opening of "恢复数据" until its
// first paint, and the login (click on 登录 until the first paint of the main
// window) with the ledger file gone, each against the restore's own scan of
// the same folders; and the restore as a user runs it, from the click on
// 确定恢复 in the settings window's restore window to the painted report
// 恢复完成 (the backup, the main window's reload and the rescan on the way),
// against the same plain form. The sides alternate round by round; medians
// are printed.
//
// restore_bench [records, default 3000]

#include "bench_ledger.h"
#include "bench_start.h"
#include "bench_paint.h"
#include "bench_timing.h"
#include "mainwin/app.h"
#include "mainwin/lan_switch.h"
#include "mainwin/local_login.h"
#include "mainwin/login_dialog.h"
#include "mainwin/main_window.h"
#include "mainwin/restore_window.h"
#include "mainwin/settings.h"
#include "mainwin/settings_window.h"
#include "storage/db_sql.h"
#include "storage/files.h"
#include "storage/info_file.h"
#include "storage/info_restore.h"
#include "storage/ledger_file.h"
#include "storage/paths.h"
#include "storage/store.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

using namespace storage;

namespace {

using bench::ACCOUNT;
using bench::median;
using bench::PASSWORD;
using bench::seconds;

int RECORDS = 3000;
constexpr int SHEETS = 6;
constexpr int ROUNDS = 7;

// A heavy user's ledger of RECORDS records (calculator states, order lines,
// photos), every folder and snapshot made by the program's first start.
void build_ledger(const QString& dir)
{
    override_app_dir(dir);
    if (!mainwin::create_local_account(ACCOUNT, PASSWORD).ok())
        std::exit(2);
    bench::generate_heavy_ledger(RECORDS);
    QSettings& settings = mainwin::get_settings();
    settings.setValue(QString::fromUtf8(mainwin::KEY_LAN_AUTO), QStringLiteral("否"));
    settings.setValue(QString::fromUtf8(mainwin::KEY_REMEMBER_PWD), QStringLiteral("否"));
    mainwin::flush_settings();
}

// The plain form of the restore: every snapshot read once with plain system
// calls, and the rows the restore stores inserted in one raw transaction.
class PlainRestore {
public:
    // Taken from the ledger as a restore left it.
    PlainRestore()
    {
        m_paths = bench::snapshot_paths();
        SQLite::Database db = get_conn();
        SQLite::Statement all(db, "SELECT * FROM records ORDER BY id");
        std::string names;
        std::string marks;
        for (int i = 1; i < all.getColumnCount(); ++i) {
            names += std::string(i > 1 ? ", " : "") + all.getColumnName(i);
            marks += i > 1 ? ", ?" : "?";
        }
        m_insert = "INSERT INTO records (" + names + ") VALUES (" + marks + ")";
        while (all.executeStep()) {
            std::vector<Value>& row = m_rows.emplace_back();
            for (int i = 1; i < all.getColumnCount(); ++i)
                row.push_back(column_value(all.getColumn(i)));
        }
    }

    std::size_t size() const { return m_paths.size(); }

    double run() const
    {
        return seconds([&] {
            const qint64 bytes = bench::read_plainly(m_paths);
            SQLite::Database db = get_conn();
            SQLite::Transaction tx(db);
            db.exec("DELETE FROM records");
            SQLite::Statement insert(db, m_insert);
            for (const std::vector<Value>& row : m_rows) {
                for (std::size_t i = 0; i < row.size(); ++i)
                    bind_value(insert, int(i + 1), row[i]);
                insert.exec();
                insert.reset();
            }
            tx.commit();
            if (bytes <= 0)
                std::exit(4);
        });
    }

private:
    std::vector<QByteArray> m_paths;
    std::vector<std::vector<Value>> m_rows;
    std::string m_insert;
};

// The restore as the window runs it, over every snapshot.
double restore_all()
{
    return seconds([] {
        const RestoreStats stats = restore_from_info();
        if (stats.records != RECORDS) {
            std::fprintf(stderr, "the restore took %d records\n", stats.records);
            std::exit(1);
        }
    });
}

double restore_scan()
{
    return seconds([] {
        const auto plan = restore_plan();
        if (int(plan.first.size()) != RECORDS) {
            std::fprintf(stderr, "the scan found %zu snapshots\n", plan.first.size());
            std::exit(1);
        }
    });
}

// The window as the settings window opens it the first time, until painted.
double open_window()
{
    std::unique_ptr<mainwin::RestoreDialog> window;
    const double took = seconds([&] {
        window = std::make_unique<mainwin::RestoreDialog>(nullptr);
        bench::PaintWatch watch(window.get());
        window->show();
        if (!watch.wait()) {
            std::fprintf(stderr, "the window was never painted\n");
            std::exit(1);
        }
    });
    window.reset();
    QApplication::processEvents();
    return took;
}

// The ledger file gone, the folders kept: the click on 登录 until the main
// window is painted; the run ends as the program's does.
double lost_ledger_login()
{
    QFile::remove(db_file());
    return bench::timed_start(ACCOUNT, PASSWORD, [](mainwin::MainWindow& window) -> QWidget* { return &window; });
}

QPushButton* button(QWidget* in, const QString& text)
{
    for (QPushButton* b : in->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    std::fprintf(stderr, "no button %s\n", qPrintable(text));
    std::exit(1);
}

// From 确定恢复 in the question of the restore window to the first paint of
// its report. The question and the report are modal: a timer on their loops
// answers the one and closes the other once painted.
double restore_from_button(QWidget* restore)
{
    QPushButton* start = button(restore, QStringLiteral("开始恢复"));
    QElapsedTimer clock;
    double took = -1;
    QTimer poll;
    poll.setInterval(1);
    QPointer<QMessageBox> report;
    std::unique_ptr<bench::PaintWatch> painted;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (box->windowTitle() == QStringLiteral("确认恢复数据")) {
            clock.start();
            button(box, QStringLiteral("确定恢复"))->click();
        } else if (box->windowTitle() == QStringLiteral("恢复完成")) {
            if (!report) {
                report = box;
                painted = std::make_unique<bench::PaintWatch>(box);
            } else if (painted->painted) {
                took = double(clock.nsecsElapsed()) / 1e9;
                box->accept();
            }
        } else {
            std::fprintf(stderr, "the restore showed %s: %s\n", qPrintable(box->windowTitle()), qPrintable(box->text()));
            std::exit(1);
        }
    });
    poll.start();
    start->click();
    poll.stop();
    if (took < 0) {
        std::fprintf(stderr, "the restore showed no report\n");
        std::exit(1);
    }
    return took;
}

void alternate(const char* what, const std::function<double()>& ours, const char* floor_what,
               const std::function<double()>& floor)
{
    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> ratios;
    for (int round = 0; round < ROUNDS; ++round) {
        if (round % 2 == 0) {
            a.push_back(ours());
            b.push_back(floor());
        } else {
            b.push_back(floor());
            a.push_back(ours());
        }
        ratios.push_back(a.back() / b.back());
        std::printf("  round %d: %s %.3f s, %s %.3f s (%.2fx), load %s\n", round + 1, what, a.back(), floor_what,
                    b.back(), ratios.back(), qPrintable(bench::load_average()));
        std::fflush(stdout);
    }
    std::printf("%s: %.3f s against %s %.3f s (medians of %d): %.2fx; median of the round ratios "
                "%.2fx (target <= 2x), load %s\n",
                what, median(a), floor_what, median(b), ROUNDS, median(a) / median(b), median(ratios),
                qPrintable(bench::load_average()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        RECORDS = std::max(1, std::atoi(argv[1]));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    QTemporaryDir home; // the desktop the quote sheets watch
    qputenv("HOME", QFile::encodeName(home.path()));
    QApplication app(argc, argv);
    std::printf("building %d records with every folder and snapshot ...\n", RECORDS);
    std::fflush(stdout);
    build_ledger(dir.path());

    // The rows as the restore stores them, for its plain form.
    restore_all();
    const PlainRestore plain;
    std::printf("%zu snapshots, states on every %dth record\n", plain.size(), bench::STATE_EVERY);
    alternate("the restore of every record", restore_all, "reading every snapshot and one raw insert",
              [&] { return plain.run(); });
    {
        // The window a user restores from: the main window's settings, its restore window.
        mainwin::shell_hooks().tray_available = [] { return false; };
        auto store = std::make_shared<storage::LocalStore>();
        mainwin::MainWindow window(store, storage::Session(ACCOUNT));
        window.show();
        mainwin::SettingsDialog settings(window.context());
        settings.show();
        button(&settings, QStringLiteral("恢复数据"))->click();
        QApplication::processEvents();
        QWidget* restore = settings.findChild<mainwin::RestoreDialog*>();
        alternate("the restore from 确定恢复 to 恢复完成", [&] { return restore_from_button(restore); },
                  "reading every snapshot and one raw insert", [&] { return plain.run(); });
        restore->close();
        settings.close();
        window.quit_app();
        QApplication::processEvents();
    }
    alternate("first opening of the restore window", open_window, "the restore's scan", restore_scan);
    alternate("login with the ledger file gone", lost_ledger_login, "the restore's scan", restore_scan);
    return 0;
}
