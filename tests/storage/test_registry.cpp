/*
 * Runs the account registry and ledger functions of the storage code against real SQLite files in
 * a temporary folder. Those functions keep the application folder and the chosen ledger between
 * calls, so init() gives both a known value before a test starts. Helpers build ledgers with raw
 * SQL or plain bytes, the storage calls then act on them, and snapshots of the files show what was
 * or was not written. A slot ending in _data supplies the rows for the slot of the same name
 * without that suffix, which runs once per row.
 */
#include "storage/db_error.h"
#include "storage/ledger_file.h"
#include "storage/registry.h"
#include "storage/schema.h"

#include "storage/auth.h"
#include "storage/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <SQLiteCpp/SQLiteCpp.h>

using namespace storage;

class TestRegistry : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls a slot of this name before each test function, and again before each row of a
    // data-driven one.
    void init();

    void ledger_name_of_an_account();
    void ledger_name_of_an_account_data();
    void accounts_get_their_own_ledger_files();
    void ledger_files_lists_default_first_then_by_name();
    void adoption_registers_each_master_once_without_writing();
    void adoption_runs_only_for_an_empty_registry();
    void damaged_registry_is_moved_aside_and_rebuilt_data();
    void damaged_registry_is_moved_aside_and_rebuilt();
    void registry_of_another_shape_counts_as_damaged_data();
    void registry_of_another_shape_counts_as_damaged();
    void registry_names_are_exact_and_unique();

    void users_table_round_trip();
    void users_of_a_ledger_that_is_not_sqlite_raise_db_error();
    void sync_master_row_adds_the_missing_master();
    void sync_master_row_follows_the_registry_hash();
    void sync_master_row_leaves_a_sub_account_alone();

    void set_ledger_keeps_only_the_file_name();
    void set_ledger_keeps_only_the_file_name_data();

    void root_clash_finds_accounts_sharing_a_root();
    void root_clash_finds_accounts_sharing_a_root_data();

private:
    // Owns the folder of the running test. Replacing the pointer destroys the previous
    // QTemporaryDir, which removes its folder and contents.
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

// A password hash in the stored form, fixed so that tests can compare it by plain equality. The
// adoption test also passes it through verify_password.
const QString HASH = QStringLiteral(
    "sha256$4096$73616c74$c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");

// Holds bare pointers and owns nothing; the tests fill it with string literals, which outlive any
// use.
struct FixtureUser {
    const char* name;
    const char* role;
};

// An older ledger as another version left it: only what adoption reads.
void make_ledger(const QString& file, const std::vector<FixtureUser>& users)
{
    // The connection is local, so it is closed on return and a later snapshot sees a finished
    // file. The tables are created without IF NOT EXISTS, so a second call for the same file
    // throws.
    SQLite::Database db(app_file(file).toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE records (id INTEGER PRIMARY KEY AUTOINCREMENT, customer TEXT)");
    db.exec("CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, "
            "pwd TEXT NOT NULL, role TEXT NOT NULL, perms TEXT, sheets TEXT)");
    for (const FixtureUser& u : users) {
        // Prepared anew for each user, which spares a reset between rows. The columns perms and
        // sheets are not named and stay NULL.
        SQLite::Statement q(db, "INSERT INTO users (name, pwd, role) VALUES (?, ?, ?)");
        q.bind(1, u.name);
        q.bind(2, HASH.toStdString());
        q.bind(3, u.role);
        q.exec();
    }
}

// Replaces the whole content, since WriteOnly truncates; an empty array leaves an empty file. The
// QFile closes on return, before the caller reads. A failed QVERIFY marks the test as failed but
// returns only from this helper.
void write_bytes(const QString& file, const QByteArray& bytes)
{
    QFile f(app_file(file));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Holds content and modification time together, so a rewrite with identical bytes still makes two
// snapshots differ.
struct Snapshot {
    QByteArray bytes;
    QDateTime mtime;
    bool operator==(const Snapshot&) const = default;
};

// A file that cannot be opened gives empty bytes and an invalid time instead of an error.
Snapshot snapshot(const QString& file)
{
    QFile f(app_file(file));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return { f.readAll(), QFileInfo(app_file(file)).lastModified() };
}

// What account creation does (the login window's order).
void create_account(const QString& name)
{
    // Must be read before reg_add below, because only an empty registry makes this the first
    // account, the one that gets Tovalen.db.
    const bool first = init_reg().empty();
    const QString ledger = unique_ledger_for(name, first);
    // Has to come before init_db and sync_master_row: neither takes a file, both work on the
    // ledger chosen here.
    set_ledger(ledger);
    init_db();
    // A failure here returns before reg_add, so no registry entry is made for a ledger without its
    // master row.
    QVERIFY(sync_master_row(name, HASH));
    reg_add(name, HASH, ledger);
}

// Turns rows into "name=ledger" strings and keeps their order, so one QCOMPARE checks names, files
// and sequence.
QStringList names_of(const std::vector<AccountListRow>& rows)
{
    QStringList out;
    for (const auto& r : rows)
        out << r.name + "=" + r.ledger;
    return out;
}

} // namespace

void TestRegistry::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    override_app_dir(m_dir->path());
    // An empty name selects Tovalen.db, so a ledger chosen by the previous test does not carry
    // over.
    set_ledger(QString());
}

void TestRegistry::ledger_name_of_an_account_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("first");
    QTest::addColumn<QString>("ledger");
    // For the first account the name plays no part in the result.
    QTest::newRow("first account") << "李四" << true << "Tovalen.db";
    QTest::newRow("later account") << "李四" << false << QStringLiteral("账本-李四.db");
    // One underscore replaces each forbidden character, so different names can lead to the same
    // file name: "a:b" and "a_b" both give 账本-a_b.db.
    QTest::newRow("forbidden characters") << "a:b*c" << false << QStringLiteral("账本-a_b_c.db");
    QTest::newRow("nothing left") << " .. " << false << QStringLiteral("账本-未命名账号.db");
    // The leading dots go and the slash becomes an underscore, which leaves "_x" and no path to a
    // parent folder.
    QTest::newRow("slashes stay inside the folder") << "../x" << false << QStringLiteral("账本-_x.db");
}

void TestRegistry::ledger_name_of_an_account()
{
    QFETCH(QString, name);
    QFETCH(bool, first);
    QFETCH(QString, ledger);
    QCOMPARE(ledger_for(name, first), ledger);
}

void TestRegistry::accounts_get_their_own_ledger_files()
{
    QVERIFY(init_reg().empty());
    create_account("admin");
    create_account("a:b");
    create_account("a_b");
    write_bytes(QStringLiteral("账本-王五.db"), QByteArray()); // a file nobody registered
    create_account(QStringLiteral("王五"));
    // "a_b" cleans to the same name as "a:b" and gets "-2". 王五 gets "-2" as well, although no
    // account uses the plain name: a file already on disk is enough to count as taken.
    QCOMPARE(names_of(reg_list()),
             (QStringList { "admin=Tovalen.db", QStringLiteral("a:b=账本-a_b.db"), QStringLiteral("a_b=账本-a_b-2.db"),
                            QStringLiteral("王五=账本-王五-2.db") }));
    QVERIFY(QFileInfo::exists(app_file(QStringLiteral("账本-a_b-2.db"))));
    // Each account's master row went into its own ledger only.
    set_ledger(QStringLiteral("账本-a_b.db"));
    QCOMPARE(fetch_users().size(), std::size_t(1));
    QCOMPARE(fetch_users().front().name, QString("a:b"));
    // fromString needs text in exactly this format; anything else gives an invalid QDateTime and
    // fails the next check.
    const auto created = QDateTime::fromString(reg_get("admin")->created, "yyyy-MM-dd HH:mm:ss");
    QVERIFY(created.isValid());
}

void TestRegistry::ledger_files_lists_default_first_then_by_name()
{
    // The files are empty, so the listing can go by name only. Left out are .bak, the upper-case
    // .DB and other.db, which lacks the prefix; the dated copy of a ledger is listed.
    for (const QString& f : { QStringLiteral("账本-b.db"), QStringLiteral("账本-a.db"), QStringLiteral("Tovalen.db"),
                              QStringLiteral("账本-c.db.bak"), QStringLiteral("账本-d.DB"), QStringLiteral("other.db"),
                              QStringLiteral("账本-a.备份-20260101-101010.db") })
        write_bytes(f, QByteArray());
    // A directory with a fitting name must not be listed as a ledger.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("账本-dir.db")));
    // 账本-a.db sorts before its dated copy because after the shared "账本-a." the letter "d" has a
    // lower code than "备".
    QCOMPARE(ledger_files(),
             (QStringList { "Tovalen.db", QStringLiteral("账本-a.db"), QStringLiteral("账本-a.备份-20260101-101010.db"),
                            QStringLiteral("账本-b.db") }));
}

void TestRegistry::adoption_registers_each_master_once_without_writing()
{
    // The sub account comes first and there are two masters. Adoption is expected to pass over
    // "li", take "admin" and ignore "second": one master per ledger.
    make_ledger("Tovalen.db", { { "li", "sub" }, { "admin", "master" }, { "second", "master" } });
    make_ledger(QStringLiteral("账本-bob.db"), { { "bob", "master" } });
    make_ledger(QStringLiteral("账本-bob.备份-20260101-101010.db"), { { "bob", "master" } });
    // Repeats a master already found in Tovalen.db, which ledger_files() lists first, so the name
    // keeps that ledger. The dated copy of bob's ledger loses to 账本-bob.db in the same way.
    make_ledger(QStringLiteral("账本-copy.db"), { { "admin", "master" } });
    make_ledger(QStringLiteral("账本-nameless.db"), { { "", "master" } });
    make_ledger(QStringLiteral("账本-subs.db"), { { "zhang", "sub" } });
    write_bytes(QStringLiteral("账本-junk.db"), "this is no database, just text");
    {
        // The inner scope closes this connection before the snapshots are taken. The ledger has no
        // users table, which adoption has to survive.
        SQLite::Database db(app_file(QStringLiteral("账本-nousers.db")).toStdString(),
                            SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE records (id INTEGER PRIMARY KEY)");
    }
    const QStringList files = ledger_files();
    // All eight count as ledgers by name, so the six missing from the result below were passed
    // over for what they contain.
    QCOMPARE(files.size(), 8);
    std::map<QString, Snapshot> before;
    for (const QString& f : files)
        before[f] = snapshot(f);
    QTest::qWait(50); // a write would now show in the modification time

    const auto accounts = init_reg();
    QCOMPARE(names_of(accounts), (QStringList { "admin=Tovalen.db", QStringLiteral("bob=账本-bob.db") }));
    QVERIFY(accounts[0].id < accounts[1].id);
    QVERIFY(verify_password("password", reg_get("admin")->pwd)); // the old password keeps working

    for (const QString& f : files)
        QVERIFY2(snapshot(f) == before[f], qPrintable(f));
    // A journal or other side file left next to a ledger would also raise this count.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), files.size() + 1); // only the registry is new
}

void TestRegistry::adoption_runs_only_for_an_empty_registry()
{
    make_ledger("Tovalen.db", { { "admin", "master" } });
    QCOMPARE(init_reg().size(), std::size_t(1));
    // Arrives when the registry already has an account, so the next init_reg must not pick it up.
    make_ledger(QStringLiteral("账本-late.db"), { { "late", "master" } });
    QCOMPARE(names_of(init_reg()), QStringList { "admin=Tovalen.db" });
    // Called on its own it registers what is missing, and nothing twice.
    adopt_existing_ledgers();
    QCOMPARE(names_of(reg_list()), (QStringList { "admin=Tovalen.db", QStringLiteral("late=账本-late.db") }));
}

void TestRegistry::damaged_registry_is_moved_aside_and_rebuilt_data()
{
    // The tags are matched by the if chain in the test. "overwritten" is handled by its last else,
    // where an unknown tag would land too.
    QTest::addColumn<QString>("damage");
    QTest::newRow("not a database") << "text";
    QTest::newRow("cut inside the header") << "header";
    QTest::newRow("cut after the first page") << "page";
    QTest::newRow("a page overwritten") << "overwritten";
}

// What a crash, a bad disk or a stray program leaves: the registry cannot be
// read, the ledgers can. The owner gets in again with the old password.
void TestRegistry::damaged_registry_is_moved_aside_and_rebuilt()
{
    QFETCH(QString, damage);
    make_ledger("Tovalen.db", { { "admin", "master" } });
    make_ledger(QStringLiteral("账本-李四.db"), { { "李四", "master" } });
    init_reg();
    // Enough accounts that the table spans pages beyond the first.
    for (int i = 0; i < 200; ++i)
        reg_add(QStringLiteral("旧账号%1").arg(i) + QString(40, u'x'), HASH, QStringLiteral("gone.db"));
    QByteArray bytes = snapshot(REG_NAME).bytes;
    // The last kind of damage overwrites bytes 8192 to 12287, so the file has to be longer than
    // 12288 bytes for that range to lie inside it.
    QVERIFY(bytes.size() > 3 * 4096);
    if (damage == "text")
        bytes = QByteArray(4096, 'x');
    else if (damage == "header")
        bytes = bytes.left(50);
    else if (damage == "page")
        bytes = bytes.left(4096);
    else
        bytes.replace(2 * 4096, 4096, QByteArray(4096, '\xa5'));
    write_bytes(REG_NAME, bytes);
    // Each call that only reads says so and leaves the file as it is.
    QVERIFY_THROWS_EXCEPTION(DbError, reg_get("admin"));
    QCOMPARE(snapshot(REG_NAME).bytes, bytes);

    QString aside;
    // Moves the unreadable file aside, reports its new name through the pointer and adopts from
    // the ledgers again. The 200 accounts pointing to gone.db do not come back, since no ledger
    // has a master row for them.
    const auto accounts = init_reg(&aside);
    QCOMPARE(names_of(accounts), (QStringList { "admin=Tovalen.db", QStringLiteral("李四=账本-李四.db") }));
    QVERIFY2(aside.startsWith(QStringLiteral("账号.损坏-")) && aside.endsWith(".db"), qPrintable(aside));
    QCOMPARE(snapshot(aside).bytes, bytes);
    QCOMPARE(reg_get("admin")->pwd, HASH);
    QVERIFY(ledger_files().indexOf(aside) < 0); // never taken for a ledger

    // A second damage later gets a name of its own.
    write_bytes(REG_NAME, QByteArray(4096, 'y'));
    QString again;
    init_reg(&again);
    QVERIFY(!again.isEmpty() && again != aside);
    // The second move must not overwrite the first file; both keep their damaged bytes.
    QCOMPARE(snapshot(aside).bytes, bytes);
    QCOMPARE(snapshot(again).bytes, QByteArray(4096, 'y'));

    // A sound registry is left alone.
    QString none;
    init_reg(&none);
    QVERIFY(none.isEmpty());
}

void TestRegistry::registry_of_another_shape_counts_as_damaged_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("damaged");
    // The table has the right name but lacks ledger and created, so the name alone does not make
    // it a registry.
    QTest::newRow("accounts without its columns")
        << "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT, pwd TEXT);"
           "INSERT INTO accounts (name, pwd) VALUES ('admin', 'x')"
        << true;
    QTest::newRow("tables of another program") << "CREATE TABLE notes (body TEXT)" << true;
    QTest::newRow("no table yet") << "" << false;
    // An extra column is tolerated. It allows NULL, so inserts that do not name it still work.
    QTest::newRow("a column more")
        << "CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, "
           "pwd TEXT NOT NULL, ledger TEXT NOT NULL, created TEXT, note TEXT)"
        << false;
}

// A real SQLite file that holds no registry of ours once showed the first-use
// page and then failed with "no such column: id".
void TestRegistry::registry_of_another_shape_counts_as_damaged()
{
    QFETCH(QString, sql);
    QFETCH(bool, damaged);
    make_ledger("Tovalen.db", { { "admin", "master" } });
    {
        SQLite::Database db(reg_file().toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // With no SQL the registry simply has no table yet, which is to be filled in place and not
        // moved aside.
        if (!sql.isEmpty())
            db.exec(sql.toStdString());
    }
    const QByteArray bytes = snapshot(REG_NAME).bytes;

    QString aside;
    QCOMPARE(names_of(init_reg(&aside)), QStringList { "admin=Tovalen.db" });
    QCOMPARE(!aside.isEmpty(), damaged);
    if (damaged)
        QCOMPARE(snapshot(aside).bytes, bytes);
    // In the first row the old table held "admin" with the password 'x'. Finding HASH shows that
    // the entry came from the ledger, not from the damaged table.
    QCOMPARE(reg_get("admin")->pwd, HASH);
    QVERIFY(unique_ledger_for(QStringLiteral("李四"), false) == QStringLiteral("账本-李四.db"));
}

void TestRegistry::registry_names_are_exact_and_unique()
{
    init_reg();
    const qint64 id = reg_add("Admin", HASH, "Tovalen.db");
    QVERIFY(id > 0);
    QVERIFY(reg_get("Admin"));
    // Lookup is exact: neither letter case nor a trailing space is smoothed over.
    QVERIFY(!reg_get("admin"));
    QVERIFY(!reg_get("Admin "));
    // The name alone must be unique; a different ledger does not make the entry acceptable.
    QVERIFY_THROWS_EXCEPTION(DbError, reg_add("Admin", HASH, QStringLiteral("账本-Admin.db")));
    const QString fresh = hash_password("new1");
    // Returns the number of rows changed, so an unknown name gives 0 and no exception.
    QCOMPARE(reg_set_pwd("Admin", fresh), 1);
    QCOMPARE(reg_set_pwd("nobody", fresh), 0);
    const auto row = reg_get("Admin");
    QCOMPARE(row->id, id);
    QCOMPARE(row->pwd, fresh);
    QCOMPARE(row->ledger, QString("Tovalen.db"));
}

void TestRegistry::users_table_round_trip()
{
    init_db();
    const qint64 li = add_user("li", HASH, ROLE_SUB, "view_profit,del_row", "1,3");
    const qint64 wang = add_user(QStringLiteral("王"), HASH, ROLE_SUB);
    QVERIFY(li < wang);
    QVERIFY_THROWS_EXCEPTION(DbError, add_user("li", HASH, ROLE_SUB));

    auto got = get_user("li");
    QVERIFY(got);
    QCOMPARE(got->id, li);
    QCOMPARE(got->role, QString("sub"));
    QCOMPARE(got->perms, QString("view_profit,del_row"));
    QCOMPARE(got->sheets, QString("1,3"));
    // Qt treats a null and an empty QString as equal, so this accepts either for a user added
    // without permissions.
    QCOMPARE(get_user(QStringLiteral("王"))->perms, QString());
    QVERIFY(!get_user("LI"));

    // The text is stored as given. Hashing is up to the caller, as with the other calls that take
    // a password here.
    update_user_pwd(li, "x");
    // Replaces the whole list: "view_profit,del_row" is gone afterwards, not extended.
    update_user_perms(li, "move_row");
    update_user_sheets(li, "");
    rename_user(li, "lisi");
    // Renaming to a taken name fails. Only li is deleted below, by id, so wang's row has to be the
    // one left.
    QVERIFY_THROWS_EXCEPTION(DbError, rename_user(wang, "lisi"));
    QVERIFY(!get_user("li"));
    got = get_user("lisi");
    QCOMPARE(got->pwd, QString("x"));
    QCOMPARE(got->perms, QString("move_row"));
    QCOMPARE(got->sheets, QString());

    delete_user(li);
    const auto users = fetch_users();
    QCOMPARE(users.size(), std::size_t(1));
    QCOMPARE(users.front().id, wang);
}

void TestRegistry::users_of_a_ledger_that_is_not_sqlite_raise_db_error()
{
    // These bytes lack the SQLite header, so the first read fails. The library's own exception
    // must reach callers as DbError, for reads and for sync_master_row alike.
    write_bytes("Tovalen.db", QByteArray(4096, 'x'));
    QVERIFY_THROWS_EXCEPTION(DbError, fetch_users());
    QVERIFY_THROWS_EXCEPTION(DbError, get_user("admin"));
    QVERIFY_THROWS_EXCEPTION(DbError, sync_master_row("admin", HASH));
}

void TestRegistry::sync_master_row_adds_the_missing_master()
{
    init_db();
    const auto id = sync_master_row("admin", HASH);
    QVERIFY(id);
    const auto row = get_user("admin");
    QCOMPARE(row->id, *id);
    QCOMPARE(row->role, QString("master"));
    QCOMPARE(row->pwd, HASH);
    QCOMPARE(row->perms, QString());
    QCOMPARE(row->sheets, QString());
    // A repeated call with the same hash finds the row, returns its id and adds nothing.
    QCOMPARE(sync_master_row("admin", HASH), id);
    QCOMPARE(fetch_users().size(), std::size_t(1));
}

void TestRegistry::sync_master_row_follows_the_registry_hash()
{
    init_db();
    const auto id = sync_master_row("admin", HASH);
    const QString fresh = hash_password("new1");
    // A different hash is written into the existing row, so the id stays the same and there is
    // still one user.
    QCOMPARE(sync_master_row("admin", fresh), id);
    QCOMPARE(get_user("admin")->pwd, fresh);
    QCOMPARE(fetch_users().size(), std::size_t(1));
}

void TestRegistry::sync_master_row_leaves_a_sub_account_alone()
{
    init_db();
    const qint64 sub = add_user("admin", HASH, ROLE_SUB, "del_row", "2");
    // The name belongs to a sub account, so the result is empty and the row is not promoted. The
    // hash passed in differs from HASH, so an overwrite would show in the checks below.
    QCOMPARE(sync_master_row("admin", hash_password("other")), std::nullopt);
    const auto row = get_user("admin");
    QCOMPARE(row->id, sub);
    QCOMPARE(row->role, QString("sub"));
    QCOMPARE(row->pwd, HASH);
    QCOMPARE(row->perms, QString("del_row"));
    QCOMPARE(row->sheets, QString("2"));
}

void TestRegistry::set_ledger_keeps_only_the_file_name_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("plain") << QStringLiteral("账本-li.db") << QStringLiteral("账本-li.db");
    QTest::newRow("parent folder") << "../outside.db" << "outside.db";
    // Surrounding blanks are trimmed and only the part after the last slash is kept.
    QTest::newRow("absolute") << " /tmp/x/evil.db " << "evil.db";
    // Backslashes separate folders too, even on platforms where Qt would take them as part of a
    // file name.
    QTest::newRow("backslashes") << "..\\..\\evil.db" << "evil.db";
    QTest::newRow("empty") << "" << "Tovalen.db";
    QTest::newRow("blank") << "   " << "Tovalen.db";
}

void TestRegistry::set_ledger_keeps_only_the_file_name()
{
    QFETCH(QString, value);
    QFETCH(QString, chosen);
    QCOMPARE(set_ledger(value), chosen);
    QCOMPARE(ledger_name(), chosen);
    // Whatever was passed in, the resulting path must lie directly in the application folder.
    QCOMPARE(QFileInfo(db_file()).absolutePath(), QFileInfo(m_dir->path()).absoluteFilePath());
}

void TestRegistry::root_clash_finds_accounts_sharing_a_root_data()
{
    QTest::addColumn<QString>("candidate");
    // The name of the account already holding the root; an empty string stands for no clash.
    QTest::addColumn<QString>("clash");
    QTest::newRow("same cleaned name") << "a_b" << "a:b";
    QTest::newRow("other forbidden character") << "a|b" << "a:b";
    // The trailing dot is dropped in cleaning, so "li." and "li" share a root.
    QTest::newRow("trailing dot") << "li." << "li";
    // An account does not clash with itself, although its root is of course the same.
    QTest::newRow("the account itself") << "a:b" << "";
    QTest::newRow("letter case differs") << "LI" << "";
    QTest::newRow("different name") << "ab" << "";
}

void TestRegistry::root_clash_finds_accounts_sharing_a_root()
{
    QFETCH(QString, candidate);
    QFETCH(QString, clash);
    init_reg();
    // Registered with Tovalen.db on purpose of the check: the clash with "a_b" has to come from
    // the account's name, as its ledger file shows no trace of it.
    reg_add("a:b", HASH, "Tovalen.db");
    reg_add("li", HASH, QStringLiteral("账本-li.db"));
    QCOMPARE(root_clash(candidate).value_or(QString()), clash);
}

// Supplies main() with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestRegistry)
#include "test_registry.moc"
