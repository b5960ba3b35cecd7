#include "storage/info_io.h"

#include "platform/replace_file.h"
#include "platform/threads.h"
#include "storage/attach.h"
#include "storage/database.h"
#include "storage/db_sql.h"
#include "storage/files.h"
#include "storage/info_text.h"
#include "storage/paths.h"
#include "storage/work_share.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace storage {

using platform::Fd;

namespace {

const QLatin1String TEMP_SUFFIX(".tmp");
constexpr const char* IN_USE_MARK = ".tovalen-running";

QByteArray mark_path()
{
    return QFile::encodeName(QDir::cleanPath(root())) + '/' + IN_USE_MARK;
}

bool plain_part(QStringView part)
{
    return !part.isEmpty() && part != QLatin1String(".") && part != QLatin1String("..")
        && !part.contains(QLatin1Char('/')) && !part.contains(QLatin1Char('\\')) && !part.contains(QLatin1Char(':'))
        && part.size() == part.trimmed().size();
}

// "记录信息.txt.<hex>.tmp": a snapshot being written.
bool is_info_temp_name(const QString& name)
{
    const QString head = QString::fromUtf8(INFO_FILE) + QLatin1Char('.');
    if (!name.startsWith(head) || !name.endsWith(TEMP_SUFFIX))
        return false;
    const QStringView hex = QStringView(name).mid(head.size(), name.size() - head.size() - TEMP_SUFFIX.size());
    if (hex.isEmpty() || hex.size() > 8)
        return false;
    for (const QChar c : hex)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

// The folders whose snapshots the start-up walk looks at: every folder stored
// by a record; anything else holding one is noted for the clean-up.
struct SnapshotWatch {
    QSet<QByteArray> stored;
    QStringList* strays = nullptr;
};

// Walks the folders below dir (never through a link) and removes the temporary
// files found there; rel is dir's path below the root.
int remove_temps_below(Fd dir_fd, int depth, const QByteArray& rel, const SnapshotWatch& watch)
{
    constexpr int MAX_DEPTH = 32;
    DIR* dir = ::fdopendir(dir_fd.get());
    if (!dir)
        return 0;
    dir_fd.release(); // the stream owns it now
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* raw = entry->d_name;
        if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0)
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), raw, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            if (depth >= MAX_DEPTH)
                continue;
            Fd sub(::openat(::dirfd(dir), raw, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.ok())
                removed += remove_temps_below(std::move(sub), depth + 1, rel.isEmpty() ? QByteArray(raw) : rel + '/' + raw,
                                              watch);
        } else if (type == DT_REG) {
            if (watch.strays && depth > 0 && std::strcmp(raw, INFO_FILE) == 0) {
                if (!watch.stored.contains(rel))
                    *watch.strays << QFile::decodeName(rel);
                continue;
            }
            const QString name = QFile::decodeName(raw);
            if ((is_part_name(name) || is_info_temp_name(name)) && ::unlinkat(::dirfd(dir), raw, 0) == 0)
                ++removed;
        }
    }
    ::closedir(dir);
    return removed;
}

} // namespace

bool write_replacing(const QString& path, const QByteArray& bytes)
{
    const platform::ReplaceResult written = platform::replace_file(path, bytes);
    if (!written)
        errno = written.error; // the caller tells why
    return bool(written);
}

namespace {

// Files handed to the writers a group at a time: one wake-up for many files.
constexpr std::size_t GROUP_FILES = 16;
// Groups waiting for a writer: enough to keep the writers busy, and a bound
// on the texts held.
constexpr std::size_t QUEUED_GROUPS = 16;

} // namespace

PassWriters::PassWriters(platform::DurablePass& durable)
    : m_durable(durable)
{
}

PassWriters::~PassWriters()
{
    hand_over();
    {
        std::lock_guard guard(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

void PassWriters::start()
{
    m_started = true;
    // The pass's own thread makes the folders and texts; the others write.
    for (std::size_t i = 1; i < pass_threads(); ++i) {
        auto thread = platform::start_thread("tovalen-write", [this] { work(); });
        if (!thread)
            break; // fewer writers; with none, each file is written as it comes
        m_threads.push_back(std::move(*thread));
    }
}

namespace {

// The folder of a file about to be written, given out by the pass a moment
// ago and checked then; its month folder (or the root) is made when missing.
bool make_file_folder(const QString& file)
{
    const QString dir = file.left(file.lastIndexOf(QLatin1Char('/')));
    const QByteArray name = QFile::encodeName(dir);
    const QString parent = dir.left(dir.lastIndexOf(QLatin1Char('/')));
    // The folders made go on the disk with the pass's files: their entries
    // in the month folder and in the root.
    if (::mkdir(name.constData(), 0777) == 0)
        return platform::sync_dir(parent);
    if (errno == ENOENT) {
        const QByteArray parent_name = QFile::encodeName(parent);
        // Another writer may make the month folder at the same moment.
        if (::mkdir(parent_name.constData(), 0777) != 0 && errno != EEXIST && !QDir().mkpath(parent))
            return false;
        platform::sync_dir(parent.left(parent.lastIndexOf(QLatin1Char('/'))));
        return ::mkdir(name.constData(), 0777) == 0 && platform::sync_dir(parent);
    }
    struct stat st {};
    const int error = errno;
    if (error == EEXIST && ::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    errno = error;
    return false;
}

} // namespace

void PassWriters::run(Job& job)
{
    if ((job.dir_before && !make_file_folder(job.path)) || !write_replacing(job.path, job.bytes)) {
        const int error = errno;
        std::lock_guard guard(m_mutex);
        m_failed.emplace_back(job.batch, Failed { job.rid, error, std::move(job.path), std::move(job.before),
                                                  std::move(job.dir_before) });
    }
}

void PassWriters::write(qint64 rid, QString path, QByteArray bytes, Value before, std::optional<QString> dir_before)
{
    Job job { rid, std::move(path), std::move(bytes), std::move(before), std::move(dir_before), m_batch };
    if (!m_started)
        start(); // a pass that writes nothing starts no thread
    if (m_threads.empty()) {
        run(job);
        return;
    }
    m_group.push_back(std::move(job));
    if (m_group.size() >= GROUP_FILES)
        hand_over();
}

void PassWriters::hand_over()
{
    if (m_group.empty())
        return;
    {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [this] { return m_groups.size() < QUEUED_GROUPS; });
        m_open[m_batch] += m_group.size();
        m_groups.push_back(std::exchange(m_group, {}));
    }
    m_wake.notify_one();
}

std::size_t PassWriters::seal()
{
    hand_over();
    return m_batch++;
}

void PassWriters::work()
{
    const platform::DurablePass::Joined joined(m_durable);
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stop || !m_groups.empty(); });
        if (m_groups.empty())
            return;
        std::vector<Job> group = std::move(m_groups.front());
        m_groups.pop_front();
        lock.unlock();
        m_room.notify_all();
        for (Job& job : group)
            run(job);
        lock.lock();
        const auto open = m_open.find(group.front().batch);
        if ((open->second -= group.size()) == 0)
            m_open.erase(open);
        m_room.notify_all();
    }
}

std::vector<PassWriters::Failed> PassWriters::done_through(std::size_t batch)
{
    std::unique_lock lock(m_mutex);
    m_room.wait(lock, [&] { return m_open.empty() || m_open.begin()->first > batch; });
    std::vector<Failed> out;
    const auto later = std::stable_partition(m_failed.begin(), m_failed.end(),
                                             [&](const auto& failed) { return failed.first <= batch; });
    for (auto it = m_failed.begin(); it != later; ++it)
        out.push_back(std::move(it->second));
    m_failed.erase(m_failed.begin(), later);
    return out;
}

PassFolders::PassFolders()
    : m_own(QDir::cleanPath(root()))
    , m_own_fd(::open(QFile::encodeName(m_own).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
}

std::optional<PassFolders::Found> PassFolders::direct(const QString& rel)
{
    if (!m_own_fd.ok())
        return std::nullopt;
    const qsizetype slash = rel.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return std::nullopt;
    const QStringView month = QStringView(rel).left(slash);
    const QStringView name = QStringView(rel).mid(slash + 1);
    if (!plain_part(month) || !plain_part(name))
        return std::nullopt;
    // One call for the usual case: the file, reached without any link and
    // without leaving the own root.
    if (m_beneath) {
        open_how how {};
        how.flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        const QByteArray file_rel = QFile::encodeName(rel) + '/' + INFO_FILE;
        const Fd file(int(::syscall(SYS_openat2, m_own_fd.get(), file_rel.constData(), &how, sizeof how)));
        if (file.ok()) {
            if (auto bytes = platform::read_file(file.get()))
                return Found { m_own + QLatin1Char('/') + rel, std::move(bytes) };
        } else if (errno == ENOSYS || errno == EPERM) {
            m_beneath = false;
        }
    }
    auto it = m_months.find(month.toString());
    if (it == m_months.end())
        it = m_months.emplace(month.toString(), Fd(::openat(m_own_fd.get(), QFile::encodeName(month.toString()).constData(),
                                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))).first;
    if (!it->second.ok()) {
        m_months.erase(it); // the pass may make it later
        return std::nullopt;
    }
    const Fd dir(::openat(it->second.get(), QFile::encodeName(name.toString()).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.ok())
        return std::nullopt;
    Found found { m_own + QLatin1Char('/') + rel, std::nullopt };
    const Fd file(::openat(dir.get(), INFO_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.ok())
        found.snapshot = platform::read_file(file.get());
    return found;
}

int remove_left_temps(QStringList* strays)
{
    StorageLock lock(storage_mutex());
    Fd fd(::open(QFile::encodeName(QDir::cleanPath(root())).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok())
        return 0;
    SnapshotWatch watch;
    // A ledger without records, or one made anew after a loss and not yet
    // restored, says nothing about which snapshots are stale: they are what a
    // restore needs.
    if (strays) {
        const auto [any, dirs] = db_call([] {
            SQLite::Database db = get_conn();
            const bool some = ledger_vouches_for_folders(db);
            return std::make_pair(some, some ? fetch_attach_dirs(db) : DirNames());
        });
        if (any) {
            watch.strays = strays;
            watch.stored.reserve(qsizetype(dirs.size()));
            for (const auto& [id, rel] : dirs)
                watch.stored.insert(QFile::encodeName(clean_path_text(rel)));
        }
    }
    return remove_temps_below(std::move(fd), 0, QByteArray(), watch);
}

bool mark_root_in_use()
{
    StorageLock lock(storage_mutex());
    const Fd fd(::open(mark_path().constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    // A root that takes no mark cannot say how the last run ended.
    return !fd.ok();
}

void clear_root_mark()
{
    StorageLock lock(storage_mutex());
    ::unlink(mark_path().constData());
}

} // namespace storage
