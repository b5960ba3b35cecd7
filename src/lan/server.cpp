#include "lan/server.h"

#include "lan/api.h"
#include "lan/connection_threads.h"
#include "lan/sessions.h"
#include "storage/registry.h"
#include "storage/store.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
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
constexpr size_t CONNECTION_THREADS = 16;
// How long stop() waits for the connection threads before leaving them to end alone.
constexpr auto STOP_WAIT = std::chrono::seconds(3);

const char* const NEED_LOGIN = "请先登录";
const char* const LOGIN_LAPSED = "登录已失效，请重新登录";
const char* const BAD_LOGIN = "用户名或密码不对";
const char* const BAD_JSON = "请求内容不是合法 JSON";
const char* const NO_ENDPOINT = "没有这个接口";
const char* const BODY_TOO_LARGE = "请求内容太大，超过 8MB";
const char* const NO_PERM = "主账号没有开通这个权限";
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

void write_error(httplib::Response& res, int status, const QString& text, const QString& perm = QString())
{
    ordered_json body = ordered_json::object();
    body["error"] = storage::to_json(text);
    body["perm"] = storage::to_json(perm);
    write_json(res, status, body);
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
    const QString header = QString::fromStdString(req.get_header_value("Authorization"));
    if (!header.startsWith(QLatin1String("bearer "), Qt::CaseInsensitive))
        return QString();
    return header.mid(7).trimmed();
}

// The declared body length; missing, malformed or not positive counts as none.
qint64 declared_length(const httplib::Request& req)
{
    const std::string text = req.get_header_value("Content-Length");
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    // More digits than any length we take: too large, whatever the exact value.
    if (text.size() > 18)
        return std::numeric_limits<qint64>::max();
    return std::stoll(text);
}

// Reads a declared body whole; nothing when the peer sent less.
std::optional<std::string> read_whole(const httplib::ContentReader* reader, qint64 length)
{
    std::string body;
    if (length <= 0 || !reader)
        return body;
    body.reserve(size_t(length));
    const bool complete = (*reader)([&](const char* data, size_t size) {
        body.append(data, size);
        return qint64(body.size()) <= length;
    });
    if (!complete || qint64(body.size()) != length)
        return std::nullopt;
    return body;
}

// A refusal answered before the body was looked at: a small body is read and
// thrown away first, so that closing the connection cannot reset it before
// the peer has the reply.
void discard_body(const httplib::ContentReader* reader, qint64 length)
{
    if (reader && length > 0 && length <= MAX_JSON_BODY)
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
    std::mutex wait_mutex;
    std::condition_variable wake;

private:
    void serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
    void login(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
    void dispatch(const Endpoint& endpoint, Call& call, httplib::Response& res);
    // Sleeps up to the given seconds; a stop ends the wait early.
    void pause(double seconds);
};

Service::Service()
{
    const int timeout = io_timeout().load();
    http.set_address_family(AF_INET);
    // Address reuse only: port sharing would let a second server take over the port.
    http.set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    http.set_read_timeout(timeout);
    http.set_write_timeout(timeout);
    // One request per connection: a reply sent before the body was read then
    // cannot leave the rest of that body to be taken for the next request.
    http.set_keep_alive_max_count(1);
    http.set_payload_max_length(size_t(MAX_UPLOAD));
    http.set_default_headers({ { "Server", SERVER_NAME } });
    http.new_task_queue = [] { return new ConnectionThreads(CONNECTION_THREADS); };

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

void Service::pause(double seconds)
{
    std::unique_lock lock(wait_mutex);
    wake.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopped.load(); });
}

void Service::serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader)
{
    const QString path = route_path(req.path);
    const qint64 length = declared_length(req);
    try {
        if (req.method == "POST" && path == QLatin1String("/api/login"))
            return login(req, res, reader);
        if (req.method == "POST" && path == QLatin1String("/api/logout")) {
            discard_body(reader, length);
            tokens().drop(bearer_token(req));
            return write_json(res, 200, { { "ok", true } });
        }
        const Endpoint* endpoint = find_endpoint(req.method, path);
        if (!endpoint) {
            discard_body(reader, length);
            return write_error(res, 404, QString::fromUtf8(NO_ENDPOINT));
        }
        if (!endpoint->raw_body && length > MAX_JSON_BODY)
            return write_error(res, 413, QString::fromUtf8(BODY_TOO_LARGE));

        // The login gate and the permission gate come before any body is read.
        Call call;
        call.token = bearer_token(req);
        if (call.token.isEmpty()) {
            discard_body(reader, length);
            return write_error(res, 401, QString::fromUtf8(NEED_LOGIN));
        }
        auto session = tokens().use(call.token, now(), SESSION_TTL);
        if (!session) {
            discard_body(reader, length);
            return write_error(res, 401, QString::fromUtf8(LOGIN_LAPSED));
        }
        if (endpoint->perm && !session->can(QString::fromLatin1(endpoint->perm))) {
            discard_body(reader, length);
            return write_error(res, 403, QString::fromUtf8(NO_PERM), QString::fromLatin1(endpoint->perm));
        }
        call.query = &req.params;
        if (endpoint->raw_body) {
            call.content_length = length;
            call.read_body = [reader](const std::function<bool(const char*, size_t)>& sink) {
                return reader && (*reader)([&](const char* data, size_t size) { return sink(data, size); });
            };
        } else {
            const std::optional<std::string> bytes = read_whole(reader, length);
            const std::optional<ordered_json> body = bytes ? parse_body(*bytes) : std::nullopt;
            if (!body)
                return write_error(res, 400, QString::fromUtf8(BAD_JSON));
            call.body = *body;
        }

        RequestLock lock;
        // A stop, a revocation or a lapse may have come while the body was read.
        session = stopped ? std::nullopt : tokens().use(call.token, now(), SESSION_TTL);
        if (!session)
            return write_error(res, 401, QString::fromUtf8(LOGIN_LAPSED));
        call.session = *session;
        call.lock = &lock;
        dispatch(*endpoint, call, res);
        lock.release();
        if (endpoint->raw_body && !call.body_taken)
            discard_body(reader, length);
    } catch (const std::exception& e) {
        write_error(res, 500, QString::fromUtf8(FAILED_PREFIX) + storage::failure_text(e));
    }
}

void Service::dispatch(const Endpoint& endpoint, Call& call, httplib::Response& res)
{
    try {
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
    if (length > MAX_JSON_BODY)
        return write_error(res, 413, QString::fromUtf8(BODY_TOO_LARGE));
    const std::optional<std::string> bytes = read_whole(reader, length);
    const std::optional<ordered_json> body = bytes ? parse_body(*bytes) : std::nullopt;
    if (!body)
        return write_error(res, 400, QString::fromUtf8(BAD_JSON));
    const auto [name, fault] = storage::check_username(json_string(*body, "name"));
    const QString pwd = json_string(*body, "pwd");

    const std::string address = req.remote_addr;
    const LoginThrottle::Ticket ticket = throttle.enter(address, now());
    if (ticket.refused) {
        throttle.failed(address, now());
        return write_error(res, 401, QString::fromUtf8(BAD_LOGIN));
    }
    if (ticket.wait > 0) {
        pause(ticket.wait);
        throttle.leave(address);
    }
    if (!fault.isEmpty()) {
        throttle.failed(address, now());
        return write_error(res, 401, QString::fromUtf8(BAD_LOGIN));
    }

    std::optional<storage::UserRow> row;
    {
        RequestLock lock;
        if (stopped)
            return write_error(res, 401, QString::fromUtf8(LOGIN_LAPSED));
        row = storage::get_user(name);
    }
    // The key derivation runs outside the lock; an unknown name takes as long as a wrong password.
    const bool ok = row ? storage::verify_password(pwd, row->pwd) : (storage::verify_password(pwd, dummy_hash()), false);
    if (!ok) {
        throttle.failed(address, now());
        return write_error(res, 401, QString::fromUtf8(BAD_LOGIN));
    }

    const QString role = row->role.isEmpty() ? QString::fromLatin1(storage::ROLE_SUB) : row->role;
    const storage::Session session(row->name, role, storage::perms_from_text(row->perms, role), QString(), QString(),
                                   storage::sheets_from_text(row->sheets));
    RequestLock lock;
    if (stopped)
        return write_error(res, 401, QString::fromUtf8(LOGIN_LAPSED));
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
    write_json(res, 200, reply);
}

// ---- life cycle

struct Running {
    std::mutex mutex;
    std::shared_ptr<Service> service;
    std::thread thread;
    std::future<void> done;
    QString addr;
};

Running& current()
{
    static auto* running = new Running;
    return *running;
}

// Binds a fresh IPv4 socket with address reuse and closes it again: "" when
// the bind works, else the system's reason.
QString probe_bind(const QString& bind_ip, int port)
{
    const std::string host = bind_ip.isEmpty() ? std::string(BIND_ANY) : bind_ip.toStdString();
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0 || !found)
        return QString::fromUtf8(::gai_strerror(rc));
    QString reason;
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
    } else {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(sock, found->ai_addr, found->ai_addrlen) != 0)
            reason = QStringLiteral("[Errno %1] %2").arg(errno).arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(sock);
    }
    ::freeaddrinfo(found);
    return reason;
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
        if (probe_bind(bind_ip, port).isEmpty())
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
    auto service = std::make_shared<Service>();
    int bound = port;
    if (port == 0) {
        bound = service->http.bind_to_any_port(host.toStdString());
    } else if (!service->http.bind_to_port(host.toStdString(), port)) {
        bound = -1;
    }
    if (bound <= 0) {
        QString reason = probe_bind(bind_ip, port);
        if (reason.isEmpty())
            reason = QStringLiteral("绑定失败");
        return { false, QStringLiteral("开不了服务（%1:%2）：%3\n端口可能被别的程序占了，换一个端口再试。")
                            .arg(bind_ip)
                            .arg(port)
                            .arg(reason) };
    }

    tokens().clear();
    std::promise<void> finished;
    r.done = finished.get_future();
    r.thread = std::thread([service, finished = std::move(finished)]() mutable {
        pthread_setname_np(pthread_self(), "lan-server");
        service->http.listen_after_bind();
        finished.set_value();
    });
    r.service = std::move(service);
    r.addr = host + u':' + QString::number(bound);
    return { true, QStringLiteral("服务已开启：") + r.addr };
}

void stop()
{
    std::shared_ptr<Service> service;
    std::thread thread;
    std::future<void> done;
    {
        Running& r = current();
        std::lock_guard lock(r.mutex);
        service = std::move(r.service);
        thread = std::move(r.thread);
        done = std::move(r.done);
        r.addr.clear();
    }
    tokens().clear();
    if (!service)
        return;
    {
        std::lock_guard lock(service->wait_mutex);
        service->stopped = true;
    }
    service->wake.notify_all();
    service->http.stop();
    // A request that holds the lock finishes; every later one sees the stop.
    { std::lock_guard lock(service_mutex()); }
    tokens().clear();
    if (done.wait_for(STOP_WAIT) == std::future_status::ready)
        thread.join();
    else
        thread.detach(); // a stalled connection ends at its time-out; it serves nothing more
}

void drop_tokens(const QString& user)
{
    tokens().drop_user(user);
}

void drop_tokens()
{
    tokens().clear();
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

} // namespace lan
