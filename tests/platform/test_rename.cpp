/*
 * Checks that platform::rename_no_replace moves a file to a free name and refuses a name already
 * taken, be it by a file, a folder or a link to nothing. Each test works in a fresh temporary
 * folder. Beyond the result code, files are read back to show that a refusal changed neither side.
 */
#include "platform/rename.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using platform::RenameResult;

namespace {

void write_file(const QString& path, const QByteArray& data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// Gives a marker for a file that can't be opened, so a vanished file isn't taken for an empty one.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestRename : public QObject {
    Q_OBJECT

private slots:
    void renames_to_a_free_name()
    {
        QTemporaryDir tmp;
        write_file(tmp.filePath("a.pdf"), "a");
        QCOMPARE(platform::rename_no_replace(tmp.filePath("a.pdf"), tmp.filePath("合同.pdf")), RenameResult::Done);
        QCOMPARE(read_file(tmp.filePath("合同.pdf")), QByteArray("a"));
        QVERIFY(!QFile::exists(tmp.filePath("a.pdf")));
    }

    void never_replaces_a_file_or_a_folder()
    {
        QTemporaryDir tmp;
        write_file(tmp.filePath("a.pdf"), "a");
        write_file(tmp.filePath("b.pdf"), "b");
        QCOMPARE(platform::rename_no_replace(tmp.filePath("a.pdf"), tmp.filePath("b.pdf")), RenameResult::Exists);
        QCOMPARE(read_file(tmp.filePath("a.pdf")), QByteArray("a"));
        QCOMPARE(read_file(tmp.filePath("b.pdf")), QByteArray("b"));

        // Not even an empty folder is taken over: folders are never merged.
        QVERIFY(QDir(tmp.path()).mkpath("old/inner"));
        // A plain rename() lets a folder replace an empty one, so this case needs more than the
        // system's default.
        QVERIFY(QDir(tmp.path()).mkpath("empty"));
        QCOMPARE(platform::rename_no_replace(tmp.filePath("old"), tmp.filePath("empty")), RenameResult::Exists);
        QVERIFY(QFileInfo(tmp.filePath("old/inner")).isDir());
        // The link's target doesn't exist, so a check that follows links would find this name
        // free; the link itself still holds it.
        QVERIFY(QFile::link(tmp.filePath("nowhere"), tmp.filePath("dangling")));
        QCOMPARE(platform::rename_no_replace(tmp.filePath("old"), tmp.filePath("dangling")), RenameResult::Exists);
    }

    void a_missing_source_fails()
    {
        QTemporaryDir tmp;
        QCOMPARE(platform::rename_no_replace(tmp.filePath("none"), tmp.filePath("x")), RenameResult::Failed);
        // An empty source path counts as a failure too, not as Exists.
        QCOMPARE(platform::rename_no_replace(QString(), tmp.filePath("x")), RenameResult::Failed);
    }
};

QTEST_GUILESS_MAIN(TestRename)
#include "test_rename.moc"
