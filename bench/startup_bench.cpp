// The real start of a heavy user's ledger with nothing changed: from the click on
// 登录 to the first paint of the first sheet's rows, through the login window and the
// program's own start-up (open_main_window: migration, calculator hooks,
// snapshot refresh, LAN service on loopback, main window), against reading
// every snapshot once with plain system calls. Both sides alternate round by
// round; medians are printed, with the peak resident memory of the process.
//
// startup_bench [records, default 100000] [program folder, kept; built when it holds no ledger]

#include "bench_ledger.h"
#include "bench_start.h"
#include "bench_paint.h"
#include "bench_timing.h"
#include "lan/server.h"
#include "mainwin/app.h"
#include "mainwin/lan_switch.h"
#include "mainwin/local_login.h"
#include "mainwin/login_dialog.h"
#include "mainwin/main_window.h"
#include "mainwin/settings.h"
#include "storage/files.h"
#include "storage/info_file.h"
#include "storage/info_io.h"
#include "storage/ledger_file.h"
#include "storage/paths.h"
#include "storage/registry.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace storage;

namespace {

using bench::ACCOUNT;
using bench::median;
using bench::PASSWORD;
using bench::seconds;

int RECORDS = bench::HEAVY_RECORDS;
constexpr int ROUNDS = 7;
const QString OTHER_ACCOUNT = QStringLiteral("别人");

// The account, a heavy user's ledger of its records (20 sheets, calculator
// states on every tenth, order lines on every twentieth, a 24 KB photo in
// every fourth folder) and what the first start made of them; a second
// account's root with a few folders of its own. Run in a child process, so
// that the peak memory printed is the start's alone.
void build_ledger(const QString& dir)
{
    override_app_dir(dir);
    if (!mainwin::create_local_account(ACCOUNT, PASSWORD).ok())
        std::exit(2);
    bench::generate_heavy_ledger(RECORDS);
    mainwin::flush_settings();
    for (int i = 0; i < 20; ++i)
        QDir().mkpath(app_file(dir_name(OTHER_ACCOUNT)) + QStringLiteral("/2025-0%1月/别人的记录%2").arg(1 + i % 9).arg(i));
}

// The login remembers nothing; the LAN service answers on loopback only, at a
// port that is free now (a moved port would stop the start with a box).
void set_up_settings(int port)
{
    QSettings& settings = mainwin::get_settings();
    settings.setValue(QString::fromUtf8(mainwin::KEY_LAN_BIND), QString::fromLatin1(mainwin::LOOPBACK));
    settings.setValue(QString::fromUtf8(mainwin::KEY_LAN_PORT), QString::number(port));
    settings.setValue(QString::fromUtf8(mainwin::KEY_REMEMBER_PWD), QStringLiteral("否"));
    mainwin::flush_settings();
}

// One start, until the table's first paint; the LAN service must be up.
double one_start()
{
    return bench::timed_start(
        ACCOUNT, PASSWORD, [](mainwin::MainWindow& window) -> QWidget* { return window.findChild<QTableView*>()->viewport(); },
        [] {
            if (!lan::running()) {
                std::fprintf(stderr, "the LAN service did not start\n");
                std::exit(1);
            }
        });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        RECORDS = std::max(1, std::atoi(argv[1]));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir temp;
    const QString folder = argc > 2 ? QDir(QString::fromLocal8Bit(argv[2])).absolutePath() : temp.path();
    QTemporaryDir home; // the desktop the quote sheets watch
    qputenv("HOME", QFile::encodeName(home.path()));
    if (!QFileInfo::exists(folder + u'/' + QString::fromUtf8(REG_NAME))) {
        QDir().mkpath(folder);
        std::printf("building %d records with every folder and snapshot ...\n", RECORDS);
        std::fflush(stdout);
        const double built = seconds([&] {
            const pid_t child = ::fork();
            if (child == 0) {
                build_ledger(folder);
                std::fflush(stdout);
                ::_exit(0);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                std::fprintf(stderr, "building the ledger failed\n");
                std::exit(1);
            }
        });
        std::printf("  built in %.1f s\n", built);
    }

    QApplication app(argc, argv);
    override_app_dir(folder);
    set_up_settings(bench::free_port());

    set_ledger(QString::fromUtf8(LEDGER_DEFAULT));
    const std::vector<QByteArray> snapshots = bench::snapshot_paths(app_file(dir_name(ACCOUNT)));
    std::printf("%zu snapshots (%lld bytes)\n", snapshots.size(), static_cast<long long>(bench::read_plainly(snapshots)));

    std::vector<double> ours;
    std::vector<double> plain;
    std::vector<double> ratios;
    double first_peak = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        // Which side goes first changes every round.
        double a = 0;
        double b = 0;
        if (round % 2 == 0) {
            a = one_start();
            b = seconds([&] { bench::read_plainly(snapshots); });
        } else {
            b = seconds([&] { bench::read_plainly(snapshots); });
            a = one_start();
        }
        if (round == 0)
            first_peak = bench::peak_resident_mb();
        ours.push_back(a);
        plain.push_back(b);
        ratios.push_back(a / b);
        std::printf("  round %d: start %.3f s, reading every snapshot %.3f s (%.2fx), load %s\n", round + 1, a, b,
                    a / b, qPrintable(bench::load_average()));
        std::fflush(stdout);
    }
    const double a = median(ours);
    const double b = median(plain);
    std::printf("login to first paint, %d records:  %.3f s (median of %d)\n", RECORDS, a, ROUNDS);
    std::printf("reading every snapshot once:        %.3f s\n", b);
    std::printf("ratio of the medians: %.2fx; median of the round ratios: %.2fx (target <= 2x)\n", a / b,
                median(ratios));
    std::printf("peak resident memory (VmHWM): %.0f MB after the first start, %.0f MB after all (target <= 250 MB)\n",
                first_peak, bench::peak_resident_mb());
    std::printf("load average: %s\n", qPrintable(bench::load_average()));
    return 0;
}
