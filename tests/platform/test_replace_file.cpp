/*
 * Checks that platform::replace_file gives a file its new content whole or leaves the old content
 * as it was. The tests run it with different ReplaceOptions, then read the target back and, in
 * most cases, list the folder, so that a temporary file left behind shows up as an extra name.
 * Failures are brought about by a taken target name, a hook that throws, and a small disk made
 * read-only or full. The ReplaceResult tells which step failed and with what errno.
 */
#include "platform/replace_file.h"

#include "../storage/support_small_disk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <stdexcept>

using platform::ReplaceOptions;
using platform::ReplaceResult;

namespace {

// A failed check here returns from this helper only: the test is marked as failed but goes on. The
// file is closed, and so flushed, when the helper returns.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The marker keeps a file that can't be opened apart from an empty one.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

// Everything in the folder, hidden names too.
QStringList names_in(const QString& dir)
{
    // Sorted by name, so two listings of an unchanged folder compare equal.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestReplaceFile : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this first, then runs the test of the same name without _data once for each
    // row. An empty temp_name stands for a random name.
    void replaces_the_target_and_leaves_no_temporary_data()
    {
        QTest::addColumn<QString>("temp_name");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("random name") << QString() << false;
        QTest::newRow("hidden random name") << QString() << true;
        QTest::newRow("fixed name") << QStringLiteral("单据.json.tmp") << false;
    }
    void replaces_the_target_and_leaves_no_temporary()
    {
        QFETCH(QString, temp_name);
        QFETCH(bool, hidden);
        QTemporaryDir dir;
        const QString path = dir.filePath("单据.json");
        write_file(path, "old");
        ReplaceOptions options;
        options.temp_name = temp_name;
        options.hidden_temp = hidden;
        const ReplaceResult result = platform::replace_file(path, "new content", options);
        QVERIFY(result);
        QCOMPARE(read_file(path), QByteArray("new content"));
        // The target must be the only entry, whichever temporary name the row used.
        QCOMPARE(names_in(dir.path()), QStringList { "单据.json" });
    }

    // A link planted at the temporary name is replaced, never written through.
    void a_link_at_the_temporary_name_is_not_followed()
    {
        QTemporaryDir dir;
        const QString outside = dir.filePath("别处.txt");
        write_file(outside, "untouched");
        // Had the write gone through this link, "icon" would have landed in the outside file.
        QVERIFY(QFile::link(outside, dir.filePath("图标.ico.tmp")));
        ReplaceOptions options;
        options.temp_name = QStringLiteral("图标.ico.tmp");
        QVERIFY(platform::replace_file(dir.filePath("图标.ico"), "icon", options));
        QCOMPARE(read_file(outside), QByteArray("untouched"));
        QCOMPARE(read_file(dir.filePath("图标.ico")), QByteArray("icon"));
        // exists() follows links and the outside file is still there, so a link left at this name
        // would be found.
        QVERIFY(!QFileInfo::exists(dir.filePath("图标.ico.tmp")));
    }

    void sets_the_mode_given()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("单据.desktop");
        ReplaceOptions options;
        options.mode = 0755;
        // Under this mask a file created with mode 0755 would end up as 0700, so 0755 below shows
        // that the mode given holds whatever the mask.
        const mode_t old_mask = ::umask(077);
        // The result is checked only after the mask is put back: a failed QVERIFY returns at once,
        // and the mask belongs to the whole process, so later tests would inherit it.
        const ReplaceResult result = platform::replace_file(path, "[Desktop Entry]\n", options);
        ::umask(old_mask);
        QVERIFY(result);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // st_mode also holds the file type; 07777 keeps just the permission bits.
        QCOMPARE(int(st.st_mode & 07777), 0755);
    }

    void keep_existing_never_replaces()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("单据.desktop");
        ReplaceOptions options;
        options.keep_existing = true;
        // With the name still free, keep_existing doesn't stop the file from being made.
        QVERIFY(platform::replace_file(path, "first", options));
        const ReplaceResult second = platform::replace_file(path, "second", options);
        QVERIFY(!second);
        // The refusal comes at the rename, after the new content was written, so the temporary
        // file has to be removed again; the listing below checks that.
        QCOMPARE(second.failure, ReplaceResult::Failure::Rename);
        QCOMPARE(second.error, EEXIST);
        QCOMPARE(read_file(path), QByteArray("first"));
        QCOMPARE(names_in(dir.path()), QStringList { "单据.desktop" });
    }

    // The hook sees the new content on the disk and the target still old; one
    // that throws leaves the target and no temporary file.
    void before_rename_runs_between_write_and_rename()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("单据.json");
        write_file(path, "old");
        ReplaceOptions options;
        QByteArray seen;
        // Reads the target while replace_file is still running; "new" here would mean the hook ran
        // after the rename.
        options.before_rename = [&] { seen = read_file(path); };
        QVERIFY(platform::replace_file(path, "new", options));
        QCOMPARE(seen, QByteArray("old"));

        // The exception must reach the caller through replace_file, with the temporary file
        // cleaned up on the way.
        options.before_rename = [] { throw std::runtime_error("backup failed"); };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, platform::replace_file(path, "newer", options));
        QCOMPARE(read_file(path), QByteArray("new"));
        QCOMPARE(names_in(dir.path()), QStringList { "单据.json" });
    }

    // Two ways to fail, each with a random and a fixed temporary name.
    void a_failed_write_keeps_the_old_content_data()
    {
        QTest::addColumn<QString>("disk");
        QTest::addColumn<QString>("temp_name");
        QTest::newRow("read-only folder") << "read-only" << QString();
        QTest::newRow("read-only folder, fixed name") << "read-only" << QStringLiteral("单据.json.tmp");
        QTest::newRow("full disk") << "full" << QString();
        QTest::newRow("full disk, fixed name") << "full" << QStringLiteral("单据.json.tmp");
    }
    void a_failed_write_keeps_the_old_content()
    {
        QFETCH(QString, disk);
        QFETCH(QString, temp_name);
        test_support::SmallDisk small(256);
        if (!small.ok())
            QSKIP("no disk of the test's own can be mounted here");
        const QString path = small.path() + QStringLiteral("/单据.json");
        // The old content has to be in place before the disk is made read-only or filled, as it
        // could not be written afterwards.
        write_file(path, "old content");
        if (disk == QLatin1String("read-only"))
            QVERIFY(small.set_read_only(true));
        else
            small.fill();
        // Listed after the disk is filled, so whatever filling it added counts as there before,
        // and only what replace_file leaves makes a difference.
        const QStringList before = names_in(small.path());

        ReplaceOptions options;
        options.temp_name = temp_name;
        // 64 * 1024 = 65536 bytes, far more than the old content, so they need room that the full
        // disk doesn't have.
        const ReplaceResult result = platform::replace_file(path, QByteArray(64 * 1024, 'n'), options);
        QVERIFY(!result);
        // Both kinds of disk are reported as Write, also the read-only one, where no temporary
        // file can be created at all.
        QCOMPARE(result.failure, ReplaceResult::Failure::Write);
        QVERIFY(result.error != 0);
        QVERIFY(!result.why().isEmpty());
        QCOMPARE(read_file(path), QByteArray("old content"));
        QCOMPARE(names_in(small.path()), before);
        small.set_read_only(false);
    }
};

QTEST_GUILESS_MAIN(TestReplaceFile)
#include "test_replace_file.moc"
