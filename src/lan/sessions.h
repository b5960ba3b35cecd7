#pragma once
// Who is logged in to the master's service, and how fast a peer may guess
// passwords: the bearer-token table and the login throttle. Both are plain
// objects with a mutex of their own; the time is passed in, so the service's
// clock decides about lapse and waits.

#include "storage/auth.h"

#include <QString>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lan {

// The token of an "Authorization" header: the text after "bearer " (in any
// letter case) without surrounding blanks; "" for any other header.
std::string bearer_token(std::string_view authorization);

class TokenTable {
public:
    // A fresh 32-hex token for the session; throws when the system gives no random bytes.
    QString issue(const storage::Session& session, double now);
    // Drops every token idle for more than ttl seconds, then refreshes and
    // hands out the token's session; nothing when the token is unknown.
    std::optional<storage::Session> use(const QString& token, double now, double ttl);
    // Whether the token is issued and not idle for more than ttl seconds; neither refreshes nor drops it.
    bool known(const QString& token, double now, double ttl);
    void drop(const QString& token);
    void drop_user(const QString& name);
    void clear();
    // A sheet the login created itself is readable at once.
    void add_sheet(const QString& token, qint64 sheet_id);

private:
    struct Entry {
        storage::Session session;
        double last_used = 0;
    };
    std::mutex m_mutex;
    std::map<QString, Entry> m_entries;
};

// Login attempts per peer address. Each attempt counts as a failure from the
// moment it is let in, before its password is checked, so guesses sent at
// once meet the count of those ahead of them. After FREE_FAILURES within
// WINDOW seconds the address is shut out for 1 s, doubling with each further
// failure up to MAX_WAIT; a login from it meanwhile is answered at once,
// unchecked and uncounted. A successful login clears the address.
class LoginThrottle {
public:
    static constexpr int FREE_FAILURES = 5;
    static constexpr double WINDOW = 600;
    static constexpr double MAX_WAIT = 60;

    // Seconds the address must still wait; 0 when it may try.
    double wait(const std::string& address, double now);
    // As wait(), and when that is 0 the attempt is let in and counted.
    double attempt(const std::string& address, double now);
    void succeeded(const std::string& address);
    void clear();

private:
    struct Peer {
        std::deque<double> failures;
        double until = 0; // shut out before this time
    };
    void forget_old(double now);
    double wait_locked(const std::string& address, double now) const;

    std::mutex m_mutex;
    std::map<std::string, Peer> m_peers;
};

} // namespace lan
