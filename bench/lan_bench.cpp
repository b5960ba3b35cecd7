// LAN service figures on a heavy user's ledger of 100,000 records in 20
// sheets (calculator states, order lines, photos; sheet 1 holds 20,000 of
// them), served on 127.0.0.1: GET /api/records of the 20,000-record sheet against the
// local fetch of that sheet, one edit over loopback (request to reply, with
// its snapshot) against the same edit through LocalStore, a sub-account's
// login and sheet read on an idle service against the same while 64 silent
// and 16 dripping connections are open and while 8 other addresses hold every
// slot with login bodies that drip in, and 8 clients editing their own
// records at once for 30 s. Then the same login and read beside what one
// sub-account without any right can try with its password: every slot it may
// hold filled with 8 MiB edits that crawl in, or with readers of a 24 MB file
// that take a byte a second, or guesses at the owner's password between its
// own good logins; and a sub-account's call to a master that drips its reply
// (how long the call takes, how long its thread's events wait) or sends a
// 200 MB token (what the sub-account holds).

#include "../tests/lan/support_hostile_peers.h"
#include "../tests/lan/support_slow_master.h"
#include "bench_ledger.h"
#include "bench_timing.h"
#include "lan/remote_store.h"
#include "lan/server.h"
#include "lan/sessions.h"
#include "storage/auth.h"
#include "storage/columns.h"
#include "storage/files.h"
#include "storage/json_text.h"
#include "storage/ledger_file.h"
#include "storage/paths.h"
#include "storage/records.h"
#include "storage/registry.h"
#include "storage/store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

using namespace storage;

namespace {

constexpr int RECORDS = bench::HEAVY_RECORDS;
constexpr int SHEETS = bench::HEAVY_SHEETS;
constexpr qint64 BIG_SHEET = 1;
constexpr int CLIENTS = 8;
// Eight clients with 25 records each make 200 records, ids 20001 to 20200, so no two clients ever
// edit the same one.
constexpr int RECORDS_PER_CLIENT = 25;
constexpr double CONCURRENT_SECONDS = 30;
// A second bound beside the deadline. It is reached first only by a client that makes more than
// about 6,600 edits a second for 30 s.
constexpr int MAX_REQUESTS_PER_CLIENT = 200000;
// A connection's place in the crowd's list tells its kind: places 0 to 63 are silent, 64 to 79
// drip.
constexpr int SILENT = 64;
constexpr int DRIPPING = 16;
constexpr int LOGIN_ROUNDS = 7;
constexpr int ATTACK_ADDRESSES = 8;

httplib::Headers auth(const std::string& token)
{
    return { { "Authorization", "Bearer " + token } };
}

// Exits the whole program on failure, since every later figure needs the token. The result is
// tested for emptiness first, because without a reply there is no status to read.
std::string login(httplib::Client& client)
{
    const auto r = client.Post("/api/login", R"({"name": "老板", "pwd": "secret123"})", "application/json");
    if (!r || r->status != 200) {
        std::fprintf(stderr, "login failed\n");
        std::exit(1);
    }
    return ordered_json::parse(r->body)["token"].get<std::string>();
}

// Connections that hold the service without finishing a request, for as long
// as the object lives: silent ones send nothing, dripping ones a header line
// every second, and each one the service closes is opened again at once.
class Crowd {
public:
    // Opens all 80 connections before the thread starts. From then on only the thread touches
    // m_socks, until the destructor has joined it, which is why the list needs no lock.
    explicit Crowd(int port)
        : m_port(port)
    {
        for (int i = 0; i < SILENT + DRIPPING; ++i)
            m_socks.push_back(open(i >= SILENT));
        m_thread = std::thread([this] { keep(); });
    }
    // The order matters: the thread is stopped and joined before the sockets are closed, or it
    // would take the closing for the service's doing and open new ones. Its poll waits at most 50
    // ms, so the join is short.
    ~Crowd()
    {
        m_done = true;
        m_thread.join();
        for (const int sock : m_socks)
            ::close(sock);
    }
    // Read by the measuring thread while the crowd's thread still counts, hence the atomic.
    long reopened() const { return m_reopened; }

private:
    int open(bool dripping) const
    {
        const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(quint16(m_port));
        ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // The request line and one header go out without the blank line that would end the head,
        // so the service has to go on waiting for the rest. A silent connection skips this and
        // sends nothing at all.
        if (dripping) {
            const std::string line = "GET /api/sheets HTTP/1.1\r\nHost: x\r\n";
            ::send(sock, line.data(), line.size(), MSG_NOSIGNAL);
        }
        return sock;
    }
    // Runs on the crowd's thread until m_done is set. Each pass waits up to 50 ms for a connection
    // to end, replaces those that did, and sends the next header line when a second has passed.
    void keep()
    {
        auto next_drip = std::chrono::steady_clock::now();
        for (int n = 0; !m_done;) {
            // Built anew on each pass, because a replaced connection has another descriptor. Entry
            // i stands for m_socks[i], and the loop below relies on that.
            std::vector<pollfd> fds;
            for (const int sock : m_socks)
                fds.push_back({ sock, POLLIN, 0 });
            ::poll(fds.data(), fds.size(), 50);
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                // Any reply or end means the service let go of it.
                ::close(m_socks[i]);
                // The new connection takes the old one's place, so that its index still tells
                // whether it drips.
                m_socks[i] = open(i >= size_t(SILENT));
                ++m_reopened;
            }
            if (std::chrono::steady_clock::now() >= next_drip) {
                const std::string line = "X-Drip-" + std::to_string(n++) + ": 1\r\n";
                // MSG_NOSIGNAL matters here: the service may have closed a connection since the
                // poll, and writing to it would otherwise end the program with SIGPIPE.
                for (size_t i = SILENT; i < m_socks.size(); ++i)
                    ::send(m_socks[i], line.data(), line.size(), MSG_NOSIGNAL);
                // Moved on from the planned time and not from now, so that a late pass does not
                // slow the rhythm of one line a second.
                next_drip += std::chrono::seconds(1);
            }
        }
    }

    int m_port;
    std::vector<int> m_socks;
    std::atomic<bool> m_done { false };
    std::atomic<long> m_reopened { 0 };
    std::thread m_thread;
};

// One measured round, in seconds. It also counts as failed when the read succeeds but brings the
// wrong number of rows.
struct LoginAndRead {
    double login = 0;
    double read = 0;
    bool failed = false;
};

// The sub-account's own road: its login, then its read of the big sheet.
LoginAndRead login_and_read(const QString& address)
{
    LoginAndRead out;
    QElapsedTimer timer;
    timer.start();
    bool logged_in = false;
    try {
        const lan::RemoteLoginResult login = lan::RemoteLogin::login(address, QStringLiteral("小王"), QStringLiteral("secret123"));
        out.login = double(timer.nsecsElapsed()) / 1e9;
        // Set only once the login has returned. It decides which of the two fields gets the time
        // still on the timer at the end, and the restart below keeps the login's time out of the
        // read's.
        logged_in = true;
        timer.restart();
        // The row count is compared so that a short answer is not taken for a quick one.
        if (login.store->fetch_records(BIG_SHEET).rows.size() != size_t(bench::BIG_SHEET_RECORDS))
            out.failed = true;
    } catch (const storage::StoreError& e) {
        std::fprintf(stderr, "sub-account failed: %s\n", qPrintable(e.text()));
        out.failed = true;
    }
    // A failed login counts its time as the login's.
    (logged_in ? out.read : out.login) = double(timer.nsecsElapsed()) / 1e9;
    return out;
}

// The rounds of the sub-account's login and read on one side of a comparison.
struct Side {
    std::vector<double> total;
    std::vector<double> login;
    int failed = 0;
    long ended = 0; // attack connections the service ended meanwhile
    double peak_mb = 0; // the process's peak resident size after its last round
    void add(const LoginAndRead& r)
    {
        total.push_back(r.login + r.read);
        login.push_back(r.login);
        failed += r.failed;
    }
};

// The name is put into the JSON text as it stands, so it must hold no quote or backslash. Like
// login(), it ends the program when the login fails.
std::string token_of_login(httplib::Client& client, const char* name)
{
    const auto r = client.Post("/api/login", std::string(R"({"name": ")") + name + R"(", "pwd": "secret123"})",
                               "application/json");
    if (!r || r->status != 200) {
        std::fprintf(stderr, "login of %s failed\n", name);
        std::exit(1);
    }
    return ordered_json::parse(r->body)["token"].get<std::string>();
}

// The status of a login sent from the loopback address `from`, 0 for none.
int login_from(int port, const char* from, const std::string& name, const std::string& pwd)
{
    const int sock = test_support::connect_from(port, from);
    std::string reply;
    if (sock >= 0) {
        // The length declared below is the body's size in bytes, not characters: 小李 is two
        // characters but six bytes in UTF-8.
        const std::string body = R"({"name": ")" + name + R"(", "pwd": ")" + pwd + R"("})";
        const std::string request = "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size())
            + "\r\n\r\n" + body;
        ::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
        timeval tv { 10, 0 };
        ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[4096];
        ssize_t n = 0;
        while ((n = ::recv(sock, buf, sizeof buf, 0)) > 0)
            reply.append(buf, size_t(n));
        ::close(sock);
    }
    // "HTTP/1.1 " is nine characters long, so the number is read from offset 9: "HTTP/1.1 401 ..."
    // gives 401. An empty or different reply gives 0.
    return reply.starts_with("HTTP/1.1 ") ? std::atoi(reply.c_str() + 9) : 0;
}

// From one other address, four guesses at the owner's password at once, then
// the guesser's own good login, again and again while the object lives.
class Guesser {
public:
    // Loops on its own thread until the destructor sets the flag. The four guesses of a round are
    // joined before the good login is sent, so the two never overlap.
    explicit Guesser(int port)
    {
        m_thread = std::thread([this, port] {
            while (!m_done) {
                std::vector<std::thread> guesses;
                for (int i = 0; i < 4; ++i)
                    guesses.emplace_back([&] {
                        // Only a 401 counts as a password that was really checked. Every other
                        // outcome, including 0 for no reply, is counted as refused.
                        const int status = login_from(port, "127.0.0.2", "老板", "guess");
                        (status == 401 ? m_checked : m_refused) += 1;
                    });
                for (std::thread& t : guesses)
                    t.join();
                // The status is dropped, since this login is there only to come between two rounds
                // of guesses.
                login_from(port, "127.0.0.2", "小李", "secret123");
            }
        });
    }
    // The flag is looked at only between rounds, so the join waits for the round under way: its
    // four guesses and the good login after them.
    ~Guesser()
    {
        m_done = true;
        m_thread.join();
    }
    long checked() const { return m_checked; }
    long refused() const { return m_refused; }

private:
    std::atomic<bool> m_done { false };
    std::atomic<long> m_checked { 0 };
    std::atomic<long> m_refused { 0 };
    std::thread m_thread;
};

// Sets the peak resident size back to what is resident now.
void reset_peak_resident()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

} // namespace

// All blocks share one ledger, one service and one process, and run in a fixed order. The ledger
// is filled and the first users are added before the service starts, and it stops only after the
// last block. Memory figures therefore cover the service and its clients together.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Line buffering makes each figure appear as soon as it is printed, also when the output goes
    // to a file or a pipe, which helps in a run this long.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir dir;
    bench::open_ledger(dir.path(), QStringLiteral("测试"));
    std::printf("generating a heavy ledger of %d records ...\n", RECORDS);
    bench::generate_heavy_ledger(RECORDS, bench::BIG_SHEET_RECORDS);
    // The master account is the one login() uses, and the one the Guesser later tries to enter. 小王
    // is the sub-account whose login and read are measured.
    add_user(QStringLiteral("老板"), hash_password(QStringLiteral("secret123")), QString::fromLatin1(ROLE_MASTER));
    add_user(QStringLiteral("小王"), hash_password(QStringLiteral("secret123")), QString::fromLatin1(ROLE_SUB),
             QStringLiteral("view_profit"));
    // Every connection here comes from 127.0.0.1, the crowd's included.
    lan::set_peer_limit(lan::MAX_CONNECTIONS);

    const auto [ok, text] = lan::start(QStringLiteral("127.0.0.1"), 0);
    if (!ok) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        return 1;
    }
    const int port = lan::bind_addr().section(u':', 1).toInt();
    httplib::Client client("127.0.0.1", port);
    // Long enough for a slow sheet read to be timed as slow instead of failing.
    client.set_read_timeout(60);
    const std::string token = login(client);
    std::printf("ledger: %d records in %d sheets (sheet %lld of %d), states on every %dth, lines on every %dth, "
                "a photo in every %dth folder; service on %s; load average %s\n",
                RECORDS, SHEETS, static_cast<long long>(BIG_SHEET), bench::BIG_SHEET_RECORDS, bench::STATE_EVERY,
                bench::LINES_EVERY, bench::PHOTO_EVERY, qPrintable(lan::bind_addr()), qPrintable(bench::load_average()));

    // Reading a sheet of 20,000 records.
    {
        std::vector<double> lan_times;
        std::vector<double> local_times;
        size_t bytes = 0;
        LocalStore local;
        // The two sides take turns within each pass, so that a change in the machine's load falls
        // on both alike.
        for (int i = 0; i < 7; ++i) {
            lan_times.push_back(bench::seconds([&] {
                // The body is received but not parsed, so this side measures the service and the
                // transfer, not the decoding in a client.
                const auto r = client.Get("/api/records?sheet_id=" + std::to_string(BIG_SHEET), auth(token));
                if (!r || r->status != 200)
                    std::exit(1);
                bytes = r->body.size();
            }));
            local_times.push_back(bench::seconds([&] { local.fetch_records(BIG_SHEET); }));
        }
        const double l = bench::median(lan_times);
        const double f = bench::median(local_times);
        std::printf("GET /api/records, 20,000 records (%.1f MB): %.0f ms; local fetch %.0f ms; ratio %.2fx (target <= 3x)\n",
                    double(bytes) / 1e6, l * 1e3, f * 1e3, l / f);
    }

    // One edit with its snapshot, each side on records whose folders the first start made.
    {
        // Odd ids go over the LAN and even ones through LocalStore, 200 to each side. Pass i edits
        // neighbours, such as 1001 and 1002, and no record is edited twice, so neither side
        // profits from the other's work.
        std::vector<qint64> lan_ids;
        std::vector<qint64> local_ids;
        for (qint64 id = 1001; id <= 1400; ++id)
            (id % 2 ? lan_ids : local_ids).push_back(id);
        LocalStore local;
        std::vector<double> lan_times;
        std::vector<double> local_times;
        for (size_t i = 0; i < lan_ids.size(); ++i) {
            // Built before the clock starts, so that only the request and its reply are timed.
            const std::string body = "{\"id\": " + std::to_string(lan_ids[i]) + ", \"col\": \"remark\", \"value\": \"改过 "
                + std::to_string(i) + "\"}";
            lan_times.push_back(bench::seconds([&] {
                const auto r = client.Post("/api/records/update", auth(token), body, "application/json");
                if (!r || r->status != 200)
                    std::exit(1);
            }));
            local_times.push_back(bench::seconds([&] {
                local.update_row(local_ids[i], QStringLiteral("remark"), QStringLiteral("改过 %1").arg(i));
            }));
        }
        const double l = bench::median(lan_times);
        const double f = bench::median(local_times);
        std::printf("edit with snapshot: over loopback %.2f ms; LocalStore %.2f ms; ratio %.2fx (target <= 3x)\n", l * 1e3,
                    f * 1e3, l / f);
    }

    // A sub-account's login and sheet read, idle, beside the crowd and under the attack, alternating.
    {
        const QString address = lan::bind_addr();
        Side idle;
        Side crowded;
        Side attacked;
        long reopened = 0;
        long attack_reopened = 0;
        // From each of 8 other addresses every connection it may hold sends a login head
        // declaring 1,000,000 bytes, then one byte every 10 s.
        const std::string attack_head = "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n";
        // Each round measures all three sides one after the other, so that slow drift of the
        // machine spreads over them evenly. The inner blocks matter: leaving one destroys its
        // connections before the next side is measured.
        for (int i = 0; i < LOGIN_ROUNDS; ++i) {
            idle.add(login_and_read(address));
            {
                Crowd crowd(port);
                // Gives the service time to take in the crowd's connections, so that the login
                // meets them already in place.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                crowded.add(login_and_read(address));
                // Must be read here, while the crowd still exists. The same holds for the count of
                // the attack below.
                reopened += crowd.reopened();
            }
            {
                const test_support::HostilePeers attack(port, attack_head, ATTACK_ADDRESSES, lan::MAX_PEER_CONNECTIONS,
                                                        std::chrono::seconds(10));
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                attacked.add(login_and_read(address));
                attack_reopened += attack.reopened();
            }
        }
        // Ratios compare medians of login and read together: 300 ms idle against 450 ms beside the
        // crowd would print 1.50x.
        const double q = bench::median(idle.total);
        const double b = bench::median(crowded.total);
        const double a = bench::median(attacked.total);
        std::printf("sub-account login + read of 20,000 records (%d rounds, alternating): idle %.0f ms (login %.0f ms); "
                    "beside %d silent and %d dripping connections %.0f ms (login %.0f ms); ratio %.2fx (target <= 2x); "
                    "%d failed (must be 0); %ld crowd connections closed by the service; load average %s\n",
                    LOGIN_ROUNDS, q * 1e3, bench::median(idle.login) * 1e3, SILENT, DRIPPING, b * 1e3,
                    bench::median(crowded.login) * 1e3, b / q, idle.failed + crowded.failed, reopened,
                    qPrintable(bench::load_average()));
        std::printf("the same while %d other addresses hold %d connections each with 1,000,000-byte login bodies "
                    "dripping in: %.0f ms (login %.0f ms); ratio %.2fx (target <= 2x); %d failed (must be 0); %ld attack "
                    "connections ended by the service; load average %s\n",
                    ATTACK_ADDRESSES, lan::MAX_PEER_CONNECTIONS, a * 1e3, bench::median(attacked.login) * 1e3, a / q,
                    attacked.failed, attack_reopened, qPrintable(bench::load_average()));
    }

    // Eight clients, each on records of its own, for a bounded time.
    {
        std::atomic<long> done { 0 };
        std::atomic<long> errors { 0 };
        // One map per client, each written by that client's thread alone and read only after the
        // joins, so no lock is needed. Only the two counters are shared.
        std::vector<std::map<qint64, std::string>> acked(CLIENTS);
        std::vector<std::thread> threads;
        // Fixed before the logins, so the clients edit for what the logins leave of the 30 s. The
        // rate is still right, because it is divided by the time measured from after the logins.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(CONCURRENT_SECONDS);
        // One login after the other: guesses sent at once from one address would wait their turn.
        std::vector<std::string> client_tokens;
        for (int c = 0; c < CLIENTS; ++c)
            client_tokens.push_back(login(client));
        QElapsedTimer timer;
        timer.start();
        for (int c = 0; c < CLIENTS; ++c) {
            threads.emplace_back([&, c] {
                // Each thread has a client object of its own, so the edits reach the service side
                // by side over separate connections.
                httplib::Client mine("127.0.0.1", port);
                mine.set_read_timeout(60);
                const std::string& my_token = client_tokens[size_t(c)];
                // The deadline is checked only between requests. An edit under way at the end is
                // finished and counted, and the measured time includes it.
                for (int n = 0; n < MAX_REQUESTS_PER_CLIENT && std::chrono::steady_clock::now() < deadline; ++n) {
                    // Walks the client's own 25 records round and round: client 3 at n = 27 edits
                    // 20001 + 75 + 2 = 20078, which it first edited at n = 2.
                    const qint64 id = 20001 + c * RECORDS_PER_CLIENT + n % RECORDS_PER_CLIENT;
                    const std::string value = "客户端" + std::to_string(c) + "-" + std::to_string(n);
                    const std::string body
                        = "{\"id\": " + std::to_string(id) + ", \"col\": \"remark\", \"value\": \"" + value + "\"}";
                    const auto r = mine.Post("/api/records/update", auth(my_token), body, "application/json");
                    if (r && r->status == 200) {
                        // Later edits of a record replace earlier ones here, so the map ends with
                        // the last value the service confirmed. An edit without a 200 leaves it
                        // unchanged; had the service stored that edit anyway, the record would be
                        // counted as missing below.
                        acked[size_t(c)][id] = value;
                        ++done;
                    } else {
                        ++errors;
                    }
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
        const double took = double(timer.nsecsElapsed()) / 1e9;
        // The rows are read straight from the ledger, not through the service. At most 200 are
        // compared, one per record, since only the last confirmed value can still be there.
        long missing = 0;
        for (const auto& per_client : acked)
            for (const auto& [id, value] : per_client) {
                const auto row = fetch_row(id);
                const int remark = column_index(std::string_view("remark"));
                if (!row || (*row)[size_t(field_pos(remark))].to_text() != QString::fromStdString(value))
                    ++missing;
            }
        std::printf("%d clients editing for %.0f s: %ld edits, %.0f per second, %ld errors (must be 0), "
                    "%ld acknowledged edits missing from the ledger (must be 0)\n",
                    CLIENTS, took, done.load(), double(done.load()) / took, errors.load(), missing);
    }
    // Beside what one sub-account without any right can try with its password, alternating with idle rounds.
    {
        // Added while the service is already running, with an empty list of rights. Its token goes
        // into the request heads below, and the Guesser logs in with its password.
        add_user(QStringLiteral("小李"), hash_password(QStringLiteral("secret123")), QString::fromLatin1(ROLE_SUB), QString());
        const std::string token_li = token_of_login(client, "小李");
        const QString big_rel = QStringLiteral("2026-01月/大附件/大.pdf");
        {
            QDir().mkpath(root() + QStringLiteral("/2026-01月/大附件"));
            QFile big(root() + u'/' + big_rel);
            // A short write ends the run, because the slow readers need the file at its full
            // 24,000,000 bytes.
            if (!big.open(QIODevice::WriteOnly) || big.write(QByteArray(24 * 1000 * 1000, 'x')) != 24 * 1000 * 1000)
                return 1;
        }
        // The head is complete, blank line included, and declares 8 x 1024 x 1024 = 8,388,608
        // bytes of body, which then crawl in.
        const std::string edit_head = "POST /api/records/update HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token_li
            + "\r\nContent-Length: 8388608\r\n\r\n";
        // The path holds slashes and Chinese characters, so it is percent-encoded to stay one
        // value in the query.
        const std::string read_head = "GET /api/file?rel=" + QUrl::toPercentEncoding(big_rel).toStdString()
            + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token_li + "\r\n\r\n";
        const QString address = lan::bind_addr();
        // Taken before the first round as the base for the peaks that follow. It already includes
        // making the ledger and all the blocks above.
        const double peak_before = bench::peak_resident_mb();
        Side idle;
        Side edits;
        Side readers;
        Side guesses;
        long checked = 0;
        long refused = 0;
        QElapsedTimer guessing;
        double guessed_seconds = 0;
        // Runs one round beside one kind of peers. The counts are read while the peers still live,
        // and the connections go away on return, so the idle round that follows starts without
        // them.
        const auto peers = [&](const std::string& head, std::chrono::milliseconds drip, test_support::HostilePeers::Mode mode,
                               Side& side) {
            const test_support::HostilePeers attack(port, head, ATTACK_ADDRESSES, lan::MAX_PEER_CONNECTIONS, drip, mode);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            side.add(login_and_read(address));
            side.ended += attack.reopened();
            // Overwritten each round, so the last one stands. The mark is not lowered between
            // sides and only rises, so a side's figure also includes what the others reached
            // before it.
            side.peak_mb = bench::peak_resident_mb();
        };
        // An idle round goes before each kind of load, so the idle side gathers 21 values against
        // 7 for each of the others.
        for (int i = 0; i < LOGIN_ROUNDS; ++i) {
            idle.add(login_and_read(address));
            peers(edit_head, std::chrono::seconds(5), test_support::HostilePeers::Mode::DripBody, edits);
            idle.add(login_and_read(address));
            peers(read_head, std::chrono::seconds(1), test_support::HostilePeers::Mode::ReadSlowly, readers);
            idle.add(login_and_read(address));
            {
                // Read only after the block below has ended, so the time includes waiting for the
                // guesser's last round.
                guessing.start();
                const Guesser guesser(port);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                guesses.add(login_and_read(address));
                guesses.peak_mb = bench::peak_resident_mb();
                // Keeps the guessing going for a while after the measured read, so that each round
                // holds at least a second of it.
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                checked += guesser.checked();
                refused += guesser.refused();
            }
            guessed_seconds += double(guessing.nsecsElapsed()) / 1e9;
        }
        const double q = bench::median(idle.total);
        std::printf("sub-account login + read of 20,000 records, %d rounds alternating with idle ones: idle %.0f ms "
                    "(login %.0f ms), %d failed (must be 0); peak resident before them %.0f MB; load average %s\n",
                    LOGIN_ROUNDS, q * 1e3, bench::median(idle.login) * 1e3, idle.failed, peak_before,
                    qPrintable(bench::load_average()));
        const auto report = [&](const char* what, const Side& side) {
            const double a = bench::median(side.total);
            std::printf("  beside %s: %.0f ms (login %.0f ms); ratio %.2fx (target <= 2x); %d failed (must be 0); %ld "
                        "attack connections ended by the service; peak resident so far %.0f MB\n",
                        what, a * 1e3, bench::median(side.login) * 1e3, a / q, side.failed, side.ended,
                        side.peak_mb);
        };
        // The numbers in these three texts are written out by hand and must be changed along with
        // the constants and drip intervals used above.
        report("8 addresses x 32 connections of one password's 8 MiB edits crawling in, a byte every 5 s", edits);
        report("8 addresses x 32 connections of one password reading a 24 MB file, a byte a second", readers);
        report("one address guessing the owner's password four at a time between its own good logins", guesses);
        std::printf("  owner passwords checked over %.0f s of guessing: %ld (the allowance is %d, then one per "
                    "doubling wait); %ld guesses refused unchecked; load average %s\n",
                    guessed_seconds, checked, lan::LoginThrottle::FREE_FAILURES, refused, qPrintable(bench::load_average()));
    }

    // A sub-account's calls to a master that drips its reply, or sends a 200 MB token.
    {
        // Lives on this thread, so calls queued to it run only when this thread handles its
        // events.
        QObject receiver;
        std::vector<double> call_s;
        std::vector<double> pause_ms;
        std::vector<double> idle_pause_ms;
        QString said;
        // Runs the call on this thread while another posts to it, and returns the longest wait in
        // milliseconds. If the call handled no events for 400 ms, the first one posted would show
        // about 400; a call that keeps handling them shows only small gaps.
        const auto longest_pause = [&](const std::function<void()>& call) {
            // Every 5 ms something is posted to this thread; the longest it waited is the longest pause.
            std::atomic<bool> done { false };
            std::atomic<double> longest { 0 };
            QElapsedTimer clock;
            clock.start();
            std::thread poster([&] {
                while (!done) {
                    const qint64 at = clock.nsecsElapsed();
                    // The time of posting is captured by value, as each event needs its own. The
                    // rest is held by reference, so every posted event has to run before
                    // longest_pause returns.
                    QMetaObject::invokeMethod(&receiver, [&, at] {
                        const double waited = double(clock.nsecsElapsed() - at) / 1e6;
                        if (waited > longest)
                            longest = waited;
                    }, Qt::QueuedConnection);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
            call();
            // The poster is stopped and joined first, so that nothing new can arrive. Handling the
            // events then runs those still waiting, which both counts their wait and keeps them
            // from outliving the variables they refer to.
            done = true;
            poster.join();
            QCoreApplication::processEvents();
            return longest.load();
        };
        for (int i = 0; i < LOGIN_ROUNDS; ++i) {
            idle_pause_ms.push_back(longest_pause([&] {
                try {
                    lan::RemoteLogin::login(lan::bind_addr(), QStringLiteral("小王"), QStringLiteral("secret123"));
                } catch (const storage::StoreError&) {
                }
            }));
            // The body is 2,000 spaces. At a byte every 50 ms it would take 100 s, so the call is
            // ended by its own deadline and not by the end of the reply.
            const test_support::DripMaster slow(std::string(), std::string(2000, ' '));
            QElapsedTimer timer;
            timer.start();
            pause_ms.push_back(longest_pause([&] {
                try {
                    lan::RemoteLogin::login(slow.address(), QStringLiteral("小王"), QStringLiteral("secret123"));
                } catch (const storage::StoreError& e) {
                    // Keeps only the third line of the error text, and only from the last round
                    // that failed.
                    said = e.text().section(u'\n', 2, 2);
                }
            }));
            call_s.push_back(double(timer.nsecsElapsed()) / 1e9);
        }
        std::printf("a login to a master that drips its reply a byte every 50 ms: ends after %.1f s (deadline %.0f s) "
                    "saying 「%s」; longest wait of the thread's posted events %.0f ms, against %.0f ms for a login "
                    "to this idle service (%d rounds)\n",
                    bench::median(call_s), lan::TIMEOUT, qPrintable(said), bench::median(pause_ms),
                    bench::median(idle_pause_ms), LOGIN_ROUNDS);

        httplib::Server huge;
        const size_t bulk = size_t(200) * 1000 * 1000;
        const std::string start = R"({"name": "小王", "token": ")";
        // The declared length is the opening text, the 200,000,000 bytes and the two closing
        // characters. A provider lets the body go out in pieces; a ready-made 200 MB string would
        // sit in this same process and spoil the memory figure.
        huge.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(start.size() + bulk + 2, "application/json", test_support::bulk_body(start, bulk, "\"}"));
        });
        const int huge_port = huge.bind_to_any_port("127.0.0.1");
        std::thread serving([&] { huge.listen_after_bind(); });
        // Waits until the server really accepts, so that the login below does not come too early.
        while (!huge.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The order counts: the run's peak is saved first, then the mark is lowered, and the next
        // reading is the base from which the growth during the login is taken.
        const double before = bench::peak_resident_mb();
        reset_peak_resident();
        const double resident = bench::peak_resident_mb();
        // Stands unless the login throws, so the printed line tells whether the huge token was
        // accepted or turned down.
        QString outcome = QStringLiteral("logged in");
        const double took = bench::seconds([&] {
            try {
                lan::RemoteLogin::login(QStringLiteral("127.0.0.1:%1").arg(huge_port), QStringLiteral("小王"),
                                        QStringLiteral("secret123"));
            } catch (const storage::StoreError& e) {
                outcome = e.text();
            }
        });
        const double peak = bench::peak_resident_mb();
        // Stopping makes listen_after_bind return. The thread must then be joined before the
        // server and the texts its handler refers to go out of scope.
        huge.stop();
        serving.join();
        std::printf("a login whose master sends a 200 MB token: %s after %.2f s; resident %.0f MB before, peak %.0f MB "
                    "during (+%.0f MB; peak of the whole run so far %.0f MB)\n",
                    qPrintable(outcome), took, resident, peak, peak - resident, before);
    }

    std::printf("load average at the end %s\n", qPrintable(bench::load_average()));
    // Called before main returns, because the temporary directory with the ledger is removed when
    // its locals are destroyed.
    lan::stop();
    return 0;
}
