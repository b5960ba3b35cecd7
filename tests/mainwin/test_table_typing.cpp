// Typing into the records table the way a user does: keys go to whatever has
// the focus, Tab and Shift+Tab walk the cells, and the table may change under
// an open editor (sheet tabs, page turns, reloads).

#include "support_main.h"

#include "mainwin/columns.h"
#include "mainwin/sheet_bar.h"
#include "storage/files.h"

#include <QContextMenuEvent>
#include <QDate>
#include <QDirIterator>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

using namespace test_support;
using mainwin::MainWindow;
using mainwin::view_col;
using storage::Value;

namespace {

// Key clicks to the focus widget; "\t" is Tab, "\b" Shift+Tab, "\n" Return,
// "⇧\n" Shift+Return, "⇱" Home, "⌃⇱" Ctrl+Home, anything else is typed
// character by character (Chinese as its text, the way an input method hands
// it over).
void keys(const QStringList& script)
{
    // Each step is one key or one run of text, and the shifted or Ctrl variants are told apart by
    // length: "⇧\n" is two characters, so size() > 1 adds the modifier that plain "\n" goes
    // without.
    for (const QString& step : script) {
        // The focus widget is looked up again for each step, because a step such as Tab or Return
        // can close one editor and open another. The check below returns from this helper alone on
        // failure, so the calling test carries on to its own checks.
        QWidget* w = QApplication::focusWidget();
        QVERIFY2(w, "nothing has the keyboard focus");
        if (step == QStringLiteral("\t")) {
            QTest::keyClick(w, Qt::Key_Tab);
        } else if (step == QStringLiteral("\b")) {
            QTest::keyClick(w, Qt::Key_Backtab, Qt::ShiftModifier);
        } else if (step == QStringLiteral("⇱") || step == QStringLiteral("⌃⇱")) {
            QTest::keyClick(w, Qt::Key_Home, step.size() > 1 ? Qt::ControlModifier : Qt::NoModifier);
        } else if (step == QStringLiteral("\n") || step == QStringLiteral("⇧\n")) {
            QTest::keyClick(w, Qt::Key_Return, step.size() > 1 ? Qt::ShiftModifier : Qt::NoModifier);
            // The editor hands its text in from the event loop after Return.
            QCoreApplication::processEvents();
        } else {
            for (const QChar c : step) {
                // Looked up per character too: the first character typed on a table cell opens the
                // editor, and the rest must go into that editor, not into the table. For "王五" the
                // table gets 王 and the new line edit gets 五.
                QWidget* target = QApplication::focusWidget();
                // keyClick() with a char covers ASCII alone, so other text goes as a key event
                // that carries the character with Key_unknown. The loop runs over UTF-16 units, so
                // a character outside the basic plane would arrive as two events.
                if (c.unicode() < 0x80)
                    QTest::keyClick(target, char(c.unicode()));
                else
                    QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
            }
        }
    }
}

QLineEdit* open_editor()
{
    // Null when the focus is on anything but a line edit. It does not check that the line edit
    // belongs to the table; a test that depends on this has to ask isAncestorOf() as well.
    return qobject_cast<QLineEdit*>(QApplication::focusWidget());
}

// Record folders under the account's root (month folder / record folder).
int record_folders()
{
    int n = 0;
    QDirIterator months(storage::root(), QDir::Dirs | QDir::NoDotAndDotDot);
    // Counts on disk rather than in the database, so a record made twice shows up as an extra
    // folder even if one of its rows were gone again. Files lying directly under a month are not
    // counted.
    while (months.hasNext())
        n += int(QDir(months.next()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    return n;
}

// The COLUMNS index of a column title.
int col_of(const QString& title)
{
    // Titles are compared exactly, so the titles in the data rows must be spelled as in COLUMNS.
    // An unknown title gives -1, which the callers pass on unchecked.
    for (int i = 0; i < int(mainwin::COLUMNS.size()); ++i)
        if (QString::fromUtf8(mainwin::COLUMNS[size_t(i)].title) == title)
            return i;
    return -1;
}

// Whether the whole cell lies inside the table's viewport.
bool cell_in_sight(QTableView* view, int row, int column)
{
    // A row hidden by paging has an empty rectangle, so isValid() turns it down before the
    // position is looked at. contains() wants the whole rectangle inside, so a cell showing just a
    // sliver fails.
    const QRect r = view->visualRect(view->model()->index(row, column));
    return r.isValid() && view->viewport()->rect().contains(r);
}

// One main window over its own set of records, built afresh for each data row. Members are
// constructed in this order and destroyed in reverse: folder exists before first_sheet() runs, and
// the window is gone before folder is. The raw pointers are null until open() and belong to the
// window. Opening is a separate step so that a test can put records and settings in place first.
struct Window {
    Folder folder;
    qint64 sheet = first_sheet();
    std::unique_ptr<MainWindow> w;
    mainwin::RecordModel* model = nullptr;
    mainwin::AttachTableView* table = nullptr;
    mainwin::SheetBar* sheet_bar = nullptr;

    // Tests that need a store which fails pass their own; the others get a LocalStore. Records and
    // settings that the window should start with have to be written before this call.
    void open(std::shared_ptr<storage::DataStore> store = std::make_shared<storage::LocalStore>())
    {
        w = std::make_unique<MainWindow>(std::move(store), master_session());
        const Parts p(*w);
        model = p.model;
        table = p.table;
        sheet_bar = p.sheet_bar;
        w->show();
        w->activateWindow();
        // QApplication::focusWidget() is null while no window is active, and keys() depends on it,
        // so typing has to wait for the activation.
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
    }
    QWidget* vp() const { return table->viewport(); }
    // Callers give a column as its index in COLUMNS; view_col() turns it into the table's own
    // column. Passing a view column here would shift it twice.
    QPoint at(int row, int col) const { return cell_center(table, row, view_col(col)); }
    void click(int row, int col)
    {
        // A mouse event needs a position inside the viewport, so the row is scrolled into sight
        // before its centre is worked out. The position is computed after the scroll for the same
        // reason.
        table->scrollTo(model->index(row, view_col(col)));
        QTest::mouseClick(vp(), Qt::LeftButton, {}, at(row, col));
    }
    // Press, release, double click, release: what the window system delivers.
    void double_click(const QPoint& pos)
    {
        // The buttons argument is the state after the event, which is why both releases pass
        // NoButton. The events go straight to the viewport, so the double click does not depend on
        // the system's click interval.
        const auto send = [this, pos](QEvent::Type type, Qt::MouseButtons buttons) {
            QMouseEvent e(type, QPointF(pos), QPointF(vp()->mapToGlobal(pos)), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(vp(), &e);
        };
        send(QEvent::MouseButtonPress, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
        send(QEvent::MouseButtonDblClick, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
    }
    // The middle of one line of a stacked cell.
    QPoint at_line(int row, int col, int line) const
    {
        const QRect r = table->visualRect(model->index(row, view_col(col)));
        const double step = double(r.height()) / model->lines().line_count(row);
        return QPoint(r.center().x(), r.top() + int(step * (line + 0.5)));
    }
    QString stored(qint64 id, int col) const
    {
        // Reads the storage and not the model, so a value that was merely shown in the table does
        // not pass for a saved one. The search is not limited to one sheet, and a missing record
        // gives "<gone>", which differs from the empty text of an unset field.
        for (const auto& row : storage::fetch_all(std::nullopt))
            if (row[storage::ROW_ID_IDX].as_int() == id)
                return row[storage::field_pos(col)].to_text();
        return QStringLiteral("<gone>");
    }
};

} // namespace

// Each test is a pair: Qt Test runs the _data slot first to fill a table, then the test slot once
// per row, which reads its values with QFETCH. The test without a _data slot runs once. Since each
// run makes its own Window, rows do not build on one another. A new test needs its slots declared
// here or Qt Test will not find it.
class TestTableTyping : public QObject {
    Q_OBJECT

private slots:
    void typing_across_the_blank_row_makes_one_record_data();
    void typing_across_the_blank_row_makes_one_record();
    void tab_keeps_the_order_line_data();
    void tab_keeps_the_order_line();
    void open_editor_is_stored_before_the_table_changes_data();
    void open_editor_is_stored_before_the_table_changes();
    void pasted_line_break_is_stored_as_a_space_data();
    void pasted_line_break_is_stored_as_a_space();
    void keys_walk_the_table_data();
    void keys_walk_the_table();
    void enter_meets_stacked_lines_data();
    void enter_meets_stacked_lines();
    void blank_row_comes_into_sight_after_an_add_data();
    void blank_row_comes_into_sight_after_an_add();
    void refused_value_keeps_its_cell_data();
    void refused_value_keeps_its_cell();
    void failed_save_box_gives_the_keys_back_to_the_table();
    void keys_on_a_fixed_cell_stay_in_the_record_data();
    void keys_on_a_fixed_cell_stay_in_the_record();
    void unsized_columns_fit_the_window_data();
    void unsized_columns_fit_the_window();
};

// The number of records is also the row of the blank row, as rows count from 0. The last data row
// sets no page size and so relies on the default one being filled exactly by 50 records; if that
// default changes, the row no longer tests a page turn.
void TestTableTyping::typing_across_the_blank_row_makes_one_record_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("start_col");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("customer_owner_plate");
    QTest::addColumn<bool>("dated");
    QTest::newRow("typed from 客户") << 0 << mainwin::COL_CUSTOMER
                                   << QStringList { "孙浩", "\t", "孙浩", "\t", "浙A12345", "\n" }
                                   << QStringList { "孙浩", "孙浩", "浙A12345" } << false;
    // A click on the blank row's 日期 makes the record; Tab then goes on in it.
    QTest::newRow("date clicked first") << 3 << mainwin::COL_DATE
                                        << QStringList { "\t", "孙浩", "\t", "李四", "\n" }
                                        << QStringList { "孙浩", "李四", "" } << true;
    // The record starts a page of its own; typing goes on there.
    QTest::newRow("blank row of a full last page") << 50 << mainwin::COL_CUSTOMER
                                                   << QStringList { "孙浩", "\t", "李四", "\t", "浙B1", "\n" }
                                                   << QStringList { "孙浩", "李四", "浙B1" } << false;
}

void TestTableTyping::typing_across_the_blank_row_makes_one_record()
{
    QFETCH(int, records);
    QFETCH(int, start_col);
    QFETCH(QStringList, script);
    QFETCH(QStringList, customer_owner_plate);
    QFETCH(bool, dated);
    Window t;
    add_records(t.sheet, records);
    t.open();
    const int folders_before = record_folders();
    // Row number records is the blank row below the last record: with 3 records, rows 0 to 2 are
    // taken and row 3 is blank.
    t.click(records, start_col);
    keys(script);

    // The model, the database and the folders on disk are counted separately. If each cell of the
    // blank row made a record of its own, three typed cells would add three instead of one.
    QCOMPARE(t.model->record_count(), records + 1);
    QCOMPARE(int(storage::fetch_all(t.sheet).size()), records + 1);
    QCOMPARE(record_folders(), folders_before + 1);
    const qint64 id = t.model->record_id(records);
    QCOMPARE(t.stored(id, mainwin::COL_CUSTOMER), customer_owner_plate[0]);
    QCOMPARE(t.stored(id, mainwin::COL_OWNER), customer_owner_plate[1]);
    QCOMPARE(t.stored(id, mainwin::COL_PLATE), customer_owner_plate[2]);
    // Dates are kept without leading zeros, so 5 March 2026 reads 2026-3-5. In the rows that never
    // touch 日期 the field has to stay empty.
    QCOMPARE(t.stored(id, mainwin::COL_DATE), dated ? QDate::currentDate().toString(QStringLiteral("yyyy-M-d")) : QString());
    // Enter has moved on to the new blank row, shown on the record's page.
    QCOMPARE(t.table->currentIndex().row(), records + 1);
    // Paging hides rows and leaves the row numbers running through the whole sheet, so being on
    // the same page means that both rows are unhidden. From 50 records the new one is row 50 and
    // the blank row is row 51.
    QVERIFY(!t.table->isRowHidden(records));
    QVERIFY(!t.table->isRowHidden(records + 1));
}

void TestTableTyping::tab_keeps_the_order_line_data()
{
    QTest::addColumn<int>("from_col");
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("to_col");
    QTest::addColumn<int>("line");
    QTest::newRow("Tab from line 3 of 渠道") << mainwin::COL_CHANNEL << "\t" << mainwin::COL_COMPANY << 2;
    QTest::newRow("Shift+Tab from line 3 of 保险公司") << mainwin::COL_COMPANY << "\b" << mainwin::COL_CHANNEL << 2;
    QTest::newRow("Tab from line 2 of 保险公司") << mainwin::COL_COMPANY << "\t" << mainwin::COL_CHANNEL_SETTLE << 1;
}

// Tab used to open the next cell on its first line, and the value typed there
// silently replaced line 1.
void TestTableTyping::tab_keeps_the_order_line()
{
    QFETCH(int, from_col);
    QFETCH(QString, step);
    QFETCH(int, to_col);
    QFETCH(int, line);
    Window t;
    // A plain record takes row 0, which puts the stacked record on row 1; a mix-up between row
    // number and line number would then show.
    add_records(t.sheet, 1);
    const qint64 id = add_record(t.sheet, { { "customer", "多条" } });
    std::vector<storage::OrderLine> lines;
    for (int n = 0; n < 3; ++n) {
        storage::OrderLine l;
        // A line's fields sit at the column index minus COL_CHANNEL, so l[0] is 渠道. Each line gets
        // different values, for instance 渠道1, 公司1, 200 and 20 for n = 1, so that a value from the
        // wrong line can be recognised.
        l[0] = QStringLiteral("渠道%1").arg(n);
        l[1] = QStringLiteral("公司%1").arg(n);
        l[2] = 100.0 * (n + 1);
        l[3] = 10.0 * (n + 1);
        lines.push_back(l);
    }
    storage::set_lines(id, lines);
    t.open();
    QCOMPARE(t.model->lines().line_count(1), 3);

    t.double_click(t.at_line(1, from_col, line));
    QLineEdit* editor = open_editor();
    QVERIFY(editor);
    // The double click opens the editor with the old text in it. Selecting everything first makes
    // the typing replace that text instead of adding to it.
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    keys({ QStringLiteral("改过"), step });
    // The step closed the first editor and opened one in the next cell, so the earlier pointer
    // must not be used any more.
    editor = open_editor();
    QVERIFY(editor);
    // The text found in the new editor tells which line it was opened on, before anything is typed
    // over it. Money columns show their value formatted, so they are compared through money_text()
    // and the others as plain text.
    const QString was = mainwin::COLUMNS[size_t(to_col)].money ? mainwin::money_text(lines[size_t(line)][to_col - mainwin::COL_CHANNEL])
                                                               : lines[size_t(line)][to_col - mainwin::COL_CHANNEL].to_text();
    QCOMPARE(editor->text(), was);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    keys({ QStringLiteral("9"), QStringLiteral("\n") });

    const auto after = storage::fetch_lines_of(id);
    QCOMPARE(after.size(), size_t(3));
    for (int n = 0; n < 3; ++n) {
        QCOMPARE(after[size_t(n)][from_col - mainwin::COL_CHANNEL],
                 n == line ? Value(QStringLiteral("改过")) : lines[size_t(n)][from_col - mainwin::COL_CHANNEL]);
        const Value typed = mainwin::COLUMNS[size_t(to_col)].money ? Value(9.0) : Value(QStringLiteral("9"));
        QCOMPARE(after[size_t(n)][to_col - mainwin::COL_CHANNEL], n == line ? typed : lines[size_t(n)][to_col - mainwin::COL_CHANNEL]);
    }
}

void TestTableTyping::open_editor_is_stored_before_the_table_changes_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("blank_row");
    // Four changes times two kinds of cell give eight rows. The blank row is the harder case:
    // storing its text has to create the record first, while the table is about to change.
    for (const char* change : { "tab clicked", "tab right-clicked", "page turned", "reload" }) {
        QTest::addRow("%s, record cell", change) << QString::fromLatin1(change) << false;
        QTest::addRow("%s, blank row", change) << QString::fromLatin1(change) << true;
    }
}

// A sheet tab takes no focus, so clicking it never made the editor hand its
// text in; the model's reset then threw it away.
void TestTableTyping::open_editor_is_stored_before_the_table_changes()
{
    QFETCH(QString, change);
    QFETCH(bool, blank_row);
    Window t;
    // Thirty records at 20 a page make two pages: rows 0 to 19, then rows 20 to 29 with the blank
    // row 30. Page numbers count from 0, so the "1" set further down opens the second page, where
    // the blank row is. The settings must be in place before open().
    mainwin::get_settings().setValue(QString::fromUtf8(mainwin::PAGE_SIZE_KEY), QStringLiteral("20"));
    const qint64 other = storage::create_sheet(QStringLiteral("别的"));
    add_records(t.sheet, 30);
    mainwin::get_settings().setValue(QString::fromUtf8(mainwin::CURRENT_SHEET_KEY), QString::number(t.sheet));
    if (blank_row)
        mainwin::get_settings().setValue(QString::fromUtf8(mainwin::PAGE_NO_KEY) + QString::number(t.sheet),
                                         QStringLiteral("1"));
    t.open();
    const int row = blank_row ? 30 : 0;
    // The blank row has no id yet, hence the 0. The record it turns into is looked up in storage
    // after the change.
    const qint64 id = blank_row ? 0 : t.model->record_id(0);
    // A record on the other page, for the page turn.
    const qint64 elsewhere = t.model->record_id(blank_row ? 0 : 20);
    t.click(row, mainwin::COL_OWNER);
    // No Return or Tab follows, so at this point the text exists in the open editor alone. The
    // change that comes next has to get it stored.
    keys({ QStringLiteral("王五") });
    QVERIFY(open_editor());

    mainwin::SheetTabBar* tabs = t.sheet_bar->tab_bar();
    const int other_tab = t.sheet_bar->index_of(other);
    if (change == QStringLiteral("tab clicked")) {
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(other_tab).center());
        QCOMPARE(t.model->sheet_id(), std::optional(other));
    } else if (change == QStringLiteral("tab right-clicked")) {
        // Queued before the event is sent, because a menu that runs its own event loop keeps
        // sendEvent() from returning until it closes. The timer fires inside that loop and closes
        // the popup; with no popup up it does nothing.
        QTimer::singleShot(0, [] {
            if (QWidget* menu = QApplication::activePopupWidget())
                menu->close();
        });
        // The event goes to the bar and not to the tab bar inside it, so the tab's centre has to
        // be mapped into the bar's coordinates first.
        auto* bar = t.sheet_bar;
        const QPoint pos = tabs->mapTo(bar, tabs->tabRect(other_tab).center());
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, bar->mapToGlobal(pos));
        QApplication::sendEvent(bar, &event);
        QCOMPARE(t.model->sheet_id(), std::optional(other));
    } else if (change == QStringLiteral("page turned")) {
        // As a jump from the search window turns it: no focus change on the way.
        t.w->context().jump_to_record(elsewhere, std::nullopt);
        // The target row is unhidden once its page is showing, which proves that the page really
        // turned and the check below is not passing on an unchanged table.
        QVERIFY(!t.table->isRowHidden(t.model->row_of_id(elsewhere)));
    } else {
        t.model->reload();
    }

    // The typed text must end up in the sheet it was typed in. From the blank row that means 31
    // records instead of 30, and the other sheet has to stay empty even when the window has
    // already switched to it.
    const auto rows = storage::fetch_all(t.sheet);
    QCOMPARE(int(rows.size()), blank_row ? 31 : 30);
    QVERIFY(storage::fetch_all(other).empty());
    // The new record is expected as the last row that fetch_all() returns for the sheet.
    const qint64 typed_into = blank_row ? rows.back()[storage::ROW_ID_IDX].as_int() : id;
    QCOMPARE(t.stored(typed_into, mainwin::COL_OWNER), QStringLiteral("王五"));
    QVERIFY(!open_editor());
}

void TestTableTyping::pasted_line_break_is_stored_as_a_space_data()
{
    // CR LF counts as one break and leaves one space, not two, and U+2028 is treated like a line
    // break. Breaks at either end vanish without leaving a space. 备注 is the exception that keeps
    // its line breaks, yet a tab becomes a space there as well.
    QTest::addColumn<int>("col");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("kept");
    QTest::newRow("plate, LF") << mainwin::COL_PLATE << "浙A\n12345" << "浙A 12345";
    QTest::newRow("customer, CR LF") << mainwin::COL_CUSTOMER << "孙\r\n浩" << "孙 浩";
    QTest::newRow("channel, CR and a separator") << mainwin::COL_CHANNEL << "甲\r乙\u2028丙" << "甲 乙 丙";
    QTest::newRow("line breaks at the ends go") << mainwin::COL_OWNER << "\n李四\n" << "李四";
    QTest::newRow("remark keeps its lines") << mainwin::COL_REMARK << "第一行\n第二行" << "第一行\n第二行";
    QTest::newRow("plate, tab") << mainwin::COL_PLATE << "沪B 678\t9" << "沪B 678 9";
    QTest::newRow("remark, tab beside a line break") << mainwin::COL_REMARK << "第一行\t甲\n第二行" << "第一行 甲\n第二行";
    QTest::newRow("channel, tab") << mainwin::COL_CHANNEL << "平安\t渠道" << "平安 渠道";
}

// A pasted line break in a one-line field used to be stored, and the
// snapshot then carried a second "车牌号-…" line.
void TestTableTyping::pasted_line_break_is_stored_as_a_space()
{
    QFETCH(int, col);
    QFETCH(QString, pasted);
    QFETCH(QString, kept);
    Window t;
    const qint64 id = add_record(t.sheet, { { "customer", "张三" } });
    t.open();
    // Goes straight to setData() with no editor in between, so the model itself has to do the
    // replacing and cannot count on a line edit having done it.
    QVERIFY(t.model->setData(t.model->index(0, view_col(col)), pasted));
    QCOMPARE(t.stored(id, col), kept);
    // The model has to show the same text that was stored. The repeat that follows must return
    // false: the comparison has to be made on the cleaned text, as "浙A\n12345" would otherwise
    // differ from the stored "浙A 12345" each time and count as an edit.
    QCOMPARE(t.model->data(t.model->index(0, view_col(col)), Qt::EditRole).toString(), kept);
    // Pasting the same text again is no change.
    QVERIFY(!t.model->setData(t.model->index(0, view_col(col)), pasted));
    // Into the blank row: one record, on one line.
    QVERIFY(t.model->setData(t.model->index(1, view_col(col)), pasted));
    // Row 1 was the blank row until the call above made it a record, so its id can be asked for
    // only now.
    QCOMPARE(t.stored(t.model->record_id(1), col), kept);
}

void TestTableTyping::keys_walk_the_table_data()
{
    // An entry of the stored column may end in a space, such as "0 车主 ": the text after it is
    // empty, and the test then requires an empty field. That is how a row states that a key passed
    // through a cell without writing to it.
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("start_row");
    QTest::addColumn<QString>("start_col");
    QTest::addColumn<QStringList>("script");
    // "row title text": what the ledger holds afterwards.
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<int>("records_after");
    QTest::addColumn<int>("end_row");
    QTest::addColumn<QString>("end_col");
    QTest::newRow("Enter stores and moves down")
        << 2 << 0 << "客户" << QStringList { "甲", "\n", "乙", "\n" } << QStringList { "0 客户 甲", "1 客户 乙" } << 2 << 2
        << "客户";
    QTest::newRow("Enter with no editor open") << 2 << 0 << "车主" << QStringList { "\n", "丙", "\n" }
                                               << QStringList { "0 车主 ", "1 车主 丙" } << 2 << 2 << "车主";
    // Starting from no records, aa turns row 0 into a record and Enter moves to the new blank row
    // 1; bb does the same there, which leaves two records and the current cell on blank row 2.
    QTest::newRow("Enter across the blank row") << 0 << 0 << "客户" << QStringList { "aa", "\n", "bb", "\n" }
                                                << QStringList { "0 客户 aa", "1 客户 bb" } << 2 << 2 << "客户";
    QTest::newRow("Shift+Enter moves up") << 3 << 2 << "车主" << QStringList { "下", "⇧\n", "上", "⇧\n" }
                                          << QStringList { "2 车主 下", "1 车主 上" } << 3 << 0 << "车主";
    QTest::newRow("Shift+Enter with no editor open") << 2 << 1 << "车型" << QStringList { "⇧\n", "轿车", "\n" }
                                                     << QStringList { "0 车型 轿车", "1 车型 " } << 2 << 1 << "车型";
    QTest::newRow("Tab from 备注 to the next row's 日期")
        << 2 << 0 << "备注" << QStringList { "说明", "\t", "2026-3-4", "\t" }
        << QStringList { "0 备注 说明", "1 日期 2026-3-4" } << 2 << 1 << "客户";
    QTest::newRow("Tab from the last 备注 onto the blank row")
        << 1 << 0 << "备注" << QStringList { "\t", "2026-3-4", "\t", "孙浩", "\n" }
        << QStringList { "1 日期 2026-3-4", "1 客户 孙浩" } << 2 << 2 << "客户";
    // Tabbing back from 客户 crosses 日期 on row 1 and then reaches 备注 on row 0. The "1 日期 " entry
    // makes sure that passing over an empty date by key leaves it empty, unlike a click, which
    // fills in today's.
    QTest::newRow("Shift+Tab from 日期 to the row above's 备注")
        << 2 << 1 << "客户" << QStringList { "新", "\b", "\b", "末尾", "\n" }
        << QStringList { "1 客户 新", "0 备注 末尾", "1 日期 " } << 2 << 1 << "备注";
}

// Enter used to store and stay, so the next typing replaced what was just
// typed; Tab from 备注 went on to the number column, where typing went nowhere.
void TestTableTyping::keys_walk_the_table()
{
    QFETCH(int, records);
    QFETCH(int, start_row);
    QFETCH(QString, start_col);
    QFETCH(QStringList, script);
    QFETCH(QStringList, stored);
    QFETCH(int, records_after);
    QFETCH(int, end_row);
    QFETCH(QString, end_col);
    Window t;
    add_records(t.sheet, records);
    t.open();
    BoxCatcher boxes;
    t.click(start_row, col_of(start_col));
    keys(script);

    // No message box may have come up on the way. One that did would have taken the focus and sent
    // the rest of the script elsewhere.
    QCOMPARE(boxes.titles(), QStringList());
    QCOMPARE(t.model->record_count(), records_after);
    QCOMPARE(int(storage::fetch_all(t.sheet).size()), records_after);
    for (const QString& expect : stored) {
        // Splits "row title text" at the spaces and joins everything from the third part on again,
        // so the expected text may itself hold spaces. For "1 日期 2026-3-4" that gives row 1,
        // column 日期 and the date.
        const QStringList parts = expect.split(QLatin1Char(' '));
        const int row = parts[0].toInt();
        QCOMPARE(t.stored(t.model->record_id(row), col_of(parts[1])), parts.mid(2).join(QLatin1Char(' ')));
    }
    QCOMPARE(t.table->currentIndex().row(), end_row);
    QCOMPARE(t.table->currentIndex().column(), view_col(col_of(end_col)));
    // Moving the current cell is not enough; the table must also have scrolled far enough to show
    // the whole of it.
    QVERIFY(cell_in_sight(t.table, end_row, view_col(col_of(end_col))));
}

void TestTableTyping::enter_meets_stacked_lines_data()
{
    QTest::addColumn<int>("start_row");
    QTest::addColumn<int>("start_line"); // -1: a click, else a double click on that line
    QTest::addColumn<QStringList>("script");
    // 渠道 of the plain row above, of lines 1 to 3 of the stacked row, of the plain row below.
    QTest::addColumn<QStringList>("channels");
    QTest::addColumn<int>("end_row");
    QTest::newRow("Enter down into the stack takes its first line")
        << 0 << -1 << QStringList { "新", "\n", "首", "\n" } << QStringList { "新", "首", "渠道1", "渠道2", "下面" } << 2;
    QTest::newRow("Shift+Enter up into the stack takes its last line")
        << 2 << -1 << QStringList { "⇧\n", "末", "\n" } << QStringList { "上面", "渠道0", "渠道1", "末", "下面" } << 2;
    QTest::newRow("Enter in a line's editor stores that line and moves on")
        << 1 << 1 << QStringList { "改", "\n", "下", "\n" } << QStringList { "上面", "渠道0", "改", "渠道2", "下" } << 3;
}

void TestTableTyping::enter_meets_stacked_lines()
{
    QFETCH(int, start_row);
    QFETCH(int, start_line);
    QFETCH(QStringList, script);
    QFETCH(QStringList, channels);
    QFETCH(int, end_row);
    Window t;
    const qint64 above = add_record(t.sheet, { { "channel", "上面" } });
    const qint64 stacked = add_record(t.sheet, { { "customer", "多条" } });
    const qint64 below = add_record(t.sheet, { { "channel", "下面" } });
    std::vector<storage::OrderLine> lines;
    for (int n = 0; n < 3; ++n) {
        storage::OrderLine l;
        l[0] = QStringLiteral("渠道%1").arg(n);
        l[2] = 100.0 * (n + 1);
        l[3] = 10.0 * (n + 1);
        lines.push_back(l);
    }
    storage::set_lines(stacked, lines);
    t.open();
    // A plain click leaves no editor open, so the script's first key meets the table itself. The
    // double click opens the editor on the chosen line with its text, which is selected so that
    // typing replaces it.
    if (start_line < 0) {
        t.click(start_row, mainwin::COL_CHANNEL);
    } else {
        t.double_click(t.at_line(start_row, mainwin::COL_CHANNEL, start_line));
        QLineEdit* editor = open_editor();
        QVERIFY(editor);
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    }
    keys(script);

    // Builds the five values in the order of the data: the record above, the three lines, the
    // record below. One comparison then shows both where a text landed and where it should not
    // have.
    QStringList now { t.stored(above, mainwin::COL_CHANNEL) };
    for (const auto& line : storage::fetch_lines_of(stacked))
        now << line[0].to_text();
    now << t.stored(below, mainwin::COL_CHANNEL);
    QCOMPARE(now, channels);
    QCOMPARE(t.table->currentIndex().row(), end_row);
    QCOMPARE(t.table->currentIndex().column(), view_col(mainwin::COL_CHANNEL));
}

// Three ways of adding the record, since each leaves the current cell somewhere else: the button
// and Tab stay on the new record, while Enter goes on to the blank row.
void TestTableTyping::blank_row_comes_into_sight_after_an_add_data()
{
    QTest::addColumn<QStringList>("script"); // empty: the button "新增记录"
    QTest::newRow("新增记录") << QStringList {};
    QTest::newRow("typed into the blank row, Tab") << QStringList { "孙浩", "\t" };
    QTest::newRow("typed into the blank row, Enter") << QStringList { "孙浩", "\n" };
}

// The table scrolled to the new record only, leaving a sliver of the blank
// row below it.
void TestTableTyping::blank_row_comes_into_sight_after_an_add()
{
    QFETCH(QStringList, script);
    Window t;
    add_records(t.sheet, 40);
    t.open();
    // With 40 records the new one becomes row 40 and the blank row moves to 41. The row is kept as
    // a number because the current row differs between the three ways of adding.
    const int added = 40;
    if (script.isEmpty()) {
        QTest::mouseClick(Parts(*t.w).button(QStringLiteral("新增记录")), Qt::LeftButton);
        QVERIFY(open_editor());
    } else {
        t.click(added, mainwin::COL_CUSTOMER);
        keys(script);
    }
    QCOMPARE(t.model->record_count(), 41);
    // Gives scrolling and layout that are still waiting in the event loop the chance to run before
    // the positions are measured.
    QCoreApplication::processEvents();
    const int column = t.table->currentIndex().column();
    QVERIFY(cell_in_sight(t.table, added, column));
    QVERIFY(cell_in_sight(t.table, added + 1, column));
}

void TestTableTyping::refused_value_keeps_its_cell_data()
{
    QTest::addColumn<int>("row"); // 1 is the blank row
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("line"); // of the stacked record on row 0, or -1 for a plain cell
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("commit"); // a key of keys(), "click" another cell, or "tab" of a sheet
    QTest::addColumn<int>("answer"); // how the box is put away
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("fixed");
    QTest::addColumn<QString>("stored");
    using Way = BoxCatcher::Way;
    // The refused texts are ones that a lenient reader might half accept: "300元" as 300 or "1 2"
    // as 12. They have to be refused as a whole. Twenty nines form a valid number but pass the
    // limit of 15 significant digits, so the box gives a different reason.
    const int fee = mainwin::COL_OTHER_FEE;
    const QString input = QStringLiteral("不是有效数字");
    QTest::newRow("Tab past 其他费用") << 0 << fee << -1 << "300元" << "\t" << int(Way::Enter) << input << "300" << "300.0";
    QTest::newRow("Shift+Tab past 其他费用") << 0 << fee << -1 << "abc" << "\b" << int(Way::Escape) << input << "12.5" << "12.5";
    QTest::newRow("Enter on 其他费用") << 0 << fee << -1 << "1 2" << "\n" << int(Way::Click) << input << "12" << "12.0";
    QTest::newRow("Tab past twenty nines") << 0 << fee << -1 << "99999999999999999999" << "\t" << int(Way::Enter)
                                           << "最多15位有效数字" << "300" << "300.0";
    // The refusal happens on the blank row, so no record may exist until the corrected date is
    // entered. The box is expected to show a date in the accepted form, 2026-1-1.
    QTest::newRow("Tab on the blank row's 日期") << 1 << mainwin::COL_DATE << -1 << "3月1日" << "\t" << int(Way::Enter)
                                                 << "2026-1-1" << "2026-3-1" << "2026-3-1";
    QTest::newRow("a click on another cell") << 0 << fee << -1 << "abc" << "click" << int(Way::Close) << input << "7" << "7.0";
    QTest::newRow("a sheet tab") << 0 << fee << -1 << "abc" << "tab" << int(Way::Enter) << input << "7" << "7.0";
    QTest::newRow("Tab past an order line") << 0 << mainwin::COL_CHANNEL_SETTLE << 1 << "300元" << "\t" << int(Way::Enter)
                                            << input << "300" << "300.0";
    QTest::newRow("a click past an order line") << 0 << mainwin::COL_CHANNEL_SETTLE << 2 << "abc" << "click" << int(Way::Enter)
                                                << input << "5" << "5.0";
}

// A refused value used to leave the keyboard on the toolbar, and Tab went on
// to the next cell: what was typed after it landed in the wrong cells.
void TestTableTyping::refused_value_keeps_its_cell()
{
    QFETCH(int, row);
    QFETCH(int, col);
    QFETCH(int, line);
    QFETCH(QString, typed);
    QFETCH(QString, commit);
    QFETCH(int, answer);
    QFETCH(QString, says);
    QFETCH(QString, fixed);
    QFETCH(QString, stored);
    // Before the window: a box left over at the end is put away too.
    BoxCatcher boxes(BoxCatcher::Way(answer), QStringLiteral("知道了"));
    Window t;
    const qint64 other = storage::create_sheet(QStringLiteral("别的"));
    mainwin::get_settings().setValue(QString::fromUtf8(mainwin::CURRENT_SHEET_KEY), QString::number(t.sheet));
    const qint64 id = add_record(t.sheet, { { "customer", "多条" } });
    std::vector<storage::OrderLine> lines;
    for (int n = 0; n < 3; ++n) {
        storage::OrderLine l;
        l[0] = QStringLiteral("渠道%1").arg(n);
        l[2] = 100.0 * (n + 1);
        lines.push_back(l);
    }
    if (line >= 0) {
        storage::set_lines(id, lines);
        // Read back after writing so that the later comparisons of whole lines use the values as
        // storage returns them, including the fields that were left unset here.
        lines = storage::fetch_lines_of(id);
    }
    t.open();
    const QString before = t.stored(id, col);

    if (line >= 0) {
        // click() aims at the centre of the cell, which in a stack of three is the middle line, so
        // a chosen line needs its own position.
        QTest::mouseClick(t.vp(), Qt::LeftButton, {}, t.at_line(row, col, line));
    } else if (col == mainwin::COL_DATE) {
        // A click on an empty date writes today's: the cell is reached by key.
        t.click(row, col + 1);
        keys({ QStringLiteral("\b") });
    } else {
        t.click(row, col);
    }
    keys({ typed });
    // Typing alone must not bring up a box; the value is judged when the user tries to leave the
    // cell.
    QCOMPARE(boxes.boxes.size(), 0);
    if (commit == QStringLiteral("click")) {
        t.click(0, mainwin::COL_CUSTOMER);
    } else if (commit == QStringLiteral("tab")) {
        mainwin::SheetTabBar* tabs = t.sheet_bar->tab_bar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(t.sheet_bar->index_of(other)).center());
    } else {
        keys({ commit });
    }
    // The box may come up from the event loop after the key or click has returned, so the test
    // polls for it instead of checking once.
    QTRY_COMPARE(boxes.boxes.size(), 1);
    QVERIFY2(boxes.boxes[0].text.contains(says), qPrintable(boxes.boxes[0].text));
    // Back in the refused cell's editor, the refused text selected.
    QTRY_VERIFY(open_editor() && t.table->isAncestorOf(open_editor()));
    // The refused text must still be there in full and selected. Selection is what lets the
    // correction below simply be typed: without it, "300" after "300元" would make "300元300" and be
    // refused again.
    QCOMPARE(open_editor()->text(), typed);
    QCOMPARE(open_editor()->selectedText(), typed);
    QCOMPARE(t.table->currentIndex(), t.model->index(row, view_col(col)));
    // For the "tab" case this means that the switch to the other sheet was called off; for the
    // other cases it holds trivially.
    QCOMPARE(t.model->sheet_id(), std::optional(t.sheet));
    // Nothing moved and nothing was stored.
    QCOMPARE(int(storage::fetch_all(t.sheet).size()), 1);
    QCOMPARE(t.stored(id, col), before);
    if (line >= 0)
        QCOMPARE(storage::fetch_lines_of(id), lines);

    keys({ fixed, QStringLiteral("\n") });
    // Still one box in total, so the corrected value was accepted without a second complaint.
    QCOMPARE(boxes.boxes.size(), 1);
    if (line >= 0) {
        // Changes the one field in the expected lines and compares them whole, which also proves
        // that the other lines and fields were left alone.
        lines[size_t(line)][col - mainwin::COL_CHANNEL] = Value(fixed.toDouble());
        QCOMPARE(storage::fetch_lines_of(id), lines);
        return;
    }
    // On the blank row the accepted value has made record 1, so its id is available now and the
    // sheet holds two records.
    const qint64 typed_into = row == 0 ? id : t.model->record_id(1);
    QCOMPARE(int(storage::fetch_all(t.sheet).size()), row == 0 ? 1 : 2);
    QCOMPARE(t.stored(typed_into, col), stored);
}

// A box about a save that failed hands the keys back to the table: the next
// key goes where the user was typing, never to the toolbar.
void TestTableTyping::failed_save_box_gives_the_keys_back_to_the_table()
{
    BoxCatcher boxes(BoxCatcher::Way::Enter);
    Window t;
    const qint64 id = add_record(t.sheet, { { "customer", "张三" } });
    auto store = std::make_shared<StoreDouble>(false);
    // Just the update of an existing record is set to fail, so the window loads and shows its
    // record as usual and the error comes when 李四 is stored.
    store->fail = { "update_row" };
    store->kind = StoreDouble::Kind::Other;
    t.open(store);
    t.click(0, mainwin::COL_OWNER);
    keys({ QStringLiteral("李四"), QStringLiteral("\n") });
    QTRY_COMPARE(boxes.boxes.size(), 1);
    // Polled, because the focus comes back some time after the box closes. Either the table or an
    // editor inside it will do, as both take the next key for the table.
    QTRY_VERIFY(QApplication::focusWidget()
                && (QApplication::focusWidget() == t.table || t.table->isAncestorOf(QApplication::focusWidget())));
    // The failed save must leave the record as it was: the other field intact and 车主 still empty.
    QCOMPARE(t.stored(id, mainwin::COL_CUSTOMER), QStringLiteral("张三"));
    QCOMPARE(t.stored(id, mainwin::COL_OWNER), QString());
}

void TestTableTyping::keys_on_a_fixed_cell_stay_in_the_record_data()
{
    QTest::addColumn<int>("start_row");
    QTest::addColumn<QString>("start_col");
    QTest::addColumn<QStringList>("script");
    // "title text": what the start row holds afterwards.
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("end_col");
    // 利润 and 资料 take no typing, but Tab still stops on them. So 110 goes into 其他费用, the 5 on 利润 is
    // dropped, two Tabs pass 利润 and 资料, and 说明 ends up in 备注 of the same record.
    QTest::newRow("a digit on 利润, then a remark")
        << 22 << "其他费用" << QStringList { "110", "\t", "5", "\t", "\t", "说明", "\n" }
        << QStringList { "其他费用 110.0", "备注 说明" } << "备注";
    // The empty stored list means that nothing is checked on the start row itself; this row is
    // about the current cell staying on row 26 and the other records staying untouched.
    QTest::newRow("500 on 利润") << 26 << "利润" << QStringList { "500", "\t" } << QStringList {} << "资料";
    QTest::newRow("a digit on 资料") << 26 << "资料" << QStringList { "5", "\t", "备", "\n" }
                                   << QStringList { "备注 备" } << "备注";
    // With an editor open, Home moves the cursor to the front of its text, so 王 lands before 李四.
    // Ctrl+Home in the next row has to do the same and not jump to the first record of the table.
    QTest::newRow("Home after typing") << 22 << "车主" << QStringList { "李四", "⇱", "王", "\n" }
                                       << QStringList { "车主 王李四" } << "车主";
    QTest::newRow("Ctrl+Home after typing") << 22 << "车主" << QStringList { "李四", "⌃⇱", "王", "\n" }
                                            << QStringList { "车主 王李四" } << "车主";
    // With no editor open, Home goes to 日期 in the same record; the typed date is stored by Tab,
    // which then moves on to 客户.
    QTest::newRow("Home on 利润, then typing") << 22 << "利润" << QStringList { "⇱", "2026-1-2", "\t" }
                                              << QStringList { "日期 2026-1-2" } << "客户";
}

// The view's keyboard search took a digit typed on 利润 for the start of
// another record's profit and moved there: the next keys landed in R30.
void TestTableTyping::keys_on_a_fixed_cell_stay_in_the_record()
{
    QFETCH(int, start_row);
    QFETCH(QString, start_col);
    QFETCH(QStringList, script);
    QFETCH(QStringList, stored);
    QFETCH(QString, end_col);
    Window t;
    std::vector<qint64> ids;
    for (int i = 0; i < 40; ++i) {
        // R30 (row 29) is the first record below whose 利润 starts with 5.
        const double profit = i == 29 ? 500 : 100 + i;
        // The three amounts agree with each other: the channel amount less the customer amount of
        // 100 is the profit. Row 22 has 222 - 100 = 122 and row 29 has 600 - 100 = 500. The other
        // profits run from 100 to 139, so row 29 is the one match for a 5.
        ids.push_back(add_record(t.sheet, { { "customer", QStringLiteral("客户%1").arg(i + 1) },
                                            { "channel_settle", profit + 100 }, { "customer_settle", 100.0 },
                                            { "profit", profit } }));
    }
    t.open();
    BoxCatcher boxes;
    t.click(start_row, col_of(start_col));
    keys(script);

    QCOMPARE(boxes.titles(), QStringList());
    for (const QString& expect : stored) {
        // Splits at the first space alone, so the text after the title may contain more of them.
        const QString title = expect.section(QLatin1Char(' '), 0, 0);
        QCOMPARE(t.stored(ids[size_t(start_row)], col_of(title)), expect.section(QLatin1Char(' '), 1));
    }
    const QModelIndex end = t.table->currentIndex();
    // A script that ends in Enter leaves the current cell one row further down; one that ends in
    // Tab stays in the record.
    QCOMPARE(end.row(), start_row + (script.back() == QStringLiteral("\n") ? 1 : 0));
    QCOMPARE(end.column(), view_col(col_of(end_col)));
    // No other record took anything.
    for (int i = 0; i < 40; ++i) {
        // The start row was checked above. In the other 39 records the columns that stray typing
        // could have reached were never filled, so they must still be empty.
        if (i == start_row)
            continue;
        QCOMPARE(t.stored(ids[size_t(i)], mainwin::COL_REMARK), QString());
        QCOMPARE(t.stored(ids[size_t(i)], mainwin::COL_OWNER), QString());
        QCOMPARE(t.stored(ids[size_t(i)], mainwin::COL_OTHER_FEE), QString());
    }
}

void TestTableTyping::unsized_columns_fit_the_window_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("kept"); // a column the user sized before, "" for none
    QTest::addColumn<int>("kept_width");
    // The second column holds a column's key, not its title, because the remembered widths are
    // filed under that key.
    QTest::newRow("1366 wide, nothing remembered") << 1366 << "" << 0;
    QTest::newRow("1366 wide, 客户 remembered") << 1366 << "customer" << 260;
    QTest::newRow("1920 wide, nothing remembered") << 1920 << "" << 0;
}

// At 1366 pixels the default widths passed the window and 备注, the column
// that stretches, was cut off.
void TestTableTyping::unsized_columns_fit_the_window()
{
    QFETCH(int, width);
    QFETCH(QString, kept);
    QFETCH(int, kept_width);
    Window t;
    add_records(t.sheet, 3);
    QSettings& settings = mainwin::get_settings();
    if (!kept.isEmpty())
        settings.setValue(QStringLiteral("列宽/") + kept, QString::number(kept_width));
    t.open();
    t.w->resize(width, 700);
    QCoreApplication::processEvents();

    QHeaderView* header = t.table->horizontalHeader();
    const int room = t.table->viewport()->width();
    for (int section = 0; section < header->count(); ++section) {
        // Positions are relative to the viewport: a negative one means the table has scrolled
        // sideways, and a right edge beyond the viewport width means a column is cut off. Both
        // must hold for each section, so the whole row fits without a horizontal scroll bar.
        QVERIFY2(header->sectionViewportPosition(section) >= 0, qPrintable(QString::number(section)));
        QVERIFY2(header->sectionViewportPosition(section) + header->sectionSize(section) <= room,
                 qPrintable(QString::number(section)));
    }
    // 备注 takes the space that is left over, so making everything fit must not be paid for by
    // squeezing it below its own default width.
    const int remark = view_col(mainwin::COL_REMARK);
    QVERIFY(header->sectionSize(remark) >= mainwin::COLUMNS[size_t(mainwin::COL_REMARK)].width);
    // Stops before 备注, whose width depends on the space left. A remembered width has to be kept to
    // the pixel at both sizes. The others must have their defaults at 1920, where there is room;
    // at 1366 they may be narrower, so no exact width is asked for.
    for (int i = 0; i < mainwin::COL_REMARK; ++i) {
        const auto& c = mainwin::COLUMNS[size_t(i)];
        if (QString::fromLatin1(c.key) == kept)
            QCOMPARE(header->sectionSize(view_col(i)), kept_width);
        else if (width >= 1920)
            QCOMPARE(header->sectionSize(view_col(i)), c.width);
    }
    // Fitted widths are nobody's choice: nothing new is remembered.
    settings.beginGroup(QStringLiteral("列宽"));
    // Inside the group the keys come without the prefix, so a remembered 客户 shows up as plain
    // "customer". The group has to be closed again, or later keys used through this object would
    // get the prefix too.
    QCOMPARE(settings.childKeys(), kept.isEmpty() ? QStringList() : QStringList { kept });
    settings.endGroup();

    // A column sized by hand is remembered and stays when the window changes.
    header->resizeSection(view_col(mainwin::COL_PLATE), 150);
    // Resizing the section through the header counts as the user's choice and is written at once,
    // as text, under the column's key.
    QCOMPARE(mainwin::setting_text(QStringLiteral("列宽/plate_no")), QStringLiteral("150"));
    // Takes 200 pixels away, 1366 to 1166 for instance, so the columns have to be fitted again.
    // The other widths may change for that, but the one just chosen has to stay at 150.
    t.w->resize(width - 200, 700);
    QCoreApplication::processEvents();
    QCOMPARE(header->sectionSize(view_col(mainwin::COL_PLATE)), 150);
}

// Provides main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestTableTyping)
#include "test_table_typing.moc"
