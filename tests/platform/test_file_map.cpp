#include "platform/file_map.h"

#include "platform/fd.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

using platform::FileMap;

namespace {

int g_other_bus_errors = 0;

void count_bus_error(int)
{
    ++g_other_bus_errors;
}

} // namespace

class TestFileMap : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_path = QFile::encodeName(m_dir.filePath(QStringLiteral("设置.ini")));
        QFile file(QString::fromLocal8Bit(m_path));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        m_bytes = QByteArray(3 * 65536 + 123, Qt::Uninitialized);
        for (qsizetype i = 0; i < m_bytes.size(); ++i)
            m_bytes[i] = char('a' + i % 26);
        QCOMPARE(file.write(m_bytes), m_bytes.size());
    }

    // A bus error elsewhere is for the handler the program had before the
    // first mapping, as it was without mappings (first, so it is set first).
    void other_bus_errors_go_to_the_handler_before()
    {
        g_other_bus_errors = 0;
        struct sigaction action {};
        action.sa_handler = count_bus_error;
        sigemptyset(&action.sa_mask);
        struct sigaction before {};
        QCOMPARE(::sigaction(SIGBUS, &action, &before), 0);
        const platform::Fd fd(::open(m_path.constData(), O_RDONLY | O_CLOEXEC));
        QVERIFY(FileMap::map(fd.get(), size_t(m_bytes.size())));
        ::raise(SIGBUS);
        QCOMPARE(g_other_bus_errors, 1);
        struct sigaction now {};
        QCOMPARE(::sigaction(SIGBUS, nullptr, &now), 0);
        QVERIFY(now.sa_handler != count_bus_error); // chained, not replaced
    }

    void reads_the_file()
    {
        const platform::Fd fd(::open(m_path.constData(), O_RDONLY | O_CLOEXEC));
        std::optional<FileMap> map = FileMap::map(fd.get(), size_t(m_bytes.size()));
        QVERIFY(map);
        QCOMPARE(QByteArray(map->data(), qsizetype(map->size())), m_bytes);
        QVERIFY(!map->cut());
        const FileMap moved = std::move(*map);
        QCOMPARE(moved.data()[5], 'f');
        QVERIFY(!FileMap::map(fd.get(), 0));
    }

    // Another program cutting the file short would end the process with a bus
    // error on the next page read past its end; here the pages read as zeros.
    void a_file_cut_short_beneath_reads_as_zeros()
    {
        const platform::Fd fd(::open(m_path.constData(), O_RDONLY | O_CLOEXEC));
        const std::optional<FileMap> map = FileMap::map(fd.get(), size_t(m_bytes.size()));
        QVERIFY(map);
        QCOMPARE(map->data()[0], 'a');
        QCOMPARE(::truncate(m_path.constData(), 100), 0);
        QCOMPARE(map->data()[99], m_bytes[99]);
        QCOMPARE(map->data()[2 * 65536 + 7], '\0');
        QCOMPARE(map->data()[m_bytes.size() - 1], '\0');
        QVERIFY(map->cut());
        // Another mapping knows nothing of it.
        const std::optional<FileMap> other = FileMap::map(fd.get(), 100);
        QVERIFY(other);
        QVERIFY(!other->cut());
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
    QByteArray m_bytes;
};

QTEST_GUILESS_MAIN(TestFileMap)
#include "test_file_map.moc"
