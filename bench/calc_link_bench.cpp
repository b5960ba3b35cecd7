// Calculator figures on generated ledgers with a heavy user's states (both
// sides of every 10th record, as the calculator saves them, put where an
// older version kept them and moved out by the program's first start): one
// calculator save (the state's write and the bound record's snapshot
// rewrite), as the calculator makes it while the user types, on ledgers of
// 1,000 and 100,000 records (target: at most 1.5 times), and the first save
// after an edit in the table. Each ledger is open in a process of its own, as
// the program has one ledger open: the parent asks the two in turn for one
// save each. And the start-up snapshot refresh with a heavy user's states on
// both sides of 10,000 records (every row filled in; 13.7 MB as the older
// settings file held them) against the same refresh without states (target:
// at most 1.3 times), and
// the pass's reading of those states from their store against QSettings
// reading them off the older settings file that held them (target: not
// slower). The states are the ledger's. Runs alternate between the two sides of each ratio; medians are printed.

#include "bench_ledger.h"
#include "bench_states.h"
#include "bench_timing.h"
#include "calc/calc_dialog.h"
#include "mainwin/calc_link.h"
#include "mainwin/columns.h"
#include "mainwin/records_model.h"
#include "mainwin/settings.h"
#include "storage/calc_states.h"
#include "storage/columns.h"
#include "storage/files.h"
#include "storage/info_file.h"
#include "storage/json_text.h"
#include "storage/ledger_file.h"
#include "storage/paths.h"
#include "storage/records.h"
#include "storage/schema.h"
#include "storage/sheets.h"
#include "storage/store.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using namespace storage;

namespace {

using bench::median;
using bench::put_states;
using bench::seconds;
using bench::varied_state;

// A program folder of its own with a ledger of `records` records in one
// sheet, each with its folder, and a heavy user's settings; snapshots are
// left to the first sync.
struct Folder {
    QTemporaryDir dir;

    explicit Folder(int records)
    {
        enter();
        init_db();
        SQLite::Database db = get_conn();
        SQLite::Transaction tx(db);
        SQLite::Statement row(db, "INSERT INTO records (id, record_date, customer, plate_no, channel, insurance_company, "
                                  "channel_settle, customer_settle, profit, sheet_id, attach_dir) "
                                  "VALUES (?, '2026-05-01', ?, ?, '平安', '人保', 300, 200, 100, ?, ?)");
        const qint64 sheet = fetch_sheets().front().id;
        const QString own = root();
        for (qint64 id = 1; id <= records; ++id) {
            const QString rel = QStringLiteral("2026-05月/2026-05-01-客户%1-鲁B%1").arg(id);
            QDir().mkpath(own + QLatin1Char('/') + rel.section(QLatin1Char('/'), 0, 0));
            ::mkdir(QFile::encodeName(own + QLatin1Char('/') + rel).constData(), 0755);
            row.bind(1, int64_t(id));
            row.bind(2, QStringLiteral("客户%1").arg(id).toStdString());
            row.bind(3, QStringLiteral("鲁B%1").arg(id).toStdString());
            row.bind(4, int64_t(sheet));
            row.bind(5, rel.toStdString());
            row.exec();
            row.reset();
        }
        tx.commit();
        bench::generate_settings(sheet);
    }
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    // Points the program's folder, ledger, account and settings here.
    void enter() const
    {
        override_app_dir(dir.path());
        set_ledger(QString::fromUtf8(LEDGER_DEFAULT));
        set_account(QStringLiteral("基准"));
        mainwin::reset_settings();
        mainwin::get_settings();
    }
};

// A calculator bound to the last record of the ledger, as the main window binds it.
struct Bound {
    Folder folder;
    std::unique_ptr<mainwin::RecordModel> model;
    std::unique_ptr<mainwin::CalcLink> link;
    QLineEdit* amount = nullptr;
    int typed = 0;

    explicit Bound(int records)
        : folder(records)
    {
        const auto [size, moved] = put_states(records, 10);
        std::fprintf(stderr, "%d records: the states of every 10th moved out of %.1f MB of settings in %.2f s\n",
                     records, size, moved);
        mainwin::StoreCalls store(std::make_shared<LocalStore>(), [](const StoreError& e) {
            std::fprintf(stderr, "store error: %s\n", e.what());
        });
        model = std::make_unique<mainwin::RecordModel>(fetch_sheets().front().id, store);
        mainwin::WindowContext context { store, Session(QStringLiteral("基准")), model.get(), nullptr, nullptr, {}, {} };
        link = std::make_unique<mainwin::CalcLink>(context);
        link->open_calc(QString::fromLatin1(calc::CUSTOMER), { model->record_count() - 1 }, { 0 });
        amount = link->dialog()->findChild<QLineEdit*>(QStringLiteral("amount_qiang"));
        save(); // the first save writes the snapshot file itself
    }
    double save()
    {
        amount->setText(QString::number(1000 + ++typed));
        return seconds([&] { link->dialog()->flush(); });
    }
    // An edit of the bound record's remark in the table, then a save.
    double save_after_edit()
    {
        const int row = model->record_count() - 1;
        model->setData(model->index(row, mainwin::view_col(COL_REMARK)), QStringLiteral("备注 %1").arg(++typed));
        return save();
    }
};

// One side of the save figures: builds its ledger, says "ready", then answers
// each line on stdin ("save" or "edit") with the seconds that one save took.
int save_side(int records)
{
    // As the program runs: the snapshot shows the states, so a save rewrites it.
    mainwin::install_calc_hooks();
    Bound bound(records);
    std::printf("ready\n");
    std::fflush(stdout);
    char line[32];
    while (std::fgets(line, sizeof line, stdin)) {
        const double t = line[0] == 'e' ? bound.save_after_edit() : bound.save();
        std::printf("%.9f\n", t);
        std::fflush(stdout);
    }
    return 0;
}

struct Side {
    QProcess process;

    explicit Side(int records)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(), { QStringLiteral("save-side"), QString::number(records) });
        if (read_line() != "ready")
            std::fprintf(stderr, "a save side did not start\n");
    }
    ~Side()
    {
        process.closeWriteChannel();
        process.waitForFinished(-1);
    }
    QByteArray read_line()
    {
        while (!process.canReadLine())
            if (!process.waitForReadyRead(-1))
                return {};
        return process.readLine().trimmed();
    }
    double ask(const char* what)
    {
        process.write(what);
        process.write("\n");
        process.waitForBytesWritten(-1);
        return read_line().toDouble();
    }
};

void save_figures()
{
    std::printf("generating ledgers of 1,000 and 100,000 records ...\n");
    std::fflush(stdout);
    Side small(1000);
    Side large(100000);
    // The two sides asked in turn; the medians of each.
    const auto asked = [&](const char* what, int rounds) {
        std::vector<double> small_runs;
        std::vector<double> large_runs;
        for (int i = 0; i < rounds; ++i) {
            small_runs.push_back(small.ask(what));
            large_runs.push_back(large.ask(what));
        }
        return std::pair(median(small_runs), median(large_runs));
    };
    const auto [a, b] = asked("save", 15);
    std::printf("one calculator save, 1,000 records:   %.3f ms\n", a * 1e3);
    std::printf("one calculator save, 100,000 records: %.3f ms\n", b * 1e3);
    std::printf("ratio: %.2fx (target at most 1.5x)\n", b / a);

    const auto [c, d] = asked("edit", 9);
    std::printf("the first save after an edit in the table, 1,000 records:   %.3f ms\n", c * 1e3);
    std::printf("the first save after an edit in the table, 100,000 records: %.3f ms (%.2fx, target at most 1.5x)\n",
                d * 1e3, d / c);
    std::printf("load average: %s\n", qPrintable(bench::load_average()));
}

// A heavy user's state: every row of the calculator filled in, a hand-edited
// rebate now and then and a longer note; as the INI file of an older version
// held them, both sides of 10,000 records come to about 13.7 MB.
QString full_state(qint64 id, bool company)
{
    const auto text = [](double v) { return QString::number(v, 'f', v == std::floor(v) ? 0 : 2).toStdString(); };
    const auto row = [&](double amount, double rate, bool manual) {
        return calc::CalcState { { "amount", text(amount) },
                                 { "rate", text(rate) },
                                 { "comm", manual ? text(amount * rate / 100 - 1) : "" },
                                 { "manual", manual } };
    };
    calc::CalcState rows = calc::CalcState::object();
    rows["qiang"] = row(900 + double(id % 400), 4, false);
    rows["cheshui"] = { { "amount", text(double(300 + id % 60)) } };
    rows["shangye"] = row(2000 + double(id) * 1.5, company ? 25 + double(id % 7) : 18 + double(id % 5), id % 9 == 0);
    rows["feiche"] = row(double(100 + id % 200), 30, false);
    rows["feiche2"] = row(double(80 + id % 90), 25, id % 11 == 0);
    rows["feiche3"] = row(double(50 + id % 70), 20, false);
    rows["red"] = { { "amount", id % 4 == 0 ? text(double(50 + id % 100)) : "" } };
    calc::CalcState state = calc::CalcState::object();
    state["tax"] = id % 5 == 0 ? calc::TAX_DEDUCT : calc::TAX_NONE;
    state["rows"] = rows;
    state["note"] = QStringLiteral("车主：客户%1，鲁B%1；续保客户，记得提前一个月联系，驾意险另算").arg(id).toStdString();
    return compact_json_text(state);
}

void refresh_figures(int rounds)
{
    const int records = 10000;
    std::printf("generating two ledgers of %d records, one with calculator states ...\n", records);
    std::fflush(stdout);
    mainwin::install_calc_hooks();
    Folder with(records);
    // The older settings file is kept aside for the other side of the reading.
    {
        QSettings& settings = mainwin::get_settings();
        for (qint64 id = 1; id <= records; ++id) {
            settings.setValue(mainwin::calc_key(id, 0, QString::fromLatin1(calc::CUSTOMER)), full_state(id, false));
            settings.setValue(mainwin::calc_key(id, 0, QString::fromLatin1(calc::COMPANY)), full_state(id, true));
        }
        mainwin::flush_settings();
    }
    const QString older = with.dir.filePath(QStringLiteral("older.ini"));
    QFile::copy(with.path(mainwin::SETTINGS_FILE), older);
    mainwin::reset_settings();
    {
        SQLite::Database db = get_conn();
        db.exec("DROP TABLE calc_states");
    }
    mainwin::move_calc_states();
    sync_all_info();
    Folder without(records);
    sync_all_info();

    std::printf("timing %d alternating rounds ...\n", rounds);
    std::fflush(stdout);
    std::vector<double> with_runs;
    std::vector<double> without_runs;
    for (int i = 0; i < rounds; ++i) {
        with.enter();
        with_runs.push_back(seconds([] { sync_all_info(); }));
        without.enter();
        without_runs.push_back(seconds([] { sync_all_info(); }));
    }
    const double a = median(with_runs);
    const double b = median(without_runs);
    std::printf("start-up snapshot refresh, states on %d records: %.3f s\n", records, a);
    std::printf("start-up snapshot refresh, no states:            %.3f s\n", b);
    std::printf("ratio: %.2fx (target at most 1.3x)\n", a / b);
    std::printf("load average: %s\n", qPrintable(bench::load_average()));

    // What the pass reads of the states: every state of the ledger, from the ledger.
    with.enter();
    const QString group = mainwin::calc_group(1).section(QLatin1Char('/'), 0, -2) + QLatin1Char('/');
    std::vector<double> store_runs;
    std::vector<double> file_runs;
    size_t lines = 0;
    for (int i = 0; i < rounds; ++i) {
        store_runs.push_back(seconds([&] {
            SQLite::Database db = get_conn();
            SQLite::Transaction tx(db);
            each_calc_state(db, std::nullopt, std::nullopt, [&](qint64, int, std::string_view, std::string_view text) {
                lines += text.empty() ? 0 : 1;
            });
        }));
        file_runs.push_back(seconds([&] {
            QSettings settings(older, QSettings::IniFormat);
            settings.beginGroup(group.chopped(1));
            for (const QString& key : settings.allKeys())
                lines += settings.value(key).toString().isEmpty() ? 0 : 1;
            settings.endGroup();
        }));
    }
    const double c = median(store_runs);
    const double d = median(file_runs);
    std::printf("the pass's %d states read from the ledger:                  %.1f ms\n", records * 2, c * 1e3);
    std::printf("the same states read off the older settings file (%.1f MB): %.1f ms\n",
                double(QFileInfo(older).size()) / 1e6, d * 1e3);
    std::printf("ratio: %.2fx (target at most 1x; %zu read)\n", c / d, lines);
    std::printf("load average: %s\n", qPrintable(bench::load_average()));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // An argument "save" or "refresh" runs only that part; "refresh N" times N rounds (a profile needs more).
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (only == QLatin1String("save-side") && argc > 2)
        return save_side(std::atoi(argv[2]));
    if (only.isEmpty() || only == QLatin1String("save"))
        save_figures();
    if (only.isEmpty() || only == QLatin1String("refresh"))
        refresh_figures(argc > 2 && only == QLatin1String("refresh") ? std::max(7, std::atoi(argv[2])) : 7);
    return 0;
}
