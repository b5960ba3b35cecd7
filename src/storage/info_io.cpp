#include "storage/info_io.h"

#include "platform/replace_file.h"
#include "platform/threads.h"
#include "storage/attach.h"
#include "storage/attach_dirs.h"
#include "storage/db_sql.h"
#include "storage/files.h"
#include "storage/info_text.h"
#include "storage/ledger_file.h"
#include "storage/paths.h"
#include "storage/schema.h"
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
#include <optional>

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
    const QSet<QByteArray>* stored = nullptr;
    QStringList* strays = nullptr;
};

// A folder whose walk is left for later: below the folder `parent` (an index
// into the caller's open folders), named `name`.
struct Branch {
    std::size_t parent = 0;
    QByteArray name;
    QByteArray rel;
};

// Walks the folders below dir (never through a link) and removes the temporary
// files found there; rel is dir's path below the root. With `later` given,
// the folders directly below dir are handed to it (their parent `index`) in
// place of being walked.
int remove_temps_below(Fd dir_fd, int depth, const QByteArray& rel, const SnapshotWatch& watch,
                       std::vector<Branch>* later = nullptr, std::size_t index = 0)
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
            const QByteArray sub_rel = rel.isEmpty() ? QByteArray(raw) : rel + '/' + raw;
            if (later) {
                later->push_back({ index, QByteArray(raw), sub_rel });
                continue;
            }
            Fd sub(::openat(::dirfd(dir), raw, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.ok())
                removed += remove_temps_below(std::move(sub), depth + 1, sub_rel, watch);
        } else if (type == DT_REG) {
            if (watch.strays && depth > 0 && std::strcmp(raw, INFO_FILE) == 0) {
                if (!watch.stored->contains(rel))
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

Fd open_below(const Fd& parent, const QByteArray& name)
{
    return Fd(::openat(parent.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The walk of the whole own root: the root and the folders directly below it
// (the months) here, each folder below those (a record's) on the pass's
// threads, its own subfolders with it; with `since`, the start of the oldest
// run that did not end normally, a record's folder untouched since then is
// passed over. The months stay open meanwhile, unless there are so many that
// they would use up the process's files: then each is walked whole in turn.
// Whether a record's folder can hold nothing the runs since `since` left: its
// entries unchanged since then (neither written nor renamed), and no folders
// below it (a directory's link count says so where the file system counts
// them; one that does not says 1).
bool untouched_since(const Fd& month, const QByteArray& name, const timespec& since)
{
    struct stat st {};
    if (::fstatat(month.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)
        || st.st_nlink != 2)
        return false;
    const auto before = [&](const timespec& t) {
        return t.tv_sec < since.tv_sec || (t.tv_sec == since.tv_sec && t.tv_nsec < since.tv_nsec);
    };
    return before(st.st_mtim) && before(st.st_ctim);
}

int remove_temps_in_root(Fd root_fd, const SnapshotWatch& watch, const std::optional<timespec>& since)
{
    constexpr qsizetype MAX_OPEN_MONTHS = 256;
    std::vector<Branch> months;
    const int root_fd_number = root_fd.get();
    const Fd root_again(::fcntl(root_fd_number, F_DUPFD_CLOEXEC, 0));
    int removed = remove_temps_below(std::move(root_fd), 0, QByteArray(), watch, &months);
    if (!root_again.ok())
        return removed;
    if (qsizetype(months.size()) > MAX_OPEN_MONTHS) {
        for (const Branch& month : months)
            if (Fd fd = open_below(root_again, month.name); fd.ok())
                removed += remove_temps_below(std::move(fd), 1, month.rel, watch);
        return removed;
    }
    std::vector<Fd> open_months;
    std::vector<Branch> records;
    for (const Branch& month : months) {
        Fd fd = open_below(root_again, month.name);
        if (!fd.ok())
            continue;
        // The listing's own descriptor goes with its stream; the month stays open through its copy.
        Fd listing(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
        if (!listing.ok())
            continue;
        removed += remove_temps_below(std::move(listing), 1, month.rel, watch, &records, open_months.size());
        open_months.push_back(std::move(fd));
    }
    std::vector<int> counts(records.size(), 0);
    std::vector<QStringList> found(watch.strays ? records.size() : 0);
    share_out(records.size(), pass_threads(), [&](std::size_t, std::size_t i) {
        const Branch& record = records[i];
        // Its snapshot is looked at only for the strays, and those a killed run makes lie deeper.
        if (since && untouched_since(open_months[record.parent], record.name, *since))
            return;
        Fd fd = open_below(open_months[record.parent], record.name);
        if (!fd.ok())
            return;
        const SnapshotWatch own { watch.stored, watch.strays ? &found[i] : nullptr };
        counts[i] = remove_temps_below(std::move(fd), 2, record.rel, own);
    });
    for (std::size_t i = 0; i < records.size(); ++i) {
        removed += counts[i];
        if (watch.strays)
            *watch.strays << found[i];
    }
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
    QSet<QByteArray> stored;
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
            watch.stored = &stored;
            stored.reserve(qsizetype(dirs.size()));
            for (const auto& [id, rel] : dirs)
                stored.insert(QFile::encodeName(clean_path_text(rel)));
        }
    }
    // The mark was made as the oldest run that did not end normally began, and
    // stays until a run ends normally: what those runs left changed its folder since.
    std::optional<timespec> since;
    if (struct stat mark {}; ::stat(mark_path().constData(), &mark) == 0)
        since = mark.st_mtim;
    return remove_temps_in_root(std::move(fd), watch, since);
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
