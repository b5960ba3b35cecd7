// A sub-account's figures against the master's own, on a generated ledger of
// 40,000 records in 2 sheets served on 127.0.0.1: a sheet switch of the
// records model onto a 20,000-record sheet, and one cell edit through the
// model, each through RemoteStore and through LocalStore, alternating; medians.

#include "bench_ledger.h"
#include "bench_timing.h"
#include "lan/remote_store.h"
#include "lan/server.h"
#include "mainwin/columns.h"
#include "mainwin/records_model.h"
#include "mainwin/store_calls.h"
#include "storage/auth.h"
#include "storage/files.h"
#include "storage/info_file.h"
#include "storage/paths.h"
#include "storage/registry.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int RECORDS = 40000;
constexpr int SHEETS = 2;
constexpr int SWITCHES = 11;
constexpr int EDITS = 101;

// The machine is shared: each figure says how busy it was meanwhile.
using bench::load_average;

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
    storage::override_app_dir(dir.path());
    storage::set_ledger(QString::fromUtf8(storage::LEDGER_DEFAULT));
    storage::init_db();
    storage::set_account(QStringLiteral("测试"));
    bench::generate_ledger(RECORDS, SHEETS);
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
    std::printf("ledger: %d records in %d sheets; service on %s\n", RECORDS, SHEETS, qPrintable(lan::bind_addr()));

    mainwin::RecordModel remote_model(1, calls(remote));
    mainwin::RecordModel local_model(1, calls(local));

    // Each switch goes to the other sheet, so every run is a real switch.
    {
        std::vector<double> remote_times;
        std::vector<double> local_times;
        for (int i = 0; i < SWITCHES; ++i) {
            const qint64 to = i % 2 ? 1 : 2;
            remote_times.push_back(bench::ms([&] { remote_model.set_sheet(to); }));
            local_times.push_back(bench::ms([&] { local_model.set_sheet(to); }));
        }
        const double r = bench::median(remote_times);
        const double l = bench::median(local_times);
        std::printf("sheet switch to 20,000 records: sub-account %.0f ms; master %.0f ms; ratio %.2fx (target <= 3x); "
                    "load average %s\n",
                    r, l, r / l, qPrintable(load_average()));
    }

    // One remark edit with its snapshot, on rows whose folders exist already.
    {
        remote_model.set_sheet(1);
        local_model.set_sheet(1);
        const int col = mainwin::view_col(mainwin::COL_REMARK);
        for (int row = 0; row < 2 * EDITS; ++row)
            storage::sync_info_file(remote_model.record_id(row));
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
                    r / l, qPrintable(load_average()));
    }
    remote->close();
    lan::stop();
    return 0;
}
