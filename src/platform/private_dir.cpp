#include "platform/private_dir.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool is_private_dir(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::optional<QString> make_private_dir(const QString& path)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    if (!is_private_dir(path))
        return std::nullopt;
    return path;
}

std::optional<QString> home_dir()
{
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        return std::nullopt;
    return QDir::cleanPath(home);
}

QString private_temp_path()
{
    return QDir(QDir::tempPath()).filePath(QStringLiteral("tovalen-%1").arg(::geteuid()));
}

std::optional<QString> private_temp_dir()
{
    return make_private_dir(private_temp_path());
}

std::optional<QString> private_runtime_dir()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && is_private_dir(runtime))
        return QDir::cleanPath(runtime);

    // Only this user writes in the home folder, so nobody can plant a folder
    // there, and every start of this user finds the same one. The host name
    // keeps a home shared between computers apart.
    // Without a home (HOME unset or relative) there is no such folder: the
    // fall-back of "<home>/.cache" would be one at the top of the disk.
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache)) {
        const auto home = home_dir();
        cache = home ? QDir(*home).filePath(QStringLiteral(".cache")) : QString();
    }
    if (!cache.isEmpty() && QDir().mkpath(cache)) {
        const QString host = QSysInfo::machineHostName().replace(u'/', u'_');
        const QString name = host.isEmpty() ? QStringLiteral("tovalen") : QStringLiteral("tovalen-") + host;
        if (auto dir = make_private_dir(QDir(QDir::cleanPath(cache)).filePath(name)))
            return dir;
    }

    // The shared temp folder, where a folder that is not ours may be another
    // user's trap.
    return private_temp_dir();
}

std::optional<QString> private_temp_subdir(const QString& name)
{
    const auto base = private_temp_dir();
    if (!base)
        return std::nullopt;
    return make_private_dir(QDir(*base).filePath(name));
}

} // namespace platform
