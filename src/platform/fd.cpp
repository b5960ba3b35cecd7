#include "platform/fd.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool Fd::close()
{
    if (m_fd < 0)
        return true;
    // Linux frees the descriptor even when close fails: never close it twice.
    return ::close(std::exchange(m_fd, -1)) == 0;
}

namespace {

// Calls read(at, left, done) until size bytes came or the file ended.
template <typename Read>
std::optional<std::size_t> read_until_full(void* data, std::size_t size, Read&& read)
{
    auto* at = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = read(at + got, size - got, got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    return got;
}

} // namespace

std::optional<std::size_t> read_full(int fd, void* data, std::size_t size)
{
    return read_until_full(data, size, [fd](char* at, std::size_t left, std::size_t) { return ::read(fd, at, left); });
}

std::optional<std::size_t> read_full_at(int fd, void* data, std::size_t size, qint64 offset)
{
    return read_until_full(data, size, [fd, offset](char* at, std::size_t left, std::size_t done) {
        return ::pread(fd, at, left, off_t(offset) + off_t(done));
    });
}

std::optional<QByteArray> read_file(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    QByteArray out(qsizetype(st.st_size), Qt::Uninitialized);
    const auto got = read_full(fd, out.data(), std::size_t(out.size()));
    if (!got)
        return std::nullopt;
    out.resize(qsizetype(*got));
    return out;
}

bool write_all(int fd, const void* data, std::size_t size)
{
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        at += n;
        size -= std::size_t(n);
    }
    return true;
}

bool write_all(int fd, const QByteArray& bytes)
{
    return write_all(fd, bytes.constData(), std::size_t(bytes.size()));
}

bool sync_dir(const QString& path)
{
    const Fd dir(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.ok() && ::fsync(dir.get()) == 0;
}

} // namespace platform
