#include "support_hostile_peers.h"
#include "support_lan.h"

#include "lan/remote_store.h"

#include <QElapsedTimer>
#include <QUrl>

#include <poll.h>

#include <cerrno>

#include <atomic>
#include <thread>
#include <vector>

using namespace test_support;
using storage::ordered_json;

namespace {

double seconds_since(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

void send_text(int sock, const std::string& text)
{
    ::send(sock, text.data(), text.size(), MSG_NOSIGNAL);
}

// What the server sends until it closes the connection, or until the wait runs out.
struct Received {
    std::string bytes;
    bool closed = false; // the server ended the connection
};

Received receive(int sock, double wait_seconds)
{
    Received out;
    QElapsedTimer timer;
    timer.start();
    char buf[65536];
    for (;;) {
        const int left = int((wait_seconds - seconds_since(timer)) * 1000);
        if (left <= 0)
            return out;
        pollfd p { sock, POLLIN, 0 };
        if (::poll(&p, 1, left) <= 0)
            continue;
        const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
        if (n <= 0) {
            out.closed = true;
            return out;
        }
        out.bytes.append(buf, size_t(n));
    }
}

int status_of(const std::string& reply)
{
    return reply.starts_with("HTTP/1.1 ") ? std::atoi(reply.c_str() + 9) : 0;
}

QString error_of(const std::string& reply)
{
    const size_t cut = reply.find("\r\n\r\n");
    if (cut == std::string::npos)
        return QString();
    const ordered_json body = ordered_json::parse(reply.substr(cut + 4), nullptr, false);
    return body.is_object() ? storage::from_json_string(body.value("error", ordered_json())) : QString();
}

// Connections that hold the service without finishing a request: silent ones
// send nothing, dripping ones a header line every half second.
class Loiterers {
public:
    Loiterers(int port, int silent, int dripping)
    {
        for (int i = 0; i < silent + dripping; ++i) {
            const int sock = connect_local(port);
            if (sock < 0)
                qFatal("could not connect");
            (i < silent ? m_silent : m_dripping).push_back(sock);
        }
        for (const int sock : m_dripping)
            send_text(sock, "GET /api/sheets HTTP/1.1\r\nHost: x\r\n");
        m_drip = std::thread([this] {
            for (int n = 0; !m_done; ++n) {
                for (const int sock : m_dripping)
                    send_text(sock, "X-Drip-" + std::to_string(n) + ": 1\r\n");
                for (int i = 0; i < 5 && !m_done; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~Loiterers()
    {
        m_done = true;
        m_drip.join();
        for (const int sock : m_silent)
            ::close(sock);
        for (const int sock : m_dripping)
            ::close(sock);
    }
    const std::vector<int>& silent() const { return m_silent; }
    void close_silent(size_t count)
    {
        for (size_t i = 0; i < count && !m_silent.empty(); ++i) {
            ::close(m_silent.back());
            m_silent.pop_back();
        }
    }

private:
    std::vector<int> m_silent;
    std::vector<int> m_dripping;
    std::atomic<bool> m_done { false };
    std::thread m_drip;
};

std::string post_head(const std::string& path, long long length, const QString& token = QString())
{
    const std::string auth = token.isEmpty() ? std::string() : "Authorization: Bearer " + token.toStdString() + "\r\n";
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::string get_head(const std::string& target, const QString& token)
{
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token.toStdString() + "\r\n\r\n";
}

// A file of the master's own root large enough to outlast every buffer on the way; its path.
QString big_file(qint64 bytes)
{
    const QString rel = QStringLiteral("2026-01月/大文件/大.pdf");
    write_bytes(storage::root() + u'/' + rel, QByteArray(bytes, 'x'));
    return rel;
}

// A connection from `from` that has sent a request head and part of its body.
int half_sent(int port, const char* from, const std::string& path, const QString& token)
{
    const int sock = connect_local(port, from);
    if (sock >= 0)
        send_text(sock, post_head(path, 1000, token) + "{\"name\": ");
    return sock;
}

// A reader with a small window that takes one byte every 100 ms until the
// service ends the connection or `most` seconds pass: the bytes it took, and
// the seconds until the end (`most` when there was none).
std::pair<size_t, double> read_slowly(int sock, double most)
{
    QElapsedTimer timer;
    timer.start();
    size_t taken = 0;
    char byte = 0;
    while (seconds_since(timer) < most) {
        pollfd p { sock, POLLIN, 0 };
        if (::poll(&p, 1, 100) > 0 && (p.revents & (POLLHUP | POLLERR)))
            break;
        const ssize_t n = ::recv(sock, &byte, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            break;
        if (n > 0)
            ++taken;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return { taken, seconds_since(timer) };
}

// A sub-account logs in and reads its one record within its own time-out; "" when it did, else why not.
QString logs_in_and_reads_in_time(const Master& m)
{
    QElapsedTimer timer;
    timer.start();
    try {
        const lan::RemoteLoginResult login
            = lan::RemoteLogin::login(QStringLiteral("127.0.0.1:%1").arg(m.port), QStringLiteral("小王"), PWD);
        if (login.store->fetch_records(m.sheet1).rows.size() != 1)
            return QStringLiteral("the record was not read");
    } catch (const storage::StoreError& e) {
        return e.text();
    }
    return seconds_since(timer) < lan::TIMEOUT ? QString() : QStringLiteral("took %1 s").arg(seconds_since(timer));
}

} // namespace

class TestConnections : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        lan::set_peer_limit(0);
        lan::set_account_limit(0);
        lan::set_connection_limit(0);
        lan::set_io_timeout(0);
        lan::set_body_floor(0);
    }

    void loitering_connections_starve_nobody();
    void head_over_the_cap_refused_data();
    void head_over_the_cap_refused();
    void endless_head_is_cut_off();
    void slow_head_cut_at_the_deadline();
    void one_address_holds_a_few_connections();
    void full_service_refused_in_its_own_words();
    void bodies_have_a_deadline_data();
    void bodies_have_a_deadline();
    void hostile_bodies_shut_nobody_out_data();
    void hostile_bodies_shut_nobody_out();
    void one_account_holds_only_its_share();
    void an_account_with_a_password_shuts_nobody_out_data();
    void an_account_with_a_password_shuts_nobody_out();
    void slow_reader_of_a_download_is_cut();
    void account_that_goes_loses_its_connections_data();
    void account_that_goes_loses_its_connections();
    void refused_peer_reads_its_reply();
    void stop_shuts_every_connection_at_once();
};

// A sub-account logs in and reads its sheet with the client's own time-out
// while 64 silent and 16 dripping connections are open.
void TestConnections::loitering_connections_starve_nobody()
{
    lan::set_peer_limit(lan::MAX_CONNECTIONS); // every test peer is 127.0.0.1
    Master m;
    m.add_sub(QStringLiteral("小王"), QString());
    storage::insert_row(fields({ { "customer", "张三" } }), m.sheet1);
    Loiterers loiterers(m.port, 64, 16);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const lan::RemoteLoginResult login
        = lan::RemoteLogin::login(QStringLiteral("127.0.0.1:%1").arg(m.port), QStringLiteral("小王"), PWD);
    QCOMPARE(login.store->fetch_records(m.sheet1).rows.size(), size_t(1));
}

void TestConnections::head_over_the_cap_refused_data()
{
    QTest::addColumn<QByteArray>("head"); // sent whole, without the blank line that would end it
    QTest::addColumn<int>("status");
    const QByteArray line = "X-Filler: 0123456789012345678901234567890123456789\r\n";
    const QByteArray lines = line.repeated(1400);
    QTest::newRow("many lines") << "GET /api/sheets HTTP/1.1\r\nHost: x\r\n" + lines << 431;
    QTest::newRow("one long line") << "GET /api/sheets HTTP/1.1\r\nX-Long: " + QByteArray(70000, 'a') << 431;
    QTest::newRow("long request line") << "GET /" + QByteArray(70000, 'a') << 431;
    QTest::newRow("60 KiB that end") << "GET /api/sheets HTTP/1.1\r\nHost: x\r\n" + line.repeated(1150) + "\r\n" << 401;
}

void TestConnections::head_over_the_cap_refused()
{
    QFETCH(QByteArray, head);
    QFETCH(int, status);
    Master m;
    const int sock = connect_local(m.port);
    QVERIFY(sock >= 0);
    send_text(sock, head.toStdString());
    const Received got = receive(sock, 4);
    ::close(sock);
    QCOMPARE(status_of(got.bytes), status);
    QVERIFY(got.closed);
    QVERIFY2(!error_of(got.bytes).isEmpty(), got.bytes.c_str());
    QCOMPARE(m.get("/api/sheets").status, 401); // still serving
}

// A peer that never stops sending header lines is answered and cut off, not read forever.
void TestConnections::endless_head_is_cut_off()
{
    Master m;
    const int sock = connect_local(m.port);
    QVERIFY(sock >= 0);
    std::atomic<bool> cut { false };
    std::thread flood([&] {
        send_text(sock, "GET /api/sheets HTTP/1.1\r\n");
        const std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
        for (int i = 0; i < 100000 && !cut; ++i)
            if (::send(sock, line.data(), line.size(), MSG_NOSIGNAL) < 0)
                cut = true;
    });
    const Received got = receive(sock, 5);
    ::shutdown(sock, SHUT_RDWR);
    flood.join();
    ::close(sock);
    QVERIFY(got.closed);
    QCOMPARE(status_of(got.bytes), 431);
    QCOMPARE(m.get("/api/sheets").status, 401);
}

// One deadline for the whole head: a line every half second does not keep it open.
void TestConnections::slow_head_cut_at_the_deadline()
{
    Master m;
    const int sock = connect_local(m.port);
    QVERIFY(sock >= 0);
    QElapsedTimer timer;
    timer.start();
    std::atomic<bool> done { false };
    std::thread drip([&] {
        send_text(sock, "GET /api/sheets HTTP/1.1\r\n");
        for (int n = 0; !done && seconds_since(timer) < 8; ++n) {
            send_text(sock, "X-Drip-" + std::to_string(n) + ": 1\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    const Received got = receive(sock, 8);
    const double took = seconds_since(timer);
    done = true;
    drip.join();
    ::close(sock);
    QVERIFY(got.closed);
    QCOMPARE(status_of(got.bytes), 408);
    QVERIFY(!error_of(got.bytes).isEmpty());
    QVERIFY2(took > lan::HEAD_TIMEOUT - 0.5 && took < lan::HEAD_TIMEOUT + 2, qPrintable(QString::number(took)));
}

void TestConnections::one_address_holds_a_few_connections()
{
    Master m;
    Loiterers held(m.port, lan::MAX_PEER_CONNECTIONS, 0);
    wait_settled(m.port);

    const int over = connect_local(m.port);
    QVERIFY(over >= 0);
    const Received refused = receive(over, 2);
    ::close(over);
    QCOMPARE(status_of(refused.bytes), 503);
    QVERIFY(refused.closed);
    QVERIFY(!error_of(refused.bytes).isEmpty());

    // Room comes back as soon as the service sees some of them gone.
    held.close_silent(4);
    int status = 0;
    for (int i = 0; i < 20 && status != 401; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        status = m.get("/api/sheets").status;
    }
    QCOMPARE(status, 401);
    QVERIFY(!m.login("老板").isEmpty());
}

// Every slot is held by a request with a live token that is still sending:
// a computer with none open is told the service is full, not that it holds too many.
void TestConnections::full_service_refused_in_its_own_words()
{
    lan::set_peer_limit(2);
    lan::set_connection_limit(3);
    lan::set_body_floor(30); // the held requests stay within their time
    Master m;
    const QString token = m.login("老板");
    const State before = capture();
    wait_settled(m.port); // the login's connection no longer counts
    std::vector<int> held;
    for (const char* from : { "127.0.0.2", "127.0.0.2", "127.0.0.3" }) {
        held.push_back(connect_local(m.port, from));
        QVERIFY(held.back() >= 0);
        send_text(held.back(), post_head("/api/sheets/create", 100, token) + "{\"name\": ");
    }
    wait_settled(m.port);

    const auto refusal = [&](const char* from) {
        const int sock = connect_local(m.port, from);
        const Received got = receive(sock, 3);
        ::close(sock);
        return std::make_pair(status_of(got.bytes), error_of(got.bytes));
    };
    QCOMPARE(refusal("127.0.0.2"), std::make_pair(503, QStringLiteral("从这台电脑连进来的连接太多了，请稍后再试")));
    QCOMPARE(refusal("127.0.0.4"), std::make_pair(503, QStringLiteral("主账号的服务同时连着的电脑太多了，请稍后再试")));
    for (const int sock : held)
        ::close(sock);
    QVERIFY(capture() == before);
}

void TestConnections::bodies_have_a_deadline_data()
{
    QTest::addColumn<bool>("with_token");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("declared"); // bytes; a body of spaces after "{" is sent
    QTest::addColumn<int>("piece"); // bytes sent every 100 ms
    QTest::addColumn<int>("stop_after"); // bytes after which nothing more is sent; 0 for never
    QTest::addColumn<int>("status");
    QTest::addColumn<double>("by"); // seconds from the head the reply has come by at the latest
    // The floor is 1 s here; with a live token a body earns a second per 16 KiB
    // it has sent.
    QTest::newRow("live token, dripping") << true << QByteArray("/api/sheets/create") << 200 << 1 << 0 << 408 << 4.0;
    QTest::newRow("live token, 8 MiB dripping") << true << QByteArray("/api/records/update") << 8388608 << 1 << 0 << 408
                                               << 4.0;
    QTest::newRow("live token, 8 MiB crawling at 10 KiB/s") << true << QByteArray("/api/records/update") << 8388608
                                                           << 1024 << 0 << 408 << 8.0;
    QTest::newRow("live token, stalled after 64 KiB") << true << QByteArray("/api/records/update") << 8388608 << 8192
                                                     << 65536 << 408 << 8.0;
    QTest::newRow("login, dripping") << false << QByteArray("/api/login") << 1000 << 1 << 0 << 408 << 4.0;
    QTest::newRow("login over 4 KiB") << false << QByteArray("/api/login") << 1000000 << 1 << 0 << 413 << 2.0;
    QTest::newRow("edit without a token, 1 MB") << false << QByteArray("/api/records/update") << 1000000 << 1 << 0 << 401
                                               << 2.0;
    QTest::newRow("live token, 64 KiB at a fair pace") << true << QByteArray("/api/sheets/create") << 65536 << 8192 << 0
                                                      << 200 << 8.0;
}

// A body earns time by what it has sent only with a live token; any other
// gets the floor, and none at all beyond what the service reads of it. A
// stalled body is answered, not just dropped.
void TestConnections::bodies_have_a_deadline()
{
    QFETCH(bool, with_token);
    QFETCH(QByteArray, path);
    QFETCH(int, declared);
    QFETCH(int, piece);
    QFETCH(int, stop_after);
    QFETCH(int, status);
    QFETCH(double, by);
    lan::set_body_floor(1);
    // Above the longest password check under a sanitizer and a loaded machine,
    // which the idle cut would otherwise end.
    lan::set_io_timeout(10);
    Master m;
    const QString token = with_token ? m.login("老板") : QString();
    QVERIFY(!with_token || !token.isEmpty());
    const State before = capture();
    const int sock = connect_local(m.port, "127.0.0.2");
    QVERIFY(sock >= 0);
    QElapsedTimer timer;
    timer.start();
    std::atomic<bool> done { false };
    std::thread peer([&] {
        // A body that is a whole JSON object once all of it is in.
        std::string body = "{\"name\": \"新页\"" + std::string(size_t(declared), ' ');
        body.resize(size_t(declared) - 1);
        body += "}";
        send_text(sock, post_head(path.toStdString(), declared, token));
        const size_t end = stop_after > 0 ? size_t(stop_after) : body.size();
        for (size_t at = 0; at < end && !done && seconds_since(timer) < 10; at += size_t(piece)) {
            if (::send(sock, body.data() + at, std::min(end - at, size_t(piece)), MSG_NOSIGNAL) < 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        while (!done && seconds_since(timer) < 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    const Received got = receive(sock, by + 2);
    const double took = seconds_since(timer);
    done = true;
    peer.join();
    ::close(sock);
    QVERIFY2(got.closed, got.bytes.c_str());
    QCOMPARE(status_of(got.bytes), status);
    QVERIFY2(!error_of(got.bytes).isEmpty() || status == 200, got.bytes.c_str());
    QVERIFY2(took < by, qPrintable(QString::number(took)));
    if (status != 200)
        QVERIFY(capture() == before);
    QCOMPARE(m.get("/api/sheets").status, 401); // still serving
}

void TestConnections::hostile_bodies_shut_nobody_out_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::newRow("login declaring 1 MB") << QByteArray::fromStdString(post_head("/api/login", 1000000));
    QTest::newRow("login declaring 3 KB") << QByteArray::fromStdString(post_head("/api/login", 3000));
    QTest::newRow("edit without a token declaring 1 MB")
        << QByteArray::fromStdString(post_head("/api/records/update", 1000000));
}

// Four other computers hold every slot of the service with bodies that drip
// in; a sub-account still logs in and reads its sheet within its own time-out.
void TestConnections::hostile_bodies_shut_nobody_out()
{
    QFETCH(QByteArray, head);
    lan::set_peer_limit(4);
    lan::set_connection_limit(16);
    Master m;
    m.add_sub(QStringLiteral("小王"), QString());
    storage::insert_row(fields({ { "customer", "张三" } }), m.sheet1);
    const HostilePeers attack(m.port, head.toStdString(), 4, 4, std::chrono::milliseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    for (int i = 0; i < 3; ++i) {
        const QString failed = logs_in_and_reads_in_time(m);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }
}

// The requests of one account hold its share of the slots: its next one is
// refused, its login too, while another account still gets in; a slot it
// gives back is its own again.
void TestConnections::one_account_holds_only_its_share()
{
    lan::set_account_limit(2);
    lan::set_body_floor(30); // the held requests stay within their time
    Master m;
    m.add_sub(QStringLiteral("小李"), QString());
    m.add_sub(QStringLiteral("小王"), QString());
    const QString token = m.login(QStringLiteral("小李"));
    const State before = capture();
    std::vector<int> held;
    for (const char* from : { "127.0.0.2", "127.0.0.3" }) {
        held.push_back(half_sent(m.port, from, "/api/sheets/create", token));
        QVERIFY(held.back() >= 0);
    }
    wait_settled(m.port);

    const int third = half_sent(m.port, "127.0.0.4", "/api/sheets/create", token);
    const Received refused = receive(third, 3);
    ::close(third);
    QCOMPARE(status_of(refused.bytes), 503);
    QCOMPARE(error_of(refused.bytes), QStringLiteral("这个账号同时连着的连接太多了，请稍后再试"));
    const Reply login = m.post("/api/login", { { "name", "小李" }, { "pwd", "secret123" } });
    QCOMPARE(login.status, 503);
    QCOMPARE(login.error(), QStringLiteral("这个账号同时连着的连接太多了，请稍后再试"));
    QVERIFY(!m.login(QStringLiteral("小王")).isEmpty());

    ::close(held.back());
    held.pop_back();
    QString again;
    for (int i = 0; i < 40 && again.isEmpty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        again = m.login(QStringLiteral("小李"));
    }
    QVERIFY(!again.isEmpty());
    for (const int sock : held)
        ::close(sock);
    QVERIFY(capture() == before);
}

void TestConnections::an_account_with_a_password_shuts_nobody_out_data()
{
    QTest::addColumn<bool>("readers");
    QTest::newRow("8 MiB edits crawling in") << false;
    QTest::newRow("a download read crawling out") << true;
}

// From four addresses, one sub-account without any right fills every slot
// with its token: bodies that crawl in, or a large file read one byte at a
// time. Another sub-account still logs in and reads its sheet in its time.
void TestConnections::an_account_with_a_password_shuts_nobody_out()
{
    QFETCH(bool, readers);
    lan::set_peer_limit(4);
    lan::set_account_limit(8);
    lan::set_connection_limit(16);
    Master m;
    m.add_sub(QStringLiteral("小李"), QString());
    m.add_sub(QStringLiteral("小王"), QString());
    storage::insert_row(fields({ { "customer", "张三" } }), m.sheet1);
    const QString token = m.login(QStringLiteral("小李"));
    const std::string head = readers
        ? get_head("/api/file?rel=" + QUrl::toPercentEncoding(big_file(16 * 1024 * 1024)).toStdString(), token)
        : post_head("/api/records/update", 8 * 1024 * 1024, token);
    const HostilePeers attack(m.port, head, 4, 4, std::chrono::milliseconds(readers ? 100 : 2000),
                              readers ? HostilePeers::Mode::ReadSlowly : HostilePeers::Mode::DripBody);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    for (int i = 0; i < 3; ++i) {
        const QString failed = logs_in_and_reads_in_time(m);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }
}

// A reader that takes a download a byte at a time is cut once it falls
// behind the pace, long before the reply would stall for the idle time.
void TestConnections::slow_reader_of_a_download_is_cut()
{
    lan::set_body_floor(1);
    Master m;
    const QString token = m.login(QStringLiteral("老板"));
    const qint64 size = 8 * 1024 * 1024;
    const QString rel = big_file(size);
    const int sock = connect_from(m.port, "127.0.0.2", 4096);
    QVERIFY(sock >= 0);
    send_text(sock, get_head("/api/file?rel=" + QUrl::toPercentEncoding(rel).toStdString(), token));
    const auto [taken, took] = read_slowly(sock, 20);
    ::close(sock);
    QVERIFY2(took < 10, qPrintable(QString::number(took)));
    QVERIFY(qint64(taken) < size);
    QCOMPARE(m.get("/api/sheets", {}, token).status, 200); // still serving
}

void TestConnections::account_that_goes_loses_its_connections_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("deleted") << "deleted";
    QTest::newRow("new password") << "password";
    QTest::newRow("new rights") << "rights";
    QTest::newRow("service stopped") << "stop";
}

// A sub-account holds a body half sent, a download half read, and a whole
// request waiting for the service: once the master deletes it, gives it a
// new password or new rights, or stops, every one of them ends at once and
// none is carried out.
void TestConnections::account_that_goes_loses_its_connections()
{
    QFETCH(QString, change);
    lan::set_body_floor(30);
    Master m;
    m.add_sub(QStringLiteral("小李"), QStringLiteral("sheet_add"));
    const QString token = m.login(QStringLiteral("小李"));
    const QString rel = big_file(8 * 1024 * 1024);
    const State before = capture();

    const int body = half_sent(m.port, "127.0.0.2", "/api/sheets/create", token);
    const int download = connect_from(m.port, "127.0.0.3", 4096);
    QVERIFY(body >= 0 && download >= 0);
    send_text(download, get_head("/api/file?rel=" + QUrl::toPercentEncoding(rel).toStdString(), token));
    Reply waiting;
    std::thread in_flight;
    {
        // The service is busy: the whole request waits for it.
        std::lock_guard busy(lan::service_mutex());
        in_flight = std::thread([&] { waiting = m.post("/api/sheets/create", { { "name", "在途" } }, token); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        wait_settled(m.port);

        QElapsedTimer timer;
        timer.start();
        if (change == QLatin1String("stop"))
            lan::stop();
        else
            change_user(QStringLiteral("小李"), change);
        QVERIFY(timer.elapsed() < 1000);
    }
    in_flight.join();
    QVERIFY2(waiting.status != 200, waiting.body.c_str());

    send_text(body, "\"晚到\"}" + std::string(1000, ' '));
    const Received rest = receive(body, 2);
    QVERIFY(rest.closed);
    QVERIFY2(status_of(rest.bytes) != 200, rest.bytes.c_str());
    const auto [taken, took] = read_slowly(download, 5);
    QVERIFY2(took < 4, qPrintable(QString::number(took)));
    ::close(body);
    ::close(download);

    State after = capture();
    std::erase_if(after.rows, [](const std::string& r) { return r.starts_with("users|"); });
    State expected = before;
    std::erase_if(expected.rows, [](const std::string& r) { return r.starts_with("users|"); });
    QVERIFY(after == expected);
}

// A computer over its address's cap writes its whole request, as a client
// does, before it reads: the request is taken off it, not reset midway, and
// the refusal reaches it.
void TestConnections::refused_peer_reads_its_reply()
{
    lan::set_peer_limit(2);
    Master m;
    std::vector<int> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(connect_local(m.port, "127.0.0.2"));
        QVERIFY(held.back() >= 0);
    }
    wait_settled(m.port);

    for (int round = 0; round < 5; ++round) {
        const int sock = connect_local(m.port, "127.0.0.2");
        QVERIFY(sock >= 0);
        const std::string request = post_head("/api/login", 200000) + std::string(200000, ' ');
        bool written = true;
        for (size_t at = 0; at < request.size() && written; at += 16384) {
            written = ::send(sock, request.data() + at, std::min<size_t>(16384, request.size() - at), MSG_NOSIGNAL) > 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const Received got = receive(sock, 3);
        ::close(sock);
        QVERIFY(written);
        QCOMPARE(status_of(got.bytes), 503);
        QCOMPARE(error_of(got.bytes), QStringLiteral("从这台电脑连进来的连接太多了，请稍后再试"));
    }
    for (const int sock : held)
        ::close(sock);
}

// Silent, dripping and half-sent requests are all cut at once; the half-sent
// one, finished after the stop, is never carried out.
void TestConnections::stop_shuts_every_connection_at_once()
{
    Master m;
    const QString token = m.login("老板");
    const State before = capture();
    Loiterers loiterers(m.port, 8, 4);
    const int half = connect_local(m.port);
    QVERIFY(half >= 0);
    send_text(half, "POST /api/sheets/create HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token.toStdString()
                  + "\r\nContent-Length: 16\r\n\r\n{\"name\": ");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    QElapsedTimer timer;
    timer.start();
    lan::stop();
    const double took = seconds_since(timer);
    QVERIFY2(took < 0.5, qPrintable(QString::number(took)));

    send_text(half, "\"晚到\"}");
    const Received rest = receive(half, 1);
    ::close(half);
    QVERIFY(rest.closed);
    QVERIFY(rest.bytes.empty() || status_of(rest.bytes) != 200);
    for (const int sock : loiterers.silent())
        QVERIFY(receive(sock, 1).closed);
    QVERIFY(capture() == before);
}

QTEST_GUILESS_MAIN(TestConnections)
#include "test_connections.moc"
