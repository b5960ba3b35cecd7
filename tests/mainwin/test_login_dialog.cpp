/*
 * Drives the login window through its widgets, as a user would, and checks the message boxes, the
 * session, the files and the settings that result. init() gives every run of a test an empty
 * program folder and clears the ledger and account names, which storage keeps for the whole
 * process. Tests that need local accounts make them with create_account(), or with create_books()
 * when records and snapshots are needed too, and then open a fresh window on what was left behind.
 * A BoxCatcher has to exist before the step that raises a message box, since the test reads the
 * box from it afterwards.
 */
#include "support_dialogs.h"
#include "support_service.h"
#include "support_doubles.h"
#include "support_write_protect.h"
#include "../lan/support_slow_master.h"

#include "lan/remote_store.h"
#include "lan/server.h"
#include "mainwin/local_login.h"
#include "mainwin/login_dialog.h"
#include "mainwin/restore_window.h"
#include "mainwin/settings.h"
#include "storage/auth.h"
#include "storage/columns.h"
#include "storage/files.h"
#include "storage/folder_walk.h"
#include "storage/info_io.h"
#include "storage/info_restore.h"
#include "storage/info_sync.h"
#include "storage/ledger_file.h"
#include "storage/paths.h"
#include "storage/records.h"
#include "storage/registry.h"
#include "storage/schema.h"
#include "storage/sheets.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <memory>
#include <thread>

using mainwin::LoginDialog;
using test_support::BoxCatcher;

namespace {

// Settings keys are char constants decoded as UTF-8, so that a key with Chinese characters names
// the same entry here as in the window; fromLatin1 would garble such a key.
QString key(const char* k)
{
    return QString::fromUtf8(k);
}

// Leaves the settings file out, because merely using the window may write it. An empty result
// therefore means that no registry, ledger or data folder was made, and two equal results mean
// that nothing was added, removed or renamed at the top level. Hidden entries count, so a leftover
// temporary file shows up too.
QStringList program_files(const QString& dir)
{
    QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    names.removeAll(QString::fromUtf8(mainwin::SETTINGS_FILE));
    return names;
}

} // namespace

// Qt Test runs the private slots in the order declared and feeds each row of a slot ending in
// _data to the slot of the same name without it. init() and cleanup() run around each row, so a
// row never sees the accounts or files of the one before.
class TestLoginDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void first_start_shows_first_run_page_and_creates_no_file();
    void first_run_refuses_bad_input_and_leaves_window_as_it_was_data();
    void first_run_refuses_bad_input_and_leaves_window_as_it_was();
    void first_account_makes_registry_ledger_and_root();
    void second_account_gets_its_own_ledger_and_root();
    void creation_page_shows_only_confirm_and_back();
    void creation_refuses_taken_names_data();
    void creation_refuses_taken_names();
    void local_login_opens_the_accounts_ledger();
    void local_login_refusals_keep_the_window_data();
    void local_login_refusals_keep_the_window();
    void enter_moves_from_name_to_password_and_logs_in_from_password();
    void remembered_password_is_stored_protected_and_filled_in();
    void unticked_remember_removes_the_remembered_password();
    void choosing_another_name_fills_its_own_password_only();
    void typed_name_is_not_completed_to_another_account();
    void new_name_on_creation_page_is_not_completed_to_a_taken_one();
    void old_shared_password_moves_to_the_last_account_only();
    void auto_login_with_valid_remembered_password();
    void auto_login_with_stale_password_fails_quietly();
    void auto_login_needs_switch_and_local_accounts();
    void damaged_registry_is_rebuilt_and_the_owner_gets_in_data();
    void damaged_registry_is_rebuilt_and_the_owner_gets_in();
    void damaged_ledger_is_set_aside_and_rebuilt_from_snapshots_data();
    void damaged_ledger_is_set_aside_and_rebuilt_from_snapshots();
    void lost_ledger_keeps_its_snapshots_until_restored();
    void ledger_in_use_or_write_protected_is_refused_in_chinese_data();
    void ledger_in_use_or_write_protected_is_refused_in_chinese();
    void sub_account_page_shows_address_row();
    void sub_account_login_failures_are_shown();
    void sub_account_login_shows_the_masters_wait();
    void slow_master_keeps_the_window_drawn();
    void sub_account_only_computer_keeps_no_files();
    void old_size_key_is_removed_and_layout_fixed();
    void header_icon_is_thirty_pixels();
    void no_field_is_squeezed_on_any_page();

private:
    std::unique_ptr<LoginDialog> open_dialog();
    // The window's parts are looked up by object name. A renamed widget still compiles here, but
    // the lookup then gives a null pointer that the tests dereference.
    static QComboBox* name_box(LoginDialog& d) { return d.findChild<QComboBox*>(QStringLiteral("name")); }
    static QLineEdit* edit(LoginDialog& d, const char* name) { return d.findChild<QLineEdit*>(QString::fromLatin1(name)); }
    static QPushButton* button(LoginDialog& d, const char* name)
    {
        return d.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // The row is named by its field's object name. findChild() takes the first form layout it
    // meets, so the window has to keep these rows in that one layout.
    static bool row_shown(LoginDialog& d, const char* field)
    {
        return d.findChild<QFormLayout*>()->isRowVisible(d.findChild<QWidget*>(QString::fromLatin1(field)));
    }
    static QString tip(LoginDialog& d) { return d.findChild<QLabel*>(QStringLiteral("tip"))->text(); }
    // The name goes in first: a change of name can fill in or clear the password, which would undo
    // a password set before it. The confirmation is always written, so leaving the argument out
    // empties that field.
    static void fill(LoginDialog& d, const QString& name, const QString& pwd, const QString& confirm = QString())
    {
        name_box(d)->setEditText(name);
        edit(d, "password")->setText(pwd);
        edit(d, "confirm")->setText(confirm);
    }
    // Creates an account through the window, the way a user does.
    void create_account(const QString& name, const QString& pwd, bool remember = true);
    // "admin" with three records whose folders hold their snapshots.
    void create_books();
    // Reads the ledger of the first account on a computer, the one that gets the default file
    // name; later accounts have a ledger named after them.
    QByteArray ledger_bytes() const { return file_bytes(m_app + QStringLiteral("/Tovalen.db")); }
    // Gives an empty array both for an empty file and for one that can't be opened, so a test that
    // compares contents should first make sure that it has some.
    static QByteArray file_bytes(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static void click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

    // Lives as long as the test object, unlike m_dir, because the environment variable that points
    // to it is set once for the whole run.
    QTemporaryDir m_config;
    // Held by pointer so that init() can replace the folder: assigning a new one deletes the
    // former with everything in it. m_app is its path and is only valid until the next init() or
    // cleanup().
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_app;
};

void TestLoginDialog::initTestCase()
{
    QVERIFY(m_config.isValid());
    // On Linux, Qt looks for the user's configuration under this variable. Setting it before the
    // first window opens keeps the configuration of whoever runs the tests out of them.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

// Also called in the middle of a test that needs a second, empty computer. The program folder is
// switched before the settings are reset, so that the settings used from then on belong to the new
// folder.
void TestLoginDialog::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_app = m_dir->path();
    storage::override_app_dir(m_app);
    mainwin::reset_settings();
    storage::set_ledger(QString());
    storage::set_account(QString());
}

// The settings are dropped first, while the folder they are kept in still exists.
void TestLoginDialog::cleanup()
{
    mainwin::reset_settings();
    m_dir.reset();
}

// Waits for the window to be on screen, because the tests ask for visibility, focus and painting.
// A failure only warns: QVERIFY contains a plain return and can't be used in a function that
// returns a value. Automatic login is not tried here; the tests that want it call auto_login()
// themselves.
std::unique_ptr<LoginDialog> TestLoginDialog::open_dialog()
{
    auto d = std::make_unique<LoginDialog>();
    d->show();
    if (!QTest::qWaitForWindowExposed(d.get()))
        qWarning("login window not exposed");
    return d;
}

// Leaves the new account's ledger and name set in storage, as after a real login, so a test that
// wants the state of a fresh start has to clear both. A failed check in here only leaves this
// helper; the calling test carries on, though it counts as failed.
void TestLoginDialog::create_account(const QString& name, const QString& pwd, bool remember)
{
    BoxCatcher catcher;
    auto d = open_dialog();
    d->findChild<QCheckBox*>(QStringLiteral("remember"))->setChecked(remember);
    // A visible confirmation row right after opening means the first-run page, where the login
    // button itself creates the account. With an account present, the creation page has to be
    // opened first, and its own button does the work.
    const bool first = row_shown(*d, "confirm");
    if (!first)
        click(button(*d, "create"));
    fill(*d, name, pwd, pwd);
    click(first ? button(*d, "login") : button(*d, "confirm_create"));
    QCOMPARE(d->result(), int(QDialog::Accepted));
    QVERIFY(catcher.boxes.isEmpty());
    // The next window must work from what the login saved, not from the settings object this
    // window used.
    mainwin::reset_settings();
}

// On a computer without accounts, neither opening the window nor trying the automatic login may
// leave anything behind. The list of files is therefore compared last, after both have happened.
void TestLoginDialog::first_start_shows_first_run_page_and_creates_no_file()
{
    auto d = open_dialog();
    QCOMPARE(name_box(*d)->currentText(), QStringLiteral("admin"));
    QVERIFY(row_shown(*d, "confirm"));
    QVERIFY(!row_shown(*d, "address"));
    QVERIFY(button(*d, "login")->isVisible());
    QVERIFY(button(*d, "login")->isDefault());
    QVERIFY(button(*d, "create")->isVisible());
    QVERIFY(!button(*d, "confirm_create")->isVisible());
    QVERIFY(!button(*d, "back")->isVisible());
    QVERIFY(button(*d, "quit")->isVisible());
    QCOMPARE(edit(*d, "password")->placeholderText(), QStringLiteral("密码至少 4 位"));
    QCOMPARE(edit(*d, "confirm")->placeholderText(), QStringLiteral("再输一遍，防敲错"));
    QVERIFY(tip(*d).startsWith(QStringLiteral("第一次使用：")));
    QVERIFY(!d->auto_login());
    QCOMPARE(program_files(m_app), QStringList());
}

// An empty focus column means that the row makes no claim about where the cursor ends up. Plain
// literals streamed into a QString column are converted from UTF-8, so the Chinese texts arrive
// intact.
void TestLoginDialog::first_run_refuses_bad_input_and_leaves_window_as_it_was_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pwd");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("focus");

    QTest::newRow("empty name") << "" << "abcd" << "abcd" << "登录不了" << "请填用户名" << "";
    QTest::newRow("blank inside name") << "a b" << "abcd" << "abcd" << "登录不了" << "用户名中间不能有空格" << "";
    QTest::newRow("empty password") << "admin" << "" << "" << "登录不了" << "请填密码" << "";
    // Three characters are one short of the minimum of four. Password and confirmation agree, so
    // only the length can be the cause of the refusal.
    QTest::newRow("short password") << "admin" << "abc" << "abc" << "密码不合要求" << "密码至少要 4 位"
                                    << "password";
    QTest::newRow("empty confirmation") << "admin" << "abcd" << "" << "还差一步"
                                        << "请在「确认密码」里把密码再输一遍（防敲错）"
                                        << "confirm";
    // "abcd" against "abcd " differs only in the blank at the end. The row pins down that
    // passwords are compared as typed, without trimming.
    QTest::newRow("extra blank in confirmation")
        << "admin" << "abcd" << "abcd " << "两次密码不一样"
        << "「确认密码」要和上面那行一模一样；密码框看不见字，多敲的空格也算不一样，请重新输一遍" << "";
    QTest::newRow("other confirmation") << "admin" << "abcd" << "abce" << "两次密码不一样"
                                        << "「确认密码」要和上面那行一模一样；密码框看不见字，多敲的空格也算不一样，请重新输一遍"
                                        << "";
}

void TestLoginDialog::first_run_refuses_bad_input_and_leaves_window_as_it_was()
{
    QFETCH(QString, name);
    QFETCH(QString, pwd);
    QFETCH(QString, confirm);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, focus);

    BoxCatcher catcher;
    auto d = open_dialog();
    fill(*d, name, pwd, confirm);
    click(button(*d, "login"));

    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].title, title);
    QCOMPARE(catcher.boxes[0].text, text);
    QVERIFY(d->isVisible());
    // Rejected is 0, which is also the result of a dialog that hasn't finished. It is the
    // visibility check above that tells a window still open from one that was closed.
    QCOMPARE(d->result(), int(QDialog::Rejected));
    QVERIFY(!d->session());
    QCOMPARE(name_box(*d)->currentText(), name);
    QCOMPARE(edit(*d, "password")->text(), pwd);
    QCOMPARE(edit(*d, "confirm")->text(), confirm);
    // focusWidget() of the dialog gives the child that has or would get the focus, so the check
    // does not depend on the window being the active one.
    if (!focus.isEmpty())
        QCOMPARE(d->focusWidget(), edit(*d, focus.toLatin1().constData()));
    QCOMPARE(program_files(m_app), QStringList());
}

// Follows one first login through everything it has to leave behind: the registry, the ledger, the
// data folder, the names set in storage and the settings. The password has a blank in the middle,
// which is allowed there although a user name may not have one.
void TestLoginDialog::first_account_makes_registry_ledger_and_root()
{
    BoxCatcher catcher;
    auto d = open_dialog();
    fill(*d, QStringLiteral("admin"), QStringLiteral("pass 1"), QStringLiteral("pass 1"));
    click(button(*d, "login"));

    QVERIFY(catcher.boxes.isEmpty());
    QCOMPARE(d->result(), int(QDialog::Accepted));
    QVERIFY(d->session());
    QCOMPARE(d->session()->name, QStringLiteral("admin"));
    QVERIFY(d->session()->is_master());
    QVERIFY(d->store());
    QVERIFY(!d->store()->is_remote());

    QVERIFY(QFileInfo(m_app + QStringLiteral("/账号.db")).isFile());
    QVERIFY(QFileInfo(m_app + QStringLiteral("/Tovalen.db")).isFile());
    QVERIFY(QFileInfo(m_app + QStringLiteral("/admin-资料")).isDir());
    QCOMPARE(storage::ledger_name(), QStringLiteral("Tovalen.db"));
    QCOMPARE(storage::account_name(), QStringLiteral("admin"));

    // Kept beyond the block so that the registry's hash can be compared with the one in the
    // ledger. The braces close the first database before the second is opened.
    QString hash;
    {
        SQLite::Database reg((m_app + QStringLiteral("/账号.db")).toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement q(reg, "SELECT name, pwd, ledger, created FROM accounts");
        QVERIFY(q.executeStep());
        QCOMPARE(QString::fromStdString(q.getColumn(0).getString()), QStringLiteral("admin"));
        hash = QString::fromStdString(q.getColumn(1).getString());
        QCOMPARE(QString::fromStdString(q.getColumn(2).getString()), QStringLiteral("Tovalen.db"));
        QVERIFY(!q.getColumn(3).getString().empty());
        // A second step without a row proves that there is exactly one account.
        QVERIFY(!q.executeStep());
    }
    QVERIFY(hash.startsWith(QStringLiteral("sha256$120000$")));
    QVERIFY(storage::verify_password(QStringLiteral("pass 1"), hash));
    {
        SQLite::Database ledger((m_app + QStringLiteral("/Tovalen.db")).toStdString(), SQLite::OPEN_READONLY);
        // COALESCE makes NULL and an empty text look alike, so the checks below accept either for
        // a master without special permissions or sheets.
        SQLite::Statement q(ledger, "SELECT name, pwd, role, COALESCE(perms, ''), COALESCE(sheets, '') FROM users");
        QVERIFY(q.executeStep());
        QCOMPARE(QString::fromStdString(q.getColumn(0).getString()), QStringLiteral("admin"));
        // The same string is expected, not just a second hash that accepts the same password:
        // ledger and registry hold one hash between them.
        QCOMPARE(QString::fromStdString(q.getColumn(1).getString()), hash);
        QCOMPARE(QString::fromStdString(q.getColumn(2).getString()), QStringLiteral("master"));
        QCOMPARE(QString::fromStdString(q.getColumn(3).getString()), QString());
        QCOMPARE(QString::fromStdString(q.getColumn(4).getString()), QString());
        QVERIFY(!q.executeStep());
    }

    QSettings ini(m_app + QStringLiteral("/界面设置.ini"), QSettings::IniFormat);
    QCOMPARE(ini.value(key(mainwin::KEY_LAST_USER)).toString(), QStringLiteral("admin"));
    QCOMPARE(ini.value(key(mainwin::KEY_LAST_MODE)).toString(), QStringLiteral("主账号"));
    QCOMPARE(ini.value(key(mainwin::KEY_REMEMBER_PWD)).toString(), QStringLiteral("是"));
    QVERIFY(ini.contains(mainwin::master_pwd_key(QStringLiteral("admin"))));

    // Done: further clicks change nothing.
    click(button(*d, "login"));
    QVERIFY(catcher.boxes.isEmpty());
}

// The first account keeps the default ledger name, while the second gets files named after itself:
// 小王 becomes 账本-小王.db and the folder 小王-资料. The new ledger has to name its own owner as its only
// master.
void TestLoginDialog::second_account_gets_its_own_ledger_and_root()
{
    create_account(QStringLiteral("admin"), QStringLiteral("1234"));
    create_account(QStringLiteral("小王"), QStringLiteral("5678"));

    QVERIFY(QFileInfo(m_app + QStringLiteral("/账本-小王.db")).isFile());
    QVERIFY(QFileInfo(m_app + QStringLiteral("/小王-资料")).isDir());
    QCOMPARE(storage::ledger_name(), QStringLiteral("账本-小王.db"));
    const auto accounts = storage::reg_list();
    QCOMPARE(accounts.size(), std::size_t(2));
    QCOMPARE(accounts[0].name, QStringLiteral("admin"));
    QCOMPARE(accounts[1].name, QStringLiteral("小王"));
    QCOMPARE(accounts[1].ledger, QStringLiteral("账本-小王.db"));

    SQLite::Database ledger((m_app + QStringLiteral("/账本-小王.db")).toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement q(ledger, "SELECT name, role FROM users");
    QVERIFY(q.executeStep());
    QCOMPARE(QString::fromStdString(q.getColumn(0).getString()), QStringLiteral("小王"));
    QCOMPARE(QString::fromStdString(q.getColumn(1).getString()), QStringLiteral("master"));
    QVERIFY(!q.executeStep());

    // The first account's ledger did not get the second one.
    SQLite::Database first((m_app + QStringLiteral("/Tovalen.db")).toStdString(), SQLite::OPEN_READONLY);
    QCOMPARE(first.execAndGet("SELECT COUNT(*) FROM users").getInt(), 1);
}

void TestLoginDialog::creation_page_shows_only_confirm_and_back()
{
    create_account(QStringLiteral("admin"), QStringLiteral("1234"));
    auto d = open_dialog();
    QVERIFY(!row_shown(*d, "confirm"));
    QVERIFY(tip(*d).startsWith(QStringLiteral("各记各的账")));
    QCOMPARE(edit(*d, "password")->placeholderText(), QString());

    click(button(*d, "create"));
    QVERIFY(row_shown(*d, "confirm"));
    QVERIFY(button(*d, "confirm_create")->isVisible());
    QVERIFY(button(*d, "confirm_create")->isDefault());
    QVERIFY(button(*d, "back")->isVisible());
    QVERIFY(!button(*d, "login")->isVisible());
    QVERIFY(!button(*d, "create")->isVisible());
    // The creation page starts empty although admin's name and password were remembered and filled
    // in a moment ago; otherwise the user would be offered a name that is already taken.
    QCOMPARE(name_box(*d)->currentText(), QString());
    QCOMPARE(edit(*d, "password")->text(), QString());
    QCOMPARE(name_box(*d)->lineEdit()->placeholderText(), QStringLiteral("起一个这台电脑上还没用过的名字"));
    QVERIFY(tip(*d).startsWith(QStringLiteral("新建本机账号")));
    // The box itself is expected, not its line edit, because the editor of an editable combo box
    // passes the focus on to the box.
    QCOMPARE(d->focusWidget(), name_box(*d));

    click(button(*d, "back"));
    QVERIFY(!row_shown(*d, "confirm"));
    QVERIFY(button(*d, "login")->isVisible());
    QVERIFY(!button(*d, "back")->isVisible());
    // Going back fills the page again from the remembered login, so the blanks set for the
    // creation page are not kept.
    QCOMPARE(name_box(*d)->currentText(), QStringLiteral("admin"));
    QCOMPARE(edit(*d, "password")->text(), QStringLiteral("1234"));

    // Switching the mode leaves the creation page too.
    click(button(*d, "create"));
    d->findChild<QRadioButton*>(QStringLiteral("sub_mode"))->click();
    d->findChild<QRadioButton*>(QStringLiteral("local_mode"))->click();
    QVERIFY(!row_shown(*d, "confirm"));
    QVERIFY(button(*d, "login")->isVisible());
}

void TestLoginDialog::creation_refuses_taken_names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("registered name") << "admin" << "用户名重复"
                                     << "这台电脑上已经有叫「admin」的账号了，换名字或直接登录";
    // "admin." is not registered, so the check for a taken name lets it pass. It would still use
    // the folder admin-资料, and two accounts must not share one; hence a refusal of its own.
    QTest::newRow("same folder") << "admin." << "建不了"
                                 << "这台电脑上的账号「admin」用的资料夹也叫「admin-资料」，换一个名字";
    // Two blanks count as no name at all, so the text is the same as for an empty field.
    QTest::newRow("empty name") << "  " << "建不了" << "请填用户名";
}

void TestLoginDialog::creation_refuses_taken_names()
{
    QFETCH(QString, name);
    QFETCH(QString, title);
    QFETCH(QString, text);
    create_account(QStringLiteral("admin"), QStringLiteral("1234"));

    BoxCatcher catcher;
    auto d = open_dialog();
    click(button(*d, "create"));
    fill(*d, name, QStringLiteral("abcd"), QStringLiteral("abcd"));
    click(button(*d, "confirm_create"));

    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].title, title);
    QCOMPARE(catcher.boxes[0].text, text);
    QCOMPARE(d->result(), int(QDialog::Rejected));
    QCOMPARE(name_box(*d)->currentText(), name);
    // A refused creation must stop before it writes: the registry still has one account, and no
    // ledger file named after an account has appeared.
    QCOMPARE(storage::reg_list().size(), std::size_t(1));
    QCOMPARE(QDir(m_app).entryList({ QStringLiteral("账本-*") }), QStringList());
}

void TestLoginDialog::local_login_opens_the_accounts_ledger()
{
    create_account(QStringLiteral("admin"), QStringLiteral("1234"));
    create_account(QStringLiteral("bob"), QStringLiteral("5678"));
    // Clears what create_account() left set, so that the names checked at the end can only come
    // from this login.
    storage::set_ledger(QString());
    storage::set_account(QString());

    BoxCatcher catcher;
    auto d = open_dialog();
    QCOMPARE(name_box(*d)->count(), 2);
    QCOMPARE(name_box(*d)->itemText(0), QStringLiteral("admin"));
    // bob logged in last, so the window opens on bob. The login is then made as admin, which shows
    // that the ledger follows the name in the box and not the last account.
    QCOMPARE(name_box(*d)->currentText(), QStringLiteral("bob"));
    fill(*d, QStringLiteral("admin"), QStringLiteral("1234"));
    click(button(*d, "login"));

    QVERIFY(catcher.boxes.isEmpty());
    QCOMPARE(d->result(), int(QDialog::Accepted));
    QCOMPARE(d->session()->name, QStringLiteral("admin"));
    QCOMPARE(storage::ledger_name(), QStringLiteral("Tovalen.db"));
    QCOMPARE(storage::account_name(), QStringLiteral("admin"));
    QCOMPARE(storage::reg_list().size(), std::size_t(2));
}

void TestLoginDialog::local_login_refusals_keep_the_window_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pwd");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // The end of the message is shared by the rows for an unknown name; each row puts the name it
    // typed in front, so the box has to repeat the name exactly as typed.
    const QString unknown = QStringLiteral("」这个账号。\n用户名区分大小写；另一个人请点「新建账号」建他自己那本账；\n子账号请选「连主账号」。");
    QTest::newRow("unknown account") << "carol" << "1234" << "登录不了"
                                     << QStringLiteral("这台电脑上没有「carol") + unknown;
    // Only the first letter differs from the registered "admin". The box has to say that there is
    // no such account, rather than log in or complain about the password.
    QTest::newRow("other letter case") << "Admin" << "1234" << "登录不了"
                                       << QStringLiteral("这台电脑上没有「Admin") + unknown;
    QTest::newRow("wrong password") << "admin" << "12345" << "密码不对" << "再输一次试试（密码区分大小写）";
    // The account is made with "abcd", so this row fails on letter case alone.
    QTest::newRow("password in other case") << "admin" << "ABCD" << "密码不对" << "再输一次试试（密码区分大小写）";
    QTest::newRow("empty password") << "admin" << "" << "登录不了" << "请填密码";
    QTest::newRow("empty name") << "" << "abcd" << "登录不了" << "请填用户名";
}

// A refusal has to leave the user where they were, with one box, the window open, no session and
// both fields as typed, so that a slip can be corrected without typing everything again.
void TestLoginDialog::local_login_refusals_keep_the_window()
{
    QFETCH(QString, name);
    QFETCH(QString, pwd);
    QFETCH(QString, title);
    QFETCH(QString, text);
    create_account(QStringLiteral("admin"), QStringLiteral("abcd"));

    BoxCatcher catcher;
    auto d = open_dialog();
    fill(*d, name, pwd);
    click(button(*d, "login"));

    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].title, title);
    QCOMPARE(catcher.boxes[0].text, text);
    QVERIFY(d->isVisible());
    QVERIFY(!d->session());
    QCOMPARE(name_box(*d)->currentText(), name);
    QCOMPARE(edit(*d, "password")->text(), pwd);
}

// The first-run page is used here, where the name is already filled in and the password is empty.
// Return therefore moves on from the name, is refused once in the empty password field, and at
// last creates the account from the confirmation field.
void TestLoginDialog::enter_moves_from_name_to_password_and_logs_in_from_password()
{
    BoxCatcher catcher;
    auto d = open_dialog();
    name_box(*d)->lineEdit()->setFocus();
    // Where a keyboard's Return goes: the focus widget, the box that is its editor's proxy.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(d->focusWidget(), edit(*d, "password"));
    QVERIFY(catcher.boxes.isEmpty());

    // One box only: the dialog's default button must not fire as well.
    QTest::keyClick(edit(*d, "password"), Qt::Key_Return);
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].text, QStringLiteral("请填密码"));
    // The later check for an empty list must only see boxes raised after this point.
    catcher.boxes.clear();

    QTest::keyClicks(edit(*d, "password"), QStringLiteral("abcd"));
    QTest::keyClicks(edit(*d, "confirm"), QStringLiteral("abcd"));
    QTest::keyClick(edit(*d, "confirm"), Qt::Key_Return);
    QVERIFY(catcher.boxes.isEmpty());
    QCOMPARE(d->result(), int(QDialog::Accepted));
    QCOMPARE(storage::reg_list().size(), std::size_t(1));
}

void TestLoginDialog::remembered_password_is_stored_protected_and_filled_in()
{
    const QString pwd = QStringLiteral("s3cret-密码");
    create_account(QStringLiteral("admin"), pwd);

    // The file itself is read as bytes. Another QSettings object in the same process would also
    // show values that have not been written out yet, and would say nothing about how they look on
    // disk.
    QFile ini(m_app + QStringLiteral("/界面设置.ini"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray raw = ini.readAll();
    // Only the ASCII part of the password is looked for, because it would stand in the file
    // unchanged however the Chinese characters were written.
    QVERIFY(!raw.contains("s3cret"));
    QSettings settings(ini.fileName(), QSettings::IniFormat);
    const QString stored = settings.value(mainwin::master_pwd_key(QStringLiteral("admin"))).toString();
    QVERIFY(!stored.isEmpty());
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]+$")).match(stored).hasMatch());
    // Hex digits alone would prove little; reading the value back shows that the stored text
    // really yields the password, including its Chinese part.
    QCOMPARE(storage::load_secret(stored), pwd);

    auto d = open_dialog();
    QCOMPARE(name_box(*d)->currentText(), QStringLiteral("admin"));
    QCOMPARE(edit(*d, "password")->text(), pwd);
}

// Logging in with the box unticked deletes the stored password and records the choice itself, so
// the next window opens unticked with the name filled in and the password empty.
void TestLoginDialog::unticked_remember_removes_the_remembered_password()
{
    create_account(QStringLiteral("admin"), QStringLiteral("1234"));
    {
        BoxCatcher catcher;
        auto d = open_dialog();
        d->findChild<QCheckBox*>(QStringLiteral("remember"))->setChecked(false);
        click(button(*d, "login"));
        QVERIFY(catcher.boxes.isEmpty());
        QCOMPARE(d->result(), int(QDialog::Accepted));
    }
    // Drops the settings object of the first window, so that the next one starts from what was
    // saved.
    mainwin::reset_settings();
    QSettings ini(m_app + QStringLiteral("/界面设置.ini"), QSettings::IniFormat);
    QVERIFY(!ini.contains(mainwin::master_pwd_key(QStringLiteral("admin"))));
    QCOMPARE(ini.value(key(mainwin::KEY_REMEMBER_PWD)).toString(), QStringLiteral("否"));

    auto d = open_dialog();
    QVERIFY(!d->findChild<QCheckBox*>(QStringLiteral("remember"))->isChecked());
    QCOMPARE(name_box(*d)->currentText(), QStringLiteral("admin"));
    QCOMPARE(edit(*d, "password")->text(), QString());
}

void TestLoginDialog::choosing_another_name_fills_its_own_password_only()
{
    create_account(QStringLiteral("admin"), QStringLiteral("1111"));
    create_account(QStringLiteral("bob"), QStringLiteral("2222"));
    // carol logs in with the box unticked. That must not touch what is stored for admin and bob,
    // whose passwords are expected further down.
    create_account(QStringLiteral("carol"), QStringLiteral("3333"), false);

    auto d = open_dialog();
    // carol's login left the choice switched off. It is ticked again here so that the window fills
    // in passwords at all.
    d->findChild<QCheckBox*>(QStringLiteral("remember"))->setChecked(true);
    QComboBox* names = name_box(*d);
    names->setCurrentIndex(names->findText(QStringLiteral("admin")));
    QCOMPARE(edit(*d, "password")->text(), QStringLiteral("1111"));
    names->setCurrentIndex(names->findText(QStringLiteral("bob")));
    QCOMPARE(edit(*d, "password")->text(), QStringLiteral("2222"));
    // No remembered password: bob's must not stay under carol's name.
    names->setCurrentIndex(names->findText(QStringLiteral("carol")));
    QCOMPARE(edit(*d, "password")->text(), QString());
    // A password the user typed stays.
    edit(*d, "password")->setText(QStringLiteral("typed"));
    // "dave" has no account and nothing stored. Only a password that the window filled in may be
    // cleared on a change of name, not one from the user.
    names->setEditText(QStringLiteral("dave"));
    QCOMPARE(edit(*d, "password")->text(), QStringLiteral("typed"));
}

// Types over the name box the way a user does, in an active window (inline
// completion works only there).
static void type_name(LoginDialog& d, QComboBox* names, const QString& text)
{
    d.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QTest::mouseClick(names->lineEdit(), Qt::LeftButton);
    // Selects the old name, so that the first key replaces it; without this the text would be
    // inserted into the name already there.
    QTest::keyClick(names->lineEdit(), Qt::Key_A, Qt::ControlModifier);
    // The keys arrive one by one, as completion works on typing. Setting the text in one go, as
    // fill() does, would not put it to the test.
    QTest::keyClicks(names->lineEdit(), text);
}

// "ad" used to become "admin", with admin's remembered password filled in,
// and the login went into admin's ledger.
void TestLoginDialog::typed_name_is_not_completed_to_another_account()
{
    create_account(QStringLiteral("admin"), QStringLiteral("1111"));
    // "ad" is the beginning of "admin", the case in which completion would offer the longer name.
    // No password is remembered for it, so any text in the password field would have to be
    // admin's.
    create_account(QStringLiteral("ad"), QStringLiteral("2222"), false);
    BoxCatcher catcher;
    auto d = open_dialog();
    d->findChild<QCheckBox*>(QStringLiteral("remember"))->setChecked(true);
    type_name(*d, name_box(*d), QStringLiteral("ad"));
    QCOMPARE(name_box(*d)->currentText(), QStringLiteral("ad"));
    // The drop-down still offers every name.
    QCOMPARE(name_box(*d)->count(), 2);
    QCOMPARE(edit(*d, "password")->text(), QString());
    QTest::keyClick(name_box(*d)->lineEdit(), Qt::Key_Return);
    QTest::keyClicks(edit(*d, "password"), QStringLiteral("2222"));
    QTest::keyClick(edit(*d, "password"), Qt::Key_Return);
    QVERIFY(catcher.boxes.isEmpty());
    QCOMPARE(d->result(), int(QDialog::Accepted));
    // The session decides: the right name in the box would not help if the login had gone into
    // admin's account.
    QCOMPARE(d->session()->name, QStringLiteral("ad"));
}

void TestLoginDialog::new_name_on_creation_page_is_not_completed_to_a_taken_one()
{
    // With "admin" taken, a completion of "ad" would turn the new name into one that the creation
    // refuses. That would show up as a caught box and a single registered account.
    create_account(QStringLiteral("admin"), QStringLiteral("1111"));
    BoxCatcher catcher;
    auto d = open_dialog();
    click(button(*d, "create"));
    type_name(*d, name_box(*d), QStringLiteral("ad"));
    QCOMPARE(name_box(*d)->currentText(), QStringLiteral("ad"));
    QTest::keyClick(name_box(*d)->lineEdit(), Qt::Key_Return);
    QTest::keyClicks(edit(*d, "password"), QStringLiteral("abcd"));
    QTest::keyClicks(edit(*d, "confirm"), QStringLiteral("abcd"));
    QTest::keyClick(edit(*d, "confirm"), Qt::Key_Return);
    QVERIFY(catcher.boxes.isEmpty());
    QCOMPARE(d->result(), int(QDialog::Accepted));
    QCOMPARE(storage::reg_list().size(), std::size_t(2));
    QCOMPARE(d->session()->name, QStringLiteral("ad"));
}

void TestLoginDialog::old_shared_password_moves_to_the_last_account_only()
{
    create_account(QStringLiteral("admin"), QStringLiteral("1111"), false);
    create_account(QStringLiteral("bob"), QStringLiteral("2222"), false);
    {
        // Builds the older layout of the settings by hand: one shared password, no password per
        // account, and admin as the last user. Both accounts were made without remembering, so the
        // new keys don't exist yet.
        QSettings& s = mainwin::get_settings();
        s.setValue(key(mainwin::KEY_REMEMBER_PWD), QStringLiteral("是"));
        s.setValue(key(mainwin::KEY_LAST_USER), QStringLiteral("admin"));
        s.setValue(key(mainwin::KEY_OLD_MASTER_PWD), storage::save_secret(QStringLiteral("1111")));
        mainwin::flush_settings();
    }
    auto d = open_dialog();
    QCOMPARE(name_box(*d)->currentText(), QStringLiteral("admin"));
    QCOMPARE(edit(*d, "password")->text(), QStringLiteral("1111"));
    name_box(*d)->setEditText(QStringLiteral("bob"));
    // The shared password belonged to whoever logged in last. Offering it under bob's name would
    // hand him admin's password.
    QCOMPARE(edit(*d, "password")->text(), QString());

    QSettings ini(m_app + QStringLiteral("/界面设置.ini"), QSettings::IniFormat);
    // The move must be complete: the old key is gone, admin's own key holds the password, and no
    // copy exists for bob.
    QVERIFY(!ini.contains(key(mainwin::KEY_OLD_MASTER_PWD)));
    QCOMPARE(storage::load_secret(ini.value(mainwin::master_pwd_key(QStringLiteral("admin"))).toString()),
             QStringLiteral("1111"));
    QVERIFY(!ini.contains(mainwin::master_pwd_key(QStringLiteral("bob"))));
}

// The window is never shown here, since the automatic login runs without it. bob was the last to
// log in, so his ledger has to be opened and not that of the first account.
void TestLoginDialog::auto_login_with_valid_remembered_password()
{
    create_account(QStringLiteral("admin"), QStringLiteral("1111"));
    create_account(QStringLiteral("bob"), QStringLiteral("2222"));
    mainwin::write_switch(key(mainwin::KEY_AUTO_LOGIN), true);
    storage::set_ledger(QString());

    BoxCatcher catcher;
    LoginDialog d;
    QVERIFY(d.auto_login());
    QVERIFY(catcher.boxes.isEmpty());
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QCOMPARE(d.session()->name, QStringLiteral("bob"));
    QVERIFY(d.session()->is_master());
    QCOMPARE(storage::ledger_name(), QStringLiteral("账本-bob.db"));
}

void TestLoginDialog::auto_login_with_stale_password_fails_quietly()
{
    create_account(QStringLiteral("admin"), QStringLiteral("1111"));
    mainwin::write_switch(key(mainwin::KEY_AUTO_LOGIN), true);
    // The password was changed elsewhere since it was remembered.
    storage::reg_set_pwd(QStringLiteral("admin"), storage::hash_password(QStringLiteral("9999")));

    BoxCatcher catcher;
    LoginDialog d;
    QVERIFY(!d.auto_login());
    // Lets the event loop run for a moment, so that a box put off until after auto_login() returns
    // would be caught as well.
    QTest::qWait(50);
    QVERIFY(catcher.boxes.isEmpty());
    QVERIFY(!d.session());
    QCOMPARE(name_box(d)->currentText(), QStringLiteral("admin"));
    // The window still offers the remembered name and password, although the password no longer
    // fits; a failed silent login leaves both fields filled.
    QCOMPARE(edit(d, "password")->text(), QStringLiteral("1111"));
}

void TestLoginDialog::auto_login_needs_switch_and_local_accounts()
{
    create_account(QStringLiteral("admin"), QStringLiteral("1111"));
    {
        LoginDialog d;
        QVERIFY(!d.auto_login()); // switch off by default
    }
    // A computer without local accounts never logs in by itself, not even as a sub-account.
    init();
    QSettings& s = mainwin::get_settings();
    s.setValue(key(mainwin::KEY_AUTO_LOGIN), QStringLiteral("是"));
    s.setValue(key(mainwin::KEY_LAST_MODE), QStringLiteral("子账号"));
    s.setValue(key(mainwin::KEY_LAST_SUB), QStringLiteral("zhang"));
    s.setValue(key(mainwin::KEY_LAST_SERVER), QStringLiteral("127.0.0.1:1"));
    s.setValue(key(mainwin::KEY_SUB_PWD), storage::save_secret(QStringLiteral("1234")));
    BoxCatcher catcher;
    LoginDialog d;
    QVERIFY(!d.auto_login());
    QVERIFY(catcher.boxes.isEmpty());
}

// Covers three ways in which the registry can be unusable: no database at all, a table of the
// right name with the wrong columns, and a sound database that has no accounts table.
void TestLoginDialog::damaged_registry_is_rebuilt_and_the_owner_gets_in_data()
{
    QTest::addColumn<QString>("sql");
    // No SQL: the file is text, no database at all.
    QTest::newRow("not a database") << QString();
    QTest::newRow("accounts without its columns") << QStringLiteral("CREATE TABLE accounts (who TEXT, secret TEXT)");
    QTest::newRow("tables of another program") << QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)");
}

void TestLoginDialog::damaged_registry_is_rebuilt_and_the_owner_gets_in()
{
    QFETCH(QString, sql);
    create_account(QStringLiteral("admin"), QStringLiteral("1234"));
    storage::set_ledger(QString());
    storage::set_account(QString());
    const QString reg_path = m_app + QStringLiteral("/账号.db");
    if (sql.isEmpty()) {
        QFile reg(reg_path);
        QVERIFY(reg.open(QIODevice::WriteOnly | QIODevice::Truncate));
        reg.write(QByteArray("this is not a database, just text that pretends\n").repeated(100));
    } else {
        QVERIFY(QFile::remove(reg_path));
        SQLite::Database db(reg_path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(sql.toStdString());
    }
    // Kept to compare later: the damaged file has to survive under its new name byte for byte, so
    // that nothing in it is lost by the rebuilding.
    const QByteArray damaged = file_bytes(reg_path);
    QVERIFY(!damaged.isEmpty());

    // Created before the window, because the box about the registry comes up while the window is
    // being opened.
    BoxCatcher catcher;
    auto d = open_dialog();
    QCOMPARE(catcher.titles(), QStringList { QStringLiteral("账号登记簿坏了") });
    const QStringList aside = QDir(m_app).entryList({ QStringLiteral("账号.损坏-*.db") });
    QCOMPARE(aside.size(), 1);
    QVERIFY2(catcher.boxes[0].text.contains(aside[0]), qPrintable(catcher.boxes[0].text));
    QCOMPARE(file_bytes(m_app + u'/' + aside[0]), damaged);

    // The ordinary login page, with the account the ledger names.
    QVERIFY(!row_shown(*d, "confirm"));
    // The rebuilt registry takes the account from the ledger, whose master row carries the name
    // and the password hash. That is why the old password works below.
    QCOMPARE(name_box(*d)->count(), 1);
    fill(*d, QStringLiteral("admin"), QStringLiteral("1234"));
    click(button(*d, "login"));
    // Still the one box from opening; the login itself had nothing to report.
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(d->result(), int(QDialog::Accepted));
    QCOMPARE(storage::ledger_name(), QStringLiteral("Tovalen.db"));
}

void TestLoginDialog::create_books()
{
    create_account(QStringLiteral("admin"), QStringLiteral("1234"));
    // front() relies on a new ledger having a sheet from the start; with an empty list it would be
    // undefined behaviour.
    const qint64 sheet = storage::fetch_sheets().front().id;
    for (const QString& customer : { QStringLiteral("张三"), QStringLiteral("李四"), QStringLiteral("王五") }) {
        // A row has one slot for each field, indexed by the column constants. Only date and
        // customer are set; the other slots stay default values.
        std::vector<storage::Value> values(storage::FIELD_COUNT);
        values[size_t(storage::COL_DATE)] = storage::Value(QStringLiteral("2026-3-7"));
        values[size_t(storage::COL_CUSTOMER)] = storage::Value(customer);
        storage::insert_row(values, sheet);
    }
    // Writes the snapshots into the record folders. It has to run while the ledger is still set,
    // hence before the two lines that bring back the state of a fresh start.
    storage::sync_all_info();
    storage::set_ledger(QString());
    storage::set_account(QString());
}

// The column holds a word for the kind of damage; the test makes the damaged bytes itself from a
// good ledger, so each row starts from real books.
void TestLoginDialog::damaged_ledger_is_set_aside_and_rebuilt_from_snapshots_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("not a database") << QStringLiteral("text");
    QTest::newRow("cut short") << QStringLiteral("cut");
    QTest::newRow("pages overwritten") << QStringLiteral("pages");
    // What a failed copy or a sync tool leaves: it opened as empty books.
    QTest::newRow("no bytes at all") << QStringLiteral("empty");
}

// The way it was: "这本账打不开：database disk image is malformed", and the
// restore that exists for this case could only be reached from inside.
void TestLoginDialog::damaged_ledger_is_set_aside_and_rebuilt_from_snapshots()
{
    QFETCH(QString, damage);
    create_books();
    QByteArray bytes = ledger_bytes();
    // Makes sure that the damage below is real: with at least four blocks of 4096 bytes, cutting
    // to two loses half of the file or more, and overwriting from the second block on hits at
    // least three.
    QVERIFY(bytes.size() >= 4 * 4096);
    if (damage == QLatin1String("text"))
        bytes = QByteArray("not a ledger at all\n").repeated(500);
    else if (damage == QLatin1String("cut"))
        bytes.truncate(2 * 4096);
    else if (damage == QLatin1String("empty"))
        bytes.clear();
    else
        bytes = bytes.left(4096) + QByteArray(bytes.size() - 4096, '\x55');
    {
        QFile ledger(m_app + QStringLiteral("/Tovalen.db"));
        QVERIFY(ledger.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(ledger.write(bytes), bytes.size());
    }
    // The new ledger's master row must end up with this hash, so that the owner's password stays
    // as it was.
    const QString hash = storage::reg_get(QStringLiteral("admin"))->pwd;
    const QStringList before = program_files(m_app);

    BoxCatcher catcher(QStringLiteral("确定恢复"));
    // A silent login leaves the file for the owner to see, although the
    // remembered password is right; a wrong password gets the usual refusal.
    mainwin::write_switch(key(mainwin::KEY_AUTO_LOGIN), true);
    auto d = open_dialog();
    QVERIFY(!d->auto_login());
    fill(*d, QStringLiteral("admin"), QStringLiteral("12345"));
    click(button(*d, "login"));
    QCOMPARE(catcher.titles(), QStringList { QStringLiteral("密码不对") });
    // Neither the silent attempt nor the wrong password may set the ledger aside: the files are
    // the same ones, and the damaged one has not changed by a byte.
    QCOMPARE(program_files(m_app), before);
    QCOMPARE(ledger_bytes(), bytes);
    catcher.boxes.clear();

    QString state;
    QStringList aside;
    std::vector<storage::UserRow> users;
    // The login click further down does not return while the restore window is open, so the test
    // can't act after it. This timer fires inside that window's event loop, looks for it every 20
    // ms and presses its buttons.
    QTimer watch;
    watch.setInterval(20);
    connect(&watch, &QTimer::timeout, this, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* restore = qobject_cast<mainwin::RestoreDialog*>(w);
            if (!restore || !restore->isVisible())
                continue;
            // Stopped before anything is clicked. The clicks open message boxes with event loops
            // of their own, in which the timer would otherwise fire again on the same window.
            watch.stop();
            // What the window opens on: a new ledger holding only the master row.
            state = restore->findChild<QLabel*>(QStringLiteral("restore_state"))->text();
            // The files and users are read before the restore is started, as they would no longer
            // show what the new ledger looked like at first.
            aside = QDir(m_app).entryList({ QStringLiteral("Tovalen.损坏-*.db") });
            users = storage::fetch_users();
            test_support::button_of(*restore, QStringLiteral("开始恢复"))->click();
            test_support::button_of(*restore, QStringLiteral("关闭"))->click();
        }
    });
    watch.start();

    fill(*d, QStringLiteral("admin"), QStringLiteral("1234"));
    click(button(*d, "login"));

    // The order matters: first the news that the ledger is damaged, then the question before the
    // restore, then its result. A further box would fail the comparison too.
    QCOMPARE(catcher.titles(),
             (QStringList { QStringLiteral("这本账坏了"), QStringLiteral("确认恢复数据"), QStringLiteral("恢复完成") }));
    QCOMPARE(aside.size(), 1);
    QVERIFY2(catcher.boxes[0].text.contains(aside[0]), qPrintable(catcher.boxes[0].text));
    QCOMPARE(file_bytes(m_app + u'/' + aside[0]), bytes);
    QCOMPARE(users.size(), size_t(1));
    QCOMPARE(users[0].name, QStringLiteral("admin"));
    QCOMPARE(users[0].role, QStringLiteral("master"));
    QCOMPARE(users[0].pwd, hash);
    QVERIFY2(state.contains(QStringLiteral("能恢复 3 条记录、1 个页面")), qPrintable(state));

    QCOMPARE(d->result(), int(QDialog::Accepted));
    QCOMPARE(storage::ledger_name(), QStringLiteral("Tovalen.db"));
    QStringList customers;
    for (const storage::RecordRow& row : storage::fetch_all())
        customers << row[size_t(storage::field_pos(storage::COL_CUSTOMER))].to_text();
    // The order of the records is not what is tested, so the names are sorted. The expected list
    // is written in the same order, by character code.
    customers.sort();
    QCOMPARE(customers, (QStringList { QStringLiteral("张三"), QStringLiteral("李四"), QStringLiteral("王五") }));
}

// A ledger made anew beside the lost one's folders: a record typed before
// the restore must not make the start-up take the old snapshots for leftovers
// of deleted records, or the restore would find nothing to bring back.
void TestLoginDialog::lost_ledger_keeps_its_snapshots_until_restored()
{
    create_books();
    QVERIFY(QFile::remove(m_app + QStringLiteral("/Tovalen.db")));
    // Logs in without a window. The ledger file is gone, so a new one is made, which the next
    // check shows to be without records.
    QVERIFY(mainwin::login_local(QStringLiteral("admin"), QStringLiteral("1234")).ok());
    QCOMPARE(storage::fetch_all(std::nullopt).size(), size_t(0));
    std::vector<storage::Value> values(storage::FIELD_COUNT);
    values[size_t(storage::COL_CUSTOMER)] = storage::Value(QStringLiteral("赵六"));
    storage::insert_row(values, storage::fetch_sheets().front().id);

    // Repeats the steps of a start-up, twice, because the first pass itself writes snapshots and
    // the second must still leave the old ones alone. The count of folders set aside has to be 0
    // both times.
    for (int start = 0; start < 2; ++start) {
        QStringList strays = storage::FolderWalk(storage::root()).record_folders().values();
        storage::remove_left_temps(&strays);
        storage::sync_all_info();
        QCOMPARE(storage::set_aside_stray_snapshots(strays), 0);
    }
    // Three snapshots from the lost ledger and one for the record typed since make four, and the
    // restore has to bring all four into the books.
    QCOMPARE(storage::scan_info_files().size(), size_t(4));
    QCOMPARE(storage::restore_from_info().records, 4);

    // Restored, the books are the ledger's again: a folder no record stores
    // is a leftover once more.
    const QString stray = storage::root() + QStringLiteral("/2026-02月/2026-02-01-已删除的");
    // Builds by hand a record folder that no record points to, with a snapshot in it, as a deleted
    // record would leave it.
    QVERIFY(QDir().mkpath(stray));
    QFile file(stray + QStringLiteral("/记录信息.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("客户-已删除的\r\n");
    // Closed before the folder is looked at, so that the text is on disk and no open handle gets
    // in the way of the renaming.
    file.close();
    // A start after a normal end looks only at the listing of record folders.
    QCOMPARE(storage::set_aside_stray_snapshots(storage::FolderWalk(storage::root()).record_folders().values()), 1);
    // The leftover snapshot is kept under another name, not deleted. The count of 1 above means
    // that the four folders of real records were not touched.
    QVERIFY(QFileInfo::exists(stray + QStringLiteral("/记录信息.已删除.txt")));
}

// The three causes lead to two messages: a lock held by another program will pass, while write
// protection has to be lifted by somebody.
void TestLoginDialog::ledger_in_use_or_write_protected_is_refused_in_chinese_data()
{
    QTest::addColumn<QString>("block");
    QTest::addColumn<QString>("text");
    QTest::newRow("another program writes") << QStringLiteral("lock") << QStringLiteral("另一个程序正在用这本账");
    QTest::newRow("file write-protected") << QStringLiteral("file") << QStringLiteral("这本账是只读的");
    // SQLite puts its journal beside the database, so a folder that can't be written makes the
    // ledger read-only even where the file itself could be written.
    QTest::newRow("program folder write-protected") << QStringLiteral("folder") << QStringLiteral("这本账是只读的");
}

void TestLoginDialog::ledger_in_use_or_write_protected_is_refused_in_chinese()
{
    QFETCH(QString, block);
    QFETCH(QString, text);
    create_books();
    const QString path = m_app + QStringLiteral("/Tovalen.db");
    const QByteArray bytes = ledger_bytes();
    const QStringList before = program_files(m_app);

    BoxCatcher catcher;
    auto d = open_dialog();
    {
        // Declared inside the braces so that the lock or the protection ends with them, also when
        // a check returns early. The login after the block then meets an unblocked ledger.
        std::unique_ptr<SQLite::Database> other;
        std::unique_ptr<test_support::WriteProtected> guard;
        if (block == QLatin1String("lock")) {
            other = std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READWRITE);
            // A second connection takes the exclusive lock and holds it during the login, as
            // another program in the middle of writing would.
            other->exec("BEGIN EXCLUSIVE");
        } else {
            guard = std::make_unique<test_support::WriteProtected>(block == QLatin1String("file") ? path : m_app);
            // Where the protection has no effect, the login would simply succeed, so the row is
            // skipped rather than counted as failed.
            if (!guard->held())
                QSKIP("this system lets every write through");
        }
        fill(*d, QStringLiteral("admin"), QStringLiteral("1234"));
        click(button(*d, "login"));
        QCOMPARE(catcher.titles(), QStringList { QStringLiteral("登录不了") });
        QVERIFY2(catcher.boxes[0].text.startsWith(text), qPrintable(catcher.boxes[0].text));
        QVERIFY(!d->session());
        if (other)
            other->exec("ROLLBACK");
    }
    // A blocked ledger must not be mistaken for a damaged one: nothing has been set aside or made
    // anew, and the bytes are the same.
    QCOMPARE(program_files(m_app), before);
    QCOMPARE(ledger_bytes(), bytes);

    // Once the block is gone the same login goes through, on the same books.
    click(button(*d, "login"));
    // Still the one box from the refused attempt, so the second click went through without a
    // message. The three records below show that the old books were opened, not new ones.
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(d->result(), int(QDialog::Accepted));
    QCOMPARE(storage::fetch_all().size(), size_t(3));
}

void TestLoginDialog::sub_account_page_shows_address_row()
{
    create_account(QStringLiteral("admin"), QStringLiteral("1111"));
    mainwin::get_settings().setValue(key(mainwin::KEY_LAST_SUB), QStringLiteral("zhang"));
    mainwin::get_settings().setValue(key(mainwin::KEY_LAST_SERVER), QStringLiteral("10.0.0.7:9000"));

    auto d = open_dialog();
    d->findChild<QRadioButton*>(QStringLiteral("sub_mode"))->click();
    QVERIFY(row_shown(*d, "address"));
    QVERIFY(!row_shown(*d, "confirm"));
    QVERIFY(button(*d, "login")->isVisible());
    QVERIFY(!button(*d, "create")->isVisible());
    QVERIFY(!button(*d, "confirm_create")->isVisible());
    QVERIFY(button(*d, "quit")->isVisible());
    // The names of the local accounts are not offered here, as they mean nothing to the master on
    // another computer; the last sub-account's name stands in the box instead.
    QCOMPARE(name_box(*d)->count(), 0);
    QCOMPARE(name_box(*d)->currentText(), QStringLiteral("zhang"));
    // admin's remembered password filled the field a moment ago and must not stay under the
    // sub-account's name.
    QCOMPARE(edit(*d, "password")->text(), QString());
    QCOMPARE(edit(*d, "address")->text(), QStringLiteral("10.0.0.7:9000"));
    QCOMPARE(edit(*d, "address")->placeholderText(), QStringLiteral("192.168.1.5:8765"));
    QCOMPARE(name_box(*d)->lineEdit()->placeholderText(), QStringLiteral("主账号在「设置」里建好的子账号名"));
    QVERIFY(tip(*d).startsWith(QStringLiteral("用户名密码由主账号在「设置」里建好")));

    d->findChild<QRadioButton*>(QStringLiteral("local_mode"))->click();
    QCOMPARE(name_box(*d)->count(), 1);
    QCOMPARE(name_box(*d)->currentText(), QStringLiteral("admin"));
    QCOMPARE(edit(*d, "password")->text(), QStringLiteral("1111"));
}

void TestLoginDialog::sub_account_login_failures_are_shown()
{
    mainwin::get_settings().setValue(key(mainwin::KEY_LAST_MODE), QStringLiteral("子账号"));
    BoxCatcher catcher;
    auto d = open_dialog();
    QVERIFY(d->findChild<QRadioButton*>(QStringLiteral("sub_mode"))->isChecked());
    fill(*d, QStringLiteral("zhang"), QStringLiteral("1234"));
    // An address made of blanks alone counts as empty and is refused without any attempt to
    // connect.
    edit(*d, "address")->setText(QStringLiteral("   "));
    click(button(*d, "login"));
    // A port of this test's own: a master running on this computer answers
    // on the usual one.
    const test_support::RefusingPort refusing;
    QVERIFY(refusing.port() > 0);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(refusing.port());
    // The blanks around the address are ignored for the connection but stay in the field, as the
    // last check of this test shows.
    edit(*d, "address")->setText(QLatin1Char(' ') + address + QLatin1Char(' '));
    click(button(*d, "login"));

    QCOMPARE(catcher.boxes.size(), 2);
    QCOMPARE(catcher.boxes[0].title, QStringLiteral("登录不了"));
    QCOMPARE(catcher.boxes[0].text, QStringLiteral("请填主账号电脑的地址，例如 192.168.1.5:8765"));
    QCOMPARE(catcher.boxes[1].title, QStringLiteral("连不上主账号"));
    QVERIFY2(catcher.boxes[1].text.contains(address), qPrintable(catcher.boxes[1].text));
    // What to check on the master's computer is what holds on this system.
    QVERIFY2(catcher.boxes[1].text.contains(QStringLiteral("3. 如果这台电脑开着防火墙，要放行这个端口，否则子账号连不上。")),
             qPrintable(catcher.boxes[1].text));
    QVERIFY(!catcher.boxes[1].text.contains(QStringLiteral("Windows")));
    QVERIFY(!d->session());
    QCOMPARE(name_box(*d)->currentText(), QStringLiteral("zhang"));
    QCOMPARE(edit(*d, "password")->text(), QStringLiteral("1234"));
    QCOMPARE(edit(*d, "address")->text(), QLatin1Char(' ') + address + QLatin1Char(' '));
}

// A master shutting out this computer after five wrong passwords answers at
// once; the window shows the master's words, not a silence.
void TestLoginDialog::sub_account_login_shows_the_masters_wait()
{
    // Sets up the master's ledger directly in storage, without a window: the master and the
    // sub-account's login window run in this one process and talk over the loopback address.
    storage::set_ledger(QString::fromUtf8(storage::LEDGER_DEFAULT));
    storage::init_db();
    storage::add_user(QStringLiteral("小王"), storage::hash_password(QStringLiteral("xw2026")),
                      QString::fromLatin1(storage::ROLE_SUB));
    // The destructor stops the server and puts the real clock back even if a check returns early,
    // so that later tests don't run with a frozen clock. The clock stands still so that the wait
    // named in the message can't shrink while the attempts are made.
    struct Service {
        Service() { lan::set_clock([] { return 1.7e9; }); }
        ~Service()
        {
            lan::stop();
            lan::set_clock({});
        }
    } service;
    // Port 0 lets the system pick a free one, so the test doesn't collide with a master already
    // running. The address really in use comes from bind_addr() below.
    QVERIFY(lan::start(QStringLiteral("127.0.0.1"), 0).first);
    mainwin::get_settings().setValue(key(mainwin::KEY_LAST_MODE), QStringLiteral("子账号"));
    BoxCatcher catcher;
    auto d = open_dialog();
    edit(*d, "address")->setText(lan::bind_addr());
    for (int i = 0; i < 5; ++i) {
        fill(*d, QStringLiteral("小王"), QStringLiteral("wrong%1").arg(i));
        click(button(*d, "login"));
    }
    // The right password this time. It is refused all the same, which shows that the lock-out is
    // answered before the password can help.
    fill(*d, QStringLiteral("小王"), QStringLiteral("xw2026"));
    click(button(*d, "login"));

    // Five wrong passwords with the ordinary message and one refusal with the wait. With the clock
    // stopped, the remaining time is the same 1 second in every run.
    QCOMPARE(catcher.boxes.size(), 6);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(catcher.boxes[i].text, QStringLiteral("用户名或密码不对"));
    QCOMPARE(catcher.boxes[5].title, QStringLiteral("登录不了"));
    QCOMPARE(catcher.boxes[5].text, QStringLiteral("登录失败次数太多，请 1 秒后再试"));
    QVERIFY(!d->session());
}

// A master that drips its reply: while the login waits, the window is still
// drawn; the login gives up at its deadline and says the master is too slow.
void TestLoginDialog::slow_master_keeps_the_window_drawn()
{
    const test_support::DripMaster slow(std::string(), std::string(2000, ' '));
    mainwin::get_settings().setValue(key(mainwin::KEY_LAST_MODE), QStringLiteral("子账号"));
    BoxCatcher catcher;
    auto d = open_dialog();
    fill(*d, QStringLiteral("小王"), QStringLiteral("xw2026"));
    edit(*d, "address")->setText(slow.address());

    // An event filter that notes the first paint after a repaint was asked for. asked is written
    // by the helper thread and read here, hence atomic; drawn belongs to the window's thread
    // alone. Returning false lets the window handle the event as usual.
    struct Paints : QObject {
        QElapsedTimer clock;
        std::atomic<qint64> asked { -1 }; // when a repaint was asked for, ms
        qint64 drawn = -1; // when the window was drawn after that
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint && asked >= 0 && drawn < 0)
                drawn = clock.elapsed();
            return false;
        }
    } paints;
    paints.clock.start();
    d->installEventFilter(&paints);
    QPointer<LoginDialog> window = d.get();
    std::thread asker([&] {
        // Two seconds in, the login is already waiting for the reply, so the repaint falls into
        // the time that matters.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        paints.asked = paints.clock.elapsed();
        // Widgets may only be touched in their own thread, so the call is queued to the window's
        // event loop. If the login blocked that loop, update() would not run before the login had
        // ended.
        QMetaObject::invokeMethod(window.data(), [window] { window->update(); }, Qt::QueuedConnection);
    });
    click(button(*d, "login"));
    const qint64 ended = paints.clock.elapsed();
    // Joined before the checks, since each of them may return, and destroying a thread that is
    // still joinable ends the process.
    asker.join();

    // With asked at 2000, a paint at 2010 passes; one that comes only after the login has ended
    // does not, and -1 means that there was no paint. The three numbers are printed on failure.
    QVERIFY2(paints.drawn >= 0 && paints.drawn - paints.asked < 1000 && paints.drawn < ended,
             qPrintable(QStringLiteral("%1 %2 %3").arg(paints.asked.load()).arg(paints.drawn).arg(ended)));
    // TIMEOUT is in seconds and the clock in milliseconds. Three seconds of slack are allowed on
    // top of the deadline for a busy machine.
    QVERIFY2(ended < (lan::TIMEOUT + 3) * 1000, qPrintable(QString::number(ended)));
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].title, QStringLiteral("连不上主账号"));
    QVERIFY2(catcher.boxes[0].text.contains(QStringLiteral("那台电脑回得太慢")), qPrintable(catcher.boxes[0].text));
    QVERIFY(!d->session());
}

// Even a login attempt that fails must not leave a registry, a ledger or a data folder on a
// computer that is only used for sub-accounts; the settings file is the one thing allowed.
void TestLoginDialog::sub_account_only_computer_keeps_no_files()
{
    mainwin::get_settings().setValue(key(mainwin::KEY_LAST_MODE), QStringLiteral("子账号"));
    mainwin::flush_settings();
    BoxCatcher catcher;
    auto d = open_dialog();
    QVERIFY(d->findChild<QRadioButton*>(QStringLiteral("sub_mode"))->isChecked());
    QVERIFY(row_shown(*d, "address"));
    fill(*d, QStringLiteral("zhang"), QStringLiteral("1234"));
    edit(*d, "address")->setText(QStringLiteral("127.0.0.1:1"));
    click(button(*d, "login"));
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(program_files(m_app), QStringList());
}

void TestLoginDialog::old_size_key_is_removed_and_layout_fixed()
{
    mainwin::get_settings().setValue(QStringLiteral("窗口尺寸/LoginDialog"), QStringLiteral("900x700"));
    // The old size is in the settings before the window is constructed, as the constructor is what
    // removes it. The width of 430 shows that the stored 900 was not taken over.
    LoginDialog d;
    QVERIFY(!mainwin::get_settings().contains(QStringLiteral("窗口尺寸/LoginDialog")));
    QCOMPARE(d.windowTitle(), QStringLiteral("登录"));
    QCOMPARE(d.minimumWidth(), 400);
    QCOMPARE(d.width(), 430);
    QCOMPARE(d.size_key(), QStringLiteral("LoginDialog.v2"));
    QCOMPARE(mainwin::master_pwd_key(QStringLiteral("  bob ")), QStringLiteral("账号/主账号密码-bob"));
    // The name is trimmed for the key, and a name of nothing but blanks falls back to admin, so no
    // key ever ends in an empty name.
    QCOMPARE(mainwin::master_pwd_key(QStringLiteral(" ")), QStringLiteral("账号/主账号密码-admin"));

    // Tab order: name, password, confirmation, address, remember, login.
    const QStringList expected = { "password", "confirm", "address", "remember", "login" };
    QStringList got;
    QWidget* w = name_box(d);
    // The focus chain also contains widgets that don't matter here, so only the expected names are
    // collected, each once. The chain is a ring; the limit of 100 steps ends the walk if one of
    // the names never turns up.
    for (int step = 0; step < 100 && got.size() < expected.size(); ++step) {
        w = w->nextInFocusChain();
        if (expected.contains(w->objectName()) && !got.contains(w->objectName()))
            got << w->objectName();
    }
    QCOMPARE(got, expected);
    // Takes the focus on a click but is skipped by Tab, so that Tab leads straight from the
    // password to the next field.
    QCOMPARE(d.findChild<QPushButton*>(QStringLiteral("show_password"))->focusPolicy(), Qt::ClickFocus);
}

void TestLoginDialog::header_icon_is_thirty_pixels()
{
    // The picture is twice as wide as high, so that a wrong scaling shows: 128 by 64 brought to a
    // width of 30 gives a height of 64 * 30 / 128 = 15. A square picture could not tell scaling
    // from stretching.
    QImage image(128, 64, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(m_app + QStringLiteral("/图标.png")));
    LoginDialog d;
    const QLabel* icon = d.findChild<QLabel*>(QStringLiteral("icon"));
    // The window is not shown in this test, so isVisible() would be false for each of its
    // children. isHidden() only tells whether the label itself was hidden.
    QVERIFY(!icon->isHidden());
    const QPixmap pixmap = icon->pixmap();
    // Measured in device-independent pixels, so the result is the same on a screen with a higher
    // pixel ratio.
    QCOMPARE(pixmap.deviceIndependentSize().toSize(), QSize(30, 15));
}

void TestLoginDialog::no_field_is_squeezed_on_any_page()
{
    create_account(QStringLiteral("admin"), QStringLiteral("1111"));
    // A short remembered height must not squeeze the rows of a taller page.
    mainwin::get_settings().setValue(QStringLiteral("窗口尺寸/LoginDialog.v2"), QStringLiteral("430x300"));
    auto d = open_dialog();
    // A failed check only leaves this lambda, so the pages after it are still examined. The page's
    // name goes in front of the widget's in the message.
    const auto check = [&d](const char* page) {
        // Lets the pending layout work finish first; right after a change of page the widgets may
        // still have their old sizes.
        QApplication::processEvents();
        for (QWidget* w : d->findChildren<QWidget*>()) {
            // Only named fields and buttons on the current page are measured. Hidden ones and
            // unnamed inner parts are passed over.
            if (!w->isVisible() || w->objectName().isEmpty()
                || (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QPushButton*>(w) && !qobject_cast<QComboBox*>(w)))
                continue;
            QVERIFY2(w->height() >= w->sizeHint().height(), qPrintable(QString::fromLatin1(page) + w->objectName()));
        }
        // Text that wraps needs more height in a narrow window, so the window as a whole is
        // checked against the height its current width calls for.
        QVERIFY(d->height() >= d->heightForWidth(d->width()));
    };
    check("local ");
    click(button(*d, "create"));
    check("create ");
    d->findChild<QRadioButton*>(QStringLiteral("sub_mode"))->click();
    check("sub ");
}

// Supplies main() with the application object that widgets need. The .moc file is included below
// because the class with Q_OBJECT is defined in this .cpp file and not in a header.
QTEST_MAIN(TestLoginDialog)
#include "test_login_dialog.moc"
