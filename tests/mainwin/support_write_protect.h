#pragma once
// A file or folder that nobody can write while this lives: its write bits
// taken away and, for root, whom permissions do not stop, immutable as well.

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace test_support {

class WriteProtected {
public:
    explicit WriteProtected(const QString& path)
        : m_path(path)
        , m_mode(QFile::permissions(path))
    {
        QFile::setPermissions(path, m_mode & ~(QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther));
        if (::geteuid() == 0)
            m_immutable = set_immutable(true);
        m_held = ::access(QFile::encodeName(path).constData(), W_OK) != 0;
    }
    WriteProtected(const WriteProtected&) = delete;
    WriteProtected& operator=(const WriteProtected&) = delete;
    ~WriteProtected()
    {
        if (m_immutable)
            set_immutable(false);
        QFile::setPermissions(m_path, m_mode);
    }
    // False where this system lets the write through all the same.
    bool held() const { return m_held; }

private:
    bool set_immutable(bool on) const
    {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    QString m_path;
    QFile::Permissions m_mode;
    bool m_immutable = false;
    bool m_held = false;
};

} // namespace test_support
