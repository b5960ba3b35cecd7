#include "platform/rename.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

RenameResult rename_no_replace(const QString& from, const QString& to)
{
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    if (src.isEmpty() || dst.isEmpty())
        return RenameResult::Failed;
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return RenameResult::Done;
    if (errno == EEXIST)
        return RenameResult::Exists;
    if (errno != EINVAL && errno != ENOSYS)
        return RenameResult::Failed;

    // File systems without RENAME_NOREPLACE: a hard link never replaces either.
    struct stat st {};
    if (::lstat(src.constData(), &st) != 0)
        return RenameResult::Failed;
    if (!S_ISDIR(st.st_mode)) {
        if (::link(src.constData(), dst.constData()) != 0)
            return errno == EEXIST ? RenameResult::Exists : RenameResult::Failed;
        if (::unlink(src.constData()) != 0) {
            ::unlink(dst.constData());
            return RenameResult::Failed;
        }
        return RenameResult::Done;
    }
    // A folder cannot be linked; rename(2) replaces only an empty folder, and
    // only in the moment between this check and the call.
    struct stat dst_st {};
    if (::lstat(dst.constData(), &dst_st) == 0)
        return RenameResult::Exists;
    return ::rename(src.constData(), dst.constData()) == 0 ? RenameResult::Done : RenameResult::Failed;
}

} // namespace platform
