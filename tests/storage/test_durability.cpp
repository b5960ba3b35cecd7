// What a pass writes reaches the ledger only once it is on the disk: a pass
// whose sync fails records nothing of that batch, says so in Chinese, and the
// next start does the work again; writes that the ledger records at once,
// inside a pass or on the delete road, wait for their own syncs first.

#include "support_ledger.h"

#include "platform/fd.h"
#include "storage/info_sync.h"
#include "storage/run_log.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDirIterator>
#include <QtTest>

#include <atomic>
#include <cerrno>

#include <dlfcn.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_fail_fsync = false;
std::atomic<int> g_whole_syncs = 0;

} // namespace

// Stand-ins for the system's own, for this test program: the disk refuses
// every fsync while a test asks it to.
extern "C" int fsync(int fd)
{
    using Sync = int (*)(int);
    static const Sync real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fsync"));
    if (g_fail_fsync) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

extern "C" int syncfs(int fd)
{
    using Sync = int (*)(int);
    static const Sync real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "syncfs"));
    ++g_whole_syncs;
    return real(fd);
}

using namespace storage;
using namespace test_support;

namespace {

int count_of(const char* sql)
{
    SQLite::Database db(db_file().toStdString(), SQLite::OPEN_READONLY);
    return db.execAndGet(sql).getInt();
}

// Record folders under the own root, as relative paths.
QStringList record_folders(const QString& own)
{
    QStringList out;
    QDirIterator it(own, { QStringLiteral("记录信息.txt") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(own).relativeFilePath(QFileInfo(it.next()).path());
    return out;
}

QString run_log()
{
    QFile file(app_file(QString::fromUtf8(RUN_LOG)));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestDurability : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        g_fail_fsync = false;
        g_whole_syncs = 0;
    }
    void cleanup()
    {
        g_fail_fsync = false;
        platform::watch_disk_syncs({});
    }

    // EIO on the first start over folderless records: nothing is recorded as
    // made, the user gets the reason, and the next start makes them again,
    // taking over the folders the failed one left instead of making others.
    void a_failed_sync_records_nothing_and_the_next_start_does_it_again()
    {
        Ledger ledger;
        const int count = 300;
        add_customers(ledger, count);

        g_fail_fsync = true;
        const PassDurability failed = sync_all_info();
        g_fail_fsync = false;
        QVERIFY(!failed.ok());
        QCOMPARE(failed.error, EIO);
        QVERIFY2(failed.text().contains(QStringLiteral("磁盘读写出错")) && failed.text().contains(QStringLiteral("下次启动")),
                 qPrintable(failed.text()));
        QCOMPARE(count_of("SELECT COUNT(*) FROM records WHERE attach_dir IS NOT NULL OR attachment IS NOT NULL"), 0);
        QVERIFY(run_log().contains(QString::fromLocal8Bit(std::strerror(EIO))));

        const PassDurability again = sync_all_info();
        QVERIFY(again.ok());
        QCOMPARE(count_of("SELECT COUNT(*) FROM records WHERE attach_dir IS NOT NULL AND attachment LIKE '%记录信息.txt%'"),
                 count);
        // One folder per record: the ones the failed start made were taken over.
        const QStringList folders = record_folders(ledger.own());
        QCOMPARE(folders.size(), count);
        for (const QString& folder : folders)
            QVERIFY2(!folder.endsWith(QStringLiteral("-2")), qPrintable(folder));
        QCOMPARE(g_whole_syncs.load(), 0);
    }

    // A sheet's pass told once through the hook the windows show.
    void a_sheet_pass_that_is_not_on_the_disk_is_told_once()
    {
        Ledger ledger;
        add_customers(ledger, 40);
        QStringList told;
        set_snapshot_failure_hook([&](const QString& text) { told << text; });
        g_fail_fsync = true;
        sync_sheet_info(ledger.first_sheet());
        g_fail_fsync = false;
        set_snapshot_failure_hook({});
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.front().contains(QStringLiteral("磁盘读写出错")), qPrintable(told.front()));
        QCOMPARE(count_of("SELECT COUNT(*) FROM records WHERE attach_dir IS NOT NULL"), 0);
    }

    // The migration moves an oldest-layout folder that holds no snapshot yet:
    // the snapshot it writes first is committed at once, so it is on the disk
    // before the ledger lists it.
    void the_migrations_own_snapshot_is_on_the_disk_before_the_ledger_lists_it()
    {
        Ledger ledger;
        const qint64 rid = insert_row(fields({ { "record_date", "2026-3-1" }, { "customer", "老样子" } }), ledger.first_sheet());
        QVERIFY(QDir().mkpath(ledger.own() + u'/' + QString::number(rid)));
        write_bytes(ledger.own() + u'/' + QString::number(rid) + QStringLiteral("/合同.pdf"), "pdf");
        QStringList listed_at_waits;
        platform::watch_disk_syncs([&] {
            const Value attachment = (*fetch_row(rid))[size_t(field_pos(COL_ATTACHMENT))];
            listed_at_waits << (attachment.to_text().contains(QStringLiteral("记录信息.txt")) ? "listed" : "not listed");
        });
        QVERIFY(migrate_attach_dirs().ok());
        platform::watch_disk_syncs({});
        QVERIFY(!listed_at_waits.isEmpty());
        QCOMPARE(listed_at_waits.front(), QStringLiteral("not listed"));
        const QString moved = fetch_attach_dirs().at(rid);
        QVERIFY2(moved.contains(QStringLiteral("月/")), qPrintable(moved));
        QVERIFY(QFileInfo::exists(ledger.own() + u'/' + moved + QStringLiteral("/记录信息.txt")));
    }

    // The folder's rename to its marked name is on the disk before the row goes.
    void a_deleted_records_marked_folder_is_on_the_disk_before_the_row_goes()
    {
        Ledger ledger;
        const qint64 rid = insert_row(fields({ { "record_date", "2026-3-1" }, { "customer", "要删的" } }), ledger.first_sheet());
        DirNames dirs;
        sync_info_file(rid, &dirs);
        const QString folder = ledger.own() + u'/' + dirs.at(rid);
        QVERIFY(QFileInfo(folder).isDir());
        bool marked_while_stored = false;
        platform::watch_disk_syncs([&] {
            if (fetch_row(rid) && !QFileInfo::exists(folder))
                marked_while_stored = true;
        });
        QCOMPARE(delete_record_with_dirs(rid, dirs), QStringList());
        platform::watch_disk_syncs({});
        QVERIFY(marked_while_stored);
        QVERIFY(!fetch_row(rid));
        QVERIFY(!QFileInfo::exists(folder));
    }

    // A mark that cannot be put on the disk is taken back: the folder stays,
    // without a snapshot for a restore to bring the record back by.
    void a_mark_that_does_not_reach_the_disk_leaves_the_folder_without_its_snapshot()
    {
        Ledger ledger;
        const qint64 rid = insert_row(fields({ { "record_date", "2026-3-1" }, { "customer", "要删的" } }), ledger.first_sheet());
        DirNames dirs;
        sync_info_file(rid, &dirs);
        const QString folder = ledger.own() + u'/' + dirs.at(rid);
        g_fail_fsync = true;
        const QStringList left = delete_record_with_dirs(rid, dirs);
        g_fail_fsync = false;
        QCOMPARE(left, QStringList { folder });
        QVERIFY(!fetch_row(rid));
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/记录信息.txt")));
    }
};

QTEST_GUILESS_MAIN(TestDurability)
#include "test_durability.moc"
