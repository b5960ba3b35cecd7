/*
 * Checks how the main window splits the records table into pages: which rows show, what the label
 * and buttons say, how a typed page size is taken, and when page and size reach the settings file.
 * A test fills sheets in a Folder, stores any settings it needs, and only then builds a
 * MainWindow, which it works through the widgets that Parts finds. Pages count from 0 in the
 * settings and in page(), but from 1 in the label. Paging hides table rows and leaves the model
 * whole, so the row numbers compared here are model rows.
 */
#include "support_main.h"

#include "mainwin/columns.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

using namespace test_support;
using mainwin::MainWindow;

namespace {

// The sheet id is appended to the key prefix, so each sheet keeps its own page under its own key.
QString page_key(qint64 sheet)
{
    return QString::fromUtf8(mainwin::PAGE_NO_KEY) + QString::number(sheet);
}

// The visible rows as (first, last) of the records, plus whether the blank row shows.
struct Shown {
    // Stays -1, like last, when no record row is visible, which is what an empty sheet gives.
    int first = -1;
    int last = -1;
    bool blank = false;
};

// Walks all record rows and keeps only the first and last visible one, so a hidden row between
// them would go unnoticed. The blank row sits right after the records, at index record_count():
// with 120 records that is row 120.
Shown shown(const MainWindow& w)
{
    const Parts p(w);
    Shown s;
    const int n = p.model->record_count();
    for (int r = 0; r < n; ++r)
        if (!p.table->isRowHidden(r)) {
            if (s.first < 0)
                s.first = r;
            s.last = r;
        }
    s.blank = !p.table->isRowHidden(n);
    return s;
}

// Clicks into the box, selects what it shows and types over it, then Return.
void type_size(MainWindow& w, const QString& text)
{
    // The Parts object is gone after this line, but the line edit belongs to the combo box and
    // lives on with the window.
    QLineEdit* line = Parts(w).size_box->lineEdit();
    QTest::mouseClick(line, Qt::LeftButton);
    // With the old size selected, the typed text replaces it; otherwise the new digits would be
    // added to the ones already there.
    QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(line, text);
    // Return is what finishes the input. Text left in the box without it is not taken as a size,
    // as window_gone_while_a_size_is_typed checks.
    QTest::keyClick(line, Qt::Key_Return);
}

// The first sheet and a second one "二", with this many records each.
std::pair<qint64, qint64> two_sheets(int in_first, int in_second)
{
    const qint64 first = first_sheet();
    const qint64 second = storage::create_sheet(QStringLiteral("二"));
    add_records(first, in_first);
    add_records(second, in_second);
    return { first, second };
}

// Keeps the list's own order and any duplicates, so a comparison also shows an entry that was
// added to the box.
QStringList items(const QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

} // namespace

// Qt Test runs each private slot as a test and takes a slot ending in _data as the table for the
// slot of the same name, so the two must be renamed together. Each test makes its own Folder and
// depends on no other.
class TestPaging : public QObject {
    Q_OBJECT

private slots:
    void pager_shows_the_stored_page_data();
    void pager_shows_the_stored_page();
    void size_box_input_data();
    void size_box_input();
    void size_change_resets_only_this_sheets_page();
    void blank_row_only_on_last_page();
    void record_typed_into_blank_row_of_full_last_page_stays_in_view();
    void page_turns_are_kept_through_the_settings_file();
    void window_gone_while_a_size_is_typed();
    void switch_is_laid_out_before_its_first_paint();
};

// No page size is stored here, so the rows rest on the default of 50. The stored page is text
// counted from 0: "2" with 120 records means model rows 100 to 119, which the label calls page 3
// and the tip calls records 101 to 120.
void TestPaging::pager_shows_the_stored_page_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<bool>("prev");
    QTest::addColumn<bool>("next");
    QTest::newRow("120 at 50, last page") << 120 << "2" << "第 3 / 3 页" << "这一页第 101～120 条，本页 20 条，全部 120 条"
                                          << 100 << 119 << true << false;
    QTest::newRow("120 at 50, middle page") << 120 << "1" << "第 2 / 3 页" << "这一页第 51～100 条，本页 50 条，全部 120 条"
                                            << 50 << 99 << true << true;
    // An empty sheet still has one page. Its tip says 0 to 0, and shown() finds no record row,
    // hence -1 twice.
    QTest::newRow("empty sheet") << 0 << "" << "第 1 / 1 页" << "这一页第 0～0 条，本页 0 条，全部 0 条" << -1 << -1
                                 << false << false;
    // 60 records make two pages, so a stored 7 is brought down to the last one, index 1, with rows
    // 50 to 59.
    QTest::newRow("stored 7 of 2 pages") << 60 << "7" << "第 2 / 2 页" << "这一页第 51～60 条，本页 10 条，全部 60 条"
                                         << 50 << 59 << true << false;
    // Text that is no number falls back to the first page, and so does the negative number in the
    // next row.
    QTest::newRow("stored page not a number") << 60 << "x" << "第 1 / 2 页"
                                              << "这一页第 1～50 条，本页 50 条，全部 60 条" << 0 << 49 << false << true;
    QTest::newRow("stored page negative") << 60 << "-3" << "第 1 / 2 页"
                                          << "这一页第 1～50 条，本页 50 条，全部 60 条" << 0 << 49 << false << true;
}

void TestPaging::pager_shows_the_stored_page()
{
    QFETCH(int, records);
    QFETCH(QString, stored);
    Folder folder;
    const qint64 sheet = first_sheet();
    add_records(sheet, records);
    // For an empty text nothing is stored at all, so that row also covers a sheet whose page was
    // never saved.
    if (!stored.isEmpty())
        mainwin::get_settings().setValue(page_key(sheet), stored);
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    const Parts p(w);
    // QTEST compares with the column of that name in the current data row, so these strings must
    // match the addColumn names.
    QTEST(p.page_label->text(), "label");
    QTEST(p.page_label->toolTip(), "tip");
    QTEST(p.button(QStringLiteral("上一页"))->isEnabled(), "prev");
    QTEST(p.button(QStringLiteral("下一页"))->isEnabled(), "next");
    const Shown s = shown(w);
    QTEST(s.first, "first");
    QTEST(s.last, "last");
}

// A typed number is brought into the range 5 to 2000: "3" gives 5 and "5000" gives 2000. Text that
// is no number leaves the size at 50, and spaces around a number are ignored.
void TestPaging::size_box_input_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("size");
    // Typed digits are the number, never completed from the list ("3" is not 30).
    QTest::newRow("below the least") << "3" << 5;
    QTest::newRow("start of a listed size") << "10" << 10;
    QTest::newRow("start of 200") << "2" << 5;
    QTest::newRow("above the most") << "5000" << 2000;
    QTest::newRow("not a number") << "abc" << 50;
    QTest::newRow("leading zero, same size") << "050" << 50;
    QTest::newRow("a listed size") << " 20 " << 20;
}

void TestPaging::size_box_input()
{
    QFETCH(QString, typed);
    QFETCH(int, size);
    Folder folder;
    const qint64 sheet = first_sheet();
    add_records(sheet, 120);
    // Starting on the last page makes the return to page 0 visible even where the size does not
    // change, as with "abc" and "050".
    mainwin::get_settings().setValue(page_key(sheet), QStringLiteral("2"));
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    const Parts p(w);
    w.show();
    w.activateWindow();
    // Key events and focus changes need an active window, so the typing must not begin before
    // this.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(p.page(), 2);
    type_size(w, typed);
    QCOMPARE(p.page(), 0); // every finished input goes back to page 1
    QCOMPARE(shown(w).first, 0);
    // A page can't end beyond the records: size 10 ends at row 9, while size 2000 shows all 120
    // and ends at row 119.
    QCOMPARE(shown(w).last, std::min(size, 120) - 1);
    // The file is read with no flush before it, so both the reset page and the new size must have
    // been written as part of the input.
    QCOMPARE(folder.on_disk(page_key(sheet)), QStringLiteral("0"));
    QCOMPARE(folder.on_disk(QString::fromUtf8(mainwin::PAGE_SIZE_KEY)), QString::number(size));
    // Moves the focus out of the box, which must then show the size in use and not the typed text:
    // after "3" it reads 5.
    p.table->setFocus();
    QCOMPARE(p.size_box->currentText(), QString::number(size));
    // A typed size such as 5 or 2000 is used without joining the list.
    QCOMPARE(items(p.size_box), (QStringList { "20", "30", "50", "100", "200", "500" }));
}

void TestPaging::size_change_resets_only_this_sheets_page()
{
    Folder folder;
    const auto [a, b] = two_sheets(120, 120);
    mainwin::get_settings().setValue(page_key(a), QStringLiteral("2"));
    mainwin::get_settings().setValue(page_key(b), QStringLiteral("1"));
    // Makes the window open on sheet a, so the size typed below counts as an input on that sheet.
    mainwin::get_settings().setValue(QString::fromUtf8(mainwin::CURRENT_SHEET_KEY), QString::number(a));
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    const Parts p(w);
    w.show();
    QCOMPARE(p.sheet(), std::optional(a));
    type_size(w, QStringLiteral("100"));
    QCOMPARE(mainwin::get_settings().value(page_key(a)).toString(), QStringLiteral("0"));
    QCOMPARE(mainwin::get_settings().value(page_key(b)).toString(), QStringLiteral("1"));
    p.switch_sheet(b);
    // The size holds for both sheets, while b keeps its page 1. At 100 a page that is now rows 100
    // to 119 instead of 50 to 99.
    QCOMPARE(p.page(), 1);
    QCOMPARE(shown(w).first, 100);
    QCOMPARE(shown(w).last, 119);
}

// 120 records at the default size of 50 make three pages, starting at rows 0, 50 and 100. Only the
// third may show the blank row.
void TestPaging::blank_row_only_on_last_page()
{
    Folder folder;
    add_records(first_sheet(), 120);
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    const Parts p(w);
    QPushButton* next = p.button(QStringLiteral("下一页"));
    w.show();
    for (int page = 0; page < 3; ++page) {
        if (page > 0)
            QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(p.page(), page);
        QCOMPARE(shown(w).blank, page == 2);
        QCOMPARE(shown(w).first, page * 50);
    }
    QTest::mouseClick(next, Qt::LeftButton); // already last: stays
    QCOMPARE(p.page(), 2);
    QTest::mouseClick(p.button(QStringLiteral("上一页")), Qt::LeftButton);
    QCOMPARE(p.page(), 1);
    // A page turn leaves a single cell selected, on the first row of the new page, which is row 50
    // for page 1. No row that has just been hidden stays selected.
    QCOMPARE(p.table->selected_cells().size(), size_t(1));
    QCOMPARE(p.table->currentIndex().row(), 50);
}

void TestPaging::record_typed_into_blank_row_of_full_last_page_stays_in_view()
{
    Folder folder;
    add_records(first_sheet(), 100);
    mainwin::get_settings().setValue(page_key(first_sheet()), QStringLiteral("1"));
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    const Parts p(w);
    w.show();
    // Page 1 is full with rows 50 to 99, and the blank row at 100 shows in addition to them; it
    // does not count towards the page size.
    QVERIFY(shown(w).blank);
    // Writing to row 100, the blank row, makes the 101st record. That record opens a third page,
    // and the window has to follow it there or the row just typed would vanish from view.
    QVERIFY(p.model->setData(p.model->index(100, mainwin::view_col(mainwin::COL_CUSTOMER)), QStringLiteral("新客户")));
    QCOMPARE(p.model->record_count(), 101);
    QVERIFY(!p.table->isRowHidden(100));
    QCOMPARE(p.page_label->text(), QStringLiteral("第 3 / 3 页"));
}

void TestPaging::page_turns_are_kept_through_the_settings_file()
{
    Folder folder;
    add_records(first_sheet(), 120);
    {
        MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
        const Parts p(w);
        w.show();
        // At 30 a page the 120 records make four pages, so two turns forward are possible. The
        // input also stores page 0, the value the first check on the file expects.
        type_size(w, QStringLiteral("30"));
        QTest::mouseClick(p.button(QStringLiteral("下一页")), Qt::LeftButton);
        // Runs what the click has queued, so the check below would catch a write that comes right
        // after the turn.
        QCoreApplication::processEvents();
        // The page is only a position: the turn leaves the file alone, and
        // the next idle moment writes it.
        QCOMPARE(folder.on_disk(page_key(first_sheet())), QStringLiteral("0"));
        QTRY_COMPARE_WITH_TIMEOUT(folder.on_disk(page_key(first_sheet())), QStringLiteral("1"), 20000);
        // This turn is not waited for, so it may still be unwritten when the window closes at the
        // end of the block.
        QTest::mouseClick(p.button(QStringLiteral("下一页")), Qt::LeftButton);
        QCOMPARE(p.page(), 2);
    }
    // The page size is flushed at once; the page at the latest when the program ends.
    QCOMPARE(folder.on_disk(QString::fromUtf8(mainwin::PAGE_SIZE_KEY)), QStringLiteral("30"));
    mainwin::flush_settings();
    QCOMPARE(folder.on_disk(page_key(first_sheet())), QStringLiteral("2"));
    mainwin::reset_settings();
    // The second window must find both values by itself: page 2 at size 30 is rows 60 to 89.
    MainWindow again(std::make_shared<storage::LocalStore>(), master_session());
    const Parts shown_again(again);
    QCOMPARE(shown_again.size_box->currentText(), QStringLiteral("30"));
    QCOMPARE(shown_again.page(), 2);
    QCOMPARE(shown(again).first, 60);
    QCOMPARE(shown(again).last, 89);
}

void TestPaging::window_gone_while_a_size_is_typed()
{
    // The box loses its focus as the window dies, after the window's own
    // members are gone: an unfinished size is no input.
    Folder folder;
    add_records(first_sheet(), 5);
    // Held by pointer so that the test picks the moment the window dies, while the box is still
    // being edited.
    auto w = std::make_unique<MainWindow>(std::make_shared<storage::LocalStore>(), master_session());
    w->show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QLineEdit* line = Parts(*w).size_box->lineEdit();
    QTest::mouseClick(line, Qt::LeftButton);
    QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(line, QStringLiteral("30"));
    // If the box had no focus here, destroying the window would not make it lose any, and the test
    // would prove nothing.
    QVERIFY(line->hasFocus());
    w.reset();
    // Flushing first brings out a size that was set but not yet written.
    mainwin::flush_settings();
    QCOMPARE(folder.on_disk(QString::fromUtf8(mainwin::PAGE_SIZE_KEY)), QString());
}

// A sheet switch lays the table out before anything is painted: left to the
// event loop, the new rows were painted first under the old sheet's
// scrollbar, then again once the view had laid itself out.
void TestPaging::switch_is_laid_out_before_its_first_paint()
{
    Folder folder;
    const auto [few, many] = two_sheets(3, 120);
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    const Parts p(w);
    // Small enough that a page of 50 rows needs the scrollbar while three rows fit without it.
    w.resize(900, 520);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QScrollBar* bar = p.table->verticalScrollBar();
    mainwin::SheetTabBar* tabs = p.sheet_bar->tab_bar();
    // Covers the switch to the long sheet and to the short one, and back again.
    for (const qint64 id : { many, few, many }) {
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(p.sheet_bar->index_of(id)).center());
        QCOMPARE(p.sheet(), std::optional(id));
        // No event has run since the click: what the first paint shows.
        const int first = bar->maximum();
        // The range must already fit the new sheet: above 0 for the long one, 0 for the short one.
        QCOMPARE(first > 0, id == many);
        // Lets the event loop run. If a late layout came now, it would change the maximum compared
        // next.
        QTest::qWait(50);
        QCOMPARE(bar->maximum(), first);
    }
}

// Gives this file a main() of its own, so it builds as a separate program. The moc include below
// is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestPaging)
#include "test_paging.moc"
