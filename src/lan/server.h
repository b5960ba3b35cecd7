#pragma once
// The master's LAN service: a small HTTP/1.1 service in this process through
// which sub-accounts read and write the current ledger and attachment root.
// It shows nothing and touches no Qt object on its threads; the life cycle
// below runs on the GUI thread.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace lan {

inline constexpr int PORT_DEFAULT = 8765;
inline constexpr const char* BIND_ANY = "0.0.0.0";
inline constexpr int SESSION_TTL = 43200; // seconds a token may stay idle
inline constexpr std::int64_t MAX_UPLOAD = 314572800; // 300 MiB
inline constexpr std::int64_t MAX_JSON_BODY = 8 * 1024 * 1024;
inline constexpr int FREE_PORT_TRIES = 30;
inline constexpr int UPLOAD_CHUNK = 262144;
inline constexpr int IO_TIMEOUT = 30; // seconds a body or a reply may stall on a read or a write
inline constexpr int HEAD_TIMEOUT = 5; // seconds for the request line and all headers together
inline constexpr size_t MAX_HEAD = 65536; // bytes of the same, with the blank line that ends them
inline constexpr int MAX_PEER_CONNECTIONS = 32; // open connections of one peer address
inline constexpr int MAX_ACCOUNT_CONNECTIONS = 32; // open connections of one account, its logins' included
inline constexpr int MAX_CONNECTIONS = 256; // open connections of all peers together
// A body or a reply may keep the service waiting on its peer BODY_FLOOR
// seconds, and one second more per MIN_RATE bytes of it that have moved (for
// a body only with a live token); slower is cut, a body with 408.
inline constexpr int BODY_FLOOR = 5;
inline constexpr int MIN_RATE = 16384;
// The largest login body, and the most of any body without a live token that is read to be thrown away.
inline constexpr std::int64_t MAX_LOGIN_BODY = 4096;
// Every reply names the service's run; a new start is a new run.
inline constexpr const char* RUN_HEADER = "X-Tovalen-Run";

bool running();
// host:port of the listening socket, "" when stopped.
QString bind_addr();
// (port, shifted): the first port from prefer (8765 for 0) that binds, and
// whether it differs from prefer; (prefer, false) when none does.
std::pair<int, bool> free_port(const QString& bind_ip = QString::fromLatin1(BIND_ANY), int prefer = PORT_DEFAULT,
                               int tries = FREE_PORT_TRIES);
// (ok, the text for the user). Port 0 lets the system choose one.
std::pair<bool, QString> start(const QString& bind_ip = QString::fromLatin1(BIND_ANY), int port = PORT_DEFAULT);
// Closes the listener, shuts every open connection down, waits out only the
// request that holds the service lock and forgets every token; returns at
// once, and no request is dispatched after it returns.
void stop();

// Logins end at once: every token of the user (after a delete, a new password
// or new rights), or every token (after a restore). The connections they
// hold open are shut down, and a request of theirs not yet carried out is
// refused.
void drop_tokens(const QString& user);
void drop_tokens();

// The lock under which each request does its work. A restore holds it while it
// rebuilds the ledger, then drops every token.
std::recursive_mutex& service_mutex();

// Tests run the service on their own time: the wall clock in seconds, the
// stall limit of bodies and replies, the floor of a body's deadline, and the
// open connections one address, one account and all together may hold (all
// but the clock taken at the next start; 0 restores the default). An empty
// clock restores the real one.
using Clock = std::function<double()>;
void set_clock(Clock clock);
void set_io_timeout(int seconds);
void set_body_floor(int seconds);
void set_peer_limit(int connections);
void set_account_limit(int connections);
void set_connection_limit(int connections);

} // namespace lan
