// The master's service on a machine that gives the program no more threads
// (the user's thread limit reached, pthread_create failing with EAGAIN): a
// connection that finds no thread is answered 503 and the service goes on; a
// service that cannot start its threads says so instead of starting.

#include "../storage/support_thread_limit.h"
#include "support_lan.h"

#include "lan/connection_threads.h"
#include "lan/remote_store.h"

#include <QtTest>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace test_support;

namespace {

const QString SERVICE_FULL = QStringLiteral("主账号的服务同时连着的电脑太多了，请稍后再试");

} // namespace

class TestThreadLimit : public QObject {
    Q_OBJECT

private slots:
    void a_connection_without_a_thread_is_refused_and_the_service_goes_on();
    void the_library_queue_serves_without_a_thread();
    void the_service_does_not_start_without_threads();
    void a_sub_accounts_request_without_a_thread_is_made_here();
};

// What the service answered within a second to a connection that sent the
// head of a request with the token and not yet its body: nothing while the
// service waits for the body, which holds a thread (a whole request is
// answered and closed, and its thread goes back to wait for the next).
std::string reply_on(int sock, const QString& token)
{
    const std::string request = "POST /api/records/update HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token.toStdString()
        + "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n";
    ::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
    timeval tv { 1, 0 };
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    char buf[4096];
    ssize_t n = 0;
    while (out.find("\r\n\r\n") == std::string::npos && (n = ::recv(sock, buf, sizeof buf, 0)) > 0)
        out.append(buf, size_t(n));
    return out;
}

// Peers (each from an address of its own) keep their requests waiting for
// their bodies, so each keeps its thread, until one comes for which no thread is idle and none can
// start: it is answered 503 in the service's words. Once they let go the
// service serves as ever.
void TestThreadLimit::a_connection_without_a_thread_is_refused_and_the_service_goes_on()
{
    Master master;
    const QString token = master.login(QStringLiteral("老板"));
    QVERIFY(!token.isEmpty());
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::vector<int> held;
        std::string refused;
        {
            NoThreads none;
            for (int i = 0; i < 32 && refused.empty(); ++i) {
                const std::string from = "127.0.0." + std::to_string(i + 2);
                const int sock = connect_local(master.port, from.c_str());
                QVERIFY(sock >= 0);
                std::string reply = reply_on(sock, token);
                if (reply.starts_with("HTTP/1.1 503")) {
                    char buf[4096];
                    ssize_t n = 0;
                    while ((n = ::recv(sock, buf, sizeof buf, 0)) > 0) // the service closes it
                        reply.append(buf, size_t(n));
                    refused = reply;
                    ::close(sock);
                } else {
                    QVERIFY2(reply.empty(), reply.c_str());
                    held.push_back(sock);
                }
            }
            QVERIFY(none.refused() > 0);
        }
        for (const int sock : held)
            ::close(sock);
        QVERIFY2(QString::fromStdString(refused).contains(SERVICE_FULL), refused.c_str());
        // The refusal let go of its slot and the service still runs.
        QVERIFY(!master.login(QStringLiteral("老板")).isEmpty());
    }
}

// The library's own queue runs a job here when no thread can start, and
// try_enqueue hands the job back untouched.
void TestThreadLimit::the_library_queue_serves_without_a_thread()
{
    lan::ConnectionThreads queue(4, "test-lan");
    NoThreads none;
    std::thread::id ran_on;
    queue.enqueue([&] { ran_on = std::this_thread::get_id(); });
    QVERIFY(ran_on == std::this_thread::get_id());
    int served = 0;
    std::function<void()> job = [&] { ++served; };
    QVERIFY(!queue.try_enqueue(job));
    QVERIFY(job);
    QCOMPARE(served, 0);
    QVERIFY(none.refused() >= 2);
    queue.shutdown();
}

// The sub-account's request runs on a thread of its own only to keep its
// window drawn: with none to be had it is made on the calling thread. The
// master answers on the thread its login left idle, once that thread is back
// from closing the login's connection: until then it says it is full.
void TestThreadLimit::a_sub_accounts_request_without_a_thread_is_made_here()
{
    Master master;
    const QString token = master.login(QStringLiteral("老板"));
    QVERIFY(!token.isEmpty());
    QTemporaryDir cache;
    lan::RemoteStore store(QStringLiteral("127.0.0.1:%1").arg(master.port), token, cache.path());
    NoThreads none;
    std::vector<storage::SheetRow> sheets;
    for (int attempt = 0;; ++attempt) {
        try {
            sheets = store.fetch_sheets();
            break;
        } catch (const std::exception& e) {
            if (attempt == 100 || !QString::fromUtf8(e.what()).contains(SERVICE_FULL))
                QFAIL(e.what());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    QVERIFY(none.refused() > 0);
    QCOMPARE(int(sheets.size()), 1);
    QCOMPARE(sheets.front().id, master.sheet1);
}

void TestThreadLimit::the_service_does_not_start_without_threads()
{
    Ledger ledger;
    {
        NoThreads none;
        const auto [ok, text] = lan::start(QStringLiteral("127.0.0.1"), 0);
        QVERIFY(!ok);
        QVERIFY2(text.endsWith(QStringLiteral("：这台电脑不让程序再开线程了（线程数到了上限），关掉一些程序再试")), qPrintable(text));
        QVERIFY(!lan::running());
    }
    // Nothing of the failed start is left in the way of the next one.
    const auto [ok, text] = lan::start(QStringLiteral("127.0.0.1"), 0);
    QVERIFY2(ok, qPrintable(text));
    lan::stop();
}

QTEST_GUILESS_MAIN(TestThreadLimit)
#include "test_thread_limit.moc"
