// The start-up passes on a machine that gives this process no more threads
// (the user's thread limit reached): every new thread fails the way the
// system fails it, and the passes do their work on the calling thread.

#include "support_ledger.h"
#include "support_thread_limit.h"

#include "platform/threads.h"
#include "storage/calc_hooks.h"
#include "storage/info_restore.h"
#include "storage/info_sync.h"
#include "storage/store.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QtTest>

#include <atomic>
#include <thread>

using namespace storage;
using namespace test_support;

class TestThreadLimit : public QObject {
    Q_OBJECT

private slots:
    void snapshot_pass_without_threads_writes_every_snapshot()
    {
        Ledger ledger;
        // More records than one slice of the pass, so the next one is read ahead.
        const int count = 2500;
        add_customers(ledger, count);

        QSet<QString> strays;
        {
            NoThreads none;
            try {
                QVERIFY(sync_all_info(&strays).ok());
            } catch (const std::exception& e) {
                QFAIL(e.what());
            }
            QVERIFY(none.refused() > 0);
        }

        const DirNames dirs = fetch_attach_dirs();
        QCOMPARE(int(dirs.size()), count);
        int snapshots = 0;
        for (const auto& [rid, rel] : dirs)
            if (QFileInfo(ledger.own() + u'/' + rel + QStringLiteral("/记录信息.txt")).isFile())
                ++snapshots;
        QCOMPARE(snapshots, count);
    }

    // Enough snapshots for the restore to share them out; the states it
    // writes beside its other work are written all the same.
    void restore_without_threads_takes_every_record_and_state()
    {
        Ledger ledger;
        const int count = 300;
        add_customers(ledger, count);
        set_calc_hooks([](qint64 rid, int line) { return rid % 3 == 0 && line == 0 ? QStringList { "强险=100" } : QStringList(); },
                       {}, {});
        sync_all_info();
        std::vector<std::pair<qint64, CalcLines>> restored;
        std::vector<qint64> cleared;
        set_calc_hooks({}, [&](const std::vector<std::pair<qint64, CalcLines>>& states, const std::vector<qint64>& ids) {
            restored = states;
            cleared = ids;
            return int(states.size());
        });

        RestoreStats stats;
        {
            NoThreads none;
            try {
                stats = restore_from_info();
            } catch (const std::exception& e) {
                QFAIL(e.what());
            }
            QVERIFY(none.refused() > 0);
        }

        QCOMPARE(stats.records, count);
        QCOMPARE(stats.calc, count / 3);
        QCOMPARE(int(cleared.size()), count);
        QCOMPARE(int(restored.size()), count / 3);
        const CalcLines line { { 1, { "结算1-强险=100" } } };
        for (const auto& [rid, calc] : restored)
            QCOMPARE(calc, line);
        QCOMPARE(int(fetch_attach_dirs().size()), count);
    }

    // The LAN reply reads every record's folder beside the sheet's rows; with
    // no thread to read them on, it reads them after the rows.
    void sheet_read_for_a_reply_without_threads_names_every_folder()
    {
        Ledger ledger;
        const int count = 50;
        add_customers(ledger, count);
        sync_all_info();

        RecordsFetch fetched;
        {
            NoThreads none;
            try {
                fetched = fetch_records(ledger.first_sheet(), FolderScope::LedgerText);
            } catch (const std::exception& e) {
                QFAIL(e.what());
            }
            QVERIFY(none.refused() > 0);
        }

        QCOMPARE(int(fetched.rows.size()), count);
        const DirNames dirs = fetch_attach_dirs();
        QCOMPARE(fetched.ledger_dirs.entries.size(), dirs.size());
        for (const LedgerDirs::Entry& entry : fetched.ledger_dirs.entries)
            QCOMPARE(QString::fromUtf8(fetched.ledger_dirs.path(entry)), dirs.at(entry.id));
    }
};

QTEST_GUILESS_MAIN(TestThreadLimit)
#include "test_thread_limit.moc"
