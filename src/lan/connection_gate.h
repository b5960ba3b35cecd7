#pragma once
// The service's public socket. Each connection is served on a thread of its
// own; one peer address holds only a few connections open; the request line
// and headers must come within one deadline and one size cap. Only then is
// the connection relayed to the HTTP server, which listens on a socket in a
// private folder of this user, with the peer's address in a header that the
// gate always writes itself. So a well-kept library still parses HTTP, while
// no peer can hold it with a head that never ends.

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

namespace lan {

// The peer's address as the gate saw it; a peer's own header of that name never arrives.
inline constexpr const char* PEER_HEADER = "X-Tovalen-Peer";

struct GateLimits {
    int per_peer = 0; // open connections of one address
    int open = 0; // open connections of all peers together
    std::chrono::milliseconds head_time {}; // for the request line and every header
    size_t head_bytes = 0; // the same, with the blank line that ends them
    int io_seconds = 0; // a relay that moves nothing for this long ends
};

// The bytes of a whole reply that refuses a connection: status line, headers, JSON error.
using RefusalWriter = std::function<std::string(int status, const char* phrase, const QString& text)>;

class ConnectionGate {
public:
    // Takes a bound, listening IPv4 socket; relays to the local socket at relay_path.
    ConnectionGate(platform::Fd listener, std::string relay_path, GateLimits limits, RefusalWriter refusal);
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
    struct Open; // one connection's sockets, known to stop()

    bool accept_one(); // false once nothing more waits
    bool enter(const std::string& peer);
    void leave(const std::string& peer);
    void serve(platform::Fd tcp, const std::string& peer);
    HeadEnd read_head(int fd, std::string& bytes, size_t& end) const;
    platform::Fd connect_relay() const;
    void relay(int tcp, int local, std::string up) const;
    void refuse(int fd, int status, const char* phrase, const QString& text) const;

    platform::Fd m_listener;
    platform::Fd m_wake; // an eventfd that ends the accept loop
    const std::string m_relay_path;
    const GateLimits m_limits;
    const RefusalWriter m_refusal;
    ConnectionThreads m_threads;
    std::atomic<bool> m_stopped { false };
    std::promise<void> m_closed;
    std::future<void> m_closed_future;

    std::mutex m_mutex; // guards the maps below
    std::map<std::string, int> m_peers; // open connections per address
    int m_open_count = 0;
    std::map<std::uint64_t, Open*> m_open;
    std::uint64_t m_next_id = 0;
};

} // namespace lan
