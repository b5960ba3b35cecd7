#pragma once
// Talking to this process's LAN service over 127.0.0.1 the way a sub-account's
// computer does, and ports held by another program.

#include "lan/server.h"
#include "storage/json_text.h"

#include <httplib.h>

#include <QHostAddress>
#include <QTcpServer>

#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace test_support {

struct ServiceClient {
    int port = 0;

    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", port);
        c.set_connection_timeout(5);
        c.set_read_timeout(20);
        return c;
    }

    // The token of a login, "" when it is refused.
    QString login(const QString& name, const QString& pwd) const
    {
        storage::ordered_json body { { "name", name.toStdString() }, { "pwd", pwd.toStdString() } };
        httplib::Client c = client();
        const auto result = c.Post("/api/login", storage::compact_json(body), "application/json");
        if (!result || result->status != 200)
            return QString();
        const auto reply = storage::ordered_json::parse(result->body, nullptr, false);
        return storage::from_json_string(reply["token"]);
    }

    // The status of a gated read with the token (0 without a reply).
    int sheets_status(const QString& token) const
    {
        httplib::Client c = client();
        const auto result = c.Get("/api/sheets", { { "Authorization", "Bearer " + token.toStdString() } });
        return result ? result->status : 0;
    }
};

// The port of the running service.
inline int service_port()
{
    return lan::bind_addr().section(u':', -1).toInt();
}

// A port that was free on 127.0.0.1 a moment ago, in the window's range.
inline int free_loopback_port()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Ports from `first` on held by another listener; empty when one of them was taken already.
inline std::vector<std::unique_ptr<QTcpServer>> hold_ports(int first, int count)
{
    std::vector<std::unique_ptr<QTcpServer>> held;
    for (int port = first; port < first + count; ++port) {
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(QHostAddress::LocalHost, quint16(port)))
            return {};
        held.push_back(std::move(server));
    }
    return held;
}

// `count` consecutive ports held on 127.0.0.1, trying a few places; empty when none held.
inline std::vector<std::unique_ptr<QTcpServer>> hold_port_run(int count, int* first)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int start = free_loopback_port();
        if (start < 1024 || start + count > 65535)
            continue;
        auto held = hold_ports(start, count);
        if (!held.empty()) {
            *first = start;
            return held;
        }
    }
    return {};
}

// A port on 127.0.0.1 that this test holds bound without listening, so a
// connection to it is refused for as long as the holder lives and no other
// program can start answering there.
class RefusingPort {
public:
    RefusingPort()
        : m_sock(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_sock >= 0 && ::bind(m_sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
            && ::getsockname(m_sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            m_port = ntohs(addr.sin_port);
    }
    ~RefusingPort()
    {
        if (m_sock >= 0)
            ::close(m_sock);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int port() const { return m_port; } // 0 when none could be held

private:
    int m_sock = -1;
    int m_port = 0;
};

} // namespace test_support
