#include "lan/server.h"

#include "lan/api.h"
#include "lan/connection_gate.h"
#include "lan/connection_threads.h"
#include "lan/sessions.h"
#include "platform/fd.h"
#include "platform/private_dir.h"
#include "storage/db_error.h"
#include "storage/ledger_file.h"
#include "storage/ledger_mark.h"
#include "storage/records.h"
#include "platform/threads.h"
#include "storage/registry.h"
#include "storage/run_log.h"
#include "storage/store.h"

#include <httplib.h>

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QUuid>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <future>
#include <thread>

namespace lan {

namespace {

using storage::ordered_json;

const char* const SERVER_NAME = "Tovalen";
const char* const JSON_TYPE = "application/json; charset=utf-8";
const char* const FILE_TYPE = "application/octet-stream";
// How long stop() gives the serving threads to end before leaving them to end alone:
// every connection is shut down by then, so they end at once unless a request holds on.
constexpr auto STOP_WAIT = std::chrono::milliseconds(200);

const char* const NEED_LOGIN = "请先登录";
const char* const LOGIN_LAPSED = "登录已失效，请重新登录";
const char* const BAD_LOGIN = "用户名或密码不对";
const char* const BAD_JSON = "请求内容不是合法 JSON";
const char* const BODY_LATE = "请求内容没有按时发完";
// What a body's room starts at.
constexpr qint64 READ_AHEAD = 65536;
const char* const NO_ENDPOINT = "没有这个接口";
const char* const BODY_TOO_LARGE = "请求内容太大，超过 8MB";
const char* const LOGIN_TOO_LARGE = "登录请求内容太大，超过 4KB";
const char* const NO_PERM = "主账号没有开通这个权限";
const char* const THROTTLED = "登录失败次数太多，请 %1 秒后再试";
const char* const FAILED_PREFIX = "主账号那边出错了：";

// ---- process-wide state; never destroyed, so a connection thread left to
// finish after a stop never meets a dead object

TokenTable& tokens()
{
    static auto* table = new TokenTable;
    return *table;
}

std::mutex& clock_mutex()
{
    static auto* m = new std::mutex;
    return *m;
}

Clock& clock_slot()
{
    static auto* c = new Clock;
    return *c;
}

double now()
{
    Clock clock;
    {
        std::lock_guard lock(clock_mutex());
        clock = clock_slot();
    }
    if (clock)
        return clock();
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::atomic<int>& io_timeout()
{
    static auto* seconds = new std::atomic<int>(IO_TIMEOUT);
    return *seconds;
}

std::atomic<int>& body_floor()
{
    static auto* seconds = new std::atomic<int>(BODY_FLOOR);
    return *seconds;
}

std::atomic<int>& peer_limit()
{
    static auto* connections = new std::atomic<int>(MAX_PEER_CONNECTIONS);
    return *connections;
}

std::atomic<int>& account_limit()
{
    static auto* connections = new std::atomic<int>(MAX_ACCOUNT_CONNECTIONS);
    return *connections;
}

std::atomic<int>& connection_limit()
{
    static auto* connections = new std::atomic<int>(MAX_CONNECTIONS);
    return *connections;
}

// ---- framing

// IMF-fixdate, spelled out: the C library's names follow the locale.
std::string http_date()
{
    static const char* const days[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static const char* const months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    const std::time_t t = std::time(nullptr);
    std::tm tm {};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

void write_json(httplib::Response& res, int status, const ordered_json& value)
{
    res.status = status;
    res.set_header("Date", http_date());
    res.set_content(storage::compact_json(value), JSON_TYPE);
}

ordered_json error_json(const QString& text, const QString& perm)
{
    ordered_json body = ordered_json::object();
    body["error"] = storage::to_json(text);
    body["perm"] = storage::to_json(perm);
    return body;
}

void write_error(httplib::Response& res, int status, const QString& text, const QString& perm = QString())
{
    write_json(res, status, error_json(text, perm));
}

// A whole reply for a connection the gate refuses before the HTTP server sees it.
std::string refusal_reply(int status, const char* phrase, const QString& text)
{
    const std::string body = storage::compact_json(error_json(text, QString()));
    return "HTTP/1.1 " + std::to_string(status) + " " + phrase + "\r\nConnection: close\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\nContent-Type: " + JSON_TYPE + "\r\nDate: " + http_date()
        + "\r\nServer: " + SERVER_NAME + "\r\n\r\n" + body;
}

// The peer's address and the connection's number, as the connection gate wrote them.
std::string peer_address(const httplib::Request& req)
{
    return req.get_header_value(PEER_HEADER);
}

std::uint64_t connection_of(const httplib::Request& req)
{
    return std::uint64_t(lan::declared_length(req.get_header_value(CONNECTION_HEADER)));
}

void write_file(httplib::Response& res, const FileReply& reply)
{
    res.status = 200;
    res.set_header("Date", http_date());
    std::shared_ptr<QFile> file = reply.file;
    res.set_content_provider(size_t(reply.size), FILE_TYPE,
                             [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (!file->seek(qint64(offset)))
                                     return false;
                                 const QByteArray piece
                                     = file->read(qint64(std::min<size_t>(length, size_t(UPLOAD_CHUNK))));
                                 // A file cut short meanwhile ends the reply; the peer sees a short body.
                                 return !piece.isEmpty() && sink.write(piece.constData(), size_t(piece.size()));
                             });
}

// The path without trailing "/" ("/" for nothing left).
QString route_path(const std::string& target_path)
{
    QString path = QString::fromStdString(target_path);
    while (path.endsWith(u'/'))
        path.chop(1);
    return path.isEmpty() ? QStringLiteral("/") : path;
}

QString bearer_token(const httplib::Request& req)
{
    return QString::fromStdString(lan::bearer_token(req.get_header_value("Authorization")));
}

qint64 declared_length(const httplib::Request& req)
{
    return lan::declared_length(req.get_header_value("Content-Length"));
}

// Reads a declared body whole; nothing when the peer sent less. Room grows
// with what comes, not with what is declared: a peer that declares 8 MiB and
// sends a byte now and then holds no 8 MiB of the master's.
std::optional<std::string> read_whole(const httplib::ContentReader* reader, qint64 length)
{
    std::string body;
    if (length <= 0 || !reader)
        return body;
    body.reserve(size_t(std::min<qint64>(length, READ_AHEAD)));
    const bool complete = (*reader)([&](const char* data, size_t size) {
        body.append(data, size);
        return qint64(body.size()) <= length;
    });
    if (!complete || qint64(body.size()) != length)
        return std::nullopt;
    return body;
}

// A refusal answered before the body was looked at: a body up to `most`
// bytes is read and thrown away first, so that closing the connection cannot
// reset it before the peer has the reply. A larger one is left unread.
void discard_body(const httplib::ContentReader* reader, qint64 length, qint64 most)
{
    if (reader && length > 0 && length <= most)
        (*reader)([](const char*, size_t) { return true; });
}

std::optional<ordered_json> parse_body(const std::string& bytes)
{
    if (bytes.empty())
        return ordered_json::object();
    std::optional<ordered_json> value = storage::parse_peer_json(bytes);
    if (!value)
        return std::nullopt;
    return value->is_object() ? std::move(*value) : ordered_json::object();
}

// The JSON body, or nothing with the refusal written: 408 when it did not
// come in full (it stalled, or its peer gave up), 400 when it is no JSON.
std::optional<ordered_json> read_json(const httplib::ContentReader* reader, qint64 length, httplib::Response& res)
{
    const std::optional<std::string> bytes = read_whole(reader, length);
    if (!bytes) {
        write_error(res, 408, QString::fromUtf8(BODY_LATE));
        return std::nullopt;
    }
    std::optional<ordered_json> body = parse_body(*bytes);
    if (!body)
        write_error(res, 400, QString::fromUtf8(BAD_JSON));
    return body;
}

QString json_string(const ordered_json& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? storage::from_json_string(*found) : QString();
}

// ---- the service

// One running service: the HTTP server and what its requests share.
class Service {
public:
    Service();

    httplib::Server http;
    std::atomic<bool> stopped { false };
    LoginThrottle throttle;
    // Counts a login's connection under the name it tries; false beyond the name's share.
    std::function<bool(std::uint64_t connection, const std::string& name)> claim;

private:
    void serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
    void login(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
    void dispatch(const Endpoint& endpoint, Call& call, httplib::Response& res);
    // The login and permission gate of a request: the session of a live token
    // on a running service, or the refusal thrown as an ApiError.
    storage::Session gate(const Endpoint& endpoint, const QString& token) const;
};

Service::Service()
{
    const int timeout = io_timeout().load();
    // Only the connection gate reaches this server, over a local socket of this user.
    http.set_address_family(AF_UNIX);
    http.set_socket_options([](socket_t) {});
    http.set_read_timeout(timeout);
    http.set_write_timeout(timeout);
    // One request per connection: a reply sent before the body was read then
    // cannot leave the rest of that body to be taken for the next request.
    http.set_keep_alive_max_count(1);
    http.set_payload_max_length(size_t(MAX_UPLOAD));
    // A fresh run tells a sub-account that its token died with a restart, not by a revocation.
    http.set_default_headers({ { "Server", SERVER_NAME },
                               { RUN_HEADER, QUuid::createUuid().toString(QUuid::Id128).toStdString() } });
    http.new_task_queue = [] { return new ConnectionThreads(size_t(MAX_CONNECTIONS), "lan-request"); };

    http.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.method != "GET" && req.method != "POST") {
            res.set_header("Allow", "GET, POST");
            write_error(res, 405, QStringLiteral("只接受 GET 和 POST 请求"));
            return httplib::Server::HandlerResponse::Handled;
        }
        // Bodies are read by their declared length alone.
        if (req.has_header("Transfer-Encoding")) {
            write_error(res, 411, QStringLiteral("请求内容要带 Content-Length"));
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::string encoding = req.get_header_value("Content-Encoding");
        if (!encoding.empty() && encoding != "identity") {
            write_error(res, 415, QStringLiteral("不接受压缩过的请求内容"));
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res, nullptr); });
    http.Post(".*", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        serve(req, res, &reader);
    });
    // Replies the library makes itself (a malformed request line, a path too long …).
    http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty() || res.content_length_ > 0)
            return httplib::Server::HandlerResponse::Unhandled;
        const int status = res.status;
        write_error(res, status,
                    status == 404 ? QString::fromUtf8(NO_ENDPOINT)
                                  : QStringLiteral("请求格式不对（HTTP %1）").arg(status));
        return httplib::Server::HandlerResponse::Handled;
    }));
    http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        write_error(res, 500, QString::fromUtf8(FAILED_PREFIX) + QStringLiteral("未知错误"));
    });
}

storage::Session Service::gate(const Endpoint& endpoint, const QString& token) const
{
    if (token.isEmpty())
        throw ApiError(401, QString::fromUtf8(NEED_LOGIN));
    const std::optional<storage::Session> session = stopped ? std::nullopt : tokens().use(token, now(), SESSION_TTL);
    if (!session)
        throw ApiError(401, QString::fromUtf8(LOGIN_LAPSED));
    if (endpoint.perm && !session->can(QString::fromLatin1(endpoint.perm)))
        throw ApiError(403, QString::fromUtf8(NO_PERM), QString::fromLatin1(endpoint.perm));
    return *session;
}

void Service::serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader)
{
    const QString path = route_path(req.path);
    const qint64 length = declared_length(req);
    try {
        if (req.method == "POST" && path == QLatin1String("/api/login"))
            return login(req, res, reader);
        if (req.method == "POST" && path == QLatin1String("/api/logout")) {
            discard_body(reader, length, MAX_LOGIN_BODY);
            tokens().drop(bearer_token(req));
            return write_json(res, 200, { { "ok", true } });
        }
        const Endpoint* endpoint = find_endpoint(req.method, path);
        if (!endpoint) {
            discard_body(reader, length, MAX_LOGIN_BODY);
            return write_error(res, 404, QString::fromUtf8(NO_ENDPOINT));
        }
        if (!endpoint->raw_body && length > MAX_JSON_BODY)
            return write_error(res, 413, QString::fromUtf8(BODY_TOO_LARGE));

        // The login gate and the permission gate come before any body is read.
        Call call;
        call.token = bearer_token(req);
        call.regate = [this, &call, endpoint] { call.session = gate(*endpoint, call.token); };
        try {
            call.regate();
        } catch (const ApiError& e) {
            // Without a live token a request is not worth reading on.
            discard_body(reader, length, e.code() == 401 ? MAX_LOGIN_BODY : MAX_JSON_BODY);
            return write_error(res, e.code(), e.text(), e.perm());
        }
        call.sent_dirs = tokens().sent_dirs(call.token);
        call.query = &req.params;
        if (endpoint->raw_body) {
            call.content_length = length;
            call.read_body = [reader](const std::function<bool(const char*, size_t)>& sink) {
                return reader && (*reader)([&](const char* data, size_t size) { return sink(data, size); });
            };
        } else {
            const std::optional<ordered_json> body = read_json(reader, length, res);
            if (!body)
                return;
            call.body = *body;
        }

        RequestLock lock;
        call.lock = &lock;
        dispatch(*endpoint, call, res);
        lock.release();
        if (endpoint->raw_body && !call.body_taken)
            discard_body(reader, length, MAX_JSON_BODY);
    } catch (const std::exception& e) {
        write_error(res, 500, QString::fromUtf8(FAILED_PREFIX) + storage::failure_text(e));
    }
}

void Service::dispatch(const Endpoint& endpoint, Call& call, httplib::Response& res)
{
    try {
        // A stop, a revocation or a lapse may have come while the body was read.
        call.regate();
        endpoint.handle(call);
    } catch (const ApiError& e) {
        return write_error(res, e.code(), e.text(), e.perm());
    } catch (const storage::DbRefused& e) {
        return write_error(res, 409, e.text());
    } catch (const std::exception& e) {
        return write_error(res, 500, QString::fromUtf8(FAILED_PREFIX) + storage::failure_text(e));
    }
    if (call.file) {
        write_file(res, *call.file);
    } else if (call.reply_text) {
        res.status = 200;
        res.set_header("Date", http_date());
        res.set_header("Content-Type", JSON_TYPE);
        res.body = std::move(*call.reply_text); // a sheet's records: megabytes not worth a copy
    } else {
        write_json(res, 200, call.reply);
    }
}

// A stored hash that no password matches in practice, so an unknown name costs
// the same key derivation as a known one.
const QString& dummy_hash()
{
    static const QString hash = storage::hash_password(QStringLiteral("tovalen-no-such-user"));
    return hash;
}

void Service::login(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader)
{
    const qint64 length = declared_length(req);
    if (length > MAX_LOGIN_BODY)
        return write_error(res, 413, QString::fromUtf8(LOGIN_TOO_LARGE));
    const std::optional<ordered_json> body = read_json(reader, length, res);
    if (!body)
        return;
    const auto [name, fault] = storage::check_username(json_string(*body, "name"));
    const QString pwd = json_string(*body, "pwd");

    const std::string address = peer_address(req);
    // Only a name some account could have is counted, and held to its share of the slots.
    const QString tried = fault.isEmpty() ? name : QString();
    if (!tried.isEmpty() && claim && !claim(connection_of(req), tried.toStdString()))
        return write_error(res, 503, QString::fromUtf8(ACCOUNT_FULL));
    // A shut-out address or name learns at once how long it has to wait; its
    // try is neither checked nor counted. Any other try counts before it is
    // checked, so guesses sent together cannot all slip in ahead of their failures.
    if (const double wait = throttle.attempt(address, tried, now()); wait > 0)
        return write_error(res, 429, QString::fromUtf8(THROTTLED).arg(int(std::ceil(wait))));
    if (!fault.isEmpty())
        return write_error(res, 401, QString::fromUtf8(BAD_LOGIN));

    std::optional<storage::UserRow> row;
    {
        RequestLock lock;
        if (stopped)
            return write_error(res, 401, QString::fromUtf8(LOGIN_LAPSED));
        row = storage::get_user(name);
    }
    // The key derivation runs outside the lock; an unknown name takes as long as a wrong password.
    const bool ok = row ? storage::verify_password(pwd, row->pwd) : (storage::verify_password(pwd, dummy_hash()), false);
    if (!ok)
        return write_error(res, 401, QString::fromUtf8(BAD_LOGIN));

    RequestLock lock;
    if (stopped)
        return write_error(res, 401, QString::fromUtf8(LOGIN_LAPSED));
    // The row as it stands now: a token issued from the row read before the
    // key derivation would outlive a deletion, a new password or new rights
    // saved meanwhile, whose token drop came too early for it.
    const std::optional<storage::UserRow> fresh = storage::get_user(name);
    if (!fresh || fresh->id != row->id || fresh->pwd != row->pwd)
        return write_error(res, 401, QString::fromUtf8(BAD_LOGIN));
    throttle.succeeded(address, tried);
    const QString role = fresh->role.isEmpty() ? QString::fromLatin1(storage::ROLE_SUB) : fresh->role;
    const storage::Session session(fresh->name, role, storage::perms_from_text(fresh->perms, role), QString(), QString(),
                                   storage::sheets_from_text(fresh->sheets));
    ordered_json perms = ordered_json::array();
    for (const storage::PermLabel& perm : storage::PERM_LABELS)
        if (session.can(QString::fromLatin1(perm.key)))
            perms.push_back(perm.key);
    ordered_json sheets = ordered_json::array();
    for (const qint64 id : session.sheets)
        sheets.push_back(id);
    ordered_json reply = ordered_json::object();
    reply["token"] = storage::to_json(tokens().issue(session, now()));
    reply["name"] = storage::to_json(session.name);
    reply["role"] = storage::to_json(session.role);
    reply["perms"] = std::move(perms);
    reply["sheets"] = std::move(sheets);
    // What the sub-account keeps its calculator states under; an older
    // sub-account passes over it. Without it the sub-account keeps none.
    try {
        // Each login counts a generation: a copy of the ledger taken before
        // it and put back later is told from the ledger it was.
        reply["ledger_id"] = storage::to_json(storage::ledger_identity(true));
    } catch (const std::exception&) {
        storage::log_run_failure(QStringLiteral("子账号登录时读账本的标识"));
    }
    write_json(res, 200, reply);
}

// ---- life cycle

// A thread of the service that stop() may leave to end alone, and the sign that it has.
struct ServiceThread {
    std::thread thread;
    std::future<void> done;

    // False when no thread could start.
    template <class F>
    bool start(const char* name, F work)
    {
        auto finished = std::make_shared<std::promise<void>>();
        done = finished->get_future();
        std::optional<std::thread> started = platform::start_thread(
            name,
            [work = std::move(work), finished] {
                work();
                finished->set_value();
            },
            [](auto&) {});
        if (!started)
            return false;
        thread = std::move(*started);
        return true;
    }
    void join_by(std::chrono::steady_clock::time_point deadline)
    {
        if (!thread.joinable())
            return;
        if (done.wait_until(deadline) == std::future_status::ready)
            thread.join();
        else
            thread.detach(); // it holds what it uses and ends without serving anyone
    }
};

struct Running {
    std::mutex mutex;
    std::shared_ptr<Service> service;
    std::shared_ptr<ConnectionGate> gate;
    ServiceThread gate_thread; // accepts on the public socket
    ServiceThread http_thread; // the HTTP server on the local socket
    QString relay_path;
    QString addr;
};

Running& current()
{
    static auto* running = new Running;
    return *running;
}

struct Bound {
    platform::Fd sock;
    QString reason; // the system's, when sock is not ok
};

// A fresh IPv4 socket with address reuse, bound to the address. Address reuse
// only: port sharing would let a second server take over the port.
Bound bind_ipv4(const QString& bind_ip, int port)
{
    const std::string host = bind_ip.isEmpty() ? std::string(BIND_ANY) : bind_ip.toStdString();
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0 || !found)
        return { platform::Fd(), QString::fromUtf8(::gai_strerror(rc)) };
    Bound out;
    platform::Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock.ok()) {
        out.reason = QString::fromLocal8Bit(std::strerror(errno));
    } else {
        const int yes = 1;
        ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(sock.get(), found->ai_addr, found->ai_addrlen) != 0)
            out.reason = QStringLiteral("[Errno %1] %2").arg(errno).arg(QString::fromLocal8Bit(std::strerror(errno)));
        else
            out.sock = std::move(sock);
    }
    ::freeaddrinfo(found);
    return out;
}

// A socket name of its own for each start, so a server still winding down
// from the last stop never meets the next one.
QString relay_socket_path(const QString& dir)
{
    static std::atomic<int> started { 0 };
    return QDir(dir).filePath(QStringLiteral("service-%1-%2.sock").arg(::getpid()).arg(++started));
}

} // namespace

// ---- shared with the endpoints

RequestLock::RequestLock()
{
    acquire();
}

RequestLock::~RequestLock()
{
    release();
}

void RequestLock::acquire()
{
    if (m_held)
        return;
    service_mutex().lock();
    storage::storage_mutex().lock();
    m_held = true;
}

void RequestLock::release()
{
    if (!m_held)
        return;
    storage::storage_mutex().unlock();
    service_mutex().unlock();
    m_held = false;
}

std::optional<QString> Call::query_value(const char* key) const
{
    if (!query)
        return std::nullopt;
    const auto [begin, end] = query->equal_range(key);
    for (auto it = begin; it != end; ++it)
        if (!it->second.empty())
            return QString::fromStdString(it->second);
    return std::nullopt;
}

void require(const storage::Session& session, const char* perm)
{
    if (!session.can(QString::fromLatin1(perm)))
        throw ApiError(403, QString::fromUtf8(NO_PERM), QString::fromLatin1(perm));
}

ApiError sheet_refused()
{
    return ApiError(403, QStringLiteral("这一页主账号没开放给这个账号"));
}

void check_sheet(const storage::Session& session, qint64 sheet_id)
{
    if (!session.can_sheet(sheet_id))
        throw sheet_refused();
}

void check_records(const storage::Session& session, const std::vector<qint64>& row_ids)
{
    if (session.is_master() || session.sheets.empty())
        return; // every sheet is readable
    for (const auto& [rid, sheet] : storage::fetch_sheets_of(row_ids))
        check_sheet(session, sheet);
}

void add_own_sheet(const QString& token, qint64 sheet_id)
{
    tokens().add_sheet(token, sheet_id);
}

// ---- public interface

std::recursive_mutex& service_mutex()
{
    static auto* m = new std::recursive_mutex;
    return *m;
}

bool running()
{
    Running& r = current();
    std::lock_guard lock(r.mutex);
    return r.service != nullptr;
}

QString bind_addr()
{
    Running& r = current();
    std::lock_guard lock(r.mutex);
    return r.addr;
}

std::pair<int, bool> free_port(const QString& bind_ip, int prefer, int tries)
{
    const int first = prefer > 0 ? prefer : PORT_DEFAULT;
    const int end = std::min<qint64>(qint64(first) + std::max(tries, 0), 65536);
    for (int port = first; port < end; ++port)
        if (bind_ipv4(bind_ip, port).sock.ok())
            return { port, port != first };
    return { first, false };
}

std::pair<bool, QString> start(const QString& bind_ip, int port)
{
    Running& r = current();
    std::lock_guard lock(r.mutex);
    if (r.service)
        return { true, QStringLiteral("服务已在运行：") + r.addr };

    const QString host = bind_ip.isEmpty() ? QString::fromLatin1(BIND_ANY) : bind_ip;
    const auto failed = [&](const QString& reason, bool port_hint) -> std::pair<bool, QString> {
        QString text = QStringLiteral("开不了服务（%1:%2）：%3").arg(bind_ip).arg(port).arg(reason);
        if (port_hint)
            text += QStringLiteral("\n端口可能被别的程序占了，换一个端口再试。");
        return { false, text };
    };
    Bound bound = bind_ipv4(bind_ip, port);
    if (!bound.sock.ok())
        return failed(bound.reason, true);
    if (::listen(bound.sock.get(), SOMAXCONN) != 0)
        return failed(QString::fromLocal8Bit(std::strerror(errno)), true);
    sockaddr_in at {};
    socklen_t at_len = sizeof at;
    ::getsockname(bound.sock.get(), reinterpret_cast<sockaddr*>(&at), &at_len);
    const int bound_port = ntohs(at.sin_port);

    const std::optional<QString> dir = platform::private_temp_subdir(QStringLiteral("lan"));
    if (!dir)
        return failed(QStringLiteral("临时文件夹里没有只属于这个用户的文件夹"), false);
    const QString relay_path = relay_socket_path(*dir);
    QFile::remove(relay_path);
    auto service = std::make_shared<Service>();
    // The port is not used for a local socket, but a 0 would ask the library to look one up.
    if (!service->http.bind_to_port(QFile::encodeName(relay_path).toStdString(), 1))
        return failed(QStringLiteral("本机内部的连接口开不了"), false);

    GateLimits limits;
    limits.per_peer = peer_limit().load();
    limits.per_account = account_limit().load();
    limits.open = connection_limit().load();
    limits.head_time = std::chrono::seconds(HEAD_TIMEOUT);
    limits.head_bytes = MAX_HEAD;
    limits.io_seconds = io_timeout().load();
    limits.body_floor = std::chrono::seconds(body_floor().load());
    limits.min_rate = MIN_RATE;
    const auto token_owner = [](const std::string& token) {
        const std::optional<QString> owner = tokens().owner(QString::fromStdString(token), now(), SESSION_TTL);
        return owner ? owner->toStdString() : std::string();
    };
    auto gate = std::make_shared<ConnectionGate>(std::move(bound.sock), QFile::encodeName(relay_path).toStdString(),
                                                 limits, refusal_reply, token_owner);
    service->claim = [weak = std::weak_ptr<ConnectionGate>(gate)](std::uint64_t connection, const std::string& name) {
        const std::shared_ptr<ConnectionGate> held = weak.lock();
        return !held || held->claim(connection, name);
    };

    tokens().clear();
    const QString no_thread = QStringLiteral("这台电脑不让程序再开线程了（线程数到了上限），关掉一些程序再试");
    ServiceThread http_thread;
    if (!http_thread.start("lan-http", [service] { service->http.listen_after_bind(); }))
        return failed(no_thread, false);
    // The library's stop() ends only a server that listens already.
    const auto listening_by = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!service->http.is_running() && std::chrono::steady_clock::now() < listening_by
           && http_thread.done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    ServiceThread gate_thread;
    if (!gate_thread.start("lan-server", [gate] { gate->run(); })) {
        service->http.stop();
        http_thread.join_by(std::chrono::steady_clock::now() + std::chrono::seconds(2));
        QFile::remove(relay_path);
        return failed(no_thread, false);
    }
    r.http_thread = std::move(http_thread);
    r.gate_thread = std::move(gate_thread);
    r.service = std::move(service);
    r.gate = std::move(gate);
    r.relay_path = relay_path;
    r.addr = host + u':' + QString::number(bound_port);
    return { true, QStringLiteral("服务已开启：") + r.addr };
}

void stop()
{
    std::shared_ptr<Service> service;
    std::shared_ptr<ConnectionGate> gate;
    ServiceThread gate_thread;
    ServiceThread http_thread;
    QString relay_path;
    {
        Running& r = current();
        std::lock_guard lock(r.mutex);
        service = std::move(r.service);
        gate = std::move(r.gate);
        gate_thread = std::move(r.gate_thread);
        http_thread = std::move(r.http_thread);
        relay_path = std::exchange(r.relay_path, QString());
        r.addr.clear();
    }
    tokens().clear();
    if (!service)
        return;
    service->stopped = true;
    gate->stop();
    service->http.stop();
    QFile::remove(relay_path);
    // A request that holds the lock finishes; every later one sees the stop.
    { std::lock_guard lock(service_mutex()); }
    tokens().clear();
    const auto deadline = std::chrono::steady_clock::now() + STOP_WAIT;
    gate_thread.join_by(deadline);
    http_thread.join_by(deadline);
}

namespace {

// After its tokens are gone, so a request that comes meanwhile is refused at the gate.
void shut_account(const std::string& account)
{
    std::shared_ptr<ConnectionGate> gate;
    {
        Running& r = current();
        std::lock_guard lock(r.mutex);
        gate = r.gate;
    }
    if (gate)
        gate->shut_account(account);
}

} // namespace

void drop_tokens(const QString& user)
{
    tokens().drop_user(user);
    if (!user.isEmpty())
        shut_account(user.toStdString());
}

void drop_tokens()
{
    tokens().clear();
    shut_account(std::string());
}

void set_clock(Clock clock)
{
    std::lock_guard lock(clock_mutex());
    clock_slot() = std::move(clock);
}

void set_io_timeout(int seconds)
{
    io_timeout() = seconds > 0 ? seconds : IO_TIMEOUT;
}

void set_body_floor(int seconds)
{
    body_floor() = seconds > 0 ? seconds : BODY_FLOOR;
}

void set_peer_limit(int connections)
{
    peer_limit() = connections > 0 ? connections : MAX_PEER_CONNECTIONS;
}

void set_account_limit(int connections)
{
    account_limit() = connections > 0 ? connections : MAX_ACCOUNT_CONNECTIONS;
}

void set_connection_limit(int connections)
{
    connection_limit() = connections > 0 ? connections : MAX_CONNECTIONS;
}

} // namespace lan
