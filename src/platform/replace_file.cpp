#include "platform/replace_file.h"

#include "platform/fd.h"
#include "platform/rename.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace platform {

namespace {

constexpr int NAME_TRIES = 8;

// Removes the temporary file on every way out but the rename that consumed it.
class TempGuard {
public:
    explicit TempGuard(QByteArray path)
        : m_path(std::move(path))
    {
    }
    ~TempGuard()
    {
        if (!m_path.isEmpty()) {
            const int error = errno;
            ::unlink(m_path.constData());
            errno = error;
        }
    }
    TempGuard(const TempGuard&) = delete;
    TempGuard& operator=(const TempGuard&) = delete;
    void release() { m_path.clear(); }

private:
    QByteArray m_path;
};

ReplaceResult failed(ReplaceResult::Failure failure, const QString& temp, int error)
{
    ReplaceResult result;
    result.failure = failure;
    result.error = error;
    result.temp = temp;
    return result;
}

} // namespace

QString ReplaceResult::why() const
{
    return QString::fromLocal8Bit(std::strerror(error));
}

ReplaceResult replace_file(const QString& path, const QByteArray& bytes, const ReplaceOptions& options)
{
    return replace_file_with(path, [&bytes](int fd) { return write_all(fd, bytes); }, options);
}

ReplaceResult replace_file_with(const QString& path, const FileWriter& write, const ReplaceOptions& options)
{
    const QFileInfo target(path);
    const QString dir = target.absolutePath();
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    const mode_t create_mode = options.mode ? mode_t(*options.mode) : 0666;

    QString temp;
    Fd fd;
    if (!options.temp_name.isEmpty()) {
        temp = dir + QLatin1Char('/') + options.temp_name;
        const QByteArray name = QFile::encodeName(temp);
        ::unlink(name.constData()); // a planted link is removed, never written through
        fd = Fd(::open(name.constData(), flags, create_mode));
    } else {
        const QString head = dir + QLatin1Char('/') + (options.hidden_temp ? QStringLiteral(".") : QString())
            + target.fileName() + QLatin1Char('.');
        for (int attempt = 0; attempt < NAME_TRIES && !fd.ok(); ++attempt) {
            temp = head + QString::number(QRandomGenerator::global()->generate(), 16) + QStringLiteral(".tmp");
            fd = Fd(::open(QFile::encodeName(temp).constData(), flags, create_mode));
            if (!fd.ok() && errno != EEXIST)
                break;
        }
    }
    if (!fd.ok())
        return failed(ReplaceResult::Failure::Write, temp, errno);

    const QByteArray tmp = QFile::encodeName(temp);
    TempGuard guard(tmp);
    // On the disk before the rename, and the rename itself after it: a power
    // cut leaves the old file or the whole new one, never an empty one. In a
    // DurablePass both wait for the pass, which records nothing before.
    const bool written = (!options.mode || ::fchmod(fd.get(), mode_t(*options.mode)) == 0)
        && write(fd.get()) && sync_file(fd.get());
    const int write_error = errno;
    if (!fd.close() || !written)
        return failed(ReplaceResult::Failure::Write, temp, written ? errno : write_error);

    if (options.before_rename)
        options.before_rename();

    if (options.keep_existing) {
        switch (rename_no_replace(temp, path)) {
        case RenameResult::Done:
            break;
        case RenameResult::Exists:
            return failed(ReplaceResult::Failure::Rename, temp, EEXIST);
        case RenameResult::Failed:
            return failed(ReplaceResult::Failure::Rename, temp, errno);
        }
    } else if (std::rename(tmp.constData(), QFile::encodeName(path).constData()) != 0) {
        return failed(ReplaceResult::Failure::Rename, temp, errno);
    }
    guard.release();
    // The rename on the disk too; in a DurablePass the folder waits with the file.
    sync_dir(dir);
    return {};
}

} // namespace platform
