/*
 * Keeps two mutex-guarded tables in memory: live tokens with their sessions, and recent login
 * failures by address and by name. A token enters through issue(), stays alive while use() keeps
 * stamping it, and leaves by idling too long or by an explicit drop. The throttle counts an
 * attempt before its outcome is known, so succeeded() has to follow a good login to take that
 * count back. Callers pass the time in, and both tables compare it with stored stamps.
 */
#include "lan/sessions.h"
#include "lan/sent_dirs.h"

#include <openssl/rand.h>

#include <QByteArray>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

namespace lan {

namespace {

constexpr int TOKEN_BYTES = 16;
// Failures kept per address; more add nothing once the wait is at its cap.
constexpr size_t FAILURES_KEPT = 64;

// Seconds a key with these failures must still wait: after the allowance, 1 s
// from its latest failure, doubling per failure beyond it.
template <class Key, class Map>
double shut_out_for(const Map& map, const Key& key, double now)
{
    // No stored deque is ever empty: keep() fills a new one at once, and both forget lambdas erase
    // a key whose deque runs dry. That is what makes back() valid here.
    const auto found = map.find(key);
    if (found == map.end())
        return 0;
    const auto& failures = found->second;
    const int over = int(failures.size()) - LoginThrottle::FREE_FAILURES;
    if (over < 0)
        return 0;
    // Five failures give over = 0 and a wait of 1 s, eight give 8 s, eleven give 64 s, cut to 60.
    // The inner min bounds the exponent.
    const double until = failures.back().at + std::min(LoginThrottle::MAX_WAIT, std::ldexp(1.0, std::min(over, 16)));
    return std::max(0.0, until - now);
}

template <class Failures, class Failure>
void keep(Failures& failures, const Failure& failure)
{
    // Trimming takes the oldest, so back() remains the latest failure, from which the wait runs.
    failures.push_back(failure);
    while (failures.size() > FAILURES_KEPT)
        failures.pop_front();
}

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

std::string bearer_token(std::string_view authorization)
{
    constexpr std::string_view scheme = "bearer ";
    if (authorization.size() < scheme.size())
        return std::string();
    // The cast matters: std::tolower is undefined for a negative char other than EOF, and header
    // bytes may be above 127.
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(authorization[i])) != scheme[i])
            return std::string();
    std::string_view token = authorization.substr(scheme.size());
    while (!token.empty() && blank(token.front()))
        token.remove_prefix(1);
    while (!token.empty() && blank(token.back()))
        token.remove_suffix(1);
    return std::string(token);
}

QString TokenTable::issue(const storage::Session& session, double now)
{
    QByteArray raw(TOKEN_BYTES, '\0');
    // Fails before the table is touched, so no entry with a predictable all-zero token can appear.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), TOKEN_BYTES) != 1)
        throw std::runtime_error("系统给不出随机数，发不了登录凭证");
    const QString token = QString::fromLatin1(raw.toHex());
    std::lock_guard lock(m_mutex);
    m_entries[token] = Entry { session, now, std::make_shared<SentDirs>() };
    return token;
}

std::optional<storage::Session> TokenTable::use(const QString& token, double now, double ttl)
{
    std::lock_guard lock(m_mutex);
    // The sweep runs before the lookup, so a lapsed token is already gone and reads as unknown. An
    // idle time of exactly ttl still passes.
    std::erase_if(m_entries, [&](const auto& item) { return now - item.second.last_used > ttl; });
    const auto found = m_entries.find(token);
    if (found == m_entries.end())
        return std::nullopt;
    found->second.last_used = now;
    // A copy, usable after the lock is released; later changes to the entry don't reach it.
    return found->second.session;
}

std::optional<QString> TokenTable::owner(const QString& token, double now, double ttl)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(token);
    if (found == m_entries.end() || now - found->second.last_used > ttl)
        return std::nullopt;
    return found->second.session.name;
}

void TokenTable::drop(const QString& token)
{
    std::lock_guard lock(m_mutex);
    m_entries.erase(token);
}

void TokenTable::drop_user(const QString& name)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [&](const auto& item) { return item.second.session.name == name; });
}

void TokenTable::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

void TokenTable::add_sheet(const QString& token, qint64 sheet_id)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(token);
    // Only this token's copy of the session gains the sheet; the user's other logins keep their
    // own sets.
    if (found != m_entries.end())
        found->second.session.sheets.insert(sheet_id);
}

std::shared_ptr<SentDirs> TokenTable::sent_dirs(const QString& token)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(token);
    // Shared ownership lets a caller go on using the object after the token is dropped.
    return found == m_entries.end() ? nullptr : found->second.sent_dirs;
}

double LoginThrottle::wait(const std::string& address, const QString& name, double now)
{
    std::lock_guard lock(m_mutex);
    forget_old(now);
    return wait_locked(address, name, now);
}

// Expects m_mutex to be held. The mutex isn't recursive, so attempt() must come here rather than
// call wait().
double LoginThrottle::wait_locked(const std::string& address, const QString& name, double now) const
{
    return std::max(shut_out_for(m_addresses, address, now), name.isEmpty() ? 0.0 : shut_out_for(m_names, name, now));
}

double LoginThrottle::attempt(const std::string& address, const QString& name, double now)
{
    // Check and count share one lock, so two simultaneous guesses can't both pass on the same old
    // count.
    std::lock_guard lock(m_mutex);
    forget_old(now);
    if (const double left = wait_locked(address, name, now); left > 0)
        return left;
    const Failure failure { now, address, name };
    keep(m_addresses[address], failure);
    if (!name.isEmpty())
        keep(m_names[name], failure);
    return 0;
}

void LoginThrottle::succeeded(const std::string& address, const QString& name)
{
    std::lock_guard lock(m_mutex);
    const auto forget = [&](auto& map, const auto& key) {
        const auto it = map.find(key);
        if (it == map.end())
            return;
        // Both address and name must match, so other names' failures from this address stay, as do
        // this name's from elsewhere.
        std::erase_if(it->second, [&](const Failure& f) { return f.address == address && f.name == name; });
        if (it->second.empty())
            map.erase(it);
    };
    forget(m_addresses, address);
    forget(m_names, name);
}

void LoginThrottle::clear()
{
    std::lock_guard lock(m_mutex);
    m_addresses.clear();
    m_names.clear();
}

void LoginThrottle::forget_old(double now)
{
    const auto forget = [now](auto& map) {
        for (auto it = map.begin(); it != map.end();) {
            Failures& failures = it->second;
            // Failures are appended as they come, so with times that don't run backwards the
            // oldest is in front and the loop can stop at the first recent one.
            while (!failures.empty() && now - failures.front().at > WINDOW)
                failures.pop_front();
            it = failures.empty() ? map.erase(it) : std::next(it);
        }
    };
    forget(m_addresses);
    forget(m_names);
}

} // namespace lan
