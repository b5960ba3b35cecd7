// A pass's writes made durable: exactly its files and folders, each by an
// fsync of its own (never a sync of the whole file system, which would wait
// for other programs' writes too), and a failure told to the pass.

#include "platform/fd.h"
#include "platform/replace_file.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>

#include <dlfcn.h>
#include <unistd.h>

namespace {

std::atomic<int> g_fsyncs = 0;
std::atomic<int> g_whole_syncs = 0;
std::atomic<bool> g_fail_fsync = false;

} // namespace

// Stand-ins for the system's own, for this test program.
extern "C" int fsync(int fd)
{
    using Sync = int (*)(int);
    static const Sync real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fsync"));
    ++g_fsyncs;
    if (g_fail_fsync) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

extern "C" int syncfs(int)
{
    ++g_whole_syncs;
    return 0;
}

extern "C" void sync(void)
{
    ++g_whole_syncs;
}

namespace {

// Files written as a pass writes them: each whole through a temporary name.
void write_files(const QString& root, int folders, int files)
{
    for (int f = 0; f < folders; ++f) {
        const QString dir = root + QStringLiteral("/月%1").arg(f);
        QVERIFY(QDir().mkpath(dir));
        platform::sync_dir(root);
        for (int i = 0; i < files; ++i)
            QVERIFY(platform::replace_file(dir + QStringLiteral("/记录%1.txt").arg(i), QByteArray("内容 ") + QByteArray::number(i)));
    }
}

} // namespace

class TestDurablePass : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        g_fsyncs = 0;
        g_whole_syncs = 0;
        g_fail_fsync = false;
    }

    void a_pass_syncs_its_own_files_and_folders_once()
    {
        QTemporaryDir root;
        platform::DurablePass pass;
        write_files(root.path(), 4, 50);
        QCOMPARE(g_fsyncs.load(), 0); // every wait left to the pass
        const platform::DurableResult synced = pass.durable();
        QVERIFY(synced);
        // The 200 files, their 4 folders and the root, each once.
        QCOMPARE(g_fsyncs.load(), 200 + 4 + 1);
        QCOMPARE(g_whole_syncs.load(), 0);
        // Nothing new: nothing to wait for.
        QVERIFY(pass.durable());
        QCOMPARE(g_fsyncs.load(), 205);
    }

    void a_failed_sync_is_the_pass_result()
    {
        QTemporaryDir root;
        platform::DurablePass pass;
        write_files(root.path(), 2, 40);
        g_fail_fsync = true;
        const platform::DurableResult synced = pass.durable();
        QVERIFY(!synced);
        QCOMPARE(synced.error, EIO);
        g_fail_fsync = false;
        write_files(root.path(), 1, 3);
        QVERIFY(pass.durable());
        QCOMPARE(g_whole_syncs.load(), 0);
    }

    // A write inside a pass that the caller records at once waits for itself.
    void own_syncs_wait_for_themselves_inside_a_pass()
    {
        QTemporaryDir root;
        platform::DurablePass pass;
        {
            const platform::DurablePass::OwnSyncs own;
            QVERIFY(platform::replace_file(root.filePath(QStringLiteral("自己的.txt")), "x"));
            QCOMPARE(g_fsyncs.load(), 2); // the file and its folder, before the write returns
            g_fail_fsync = true;
            QVERIFY(!platform::sync_dir(root.path()));
            g_fail_fsync = false;
        }
        QVERIFY(platform::replace_file(root.filePath(QStringLiteral("批里的.txt")), "y"));
        QCOMPARE(g_fsyncs.load(), 3);
        QVERIFY(pass.durable());
        QCOMPARE(g_fsyncs.load(), 5);
    }
};

QTEST_GUILESS_MAIN(TestDurablePass)
#include "test_durable_pass.moc"
