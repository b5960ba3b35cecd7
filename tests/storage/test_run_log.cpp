/*
 * Exercises the run log by writing entries and then matching the whole text of the log file
 * against what they should have become. Each test first points the application folder at a
 * temporary directory or a small disk of its own, because the log is looked for there and the
 * setting is shared by the process. Formatting, exceptions, concurrent writers and an unwritable
 * disk are covered in turn.
 */
#include "storage/run_log.h"

#include "storage/paths.h"
#include "support_small_disk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>
#include <thread>
#include <vector>

using namespace storage;

namespace {

QString log_text(const QString& dir)
{
    QFile file(QDir(dir).filePath(QString::fromUtf8(RUN_LOG)));
    // A log that cannot be opened reads as an empty string, so a missing file surfaces as a failed
    // match in the test.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestRunLog : public QObject {
    Q_OBJECT

private slots:
    void appends_dated_entries_with_place_and_text()
    {
        QTemporaryDir dir;
        override_app_dir(dir.path());
        const QString path = log_run_error(QStringLiteral("关程序时停局域网服务"), QStringLiteral("端口关不上\n\n"));
        QCOMPARE(path, QDir(dir.path()).filePath(QString::fromUtf8(RUN_LOG)));
        log_run_error(QStringLiteral("报价表后台任务"), QStringLiteral("第二条"));

        // Anchored at both ends, so the file may hold these two entries and nothing more. The
        // first text was passed with two trailing newlines and must end with just one.
        const QRegularExpression entry(QStringLiteral(
            "^\\n\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\] 关程序时停局域网服务\\n端口关不上\\n"
            "\\n\\[[^\\]]+\\] 报价表后台任务\\n第二条\\n$"));
        const QString text = log_text(dir.path());
        QVERIFY2(entry.match(text).hasMatch(), qPrintable(text));
    }

    void a_failure_is_logged_with_its_kind_and_message()
    {
        QTemporaryDir dir;
        override_app_dir(dir.path());
        try {
            throw std::out_of_range("没有第 3 行");
        } catch (...) {
            QVERIFY(!log_run_failure(QStringLiteral("画多行格")).isEmpty());
        }
        // An int is no std::exception and has no message to offer, so the entry falls back to the
        // fixed text for an unknown error.
        log_run_failure(QStringLiteral("关报价单窗口"), std::make_exception_ptr(42));
        const QString text = log_text(dir.path());
        QVERIFY2(text.contains(QStringLiteral("] 画多行格\nstd::out_of_range: 没有第 3 行\n")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("] 关报价单窗口\n未知错误\n")), qPrintable(text));
    }

    // Entries of threads logging at once come out whole, one after another.
    void entries_of_threads_never_mix()
    {
        QTemporaryDir dir;
        override_app_dir(dir.path());
        const QString long_text(4000, QLatin1Char('x'));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i)
                    log_run_error(QStringLiteral("线程%1").arg(t), long_text);
            });
        for (std::thread& thread : threads)
            thread.join();
        // Splitting eats the opening bracket, so each part starts inside the date. Four threads
        // with 50 entries each must give 200 parts.
        const QStringList entries = log_text(dir.path()).split(QStringLiteral("\n["), Qt::SkipEmptyParts);
        QCOMPARE(entries.size(), 200);
        const QRegularExpression whole(QStringLiteral("^[^\\]]+\\] 线程\\d\\nx{4000}\\n$"));
        for (const QString& e : entries)
            QVERIFY(whole.match(e).hasMatch());
    }

    void a_log_that_cannot_be_written_gives_no_path_and_does_not_throw()
    {
        test_support::SmallDisk disk;
        if (!disk.ok())
            QSKIP("no disk of the test's own can be mounted here");
        override_app_dir(disk.path());
        QVERIFY(disk.set_read_only(true));
        // A non-empty start value, so that an empty path afterwards can only have come from the
        // call.
        QString path = QStringLiteral("unset");
        try {
            path = log_run_error(QStringLiteral("开唤醒通道"), QStringLiteral("写不进去"));
        } catch (...) {
            QFAIL("the log helper threw");
        }
        QVERIFY(path.isEmpty());
        QVERIFY(log_run_failure(QStringLiteral("开唤醒通道"), std::make_exception_ptr(std::runtime_error("x"))).isEmpty());
        QVERIFY(!QFileInfo::exists(QDir(disk.path()).filePath(QString::fromUtf8(RUN_LOG))));
        disk.set_read_only(false);
    }
};

QTEST_GUILESS_MAIN(TestRunLog)
#include "test_run_log.moc"
