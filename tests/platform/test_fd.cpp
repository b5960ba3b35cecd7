#include "platform/fd.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <thread>

using platform::Fd;

class TestFd : public QObject {
    Q_OBJECT

private slots:
    // A pipe holds far less than this, so each read gets a part of it: the
    // reader gets the whole buffer only by going on after short reads.
    void moves_a_large_buffer_through_a_pipe()
    {
        int ends[2];
        QCOMPARE(::pipe(ends), 0);
        Fd in(ends[0]);
        Fd out(ends[1]);
        QByteArray sent(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        for (qsizetype i = 0; i < sent.size(); ++i)
            sent[i] = char(i * 7 + i / 4096);
        bool written = false;
        std::thread writer([&] {
            written = platform::write_all(out.get(), sent);
            out.close();
        });
        QByteArray got(sent.size() + 100, '\0');
        const auto count = platform::read_full(in.get(), got.data(), std::size_t(got.size()));
        writer.join();
        QVERIFY(written);
        QVERIFY(count);
        QCOMPARE(qsizetype(*count), sent.size()); // stops at the end, not at the size asked for
        got.resize(qsizetype(*count));
        QVERIFY(got == sent);
    }

    void reads_regular_files_only()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("记录信息.txt");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("客户-张三\r\n");
        file.close();

        const Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
        QVERIFY(fd.ok());
        QCOMPARE(platform::read_file(fd.get()), std::optional<QByteArray>(QByteArray("客户-张三\r\n")));

        const Fd dir(::open(QFile::encodeName(tmp.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        QVERIFY(dir.ok());
        QCOMPARE(platform::read_file(dir.get()), std::nullopt);
        QCOMPARE(platform::read_file(-1), std::nullopt);
    }

    void write_to_a_closed_reader_fails()
    {
        int ends[2];
        QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
        Fd out(ends[1]);
        ::close(ends[0]);
        const auto old = ::signal(SIGPIPE, SIG_IGN);
        QVERIFY(!platform::write_all(out.get(), QByteArray("x")));
        QCOMPARE(errno, EPIPE);
        ::signal(SIGPIPE, old);
    }

    void owner_closes_once()
    {
        int ends[2];
        QCOMPARE(::pipe(ends), 0);
        Fd keep(ends[0]);
        {
            Fd first(ends[1]);
            Fd second(std::move(first));
            QVERIFY(!first.ok());
            QCOMPARE(second.get(), ends[1]);
            first = std::move(second);
            QCOMPARE(first.get(), ends[1]);
        }
        // The write end is closed exactly once: the reader sees the end of the pipe.
        char c = 0;
        QCOMPARE(::read(keep.get(), &c, 1), ssize_t(0));
        QVERIFY(keep.close());
        QVERIFY(!keep.ok());
    }
};

QTEST_GUILESS_MAIN(TestFd)
#include "test_fd.moc"
