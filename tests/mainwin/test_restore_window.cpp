// The restore window: what a scan of the snapshot files shows, the rebuild of
// a ledger of two sheets checked row by row, the backup beside it, the logins
// that end with it, and the cases that rebuild nothing.

#include "support_main.h"
#include "support_dialogs.h"
#include "support_service.h"

#include "lan/server.h"
#include "mainwin/messages.h"
#include "mainwin/restore_window.h"
#include "mainwin/settings_window.h"
#include "storage/auth.h"
#include "storage/db_sql.h"
#include "storage/paths.h"
#include "storage/registry.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace test_support;
using mainwin::RestoreDialog;

namespace {

// Stored only as a hash and sent in plain form at login, so the stored account and the login have
// to use this same constant.
const QString PWD = QStringLiteral("pass1234");

QString state_of(const RestoreDialog& w)
{
    return label_text(w, "restore_state");
}

// Looks the edit up by type alone, so the dialog may hold just one plain text edit for this to be
// unambiguous.
QString details_of(const RestoreDialog& w)
{
    return w.findChild<QPlainTextEdit*>()->toPlainText();
}

// The per-sheet lines of the details, in any order (they follow the folders).
QStringList sheet_lines(const RestoreDialog& w)
{
    QStringList lines = details_of(w).split(u'\n');
    lines.sort();
    return lines;
}

// In the order that sort() gives: 乙 is U+4E59 and 甲 is U+7532, so 乙 comes first. Compared as a
// whole list, so an extra or blank line in the details fails too.
const QStringList BOTH_SHEETS { QStringLiteral("「乙」1 条"), QStringLiteral("「甲」2 条") };

// Bare file names without a path; a caller that opens one has to join it to APP_DIR again.
QStringList backups()
{
    return QDir(storage::APP_DIR()).entryList({ QStringLiteral("Tovalen.备份-*.db") }, QDir::Files);
}

// What a record shows: sheet, fields and colour, in display order.
QStringList ledger_rows()
{
    // Record ids are left out as well as attachments, so a ledger rebuilt under new ids still
    // compares equal to the one it came from.
    QStringList out;
    for (const storage::SheetRow& sheet : storage::fetch_sheets())
        for (const storage::RecordRow& row : storage::fetch_all(sheet.id)) {
            QStringList cells { sheet.name };
            for (int i = 0; i < storage::FIELD_COUNT; ++i)
                if (i != storage::column_index(std::string_view("attachment")))
                    cells << row[size_t(storage::field_pos(i))].to_text();
            cells << row[storage::ROW_COLOR_IDX].to_text();
            out << cells.join(u'|');
        }
    return out;
}

// Two sheets of records whose folders hold their snapshots.
struct Books : Folder {
    // Ids from before any rebuild. After one they need not belong to a sheet, which is why the
    // tests compare names and fields instead.
    qint64 first = 0;
    qint64 second = 0;
    // The ledger as it stood when its snapshots were written, and so what a full rebuild has to
    // bring back.
    QStringList rows;

    // The order matters: names, records and the colour are all in place before sync_all_info()
    // writes the snapshots. A change made after that call would be in the ledger but not on disk.
    Books()
        : Folder(QStringLiteral("老王"))
    {
        first = first_sheet();
        storage::rename_sheet(first, QStringLiteral("甲"));
        second = storage::create_sheet(QStringLiteral("乙"));
        const qint64 a = add_record(first, { { "record_date", QStringLiteral("2024-03-01") },
                                             { "customer", QStringLiteral("张三") },
                                             { "plate_no", QStringLiteral("浙A12345") },
                                             { "channel_settle", 1200.5 },
                                             { "customer_settle", 1000.0 },
                                             { "profit", 200.5 },
                                             { "remark", QStringLiteral("第一行\n第二行") } });
        // The colour is set on one record only, so the row comparison also shows whether a rebuild
        // keeps colours and puts them on the right row.
        storage::update_row(a, storage::ROW_COLOR_COL, QString::fromLatin1(storage::ROW_COLORS[0].color));
        add_record(first, { { "customer", QStringLiteral("李四") }, { "car_owner", QStringLiteral("李父") } });
        add_record(second, { { "customer", QStringLiteral("王五") }, { "vehicle_type", QStringLiteral("轿车") } });
        storage::sync_all_info();
        rows = ledger_rows();
    }
    // Runs before the Folder base is destroyed, also when a failed check leaves the test early, so
    // the service no longer runs while the folder is taken down.
    ~Books() { lan::stop(); }
};

} // namespace

// Each case builds its own Books or Folder as a local, so no case depends on what another left
// behind. The windows are declared after it and are therefore destroyed first.
class TestRestoreWindow : public QObject {
    Q_OBJECT

private slots:
    void scan_shows_what_each_sheet_gets();
    void rebuild_restores_rows_backs_up_and_ends_logins();
    void declining_changes_nothing();
    void folder_without_snapshots_offers_nothing();
    void empty_snapshots_are_only_skipped();
    void ledger_that_cannot_be_backed_up_stays_as_it_was();
    void never_written_ledger_is_rebuilt_without_backup();
    void main_window_shows_the_rebuilt_ledger();
};

void TestRestoreWindow::scan_shows_what_each_sheet_gets()
{
    Books books;
    RestoreDialog w(nullptr);
    QCOMPARE(sheet_lines(w), BOTH_SHEETS);
    QCOMPARE(state_of(w), QStringLiteral("资料夹：老王-资料\u3000能恢复 3 条记录、2 个页面"));
    QVERIFY(button_of(w, QStringLiteral("开始恢复"))->isEnabled());

    // The scan reads files only; a rescan sees what changed on disk.
    const auto dirs = storage::fetch_attach_dirs();
    // The last entry is the folder of 王五, the one record on 乙. Emptying its snapshot therefore
    // takes a whole sheet out of the scan, not just a record.
    const QString third = QDir(storage::root()).filePath(dirs.rbegin()->second);
    write_bytes(third + QStringLiteral("/") + QString::fromUtf8(storage::INFO_FILE), QByteArray());
    QCOMPARE(sheet_lines(w), BOTH_SHEETS);
    QTest::mouseClick(button_of(w, QStringLiteral("重新扫描")), Qt::LeftButton);
    // One sheet line is left, then a blank line and the indented list of skipped files. The counts
    // follow: 3 records less 1 is 2, 2 sheets less 1 is 1, and the emptied file is the 1 skipped.
    QVERIFY(details_of(w).startsWith(QStringLiteral("「甲」2 条\n\n这几份没读进来：\n\u3000")));
    QCOMPARE(state_of(w), QStringLiteral("资料夹：老王-资料\u3000能恢复 2 条记录、1 个页面，1 份跳过"));
}

void TestRestoreWindow::rebuild_restores_rows_backs_up_and_ends_logins()
{
    Books books;
    // The account may read only the second sheet, given as its id in text. That limit is what the
    // rebuild has to lift, and it accounts for the fourth line of the report.
    storage::add_user(QStringLiteral("小李"), storage::hash_password(PWD), QString::fromLatin1(storage::ROLE_SUB),
                      QString(), QString::number(books.second));
    // Port 0 lets the system choose a free port; service_port() then tells the client which one it
    // was.
    QVERIFY(lan::start(QStringLiteral("127.0.0.1"), 0).first);
    const ServiceClient client { service_port() };
    const QString token = client.login(QStringLiteral("小李"), PWD);
    // Shows that the token works before the rebuild; without this the 401 further down would prove
    // nothing.
    QCOMPARE(client.sheets_status(token), 200);
    // The ledger lost its records and sheets.
    storage::clear_records_and_sheets();
    // One empty sheet is what the backup and the report are later checked against: 0 old records
    // and 1 old sheet.
    storage::create_sheet(QStringLiteral("页面1"));
    QVERIFY(ledger_rows().isEmpty());

    RestoreDialog w(nullptr);
    QSignalSpy restored(&w, &RestoreDialog::restored);
    BoxCatcher boxes(QStringLiteral("确定恢复"));
    // Starts at -1, so a signal that did not come cannot be mistaken for one that came before any
    // box.
    int boxes_at_signal = -1;
    connect(&w, &RestoreDialog::restored, this, [&] { boxes_at_signal = int(boxes.boxes.size()); });
    w.show();
    QTest::mouseClick(button_of(w, QStringLiteral("开始恢复")), Qt::LeftButton);

    QCOMPARE(boxes.titles(), (QStringList { QStringLiteral("确认恢复数据"), QStringLiteral("恢复完成") }));
    QVERIFY(boxes.boxes[0].text.contains(QStringLiteral("\n\u30003 条记录、2 个页面。\n")));
    QCOMPARE(restored.count(), 1);
    // The main window is told before the report waits for a click.
    QCOMPARE(boxes_at_signal, 1);

    QCOMPARE(ledger_rows(), books.rows);
    const QStringList saved = backups();
    QCOMPARE(saved.size(), 1);
    {
        // The copy holds the emptied ledger, not the rebuilt one, so it was taken before the
        // rebuild wrote its rows. The block closes the file again before the test goes on.
        SQLite::Database copy(QDir(storage::APP_DIR()).filePath(saved.front()).toStdString(), SQLite::OPEN_READONLY);
        QCOMPARE(copy.execAndGet("SELECT COUNT(*) FROM records").getInt(), 0);
        QCOMPARE(copy.execAndGet("SELECT COUNT(*) FROM sheets").getInt(), 1);
    }
    const QStringList report = boxes.boxes[1].text.split(u'\n');
    // value() gives an empty string past the end, so a report that is too short fails its
    // comparison instead of stopping the program. The size check after these lines catches one
    // that is too long.
    QCOMPARE(report.value(0), QStringLiteral("恢复了 3 条记录、2 个页面"));
    QCOMPARE(report.value(1), QStringLiteral("清掉了 0 条旧记录、1 个旧页面"));
    QCOMPARE(report.value(2), QStringLiteral("备份文件：") + saved.front());
    QCOMPARE(report.value(3), QStringLiteral("1 个子账号的可读页面改成了不限（旧页面 ID 对不上号了），要重新限就在设置里勾"));
    QCOMPARE(report.size(), 4);

    // Every login ends: its sheet and record ids belong to the old ledger.
    QCOMPARE(client.sheets_status(token), 401);
    // Only the session ended; the account and its password outlive the rebuild.
    QVERIFY(!client.login(QStringLiteral("小李"), PWD).isEmpty());
    // The window stays with a fresh scan.
    QVERIFY(w.isVisible());
    QCOMPARE(sheet_lines(w), BOTH_SHEETS);
}

void TestRestoreWindow::declining_changes_nothing()
{
    Books books;
    // Takes the one record of 乙 out of the ledger, so the ledger no longer equals what Books
    // noted. A rebuild in spite of the refusal could then show up in the comparison below.
    storage::delete_row(storage::fetch_all(books.second).front()[storage::ROW_ID_IDX].as_int());
    const QStringList before = ledger_rows();
    RestoreDialog w(nullptr);
    QSignalSpy restored(&w, &RestoreDialog::restored);
    BoxCatcher boxes; // declines
    QTest::mouseClick(button_of(w, QStringLiteral("开始恢复")), Qt::LeftButton);
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("确认恢复数据") });
    QCOMPARE(ledger_rows(), before);
    QVERIFY(backups().isEmpty());
    QCOMPARE(restored.count(), 0);
}

void TestRestoreWindow::folder_without_snapshots_offers_nothing()
{
    Folder folder(QStringLiteral("老王"));
    // A record in the ledger counts for nothing here: the scan offers what snapshots hold, and
    // none has been written.
    add_record(first_sheet(), {});
    RestoreDialog w(nullptr);
    QCOMPARE(details_of(w), QString());
    QCOMPARE(state_of(w), QStringLiteral("资料夹：老王-资料\u3000能恢复 0 条记录、0 个页面"));
    QVERIFY(!button_of(w, QStringLiteral("开始恢复"))->isEnabled());
    QVERIFY(button_of(w, QStringLiteral("重新扫描"))->isEnabled());
}

void TestRestoreWindow::empty_snapshots_are_only_skipped()
{
    Folder folder(QStringLiteral("老王"));
    // All labels, no values. Such a file is counted as skipped and does not become a blank record.
    write_bytes(QDir(storage::root()).filePath(QStringLiteral("2024-03/空记录/") + QString::fromUtf8(storage::INFO_FILE)),
                QByteArrayLiteral("日期-\n客户-\n车主-\n"));
    const QStringList before = ledger_rows();
    RestoreDialog w(nullptr);
    // With no sheet line ahead of it, the text begins with the blank line that otherwise separates
    // the sheets from the skipped files.
    QVERIFY(details_of(w).startsWith(QStringLiteral("\n这几份没读进来：\n\u3000")));
    QCOMPARE(state_of(w), QStringLiteral("资料夹：老王-资料\u3000能恢复 0 条记录、0 个页面，1 份跳过"));
    QVERIFY(!button_of(w, QStringLiteral("开始恢复"))->isEnabled());
    QCOMPARE(ledger_rows(), before);
}

void TestRestoreWindow::ledger_that_cannot_be_backed_up_stays_as_it_was()
{
    Books books;
    RestoreDialog w(nullptr);
    // Not a database any more: the backup cannot read it.
    const QByteArray damaged("这不是数据库", 18);
    // Six characters of three UTF-8 bytes each make the 18 bytes, and 300 repeats make a file of
    // 5400 bytes. The window was built before this, so its first scan is already done.
    write_bytes(storage::db_file(), damaged.repeated(300));
    BoxCatcher boxes(QStringLiteral("确定恢复"));
    QSignalSpy restored(&w, &RestoreDialog::restored);
    QTest::mouseClick(button_of(w, QStringLiteral("开始恢复")), Qt::LeftButton);
    QCOMPARE(boxes.titles(), (QStringList { QStringLiteral("确认恢复数据"), QStringLiteral("恢复没成功") }));
    // Told in the user's words with what to do; SQLite's own only in the run log.
    const QString told = boxes.boxes[1].text;
    QVERIFY2(told.startsWith(QStringLiteral("恢复没做完：账本文件损坏了")), qPrintable(told));
    QVERIFY(told.contains(QStringLiteral("再点一次「恢复」")));
    QVERIFY2(!told.contains(QStringLiteral("database")), qPrintable(told));
    QVERIFY(QString::fromUtf8(read_bytes(storage::app_file(QString::fromUtf8(mainwin::RUN_LOG)))).contains(QStringLiteral("not a database")));
    // Byte for byte the same: a failed backup stops the rebuild before anything is written to the
    // ledger file.
    QCOMPARE(read_bytes(storage::db_file()), damaged.repeated(300));
    QVERIFY(backups().isEmpty());
    QCOMPARE(restored.count(), 0);
    // The scan after the failure still offers the snapshots.
    QCOMPARE(sheet_lines(w), BOTH_SHEETS);
}

void TestRestoreWindow::never_written_ledger_is_rebuilt_without_backup()
{
    Books books;
    // Only the ledger file goes; the snapshots in the record folders stay, and the rebuild needs
    // nothing else.
    QVERIFY(QFile::remove(storage::db_file()));
    RestoreDialog w(nullptr);
    BoxCatcher boxes(QStringLiteral("确定恢复"));
    QTest::mouseClick(button_of(w, QStringLiteral("开始恢复")), Qt::LeftButton);
    QCOMPARE(boxes.titles(), (QStringList { QStringLiteral("确认恢复数据"), QStringLiteral("恢复完成") }));
    // The third line, the place where a rebuild with a backup names the file.
    QCOMPARE(boxes.boxes[1].text.split(u'\n').value(2), QStringLiteral("这本账还没落过盘，没有备份"));
    QVERIFY(backups().isEmpty());
    QCOMPARE(ledger_rows(), books.rows);
}

void TestRestoreWindow::main_window_shows_the_rebuilt_ledger()
{
    Books books;
    storage::clear_records_and_sheets();
    storage::create_sheet(QStringLiteral("页面1"));
    mainwin::MainWindow w(std::make_shared<storage::LocalStore>(), master_session(QStringLiteral("老王")));
    const Parts p(w);
    w.show();
    QCOMPARE(p.model->record_count(), 0);
    QTest::mouseClick(p.button(QStringLiteral("设置")), Qt::LeftButton);
    // The click has returned while the dialog is still open, so it does not block its caller. The
    // restore window below is opened from it in the same way.
    auto* settings = w.findChild<mainwin::SettingsDialog*>();
    QVERIFY(settings && settings->isVisible());
    QTest::mouseClick(button_of(*settings, QStringLiteral("恢复数据")), Qt::LeftButton);
    auto* restore = settings->findChild<RestoreDialog*>();
    QVERIFY(restore && restore->isVisible());
    BoxCatcher boxes(QStringLiteral("确定恢复"));
    QTest::mouseClick(button_of(*restore, QStringLiteral("开始恢复")), Qt::LeftButton);
    QCOMPARE(boxes.titles(), (QStringList { QStringLiteral("确认恢复数据"), QStringLiteral("恢复完成") }));
    QCOMPARE(p.sheet_bar->tab_bar()->count(), 2);
    // Does not fix which of the two sheets is shown, only that the table agrees with the ledger
    // for that sheet. The check after it rules out that both are merely empty.
    QCOMPARE(p.model->record_count(), int(storage::fetch_all(*p.sheet()).size()));
    QVERIFY(p.model->record_count() > 0);
}

// Supplies main() with a QApplication and runs the private slots in order of declaration. The moc
// include after it is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestRestoreWindow)
#include "test_restore_window.moc"
