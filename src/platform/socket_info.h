#pragma once
// What the system knows of a TCP connection that its own reads do not tell.

#include <cstdint>
#include <optional>

namespace platform {

// Bytes the peer has sent on this TCP socket so far, whether read yet or
// not; nothing when the system does not say.
std::optional<std::uint64_t> tcp_bytes_received(int fd);

} // namespace platform
