#include "platform/trash.h"

#include "platform/private_dir.h"

#include "platform/fd.h"
#include "platform/rename.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace platform {

namespace {

QByteArray enc(const QString& path) { return QFile::encodeName(path); }

bool exists_here(const QString& path)
{
    struct stat st {};
    return ::lstat(enc(path).constData(), &st) == 0;
}

// The folder made 0700 when missing; one that is there must be a folder.
// strict: also no link and this user's own (a trash on a shared disk).
bool ensure_dir(const QString& path, bool strict)
{
    if (::mkdir(enc(path).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (strict)
        return ::lstat(enc(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
    return ::stat(enc(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes the missing folders of an absolute path, each 0700, below the
// nearest one that exists.
bool ensure_path(const QString& path)
{
    if (QFileInfo(path).isDir())
        return true;
    const QString parent = QFileInfo(path).path();
    if (parent == path || !ensure_path(parent))
        return false;
    return ensure_dir(path, false);
}

struct Trash {
    QString dir; // holds "files" and "info"
    QString top; // the disk's top folder for a trash there, else empty
};

std::optional<dev_t> device_of(const QString& path, bool follow)
{
    struct stat st {};
    const int rc = follow ? ::stat(enc(path).constData(), &st) : ::lstat(enc(path).constData(), &st);
    if (rc != 0)
        return std::nullopt;
    return st.st_dev;
}

// The top folder of the disk that holds `folder`.
QString top_of(const QString& folder, dev_t dev)
{
    QString top = folder;
    while (top != QLatin1String("/")) {
        const QString up = QFileInfo(top).path();
        if (device_of(up, true) != dev)
            break;
        top = up;
    }
    return top;
}

// Never the current folder or a folder inside the program's own: there a
// "recycled" file would only have moved beside the user's data. Asked before
// anything is made, so a trash that may not exist yet is judged by the real
// path of its nearest folder that does.
bool acceptable(const QString& trash_dir)
{
    QString missing;
    QString existing = QDir::cleanPath(trash_dir);
    while (!QFileInfo::exists(existing)) {
        const QString up = QFileInfo(existing).path();
        if (up == existing)
            return false;
        missing = QFileInfo(existing).fileName() + (missing.isEmpty() ? QString() : u'/' + missing);
        existing = up;
    }
    const QString real = QFileInfo(existing).canonicalFilePath();
    if (real.isEmpty())
        return false;
    const QString dir = missing.isEmpty() ? real : QDir::cleanPath(real + u'/' + missing);
    if (dir == QDir::current().canonicalPath())
        return false;
    // Where the program started from, fixed for the run.
    static const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    return program.isEmpty() || (dir != program && !dir.startsWith(program + u'/'));
}

// A trash on another disk: "$top/.Trash/$uid" where an administrator made a
// sticky ".Trash", else "$top/.Trash-$uid".
std::optional<Trash> top_trash(const QString& top)
{
    const QString uid = QString::number(::getuid());
    const QString base = top == QLatin1String("/") ? QString() : top;
    struct stat st {};
    const QString shared = base + QStringLiteral("/.Trash");
    if (::lstat(enc(shared).constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const QString dir = shared + u'/' + uid;
        if (acceptable(dir) && ensure_dir(dir, true))
            return Trash { dir, top };
    }
    const QString dir = base + QStringLiteral("/.Trash-") + uid;
    if (acceptable(dir) && ensure_dir(dir, true))
        return Trash { dir, top };
    return std::nullopt;
}

bool ready(const Trash& trash)
{
    const bool shared_disk = !trash.top.isEmpty();
    return ensure_dir(trash.dir + QStringLiteral("/files"), shared_disk)
        && ensure_dir(trash.dir + QStringLiteral("/info"), shared_disk);
}

QString numbered(const QString& name, int n, bool folder)
{
    const qsizetype dot = folder ? -1 : name.lastIndexOf(u'.');
    if (dot <= 0)
        return QStringLiteral("%1 (%2)").arg(name).arg(n);
    return QStringLiteral("%1 (%2)%3").arg(name.left(dot)).arg(n).arg(name.mid(dot));
}

QByteArray info_text(const QString& shown_path)
{
    return QByteArrayLiteral("[Trash Info]\nPath=") + QUrl::toPercentEncoding(shown_path, "/")
        + QByteArrayLiteral("\nDeletionDate=")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + '\n';
}

// Reserves a name with its info file, then moves the item under it.
bool move_into(const Trash& trash, const QString& item, bool folder)
{
    const QString name = QFileInfo(item).fileName();
    const QString shown = trash.top.isEmpty() || trash.top == QLatin1String("/")
        ? item
        : item.mid(trash.top.size() + 1);
    const QByteArray info = info_text(shown);
    for (int n = 1; n <= 1000; ++n) {
        const QString taken = n == 1 ? name : numbered(name, n, folder);
        const QString info_path = trash.dir + QStringLiteral("/info/") + taken + QStringLiteral(".trashinfo");
        const QString target = trash.dir + QStringLiteral("/files/") + taken;
        Fd fd(::open(enc(info_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.ok()) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        // On the disk before the item moves: a crash then leaves an entry the
        // trash tools can read, never an item without its entry.
        const bool written = write_all(fd.get(), info) && ::fsync(fd.get()) == 0 && fd.close() && sync_dir(trash.dir + QStringLiteral("/info"));
        if (!written || exists_here(target)) {
            ::unlink(enc(info_path).constData());
            if (!written)
                return false;
            continue;
        }
        switch (rename_no_replace(item, target)) {
        case RenameResult::Done:
            // Arrived, and gone from where it was.
            if (exists_here(target) && !exists_here(item))
                return true;
            return false;
        case RenameResult::Exists:
            ::unlink(enc(info_path).constData());
            continue;
        case RenameResult::Failed:
            ::unlink(enc(info_path).constData());
            return false;
        }
    }
    return false;
}

} // namespace

std::optional<QString> home_trash()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || !QDir::isAbsolutePath(data)) {
        const auto home = home_dir();
        if (!home)
            return std::nullopt;
        data = *home + QStringLiteral("/.local/share");
    }
    return QDir::cleanPath(data) + QStringLiteral("/Trash");
}

std::optional<QString> find_in_trash(const QString& path)
{
    const QString wanted = QDir::cleanPath(path);
    if (!QDir::isAbsolutePath(wanted))
        return std::nullopt;
    // (trash folder, the disk's top for a trash there, else empty)
    std::vector<std::pair<QString, QString>> trashes;
    if (const auto home = home_trash())
        trashes.emplace_back(*home, QString());
    QString near = QFileInfo(wanted).path();
    while (!QFileInfo::exists(near) && QFileInfo(near).path() != near)
        near = QFileInfo(near).path();
    if (const auto dev = device_of(near, true)) {
        const QString top = top_of(QFileInfo(near).canonicalFilePath(), *dev);
        const QString base = top == QLatin1String("/") ? QString() : top;
        const QString uid = QString::number(::getuid());
        trashes.emplace_back(base + QStringLiteral("/.Trash/") + uid, top);
        trashes.emplace_back(base + QStringLiteral("/.Trash-") + uid, top);
    }
    std::optional<QString> found;
    QString found_when;
    for (const auto& [dir, top] : trashes) {
        const QDir info(dir + QStringLiteral("/info"));
        for (const QString& name : info.entryList({ QStringLiteral("*.trashinfo") }, QDir::Files | QDir::Hidden)) {
            QFile file(info.filePath(name));
            if (file.size() > 64 * 1024 || !file.open(QIODevice::ReadOnly))
                continue;
            QString original;
            QString when;
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (line.startsWith("Path="))
                    original = QUrl::fromPercentEncoding(line.mid(5).trimmed());
                else if (line.startsWith("DeletionDate="))
                    when = QString::fromLatin1(line.mid(13).trimmed());
            }
            if (!original.isEmpty() && !QDir::isAbsolutePath(original) && !top.isEmpty())
                original = top + u'/' + original;
            const QString item = dir + QStringLiteral("/files/") + name.chopped(int(qstrlen(".trashinfo")));
            if (QDir::cleanPath(original) == wanted && exists_here(item) && (!found || when > found_when)) {
                found = item;
                found_when = when;
            }
        }
    }
    return found;
}

bool move_to_trash(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo given(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    const QString name = given.fileName();
    const QString parent = QFileInfo(given.path()).canonicalFilePath();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || parent.isEmpty())
        return false;
    // The item itself, not what a link points at.
    const QString item = (parent == QLatin1String("/") ? QString() : parent) + u'/' + name;
    const auto item_dev = device_of(item, false);
    if (!item_dev || device_of(parent, true) != item_dev)
        return false; // gone, or a disk's top folder itself
    struct stat st {};
    const bool folder = ::lstat(enc(item).constData(), &st) == 0 && S_ISDIR(st.st_mode);

    // The home trash for everything on the home's disk (made when missing,
    // never replaced by another); a trash of their own for other disks.
    const auto home = home_trash();
    if (!home)
        return false;
    QString probe = *home;
    while (!QFileInfo::exists(probe) && QFileInfo(probe).path() != probe)
        probe = QFileInfo(probe).path();
    std::optional<Trash> trash;
    if (device_of(probe, true) == item_dev) {
        if (acceptable(*home) && ensure_path(QFileInfo(*home).path()) && ensure_dir(*home, false))
            trash = Trash { *home, QString() };
    } else {
        trash = top_trash(top_of(parent, *item_dev));
    }
    if (!trash || !acceptable(trash->dir) || !ready(*trash))
        return false;
    return move_into(*trash, item, folder);
}

} // namespace platform
