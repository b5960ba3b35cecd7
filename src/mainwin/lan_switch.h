#pragma once
// The LAN service switch of a master: its settings, this computer's addresses,
// the address sub-accounts should type, and the start with a free port that
// the settings window and start-up share.

#include <QString>
#include <QStringList>

namespace mainwin {

inline constexpr const char* KEY_LAN_AUTO = "局域网/自动开启";
inline constexpr const char* KEY_LAN_BIND = "局域网/绑定地址";
inline constexpr const char* KEY_LAN_PORT = "局域网/端口";
inline constexpr const char* LOOPBACK = "127.0.0.1";
inline constexpr int PORT_MIN = 1024;
inline constexpr int PORT_MAX = 65535;

// This computer's IPv4 addresses: the default-route address first, then the
// host name's addresses (the interfaces' where the name gives only loopback),
// "127.0.0.1" last; no repeats.
QStringList local_ipv4_list();
// What sub-accounts should type for a bind address: the address itself, or for
// "0.0.0.0", "127.0.0.1" and "" the first address that is not loopback.
QString lan_hint_addr(const QString& ip);

// The port wanted: 局域网/端口 as a whole number within PORT_MIN..PORT_MAX, else 8765.
int lan_port_setting();
// The address start-up listens on: 局域网/绑定地址 trimmed, "0.0.0.0" when empty;
// one that is no longer this computer's becomes "0.0.0.0", written back.
QString lan_auto_address();

struct LanStart {
    bool ok = false;
    QString text; // the service's failure text
    int port = 0; // the port tried, moved from the wanted one when that was taken
    bool moved = false;
};
// Searches a free port from the wanted one and starts the service there.
LanStart start_lan(const QString& address, int wanted);

// Starts the LAN service at start-up when its switch is on; says what went
// wrong or where the port moved in boxes of their own.
void auto_start_lan();

} // namespace mainwin
