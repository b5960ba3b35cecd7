// Starting threads on a machine that gives no more of them: the work comes
// back to the caller, and the pools run or refuse it; none of it ends the program.

#include "../storage/support_thread_limit.h"

#include "platform/threads.h"

#include <QTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using test_support::NoThreads;

class TestThreads : public QObject {
    Q_OBJECT

private slots:
    void a_started_thread_runs_the_work_under_its_name()
    {
        std::string name;
        std::thread::id ran_on;
        auto thread = platform::start_thread("test-named", [&] {
            char buf[16] = {};
            pthread_getname_np(pthread_self(), buf, sizeof buf);
            name = buf;
            ran_on = std::this_thread::get_id();
        }, [](auto&) { QFAIL("no thread started"); });
        QVERIFY(thread);
        thread->join();
        QCOMPARE(name, std::string("test-named"));
        QVERIFY(ran_on != std::this_thread::get_id());
    }

    // The fallback gets the work as it was, what it holds included.
    void without_threads_the_work_comes_back()
    {
        NoThreads none;
        auto held = std::make_unique<int>(7);
        int ran = 0;
        bool fell_back = false;
        auto thread = platform::start_thread("test-refused", [held = std::move(held), &ran] { ran += *held; }, [&](auto& work) {
            fell_back = true;
            work();
        });
        QVERIFY(!thread);
        QVERIFY(fell_back);
        QCOMPARE(ran, 7);
        QVERIFY(none.refused() > 0);
        // RUN_HERE is that fallback.
        auto again = platform::start_thread<std::jthread>("test-here", [&] { ran = -1; }, platform::RUN_HERE);
        QVERIFY(!again);
        QCOMPARE(ran, -1);
    }

    // A pool with no thread to take a job refuses it to try_run and runs it
    // here for run; a job behind a busy thread waits for it.
    void a_pool_without_threads_refuses_or_runs_here()
    {
        platform::WorkThreads pool(4, "test-pool");
        std::mutex mutex;
        std::condition_variable cv;
        bool release = false;
        std::atomic<bool> busy_started = false;
        std::thread::id busy_thread;
        pool.run([&] {
            busy_thread = std::this_thread::get_id();
            busy_started = true;
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return release; });
        });
        for (int i = 0; i < 500 && !busy_started; ++i)
            QTest::qWait(10);
        QVERIFY(busy_started);

        NoThreads none;
        int kept = 0;
        std::function<void()> refused = [&kept] { ++kept; };
        QVERIFY(!pool.try_run(refused));
        QVERIFY(refused); // left as it was, for the caller
        refused();
        QCOMPARE(kept, 1);

        // Behind the busy thread: run by it once it is done.
        std::atomic<bool> queued_ran = false;
        std::thread::id queued_on;
        pool.run([&] {
            queued_on = std::this_thread::get_id();
            queued_ran = true;
        });
        QVERIFY(!queued_ran);
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        cv.notify_all();
        for (int i = 0; i < 500 && !queued_ran; ++i)
            QTest::qWait(10);
        QVERIFY(queued_ran);
        QVERIFY(queued_on == busy_thread);

        // A pool with no thread at all runs it here.
        platform::WorkThreads empty(2, "test-empty");
        std::thread::id ran_on;
        empty.run([&] { ran_on = std::this_thread::get_id(); });
        QVERIFY(ran_on == std::this_thread::get_id());
        QVERIFY(none.refused() >= 2);
    }
};

QTEST_GUILESS_MAIN(TestThreads)
#include "test_threads.moc"
