#pragma once
// A plain TCP connection to a service on 127.0.0.1 from another loopback
// address (127.0.0.2 … stand for other computers). Shared by the tests and
// the benchmarks of the service.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace test_support {

// A connected socket from `from`, -1 when it cannot be made. A receive buffer
// given keeps the window small, as a reader that takes little at a time has.
inline int connect_from(int port, const char* from, int receive_buffer = 0)
{
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0)
        return -1;
    if (receive_buffer > 0)
        ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in source {};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (::bind(sock, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0
        || ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(sock);
        return -1;
    }
    return sock;
}

} // namespace test_support
