#include "platform/private_dir.h"

#include <QDir>
#include <QFile>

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

std::optional<QString> private_temp_dir()
{
    return make_private_dir(QDir(QDir::tempPath()).filePath(QStringLiteral("tovalen-%1").arg(::geteuid())));
}

std::optional<QString> private_temp_subdir(const QString& name)
{
    const auto base = private_temp_dir();
    if (!base)
        return std::nullopt;
    return make_private_dir(QDir(*base).filePath(name));
}

} // namespace platform
