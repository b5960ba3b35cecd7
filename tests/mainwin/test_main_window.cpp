#include "support_main.h"

#include "mainwin/columns.h"
#include "mainwin/main_window.h"
#include "mainwin/messages.h"
#include "mainwin/startup_helpers.h"
#include "mainwin/records_model.h"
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

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void toolbar_follows_store_and_permissions_data();
    void toolbar_follows_store_and_permissions();
    void offline_turns_read_only_once_and_refresh_brings_it_back();
    void store_errors_show_their_message_data();
    void store_errors_show_their_message();
    void refresh_after_current_sheet_vanished_lands_on_first();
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
};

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
    const storage::Session session = remote ? (profit_perm ? sub_session({ storage::P_VIEW_PROFIT }) : sub_session({}))
                                            : master_session();
    MainWindow w(store, session);
    QTEST(!w.btn_settings->isHidden(), "settings");
    QTEST(!w.btn_quit->isHidden(), "quit");
    QTEST(!w.btn_profit->isHidden(), "profit");
    QCOMPARE(w.windowTitle().contains(QStringLiteral("（子账号：小李）")), remote);
    QVERIFY(w.windowTitle().startsWith(QStringLiteral("Tovalen系统 1.20.7")));
}

void TestMainWindow::offline_turns_read_only_once_and_refresh_brings_it_back()
{
    Folder folder;
    add_records(first_sheet(), 2);
    auto store = std::make_shared<StoreDouble>(true);
    MainWindow w(store, sub_session({ storage::P_DEL_ROW }));
    BoxCatcher boxes;
    QVERIFY(!w.is_offline());

    store->fail = { "insert_row" };
    QTest::mouseClick(w.btn_add, Qt::LeftButton);
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("与主账号断开") });
    QVERIFY(boxes.boxes[0].text.startsWith(QStringLiteral("连不上主账号\n\n主账号电脑上的程序可能已经关了。")));
    QVERIFY(!w.btn_add->isEnabled());
    QVERIFY(!w.btn_search->isEnabled());
    QVERIFY(w.btn_refresh->isEnabled());
    QCOMPARE(w.table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!w.table->rows_draggable());
    QVERIFY(!w.table->viewport()->acceptDrops());
    QCOMPARE(w.model->record_count(), 2);

    // Further failures and a refresh while the master is away show nothing.
    store->fail = { "*" };
    w._on_add();
    QTest::mouseClick(w.btn_refresh, Qt::LeftButton);
    QTest::qWait(30);
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY(w.is_offline());

    // The list arrives but the records do not: still read-only.
    store->fail = { "fetch_records" };
    w._on_refresh();
    QVERIFY(w.is_offline());
    QCOMPARE(boxes.boxes.size(), 1);

    store->fail.clear();
    QTest::mouseClick(w.btn_refresh, Qt::LeftButton);
    QVERIFY(!w.is_offline());
    QVERIFY(w.btn_add->isEnabled());
    QVERIFY(w.btn_search->isEnabled());
    QVERIFY(w.table->editTriggers() & QAbstractItemView::DoubleClicked);
    QVERIFY(w.table->rows_draggable());
    QVERIFY(w.table->viewport()->acceptDrops());
    QCOMPARE(boxes.boxes.size(), 1);
}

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
    BoxCatcher boxes;
    store->kind = StoreDouble::Kind(kind);
    store->fail = { "insert_row" };
    w._on_add();
    w._on_add();
    QCOMPARE(boxes.boxes.size(), 2); // every failure of these kinds is shown
    QTEST(boxes.boxes[0].title, "title");
    QTEST(boxes.boxes[0].text, "text");
    QVERIFY(!w.is_offline());
    QVERIFY(w.btn_add->isEnabled());
    QCOMPARE(w.model->record_count(), 0);
}

void TestMainWindow::refresh_after_current_sheet_vanished_lands_on_first()
{
    Folder folder;
    const qint64 keep = first_sheet();
    const qint64 gone = storage::create_sheet(QStringLiteral("临时"));
    add_records(keep, 3);
    auto store = std::make_shared<storage::LocalStore>();
    MainWindow w(store, master_session());
    w._goto_sheet(gone);
    QCOMPARE(w.sheet_id, std::optional(gone));
    storage::delete_sheet(gone);
    w._on_refresh();
    QCOMPARE(w.sheet_id, std::optional(keep));
    QCOMPARE(w.model->sheet_id(), std::optional(keep));
    QCOMPARE(w.model->record_count(), 3);
    QCOMPARE(mainwin::get_settings().value(QString::fromUtf8(mainwin::CURRENT_SHEET_KEY)).toString(),
             QString::number(keep));
}

void TestMainWindow::close_with_tray_hides_and_hints_once()
{
    Folder folder;
    QStringList steps;
    auto& hooks = mainwin::shell_hooks();
    hooks.tray_available = [] { return true; };
    hooks.stop_lan = [&] { steps << QStringLiteral("lan"); };
    hooks.close_quotes = [&] { steps << QStringLiteral("quotes"); };
    auto store = std::make_shared<storage::LocalStore>();
    MainWindow w(store, master_session());
    QVERIFY(w._tray);
    QVERIFY(w._tray->toolTip() == QStringLiteral("Tovalen 1.20.7－老王（双击回到窗口）"));
    w.show();
    QVERIFY(!w.close());
    QVERIFY(w.isHidden());
    QVERIFY(steps.isEmpty()); // the LAN service keeps serving
    mainwin::flush_settings();
    QCOMPARE(folder.on_disk(QString::fromUtf8(mainwin::TRAY_HINT_KEY)), QStringLiteral("是"));
    w._show_from_tray();
    QVERIFY(w.isVisible());
    w._quit_app();
    QVERIFY(w.isHidden());
    QCOMPARE(steps, (QStringList { QStringLiteral("quotes"), QStringLiteral("lan") }));
}

void TestMainWindow::final_close_runs_in_order_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("master") << false
                            << QStringList { "calculator", "dialog", "quotes", "lan" };
    QTest::newRow("sub-account") << true << QStringList { "calculator", "dialog", "quotes", "logout" };
}

void TestMainWindow::final_close_runs_in_order()
{
    QFETCH(bool, remote);
    Folder folder;
    QStringList steps;
    auto& hooks = mainwin::shell_hooks();
    hooks.close_calculator = [&] { steps << QStringLiteral("calculator"); };
    hooks.close_quotes = [&] {
        steps << QStringLiteral("quotes");
        throw std::runtime_error("a quote window would not close");
    };
    hooks.stop_lan = [&] { steps << QStringLiteral("lan"); };
    auto store = std::make_shared<StoreDouble>(remote);
    store->on_close = [&] {
        steps << QStringLiteral("logout");
        throw storage::StoreOffline(QStringLiteral("主账号不在"));
    };
    MainWindow w(store, remote ? sub_session({}) : master_session());
    w.show();
    auto* dlg = new QDialog(&w);
    connect(dlg, &QDialog::finished, this, [&] { steps << QStringLiteral("dialog"); });
    dlg->show();
    // No tray: closing ends the program, failures of the last steps ignored.
    QVERIFY(w.close());
    QTEST(steps, "expected");
    QVERIFY(!dlg->isVisible());
}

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
        QVERIFY(!mainwin::get_settings().contains(num_key));
        QVERIFY(!mainwin::get_settings().contains(cust_key));
        QHeaderView* h = w.table->horizontalHeader();
        QCOMPARE(h->sectionSize(mainwin::NUM_COL), 56);
        h->resizeSection(mainwin::NUM_COL, 20);
        h->resizeSection(mainwin::view_col(mainwin::COL_CUSTOMER), 20);
        h->resizeSection(mainwin::view_col(mainwin::COL_PLATE), 150);
        h->resizeSection(mainwin::view_col(mainwin::COL_REMARK), 400);
        QCOMPARE(mainwin::get_settings().value(num_key).toString(), QStringLiteral("34"));
        QCOMPARE(mainwin::get_settings().value(cust_key).toString(), QStringLiteral("20"));
        QVERIFY(!mainwin::get_settings().contains(remark_key));
    }
    mainwin::flush_settings();
    mainwin::reset_settings();
    MainWindow again(store, master_session());
    QHeaderView* h = again.table->horizontalHeader();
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
    QHeaderView* h = w.table->horizontalHeader();
    const QFontMetrics fm(h->font());
    QVERIFY(fm.horizontalAdvance(QStringLiteral("全选")) > fm.horizontalAdvance(QStringLiteral("全")));
    h->resizeSection(mainwin::NUM_COL, fm.horizontalAdvance(QStringLiteral("全")) + 14 + extra);
    QTEST(w.model->num_head(), "shown");
    QTEST(w.model->headerData(mainwin::NUM_COL, Qt::Horizontal).toString(), "shown");
}

// 1400x640 does not fit a 1366x768 screen (nor the 800x600 one of the tests).
void TestMainWindow::default_size_fits_the_screen()
{
    Folder folder;
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCoreApplication::processEvents();
    const QRect area = w.screen()->availableGeometry();
    QVERIFY(area.width() < 1400);
    QVERIFY(area.contains(w.frameGeometry()));
}

// Each failing "quote:" message used to open its own modal box (3,000 stacked).
void TestMainWindow::quote_failure_boxes_never_stack()
{
    Folder folder;
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    w.show();
    const auto boxes = [] {
        QList<QMessageBox*> open;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
                open << box;
        return open;
    };
    const QString long_folder = QStringLiteral("/报价/") + QString(5000, QLatin1Char('x'));
    // Without a quote window every folder fails (and none is made); no failure waits for the box.
    quote::_set_doc_window_factory({});
    const auto restore = qScopeGuard([] { quote::_set_doc_window_factory(quote::default_doc_window_factory()); });
    for (int i = 0; i < 200; ++i)
        QVERIFY(!mainwin::_open_quote_window(i == 199 ? long_folder : QStringLiteral("/报价/%1").arg(i)));
    QCOMPARE(boxes().size(), 1);
    QMessageBox* box = boxes().front();
    QCOMPARE(box->windowTitle(), QStringLiteral("打不开这张报价单"));
    QVERIFY(box->isModal());
    QVERIFY(box->text().startsWith(QStringLiteral("/报价/xxx")));
    QVERIFY(box->text().size() < 600);
    QVERIFY(box->text().endsWith(folder.dir.filePath(QString::fromUtf8(mainwin::STARTUP_ERROR_FILE))));
    box->close();
    QCoreApplication::processEvents();
    QVERIFY(boxes().isEmpty());
    QVERIFY(!mainwin::_open_quote_window(QStringLiteral("/报价/下一张")));
    QCOMPARE(boxes().size(), 1);
    QVERIFY(boxes().front()->text().startsWith(QStringLiteral("/报价/下一张\n")));
    boxes().front()->close();
}

void TestMainWindow::add_turns_to_new_rows_page_and_opens_editor()
{
    Folder folder;
    add_records(first_sheet(), 120);
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    w.show();
    QCOMPARE(w.page, 0);
    QTest::mouseClick(w.btn_add, Qt::LeftButton);
    QCOMPARE(w.model->record_count(), 121);
    QCOMPARE(w.page, 2);
    QVERIFY(!w.table->isRowHidden(120));
    QVERIFY(w.table->isRowHidden(0));
    QCOMPARE(w.table->currentIndex(), w.model->index(120, mainwin::view_col(mainwin::COL_DATE)));
    QVERIFY(w.table->indexWidget(w.table->currentIndex()));
    QCOMPARE(folder.on_disk(QStringLiteral("分页/页码/%1").arg(first_sheet())), QStringLiteral("2"));
}

void TestMainWindow::open_editor_text_is_stored_on_quit()
{
    Folder folder;
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    w.show();
    w._on_add();
    auto* editor = qobject_cast<QLineEdit*>(w.table->indexWidget(w.table->currentIndex()));
    QVERIFY(editor);
    editor->setText(QStringLiteral("2026-3-4"));
    w._quit_app();
    const auto rows = storage::fetch_all(first_sheet());
    QCOMPARE(rows.size(), size_t(1));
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
    w._goto_sheet(home);
    BoxCatcher boxes;
    w._jump_to_record(there, std::nullopt);
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("跳不过去") });
    w._jump_to_record(there, other);
    QCOMPARE(w.sheet_id, std::optional(other));
    QCOMPARE(w.table->currentIndex(), w.model->index(0, mainwin::view_col(mainwin::COL_DATE)));
    QCOMPARE(boxes.boxes.size(), 1);
}

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
