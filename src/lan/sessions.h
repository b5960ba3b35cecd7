#pragma once
// Who is logged in to the master's service, and how fast a peer may guess
// passwords: the bearer-token table and the login throttle. Both are plain
// objects with a mutex of their own; the time is passed in, so the service's
// clock decides about lapse and waits.

#include "storage/auth.h"

#include <QString>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lan {

class SentDirs;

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
    // The account of a token issued and not idle for more than ttl seconds;
    // nothing otherwise. Neither refreshes nor drops it.
    std::optional<QString> owner(const QString& token, double now, double ttl);
    void drop(const QString& token);
    void drop_user(const QString& name);
    void clear();
    // A sheet the login created itself is readable at once.
    void add_sheet(const QString& token, qint64 sheet_id);
    // What the login's record replies named of the folders; it goes with the token.
    std::shared_ptr<SentDirs> sent_dirs(const QString& token);

private:
    struct Entry {
        storage::Session session;
        double last_used = 0;
        std::shared_ptr<SentDirs> sent_dirs;
    };
    std::mutex m_mutex;
    std::map<QString, Entry> m_entries;
};

// Login attempts, counted per peer address and per account name. Each
// attempt counts as a failure of both from the moment it is let in, before
// its password is checked, so guesses sent at once meet the count of those
// ahead of them. After FREE_FAILURES within WINDOW seconds the address, or the
// name from any address, is shut out for 1 s, doubling with each further
// failure up to MAX_WAIT; a login meanwhile is answered at once, unchecked and
// uncounted. A successful login forgets only that name's failures from that
// address, so one's own good login never wipes out guesses at another name.
class LoginThrottle {
public:
    static constexpr int FREE_FAILURES = 5;
    static constexpr double WINDOW = 600;
    static constexpr double MAX_WAIT = 60;

    // Seconds the address or the name must still wait; 0 when it may try. An
    // empty name (one that no account can have) counts against the address alone.
    double wait(const std::string& address, const QString& name, double now);
    // As wait(), and when that is 0 the attempt is let in and counted.
    double attempt(const std::string& address, const QString& name, double now);
    void succeeded(const std::string& address, const QString& name);
    void clear();

private:
    struct Failure {
        double at = 0;
        std::string address;
        QString name;
    };
    using Failures = std::deque<Failure>;
    void forget_old(double now);
    double wait_locked(const std::string& address, const QString& name, double now) const;

    std::mutex m_mutex;
    std::map<std::string, Failures> m_addresses;
    std::map<QString, Failures> m_names;
};

} // namespace lan
