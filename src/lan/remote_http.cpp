#include "lan/remote_http.h"

#include "lan/server.h"
#include "platform/socket_info.h"
#include "platform/threads.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QScopeGuard>
#include <QThread>
#include <QUrl>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace lan {

namespace remote {

[[noreturn]] void not_understood()
{
    throw StoreError(QString::fromUtf8(NOT_UNDERSTOOD));
}

// ---- addresses and connections

bool host_char(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
}

// host:port with a host name or an IPv4 address: the master listens on IPv4
// only, and a host with any other character could change the request's lines.
std::optional<HostPort> parse_server(const QString& server)
{
    const qsizetype colon = server.lastIndexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    const QString host = server.left(colon);
    const QString port_text = server.mid(colon + 1);
    if (host.size() > 253 || host.startsWith(u'.') || host.startsWith(u'-') || !std::all_of(host.begin(), host.end(), host_char))
        return std::nullopt;
    if (port_text.isEmpty() || port_text.size() > 5
        || !std::all_of(port_text.begin(), port_text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const int port = port_text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return HostPort { host.toStdString(), port };
}

NetError errno_error(int code)
{
    NetFault fault = NetFault::Other;
    switch (code) {
    case ECONNREFUSED:
        fault = NetFault::Refused;
        break;
    case ETIMEDOUT:
        fault = NetFault::TimedOut;
        break;
    case ENETUNREACH:
    case EHOSTUNREACH:
        fault = NetFault::Unreachable;
        break;
    default:
        break;
    }
    return { fault, QStringLiteral("[Errno %1] %2").arg(code).arg(QString::fromLocal8Bit(std::strerror(code))) };
}

// A connected TCP socket, or -1 with the system's reason. The wait covers
// every address the name gives.
int connect_to(const HostPort& to, double timeout, NetError& failure)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(to.host.c_str(), std::to_string(to.port).c_str(), &hints, &found);
    if (rc != 0 || !found) {
        failure = { NetFault::BadAddress, QStringLiteral("getaddrinfo: ") + QString::fromLocal8Bit(::gai_strerror(rc)) };
        return -1;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    int sock = -1;
    for (addrinfo* ai = found; ai && sock < 0; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            failure = errno_error(errno);
            continue;
        }
        int code = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 ? 0 : errno;
        if (code == EINPROGRESS) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p { fd, POLLOUT, 0 };
            const int ready = left > 0 ? ::poll(&p, 1, int(left)) : 0;
            if (ready == 0) {
                code = ETIMEDOUT;
            } else if (ready < 0) {
                code = errno;
            } else {
                socklen_t len = sizeof code;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &len) != 0)
                    code = errno;
            }
        }
        if (code != 0) {
            failure = errno_error(code);
            ::close(fd);
            continue;
        }
        sock = fd;
    }
    ::freeaddrinfo(found);
    return sock;
}

// The library's client for one request to the master. Its own time-outs
// only stand for a stall; the whole deadline is kept by the waiting thread.
class LanClient {
public:
    LanClient(const HostPort& to, double stall)
        : m_client(to.host, to.port)
    {
        const auto sec = time_t(std::floor(stall));
        const auto usec = time_t((stall - double(sec)) * 1e6);
        m_client.set_connection_timeout(sec, usec);
        m_client.set_read_timeout(sec, usec);
        m_client.set_write_timeout(sec, usec);
        m_client.set_keep_alive(false);
        m_client.set_address_family(AF_INET); // the master listens on IPv4 only
        // Small requests go out at once rather than wait for the peer's acknowledgement.
        m_client.set_tcp_nodelay(true);
        m_client.set_url_encode(false); // paths come encoded
    }

    void on_socket(std::function<void(int)> made)
    {
        m_client.set_socket_options([made = std::move(made)](socket_t sock) { made(int(sock)); });
    }

    bool send(httplib::Request& req, httplib::Response& res, httplib::Error& error)
    {
        return m_client.send(req, res, error);
    }

private:
    httplib::ClientImpl m_client;
};

// Why the library could not connect. It tells a time-out from any other
// failure only, so another attempt of our own asks the system for the reason
// the hints tell apart (refused, unreachable, a name that does not resolve).
NetError connect_failure(const HostPort& to, double timeout, httplib::Error error)
{
    if (error == httplib::Error::ConnectionTimeout)
        return errno_error(ETIMEDOUT);
    NetError failure;
    const int sock = connect_to(to, timeout, failure);
    if (sock < 0)
        return failure;
    ::close(sock); // reachable again by now: the library's word is all there is
    return { NetFault::Other, QString::fromStdString(httplib::to_string(error)) };
}

using Clock = std::chrono::steady_clock;

// The exchange's connection as the waiting thread sees it: a copy of the
// socket's descriptor, taken when the library makes the socket, so that it
// stays this exchange's own whatever the library closes meanwhile.
class Connection {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    void made(int sock)
    {
        std::lock_guard lock(m_mutex);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = ::fcntl(sock, F_DUPFD_CLOEXEC, 0);
        if (m_shut && m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
    }
    // Ends whatever the library waits for on it.
    void shut()
    {
        std::lock_guard lock(m_mutex);
        m_shut = true;
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
    }
    // Whether the master sent anything at all, read or not.
    bool heard_back()
    {
        std::lock_guard lock(m_mutex);
        const std::optional<std::uint64_t> got = m_fd >= 0 ? platform::tcp_bytes_received(m_fd) : std::nullopt;
        return got && *got > 0;
    }

private:
    std::mutex m_mutex;
    int m_fd = -1;
    bool m_shut = false;
};

// How the calling thread waits, given `ended`, which waits up to the time
// asked and tells whether the request is over. A wait on the program's main
// thread that lasts keeps its windows drawn and answering the window system:
// nothing the user does, no timer and no socket of the program's is taken
// meanwhile, and a request started by what is drawn waits plainly, so
// nothing runs twice.
void wait_for(const std::function<bool(std::chrono::milliseconds)>& ended)
{
    using std::chrono::milliseconds;
    // Most replies come at once: only a wait that lasts is worth drawing
    // through, and none may hold the window up for long.
    if (ended(milliseconds(25)))
        return;
    static thread_local int drawing = 0;
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread() || drawing > 0) {
        while (!ended(milliseconds(100))) {
        }
        return;
    }
    ++drawing;
    const auto done_drawing = qScopeGuard([] { --drawing; });
    while (!ended(milliseconds(15)))
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers
                                        | QEventLoop::X11ExcludeTimers);
}

// Runs the work on a thread of its own while this thread waits; at the
// deadline (which may move as bytes come) the connection is shut down, which
// ends the work. True when the deadline ended it. A thread that cannot start
// leaves the work to this one, bounded by the library's stall time alone.
bool run_bounded(const std::function<void()>& work, const std::function<Clock::time_point()>& deadline,
                 Connection& connection)
{
    struct Finish {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto finish = std::make_shared<Finish>();
    std::optional<std::thread> started = platform::start_thread("lan-request", [&work, finish] {
        work();
        std::lock_guard lock(finish->mutex);
        finish->done = true;
        finish->cv.notify_all();
    }, platform::RUN_HERE);
    if (!started)
        return false;
    std::thread worker = std::move(*started);
    // The work uses what this frame holds: it ends before the frame does, whatever happens here.
    const auto joined = qScopeGuard([&] {
        connection.shut();
        worker.join();
    });
    bool expired = false;
    wait_for([&](std::chrono::milliseconds most) {
        std::unique_lock lock(finish->mutex);
        finish->cv.wait_until(lock, std::min(Clock::now() + most, deadline()), [&] { return finish->done; });
        if (finish->done)
            return true;
        if (!expired && Clock::now() >= deadline()) {
            expired = true;
            lock.unlock();
            connection.shut();
        }
        return false;
    });
    return expired;
}

Exchange exchange(const QString& server, const Deadline& deadline, httplib::Request req, size_t limit,
                  const std::function<bool(const httplib::Response&)>& on_head,
                  const std::function<bool(const char*, size_t)>& sink, const Digest& digest)
{
    Exchange out;
    const std::optional<HostPort> to = parse_server(server);
    if (!to) {
        out.failure = { NetFault::BadAddress, QStringLiteral("bad address: ") + server };
        return out;
    }
    const Clock::time_point started = Clock::now();
    std::atomic<std::uint64_t> received { 0 };
    std::atomic<std::uint64_t> sent_body { 0 };
    Connection connection;
    LanClient client(*to, deadline.base);
    client.on_socket([&connection](int sock) { connection.made(sock); });
    std::optional<int> status;
    req.response_handler = [&](const httplib::Response& res) {
        status = res.status;
        out.run = res.get_header_value(RUN_HEADER);
        const bool ok = res.status >= 200 && res.status < 300;
        if (!(ok && sink) && res.has_header("Content-Length")) {
            // A sheet's records come to megabytes: one allocation, not a dozen copies.
            const unsigned long long declared = std::strtoull(res.get_header_value("Content-Length").c_str(), nullptr, 10);
            out.body.reserve(size_t(std::min<unsigned long long>(declared, ok ? limit : std::min(limit, MAX_ERROR_BODY))));
        }
        return !(ok && on_head) || on_head(res);
    };
    req.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
        received += size;
        if (sink && status && *status >= 200 && *status < 300)
            return sink(data, size);
        const size_t cap = status && *status >= 200 && *status < 300 ? limit : std::min(limit, MAX_ERROR_BODY);
        if (out.body.size() + size > cap) {
            out.over_limit = true;
            out.body.clear();
            out.body.shrink_to_fit();
            return false;
        }
        out.body.append(data, size);
        return true;
    };
    if (req.content_provider_) {
        // An upload earns its time by what it has sent.
        req.content_provider_ = [inner = std::move(req.content_provider_), &sent_body](size_t offset, size_t length,
                                                                                      httplib::DataSink& data) {
            sent_body = offset;
            return inner(offset, length, data);
        };
    }

    httplib::Response res;
    httplib::Error error = httplib::Error::Success;
    bool sent = false;
    std::optional<NetError> not_connected;
    const bool expired = run_bounded(
        [&] {
            sent = client.send(req, res, error);
            if (sent && digest && !sink && !out.over_limit && status && *status >= 200 && *status < 300) {
                try {
                    digest(out.body);
                } catch (...) {
                    out.digest_failure = std::current_exception();
                }
            }
            if (!sent && (error == httplib::Error::Connection || error == httplib::Error::ConnectionTimeout))
                not_connected = connect_failure(*to, deadline.base, error);
        },
        [&] {
            const double earned = double(received + sent_body) / REPLY_PACE;
            return started
                + std::chrono::duration_cast<Clock::duration>(
                       std::chrono::duration<double>(std::min(deadline.most, deadline.base + earned)));
        },
        connection);
    const auto timed_out = [&] {
        return connection.heard_back() ? NetError { NetFault::TooSlow, QStringLiteral("the reply came too slowly") }
                                       : errno_error(ETIMEDOUT);
    };
    if (expired && !sent) {
        out.failure = timed_out();
        return out;
    }
    if (sent || (status && (error == httplib::Error::Canceled))) {
        out.status = status ? status : std::optional<int>(res.status);
        return out;
    }
    if (not_connected) {
        out.failure = *not_connected;
        return out;
    }
    // The library gives no reason for a failed read; one that took its whole
    // stall time is a time-out.
    const double waited = std::chrono::duration<double>(Clock::now() - started).count();
    if (waited >= deadline.base * 0.9)
        out.failure = timed_out();
    else
        out.failure = { NetFault::Other, QString::fromStdString(httplib::to_string(error)) };
    return out;
}

httplib::Request make_request(const char* method, const std::string& path, const QString* token)
{
    httplib::Request req;
    req.method = method;
    req.path = path;
    if (token)
        req.set_header("Authorization", "Bearer " + token->toStdString());
    return req;
}

std::string encoded(const QString& text)
{
    return QUrl::toPercentEncoding(text).toStdString();
}


} // namespace remote

namespace {

const char* const REFUSED_HINT = "那台电脑的端口没有程序在听：主账号程序没开、「局域网服务」没点开启，或者端口号不是这个。";
const char* const TIMEOUT_HINT = "那台电脑一直没回话：可能不在同一局域网、IP 填错，或者被防火墙拦了。";
const char* const SLOW_HINT = "那台电脑回得太慢，规定的时间里没回完：可能它正忙，或者网络太慢，请稍后再试。";
const char* const UNREACHABLE_HINT = "这台电脑没有通往那台电脑的网络：先确认两台机器连的是同一个路由器、同一个网段。";
const char* const ADDRESS_HINT = "地址写法不对：应该像「192.168.1.5:8765」这样，不要带 http:// 和空格。";
const char* const OTHER_HINT = "网络不通。";

} // namespace

QString offline_reason(const NetError& err)
{
    switch (err.fault) {
    case NetFault::Refused:
        return QString::fromUtf8(REFUSED_HINT);
    case NetFault::TimedOut:
        return QString::fromUtf8(TIMEOUT_HINT);
    case NetFault::TooSlow:
        return QString::fromUtf8(SLOW_HINT);
    case NetFault::Unreachable:
        return QString::fromUtf8(UNREACHABLE_HINT);
    case NetFault::BadAddress:
        return QString::fromUtf8(ADDRESS_HINT);
    case NetFault::Other:
        break;
    }
    // A failure without a known cause may still name one in its words.
    const QString text = err.text.toLower();
    const auto holds = [&](std::initializer_list<const char*> words) {
        return std::any_of(words.begin(), words.end(), [&](const char* w) { return text.contains(QString::fromUtf8(w)); });
    };
    if (holds({ "10061", "refused", "积极拒绝" }))
        return QString::fromUtf8(REFUSED_HINT);
    if (holds({ "10060", "timed out", "timeout" }))
        return QString::fromUtf8(TIMEOUT_HINT);
    if (holds({ "10051", "10065", "unreachable", "不可达" }))
        return QString::fromUtf8(UNREACHABLE_HINT);
    if (holds({ "getaddrinfo", "name or service not known" }))
        return QString::fromUtf8(ADDRESS_HINT);
    return QString::fromUtf8(OTHER_HINT);
}

QString complete_address(const QString& address)
{
    QString server = address.trimmed();
    if (!server.contains(u':'))
        server += u':' + QString::number(PORT_DEFAULT);
    return server;
}

} // namespace lan
