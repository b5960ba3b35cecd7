#include "lan/connection_gate.h"

#include "lan/sessions.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <thread>
#include <vector>

namespace lan {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes moved per call each way: requests are small, while a sheet of 20,000
// records (8.6 MB) goes back in some 35 steps.
constexpr size_t UP_CHUNK = 65536;
constexpr size_t DOWN_CHUNK = 262144;
// How long a refused peer is given to take its reply before the socket closes.
constexpr auto LINGER = std::chrono::seconds(1);
constexpr size_t LINGER_BYTES = 1 << 20;
// Refused connections the accept loop holds for that moment at most; beyond,
// a refusal closes at once.
constexpr size_t MAX_LINGERING = 512;
// How long a connection waits for room in the local socket's queue.
constexpr auto RELAY_CONNECT_TIME = std::chrono::seconds(5);

void set_nonblocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int ms_until(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 60'000));
}

bool retry(ssize_t n)
{
    return n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
}

// Whether a header line (up to its line feed) names the header, in any letter case.
bool names_header(std::string_view line, std::string_view name)
{
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view key = line.substr(0, colon);
    while (!key.empty() && (key.front() == ' ' || key.front() == '\t'))
        key.remove_prefix(1);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
        key.remove_suffix(1);
    return key.size() == name.size()
        && std::equal(key.begin(), key.end(), name.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

// The head with the peer's address and the connection's number right after
// the request line, and every line the peer sent under those names left out.
// Lines are split at each line feed, as the most lenient reader would split them.
std::string relayed_head(std::string_view head, const std::string& peer, std::uint64_t connection)
{
    std::string out;
    out.reserve(head.size() + 96);
    size_t at = head.find('\n') + 1;
    out.append(head.substr(0, at));
    out.append(PEER_HEADER).append(": ").append(peer).append("\r\n");
    out.append(CONNECTION_HEADER).append(": ").append(std::to_string(connection)).append("\r\n");
    while (at < head.size()) {
        const size_t next = head.find('\n', at);
        const size_t end = next == std::string_view::npos ? head.size() : next + 1;
        const std::string_view line = head.substr(at, end - at);
        if (!names_header(line, PEER_HEADER) && !names_header(line, CONNECTION_HEADER))
            out.append(line);
        at = end;
    }
    return out;
}

double seconds_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Bytes given to a socket that its peer has not acknowledged yet.
std::int64_t unacknowledged(int fd)
{
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? std::max(queued, 0) : 0;
}

// The value of the first header line of that name, without surrounding blanks; "" when none.
std::string_view header_value(std::string_view head, std::string_view name)
{
    size_t at = head.find('\n');
    while (at != std::string_view::npos && at + 1 < head.size()) {
        const size_t from = at + 1;
        at = head.find('\n', from);
        std::string_view line = head.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
        if (!names_header(line, name))
            continue;
        line.remove_prefix(line.find(':') + 1);
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
        while (!line.empty() && blank(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && blank(line.back()))
            line.remove_suffix(1);
        return line;
    }
    return std::string_view();
}

// Bytes waiting to go one way through the relay.
struct Pending {
    std::vector<char> data;
    size_t from = 0;
    size_t to = 0;
    bool empty() const { return from == to; }
};

} // namespace

std::int64_t declared_length(std::string_view text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
    // More digits than any length we take: too large, whatever the exact value.
    if (text.size() > 18)
        return std::numeric_limits<std::int64_t>::max();
    std::int64_t out = 0;
    for (const char c : text)
        out = out * 10 + (c - '0');
    return out;
}

// The fields other threads read are guarded by m_mutex.
struct ConnectionGate::Open {
    int tcp = -1;
    int local = -1;
    Clock::time_point since; // accepted
    std::string peer;
    std::string account; // counted under it; "" for none
    bool trusted = false; // its request carries a live token
    bool receiving = true; // the peer still owes part of its request
    bool evicted = false;
};

struct ConnectionGate::Lingering {
    platform::Fd tcp;
    Clock::time_point until;
    size_t dropped = 0;
};

ConnectionGate::ConnectionGate(platform::Fd listener, std::string relay_path, GateLimits limits, RefusalWriter refusal,
                               TokenOwner token_owner)
    : m_listener(std::move(listener))
    , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_relay_path(std::move(relay_path))
    , m_limits(limits)
    , m_refusal(std::move(refusal))
    , m_token_owner(std::move(token_owner))
    , m_threads(size_t(std::max(limits.open, 1)), "lan-connection")
    , m_closed_future(m_closed.get_future())
{
    set_nonblocking(m_listener.get());
}

ConnectionGate::~ConnectionGate() = default;

void ConnectionGate::run()
{
    std::vector<pollfd> fds;
    while (!m_stopped) {
        fds.assign({ { m_listener.get(), POLLIN, 0 }, { m_wake.get(), POLLIN, 0 } });
        for (const Lingering& l : m_lingering)
            fds.push_back({ l.tcp.get(), POLLIN, 0 });
        const int rc = ::poll(fds.data(), fds.size(), lingering_wait());
        if (rc < 0 && errno != EINTR)
            break;
        serve_lingering(fds.data() + 2);
        if (rc > 0 && (fds[0].revents & POLLIN))
            while (!m_stopped && accept_one()) {
            }
    }
    m_lingering.clear();
    m_listener.close();
    m_closed.set_value();
    m_threads.shutdown();
}

void ConnectionGate::stop()
{
    m_stopped = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake.get(), &one, sizeof one);
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, open] : m_open) {
            ::shutdown(open->tcp, SHUT_RDWR);
            if (open->local >= 0)
                ::shutdown(open->local, SHUT_RDWR);
        }
    }
    m_closed_future.wait_for(std::chrono::seconds(2));
}

bool ConnectionGate::accept_one()
{
    sockaddr_in addr {};
    socklen_t len = sizeof addr;
    platform::Fd tcp(::accept4(m_listener.get(), reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!tcp.ok()) {
        // Out of descriptors: give the open connections a moment to end instead of spinning.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return errno == EINTR || errno == ECONNABORTED;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    std::string peer = text;
    // Known from now on, so that one waiting for a thread can give way as well.
    auto open = std::make_shared<Open>();
    open->tcp = tcp.get();
    open->since = Clock::now();
    open->peer = peer;
    std::uint64_t id = 0;
    const QString service_full = QStringLiteral("主账号的服务同时连着的电脑太多了，请稍后再试");
    if (const Entry entry = enter(peer, open.get(), id); entry != Entry::Admitted) {
        refuse_unthreaded(std::move(tcp), entry == Entry::PeerFull
                                              ? QStringLiteral("从这台电脑连进来的连接太多了，请稍后再试")
                                              : service_full);
        return true;
    }
    const int yes = 1;
    ::setsockopt(tcp.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto held = std::make_shared<platform::Fd>(std::move(tcp));
    std::function<void()> job = [this, held, open, id, peer] { leave(*open, serve(std::move(*held), *open, id, peer)); };
    if (!m_threads.try_enqueue(job)) {
        // No thread to serve it on (the system gives no more): the service is full for now.
        bool evicted = false;
        {
            std::lock_guard lock(m_mutex);
            m_open.erase(id);
            evicted = open->evicted;
        }
        refuse_unthreaded(std::move(*held), service_full);
        leave(*open, evicted);
    }
    return true;
}

// Closing a socket whose peer's request lies unread there resets the
// connection, and the peer may lose the reply with it: the sending side is
// ended instead, and what still comes is read and dropped for a moment.
void ConnectionGate::refuse_unthreaded(platform::Fd tcp, const QString& text)
{
    const std::string reply = m_refusal(503, "Service Unavailable", text);
    [[maybe_unused]] const ssize_t n = ::send(tcp.get(), reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (m_lingering.size() >= MAX_LINGERING)
        return;
    ::shutdown(tcp.get(), SHUT_WR);
    m_lingering.push_back({ std::move(tcp), Clock::now() + LINGER, 0 });
}

void ConnectionGate::serve_lingering(const pollfd* ready)
{
    const Clock::time_point now = Clock::now();
    char buf[16384];
    std::vector<bool> done(m_lingering.size(), false);
    for (size_t i = 0; i < m_lingering.size(); ++i) {
        Lingering& l = m_lingering[i];
        bool over = now >= l.until;
        if (!over && (ready[i].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::recv(l.tcp.get(), buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                l.dropped += size_t(n);
            over = (n <= 0 && !retry(n)) || l.dropped >= LINGER_BYTES;
        }
        done[i] = over;
    }
    size_t at = 0;
    std::erase_if(m_lingering, [&](const Lingering&) { return done[at++]; });
}

int ConnectionGate::lingering_wait() const
{
    if (m_lingering.empty())
        return -1;
    Clock::time_point first = m_lingering.front().until;
    for (const Lingering& l : m_lingering)
        first = std::min(first, l.until);
    return std::max(ms_until(first), 1);
}

bool ConnectionGate::claim(std::uint64_t connection, const std::string& account, bool by_token)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_open.find(connection);
    if (found == m_open.end() || !found->second->account.empty() || account.empty())
        return true;
    int& count = m_accounts[account];
    if (count >= m_limits.per_account) {
        if (count == 0)
            m_accounts.erase(account);
        return false;
    }
    ++count;
    found->second->account = account;
    found->second->trusted = by_token;
    return true;
}

void ConnectionGate::shut_account(const std::string& account)
{
    std::lock_guard lock(m_mutex);
    for (const auto& [id, open] : m_open) {
        // A login's connection stays: the login itself checks the account as it stands now.
        if (!open->trusted || (!account.empty() && open->account != account))
            continue;
        ::shutdown(open->tcp, SHUT_RDWR);
        if (open->local >= 0)
            ::shutdown(open->local, SHUT_RDWR);
    }
}

ConnectionGate::Entry ConnectionGate::enter(const std::string& peer, Open* open, std::uint64_t& id)
{
    std::lock_guard lock(m_mutex);
    int& count = m_peers[peer];
    Entry entry = Entry::Admitted;
    if (count >= m_limits.per_peer)
        entry = Entry::PeerFull;
    else if (m_open_count - m_leaving >= m_limits.open && !evict_one())
        entry = Entry::ServiceFull;
    if (entry != Entry::Admitted) {
        if (count == 0)
            m_peers.erase(peer);
        return entry;
    }
    ++count;
    ++m_open_count;
    id = m_next_id++;
    m_open.emplace(id, open);
    return entry;
}

// The longest-held connection whose request has no live token and is still
// coming in, of the address that holds the most, is shut down; its slot counts
// as free from now on. A login being checked, or any request with a live
// token, is never the one; nor is a computer's single new connection while a
// crowd from one address churns faster than that connection's thread starts.
bool ConnectionGate::evict_one()
{
    Open* oldest = nullptr;
    int oldest_holds = 0;
    for (const auto& [id, open] : m_open) {
        if (open->trusted || !open->receiving || open->evicted)
            continue;
        const auto held = m_peers.find(open->peer);
        const int holds = held == m_peers.end() ? 0 : held->second;
        if (!oldest || holds > oldest_holds || (holds == oldest_holds && open->since < oldest->since)) {
            oldest = open;
            oldest_holds = holds;
        }
    }
    if (!oldest)
        return false;
    oldest->evicted = true;
    ++m_leaving;
    ::shutdown(oldest->tcp, SHUT_RDWR);
    if (oldest->local >= 0)
        ::shutdown(oldest->local, SHUT_RDWR);
    return true;
}

void ConnectionGate::leave(const Open& open, bool evicted)
{
    std::lock_guard lock(m_mutex);
    --m_open_count;
    if (evicted)
        --m_leaving;
    const auto it = m_peers.find(open.peer);
    if (it != m_peers.end() && --it->second <= 0)
        m_peers.erase(it);
    if (open.account.empty())
        return;
    const auto counted = m_accounts.find(open.account);
    if (counted != m_accounts.end() && --counted->second <= 0)
        m_accounts.erase(counted);
}

bool ConnectionGate::serve(platform::Fd tcp, Open& open, std::uint64_t id, const std::string& peer)
{
    platform::Fd local;
    // The sockets close only once stop() and eviction can no longer reach them.
    const auto forget = [&] {
        std::lock_guard lock(m_mutex);
        m_open.erase(id);
        return open.evicted;
    };
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped || open.evicted) {
            m_open.erase(id);
            return open.evicted;
        }
    }

    std::string head;
    size_t end = 0;
    switch (read_head(tcp.get(), head, end)) {
    case HeadEnd::Gone:
        return forget();
    case HeadEnd::TooLarge:
        refuse(tcp.get(), 431, "Request Header Fields Too Large",
               QStringLiteral("请求头太大，超过 %1KB").arg(m_limits.head_bytes / 1024));
        return forget();
    case HeadEnd::TooSlow:
        refuse(tcp.get(), 408, "Request Timeout",
               QStringLiteral("请求头没有在 %1 秒内发完").arg(m_limits.head_time.count() / 1000.0));
        return forget();
    case HeadEnd::Complete:
        break;
    }

    // A request with a live token counts under its account, which holds a
    // share of the slots: beyond it, that account's newest request is refused.
    const std::string_view head_part = std::string_view(head).substr(0, end);
    const std::string token = bearer_token(header_value(head_part, "Authorization"));
    const std::string account = token.empty() || !m_token_owner ? std::string() : m_token_owner(token);
    if (!account.empty() && !claim(id, account, true)) {
        refuse(tcp.get(), 503, "Service Unavailable", QString::fromUtf8(ACCOUNT_FULL));
        return forget();
    }
    const std::int64_t body_left = std::max<std::int64_t>(
        0, declared_length(header_value(head_part, "Content-Length")) - std::int64_t(head.size() - end));

    local = connect_relay();
    if (!local.ok()) {
        if (!m_stopped)
            refuse(tcp.get(), 503, "Service Unavailable", QStringLiteral("主账号的服务正忙，请稍后再试"));
        return forget();
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped || open.evicted) {
            m_open.erase(id);
            return open.evicted;
        }
        open.local = local.get();
    }
    relay(open, relayed_head(head_part, peer, id) + head.substr(end), body_left, !account.empty());
    return forget();
}

void ConnectionGate::sent_whole(Open& open)
{
    std::lock_guard lock(m_mutex);
    open.receiving = false;
}

ConnectionGate::HeadEnd ConnectionGate::read_head(int fd, std::string& bytes, size_t& end) const
{
    const Clock::time_point deadline = Clock::now() + m_limits.head_time;
    char buf[16384];
    for (;;) {
        if (m_stopped)
            return HeadEnd::Gone;
        if (bytes.size() >= m_limits.head_bytes)
            return HeadEnd::TooLarge;
        const int wait = ms_until(deadline);
        if (wait <= 0)
            return HeadEnd::TooSlow;
        pollfd p { fd, POLLIN, 0 };
        const int rc = ::poll(&p, 1, wait);
        if (rc < 0 && errno != EINTR)
            return HeadEnd::Gone;
        if (rc <= 0)
            continue;
        // Never more than the cap, so the body's first bytes are all that is read ahead.
        const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, m_limits.head_bytes - bytes.size()), 0);
        if (retry(n))
            continue;
        if (n <= 0)
            return HeadEnd::Gone;
        const size_t from = bytes.size() >= 3 ? bytes.size() - 3 : 0;
        bytes.append(buf, size_t(n));
        const size_t at = bytes.find("\r\n\r\n", from);
        if (at != std::string::npos) {
            end = at + 4;
            return HeadEnd::Complete;
        }
    }
}

platform::Fd ConnectionGate::connect_relay() const
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (m_relay_path.size() >= sizeof addr.sun_path)
        return platform::Fd();
    std::memcpy(addr.sun_path, m_relay_path.c_str(), m_relay_path.size() + 1);
    const Clock::time_point deadline = Clock::now() + RELAY_CONNECT_TIME;
    while (!m_stopped && Clock::now() < deadline) {
        platform::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd.ok())
            return fd;
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            return fd;
        // A full queue of connections waiting for the server's accept: try again shortly.
        if (errno != EAGAIN && errno != EINTR)
            return platform::Fd();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return platform::Fd();
}

// Moves bytes both ways until the server has replied and closed, the peer is
// gone, stop() or eviction shut the sockets down, nothing moved for
// io_seconds, or the peer falls below the pace over the whole of its body or
// of the reply: waiting on the peer may take the floor, and one second more
// per min_rate bytes it has sent of its body (with a live token only) or
// taken of the reply. Only a wait on the peer counts: bytes the server has
// not taken yet, or a reply it is still working out, do not. A body that does
// not come in full before any reply is answered 408.
void ConnectionGate::relay(Open& open, std::string first, std::int64_t body_left, bool trusted)
{
    const int tcp = open.tcp;
    const int local = open.local;
    if (body_left == 0)
        sent_whole(open);
    bool replying = false; // the server has sent something back
    Pending up; // peer to server
    Pending down; // server to peer
    up.data.assign(first.begin(), first.end());
    up.to = up.data.size();
    up.data.resize(std::max(up.data.size(), UP_CHUNK));
    // The reply's room is taken only once there is a reply: a crowd of
    // requests that never finish holds none of it.
    bool peer_sends = true;
    bool server_sends = true;
    bool server_told_end = false;
    const int idle_ms = m_limits.io_seconds * 1000;
    const double floor = double(m_limits.body_floor.count()) / 1000.0;
    const double rate = m_limits.min_rate;
    std::int64_t body_in = 0; // of the body, what the peer has sent
    std::int64_t given = 0; // of the reply, what went into the peer's socket
    double body_waited = 0; // seconds spent waiting for the peer to send its body
    double reply_waited = 0; // seconds spent waiting for the peer to take the reply
    const auto body_late = [&] {
        ::shutdown(local, SHUT_RDWR);
        if (!replying)
            refuse(tcp, 408, "Request Timeout",
                   trusted && rate > 0 ? QStringLiteral("请求内容发得太慢：每秒至少要发 %1KB").arg(int(rate / 1024))
                                       : QStringLiteral("请求内容没有在 %1 秒内发完").arg(std::ceil(floor)));
    };
    const auto ms_of = [](double seconds) { return int(std::clamp(seconds * 1000.0, 1.0, 60'000.0)); };

    while (!m_stopped) {
        if (!server_sends && down.empty()) {
            if (peer_sends && body_left > 0) {
                // The server gave up waiting for the body without a word.
                if (!replying)
                    return body_late();
                // The reply is through; a body the server never read is taken off the peer for a moment.
                linger(tcp);
            }
            return;
        }
        if (!peer_sends && up.empty() && !server_told_end) {
            ::shutdown(local, SHUT_WR);
            server_told_end = true;
        }
        const bool body_wait = peer_sends && body_left > 0 && up.empty();
        const bool reply_wait = !down.empty();
        int wait_ms = idle_ms;
        bool paced = false; // the wait ends at the pace's limit, before the idle one
        if (body_wait) {
            const double left = floor + (trusted && rate > 0 ? double(body_in) / rate : 0) - body_waited;
            if (left <= 0)
                return body_late();
            paced = ms_of(left) < wait_ms;
            wait_ms = std::min(wait_ms, ms_of(left));
        }
        if (reply_wait) {
            const double taken = double(given - unacknowledged(tcp));
            const double left = floor + (rate > 0 ? taken / rate : 0) - reply_waited;
            if (left <= 0) {
                // Too slow a reader: cut, and what it never took is dropped with a reset, not kept for it.
                const ::linger abort { 1, 0 };
                ::setsockopt(tcp, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                return;
            }
            paced = paced || ms_of(left) < wait_ms;
            wait_ms = std::min(wait_ms, ms_of(left));
        }
        const short tcp_events = short((peer_sends && up.empty() ? POLLIN : 0) | (!down.empty() ? POLLOUT : 0));
        const short local_events = short((server_sends && down.empty() ? POLLIN : 0) | (!up.empty() ? POLLOUT : 0));
        // A socket with nothing asked of it is left out: a hang-up there would wake the loop for nothing.
        pollfd fds[2] = { { tcp_events ? tcp : -1, tcp_events, 0 }, { local_events ? local : -1, local_events, 0 } };
        const Clock::time_point before = Clock::now();
        const int rc = ::poll(fds, 2, wait_ms);
        const double waited = seconds_between(before, Clock::now());
        if (body_wait)
            body_waited += waited;
        if (reply_wait)
            reply_waited += waited;
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc == 0 && paced)
            continue; // the next turn finds the limit passed
        if (rc <= 0) {
            // Nothing moved for the idle time: a body still owed is answered, the rest just ends.
            if (rc == 0 && body_wait)
                return body_late();
            return;
        }
        const auto ready = [](const pollfd& p, short want) {
            return (p.events & want) && (p.revents & (want | POLLHUP | POLLERR));
        };

        if (ready(fds[0], POLLIN)) {
            const ssize_t n = ::recv(tcp, up.data.data(), up.data.size(), 0);
            if (n > 0) {
                up.from = 0;
                up.to = size_t(n);
                if (body_left > 0) {
                    body_in += std::min<std::int64_t>(body_left, n);
                    body_left = std::max<std::int64_t>(0, body_left - n);
                    if (body_left == 0)
                        sent_whole(open);
                }
            } else if (!retry(n)) {
                peer_sends = false;
                if (n < 0)
                    return;
            }
        }
        if (ready(fds[1], POLLOUT)) {
            const ssize_t n = ::send(local, up.data.data() + up.from, up.to - up.from, MSG_NOSIGNAL);
            if (n > 0) {
                up.from += size_t(n);
            } else if (!retry(n)) {
                // The server stopped reading; what it answers still comes back.
                up.from = up.to = 0;
                peer_sends = false;
                server_told_end = true;
            }
        }
        if (ready(fds[1], POLLIN)) {
            if (down.data.empty())
                down.data.resize(DOWN_CHUNK);
            const ssize_t n = ::recv(local, down.data.data(), down.data.size(), 0);
            if (n > 0) {
                replying = true;
                down.from = 0;
                down.to = size_t(n);
            } else if (!retry(n)) {
                server_sends = false;
            }
        }
        if (ready(fds[0], POLLOUT)) {
            const ssize_t n = ::send(tcp, down.data.data() + down.from, down.to - down.from, MSG_NOSIGNAL);
            if (n > 0) {
                down.from += size_t(n);
                given += n;
            } else if (!retry(n)) {
                return; // the peer is gone
            }
        }
    }
}

// Sends the refusal and lingers.
void ConnectionGate::refuse(int fd, int status, const char* phrase, const QString& text) const
{
    const std::string reply = m_refusal(status, phrase, text);
    const Clock::time_point deadline = Clock::now() + LINGER;
    size_t sent = 0;
    while (sent < reply.size() && !m_stopped) {
        const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (!retry(n) || ms_until(deadline) <= 0)
            return;
        pollfd p { fd, POLLOUT, 0 };
        ::poll(&p, 1, ms_until(deadline));
    }
    linger(fd);
}

// Ends the sending side, then reads and drops what the peer still sends for a
// moment, so that closing does not reset the connection before the reply is read.
void ConnectionGate::linger(int fd) const
{
    const Clock::time_point deadline = Clock::now() + LINGER;
    ::shutdown(fd, SHUT_WR);
    char buf[16384];
    size_t dropped = 0;
    while (dropped < LINGER_BYTES && !m_stopped) {
        const int wait = ms_until(deadline);
        if (wait <= 0)
            return;
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, wait) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (retry(n))
            continue;
        if (n <= 0)
            return;
        dropped += size_t(n);
    }
}

} // namespace lan
