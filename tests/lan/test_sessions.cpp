#include "support_lan.h"

#include "lan/sessions.h"

#include <openssl/evp.h>

#include <QElapsedTimer>

#include <algorithm>
#include <thread>
#include <vector>

using namespace test_support;

namespace {

const QString BAD_LOGIN = QStringLiteral("用户名或密码不对");

QString throttled(int seconds)
{
    return QStringLiteral("登录失败次数太多，请 %1 秒后再试").arg(seconds);
}

Reply try_login(const Master& m, const char* name, const char* pwd)
{
    return m.post("/api/login", { { "name", name }, { "pwd", pwd } });
}

// The status of a login sent from the loopback address `from`.
int login_from(const Master& m, const std::string& name, const std::string& pwd, const char* from)
{
    const std::string body = R"({"name": ")" + name + R"(", "pwd": ")" + pwd + R"("})";
    const std::string reply = m.raw("POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size())
                                        + "\r\n\r\n" + body,
                                    10, from);
    return reply.starts_with("HTTP/1.1 ") ? std::atoi(reply.c_str() + 9) : 0;
}

// How many of `count` wrong guesses sent at once were checked (401) and how many refused unchecked (429).
std::pair<int, int> guess_at_once(const Master& m, int count)
{
    std::vector<int> statuses(size_t(count), 0);
    std::vector<std::thread> peers;
    for (int i = 0; i < count; ++i)
        peers.emplace_back([&, i] { statuses[size_t(i)] = try_login(m, "老板", "guess").status; });
    for (std::thread& t : peers)
        t.join();
    const auto checked = int(std::count(statuses.begin(), statuses.end(), 401));
    const auto refused = int(std::count(statuses.begin(), statuses.end(), 429));
    return { checked, refused };
}

// A stored hash of the password that takes this many rounds to check.
QString slow_hash(const QString& pwd, int rounds)
{
    const QByteArray salt(16, '\x5a');
    const QByteArray pass = pwd.toUtf8();
    QByteArray digest(32, '\0');
    PKCS5_PBKDF2_HMAC(pass.constData(), int(pass.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
                      int(salt.size()), rounds, EVP_sha256(), int(digest.size()),
                      reinterpret_cast<unsigned char*>(digest.data()));
    return QStringLiteral("sha256$%1$%2$%3")
        .arg(rounds)
        .arg(QString::fromLatin1(salt.toHex()), QString::fromLatin1(digest.toHex()));
}

// Rounds that take about `ms` to check on this build and machine: a sanitizer
// slows the derivation some thirtyfold, and a fixed count then ran into the
// service's idle cut.
int rounds_taking(int ms)
{
    constexpr int probe = 20000;
    QElapsedTimer timer;
    timer.start();
    slow_hash(PWD, probe);
    const qint64 took = std::max<qint64>(1, timer.elapsed());
    return int(std::clamp<qint64>(probe * ms / took, probe, 3000000));
}

} // namespace

class TestSessions : public QObject {
    Q_OBJECT

private slots:
    void shut_out_doubles_per_failure_data();
    void shut_out_doubles_per_failure();
    void throttled_login_is_answered_at_once_and_not_counted();
    void success_clears_the_address();
    void own_login_keeps_the_guesses_at_another_name_data();
    void own_login_keeps_the_guesses_at_another_name();
    void guesses_at_a_name_count_from_every_address();
    void guesses_sent_at_once_wait_their_turn();
    void login_in_flight_meets_a_revocation_data();
    void login_in_flight_meets_a_revocation();
};

void TestSessions::shut_out_doubles_per_failure_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<double>("wait");
    QTest::newRow("four are free") << 4 << 0.0;
    QTest::newRow("fifth") << 5 << 1.0;
    QTest::newRow("sixth") << 6 << 2.0;
    QTest::newRow("ninth") << 9 << 16.0;
    QTest::newRow("tenth") << 10 << 32.0;
    QTest::newRow("eleventh, capped") << 11 << 60.0;
    QTest::newRow("hundredth") << 100 << 60.0;
}

void TestSessions::shut_out_doubles_per_failure()
{
    QFETCH(int, failures);
    QFETCH(double, wait);
    lan::LoginThrottle throttle;
    double at = 1000;
    // Each failed attempt comes as soon as the address may try again.
    for (int i = 0; i < failures; ++i) {
        at += throttle.wait("10.0.0.7", QString(), at);
        QCOMPARE(throttle.attempt("10.0.0.7", QString(), at), 0.0);
    }
    QCOMPARE(throttle.wait("10.0.0.7", QString(), at), wait);
    if (wait > 0)
        QCOMPARE(throttle.attempt("10.0.0.7", QString(), at), wait); // refused, and not counted
    QCOMPARE(throttle.wait("10.0.0.7", QString(), at), wait);
    QCOMPARE(throttle.wait("10.0.0.7", QString(), at + wait), 0.0);
    QCOMPARE(throttle.wait("10.0.0.8", QString(), at), 0.0); // another computer is not held back
    // Failures older than ten minutes no longer count.
    QCOMPARE(throttle.attempt("10.0.0.7", QString(), at + 601), 0.0);
    QCOMPARE(throttle.wait("10.0.0.7", QString(), at + 601), 0.0);
}

// The right password from a shut-out address gets the wait at once, as a
// refusal the sub-account can read; those tries neither count nor are checked.
void TestSessions::throttled_login_is_answered_at_once_and_not_counted()
{
    FakeClock clock;
    Master m;
    for (int i = 0; i < 5; ++i)
        QCOMPARE(try_login(m, "老板", "guess").error(), BAD_LOGIN);

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 4; ++i) {
        const Reply r = try_login(m, "老板", "secret123");
        QCOMPARE(r.status, 429);
        QCOMPARE(r.error(), throttled(1));
        QCOMPARE(r.perm(), QString());
    }
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed()))); // no held connection

    clock.at += 1.0;
    QCOMPARE(try_login(m, "老板", "guess").status, 401); // the sixth failure: 2 s
    clock.at += 0.5;
    QCOMPARE(try_login(m, "老板", "secret123").error(), throttled(2)); // 1.5 s left, said as whole seconds
    clock.at += 1.5;
    QVERIFY(!m.login("老板").isEmpty());
}

void TestSessions::success_clears_the_address()
{
    FakeClock clock;
    Master m;
    for (int i = 0; i < 4; ++i)
        QCOMPARE(try_login(m, "老板", "guess").status, 401);
    QVERIFY(!m.login("老板").isEmpty());
    // The four before the success are forgotten: the fifth failure after it is the one that shuts out.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(try_login(m, "老板", "guess").error(), BAD_LOGIN);
    QCOMPARE(try_login(m, "老板", "secret123").error(), throttled(1));
}

void TestSessions::own_login_keeps_the_guesses_at_another_name_data()
{
    QTest::addColumn<QStringList>("names"); // guessed in turn
    QTest::newRow("the owner") << QStringList { "老板" };
    QTest::newRow("four names in turn") << QStringList { "老板", "小王", "小张", "小赵" };
}

// Four guesses at others' passwords, then the guesser's own good login, again
// and again: its login forgets only its own failures, so no more passwords
// are checked than the allowance.
void TestSessions::own_login_keeps_the_guesses_at_another_name()
{
    QFETCH(QStringList, names);
    FakeClock clock;
    Master m;
    for (const char* name : { "小李", "小王", "小张", "小赵" })
        m.add_sub(QString::fromUtf8(name), QString());
    int checked = 0;
    int refused = 0;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 4; ++i) {
            const std::string name = names.at(i % names.size()).toStdString();
            const int status = try_login(m, name.c_str(), "guess").status;
            checked += status == 401;
            refused += status == 429;
        }
        m.login(QStringLiteral("小李"));
    }
    QCOMPARE(checked, lan::LoginThrottle::FREE_FAILURES);
    QCOMPARE(refused, 16 - lan::LoginThrottle::FREE_FAILURES);
}

// Guesses at one name from many computers count together: the name is shut
// out everywhere, its right password too, while another name is not.
void TestSessions::guesses_at_a_name_count_from_every_address()
{
    FakeClock clock;
    Master m;
    m.add_sub(QStringLiteral("小王"), QString());
    m.add_sub(QStringLiteral("小张"), QString());
    const char* const peers[] = { "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6" };
    for (const char* from : peers)
        QCOMPARE(login_from(m, "小王", "guess", from), 401);
    QCOMPARE(login_from(m, "小王", "secret123", "127.0.0.7"), 429);
    QCOMPARE(login_from(m, "小张", "secret123", "127.0.0.7"), 200);
    clock.at += 1.0;
    QCOMPARE(login_from(m, "小王", "secret123", "127.0.0.7"), 200);
}

// Every guess takes its place in the count before its password is checked:
// of 32 sent together only the free ones are checked, then one per shut-out.
void TestSessions::guesses_sent_at_once_wait_their_turn()
{
    lan::set_peer_limit(64); // the connections of one burst may still be closing when the next comes
    FakeClock clock;
    Master m;
    const int burst = 32;
    QCOMPARE(guess_at_once(m, burst), std::make_pair(lan::LoginThrottle::FREE_FAILURES, burst - lan::LoginThrottle::FREE_FAILURES));
    for (const double shut_out : { 1.0, 2.0, 4.0, 8.0 }) {
        clock.at += shut_out;
        QCOMPARE(guess_at_once(m, burst), std::make_pair(1, burst - 1));
    }
    // From another computer the guessed name is shut out too, while another account is not held back.
    m.add_sub(QStringLiteral("小王"), QString());
    const auto login_from = [&](const std::string& name) {
        const std::string body = R"({"name": ")" + name + R"(", "pwd": "secret123"})";
        return m.raw("POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size())
                         + "\r\n\r\n" + body,
                     10, "127.0.0.2");
    };
    const std::string other = login_from("小王");
    QVERIFY2(other.starts_with("HTTP/1.1 200 "), other.c_str());
    const std::string guessed = login_from("老板");
    QVERIFY2(guessed.starts_with("HTTP/1.1 429 "), guessed.c_str());
    lan::set_peer_limit(0);
}

void TestSessions::login_in_flight_meets_a_revocation_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("deleted") << "deleted";
    QTest::newRow("new password") << "password";
    QTest::newRow("new rights") << "rights";
}

// The master deletes the user, or gives it a new password or new rights, while
// its login is checking the password: no token issued from the old row lives on.
void TestSessions::login_in_flight_meets_a_revocation()
{
    QFETCH(QString, change);
    Master m;
    storage::add_user(QStringLiteral("小王"), slow_hash(PWD, rounds_taking(1500)), QString::fromLatin1(storage::ROLE_SUB),
                      QStringLiteral("del_row"));
    Reply got;
    std::thread peer([&] { got = try_login(m, "小王", "secret123"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the row is read, the key derivation runs
    change_user(QStringLiteral("小王"), change);
    peer.join();

    if (change == QLatin1String("rights")) {
        // The password still holds: the login gets the rights as they are now.
        QCOMPARE(got.status, 200);
        QCOMPARE(storage::compact_json(got.json["perms"]), std::string("[]"));
        return;
    }
    QCOMPARE(got.status, 401);
    QCOMPARE(got.error(), BAD_LOGIN);
}

QTEST_GUILESS_MAIN(TestSessions)
#include "test_sessions.moc"
