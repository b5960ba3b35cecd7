// Where the calculator's states live, on real files: a master's in its ledger,
// moved with the records and lines on every road (the master's table, its
// local store, a sub-account's table over the LAN service, the restore); the
// move of an older version's copies into the ledger, killed anywhere; a
// sub-account's on its own computer under the master's ledger; and what the
// user is told when a read or write of them fails.

#include "support_calc.h"

#include "../storage/support_kill_vfs.h"

#include "calc/calc_dialog.h"
#include "lan/remote_login.h"
#include "lan/remote_store.h"
#include "mainwin/calc_link.h"
#include "mainwin/columns.h"
#include "mainwin/main_window.h"
#include "mainwin/messages.h"
#include "mainwin/row_commands.h"
#include "platform/fd.h"
#include "storage/calc_states.h"
#include "storage/info_file.h"
#include "storage/info_restore.h"
#include "storage/paths.h"
#include "storage/state_store.h"
#include "storage/store.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <map>
#include <set>
#include <vector>

using namespace test_support;
using mainwin::CalcLink;
using mainwin::MainWindow;

namespace {

const QString CUSTOMER = QString::fromLatin1(calc::CUSTOMER);
const QString COMPANY = QString::fromLatin1(calc::COMPANY);
const QString PASSWORD = QStringLiteral("secret123");

QString amount_state(int amount)
{
    return QStringLiteral("{\"tax\": \"不扣税\", \"rows\": {\"qiang\": {\"amount\": \"%1\", \"rate\": \"10\"}}}").arg(amount);
}

qint64 add_owned(const QString& customer)
{
    return storage::insert_row_synced(fields({ { "record_date", QStringLiteral("2026-03-01") },
                                               { "customer", customer },
                                               { "insurance_company", QStringLiteral("人保") } }),
                                      first_sheet())
        .id;
}

QString snapshot_text(qint64 id)
{
    return QString::fromUtf8(read_bytes(snapshot_of(id)));
}

// The calculator's window over a store, with the steps these tests take.
struct Window : CalcWindow {
    using CalcWindow::CalcWindow;
    void open(int row) { double_click(row); }
    QString amount() { return calc().findChild<QLineEdit*>(QStringLiteral("amount_qiang"))->text(); }
    // One change on the screen, then the save it makes.
    void type_amount(const QString& text)
    {
        calc().findChild<QLineEdit*>(QStringLiteral("amount_qiang"))->setText(text);
        calc().flush();
    }
    void delete_line(qint64 id, int line)
    {
        BoxCatcher boxes(QStringLiteral("删除"));
        rows().delete_line(p.model->row_of_id(id), line);
    }
    void delete_record(qint64 id)
    {
        BoxCatcher boxes(QStringLiteral("确定删除"));
        rows().delete_rows({ p.model->row_of_id(id) });
    }
};

// A master in a process of its own over a program folder made beforehand,
// with the sub-account 小王 (who may delete) and its LAN service.
class MasterProcess {
public:
    explicit MasterProcess(const QString& folder)
    {
        m_process.setProgram(QDir(qEnvironmentVariable("TOVALEN_TEST_BIN")).filePath(QStringLiteral("mainwin_helper_master")));
        m_process.setArguments({ folder, PASSWORD, QStringLiteral("del_row"), QString() });
        m_process.start();
        if (!m_process.waitForStarted(10000))
            qFatal("master helper did not start");
        for (int i = 0; i < 600 && !m_process.canReadLine(); ++i)
            m_process.waitForReadyRead(100);
        const QStringList words = QString::fromLatin1(m_process.readLine()).split(u' ', Qt::SkipEmptyParts);
        if (words.size() != 4 || words[0] != QLatin1String("port"))
            qFatal("master helper did not serve: %s", m_process.readAllStandardError().constData());
        port = words[1].toInt();
    }
    ~MasterProcess() { stop(); }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(20000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port); }
    int port = 0;

private:
    QProcess m_process;
};

// The ledger's states as their records' customers and the settlement lines
// they render: a restore rewrites the texts, not what they say.
using Picture = std::map<QString, std::set<QString>>;

Picture picture()
{
    Picture out;
    SQLite::Database db = storage::get_conn();
    SQLite::Statement st(db,
                         "SELECT r.customer, s.line, s.side, s.state FROM calc_states s "
                         "LEFT JOIN records r ON r.id = s.record_id");
    while (st.executeStep()) {
        const std::string side = st.getColumn(2).getString();
        const std::string text = st.getColumn(3).getString();
        const storage::SideText one { side, text };
        const QStringList rendered = mainwin::calc_info_render_lines({ &one, 1 });
        const QString owner = st.getColumn(0).isNull() ? QStringLiteral("（没有这条记录）")
                                                        : QString::fromStdString(st.getColumn(0).getString());
        out[owner].insert(QStringLiteral("%1 %2").arg(st.getColumn(1).getInt()).arg(rendered.join(u'|')));
    }
    return out;
}

Picture picture_of(std::initializer_list<std::pair<const char*, std::vector<std::pair<int, QString>>>> given)
{
    Picture out;
    for (const auto& [owner, states] : given)
        for (const auto& [line, text] : states)
            out[QString::fromUtf8(owner)].insert(QStringLiteral("%1 %2").arg(line).arg(text));
    return out;
}

QString rendered(const QString& side, int amount)
{
    const QByteArray s = side.toLatin1();
    const std::string text = amount_state(amount).toStdString();
    const storage::SideText one { std::string_view(s.constData(), size_t(s.size())), text };
    return mainwin::calc_info_render_lines({ &one, 1 }).join(u'|');
}

// ---- an older version's copies, for the move

// The ledger as an older version left it: no states in it yet.
void as_older_ledger(const QString& ledger_file)
{
    SQLite::Database db(ledger_file.toStdString(), SQLite::OPEN_READWRITE);
    db.exec("DROP TABLE calc_states");
}

struct OlderCopies {
    std::map<QString, QString> settings; // key -> text, in the settings file
    std::map<QString, QString> store; // key -> text, in "计算器状态.db"
    storage::CalcStateRows moved; // what the ledger must hold after the move, in key order
    std::map<QString, QString> others; // what stays in the settings file and the store: not this ledger's
};

// `records` records in the folder's ledger (every third with three lines),
// and their states as the two older versions kept them: some in the settings
// file, some in the states' store, some in both (the store's is the newer).
OlderCopies write_older_copies(const QString& folder, int records)
{
    OlderCopies out;
    {
        SQLite::Database db(QDir(folder).filePath(QString::fromUtf8(storage::LEDGER_DEFAULT)).toStdString(),
                            SQLite::OPEN_READWRITE);
        SQLite::Transaction tx(db);
        SQLite::Statement insert(db, "INSERT INTO records (id, sheet_id, customer, lines) VALUES (?, 1, ?, ?)");
        const storage::OrderLine one = line(QStringLiteral("渠道"), 1.0, 2.0);
        const std::string three = storage::lines_text({ one, one, one }).as_text().toStdString();
        for (int id = 1; id <= records; ++id) {
            insert.bind(1, id);
            insert.bind(2, QStringLiteral("客户%1").arg(id).toStdString());
            if (id % 3 == 0)
                insert.bind(3, three);
            else
                insert.bind(3);
            insert.exec();
            insert.reset();
        }
        tx.commit();
    }
    const QString note(120, u'注');
    std::map<std::tuple<qint64, int, QString>, QString> moved;
    const auto state = [&](qint64 id, int line, const QString& side, const QString& key, const QString& text, bool in_store) {
        (in_store ? out.store : out.settings)[key] = text;
        const bool placed = id >= 1 && id <= records && line < (id % 3 == 0 ? 3 : 1);
        if (placed && (in_store || !out.store.count(key)))
            moved[{ id, line, side }] = text;
    };
    for (int id = 1; id <= records + 2; ++id) {
        const QString text = QStringLiteral("{\"note\": \"%1 \\\"%2\"}").arg(note).arg(id);
        state(id, 0, CUSTOMER, QStringLiteral("计算器/行/%1/customer").arg(id), text, false);
        if (id % 3 == 0)
            state(id, 2, COMPANY, QStringLiteral("计算器/行/%1/2/company").arg(id), text, false);
        if (id % 4 == 0)
            state(id, 0, COMPANY, QStringLiteral("计算器/行/%1/company").arg(id), QStringLiteral("{\"store\": %1}").arg(id), true);
        if (id % 5 == 0)
            out.others[QStringLiteral("计算器/Tovalen-乙.db/行/%1/company").arg(id)] = text;
    }
    // Saved once more after the older move: the store's text wins.
    state(1, 0, CUSTOMER, QStringLiteral("计算器/行/1/customer"), QStringLiteral("{\"newer\": 1}"), true);
    // Texts only QSettings reads as it does; a line the record does not have; a key of no form.
    state(2, 0, COMPANY, QStringLiteral("计算器/行/2/company"), QStringLiteral("@符号开头"), false);
    state(5, 0, COMPANY, QStringLiteral("计算器/行/5/company"), QStringLiteral(" 前后空格 "), false);
    state(1, 1, COMPANY, QStringLiteral("计算器/行/1/1/company"), QStringLiteral("{}"), false);
    out.settings[QStringLiteral("计算器/行/x/company")] = QStringLiteral("{}");
    out.others[QStringLiteral("计算器/子账号/别的账本/行/1/customer")] = QStringLiteral("{\"sub\": 1}");

    QSettings s(QDir(folder).filePath(QString::fromUtf8(mainwin::SETTINGS_FILE)), QSettings::IniFormat);
    s.setValue(QStringLiteral("偏好/当前页面"), QStringLiteral("3"));
    s.setValue(QStringLiteral("计算器/customer"), QStringLiteral("{\"old\": 1}"));
    for (const auto& [key, text] : out.settings)
        s.setValue(key, text);
    for (const auto& [key, text] : out.others)
        if (!key.contains(QStringLiteral("子账号")))
            s.setValue(key, text);
    s.sync();
    storage::KeyTexts texts(out.store.begin(), out.store.end());
    texts.emplace_back(QStringLiteral("计算器/子账号/别的账本/行/1/customer"), QStringLiteral("{\"sub\": 1}"));
    storage::StateStore(QDir(folder).filePath(QString::fromUtf8(mainwin::CALC_STATES_FILE))).put(texts);
    for (const auto& [key, text] : moved)
        out.moved.push_back({ std::get<0>(key), std::get<1>(key), std::get<2>(key), text });
    return out;
}

// The ledger's states as its file holds them; none when it holds no table of them.
std::optional<storage::CalcStateRows> ledger_states(const QString& folder)
{
    // Read and write: a kill may have left a journal for the next opening to roll back.
    SQLite::Database db(QDir(folder).filePath(QString::fromUtf8(storage::LEDGER_DEFAULT)).toStdString(), SQLite::OPEN_READWRITE);
    if (!storage::has_calc_states(db))
        return std::nullopt;
    storage::CalcStateRows out;
    SQLite::Statement st(db, "SELECT record_id, line, side, state FROM calc_states ORDER BY record_id, line, side");
    while (st.executeStep())
        out.push_back({ st.getColumn(0).getInt64(), st.getColumn(1).getInt(), QString::fromStdString(st.getColumn(2).getString()),
                        QString::fromStdString(st.getColumn(3).getString()) });
    return out;
}

// The states left in the older copies, by key.
std::map<QString, QString> left_in_copies(const QString& folder)
{
    std::map<QString, QString> out;
    const QString store = QDir(folder).filePath(QString::fromUtf8(mainwin::CALC_STATES_FILE));
    if (QFileInfo::exists(store))
        for (auto& [key, text] : storage::StateStore(store).below(QStringLiteral("计算器/")))
            out[QStringLiteral("store ") + key] = text;
    QSettings s(QDir(folder).filePath(QString::fromUtf8(mainwin::SETTINGS_FILE)), QSettings::IniFormat);
    for (const QString& key : s.allKeys())
        if (key.startsWith(QStringLiteral("计算器/")) && key != QStringLiteral("计算器/customer"))
            out[QStringLiteral("settings ") + key] = s.value(key).toString();
    return out;
}

// After a whole move: the ledger holds its states, the copies only what is not this ledger's.
void check_moved(const QString& folder, const OlderCopies& copies)
{
    const std::optional<storage::CalcStateRows> held = ledger_states(folder);
    QVERIFY(held);
    QCOMPARE(*held, copies.moved);
    std::map<QString, QString> others;
    for (const auto& [key, text] : copies.others)
        others[(key.contains(QStringLiteral("子账号")) ? QStringLiteral("store ") : QStringLiteral("settings ")) + key] = text;
    const std::map<QString, QString> left = left_in_copies(folder);
    for (const auto& [key, text] : left)
        if (!others.count(key) || others.at(key) != text)
            qDebug() << "left" << key << text.left(40);
    for (const auto& [key, text] : others)
        if (!left.count(key))
            qDebug() << "missing" << key << text.left(40);
    QCOMPARE(left, others);
    QSettings s(QDir(folder).filePath(QString::fromUtf8(mainwin::SETTINGS_FILE)), QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("偏好/当前页面")).toString(), QStringLiteral("3"));
    QCOMPARE(s.value(QStringLiteral("计算器/customer")).toString(), QStringLiteral("{\"old\": 1}"));
}

// Runs the move in a helper process, killed at the given write; the count of
// writes of a run that ended, -1 for one killed.
long run_move(const QString& folder, long kill_at)
{
    return kill_vfs::run_killed_at(QStringLiteral("mainwin_helper_move_states"), { folder }, kill_at);
}

} // namespace

class TestCalcStates : public QObject {
    Q_OBJECT

private slots:
    void every_road_moves_the_states_with_their_records_data();
    void every_road_moves_the_states_with_their_records();
    void older_copies_move_into_the_ledger();
    void a_move_killed_at_each_write_loses_and_doubles_nothing();
    void a_failed_move_is_told_and_changes_nothing();
    void a_lost_or_damaged_older_store_gives_the_snapshots_states_data();
    void a_lost_or_damaged_older_store_gives_the_snapshots_states();
    void a_sub_account_keeps_its_states_under_the_masters_ledger_data();
    void a_sub_account_keeps_its_states_under_the_masters_ledger();
    void a_sub_accounts_states_follow_its_line_changes();
    void seeded_states_reach_a_sub_account_not_its_open_screen();
    void one_save_writes_the_snapshot_once();
    void a_failed_save_is_told_in_the_users_words();
};

void TestCalcStates::every_road_moves_the_states_with_their_records_data()
{
    QTest::addColumn<QString>("road");
    QTest::newRow("the master's table") << QStringLiteral("table");
    QTest::newRow("the master's local store") << QStringLiteral("store");
    QTest::newRow("a sub-account's table over the LAN service") << QStringLiteral("lan");
}

// The same states saved, then a line and a record deleted, then the ledger
// rebuilt from the snapshots: each road leaves the same states with the same
// records, and the restore brings them back as they were.
void TestCalcStates::every_road_moves_the_states_with_their_records()
{
    QFETCH(QString, road);
    // The account the master's process logs in as: the records' folders are its.
    Folder folder(QStringLiteral("老板"));
    mainwin::install_calc_hooks();
    const qint64 a = add_owned(QStringLiteral("甲"));
    const qint64 b = add_owned(QStringLiteral("乙"));
    const qint64 c = add_owned(QStringLiteral("丙"));
    storage::set_lines_synced(a, { line(QStringLiteral("一"), 1.0, 2.0), line(QStringLiteral("二"), 3.0, 4.0),
                                   line(QStringLiteral("三"), 5.0, 6.0) });
    storage::save_calc_states({ { a, 0, CUSTOMER, amount_state(950) },
                                { a, 1, COMPANY, amount_state(800) },
                                { a, 2, CUSTOMER, amount_state(700) },
                                { b, 0, CUSTOMER, amount_state(600) },
                                { c, 0, COMPANY, amount_state(500) } });
    storage::sync_all_info();
    QVERIFY(snapshot_text(a).contains(QStringLiteral("结算3-与客户结算")));

    if (road == u"table") {
        Window win;
        win.delete_line(a, 1);
        win.delete_record(b);
    } else if (road == u"store") {
        storage::LocalStore store;
        storage::DirNames dirs = storage::fetch_attach_dirs();
        std::vector<storage::OrderLine> lines = storage::fetch_lines_of(a);
        lines.erase(lines.begin() + 1);
        store.set_lines(a, lines, &dirs);
        store.delete_record(b, &dirs);
    } else {
        const QString master_folder = folder.dir.path();
        MasterProcess master(master_folder);
        {
            // The sub-account's own computer.
            ProgramFolder own;
            mainwin::reset_settings();
            const lan::RemoteLoginResult login = lan::RemoteLogin::login(master.address(), QStringLiteral("小王"), PASSWORD);
            QVERIFY(login.store->master_ledger());
            {
                Window win(login.store, login.session);
                win.delete_line(a, 1);
                win.delete_record(b);
            }
            login.store->close();
        }
        master.stop();
        storage::override_app_dir(master_folder);
        mainwin::reset_settings();
    }

    const Picture moved = picture_of({ { "甲", { { 0, rendered(CUSTOMER, 950) }, { 1, rendered(CUSTOMER, 700) } } },
                                       { "丙", { { 0, rendered(COMPANY, 500) } } } });
    QCOMPARE(picture(), moved);
    // The snapshots say the same: the restore reads its states from them.
    const storage::RestoreStats stats = storage::restore_from_info();
    QCOMPARE(stats.records, 2);
    QCOMPARE(picture(), moved);
}

void TestCalcStates::older_copies_move_into_the_ledger()
{
    Folder folder;
    const QString path = folder.dir.path();
    as_older_ledger(storage::db_file());
    const OlderCopies copies = write_older_copies(path, 30);
    mainwin::reset_settings();
    QVERIFY(!storage::calc_states_ready());
    QVERIFY(!mainwin::move_calc_states());
    check_moved(path, copies);
    // What the program reads from now on.
    QCOMPARE(storage::calc_state_text(1, 0, CUSTOMER), QStringLiteral("{\"newer\": 1}"));
    QCOMPARE(storage::calc_state_text(2, 0, COMPANY), QStringLiteral("@符号开头"));

    // Left in the settings file by a move cut short: it goes, the ledger's text stays.
    {
        QSettings s(folder.settings_path(), QSettings::IniFormat);
        s.setValue(QStringLiteral("计算器/行/1/customer"), QStringLiteral("{\"older\": 1}"));
    }
    mainwin::reset_settings();
    QVERIFY(!mainwin::move_calc_states());
    QCOMPARE(storage::calc_state_text(1, 0, CUSTOMER), QStringLiteral("{\"newer\": 1}"));
    check_moved(path, copies);
}

// A kill at each write of the move, then a start: meanwhile every state is
// either in the older copies as it was, or in the ledger with the others;
// once a start has moved them, only in the ledger.
void TestCalcStates::a_move_killed_at_each_write_loses_and_doubles_nothing()
{
    const auto build = [](const QString& folder) {
        storage::override_app_dir(folder);
        storage::init_db();
        as_older_ledger(storage::db_file());
        return write_older_copies(folder, 1000);
    };
    long writes = 0;
    {
        QTemporaryDir timed;
        const OlderCopies copies = build(timed.path());
        writes = run_move(timed.path(), 0);
        QVERIFY2(writes > 0, "the helper's move did not end");
        check_moved(timed.path(), copies);
    }
    std::set<long> points;
    for (long n = 1; n <= writes; n += std::max(1L, writes / 20))
        points.insert(n);
    for (long n = std::max(1L, writes - 3); n <= writes; ++n)
        points.insert(n);
    for (const long n : points) {
        QTemporaryDir folder;
        const OlderCopies copies = build(folder.path());
        std::map<QString, QString> before = left_in_copies(folder.path());
        QCOMPARE(run_move(folder.path(), n), -1L);
        const QString where = QStringLiteral("killed at write %1 of %2").arg(n).arg(writes);
        const std::optional<storage::CalcStateRows> held = ledger_states(folder.path());
        const std::map<QString, QString> left = left_in_copies(folder.path());
        if (!held) {
            QVERIFY2(left == before, qPrintable(where));
        } else {
            QVERIFY2(*held == copies.moved, qPrintable(where));
            // What the copies still hold is what they held.
            for (const auto& [key, text] : left)
                QVERIFY2(before.count(key) && before[key] == text, qPrintable(where + u' ' + key));
        }
        QVERIFY2(run_move(folder.path(), 0) > 0, qPrintable(where));
        check_moved(folder.path(), copies);
    }
}

// An older store that cannot be read: the user is told, in the user's words,
// and nothing is moved, read or written as if it held nothing.
void TestCalcStates::a_failed_move_is_told_and_changes_nothing()
{
    Folder folder;
    mainwin::install_calc_hooks();
    const qint64 id = add_owned(QStringLiteral("甲"));
    storage::save_calc_states({ { id, 0, CUSTOMER, amount_state(950) } });
    storage::sync_info_file(id);
    const QByteArray snapshot = read_bytes(snapshot_of(id));
    QVERIFY(snapshot.contains("结算1-与客户结算"));
    as_older_ledger(storage::db_file());
    {
        QSettings s(folder.settings_path(), QSettings::IniFormat);
        s.setValue(QStringLiteral("计算器/行/%1/customer").arg(id), amount_state(950));
    }
    // A folder where the store should be: SQLite cannot open it.
    const QString store = storage::app_file(QString::fromUtf8(mainwin::CALC_STATES_FILE));
    QVERIFY(QDir().mkpath(store));
    const QByteArray settings = read_bytes(folder.settings_path());
    mainwin::reset_settings();

    const std::optional<mainwin::StatesMoveNote> told = mainwin::move_calc_states();
    QVERIFY(told);
    QCOMPARE(told->title, QStringLiteral("计算器存的数没挪成"));
    QVERIFY2(told->text.startsWith(QStringLiteral("计算器存的数没能挪进账本：原来存计算器数的「计算器状态.db」读不出来")),
             qPrintable(told->text));
    QVERIFY(told->text.contains(QStringLiteral("再关掉程序重新打开")));
    QVERIFY2(!told->text.contains(QStringLiteral("unable")), qPrintable(told->text));
    QVERIFY(QString::fromUtf8(read_bytes(storage::app_file(QString::fromUtf8(mainwin::RUN_LOG)))).contains(QStringLiteral("unable to open")));
    QVERIFY(QFileInfo(store).isDir());
    QCOMPARE(read_bytes(folder.settings_path()), settings);
    QVERIFY(!storage::calc_states_ready());

    // The calculator reads and saves nothing, and says so once.
    Window win;
    BoxCatcher boxes;
    win.open(0);
    QVERIFY(win.amount().isEmpty());
    win.type_amount(QStringLiteral("100"));
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("计算器存的数读不出来") });
    QVERIFY(boxes.boxes[0].text.startsWith(QString::fromUtf8(storage::states_not_moved_text())));
    QVERIFY(!storage::calc_states_ready());
    // A change in the table leaves the snapshot as it is, not without its settlement.
    QVERIFY(win.p.model->setData(win.p.model->index(0, mainwin::view_col(mainwin::COL_REMARK)), QStringLiteral("新备注")));
    QCOMPARE(read_bytes(snapshot_of(id)), snapshot);
}

void TestCalcStates::a_lost_or_damaged_older_store_gives_the_snapshots_states_data()
{
    QTest::addColumn<QString>("harm");
    QTest::addColumn<bool>("set_aside");
    QTest::newRow("empty") << QStringLiteral("empty") << true;
    QTest::newRow("random bytes") << QStringLiteral("random") << true;
    QTest::newRow("header zeroed") << QStringLiteral("header") << true;
    QTest::newRow("cut short") << QStringLiteral("cut") << true;
    QTest::newRow("missing") << QStringLiteral("missing") << false;
}

// The older version's only copy of the states is gone: the snapshots it
// wrote from them give them back, and no later pass writes a snapshot
// without them.
void TestCalcStates::a_lost_or_damaged_older_store_gives_the_snapshots_states()
{
    QFETCH(QString, harm);
    QFETCH(bool, set_aside);
    Folder folder;
    mainwin::install_calc_hooks();
    storage::KeyTexts older;
    for (int i = 0; i < 40; ++i) {
        const qint64 id = add_owned(QStringLiteral("客户%1").arg(i));
        storage::save_calc_states({ { id, 0, CUSTOMER, amount_state(100 + i) }, { id, 0, COMPANY, amount_state(200 + i) } });
        older.emplace_back(mainwin::calc_key(id, 0, CUSTOMER), amount_state(100 + i));
        older.emplace_back(mainwin::calc_key(id, 0, COMPANY), amount_state(200 + i));
    }
    storage::sync_all_info();
    const Picture before = picture();
    QCOMPARE(int(before.size()), 40);
    as_older_ledger(storage::db_file());
    const QString store = storage::app_file(QString::fromUtf8(mainwin::CALC_STATES_FILE));
    storage::StateStore(store).put(older);
    {
        // Everything in the file itself, no journal beside it.
        SQLite::Database db(store.toStdString(), SQLite::OPEN_READWRITE);
        db.exec("PRAGMA journal_mode=DELETE");
    }
    QByteArray bytes = read_bytes(store);
    QVERIFY(bytes.size() > 3 * 4096);
    if (harm == u"empty")
        bytes.clear();
    else if (harm == u"random")
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919 + 13) % 251);
    else if (harm == u"header")
        bytes.replace(0, 100, QByteArray(100, '\0'));
    else if (harm == u"cut")
        bytes.truncate(bytes.size() / 3);
    if (harm == u"missing")
        QVERIFY(QFile::remove(store));
    else
        write_bytes(store, bytes);

    const std::optional<mainwin::StatesMoveNote> told = mainwin::move_calc_states();
    QVERIFY(storage::calc_states_ready());
    QCOMPARE(picture(), before);
    QCOMPARE(bool(told), set_aside);
    const QStringList aside = QDir(folder.dir.path()).entryList({ QStringLiteral("计算器状态.损坏-*.db") }, QDir::Files);
    QCOMPARE(aside.size(), set_aside ? 1 : 0);
    QVERIFY(!QFileInfo::exists(store));
    if (set_aside) {
        QCOMPARE(told->title, QStringLiteral("计算器存的数找回来了"));
        QVERIFY2(told->text.contains(aside.front()), qPrintable(told->text));
        QCOMPARE(read_bytes(QDir(folder.dir.path()).filePath(aside.front())), bytes);
    }
    storage::sync_all_info();
    QVERIFY(snapshot_text(1).contains(QStringLiteral("结算1-与客户结算")));
    QVERIFY(snapshot_text(1).contains(QStringLiteral("结算1-与公司结算")));
}

void TestCalcStates::a_sub_account_keeps_its_states_under_the_masters_ledger_data()
{
    QTest::addColumn<bool>("named");
    QTest::newRow("the master names its ledger") << true;
    QTest::newRow("an older master names none") << false;
}

// Kept on this computer under the ledger the master names, never in the
// master's ledger or snapshots; a master naming none gets them kept for the
// login only, since nothing tells that the next login reaches the same ledger.
void TestCalcStates::a_sub_account_keeps_its_states_under_the_masters_ledger()
{
    QFETCH(bool, named);
    Folder folder;
    const qint64 id = add_owned(QStringLiteral("甲"));
    const QByteArray before = read_bytes(snapshot_of(id));
    auto store = std::make_shared<StoreDouble>(true);
    if (named)
        store->ledger = QStringLiteral("a1b2-c3");
    {
        Window win(store, sub_session({}));
        win.open(0);
        win.type_amount(QStringLiteral("66"));
        const QString key = mainwin::sub_calc_key(QStringLiteral("a1b2-c3"), id, 0, CUSTOMER);
        QCOMPARE(folder.stored_state(key).contains(QStringLiteral("\"66\"")), named);
        QVERIFY(storage::calc_state_text(id, 0, CUSTOMER).isEmpty());
        QCOMPARE(read_bytes(snapshot_of(id)), before);
        win.calc().close();
        win.open(0);
        QCOMPARE(win.amount(), QStringLiteral("66"));

        // Another ledger in the master's place (restored, or another file): the
        // calculator bound under the old one lets go, and shows none of its states.
        store->ledger = QStringLiteral("d4e5");
        win.type_amount(QStringLiteral("77"));
        QVERIFY(!win.calc().isVisible());
        QVERIFY(folder.stored_state(mainwin::sub_calc_key(QStringLiteral("d4e5"), id, 0, CUSTOMER)).isEmpty());
        win.open(0);
        QVERIFY(win.amount().isEmpty());
        store->ledger = named ? std::optional<QString>(QStringLiteral("a1b2-c3")) : std::nullopt;
        win.calc().close();
        win.open(0);
        QCOMPARE(win.amount(), named ? QStringLiteral("66") : QString());
    }
    // The next login.
    Window again(store, sub_session({}));
    again.open(0);
    QCOMPARE(again.amount(), named ? QStringLiteral("66") : QString());
}

void TestCalcStates::a_sub_accounts_states_follow_its_line_changes()
{
    Folder folder;
    const qint64 id = add_owned(QStringLiteral("甲"));
    storage::set_lines_synced(id, { line(QStringLiteral("一"), 1.0, 2.0), line(QStringLiteral("二"), 3.0, 4.0) });
    const QString ledger = QStringLiteral("L1");
    storage::StateStore(storage::app_file(QString::fromUtf8(mainwin::CALC_STATES_FILE)))
        .put({ { mainwin::sub_calc_key(ledger, id, 0, COMPANY), amount_state(100) },
               { mainwin::sub_calc_key(ledger, id, 1, COMPANY), amount_state(200) } });
    auto store = std::make_shared<StoreDouble>(true);
    store->ledger = ledger;
    Window win(store, sub_session({ "del_row" }));
    win.delete_line(id, 0);
    QVERIFY(folder.stored_state(mainwin::sub_calc_key(ledger, id, 0, COMPANY)).contains(QStringLiteral("\"200\"")));
    QVERIFY(folder.stored_state(mainwin::sub_calc_key(ledger, id, 1, COMPANY)).isEmpty());
    win.delete_record(id);
    QVERIFY(folder.stored_state(mainwin::sub_calc_key(ledger, id, 0, COMPANY)).isEmpty());
}

void TestCalcStates::seeded_states_reach_a_sub_account_not_its_open_screen()
{
    Folder folder;
    const qint64 open = add_owned(QStringLiteral("甲"));
    const qint64 fresh = add_owned(QStringLiteral("乙"));
    auto store = std::make_shared<StoreDouble>(true);
    store->ledger = QStringLiteral("L1");
    Window win(store, sub_session({}));
    win.open(0);
    win.type_amount(QStringLiteral("123"));
    calc::SideStates pair;
    pair[COMPANY] = calc::load_state_text(amount_state(800));
    pair[CUSTOMER] = calc::CalcState("not an object");
    win.link().seed_states({ { fresh, 0, pair } });
    QVERIFY(folder.stored_state(mainwin::sub_calc_key(QStringLiteral("L1"), fresh, 0, COMPANY)).contains(QStringLiteral("\"800\"")));
    QVERIFY(folder.stored_state(mainwin::sub_calc_key(QStringLiteral("L1"), fresh, 0, CUSTOMER)).isEmpty());
    QCOMPARE(win.amount(), QStringLiteral("123"));
    QVERIFY(folder.stored_state(mainwin::sub_calc_key(QStringLiteral("L1"), open, 0, CUSTOMER)).contains(QStringLiteral("\"123\"")));
}

// A save writes both sides' states in one go and the record's snapshot once,
// waiting for the disk no more than that one snapshot write does.
void TestCalcStates::one_save_writes_the_snapshot_once()
{
    Folder folder;
    const qint64 id = add_owned(QStringLiteral("甲"));
    Window win;
    int syncs = 0;
    platform::watch_disk_syncs([&] { ++syncs; });
    storage::update_row(id, "remark", storage::Value(QStringLiteral("改过")));
    storage::sync_info_file(id);
    const int one_write = syncs;
    QVERIFY(one_write > 0);

    win.open(0);
    syncs = 0;
    const auto saved = QFileInfo(snapshot_of(id)).lastModified();
    win.type_amount(QStringLiteral("950"));
    platform::watch_disk_syncs({});
    QCOMPARE(syncs, one_write);
    QVERIFY(snapshot_text(id).contains(QStringLiteral("强险=950.00")));
    QVERIFY(storage::calc_state_text(id, 0, CUSTOMER).contains(QStringLiteral("\"950\"")));
    Q_UNUSED(saved);
}

// The ledger refuses the save: the user reads what went wrong and what to
// do, SQLite's own words go to the run log only, and the box comes once.
void TestCalcStates::a_failed_save_is_told_in_the_users_words()
{
    Folder folder;
    add_owned(QStringLiteral("甲"));
    {
        SQLite::Database db(storage::db_file().toStdString(), SQLite::OPEN_READWRITE);
        db.exec("CREATE TRIGGER refused BEFORE INSERT ON calc_states BEGIN SELECT RAISE(ABORT, 'refused by the trigger'); END");
    }
    Window win;
    win.open(0);
    BoxCatcher boxes;
    win.type_amount(QStringLiteral("100"));
    win.type_amount(QStringLiteral("200"));
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("计算器的数没存进去") });
    const QString told = boxes.boxes[0].text;
    QVERIFY2(told.startsWith(QStringLiteral("账本出错，这一步没做成。")), qPrintable(told));
    QVERIFY(told.contains(QStringLiteral("计算器里显示的数还在")));
    QVERIFY2(!told.contains(QStringLiteral("trigger")), qPrintable(told));
    QVERIFY(QString::fromUtf8(read_bytes(storage::app_file(QString::fromUtf8(mainwin::RUN_LOG)))).contains(QStringLiteral("refused by the trigger")));
    QCOMPARE(win.amount(), QStringLiteral("200"));
}

QTEST_MAIN(TestCalcStates)
#include "test_calc_states.moc"
