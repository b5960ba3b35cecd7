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

std::optional<std::size_t> read_full(int fd, void* data, std::size_t size)
{
    auto* at = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, at + got, size - got);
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
