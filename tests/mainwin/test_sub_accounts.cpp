// The sub-accounts window: creating, editing and deleting sub-accounts in the
// ledger's users table, the refusals that leave it unchanged, the logins that
// end with every change, and the sheet list that toggles once per click.

#include "support_main.h"
#include "support_dialogs.h"
#include "support_service.h"

#include "lan/server.h"
#include "mainwin/sub_accounts.h"
#include "storage/auth.h"
#include "storage/db_sql.h"
#include "storage/registry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>

using namespace test_support;
using mainwin::SubUserDialog;

namespace {

const QString MASTER = QStringLiteral("老王");
// Shared by the master and by each account that add_sub creates; its hash is what gets stored.
const QString PWD = QStringLiteral("pass1234");

// One user as stored: pwd holds a hash, perms a comma-separated list of rights and sheets a
// comma-separated list of sheet ids. Empty sheets means that every sheet may be seen.
struct UsersRow {
    qint64 id = 0;
    QString name, pwd, role, perms, sheets;
};

// The users table as a fresh SQLite reader sees it.
std::vector<UsersRow> users_table()
{
    std::vector<UsersRow> out;
    // A new read-only connection for each call sees what has been committed, not what the window
    // or the storage layer holds in memory.
    SQLite::Database db(storage::db_file().toStdString(), SQLite::OPEN_READONLY);
    // COALESCE turns NULL into an empty text, so the tests treat a missing list and an empty one
    // alike. The order by id lets two readings be compared row by row.
    SQLite::Statement q(db, "SELECT id, name, pwd, role, COALESCE(perms, ''), COALESCE(sheets, '') FROM users ORDER BY id");
    while (q.executeStep()) {
        const auto text = [&](int i) { return QString::fromStdString(q.getColumn(i).getString()); };
        out.push_back({ q.getColumn(0).getInt64(), text(1), text(2), text(3), text(4), text(5) });
    }
    return out;
}

// Returns a copy of the row, or nothing when the name is absent. The lookup reads the table again
// each time, so a row fetched before a save stays as the earlier state to compare with.
std::optional<UsersRow> user_named(const QString& name)
{
    for (const UsersRow& row : users_table())
        if (row.name == name)
            return row;
    return std::nullopt;
}

// A ledger folder with the master's row already in its users table, so that name clashes with the
// master can occur.
struct Users : Folder {
    Users()
        : Folder(MASTER)
    {
        storage::sync_master_row(MASTER, storage::hash_password(PWD));
    }
    // Runs even when a failed check leaves a test early, so a started service ends before the base
    // class takes the folder down.
    ~Users() { lan::stop(); }
    // Writes the account straight through storage, without the window, so a test can start from
    // accounts that the window did not make.
    qint64 add_sub(const QString& name, const QString& perms = QString(), const QString& sheets = QString()) const
    {
        return storage::add_user(name, storage::hash_password(PWD), QString::fromLatin1(storage::ROLE_SUB), perms, sheets);
    }
};

// The window's parts, found by what a user sees.
struct Form {
    // The three line edits carry no names, so they are told apart by the order in which
    // findChildren returns them: name, password, confirmation. Adding or reordering line edits in
    // the dialog breaks this mapping.
    explicit Form(SubUserDialog& w)
        : window(w)
        , users(w.findChild<QComboBox*>())
        , sheets(w.findChild<mainwin::CheckListWidget*>())
    {
        const auto fields = w.findChildren<QLineEdit*>();
        name = fields[0];
        pwd = fields[1];
        again = fields[2];
    }
    // Form owns none of these widgets. It must not outlive the dialog it was built on.
    SubUserDialog& window;
    QComboBox* users;
    mainwin::CheckListWidget* sheets;
    QLineEdit* name;
    QLineEdit* pwd;
    QLineEdit* again;

    QPushButton* button(const QString& text) const { return button_of(window, text); }
    void click(const QString& text) const { QTest::mouseClick(button(text), Qt::LeftButton); }
    // Finds a right's checkbox by the "perm" property, which holds the storage key, so a change of
    // caption does not matter. An unknown key gives nullptr, which callers use unchecked.
    QCheckBox* perm(const char* key) const
    {
        for (QCheckBox* box : window.findChildren<QCheckBox*>())
            if (box->property("perm").toString() == QLatin1String(key))
                return box;
        return nullptr;
    }
    QStringList sheet_texts() const
    {
        QStringList out;
        for (int i = 0; i < sheets->count(); ++i)
            out << sheets->item(i)->text();
        return out;
    }
    // Sets the state directly, without a mouse event; real clicks are tested separately in
    // a_click_toggles_a_sheet_once.
    void tick_sheet(int row) const { sheets->item(row)->setCheckState(Qt::Checked); }
    // A name that is not listed gives index -1, which clears the selection.
    void select(const QString& user) const { users->setCurrentIndex(users->findText(user)); }
    void fill(const QString& who, const QString& p, const QString& a) const
    {
        name->setText(who);
        pwd->setText(p);
        again->setText(a);
    }
};

} // namespace

// Each test builds its own Users ledger, opens the dialog on it, drives it through Form and then
// reads the table back. A BoxCatcher stands around each click that opens a message box, to answer
// it and record its title, text and default button.
class TestSubAccounts : public QObject {
    Q_OBJECT

private slots:
    void creates_a_sub_account_with_rights_and_sheets();
    void bad_new_accounts_are_refused_data();
    void bad_new_accounts_are_refused();
    void edits_keep_or_replace_the_password();
    void rename_refusals_data();
    void rename_refusals();
    void every_change_ends_the_sub_accounts_logins();
    void delete_names_the_stored_entry_and_keeps_others();
    void sheets_list_and_hint_follow_the_ledger();
    void a_click_toggles_a_sheet_once_data();
    void a_click_toggles_a_sheet_once();
    void hiding_tells_the_settings_window();
};

void TestSubAccounts::creates_a_sub_account_with_rights_and_sheets()
{
    Users ledger;
    const qint64 second = storage::create_sheet(QStringLiteral("乙"));
    // One record makes the counts in the sheet list differ, 1 for 乙 and 0 for 页面1.
    add_record(second, { { "customer", QStringLiteral("张三") } });
    SubUserDialog w(nullptr);
    w.show();
    const Form f(w);
    // The master is in the table but not in the list, so the window starts with nothing to save or
    // delete.
    QCOMPARE(f.users->count(), 0);
    QVERIFY(!f.button(QStringLiteral("保存修改"))->isEnabled());
    QVERIFY(!f.button(QStringLiteral("删除子账号"))->isEnabled());

    f.click(QStringLiteral("新增子账号"));
    // The blanks around the name must be trimmed: the row is looked up below as 小李.
    f.fill(QStringLiteral(" 小李 "), PWD, PWD);
    QVERIFY(f.button(QStringLiteral("保存修改"))->isEnabled());
    // Ticked in the opposite order to the stored text: the row must read "view_profit,del_row", so
    // the order of ticking has no influence.
    f.perm(storage::P_DEL_ROW)->setChecked(true);
    f.perm(storage::P_VIEW_PROFIT)->setChecked(true);
    // Tab order: a new sheet stands first.
    QCOMPARE(f.sheet_texts(), (QStringList { QStringLiteral("乙（1 条）"), QStringLiteral("页面1（0 条）") }));
    // Row 0 is 乙, so the stored sheets value must be the id of the second sheet, not its name or
    // position.
    f.tick_sheet(0);

    BoxCatcher boxes;
    f.click(QStringLiteral("保存修改"));
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("已新增") });
    const auto row = user_named(QStringLiteral("小李"));
    QVERIFY(row);
    QCOMPARE(row->role, QStringLiteral("sub"));
    QCOMPARE(row->perms, QStringLiteral("view_profit,del_row"));
    QCOMPARE(row->sheets, QString::number(second));
    // The row holds a hash, so the password is checked through verify_password rather than
    // compared as text.
    QVERIFY(storage::verify_password(PWD, row->pwd));
    // The list shows the new entry selected, ready for editing.
    QCOMPARE(f.users->currentText(), QStringLiteral("小李"));
    // A stored password is never shown. The field is empty and its placeholder says that leaving
    // it so keeps the password.
    QVERIFY(f.pwd->text().isEmpty());
    QCOMPARE(f.pwd->placeholderText(), QStringLiteral("不改就留空"));
}

// Each row gives the three typed fields and the box expected. A name already taken has a title of
// its own, while other faults share one. Where the text comes from check_username or
// check_password, the window has to pass on the rule's own message.
void TestSubAccounts::bad_new_accounts_are_refused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pwd");
    QTest::addColumn<QString>("again");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    const QString long_name(21, QChar(u'李'));
    QTest::newRow("the master's name") << MASTER << PWD << PWD << QStringLiteral("用户名重复")
                                       << QStringLiteral("已经有叫「老王」的账号了，换一个名字");
    QTest::newRow("another sub-account's name") << QStringLiteral("小张") << PWD << PWD << QStringLiteral("用户名重复")
                                                << QStringLiteral("已经有叫「小张」的账号了，换一个名字");
    QTest::newRow("a blank inside") << QStringLiteral("小 李") << PWD << PWD << QStringLiteral("建不了")
                                    << storage::check_username(QStringLiteral("小 李")).second;
    QTest::newRow("21 characters") << long_name << PWD << PWD << QStringLiteral("建不了")
                                   << storage::check_username(long_name).second;
    QTest::newRow("a control character") << QStringLiteral("小\u0001李") << PWD << PWD << QStringLiteral("建不了")
                                         << storage::check_username(QStringLiteral("小\u0001李")).second;
    // With both fields empty, a new account gets a message of its own, saying that a password is
    // required.
    QTest::newRow("no password") << QStringLiteral("小李") << QString() << QString() << QStringLiteral("建不了")
                                 << QStringLiteral("新子账号必须设密码（至少 4 位）");
    QTest::newRow("password too short") << QStringLiteral("小李") << QStringLiteral("abc") << QStringLiteral("abc")
                                        << QStringLiteral("建不了") << storage::check_password(QStringLiteral("abc")).second;
    // Text in the confirmation alone counts as an attempt to set a password, so the empty first
    // field is judged by the password rule.
    QTest::newRow("only the second field") << QStringLiteral("小李") << QString() << PWD << QStringLiteral("建不了")
                                           << storage::check_password(QString()).second;
    QTest::newRow("confirmation differs") << QStringLiteral("小李") << PWD << QStringLiteral("pass12345")
                                          << QStringLiteral("建不了") << QStringLiteral("两次密码不一样");
}

void TestSubAccounts::bad_new_accounts_are_refused()
{
    QFETCH(QString, name);
    QFETCH(QString, pwd);
    QFETCH(QString, again);
    QFETCH(QString, title);
    QFETCH(QString, text);
    Users ledger;
    ledger.add_sub(QStringLiteral("小张"));
    // Taken before the window opens, to prove that a refusal writes nothing.
    const auto before = users_table();
    SubUserDialog w(nullptr);
    w.show();
    const Form f(w);
    f.click(QStringLiteral("新增子账号"));
    // The field's own limit would cut a long name before the rule sees it.
    f.name->setMaxLength(100);
    f.fill(name, pwd, again);
    BoxCatcher boxes;
    f.click(QStringLiteral("保存修改"));
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].title, title);
    QCOMPARE(boxes.boxes[0].text, text);
    const auto after = users_table();
    // Equal sizes are checked first, so the loop can index both lists with one counter.
    QCOMPARE(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        QCOMPARE(after[i].name, before[i].name);
        QCOMPARE(after[i].pwd, before[i].pwd);
    }
    // The form keeps what was typed.
    QCOMPARE(f.name->text(), name);
    // Index -1 means that the form is still in its new-account state, so the user can correct the
    // entry and save again.
    QCOMPARE(f.users->currentIndex(), -1);
}

void TestSubAccounts::edits_keep_or_replace_the_password()
{
    Users ledger;
    ledger.add_sub(QStringLiteral("小李"), QStringLiteral("del_row"));
    // The stored hash is kept as text; finding the same text later shows that a save with empty
    // fields did not touch it.
    const QString old_hash = user_named(QStringLiteral("小李"))->pwd;
    SubUserDialog w(nullptr);
    w.show();
    const Form f(w);
    // The window selects the only sub-account by itself and loads its rights.
    QCOMPARE(f.users->currentText(), QStringLiteral("小李"));
    QVERIFY(f.perm(storage::P_DEL_ROW)->isChecked());
    QVERIFY(!f.perm(storage::P_MOVE_ROW)->isChecked());

    // Both fields empty: rights change, the password stays.
    f.perm(storage::P_MOVE_ROW)->setChecked(true);
    f.perm(storage::P_DEL_ROW)->setChecked(false);
    {
        BoxCatcher boxes;
        f.click(QStringLiteral("保存修改"));
        QCOMPARE(boxes.titles(), QStringList { QStringLiteral("已保存") });
    }
    QCOMPARE(user_named(QStringLiteral("小李"))->perms, QStringLiteral("move_row"));
    QCOMPARE(user_named(QStringLiteral("小李"))->pwd, old_hash);

    // Renamed to its own name with a new password, in one save.
    f.fill(QStringLiteral("小李"), QStringLiteral("newpass9"), QStringLiteral("newpass9"));
    {
        BoxCatcher boxes;
        f.click(QStringLiteral("保存修改"));
        QCOMPARE(boxes.titles(), QStringList { QStringLiteral("已保存") });
    }
    QVERIFY(storage::verify_password(QStringLiteral("newpass9"), user_named(QStringLiteral("小李"))->pwd));

    // A real rename keeps the row.
    const qint64 id = user_named(QStringLiteral("小李"))->id;
    f.name->setText(QStringLiteral("李四"));
    {
        BoxCatcher boxes;
        f.click(QStringLiteral("保存修改"));
    }
    QVERIFY(!user_named(QStringLiteral("小李")));
    QCOMPARE(user_named(QStringLiteral("李四"))->id, id);
    QCOMPARE(f.users->currentText(), QStringLiteral("李四"));
    // The master's own row is never listed nor touched.
    QCOMPARE(f.users->count(), 1);
    QCOMPARE(user_named(MASTER)->role, QStringLiteral("master"));
}

// The same kinds of refusal as for new accounts, but on an existing one: the title for a broken
// rule is now 存不了, and two empty password fields are allowed because they mean no change.
void TestSubAccounts::rename_refusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pwd");
    QTest::addColumn<QString>("again");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("to the master's name") << MASTER << QString() << QString() << QStringLiteral("用户名重复")
                                          << QStringLiteral("已经有叫「老王」的账号了，换一个名字");
    QTest::newRow("to another sub-account") << QStringLiteral("小张") << QString() << QString()
                                            << QStringLiteral("用户名重复")
                                            << QStringLiteral("已经有叫「小张」的账号了，换一个名字");
    QTest::newRow("a blank inside") << QStringLiteral("小 李") << QString() << QString() << QStringLiteral("存不了")
                                    << storage::check_username(QStringLiteral("小 李")).second;
    // Two blanks stand for an empty name and are refused with the rule's own message.
    QTest::newRow("empty name") << QStringLiteral("  ") << QString() << QString() << QStringLiteral("存不了")
                                << storage::check_username(QStringLiteral("  ")).second;
    QTest::newRow("only the second password field")
        << QStringLiteral("小李") << QString() << PWD << QStringLiteral("存不了") << storage::check_password(QString()).second;
}

void TestSubAccounts::rename_refusals()
{
    QFETCH(QString, name);
    QFETCH(QString, pwd);
    QFETCH(QString, again);
    QFETCH(QString, title);
    QFETCH(QString, text);
    Users ledger;
    ledger.add_sub(QStringLiteral("小李"), QStringLiteral("del_row"));
    ledger.add_sub(QStringLiteral("小张"));
    const auto before = user_named(QStringLiteral("小李"));
    SubUserDialog w(nullptr);
    w.show();
    const Form f(w);
    f.select(QStringLiteral("小李"));
    // A right is ticked along with the bad name or password. If the save wrote the rights before
    // checking the rest, the comparison of perms below would show it.
    f.perm(storage::P_SHEET_ADD)->setChecked(true);
    f.fill(name, pwd, again);
    BoxCatcher boxes;
    f.click(QStringLiteral("保存修改"));
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].title, title);
    QCOMPARE(boxes.boxes[0].text, text);
    // Nothing of the save was written, the rights neither.
    const auto after = user_named(QStringLiteral("小李"));
    // Finding the row under its old name already shows that the rename did not go through.
    QVERIFY(after);
    QCOMPARE(after->perms, before->perms);
    QCOMPARE(after->pwd, before->pwd);
}

void TestSubAccounts::every_change_ends_the_sub_accounts_logins()
{
    Users ledger;
    ledger.add_sub(QStringLiteral("小李"), QStringLiteral("del_row"));
    ledger.add_sub(QStringLiteral("小张"));
    // Port 0 lets the system pick a free one, which service_port then reports, so test runs do not
    // compete for a fixed port.
    QVERIFY(lan::start(QStringLiteral("127.0.0.1"), 0).first);
    const ServiceClient client { service_port() };
    // This login is the control: 小张 is never edited, so the token must still work after all the
    // changes to 小李.
    const QString other = client.login(QStringLiteral("小张"), PWD);
    QString token = client.login(QStringLiteral("小李"), PWD);
    // The token is seen to work before each change, so the 401 that follows can only come from
    // that change.
    QCOMPARE(client.sheets_status(token), 200);

    SubUserDialog w(nullptr);
    w.show();
    const Form f(w);
    f.select(QStringLiteral("小李"));
    // New rights.
    f.perm(storage::P_DEL_ROW)->setChecked(false);
    {
        BoxCatcher boxes;
        f.click(QStringLiteral("保存修改"));
    }
    QCOMPARE(client.sheets_status(token), 401);
    // The last save ended the old token, so a new login is needed before the next change can be
    // tested.
    token = client.login(QStringLiteral("小李"), PWD);
    QCOMPARE(client.sheets_status(token), 200);

    // A new password.
    f.fill(QStringLiteral("小李"), QStringLiteral("new-pass"), QStringLiteral("new-pass"));
    {
        BoxCatcher boxes;
        f.click(QStringLiteral("保存修改"));
    }
    QCOMPARE(client.sheets_status(token), 401);
    token = client.login(QStringLiteral("小李"), QStringLiteral("new-pass"));
    QCOMPARE(client.sheets_status(token), 200);

    // Deleted: the token ends and no new login goes through.
    {
        // The text given to BoxCatcher names the button to press, so this box is confirmed;
        // without it the box is declined.
        BoxCatcher boxes(QStringLiteral("确定删除"));
        f.click(QStringLiteral("删除子账号"));
        QCOMPARE(boxes.titles(), QStringList { QStringLiteral("确认删除") });
    }
    QVERIFY(!user_named(QStringLiteral("小李")));
    QCOMPARE(client.sheets_status(token), 401);
    // An empty token is how the client reports a refused login.
    QVERIFY(client.login(QStringLiteral("小李"), QStringLiteral("new-pass")).isEmpty());
    // Another sub-account's login goes on.
    QCOMPARE(client.sheets_status(other), 200);
}

void TestSubAccounts::delete_names_the_stored_entry_and_keeps_others()
{
    Users ledger;
    ledger.add_sub(QStringLiteral("小李"));
    ledger.add_sub(QStringLiteral("小张"));
    SubUserDialog w(nullptr);
    w.show();
    const Form f(w);
    f.select(QStringLiteral("小张"));
    // The half-typed name is not saved. The question must still name 小张, the stored entry that
    // would be deleted.
    f.name->setText(QStringLiteral("改了一半"));
    {
        BoxCatcher boxes; // declines
        f.click(QStringLiteral("删除子账号"));
        QCOMPARE(boxes.boxes.size(), 1);
        QVERIFY(boxes.boxes[0].text.startsWith(QStringLiteral("确定删除子账号「小张」吗？")));
        // Cancel is the default button, so a stray Enter does not delete an account.
        QCOMPARE(boxes.boxes[0].default_button, QStringLiteral("取消"));
    }
    QVERIFY(user_named(QStringLiteral("小张")));
    {
        BoxCatcher boxes(QStringLiteral("确定删除"));
        f.click(QStringLiteral("删除子账号"));
    }
    QVERIFY(!user_named(QStringLiteral("小张")));
    QVERIFY(user_named(QStringLiteral("小李")));
    QVERIFY(user_named(MASTER));
    QCOMPARE(f.users->count(), 1);
    QCOMPARE(f.users->currentText(), QStringLiteral("小李"));
    // After the delete the remaining account is selected and its own name replaces the half-typed
    // text.
    QCOMPARE(f.name->text(), QStringLiteral("小李"));
}

void TestSubAccounts::sheets_list_and_hint_follow_the_ledger()
{
    Users ledger;
    const qint64 first = first_sheet();
    const qint64 gone = storage::create_sheet(QStringLiteral("乙"));
    // Both ids are stored, for example "1,2" for sheets 1 and 2, so the account starts with each
    // sheet ticked.
    ledger.add_sub(QStringLiteral("小李"), QString(), QStringLiteral("%1,%2").arg(first).arg(gone));
    SubUserDialog w(nullptr);
    w.show();
    const Form f(w);
    // Finds the hint afresh at each call. The text alone is not enough to pick it out, so the look
    // must be "hint" and word wrap off. An empty string means no such label was found, and the
    // comparison then fails.
    const auto hint = [&] {
        for (QLabel* label : w.findChildren<QLabel*>())
            if (label->text().contains(QStringLiteral("页面")) && label->property("look") == QStringLiteral("hint")
                && !label->wordWrap())
                return label->text();
        return QString();
    };
    QCOMPARE(hint(), QStringLiteral("已勾 2 / 2 个页面"));
    f.click(QStringLiteral("清空"));
    // No tick means no restriction, so clearing the list opens all sheets to the account rather
    // than closing them.
    QCOMPARE(hint(), QStringLiteral("当前一个都没勾 → 全部页面都能看"));
    f.click(QStringLiteral("全选"));
    QCOMPARE(hint(), QStringLiteral("已勾 2 / 2 个页面"));

    // A sheet deleted meanwhile is gone from the list when the window comes back,
    // and from the user's sheets at the next save; the selection stays.
    w.hide();
    // Deleted through storage while the window is hidden, so the list can only learn of it when it
    // is shown again.
    storage::delete_sheet(gone);
    w.show();
    QCOMPARE(f.users->currentText(), QStringLiteral("小李"));
    QCOMPARE(f.sheet_texts(), QStringList { QStringLiteral("页面1（0 条）") });
    {
        BoxCatcher boxes;
        f.click(QStringLiteral("保存修改"));
    }
    // The save writes the ids that are still listed, so the deleted sheet drops out of the stored
    // text.
    QCOMPARE(user_named(QStringLiteral("小李"))->sheets, QString::number(first));
    f.click(QStringLiteral("清空"));
    {
        BoxCatcher boxes;
        f.click(QStringLiteral("保存修改"));
    }
    // An unrestricted account is stored with an empty list, not with the ids of all sheets, in
    // line with the hint.
    QCOMPARE(user_named(QStringLiteral("小李"))->sheets, QString());
}

void TestSubAccounts::a_click_toggles_a_sheet_once_data()
{
    // The two places are tested apart because an item view handles a click on the check box
    // itself. If the window also toggled on any click, the box would change twice and end where it
    // began.
    QTest::addColumn<bool>("on_box");
    QTest::newRow("on the text") << false;
    QTest::newRow("on the box") << true;
}

void TestSubAccounts::a_click_toggles_a_sheet_once()
{
    QFETCH(bool, on_box);
    Users ledger;
    ledger.add_sub(QStringLiteral("小李"));
    SubUserDialog w(nullptr);
    w.show();
    // The item rectangles used below are only dependable once the window is shown and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const Form f(w);
    QListWidgetItem* item = f.sheets->item(0);
    const QRect rect = f.sheets->visualItemRect(item);
    // The middle of the row lies on the text, away from the check box.
    QPoint at = rect.center();
    if (on_box) {
        QStyleOptionViewItem option;
        option.initFrom(f.sheets);
        option.rect = rect;
        // The style reports a rectangle for the check box only if the option says that the item
        // has one.
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        at = f.sheets->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, f.sheets).center();
    }
    QCOMPARE(item->checkState(), Qt::Unchecked);
    // An item view takes its mouse events on the viewport, and visualItemRect uses viewport
    // coordinates, so the point needs no conversion here.
    QTest::mouseClick(f.sheets->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(item->checkState(), Qt::Checked);
    QTest::mouseClick(f.sheets->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(item->checkState(), Qt::Unchecked);
    // A double click is two clicks: two toggles, as the window system delivers
    // them and as a lone double-click event.
    QTest::mouseDClick(w.windowHandle(), Qt::LeftButton, {}, f.sheets->viewport()->mapTo(&w, at));
    QCOMPARE(item->checkState(), Qt::Unchecked);
    // The call on a widget delivers just the double-click event, so an ordinary click goes first.
    // That click ticks the box and the double-click event must untick it; if it were ignored, the
    // item would stay ticked.
    QTest::mouseClick(f.sheets->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(f.sheets->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(item->checkState(), Qt::Unchecked);
}

void TestSubAccounts::hiding_tells_the_settings_window()
{
    Users ledger;
    SubUserDialog w(nullptr);
    // The spy is attached before the window is shown, so the single signal counted at the end
    // covers showing and closing together.
    QSignalSpy hidden(&w, &SubUserDialog::hidden);
    w.show();
    QTest::mouseClick(Form(w).button(QStringLiteral("关闭")), Qt::LeftButton);
    QVERIFY(!w.isVisible());
    QCOMPARE(hidden.count(), 1);
}

QTEST_MAIN(TestSubAccounts)
#include "test_sub_accounts.moc"
