#pragma once
// A small disk of the test's own, for writes that fail for lack of space or
// because the disk is read-only: a tmpfs mounted in a mount namespace of the
// test's main thread alone, so nothing outside the test ever sees it. Where
// mounting is not allowed (no root, a container without it), ok() is false
// and the test skips.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>

namespace test_support {

class SmallDisk {
public:
    // Mounted on a folder of its own, or over the existing folder `at`.
    explicit SmallDisk(int kib = 512, const QString& at = QString())
        : m_at(at.isEmpty() ? m_point.path() : at)
    {
        if (!private_mounts() || !m_point.isValid())
            return;
        const QByteArray options = "size=" + QByteArray::number(kib) + "k,mode=0755";
        m_mounted = ::mount("tovalen-test", QFile::encodeName(m_at).constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_at).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ok() const { return m_mounted; }
    QString path() const { return m_at; }

    // Writes a filler file until the disk takes no more.
    void fill()
    {
        QFile filler(path() + QStringLiteral("/.filler"));
        if (!filler.open(QIODevice::Append))
            return;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) { }
        // The last partial block too.
        const QByteArray byte(1, 'x');
        while (filler.write(byte) == 1 && filler.flush()) { }
    }
    void free_space() { QFile::remove(path() + QStringLiteral("/.filler")); }

    bool set_read_only(bool read_only)
    {
        const unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
        return ::mount("tovalen-test", QFile::encodeName(path()).constData(), "tmpfs", flags, nullptr) == 0;
    }

private:
    // Once per process, for the main thread that runs the test functions.
    static bool private_mounts()
    {
        static const bool done = [] {
            if (::unshare(CLONE_NEWNS) != 0)
                return false;
            return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        }();
        return done;
    }

    QTemporaryDir m_point;
    QString m_at;
    bool m_mounted = false;
};

} // namespace test_support
