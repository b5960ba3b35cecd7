// The start of the real program as a user meets it, timed from outside: the
// `tovalen` binary run afresh each round on a display of its own (Xvfb), the
// password typed and Return pressed in the login window through XTest, until
// the main window shows on the screen what it ends up showing (its first
// sheet's rows), read off the X server. Against the floor of the same road,
// written apart from the program (plain_window): a plain Qt process that on
// Return reads every snapshot with plain system calls and the first sheet
// with raw SQLite and shows that sheet's last page in a plain table. Both
// alternate round by round; medians are printed.
//
// At each size, on a heavy user's data (records in 20 sheets, calculator
// states on every tenth, order lines on every twentieth, a photo in every
// fourth folder, the settings file as it grows): the normal start; the start
// after the program was killed and after it was told to end (the logout's
// signal), the previous run ended so before each; and, at the sizes asked for
// with --first, the first start of this version on a copy of a ledger an
// older version left (no folders yet, the calculator states in the settings
// file), every round on a fresh copy, against the normal start of a ledger of
// the same size.
//
// Each program folder holds a copy of the binary, its resources and the
// recognition module, as an installation does. The first round of each kind
// is not timed: it learns what the finished window looks like (the pixels
// that changed while it stood still are left out of the comparison).
//
// process_start_bench [--keep DIR] [--rounds N] [--first SIZE]... [SIZE ...]
//   (default sizes 1000 10000 100000; --first 10000)

#include "bench_ledger.h"
#include "bench_start.h"
#include "bench_timing.h"
#include "mainwin/lan_switch.h"
#include "mainwin/local_login.h"
#include "mainwin/settings.h"
#include "storage/files.h"
#include "storage/info_text.h"
#include "storage/ledger_file.h"
#include "storage/paths.h"
#include "storage/registry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>

#include <fcntl.h>

#include <map>

#include "bench_display.h"

namespace {

using bench::ACCOUNT;
using bench::median;
using bench::Picture;
using bench::Shown;
using bench::sleep_ms;

// Typed through XTest, so letters and digits only.
const std::string PASSWORD = "ceshu2026";
int ROUNDS = 9;

double now_s()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// What a round runs: a binary with its arguments, the keys typed before the
// timed Return ('\n' is Return), and what the finished window looks like.
struct Side {
    QString label;
    std::string exe;
    std::vector<std::string> args;
    std::string before;
    std::string log;
    std::optional<Picture> final;
    bench::Mask mask;
};

// One installation of the program: the binary (a hard link where it can be),
// the resources and the recognition module beside it, as a copy installed.
void install_program(const QString& folder)
{
    const QString build = QStringLiteral(TOVALEN_BUILD_DIR);
    const auto place = [](const QString& from, const QString& to) {
        QFile::remove(to);
        if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0 && !QFile::copy(from, to))
            fail("cannot install the program");
    };
    place(build + QStringLiteral("/tovalen"), folder + QStringLiteral("/tovalen"));
    for (const QString& name : QDir(QStringLiteral(TOVALEN_RESOURCES)).entryList(QDir::Files))
        place(build + u'/' + name, folder + u'/' + name);
    QDir().mkpath(folder + QStringLiteral("/_ocr_shared"));
    for (const QString& name : QDir(build + QStringLiteral("/_ocr_shared")).entryList(QDir::Files))
        place(build + QStringLiteral("/_ocr_shared/") + name, folder + QStringLiteral("/_ocr_shared/") + name);
}

// Run in a child so that nothing of the build stays in the benchmark's process.
void in_child(const std::function<void()>& work)
{
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        work();
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("building the program folder failed");
}

// The login remembers nothing; the LAN service answers on loopback, at a
// port free now.
void set_up_settings(const QString& folder)
{
    storage::override_app_dir(folder);
    mainwin::reset_settings();
    QSettings& settings = mainwin::get_settings();
    settings.setValue(QString::fromUtf8(mainwin::KEY_LAN_BIND), QString::fromLatin1(mainwin::LOOPBACK));
    settings.setValue(QString::fromUtf8(mainwin::KEY_LAN_PORT), QString::number(bench::free_port()));
    settings.setValue(QString::fromUtf8(mainwin::KEY_REMEMBER_PWD), QStringLiteral("否"));
    settings.setValue(QString::fromUtf8(mainwin::KEY_LAST_USER), ACCOUNT);
    mainwin::flush_settings();
    mainwin::reset_settings();
}

// A program folder of the account, filled by `fill` in a child, made once and kept.
void build_once(const QString& folder, const char* what, const std::function<void()>& fill)
{
    if (QFileInfo::exists(folder + u'/' + QString::fromUtf8(storage::REG_NAME)))
        return;
    QDir().mkpath(folder);
    std::printf("building %s in %s ...\n", what, qPrintable(folder));
    in_child([&] {
        storage::override_app_dir(folder);
        if (!mainwin::create_local_account(ACCOUNT, QString::fromStdString(PASSWORD)).ok())
            std::exit(2);
        fill();
        mainwin::flush_settings();
    });
}

// A heavy user's program folder of `records` records.
void build_normal(const QString& folder, int records)
{
    build_once(folder, "the records with every folder and snapshot", [&] { bench::generate_heavy_ledger(records); });
}

// What an older version left: the records without folders, the calculator
// states in the settings file.
void build_older(const QString& folder, int records)
{
    build_once(folder, "the records as an older version left them", [&] {
        bench::generate_records_without_folders(records);
        bench::generate_settings();
        QSettings& settings = mainwin::get_settings();
        for (qint64 id = bench::STATE_EVERY; id <= records; id += bench::STATE_EVERY) {
            settings.setValue(mainwin::calc_key(id, 0, QString::fromLatin1(calc::CUSTOMER)), bench::varied_state(id, false));
            settings.setValue(mainwin::calc_key(id, 0, QString::fromLatin1(calc::COMPANY)), bench::varied_state(id, true));
        }
    });
}

void copy_folder(const QString& from, const QString& to)
{
    const std::string command = "rm -rf '" + to.toStdString() + "' && cp -a '" + from.toStdString() + "' '"
        + to.toStdString() + "'";
    if (std::system(command.c_str()) != 0)
        fail("cannot copy the program folder");
}

class Rounds {
public:
    explicit Rounds(bench::XDisplay& x, QString home)
        : m_x(x)
        , m_home(std::move(home))
    {
    }

    enum class End { Quit, Kill, Term };

    // One start of `side`; the seconds from Return to the finished window,
    // the process ended as `end` says. A side without its finished window yet
    // learns it in this round.
    double run(Side& side, End end)
    {
        const pid_t pid = launch(side);
        // PROCESS_START_PERF=FILE: the program's rounds recorded by perf, for a look at where they go.
        pid_t perf = -1;
        if (const QByteArray file = qgetenv("PROCESS_START_PERF"); !file.isEmpty() && side.label != QLatin1String("floor")) {
            perf = ::fork();
            if (perf == 0) {
                const std::string target = std::to_string(pid);
                const std::string out = file.toStdString() + "." + target;
                ::execlp("perf", "perf", "record", "-q", "-F", "2000", "--call-graph", "dwarf,16384", "-o",
                         out.c_str(), "-p", target.c_str(), static_cast<char*>(nullptr));
                ::_exit(127);
            }
        }
        const Shown login = wait_window(pid, 0);
        wait_still(login);
        m_x.focus(login);
        for (const char c : side.before) {
            if (c == '\n')
                m_x.key(XK_Return);
            else
                m_x.type(std::string(1, c));
        }
        wait_still(login);

        const double t0 = now_s();
        m_x.key(XK_Return);
        double took = 0;
        Shown main {};
        if (side.final) {
            for (;;) {
                const std::optional<Picture> now = look(side, pid, login, main, t0, 180);
                if (!now)
                    continue;
                if (side.mask.matches(*now, *side.final)) {
                    took = now_s() - t0;
                    break;
                }
                sleep_ms(1);
            }
        } else {
            took = learn(side, pid, login, main, t0);
        }
        finish(pid, main, end, side);
        if (perf > 0)
            ::waitpid(perf, nullptr, 0);
        return took;
    }

private:
    pid_t launch(const Side& side)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("DISPLAY", m_x.name().c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::setenv("HOME", QFile::encodeName(m_home).constData(), 1);
            ::unsetenv("QT_ACCESSIBILITY");
            ::unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
            const int fd = ::open(side.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(side.exe.c_str()));
            for (const std::string& arg : side.args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(side.exe.c_str(), argv.data());
            ::_exit(127);
        }
        bench::g_child = pid;
        return pid;
    }

    Shown wait_window(pid_t pid, Window other)
    {
        const double t0 = now_s();
        while (now_s() - t0 < 120) {
            for (const Shown& w : m_x.windows_of(pid))
                if (w.id != other)
                    return w;
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                bench::g_child = -1;
                std::fprintf(stderr, "the process ended before it showed a window: %s %d\n",
                             WIFSIGNALED(status) ? "signal" : "exit code",
                             WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
                std::exit(1);
            }
            sleep_ms(2);
        }
        fail("no window came up");
    }

    // Until the window has stood still for a moment, painted.
    void wait_still(const Shown& window)
    {
        Picture last = m_x.grab(window);
        for (int same = 0; same < 5;) {
            sleep_ms(20);
            Picture now = m_x.grab(window);
            same = now == last ? same + 1 : 0;
            last = std::move(now);
        }
    }

    // What the main window shows now; nothing while there is none yet. A
    // window not finished `limit` seconds after Return ends the run.
    std::optional<Picture> look(const Side& side, pid_t pid, const Shown& login, Shown& main, double t0, double limit)
    {
        if (now_s() - t0 > limit)
            timed_out(side, main, pid);
        if (!pick_main(pid, login, main)) {
            sleep_ms(1);
            return std::nullopt;
        }
        return m_x.grab(main);
    }

    // The process's largest window other than the login window.
    bool pick_main(pid_t pid, const Shown& login, Shown& main)
    {
        bool found = false;
        for (const Shown& w : m_x.windows_of(pid))
            if (w.id != login.id && (!found || w.width * w.height > main.width * main.height)) {
                main = w;
                found = true;
            }
        return found;
    }

    // The finished window: the last change after which it stood still for
    // STILL seconds; then what changes while it stands still is left out.
    double learn(Side& side, pid_t pid, const Shown& login, Shown& main, double t0)
    {
        constexpr double STILL = 2.5;
        // Where each picture the window showed is kept, when asked for.
        const QString frames = qEnvironmentVariable("PROCESS_START_FRAMES");
        Picture last;
        double changed = 0;
        std::vector<double> changes;
        for (;;) {
            std::optional<Picture> seen = look(side, pid, login, main, t0, 300);
            if (!seen)
                continue;
            Picture& now = *seen;
            const double t = now_s();
            if (now != last) {
                if (!frames.isEmpty())
                    QImage(reinterpret_cast<const uchar*>(now.pixels.data()), now.width, now.height,
                           QImage::Format_RGB32)
                        .save(frames + QStringLiteral("/%1-%2.png").arg(side.label).arg(changes.size()));
                last = std::move(now);
                changed = t;
                changes.push_back(t - t0);
            } else if (t - changed > STILL) {
                break;
            }
            sleep_ms(1);
        }
        side.final = last;
        for (int i = 0; i < 20; ++i) {
            sleep_ms(50);
            side.mask.add(*side.final, m_x.grab(main));
        }
        std::printf("  %s: the window changed at", qPrintable(side.label));
        for (const double c : changes)
            std::printf(" %.3f", c);
        std::printf(" s; %zu of %zu pixels change while it stands still\n", side.mask.count(), last.pixels.size());
        return changed - t0;
    }

    [[noreturn]] void timed_out(const Side& side, const Shown& main, pid_t pid)
    {
        const QString path = m_home + QStringLiteral("/unfinished.png");
        if (main.id) {
            const Picture now = m_x.grab(main);
            QImage(reinterpret_cast<const uchar*>(now.pixels.data()), now.width, now.height, QImage::Format_RGB32)
                .save(path);
        }
        ::kill(pid, SIGKILL);
        std::fprintf(stderr, "%s never showed its finished window; what it showed is in %s\n", qPrintable(side.label),
                     qPrintable(path));
        std::exit(1);
    }

    void finish(pid_t pid, const Shown& main, End end, const Side& side)
    {
        if (end == End::Kill)
            ::kill(pid, SIGKILL);
        else if (end == End::Term)
            ::kill(pid, SIGTERM);
        else
            m_x.close(main);
        const double t0 = now_s();
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) != pid) {
            if (now_s() - t0 > 120) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                bench::g_child = -1;
                std::fprintf(stderr, "%s did not end when asked to\n", qPrintable(side.label));
                return;
            }
            sleep_ms(5);
        }
        bench::g_child = -1;
        if (end == End::Quit && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
            std::fprintf(stderr, "%s ended with status %d\n", qPrintable(side.label), status);
    }

    bench::XDisplay& m_x;
    QString m_home;
};

struct Figures {
    std::vector<double> ours;
    std::vector<double> plain;
    std::vector<double> ratios;
};

void print(const char* what, int records, const Figures& f)
{
    const double a = median(f.ours);
    const double b = median(f.plain);
    std::printf("%s, %d records: program %.3f s, floor %.3f s (medians of %zu); ratio of the medians %.2fx, median of "
                "the round ratios %.2fx; slowest program start %.3f s; load %s\n",
                what, records, a, b, f.ours.size(), a / b, median(f.ratios),
                *std::max_element(f.ours.begin(), f.ours.end()), qPrintable(bench::load_average()));
    std::fflush(stdout);
}

Side program_side(const QString& folder, const QString& label)
{
    Side side;
    side.label = label;
    side.exe = QFile::encodeName(folder + QStringLiteral("/tovalen")).toStdString();
    side.before = "\n" + PASSWORD;
    side.log = QFile::encodeName(folder + QStringLiteral("/bench-output.txt")).toStdString();
    return side;
}

Side floor_side(const QString& folder)
{
    storage::override_app_dir(folder);
    storage::set_ledger(QString::fromUtf8(storage::LEDGER_DEFAULT));
    Side side;
    side.label = QStringLiteral("floor");
    side.exe = PLAIN_WINDOW;
    side.args = { QFile::encodeName(storage::db_file()).toStdString(),
                  QFile::encodeName(storage::app_file(storage::dir_name(ACCOUNT))).toStdString(),
                  storage::INFO_FILE, std::to_string(bench::WORK_SHEET) };
    side.log = QFile::encodeName(folder + QStringLiteral("/bench-floor.txt")).toStdString();
    return side;
}

// Program and floor in turn, which first changing every round; `before`
// ends a run of the program as the kind asks, untimed, before each timed one.
Figures alternate(Rounds& rounds, Side& program, Side& floor, Rounds::End before,
                  const std::function<void()>& fresh = {})
{
    Figures f;
    const auto ours = [&] {
        if (before != Rounds::End::Quit)
            rounds.run(program, before);
        if (fresh)
            fresh();
        return rounds.run(program, Rounds::End::Quit);
    };
    if (!program.final)
        ours();
    if (!floor.final)
        rounds.run(floor, Rounds::End::Quit);
    for (int round = 0; round < ROUNDS; ++round) {
        double a = 0;
        double b = 0;
        if (round % 2 == 0) {
            a = ours();
            b = rounds.run(floor, Rounds::End::Quit);
        } else {
            b = rounds.run(floor, Rounds::End::Quit);
            a = ours();
        }
        f.ours.push_back(a);
        f.plain.push_back(b);
        f.ratios.push_back(a / b);
        std::printf("    round %d: program %.3f s, floor %.3f s (%.2fx), load %s\n", round + 1, a, b, a / b,
                    qPrintable(bench::load_average()));
        std::fflush(stdout);
    }
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    QString keep;
    std::vector<int> sizes;
    std::vector<int> first_sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--keep" && i + 1 < argc)
            keep = QDir(QString::fromLocal8Bit(argv[++i])).absolutePath();
        else if (arg == "--rounds" && i + 1 < argc)
            ROUNDS = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--first" && i + 1 < argc)
            first_sizes.push_back(std::atoi(argv[++i]));
        else
            sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty() && first_sizes.empty()) {
        sizes = { 1000, 10000, 100000 };
        first_sizes = { 10000 };
    }
    QTemporaryDir temp;
    const QString base = keep.isEmpty() ? temp.path() : keep;
    QTemporaryDir home;

    bench::XDisplay x;
    if (!x.start())
        fail("no Xvfb could be started (bench/setup.sh installs what the display benchmarks need)");
    std::printf("display %s, load %s\n", x.name().c_str(), qPrintable(bench::load_average()));
    Rounds rounds(x, home.path());

    for (const int records : sizes) {
        const QString folder = base + QStringLiteral("/start-%1").arg(records);
        build_normal(folder, records);
        install_program(folder);
        set_up_settings(folder);
        Side program = program_side(folder, QStringLiteral("program"));
        Side floor = floor_side(folder);
        std::printf("%d records:\n", records);
        const Figures normal = alternate(rounds, program, floor, Rounds::End::Quit);
        print("start", records, normal);
        const Figures killed = alternate(rounds, program, floor, Rounds::End::Kill);
        print("start after a kill", records, killed);
        const Figures ended = alternate(rounds, program, floor, Rounds::End::Term);
        print("start after the logout's signal", records, ended);
        std::printf("%d records: the start after a kill %.2fx the normal start, after the logout's signal %.2fx "
                    "(medians; target at most 2x)\n",
                    records, median(killed.ours) / median(normal.ours), median(ended.ours) / median(normal.ours));
    }
    for (const int records : first_sizes) {
        const QString older = base + QStringLiteral("/older-%1").arg(records);
        const QString folder = base + QStringLiteral("/first-%1").arg(records);
        build_older(older, records);
        const auto fresh = [&] {
            copy_folder(older, folder);
            install_program(folder);
            set_up_settings(folder);
        };
        fresh();
        Side program = program_side(folder, QStringLiteral("first start"));
        // The other side: the normal start of a ledger of the same size.
        const QString normal_folder = base + QStringLiteral("/start-%1").arg(records);
        build_normal(normal_folder, records);
        install_program(normal_folder);
        set_up_settings(normal_folder);
        Side normal = program_side(normal_folder, QStringLiteral("normal start"));
        std::printf("%d records, first start of this version on what an older one left, against the normal start:\n",
                    records);
        const Figures f = alternate(rounds, program, normal, Rounds::End::Quit, fresh);
        const double typical = median(f.ours);
        const double slowest = *std::max_element(f.ours.begin(), f.ours.end());
        std::printf("first start, %d records: %.3f s, the normal start %.3f s (medians of %zu): %.2fx; slowest first "
                    "start %.3f s, %.2fx the median first start and %.2fx the normal start (target: never over 2x); "
                    "load %s\n",
                    records, typical, median(f.plain), f.ours.size(), typical / median(f.plain), slowest,
                    slowest / typical, slowest / median(f.plain), qPrintable(bench::load_average()));
    }
    std::printf("load average: %s\n", qPrintable(bench::load_average()));
    return 0;
}
