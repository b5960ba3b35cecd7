/*
 * Checks the account rules of storage: names and passwords, stored password hashes, permission and
 * sheet lists, sessions, and secrets kept in readable form. Most tests come in pairs, where a
 * function ending in _data fills a table of rows and its namesake runs once per row. Qt Test calls
 * initTestCase before the others, and it points XDG_CONFIG_HOME at a temporary folder, so it must
 * come before any call that looks for the configuration. The secret tests share one key file, and
 * one of them deletes it, so a secret text is read back under the key it was saved with unless the
 * test is about a changed key.
 */
#include "storage/auth.h"

#include "platform/secret.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace storage;

class TestAuth : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void user_name_rules();
    void user_name_rules_data();
    void password_rules();
    void password_rules_data();

    void hash_has_the_stored_form_and_a_fresh_salt();
    void known_vector_verifies_only_its_password();
    void malformed_stored_hash_verifies_nothing();
    void malformed_stored_hash_verifies_nothing_data();
    void absurd_iteration_counts_are_refused_at_once();
    void absurd_iteration_counts_are_refused_at_once_data();

    void perms_text_keeps_table_order_and_known_keys();
    void master_perms_ignore_the_stored_text();
    void sheets_text_is_sorted_distinct_and_skips_junk();
    void master_session_can_everything();
    void sub_session_is_limited_to_its_grants();

    void secret_round_trip_is_lower_hex_without_the_plaintext();
    void secret_under_another_key_reads_as_nothing();
    void damaged_secret_text_reads_as_nothing();
    void damaged_secret_text_reads_as_nothing_data();

private:
    // Held by the test object because the folder is deleted together with its QTemporaryDir. The
    // environment names this path until the last test has run.
    std::unique_ptr<QTemporaryDir> m_config;
};

namespace {

// Four fields joined by "$": algorithm, iteration count, salt in hex, digest in hex. The digest
// has 64 digits, the 32 bytes of a SHA-256 result, and belongs to the password "password".
const QString KNOWN_HASH = QStringLiteral(
    "sha256$4096$73616c74$c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
// The last field of KNOWN_HASH alone. The malformed rows put it behind a damaged field, so a
// reader that overlooked the damage would still hold the right digest.
const QString KNOWN_DIGEST = QStringLiteral("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");

QString repeat(const QString& s, int n)
{
    return s.repeated(n);
}

} // namespace

void TestAuth::initTestCase()
{
    m_config = std::make_unique<QTemporaryDir>();
    QVERIFY(m_config->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
}

void TestAuth::user_name_rules_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    const QString empty = QStringLiteral("请填用户名");
    const QString too_long = QStringLiteral("用户名最多 20 个字");
    const QString space = QStringLiteral("用户名中间不能有空格");
    const QString control = QStringLiteral("用户名里不能有看不见的控制字符");
    // A character outside the basic plane, which takes two UTF-16 units in a QString. Twenty of
    // them have a size() of 40 and are still accepted below, so the limit counts characters and
    // not units.
    const QString emoji = QString::fromUcs4(U"😀");

    QTest::newRow("empty") << "" << "" << empty;
    QTest::newRow("blanks") << "   " << "" << empty;
    QTest::newRow("ideographic blanks") << QStringLiteral("\u3000\u3000") << "" << empty;
    QTest::newRow("trimmed") << "  Admin\t" << "Admin" << "";
    QTest::newRow("ideographic space around") << QStringLiteral("\u3000张三\u3000") << QStringLiteral("张三") << "";
    QTest::newRow("20 characters") << repeat(QStringLiteral("账"), 20) << repeat(QStringLiteral("账"), 20) << "";
    QTest::newRow("21 characters") << repeat(QStringLiteral("账"), 21) << "" << too_long;
    QTest::newRow("20 astral count once") << repeat(emoji, 20) << repeat(emoji, 20) << "";
    QTest::newRow("21 astral") << repeat(emoji, 21) << "" << too_long;
    // The input has 22 characters and the name 20: the length is measured after the blanks at both
    // ends are gone.
    QTest::newRow("20 after trimming") << " " + repeat("a", 20) + " " << repeat("a", 20) << "";
    QTest::newRow("inner space") << "ad min" << "" << space;
    QTest::newRow("inner tab") << "ad\tmin" << "" << space;
    QTest::newRow("inner ideographic space") << QStringLiteral("张\u3000三") << "" << space;
    QTest::newRow("inner no-break space") << QStringLiteral("ad\u00a0min") << "" << space;
    QTest::newRow("inner line break") << "ad\nmin" << "" << space;
    QTest::newRow("control character") << QStringLiteral("ad\u0001min") << "" << control;
    // Trimming takes white space only, so a control character at the very end is refused and not
    // dropped.
    QTest::newRow("delete character") << QStringLiteral("admin\u007f") << "" << control;
    // Unicode files this one under format characters, not spaces, hence the control character
    // message.
    QTest::newRow("zero-width space") << QStringLiteral("ad\u200bmin") << "" << control;
    QTest::newRow("direction mark") << QStringLiteral("\u202eadmin") << "" << control;
    QTest::newRow("lone surrogate") << QString(QChar(0xd800)) + "x" << "" << control;
    // Ten times "a b" is 30 characters with blanks inside, so two rules are broken. The length
    // message wins, which fixes the order of the checks.
    QTest::newRow("length first") << repeat("a b", 10) << "" << too_long;
}

void TestAuth::user_name_rules()
{
    QFETCH(QString, input);
    QFETCH(QString, name);
    QFETCH(QString, message);
    const auto [got_name, got_message] = check_username(input);
    QCOMPARE(got_name, name);
    QCOMPARE(got_message, message);
}

void TestAuth::password_rules_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("message");
    const QString short_ = QStringLiteral("密码至少要 4 位");
    const QString long_ = QStringLiteral("密码最多 32 位");
    const QString emoji = QString::fromUcs4(U"😀");

    QTest::newRow("empty") << "" << short_;
    QTest::newRow("three") << "abc" << short_;
    // Passwords are not trimmed. Four blanks are four characters and pass, where a username of
    // blanks counts as empty.
    QTest::newRow("four spaces") << "    " << "";
    QTest::newRow("four ideographic spaces") << repeat(QStringLiteral("\u3000"), 4) << "";
    // Three characters but six UTF-16 units: counting units would let this one through the minimum
    // of 4.
    QTest::newRow("three astral") << repeat(emoji, 3) << short_;
    QTest::newRow("four astral") << repeat(emoji, 4) << "";
    QTest::newRow("32") << repeat("x", 32) << "";
    QTest::newRow("33") << repeat("x", 33) << long_;
    QTest::newRow("32 astral") << repeat(emoji, 32) << "";
    QTest::newRow("33 astral") << repeat(emoji, 33) << long_;
    QTest::newRow("blanks around kept") << " ab " << "";
    QTest::newRow("control characters") << QStringLiteral("\u0001\u0002\u0003\u0004") << "";
}

void TestAuth::password_rules()
{
    QFETCH(QString, input);
    QFETCH(QString, message);
    const auto [pwd, got_message] = check_password(input);
    QCOMPARE(got_message, message);
    // The password comes back exactly as typed when accepted, outer blanks included, and empty
    // when refused.
    QCOMPARE(pwd, message.isEmpty() ? input : QString());
}

void TestAuth::hash_has_the_stored_form_and_a_fresh_salt()
{
    const QString a = hash_password(QStringLiteral("密码 1234"));
    const QString b = hash_password(QStringLiteral("密码 1234"));
    // The count is fixed at 120000, the salt is 16 bytes (32 digits) and the digest 32 bytes (64
    // digits).
    static const QRegularExpression form(QStringLiteral("^sha256\\$120000\\$[0-9a-f]{32}\\$[0-9a-f]{64}$"));
    QVERIFY2(form.match(a).hasMatch(), qPrintable(a));
    // Equal passwords give different texts because the salt is drawn anew, so a password is
    // checked through verify_password and not by comparing two hashes.
    QVERIFY(a != b);
    QVERIFY(verify_password(QStringLiteral("密码 1234"), a));
    QVERIFY(verify_password(QStringLiteral("密码 1234"), b));
    QVERIFY(!verify_password(QStringLiteral("密码 1234 "), a));
    QVERIFY(!verify_password(QString(), a));
}

void TestAuth::known_vector_verifies_only_its_password()
{
    QVERIFY(verify_password("password", KNOWN_HASH));
    QVERIFY(!verify_password("Password", KNOWN_HASH));
    QVERIFY(!verify_password("password ", KNOWN_HASH));
}

void TestAuth::malformed_stored_hash_verifies_nothing_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("empty") << "";
    QTest::newRow("no separators") << "sha256";
    QTest::newRow("three parts") << "sha256$4096$" + KNOWN_DIGEST;
    // The first four parts are still right, and the trailing "$" only adds an empty fifth. The
    // number of parts has to be exact.
    QTest::newRow("fifth part") << KNOWN_HASH + "$";
    QTest::newRow("fifth part in the middle") << "sha256$4096$73616c74$x$" + KNOWN_DIGEST;
    QTest::newRow("other algorithm") << "md5$4096$73616c74$" + KNOWN_DIGEST;
    QTest::newRow("algorithm in capitals") << "SHA256$4096$73616c74$" + KNOWN_DIGEST;
    QTest::newRow("salt not hex") << "sha256$4096$7361zz74$" + KNOWN_DIGEST;
    // Seven hex digits cannot make whole bytes.
    QTest::newRow("salt odd length") << "sha256$4096$73616c7$" + KNOWN_DIGEST;
    QTest::newRow("count not a number") << "sha256$abc$73616c74$" + KNOWN_DIGEST;
    QTest::newRow("count empty") << "sha256$$73616c74$" + KNOWN_DIGEST;
    QTest::newRow("count with a point") << "sha256$4096.0$73616c74$" + KNOWN_DIGEST;
    QTest::newRow("digest cut") << KNOWN_HASH.chopped(1);
    QTest::newRow("digest longer") << KNOWN_HASH + "0";
    QTest::newRow("digest empty") << "sha256$4096$73616c74$";
    // The known digest ends in "a". Length and form stay right here, so this row fails on the
    // comparison itself.
    QTest::newRow("digest one digit wrong") << KNOWN_HASH.chopped(1) + "b";
}

void TestAuth::malformed_stored_hash_verifies_nothing()
{
    QFETCH(QString, stored);
    QVERIFY(!verify_password("password", stored));
}

void TestAuth::absurd_iteration_counts_are_refused_at_once_data()
{
    QTest::addColumn<QString>("count");
    QTest::newRow("zero") << "0";
    QTest::newRow("negative") << "-4096";
    // This is 2^32 + 4096. Cut to 32 bits it would become 4096, the count of the known hash, and
    // the password would verify.
    QTest::newRow("past 32 bits") << "4294971392";
    QTest::newRow("astronomical") << "99999999999999999999999999999999";
    // Fits easily in 32 bits, so refusing it takes an upper limit and not just a failed
    // conversion.
    QTest::newRow("large") << "9999999";
}

void TestAuth::absurd_iteration_counts_are_refused_at_once()
{
    QFETCH(QString, count);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!verify_password("password", "sha256$" + count + "$73616c74$" + KNOWN_DIGEST));
    // The time bound tells a count refused up front from one that was worked through before the
    // digest failed to match.
    QVERIFY(timer.elapsed() < 1000);
}

void TestAuth::perms_text_keeps_table_order_and_known_keys()
{
    const PermSet got = perms_from_text("del_row, nonsense,view_profit ,  ,sheet_add2");
    // Blanks around a key are ignored, empty pieces are skipped, and "sheet_add2" is not taken for
    // "sheet_add".
    QCOMPARE(got, (PermSet { "del_row", "view_profit" }));
    // The text follows the order of the permission table: view_profit comes first although del_row
    // was read first.
    QCOMPARE(perms_to_text(got), QString("view_profit,del_row"));
    QCOMPARE(perms_to_text({ "move_row", "unknown", "sheet_add" }), QString("sheet_add,move_row"));
    QCOMPARE(perms_to_text({}), QString());
    QVERIFY(perms_from_text("").empty());
}

void TestAuth::master_perms_ignore_the_stored_text()
{
    const PermSet all = perms_from_text("garbage", ROLE_MASTER);
    QCOMPARE(all.size(), std::size_t(7));
    QCOMPARE(perms_to_text(all),
             QString("view_profit,sheet_add,sheet_del,sheet_rename,sheet_reorder,move_row,del_row"));
}

void TestAuth::sheets_text_is_sorted_distinct_and_skips_junk()
{
    QCOMPARE(sheets_to_text({ 3, 1, 3 }), QString("1,3"));
    // Sorted as numbers. Sorted as text, "10" would come before "9".
    QCOMPARE(sheets_to_text({ 10, 9 }), QString("9,10"));
    QCOMPARE(sheets_to_text({}), QString());
    QCOMPARE(sheets_from_text("1,a, 3 ,,2.5"), (SheetSet { 1, 3 }));
    QVERIFY(sheets_from_text("").empty());
}

void TestAuth::master_session_can_everything()
{
    const Session s("admin", ROLE_MASTER, {}, QString(), QString(), { 4 });
    QVERIFY(s.is_master());
    QCOMPARE(s.perms.size(), std::size_t(7));
    // The sheet 4 passed in is dropped for a master. An empty set stands for no limit, which is
    // why sheet 99 is open below.
    QVERIFY(s.sheets.empty());
    for (const char* p : ALL_PERMS)
        QVERIFY(s.can(p));
    QVERIFY(s.can_sheet(qint64(99)));
    QVERIFY(s.can_sheet(QString("99")));
    QVERIFY(Session("admin").is_master());
}

void TestAuth::sub_session_is_limited_to_its_grants()
{
    const Session s("li", ROLE_SUB, { P_DEL_ROW }, "tok", "192.168.1.5:8765", { 1, 3 });
    QVERIFY(!s.is_master());
    QVERIFY(s.can(P_DEL_ROW));
    QVERIFY(!s.can(P_VIEW_PROFIT));
    QVERIFY(s.can_sheet(qint64(3)));
    QVERIFY(!s.can_sheet(qint64(2)));
    QVERIFY(s.can_sheet(QString(" 1")));
    QVERIFY(!s.can_sheet(QString("x")));
    QVERIFY(!s.can_sheet(QString()));

    // Without a sheet list a sub-account reaches any sheet, but without grants it has no
    // permission: empty means open for sheets and closed for permissions.
    const Session open("li", ROLE_SUB);
    QVERIFY(open.can_sheet(qint64(42)));
    QVERIFY(!open.can(P_SHEET_ADD));
}

void TestAuth::secret_round_trip_is_lower_hex_without_the_plaintext()
{
    const QString pwd = QStringLiteral("口令pass1234");
    const QString text = save_secret(pwd);
    QVERIFY(!text.isEmpty());
    static const QRegularExpression lower_hex(QStringLiteral("^(?:[0-9a-f]{2})+$"));
    QVERIFY(lower_hex.match(text).hasMatch());
    QVERIFY(!text.contains("pass1234"));
    // The text is hex, so the plain bytes written in hex would slip past the line above and are
    // looked for separately.
    QVERIFY(!text.contains(QString::fromLatin1(QByteArray("pass1234").toHex())));
    QCOMPARE(load_secret(text), pwd);
    QCOMPARE(load_secret("  " + text + "\n"), pwd);
    QCOMPARE(save_secret(QString()), QString());
}

void TestAuth::secret_under_another_key_reads_as_nothing()
{
    const QString text = save_secret("hunter22");
    QVERIFY(QFile::remove(platform::secret_key_file()));
    // Read once while there is no key file and again after the next save, when a key exists that
    // did not encrypt this text. Both give an empty string, not an error.
    QCOMPARE(load_secret(text), QString());
    QVERIFY(!save_secret("other").isEmpty());
    QCOMPARE(load_secret(text), QString());
}

void TestAuth::damaged_secret_text_reads_as_nothing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Qt Test fills the table just before its rows run, so this is encrypted under the key in
    // force then, even after the test above deleted the earlier one.
    const QString good = save_secret("hunter22");
    QTest::newRow("untouched") << good << "hunter22";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("not hex") << "zz" + good.mid(2) << "";
    QTest::newRow("odd length") << good.chopped(1) << "";
    // Two digits are one whole byte, so what remains is still proper hex and the damage has to be
    // noticed when decrypting.
    QTest::newRow("truncated") << good.chopped(2) << "";
    QTest::newRow("plaintext") << "hunter22" << "";
    // These three bytes are not valid UTF-8. They are encrypted properly, so decryption succeeds
    // and the refusal comes from turning the result into text.
    const auto not_utf8 = platform::protect(QByteArray("\xff\xfe\xfd", 3));
    QTest::newRow("not utf-8 inside") << QString::fromLatin1(not_utf8 ? not_utf8->toHex() : QByteArray()) << "";
    const auto nothing = platform::protect(QByteArray());
    QTest::newRow("nothing inside") << QString::fromLatin1(nothing ? nothing->toHex() : QByteArray()) << "";
}

void TestAuth::damaged_secret_text_reads_as_nothing()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(load_secret(text), expected);
}

QTEST_GUILESS_MAIN(TestAuth)
#include "test_auth.moc"
