#include "platform/fd.h"
#include "platform/threads.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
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
    if (t_pass && t_pass->noted_dir(path))
        return true;
    const Fd dir(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok())
        return false;
    if (t_pass) {
        t_pass->note_dir(path, dir.get());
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

namespace {

// Descriptors a pass holds open at most before it syncs them early: a share
// of what the process may open, which the LAN service and SQLite need too.
std::size_t held_budget()
{
    rlimit limit {};
    const rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    return std::clamp<std::size_t>(std::size_t(std::min<rlim_t>(soft, 1u << 20)) / 4, 64, 8192);
}

// Files to one sync thread at least: fewer are not worth a thread's start.
constexpr std::size_t FILES_PER_THREAD = 16;
constexpr std::size_t SYNC_THREADS = 64;

// fsyncs every descriptor, spread over a few threads (the caller's among
// them) so that the waits overlap and the file system commits them together;
// with no thread to be had, the caller syncs them all. The first error, or 0.
int sync_all(const std::vector<Fd>& fds)
{
    if (fds.empty())
        return 0;
    disk_sync_seen();
    // Every file's writing is started first, so that the disk takes them
    // together; each fsync then waits for its own and commits.
    for (const Fd& fd : fds)
        ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    std::atomic<std::size_t> next { 0 };
    std::atomic<int> first_error { 0 };
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < fds.size();) {
            if (::fsync(fds[i].get()) != 0) {
                int none = 0;
                first_error.compare_exchange_strong(none, errno ? errno : EIO);
            }
        }
    };
    const std::size_t threads = std::min(SYNC_THREADS, (fds.size() + FILES_PER_THREAD - 1) / FILES_PER_THREAD);
    std::vector<std::thread> helpers;
    for (std::size_t k = 1; k < threads; ++k) {
        auto thread = start_thread("tovalen-fsync", work);
        if (!thread)
            break; // fewer threads, the same syncs
        helpers.push_back(std::move(*thread));
    }
    work();
    for (std::thread& t : helpers)
        t.join();
    return first_error.load();
}

} // namespace

DurablePass::DurablePass()
    : m_outer(t_pass)
    , m_budget(held_budget())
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

DurablePass::OwnSyncs::OwnSyncs()
    : m_was(std::exchange(t_pass, nullptr))
{
}

DurablePass::OwnSyncs::~OwnSyncs()
{
    t_pass = m_was;
}

void DurablePass::hold(Fd fd, const struct stat& st)
{
    if (!fd.ok() || !m_seen.emplace(st.st_dev, st.st_ino).second)
        return;
    // Folders after files: their entries are mostly on the disk by then with
    // the files' commits.
    (S_ISDIR(st.st_mode) ? m_held_dirs : m_held).push_back(std::move(fd));
}

std::vector<Fd> DurablePass::take_held()
{
    std::vector<Fd> out = std::exchange(m_held, {});
    out.reserve(out.size() + m_held_dirs.size());
    for (Fd& fd : m_held_dirs)
        out.push_back(std::move(fd));
    m_held_dirs.clear();
    m_seen.clear();
    m_dir_paths.clear();
    return out;
}

void DurablePass::note(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return;
    std::vector<Fd> early;
    {
        std::lock_guard guard(m_mutex);
        if (m_seen.count({ st.st_dev, st.st_ino }))
            return;
        // Kept open: the file is synced through it, whatever is renamed meanwhile.
        hold(Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)), st);
        if (m_held.size() + m_held_dirs.size() >= m_budget)
            early = take_held();
    }
    if (early.empty())
        return;
    const int error = sync_all(early);
    std::lock_guard guard(m_mutex);
    if (error && !m_early_error)
        m_early_error = error;
}

bool DurablePass::noted_dir(const QString& path)
{
    std::unique_lock guard(m_mutex);
    const auto it = m_dir_paths.find(path);
    if (it == m_dir_paths.end())
        return false;
    const std::pair<dev_t, ino_t> was = it->second;
    guard.unlock();
    // The same folder still: one look at the path instead of opening it again.
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && was == std::pair(st.st_dev, st.st_ino);
}

void DurablePass::note_dir(const QString& path, int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return;
    {
        std::lock_guard guard(m_mutex);
        m_dir_paths[path] = { st.st_dev, st.st_ino };
    }
    note(fd);
}

DurableResult DurablePass::durable()
{
    if (m_outer)
        return m_outer->durable();
    // Taken out first: writers of the pass may go on noting files meanwhile,
    // for the next durable().
    std::vector<Fd> fds;
    int early = 0;
    {
        std::lock_guard guard(m_mutex);
        fds = take_held();
        early = std::exchange(m_early_error, 0);
    }
    const int error = sync_all(fds);
    return { early ? early : error };
}

} // namespace platform
