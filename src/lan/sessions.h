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

namespace lan {

class TokenTable {
public:
    // A fresh 32-hex token for the session; throws when the system gives no random bytes.
    QString issue(const storage::Session& session, double now);
    // Drops every token idle for more than ttl seconds, then refreshes and
    // hands out the token's session; nothing when the token is unknown.
    std::optional<storage::Session> use(const QString& token, double now, double ttl);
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

// Failed logins per peer address. After FREE_FAILURES failures within WINDOW
// seconds, the next login waits 1 s, doubling per further failure up to
// MAX_WAIT; while one login of an address waits, others from it are refused at once.
class LoginThrottle {
public:
    static constexpr int FREE_FAILURES = 5;
    static constexpr double WINDOW = 600;
    static constexpr double MAX_WAIT = 30;

    struct Ticket {
        bool refused = false; // another login from this address is waiting
        double wait = 0; // seconds to wait before answering
    };
    Ticket enter(const std::string& address, double now);
    void leave(const std::string& address);
    void failed(const std::string& address, double now);
    void clear();

private:
    struct Peer {
        std::deque<double> failures;
        bool waiting = false;
    };
    void forget_old(double now);

    std::mutex m_mutex;
    std::map<std::string, Peer> m_peers;
};

} // namespace lan
