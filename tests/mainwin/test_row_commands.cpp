/*
 * Checks the commands on table rows: copy, delete, move, merge, filling in today's date, and the
 * menus for rows and for the lines stacked in a cell. Some cases call RowCommands on a small
 * fixture, while others go through a whole main window, so that permissions, signals and the
 * offline state reach the commands as they do in use. Records are put into a fresh folder first,
 * because the model is built over what the ledger then holds. A box catcher has to exist before
 * the command that asks, since it supplies the answer. Results are mostly checked twice, in the
 * model and in the ledger.
 */
#include "support_main.h"
#include "../storage/support_sql.h"

#include "mainwin/columns.h"
#include "mainwin/merge_commands.h"
#include "mainwin/row_commands.h"
#include "mainwin/sheet_bar.h"
#include "storage/info_file.h"
#include "storage/lines.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDate>
#include <QMenu>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

using namespace test_support;
using mainwin::MainWindow;
using mainwin::RowCommands;
using storage::Value;

// These types travel as signal arguments. A QSignalSpy keeps arguments as QVariant, and value<T>()
// in the tests takes them out again.
Q_DECLARE_METATYPE(std::vector<qint64>)
Q_DECLARE_METATYPE(mainwin::LineMoves)
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// The row commands over a model and a table of their own on the first sheet,
// wired as the main window wires them; store failures are noted.
struct Rows {
    // By default a local store and the master's session, so nothing is held back by permissions.
    // The parts are built in the order they need each other: model, table over the model, then the
    // commands over both.
    explicit Rows(std::shared_ptr<storage::DataStore> store = std::make_shared<storage::LocalStore>(),
                  const storage::Session& session = master_session())
    {
        // Wide and high enough to lay out the columns and a few rows, which the tests that aim at
        // a cell depend on.
        host.resize(1400, 800);
        // The callback writes into this object's own list, so the fixture has to stay where it was
        // built.
        const mainwin::StoreCalls calls(std::move(store), [this](const storage::StoreError& e) { errors << e.text(); });
        model = new mainwin::RecordModel(first_sheet(), calls, &host);
        table = new mainwin::AttachTableView(&host);
        mainwin::configure_records_table(table, model);
        (new QVBoxLayout(&host))->addWidget(table);
        // The sheet list is given as a function that reads the ledger at each call, so the
        // commands see sheets that were added or renamed after the fixture was built.
        const mainwin::WindowContext context { calls, session, model, table, &host, {},
                                               [] { return storage::fetch_sheets(); } };
        rows = new RowCommands(context, &host);
        // The table does not copy by itself but calls this hook; the return value says whether
        // there was anything to copy.
        table->copy_cb = [this] { return rows->copy_rows(); };
    }
    // Needed only where a test works with cell positions. It waits for the window to be exposed,
    // so the layout is settled before a point is computed.
    void show()
    {
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
    }

    // Given as parent to the model, the table and the commands, which is why the plain pointers
    // below are not deleted by hand.
    QWidget host;
    QStringList errors;
    mainwin::RecordModel* model = nullptr;
    mainwin::AttachTableView* table = nullptr;
    RowCommands* rows = nullptr;
};

// Holds copies, not the QAction itself: the menu and its actions may be gone by the time a test
// looks at the result.
struct MenuItem {
    QString text;
    bool enabled = false;
    QString tip;
};

// The context menu that a right-click at `pos` of the table opens, submenus
// flattened, read while it is open and then closed.
QList<MenuItem> context_menu(QTableView* table, const QPoint& pos)
{
    QList<MenuItem> items;
    // A std::function, because the lambda has to call itself for submenus. Entries of a submenu
    // follow the entry that opens it, and separators drop out because they have no text.
    const std::function<void(QMenu*)> read = [&](QMenu* menu) {
        for (QAction* a : menu->actions()) {
            if (!a->text().isEmpty())
                items << MenuItem { a->text(), a->isEnabled(), a->toolTip() };
            if (a->menu())
                read(a->menu());
        }
    };
    // Has to be queued before the event is sent. The open menu runs an event loop of its own
    // inside sendEvent(), and this timer fires there, reads the entries and closes the menu so
    // that sendEvent() can return. If no menu opens, the list stays empty.
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            read(menu);
            menu->close();
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, table->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(table->viewport(), &event);
    return items;
}

// Matches the beginning only, because some labels go on with a count or a line number, as in
// "删除选中（3 行）". The first match wins, and nullopt means that no entry starts this way.
std::optional<MenuItem> item(const QList<MenuItem>& items, const QString& prefix)
{
    for (const MenuItem& i : items)
        if (i.text.startsWith(prefix))
            return i;
    return std::nullopt;
}

// The first two lines differ in every field that is filled, so a mix-up shows. The third has only
// blanks and a zero, which the delete question treats as a line not filled in yet.
std::vector<storage::OrderLine> three_lines()
{
    return { storage::OrderLine { { Value("甲"), Value("国寿财"), Value(800.0), Value(700.0), Value() } },
             storage::OrderLine { { Value("乙"), Value("大地"), Value(900.0), Value(1200.0), Value() } },
             storage::OrderLine { { Value(""), Value(""), Value(), Value(0.0), Value() } } };
}

// A point inside line `line` of a stacked cell.
QPoint line_point(QTableView* view, int row, int column, int line, int count)
{
    const QRect r = view->visualRect(view->model()->index(row, column));
    return QPoint(r.center().x(), r.top() + r.height() * (2 * line + 1) / (2 * count));
}

// Tab-separated text read the way a spreadsheet reads it: a cell that starts
// with a quote runs to the closing quote, tabs and line breaks included, and ""
// inside it stands for one quote.
QList<QStringList> read_as_spreadsheet(const QString& text)
{
    // Starts with one open row. The result therefore has at least one row, and empty text reads as
    // one row with one empty cell.
    QList<QStringList> rows { {} };
    QString cell;
    bool quoted = false;
    // A quote opens a quoted cell only as the first character; anywhere later in an unquoted cell
    // it is plain text.
    bool at_start = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Must be tested before the single quote, or the first of a pair would end the cell.
            // For the text "a""b" with its outer quotes, the pair adds one quote and skips a
            // character, so the cell reads a"b.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                cell += c;
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == u'"' && at_start) {
            quoted = true;
            at_start = false;
        } else if (c == u'\t' || c == u'\n') {
            // Reached only outside quotes, so a tab or line break inside a quoted cell is kept as
            // content and does not end it.
            rows.back() << cell;
            cell.clear();
            at_start = true;
            if (c == u'\n')
                rows << QStringList();
        } else {
            cell += c;
            at_start = false;
        }
    }
    // The last cell has no separator behind it and is stored here. A line break at the very end
    // would thus show up as one more row, which the row count in the test would catch.
    rows.back() << cell;
    return rows;
}

// Looks through the records of the whole ledger. The marker keeps a record that is missing apart
// from one whose date is empty.
QString date_of(qint64 rid)
{
    for (const auto& r : storage::fetch_all())
        if (r[storage::ROW_ID_IDX].as_int() == rid)
            return r[storage::field_pos(mainwin::COL_DATE)].to_text();
    return QStringLiteral("<gone>");
}

} // namespace

// Slots ending in _data fill a table of cases, and the slot of the same name runs once for each
// row of it. Every slot makes its own Folder first, so it outlives the fixtures and windows
// declared after it.
class TestRowCommands : public QObject {
    Q_OBJECT

private slots:
    void copy_puts_header_and_rows_on_clipboard();
    void copied_rows_read_back_cell_for_cell();
    void number_menu_highlights_the_row_it_acts_on();
    void delete_question_data();
    void delete_question();
    void delete_key_needs_del_row();
    void move_confirmation_lists_eight_rows();
    void move_moves_records_and_keeps_sheet();
    void rows_dropped_on_tab_without_move_row_say_so();
    void merge_data();
    void merge();
    void merge_stacks_lines_in_row_order();
    void merged_away_folders_keep_their_files_but_no_snapshot();
    void a_merge_takes_over_only_a_record_folder();
    void date_click_fills_today_only_with_left_button();
    void number_menu_gates();
    void line_items_on_a_stacked_cell();
    void line_items_follow_permission_and_offline();
};

void TestRowCommands::copy_puts_header_and_rows_on_clipboard()
{
    Folder folder;
    add_record(first_sheet(), { { "record_date", "2026-1-5" }, { "customer", "张三" }, { "channel_settle", 100.0 } });
    add_record(first_sheet(), { { "customer", "李四" }, { "remark", "备注\t里" } });
    Rows r;
    const QString header = QStringLiteral("日期\t客户\t车主\t车牌号\t车型\t渠道\t保险公司\t公司结算\t客户结算\t其他费用\t利润\t资料\t备注");
    // Selected from the bottom up on purpose: the copy has to come out in table order, with row 0
    // directly under the header.
    r.table->select_rows({ 1, 0 }, 0);
    QVERIFY(r.rows->copy_rows());
    const QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], header);
    // Empty fields keep their place: five of them lie between the customer and the amount, hence
    // six tabs. The amount is copied as it is displayed, with two decimals.
    QVERIFY(lines[1].startsWith(QStringLiteral("2026-1-5\t张三\t\t\t\t\t\t100.00\t")));
    QVERIFY(lines[2].startsWith(QStringLiteral("\t李四\t")));

    // Nothing selected: the current cell's row; on the blank row nothing.
    r.table->set_current_cell(1, mainwin::view_col(mainwin::COL_PLATE));
    // Clears the selection but leaves the current cell, and that cell is what the copy falls back
    // on. Setting the current cell alone would not do, since it may select something as well.
    r.table->selectionModel()->clearSelection();
    QVERIFY(r.rows->copy_rows());
    QCOMPARE(QApplication::clipboard()->text().split(QLatin1Char('\n')).size(), 2);
    // A marker that shows whether a copy with nothing to take leaves the clipboard alone.
    QApplication::clipboard()->setText(QStringLiteral("留着"));
    // Row 2 is the blank row behind the two records; it has no record to copy.
    r.table->set_current_cell(2, mainwin::view_col(mainwin::COL_PLATE));
    r.table->selectionModel()->clearSelection();
    QVERIFY(!r.rows->copy_rows());
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("留着"));
}

// A remark's line breaks, a tab an older ledger still holds and a quote used
// to split or shift the cells of the copy.
void TestRowCommands::copied_rows_read_back_cell_for_cell()
{
    Folder folder;
    add_record(first_sheet(), { { "customer", "他说\"好\"" }, { "remark", "第一行\n第二行" } });
    const qint64 old = add_record(first_sheet(), { { "customer", "\"旧\"账" }, { "car_owner", "王" } });
    {
        // Written straight into the table with SQL, past the functions that normally store a
        // record, so that both tabs stand there exactly as given. The block releases the statement
        // and the connection before the model reads the ledger.
        SQLite::Database db = storage::get_conn();
        SQLite::Statement st(db, "UPDATE records SET plate_no = '沪B 678' || char(9) || '9', remark = char(9) WHERE id = ?");
        st.bind(1, int64_t(old));
        st.exec();
    }
    Rows r;
    r.table->select_rows({ 0, 1 }, 0);
    QVERIFY(r.rows->copy_rows());
    const QList<QStringList> read = read_as_spreadsheet(QApplication::clipboard()->text());
    QCOMPARE(read.size(), 3);
    QCOMPARE(read[0].size(), int(mainwin::COLUMNS.size()));
    // The expected cells come from what the model displays, so the copy is held to the visible
    // text and not to the stored values. view_col() turns a field's position into its column in
    // the table.
    for (int row = 0; row < 2; ++row) {
        QStringList shown;
        for (int c = 0; c < int(mainwin::COLUMNS.size()); ++c)
            shown << r.model->data(r.model->index(row, mainwin::view_col(c))).toString();
        // Shifted by one, because row 0 of what was read is the header.
        QCOMPARE(read[row + 1], shown);
    }
    QCOMPARE(read[2][mainwin::COL_PLATE], QStringLiteral("沪B 678\t9"));
    QCOMPARE(read[1][mainwin::COL_REMARK], QStringLiteral("第一行\n第二行"));
}

// A right-click on the number cell of a row that was not selected used to
// highlight only that cell.
void TestRowCommands::number_menu_highlights_the_row_it_acts_on()
{
    Folder folder;
    add_records(first_sheet(), 3);
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    const Parts p(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Puts the selection on another row first, so the test can tell that the right-click moved it.
    p.table->select_rows({ 0 }, 0);
    QWidget* vp = p.table->viewport();
    const QPoint pos = cell_center(p.table, 2, mainwin::NUM_COL);
    // Press and release are sent apart, with the context menu event between them, so the press has
    // already acted on the selection when the menu opens.
    QTest::mousePress(vp, Qt::RightButton, {}, pos);
    // One bit for each row that is selected as a whole: row 0 adds 1, row 1 adds 2, row 2 adds 4.
    // The expected 1 << 2 means row 2 and no other.
    int whole_rows = 0;
    int cells = 0;
    // Reads the selection while the menu is open, which is when the user sees it. If no menu
    // opens, both numbers stay 0 and the comparisons fail.
    QTimer::singleShot(0, [&] {
        if (QWidget* menu = QApplication::activePopupWidget()) {
            for (int row = 0; row < 3; ++row)
                whole_rows += p.table->selectionModel()->isRowSelected(row) ? 1 << row : 0;
            cells = int(p.table->selectionModel()->selectedIndexes().size());
            menu->close();
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, vp->mapToGlobal(pos));
    QApplication::sendEvent(vp, &event);
    QTest::mouseRelease(vp, Qt::RightButton, {}, pos);
    QCOMPARE(whole_rows, 1 << 2);
    // Exactly one row's worth of cells, so no single cell outside the clicked row is selected
    // either.
    QCOMPARE(cells, mainwin::VIEW_COLUMN_COUNT);
}

void TestRowCommands::delete_question_data()
{
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<bool>("snapshots");
    QTest::addColumn<QString>("question");
    QTest::newRow("one row, no attachments") << QList<int> { 0 } << false
                                             << "确定删除该条记账记录吗？\n\n2026-1-1  张三  张车主";
    QTest::newRow("two rows, no attachments") << QList<int> { 0, 1 } << false << "确定删除选中的 2 条记账记录吗？";
    // This record has neither date nor car owner, yet the separators stay, which leaves two spaces
    // on each side of the name. The 1 item counted is the snapshot itself, because nothing else
    // was put into the folder.
    QTest::newRow("one row with its snapshot")
        << QList<int> { 1 } << true
        << "确定删除该条记账记录吗？\n\n  李四  \n\n这条记录的资料（1 项，含上传的文件、文字备注及自动生成的记录信息.txt）也会一起删掉，删了恢复不了。";
    // One snapshot for each of the two records makes the 2 items.
    QTest::newRow("two rows with snapshots")
        << QList<int> { 0, 1 } << true
        << "确定删除选中的 2 条记账记录吗？\n\n这些记录的资料（2 项，含上传的文件、文字备注及自动生成的记录信息.txt）也会一起删掉，删了恢复不了。";
}

void TestRowCommands::delete_question()
{
    QFETCH(QList<int>, rows);
    QFETCH(bool, snapshots);
    Folder folder;
    add_record(first_sheet(), { { "record_date", "2026-1-1" }, { "customer", "张三" }, { "car_owner", "张车主" } });
    add_record(first_sheet(), { { "customer", "李四" } });
    add_record(first_sheet(), { { "customer", "王五" } });
    if (snapshots)
        storage::sync_all_info();
    Rows r;
    QSignalSpy deleted(r.rows, &RowCommands::records_deleted);
    QSignalSpy changed(r.rows, &RowCommands::records_changed);
    const std::vector<int> picked(rows.begin(), rows.end());
    // Collected from the last row to the first, the order in which the signal reports them: for
    // rows 0 and 1 it is the id of row 1, then that of row 0. They have to be read now, since the
    // rows are gone afterwards.
    std::vector<qint64> picked_ids;
    for (auto it = picked.rbegin(); it != picked.rend(); ++it)
        picked_ids.push_back(r.model->record_id(*it));
    // Taken before the deletion, because the folders of deleted records could not be looked up by
    // id later.
    const auto dirs_before = r.model->folders().names();
    {
        // First round: the question is declined, and the records and the silent signal after the
        // block show that nothing happened. The block ends this catcher before the one that agrees
        // takes over.
        BoxCatcher cancel;
        r.rows->delete_rows(picked);
        QCOMPARE(cancel.titles(), QStringList { QStringLiteral("确认删除") });
        QTEST(cancel.boxes[0].text, "question");
    }
    QCOMPARE(storage::fetch_all().size(), size_t(3));
    QVERIFY(deleted.isEmpty());
    BoxCatcher yes(QStringLiteral("确定删除"));
    r.rows->delete_rows(picked);
    QCOMPARE(storage::fetch_all().size(), size_t(3 - rows.size()));
    QCOMPARE(r.model->record_count(), 3 - int(rows.size()));
    QCOMPARE(yes.boxes.size(), 1); // no folder left behind, no warning
    // The third record is not picked in any case, so it has to be the last one left in the table.
    QCOMPARE(r.model->data(r.model->index(r.model->record_count() - 1, mainwin::view_col(mainwin::COL_CUSTOMER))).toString(),
             QStringLiteral("王五"));
    // The calculator forgets exactly the records that went.
    QCOMPARE(deleted.size(), 1);
    QCOMPARE(deleted[0][0].value<std::vector<qint64>>(), picked_ids);
    QCOMPARE(changed.size(), 1);
    // Folders of deleted records are gone; the kept record's folder stays.
    for (const auto& [rid, rel] : dirs_before) {
        // A negative row means that the model no longer knows the id. Existence on disk has to
        // agree with that in both directions.
        const bool kept = r.model->row_of_id(rid) >= 0;
        QCOMPARE(QFileInfo::exists(storage::locate(rel)), kept);
    }
}

void TestRowCommands::delete_key_needs_del_row()
{
    Folder folder;
    add_records(first_sheet(), 2);
    {
        // In a block of its own, so the master's window is gone before the sub-account's opens.
        MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
        const Parts p(w);
        w.show();
        p.table->setFocus();
        p.table->select_rows({ 0 }, 0);
        // Declines, so both records are still there for the second half.
        BoxCatcher boxes;
        QTest::keyClick(p.table, Qt::Key_Delete);
        QCOMPARE(boxes.titles(), QStringList { QStringLiteral("确认删除") });
    }
    auto store = std::make_shared<StoreDouble>(true);
    // The right to move rows does not include the right to delete them.
    MainWindow w(store, sub_session({ storage::P_MOVE_ROW }));
    const Parts p(w);
    w.show();
    p.table->setFocus();
    p.table->select_rows({ 0 }, 0);
    // Would agree if asked, so a question that slipped through would also cost a record and fail
    // the count below.
    BoxCatcher boxes(QStringLiteral("确定删除"));
    QTest::keyClick(p.table, Qt::Key_Delete);
    // Gives events still in the queue time to run, so that a box opened a little late would be
    // caught too.
    QTest::qWait(20);
    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(p.model->record_count(), 2);
}

void TestRowCommands::move_confirmation_lists_eight_rows()
{
    Folder folder;
    const qint64 home = first_sheet();
    storage::rename_sheet(home, QStringLiteral("本页"));
    // Only the first record has a name and a plate. The blanks around its name have to be trimmed
    // in the list, and the other nine show that empty fields leave no stray spaces.
    for (int i = 0; i < 10; ++i)
        add_record(home, { { "record_date", QStringLiteral("2026-2-%1").arg(i + 1) },
                           { "customer", i == 0 ? QStringLiteral(" 张三 ") : QString() },
                           { "plate_no", i == 0 ? QStringLiteral("粤B1") : QString() } });
    const qint64 there = storage::create_sheet(QStringLiteral("那页"));
    add_records(there, 3);
    Rows r;
    // Set explicitly, because the text names the sheet that the model shows as the origin.
    r.model->set_sheet(home);
    std::vector<int> rows(10);
    std::iota(rows.begin(), rows.end(), 0);
    const QChar sp(0x3000);
    QStringList expected { QStringLiteral("从「本页」移到「那页」"), QString(), QStringLiteral("移动 10 行：") };
    expected << sp + QStringLiteral("第 1 行") + sp + QStringLiteral("2026-2-1 张三 粤B1");
    // Runs over rows 1 to 7, shown as 2 to 8, so with the first row there are eight. The other 10
    // - 8 = 2 are only counted.
    for (int i = 1; i < 8; ++i)
        expected << sp + QStringLiteral("第 %1 行").arg(i + 1) + sp + QStringLiteral("2026-2-%1").arg(i + 1);
    // The total is what the target has plus what comes: 3 + 10 = 13.
    expected << sp + QStringLiteral("…其余 2 行") << QString()
             << QStringLiteral("目标页现有 3 条，移过去排在最后（共 13 条）。")
             << QStringLiteral("记录 ID 不变：资料夹、列宽、开着的资料窗口都不受影响。");
    QCOMPARE(r.rows->move_info_text(rows, there).split(QLatin1Char('\n')), expected);
    // 999 is the id of no sheet here. The text then falls back to a general name and leaves out
    // the counts instead of failing.
    QVERIFY(r.rows->move_info_text({ 0 }, 999).contains(QStringLiteral("从「本页」移到「另一个页面」\n")));
    QVERIFY(r.rows->move_info_text({ 0 }, 999).contains(QStringLiteral("\n移过去排在目标页最后。\n")));
}

void TestRowCommands::move_moves_records_and_keeps_sheet()
{
    Folder folder;
    const qint64 home = first_sheet();
    add_records(home, 4);
    const qint64 there = storage::create_sheet(QStringLiteral("那页"));
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    const Parts p(w);
    p.switch_sheet(home);
    // Read before the move, while row 1 is still the record that will go.
    const qint64 moved_id = p.model->record_id(1);
    {
        BoxCatcher cancel;
        // Emitting the signal stands in for dropping rows on a tab. Row 1 is given twice, and the
        // question has to count it once: 2 rows, not 3.
        emit p.sheet_bar->rows_to_sheet({ 3, 1, 1 }, there);
        QCOMPARE(cancel.titles(), QStringList { QStringLiteral("移到其他页面") });
        QVERIFY(cancel.boxes[0].text.contains(QStringLiteral("移动 2 行：")));
    }
    QCOMPARE(p.model->record_count(), 4);
    BoxCatcher yes(QStringLiteral("确定移动"));
    emit p.sheet_bar->rows_to_sheet({ 3, 1 }, there);
    // The window stays on the sheet the rows came from and does not follow them.
    QCOMPARE(p.sheet(), std::optional(home));
    QCOMPARE(p.model->record_count(), 2);
    QCOMPARE(storage::fetch_all(there).size(), size_t(2));
    // Given as 3 and 1, but row 1 arrives first: moved records keep their order from the table.
    QCOMPARE(storage::fetch_all(there).front()[storage::ROW_ID_IDX].as_int(), moved_id);
    // The window fetched the list again: the counts the picker offers are fresh.
    const auto list = storage::fetch_sheets();
    QCOMPARE(w.context().sheets(), list);
}

void TestRowCommands::rows_dropped_on_tab_without_move_row_say_so()
{
    Folder folder;
    add_records(first_sheet(), 2);
    const qint64 there = storage::create_sheet(QStringLiteral("那页"));
    auto store = std::make_shared<StoreDouble>(true);
    MainWindow w(store, sub_session({}));
    // Ready to agree, so it is the missing right alone that stops the move, not a declined
    // question.
    BoxCatcher boxes(QStringLiteral("确定移动"));
    emit Parts(w).sheet_bar->rows_to_sheet({ 0 }, there);
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("不能移动") });
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("没有「移到其他页面」的权限，\n让主账号在「设置」里把这个权限勾上再试。"));
    // The refusal comes before the store is asked at all; the double notes the calls it gets.
    QVERIFY(!store->calls.contains(QStringLiteral("move_to_sheet")));
}

void TestRowCommands::merge_data()
{
    QTest::addColumn<QString>("second_customer");
    QTest::addColumn<QString>("second_plate");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("records_after");
    // The two customers differ only by a blank at the end, which the comparison ignores, so the
    // rows count as one document.
    QTest::newRow("trailing ideographic space") << QStringLiteral("张三\u3000") << "粤B1" << "已合并"
                                                << "已并成 1 行（原来 2 行）。\n双击那六格里的某一条就能单独改它。" << 1;
    // Differs in the plate alone; one differing field is enough to refuse, and both records stay.
    QTest::newRow("different plates") << "张三" << "粤B2" << "没能合并"
                                      << "这几行的日期、客户、车主、车牌号、车型不一样，\n不是同一张单，不能合并。" << 2;
}

void TestRowCommands::merge()
{
    QFETCH(QString, second_customer);
    QFETCH(QString, second_plate);
    Folder folder;
    add_record(first_sheet(), { { "customer", "张三" }, { "plate_no", "粤B1" }, { "channel", "甲" } });
    add_record(first_sheet(), { { "customer", second_customer }, { "plate_no", second_plate }, { "channel", "乙" } });
    Rows r;
    BoxCatcher boxes(QStringLiteral("合并"));
    r.rows->merge_rows({ 0, 1 });
    // Two boxes in either case, the question and then the outcome. The rows are thus compared only
    // after the user has agreed.
    QCOMPARE(boxes.boxes.size(), 2);
    QCOMPARE(boxes.boxes[0].title, QStringLiteral("合并成一张单"));
    QTEST(boxes.boxes[1].title, "box");
    QTEST(boxes.boxes[1].text, "text");
    QTEST(int(storage::fetch_all().size()), "records_after");
    QTEST(r.model->record_count(), "records_after");
}

void TestRowCommands::merge_stacks_lines_in_row_order()
{
    Folder folder;
    const qint64 sheet = first_sheet();
    // Makes records that agree in date, customer and plate, the fields that must match for a
    // merge, and differ in what is to be stacked.
    auto doc = [&](const char* channel, const char* remark, double settle) {
        return add_record(sheet, { { "record_date", "2026-3-1" }, { "customer", "张三" }, { "plate_no", "粤B1" },
                                   { "channel", channel }, { "remark", remark }, { "channel_settle", settle } });
    };
    const qint64 head = doc("甲", "顶上的备注", 100);
    // An unrelated record in row 1, so the rows to merge are 0, 2 and 3 and not next to each
    // other.
    add_record(sheet, { { "customer", "别人" } });
    doc("乙", "第二", 200);
    doc("丙", "第三", 300);
    storage::set_row_colors({ head }, QStringLiteral("#ffcdd2"));
    storage::sync_all_info();
    const auto dirs = storage::fetch_attach_dirs();
    Rows r;
    mainwin::RecordModel* model = r.model;
    // Given out of order, yet the topmost row becomes the head and the lines follow the table: 甲
    // from row 0, 乙 from row 2, 丙 from row 3. The result is the number of rows merged and an error
    // text that is empty on success.
    QCOMPARE(mainwin::MergeCommands(*model).merge_rows({ 3, 0, 2 }), (std::pair<int, QString> { 3, QString() }));
    // Three of the four rows became one, which leaves 4 - 3 + 1 = 2.
    QCOMPARE(model->record_count(), 2);
    QCOMPARE(model->record_id(0), head);
    const auto lines = model->lines().lines_of(0);
    QCOMPARE(lines.size(), size_t(3));
    QCOMPARE(lines[0][0].to_text(), QStringLiteral("甲"));
    QCOMPARE(lines[1][0].to_text(), QStringLiteral("乙"));
    QCOMPARE(lines[2][0].to_text(), QStringLiteral("丙"));
    // Remarks are not stacked: the head keeps its own, and those of the other rows do not show up
    // in it.
    QCOMPARE(model->data(model->index(0, mainwin::view_col(mainwin::COL_REMARK))).toString(),
             QStringLiteral("顶上的备注"));
    QCOMPARE(model->colors().row_color(0), std::optional(QStringLiteral("#ffcdd2")));
    QCOMPARE(storage::fetch_lines_of(head).size(), size_t(3));
    QCOMPARE(storage::fetch_all().size(), size_t(2));
    // A master's merge leaves every folder on disk.
    for (const auto& [rid, rel] : dirs)
        QVERIFY2(QFileInfo::exists(storage::locate(rel)), qPrintable(rel));
    // A single row is refused with a text in the result, and no box is needed for that.
    QCOMPARE(mainwin::MergeCommands(*model).merge_rows({ 0 }).second, QStringLiteral("至少要选中两行才能合并成一张单。"));
}

// Otherwise a restore brings the merged rows back beside the merged record,
// and their money is counted twice.
void TestRowCommands::merged_away_folders_keep_their_files_but_no_snapshot()
{
    Folder folder;
    const qint64 sheet = first_sheet();
    // The amounts differ, so the sum at the end tells which records were counted: 100 + 200 + 300
    // = 600.
    for (double settle : { 100.0, 200.0, 300.0 })
        add_record(sheet, { { "record_date", "2026-3-1" }, { "customer", "张三" }, { "plate_no", "粤B1" },
                            { "channel_settle", settle }, { "customer_settle", 0.0 } });
    storage::sync_all_info();
    const auto dirs = storage::fetch_attach_dirs();
    QCOMPARE(dirs.size(), size_t(3));
    // A file beside each snapshot, to tell apart a folder that lost only its snapshot from one
    // that was removed or emptied.
    for (const auto& [rid, rel] : dirs)
        test_support::write_bytes(storage::locate(rel) + QStringLiteral("/照片.jpg"), "photo");
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    // Also hands over the window's attachments, which the merge in the stacking test above does
    // without.
    QCOMPARE(mainwin::MergeCommands(*w.context().model, w.context().attachments).merge_rows({ 0, 1, 2 }).first, 3);
    const qint64 head = w.context().model->record_id(0);
    for (const auto& [rid, rel] : dirs) {
        const QString dir = storage::locate(rel);
        QVERIFY(QFileInfo::exists(dir + QStringLiteral("/照片.jpg")));
        // Only the folder of the head still has a snapshot, while the photo is in all three.
        QCOMPARE(QFileInfo::exists(dir + QStringLiteral("/记录信息.txt")), rid == head);
    }

    const storage::RestoreStats stats = storage::restore_from_info();
    QCOMPARE(stats.records, 1);
    const auto rows = storage::fetch_all();
    QCOMPARE(rows.size(), size_t(1));
    // The head's snapshot carries the full amount. Had the snapshots of the merged rows stayed,
    // more than one record would have come back.
    QCOMPARE(rows[0][size_t(storage::field_pos(mainwin::COL_CHANNEL_SETTLE))], storage::Value(600.0));
}

// A damaged ledger gives the merged record a whole month as its folder; the
// head takes over its entries, never that folder, and nobody hears of a failure.
void TestRowCommands::a_merge_takes_over_only_a_record_folder()
{
    Folder folder;
    const qint64 sheet = first_sheet();
    const auto same = [&](const char* remark) {
        return add_record(sheet, { { "record_date", "2026-3-1" }, { "customer", "张三" }, { "remark", remark } });
    };
    const qint64 head = same("头");
    const qint64 second = same("二");
    const qint64 neighbour = add_record(sheet, { { "record_date", "2026-3-2" }, { "customer", "李四" } });
    storage::DirNames dirs;
    // Creates the neighbour's folder and enters its name in `dirs`, which the next line relies on.
    storage::sync_info_file(neighbour, &dirs);
    const QString neighbour_dir = storage::locate(dirs.at(neighbour));
    write_bytes(neighbour_dir + QStringLiteral("/保单.pdf"), "pdf");
    // The entry of the second record points to a file inside the neighbour's folder, which is also
    // inside the month.
    const storage::Value entries = storage::dump_attachments(
        { { storage::KIND_FILE, dirs.at(neighbour) + QStringLiteral("/保单.pdf") } });
    storage::update_row(second, "attachment", entries);
    // Done before the window is built, so the model loads the ledger with this wrong folder name
    // in it.
    plant_attach_dir(second, QStringLiteral("2026-03月"));

    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    // Has no answer to give and is only there to show that no box came up.
    BoxCatcher boxes;
    QCOMPARE(mainwin::MergeCommands(*w.context().model, w.context().attachments).merge_rows({ 0, 1 }),
             (std::pair<int, QString> { 2, QString() }));
    QVERIFY(boxes.boxes.isEmpty());
    const QString head_dir = storage::fetch_attach_dirs().at(head);
    // The head gets a folder of its own below the month, not the month itself, so it does not lay
    // claim to the folders of other records.
    QCOMPARE(head_dir, QStringLiteral("2026-03月/2026-03-01-张三"));
    const storage::AttachmentList taken
        = storage::parse_attachments(storage::fetch_row(head)->at(storage::field_pos(mainwin::COL_ATTACHMENT)));
    const storage::AttachmentEntry policy { storage::KIND_FILE, dirs.at(neighbour) + QStringLiteral("/保单.pdf") };
    // Taken over once, neither lost nor doubled, and still under its old path in the neighbour's
    // folder.
    QCOMPARE(std::count(taken.begin(), taken.end(), policy), 1);
    QCOMPARE(read_bytes(neighbour_dir + QStringLiteral("/保单.pdf")), QByteArray("pdf"));
    // The neighbour's folder also still has the snapshot of its own record, so the merge has not
    // treated it as one that was merged away.
    QVERIFY(storage::snapshot_names(neighbour_dir, *storage::fetch_row(neighbour)));
}

void TestRowCommands::date_click_fills_today_only_with_left_button()
{
    Folder folder;
    const qint64 dated = add_record(first_sheet(), { { "record_date", "2025-12-31" }, { "customer", "甲" } });
    const qint64 undated = add_record(first_sheet(), { { "customer", "乙" } });
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    // Parts is only a temporary here; the table it points to belongs to the window.
    QTableView* table = Parts(w).table;
    w.show();
    // Month and day without leading zeros, the form the click writes into the date cell.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-M-d"));
    const int col = mainwin::view_col(mainwin::COL_DATE);
    // Row 2 is the blank row behind two records. With the left button the same click adds a
    // record, as the end of this test shows, so the unchanged count is down to the button.
    QTest::mouseClick(table->viewport(), Qt::RightButton, {}, cell_center(table, 2, col));
    QCOMPARE(storage::fetch_all().size(), size_t(2));
    // A date that is already there is not replaced.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell_center(table, 0, col));
    QCOMPARE(date_of(dated), QStringLiteral("2025-12-31"));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell_center(table, 1, col));
    QCOMPARE(date_of(undated), today);
    // On the blank row the click makes a new record that has the date and, as the check on the
    // customer shows, no name.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell_center(table, 2, col));
    const auto all = storage::fetch_all();
    QCOMPARE(all.size(), size_t(3));
    QCOMPARE(all.back()[storage::field_pos(mainwin::COL_DATE)].to_text(), today);
    QCOMPARE(all.back()[storage::field_pos(mainwin::COL_CUSTOMER)].to_text(), QString());
}

void TestRowCommands::number_menu_gates()
{
    Folder folder;
    add_records(first_sheet(), 3);
    {
        Rows r;
        r.show();
        // table_menu() builds the menu without opening it, so its entries can be looked at
        // directly and no timer is needed. The caller owns the result.
        auto menu = r.rows->table_menu(cell_center(r.table, 0, mainwin::NUM_COL));
        QVERIFY(menu);
        QAction* move = find_action(menu.get(), QStringLiteral("就这一个页面"));
        // There is just one sheet so far, so the entry gives that as its text and cannot be
        // chosen.
        QVERIFY(move && !move->isEnabled());
        QAction* merge = find_action(menu.get(), QStringLiteral("合并成一张单"));
        // One clicked row is not enough to merge, and the tooltip says how to select more.
        QVERIFY(!merge->isEnabled());
        QCOMPARE(merge->toolTip(), QStringLiteral("先选中同一张单的那几行（点序号列多选），再右键"));
        QVERIFY(find_action(menu.get(), QStringLiteral("删除选中"))->isEnabled());
        QVERIFY(!find_action(menu.get(), QStringLiteral("删除第")));
        // Outside a selection of three, the menu acts on the clicked row alone.
        r.table->select_rows({ 0, 1 }, 0);
        menu = r.rows->table_menu(cell_center(r.table, 2, mainwin::NUM_COL));
        QVERIFY(find_action(menu.get(), QStringLiteral("删除选中"))->text() == QStringLiteral("删除选中"));
        // Asking for the menu also changes the selection, so the highlighted row and the row that
        // the commands act on are the same.
        QCOMPARE(r.table->selected_rows(), std::vector<int> { 2 });
        r.table->select_rows({ 0, 1, 2 }, 0);
        menu = r.rows->table_menu(cell_center(r.table, 1, mainwin::NUM_COL));
        // The clicked row lies inside the selection, so all three rows are kept, and the labels
        // state how many will be affected.
        QCOMPARE(find_action(menu.get(), QStringLiteral("删除选中"))->text(), QStringLiteral("删除选中（3 行）"));
        QCOMPARE(find_action(menu.get(), QStringLiteral("设置行颜色"))->text(), QStringLiteral("设置行颜色（3 行）"));
        QVERIFY(find_action(menu.get(), QStringLiteral("合并成一张单"))->isEnabled());
        // Row 3 is the blank row; with no record there is no menu at all.
        QVERIFY(!r.rows->table_menu(cell_center(r.table, 3, mainwin::NUM_COL)));
    }
    // A sub-account without the rights, with another sheet to move to, through the window.
    storage::create_sheet(QStringLiteral("别页"));
    auto store = std::make_shared<StoreDouble>(true);
    MainWindow w(store, sub_session({}));
    const Parts p(w);
    p.switch_sheet(storage::fetch_sheets().back().id);
    w.show();
    const auto items = context_menu(p.table, cell_center(p.table, 0, mainwin::NUM_COL));
    QVERIFY(!items.isEmpty());
    // Both entries stay visible but disabled, with the missing right as the tooltip, instead of
    // vanishing from the menu.
    for (const QString& name : { QStringLiteral("移到其他页面"), QStringLiteral("删除选中") }) {
        const auto a = item(items, name);
        QVERIFY2(a && !a->enabled, qPrintable(name));
        QCOMPARE(a->tip, QString::fromUtf8(mainwin::NO_PERM_TIP));
    }
}

void TestRowCommands::line_items_on_a_stacked_cell()
{
    Folder folder;
    const qint64 rid = add_record(first_sheet(), { { "customer", "张三" } });
    storage::set_lines(rid, three_lines());
    add_record(first_sheet(), { { "customer", "单行" } });
    Rows r;
    r.show();
    QSignalSpy shifted(r.rows, &RowCommands::lines_shifted);
    const int col = mainwin::view_col(mainwin::COL_CHANNEL);
    QCOMPARE(r.model->lines().line_count(0), 3);

    // Band 1 of 3 is the middle of the cell, the second line. The code counts lines from 0, the
    // texts from 1.
    auto menu = r.rows->table_menu(line_point(r.table, 0, col, 1, 3));
    QAction* add = find_action(menu.get(), QStringLiteral("添加子行"));
    QCOMPARE(add->toolTip(), QStringLiteral("在点中的第 2 条下面插一条空明细，后面那几条跟着往下挪"));
    QAction* del = find_action(menu.get(), QStringLiteral("删除第"));
    QVERIFY(del && del->isEnabled());
    QCOMPARE(del->text(), QStringLiteral("删除第 2 条明细"));
    // On a stacked cell the menu deals with lines only; the commands for whole rows belong to the
    // number column.
    QVERIFY(!find_action(menu.get(), QStringLiteral("移到其他页面")));
    QVERIFY(!find_action(menu.get(), QStringLiteral("删除选中")));
    {
        BoxCatcher boxes(QStringLiteral("删除"));
        del->trigger();
        QCOMPARE(boxes.titles(), QStringList { QStringLiteral("删除明细") });
        QVERIFY2(boxes.boxes[0].text.startsWith(QStringLiteral("删掉这一行的第 2 条明细？\n\n乙 / 大地 / 1200.0\n\n")),
                 qPrintable(boxes.boxes[0].text));
    }
    QCOMPARE(storage::fetch_lines_of(rid).size(), size_t(2));
    // What was the third, empty line is now at index 1.
    QCOMPARE(storage::fetch_lines_of(rid)[1][0].to_text(), QString());
    // Line 2 (of 0, 1, 2) moves up into the place of the deleted line 1.
    QCOMPARE(shifted.size(), 1);
    QCOMPARE(shifted[0][0].toLongLong(), rid);
    // Pairs of old and new index, so that whoever refers to lines by index can follow them. The
    // optional after it is the index of the line that was deleted.
    QCOMPARE(shifted[0][1].value<mainwin::LineMoves>(), (mainwin::LineMoves { { 2, 1 } }));
    QCOMPARE(shifted[0][2].value<std::optional<int>>(), std::optional(1));

    // The empty line's brief, then inserting below the first line.
    {
        BoxCatcher boxes;
        // Index 1 is now the empty line. The catcher declines, so the line count stays at 2 and no
        // further signal is sent.
        r.rows->delete_line(0, 1);
        QVERIFY(boxes.boxes[0].text.contains(QStringLiteral("\n\n（这条还没填什么）\n\n")));
    }
    QCOMPARE(storage::fetch_lines_of(rid).size(), size_t(2));
    QCOMPARE(shifted.size(), 1);
    // Row 0, new line at index 1. The line that stood there moves on to index 2, which the signal
    // reports as { 1, 2 }; nothing was deleted, so the optional is empty.
    r.rows->add_line(0, 1);
    const auto lines = storage::fetch_lines_of(rid);
    QCOMPARE(lines.size(), size_t(3));
    QCOMPARE(lines[0][0].to_text(), QStringLiteral("甲"));
    QCOMPARE(lines[1][0].to_text(), QString());
    QCOMPARE(shifted.size(), 2);
    QCOMPARE(shifted[1][1].value<mainwin::LineMoves>(), (mainwin::LineMoves { { 1, 2 } }));
    QCOMPARE(shifted[1][2].value<std::optional<int>>(), std::nullopt);

    // A one-line record: only "添加子行", which appends.
    menu = r.rows->table_menu(cell_center(r.table, 1, col));
    QVERIFY(!find_action(menu.get(), QStringLiteral("删除第")));
    QCOMPARE(find_action(menu.get(), QStringLiteral("添加子行"))->toolTip(),
             QStringLiteral("在这一行末尾多加一条空明细（那六格竖着再摞一条）"));
    // Triggered from the menu, to show that the entry is connected and not only labelled for
    // appending.
    find_action(menu.get(), QStringLiteral("添加子行"))->trigger();
    QCOMPARE(r.model->lines().line_count(1), 2);
}

// Through the window: its permissions, and its offline state reaching the menu.
void TestRowCommands::line_items_follow_permission_and_offline()
{
    Folder folder;
    const qint64 rid = add_record(first_sheet(), { { "customer", "张三" } });
    storage::set_lines(rid, three_lines());
    auto store = std::make_shared<StoreDouble>(true);
    MainWindow w(store, sub_session({}));
    const Parts p(w);
    w.resize(1400, 800);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QPoint at = line_point(p.table, 0, mainwin::view_col(mainwin::COL_COMPANY), 2, 3);
    auto items = context_menu(p.table, at);
    const auto del = item(items, QStringLiteral("删除第 3 条明细"));
    QVERIFY(del && !del->enabled);
    QCOMPARE(del->tip, QString::fromUtf8(mainwin::NO_PERM_TIP));
    // Adding a line is open to an account without any rights; only the deletion is held back.
    QVERIFY(item(items, QStringLiteral("添加子行"))->enabled);

    BoxCatcher boxes;
    // Set only now, after the window has loaded its records. The refresh that follows fails and
    // puts the window offline.
    store->fail = { "*" };
    QTest::mouseClick(p.button(QStringLiteral("刷新")), Qt::LeftButton);
    QVERIFY(w.is_offline());
    // The same point is used again: the records loaded earlier stay on display offline, so the
    // stacked cell has not moved.
    items = context_menu(p.table, at);
    const auto add = item(items, QStringLiteral("添加子行"));
    QVERIFY(add && !add->enabled);
    // The entry that was enabled a moment ago is now blocked by the lost connection, and the
    // tooltip gives that reason and not a missing right.
    QCOMPARE(add->tip, QStringLiteral("和主账号断开了，改了也存不进去，先点「刷新」接上"));
}

QTEST_MAIN(TestRowCommands)
#include "test_row_commands.moc"
