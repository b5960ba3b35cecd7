// The settings window: password reset in the registry and the ledger, the LAN
// switch driven through the window on 127.0.0.1, the stored LAN settings,
// the automatic start, the sub-account summary and the automatic-login switch.

#include "support_main.h"
#include "support_dialogs.h"
#include "support_service.h"

#include "lan/server.h"
#include "mainwin/lan_switch.h"
#include "mainwin/login_dialog.h"
#include "mainwin/settings_window.h"
#include "mainwin/sub_accounts.h"
#include "storage/auth.h"
#include "storage/db_sql.h"
#include "storage/registry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

using namespace test_support;
using mainwin::MasterPwdDialog;
using mainwin::SettingsDialog;

namespace {

// The tests share these as the one valid login. OLD_PWD is all lower case with a digit, so the
// refusal rows can offer "OLD-PASS1", which differs from it in letter case alone.
const QString MASTER = QStringLiteral("老王");
const QString OLD_PWD = QStringLiteral("old-pass1");

// A program folder whose master is registered in "账号.db" and in the ledger's users.
struct Account : Folder {
    // The registry is initialised before the account is added to it. The password is hashed once
    // and the same string goes to both places, so registry_hash() and ledger_hash() start out
    // equal and a later difference means that only one of them was written.
    Account()
        : Folder(MASTER)
    {
        storage::init_reg();
        const QString hash = storage::hash_password(OLD_PWD);
        storage::reg_add(MASTER, hash, QString::fromUtf8(storage::LEDGER_DEFAULT));
        storage::sync_master_row(MASTER, hash);
    }
    // A derived destructor runs before its base's, so the service stops while the Folder part
    // still exists. This also ends a service that a failed check left running, because QVERIFY and
    // QCOMPARE return early and skip the rest of the test.
    ~Account() { lan::stop(); }

    mainwin::WindowContext context() const
    {
        // Only the session is filled in. A test that needs the window's callbacks sets them on the
        // returned context before it builds the dialog, as
        // quit_and_rebuild_reach_the_main_window() does.
        mainwin::WindowContext c;
        c.session = master_session(MASTER);
        return c;
    }

    // Opens its own read-only connection on every call, so the result is what the database file
    // holds now and not something the dialog keeps in memory. An empty string means that no row
    // has this name.
    QString registry_hash() const
    {
        SQLite::Database reg(storage::reg_file().toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement q(reg, "SELECT pwd FROM accounts WHERE name = ?");
        q.bind(1, MASTER.toStdString());
        return q.executeStep() ? QString::fromStdString(q.getColumn(0).getString()) : QString();
    }
    // The ledger's counterpart of registry_hash(). The role is part of the query, so a sub-account
    // with the same name could not be mistaken for the master's row.
    QString ledger_hash() const
    {
        SQLite::Database db(storage::db_file().toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement q(db, "SELECT pwd FROM users WHERE name = ? AND role = 'master'");
        q.bind(1, MASTER.toStdString());
        return q.executeStep() ? QString::fromStdString(q.getColumn(0).getString()) : QString();
    }
};

// Relies on findChildren() returning the fields in the order old password, new password,
// confirmation; a change in the order in which the dialog's children are created would break this.
// A failed count check returns from this helper only: the test is marked as failed but its caller
// goes on.
void fill_password_window(MasterPwdDialog& dlg, const QString& old_pwd, const QString& pwd, const QString& again)
{
    const auto fields = dlg.findChildren<QLineEdit*>();
    QCOMPARE(fields.size(), 3);
    fields[0]->setText(old_pwd);
    fields[1]->setText(pwd);
    fields[2]->setText(again);
}

void select_address(SettingsDialog& w, const QString& ip)
{
    auto* box = w.findChild<QComboBox*>();
    const int index = box->findData(ip);
    QVERIFY(index >= 0);
    box->setCurrentIndex(index);
}

} // namespace

// QtTest runs the private slots one by one and pairs a test with the slot of the same name plus
// "_data", which supplies its rows. Each test builds its own Account first, so settings, databases
// and the service start afresh and no test depends on an earlier one. Windows are declared after
// the Account and are therefore destroyed before it. Most checks compare three views of one fact:
// the widget, the stored setting and the running service.
class TestSettingsWindow : public QObject {
    Q_OBJECT

private slots:
    // Remembered passwords take their key from here, never from the user's own folder.
    void initTestCase() { qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path())); }
    void password_reset_reaches_registry_ledger_and_lan_login();
    void password_reset_refusals_change_nothing_data();
    void password_reset_refusals_change_nothing();
    void password_refusal_puts_the_keys_on_the_field_to_correct_data();
    void password_refusal_puts_the_keys_on_the_field_to_correct();
    void typed_port_is_refused_by_name_data();
    void typed_port_is_refused_by_name();
    void stored_port_reads_within_range_data();
    void stored_port_reads_within_range();
    void service_starts_and_stops_through_the_window();
    void taken_port_moves_to_the_next_free_one();
    void all_ports_taken_leaves_the_service_stopped();
    void foreign_bind_address_selects_every_interface_without_saving();
    void hint_line_follows_the_address();
    void tips_say_what_holds_on_this_computer();
    void automatic_start_follows_its_settings();
    void automatic_start_replaces_a_foreign_address();
    void sub_summary_follows_the_sub_accounts_window();
    void automatic_login_without_remembered_password_says_so();
    void quit_and_rebuild_reach_the_main_window();

private:
    // A member and not a local of initTestCase(), because the environment variable keeps pointing
    // at this directory for the whole run and QTemporaryDir deletes it when destroyed.
    QTemporaryDir m_config;
};

// Follows one password change through the places that depend on it: registry, ledger, dialog
// fields, remembered password and the running service. The service is started before the change,
// so the test also shows that no restart is needed.
void TestSettingsWindow::password_reset_reaches_registry_ledger_and_lan_login()
{
    Account account;
    const QString remembered = storage::save_secret(OLD_PWD);
    mainwin::get_settings().setValue(mainwin::master_pwd_key(MASTER), remembered);
    // Port 0 fixes no number in advance, which avoids a clash with another program. The client
    // therefore asks service_port() for the real port, and can do so only after the start.
    QVERIFY(lan::start(QStringLiteral("127.0.0.1"), 0).first);
    const ServiceClient client { service_port() };
    // This token must be fetched before the reset: it is the one that has to answer 401
    // afterwards, and the old password can no longer obtain one by then.
    const QString old_token = client.login(MASTER, OLD_PWD);
    QVERIFY(!old_token.isEmpty());

    MasterPwdDialog dlg(master_session(MASTER), nullptr);
    dlg.show();
    fill_password_window(dlg, OLD_PWD, QStringLiteral("new-pass2"), QStringLiteral("new-pass2"));
    // The catcher is set up before the click, since the message box opens while the click is being
    // handled.
    BoxCatcher boxes;
    QTest::mouseClick(button_of(dlg, QStringLiteral("保存新密码")), Qt::LeftButton);
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("已修改") });

    // The new hash is checked with verify_password() and not against a freshly made hash; the
    // ledger is then only compared with the registry, which shows that both hold the same string.
    QVERIFY(storage::verify_password(QStringLiteral("new-pass2"), account.registry_hash()));
    QCOMPARE(account.ledger_hash(), account.registry_hash());
    // After a success the fields are emptied, the opposite of a refusal, where they keep what was
    // typed.
    for (QLineEdit* field : dlg.findChildren<QLineEdit*>())
        QVERIFY(field->text().isEmpty());
    // The remembered password stays as it was; the next automatic login fails quietly.
    QCOMPARE(mainwin::get_settings().value(mainwin::master_pwd_key(MASTER)).toString(), remembered);
    // The service reads the ledger's master row: the new password logs in at once,
    // the old one no longer does, and a token issued with it has ended.
    QCOMPARE(client.sheets_status(old_token), 401);
    QVERIFY(!client.login(MASTER, QStringLiteral("new-pass2")).isEmpty());
    QVERIFY(client.login(MASTER, OLD_PWD).isEmpty());
}

// Each row breaks one condition and leaves the others valid, so the expected text can come from
// that condition alone.
void TestSettingsWindow::password_reset_refusals_change_nothing_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("old_pwd");
    QTest::addColumn<QString>("pwd");
    QTest::addColumn<QString>("again");
    QTest::addColumn<QString>("text");
    // The old password is wrong only in its capitals, which shows that the comparison is
    // case-sensitive, as the message tells the user.
    QTest::newRow("wrong old password") << MASTER << QStringLiteral("OLD-PASS1") << QStringLiteral("new-pass2")
                                        << QStringLiteral("new-pass2") << QStringLiteral("旧密码不对（密码区分大小写）");
    // The expected text comes from check_password() itself, so this row checks that the dialog
    // passes the reason on, and a new wording there needs no change here.
    QTest::newRow("new one too short") << MASTER << OLD_PWD << QStringLiteral("abc") << QStringLiteral("abc")
                                       << storage::check_password(QStringLiteral("abc")).second;
    QTest::newRow("confirmation differs") << MASTER << OLD_PWD << QStringLiteral("new-pass2")
                                          << QStringLiteral("new-pass3") << QStringLiteral("两次新密码不一样");
    // The dialog opens for a name the registry has no row for. The password is the right one for
    // MASTER, so the refusal can only come from the missing account.
    QTest::newRow("account not registered") << QStringLiteral("别人") << OLD_PWD << QStringLiteral("new-pass2")
                                            << QStringLiteral("new-pass2")
                                            << QStringLiteral("找不到当前账号的登记信息，请重新登录");
}

void TestSettingsWindow::password_reset_refusals_change_nothing()
{
    QFETCH(QString, account);
    QFETCH(QString, old_pwd);
    QFETCH(QString, pwd);
    QFETCH(QString, again);
    QFETCH(QString, text);
    // Named folder because QFETCH already declares a variable called account. MASTER is registered
    // here in every row, also in the one that opens the dialog for another name, so the two hashes
    // below are always MASTER's.
    Account folder;
    const QString reg_before = folder.registry_hash();
    const QString ledger_before = folder.ledger_hash();

    MasterPwdDialog dlg(master_session(account), nullptr);
    dlg.show();
    fill_password_window(dlg, old_pwd, pwd, again);
    BoxCatcher boxes;
    QTest::mouseClick(button_of(dlg, QStringLiteral("保存新密码")), Qt::LeftButton);
    // The count is checked first because QCOMPARE leaves the test on failure, which keeps boxes[0]
    // below from reading an empty list.
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].title, QStringLiteral("改不了"));
    QCOMPARE(boxes.boxes[0].text, text);
    QCOMPARE(folder.registry_hash(), reg_before);
    QCOMPARE(folder.ledger_hash(), ledger_before);
    // The fields keep what was typed, so the user can correct one of them.
    QCOMPARE(dlg.findChildren<QLineEdit*>()[1]->text(), pwd);
}

void TestSettingsWindow::password_refusal_puts_the_keys_on_the_field_to_correct_data()
{
    QTest::addColumn<QStringList>("typed"); // old, new, confirmation
    // Index of the field that must receive the keyboard, counted as in fill_password_window(): 0
    // old, 1 new, 2 confirmation.
    QTest::addColumn<int>("field");
    QTest::newRow("wrong old password") << QStringList { "OLD-PASS1", "new-pass2", "new-pass2" } << 0;
    QTest::newRow("new one too short") << QStringList { OLD_PWD, "abc", "abc" } << 1;
    QTest::newRow("confirmation differs") << QStringList { OLD_PWD, "new-pass2", "new-pass3" } << 2;
}

// After a refusal the keyboard stayed on 确认新密码 with the wrong text
// neither cleared nor selected: the next keys went after it.
void TestSettingsWindow::password_refusal_puts_the_keys_on_the_field_to_correct()
{
    QFETCH(QStringList, typed);
    QFETCH(int, field);
    Account folder;
    const QString reg_before = folder.registry_hash();
    MasterPwdDialog dlg(master_session(MASTER), nullptr);
    dlg.show();
    dlg.activateWindow();
    // focusWidget() is meaningful only once the window is active, so the test waits for that
    // before it sends any key.
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    const auto fields = dlg.findChildren<QLineEdit*>();
    QCOMPARE(QApplication::focusWidget(), fields[0]);
    BoxCatcher boxes(BoxCatcher::Way::Enter);
    // Keys go to whichever widget has the focus, not to a fixed field, so the Tab order is tested
    // as well. Tab follows entries 0 and 1, and Return after entry 2 submits the form without
    // touching the button.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClicks(QApplication::focusWidget(), typed[i]);
        QTest::keyClick(QApplication::focusWidget(), i < 2 ? Qt::Key_Tab : Qt::Key_Return);
    }
    // The QTRY forms keep the event loop running until the condition holds or time runs out,
    // because the box and the return of the focus may come after the key click has returned.
    QTRY_COMPARE(boxes.boxes.size(), 1);
    QTRY_COMPARE(QApplication::focusWidget(), fields[field]);
    // The whole text has to be selected, not merely focused. In the first row "OLD-PASS1" is
    // selected, so typing gives "old-pass1"; without the selection the field would end up as
    // "OLD-PASS1old-pass1".
    QCOMPARE(fields[field]->selectedText(), fields[field]->text());
    // What is typed now replaces the wrong text.
    QTest::keyClicks(fields[field], field == 0 ? OLD_PWD : QStringLiteral("new-pass2"));
    QCOMPARE(fields[field]->text(), field == 0 ? OLD_PWD : QStringLiteral("new-pass2"));
    QCOMPARE(folder.registry_hash(), reg_before);
}

// The keys are cast to int because the column is declared as int, and QtTest requires the streamed
// type to match. Plain literals become QString by QtTest's own overload. Tab and Return are both
// covered, as each is a way to finish an entry.
void TestSettingsWindow::typed_port_is_refused_by_name_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("says"); // "" when the port is taken
    QTest::newRow("below the range, Tab") << "80" << int(Qt::Key_Tab) << "「80」不能当端口";
    QTest::newRow("above the range, Enter") << "99999" << int(Qt::Key_Return) << "「99999」不能当端口";
    QTest::newRow("a letter inside, Tab") << "8a8" << int(Qt::Key_Tab) << "「8a8」不能当端口";
    QTest::newRow("nothing, Enter") << "" << int(Qt::Key_Return) << "端口没填";
    QTest::newRow("a port, Enter") << "9100" << int(Qt::Key_Return) << "";
}

// 80, 99999 and 8a8 went back to 8765 without a word.
void TestSettingsWindow::typed_port_is_refused_by_name()
{
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(QString, says);
    Account account;
    SettingsDialog w(account.context());
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto* port = w.findChild<QSpinBox*>();
    // Nothing is stored for the port in a new folder, so this is the default, and the value a
    // refused entry must fall back to.
    QCOMPARE(port->value(), 8765);
    // Keys are sent to the spin box's inner line edit, which holds the raw text before it is
    // turned into a number.
    QLineEdit* edit = port->findChild<QLineEdit*>();
    QTest::mouseClick(edit, Qt::LeftButton);
    // The default is selected and deleted first; otherwise "80" would be added to the digits of
    // 8765 and a different text would be tested.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, typed);
    // Shows that the box lets the wrong text in, even the letter of "8a8". The refusal therefore
    // happens when the entry is finished and can quote what was typed.
    QCOMPARE(edit->text(), typed);
    BoxCatcher boxes(BoxCatcher::Way::Enter);
    QTest::keyClick(edit, Qt::Key(key));

    const QString stored = account.on_disk(QString::fromUtf8(mainwin::KEY_LAN_PORT));
    // The accepted row. The short wait gives a late message box time to appear, since the absence
    // of a box cannot be waited for with QTRY_COMPARE.
    if (says.isEmpty()) {
        QTest::qWait(100);
        QCOMPARE(boxes.boxes.size(), 0);
        QCOMPARE(port->value(), typed.toInt());
        QCOMPARE(mainwin::get_settings().value(QString::fromUtf8(mainwin::KEY_LAN_PORT)).toString(), typed);
        return;
    }
    QTRY_COMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].title, QStringLiteral("端口不对"));
    // The message must name the typed text, the allowed range and the port that stays in force, so
    // that the user learns what was dropped and what applies now.
    QVERIFY2(boxes.boxes[0].text.contains(says) && boxes.boxes[0].text.contains(QStringLiteral("1024 到 65535"))
                 && boxes.boxes[0].text.contains(QStringLiteral("8765")),
             qPrintable(boxes.boxes[0].text));
    QCOMPARE(port->value(), 8765);
    QCOMPARE(account.on_disk(QString::fromUtf8(mainwin::KEY_LAN_PORT)), stored);
    // The keyboard is back in the port box, its text selected for the correction.
    QTRY_VERIFY(port->hasFocus());
    QCOMPARE(edit->selectedText(), QStringLiteral("8765"));
    // The selected 8765 is replaced by these digits. Had it not been selected, 9100 would be added
    // to the old digits and the value checked next would not be 9100.
    QTest::keyClicks(edit, QStringLiteral("9100"));
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(port->value(), 9100);
    // Still the one box from the refusal: the corrected port raised no second one.
    QCOMPARE(boxes.boxes.size(), 1);
}

// These values are put straight into the settings, past the window's own check, as a hand-edited
// file could do. Whatever lies outside 1024 to 65535 or is no number reads as 8765; the lower
// limit itself is accepted, and blanks around a number are ignored, so " 9100 " reads as 9100.
void TestSettingsWindow::stored_port_reads_within_range_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("port");
    QTest::newRow("not a number") << QStringLiteral("abc") << 8765;
    QTest::newRow("zero") << QStringLiteral("0") << 8765;
    QTest::newRow("beyond 65535") << QStringLiteral("70000") << 8765;
    QTest::newRow("below the window's range") << QStringLiteral("80") << 8765;
    QTest::newRow("negative") << QStringLiteral("-5") << 8765;
    QTest::newRow("lowest allowed") << QStringLiteral("1024") << 1024;
    QTest::newRow("ordinary") << QStringLiteral(" 9100 ") << 9100;
}

void TestSettingsWindow::stored_port_reads_within_range()
{
    QFETCH(QString, stored);
    QFETCH(int, port);
    Account account;
    mainwin::get_settings().setValue(QString::fromUtf8(mainwin::KEY_LAN_PORT), stored);
    // The setting is read both through the function and through the window, since the two must
    // agree on the port. For "70000" both give 8765 while the stored text remains "70000".
    QCOMPARE(mainwin::lan_port_setting(), port);
    SettingsDialog w(account.context());
    QCOMPARE(w.findChild<QSpinBox*>()->value(), port);
    // Building the window is no change: the stored text stays.
    QCOMPARE(mainwin::get_settings().value(QString::fromUtf8(mainwin::KEY_LAN_PORT)).toString(), stored);
}

void TestSettingsWindow::service_starts_and_stops_through_the_window()
{
    Account account;
    SettingsDialog w(account.context());
    w.show();
    select_address(w, QStringLiteral("127.0.0.1"));
    // A port that is free now is looked up instead of using the default, which another program on
    // the computer may hold.
    const int port = free_loopback_port();
    // QSpinBox limits setValue() to its range, so a lower number would silently become another
    // port and the checks below would fail for the wrong reason.
    QVERIFY(port >= 1024);
    auto* port_box = w.findChild<QSpinBox*>();
    port_box->setValue(port);
    QCOMPARE(label_text(w, "lan_state"), QStringLiteral("未开启"));
    // The pointer is kept because one button both starts and stops the service and its caption
    // changes, so a later search for the old caption would not find it.
    QPushButton* service = button_of(w, QStringLiteral("开启服务"));
    QVERIFY(service);

    BoxCatcher boxes;
    QTest::mouseClick(service, Qt::LeftButton);
    QVERIFY(boxes.boxes.isEmpty());
    QVERIFY(lan::running());
    QCOMPARE(lan::bind_addr(), QStringLiteral("127.0.0.1:%1").arg(port));
    QCOMPARE(service->text(), QStringLiteral("停止服务"));
    QCOMPARE(label_text(w, "lan_state"), QStringLiteral("已开启"));
    // Port and address are locked while the service runs, so what the window shows cannot drift
    // from what the service is bound to. Stopping unlocks the port box again.
    QVERIFY(!port_box->isEnabled());
    QVERIFY(!w.findChild<QComboBox*>()->isEnabled());
    QCOMPARE(label_text(w, "lan_hint"),
             QStringLiteral("只监听本机：本机子账号填 127.0.0.1:%1，其他电脑连不上（要让别的电脑连，请选「自动（所有网卡）」）")
                 .arg(port));
    // Settings are written out first, so that on_disk() sees the values that a start through the
    // window has stored.
    mainwin::flush_settings();
    QCOMPARE(account.on_disk(QString::fromUtf8(mainwin::KEY_LAN_BIND)), QStringLiteral("127.0.0.1"));
    QCOMPARE(account.on_disk(QString::fromUtf8(mainwin::KEY_LAN_PORT)), QString::number(port));
    // A real login over the network proves that the service answers on the chosen port, beyond
    // what lan::running() reports.
    QVERIFY(!ServiceClient { port }.login(MASTER, OLD_PWD).isEmpty());

    QTest::mouseClick(service, Qt::LeftButton);
    QVERIFY(!lan::running());
    QCOMPARE(service->text(), QStringLiteral("开启服务"));
    QCOMPARE(label_text(w, "lan_state"), QStringLiteral("未开启"));
    QVERIFY(port_box->isEnabled());
    // login() gives an empty token when the service does not answer, which shows that the port was
    // really given up.
    QVERIFY(ServiceClient { port }.login(MASTER, OLD_PWD).isEmpty());
}

void TestSettingsWindow::taken_port_moves_to_the_next_free_one()
{
    Account account;
    int taken = 0;
    // The port stays occupied only as long as held lives, so it has to remain in scope until the
    // service has started.
    const auto held = hold_port_run(1, &taken);
    QVERIFY(!held.empty());
    SettingsDialog w(account.context());
    w.show();
    select_address(w, QStringLiteral("127.0.0.1"));
    auto* port_box = w.findChild<QSpinBox*>();
    port_box->setValue(taken);

    BoxCatcher boxes;
    QTest::mouseClick(button_of(w, QStringLiteral("开启服务")), Qt::LeftButton);
    QVERIFY(lan::running());
    const int moved = service_port();
    // The occupied port counts as the first try, so the search ends at taken + FREE_PORT_TRIES -
    // 1. This is why all_ports_taken_leaves_the_service_stopped() has to hold exactly that many
    // ports in a row.
    QVERIFY(moved > taken && moved < taken + lan::FREE_PORT_TRIES);
    QCOMPARE(port_box->value(), moved);
    QCOMPARE(mainwin::lan_port_setting(), moved);
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("端口已自动调整") });
    // arg() fills the lowest remaining place marker and replaces every occurrence of it, so the
    // second call puts the new port into both the sentence and the address line.
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("端口 %1 被别的程序占着，已自动改用 %2。\n子账号登录时填：%3:%2")
                                      .arg(taken)
                                      .arg(moved)
                                      .arg(mainwin::lan_hint_addr(QStringLiteral("127.0.0.1"))));
    QVERIFY(label_text(w, "lan_hint").contains(QStringLiteral("127.0.0.1:%1").arg(moved)));
}

void TestSettingsWindow::all_ports_taken_leaves_the_service_stopped()
{
    Account account;
    int first = 0;
    // Occupies every port the search may try, beginning with the one entered below. Without such a
    // run the outcome would depend on the computer, so the test is skipped and not failed.
    const auto held = hold_port_run(lan::FREE_PORT_TRIES, &first);
    if (held.empty())
        QSKIP("no run of free ports on this machine just now");
    SettingsDialog w(account.context());
    w.show();
    select_address(w, QStringLiteral("127.0.0.1"));
    w.findChild<QSpinBox*>()->setValue(first);

    BoxCatcher boxes;
    QTest::mouseClick(button_of(w, QStringLiteral("开启服务")), Qt::LeftButton);
    QVERIFY(!lan::running());
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("服务没开起来") });
    QVERIFY(boxes.boxes[0].text.startsWith(QStringLiteral("开不了服务（127.0.0.1:%1）").arg(first)));
    // After a failed start the port box keeps the user's number; none of the ports that were tried
    // in between may remain in it.
    QCOMPARE(w.findChild<QSpinBox*>()->value(), first);
    QCOMPARE(label_text(w, "lan_state"), QStringLiteral("未开启"));
    QVERIFY(button_of(w, QStringLiteral("开启服务")));
}

void TestSettingsWindow::foreign_bind_address_selects_every_interface_without_saving()
{
    Account account;
    const QString foreign = QStringLiteral("10.254.253.252");
    // A precondition: if this computer did own the address, the window would rightly select it and
    // the test would check nothing.
    QVERIFY(!mainwin::local_ipv4_list().contains(foreign));
    mainwin::get_settings().setValue(QString::fromUtf8(mainwin::KEY_LAN_BIND), foreign);
    SettingsDialog w(account.context());
    w.show();
    auto* box = w.findChild<QComboBox*>();
    QCOMPARE(box->currentIndex(), 0);
    QCOMPARE(box->currentText(), QStringLiteral("自动（所有网卡）"));
    // One entry for every interface comes first, followed by the local addresses with loopback
    // last. With two local addresses the list has three entries, and the foreign address gets none
    // of its own.
    QCOMPARE(box->count(), int(mainwin::local_ipv4_list().size()) + 1);
    QCOMPARE(box->itemText(box->count() - 1), QStringLiteral("127.0.0.1"));
    // Showing another selection must not overwrite the stored address, which may be valid again
    // once the computer is back in its former network.
    QCOMPARE(mainwin::get_settings().value(QString::fromUtf8(mainwin::KEY_LAN_BIND)).toString(), foreign);
    // Shown again, the list is rebuilt around the selection, still saving nothing.
    w.hide();
    w.show();
    QCOMPARE(box->currentIndex(), 0);
    QCOMPARE(mainwin::get_settings().value(QString::fromUtf8(mainwin::KEY_LAN_BIND)).toString(), foreign);
}

void TestSettingsWindow::hint_line_follows_the_address()
{
    Account account;
    mainwin::get_settings().setValue(QString::fromUtf8(mainwin::KEY_LAN_PORT), QStringLiteral("9100"));
    SettingsDialog w(account.context());
    w.show();
    select_address(w, QStringLiteral("127.0.0.1"));
    QCOMPARE(label_text(w, "lan_hint"),
             QStringLiteral("只监听本机：本机子账号填 127.0.0.1:9100，其他电脑连不上（要让别的电脑连，请选「自动（所有网卡）」）"));
    // The item data of the first entry. This address cannot be typed on another computer, so the
    // hint has to replace it with one that lan_hint_addr() picks.
    select_address(w, QStringLiteral("0.0.0.0"));
    QCOMPARE(label_text(w, "lan_hint"),
             QStringLiteral("子账号登录时填：") + mainwin::lan_hint_addr(QStringLiteral("0.0.0.0")) + QStringLiteral(":9100"));
    w.findChild<QSpinBox*>()->setValue(9200);
    QVERIFY(label_text(w, "lan_hint").endsWith(QStringLiteral(":9200")));
    // Unlike building the window, changing the two boxes does store the values at once, without
    // the service being started.
    QCOMPARE(mainwin::get_settings().value(QString::fromUtf8(mainwin::KEY_LAN_BIND)).toString(), QStringLiteral("0.0.0.0"));
    QCOMPARE(mainwin::lan_port_setting(), 9200);
    // The hint never names loopback for another computer while a real address exists.
    const QString hint_host = mainwin::lan_hint_addr(QString());
    const bool only_loopback = mainwin::local_ipv4_list() == QStringList { QStringLiteral("127.0.0.1") };
    // Compared for equality, so both directions are checked: loopback is named when there is no
    // other address, and not named when there is one.
    QCOMPARE(hint_host.startsWith(QStringLiteral("127.")), only_loopback);
}

// The firewall tip named a Windows prompt that does not exist here, and the
// restore hint a placeholder in place of the account's folder.
void TestSettingsWindow::tips_say_what_holds_on_this_computer()
{
    Account account;
    SettingsDialog w(account.context());
    QCOMPARE(label_text(w, "firewall_tip"), QStringLiteral("如果这台电脑开着防火墙，要放行这个端口，否则子账号连不上。"));
    // The folder in the hint carries the name of the account in the session, here 老王, so the
    // expected text depends on MASTER.
    QCOMPARE(label_text(w, "restore_hint"), QStringLiteral("拿自己那份「老王-资料」里的 记录信息.txt 补回记录、页面、行序、颜色"));
    for (const QLabel* label : w.findChildren<QLabel*>())
        QVERIFY2(!label->text().contains(QStringLiteral("Windows")), qPrintable(label->text()));
}

// Goes through auto_start_lan() with no settings window open. The stored port is occupied from the
// beginning, so the one start that succeeds must also find another port, store it and tell the
// user.
void TestSettingsWindow::automatic_start_follows_its_settings()
{
    Account account;
    QSettings& settings = mainwin::get_settings();
    settings.setValue(QString::fromUtf8(mainwin::KEY_LAN_BIND), QStringLiteral("127.0.0.1"));
    int taken = 0;
    const auto held = hold_port_run(1, &taken);
    QVERIFY(!held.empty());
    settings.setValue(QString::fromUtf8(mainwin::KEY_LAN_PORT), QString::number(taken));

    // The switched-off case comes first, while no service is running, so that lan::running() can
    // only become true through the second call.
    settings.setValue(QString::fromUtf8(mainwin::KEY_LAN_AUTO), QStringLiteral("否"));
    mainwin::auto_start_lan();
    QVERIFY(!lan::running());

    settings.setValue(QString::fromUtf8(mainwin::KEY_LAN_AUTO), QStringLiteral("是"));
    BoxCatcher boxes;
    mainwin::auto_start_lan();
    QVERIFY(lan::running());
    const int moved = service_port();
    QVERIFY(moved != taken);
    QCOMPARE(lan::bind_addr(), QStringLiteral("127.0.0.1:%1").arg(moved));
    // The new port is stored, so the next start and the settings window begin from the port the
    // sub-accounts were told to use.
    QCOMPARE(settings.value(QString::fromUtf8(mainwin::KEY_LAN_PORT)).toString(), QString::number(moved));
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("局域网端口已自动调整") });
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("端口 %1 被别的程序占着，已自动改用 %2。\n子账号要填：%3:%2")
                                      .arg(taken)
                                      .arg(moved)
                                      .arg(mainwin::lan_hint_addr(QStringLiteral("127.0.0.1"))));
}

void TestSettingsWindow::automatic_start_replaces_a_foreign_address()
{
    Account account;
    QSettings& settings = mainwin::get_settings();
    settings.setValue(QString::fromUtf8(mainwin::KEY_LAN_BIND), QStringLiteral(" 10.254.253.252 "));
    QCOMPARE(mainwin::lan_auto_address(), QStringLiteral("0.0.0.0"));
    QCOMPARE(settings.value(QString::fromUtf8(mainwin::KEY_LAN_BIND)).toString(), QStringLiteral("0.0.0.0"));
    settings.setValue(QString::fromUtf8(mainwin::KEY_LAN_BIND), QStringLiteral(" 127.0.0.1 "));
    QCOMPARE(mainwin::lan_auto_address(), QStringLiteral("127.0.0.1"));
    settings.remove(QString::fromUtf8(mainwin::KEY_LAN_BIND));
    QCOMPARE(mainwin::lan_auto_address(), QStringLiteral("0.0.0.0"));
}

void TestSettingsWindow::sub_summary_follows_the_sub_accounts_window()
{
    Account account;
    SettingsDialog w(account.context());
    w.show();
    QCOMPARE(label_text(w, "sub_summary"), QStringLiteral("还没建过"));
    QTest::mouseClick(button_of(w, QStringLiteral("子账号与权限")), Qt::LeftButton);
    auto* subs = w.findChild<mainwin::SubUserDialog*>();
    QVERIFY(subs && subs->isVisible());
    // The users are written straight to the ledger while the sub-accounts window is open, so
    // closing that window is what makes the summary read them again.
    storage::add_user(QStringLiteral("小李"), storage::hash_password(OLD_PWD), QString::fromLatin1(storage::ROLE_SUB));
    storage::add_user(QStringLiteral("小张"), storage::hash_password(OLD_PWD), QString::fromLatin1(storage::ROLE_SUB));
    subs->close();
    QCOMPARE(label_text(w, "sub_summary"), QStringLiteral("2 个"));
    QCOMPARE(w.findChild<QLabel*>(QStringLiteral("sub_summary"))->toolTip(), QStringLiteral("小李、小张"));
    // The same window comes back.
    QTest::mouseClick(button_of(w, QStringLiteral("子账号与权限")), Qt::LeftButton);
    // Counts the child dialogs after the second click: a new dialog for each click would give 2
    // here.
    QCOMPARE(w.findChildren<mainwin::SubUserDialog*>().size(), 1);
}

void TestSettingsWindow::automatic_login_without_remembered_password_says_so()
{
    Account account;
    SettingsDialog w(account.context());
    w.show();
    QCheckBox* box = nullptr;
    // The check box is found by the beginning of its caption, so the rest of the wording may
    // change. If nothing matches, box stays null and the check below ends the test before it is
    // used.
    for (QCheckBox* b : w.findChildren<QCheckBox*>())
        if (b->text().startsWith(QStringLiteral("打开程序就直接登")))
            box = b;
    QVERIFY(box && !box->isChecked());
    {
        // The inner scope ends this catcher before the next one is created, so each records only
        // the boxes of its own part.
        BoxCatcher boxes;
        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(boxes.titles(), QStringList { QStringLiteral("开关已打开，但下次还会弹登录框") });
    }
    QVERIFY(box->isChecked());
    // The message is a notice and not a refusal: the switch stays on and is stored although no
    // password is remembered yet.
    QCOMPARE(account.on_disk(QString::fromUtf8(mainwin::KEY_AUTO_LOGIN)), QStringLiteral("是"));

    // With a remembered password nothing needs saying.
    mainwin::get_settings().setValue(mainwin::master_pwd_key(MASTER), storage::save_secret(OLD_PWD));
    BoxCatcher boxes;
    // The switch is still on from the first part, so this click turns it off and the next turns it
    // on again. Only turning it on could raise the notice, so the absence of boxes is checked
    // after both.
    QTest::mouseClick(box, Qt::LeftButton);
    QCOMPARE(account.on_disk(QString::fromUtf8(mainwin::KEY_AUTO_LOGIN)), QStringLiteral("否"));
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(account.on_disk(QString::fromUtf8(mainwin::KEY_AUTO_LOGIN)), QStringLiteral("是"));
}

void TestSettingsWindow::quit_and_rebuild_reach_the_main_window()
{
    Account account;
    mainwin::WindowContext context = account.context();
    int asked = 0;
    int reloaded = 0;
    // The callbacks are set before the dialog is built from the context. They capture the counters
    // by reference, and the counters are declared before the window and so outlive it.
    context.ask_quit = [&] { ++asked; };
    context.ledger_reloaded = [&] { ++reloaded; };
    SettingsDialog w(context);
    w.show();
    QTest::mouseClick(button_of(w, QStringLiteral("退出程序")), Qt::LeftButton);
    QCOMPARE(asked, 1);
    // Emits the signal directly, so the link from the window to ledger_reloaded is tested without
    // rebuilding a ledger.
    emit w.restored();
    QCOMPARE(reloaded, 1);
    QTest::mouseClick(button_of(w, QStringLiteral("关闭")), Qt::LeftButton);
    QVERIFY(!w.isVisible());
    // Closing the window hides it and must not ask the program to quit, so the count stays at the
    // one click on 退出程序.
    QCOMPARE(asked, 1);
}

QTEST_MAIN(TestSettingsWindow)
#include "test_settings_window.moc"
