#include "platform/socket_info.h"

// The kernel's own header: the C library's copy of tcp_info stops short of
// the byte counts. It clashes with <netinet/tcp.h>, so this unit keeps to it.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstring>

namespace platform {

std::optional<std::uint64_t> tcp_bytes_received(int fd)
{
    tcp_info info;
    std::memset(&info, 0, sizeof info);
    socklen_t len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0
        || len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return std::nullopt;
    return info.tcpi_bytes_received;
}

} // namespace platform
