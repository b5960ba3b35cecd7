// The restore window and a lost ledger on 3,000 records with every folder and
// snapshot in place: the first opening of "恢复数据" until its first paint,
// and the login (click on 登录 until the first paint of the main window) with
// the ledger file gone, each against the restore's own scan of the same
// folders. The sides alternate round by round; medians are printed.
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
#include "storage/database.h"
#include "storage/files.h"
#include "storage/info_file.h"
#include "storage/paths.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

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

// The first start makes every folder and snapshot; a photo in every third folder.
void build_ledger(const QString& dir)
{
    override_app_dir(dir);
    if (!mainwin::create_local_account(ACCOUNT, PASSWORD).ok())
        std::exit(2);
    bench::generate_records_without_folders(RECORDS, SHEETS);
    migrate_attach_dirs();
    sync_all_info();
    const QString own = root();
    for (const auto& [id, rel] : fetch_attach_dirs()) {
        if (id % 3 != 0)
            continue;
        QFile photo(rel_to_path(rel, own) + QStringLiteral("/照片.jpg"));
        if (!photo.open(QIODevice::WriteOnly) || photo.write("jpeg") != 4)
            std::exit(3);
    }
    QSettings& settings = mainwin::get_settings();
    settings.setValue(QString::fromUtf8(mainwin::KEY_LAN_AUTO), QStringLiteral("否"));
    settings.setValue(QString::fromUtf8(mainwin::KEY_REMEMBER_PWD), QStringLiteral("否"));
    mainwin::flush_settings();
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

void alternate(const char* what, const std::function<double()>& ours)
{
    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> ratios;
    for (int round = 0; round < ROUNDS; ++round) {
        if (round % 2 == 0) {
            a.push_back(ours());
            b.push_back(restore_scan());
        } else {
            b.push_back(restore_scan());
            a.push_back(ours());
        }
        ratios.push_back(a.back() / b.back());
        std::printf("  round %d: %s %.3f s, the restore's scan %.3f s (%.2fx)\n", round + 1, what, a.back(), b.back(),
                    ratios.back());
        std::fflush(stdout);
    }
    std::printf("%s: %.3f s against the restore's scan %.3f s (medians of %d): %.2fx; median of the round ratios "
                "%.2fx (target <= 2x), load %s\n",
                what, median(a), median(b), ROUNDS, median(a) / median(b), median(ratios),
                qPrintable(bench::load_average()));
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

    alternate("first opening of the restore window", open_window);
    alternate("login with the ledger file gone", lost_ledger_login);
    return 0;
}
