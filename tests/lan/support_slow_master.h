#pragma once
// Masters no master is: one that answers slowly (every request gets a head
// at once, then the rest one byte every 50 ms, 30 s at most, on 127.0.0.1),
// and the body of a reply far larger than any. Shared by the tests and the
// benchmark of the remote store.

#include <httplib.h>

#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

class DripMaster {
public:
    DripMaster(std::string head, std::string drip)
        : m_head(std::move(head))
        , m_drip(std::move(drip))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listener, 16) != 0)
            qFatal("drip master did not bind");
        socklen_t len = sizeof addr;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~DripMaster()
    {
        m_done = true;
        m_thread.join();
        ::close(m_listener);
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

private:
    void serve()
    {
        std::vector<std::pair<int, size_t>> peers; // socket, next byte to drip
        QElapsedTimer timer;
        timer.start();
        while (!m_done && timer.elapsed() < 30000) {
            pollfd p { m_listener, POLLIN, 0 };
            if (::poll(&p, 1, 50) > 0) {
                const int sock = ::accept(m_listener, nullptr, nullptr);
                if (sock >= 0) {
                    ::send(sock, m_head.data(), m_head.size(), MSG_NOSIGNAL);
                    peers.emplace_back(sock, 0);
                }
            }
            char buf[4096];
            for (auto& [sock, next] : peers) {
                while (::recv(sock, buf, sizeof buf, MSG_DONTWAIT) > 0) {
                }
                if (next < m_drip.size() && ::send(sock, m_drip.data() + next, 1, MSG_NOSIGNAL) == 1)
                    ++next;
            }
        }
        for (const auto& peer : peers)
            ::close(peer.first);
    }

    const std::string m_head;
    const std::string m_drip;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_done { false };
    std::thread m_thread;
};

// The body `head`, then `bulk` bytes of "a", then `tail`, written a megabyte
// at a time; `taken` counts the bytes the peer's connection took.
inline std::function<bool(size_t, size_t, httplib::DataSink&)> bulk_body(std::string head, size_t bulk, std::string tail,
                                                                         std::atomic<size_t>* taken = nullptr)
{
    return [=](size_t offset, size_t length, httplib::DataSink& sink) {
        std::string piece;
        if (offset < head.size())
            piece = head.substr(offset);
        else if (offset < head.size() + bulk)
            piece.assign(std::min<size_t>({ length, size_t(1) << 20, head.size() + bulk - offset }), 'a');
        else
            piece = tail.substr(offset - head.size() - bulk);
        if (!sink.write(piece.data(), piece.size()))
            return false;
        if (taken)
            *taken += piece.size();
        return true;
    };
}

} // namespace test_support
