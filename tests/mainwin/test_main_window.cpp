/*
 * Drives a real MainWindow through its buttons, tabs, header and context callbacks, then checks
 * what the user sees, what is stored and which closing steps ran. The window sits on a LocalStore
 * over real data or on a StoreDouble whose calls can be made to fail. A test makes its Folder
 * first, then any sheets and records, then the window, because the window loads its data while it
 * is built. Parts then finds the controls, and BoxCatcher collects the message boxes. The shell
 * hooks and settings are reached through free functions, not through the window, so hooks are set
 * before the window exists.
 */
#include "support_main.h"

#include "mainwin/columns.h"
#include "mainwin/main_window.h"
#include "mainwin/messages.h"
#include "mainwin/startup_helpers.h"
#include "mainwin/records_model.h"
#include "mainwin/sheet_bar.h"
#include "quote/doc_windows.h"

#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSystemTrayIcon>

using namespace test_support;
using mainwin::MainWindow;

// Qt Test runs the private slots in declared order. A slot ending in _data is not a test: it fills
// the table for the slot of the same name, which then runs once per row. The class has no fields,
// so each test builds all it needs as locals.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void toolbar_follows_store_and_permissions_data();
    void toolbar_follows_store_and_permissions();
    void offline_turns_read_only_once_and_refresh_brings_it_back();
    void window_built_while_master_is_gone_is_read_only();
    void refused_input_is_shown_by_the_window_data();
    void refused_input_is_shown_by_the_window();
    void store_errors_show_their_message_data();
    void store_errors_show_their_message();
    void refresh_after_current_sheet_vanished_lands_on_first();
    void current_sheet_is_on_disk_when_it_changes();
    void close_with_tray_hides_and_hints_once();
    void final_close_runs_in_order_data();
    void final_close_runs_in_order();
    void column_widths_are_kept_within_limits();
    void number_header_fits_its_width_data();
    void number_header_fits_its_width();
    void default_size_fits_the_screen();
    void quote_failure_boxes_never_stack();
    void add_turns_to_new_rows_page_and_opens_editor();
    void open_editor_text_is_stored_on_quit();
    void jump_to_missing_record_says_so();
    void quit_asks_first_data();
    void quit_asks_first();
    void ledger_reload_reads_sheets_and_records_again();
};

// The first two columns are input and the last three say which buttons must show. Settings belongs
// to the master, quit to the sub-account, and profit follows the permission: the two sub rows
// differ in nothing else.
void TestMainWindow::toolbar_follows_store_and_permissions_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("profit_perm");
    QTest::addColumn<bool>("settings");
    QTest::addColumn<bool>("quit");
    QTest::addColumn<bool>("profit");
    QTest::newRow("master") << false << true << true << false << true;
    QTest::newRow("sub without view_profit") << true << false << false << true << false;
    QTest::newRow("sub with view_profit") << true << true << false << true << true;
}

void TestMainWindow::toolbar_follows_store_and_permissions()
{
    QFETCH(bool, remote);
    QFETCH(bool, profit_perm);
    Folder folder;
    auto store = std::make_shared<StoreDouble>(remote);
    // The permission counts only for a sub-account. The master row gets the plain master session
    // whatever profit_perm says.
    const storage::Session session = remote ? (profit_perm ? sub_session({ storage::P_VIEW_PROFIT }) : sub_session({}))
                                            : master_session();
    MainWindow w(store, session);
    const Parts p(w);
    // The window is never shown here, so isVisible() would be false for every button. isHidden()
    // tells only whether the button itself was hidden.
    QTEST(!p.button(QStringLiteral("设置"))->isHidden(), "settings");
    QTEST(!p.button(QStringLiteral("退出程序"))->isHidden(), "quit");
    QTEST(!p.button(QStringLiteral("利润查看"))->isHidden(), "profit");
    QCOMPARE(w.windowTitle().contains(QStringLiteral("（子账号：小李）")), remote);
    QVERIFY(w.windowTitle().startsWith(QStringLiteral("Tovalen系统 1.20.7")));
}

// Walks one window through losing the master, two refreshes that do not bring it back, and one
// that does. The same catcher lives through all of it, so its count proves that a single box is
// shown for the whole outage.
void TestMainWindow::offline_turns_read_only_once_and_refresh_brings_it_back()
{
    Folder folder;
    add_records(first_sheet(), 2);
    auto store = std::make_shared<StoreDouble>(true);
    MainWindow w(store, sub_session({ storage::P_DEL_ROW }));
    const Parts p(w);
    QPushButton* add = p.button(QStringLiteral("新增记录"));
    QPushButton* refresh = p.button(QStringLiteral("刷新"));
    QPushButton* search = p.button(QStringLiteral("搜索"));
    BoxCatcher boxes;
    QVERIFY(!w.is_offline());

    // Only the insert fails, after the window has loaded normally, so it is this one click that
    // takes the window offline.
    store->fail = { "insert_row" };
    QTest::mouseClick(add, Qt::LeftButton);
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("与主账号断开") });
    QVERIFY(boxes.boxes[0].text.startsWith(QStringLiteral("连不上主账号\n\n主账号电脑上的程序可能已经关了。")));
    QVERIFY(!add->isEnabled());
    QVERIFY(!search->isEnabled());
    // Refresh has to stay enabled: it is the user's way back to a writable table.
    QVERIFY(refresh->isEnabled());
    QCOMPARE(p.table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!p.table->rows_draggable());
    QVERIFY(!p.table->viewport()->acceptDrops());
    // Going offline keeps the rows already loaded; the table can still be read.
    QCOMPARE(p.model->record_count(), 2);

    // Further failures and a refresh while the master is away show nothing.
    store->fail = { "*" };
    // The add button is disabled by now and a click on it would do nothing, so the model is called
    // directly to cause another store failure. It answers -1 instead of a row.
    QCOMPARE(p.model->add_blank(), -1);
    QTest::mouseClick(refresh, Qt::LeftButton);
    // Lets the event loop run, so that a box opened a little later would still be counted.
    QTest::qWait(30);
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY(w.is_offline());

    // The list arrives but the records do not: still read-only.
    store->fail = { "fetch_records" };
    QTest::mouseClick(refresh, Qt::LeftButton);
    QVERIFY(w.is_offline());
    QCOMPARE(boxes.boxes.size(), 1);

    store->fail.clear();
    QTest::mouseClick(refresh, Qt::LeftButton);
    QVERIFY(!w.is_offline());
    QVERIFY(add->isEnabled());
    QVERIFY(search->isEnabled());
    // The triggers are a set of flags, so this tests for the one that matters and leaves room for
    // others.
    QVERIFY(p.table->editTriggers() & QAbstractItemView::DoubleClicked);
    QVERIFY(p.table->rows_draggable());
    QVERIFY(p.table->viewport()->acceptDrops());
    QCOMPARE(boxes.boxes.size(), 1);
}

// The first fetch of the sheets already fails: the table must not come up writable.
void TestMainWindow::window_built_while_master_is_gone_is_read_only()
{
    Folder folder;
    auto store = std::make_shared<StoreDouble>(true);
    store->fail = { "*" };
    // The catcher must exist before the window, because the box already appears inside the
    // constructor.
    BoxCatcher boxes;
    MainWindow w(store, sub_session({}));
    const Parts p(w);
    QVERIFY(w.is_offline());
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("与主账号断开") });
    QCOMPARE(p.table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!p.table->rows_draggable());
    QVERIFY(!p.table->viewport()->acceptDrops());
    QVERIFY(!p.button(QStringLiteral("新增记录"))->isEnabled());

    // A refresh is enough to recover even though the first load never succeeded; the window need
    // not be built again.
    store->fail.clear();
    QTest::mouseClick(p.button(QStringLiteral("刷新")), Qt::LeftButton);
    QVERIFY(!w.is_offline());
    QVERIFY(p.table->editTriggers() & QAbstractItemView::DoubleClicked);
}

// The model only reports a bad value; the window is where the user sees it.
void TestMainWindow::refused_input_is_shown_by_the_window_data()
{
    QTest::addColumn<int>("col");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("date") << int(mainwin::COL_DATE) << "2026/1/1" << "日期格式错误" << "日期请使用 2026-1-1 这样的格式";
    QTest::newRow("amount") << int(mainwin::COL_CUSTOMER_SETTLE) << "12元" << "输入错误"
                            << "「12元」不是有效数字，请检查客户结算/公司结算/其他费用列";
}

void TestMainWindow::refused_input_is_shown_by_the_window()
{
    QFETCH(int, col);
    QFETCH(QString, typed);
    Folder folder;
    add_records(first_sheet(), 1);
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    const Parts p(w);
    BoxCatcher boxes;
    // With one record, row 0 is that record and row 1 lies just past it. Both must refuse the
    // value, which gives two boxes, and the refusal in row 1 must not create a record: the count
    // in the store stays 1.
    for (int row : { 0, 1 })
        QVERIFY(!p.model->setData(p.model->index(row, mainwin::view_col(col)), typed));
    QCOMPARE(boxes.boxes.size(), 2);
    QTEST(boxes.boxes[0].title, "title");
    QTEST(boxes.boxes[0].text, "text");
    QCOMPARE(storage::fetch_all().size(), size_t(1));
}

// These two kinds of failure are answered by the store, unlike a lost connection. The kind travels
// as an int and is cast back to the enum in the test.
void TestMainWindow::store_errors_show_their_message_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("permission") << int(StoreDouble::Kind::Permission) << QStringLiteral("没有权限")
                                << QStringLiteral("这条操作主账号没开通。\n让主账号在「设置」里把这个权限勾上再试。");
    QTest::newRow("other") << int(StoreDouble::Kind::Other) << QStringLiteral("操作没成功") << QStringLiteral("磁盘满了");
}

void TestMainWindow::store_errors_show_their_message()
{
    QFETCH(int, kind);
    Folder folder;
    auto store = std::make_shared<StoreDouble>(true);
    MainWindow w(store, sub_session({}));
    const Parts p(w);
    BoxCatcher boxes;
    // Set only after the window is built, so loading succeeds and the failure belongs to the
    // click.
    store->kind = StoreDouble::Kind(kind);
    store->fail = { "insert_row" };
    QPushButton* add = p.button(QStringLiteral("新增记录"));
    QTest::mouseClick(add, Qt::LeftButton);
    QTest::mouseClick(add, Qt::LeftButton);
    QCOMPARE(boxes.boxes.size(), 2); // every failure of these kinds is shown
    QTEST(boxes.boxes[0].title, "title");
    QTEST(boxes.boxes[0].text, "text");
    // The window stays online and the button enabled, which is also why the second click could
    // reach the store and fail again.
    QVERIFY(!w.is_offline());
    QVERIFY(add->isEnabled());
    QCOMPARE(p.model->record_count(), 0);
}

void TestMainWindow::refresh_after_current_sheet_vanished_lands_on_first()
{
    Folder folder;
    const qint64 keep = first_sheet();
    const qint64 gone = storage::create_sheet(QStringLiteral("临时"));
    add_records(keep, 3);
    auto store = std::make_shared<storage::LocalStore>();
    MainWindow w(store, master_session());
    const Parts p(w);
    p.switch_sheet(gone);
    QCOMPARE(p.sheet(), std::optional(gone));
    // Deleted straight in the storage, behind the window's back: the window still holds the old id
    // until the refresh.
    storage::delete_sheet(gone);
    QTest::mouseClick(p.button(QStringLiteral("刷新")), Qt::LeftButton);
    QCOMPARE(p.sheet(), std::optional(keep));
    // The model's sheet, the selected tab and the saved setting must all move together. If one
    // kept the deleted id, the tab shown and the records under it would disagree, or the next
    // start would look for a sheet that is gone.
    QCOMPARE(p.sheet_bar->id_at(p.sheet_bar->tab_bar()->currentIndex()), std::optional(keep));
    QCOMPARE(p.model->record_count(), 3);
    QCOMPARE(mainwin::setting_text(QString::fromUtf8(mainwin::CURRENT_SHEET_KEY)),
             QString::number(keep));
}

// The current sheet waited for an idle moment: a kill within 3 s of a switch
// lost it, and the next record went into another sheet.
void TestMainWindow::current_sheet_is_on_disk_when_it_changes()
{
    Folder folder;
    const qint64 first = first_sheet();
    const qint64 other = storage::create_sheet(QStringLiteral("别的"));
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    const Parts p(w);
    w.show();
    // The clicks below aim at tab rectangles, so the window has to be laid out on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const qint64 shown = *p.sheet();
    // The window may open on either sheet. Going to the other one first and then back makes both
    // clicks real changes: if it opens on first, the clicks go to other, then first.
    const qint64 next = shown == first ? other : first;
    mainwin::SheetTabBar* tabs = p.sheet_bar->tab_bar();
    for (const qint64 id : { next, shown }) {
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(p.sheet_bar->index_of(id)).center());
        QCOMPARE(p.sheet(), std::optional(id));
        // No event has run since the click: this is what a kill leaves.
        QCOMPARE(folder.on_disk(QString::fromUtf8(mainwin::CURRENT_SHEET_KEY)), QString::number(id));
    }
}

// With a tray, closing and quitting are different things. Closing only hides the window and runs
// none of the steps, while quit_app hides it and runs them, quotes before the LAN service.
void TestMainWindow::close_with_tray_hides_and_hints_once()
{
    Folder folder;
    // The hooks hold this list by reference. It is declared before the window, so it is destroyed
    // after it.
    QStringList steps;
    auto& hooks = mainwin::shell_hooks();
    hooks.tray_available = [] { return true; };
    hooks.stop_lan = [&] { steps << QStringLiteral("lan"); };
    hooks.close_quotes = [&] { steps << QStringLiteral("quotes"); };
    auto store = std::make_shared<storage::LocalStore>();
    MainWindow w(store, master_session());
    auto* tray = w.findChild<QSystemTrayIcon*>();
    QVERIFY(tray);
    QVERIFY(tray->toolTip() == QStringLiteral("Tovalen 1.20.7－老王（双击回到窗口）"));
    w.show();
    // close() returns false when the close event was refused, which here means the window went to
    // the tray.
    QVERIFY(!w.close());
    QVERIFY(w.isHidden());
    QVERIFY(steps.isEmpty()); // the LAN service keeps serving
    // Settings may still be waiting in memory, so they are written out before the file is read.
    mainwin::flush_settings();
    QCOMPARE(folder.on_disk(QString::fromUtf8(mainwin::TRAY_HINT_KEY)), QStringLiteral("是"));
    w.show_from_tray();
    QVERIFY(w.isVisible());
    w.quit_app();
    QVERIFY(w.isHidden());
    QCOMPARE(steps, (QStringList { QStringLiteral("quotes"), QStringLiteral("lan") }));
}

// Dialogs close first, then the quote windows. The last step depends on the role: the master stops
// its LAN service, a sub-account logs out through its store.
void TestMainWindow::final_close_runs_in_order_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("master") << false << QStringList { "dialog", "quotes", "lan" };
    QTest::newRow("sub-account") << true << QStringList { "dialog", "quotes", "logout" };
}

void TestMainWindow::final_close_runs_in_order()
{
    QFETCH(bool, remote);
    Folder folder;
    QStringList steps;
    auto& hooks = mainwin::shell_hooks();
    hooks.close_quotes = [&] {
        steps << QStringLiteral("quotes");
        // Thrown after the step is noted. The expected list goes on past "quotes", so a failure
        // here must not stop the steps that follow.
        throw std::runtime_error("a quote window would not close");
    };
    hooks.stop_lan = [&] { steps << QStringLiteral("lan"); };
    auto store = std::make_shared<StoreDouble>(remote);
    // Set for both rows. The master's expected list has no "logout", so a call to this before the
    // comparison would fail that row, just as a "lan" would fail the sub-account's.
    store->on_close = [&] {
        steps << QStringLiteral("logout");
        throw storage::StoreOffline(QStringLiteral("主账号不在"));
    };
    MainWindow w(store, remote ? sub_session({}) : master_session());
    w.show();
    // Owned by the window, which deletes it. Its finished signal is what puts "dialog" into the
    // list.
    auto* dlg = new QDialog(&w);
    connect(dlg, &QDialog::finished, this, [&] { steps << QStringLiteral("dialog"); });
    dlg->show();
    // No tray: closing ends the program, failures of the last steps ignored.
    QVERIFY(w.close());
    QTEST(steps, "expected");
    QVERIFY(!dlg->isVisible());
}

// Resizes columns in one window and reads the widths back in a second one. The block ends the
// first window before the second is built over the same store.
void TestMainWindow::column_widths_are_kept_within_limits()
{
    Folder folder;
    auto store = std::make_shared<storage::LocalStore>();
    const QString num_key = QStringLiteral("列宽/序号");
    const QString cust_key = QStringLiteral("列宽/customer");
    const QString remark_key = QStringLiteral("列宽/remark");
    {
        MainWindow w(store, master_session());
        // The widths set while the window is built are not written back.
        QVERIFY(mainwin::setting_text(num_key).isNull());
        QVERIFY(mainwin::setting_text(cust_key).isNull());
        QHeaderView* h = Parts(w).table->horizontalHeader();
        QCOMPARE(h->sectionSize(mainwin::NUM_COL), 56);
        // Each column takes its own road. The number column is raised to its minimum when saved,
        // so 20 becomes 34. The customer width is saved as the raw 20 and raised to 100 only when
        // the next window applies it. The plate width of 150 is within limits and comes back
        // unchanged. The remark width is not saved at all.
        h->resizeSection(mainwin::NUM_COL, 20);
        h->resizeSection(mainwin::view_col(mainwin::COL_CUSTOMER), 20);
        h->resizeSection(mainwin::view_col(mainwin::COL_PLATE), 150);
        h->resizeSection(mainwin::view_col(mainwin::COL_REMARK), 400);
        QCOMPARE(mainwin::setting_text(num_key), QStringLiteral("34"));
        QCOMPARE(mainwin::setting_text(cust_key), QStringLiteral("20"));
        QVERIFY(mainwin::setting_text(remark_key).isNull());
    }
    // The order matters: the widths have to be on disk before the settings are reset, so that the
    // second window works from what was really saved.
    mainwin::flush_settings();
    mainwin::reset_settings();
    MainWindow again(store, master_session());
    QHeaderView* h = Parts(again).table->horizontalHeader();
    QCOMPARE(h->sectionSize(mainwin::NUM_COL), 34);
    QCOMPARE(h->sectionSize(mainwin::view_col(mainwin::COL_CUSTOMER)), 100);
    QCOMPARE(h->sectionSize(mainwin::view_col(mainwin::COL_PLATE)), 150);
}

void TestMainWindow::number_header_fits_its_width_data()
{
    QTest::addColumn<int>("extra"); // over the width that "全" + 14 needs
    QTest::addColumn<QString>("shown");
    QTest::newRow("wide") << 1000 << QStringLiteral("全选");
    QTest::newRow("only one character") << 0 << QStringLiteral("全");
    QTest::newRow("too narrow") << -1 << QString();
}

void TestMainWindow::number_header_fits_its_width()
{
    QFETCH(int, extra);
    Folder folder;
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    QHeaderView* h = Parts(w).table->horizontalHeader();
    // Measured with the header's own font, so the limits follow whatever font the machine has. If
    // "全" were 30 pixels wide, the rows would set widths of 1044, 44 and 43: both characters, one,
    // none.
    const QFontMetrics fm(h->font());
    // Were the two texts equally wide, the width for one character would fit both, and the middle
    // row would prove nothing.
    QVERIFY(fm.horizontalAdvance(QStringLiteral("全选")) > fm.horizontalAdvance(QStringLiteral("全")));
    h->resizeSection(mainwin::NUM_COL, fm.horizontalAdvance(QStringLiteral("全")) + 14 + extra);
    const mainwin::RecordModel* model = w.context().model;
    // The header shows what num_head() gives, so both must follow the resize at once.
    QTEST(model->num_head(), "shown");
    QTEST(model->headerData(mainwin::NUM_COL, Qt::Horizontal).toString(), "shown");
}

// 1400x640 does not fit a 1366x768 screen (nor the 800x600 one of the tests).
void TestMainWindow::default_size_fits_the_screen()
{
    Folder folder;
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The frame's size is known only once the window is on screen, and late geometry events are
    // handled before it is measured.
    QCoreApplication::processEvents();
    const QRect area = w.screen()->availableGeometry();
    // Guards the test itself: on a wide screen a 1400 pixel window would fit anyway and the next
    // check would pass for the wrong reason.
    QVERIFY(area.width() < 1400);
    QVERIFY(area.contains(w.frameGeometry()));
}

// Each failing "quote:" message used to open its own modal box (3,000 stacked).
void TestMainWindow::quote_failure_boxes_never_stack()
{
    Folder folder;
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    w.show();
    // Lists the boxes open right now. Top-level widgets include hidden ones, hence the test for
    // visibility. No BoxCatcher is used, since these boxes have to stay open while more failures
    // arrive.
    const auto boxes = [] {
        QList<QMessageBox*> open;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
                open << box;
        return open;
    };
    const QString long_folder = QStringLiteral("/报价/") + QString(5000, QLatin1Char('x'));
    // Without a quote window every folder fails (and none is made); no failure waits for the box.
    quote::detail::_set_doc_window_factory({});
    // A failed QVERIFY returns from the function at once, so the default factory is put back by a
    // guard and not by a last line that might be skipped.
    const auto restore = qScopeGuard([] { quote::detail::_set_doc_window_factory(quote::default_doc_window_factory()); });
    for (int i = 0; i < 200; ++i)
        QVERIFY(!mainwin::detail::_open_quote_window(i == 199 ? long_folder : QStringLiteral("/报价/%1").arg(i)));
    QCOMPARE(boxes().size(), 1);
    QMessageBox* box = boxes().front();
    QCOMPARE(box->windowTitle(), QStringLiteral("打不开这张报价单"));
    QVERIFY(box->isModal());
    // The box names the latest failure, not the first. Its text is cut below 600 characters, yet
    // it still ends with the full path of the error file, so the cut is made in the folder and not
    // at the end.
    QVERIFY(box->text().startsWith(QStringLiteral("/报价/xxx")));
    QVERIFY(box->text().size() < 600);
    QVERIFY(box->text().endsWith(folder.dir.filePath(QString::fromUtf8(mainwin::STARTUP_ERROR_FILE))));
    box->close();
    QCoreApplication::processEvents();
    QVERIFY(boxes().isEmpty());
    // Once the user has closed the box, a new failure opens one again. A short folder is shown
    // whole, followed by a line break.
    QVERIFY(!mainwin::detail::_open_quote_window(QStringLiteral("/报价/下一张")));
    QCOMPARE(boxes().size(), 1);
    QVERIFY(boxes().front()->text().startsWith(QStringLiteral("/报价/下一张\n")));
    boxes().front()->close();
}

// Pages count from 0. The 121st record has row 120 and lands on page 2, the third one. Rows of
// other pages are hidden, not removed, so row numbers in the model run over the whole sheet.
void TestMainWindow::add_turns_to_new_rows_page_and_opens_editor()
{
    Folder folder;
    add_records(first_sheet(), 120);
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    const Parts p(w);
    w.show();
    QCOMPARE(p.page(), 0);
    QTest::mouseClick(p.button(QStringLiteral("新增记录")), Qt::LeftButton);
    QCOMPARE(p.model->record_count(), 121);
    QCOMPARE(p.page(), 2);
    QVERIFY(!p.table->isRowHidden(120));
    QVERIFY(p.table->isRowHidden(0));
    QCOMPARE(p.table->currentIndex(), p.model->index(120, mainwin::view_col(mainwin::COL_DATE)));
    // A widget at the current cell means that its editor is open, ready for typing.
    QVERIFY(p.table->indexWidget(p.table->currentIndex()));
    // The page is remembered for each sheet under its id, with the same count from 0.
    QCOMPARE(mainwin::setting_text(QStringLiteral("分页/页码/%1").arg(first_sheet())), QStringLiteral("2"));
}

void TestMainWindow::open_editor_text_is_stored_on_quit()
{
    Folder folder;
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    const Parts p(w);
    w.show();
    QTest::mouseClick(p.button(QStringLiteral("新增记录")), Qt::LeftButton);
    auto* editor = qobject_cast<QLineEdit*>(p.table->indexWidget(p.table->currentIndex()));
    QVERIFY(editor);
    // Nothing commits this text: no Enter, no change of focus. It exists only in the editor, so
    // quit_app has to hand it to the model while the store can still take it.
    editor->setText(QStringLiteral("2026-3-4"));
    w.quit_app();
    const auto rows = storage::fetch_all(first_sheet());
    QCOMPARE(rows.size(), size_t(1));
    // A stored row is a list of values by position; field_pos turns the column into that position.
    QCOMPARE(rows[0][storage::field_pos(mainwin::COL_DATE)].to_text(), QStringLiteral("2026-3-4"));
}

void TestMainWindow::jump_to_missing_record_says_so()
{
    Folder folder;
    const qint64 home = first_sheet();
    add_records(home, 60);
    const qint64 other = storage::create_sheet(QStringLiteral("别的"));
    const qint64 there = add_record(other, { { "customer", "赵六" } });
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    const Parts p(w);
    // Starts away from the record, so that a successful jump has to change the sheet.
    p.switch_sheet(home);
    BoxCatcher boxes;
    // As the search window jumps: through the context it was given.
    const auto& jump = w.context().jump_to_record;
    // The record does exist, but in the other sheet. Without a sheet given, the jump does not go
    // looking there and says that it cannot get to it. With the sheet given, the same id is found.
    jump(there, std::nullopt);
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("跳不过去") });
    jump(there, other);
    QCOMPARE(p.sheet(), std::optional(other));
    // The record is the only one in its sheet, hence row 0.
    QCOMPARE(p.table->currentIndex(), p.model->index(0, mainwin::view_col(mainwin::COL_DATE)));
    QCOMPARE(boxes.boxes.size(), 1);
}

// Crosses the two ways to ask for quitting with the two answers. The answer is the text of the
// button to be chosen.
void TestMainWindow::quit_asks_first_data()
{
    QTest::addColumn<bool>("from_toolbar");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("quits");
    QTest::newRow("toolbar, yes") << true << QStringLiteral("确定退出") << true;
    QTest::newRow("toolbar, cancel") << true << QStringLiteral("取消") << false;
    QTest::newRow("settings window, yes") << false << QStringLiteral("确定退出") << true;
    QTest::newRow("settings window, cancel") << false << QStringLiteral("取消") << false;
}

void TestMainWindow::quit_asks_first()
{
    QFETCH(bool, from_toolbar);
    QFETCH(QString, answer);
    QFETCH(bool, quits);
    Folder folder;
    QStringList steps;
    auto& hooks = mainwin::shell_hooks();
    // With a tray a close that does not quit only hides the window.
    hooks.tray_available = [] { return true; };
    hooks.close_quotes = [&] { steps << QStringLiteral("quotes"); };
    auto store = std::make_shared<StoreDouble>(true);
    store->on_close = [&] { steps << QStringLiteral("logout"); };
    MainWindow w(store, sub_session({}));
    const Parts p(w);
    w.show();
    // Has to be in place before the question is asked, with the answer it is to give.
    BoxCatcher boxes(answer);
    if (from_toolbar)
        QTest::mouseClick(p.button(QStringLiteral("退出程序")), Qt::LeftButton);
    else
        w.context().ask_quit();
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("确认退出") });
    QCOMPARE(w.isVisible(), !quits);
    // After a cancel the window is still visible and no step has run, so nothing was shut down
    // before the answer was known. The steps are compared while the window still exists, so they
    // come from quitting and not from its destructor.
    const QStringList expected = quits ? QStringList { "quotes", "logout" } : QStringList {};
    QCOMPARE(steps, expected);
}

void TestMainWindow::ledger_reload_reads_sheets_and_records_again()
{
    Folder folder;
    const qint64 home = first_sheet();
    add_records(home, 2);
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    const Parts p(w);
    QCOMPARE(p.model->record_count(), 2);
    // As a restore leaves the ledger: other records and one more sheet.
    storage::delete_row(storage::fetch_all(home)[0][0].as_int());
    add_records(home, 4);
    const qint64 added = storage::create_sheet(QStringLiteral("恢复的"));
    w.context().ledger_reloaded();
    QCOMPARE(p.model->record_count(), 5);
    QCOMPARE(p.sheet_bar->tab_bar()->count(), 2);
    QVERIFY(p.sheet_bar->index_of(added) >= 0);
    // The context's own list must be fresh too, not only the tabs, since other windows get their
    // sheets from it.
    const auto listed = w.context().sheets();
    QCOMPARE(listed.size(), size_t(2));
}

// Supplies main() with an application object and runs the slots. The moc output is included below
// because a Q_OBJECT class defined in a source file needs it in the same file.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
