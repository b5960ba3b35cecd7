// A sub-account on its own computer (a program folder of its own) against a
// master in a second process: the login window's sub-account road, the main
// window on the master's ledger, the master going away, and the logout.

#include "support_main.h"

#include "lan/remote_store.h"
#include "mainwin/columns.h"
#include "mainwin/local_login.h"
#include "mainwin/login_dialog.h"

#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>

#include <SQLiteCpp/SQLiteCpp.h>

#include <httplib.h>

using mainwin::LoginDialog;
using mainwin::MainWindow;
using namespace test_support;

namespace {

// Goes to the helper on its command line and is typed by log_in, so master and sub-account agree
// on it.
const QString PASSWORD = QStringLiteral("xw2026");

QString key(const char* k)
{
    return QString::fromUtf8(k);
}

// The master's process, serving until the test lets it go.
class MasterProcess {
public:
    // Starts the helper on a folder of its own and returns only once it has announced its port and
    // the two sheet ids, so a test can connect at once. Rights and sheets are passed on as text,
    // empty when a test grants nothing special. Any failure to start is fatal, since no test here
    // can run without a master.
    explicit MasterProcess(const QString& rights, const QString& sheets = QString())
    {
        // The environment variable must name the folder that holds the helper program.
        m_process.setProgram(QDir(qEnvironmentVariable("TOVALEN_TEST_BIN")).filePath(QStringLiteral("mainwin_helper_master")));
        m_process.setArguments({ m_dir.path(), PASSWORD, rights, sheets });
        m_process.start();
        if (!m_process.waitForStarted(10000))
            qFatal("master helper did not start");
        // Waits up to 300 rounds of 100 ms, about 30 seconds, for a whole line. Testing
        // canReadLine rather than any output keeps a half-written announcement from being parsed.
        for (int i = 0; i < 300 && !m_process.canReadLine(); ++i)
            m_process.waitForReadyRead(100);
        // A line such as "port 40123 1 2" gives four words: port becomes 40123, s1 becomes 1 and
        // s2 becomes 2. The line break left on the last word does not matter, because toLongLong
        // ignores trailing whitespace.
        const QStringList words = QString::fromLatin1(m_process.readLine()).split(u' ', Qt::SkipEmptyParts);
        if (words.size() != 4 || words[0] != QLatin1String("port"))
            qFatal("master helper did not serve: %s", m_process.readAllStandardError().constData());
        port = words[1].toInt();
        s1 = words[2].toLongLong();
        s2 = words[3].toLongLong();
    }
    ~MasterProcess() { stop(); }

    // Closes the helper's standard input and allows it ten seconds to end, then kills it. The
    // early return makes a second call harmless, which the destructor relies on after a test has
    // already stopped the master.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port); }

    // A field of the master's ledger, read as the master's file holds it.
    QString field(const char* customer, const char* column) const
    {
        // Each call opens the file anew and read-only, past the network and the client's own copy,
        // so a match proves that the edit reached the master's disk.
        SQLite::Database db(QDir(m_dir.path()).filePath(QStringLiteral("Tovalen.db")).toStdString(), SQLite::OPEN_READONLY);
        // A column name cannot be a bound parameter, so it is pasted into the statement and must
        // be a literal from the test. The customer is bound as usual.
        SQLite::Statement st(db, std::string("SELECT ") + column + " FROM records WHERE customer = ?");
        st.bind(1, customer);
        return st.executeStep() ? QString::fromStdString(st.getColumn(0).getString()) : QStringLiteral("<none>");
    }
    // What the master answers for a token.
    int status_for(const QString& token) const
    {
        httplib::Client c("127.0.0.1", port);
        c.set_connection_timeout(5);
        const auto res = c.Get("/api/sheets", { { "Authorization", "Bearer " + token.toStdString() } });
        // 0 means that no HTTP answer came at all, which keeps a dead master apart from a refusal
        // such as 401.
        return res ? res->status : 0;
    }

    int port = 0;
    // Ids of the master's two sheets. The tests find 张三 and 李四 on s1 and 王五 on s2.
    qint64 s1 = 0, s2 = 0;

private:
    // The destructor body stops the helper before the members are destroyed, so the folder is
    // removed after the process that uses it has been dealt with.
    QTemporaryDir m_dir;
    QProcess m_process;
};

// Finds the first row whose displayed customer equals the name, or -1. Callers check for -1 before
// they build an index from the result.
int row_of(const mainwin::RecordModel& model, const QString& customer)
{
    // The model is addressed by view column, so the column constant has to go through view_col
    // first.
    const int col = mainwin::view_col(mainwin::COL_CUSTOMER);
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.index(row, col).data().toString() == customer)
            return row;
    return -1;
}

} // namespace

// Each test gets a new program folder from init and starts its own master, so remembered logins
// and ledger edits do not carry over. m_home lasts for the whole run and takes the per-user
// folders.
class TestSubAccount : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void login_window_logs_in_and_remembers();
    void automatic_login_as_a_sub_account();
    void window_works_on_the_master_ledger();
    void master_gone_turns_the_window_read_only();
    void quitting_logs_out();

private:
    std::unique_ptr<LoginDialog> open_dialog();
    static void log_in(LoginDialog& d, const QString& address, const QString& pwd = PASSWORD);

    QTemporaryDir m_home;
    std::unique_ptr<QTemporaryDir> m_computer;
};

void TestSubAccount::initTestCase()
{
    // One variable serves Linux and the other Windows. Both point into the temporary home so that
    // per-user files stay out of the real profile.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/config")));
    qputenv("LOCALAPPDATA", QFile::encodeName(m_home.path() + QStringLiteral("/appdata")));
}

void TestSubAccount::init()
{
    m_computer = std::make_unique<QTemporaryDir>();
    // The override precedes the settings reset, so that settings opened from here on belong to the
    // new folder.
    storage::override_app_dir(m_computer->path());
    mainwin::reset_settings();
    storage::set_ledger(QString());
    storage::set_account(QString());
    mainwin::reset_shell_hooks();
    // Reporting no tray makes the window behave the same on desktops with and without one.
    mainwin::shell_hooks().tray_available = [] { return false; };
}

void TestSubAccount::cleanup()
{
    // Hooks and settings are reset while the folder still exists; only then is it removed.
    mainwin::reset_shell_hooks();
    mainwin::reset_settings();
    m_computer.reset();
}

std::unique_ptr<LoginDialog> TestSubAccount::open_dialog()
{
    auto d = std::make_unique<LoginDialog>();
    d->show();
    if (!QTest::qWaitForWindowExposed(d.get()))
        qWarning("login window not exposed");
    return d;
}

// Fills the sub-account form and clicks the login button. The outcome is ready on return: callers
// read the session or the caught box straight away. A BoxCatcher should be alive, because a
// refusal opens a box.
void TestSubAccount::log_in(LoginDialog& d, const QString& address, const QString& pwd)
{
    d.findChild<QRadioButton*>(QStringLiteral("sub_mode"))->click();
    d.findChild<QComboBox*>(QStringLiteral("name"))->setEditText(QStringLiteral("小王"));
    d.findChild<QLineEdit*>(QStringLiteral("password"))->setText(pwd);
    d.findChild<QLineEdit*>(QStringLiteral("address"))->setText(address);
    QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("login")), Qt::LeftButton);
}

void TestSubAccount::login_window_logs_in_and_remembers()
{
    MasterProcess master(QStringLiteral("view_profit"), QStringLiteral("甲"));
    BoxCatcher boxes;
    {
        auto d = open_dialog();
        // The refusal comes first and the same window is used again, which shows that a failed
        // login leaves it usable and without a session.
        log_in(*d, master.address(), QStringLiteral("wrong-one"));
        QCOMPARE(boxes.titles(), QStringList { QStringLiteral("登录不了") });
        QCOMPARE(boxes.boxes[0].text, QStringLiteral("用户名或密码不对"));
        QVERIFY(!d->session());

        // The blanks around the address must be dropped: the settings below hold it without them.
        log_in(*d, QStringLiteral("  ") + master.address() + QStringLiteral(" "));
        QCOMPARE(d->result(), int(QDialog::Accepted));
        QVERIFY(d->store()->is_remote());
        QCOMPARE(d->session()->role, QStringLiteral("sub"));
        // The master was given the sheet by its name 甲; the session carries it as an id, and the
        // store then lists that one sheet.
        QCOMPARE(d->session()->sheets, (storage::SheetSet { master.s1 }));
        QCOMPARE(d->store()->fetch_sheets().size(), size_t(1));
    }
    // Still the one box from the wrong password, so the successful login showed none.
    QCOMPARE(boxes.boxes.size(), 1);

    // A separate QSettings reads the file itself, after the dialog has gone.
    QSettings s(m_computer->filePath(QString::fromUtf8(mainwin::SETTINGS_FILE)), QSettings::IniFormat);
    QCOMPARE(s.value(key(mainwin::KEY_LAST_SERVER)).toString(), master.address());
    QCOMPARE(s.value(key(mainwin::KEY_LAST_MODE)).toString(), QStringLiteral("子账号"));
    QCOMPARE(s.value(key(mainwin::KEY_LAST_SUB)).toString(), QStringLiteral("小王"));
    const QString kept = s.value(key(mainwin::KEY_SUB_PWD)).toString();
    QVERIFY(!kept.isEmpty());
    // The password is kept in an encoded form: the plain text must not appear in the file, yet
    // load_secret has to give it back.
    QVERIFY(!kept.contains(PASSWORD));
    QCOMPARE(storage::load_secret(kept), PASSWORD);
    // The sub-account's computer keeps no ledger and no registry.
    QCOMPARE(QDir(m_computer->path()).entryList(QDir::Files), QStringList { QString::fromUtf8(mainwin::SETTINGS_FILE) });

    // The next window opens on the sub-account road, filled in.
    auto again = open_dialog();
    QVERIFY(again->findChild<QRadioButton*>(QStringLiteral("sub_mode"))->isChecked());
    QCOMPARE(again->findChild<QLineEdit*>(QStringLiteral("address"))->text(), master.address());
    QCOMPARE(again->findChild<QLineEdit*>(QStringLiteral("password"))->text(), PASSWORD);
}

void TestSubAccount::automatic_login_as_a_sub_account()
{
    // The braces matter: with parentheses, this line would declare a function instead of an
    // object.
    MasterProcess master { QString() };
    // Only a computer with a local account logs in by itself.
    QVERIFY(mainwin::create_local_account(QStringLiteral("本机"), QStringLiteral("1234")).ok());
    {
        // A login by hand comes first, because it stores the address, name and password that
        // auto_login uses below.
        BoxCatcher boxes;
        auto d = open_dialog();
        log_in(*d, master.address());
        QVERIFY(d->session());
    }
    mainwin::get_settings().setValue(key(mainwin::KEY_AUTO_LOGIN), QStringLiteral("是"));
    {
        LoginDialog d;
        QVERIFY(d.auto_login());
        QVERIFY(d.store()->is_remote());
        QCOMPARE(d.session()->name, QStringLiteral("小王"));
    }
    // The master gone: no box, the window is shown filled in.
    master.stop();
    BoxCatcher boxes;
    LoginDialog d;
    QVERIFY(!d.auto_login());
    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(d.findChild<QLineEdit*>(QStringLiteral("address"))->text(), master.address());
}

void TestSubAccount::window_works_on_the_master_ledger()
{
    MasterProcess master(QStringLiteral("view_profit,del_row"));
    const lan::RemoteLoginResult login = lan::RemoteLogin::login(master.address(), QStringLiteral("小王"), PASSWORD);
    BoxCatcher boxes;
    MainWindow w(login.store, login.session);
    const Parts p(w);
    p.switch_sheet(master.s1);
    QCOMPARE(p.sheet(), std::optional<qint64>(master.s1));
    const int row = row_of(*p.model, QStringLiteral("李四"));
    QVERIFY(row >= 0);
    QVERIFY(!p.button(QStringLiteral("设置"))->isVisible());

    const int remark = mainwin::view_col(mainwin::COL_REMARK);
    QVERIFY(p.model->setData(p.model->index(row, remark), QStringLiteral("子账号写的")));
    // setData returns after the master has stored the value, so the file can be read without
    // waiting.
    QCOMPARE(master.field("李四", "remark"), QStringLiteral("子账号写的"));
    const int settle = mainwin::view_col(mainwin::COL_CHANNEL_SETTLE);
    // The typed thousands separator is dropped: "1,200" is stored as 1200.0.
    QVERIFY(p.model->setData(p.model->index(row, settle), QStringLiteral("1,200")));
    QCOMPARE(master.field("李四", "channel_settle"), QStringLiteral("1200.0"));
    const int customer_settle = mainwin::view_col(mainwin::COL_CUSTOMER_SETTLE);
    QVERIFY(p.model->setData(p.model->index(row, customer_settle), QStringLiteral("1000")));
    // The profit follows from the two settlements: 1200 from the channel less 1000 for the
    // customer gives 200.
    QCOMPARE(master.field("李四", "profit"), QStringLiteral("200.0"));

    // Another sheet, as a click on its tab.
    p.switch_sheet(master.s2);
    QCOMPARE(p.sheet(), std::optional<qint64>(master.s2));
    QVERIFY(row_of(*p.model, QStringLiteral("王五")) >= 0);

    // The attachment of 张三 comes down into the cache of this account.
    p.switch_sheet(master.s1);
    const storage::RecordsFetch fetched = login.store->fetch_records(master.s1);
    // The folder name is taken from the fetched records instead of being spelled out here.
    const QString folder = fetched.dirs.begin()->second;
    const QString rel = folder + QStringLiteral("/合同.pdf");
    // An empty result from prefetch means success; the file can then be read at its local path.
    QVERIFY(login.store->prefetch({ { "file", rel } }).isEmpty());
    QCOMPARE(read_bytes(login.store->local_path(rel)), QByteArray("contract"));
    QVERIFY(login.store->local_path(rel).startsWith(lan::cache_root(QStringLiteral("小王"))));
    QVERIFY(boxes.boxes.isEmpty());
}

void TestSubAccount::master_gone_turns_the_window_read_only()
{
    MasterProcess master { QString() };
    const lan::RemoteLoginResult login = lan::RemoteLogin::login(master.address(), QStringLiteral("小王"), PASSWORD);
    BoxCatcher boxes;
    MainWindow w(login.store, login.session);
    const Parts p(w);
    p.switch_sheet(master.s1);
    const int row = row_of(*p.model, QStringLiteral("张三"));
    QVERIFY(row >= 0);
    const int remark = mainwin::view_col(mainwin::COL_REMARK);
    // The master goes away only after the row is loaded, so the failure strikes an edit of data
    // already on screen.
    master.stop();

    QVERIFY(!p.model->setData(p.model->index(row, remark), QStringLiteral("丢不得")));
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("与主账号断开") });
    const QString text = boxes.boxes[0].text;
    QVERIFY2(text.startsWith(QStringLiteral("连不上主账号（%1）：那台电脑的端口没有程序在听").arg(master.address())),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("再点「刷新」就能接上")));
    QVERIFY(w.is_offline());
    QCOMPARE(p.table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!p.button(QStringLiteral("新增记录"))->isEnabled());
    // The cell shows what the master holds, not what failed to reach it.
    QVERIFY(p.model->index(row, remark).data().toString().isEmpty());

    // Further failures while read-only show nothing; a refresh while away changes nothing.
    QTest::mouseClick(p.button(QStringLiteral("刷新")), Qt::LeftButton);
    // The count is still 1, so the failed refresh opened no second box and the window stayed
    // offline.
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY(w.is_offline());
}

void TestSubAccount::quitting_logs_out()
{
    MasterProcess master { QString() };
    const lan::RemoteLoginResult login = lan::RemoteLogin::login(master.address(), QStringLiteral("小王"), PASSWORD);
    // The token works before the window opens, so the 401 at the end is due to the logout.
    QCOMPARE(master.status_for(login.session.token), 200);
    {
        BoxCatcher boxes;
        MainWindow w(login.store, login.session);
        w.show();
        w.quit_app();
    }
    // A 401 also shows that the master is still answering; had it gone, the status would be 0.
    QCOMPARE(master.status_for(login.session.token), 401);
}

QTEST_MAIN(TestSubAccount)
#include "test_sub_account.moc"
