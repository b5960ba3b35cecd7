#pragma once
// Other computers that try to hold every slot of the service: from each of
// several loopback addresses (127.0.0.2 on) a number of connections send a
// request head and then one byte of its body now and then, or, as slow
// readers, take one byte of the reply now and then; each connection the
// service ends is opened again at once. Shared by the tests and the benchmark
// of the service.

#include "support_loopback.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class HostilePeers {
public:
    enum class Mode { DripBody, ReadSlowly };

    HostilePeers(int port, std::string head, int addresses, int per_address, std::chrono::milliseconds drip,
                 Mode mode = Mode::DripBody)
        : m_port(port)
        , m_head(std::move(head))
        , m_drip(drip)
        , m_mode(mode)
    {
        for (int a = 0; a < addresses; ++a)
            for (int i = 0; i < per_address; ++i)
                m_conns.push_back({ -1, "127.0.0." + std::to_string(2 + a) });
        for (Conn& c : m_conns)
            open(c);
        m_thread = std::thread([this] { keep(); });
    }
    ~HostilePeers()
    {
        m_done = true;
        m_thread.join();
        for (const Conn& c : m_conns)
            ::close(c.sock);
    }
    HostilePeers(const HostilePeers&) = delete;
    HostilePeers& operator=(const HostilePeers&) = delete;

    // Connections the service ended (or refused) so far.
    long reopened() const { return m_reopened; }

private:
    struct Conn {
        int sock;
        std::string from;
    };

    void open(Conn& c) const
    {
        // A reader's small window keeps the reply waiting on it rather than in its buffers.
        c.sock = connect_from(m_port, c.from.c_str(), m_mode == Mode::ReadSlowly ? 4096 : 0);
        if (c.sock < 0)
            return;
        const std::string first = m_mode == Mode::DripBody ? m_head + "{" : m_head;
        ::send(c.sock, first.data(), first.size(), MSG_NOSIGNAL);
    }

    // A slow reader takes its byte; false when the service ended the connection.
    static bool take_one(int sock)
    {
        char byte = 0;
        const ssize_t n = ::recv(sock, &byte, 1, MSG_DONTWAIT);
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
    }

    void keep()
    {
        auto next_byte = std::chrono::steady_clock::now() + m_drip;
        for (long round = 0; !m_done && round < 10'000'000; ++round) {
            std::vector<pollfd> fds;
            for (const Conn& c : m_conns)
                fds.push_back({ c.sock, short(m_mode == Mode::DripBody ? POLLIN : POLLRDHUP), 0 });
            ::poll(fds.data(), fds.size(), 20);
            const bool tick = std::chrono::steady_clock::now() >= next_byte;
            for (size_t i = 0; i < fds.size(); ++i) {
                // A reply or an end: the service let go of it. A slow reader waits for the end.
                bool ended = m_conns[i].sock < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL | POLLRDHUP));
                if (m_mode == Mode::ReadSlowly && tick)
                    ended = !take_one(m_conns[i].sock) || ended;
                if (!ended)
                    continue;
                ::close(m_conns[i].sock);
                open(m_conns[i]);
                ++m_reopened;
            }
            if (tick) {
                if (m_mode == Mode::DripBody)
                    for (const Conn& c : m_conns)
                        ::send(c.sock, " ", 1, MSG_NOSIGNAL);
                next_byte += m_drip;
            }
        }
    }

    const int m_port;
    const std::string m_head;
    const std::chrono::milliseconds m_drip;
    const Mode m_mode;
    std::vector<Conn> m_conns;
    std::atomic<bool> m_done { false };
    std::atomic<long> m_reopened { 0 };
    std::thread m_thread;
};

} // namespace test_support
