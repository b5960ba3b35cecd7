/*
 * Checks that platform::copy_file_times carries a file's modification time over to another file
 * exactly, nanoseconds included, and returns false when the files are missing.
 */
#include "platform/file_times.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

struct timespec mtime_of(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mtim;
}

} // namespace

class TestFileTimes : public QObject {
    Q_OBJECT

private slots:
    void a_copy_keeps_the_modification_time_to_the_nanosecond()
    {
        QTemporaryDir tmp;
        const QString from = tmp.filePath("原.jpg");
        const QString to = tmp.filePath("copy.jpg");
        // Both files get the present time when made, so the old time checked below can only have
        // come from the copy.
        for (const QString& path : { from, to }) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // utimensat takes the access time first and the modification time second. The two differ,
        // so a mix-up would show, and 987654321 cut to microseconds would come back as 987654000.
        const struct timespec times[2] = { { 1500000000, 123456789 }, { 1600000000, 987654321 } };
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(from).constData(), times, 0), 0);

        QVERIFY(platform::copy_file_times(from, to));
        QCOMPARE(mtime_of(to).tv_sec, times[1].tv_sec);
        QCOMPARE(mtime_of(to).tv_nsec, times[1].tv_nsec);
    }

    void a_missing_file_reports_failure()
    {
        QTemporaryDir tmp;
        QVERIFY(!platform::copy_file_times(tmp.filePath("none"), tmp.filePath("none2")));
    }
};

QTEST_GUILESS_MAIN(TestFileTimes)
#include "test_file_times.moc"
