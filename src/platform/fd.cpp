#include "platform/fd.h"

#include <QFile>

#include <cerrno>
#include <mutex>

#include <dirent.h>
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

bool each_entry(int fd, const std::function<void(const char* name, unsigned char type)>& visit)
{
    alignas(dirent64) char buffer[16384];
    for (;;) {
        const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            visit(name, type);
        }
    }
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

namespace {

thread_local DurablePass* t_pass = nullptr;

std::mutex g_watch_mutex;
std::function<void()> g_watch;

void disk_sync_seen()
{
    std::lock_guard guard(g_watch_mutex);
    if (g_watch)
        g_watch();
}

} // namespace

void watch_disk_syncs(std::function<void()> watch)
{
    std::lock_guard guard(g_watch_mutex);
    g_watch = std::move(watch);
}

bool sync_dir(const QString& path)
{
    const Fd dir(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok())
        return false;
    if (t_pass) {
        t_pass->note(dir.get());
        return true;
    }
    disk_sync_seen();
    return ::fsync(dir.get()) == 0;
}

bool sync_file(int fd)
{
    if (t_pass) {
        t_pass->note(fd);
        return true;
    }
    disk_sync_seen();
    return ::fsync(fd) == 0;
}

DurablePass::DurablePass()
    : m_outer(t_pass)
{
    if (!m_outer)
        t_pass = this;
}

DurablePass::~DurablePass()
{
    if (!m_outer) {
        durable();
        t_pass = nullptr;
    }
}

bool DurablePass::collecting()
{
    return t_pass != nullptr;
}

DurablePass::Joined::Joined(DurablePass& pass)
    : m_was(std::exchange(t_pass, pass.m_outer ? pass.m_outer : &pass))
{
}

DurablePass::Joined::~Joined()
{
    t_pass = m_was;
}

void DurablePass::note(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return;
    std::lock_guard guard(m_mutex);
    if (m_systems.count(st.st_dev))
        return;
    // Kept open: the file system is synced through it, whatever is renamed meanwhile.
    m_systems.emplace(st.st_dev, Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)));
}

void DurablePass::durable()
{
    if (m_outer) {
        m_outer->durable();
        return;
    }
    // Taken out first: writers of the pass may go on noting files meanwhile,
    // for the next durable().
    std::map<dev_t, Fd> systems;
    {
        std::lock_guard guard(m_mutex);
        systems.swap(m_systems);
    }
    for (auto& [dev, fd] : systems) {
        disk_sync_seen();
        // One write-out of the file system in place of a wait per file; a
        // system that refuses it gets the write-out of every file system.
        if (!fd.ok() || ::syncfs(fd.get()) != 0)
            ::sync();
    }
}

} // namespace platform
