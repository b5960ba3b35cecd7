/*
 * Drives a shown QuoteView over a QuoteModel with synthetic mouse, key, drag and context-menu
 * events, and checks the column widths, row order and signals that come out. Table builds the
 * document, model and view for one case, and its helpers turn cells into viewport points. The free
 * functions deliver events with sendEvent, which returns after the view has handled them, so
 * effects can be read on the next line; work the view puts off is awaited with QTRY_COMPARE.
 * init() sets up a new temporary root and document folder before each test and data row.
 */
#include "quote/quote_view.h"

#include "quote/quote_model.h"

#include "support_quote.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

using namespace quote;
using test_support::dq;
using test_support::doc_with_rows;
using test_support::save_png;
using test_support::u8;

namespace {

// A model and a shown view over a document of n rows.
struct Table {
    // Members are built in this order and destroyed in reverse: doc must exist before the model's
    // constructor takes it, and the view goes first at the end, while its model is still alive.
    QuoteDocument doc;
    QuoteModel model;
    QuoteView view;

    Table(const QString& dir, int rows, int width = 1400, int height = 400)
        : doc(doc_with_rows(rows))
        , model(dir, doc)
    {
        view.setModel(&model);
        // setItemDelegate does not take ownership of the delegate.
        view.setItemDelegate(new SheetDelegate(&model, &view, &view));
        view.resize(width, height);
        view.show();
        // Qt gives keyboard focus only inside the active window, so the tests that call setFocus()
        // and send keys depend on this.
        QApplication::setActiveWindow(&view);
        (void)QTest::qWaitForWindowExposed(&view);
    }

    QWidget* vp() const { return view.viewport(); }
    // Viewport coordinates, as visualRect gives them. The cell must be in a visible column, or the
    // rectangle is empty and its centre points at nothing useful.
    QPoint at(int row, int column) const { return view.visualRect(model.index(row, column)).center(); }
    QStringList channels() const
    {
        QStringList out;
        for (int r = 0; r < model.rowCount(); ++r)
            out << model.text(r, "channel");
        return out;
    }
    // One entry per column, number column included, with 0 standing for a hidden one, so a whole
    // layout can be compared as a single list.
    QList<int> widths() const
    {
        QList<int> out;
        for (int c = 0; c <= VCOL_LAST; ++c)
            out << (view.isColumnHidden(c) ? 0 : view.columnWidth(c));
        return out;
    }
};

// button is the one that changed and buttons the ones held after the event. A press therefore
// names the left button twice, a move while dragging only in buttons, and a release only in
// button.
void mouse(QWidget* target, QEvent::Type type, const QPoint& pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(pos), QPointF(target->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

void press(QWidget* vp, const QPoint& pos) { mouse(vp, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton); }
void drag_to(QWidget* vp, const QPoint& pos) { mouse(vp, QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton); }
void release(QWidget* vp, const QPoint& pos) { mouse(vp, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton); }

// Sends the sequence Qt produces for a real double click: press, release, double click, release.
// The view also sees the first single click, so whatever that click does is part of the test.
void double_click(QWidget* vp, const QPoint& pos)
{
    press(vp, pos);
    release(vp, pos);
    mouse(vp, QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
    release(vp, pos);
}

// The caller owns the result. Drag events only point at their mime data, so it has to outlive each
// event that carries it.
QMimeData* file_urls(const QStringList& paths)
{
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    mime->setUrls(urls);
    return mime;
}

// Enters, moves over and drops at pos; the action the view chose.
Qt::DropAction drop_files(QWidget* vp, const QStringList& paths, const QPoint& pos, int* row_while_over = nullptr)
{
    std::unique_ptr<QMimeData> mime(file_urls(paths));
    QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    // The move action is proposed here and again on the drop, so a returned CopyAction shows that
    // the view chose it and did not just leave the proposal standing.
    enter.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(vp, &enter);
    QDragMoveEvent move(pos, Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    // Read between the move and the drop, because the drop sets the row back to -1. The cast works
    // because a viewport's parent is its scroll area, here the view.
    if (row_while_over)
        *row_while_over = qobject_cast<QuoteView*>(vp->parentWidget())->drop_row();
    QDropEvent drop(QPointF(pos), Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(vp, &drop);
    return drop.dropAction();
}

// Whether a cell editor is open.
bool editing(const QuoteView& view)
{
    // Editors are children of the viewport. A closed one may linger until its deferred deletion,
    // so visibility is tested and not mere existence.
    for (const QLineEdit* edit : view.viewport()->findChildren<QLineEdit*>())
        if (edit->isVisible())
            return true;
    return false;
}

void key(QWidget* w, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent e(QEvent::KeyPress, k, mods);
    QApplication::sendEvent(w, &e);
}

} // namespace

class TestQuoteView : public QObject {
    Q_OBJECT

    std::unique_ptr<test_support::QuoteRoot> m_tmp;
    // Folder of the document under test, handed to each Table as the model's directory; init()
    // sets it again for each run.
    QString m_dir;

    QString image(const QString& name) { return save_png(m_tmp->path(QStringLiteral("src/") + name), Qt::red, QSize(40, 30)); }

private slots:
    void init()
    {
        m_tmp = std::make_unique<test_support::QuoteRoot>();
        QVERIFY(m_tmp->valid());
        m_dir = doc_dir_of_folder(u8("甲"));
        QVERIFY(QDir().mkpath(m_dir));
    }

    // ---- widths

    void fitting_gives_the_rest_to_the_remark_column_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<int>>("hidden");
        QTest::addColumn<QList<int>>("widths");
        // The ten columns before the remark add up to 1218, so a 1400 px viewport leaves 1400 -
        // 1218 = 182 for it.
        QTest::newRow("room to spare") << 1400 << QList<int>() << QList<int> { 48, 130, 230, 150, 100, 110, 130, 96, 120, 104, 182 };
        // Channel goes from 130 to 75 and company from 230 to 134, about 0.58 of the base. The
        // number column would be 28 at that scale and stops at 40. The ten sum to 717, leaving 800
        // - 717 = 83.
        QTest::newRow("squeezed in proportion") << 800 << QList<int>() << QList<int> { 40, 75, 134, 87, 58, 64, 75, 55, 69, 60, 83 };
        // The floors win over the viewport here: nine columns at 40, company at 56 and the remark
        // at 60 make 476 px in a view of 320, so the table is wider than its window.
        QTest::newRow("floors at 40 and 60") << 320 << QList<int>() << QList<int> { 40, 40, 56, 40, 40, 40, 40, 40, 40, 40, 60 };
        // Columns 1 and 9 free 130 + 104 = 234 px, and the remark grows from 182 to 416.
        QTest::newRow("hidden columns go to the remark") << 1400 << QList<int> { 1, 9 }
                                                         << QList<int> { 48, 0, 230, 150, 100, 110, 130, 96, 120, 0, 416 };
    }
    void fitting_gives_the_rest_to_the_remark_column()
    {
        QFETCH(int, width);
        QFETCH(QList<int>, hidden);
        QFETCH(QList<int>, widths);
        Table t(m_dir, 2, width);
        for (int c : hidden)
            t.view.setColumnHidden(c, true);
        // Called explicitly because the columns were hidden after the view was already shown and
        // laid out.
        t.view.fit_columns();
        QCOMPARE(t.vp()->width(), width);
        QCOMPARE(t.widths(), widths);
        QCOMPARE_JSON(t.view.base_widths()["channel"], 130); // hiding never touches what is saved
    }

    // Below some small width fitting is skipped altogether: 299 px leaves the old widths alone,
    // while the 320 px case above is still fitted.
    void narrow_viewport_keeps_the_widths()
    {
        Table t(m_dir, 2, 1400);
        const QList<int> before = t.widths();
        t.view.resize(299, 300);
        QCOMPARE(t.vp()->width(), 299);
        t.view.fit_columns();
        QCOMPARE(t.widths(), before);
    }

    void stored_widths_take_defaults_where_bad()
    {
        Table t(m_dir, 2);
        // A stored width counts if it is a sensible positive number or a text holding just one: '
        // 200 ' gives 200 and 77.9 is cut to 77. 'abc', '9x', null, 0, -5 and 1e12 fall back to
        // the column's default, as do the two absent keys. The remark's 500 is not reported back,
        // since that column takes what is left over.
        t.view.apply_defaults(ordered_json::parse(dq("{'#num': 'abc', 'channel': -5, 'company': 1e12, 'quote': ' 200 ', "
                                                        "'discount': 0, 'net': 77.9, 'done': null, 'profit': '9x', 'remark': 500}")));
        QCOMPARE_JSON(t.view.base_widths(), ordered_json::parse(dq("{'#num': 48, 'channel': 130, 'company': 230, 'quote': 200, "
            "'company_discount': 100, 'discount': 110, 'net': 77, 'profit': 96, 'quote_sheet': 120, 'done': 104}")));
        QCOMPARE(t.view.columnWidth(VCOL("quote")), 200);
        // Something other than an object resets the columns, including the 200 accepted a moment
        // ago for quote.
        t.view.apply_defaults(ordered_json::parse("[1, 2]"));
        QCOMPARE_JSON(t.view.base_widths()["quote"], 150);
    }

    // A resized section enters base_widths() at once, but the remark is refitted later. Channel
    // going from 130 to 200 costs it 70 px, and the number column going from 48 to 60 another 12.
    void dragged_edge_becomes_the_base_width_and_refits_later()
    {
        Table t(m_dir, 2);
        const int remark = t.view.columnWidth(VCOL_LAST);
        t.view.horizontalHeader()->resizeSection(VCOL("channel"), 200);
        QCOMPARE_JSON(t.view.base_widths()["channel"], 200);
        QCOMPARE(t.view.columnWidth(VCOL_LAST), remark); // not at once
        QTRY_COMPARE(t.view.columnWidth(VCOL_LAST), remark - 70);
        t.view.horizontalHeader()->resizeSection(NUM_COL, 60);
        // The remark's own dragged width is saved as 300, yet the next fit still gives it the
        // remainder.
        t.view.horizontalHeader()->resizeSection(VCOL_LAST, 300);
        const ordered_json saved = t.view.base_widths();
        QCOMPARE_JSON(saved["#num"], 60);
        QCOMPARE_JSON(saved["remark"], 300);
        QTRY_COMPARE(t.view.columnWidth(VCOL_LAST), remark - 70 - 12);
    }

    // ---- row drag

    void single_row_is_selected_but_never_dragged()
    {
        Table t(m_dir, 1);
        QSignalSpy moved(&t.model, &QAbstractItemModel::rowsMoved);
        press(t.vp(), t.at(0, NUM_COL));
        // A press in the number column selects the whole row, which is 11 cells.
        QCOMPARE(t.view.selectionModel()->selectedIndexes().size(), 11);
        // 60 px is far beyond the 4 px that start a drag with several rows, so the hidden line
        // shows that the single row is what prevents it.
        drag_to(t.vp(), t.at(0, NUM_COL) + QPoint(0, 60));
        QVERIFY(t.vp()->findChild<QWidget*>(QStringLiteral("quoteDropLine"))->isHidden());
        release(t.vp(), t.at(0, NUM_COL) + QPoint(0, 60));
        QCOMPARE(moved.count(), 0);
    }

    void row_drag_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("dy"); // pointer travel; 1000 goes below the last row
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<int>("current");
        QTest::newRow("less than 4 px") << 1 << 3 << QStringList { u8("渠道1"), u8("渠道2"), u8("渠道3"), u8("渠道4") } << 1;
        QTest::newRow("first below the last") << 0 << 1000 << QStringList { u8("渠道2"), u8("渠道3"), u8("渠道4"), u8("渠道1") } << 3;
        QTest::newRow("one row down") << 1 << ROW_H << QStringList { u8("渠道1"), u8("渠道3"), u8("渠道2"), u8("渠道4") } << 2;
        QTest::newRow("last to the top") << 3 << -1000 << QStringList { u8("渠道4"), u8("渠道1"), u8("渠道2"), u8("渠道3") } << 0;
    }
    // Presses in the number column, moves 2 px, then moves to the end point. The drop line must
    // appear from 4 px of travel on, and the moved row must stay current and selected at its new
    // index.
    void row_drag()
    {
        QFETCH(int, from);
        QFETCH(int, dy);
        QFETCH(QStringList, order);
        QFETCH(int, current);
        Table t(m_dir, 4, 1400, 400);
        const QPoint start = t.at(from, NUM_COL);
        // Travel of 1000 or -1000 is clamped to 25 px inside the viewport, so the pointer ends
        // near an edge and not outside the widget.
        const QPoint end(start.x(), std::clamp(start.y() + dy, 25, t.vp()->height() - 25));
        press(t.vp(), start);
        drag_to(t.vp(), QPoint(start.x(), start.y() + (dy > 0 ? 2 : -2)));
        drag_to(t.vp(), end);
        auto* line = t.vp()->findChild<QWidget*>(QStringLiteral("quoteDropLine"));
        QCOMPARE(line->isVisible(), std::abs(dy) >= 4);
        // Grabbing the viewport includes its child widgets, so this checks that the line is really
        // painted in its colour.
        if (line->isVisible())
            QCOMPARE(t.vp()->grab().toImage().pixelColor(5, line->y()), QColor(u8("#2f6fed")));
        release(t.vp(), end);
        QVERIFY(line->isHidden());
        QCOMPARE(t.channels(), order);
        QCOMPARE(t.view.current_row(), current);
        QCOMPARE(t.view.selectionModel()->isRowSelected(current, QModelIndex()), true);
    }

    // ---- drops

    void dropped_files_go_to_the_row_or_the_document_data()
    {
        QTest::addColumn<QStringList>("files"); // names under src/; "missing" does not exist
        QTest::addColumn<int>("row"); // -1 drops below the last row
        QTest::addColumn<int>("image_row"); // -1: files_dropped instead
        QTest::addColumn<int>("band"); // the drop row while over the table
        QTest::newRow("two images on row 3") << QStringList { u8("a.png"), u8("b.JPG") } << 2 << 2 << 2;
        // One file that is not an image sends the whole drop, the image included, to
        // files_dropped, and no row is marked.
        QTest::newRow("image and pdf on row 3") << QStringList { u8("a.png"), u8("c.pdf") } << 2 << -1 << -1;
        QTest::newRow("images below the last row") << QStringList { u8("a.png") } << -1 << -1 << -1;
        // The path that does not exist still counts as an image by its name, so the row is marked,
        // but it is dropped from the list the signal carries.
        QTest::newRow("missing left out") << QStringList { u8("a.png"), u8("missing.png") } << 1 << 1 << 1;
        QTest::newRow("a folder") << QStringList { u8("dir") } << 1 << -1 << -1;
    }
    void dropped_files_go_to_the_row_or_the_document()
    {
        QFETCH(QStringList, files);
        QFETCH(int, row);
        QFETCH(int, image_row);
        QFETCH(int, band);
        Table t(m_dir, 4);
        image(u8("a.png"));
        image(u8("b.JPG"));
        test_support::write_file(m_tmp->path(QStringLiteral("src/c.pdf")), "%PDF");
        QDir().mkpath(m_tmp->path(QStringLiteral("src/dir")));
        QStringList paths;
        QStringList existing;
        for (const QString& f : files) {
            paths << m_tmp->path(QStringLiteral("src/") + f);
            if (f != QLatin1String("missing.png"))
                existing << paths.last();
        }
        QSignalSpy images(&t.view, &QuoteView::images_dropped);
        QSignalSpy others(&t.view, &QuoteView::files_dropped);
        const QPoint pos = row >= 0 ? t.at(row, VCOL("channel")) : QPoint(100, t.vp()->height() - 5);
        // Neither a row nor the -1 for no row, so a value that was never written cannot match the
        // expected band.
        int over = -2;
        QCOMPARE(drop_files(t.vp(), paths, pos, &over), Qt::CopyAction);
        QCOMPARE(over, band);
        QCOMPARE(t.view.drop_row(), -1);
        if (image_row >= 0) {
            QCOMPARE(images.count(), 1);
            QCOMPARE(images.first().at(0).toInt(), image_row);
            QCOMPARE(images.first().at(1).toStringList(), existing);
            QCOMPARE(others.count(), 0);
        } else {
            QCOMPARE(others.count(), 1);
            QCOMPARE(others.first().at(0).toStringList(), existing);
            QCOMPARE(images.count(), 0);
        }
    }

    // With no existing path left neither signal may fire; an empty list is not passed on.
    void drop_of_nothing_that_exists_does_nothing()
    {
        Table t(m_dir, 2);
        QSignalSpy images(&t.view, &QuoteView::images_dropped);
        QSignalSpy others(&t.view, &QuoteView::files_dropped);
        drop_files(t.vp(), { m_tmp->path(QStringLiteral("gone.png")) }, t.at(0, 1));
        QCOMPARE(images.count() + others.count(), 0);
    }

    // The marked row follows the pointer from row 1 to row 2 and must be cleared by a leave event
    // too, as no drop comes to do it.
    void band_leaves_with_the_drag()
    {
        Table t(m_dir, 3);
        std::unique_ptr<QMimeData> mime(file_urls({ image(u8("a.png")) }));
        QDragEnterEvent enter(t.at(1, 2), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(t.vp(), &enter);
        QCOMPARE(t.view.drop_row(), 1);
        QDragMoveEvent move(t.at(2, 2), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(t.vp(), &move);
        QCOMPARE(t.view.drop_row(), 2);
        QDragLeaveEvent leave;
        QApplication::sendEvent(t.vp(), &leave);
        QCOMPARE(t.view.drop_row(), -1);
    }

    // ---- keys, clicks, menu

    void enter_and_tab_at_the_end_ask_for_a_line()
    {
        Table t(m_dir, 3);
        QSignalSpy add(&t.view, &QuoteView::add_line_requested);
        t.view.setFocus();
        t.view.setCurrentIndex(t.model.index(0, VCOL("company")));
        key(&t.view, Qt::Key_Return);
        QCOMPARE(t.view.currentIndex(), t.model.index(1, VCOL("company")));
        key(&t.view, Qt::Key_Enter, Qt::KeypadModifier); // handled as usual
        // Set explicitly, so the next check does not depend on where the keypad Enter left the
        // current cell.
        t.view.setCurrentIndex(t.model.index(2, VCOL("company")));
        key(&t.view, Qt::Key_Return);
        QCOMPARE(add.count(), 1);
        QVERIFY(!editing(t.view));
        // Tab past the last column wraps to the number column of the next row. Only from the last
        // cell of the last row does it ask for a new line.
        t.view.setCurrentIndex(t.model.index(1, VCOL_LAST));
        key(&t.view, Qt::Key_Tab);
        QCOMPARE(add.count(), 1);
        QCOMPARE(t.view.currentIndex(), t.model.index(2, NUM_COL));
        t.view.setCurrentIndex(t.model.index(2, VCOL_LAST));
        key(&t.view, Qt::Key_Tab);
        QCOMPARE(add.count(), 2);
    }

    void typing_starts_editing_a_typed_cell()
    {
        Table t(m_dir, 2);
        t.view.setFocus();
        t.view.setCurrentIndex(t.model.index(0, VCOL("remark")));
        QTest::keyClicks(&t.view, QStringLiteral("x"));
        QVERIFY(editing(t.view));
    }

    // The discount columns report their row and which calculator is meant, "customer" or
    // "company", and the sheet column reports its row. None of these, nor the done column, may
    // open an editor, while a channel cell does.
    void double_clicks_ask_for_calculator_and_images()
    {
        Table t(m_dir, 3);
        QSignalSpy calc(&t.view, &QuoteView::calc_requested);
        QSignalSpy sheet(&t.view, &QuoteView::sheet_requested);
        double_click(t.vp(), t.at(1, VCOL("discount")));
        double_click(t.vp(), t.at(2, VCOL("company_discount")));
        double_click(t.vp(), t.at(0, VCOL("quote_sheet")));
        double_click(t.vp(), t.at(0, VCOL("done")));
        QCOMPARE(calc.count(), 2);
        QCOMPARE(calc.at(0), (QVariantList { 1, u8("customer") }));
        QCOMPARE(calc.at(1), (QVariantList { 2, u8("company") }));
        QCOMPARE(sheet.count(), 1);
        QCOMPARE(sheet.first().at(0).toInt(), 0);
        QVERIFY(!editing(t.view));
        double_click(t.vp(), t.at(0, VCOL("channel")));
        QVERIFY(editing(t.view));
    }

    // The signal carries the global position, the row and the column. Below the last row both
    // indexes are -1, but the signal is still sent.
    void context_menu_names_row_and_column()
    {
        Table t(m_dir, 2);
        QSignalSpy menu(&t.view, &QuoteView::menu_requested);
        const QPoint on_cell = t.at(1, VCOL("profit"));
        QContextMenuEvent over(QContextMenuEvent::Mouse, on_cell, t.vp()->mapToGlobal(on_cell));
        QApplication::sendEvent(t.vp(), &over);
        const QPoint below(100, t.vp()->height() - 5);
        QContextMenuEvent outside(QContextMenuEvent::Mouse, below, t.vp()->mapToGlobal(below));
        QApplication::sendEvent(t.vp(), &outside);
        QCOMPARE(menu.count(), 2);
        QCOMPARE(menu.at(0).at(1).toInt(), 1);
        QCOMPARE(menu.at(0).at(2).toInt(), VCOL("profit"));
        QCOMPARE(menu.at(0).at(0).toPoint(), t.vp()->mapToGlobal(on_cell));
        QCOMPARE(menu.at(1).at(1).toInt(), -1);
        QCOMPARE(menu.at(1).at(2).toInt(), -1);
    }

    // Of 11 columns the number column and the hidden profit are left out, so two rows give 2 * 9 =
    // 18 cells, ordered row by row and left to right.
    void selected_cells_leave_out_number_and_hidden_columns()
    {
        Table t(m_dir, 2);
        t.view.setColumnHidden(VCOL("profit"), true);
        t.view.selectAll();
        const auto cells = t.view.selected_cells();
        QCOMPARE(int(cells.size()), 2 * 9);
        for (const auto& [row, k] : cells)
            QVERIFY(k != QLatin1String("profit") && !k.isEmpty());
        QCOMPARE(cells.front(), (QuoteView::Cell { 0, u8("channel") }));
        QCOMPARE(cells.back(), (QuoteView::Cell { 1, u8("remark") }));
    }

    // ---- thumbnail hover

    void hovering_thumbnails_names_the_image()
    {
        // Thirty rows in 300 px leave the view something to scroll, which the last step needs.
        Table t(m_dir, 30, 1400, 300);
        QStringList paths;
        for (int i = 0; i < 6; ++i)
            paths << image(QStringLiteral("%1.png").arg(i));
        QCOMPARE(t.model.add_images(0, paths), 6);
        QSignalSpy hovered(&t.view, &QuoteView::sheet_hovered);
        QSignalSpy gone(&t.view, &QuoteView::sheet_unhovered);
        const QRect cell = t.view.visualRect(t.model.index(0, VCOL("quote_sheet"))); // 120 px: two thumbnails and "+4"
        // x counts from the cell's left edge. Pictures start at 2 and repeat every 34 px, so 35
        // gives (35 - 2) / 34 = 0, 41 gives 1 and 80 gives 2.
        const auto move = [&](int x) { mouse(t.vp(), QEvent::MouseMove, QPoint(cell.left() + x, cell.center().y()), Qt::NoButton, Qt::NoButton); };
        move(2 + 10);
        move(2 + 20); // the same picture: no second signal
        move(2 + 33); // the gap between two thumbnails counts as the first
        move(2 + 34 + 5);
        move(2 + 68 + 10); // "+4" shows the first image without a thumbnail
        QCOMPARE(hovered.count(), 3);
        QCOMPARE(hovered.at(0), (QVariantList { 0, 0 }));
        QCOMPARE(hovered.at(1), (QVariantList { 0, 1 }));
        QCOMPARE(hovered.at(2), (QVariantList { 0, 2 }));
        QVERIFY(t.view.sheet_cell_rect().has_value());
        // Scrolling moves the cell away under a still pointer, so no mouse event would end the
        // hover; the view has to drop it by itself.
        t.view.verticalScrollBar()->setValue(20);
        QCOMPARE(gone.count(), 1);
        QVERIFY(!t.view.hover_key());
    }
};

QTEST_MAIN(TestQuoteView)
#include "test_quote_view.moc"
