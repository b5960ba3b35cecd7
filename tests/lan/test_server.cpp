/*
 * Runs the LAN service on loopback and checks what a client sees: status, headers, JSON and error
 * text. A typical test makes a Master, logs in for a token, sends a request with it and compares
 * the reply. Where a refusal must store nothing, the ledger is captured before and after and
 * compared. Requests an ordinary client would not send, such as an unknown method or a half-sent
 * body, go out as raw text, and small helpers pick the reply apart. The service is process-wide
 * state behind free functions in lan, so settings changed by one test are put back after it.
 */
#include "support_lan.h"

#include "storage/ledger_mark.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <thread>

using namespace test_support;
using storage::ordered_json;

namespace {

// A listening socket on a port the system chose, holding it taken.
struct TakenPort {
    int sock = -1;
    int port = 0;
    TakenPort()
    {
        sock = ::socket(AF_INET, SOCK_STREAM, 0);
        // The empty braces leave sin_port at 0, which makes bind take a free port of the system's
        // choice.
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(sock, 1);
        // getsockname is how the chosen port becomes known. len goes in as the room in addr and
        // comes back as the size written.
        socklen_t len = sizeof addr;
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    // The port counts as taken only while this object lives, so it has to outlast the checks that
    // rely on it.
    ~TakenPort() { ::close(sock); }
};

// The status line and headers, without the blank line. If there is no blank line, find gives npos
// and substr returns the whole text, so a cut-off reply can still be searched.
std::string header_block(const std::string& reply)
{
    return reply.substr(0, reply.find("\r\n\r\n"));
}

// Skips the four characters of the blank line: in "HTTP/1.1 200 OK\r\n\r\n{}" cut is 15 and the
// body starts at 19. A reply without a blank line gives an empty body.
std::string body_of(const std::string& reply)
{
    const size_t cut = reply.find("\r\n\r\n");
    return cut == std::string::npos ? std::string() : reply.substr(cut + 4);
}

// Names match in either case and the first match wins. The value is everything after the first
// colon, so the colons in the time of a Date header stay in it. A missing header and an empty one
// both give an empty string.
std::string header_value(const std::string& reply, const std::string& name)
{
    const QString block = QString::fromStdString(header_block(reply));
    for (const QString& line : block.split(QStringLiteral("\r\n")))
        if (line.section(u':', 0, 0).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0)
            return line.section(u':', 1).trimmed().toStdString();
    return std::string();
}

// extra_headers is pasted between two header lines, so it must be empty or end in \r\n.
// body.size() counts bytes, as Content-Length requires, which matters for Chinese text in UTF-8.
std::string request(const std::string& method, const std::string& path, const std::string& extra_headers,
                    const std::string& body)
{
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers
        + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Runs f on the calling thread and returns its time in seconds, with millisecond steps: 1500 ms
// gives 1.5.
double seconds_of(const std::function<void()>& f)
{
    QElapsedTimer timer;
    timer.start();
    f();
    return timer.elapsed() / 1000.0;
}

} // namespace

class TestServer : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, failed ones included. A
    // failed check returns from its test at once, so a reset at the end of the test could be
    // skipped and the changed limits would reach the next one.
    void cleanup()
    {
        lan::set_io_timeout(0);
        lan::set_body_floor(0);
    }

    void start_stop_and_tokens();
    void start_reports_a_taken_port();
    void free_port_skips_taken_ports();
    void replies_carry_exact_headers_and_compact_json();
    void authorization_header_data();
    void authorization_header();
    void token_lapses_after_idle_time();
    void logout_always_answers_ok();
    void login_refusals_data();
    void login_refusals();
    void login_replies_data();
    void login_replies();
    void tokens_dropped_for_one_user_or_all();
    void bodies_data();
    void bodies();
    void deep_bodies_refused_data();
    void deep_bodies_refused();
    void oversized_body_refused_before_reading_data();
    void oversized_body_refused_before_reading();
    void stalled_body_holds_nobody_back();
    void unknown_paths_and_methods_data();
    void unknown_paths_and_methods();
    void stop_ends_stalled_requests_without_serving_them();
};

// Follows one token through the life of the service: it outlives a second start, but not a stop
// followed by a start.
void TestServer::start_stop_and_tokens()
{
    Master m;
    QVERIFY(lan::running());
    QCOMPARE(lan::bind_addr(), QStringLiteral("127.0.0.1:%1").arg(m.port));
    const QString token = m.login("老板");
    QVERIFY(!token.isEmpty());

    // Port 0 is not acted on here: with the service already running, start reports success and
    // names the address in use.
    const auto again = lan::start(QStringLiteral("127.0.0.1"), 0);
    QVERIFY(again.first);
    QCOMPARE(again.second, QStringLiteral("服务已在运行：127.0.0.1:%1").arg(m.port));
    QCOMPARE(m.get("/api/sheets", {}, token).status, 200); // tokens survive a second start

    lan::stop();
    QVERIFY(!lan::running());
    QCOMPARE(lan::bind_addr(), QString());
    QCOMPARE(m.get("/api/sheets", {}, token).status, 0); // nobody listens

    // Takes the old port again, because m goes on sending its requests to m.port.
    const auto restarted = lan::start(QStringLiteral("127.0.0.1"), m.port);
    QVERIFY2(restarted.first, qPrintable(restarted.second));
    QCOMPARE(restarted.second, QStringLiteral("服务已开启：127.0.0.1:%1").arg(m.port));
    // The old token is refused as lapsed, not as missing: the restarted service no longer knows
    // it, though the client still sends one.
    const Reply r = m.get("/api/sheets", {}, token);
    QCOMPARE(r.status, 401);
    QCOMPARE(r.error(), QStringLiteral("登录已失效，请重新登录"));
}

void TestServer::start_reports_a_taken_port()
{
    // Only a ledger, not a Master: a Master has the service running already, and start would then
    // report that instead of trying the taken port.
    Ledger ledger;
    TakenPort taken;
    const auto [ok, text] = lan::start(QStringLiteral("127.0.0.1"), taken.port);
    QVERIFY(!ok);
    QVERIFY(!lan::running());
    QVERIFY2(text.startsWith(QStringLiteral("开不了服务（127.0.0.1:%1）：").arg(taken.port)), qPrintable(text));
    // The middle of the message is the system's own error text, so this check expects English
    // system messages.
    QVERIFY2(text.contains(QStringLiteral("Address already in use")), qPrintable(text));
    QVERIFY(text.endsWith(QStringLiteral("\n端口可能被别的程序占了，换一个端口再试。")));
}

void TestServer::free_port_skips_taken_ports()
{
    TakenPort taken;
    const QString ip = QStringLiteral("127.0.0.1");
    // The 30 counts the wanted port itself, so with port 40000 taken the answer lies between 40001
    // and 40029. The second value tells whether the port differs from the one asked for.
    const auto [port, shifted] = lan::free_port(ip, taken.port, 30);
    QVERIFY(shifted);
    QVERIFY(port > taken.port && port < taken.port + 30);

    // With a span of 1 there is nowhere to move, and the taken port comes back marked as not
    // shifted. False therefore does not mean that the port is free.
    QCOMPARE(lan::free_port(ip, taken.port, 1), std::make_pair(taken.port, false));
    // Near the top only the ports up to 65535 are probed.
    QCOMPARE(lan::free_port(ip, 65535, 30).first, 65535);
    QCOMPARE(lan::free_port(ip, 65535, 30).second, false);
}

// Reads the raw reply, since the exact bytes matter here: header values, the spacing of the JSON
// and the length.
void TestServer::replies_carry_exact_headers_and_compact_json()
{
    Master m;
    const QString token = m.login("老板");
    const std::string ok = m.raw(request("GET", "/api/sheets", "Authorization: Bearer " + token.toStdString() + "\r\n", ""));
    QVERIFY2(ok.starts_with("HTTP/1.1 200 OK\r\n"), ok.c_str());
    QCOMPARE(header_value(ok, "Content-Type"), std::string("application/json; charset=utf-8"));
    const std::string body = body_of(ok);
    // Compact means one line with a single space after each comma and colon. The text is compared
    // exactly, so a change of spacing fails here.
    QCOMPARE(body, QStringLiteral("[[%1, \"页面1\", 0]]").arg(m.sheet1).toStdString());
    // The length is in bytes: the sheet name in this body has 3 characters but takes 7 bytes.
    QCOMPARE(header_value(ok, "Content-Length"), std::to_string(body.size()));
    QVERIFY(QString::fromStdString(header_value(ok, "Server")).startsWith(QStringLiteral("Tovalen")));
    // Day and month names are English whatever the locale, and the day of the month has two
    // digits, so a locale-formatted date or an unpadded day fails.
    static const QRegularExpression imf(
        QStringLiteral("^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} "
                       "\\d\\d:\\d\\d:\\d\\d GMT$"));
    QVERIFY2(imf.match(QString::fromStdString(header_value(ok, "Date"))).hasMatch(), header_value(ok, "Date").c_str());

    const std::string refused = m.raw(request("GET", "/api/sheets", "", ""));
    QVERIFY(refused.starts_with("HTTP/1.1 401 "));
    // A refusal has both keys even when no particular right is missing; perm is then an empty
    // string.
    QCOMPARE(body_of(refused), std::string("{\"error\": \"请先登录\", \"perm\": \"\"}"));
    QCOMPARE(header_value(refused, "Content-Length"), std::to_string(body_of(refused).size()));
    QVERIFY(!header_value(refused, "Date").empty());
}

// The error text splits the 401 rows in two. A header from which no bearer token can be read asks
// for a login, while a readable token the service does not know counts as lapsed.
void TestServer::authorization_header_data()
{
    QTest::addColumn<QString>("header"); // TOKEN stands for the issued token
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    const QString need = QStringLiteral("请先登录");
    const QString lapsed = QStringLiteral("登录已失效，请重新登录");
    QTest::newRow("bearer") << "Bearer TOKEN" << 200 << QString();
    QTest::newRow("capitals and blanks") << "BEARER   TOKEN   " << 200 << QString();
    QTest::newRow("mixed case") << "bEaReR TOKEN" << 200 << QString();
    QTest::newRow("no header") << QString() << 401 << need;
    QTest::newRow("basic auth") << "Basic dXNlcjpwd2Q=" << 401 << need;
    QTest::newRow("bare word") << "Bearer" << 401 << need;
    QTest::newRow("word glued to token") << "BearerTOKEN" << 401 << need;
    QTest::newRow("blank token") << "Bearer    " << 401 << need;
    QTest::newRow("wrong token") << "Bearer 0123456789abcdef0123456789abcdef" << 401 << lapsed;
    // One character after a valid token makes it another token, so the whole text has to match,
    // not just its start.
    QTest::newRow("token and more") << "Bearer TOKENx" << 401 << lapsed;
}

void TestServer::authorization_header()
{
    QFETCH(QString, header);
    QFETCH(int, status);
    QFETCH(QString, error);
    Master m;
    const QString token = m.login("老板");
    // Each row logs in afresh, so the real token can only be put into the header here.
    header.replace(QStringLiteral("TOKEN"), token);
    httplib::Client c = m.client();
    httplib::Headers headers;
    // Null, not empty, marks the row that sends no header at all; an empty string would still send
    // one.
    if (!header.isNull())
        headers.emplace("Authorization", header.toStdString());
    const Reply r = reply_of(c.Get("/api/sheets", headers));
    QCOMPARE(r.status, status);
    if (status != 200)
        QCOMPARE(r.error(), error);
}

void TestServer::token_lapses_after_idle_time()
{
    // Made before the Master, so the login is stamped with the fake time, and destroyed after it.
    FakeClock clock;
    Master m;
    const QString token = m.login("老板");
    clock.at += lan::SESSION_TTL; // exactly the limit: still valid, and refreshed
    QCOMPARE(m.get("/api/sheets", {}, token).status, 200);
    // Now two limits have passed since the login but one since the last request. The token still
    // works, so the limit measures idle time, not age.
    clock.at += lan::SESSION_TTL;
    QCOMPARE(m.get("/api/sheets", {}, token).status, 200);
    clock.at += lan::SESSION_TTL + 0.5;
    const Reply r = m.get("/api/sheets", {}, token);
    QCOMPARE(r.status, 401);
    QCOMPARE(r.error(), QStringLiteral("登录已失效，请重新登录"));
}

void TestServer::logout_always_answers_ok()
{
    FakeClock clock;
    Master m;
    const QString lapsing = m.login("老板");
    clock.at += lan::SESSION_TTL + 1;
    const QString token = m.login("老板");
    // No token, one that was not issued and one that has lapsed. The body is not JSON either,
    // which other endpoints refuse with 400, but logout still answers ok.
    for (const QString& t : { QString(), QStringLiteral("feedfeedfeedfeedfeedfeedfeedfeed"), lapsing }) {
        const Reply r = m.post_raw("/api/logout", "not json at all", t);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, std::string("{\"ok\": true}"));
    }
    // The three logouts above left the live token alone.
    QCOMPARE(m.get("/api/sheets", {}, token).status, 200);
    QCOMPARE(m.post("/api/logout", ordered_json::object(), token).status, 200);
    const Reply after = m.get("/api/sheets", {}, token);
    QCOMPARE(after.status, 401);
    QCOMPARE(after.error(), QStringLiteral("登录已失效，请重新登录"));
}

// Valid JSON with wrong or missing values gets the same 401 and text as a wrong password, so the
// reply does not tell which names exist. Only text that cannot be parsed gets 400.
void TestServer::login_refusals_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    const QString bad = QStringLiteral("用户名或密码不对");
    QTest::newRow("wrong password") << QByteArray(R"({"name": "老板", "pwd": "nope"})") << 401 << bad;
    QTest::newRow("unknown name") << QByteArray(R"({"name": "路人", "pwd": "secret123"})") << 401 << bad;
    QTest::newRow("blank inside") << QByteArray(R"({"name": "老 板", "pwd": "secret123"})") << 401 << bad;
    QTest::newRow("21 characters") << QByteArray(R"({"name": "abcdefghijklmnopqrstu", "pwd": "secret123"})") << 401 << bad;
    QTest::newRow("name not text") << QByteArray(R"({"name": 7, "pwd": "secret123"})") << 401 << bad;
    QTest::newRow("no password") << QByteArray(R"({"name": "老板"})") << 401 << bad;
    QTest::newRow("a list") << QByteArray(R"(["老板", "secret123"])") << 401 << bad;
    QTest::newRow("broken json") << QByteArray(R"({"name": )") << 400 << QStringLiteral("请求内容不是合法 JSON");
    QTest::newRow("not utf-8") << QByteArray("{\"name\": \"\xff\xfe\"}") << 400 << QStringLiteral("请求内容不是合法 JSON");
}

void TestServer::login_refusals()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    Master m;
    const Reply r = m.post_raw("/api/login", body.toStdString());
    QCOMPARE(r.status, status);
    QCOMPARE(r.error(), error);
    QCOMPARE(r.perm(), QString());
}

void TestServer::login_replies_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("perms");
    QTest::addColumn<QString>("sheets");
    QTest::addColumn<QByteArray>("reply"); // without the token; %1 the ledger's identity
    // The master gets every right and an empty sheet list, although sheet 5 is stored for it.
    QTest::newRow("master row") << "老板" << "master" << "" << "5"
                                << QByteArray(R"("name": "老板", "role": "master", "perms": ["view_profit", "sheet_add", )"
                                              R"("sheet_del", "sheet_rename", "sheet_reorder", "move_row", "del_row"], "sheets": [], )"
                                              R"("ledger_id": "%1"})");
    // Stored rights come back in the fixed order of the list with unknown ones dropped:
    // "del_row,junk,view_profit" gives view_profit, del_row. Sheets "3,1" come back sorted as 1,
    // 3, and the blanks around the typed name are ignored.
    QTest::newRow("sub, list order") << " 小王 " << "sub" << "del_row,junk,view_profit" << "3,1"
                                     << QByteArray(R"("name": "小王", "role": "sub", "perms": ["view_profit", "del_row"], "sheets": [1, 3], )"
                                                   R"("ledger_id": "%1"})");
    QTest::newRow("no role stored") << "小王" << "" << "move_row" << ""
                                    << QByteArray(R"("name": "小王", "role": "sub", "perms": ["move_row"], "sheets": [], "ledger_id": "%1"})");
}

void TestServer::login_replies()
{
    QFETCH(QString, typed);
    QFETCH(QString, role);
    QFETCH(QString, perms);
    QFETCH(QString, sheets);
    QFETCH(QByteArray, reply);
    Master m;
    // The master's account already exists in the ledger, so only its sheets are changed; the role
    // and perms columns are not used for that row.
    if (typed.trimmed() == QStringLiteral("老板")) {
        storage::update_user_sheets(storage::get_user(QStringLiteral("老板"))->id, sheets);
    } else {
        storage::add_user(QStringLiteral("小王"), storage::hash_password(PWD), role, perms, sheets);
    }
    const Reply r = m.post("/api/login", { { "name", typed.toStdString() }, { "pwd", PWD.toStdString() } });
    QCOMPARE(r.status, 200);
    // The token differs at each login, so only its form is checked, 32 lowercase hex digits, and
    // the rest is captured for an exact comparison.
    static const QRegularExpression form(QStringLiteral("^\\{\"token\": \"[0-9a-f]{32}\", (.*)$"));
    const QRegularExpressionMatch match = form.match(QString::fromStdString(r.body));
    QVERIFY2(match.hasMatch(), r.body.c_str());
    // The identity a sub-account keeps its calculator states under: the ledger's own.
    QCOMPARE(match.captured(1), QString::fromUtf8(reply).arg(storage::ledger_identity()));
    // Every login holds a token of its own.
    QVERIFY(m.login(typed) != storage::from_json_string(r.json["token"]));
}

// Dropping by name ends both of that user's logins and leaves the other user's alone; without a
// name it ends those that remain. The accounts stay, so a new login works.
void TestServer::tokens_dropped_for_one_user_or_all()
{
    Master m;
    m.add_sub(QStringLiteral("小王"), QString());
    m.add_sub(QStringLiteral("小李"), QString());
    const QString wang = m.login("小王");
    const QString wang2 = m.login("小王");
    const QString li = m.login("小李");
    lan::drop_tokens(QStringLiteral("小王"));
    QCOMPARE(m.get("/api/sheets", {}, wang).status, 401);
    QCOMPARE(m.get("/api/sheets", {}, wang2).status, 401);
    QCOMPARE(m.get("/api/sheets", {}, li).status, 200);
    lan::drop_tokens();
    QCOMPARE(m.get("/api/sheets", {}, li).status, 401);
    QVERIFY(!m.login("小李").isEmpty());
}

void TestServer::bodies_data()
{
    QTest::addColumn<bool>("with_token");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    const QString not_json = QStringLiteral("请求内容不是合法 JSON");
    QTest::newRow("broken json") << true << QByteArray("{\"name\": ") << 400 << not_json;
    QTest::newRow("not utf-8") << true << QByteArray("{\"name\": \"\xc3\x28\"}") << 400 << not_json;
    // The token is checked before the body is parsed, so this gets 401 and not 400.
    QTest::newRow("broken json, no token") << false << QByteArray("{") << 401 << QStringLiteral("请先登录");
    QTest::newRow("a list") << true << QByteArray("[1, 2]") << 200 << QString(); // counts as {}
}

// A body is refused before anything is stored; the ledger stays as it was.
void TestServer::bodies()
{
    QFETCH(bool, with_token);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    Master m;
    const QString token = with_token ? m.login("老板") : QString();
    const State before = capture();
    const Reply r = m.post_raw("/api/sheets/create", body.toStdString(), token);
    QCOMPARE(r.status, status);
    if (status == 200) {
        // The list gave no name, so the new sheet has the default one, and it stands first.
        QCOMPARE(storage::fetch_sheets().front().name, QStringLiteral("页面"));
        return;
    }
    QCOMPARE(r.error(), error);
    QVERIFY(capture() == before);
}

// Nesting is accepted up to 64 levels. The service runs in this process, so a parser that recursed
// through 100000 levels could exhaust the stack and end the whole test run.
void TestServer::deep_bodies_refused_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    const QString not_json = QStringLiteral("请求内容不是合法 JSON");
    QTest::newRow("update, 100000 objects") << QByteArray("/api/records/update") << nested_json(100000) << 400 << not_json;
    QTest::newRow("sync_info, 100000 lists") << QByteArray("/api/records/sync_info")
                                             << "{\"sheet_id\": " + nested_json(100000, true) + "}" << 400 << not_json;
    // Small enough for the 4KB login limit, so the depth refuses it. The next row is over that
    // limit and gets 413 instead.
    QTest::newRow("login, 1000 lists") << QByteArray("/api/login") << nested_json(1000, true) << 400 << not_json;
    QTest::newRow("login, 100000 objects") << QByteArray("/api/login") << nested_json(100000) << 413
                                           << QStringLiteral("登录请求内容太大，超过 4KB");
    QTest::newRow("update, 65 levels") << QByteArray("/api/records/update") << nested_json(65) << 400 << not_json;
    // This error comes from the endpoint, which shows that a body of exactly 64 levels was parsed.
    QTest::newRow("update, 64 levels") << QByteArray("/api/records/update") << nested_json(64) << 400
                                       << QStringLiteral("没有这一列");
    // The outer object is one level and the 63 lists inside it make 64.
    QTest::newRow("sync_info, 64 levels") << QByteArray("/api/records/sync_info")
                                          << "{\"x\": " + nested_json(63, true) + "}" << 200 << QString();
}

// A sub-account without a single right sends them; the service answers and goes on serving.
void TestServer::deep_bodies_refused()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    Master m;
    m.add_sub(QStringLiteral("小王"), QString());
    const QString token = m.login("小王");
    QVERIFY(!token.isEmpty());
    const State before = capture();
    const Reply r = m.post_raw(path.toStdString(), body.toStdString(), token);
    QCOMPARE(r.status, status);
    QCOMPARE(r.error(), error);
    QVERIFY(capture() == before);
    QCOMPARE(m.get("/api/sheets", {}, token).status, 200);
}

// Both rows expect the same 413, so the size is judged before the token.
void TestServer::oversized_body_refused_before_reading_data()
{
    QTest::addColumn<bool>("with_token");
    QTest::newRow("with token") << true;
    QTest::newRow("without token") << false;
}

// The reply comes while the peer has sent nothing of its 9 MiB.
void TestServer::oversized_body_refused_before_reading()
{
    QFETCH(bool, with_token);
    Master m;
    const QString token = with_token ? m.login("老板") : QString();
    const std::string auth = with_token ? "Authorization: Bearer " + token.toStdString() + "\r\n" : std::string();
    // 9437184 is 9 * 1024 * 1024, above the 8MB limit. The text ends with the blank line, so a
    // service that waited for the body would give no answer.
    const std::string reply = m.raw("POST /api/sheets/create HTTP/1.1\r\nHost: x\r\n" + auth
                                        + "Content-Length: 9437184\r\n\r\n",
                                    3);
    QVERIFY2(reply.starts_with("HTTP/1.1 413 "), reply.c_str());
    QCOMPARE(body_of(reply), std::string("{\"error\": \"请求内容太大，超过 8MB\", \"perm\": \"\"}"));
}

void TestServer::stalled_body_holds_nobody_back()
{
    // The body's own deadline, not the idle cut: a short idle cut would also
    // end the login while the server is still checking its password.
    lan::set_body_floor(2);
    Master m;
    const QString token = m.login("老板");
    QVERIFY(!token.isEmpty());
    const State before = capture();
    // Declares more than it sends, then waits.
    std::string stalled;
    // raw waits for the reply, so the stalled request needs a thread of its own. The thread writes
    // stalled by reference, and the test reads it only after the join.
    std::thread peer([&] {
        stalled = m.raw("POST /api/sheets/create HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token.toStdString()
                            + "\r\nContent-Length: 100\r\n\r\n{\"name\": \"x",
                        8);
    });
    // Gives the stalled request time to arrive and wait in the service before the other one is
    // timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A failed QCOMPARE in the lambda leaves only the lambda, so the join below is still reached.
    // Leaving the test with the thread unjoined would end the program.
    const double took = seconds_of([&] { QCOMPARE(m.get("/api/sheets", {}, token).status, 200); });
    peer.join();
    QVERIFY2(took < 1.0, qPrintable(QString::number(took)));
    QVERIFY2(stalled.starts_with("HTTP/1.1 408 "), stalled.c_str()); // answered, not just dropped
    QVERIFY(capture() == before);
}

void TestServer::unknown_paths_and_methods_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    const QString none = QStringLiteral("没有这个接口");
    QTest::newRow("get unknown") << QByteArray("GET") << QByteArray("/api/nothing") << 404 << none;
    QTest::newRow("post unknown") << QByteArray("POST") << QByteArray("/api/nothing") << 404 << none;
    // A known path with the wrong one of the two accepted methods counts as unknown, 404; 405 is
    // for methods such as PUT.
    QTest::newRow("get of a post endpoint") << QByteArray("GET") << QByteArray("/api/sheets/create") << 404 << none;
    QTest::newRow("trailing slashes") << QByteArray("GET") << QByteArray("/api/sheets//") << 200 << QString();
    QTest::newRow("query kept apart") << QByteArray("GET") << QByteArray("/api/sheets/?x=1") << 200 << QString();
    QTest::newRow("put") << QByteArray("PUT") << QByteArray("/api/sheets") << 405 << QStringLiteral("只接受 GET 和 POST 请求");
    QTest::newRow("unknown method") << QByteArray("BREW") << QByteArray("/api/sheets") << 400
                                    << QStringLiteral("请求格式不对（HTTP 400）");
}

void TestServer::unknown_paths_and_methods()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(QString, error);
    Master m;
    const QString token = m.login("老板");
    const std::string reply = m.raw(request(method.toStdString(), path.toStdString(),
                                            "Authorization: Bearer " + token.toStdString() + "\r\n", "{}"));
    QVERIFY2(reply.starts_with("HTTP/1.1 " + std::to_string(status)), reply.c_str());
    QCOMPARE(header_value(reply, "Content-Type"), std::string("application/json; charset=utf-8"));
    // With exceptions off, a body that is not JSON gives a discarded value instead of throwing.
    const ordered_json body = ordered_json::parse(body_of(reply), nullptr, false);
    if (status != 200)
        QCOMPARE(storage::from_json_string(body["error"]), error);
}

void TestServer::stop_ends_stalled_requests_without_serving_them()
{
    // Long enough that the idle cut cannot end the stalled request during the test, so it has to
    // be stop that does.
    lan::set_io_timeout(20);
    Master m;
    const QString token = m.login("老板");
    const State before = capture();
    // A bare socket, because the test sends in two parts with the stop between them.
    const int sock = connect_local(m.port);
    QVERIFY(sock >= 0);
    const std::string head = "POST /api/sheets/create HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token.toStdString()
        + "\r\nContent-Length: 16\r\n\r\n{\"name\": ";
    ::send(sock, head.data(), head.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Less than the idle timeout of 20, so stop cannot be waiting for the stalled connection to
    // time out.
    QVERIFY(seconds_of([] { lan::stop(); }) < 5);
    // The service may have closed the connection by now. MSG_NOSIGNAL makes send return an error
    // instead of raising SIGPIPE, which would end the test process; the result is ignored on
    // purpose.
    const std::string rest = "\"晚到\"}";
    ::send(sock, rest.data(), rest.size(), MSG_NOSIGNAL);
    // Leaves time for a late write to reach the ledger, which the comparison below would then
    // catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::close(sock);
    QVERIFY(capture() == before);
}

// Runs with a QCoreApplication, so no display is needed. The class with Q_OBJECT is defined in a
// .cpp, so its meta-object code is included here, after the class.
QTEST_GUILESS_MAIN(TestServer)
#include "test_server.moc"
