#pragma once
// The remote store's requests to its master: the address, the connection and
// one exchange of a request and its reply. For the remote store's own sources.

#include "lan/remote_store.h"
#include "storage/json_text.h"
#include "storage/store.h"

#include <httplib.h>

#include <QString>

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace lan::remote {

using storage::NoPermission;
using storage::ordered_json;
using storage::StoreError;
using storage::StoreOffline;
using storage::Value;

const char* const NOT_UNDERSTOOD = "主账号返回的内容看不懂（可能不是Tovalen服务）";
// The largest reply each kind of request can carry; beyond it a reply is no
// master's and is dropped as it comes, never held. A sheet's records or a
// search over the ledger: a sheet of 20,000 records comes to some 9 MB.
constexpr size_t MAX_REPLY = size_t(256) * 1024 * 1024;
// Every other JSON reply: sheets, a record's folder and attachment value, colour maps.
constexpr size_t MAX_SMALL_REPLY = size_t(16) * 1024 * 1024;
// A login: a token, a name, the rights and the readable sheets.
constexpr size_t MAX_LOGIN_REPLY = size_t(1) * 1024 * 1024;
// What is kept of an error reply's body: its text is all that is read.
constexpr size_t MAX_ERROR_BODY = size_t(1) * 1024 * 1024;

// The whole time a request may take (see TIMEOUT): `base` seconds and what
// its bytes earn, never more than `most`.
struct Deadline {
    double base = 0;
    double most = 0;
};
inline constexpr Deadline JSON_DEADLINE { TIMEOUT, MOST_JSON_WAIT };
inline constexpr Deadline FILE_DEADLINE { double(FILE_TIMEOUT), MOST_FILE_WAIT };

// Raises the failure of a reply that is no master's.
[[noreturn]] void not_understood();


// ---- addresses and connections

struct HostPort {
    std::string host;
    int port = 0;
};

// host:port with a host name or an IPv4 address: the master listens on IPv4
// only, and a host with any other character could change the request's lines.
std::optional<HostPort> parse_server(const QString& server);
// The system's reason for a failure, as "[Errno N] text".
NetError errno_error(int code);

// ---- one exchange

// What a request came to: a status with the reply's body, or why no reply came.
struct Exchange {
    std::optional<int> status;
    std::string body;
    bool over_limit = false; // the body grew past the limit and was dropped
    NetError failure;
    std::string run; // the master's run, from its reply
    std::exception_ptr digest_failure; // what the digest raised
    bool ok() const { return status && *status >= 200 && *status < 300; }
};

// What reads a 2xx reply's whole body on the request's own thread.
using Digest = std::function<void(std::string& body)>;

// Runs the request within its deadline, off the calling thread (see TIMEOUT).
// A sink given takes the body of a 2xx reply (false stops it); everything
// else is kept in the exchange, up to the limit. A digest given reads a 2xx
// body once it is whole, still off the calling thread, so that a large
// reply is taken apart while the window is drawn; what it raises is kept.
Exchange exchange(const QString& server, const Deadline& deadline, httplib::Request req, size_t limit,
                  const std::function<bool(const httplib::Response&)>& on_head = {},
                  const std::function<bool(const char*, size_t)>& sink = {}, const Digest& digest = {});
httplib::Request make_request(const char* method, const std::string& path, const QString* token);
std::string encoded(const QString& text);

} // namespace lan::remote
