// A sub-account's figures against the master's own, on a heavy user's ledger
// of 100,000 records in 20 sheets (calculator states, order lines, photos;
// sheet 1 holds 20,000 of them) served on 127.0.0.1: a sheet switch of the
// records model onto the 20,000-record sheet, and one cell edit through the
// model, each through RemoteStore and through LocalStore, alternating;
// medians, with the load average.

#include "bench_ledger.h"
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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int RECORDS = bench::HEAVY_RECORDS;
constexpr int SHEETS = bench::HEAVY_SHEETS;
constexpr qint64 BIG_SHEET = 1;
constexpr qint64 OTHER_SHEET = 2;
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
    {
        std::vector<double> remote_times;
        std::vector<double> local_times;
        for (int i = 0; i < SWITCHES; ++i) {
            remote_times.push_back(bench::ms([&] { remote_model.set_sheet(BIG_SHEET); }));
            settled();
            local_times.push_back(bench::ms([&] { local_model.set_sheet(BIG_SHEET); }));
            settled();
            remote_model.set_sheet(OTHER_SHEET);
            local_model.set_sheet(OTHER_SHEET);
            settled();
        }
        const double r = bench::median(remote_times);
        const double l = bench::median(local_times);
        std::printf("sheet switch to 20,000 records: sub-account %.0f ms; master %.0f ms; ratio %.2fx (target <= 3x); "
                    "load average %s\n",
                    r, l, r / l, qPrintable(bench::load_average()));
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
