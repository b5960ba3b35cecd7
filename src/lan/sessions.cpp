#include "lan/sessions.h"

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
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), TOKEN_BYTES) != 1)
        throw std::runtime_error("系统给不出随机数，发不了登录凭证");
    const QString token = QString::fromLatin1(raw.toHex());
    std::lock_guard lock(m_mutex);
    m_entries[token] = Entry { session, now };
    return token;
}

std::optional<storage::Session> TokenTable::use(const QString& token, double now, double ttl)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [&](const auto& item) { return now - item.second.last_used > ttl; });
    const auto found = m_entries.find(token);
    if (found == m_entries.end())
        return std::nullopt;
    found->second.last_used = now;
    return found->second.session;
}

bool TokenTable::known(const QString& token, double now, double ttl)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(token);
    return found != m_entries.end() && now - found->second.last_used <= ttl;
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
    if (found != m_entries.end())
        found->second.session.sheets.insert(sheet_id);
}

double LoginThrottle::wait(const std::string& address, double now)
{
    std::lock_guard lock(m_mutex);
    forget_old(now);
    return wait_locked(address, now);
}

double LoginThrottle::wait_locked(const std::string& address, double now) const
{
    const auto found = m_peers.find(address);
    return found == m_peers.end() ? 0 : std::max(0.0, found->second.until - now);
}

double LoginThrottle::attempt(const std::string& address, double now)
{
    std::lock_guard lock(m_mutex);
    forget_old(now);
    if (const double left = wait_locked(address, now); left > 0)
        return left;
    Peer& peer = m_peers[address];
    peer.failures.push_back(now);
    while (peer.failures.size() > FAILURES_KEPT)
        peer.failures.pop_front();
    const int over = int(peer.failures.size()) - FREE_FAILURES;
    if (over >= 0)
        peer.until = std::max(peer.until, now + std::min(MAX_WAIT, std::ldexp(1.0, std::min(over, 16))));
    return 0;
}

void LoginThrottle::succeeded(const std::string& address)
{
    std::lock_guard lock(m_mutex);
    m_peers.erase(address);
}

void LoginThrottle::clear()
{
    std::lock_guard lock(m_mutex);
    m_peers.clear();
}

void LoginThrottle::forget_old(double now)
{
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        std::deque<double>& failures = it->second.failures;
        while (!failures.empty() && now - failures.front() > WINDOW)
            failures.pop_front();
        if (failures.empty() && it->second.until <= now)
            it = m_peers.erase(it);
        else
            ++it;
    }
}

} // namespace lan
