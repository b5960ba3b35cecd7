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
// address that holds the most, gives way.

#include "lan/connection_threads.h"
#include "platform/fd.h"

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

namespace lan {

// The peer's address as the gate saw it; a peer's own header of that name never arrives.
inline constexpr const char* PEER_HEADER = "X-Tovalen-Peer";

struct GateLimits {
    int per_peer = 0; // open connections of one address
    int open = 0; // open connections of all peers together
    std::chrono::milliseconds head_time {}; // for the request line and every header
    size_t head_bytes = 0; // the same, with the blank line that ends them
    int io_seconds = 0; // a relay that moves nothing for this long ends
    std::chrono::milliseconds body_floor {}; // for a body of any size, counted from the end of the head
    double body_rate = 0; // bytes per second a longer body with a live token must average
};

// Whether a bearer token is live; asked once the head is in.
using TokenCheck = std::function<bool(const std::string& token)>;

// A "Content-Length" value: missing, malformed or not positive counts as no body.
std::int64_t declared_length(std::string_view text);

// The bytes of a whole reply that refuses a connection: status line, headers, JSON error.
using RefusalWriter = std::function<std::string(int status, const char* phrase, const QString& text)>;

class ConnectionGate {
public:
    // Takes a bound, listening IPv4 socket; relays to the local socket at relay_path.
    ConnectionGate(platform::Fd listener, std::string relay_path, GateLimits limits, RefusalWriter refusal,
                   TokenCheck live_token);
    ~ConnectionGate();
    ConnectionGate(const ConnectionGate&) = delete;
    ConnectionGate& operator=(const ConnectionGate&) = delete;

    // Accepts until stop(), then closes the listening socket and waits for
    // the connection threads to end.
    void run();
    // Ends run() and shuts every open connection down. Returns once the
    // listening socket is closed, which takes no longer than a wake-up.
    void stop();

private:
    enum class HeadEnd { Complete, TooLarge, TooSlow, Gone };
    enum class Entry { Admitted, PeerFull, ServiceFull };
    struct Open; // one connection's sockets and standing, known to stop() and to eviction
    struct Body; // what the peer still owes of its body, and by when

    bool accept_one(); // false once nothing more waits
    // Counts and registers an admitted connection under the id it is given.
    Entry enter(const std::string& peer, Open* open, std::uint64_t& id);
    bool evict_one(); // with m_mutex held
    void leave(const std::string& peer, bool evicted);
    // True when the connection was made to give way.
    bool serve(platform::Fd tcp, Open& open, std::uint64_t id, const std::string& peer);
    HeadEnd read_head(int fd, std::string& bytes, size_t& end) const;
    platform::Fd connect_relay() const;
    void relay(Open& open, std::string up, Body body);
    void sent_whole(Open& open);
    void refuse(int fd, int status, const char* phrase, const QString& text) const;
    void linger(int fd) const;

    platform::Fd m_listener;
    platform::Fd m_wake; // an eventfd that ends the accept loop
    const std::string m_relay_path;
    const GateLimits m_limits;
    const RefusalWriter m_refusal;
    const TokenCheck m_live_token;
    ConnectionThreads m_threads;
    std::atomic<bool> m_stopped { false };
    std::promise<void> m_closed;
    std::future<void> m_closed_future;

    std::mutex m_mutex; // guards the maps below
    std::map<std::string, int> m_peers; // open connections per address
    int m_open_count = 0;
    int m_leaving = 0; // of those, the ones made to give way that have not ended yet
    std::map<std::uint64_t, Open*> m_open;
    std::uint64_t m_next_id = 0;
};

} // namespace lan
