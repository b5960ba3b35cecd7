/*
 * Works out which IPv4 address and port the LAN service listens on, and starts it there. At
 * start-up auto_start_lan reads the stored address and port, hands them to start_lan and reports
 * the outcome in a message box. local_ipv4_list is the common source of addresses:
 * lan_auto_address checks the stored one against it, and lan_hint_addr picks from it what
 * sub-accounts should type. The stored settings are the shared state, and both a stale address and
 * a moved port are written back to them.
 */
#include "mainwin/lan_switch.h"

#include "lan/server.h"
#include "mainwin/messages.h"
#include "mainwin/settings.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mainwin {

namespace {

// Any public address will do: connecting a UDP socket sends nothing, it only
// asks the system which of its addresses the default route leaves from.
constexpr const char* ROUTE_PROBE = "223.5.5.5";
constexpr quint16 ROUTE_PROBE_PORT = 80;

// Gives an empty string when there is no socket, no route or no local address; add_unique then
// drops it, so callers need no check of their own.
QString default_route_address()
{
    const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0)
        return QString();
    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(ROUTE_PROBE_PORT);
    ::inet_pton(AF_INET, ROUTE_PROBE, &remote.sin_addr);
    QString out;
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) {
        sockaddr_in local {};
        socklen_t len = sizeof local;
        // The socket holds the address in network byte order and QHostAddress takes host order,
        // hence ntohl.
        if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_addr.s_addr != 0)
            out = QHostAddress(ntohl(local.sin_addr.s_addr)).toString();
    }
    ::close(sock);
    return out;
}

bool is_loopback(const QString& ip)
{
    return ip.startsWith(QStringLiteral("127."));
}

void add_unique(QStringList& list, const QString& ip)
{
    if (!ip.isEmpty() && !list.contains(ip))
        list << ip;
}

// Linux host names usually resolve to 127.0.1.1 only; the interfaces then
// know the addresses other computers reach.
QStringList interface_addresses()
{
    QStringList out;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)
            || (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries())
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                add_unique(out, entry.ip().toString());
    }
    return out;
}

} // namespace

// QHostInfo::fromName blocks until the lookup ends, so a call can take as long as the system's
// name service does.
QStringList local_ipv4_list()
{
    QStringList looked_up;
    const QHostInfo info = QHostInfo::fromName(QHostInfo::localHostName());
    if (info.error() == QHostInfo::NoError)
        for (const QHostAddress& address : info.addresses())
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                add_unique(looked_up, address.toString());
    if (std::all_of(looked_up.cbegin(), looked_up.cend(), is_loopback))
        for (const QString& ip : interface_addresses())
            add_unique(looked_up, ip);

    QStringList out;
    add_unique(out, default_route_address());
    for (const QString& ip : looked_up)
        add_unique(out, ip);
    add_unique(out, QString::fromLatin1(LOOPBACK));
    return out;
}

QString lan_hint_addr(const QString& ip)
{
    if (!ip.isEmpty() && ip != QLatin1String(lan::BIND_ANY) && ip != QLatin1String(LOOPBACK))
        return ip;
    for (const QString& candidate : local_ipv4_list())
        if (!is_loopback(candidate))
            return candidate;
    return QString::fromLatin1(LOOPBACK);
}

int lan_port_setting()
{
    return read_int(QString::fromUtf8(KEY_LAN_PORT), lan::PORT_DEFAULT, PORT_MIN, PORT_MAX);
}

QString lan_auto_address()
{
    const QString key = QString::fromUtf8(KEY_LAN_BIND);
    QString address = get_settings().value(key).toString().trimmed();
    if (address.isEmpty())
        address = QString::fromLatin1(lan::BIND_ANY);
    // The wildcard is tested first, so the blocking name lookup runs only for a specific address.
    if (address != QLatin1String(lan::BIND_ANY) && !local_ipv4_list().contains(address)) {
        address = QString::fromLatin1(lan::BIND_ANY);
        get_settings().setValue(key, address);
    }
    return address;
}

LanStart start_lan(const QString& address, int wanted)
{
    LanStart out;
    // moved comes from the search and ok from the start, so a result can be both moved and failed.
    const auto [port, moved] = lan::free_port(address, wanted, lan::FREE_PORT_TRIES);
    out.port = port;
    out.moved = moved;
    const auto [ok, text] = lan::start(address, port);
    out.ok = ok;
    out.text = text;
    return out;
}

void auto_start_lan()
{
    if (!read_switch(QString::fromUtf8(KEY_LAN_AUTO), true))
        return;
    const QString address = lan_auto_address();
    const int wanted = lan_port_setting();
    const LanStart result = start_lan(address, wanted);
    // Runs before ok is looked at, so a moved port is stored on both outcomes: wanted 8765 and
    // tried 8766 stores "8766".
    if (result.moved)
        get_settings().setValue(QString::fromUtf8(KEY_LAN_PORT), QString::number(result.port));
    if (!result.ok) {
        msg_warn(nullptr, QStringLiteral("局域网服务没开起来"),
                 result.text + QStringLiteral("\n\n主账号自己照常用，只是子账号连不上。"));
        return;
    }
    if (result.moved)
        msg_info(nullptr, QStringLiteral("局域网端口已自动调整"),
                 QStringLiteral("端口 %1 被别的程序占着，已自动改用 %2。\n子账号要填：%3:%4")
                     .arg(wanted)
                     .arg(result.port)
                     .arg(lan_hint_addr(address))
                     .arg(result.port));
}

} // namespace mainwin
