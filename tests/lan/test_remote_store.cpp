/*
 * Exercises lan::RemoteStore and lan::RemoteLogin over real loopback sockets. Tests of normal work
 * start a master on a Books ledger in this same process, act through the remote store and then
 * read the ledger through storage:: directly, so the two sides can be compared. Tests of odd, slow
 * or huge replies put a stub server in the master's place and script what it sends. Failures are
 * turned into plain type, text and perm values by outcome(), since the wording shown to the user
 * is checked as well as the exception type. The login cache is kept under a temporary folder that
 * is set before the first test runs.
 */
#include "support_books.h"
#include "support_remote_store.h"
#include "support_slow_master.h"

#include "lan/remote_store.h"

#include <QDirIterator>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <thread>

using namespace test_support;
using storage::Value;

namespace {

// This text and NOT_UNDERSTOOD are compared whole. The hints below are only looked for at the
// start of a message or inside it, because the real message goes on with more advice.
const QString LAPSED = QStringLiteral("登录已失效，请重新登录");
const QString NOT_UNDERSTOOD = QStringLiteral("主账号返回的内容看不懂（可能不是Tovalen服务）");
const QString REFUSED_HINT = QStringLiteral("那台电脑的端口没有程序在听");
const QString TIMEOUT_HINT = QStringLiteral("那台电脑一直没回话");
const QString SLOW_HINT = QStringLiteral("那台电脑回得太慢");
const QString UNREACHABLE_HINT = QStringLiteral("这台电脑没有通往那台电脑的网络");
const QString ADDRESS_HINT = QStringLiteral("地址写法不对");

// What a call raised: its type and text, or "ok".
struct Outcome {
    QString type;
    QString text;
    QString perm;
};

// Catch clauses are tried from top to bottom, so the two specific types stand ahead of the general
// StoreError and keep their own names in the result. An exception of another type is not caught
// here and ends the test as an unexpected one.
template <class F>
Outcome outcome(F&& call)
{
    try {
        call();
        return { QStringLiteral("ok"), {}, {} };
    } catch (const storage::NoPermission& e) {
        return { QStringLiteral("NoPermission"), e.text(), e.perm() };
    } catch (const storage::StoreOffline& e) {
        return { QStringLiteral("StoreOffline"), e.text(), {} };
    } catch (const storage::StoreError& e) {
        return { QStringLiteral("StoreError"), e.text(), {} };
    }
}

// Every file under a folder, as paths relative to it.
QStringList files_under(const QString& dir)
{
    // Hidden files are listed too, so a leftover under a dotted name would also be noticed. The
    // sort makes the result comparable with a fixed list, since QDirIterator promises no order.
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

// A sub-account's computer: its own cache folder, and a store logged in to the master.
struct Sub {
    // Must stay declared before the store: members are built in this order, and the store's
    // initialiser reads cache.path(). It also means the folder is removed only after the store is
    // gone.
    QTemporaryDir cache;
    std::unique_ptr<lan::RemoteStore> store;

    // The store gets a bare token and no password, so unlike one that comes from
    // RemoteLogin::login it cannot log in again once the token is refused.
    Sub(const Books& b, const QString& token)
        : store(std::make_unique<lan::RemoteStore>(QStringLiteral("127.0.0.1:%1").arg(b.m.port), token, cache.path()))
    {
    }
    lan::RemoteStore* operator->() const { return store.get(); }
    QString cached(const QString& rel) const { return cache.path() + u'/' + rel; }
};

// A stand-in for replies a master never gives: one handler for every path, on 127.0.0.1.
class Stub {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // The handler runs on the server's threads, so whatever it captures by reference must outlive
    // the stub and be atomic, locked or left unchanged while requests run. The port is bound
    // before the thread starts, which makes address() usable as soon as the constructor returns.
    // The loop waits up to 500 times 10 ms, about 5 s, for the server to be running.
    explicit Stub(Handler handler)
    {
        m_server.Get(".*", handler);
        m_server.Post(".*", handler);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
            qFatal("stub server did not bind");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        for (int i = 0; i < 500 && !m_server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The stop makes listen_after_bind return, and only then can the join finish. Without the
    // join, destroying a thread that is still joinable would end the whole process.
    ~Stub()
    {
        m_server.stop();
        m_thread.join();
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

// One request to the master at `address`: a "login", or of a store on it,
// "sheets", "records" (of sheet 1) or an "update" of record 1.
Outcome call_master(const QString& call, const QString& address)
{
    // Built for a login as well, which then ignores it. A call name other than the first three
    // falls through to the update.
    QTemporaryDir cache;
    lan::RemoteStore store(address, QStringLiteral("t"), cache.path());
    return outcome([&] {
        if (call == QLatin1String("login"))
            lan::RemoteLogin::login(address, QStringLiteral("小王"), PWD);
        else if (call == QLatin1String("sheets"))
            store.fetch_sheets();
        else if (call == QLatin1String("records"))
            store.fetch_records(1);
        else
            store.update_row(1, QStringLiteral("remark"), Value(QStringLiteral("x")));
    });
}

// The sub-account 小王 with every right, logged in through the login road of this run.
lan::RemoteLoginResult login_with_every_right(const Books& b)
{
    // The account has to exist before the login. The returned store keeps the means to log in
    // again, which is what the restart tests need and what a Sub does not have.
    b.m.add_sub(QStringLiteral("小王"), all_perms());
    return lan::RemoteLogin::login(QStringLiteral("127.0.0.1:%1").arg(b.m.port), QStringLiteral("小王"), PWD);
}

// A port on 127.0.0.1 that nobody listens on.
int closed_port()
{
    // The port field stays 0 from the empty initialiser, so bind lets the system pick a free port
    // and getsockname tells which. Closing the socket afterwards leaves a number on which a
    // connection is refused at once, not left waiting.
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // In and out: getsockname reads the room available from it and writes back the length it used.
    socklen_t len = sizeof addr;
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(sock);
    return ntohs(addr.sin_port);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, initTestCase first, and feeds a
// slot from the table of the same name ending in _data. A new test has to be declared here to be
// run at all.
class TestRemoteStore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void address_completed_data();
    void address_completed();
    void offline_reason_from_words_data();
    void offline_reason_from_words();
    void login_data();
    void login();
    void login_of_the_master_row_is_a_master();
    void login_reply_fills_gaps();
    void login_reply_nested_too_deep();
    void fetch_records_matches_the_master();
    void writes_land_in_the_master_ledger();
    void permissions_and_sheets();
    void master_gone_then_lapsed();
    void logs_in_again_only_after_the_master_was_away_data();
    void logs_in_again_only_after_the_master_was_away();
    void logs_in_again_once_per_refused_request();
    void logout_ends_the_token();
    void odd_replies_data();
    void odd_replies();
    void records_reply_shapes_data();
    void records_reply_shapes();
    void records_reply_decoded();
    void folders_kept_between_reads();
    void silent_master_times_out();
    void slow_master_gives_up_in_time_data();
    void slow_master_gives_up_in_time();
    void window_thread_turns_while_the_master_is_slow();
    void oversized_reply_dropped_as_it_comes_data();
    void oversized_reply_dropped_as_it_comes();
    void cache_root_per_account();
    void prefetch_fills_the_cache();
    void cache_stays_inside_its_root();
    void downloads_that_fail_leave_nothing_data();
    void downloads_that_fail_leave_nothing();
    void uploads_and_notes();
    void rename_and_remove_drop_the_cached_copy();

private:
    // Lives as long as the test object, so the folder outlasts every login made in any slot.
    QTemporaryDir m_appdata;
};

void TestRemoteStore::initTestCase()
{
    // The cache of a login lies under the local application-data folder: never the tester's own.
    qputenv("LOCALAPPDATA", m_appdata.path().toUtf8());
}

void TestRemoteStore::address_completed_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("completed");
    QTest::newRow("no port") << "192.168.1.5" << "192.168.1.5:8765";
    QTest::newRow("blanks and own port") << "  192.168.1.5:9000 " << "192.168.1.5:9000";
    QTest::newRow("host name") << "laoban" << "laoban:8765";
}

void TestRemoteStore::address_completed()
{
    QFETCH(QString, typed);
    QFETCH(QString, completed);
    QCOMPARE(lan::complete_address(typed), completed);
}

void TestRemoteStore::offline_reason_from_words_data()
{
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("hint");
    // Written with a capital R on purpose of the comparison: the words are matched whatever their
    // case.
    QTest::newRow("refused") << "Connection Refused" << REFUSED_HINT;
    // Recognised by the Windows error number or its Chinese wording, as the English word for a
    // refusal is not in this text.
    QTest::newRow("windows refused") << "[WinError 10061] 由于目标计算机积极拒绝" << REFUSED_HINT;
    QTest::newRow("timeout") << "read timeout" << TIMEOUT_HINT;
    QTest::newRow("unreachable") << "Network is unreachable" << UNREACHABLE_HINT;
    QTest::newRow("resolver") << "getaddrinfo failed" << ADDRESS_HINT;
    QTest::newRow("anything else") << "broken pipe" << QStringLiteral("网络不通。");
}

void TestRemoteStore::offline_reason_from_words()
{
    QFETCH(QString, words);
    QFETCH(QString, hint);
    // NetFault::Other says nothing about the cause, so the hint can only come from the words. Only
    // the start is compared because the reason continues after the hint.
    QVERIFY(lan::offline_reason({ lan::NetFault::Other, words }).startsWith(hint));
}

// The ports are known only once the master runs, so the rows carry placeholders that login() fills
// in, both in the address typed and in the text expected.
void TestRemoteStore::login_data()
{
    QTest::addColumn<QString>("address"); // $port: the master's, $closed: a port nobody listens on
    QTest::addColumn<QString>("pwd");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text"); // the start of the text
    QTest::addColumn<QString>("hint"); // a part of it, "" for none
    QTest::newRow("right") << "127.0.0.1:$port" << PWD << "ok" << "" << "";
    QTest::newRow("blanks around") << "  127.0.0.1:$port \t" << PWD << "ok" << "" << "";
    // Nothing is left after trimming, and the answer is a StoreError asking for an address, not an
    // offline message about a connection that was never tried.
    QTest::newRow("empty") << "   " << PWD << "StoreError" << "请填主账号的 IP 和端口，例如 192.168.1.5:8765" << "";
    QTest::newRow("wrong password") << "127.0.0.1:$port" << "nope1234" << "StoreError" << "用户名或密码不对" << "";
    QTest::newRow("nobody listening") << "127.0.0.1:$closed" << PWD << "StoreOffline"
                                      << "连不上主账号（127.0.0.1:$closed）\n\n" << REFUSED_HINT;
    // The colon of the scheme counts as a port being there, so the message repeats the address
    // without 8765 added. The rows with a bare colon and with IPv6 brackets show the same, whereas
    // "a b" has no colon and becomes "a b:8765".
    QTest::newRow("http in front") << "http://127.0.0.1:$port" << PWD << "StoreOffline"
                                   << "连不上主账号（http://127.0.0.1:$port）" << ADDRESS_HINT;
    QTest::newRow("blank inside") << "a b" << PWD << "StoreOffline" << "连不上主账号（a b:8765）" << ADDRESS_HINT;
    QTest::newRow("port too big") << ":99999" << PWD << "StoreOffline" << "连不上主账号（:99999）" << ADDRESS_HINT;
    QTest::newRow("ipv6") << "[::1]:8765" << PWD << "StoreOffline" << "连不上主账号（[::1]:8765）" << ADDRESS_HINT;
    // The .invalid ending is reserved and never resolves, so this row does not depend on the
    // network the test runs in.
    QTest::newRow("no such host") << "no-such-host.invalid:8765" << PWD << "StoreOffline"
                                  << "连不上主账号（no-such-host.invalid:8765）" << ADDRESS_HINT;
}

void TestRemoteStore::login()
{
    QFETCH(QString, address);
    QFETCH(QString, pwd);
    QFETCH(QString, type);
    QFETCH(QString, text);
    QFETCH(QString, hint);
    Books b;
    // Two rights and one sheet only, so the session checked below has to carry exactly this
    // account's limits and not a default.
    b.m.add_sub(QStringLiteral("小王"), QStringLiteral("view_profit,del_row"), QString::number(b.s2));
    const QString closed = QString::number(closed_port());
    // The text is taken by value, so the replacements change a copy and the row's own data stays
    // as it was fetched.
    const auto fill = [&](QString s) {
        return s.replace(QStringLiteral("$port"), QString::number(b.m.port)).replace(QStringLiteral("$closed"), closed);
    };
    lan::RemoteLoginResult result;
    const Outcome got = outcome([&] { result = lan::RemoteLogin::login(fill(address), QStringLiteral("小王"), pwd); });
    QCOMPARE(got.type, type);
    // An expected text that is empty stands for a successful login and is not compared. The hint
    // needs no such case, since every string contains the empty one.
    QVERIFY2(text.isEmpty() || got.text.startsWith(fill(text)), qPrintable(got.text));
    QVERIFY2(got.text.contains(hint), qPrintable(got.text));
    if (type != QLatin1String("ok"))
        return;
    const QString server = QStringLiteral("127.0.0.1:%1").arg(b.m.port);
    // For the row with blanks around the address this also shows that the trimmed form is what the
    // result, the session and the store all keep.
    QCOMPARE(result.server, server);
    QCOMPARE(result.session.name, QStringLiteral("小王"));
    QCOMPARE(result.session.role, QStringLiteral("sub"));
    QCOMPARE(result.session.perms, (storage::PermSet { "view_profit", "del_row" }));
    QCOMPARE(result.session.sheets, (storage::SheetSet { b.s2 }));
    QCOMPARE(result.session.server, server);
    QCOMPARE(result.store->server(), server);
    QCOMPARE(result.store->token(), result.session.token);
    QCOMPARE(result.store->root(), lan::cache_root(QStringLiteral("小王")));
    // The token works: the store reads what the login may read.
    const std::vector<storage::SheetRow> sheets = result.store->fetch_sheets();
    // The ledger has more sheets than this, so a single one coming back proves that the master
    // applied the account's limit to the new token.
    QCOMPARE(sheets.size(), size_t(1));
    QCOMPARE(sheets.front().id, b.s2);
}

void TestRemoteStore::login_of_the_master_row_is_a_master()
{
    Books b;
    const lan::RemoteLoginResult r
        = lan::RemoteLogin::login(QStringLiteral("127.0.0.1:%1").arg(b.m.port), QStringLiteral("老板"), PWD);
    // The role comes from the master's own row, not from the road taken: logging in over the
    // network still gives a master session. Its sheet set is empty although it holds every right,
    // so an empty set must not be read as no access.
    QVERIFY(r.session.is_master());
    QCOMPARE(r.session.perms.size(), storage::ALL_PERMS.size());
    QVERIFY(r.session.sheets.empty());
    QVERIFY(r.store->is_remote());
}

void TestRemoteStore::login_reply_fills_gaps()
{
    Stub stub([](const httplib::Request&, httplib::Response& res) {
        // The name is empty and the role is absent. The session then takes the name that was typed
        // and the role "sub", so a reply that leaves the role out never makes a master.
        res.set_content(R"({"token": "abc", "name": "", "perms": ["move_row"], "sheets": []})", "application/json");
    });
    const lan::RemoteLoginResult r = lan::RemoteLogin::login(stub.address(), QStringLiteral("打的名字"), PWD);
    QCOMPARE(r.session.name, QStringLiteral("打的名字"));
    QCOMPARE(r.session.role, QStringLiteral("sub"));
    QCOMPARE(r.session.perms, (storage::PermSet { "move_row" }));
    QCOMPARE(r.session.token, QStringLiteral("abc"));
}

void TestRemoteStore::login_reply_nested_too_deep()
{
    // Valid JSON apart from its depth, with a good token in front. It has to be refused as not
    // understood, and without using up the stack by following 100000 levels.
    const QByteArray body = "{\"token\": \"abc\", \"x\": " + nested_json(100000) + "}";
    Stub stub([&](const httplib::Request&, httplib::Response& res) { res.set_content(body.toStdString(), "application/json"); });
    const Outcome got = outcome([&] { lan::RemoteLogin::login(stub.address(), QStringLiteral("小王"), PWD); });
    QCOMPARE(got.type, QStringLiteral("StoreError"));
    QCOMPARE(got.text, NOT_UNDERSTOOD);
}

void TestRemoteStore::fetch_records_matches_the_master()
{
    Books b;
    // Colours and order lines are set before reading, so that every part of the reply has
    // something in it. Two empty maps would compare equal and prove nothing.
    storage::set_row_colors({ b.r1 }, QStringLiteral("#ffcdd2"));
    storage::set_cell_colors({ { b.r2, QStringLiteral("channel|1") } }, QStringLiteral("#BBDEFB"));
    storage::set_lines(b.r2, { line("甲渠道", 100.0, 90.0), line("乙渠道", 50.5, 40.0) });
    Sub sub(b, b.sub(all_perms()));

    // Master and test share one process, so this direct read is the reference for what should
    // arrive over the wire.
    const storage::RecordsFetch local = storage::fetch_records(b.s1);
    const storage::RecordsFetch remote = sub->fetch_records(b.s1);
    QVERIFY(remote.rows == local.rows);
    QVERIFY(remote.dirs == local.dirs);
    QVERIFY(remote.cell_colors == local.cell_colors);
    QVERIFY(remote.lines == local.lines);
    // Guards the comparisons above against passing on empty data: a folder and both order lines
    // must really be there.
    QVERIFY(remote.dirs.count(b.r1));
    QCOMPARE(remote.lines.at(b.r2).size(), size_t(2));

    QVERIFY(sub->fetch_sheets() == storage::fetch_sheets());
    // No sheet given: hits of every sheet.
    const std::vector<storage::SearchRow> hits = sub->search_records(QStringLiteral("五"));
    // Cell 1 of a search row is the sheet id. The hit lies on the second sheet, so the same search
    // limited to the first one finds nothing.
    QVERIFY(hits == storage::search_records(QStringLiteral("五")));
    QCOMPARE(hits.size(), size_t(1));
    QCOMPARE(hits.front()[1].as_int(), b.s2);
    QVERIFY(sub->search_records(QStringLiteral("五"), b.s1).empty());

    // The next reads bring the master's folder changes onto the map the first one brought.
    storage::set_attach_dir(b.r2, QStringLiteral("2026-01月/搬过的"));
    // One folder is renamed and another emptied, which covers both a changed and a cleared entry
    // when the changes are laid on the map the store already holds.
    storage::set_attach_dir(b.r5, QString());
    QVERIFY(sub->fetch_records(b.s2).dirs == storage::fetch_attach_dirs());
    // The folder map spans all sheets, not only the one being read, so reading either sheet must
    // give the same map as the master's.
    QVERIFY(sub->fetch_records(b.s1).dirs == storage::fetch_attach_dirs());
    QCOMPARE(sub->fetch_records(b.s1).dirs.size(), size_t(4));
}

void TestRemoteStore::writes_land_in_the_master_ledger()
{
    // The steps build on each other: the new sheet gets the new record, which is then edited,
    // coloured, joined by a second record and finally keeps the sheet from being deleted. Moving a
    // step changes what the later counts mean.
    Books b;
    Sub sub(b, b.sub(all_perms()));
    const auto field = [](qint64 rid, const char* key) {
        // A row starts with the record id at index 0, so a column's value lies one place after its
        // column index.
        return storage::fetch_row(rid)->at(size_t(storage::column_index(std::string_view(key)) + 1));
    };

    const qint64 sheet = sub->create_sheet(QStringLiteral("新页"));
    sub->rename_sheet(sheet, QStringLiteral("新页二"));
    const auto name_of = [](qint64 id) {
        for (const storage::SheetRow& s : storage::fetch_sheets())
            if (s.id == id)
                return s.name;
        return QString();
    };
    QCOMPARE(name_of(sheet), QStringLiteral("新页二"));
    // Lists every sheet, the new one first, so its place at the front afterwards can only come
    // from this call.
    sub->reorder_sheets({ sheet, b.s1, b.s2, b.s3, b.empty });
    QCOMPARE(storage::fetch_sheets().front().id, sheet);

    const storage::InsertResult ins
        = sub->insert_row(fields({ { "record_date", "2026-3-1" }, { "customer", "孙八" }, { "plate_no", "粤B12345" } }), sheet);
    QVERIFY(ins.id > 0);
    QCOMPARE(field(ins.id, "customer").to_text(), QStringLiteral("孙八"));
    QVERIFY(!ins.attachment.is_null()); // the snapshot is listed
    // Besides being listed in the reply, the snapshot must exist as a file in the new record's
    // folder on the master's side.
    QVERIFY(QFileInfo::exists(storage::root() + u'/' + storage::fetch_attach_dirs().at(ins.id) + u'/'
                              + QString::fromUtf8(storage::INFO_FILE)));

    sub->update_row(ins.id, QStringLiteral("remark"), QStringLiteral("一\n二"));
    QCOMPARE(field(ins.id, "remark").to_text(), QStringLiteral("一\n二"));
    sub->update_row(ins.id, QStringLiteral("customer"), QStringLiteral("孙九"));
    // Changing the customer and renaming the folder are two calls. The folder is checked for the
    // new name only after the second one.
    const storage::RenameDirResult moved = sub->rename_record_dir(ins.id);
    QVERIFY(moved.moved);
    QVERIFY(storage::fetch_attach_dirs().at(ins.id).contains(QStringLiteral("孙九")));

    // 100.5 less 80 less 0.25 gives 20.25. These numbers are exact in binary, so they can be
    // compared without a tolerance, and the ledger must hold the same value that came back.
    QCOMPARE(sub->update_profit(ins.id, 80.0, 100.5, 0.25), Value(20.25));
    QCOMPARE(field(ins.id, "profit"), Value(20.25));

    const std::optional<storage::DerivedColumns> derived
        = sub->set_lines(ins.id, { line("甲", 10.0, 5.0), line("乙", 20.0, 8.0, 1.0) });
    QVERIFY(derived);
    QCOMPARE(storage::fetch_lines_of(ins.id).size(), size_t(2));
    // The record's own column is derived from its lines: 10 and 20 add up to 30.
    QCOMPARE(field(ins.id, "channel_settle"), Value(30.0));

    sub->set_row_colors({ ins.id, b.r1 }, QStringLiteral("#ffcdd2"));
    // The row colour is the last cell of a record row.
    QCOMPARE(storage::fetch_row(b.r1)->back().to_text(), QStringLiteral("#ffcdd2"));
    const std::map<qint64, storage::CellColorMap> maps
        = sub->set_cell_colors({ { ins.id, QStringLiteral("channel|1") } }, QStringLiteral("#BBDEFB"));
    QCOMPARE(maps.at(ins.id).at(QStringLiteral("channel|1")), QStringLiteral("#BBDEFB"));
    QCOMPARE(storage::fetch_cell_colors(sheet).at(ins.id), maps.at(ins.id));

    // The result is the number of records moved. With the record inserted above, the sheet then
    // holds two.
    QCOMPARE(sub->move_to_sheet({ b.r2 }, sheet), 1);
    QCOMPARE(storage::fetch_records(sheet).rows.size(), size_t(2));
    // The moved record is put ahead of the inserted one, so finding it first shows that the order
    // was stored and not merely kept from the move.
    sub->reorder_rows({ b.r2, ins.id });
    QCOMPARE(storage::fetch_records(sheet).rows.front()[0].as_int(), b.r2);
    sub->sync_sheet_info(sheet);

    sub->delete_row(b.r2);
    QVERIFY(!storage::fetch_row(b.r2));
    sub->delete_sheet(b.empty);
    // Four sheets at the start, one created and one deleted.
    QCOMPARE(storage::fetch_sheets().size(), size_t(4));

    // A refusal of the ledger comes with the master's words.
    const Outcome refused = outcome([&] { sub->delete_sheet(sheet); });
    QCOMPARE(refused.type, QStringLiteral("StoreError"));
    QVERIFY2(refused.text.contains(QStringLiteral("条记录")), qPrintable(refused.text));
}

void TestRemoteStore::permissions_and_sheets()
{
    Books b;
    // No rights at all. A refusal names the missing right in perm, and the row that was to be
    // deleted must still be in the ledger.
    Sub plain(b, b.sub(QString()));
    QCOMPARE(outcome([&] { plain->create_sheet(QStringLiteral("x")); }).perm, QStringLiteral("sheet_add"));
    QCOMPARE(outcome([&] { plain->delete_row(b.r2); }).type, QStringLiteral("NoPermission"));
    QVERIFY(storage::fetch_row(b.r2));
    QCOMPARE(outcome([&] { plain->delete_row(b.r2); }).text, QStringLiteral("没有这个权限"));
    // Profit stays on the master's side.
    const storage::RecordsFetch rows = plain->fetch_records(b.s1);
    // The value arrives as null while its cell stays in the row, so the positions of the other
    // columns do not shift.
    const size_t profit = size_t(storage::column_index(std::string_view("profit")) + 1);
    QVERIFY(rows.rows.front()[profit].is_null());

    // Every right but a single sheet, so the refusals that follow can only come from the sheet
    // limit.
    Sub limited(b, b.sub(all_perms(), QString::number(b.s1)));
    QCOMPARE(limited->fetch_sheets().size(), size_t(1));
    const Outcome other = outcome([&] { limited->fetch_records(b.s2); });
    QCOMPARE(other.type, QStringLiteral("NoPermission"));
    QCOMPARE(other.text, QStringLiteral("这一页主账号没开放给这个账号"));
    QCOMPARE(outcome([&] { limited->update_row(b.r3, QStringLiteral("remark"), QStringLiteral("x")); }).type,
             QStringLiteral("NoPermission"));
    // The refusal is checked in the ledger too: the remark of a record outside the opened sheet
    // has not been touched.
    QVERIFY(storage::fetch_row(b.r3)->at(size_t(storage::column_index(std::string_view("remark")) + 1)).is_null());
    // An empty search could bring rows of every sheet, so each one returned must belong to the
    // opened one.
    for (const storage::SearchRow& hit : limited->search_records(QString()))
        QCOMPARE(hit[1].as_int(), b.s1);
}

void TestRemoteStore::master_gone_then_lapsed()
{
    Books b;
    Sub sub(b, b.sub(all_perms()));
    lan::stop();
    const Outcome gone = outcome([&] { sub->fetch_sheets(); });
    QCOMPARE(gone.type, QStringLiteral("StoreOffline"));
    // Compared as a whole, unlike the hints elsewhere: the address in brackets, then the reason
    // for a refused connection.
    QCOMPARE(gone.text, QStringLiteral("连不上主账号（127.0.0.1:%1）：").arg(b.m.port) + lan::offline_reason({ lan::NetFault::Refused, {} }));
    QVERIFY(gone.text.contains(REFUSED_HINT));
    // An exception from here would fail the test, as it is not wrapped in outcome().
    sub->close(); // quiet while the master is gone

    // The master comes back on the same port, but the tokens are gone with the old run.
    QVERIFY(lan::start(QStringLiteral("127.0.0.1"), b.m.port).first);
    const Outcome lapsed = outcome([&] { sub->update_row(b.r1, QStringLiteral("remark"), QStringLiteral("x")); });
    QCOMPARE(lapsed.type, QStringLiteral("StoreError"));
    // The port answers again, but a Sub knows only its old token, so it reports the ended login
    // instead of mending it.
    QCOMPARE(lapsed.text, LAPSED);

    Sub dropped(b, b.sub(all_perms()));
    QCOMPARE(dropped->fetch_sheets().size(), size_t(4));
    // The master keeps running here. The token worked one line earlier, so dropping it is the only
    // reason for the refusal.
    lan::drop_tokens();
    QCOMPARE(outcome([&] { dropped->fetch_sheets(); }).text, LAPSED);
}

void TestRemoteStore::logs_in_again_only_after_the_master_was_away_data()
{
    QTest::addColumn<QString>("away"); // "seen": a request found it gone; "unseen": restarted between two requests; "": never away
    QTest::addColumn<QString>("change"); // what the master did to the sub-account meanwhile
    QTest::addColumn<bool>("mended");
    // The table separates the two things a new login needs: the master must have been away, and it
    // must still accept the name and password. The first two rows meet both, the next two fail the
    // second and the last fails the first.
    QTest::newRow("after a request found it gone") << "seen" << "" << true;
    QTest::newRow("restarted between two requests") << "unseen" << "" << true;
    QTest::newRow("deleted while it was away") << "seen" << "deleted" << false;
    QTest::newRow("new password while it was away") << "unseen" << "password" << false;
    QTest::newRow("rights changed, never away") << "" << "rights" << false;
}

// The master stops and starts again on its port: the next request of a store
// from this run's login goes through on a new token, as the offline hint
// promises. A token the master itself ended stays ended, and a login that the
// master refuses is told as the ended login.
void TestRemoteStore::logs_in_again_only_after_the_master_was_away()
{
    QFETCH(QString, away);
    QFETCH(QString, change);
    QFETCH(bool, mended);
    Books b;
    const lan::RemoteLoginResult got = login_with_every_right(b);
    const QString first_token = got.store->token();
    if (!away.isEmpty()) {
        // The "seen" case lets a request fail during the pause, so the store learns of it
        // directly. In the "unseen" case no request is made meanwhile, and the store meets the new
        // run only through its next request.
        lan::stop();
        if (away == QLatin1String("seen"))
            QCOMPARE(outcome([&] { got.store->fetch_sheets(); }).type, QStringLiteral("StoreOffline"));
    }
    // Comes between stop and start in the rows where the master was away, so the new run begins
    // with the account already changed. In the last row it acts on a running master.
    change_user(QStringLiteral("小王"), change);
    if (!away.isEmpty())
        QVERIFY(lan::start(QStringLiteral("127.0.0.1"), b.m.port).first);

    const int remark = storage::column_index(std::string_view("remark"));
    if (!mended) {
        // The whole state is captured, so an edit that slipped through before the refusal would
        // show. Trying twice makes sure that the first failed login leaves the store giving the
        // same answer.
        const State before = capture();
        for (int i = 0; i < 2; ++i) {
            const Outcome lapsed = outcome([&] { got.store->update_row(b.r1, QStringLiteral("remark"), QStringLiteral("x")); });
            QCOMPARE(lapsed.type, QStringLiteral("StoreError"));
            QCOMPARE(lapsed.text, LAPSED);
        }
        QVERIFY(capture() == before);
        return;
    }
    // One call from the caller's view, although it covers a refused request, a new login and the
    // edit sent once more.
    const Outcome edit = outcome([&] { got.store->update_row(b.r1, QStringLiteral("remark"), QStringLiteral("回来了")); });
    QCOMPARE(edit.type, QStringLiteral("ok"));
    QCOMPARE(storage::fetch_row(b.r1)->at(size_t(storage::field_pos(remark))), Value(QStringLiteral("回来了")));
    // The edit went through on a token from the new run, not because the old one had survived.
    QVERIFY(got.store->token() != first_token);
    QCOMPARE(got.store->fetch_sheets().size(), size_t(4));
    // The password stays in memory: nothing on the sub-account's side holds it.
    QDirIterator it(m_appdata.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    // The login's cache lies under this folder, so every file there is read and searched for the
    // bytes of the password.
    while (it.hasNext()) {
        QFile file(it.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains(PWD.toUtf8()), qPrintable(file.fileName()));
    }
}

// A master that refuses every token, whatever login it gave: one new login
// per refused request, never a loop.
void TestRemoteStore::logs_in_again_once_per_refused_request()
{
    std::atomic<int> logins = 0;
    std::atomic<int> runs = 0;
    Stub stub([&](const httplib::Request& req, httplib::Response& res) {
        // Each reply names a different run, so every refusal looks like that of a restarted
        // master. That is the condition for logging in again, and without a limit per request it
        // would go on forever.
        res.set_header(lan::RUN_HEADER, "run-" + std::to_string(++runs));
        if (req.path == "/api/login") {
            ++logins;
            res.status = 200;
            res.set_content(R"({"token": "t", "name": "小王", "role": "sub", "perms": [], "sheets": []})", "application/json");
            return;
        }
        res.status = 401;
        res.set_content(R"({"error": "登录已失效，请重新登录", "perm": ""})", "application/json");
    });
    const lan::RemoteLoginResult got = lan::RemoteLogin::login(stub.address(), QStringLiteral("小王"), PWD);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(outcome([&] { got.store->fetch_sheets(); }).text, LAPSED);
    // One login at the start and one for each of the three refused reads. A store that retried in
    // a loop would count more, one that never retried would stop at 1.
    QCOMPARE(logins.load(), 4);
}

void TestRemoteStore::logout_ends_the_token()
{
    Books b;
    Sub sub(b, b.sub(QString()));
    // Closing ends the token at the master, not only in the store, so the read that follows is
    // refused like any lapsed login.
    sub->close();
    QCOMPARE(outcome([&] { sub->fetch_sheets(); }).text, LAPSED);
    sub->close(); // a second logout is no failure
}

void TestRemoteStore::odd_replies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("perm");
    // These rows share one pattern: a 200 that cannot be read gives the fixed text for an
    // unreadable reply, while an error status uses the master's words if there are any and falls
    // back to a text with the status number.
    QTest::newRow("garbage") << 200 << QByteArray("\x01\xff{{") << "StoreError" << NOT_UNDERSTOOD << "";
    QTest::newRow("html") << 200 << QByteArray("<html><body>路由器登录</body></html>") << "StoreError" << NOT_UNDERSTOOD << "";
    QTest::newRow("20 MB") << 200 << QByteArray(20 * 1024 * 1024, 'x') << "StoreError" << NOT_UNDERSTOOD << "";
    QTest::newRow("object for a list") << 200 << QByteArray(R"({"a": 1})") << "StoreError" << NOT_UNDERSTOOD << "";
    QTest::newRow("500 with words") << 500 << QByteArray(R"({"error": "主账号那边出错了：磁盘满"})") << "StoreError"
                                    << "主账号那边出错了：磁盘满" << "";
    QTest::newRow("500 html") << 500 << QByteArray("<h1>oops</h1>") << "StoreError" << "主账号返回错误（500）" << "";
    // Control characters are taken out of the words, so the NUL in front does not cut the message
    // to nothing and the bell at the end is not shown.
    QTest::newRow("500, words after a NUL") << 500 << QByteArray(R"({"error": "\u0000磁盘满\u0007"})") << "StoreError"
                                            << "磁盘满" << "";
    // After the control characters and blanks are taken out nothing remains, which counts as
    // having no words, so the status number is shown instead.
    QTest::newRow("500, nothing but control characters") << 500 << QByteArray(R"({"error": "\u0000\u001b \n"})")
                                                         << "StoreError" << "主账号返回错误（500）" << "";
    QTest::newRow("403 sheet, words after a NUL") << 403 << QByteArray(R"({"error": "\u0000这一页没开放", "perm": ""})")
                                                  << "NoPermission" << "这一页没开放" << "";
    // The body is ignored for a 401, so that a lapsed login reads the same whatever the master
    // wrote.
    QTest::newRow("401 whatever it says") << 401 << QByteArray(R"({"error": "别的话"})") << "StoreError" << LAPSED << "";
    // With a right named in perm, the fixed text replaces the master's words. The row above has an
    // empty perm and keeps them.
    QTest::newRow("403 with perm") << 403 << QByteArray(R"({"error": "x", "perm": "del_row"})") << "NoPermission"
                                   << "没有这个权限" << "del_row";
    QTest::newRow("403 not json") << 403 << QByteArray("nope") << "NoPermission" << "没有这个权限" << "";
    // For the list of sheets an empty body counts as an empty list. The records reply is stricter
    // and refuses one, as its own table shows.
    QTest::newRow("empty list") << 200 << QByteArray() << "ok" << "" << "";
    QTest::newRow("100000 lists deep") << 200 << nested_json(100000, true) << "StoreError" << NOT_UNDERSTOOD << "";
    // The words would be readable, but the outer object adds a level to the 64 inside, and the
    // whole body is then given up, words included.
    QTest::newRow("500, words nested too deep") << 500 << "{\"error\": \"磁盘满\", \"x\": " + nested_json(64, true) + "}"
                                                << "StoreError" << "主账号返回错误（500）" << "";
}

void TestRemoteStore::odd_replies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, type);
    QFETCH(QString, text);
    QFETCH(QString, perm);
    Stub stub([&](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body.toStdString(), "application/json");
    });
    QTemporaryDir cache;
    lan::RemoteStore store(stub.address(), QStringLiteral("t"), cache.path());
    // A QVERIFY that fails in here leaves only the lambda, so outcome() still returns "ok". The
    // failure is recorded all the same and the test does not pass.
    const Outcome got = outcome([&] { QVERIFY(store.fetch_sheets().empty()); });
    QCOMPARE(got.type, type);
    QCOMPARE(got.text, text);
    QCOMPARE(got.perm, perm);
}

namespace {

// A record row of a records reply: the id as written, then cells 1.. as null.
QByteArray reply_row(const QByteArray& id, int cells = 15)
{
    // The id is cell 0, so the loop starts at 1: 15 cells are the id and 14 nulls. The id is
    // pasted in as raw JSON, which lets a caller write a text, a fraction or a list there.
    QByteArray row = "[" + id;
    for (int i = 1; i < cells; ++i)
        row += ", null";
    return row + "]";
}

} // namespace

void TestRemoteStore::records_reply_shapes_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("understood");
    // Missing, null and unknown members are all accepted, so a reply may leave out or add members.
    // A known member of the wrong kind is refused.
    QTest::newRow("empty object") << QByteArray("{}") << true;
    QTest::newRow("null members") << QByteArray(R"({"rows": null, "dirs": null, "colors": null, "lines": null})") << true;
    QTest::newRow("unknown members") << QByteArray(R"({"v": 2, "more": {"a": [1, {"b": [2]}]}, "rows": [], "x": null})")
                                     << true;
    // The outer object counts as the first level: 63 inside make 64, which is the deepest
    // accepted. The next row has one more and is refused.
    QTest::newRow("member 64 levels deep") << "{\"x\": " + nested_json(63, true) + ", \"rows\": []}" << true;
    QTest::newRow("member 65 levels deep") << "{\"x\": " + nested_json(64, true) + ", \"rows\": []}" << false;
    // The 7, the nested cell and 13 nulls make the right 15 cells, so the depth is the only thing
    // wrong with this row.
    QTest::newRow("cell 100000 levels deep")
        << "{\"rows\": [[7, " + nested_json(100000) + QByteArray(", null").repeated(13) + "]]}" << false;
    QTest::newRow("empty body") << QByteArray() << false;
    QTest::newRow("a list") << QByteArray("[]") << false;
    QTest::newRow("cut short") << QByteArray(R"({"rows": [[7, )") << false;
    QTest::newRow("trailing words") << QByteArray("{} x") << false;
    QTest::newRow("rows a map") << QByteArray(R"({"rows": {}})") << false;
    QTest::newRow("rows a text") << QByteArray(R"({"rows": "x"})") << false;
    QTest::newRow("row a number") << QByteArray(R"({"rows": [1]})") << false;
    QTest::newRow("row a map") << QByteArray(R"({"rows": [{}]})") << false;
    // One cell below and one above the 15 that a row must have, so cells are neither filled up nor
    // cut off.
    QTest::newRow("row too short") << "{\"rows\": [" + reply_row("7", 14) + "]}" << false;
    QTest::newRow("row too long") << "{\"rows\": [" + reply_row("7", 16) + "]}" << false;
    // The id must be a whole number written as one: "7" in quotes and 7.5 are refused, not
    // converted.
    QTest::newRow("id a text") << "{\"rows\": [" + reply_row("\"7\"") + "]}" << false;
    QTest::newRow("id a fraction") << "{\"rows\": [" + reply_row("7.5") + "]}" << false;
    QTest::newRow("id a list") << "{\"rows\": [" + reply_row("[7]") + "]}" << false;
    QTest::newRow("folder key no number") << QByteArray(R"({"dirs": {"x": "a"}})") << false;
    QTest::newRow("folder a number") << QByteArray(R"({"dirs": {"7": 5}})") << false;
    QTest::newRow("folder a map") << QByteArray(R"({"dirs": {"7": {}}})") << false;
    QTest::newRow("dirs a list") << QByteArray(R"({"dirs": []})") << false;
    QTest::newRow("colours a text") << QByteArray(R"({"colors": {"7": "#ffcdd2"}})") << false;
    QTest::newRow("colour a number") << QByteArray(R"({"colors": {"7": {"customer": 1}}})") << false;
    QTest::newRow("lines a map") << QByteArray(R"({"lines": {"7": {}}})") << false;
    QTest::newRow("lines key no number") << QByteArray(R"({"lines": {"a": []}})") << false;
    // Null counts as no version given. Another kind of value makes the whole reply unreadable, so
    // no folder changes are applied on a doubtful base.
    QTest::newRow("folder version null") << QByteArray(R"({"dirs_version": null, "dirs_since": null})") << true;
    QTest::newRow("folder version a number") << QByteArray(R"({"dirs_version": 5})") << false;
    QTest::newRow("folder base a list") << QByteArray(R"({"dirs_since": []})") << false;
}

void TestRemoteStore::records_reply_shapes()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, understood);
    Stub stub([&](const httplib::Request&, httplib::Response& res) { res.set_content(body.toStdString(), "application/json"); });
    QTemporaryDir cache;
    lan::RemoteStore store(stub.address(), QStringLiteral("t"), cache.path());
    storage::RecordsFetch fetched;
    const Outcome got = outcome([&] { fetched = store.fetch_records(1); });
    // A successful call leaves the text empty, so this one comparison covers both outcomes.
    QCOMPARE(got.text, understood ? QString() : NOT_UNDERSTOOD);
    if (understood)
        QVERIFY(fetched.rows.empty() && fetched.dirs.empty() && fetched.cell_colors.empty() && fetched.lines.empty());
}

// The store asks by the folder version it holds and lays the changes on its
// map; changes to a version it does not hold make it ask for every folder;
// a master that names no version (every one before) is asked by none.
void TestRemoteStore::folders_kept_between_reads()
{
    // Requests are answered on the server's threads while the test reads the list on its own, so
    // each addition is locked. Both are declared before the stubs, which use them until they are
    // destroyed.
    std::mutex mutex;
    std::vector<std::string> asked;
    const auto record = [&](const httplib::Request& req) {
        // The lambda returns a copy, made while the lock is still held, so the handler never works
        // on a string inside the shared list.
        std::lock_guard lock(mutex);
        asked.push_back(req.get_param_value("dirs_since"));
        return asked.back();
    };
    Stub stub([&](const httplib::Request& req, httplib::Response& res) {
        const std::string since = record(req);
        // Asked with v1, the changes drop folder 2 and add folder 3. Asked with v2, the reply
        // claims to build on v9, which the store never held. Any other question gets the full map
        // as v1.
        const char* body = since == "v1"
            ? R"({"rows": [], "dirs": {"2": null, "3": "2026-03月/丙"}, "dirs_version": "v2", "dirs_since": "v1"})"
            : since == "v2" ? R"({"rows": [], "dirs": {"4": "2026-03月/丁"}, "dirs_version": "v3", "dirs_since": "v9"})"
                            : R"({"rows": [], "dirs": {"1": "2026-03月/甲", "2": "2026-03月/乙"}, "dirs_version": "v1"})";
        res.set_content(body, "application/json");
    });
    QTemporaryDir cache;
    lan::RemoteStore store(stub.address(), QStringLiteral("t"), cache.path());
    const storage::DirNames whole { { 1, QStringLiteral("2026-03月/甲") }, { 2, QStringLiteral("2026-03月/乙") } };
    QVERIFY(store.fetch_records(1).dirs == whole);
    QVERIFY(store.fetch_records(2).dirs
            == (storage::DirNames { { 1, QStringLiteral("2026-03月/甲") }, { 3, QStringLiteral("2026-03月/丙") } }));
    // This read makes two requests: v2 brings changes that do not fit, so the store asks again
    // from 0 and replaces its map. Folder 3 must be gone and folder 4 never laid on, hence four
    // questions for three reads.
    QVERIFY(store.fetch_records(1).dirs == whole);
    QCOMPARE(asked, (std::vector<std::string> { "0", "v1", "v2", "0" }));

    // The calls above have all been answered and the second stub does not exist yet, so no handler
    // is adding to the list here.
    asked.clear();
    Stub older([&](const httplib::Request& req, httplib::Response& res) {
        record(req);
        res.set_content(R"({"rows": [], "dirs": {"1": "2026-03月/甲", "2": "2026-03月/乙"}})", "application/json");
    });
    lan::RemoteStore on_older(older.address(), QStringLiteral("t"), cache.path());
    QVERIFY(on_older.fetch_records(1).dirs == whole);
    QVERIFY(on_older.fetch_records(1).dirs == whole);
    // With no version in the reply there is nothing to build on, so both reads ask from 0 and take
    // the whole map.
    QCOMPARE(asked, (std::vector<std::string> { "0", "0" }));
}

void TestRemoteStore::records_reply_decoded()
{
    // Money cells read true as no amount, other cells keep it as a word; a cell
    // that is a container keeps its text; a member named twice counts once, the last.
    QByteArray row = "[7, \"2026-3-1\", \"孙浩\", true";
    // Fills cells 4 to 7, so the second true lands in cell 8, a money column, while the first one
    // is in cell 3, a text column. The same JSON value is thus decoded in both ways.
    for (int i = 4; i < 8; ++i)
        row += ", null";
    row += ", true, 300.5, 18446744073709551615, 12.5, [1, {\"a\": \"b\"}], \"备注\\n\", \"#ffcdd2\"]";
    // The first "rows" holds a valid record with id 1. It must vanish entirely, since the later
    // member of the same name replaces it and is not added to it.
    const QByteArray body = "{\"rows\": [[1" + QByteArray(", null").repeated(14) + "]], \"rows\": [" + row
        + "], \"dirs\": {\"7\": \"2026-03月/孙浩\", \"8\": null, \"7\": \"2026-03月/孙浩2\"}, "
          "\"colors\": {\"7\": {\"customer\": \"#BBDEFB\", \"customer\": \"#ffcdd2\"}}, "
          "\"lines\": {\"7\": [{\"channel\": \" 甲 \", \"channel_settle\": 100.125, \"x\": 1}, 5, {\"channel\": \"乙\"}], \"8\": null}}";
    Stub stub([&](const httplib::Request&, httplib::Response& res) { res.set_content(body.toStdString(), "application/json"); });
    QTemporaryDir cache;
    lan::RemoteStore store(stub.address(), QStringLiteral("t"), cache.path());
    const storage::RecordsFetch fetched = store.fetch_records(1);

    QCOMPARE(fetched.rows.size(), size_t(1));
    const storage::RecordRow& got = fetched.rows.front();
    QCOMPARE(got[0], Value(qint64(7)));
    QCOMPARE(got[1], Value(QStringLiteral("2026-3-1")));
    QCOMPARE(got[2], Value(QStringLiteral("孙浩")));
    QCOMPARE(got[3], Value(QStringLiteral("true")));
    QVERIFY(got[8].is_null());
    QCOMPARE(got[9], Value(300.5));
    // Money written as a whole or broken number becomes a double. The next value is one below 2 to
    // the power of 64, too big for a signed 64-bit number, and must not wrap round to a negative
    // amount.
    QCOMPARE(got[10], Value(double(18446744073709551615ULL)));
    QCOMPARE(got[11], Value(12.5));
    // The list in the next cell is kept as the text that was sent, with its spacing, and not
    // written anew.
    QCOMPARE(got[12], Value(QStringLiteral("[1, {\"a\": \"b\"}]")));
    QCOMPARE(got[13], Value(QStringLiteral("备注\n")));
    QCOMPARE(got[14], Value(QStringLiteral("#ffcdd2")));

    // The later of the two names for 7 wins. In a full map a null folder stays as an empty name,
    // whereas in a reply with changes a null takes the entry out.
    QCOMPARE(fetched.dirs, (storage::DirNames { { 7, QStringLiteral("2026-03月/孙浩2") }, { 8, QString() } }));
    QCOMPARE(fetched.cell_colors.at(7), (storage::CellColorMap { { QStringLiteral("customer"), QStringLiteral("#ffcdd2") } }));
    // A null list of lines still makes an entry for record 8, only an empty one, so both records
    // are counted.
    QCOMPARE(fetched.lines.size(), size_t(2));
    const std::vector<storage::OrderLine>& lines = fetched.lines.at(7);
    QCOMPARE(lines.size(), size_t(2)); // the item that is no map is left out
    // The blanks around the channel name are trimmed, and the unknown member "x" of that line does
    // no harm.
    QCOMPARE(lines[0][0], Value(QStringLiteral("甲")));
    QCOMPARE(lines[1][0], Value(QStringLiteral("乙")));
    QVERIFY(fetched.lines.at(8).empty());
}

void TestRemoteStore::silent_master_times_out()
{
    // Listening without ever answering: connecting works, the reply never comes.
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    QCOMPARE(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The system completes connections into this backlog without an accept, so the client sees a
    // working connection and only the reply is missing.
    QCOMPARE(::listen(sock, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
    QTemporaryDir cache;
    lan::RemoteStore store(QStringLiteral("127.0.0.1:%1").arg(ntohs(addr.sin_port)), QStringLiteral("t"), cache.path());
    QElapsedTimer timer;
    timer.start();
    const Outcome got = outcome([&] { store.fetch_sheets(); });
    ::close(sock);
    QCOMPARE(got.type, QStringLiteral("StoreOffline"));
    QVERIFY2(got.text.contains(TIMEOUT_HINT), qPrintable(got.text));
    // A lower bound: it shows that the store really waited for an answer and did not give up at
    // once with the same words.
    QVERIFY(timer.elapsed() >= 7000);
}

void TestRemoteStore::slow_master_gives_up_in_time_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QByteArray>("head"); // sent at once
    // At that pace a byte comes every 50 ms, so no single wait for data is long. Only a limit on
    // the whole request can end it, which is what these rows are for.
    QTest::addColumn<QByteArray>("drip"); // then byte by byte
    // 20 bytes a second: a head of 400 bytes alone takes 20 s.
    const QByteArray status = "HTTP/1.1 200 OK\r\nX-Pad: " + QByteArray(400, 'p')
        + "\r\nContent-Type: application/json\r\nContent-Length: ";
    const QByteArray login = R"({"token": "abc", "name": "小王", "role": "sub", "perms": [], "sheets": []})";
    // The rows place the slowness in different parts of the reply: everything including the status
    // line, the head before a tiny body, and a body whose head came at once.
    QTest::newRow("login, all of it dripped") << "login" << QByteArray()
                                              << status + QByteArray::number(login.size()) + "\r\n\r\n" + login;
    QTest::newRow("sheets, the head dripped") << "sheets" << QByteArray() << status + "2\r\n\r\n[]";
    // Each row text is 89 bytes, so 100 of them are 8900 bytes and would take over 7 minutes. The
    // data runs on past the deadline, and the declared length is never reached.
    QTest::newRow("records, the body dripped") << "records" << status + "100000\r\n\r\n{\"rows\": ["
                                               << QByteArray("[1, null, null, null, null, null, null, null, null, null, "
                                                             "null, null, null, null, null], ")
                                                      .repeated(100);
}

// A master that drips its reply keeps no request past its deadline: the
// sub-account hears in Chinese that it answers too slowly.
void TestRemoteStore::slow_master_gives_up_in_time()
{
    QFETCH(QString, call);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, drip);
    const DripMaster master(head.toStdString(), drip.toStdString());
    QElapsedTimer timer;
    timer.start();
    const Outcome got = call_master(call, master.address());
    const double took = double(timer.elapsed()) / 1000;
    QCOMPARE(got.type, QStringLiteral("StoreOffline"));
    QVERIFY2(got.text.contains(SLOW_HINT), qPrintable(got.text));
    // Half a second early allows for rounding in the timers, and the 3 seconds above leave room
    // for a loaded computer. An end far outside that range would mean the deadline is not what
    // stopped the request.
    QVERIFY2(took > lan::TIMEOUT - 0.5 && took < lan::TIMEOUT + 3, qPrintable(QString::number(took)));
}

// While a request waits on a slow master, the thread that made it goes on
// with what was posted to it (drawing, in a window), though not with its
// timers; a request made from there meanwhile is carried out as well.
void TestRemoteStore::window_thread_turns_while_the_master_is_slow()
{
    // Blanks never make a status line, and 1000 of them at that pace last 50 s, so this request
    // stays open until the store gives up.
    const DripMaster slow(std::string(), std::string(1000, ' '));
    Stub fast([](const httplib::Request&, httplib::Response& res) { res.set_content("[]", "application/json"); });
    QTemporaryDir cache;
    lan::RemoteStore store(slow.address(), QStringLiteral("t"), cache.path());
    lan::RemoteStore other(fast.address(), QStringLiteral("t"), cache.path());
    QElapsedTimer timer;
    timer.start();
    bool ticked = false;
    QTimer tick;
    tick.setSingleShot(true);
    connect(&tick, &QTimer::timeout, [&] { ticked = true; });
    // Due at once, before the request starts, so it would fire in the first turn if timers were
    // let through.
    tick.start(0);
    QObject receiver;
    // Written by the posting thread, hence atomic. The other variables are touched only on the
    // test's own thread, since the posted call runs there too.
    std::atomic<qint64> posted_at { -1 };
    qint64 ran_at = -1;
    // Starts as true so that a posted call which never ran fails the check below instead of
    // passing unnoticed.
    bool ticked_meanwhile = true;
    Outcome nested;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        posted_at = timer.elapsed();
        // The receiver lives on the test's thread, so the queued call can run only when that
        // thread handles posted events, here in the middle of its own waiting request.
        QMetaObject::invokeMethod(&receiver, [&] {
            ran_at = timer.elapsed();
            ticked_meanwhile = ticked;
            // A second request is started from inside the first one's wait, on another store, and
            // has to finish although the outer one is still open.
            nested = outcome([&] { QVERIFY(other.fetch_sheets().empty()); });
        }, Qt::QueuedConnection);
    });
    const Outcome got = outcome([&] { store.fetch_sheets(); });
    poster.join();
    QCOMPARE(got.type, QStringLiteral("StoreOffline"));
    // Run within a second of being posted. Had the thread been blocked, the call would have waited
    // for the end of the slow request.
    QVERIFY2(ran_at >= 0 && ran_at - posted_at < 1000, qPrintable(QStringLiteral("%1 %2").arg(posted_at).arg(ran_at)));
    QVERIFY(!ticked_meanwhile);
    QCOMPARE(nested.type, QStringLiteral("ok"));
    // The timer was held back, not lost: it fires once the test turns its event loop again.
    QTRY_VERIFY(ticked);
}

void TestRemoteStore::oversized_reply_dropped_as_it_comes_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QByteArray>("start"); // of a valid JSON text whose one text member holds the bulk
    QTest::newRow("login with a 200 MB token") << "login" << QByteArray(R"({"name": "小王", "token": ")");
    QTest::newRow("sheets of 200 MB") << "sheets" << QByteArray(R"([[1, ")");
    QTest::newRow("an edit answered with 200 MB") << "update" << QByteArray(R"({"ok": true, "attachment": ")");
}

// A reply larger than its kind of request can carry is dropped as it comes:
// the master's bytes stop being taken soon after the cap, and none of it is kept.
void TestRemoteStore::oversized_reply_dropped_as_it_comes()
{
    QFETCH(QString, call);
    QFETCH(QByteArray, start);
    // The bulk sits inside one JSON text, so a reader that only checks the shape would have to
    // take in all 200 MB before it could say anything.
    const size_t bulk = size_t(200) * 1024 * 1024;
    const std::string head = start.toStdString();
    // Closes what the start of the row opened, so the complete reply would be well formed and its
    // size alone is the reason for refusing it.
    const std::string tail = call == QLatin1String("sheets") ? "\", 1]]" : "\"}";
    std::atomic<size_t> taken { 0 };
    Stub stub([&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(head.size() + bulk + tail.size(), "application/json", bulk_body(head, bulk, tail, &taken));
    });
    const Outcome got = call_master(call, stub.address());
    QCOMPARE(got.type, QStringLiteral("StoreError"));
    QCOMPARE(got.text, NOT_UNDERSTOOD);
    // A quarter of the bulk is 50 MB. The server counts what it hands over, which runs ahead of
    // what the client reads, so the bound is loose while still far from the whole.
    QVERIFY2(taken < bulk / 4, qPrintable(QString::number(taken)));
}

void TestRemoteStore::cache_root_per_account()
{
    const QString base = m_appdata.path() + QStringLiteral("/Tovalen/缓存资料");
    QCOMPARE(lan::cache_root(QStringLiteral("小王")), base + QStringLiteral("/小王"));
    // A slash or colon in the name is cleaned away first, so one account makes one folder and
    // cannot reach into another. A name of blanks gives the base folder itself.
    QCOMPARE(lan::cache_root(QStringLiteral("a/b:c")), base + u'/' + storage::clean_name_part(Value(QStringLiteral("a/b:c"))));
    QCOMPARE(lan::cache_root(QStringLiteral("   ")), base);
    // Empty counts as not set, and the home folder is used instead. The variable belongs to the
    // whole process, so it is put back for the tests that follow.
    qputenv("LOCALAPPDATA", "");
    QCOMPARE(lan::cache_root(QStringLiteral("小王")), QDir::homePath() + QStringLiteral("/Tovalen/缓存资料/小王"));
    qputenv("LOCALAPPDATA", m_appdata.path().toUtf8());
}

void TestRemoteStore::prefetch_fills_the_cache()
{
    Books b;
    Sub sub(b, b.sub(QString()));
    const QString f1 = b.vars.at("f1"), f3 = b.vars.at("f3");
    const QString missing = b.vars.at("d1") + QStringLiteral("/没有.pdf");
    // Only files with a path are fetched. The note and the empty path are passed over without
    // counting as failed, and the missing file does not stop the one listed after it.
    const QStringList failed = sub->prefetch({ { "file", f1 }, { "file", missing }, { "txt", "便条" }, { "file", "" },
                                               { "file", f3 } });
    QCOMPARE(failed, QStringList { missing });
    QCOMPARE(read_bytes(sub.cached(f1)), QByteArray("contract"));
    QCOMPARE(read_bytes(sub.cached(f3)), QByteArray("policy"));
    QCOMPARE(sub->local_path(f1), sub.cached(f1));
    // Exactly the two files: the failed fetch has left neither an empty file nor a partial one.
    QCOMPARE(files_under(sub.cache.path()), (QStringList { f1, f3 }));

    // A cached file is never fetched again: no master is needed for it.
    lan::stop();
    QVERIFY(sub->prefetch({ { "file", f1 }, { "file", f3 } }).isEmpty());
    // With the master gone a file that is not cached is reported as failed like any other, without
    // an exception.
    QCOMPARE(sub->prefetch({ { "file", missing } }), QStringList { missing });
}

void TestRemoteStore::cache_stays_inside_its_root()
{
    Books b;
    // A master that sends a file for any path, so only the store stands between it and the disk.
    Stub stub([](const httplib::Request&, httplib::Response& res) { res.set_content("evil", "text/plain"); });
    QTemporaryDir home;
    // The cache is a folder inside the watched one, so that a step out of it can be seen:
    // "a/../../x.pdf" would land beside the cache and be found by the listing at the end.
    const QString cache = home.path() + QStringLiteral("/cache");
    lan::RemoteStore store(stub.address(), QStringLiteral("t"), cache);
    const QStringList bad = { QStringLiteral("../../.config/autostart/x.desktop"), QStringLiteral("/etc/x"),
                              QStringLiteral("C:/x.pdf"), QStringLiteral("a/../../x.pdf") };
    for (const QString& rel : bad) {
        // The path given for such a name must not lead to a file that exists, and the fetch must
        // report the name as failed even though the stub would gladly send it.
        QVERIFY(!QFileInfo::exists(store.local_path(rel)));
        QCOMPARE(store.prefetch({ { "file", rel } }), QStringList { rel });
    }
    QVERIFY(files_under(home.path()).isEmpty());
}

void TestRemoteStore::downloads_that_fail_leave_nothing_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");
    QTest::newRow("declared over 200 MiB") << 0 << "StoreError" << "文件太大，超过 200MB，请直接在主账号电脑上看";
    QTest::newRow("endless without length") << 1 << "StoreError" << "文件太大，超过 200MB，请直接在主账号电脑上看";
    QTest::newRow("shorter than declared") << 2 << "StoreOffline" << "下载资料失败（$addr）：网络不通。";
    QTest::newRow("refused by the master") << 3 << "NoPermission" << "这一页主账号没开放给这个账号";
}

void TestRemoteStore::downloads_that_fail_leave_nothing()
{
    QFETCH(int, kind);
    QFETCH(QString, type);
    QFETCH(QString, text);
    std::atomic<qint64> sent { 0 };
    // Kinds 0 and 2 declare a length of 300 MiB and 1 MiB, kind 1 sends chunks without declaring
    // one, and the last kind answers with a refusal.
    Stub stub([&](const httplib::Request&, httplib::Response& res) {
        const std::string chunk(65536, 'z');
        // The chunk is copied into the provider because the server calls it after this handler has
        // returned, when the local is gone. The counter belongs to the test function and can stay
        // a reference.
        const auto provide = [&, chunk](size_t, httplib::DataSink& sink) {
            // The first chunk goes out while the count is 0. After it the count is 65536, no
            // multiple of 1 MiB, so the connection ends with 64 KiB of the declared 1 MiB sent.
            if (kind == 2 && sent % (1024 * 1024) != 0)
                return false; // the connection ends early
            sent += qint64(chunk.size());
            return sink.write(chunk.data(), chunk.size());
        };
        if (kind == 0)
            res.set_content_provider(size_t(300) * 1024 * 1024, "application/octet-stream",
                                     [=](size_t off, size_t, httplib::DataSink& sink) { return provide(off, sink); });
        else if (kind == 1)
            res.set_chunked_content_provider("application/octet-stream", provide);
        else if (kind == 2)
            res.set_content_provider(size_t(1024) * 1024, "application/octet-stream",
                                     [=](size_t off, size_t, httplib::DataSink& sink) { return provide(off, sink); });
        else {
            res.status = 403;
            res.set_content(R"({"error": "这一页主账号没开放给这个账号", "perm": ""})", "application/json");
        }
    });
    QTemporaryDir cache;
    lan::RemoteStore store(stub.address(), QStringLiteral("t"), cache.path());
    const QString rel = QStringLiteral("2026-01月/张三/大.mp4");
    // Called directly because prefetch turns a failure into a path in its list, and the type and
    // text would be lost.
    const Outcome got = outcome([&] { lan::RemoteStoreTesting::download(store, rel, store.local_path(rel)); });
    QCOMPARE(got.type, type);
    QCOMPARE(got.text, QString(text).replace(QStringLiteral("$addr"), stub.address()));
    // The declared length is enough to refuse. The allowance covers what the server pushes into
    // the connection before it notices that the client has gone.
    if (kind == 0)
        QVERIFY(sent < qint64(8) * 1024 * 1024); // refused before the body
    if (kind == 1)
        QVERIFY(sent <= lan::MAX_DOWNLOAD + qint64(16) * 1024 * 1024); // stopped at the limit
    QVERIFY(files_under(cache.path()).isEmpty());
    // The same failure on the public way: reported by its path, and again with nothing left on
    // disk that a later read could take for the file.
    QCOMPARE(store.prefetch({ { "file", rel } }), QStringList { rel });
    QVERIFY(files_under(cache.path()).isEmpty());
}

void TestRemoteStore::uploads_and_notes()
{
    Books b;
    Sub sub(b, b.sub(QString()));
    QTemporaryDir local;
    const QString pdf = local.path() + QStringLiteral("/报价 单.pdf");
    const QString png = local.path() + QStringLiteral("/车.PNG");
    const QString exe = local.path() + QStringLiteral("/run.exe");
    write_bytes(pdf, "pdf bytes");
    write_bytes(png, "png bytes");
    write_bytes(exe, "exe bytes");
    const QString dir = storage::root() + u'/' + b.vars.at("d3");

    // A file type that is not taken, a path that does not exist and a folder are all skipped, so
    // nothing is sent and the result is empty, not an error.
    QVERIFY(sub->upload_files(b.r3, { exe, local.path() + QStringLiteral("/没有.pdf"), local.path() }).empty());
    const storage::UploadedFiles up = sub->upload_files(b.r3, { exe, pdf, png });
    // The exe is left out and the others keep their order. The kind follows from the extension
    // whatever its case, so .PNG is an image.
    QCOMPARE(up.size(), size_t(2));
    QCOMPARE(up[0].first, QStringLiteral("file"));
    QCOMPARE(up[1].first, QStringLiteral("img"));
    // The path that comes back is relative to the master's root and keeps the blank in the name.
    QCOMPARE(up[0].second, b.vars.at("d3") + QStringLiteral("/报价 单.pdf"));
    QCOMPARE(read_bytes(storage::root() + u'/' + up[0].second), QByteArray("pdf bytes"));
    QCOMPARE(read_bytes(storage::root() + u'/' + up[1].second), QByteArray("png bytes"));
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/run.exe")));

    const std::optional<QString> note = sub->write_note(b.r3, QStringLiteral("客户下周来"));
    QVERIFY(note);
    QCOMPARE(read_bytes(storage::root() + u'/' + *note), QStringLiteral("客户下周来").toUtf8());

    // The first refusal ends the walk.
    Sub limited(b, b.sub(QString(), QString::number(b.s1)));
    const Outcome refused = outcome([&] { limited->upload_files(b.r3, { pdf, png }); });
    QCOMPARE(refused.type, QStringLiteral("NoPermission"));
}

void TestRemoteStore::rename_and_remove_drop_the_cached_copy()
{
    Books b;
    Sub sub(b, b.sub(QString()));
    const QString f1 = b.vars.at("f1");
    QVERIFY(sub->prefetch({ { "file", f1 }, { "file", b.vars.at("f3") } }).isEmpty());

    // Only the new name is given, without an ending. The result shows that the file keeps its
    // folder and its .pdf.
    const storage::RenameResult renamed = sub->rename_file(f1, QStringLiteral("新合同"));
    QVERIFY(renamed.path);
    QCOMPARE(*renamed.path, b.vars.at("d1") + QStringLiteral("/新合同.pdf"));
    QVERIFY(renamed.reason.isEmpty());
    // The copy under the old path would otherwise go on being served from the cache, where a file
    // present is not fetched again.
    QVERIFY(!QFileInfo::exists(sub.cached(f1)));
    QVERIFY(sub->prefetch({ { "file", *renamed.path } }).isEmpty());
    QCOMPARE(read_bytes(sub.cached(*renamed.path)), QByteArray("contract"));

    // The snapshot cannot be renamed: the master's words come back.
    QCOMPARE(outcome([&] { sub->rename_file(b.vars.at("info1"), QStringLiteral("x")); }).type, QStringLiteral("StoreError"));

    // Removes the file at the master and the copy here. The other cached file must survive, so
    // only the one path is dropped and not the whole cache.
    QVERIFY(sub->remove_file(*renamed.path));
    QVERIFY(!QFileInfo::exists(storage::root() + u'/' + *renamed.path));
    QVERIFY(!QFileInfo::exists(sub.cached(*renamed.path)));
    QVERIFY(QFileInfo::exists(sub.cached(b.vars.at("f3"))));
}

// Runs the tests on a QCoreApplication, so no display is needed while posted events and timers
// still work. The .moc include below is required because the class with Q_OBJECT is defined in a
// .cpp file.
QTEST_GUILESS_MAIN(TestRemoteStore)
#include "test_remote_store.moc"
