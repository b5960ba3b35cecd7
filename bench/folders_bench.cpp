// Folder naming for a large ledger: names from fields, free paths over a growing
// taken set, and the folder map read from the ledger. Each figure is printed for
// several sizes, so that its growth can be read off (the target is linear).

#include "storage/files.h"
#include "storage/paths.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace storage;

namespace {

const char* const CUSTOMERS[] = { "李", "王", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴" };

// Fields of record i; about one record in ten shares its name with another.
std::vector<Value> record_fields(int i)
{
    std::vector<Value> values(FIELD_COUNT);
    const int twin = i % 10 == 9 ? i - 1 : i;
    values[0] = QStringLiteral("20%1-%2-%3").arg(20 + twin % 8).arg(1 + twin % 12).arg(1 + twin % 28);
    values[1] = QString::fromUtf8(CUSTOMERS[twin % 10]) + QString::number(twin / 10);
    values[3] = QStringLiteral("鲁B%1").arg(10000 + twin, 5, 10, QChar(u'0'));
    values[4] = QStringLiteral("家用车");
    values[5] = QStringLiteral("平安");
    return values;
}

void print(const char* what, int n, qint64 ns)
{
    std::printf("%-34s n=%7d  %9.1f ms  %7.2f us/record\n", what, n, double(ns) / 1e6, double(ns) / 1e3 / n);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 1;
    override_app_dir(tmp.path());
    set_ledger(QStringLiteral("Tovalen.db"));
    init_db();
    set_account(QStringLiteral("甲"));

    const int sizes[] = { 10000, 50000, 100000 };
    for (const int n : sizes) {
        std::vector<DirRel> rels;
        rels.reserve(std::size_t(n));
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < n; ++i)
            rels.push_back(dir_rel_from(record_fields(i)));
        print("dir_rel_from", n, timer.nsecsElapsed());

        QSet<QString> taken;
        taken.reserve(n);
        timer.restart();
        for (const DirRel& rel : rels)
            taken.insert(unique_rel(rel.month, rel.name, taken, QString()));
        print("unique_rel over the taken set", n, timer.nsecsElapsed());
        if (taken.size() != n)
            std::printf("  !! %lld distinct paths for %d records\n", qlonglong(taken.size()), n);
    }

    // The folder map of ledgers of the same sizes.
    int stored = 0;
    for (const int n : sizes) {
        {
            SQLite::Database db = get_conn();
            SQLite::Transaction tx(db);
            SQLite::Statement st(db, "INSERT INTO records (record_date, customer, attach_dir, sheet_id) VALUES (?, ?, ?, 1)");
            for (; stored < n; ++stored) {
                const std::vector<Value> values = record_fields(stored);
                const DirRel rel = dir_rel_from(values);
                st.bind(1, values[0].to_text().toStdString());
                st.bind(2, values[1].to_text().toStdString());
                st.bind(3, (rel.month + u'/' + rel.name + u'-' + QString::number(stored)).toStdString());
                st.exec();
                st.reset();
            }
            tx.commit();
        }
        QElapsedTimer timer;
        timer.start();
        const auto dirs = fetch_attach_dirs();
        print("fetch_attach_dirs", n, timer.nsecsElapsed());
        if (int(dirs.size()) != n)
            std::printf("  !! %zu paths read for %d records\n", dirs.size(), n);
    }
    return 0;
}
