/*
 * Finds the folders to treat as the desktop, from an environment variable or from the user's home,
 * and lists a folder so that failure differs from emptiness.
 */
#include "platform/desktop.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <dirent.h>

namespace platform {

namespace {

// Paths are compared as text, so callers clean them first.
void add_once(QStringList& list, const QString& path)
{
    if (!path.isEmpty() && !list.contains(path))
        list.append(path);
}

} // namespace

QStringList desktop_folders()
{
    QStringList dirs;
    const QByteArray forced = qgetenv(DESKTOP_ENV);
    if (!forced.isEmpty()) {
        // A set variable replaces the usual search: "/a:/b/:/a" gives "/a" and "/b", without
        // checking that they exist.
        for (const QString& dir : QFile::decodeName(forced).split(u':', Qt::SkipEmptyParts))
            add_once(dirs, QDir::cleanPath(QDir(dir).absolutePath()));
        return dirs;
    }
    const QString home = QDir::cleanPath(QDir::homePath());
    // Without an XDG desktop Qt answers the home folder, which holds no launchers of ours.
    const QString xdg = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    if (!xdg.isEmpty() && xdg != home && xdg != u'.')
        add_once(dirs, xdg);
    for (const QString& rel : { QStringLiteral("Desktop"), QStringLiteral("OneDrive/Desktop") }) {
        const QString dir = QDir(home).filePath(rel);
        // The XDG desktop is often "Desktop" itself; add_once then keeps its earlier place.
        if (QFileInfo(dir).isDir())
            add_once(dirs, dir);
    }
    return dirs;
}

std::optional<QStringList> list_folder(const QString& path)
{
    DIR* dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir)
        return std::nullopt;
    QStringList names;
    while (const dirent* e = ::readdir(dir)) {
        const QString name = QFile::decodeName(e->d_name);
        if (name != u'.' && name != QStringLiteral(".."))
            names << name;
    }
    ::closedir(dir);
    // readdir promises no order, so sorting makes the result repeatable.
    names.sort();
    return names;
}

} // namespace platform
