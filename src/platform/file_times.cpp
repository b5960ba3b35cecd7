/*
 * Reads a file's times by path, to stamp them on another file or date its creation.
 */
#include "platform/file_times.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

bool copy_file_times(const QString& from, const QString& to)
{
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    struct stat st {};
    if (::stat(src.constData(), &st) != 0)
        return false;
    // utimensat takes the access time first, then the modification time.
    const struct timespec times[2] = { st.st_atim, st.st_mtim };
    // Flags of 0 follow a link at `to`, as stat did for `from`.
    return ::utimensat(AT_FDCWD, dst.constData(), times, 0) == 0;
}

std::optional<QDateTime> created_time(const QString& path)
{
    const QFileInfo info(path);
    // A link whose target is gone counts as missing too.
    if (!info.exists())
        return std::nullopt;
    const QDateTime birth = info.birthTime();
    if (birth.isValid())
        return birth;
    const QDateTime changed = info.metadataChangeTime();
    if (changed.isValid())
        return changed;
    return std::nullopt;
}

} // namespace platform
