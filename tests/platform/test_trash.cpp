/*
 * Runs move_to_trash on real files and reads the disk back: where the trash is made, how taken
 * names are changed, what the info file records, and that a refused item stays where it was. Each
 * test first builds a FreshUser, which turns HOME and the working folder of the whole process to
 * temporary directories, and then lays out its items. Two tests mount a small disk and are skipped
 * where that can't be done.
 */
#include "platform/trash.h"

#include "../storage/support_small_disk.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder must exist already, since opening a file makes none. The file is closed on return, so
// its bytes are there for the next step.
void write_file(const QString& path, const QByteArray& data)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(data);
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// stat follows links, unlike lstat. A missing path gives -1, which no real mode equals.
int mode_of(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QStringList everything_below(const QString& dir)
{
    QStringList out;
    // Hidden is needed to see names such as .local and .Trash-1000, System to see broken links.
    // The iterator promises no order, so the list is sorted before it is compared.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

// A fresh account: a home without ".local/share", the program started from
// a folder of its own, and the variables put back afterwards.
struct FreshUser {
    QTemporaryDir home;
    QTemporaryDir program;
    QTemporaryDir work; // where the items to recycle lie
    // These initializers run before the constructor body, so they still see the old values.
    QByteArray old_home = qgetenv("HOME");
    QByteArray old_data = qgetenv("XDG_DATA_HOME");
    // qgetenv returns an empty array both for an unset variable and for an empty one; the flag
    // lets the destructor restore the right one of the two.
    bool had_data = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    QString old_cwd = QDir::currentPath();

    FreshUser()
    {
        qputenv("HOME", QFile::encodeName(home.path()));
        qunsetenv("XDG_DATA_HOME");
        // Anything made under a relative path by mistake lands in this empty folder, where the
        // tests look for it.
        QDir::setCurrent(program.path());
    }
    ~FreshUser()
    {
        // The temporary folders are removed after this body has run, so the process has left the
        // program folder by then.
        QDir::setCurrent(old_cwd);
        qputenv("HOME", old_home);
        if (had_data)
            qputenv("XDG_DATA_HOME", old_data);
        else
            qunsetenv("XDG_DATA_HOME");
    }
};

} // namespace

class TestTrash : public QObject {
    Q_OBJECT

private slots:
    void trash_is_made_where_the_user_keeps_it_data()
    {
        QTest::addColumn<QString>("data_home"); // "" unset; else relative to the home
        QTest::addColumn<QString>("trash");     // relative to the home
        QTest::newRow("no XDG_DATA_HOME") << "" << ".local/share/Trash";
        QTest::newRow("XDG_DATA_HOME not made yet") << "@/数据/共享" << "数据/共享/Trash";
        QTest::newRow("relative XDG_DATA_HOME is ignored") << "相对/路径" << ".local/share/Trash";
    }

    void trash_is_made_where_the_user_keeps_it()
    {
        QFETCH(QString, data_home);
        QFETCH(QString, trash);
        FreshUser user;
        // The home is known only once FreshUser exists, so the rows write "@" for it: "@/数据/共享"
        // becomes that folder below the temporary home. A value without the mark is passed on as a
        // relative path.
        if (data_home.startsWith(u'@'))
            qputenv("XDG_DATA_HOME", QFile::encodeName(user.home.path() + data_home.mid(1)));
        else if (!data_home.isEmpty())
            qputenv("XDG_DATA_HOME", QFile::encodeName(data_home));
        const QString trash_dir = QDir(user.home.path()).filePath(trash);

        // The name has a blank, a "#" and Chinese characters, so the recorded path has to be
        // percent-encoded to be read back.
        const QString file = user.work.filePath("旧 报价#1.desktop");
        write_file(file, "launcher");
        QVERIFY(QDir(user.work.path()).mkpath("单据/图片"));
        write_file(user.work.filePath("单据/图片/a.png"), "png");

        QVERIFY(platform::move_to_trash(file));
        QVERIFY(platform::move_to_trash(user.work.filePath("单据")));
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(!QFileInfo::exists(user.work.filePath("单据")));
        QCOMPARE(read_file(trash_dir + "/files/旧 报价#1.desktop"), QByteArray("launcher"));
        QCOMPARE(read_file(trash_dir + "/files/单据/图片/a.png"), QByteArray("png"));
        // The folders are made by the call itself and must be closed to other users, whatever was
        // made above them.
        for (const QString& dir : { trash_dir, trash_dir + "/files", trash_dir + "/info" })
            QCOMPARE(mode_of(dir), 0700);

        const QString info = QString::fromUtf8(read_file(trash_dir + "/info/旧 报价#1.desktop.trashinfo"));
        // The header, the path and the date are expected in this order. value() gives an empty
        // string for a missing line, so a short info file fails a check instead of reading past
        // the end.
        const QStringList lines = info.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.value(0), QStringLiteral("[Trash Info]"));
        QVERIFY2(lines.value(1).startsWith("Path="), qPrintable(info));
        const QString recorded = QUrl::fromPercentEncoding(lines.value(1).mid(5).toLatin1());
        // The item is gone from its old place, and canonicalFilePath is empty for a path that
        // doesn't exist. So the folder, which still exists, is compared in canonical form, and the
        // name on its own below.
        QCOMPARE(QFileInfo(QFileInfo(recorded).path()).canonicalFilePath(), QFileInfo(user.work.path()).canonicalFilePath());
        QCOMPARE(QFileInfo(recorded).fileName(), QStringLiteral("旧 报价#1.desktop"));
        QVERIFY(!lines.value(1).contains(u' ')); // percent-encoded
        QVERIFY(QRegularExpression("^DeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$").match(lines.value(2)).hasMatch());
        QVERIFY(QFileInfo::exists(trash_dir + "/info/单据.trashinfo"));
        // Matters most for the row with a relative XDG_DATA_HOME, which would have been made here
        // if it were used.
        QCOMPARE(everything_below(user.program.path()), QStringList());
    }

    void a_taken_name_gets_another()
    {
        FreshUser user;
        const QString trash = user.home.path() + "/.local/share/Trash";
        // The same name is recycled three times. The first keeps it, and the number for the others
        // starts at 2 and goes before the extension.
        for (const QByteArray& content : { QByteArray("one"), QByteArray("two"), QByteArray("three") }) {
            write_file(user.work.filePath("报价.pdf"), content);
            QVERIFY(platform::move_to_trash(user.work.filePath("报价.pdf")));
        }
        QCOMPARE(read_file(trash + "/files/报价.pdf"), QByteArray("one"));
        QCOMPARE(read_file(trash + "/files/报价 (2).pdf"), QByteArray("two"));
        QCOMPARE(read_file(trash + "/files/报价 (3).pdf"), QByteArray("three"));
        // Each info file carries the changed name of its item, so the two can be matched. The
        // plain name sorts last because a blank comes before a dot.
        QCOMPARE(everything_below(trash + "/info"),
                 (QStringList { "报价 (2).pdf.trashinfo", "报价 (3).pdf.trashinfo", "报价.pdf.trashinfo" }));
        // An info file left without its item still holds its name.
        write_file(trash + "/info/单据.trashinfo", "[Trash Info]\n");
        // Under files the name is still free; only the info file takes it. The item must become
        // "单据 (2)" all the same, or the old record would be overwritten.
        QVERIFY(QDir(user.work.path()).mkpath("单据"));
        QVERIFY(platform::move_to_trash(user.work.filePath("单据")));
        QVERIFY(QFileInfo(trash + "/files/单据 (2)").isDir());
    }

    void a_link_goes_itself_not_what_it_points_at()
    {
        FreshUser user;
        write_file(user.work.filePath("真的.pdf"), "real");
        QVERIFY(QFile::link(user.work.filePath("真的.pdf"), user.work.filePath("链接.pdf")));
        // Following the link would take the real file away or leave a copy in the trash, so both
        // ends are checked.
        QVERIFY(platform::move_to_trash(user.work.filePath("链接.pdf")));
        QCOMPARE(read_file(user.work.filePath("真的.pdf")), QByteArray("real"));
        QVERIFY(QFileInfo(user.home.path() + "/.local/share/Trash/files/链接.pdf").isSymLink());
    }

    // An item on another disk is never copied across: it goes to that disk's own trash.
    void an_item_on_another_disk_goes_to_that_disks_trash()
    {
        FreshUser user;
        test_support::SmallDisk disk;
        if (!disk.ok())
            QSKIP("no second disk can be mounted here");
        QVERIFY(QDir(disk.path()).mkpath("单据"));
        write_file(disk.path() + "/单据/报价.pdf", "pdf");
        QVERIFY(platform::move_to_trash(disk.path() + "/单据/报价.pdf"));
        // On another disk the trash lies in its top folder and carries the user's number, which
        // keeps the users of one disk apart.
        const QString trash = disk.path() + "/.Trash-" + QString::number(::getuid());
        QCOMPARE(read_file(trash + "/files/报价.pdf"), QByteArray("pdf"));
        QCOMPARE(mode_of(trash), 0700);
        // The path is relative to the top of the disk, without a leading slash, so it still holds
        // when the disk is mounted elsewhere. The bytes are the UTF-8 form of 单据.
        QVERIFY(read_file(trash + "/info/报价.pdf.trashinfo").contains("\nPath=%E5%8D%95%E6%8D%AE/"));
        // The trash in the home must not even be prepared for an item that goes elsewhere.
        QVERIFY(!QFileInfo::exists(user.home.path() + "/.local"));

        // A disk that takes no trash keeps the item.
        write_file(disk.path() + "/留下.pdf", "keep");
        // The trash from the first half is still there, but a read-only disk lets nothing be
        // renamed into it.
        QVERIFY(disk.set_read_only(true));
        QVERIFY(!platform::move_to_trash(disk.path() + "/留下.pdf"));
        QVERIFY(disk.set_read_only(false));
        QCOMPARE(read_file(disk.path() + "/留下.pdf"), QByteArray("keep"));
    }

    // The program folder is a disk's own top folder: that disk's trash would
    // lie inside it, so nothing goes there and nothing is made there.
    void a_program_folder_at_a_disks_top_gets_no_trash()
    {
        FreshUser user;
        // A first recycling fixes the program folder for the run, as it is
        // before the disk covers it.
        write_file(user.work.filePath("先.txt"), "x");
        QVERIFY(platform::move_to_trash(user.work.filePath("先.txt")));
        // The program folder is that of the running executable, not the working folder that
        // FreshUser sets.
        const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
        test_support::SmallDisk disk(512, program);
        if (!disk.ok())
            QSKIP("no disk can be mounted over the program folder here");
        write_file(program + "/旧.pdf", "keep");
        QVERIFY(!platform::move_to_trash(program + "/旧.pdf"));
        QCOMPARE(read_file(program + "/旧.pdf"), QByteArray("keep"));
        // A trash folder made before the refusal would show up here, since hidden names are listed
        // too.
        QCOMPARE(everything_below(program), QStringList { "旧.pdf" });
    }

    void without_a_trash_the_item_stays_data()
    {
        QTest::addColumn<QString>("blocker"); // a file where a folder of the trash would go
        QTest::addColumn<QString>("data_home");
        QTest::newRow(".local is a file") << ".local" << "";
        QTest::newRow("Trash is a file") << ".local/share/Trash" << "";
        QTest::newRow("files is a file") << ".local/share/Trash/files" << "";
        QTest::newRow("XDG_DATA_HOME is a file") << "数据" << "数据";
        // An empty blocker tells the test to unset HOME, so there is no place to derive a trash
        // from.
        QTest::newRow("no home at all") << "" << "";
    }

    void without_a_trash_the_item_stays()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, data_home);
        FreshUser user;
        if (!blocker.isEmpty()) {
            // Makes the folders above the blocker only: for ".local/share/Trash/files" the Trash
            // folder is real and the file stands where "files" would go.
            QVERIFY(QDir(user.home.path()).mkpath(QFileInfo(blocker).path()));
            write_file(user.home.filePath(blocker), "in the way");
        } else {
            qunsetenv("HOME");
        }
        if (!data_home.isEmpty())
            qputenv("XDG_DATA_HOME", QFile::encodeName(user.home.filePath(data_home)));
        // Taken after the blocker is in place, so the later comparison catches a half-made trash
        // left by the refused call.
        const QStringList home_before = everything_below(user.home.path());
        write_file(user.work.filePath("a.txt"), "keep me");

        QVERIFY(!platform::move_to_trash(user.work.filePath("a.txt")));
        QCOMPARE(read_file(user.work.filePath("a.txt")), QByteArray("keep me"));
        QCOMPARE(everything_below(user.work.path()), QStringList { "a.txt" });
        QCOMPARE(everything_below(user.program.path()), QStringList());
        QCOMPARE(everything_below(user.home.path()), home_before);
        // An item that doesn't exist is a failure too, not something already done.
        QVERIFY(!platform::move_to_trash(user.work.filePath("不存在.txt")));
    }
};

QTEST_GUILESS_MAIN(TestTrash)
#include "test_trash.moc"
