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

} // namespace test_support
