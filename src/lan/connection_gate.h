#pragma once
// The service's public socket. Each connection is served on a thread of its
// own; one peer address holds only a few connections open; the request line
// and headers must come within one deadline and one size cap, and the body
// within a deadline of its own. Only then is the connection relayed to the
// HTTP server, which listens on a socket in a private folder of this user,
// with the peer's address in a header that the gate always writes itself. So
// a well-kept library still parses HTTP, while no peer can hold it with a
// head or a body that never ends. When every slot is taken, the connection
// held longest by a request without a live token, still sending, from the
// address that holds the most, gives way. The connections of one account (its
// live tokens, or its name at a login) hold a share of the slots only, and a
// body or a reply must keep a minimum pace over its whole length, so one
// account with a password cannot hold the slots with requests that crawl.

#include "lan/connection_threads.h"
#include "platform/fd.h"

#include <poll.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lan {

// The peer's address as the gate saw it, and the gate's number of the
// connection; a peer's own headers of these names never arrive.
inline constexpr const char* PEER_HEADER = "X-Tovalen-Peer";
inline constexpr const char* CONNECTION_HEADER = "X-Tovalen-Connection";
// The 503 text for a request beyond its account's share of the slots.
inline constexpr const char* ACCOUNT_FULL = "这个账号同时连着的连接太多了，请稍后再试";

struct GateLimits {
    int per_peer = 0; // open connections of one address
    int per_account = 0; // open connections of one account
    int open = 0; // open connections of all peers together
    std::chrono::milliseconds head_time {}; // for the request line and every header
    size_t head_bytes = 0; // the same, with the blank line that ends them
    int io_seconds = 0; // a relay that moves nothing for this long ends
    // What a body of any size, or a reply, may keep the gate waiting on the
    // peer; beyond it a body with a live token, and any reply, earn one second
    // per min_rate bytes moved.
    std::chrono::milliseconds body_floor {};
    double min_rate = 0;
};

// The account of a live bearer token, "" for none; asked once the head is in.
using TokenOwner = std::function<std::string(const std::string& token)>;

// A "Content-Length" value: missing, malformed or not positive counts as no body.
std::int64_t declared_length(std::string_view text);

// The bytes of a whole reply that refuses a connection: status line, headers, JSON error.
using RefusalWriter = std::function<std::string(int status, const char* phrase, const QString& text)>;

class ConnectionGate {
public:
    // Takes a bound, listening IPv4 socket; relays to the local socket at relay_path.
    ConnectionGate(platform::Fd listener, std::string relay_path, GateLimits limits, RefusalWriter refusal,
                   TokenOwner token_owner);
    ~ConnectionGate();
    ConnectionGate(const ConnectionGate&) = delete;
    ConnectionGate& operator=(const ConnectionGate&) = delete;

    // Accepts until stop(), then closes the listening socket and waits for
    // the connection threads to end.
    void run();
    // Ends run() and shuts every open connection down. Returns once the
    // listening socket is closed, which takes no longer than a wake-up.
    void stop();

    // Counts the open connection under the account (a login's name, or the
    // owner of its live token), unless it counts under one already; false
    // when the account holds its share.
    bool claim(std::uint64_t connection, const std::string& account, bool by_token = false);
    // Shuts down every open connection that carries a token of the account; of any account for "".
    void shut_account(const std::string& account);

private:
    enum class HeadEnd { Complete, TooLarge, TooSlow, Gone };
    enum class Entry { Admitted, PeerFull, ServiceFull };
    struct Open; // one connection's sockets and standing, known to stop() and to eviction
    struct Lingering; // a refused connection left to take its reply

    bool accept_one(); // false once nothing more waits
    // Counts and registers an admitted connection under the id it is given.
    Entry enter(const std::string& peer, Open* open, std::uint64_t& id);
    bool evict_one(); // with m_mutex held
    void leave(const Open& open, bool evicted);
    // True when the connection was made to give way.
    bool serve(platform::Fd tcp, Open& open, std::uint64_t id, const std::string& peer);
    HeadEnd read_head(int fd, std::string& bytes, size_t& end) const;
    platform::Fd connect_relay() const;
    void relay(Open& open, std::string up, std::int64_t body_left, bool trusted);
    void sent_whole(Open& open);
    void refuse(int fd, int status, const char* phrase, const QString& text) const;
    void linger(int fd) const;
    // Refused before a thread took it: the reply is sent, and the accept loop
    // reads what the peer still sends for a moment before closing.
    void refuse_unthreaded(platform::Fd tcp, const QString& text);
    // ready: the poll results of the lingering connections, in their order.
    void serve_lingering(const pollfd* ready);
    int lingering_wait() const;

    platform::Fd m_listener;
    platform::Fd m_wake; // an eventfd that ends the accept loop
    const std::string m_relay_path;
    const GateLimits m_limits;
    const RefusalWriter m_refusal;
    const TokenOwner m_token_owner;
    ConnectionThreads m_threads;
    std::atomic<bool> m_stopped { false };
    std::promise<void> m_closed;
    std::future<void> m_closed_future;

    std::mutex m_mutex; // guards the maps below
    std::map<std::string, int> m_peers; // open connections per address
    std::map<std::string, int> m_accounts; // open connections per account
    int m_open_count = 0;
    int m_leaving = 0; // of those, the ones made to give way that have not ended yet
    std::map<std::uint64_t, Open*> m_open;
    std::uint64_t m_next_id = 0;

    std::vector<Lingering> m_lingering; // only the accept loop's thread
};

} // namespace lan
