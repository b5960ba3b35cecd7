// The first start on a ledger whose records have no folders yet: the folder
// migration and the snapshot refresh of 10,000 records, against a plain loop
// that makes the same folders and writes the same files. Each side runs on a
// fresh copy of the same ledger, the two alternating round by round; medians
// are printed, also of the ratio within each round (the machine is shared).

#include "storage/database.h"
#include "storage/files.h"
#include "storage/info_file.h"
#include "storage/paths.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace storage;

namespace {

int RECORDS = 10000; // or the first argument
constexpr int SHEETS = 5;
constexpr int ROUNDS = 9;

double seconds(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Records as an older program left them: fields, money, remarks, no folders.
void generate()
{
    SQLite::Database db = get_conn();
    SQLite::Transaction tx(db);
    db.exec("DELETE FROM sheets");
    SQLite::Statement sheet(db, "INSERT INTO sheets (id, name, page_no) VALUES (?, ?, ?)");
    for (int s = 1; s <= SHEETS; ++s) {
        sheet.bind(1, s);
        sheet.bind(2, QStringLiteral("页面%1").arg(s).toStdString());
        sheet.bind(3, s);
        sheet.exec();
        sheet.reset();
    }
    SQLite::Statement row(db,
        "INSERT INTO records (record_date, customer, plate_no, vehicle_type, channel, insurance_company, "
        "channel_settle, customer_settle, profit, remark, sheet_id) VALUES (?, ?, ?, '家用车', '平安', '人保', ?, ?, ?, ?, ?)");
    for (int id = 1; id <= RECORDS; ++id) {
        const double company = 300.0 + double(id % 97);
        const double customer = 200.0 + double(id % 13);
        row.bind(1, QStringLiteral("2026-%1-%2").arg(id % 12 + 1).arg(id % 28 + 1).toStdString());
        row.bind(2, QStringLiteral("客户%1").arg(id % 3000).toStdString());
        row.bind(3, QStringLiteral("鲁B%1").arg(10000 + id).toStdString());
        row.bind(4, company);
        row.bind(5, customer);
        row.bind(6, company - customer);
        row.bind(7, id % 5 == 0 ? std::string("第一行\n第二行") : std::string());
        row.bind(8, 1 + id % SHEETS);
        row.exec();
        row.reset();
    }
    tx.commit();
}

// A program folder holding a copy of the generated ledger and an empty root.
struct Folder {
    QTemporaryDir dir;
    explicit Folder(const QString& ledger)
    {
        QFile::copy(ledger, QDir(dir.path()).filePath(QString::fromUtf8(LEDGER_DEFAULT)));
        override_app_dir(dir.path());
        set_ledger(QString::fromUtf8(LEDGER_DEFAULT));
        set_account(QStringLiteral("基准"));
    }
};

struct Written {
    QString rel;
    QByteArray snapshot;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        RECORDS = std::max(1, std::atoi(argv[1]));
    QTemporaryDir source;
    override_app_dir(source.path());
    set_ledger(QString::fromUtf8(LEDGER_DEFAULT));
    init_db();
    generate();
    const QString ledger = db_file();

    // What the start-up writes, taken once, for the plain loop to write again.
    std::vector<Written> files;
    {
        Folder f(ledger);
        init_db();
        migrate_attach_dirs();
        sync_all_info();
        const QString own = root();
        for (const auto& [id, rel] : fetch_attach_dirs()) {
            QFile file(rel_to_path(rel, own) + QStringLiteral("/记录信息.txt"));
            file.open(QIODevice::ReadOnly);
            files.push_back({ rel, file.readAll() });
        }
    }
    std::printf("%d records without folders, %zu folders and snapshots written\n", RECORDS, files.size());

    std::vector<double> ours;
    std::vector<double> plain;
    for (int round = 0; round < ROUNDS; ++round) {
        {
            Folder f(ledger);
            init_db(); // the login's part, not timed
            double parts[3] = {};
            ours.push_back(seconds([&] {
                parts[0] = seconds([] { remove_left_temps(); });
                parts[1] = seconds([] { migrate_attach_dirs(); });
                parts[2] = seconds([] { sync_all_info(); });
            }));
            std::printf("  (temp sweep %.3f s, migration %.3f s, snapshot refresh %.3f s)\n", parts[0], parts[1], parts[2]);
        }
        {
            Folder f(ledger);
            const QString own = root();
            plain.push_back(seconds([&] {
                for (const Written& w : files) {
                    const QString dir = rel_to_path(w.rel, own);
                    QDir().mkpath(dir);
                    QFile file(dir + QStringLiteral("/记录信息.txt"));
                    if (file.open(QIODevice::WriteOnly))
                        file.write(w.snapshot);
                }
            }));
        }
        std::printf("  round %d: start-up %.3f s, plain loop %.3f s\n", round + 1, ours.back(), plain.back());
        std::fflush(stdout);
    }
    std::vector<double> ratios;
    for (int i = 0; i < ROUNDS; ++i)
        ratios.push_back(ours[size_t(i)] / plain[size_t(i)]);
    const double a = median(ours);
    const double b = median(plain);
    std::printf("migration + snapshot refresh: %.3f s (median of %d)\n", a, ROUNDS);
    std::printf("plain folders and files:      %.3f s\n", b);
    std::printf("ratio of the medians: %.2fx; median of the round ratios: %.2fx (target <= 2x)\n", a / b,
                median(ratios));
    return 0;
}
