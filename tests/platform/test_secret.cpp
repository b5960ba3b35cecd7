/*
 * Exercises platform::protect and platform::unprotect together with the key file they share on
 * disk. Each test starts with an empty configuration folder, because init points XDG_CONFIG_HOME
 * at a new temporary directory. The first protect in a test makes the key file; later steps
 * remove, shorten, link or change the mode of that file or its folder and check what both calls do
 * then. A refusal shows as an empty result.
 */
#include "platform/secret.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class TestSecret : public QObject {
    Q_OBJECT

private slots:
    // QtTest finds this slot by its name and runs it before each test function and each data row,
    // so no key is carried from one row to the next.
    void init();
    void round_trip_keeps_bytes_and_hides_them();
    void round_trip_keeps_bytes_and_hides_them_data();
    void key_file_is_private_to_the_user();
    void blob_under_another_key_reads_nothing();
    void damaged_blob_reads_nothing();
    void damaged_blob_reads_nothing_data();
    void key_readable_by_others_is_not_used_and_replaced();
    void short_key_file_is_replaced();
    void linked_key_file_is_neither_used_nor_touched();
    void folder_writable_by_others_is_not_trusted();

private:
    std::unique_ptr<QTemporaryDir> m_config;
};

namespace {

// lstat reports on a link itself, not on its target. A failed call gives 0, which can't equal the
// 0600 or 0700 expected by the tests.
mode_t mode_of(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

QByteArray read_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

} // namespace

void TestSecret::init()
{
    m_config = std::make_unique<QTemporaryDir>();
    QVERIFY(m_config->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
    // If the override were not obeyed, the tests would remove and rewrite the user's real key; a
    // failure here keeps the test function from running.
    QVERIFY(platform::secret_key_file().startsWith(m_config->path() + "/Tovalen/"));
}

void TestSecret::round_trip_keeps_bytes_and_hides_them_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("ascii") << QByteArray("hunter22");
    QTest::newRow("chinese") << QStringLiteral("密码里有中文 😀").toUtf8();
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end.
    QTest::newRow("binary") << QByteArray("\x00\xff\x01zz", 5);
}

void TestSecret::round_trip_keeps_bytes_and_hides_them()
{
    QFETCH(QByteArray, plain);
    const auto blob = platform::protect(plain);
    QVERIFY(blob);
    // The blob is 28 bytes longer than the secret: "hunter22" has 8 bytes and gives 36, with the
    // nonce at 0 to 11, the ciphertext at 12 to 19 and the tag at 20 to 35.
    QCOMPARE(blob->size(), plain.size() + 12 + 16);
    // An empty array is found in any blob, and a very short one could turn up by chance. Of the
    // rows here only the empty one is left out.
    if (plain.size() >= 4)
        QVERIFY(!blob->contains(plain));
    const auto back = platform::unprotect(*blob);
    QVERIFY(back);
    QCOMPARE(*back, plain);
    // A fresh nonce each time: the same secret never gives the same blob.
    QVERIFY(*platform::protect(plain) != *blob);
}

void TestSecret::key_file_is_private_to_the_user()
{
    QVERIFY(platform::protect("x"));
    const QString key = platform::secret_key_file();
    QCOMPARE(mode_of(key), mode_t(0600));
    QCOMPARE(mode_of(QFileInfo(key).path()), mode_t(0700));
    QCOMPARE(QFileInfo(key).size(), qint64(32));
    // No temporary key file is left behind.
    QCOMPARE(QDir(QFileInfo(key).path()).entryList(QDir::Files | QDir::Hidden), QStringList { "secret.key" });
}

void TestSecret::blob_under_another_key_reads_nothing()
{
    // The two refusals below have different causes: first there is no key file, then there is a
    // sound key that did not seal this blob.
    const auto blob = platform::protect("hunter22");
    QVERIFY(blob);
    QVERIFY(QFile::remove(platform::secret_key_file()));
    QVERIFY(!platform::unprotect(*blob)); // no key at all
    QVERIFY(!QFile::exists(platform::secret_key_file())); // reading never makes a key
    QVERIFY(platform::protect("other")); // makes a fresh key
    QVERIFY(!platform::unprotect(*blob));
}

void TestSecret::damaged_blob_reads_nothing_data()
{
    // "cut" is the number of bytes dropped from the end, "flip" the index of the byte to change,
    // with -1 for none.
    QTest::addColumn<int>("cut");
    QTest::addColumn<int>("flip");
    QTest::newRow("last byte cut") << 1 << -1;
    QTest::newRow("tag cut away") << 16 << -1;
    // chop with more than the 36 bytes there are leaves an empty blob.
    QTest::newRow("all cut") << 1000 << -1;
    QTest::newRow("nonce altered") << 0 << 3;
    QTest::newRow("ciphertext altered") << 0 << 14;
    // Index 25 is inside the tag, which starts at 12 + 8 = 20.
    QTest::newRow("tag altered") << 0 << 12 + 8 + 5;
}

void TestSecret::damaged_blob_reads_nothing()
{
    QFETCH(int, cut);
    QFETCH(int, flip);
    auto blob = platform::protect("hunter22");
    QVERIFY(blob);
    blob->chop(cut);
    if (flip >= 0)
        (*blob)[flip] = char((*blob)[flip] ^ 0x01);
    QVERIFY(!platform::unprotect(*blob));
}

void TestSecret::key_readable_by_others_is_not_used_and_replaced()
{
    const auto blob = platform::protect("hunter22");
    QVERIFY(blob);
    const QString key = platform::secret_key_file();
    const QByteArray old_key = read_file(key);
    // Only the mode changes, not the bytes, so the refusal that follows comes from the mode alone.
    QVERIFY(::chmod(QFile::encodeName(key).constData(), 0644) == 0);
    QVERIFY(!platform::unprotect(*blob));
    // The leaked key is not used again: the next protect puts a fresh one in its place.
    const auto fresh = platform::protect("new");
    QVERIFY(fresh);
    QCOMPARE(mode_of(key), mode_t(0600));
    QVERIFY(read_file(key) != old_key);
    QVERIFY(!platform::unprotect(*blob));
    QCOMPARE(*platform::unprotect(*fresh), QByteArray("new"));
}

void TestSecret::short_key_file_is_replaced()
{
    QVERIFY(platform::protect("x"));
    const QString key = platform::secret_key_file();
    {
        // The block closes the file, so the five bytes are on disk before protect looks at them.
        // Truncating keeps the mode, which leaves the length as the only thing wrong.
        QFile f(key);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("short");
    }
    const auto blob = platform::protect("hunter22");
    QVERIFY(blob);
    QCOMPARE(QFileInfo(key).size(), qint64(32));
    QCOMPARE(*platform::unprotect(*blob), QByteArray("hunter22"));
}

void TestSecret::linked_key_file_is_neither_used_nor_touched()
{
    QVERIFY(platform::protect("x"));
    const QString key = platform::secret_key_file();
    const QString elsewhere = m_config->filePath("elsewhere.key");
    // The link leads to a key of the right size and mode, so the link itself is the reason for the
    // refusal. Unlike a short key file, it is not replaced: protect fails.
    QVERIFY(QFile::rename(key, elsewhere));
    const QByteArray content = read_file(elsewhere);
    QVERIFY(QFile::link(elsewhere, key));
    QVERIFY(!platform::protect("hunter22"));
    QVERIFY(QFileInfo(key).isSymLink());
    QCOMPARE(read_file(elsewhere), content);
}

void TestSecret::folder_writable_by_others_is_not_trusted()
{
    const auto blob = platform::protect("hunter22");
    QVERIFY(blob);
    const QString dir = QFileInfo(platform::secret_key_file()).path();
    // The key file keeps its own mode; the folder's mode alone makes both calls fail.
    QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0777) == 0);
    QVERIFY(!platform::unprotect(*blob));
    QVERIFY(!platform::protect("again"));
    QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0700) == 0);
    // The refused protect left the key as it was, so the old blob opens again once the folder is
    // private.
    QCOMPARE(*platform::unprotect(*blob), QByteArray("hunter22"));
}

QTEST_GUILESS_MAIN(TestSecret)
#include "test_secret.moc"
