/*
 * Drives a records table through synthesized mouse, key and drag events and checks selection, row
 * moves, file drops, line editing, box selection and painting. Each test builds its own fixture: a
 * temporary ledger with a sheet of records, a model over that sheet and a shown view over the
 * model. Events go straight to the viewport, so a handler has finished before the next check reads
 * view state, signal spies or storage. Expectations mix two column numberings: view columns for
 * model indexes and geometry, data columns for cells, boxes and lines, with view_col converting
 * from data to view.
 */
#include "mainwin/columns.h"
#include "mainwin/lines_delegate.h"
#include "mainwin/messages.h"
#include "mainwin/records_model.h"
#include "mainwin/records_view.h"

#include "support_table.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include <numeric>
#include <stdexcept>
#include <QTextDocument>

using namespace mainwin;
using namespace test_support;
using storage::Value;

// Registered so the vectors can be QTest data columns and be read back with QFETCH; the int vector
// is also read out of a QVariant recorded by QSignalSpy.
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(std::vector<BandCell>)

namespace {

// A shown table over a sheet of records; lines[i] > 1 stacks that many lines in record i.
struct Shown {
    // Member order matters: destruction runs in reverse, so the view goes before the model it
    // displays, and the ledger outlives the store and model built on top of it.
    TableLedger ledger;
    std::shared_ptr<StoreDouble> store = flaky_store();
    qint64 sheet = 0;
    std::unique_ptr<RecordModel> model;
    AttachTableView view;

    // Row i of the table is record i, and the blank row follows at index lines.size(): 10 for the
    // default ten records, 2 for { 1, 3 }.
    explicit Shown(const std::vector<int>& lines = std::vector<int>(10, 1))
    {
        sheet = ledger.first_sheet();
        for (size_t i = 0; i < lines.size(); ++i) {
            const qint64 id = storage::insert_row(
                fields({ { "record_date", "2026-1-1" }, { "customer", QStringLiteral("客户%1").arg(i) },
                         { "channel", QStringLiteral("渠道%1").arg(i) } }),
                sheet);
            if (lines[i] > 1) {
                std::vector<storage::OrderLine> ls;
                for (int n = 0; n < lines[i]; ++n)
                    ls.push_back(line(QStringLiteral("线%1-%2").arg(i).arg(n), 100.0 * (n + 1), 10.0 * (n + 1)));
                storage::set_lines(id, ls);
            }
        }
        // The records are already in the sheet when the model is built over it. The error callback
        // is deliberately empty, so a store error reported through it leaves no trace in a test.
        model = std::make_unique<RecordModel>(sheet, StoreCalls(store, [](const storage::StoreError&) {}));
        configure_records_table(&view, model.get());
        view.resize(1500, 900);
        view.show();
        // Cell rectangles and grabbed images depend on the final layout, so wait until the window
        // is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }

    QWidget* vp() { return view.viewport(); }
    // Takes a view column, as does at(); at_line() takes a data column and converts it itself.
    // Mixing them up hits a neighbouring cell without any error.
    QRect rect(int row, int vcol) const { return view.visualRect(model->index(row, vcol)); }
    QPoint at(int row, int vcol) const { return rect(row, vcol).center(); }
    // The middle of one line of a stacked cell.
    QPoint at_line(int row, int col, int line) const
    {
        const QRect r = rect(row, view_col(col));
        const double step = double(r.height()) / model->lines().line_count(row);
        return QPoint(r.center().x(), r.top() + int(step * (line + 0.5)));
    }
    // Positions are in viewport coordinates. `button` is the one that caused the event and
    // `buttons` those held afterwards, so a press passes the same button twice, a move passes
    // NoButton with the held one, and a release passes NoButton as the held state.
    void mouse(QEvent::Type type, const QPoint& pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QMouseEvent e(type, QPointF(pos), QPointF(vp()->mapToGlobal(pos)), button, buttons, mods);
        QApplication::sendEvent(vp(), &e);
    }
    void click(const QPoint& pos, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        mouse(QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton, mods);
        mouse(QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton, mods);
    }
    // Goes through the halfway point first, so the view sees two moves with the left button held
    // before the release, closer to a real drag than one jump.
    void drag(const QPoint& from, const QPoint& to)
    {
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        const QPoint mid = (from + to) / 2;
        mouse(QEvent::MouseMove, mid, Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
    // Sends the same four events Qt delivers for a real double-click. The first press and release
    // act as an ordinary click, so selection and current cell have already changed when the
    // double-click handler runs.
    void double_click(const QPoint& pos)
    {
        mouse(QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
        mouse(QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
    }
    // Enter, move and drop of a synthesized drag; returns whether the drop was accepted.
    bool drop(QMimeData* data, const QPoint& pos, bool* entered = nullptr)
    {
        QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp(), &enter);
        if (entered)
            *entered = enter.isAccepted();
        QDragMoveEvent move(pos, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp(), &move);
        QDropEvent dropped(QPointF(pos), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp(), &dropped);
        return dropped.isAccepted();
    }
    // Item editors are children of the viewport. A closed editor is hidden first and deleted later
    // by the event loop, so only a visible one counts as open.
    bool editing() const
    {
        for (const QLineEdit* e : view.viewport()->findChildren<QLineEdit*>())
            if (e->isVisible())
                return true;
        return false;
    }
    // Counts cells, not rows: one whole row adds VIEW_COLUMN_COUNT.
    int selected_count() const { return int(view.selectionModel()->selectedIndexes().size()); }
};

// Takes raw bytes rather than row numbers so that tests can put malformed content under the row
// format.
std::unique_ptr<QMimeData> rows_payload(const QByteArray& bytes)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(ROW_NUM_MIME), bytes);
    return data;
}

// Turns local paths into file URLs, the form in which desktop file managers offer dragged files.
std::unique_ptr<QMimeData> files_payload(const QStringList& paths)
{
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    data->setUrls(urls);
    return data;
}

QColor pixel(const QImage& img, const QPoint& p)
{
    return img.pixelColor(p);
}

} // namespace

// QTest runs the private slots as tests in declaration order, each `name` once for every row that
// its `name_data` slot adds. A new test has to be declared here to run at all.
class TestRecordsView : public QObject {
    Q_OBJECT

private slots:
    void click_on_data_cell_selects_that_cell();
    void click_on_number_cell_selects_the_row();
    void row_picks_data();
    void row_picks();
    void arrows_data();
    void arrows();
    void header_toggle_selects_visible_rows_then_clears();
    void hidden_rows_are_never_selected_rows();
    void rows_mime_decoding_data();
    void rows_mime_decoding();
    void row_drops_data();
    void row_drops();
    void files_dropped_on_record_row_only();
    void quote_documents_go_first_then_files();
    void read_only_keeps_whole_row_selection_and_moves_nothing();
    void drag_over_data_cells_selects_cells();
    void row_heights_follow_line_count();

    // Line editing and box selection
    void double_click_dispatch_data();
    void double_click_dispatch();
    void double_click_failure_is_logged_and_shown();
    void editor_covers_only_the_target_line();
    void band_cells_data();
    void band_cells();
    void band_of_two_lines_skips_cells_without_first_line();
    void right_click_inside_band_keeps_it();
    void line_at_splits_cell_into_bands();
    void stacked_cell_paints_line_colours_and_highlight();
    void attachment_cells_paint_as_the_style_does_data();
    void attachment_cells_paint_as_the_style_does();
    void text_on_color_picks_the_stronger_contrast_data();
    void text_on_color_picks_the_stronger_contrast();
    void rich_looking_tooltips_are_shown_as_typed();
};

void TestRecordsView::click_on_data_cell_selects_that_cell()
{
    Shown t;
    t.click(t.at(3, view_col(COL_CUSTOMER)));
    QCOMPARE(t.selected_count(), 1);
    // The view reports cells as row and data column, while the model index below needs the view
    // column.
    QCOMPARE(t.view.selected_cells(), (std::vector<std::pair<int, int>> { { 3, COL_CUSTOMER } }));
    QCOMPARE(t.view.currentIndex(), t.model->index(3, view_col(COL_CUSTOMER)));
    // Still true after the release, so it tells which button was pressed last and not whether one
    // is held.
    QVERIFY(t.view.is_left_press());
}

void TestRecordsView::click_on_number_cell_selects_the_row()
{
    Shown t;
    t.click(t.at(4, NUM_COL));
    QCOMPARE(t.selected_count(), VIEW_COLUMN_COUNT);
    QCOMPARE(t.view.selected_rows(), std::vector<int> { 4 });
    // The click lands on the number cell, but the current index moves to the first data column of
    // that row.
    QCOMPARE(t.view.currentIndex(), t.model->index(4, DATA_COL0));
    // selected_cells() gives one entry per storage field, whereas the raw selection above spans
    // all view columns.
    QVERIFY(t.view.selected_cells().size() == size_t(storage::FIELD_COUNT));
    // The blank row's number cell picks nothing.
    t.click(t.at(10, NUM_COL));
    // The earlier pick of row 4 is gone too, so clicking there clears the row selection instead of
    // leaving it alone.
    QVERIFY(t.view.selected_rows().empty());
}

void TestRecordsView::row_picks_data()
{
    QTest::addColumn<QStringList>("clicks"); // p: plain, c: Ctrl, s: Shift, then the row
    QTest::addColumn<std::vector<int>>("rows");
    QTest::newRow("plain") << QStringList { "p2" } << std::vector<int> { 2 };
    QTest::newRow("ctrl adds") << QStringList { "p2", "c4" } << std::vector<int> { 2, 4 };
    // Ctrl toggles: the second hit on row 2 takes it out and leaves 4.
    QTest::newRow("ctrl removes") << QStringList { "p2", "c4", "c2" } << std::vector<int> { 4 };
    QTest::newRow("shift range") << QStringList { "p2", "s5" } << std::vector<int> { 2, 3, 4, 5 };
    QTest::newRow("shift upwards") << QStringList { "p6", "s3" } << std::vector<int> { 3, 4, 5, 6 };
    // The anchor stays at 5. The first Shift click picks 2 to 5; the second spans only 3 to 5 but
    // is added to what is there, so row 2 stays.
    QTest::newRow("shift never removes") << QStringList { "p5", "s2", "s3" } << std::vector<int> { 2, 3, 4, 5 };
    QTest::newRow("shift without anchor is plain") << QStringList { "s3" } << std::vector<int> { 3 };
    // The Ctrl click on 5 becomes the new anchor, so Shift on 7 adds 5 to 7, and row 1 from the
    // first click stays picked.
    QTest::newRow("ctrl moves the anchor") << QStringList { "p1", "c5", "s7" } << std::vector<int> { 1, 5, 6, 7 };
    QTest::newRow("plain replaces") << QStringList { "p1", "c5", "p8" } << std::vector<int> { 8 };
}

void TestRecordsView::row_picks()
{
    QFETCH(QStringList, clicks);
    QFETCH(std::vector<int>, rows);
    Shown t;
    for (const QString& c : clicks) {
        // "c4" splits into the modifier letter and row 4; a letter other than c or s means a plain
        // click.
        const int row = c.mid(1).toInt();
        const Qt::KeyboardModifiers mods = c[0] == 'c' ? Qt::ControlModifier
            : c[0] == 's'                              ? Qt::ShiftModifier
                                                       : Qt::NoModifier;
        t.click(t.at(row, NUM_COL), mods);
    }
    QCOMPARE(t.view.selected_rows(), rows);
    // Proves that the picked rows are whole rows and that no stray cell is selected beside them:
    // two rows must give exactly 2 * VIEW_COLUMN_COUNT.
    QCOMPARE(t.selected_count(), int(rows.size()) * VIEW_COLUMN_COUNT);
}

void TestRecordsView::arrows_data()
{
    // `from` and `to` are view columns; the row is fixed at 2 by the test.
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("to");
    QTest::newRow("right") << 3 << int(Qt::Key_Right) << 4;
    QTest::newRow("left") << 3 << int(Qt::Key_Left) << 2;
    // The ends do not wrap and do not change row: the current cell stays where it is.
    QTest::newRow("right at last column") << VIEW_COLUMN_COUNT - 1 << int(Qt::Key_Right) << VIEW_COLUMN_COUNT - 1;
    QTest::newRow("left at first data column") << int(DATA_COL0) << int(Qt::Key_Left) << int(DATA_COL0);
    QTest::newRow("right from number column") << int(NUM_COL) << int(Qt::Key_Right) << int(DATA_COL0);
    // Left would normally have nowhere to go here; both arrows lead from the number column to the
    // first data column.
    QTest::newRow("left from number column") << int(NUM_COL) << int(Qt::Key_Left) << int(DATA_COL0);
}

void TestRecordsView::arrows()
{
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(int, to);
    Shown t;
    t.view.setFocus();
    t.view.selectionModel()->setCurrentIndex(t.model->index(2, from), QItemSelectionModel::ClearAndSelect);
    QTest::keyClick(&t.view, Qt::Key(key));
    QCOMPARE(t.view.currentIndex(), t.model->index(2, to));
    QCOMPARE(t.selected_count(), 1);
    // An arrow key only moves; it must not open an editor in the cell it reaches.
    QVERIFY(!t.editing());
}

// The toggle decides from the rows selected at that moment, not from a remembered on/off state,
// which is why the selection is changed by other means between calls.
void TestRecordsView::header_toggle_selects_visible_rows_then_clears()
{
    Shown t;
    std::vector<int> all(10);
    std::iota(all.begin(), all.end(), 0);
    t.view.toggle_select_all();
    QCOMPARE(t.view.selected_rows(), all);
    t.view.toggle_select_all();
    QVERIFY(t.view.selected_rows().empty());
    t.view.toggle_select_all();
    QCOMPARE(t.view.selected_rows(), all);
    // Selecting a single cell breaks the full selection, so the next toggle selects all rows again
    // instead of clearing.
    t.view.set_current_cell(3, view_col(COL_CUSTOMER));
    t.view.toggle_select_all();
    QCOMPARE(t.view.selected_rows(), all);
    // Picking every row by hand counts as all as well.
    t.view.select_rows({ 0 }, 0);
    t.view.select_rows(all, 0);
    t.view.toggle_select_all();
    QVERIFY(t.view.selected_rows().empty());
}

// Rows 0 to 4 are hidden. Of the requested rows, 1 and 2 are hidden, 10 is the blank row and 42
// does not exist, which leaves 6 and 7.
void TestRecordsView::hidden_rows_are_never_selected_rows()
{
    Shown t;
    for (int r = 0; r < 5; ++r)
        t.view.setRowHidden(r, true);
    t.view.select_rows({ 1, 2, 6, 7, 10, 42 }, 7);
    QCOMPARE(t.view.selected_rows(), (std::vector<int> { 6, 7 }));
    for (const auto& [row, col] : t.view.selected_cells())
        QVERIFY(row >= 5);
    // The blank row 10 is on screen but is not counted among the visible rows, so the toggle does
    // not pick it either.
    QCOMPARE(t.view.visible_rows(), (std::vector<int> { 5, 6, 7, 8, 9 }));
    t.view.toggle_select_all();
    QCOMPARE(t.view.selected_rows(), t.view.visible_rows());
    QCOMPARE(t.view.selectionModel()->selection().size(), 1); // one range per run
}

// The payload is a JSON array of row numbers. Elements that are not usable integers are skipped
// one by one, while a document that is not an array, or does not parse, gives an empty list.
void TestRecordsView::rows_mime_decoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<std::vector<int>>("rows");
    QTest::newRow("list") << QByteArray("[1, 2]") << std::vector<int> { 1, 2 };
    QTest::newRow("text") << QByteArray("\"xx\"") << std::vector<int> {};
    QTest::newRow("not json") << QByteArray("xx") << std::vector<int> {};
    QTest::newRow("object") << QByteArray("{\"a\": 1}") << std::vector<int> {};
    QTest::newRow("no numbers") << QByteArray("[\"x\", true]") << std::vector<int> {};
    QTest::newRow("mixed") << QByteArray("[\"x\", true, 3, null, [4]]") << std::vector<int> { 3 };
    // 1.5 is not whole; 1e300 and 99999999999 do not fit an int. 2.0 counts as 2, and -1 is kept
    // because decoding does not know the table's row range; the drop filters that later.
    QTest::newRow("fractions and huge") << QByteArray("[1.5, 2.0, 1e300, -1, 99999999999]") << std::vector<int> { 2, -1 };
    QTest::newRow("empty") << QByteArray("") << std::vector<int> {};
    // Invalid UTF-8 spoils the whole document, so even the valid 1 in front of it is not returned.
    QTest::newRow("broken utf-8") << QByteArray("[1, \"\xff\xfe\"]") << std::vector<int> {};
}

void TestRecordsView::rows_mime_decoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(std::vector<int>, rows);
    QCOMPARE(decode_rows_mime(rows_payload(bytes).get()), rows);
    // The same bytes offered as plain text must give nothing: only the row format is read, so text
    // dragged from elsewhere cannot move rows.
    QMimeData other;
    other.setText(QString::fromUtf8(bytes));
    QVERIFY(decode_rows_mime(&other).empty());
    // The round trip keeps the given order; 4, 0, 7 does not come back sorted.
    QCOMPARE(decode_rows_mime(make_rows_mime({ 4, 0, 7 }).get()), (std::vector<int> { 4, 0, 7 }));
}

void TestRecordsView::row_drops_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("where"); // "lower7", "upper7", "below"
    QTest::addColumn<bool>("moves");
    QTest::addColumn<std::vector<int>>("rows");
    QTest::addColumn<int>("target");
    // The target is an insertion position, not a row: the lower half of row 7 means after it, so
    // 8, and the upper half means before it, so 7. The empty area gives 10, the end of the ten
    // records.
    QTest::newRow("lower half of row 7") << QByteArray("[2, 4]") << "lower7" << true << std::vector<int> { 2, 4 } << 8;
    QTest::newRow("upper half of row 7") << QByteArray("[2, 4]") << "upper7" << true << std::vector<int> { 2, 4 } << 7;
    QTest::newRow("empty area below") << QByteArray("[0]") << "below" << true << std::vector<int> { 0 } << 10;
    // With ten records only 0 to 9 can move. 10 is the blank row, 99 and -1 lie outside, so the
    // drop goes ahead with 3 alone.
    QTest::newRow("out of range rows dropped") << QByteArray("[3, 10, 99, -1]") << "upper7" << true
                                               << std::vector<int> { 3 } << 7;
    // In the refused cases the rows and the target are fillers; the test reads them only when
    // `moves` is true.
    QTest::newRow("text") << QByteArray("\"xx\"") << "lower7" << false << std::vector<int> {} << 0;
    QTest::newRow("object") << QByteArray("{\"a\": 1}") << "lower7" << false << std::vector<int> {} << 0;
    QTest::newRow("no numbers") << QByteArray("[\"x\", true]") << "lower7" << false << std::vector<int> {} << 0;
    QTest::newRow("only out of range") << QByteArray("[10, 11]") << "lower7" << false << std::vector<int> {} << 0;
}

// Sends the events itself instead of using Shown::drop, because the insertion mark has to be read
// between the move and the drop.
void TestRecordsView::row_drops()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, where);
    QFETCH(bool, moves);
    QFETCH(std::vector<int>, rows);
    QFETCH(int, target);
    Shown t;
    QSignalSpy spy(&t.view, &AttachTableView::rows_reordered);
    const QRect r7 = t.rect(7, NUM_COL);
    // Three pixels inside the row's edge is clearly in one half of it; "below" lies 40 pixels
    // under the blank row, where there is no cell.
    QPoint pos = where == "lower7" ? QPoint(r7.center().x(), r7.bottom() - 3)
        : where == "upper7"        ? QPoint(r7.center().x(), r7.top() + 3)
                                   : QPoint(r7.center().x(), t.rect(10, NUM_COL).bottom() + 40);
    auto data = rows_payload(bytes);
    QDragEnterEvent enter(pos, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(t.vp(), &enter);
    // A payload without a movable row is refused on entering already, not only when it is dropped.
    QCOMPARE(enter.isAccepted(), moves);
    if (moves) {
        QDragMoveEvent move(pos, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(t.vp(), &move);
        QCOMPARE(t.view.drop_row(), std::optional<int>(target));
    }
    // Sent after a refused enter as well: the drop handler must reject the payload by itself and
    // emit nothing.
    QDropEvent dropped(QPointF(pos), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(t.vp(), &dropped);
    // The insertion mark has to be gone after the drop, whether or not rows were moved.
    QVERIFY(!t.view.drop_row());
    QCOMPARE(spy.count(), moves ? 1 : 0);
    if (moves) {
        QCOMPARE(spy.at(0).at(0).value<std::vector<int>>(), rows);
        QCOMPARE(spy.at(0).at(1).toInt(), target);
    }
}

void TestRecordsView::files_dropped_on_record_row_only()
{
    Shown t;
    const QString file = t.ledger.dir.filePath("保单.pdf");
    write_bytes(file, "pdf");
    QSignalSpy spy(&t.view, &AttachTableView::files_dropped);
    auto data = files_payload({ file });
    bool entered = false;
    QVERIFY(t.drop(data.get(), t.at(3, view_col(COL_REMARK)), &entered));
    QVERIFY(entered);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 3);
    QCOMPARE(spy.at(0).at(1).toStringList(), QStringList { file });
    QCOMPARE(t.view.selected_rows(), std::vector<int> { 3 }); // feedback while over the row
    // Files need a record to belong to, so the blank row and the empty area below it both refuse
    // them.
    QVERIFY(!t.drop(data.get(), t.at(10, view_col(COL_REMARK))));
    QVERIFY(!t.drop(data.get(), QPoint(20, t.rect(10, NUM_COL).bottom() + 40)));
    QMimeData web;
    // A web address is a URL too, but not a local file, so it is refused even over a record.
    web.setUrls({ QUrl("https://example.org/a.pdf") });
    QVERIFY(!t.drop(&web, t.at(3, view_col(COL_REMARK))));
    // Still the one signal from the accepted drop: none of the three refused ones emitted
    // anything.
    QCOMPARE(spy.count(), 1);
}

void TestRecordsView::quote_documents_go_first_then_files()
{
    Shown t;
    const QString quote = t.ledger.dir.filePath("报价单甲");
    // The quote document in this test is a folder with table_records.json inside; the photo next
    // to it is an ordinary file.
    write_bytes(quote + "/table_records.json", "{}");
    const QString file = t.ledger.dir.filePath("照片.jpg");
    write_bytes(file, "jpg");
    QStringList order;
    connect(&t.view, &AttachTableView::quote_dropped, [&](const QStringList& p) { order << "quote:" + p.join(','); });
    connect(&t.view, &AttachTableView::files_dropped,
            [&](int row, const QStringList& p) { order << QStringLiteral("files:%1:").arg(row) + p.join(','); });
    // The photo is listed first on purpose: the expected order shows that the quote signal comes
    // first whatever the payload's order, and that each signal carries only its own paths.
    auto data = files_payload({ file, quote });
    QVERIFY(t.drop(data.get(), t.at(2, view_col(COL_CUSTOMER))));
    QCOMPARE(order, (QStringList { "quote:" + quote, "files:2:" + file }));
    // Only quote documents: accepted anywhere, also over the blank row.
    order.clear();
    auto only = files_payload({ quote });
    QVERIFY(t.drop(only.get(), t.at(10, view_col(COL_CUSTOMER))));
    QCOMPARE(order, QStringList { "quote:" + quote });
}

void TestRecordsView::read_only_keeps_whole_row_selection_and_moves_nothing()
{
    Shown t;
    t.view.set_rows_draggable(false);
    QSignalSpy spy(&t.view, &AttachTableView::rows_reordered);
    const QPoint from = t.at(2, NUM_COL);
    const QPoint to = t.at(6, NUM_COL);
    t.mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // 40 pixels is beyond Qt's default drag start distance, so with draggable rows this move would
    // be enough to begin a drag.
    t.mouse(QEvent::MouseMove, from + QPoint(0, 40), Qt::NoButton, Qt::LeftButton);
    t.mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    t.mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(spy.count(), 0);
    // Moving on to row 6 with the button held must not stretch the selection or turn it into a
    // cell box: row 2 stays picked as a whole.
    QCOMPARE(t.view.selected_rows(), std::vector<int> { 2 });
    QCOMPARE(t.selected_count(), VIEW_COLUMN_COUNT);
    // Field 0 of a fetched row is the record id; the same id at row 2 in the model and in storage
    // shows that no record moved.
    QCOMPARE(t.model->record_id(2), storage::fetch_all(t.sheet)[2][0].as_int());
}

void TestRecordsView::drag_over_data_cells_selects_cells()
{
    Shown t;
    QSignalSpy spy(&t.view, &AttachTableView::rows_reordered);
    t.drag(t.at(1, view_col(COL_CUSTOMER)), t.at(3, view_col(COL_PLATE)));
    QCOMPARE(spy.count(), 0);
    // Rows 1 to 3 times the three columns from customer to plate make 9 cells.
    QCOMPARE(t.selected_count(), 9);
    QVERIFY(!t.view.selectionModel()->isSelected(t.model->index(2, NUM_COL)));
    QVERIFY(t.view.band());
    // The box started in a one-line record, so it has no line range and covers whole cells.
    QVERIFY(!t.view.band()->line0);
}

// Each line takes 32 pixels, so three lines give 96. Heights must follow adding, deleting and
// moving without the test asking for a new layout.
void TestRecordsView::row_heights_follow_line_count()
{
    Shown t({ 1, 3, 2, 1 });
    QCOMPARE(t.view.rowHeight(0), 32);
    QCOMPARE(t.view.rowHeight(1), 96);
    QCOMPARE(t.view.rowHeight(2), 64);
    QCOMPARE(t.view.rowHeight(4), 32); // the blank row
    QVERIFY(t.model->lines().add_line(0));
    QCOMPARE(t.view.rowHeight(0), 64);
    QVERIFY(t.model->lines().delete_line(1, 0));
    QCOMPARE(t.view.rowHeight(1), 64);
    // The target 4 is counted before the row is taken out. The line counts are 2, 2, 2, 1 by now;
    // moving record 1 to the end leaves it at row 3 with 64, and the one-line record slides up to
    // row 2 with 32.
    QVERIFY(t.model->move_rows({ 1 }, 4));
    QCOMPARE(t.view.rowHeight(3), 64);
    QCOMPARE(t.view.rowHeight(2), 32);
    // A row hidden by paging gets its height when it shows again.
    t.view.setRowHidden(0, true);
    QVERIFY(t.model->lines().add_line(0));
    t.view.setRowHidden(0, false);
    QCOMPARE(t.view.rowHeight(0), 96);
}

// ---------------------------------------------------------------------------

void TestRecordsView::double_click_dispatch_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("line"); // the line under the pointer
    QTest::addColumn<bool>("calc");
    QTest::addColumn<bool>("editor");
    QTest::addColumn<int>("target"); // the edit line of the cell afterwards
    // Rows: 0 plain, 1 three lines, 2 blank.
    QTest::newRow("customer settle of a record") << 0 << COL_CUSTOMER_SETTLE << 0 << true << false << 0;
    QTest::newRow("company settle, third line") << 1 << COL_CHANNEL_SETTLE << 2 << true << false << 2;
    QTest::newRow("customer settle of the blank row") << 2 << COL_CUSTOMER_SETTLE << 0 << true << false << 0;
    QTest::newRow("channel of the blank row") << 2 << COL_CHANNEL << 0 << false << true << 0;
    QTest::newRow("channel, third line") << 1 << COL_CHANNEL << 2 << false << true << 2;
    QTest::newRow("other fee, second line") << 1 << COL_OTHER_FEE << 1 << false << true << 1;
    QTest::newRow("customer") << 0 << COL_CUSTOMER << 0 << false << true << 0;
    // Neither a signal nor an editor follows here, yet the double-click still makes the line under
    // the pointer the cell's edit line.
    QTest::newRow("profit") << 1 << COL_PROFIT << 1 << false << false << 1;
}

void TestRecordsView::double_click_dispatch()
{
    QFETCH(int, row);
    QFETCH(int, col);
    QFETCH(int, line);
    QFETCH(bool, calc);
    QFETCH(bool, editor);
    QFETCH(int, target);
    Shown t({ 1, 3 });
    QSignalSpy spy(&t.view, &AttachTableView::calc_double_clicked);
    t.double_click(t.model->lines().line_count(row) > 1 ? t.at_line(row, col, line) : t.at(row, view_col(col)));
    QCOMPARE(spy.count(), calc ? 1 : 0);
    if (calc) {
        QCOMPARE(spy.at(0).at(0).toInt(), row);
        // The signal carries the view column, while edit_line() below is asked with the data
        // column.
        QCOMPARE(spy.at(0).at(1).toInt(), view_col(col));
        QCOMPARE(spy.at(0).at(2).toInt(), line);
    }
    QCOMPARE(t.editing(), editor);
    QCOMPARE(t.view.lines_delegate()->edit_line(row, col), std::max(target, 0));
}

void TestRecordsView::double_click_failure_is_logged_and_shown()
{
    Shown t;
    // The exception leaves a slot called during event delivery, and Qt does not support exceptions
    // passing through its event loop, so the view has to catch it before it returns.
    connect(&t.view, &AttachTableView::calc_double_clicked, [](int, int, int) { throw std::runtime_error("坏了"); });
    // In place before the double-click so that it collects the message box the failure brings up.
    BoxCatcher boxes;
    t.double_click(t.at(0, view_col(COL_CUSTOMER_SETTLE)));
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("这一步没做成") });
    QVERIFY(boxes.boxes.front().text.startsWith(QStringLiteral("双击结算格（Tovalen）")));
    const QByteArray log = read_bytes(storage::app_file(QString::fromUtf8(RUN_LOG)));
    // The log holds both the name of the failed step, the same text the box starts with, and the
    // exception's own message.
    QVERIFY(log.contains("双击结算格（Tovalen）"));
    QVERIFY(log.contains("坏了"));
    QVERIFY(!t.editing());
}

void TestRecordsView::editor_covers_only_the_target_line()
{
    Shown t({ 1, 3 });
    t.double_click(t.at_line(1, COL_CHANNEL, 2));
    QVERIFY(t.editing());
    // Opening the editor gives it the keyboard focus, which is how the test gets hold of it.
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor);
    const QRect cell = t.rect(1, view_col(COL_CHANNEL));
    QCOMPARE(editor->geometry().top(), cell.top() + 2 * cell.height() / 3);
    QCOMPARE(editor->geometry().height(), cell.height() / 3);
    QCOMPARE(editor->text(), QStringLiteral("线1-2"));
    // A press elsewhere first moves the target; the edit still lands in line 2.
    editor->setText(QStringLiteral("改了"));
    t.click(t.at_line(1, COL_COMPANY, 0));
    const qint64 id = t.model->record_id(1);
    const auto lines = storage::fetch_lines_of(id);
    // Element 0 of a line is its channel text. Checking all three lines shows that the edit did
    // not spill into the line clicked afterwards.
    QCOMPARE(lines[2][0], Value("改了"));
    QCOMPARE(lines[0][0], Value("线1-0"));
    QCOMPARE(lines[1][0], Value("线1-1"));
    // Opening a money line shows it with two decimals; Enter as it is stores nothing.
    const auto calls = t.store->calls.size();
    t.double_click(t.at_line(1, COL_OTHER_FEE, 1));
    editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor);
    QCOMPARE(editor->text(), QString());
    QTest::keyClick(editor, Qt::Key_Return);
    QCOMPARE(t.store->calls.size(), calls);
}

// A cell entry is row, data column and line, where no line means the whole cell. Entries are
// expected by row, then by column from left to right, then by line, whichever way the box was
// dragged.
void TestRecordsView::band_cells_data()
{
    QTest::addColumn<int>("from_row");
    QTest::addColumn<int>("from_col");
    QTest::addColumn<int>("from_line");
    QTest::addColumn<int>("to_row");
    QTest::addColumn<int>("to_col");
    QTest::addColumn<int>("to_line");
    QTest::addColumn<std::vector<BandCell>>("cells");
    const int CS = COL_CHANNEL_SETTLE;
    // Records: 0 three lines, 1 one line, 2 two lines, 3 three lines.
    QTest::newRow("third line down over four records")
        << 0 << CS << 2 << 3 << CS << 2
        << std::vector<BandCell> { { 0, CS, 2 }, { 1, CS, std::nullopt }, { 3, CS, 2 } };
    QTest::newRow("lines 0 to 1 across two columns")
        << 0 << CS << 0 << 2 << CS + 1 << 1
        << std::vector<BandCell> { { 0, CS, 0 },          { 0, CS, 1 },     { 0, CS + 1, 0 },
                                   { 0, CS + 1, 1 },      { 1, CS, std::nullopt }, { 1, CS + 1, std::nullopt },
                                   { 2, CS, 0 },          { 2, CS, 1 },     { 2, CS + 1, 0 },
                                   { 2, CS + 1, 1 } };
    QTest::newRow("sideways into the date column keeps the line")
        << 3 << COL_CHANNEL << 1 << 3 << COL_VEHICLE << 0
        << std::vector<BandCell> { { 3, COL_VEHICLE, std::nullopt }, { 3, COL_CHANNEL, 1 } };
    QTest::newRow("start on a plain column covers whole cells")
        << 0 << COL_REMARK << 0 << 1 << COL_PROFIT << 2
        << std::vector<BandCell> { { 0, COL_PROFIT, std::nullopt },     { 0, COL_ATTACHMENT, std::nullopt },
                                   { 0, COL_REMARK, std::nullopt },     { 1, COL_PROFIT, std::nullopt },
                                   { 1, COL_ATTACHMENT, std::nullopt }, { 1, COL_REMARK, std::nullopt } };
    // Row 4 is the blank row after four records, so the box ends at row 3.
    QTest::newRow("onto the blank row clamps to the last record")
        << 2 << COL_REMARK << 0 << 4 << COL_REMARK << 0
        << std::vector<BandCell> { { 2, COL_REMARK, std::nullopt }, { 3, COL_REMARK, std::nullopt } };
}

void TestRecordsView::band_cells()
{
    QFETCH(int, from_row);
    QFETCH(int, from_col);
    QFETCH(int, from_line);
    QFETCH(int, to_row);
    QFETCH(int, to_col);
    QFETCH(int, to_line);
    QFETCH(std::vector<BandCell>, cells);
    Shown t({ 3, 1, 2, 3 });
    // Aims at a single line only where the cell is really stacked; elsewhere the line number in
    // the data is ignored and the cell's centre is used.
    auto point = [&](int row, int col, int line) {
        return t.model->lines().line_count(row) > 1 && is_line_col(col) ? t.at_line(row, col, line) : t.at(row, view_col(col));
    };
    t.drag(point(from_row, from_col, from_line), point(to_row, to_col, to_line));
    const auto got = t.view.band_cells();
    QVERIFY(got);
    QCOMPARE(*got, cells);
    // A box that started on a line leaves that line as the edit target.
    if (t.model->lines().line_count(from_row) > 1 && is_line_col(from_col))
        QCOMPARE(t.view.lines_delegate()->edit_line(from_row, from_col), from_line);
    // Moving the current cell by code drops the box, after which band_cells() has no value rather
    // than an empty list.
    t.view.set_current_cell(0, DATA_COL0);
    QVERIFY(!t.view.band_cells());
}

void TestRecordsView::band_of_two_lines_skips_cells_without_first_line()
{
    Shown t({ 3, 2, 3, 1 });
    const int CS = COL_CHANNEL_SETTLE;
    t.drag(t.at_line(0, CS, 2), t.at_line(2, CS, 2));
    // The pair is the first and last covered line, both inclusive, so { 2, 2 } is one line.
    QCOMPARE(t.view.band_lines(0, CS), (std::optional<std::pair<int, int>>({ 2, 2 })));
    QCOMPARE(t.view.band_lines(1, CS), std::nullopt); // two lines: line 2 does not exist
    QCOMPARE(t.view.band_lines(2, CS), (std::optional<std::pair<int, int>>({ 2, 2 })));
    QCOMPARE(t.view.band_lines(3, CS), std::nullopt);
    QCOMPARE(t.view.band_lines(0, COL_REMARK), std::nullopt);
    QCOMPARE(*t.view.band_cells(), (std::vector<BandCell> { { 0, CS, 2 }, { 2, CS, 2 } }));
    // A box of lines 1..2 covers line 1 of the two-line record.
    t.drag(t.at_line(0, CS, 1), t.at_line(2, CS, 2));
    QCOMPARE(t.view.band_lines(1, CS), (std::optional<std::pair<int, int>>({ 1, 1 })));
}

void TestRecordsView::right_click_inside_band_keeps_it()
{
    Shown t({ 3, 3 });
    const int CS = COL_CHANNEL_SETTLE;
    t.drag(t.at_line(0, CS, 1), t.at_line(1, CS, 2));
    const auto band = t.view.band();
    QVERIFY(band);
    t.mouse(QEvent::MouseButtonPress, t.at_line(1, CS, 1), Qt::RightButton, Qt::RightButton);
    t.mouse(QEvent::MouseButtonRelease, t.at_line(1, CS, 1), Qt::RightButton, Qt::NoButton);
    QCOMPARE(t.view.band(), band);
    // Line 0 lies outside the box's lines.
    t.mouse(QEvent::MouseButtonPress, t.at_line(1, CS, 0), Qt::RightButton, Qt::RightButton);
    t.mouse(QEvent::MouseButtonRelease, t.at_line(1, CS, 0), Qt::RightButton, Qt::NoButton);
    // Row and column are inside, but the line is not, and that alone is enough to drop the box.
    QVERIFY(!t.view.band());
}

void TestRecordsView::line_at_splits_cell_into_bands()
{
    Shown t({ 3, 1 });
    const QModelIndex stacked = t.model->index(0, view_col(COL_CHANNEL));
    const QRect r = t.rect(0, view_col(COL_CHANNEL));
    QCOMPARE(t.view.line_at(QPoint(r.center().x(), r.top()), stacked), 0);
    QCOMPARE(t.view.line_at(QPoint(r.center().x(), r.top() + 31), stacked), 0);
    QCOMPARE(t.view.line_at(QPoint(r.center().x(), r.top() + 32), stacked), 1);
    QCOMPARE(t.view.line_at(QPoint(r.center().x(), r.bottom()), stacked), 2);
    // A point below the cell is clamped to the last line instead of giving a line that does not
    // exist.
    QCOMPARE(t.view.line_at(QPoint(r.center().x(), r.bottom() + 50), stacked), 2);
    QCOMPARE(t.view.line_at(QPoint(r.center().x(), r.top() + 40), t.model->index(0, view_col(COL_DATE))), 0);
    QCOMPARE(t.view.line_at(t.at(1, view_col(COL_CHANNEL)), t.model->index(1, view_col(COL_CHANNEL))), 0);
}

void TestRecordsView::stacked_cell_paints_line_colours_and_highlight()
{
    Shown t({ 3, 1 });
    const int col = COL_CHANNEL;
    t.model->colors().set_cell_colors({ { 0, col } }, QStringLiteral("#bbdefb"));
    t.model->colors().set_line_colors({ { 0, col, 1 } }, QStringLiteral("#ffcdd2"));
    // Parks the current cell in the other record, so that no selection or focus painting covers
    // the colours being sampled.
    t.view.set_current_cell(1, view_col(COL_REMARK));
    const QRect r = t.rect(0, view_col(col));
    const int x = r.left() + 4; // clear of the centred text
    QImage img = t.vp()->grab().toImage();
    QCOMPARE(pixel(img, QPoint(x, r.top() + 16)), QColor("#bbdefb"));
    QCOMPARE(pixel(img, QPoint(x, r.top() + 48)), QColor("#ffcdd2"));
    QCOMPARE(pixel(img, QPoint(x, r.top() + 80)), QColor("#bbdefb"));
    // The separator between lines 1 and 2 is darker than the band above it.
    QVERIFY(pixel(img, QPoint(x, r.top() + 64)).lightness() < QColor("#ffcdd2").lightness());
    // A one-line cell paints the ordinary way, with no separator.
    const QRect plain = t.rect(1, view_col(col));
    QCOMPARE(pixel(img, QPoint(x, plain.center().y())), pixel(img, QPoint(x, plain.top() + 2)));

    // A box on line 2 highlights only that band.
    t.drag(t.at_line(0, col, 2), t.at_line(0, col, 2) + QPoint(2, 0));
    img = t.vp()->grab().toImage();
    const QColor highlight = t.view.palette().color(QPalette::Active, QPalette::Highlight);
    QCOMPARE(pixel(img, QPoint(x, r.top() + 80)), highlight);
    QCOMPARE(pixel(img, QPoint(x, r.top() + 48)), QColor("#ffcdd2"));
    // The whole row picked: the whole cell is highlighted.
    t.view.select_rows({ 0 }, 0);
    img = t.vp()->grab().toImage();
    // A whole-row selection paints over both the cell colour and the line colour.
    QCOMPARE(pixel(img, QPoint(x, r.top() + 16)), highlight);
    QCOMPARE(pixel(img, QPoint(x, r.top() + 48)), highlight);
}

void TestRecordsView::attachment_cells_paint_as_the_style_does_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("wide") << 200;
    QTest::newRow("wrapped") << 44;
    QTest::newRow("elided") << 16;
}

// Uses a plain QStyledItemDelegate as the reference: the same view is grabbed with both delegates
// and the attachment column must match pixel for pixel at every width.
void TestRecordsView::attachment_cells_paint_as_the_style_does()
{
    QFETCH(int, width);
    Shown t;
    const storage::AttachmentList entries { { "file", "2026-03/甲/保单.pdf" }, { "img", "2026-03/甲/照片.jpg" } };
    // Spreads the states over the rows: 1 has attachments, 4 has them and is selected, 3 is
    // selected without them, 2 is only current, 5 has a cell colour and 6 a row colour.
    for (int row : { 1, 4 })
        t.model->attachment_cells().set_attachment_cell(row, storage::dump_attachments(entries));
    t.model->colors().set_cell_colors({ { 5, COL_ATTACHMENT } }, QStringLiteral("#ffcdd2"));
    t.model->colors().set_row_colors({ 6 }, QStringLiteral("#bbdefb"));
    const int col = view_col(COL_ATTACHMENT);
    t.view.horizontalHeader()->resizeSection(col, width);
    t.view.select_rows({ 3, 4 }, 3);
    // NoUpdate moves the current index to row 2 without touching the selection of rows 3 and 4.
    t.view.selectionModel()->setCurrentIndex(t.model->index(2, col), QItemSelectionModel::NoUpdate);

    // Twice: the first paint keeps the pictures that the second one shows.
    t.vp()->grab();
    const QImage kept = t.vp()->grab().toImage();
    QStyledItemDelegate plain;
    t.view.setItemDelegate(&plain);
    const QImage styled = t.vp()->grab().toImage();
    // The view does not own `plain`, which is a local of this test, so the regular delegate is put
    // back after each reference grab.
    t.view.setItemDelegate(t.view.lines_delegate());
    // Runs up to and including record_count(), so the blank row is compared as well.
    for (int row = 0; row <= t.model->record_count(); ++row) {
        const QRect r = t.rect(row, col);
        QCOMPARE(kept.copy(r), styled.copy(r));
    }
    // A record whose attachments change shows its new text.
    t.model->attachment_cells().set_attachment_cell(0, storage::dump_attachments(entries));
    t.view.setItemDelegate(&plain);
    const QImage changed = t.vp()->grab().toImage();
    t.view.setItemDelegate(t.view.lines_delegate());
    QCOMPARE(t.vp()->grab().toImage().copy(t.rect(0, col)), changed.copy(t.rect(0, col)));
}

// `back` is the fill behind the text; the result is one of the two candidates, `body` or
// `on_back`, and not a mixed colour.
void TestRecordsView::text_on_color_picks_the_stronger_contrast_data()
{
    QTest::addColumn<QColor>("back");
    QTest::addColumn<QColor>("body");
    QTest::addColumn<QColor>("on_back");
    QTest::addColumn<QColor>("want");
    QTest::newRow("dark highlight, white text") << QColor("#308cc6") << QColor(Qt::black) << QColor(Qt::white)
                                                << QColor(Qt::white);
    QTest::newRow("light highlight keeps body") << QColor("#cce8ff") << QColor(Qt::black) << QColor(Qt::white)
                                                << QColor(Qt::black);
    QTest::newRow("tie keeps body") << QColor(128, 128, 128) << QColor(0, 0, 0) << QColor(255, 255, 255)
                                    << QColor(0, 0, 0);
}

void TestRecordsView::text_on_color_picks_the_stronger_contrast()
{
    QFETCH(QColor, back);
    QFETCH(QColor, body);
    QFETCH(QColor, on_back);
    QFETCH(QColor, want);
    QCOMPARE(text_on_color(back, body, on_back), want);
}

// Qt tooltips switch to rich text when the string looks like markup, which would swallow typed
// tags. Ordinary text is returned unchanged; text with tags comes back escaped.
void TestRecordsView::rich_looking_tooltips_are_shown_as_typed()
{
    QCOMPARE(plain_tooltip(QStringLiteral("普通备注")), QStringLiteral("普通备注"));
    const QString shown = plain_tooltip(QStringLiteral("<b>粗</b>"));
    QVERIFY(shown.contains(QStringLiteral("&lt;b&gt;")));
    // Renders the result as rich text, as a tooltip would, and checks that the reader sees exactly
    // the characters typed.
    QTextDocument doc;
    doc.setHtml(shown);
    QCOMPARE(doc.toPlainText(), QStringLiteral("<b>粗</b>"));
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestRecordsView)
#include "test_records_view.moc"
