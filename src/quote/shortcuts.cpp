/*
 * Finds, writes and retires the desktop launchers that open quote documents. desktop_links scans
 * the desktop folders, and both the sync job and the pruning work from its listing; it also notes
 * the document folders it saw in a set that shares a mutex with the set of launchers written here.
 * A folder rename is noted as pending before the disk changes, and a sync job settles it once the
 * launchers of the old folder are dealt with. Picking a free launcher name and writing the file
 * happen under spawn_lock, so two threads cannot settle on the same name.
 */
#include "quote/shortcuts.h"

#include "platform/desktop.h"
#include "platform/shortcuts.h"
#include "quote/doc_icons.h"
#include "quote/quote_store.h"
#include "quote/sync_worker.h"
#include "storage/paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSysInfo>

#include <unistd.h>

#include <algorithm>
#include <exception>

namespace quote {

namespace {

const QString SUFFIX = QString::fromLatin1(platform::LAUNCHER_SUFFIX);

QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

// A loose match on any argument, in any letter case. It only picks candidates; whether a launcher
// may be changed is decided by its mark.
bool is_quote_command(const QStringList& argv)
{
    return std::any_of(argv.begin(), argv.end(), [](const QString& arg) {
        return arg.contains(QStringLiteral("ferrowick"), Qt::CaseInsensitive) ||
            arg.contains(u8(QUOTE_DOC_OPTION), Qt::CaseInsensitive);
    });
}

// applicationFilePath needs an application object; without one the link to the running executable
// is resolved instead.
QString program_file()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

// Without a unique id the host name serves, so a marker written that way stops matching once the
// host is renamed.
QString machine_id()
{
    const QByteArray id = QSysInfo::machineUniqueId();
    return id.isEmpty() ? QSysInfo::machineHostName() : QString::fromLatin1(id);
}

QString marker_file(const QString& doc_path)
{
    return QDir(doc_path).filePath(u8(ICON_OK_FILE));
}

// Counts code points; QString::size() would count a character outside the basic plane twice.
qsizetype char_count(const QString& text)
{
    return text.toUcs4().size();
}

// Both threads list and write launchers.
std::mutex g_seen_mutex;
// Document folders named by a listed launcher, in normalised form; guarded by g_seen_mutex.
QSet<QString> g_seen_folders;
// Normalised paths of the launchers that write_link wrote in this process; same mutex.
QSet<QString> g_written;

void note_seen(const LinkListing& listing)
{
    const std::lock_guard lock(g_seen_mutex);
    for (const LinkEntry& entry : listing.entries) {
        const QString folder = link_doc_abs(entry.argv);
        if (!folder.isEmpty())
            g_seen_folders.insert(folder);
    }
}

} // namespace

QStringList desktop_dirs()
{
    return platform::desktop_folders();
}

// No value means that an existing desktop folder could not be listed, so a missing launcher proves
// nothing. A single unreadable launcher only clears `complete`, and a desktop folder that does not
// exist is skipped.
std::optional<LinkListing> desktop_links()
{
    LinkListing listing;
    for (const QString& desk : desktop_dirs()) {
        if (!QFileInfo(desk).isDir())
            continue;
        const auto names = platform::list_folder(desk);
        if (!names)
            return std::nullopt;
        for (const QString& name : *names) {
            if (!name.endsWith(SUFFIX, Qt::CaseInsensitive))
                continue;
            const QString path = QDir(desk).filePath(name);
            if (QFileInfo(path).isDir())
                continue;
            const auto launcher = platform::read_launcher(path);
            if (!launcher) {
                listing.complete = false;
                continue;
            }
            // The mark holds the file name the launcher was written under. One that was since
            // renamed, or copied to another name, no longer matches and does not count as ours.
            if (is_quote_command(launcher->exec))
                listing.entries.append({ path, launcher->exec, launcher->icon, launcher->mark == name });
        }
    }
    note_seen(listing);
    return listing;
}

bool seen_with_link(const QString& folder)
{
    const std::lock_guard lock(g_seen_mutex);
    return g_seen_folders.contains(norm_folder(folder));
}

void forget_seen_link(const QString& folder)
{
    const std::lock_guard lock(g_seen_mutex);
    g_seen_folders.remove(norm_folder(folder));
}

bool written_here(const QString& lnk_path)
{
    const std::lock_guard lock(g_seen_mutex);
    return g_written.contains(norm_folder(lnk_path));
}

namespace detail {

void _forget_seen_links()
{
    const std::lock_guard lock(g_seen_mutex);
    g_seen_folders.clear();
    g_written.clear();
}

} // namespace detail

// QUOTE_DOC_OPTION wins over --doc wherever the two stand. An option in last place has no value
// and is passed over.
QString link_doc_dir(const QStringList& argv)
{
    for (const char* option : { QUOTE_DOC_OPTION, "--doc" }) {
        const QString opt = u8(option);
        for (qsizetype i = 0; i + 1 < argv.size(); ++i) {
            if (argv[i] == opt)
                return argv[i + 1];
        }
    }
    return QString();
}

// Works on the text alone and resolves no symbolic links, so it also serves for folders that no
// longer exist, such as the old name after a rename.
QString norm_folder(const QString& path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

QString link_doc_abs(const QStringList& argv)
{
    const QString dir = link_doc_dir(argv).trimmed();
    if (dir.isEmpty())
        return QString();
    if (QDir::isAbsolutePath(dir))
        return QDir::cleanPath(dir);
    // Relative folders belong inside the documents folder, never beside it.
    const QString clean = QDir::cleanPath(dir);
    // Tested after cleaning, so a/../../b, which cleans to ../b, is refused too, while a/../b
    // becomes b and is accepted.
    if (clean == QStringLiteral("..") || clean.startsWith(QStringLiteral("../")))
        return QString();
    return QDir::cleanPath(QDir(docs_dir()).filePath(clean));
}

QString link_stem(const QString& lnk_path)
{
    const QString name = QFileInfo(lnk_path).fileName();
    return name.endsWith(SUFFIX, Qt::CaseInsensitive) ? name.chopped(SUFFIX.size()) : name;
}

// An absent icon means the document's own or the brand icon is looked up. The file name stored
// last in the launcher is the mark that desktop_links later compares with the name on disk.
bool write_link(const QString& lnk_path, const QString& doc_path, const QString& name,
                const std::optional<QString>& icon)
{
    const QString picture = icon ? *icon : doc_or_brand_icon(doc_path);
    // exists() is false for a dangling link, so links are asked about separately.
    const bool exists = QFileInfo(lnk_path).exists() || QFileInfo(lnk_path).isSymLink();
    platform::Launcher launcher { name, name,
                                  { program_file(), u8(QUOTE_DOC_OPTION), norm_folder(doc_path) },
                                  storage::APP_DIR(), launcher_icon(picture), QFileInfo(lnk_path).fileName() };
    // With no picture to offer, a launcher that is being replaced keeps the icon it had.
    if (picture.isEmpty() && exists) {
        if (const auto old = platform::read_launcher(lnk_path))
            launcher.icon = old->icon;
    }
    // NewOnly is asked for when the path looked free, in case a file turns up there between the
    // test and the write.
    const bool written = platform::write_launcher(
        lnk_path, launcher, exists ? platform::WriteMode::Replace : platform::WriteMode::NewOnly);
    if (written) {
        const std::lock_guard lock(g_seen_mutex);
        g_written.insert(norm_folder(lnk_path));
    }
    notify_shell(QFileInfo(lnk_path).absolutePath());
    return written;
}

// For the name A it tries A, A-2, A-3 and so on. The name is free only at the moment of the test,
// so callers hold spawn_lock until the launcher is written.
QString make_link_name(const QString& desk, const QString& name)
{
    const QDir dir(desk);
    QString path = dir.filePath(name + SUFFIX);
    for (int n = 2; QFileInfo(path).exists() || QFileInfo(path).isSymLink(); ++n)
        path = dir.filePath(name + u'-' + QString::number(n) + SUFFIX);
    return path;
}

std::mutex& spawn_lock()
{
    static std::mutex lock;
    return lock;
}

// Uses the first desktop folder that exists. An empty result means there is none or the launcher
// could not be written.
QString create_desktop_icon(const QString& doc_path, const QString& doc_name, const std::optional<QString>& icon)
{
    QString desk;
    for (const QString& dir : desktop_dirs()) {
        if (QFileInfo(dir).isDir()) {
            desk = dir;
            break;
        }
    }
    if (desk.isEmpty())
        return QString();
    QString name = link_display_name(doc_name);
    if (name.isEmpty())
        name = doc_name;
    QString path;
    {
        const std::lock_guard lock(spawn_lock());
        path = make_link_name(desk, name);
        if (!write_link(path, doc_path, name, icon))
            return QString();
    }
    // Marked only after the write succeeded, so the marker stands for an icon that was really
    // made.
    mark_icon_ok(doc_path, desk);
    return path;
}

// The first marker stays: a later icon does not overwrite it. NewOnly covers a marker created
// between the test and the open.
void mark_icon_ok(const QString& doc_path, const QString& desk)
{
    const QString path = marker_file(doc_path);
    if (QFileInfo::exists(path))
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return;
    // icon_ok_is_ours reads these keys back, so both places have to change together.
    const QString text = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
        QStringLiteral("\nmachine=") + machine_id() + QStringLiteral("\nuser=") + QString::number(::getuid()) +
        QStringLiteral("\ndesktop=") + norm_folder(desk) + u'\n';
    file.write(text.toUtf8()); // a marker that cannot be written only means nothing is ever recycled
}

bool has_icon_ok(const QString& doc_path)
{
    return QFileInfo::exists(marker_file(doc_path));
}

// True only when the marker names this machine, this user and one of the given desktops. A missing
// field stays empty and fails the comparison.
bool icon_ok_is_ours(const QString& doc_path, const QStringList& desks)
{
    QFile file(marker_file(doc_path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QString machine, user, desk;
    for (const QString& line : QString::fromUtf8(file.read(4096)).split(u'\n')) {
        // mid() skips the key: "machine=" and "desktop=" have 8 characters, "user=" has 5. The
        // time stamp in the first line matches no key.
        if (line.startsWith(QStringLiteral("machine=")))
            machine = line.mid(8);
        else if (line.startsWith(QStringLiteral("user=")))
            user = line.mid(5);
        else if (line.startsWith(QStringLiteral("desktop=")))
            desk = line.mid(8);
    }
    if (machine.isEmpty() || machine != machine_id() || user != QString::number(::getuid()))
        return false;
    return std::any_of(desks.begin(), desks.end(), [&desk](const QString& d) { return norm_folder(d) == desk; });
}

namespace detail {

// Accepts the icon itself or its launcher_icon form, because write_link stores the latter. An
// empty icon matches nothing.
bool _icon_points_at(const QString& location, const QString& icon)
{
    if (icon.isEmpty())
        return false;
    QString where = location.trimmed();
    // The length test keeps a lone quote mark from counting as both the opening and the closing
    // one.
    if (where.size() >= 2 && where.startsWith(u'"') && where.endsWith(u'"'))
        where = where.mid(1, where.size() - 2);
    if (where.isEmpty())
        return false;
    const QString at = norm_folder(where);
    return at == norm_folder(icon) || at == norm_folder(launcher_icon(icon));
}

// Brings a document's launchers in line with its folder, name and icon. One that already has the
// right name is rewritten in place, one from an old folder or with a shortened name gives way to a
// new launcher, and one with a name of its own only gets the icon.
void _sync_icon_job(const QString& doc_path, const QString& name, const QString& icon, const QString& old_path)
{
    try {
        const QString current = norm_folder(doc_path);
        const PendingChain chain = pending_chain(current);
        QStringList olds = chain.olds;
        if (!old_path.isEmpty() && !olds.contains(norm_folder(old_path)))
            olds.prepend(norm_folder(old_path));
        // After a rename from A to B and back, A would be among the old folders; its launchers
        // must count as current.
        olds.removeAll(current);

        const auto listing = desktop_links();
        // The renames stay pending unless every launcher of an old folder was dealt with.
        bool settled = listing.has_value();
        if (listing) {
            bool done = false;
            for (const LinkEntry& entry : listing->entries) {
                const QString folder = link_doc_abs(entry.argv);
                const bool names_old = olds.contains(folder);
                // Launchers of other documents and those without our mark are passed over and do
                // not hold the renames back.
                if ((folder != current && !names_old) || !entry.ours)
                    continue;
                const QString stem = link_stem(entry.path);
                if (stem == name) {
                    // A failed write keeps the renames pending only if the launcher still names an
                    // old folder; on the current folder it merely misses an icon.
                    if ((names_old || !_icon_points_at(entry.icon, icon)) && !write_link(entry.path, current, name, icon))
                        settled = settled && !names_old;
                    done = true;
                } else if (names_old || (char_count(stem) >= 5 && name.startsWith(stem))) {
                    // `done` lets several leftovers share one new launcher. A stem such as "Offer"
                    // (5 characters) gives way to "Offer North", while a 4-character stem on the
                    // current folder does not. The leftover is recycled only after `done` is set,
                    // so a failed write here leaves it on the desktop.
                    if (!done) {
                        const std::lock_guard lock(spawn_lock());
                        done = write_link(make_link_name(QFileInfo(entry.path).absolutePath(), name), current, name, icon);
                    }
                    if (!done || !recycle_path(entry.path))
                        settled = false;
                } else if (!_icon_points_at(entry.icon, icon)) {
                    write_link(entry.path, current, stem, icon);
                }
            }
        }
        if (settled)
            settle_pending(chain.ids);
    } catch (const std::exception& e) {
        // Errors end here, so the pruning below still runs.
        log_error(QStringLiteral("同步桌面图标"), e);
    } catch (...) {
        log_error(QStringLiteral("同步桌面图标"));
    }
    prune_icons();
    prune_links();
}

} // namespace detail

void start_icon_sync(const QString& doc_path, const QString& name, const QString& icon, const QString& old_path)
{
    // The strings are captured by value, since the job may run after the caller's own are gone.
    run_serial([doc_path, name, icon, old_path] { detail::_sync_icon_job(doc_path, name, icon, old_path); });
}

platform::RenameResult rename_doc_folder(const QString& from, const QString& to)
{
    // Noted before the rename, so a prune on the other thread finds the old folder waiting and
    // leaves its launchers alone while the folder is already gone. A failed rename takes the note
    // back.
    const quint64 id = note_pending_rename(from, to);
    const platform::RenameResult result = platform::rename_no_replace(from, to);
    if (result != platform::RenameResult::Done)
        drop_pending_rename(id);
    else
        // A launcher that no sync rewrites (another's, an older one) still finds the document.
        remember_rename(QFileInfo(from).fileName(), QFileInfo(to).fileName());
    return result;
}

void prune_links()
{
    const QStringList docs = list_doc_names();
    // With an empty list, each of our launchers into the documents folder would look orphaned.
    if (docs.isEmpty())
        return;
    const auto listing = desktop_links();
    if (!listing)
        return;
    // Read after the listing: a rename noted before it cannot be missed.
    const QStringList waiting = all_pending_olds();
    const QString root = norm_folder(docs_dir());
    for (const LinkEntry& entry : listing->entries) {
        const QString folder = link_doc_abs(entry.argv);
        if (folder.isEmpty() || !entry.ours)
            continue;
        const QFileInfo info(folder);
        // Only direct children of the documents folder are considered. With the root /d, a
        // launcher for /d/a goes when a is neither listed nor waiting, while /d/x/a and /e/a are
        // left alone.
        if (norm_folder(info.path()) != root || docs.contains(info.fileName()) || waiting.contains(folder))
            continue;
        if (!recycle_path(entry.path))
            log_error(QStringLiteral("清理孤儿桌面图标 ") + entry.path);
    }
}

} // namespace quote
