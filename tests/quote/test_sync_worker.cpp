// The quote sheets' background worker on a machine that gives the program no
// more threads: the jobs run on the caller's thread, still one after another
// in the order queued, and the worker starts its thread once one is to be had.

#include "../storage/support_thread_limit.h"

#include "quote/sync_worker.h"

#include <QtTest>

#include <thread>
#include <vector>

class TestSyncWorker : public QObject {
    Q_OBJECT

private slots:
    // The first slot: no job has started the worker's thread before it.
    void jobs_without_a_thread_run_here_in_order()
    {
        std::vector<int> order;
        std::vector<std::thread::id> ran_on;
        {
            test_support::NoThreads none;
            quote::run_serial([&] {
                order.push_back(1);
                ran_on.push_back(std::this_thread::get_id());
                // Queued by a running job: after it, not inside it.
                quote::run_serial([&] { order.push_back(3); });
                order.push_back(2);
            });
            quote::run_serial([&] { order.push_back(4); });
            QVERIFY(quote::wait_serial_idle(1000));
            QVERIFY(none.refused() > 0);
        }
        QCOMPARE(order, (std::vector<int> { 1, 2, 3, 4 }));
        QVERIFY(ran_on.front() == std::this_thread::get_id());

        // With threads again, the worker has its own.
        quote::run_serial([&] { ran_on.push_back(std::this_thread::get_id()); });
        QVERIFY(quote::wait_serial_idle(5000));
        QCOMPARE(int(ran_on.size()), 2);
        QVERIFY(ran_on.back() != std::this_thread::get_id());
    }
};

QTEST_GUILESS_MAIN(TestSyncWorker)
#include "test_sync_worker.moc"
