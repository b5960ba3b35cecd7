// A sub-account's figures against the master's own, on a heavy user's ledger
// of 100,000 records in 20 sheets (calculator states, order lines, folders
// and photos; sheet 1 holds 20,000 of them, sheet 2 4,211) served on
// 127.0.0.1: a sheet switch of the records model onto each of those sheets
// through RemoteStore against the master's raw SQLite fetch of the sheet
// (target at most 3x), with the longest the window's thread went without
// taking an event meanwhile (target at most 100 ms), and the master's own
// switch through LocalStore for reference; and one cell edit through the
// model, through RemoteStore and through LocalStore. Alternating; medians,
// with the load average.

#include "bench_ledger.h"
#include "bench_sheets.h"
#include "bench_timing.h"
#include "lan/remote_store.h"
#include "lan/server.h"
#include "mainwin/columns.h"
#include "mainwin/records_model.h"
#include "mainwin/store_calls.h"
#include "storage/auth.h"
#include "storage/files.h"
#include "storage/paths.h"
#include "storage/registry.h"

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int RECORDS = bench::HEAVY_RECORDS;
constexpr int SHEETS = bench::HEAVY_SHEETS;
constexpr qint64 BIG_SHEET = 1;
constexpr qint64 MID_SHEET = 2;
constexpr int MID_SHEET_RECORDS = 4211;
constexpr qint64 OTHER_SHEET = 3;
constexpr int SWITCHES = 11;
constexpr int EDITS = 101;
constexpr auto SETTLE = std::chrono::milliseconds(300);

mainwin::StoreCalls calls(std::shared_ptr<storage::DataStore> store)
{
    return mainwin::StoreCalls(std::move(store), [](const storage::StoreError& e) {
        std::fprintf(stderr, "store error: %s\n", qPrintable(e.text()));
        std::exit(1);
    });
}

// The longest the window's thread went without taking a posted event while
// it ran a step: a thread of its own posts one, waits until it is taken, and
// posts the next.
class FreezeProbe {
public:
    FreezeProbe()
        : m_thread([this] { run(); })
    {
    }
    ~FreezeProbe()
    {
        m_stop = true;
        m_thread.join();
    }
    // The longest wait, in ms, while step ran.
    double during(const std::function<void()>& step)
    {
        m_worst = 0;
        m_on = true;
        step();
        QApplication::processEvents();
        m_on = false;
        return double(m_worst.load()) / 1e6;
    }

private:
    void run()
    {
        using Clock = std::chrono::steady_clock;
        while (!m_stop) {
            if (!m_on) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            auto taken = std::make_shared<std::atomic<bool>>(false);
            const auto posted = Clock::now();
            QMetaObject::invokeMethod(qApp, [taken] { *taken = true; }, Qt::QueuedConnection);
            while (!*taken && !m_stop)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            const auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - posted).count();
            if (m_on)
                m_worst = std::max<std::int64_t>(m_worst, waited);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_on { false };
    std::atomic<std::int64_t> m_worst { 0 };
    std::thread m_thread;
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir dir;
    QTemporaryDir cache;
    bench::open_ledger(dir.path(), QStringLiteral("测试"));
    std::printf("generating a heavy ledger of %d records ...\n", RECORDS);
    bench::generate_heavy_ledger(RECORDS, bench::BIG_SHEET_RECORDS);
    bench::cut_sheets({ { MID_SHEET, MID_SHEET_RECORDS } });
    const std::string ledger = QFile::encodeName(storage::db_file()).toStdString();
    storage::add_user(QStringLiteral("小王"), storage::hash_password(QStringLiteral("secret123")),
                      QString::fromLatin1(storage::ROLE_SUB), QStringLiteral("view_profit"));
    const auto [ok, text] = lan::start(QStringLiteral("127.0.0.1"), 0);
    if (!ok) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        return 1;
    }
    const lan::RemoteLoginResult login
        = lan::RemoteLogin::login(lan::bind_addr(), QStringLiteral("小王"), QStringLiteral("secret123"));
    auto remote = std::make_shared<lan::RemoteStore>(login.server, login.session.token, cache.path());
    auto local = std::make_shared<storage::LocalStore>();
    std::printf("ledger: %d records in %d sheets (sheet %lld of %d), states on every %dth, lines on every %dth, "
                "a photo in every %dth folder; service on %s\n",
                RECORDS, SHEETS, static_cast<long long>(BIG_SHEET), bench::BIG_SHEET_RECORDS, bench::STATE_EVERY,
                bench::LINES_EVERY, bench::PHOTO_EVERY, qPrintable(lan::bind_addr()));

    mainwin::RecordModel remote_model(OTHER_SHEET, calls(remote));
    mainwin::RecordModel local_model(OTHER_SHEET, calls(local));

    // Each timed switch comes from another sheet, so every run is a real switch.
    // A switch frees the sheet it leaves on a thread of its own; each timed
    // switch starts once the one before has done so, so that neither side
    // pays for the other's.
    const auto settled = [] { std::this_thread::sleep_for(SETTLE); };
    FreezeProbe probe;
    for (const auto& [sheet, size] : { std::pair(BIG_SHEET, bench::BIG_SHEET_RECORDS), std::pair(MID_SHEET, MID_SHEET_RECORDS) }) {
        std::vector<double> remote_times;
        std::vector<double> raw_times;
        std::vector<double> local_times;
        std::vector<double> ratios;
        std::vector<double> frozen;
        size_t fetched = 0;
        const auto remote_switch = [&, sheet = sheet, size = size] {
            double took = 0;
            frozen.push_back(probe.during([&] { took = bench::ms([&] { remote_model.set_sheet(sheet); }); }));
            if (remote_model.record_count() != size) {
                std::fprintf(stderr, "the sub-account shows %d records of %d\n", remote_model.record_count(), size);
                std::exit(1);
            }
            return took;
        };
        const auto raw = [&, sheet = sheet] { return bench::ms([&] { fetched = bench::raw_fetch(ledger, sheet); }); };
        for (int i = 0; i < SWITCHES; ++i) {
            double r = 0;
            double f = 0;
            if (i % 2 == 0) {
                r = remote_switch();
                settled();
                f = raw();
            } else {
                f = raw();
                r = remote_switch();
                settled();
            }
            local_times.push_back(bench::ms([&, sheet = sheet] { local_model.set_sheet(sheet); }));
            settled();
            remote_model.set_sheet(OTHER_SHEET);
            local_model.set_sheet(OTHER_SHEET);
            settled();
            remote_times.push_back(r);
            raw_times.push_back(f);
            ratios.push_back(r / f);
        }
        if (int(fetched) != size)
            std::printf("(the sheet holds %zu records)\n", fetched);
        const double r = bench::median(remote_times);
        const double f = bench::median(raw_times);
        std::printf("sheet switch to %zu records: sub-account %.1f ms; the master's raw fetch %.1f ms (medians of %d): "
                    "%.2fx, median of the round ratios %.2fx (target <= 3x); window thread held up at most %.0f ms, "
                    "median of the rounds' longest %.0f ms (target <= 100 ms); the master's own switch %.1f ms; "
                    "load average %s\n",
                    fetched, r, f, SWITCHES, r / f, bench::median(ratios), *std::max_element(frozen.begin(), frozen.end()),
                    bench::median(frozen), bench::median(local_times), qPrintable(bench::load_average()));
    }

    // One remark edit with its snapshot, on rows whose folders exist already.
    {
        remote_model.set_sheet(BIG_SHEET);
        local_model.set_sheet(BIG_SHEET);
        const int col = mainwin::view_col(mainwin::COL_REMARK);
        std::vector<double> remote_times;
        std::vector<double> local_times;
        for (int i = 0; i < EDITS; ++i) {
            const QString typed = QStringLiteral("改过 %1").arg(i);
            remote_times.push_back(bench::ms([&] { remote_model.setData(remote_model.index(2 * i, col), typed); }));
            local_times.push_back(bench::ms([&] { local_model.setData(local_model.index(2 * i + 1, col), typed); }));
        }
        const double r = bench::median(remote_times);
        const double l = bench::median(local_times);
        std::printf("cell edit: sub-account %.2f ms; master %.2f ms; ratio %.2fx (target <= 3x); load average %s\n", r, l,
                    r / l, qPrintable(bench::load_average()));
    }
    remote->close();
    lan::stop();
    return 0;
}
