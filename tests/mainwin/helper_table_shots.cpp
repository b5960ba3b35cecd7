// Renders the records table offscreen and writes PNGs into the folder named on
// the command line: a sheet with one-, two- and three-line records and colours,
// a box selection, an editor open on the third line of a stacked cell, and a
// picked row.

#include "mainwin/columns.h"
#include "mainwin/records_model.h"
#include "mainwin/records_view.h"

#include "support_table.h"
#include "../quote/support_quote.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>

#include <cstdio>

using namespace mainwin;
using storage::Value;

namespace {

// Slots 0 and 1 hold UTF-8 text and slots 2 to 4 hold values. Without a fee, slot 4 gets an empty
// value.
storage::OrderLine line(const char* channel, const char* company, Value ch, Value cs, Value fee = Value())
{
    storage::OrderLine l;
    l[0] = QString::fromUtf8(channel);
    l[1] = QString::fromUtf8(company);
    l[2] = ch;
    l[3] = cs;
    l[4] = fee;
    return l;
}

// Sends the event straight to the viewport and returns once it is handled. b is the button that
// changed and bs the buttons held afterwards: a press has left and left, a drag move none and
// left, a release left and none.
void mouse(QWidget* vp, QEvent::Type type, const QPoint& pos, Qt::MouseButton b, Qt::MouseButtons bs)
{
    QMouseEvent e(type, QPointF(pos), QPointF(vp->mapToGlobal(pos)), b, bs, Qt::NoModifier);
    QApplication::sendEvent(vp, &e);
}

// Gives the middle of the n-th order line of a cell, counting from 0. With a row 90 high and three
// lines a step is 30, so n = 1 lands 45 below the top. It needs the row laid out, so it is called
// after the first picture.
QPoint at_line(const AttachTableView& view, const RecordModel& m, int row, int col, int n)
{
    const QRect r = view.visualRect(m.index(row, view_col(col)));
    const double step = double(r.height()) / m.lines().line_count(row);
    return QPoint(r.center().x(), r.top() + int(step * (n + 0.5)));
}

bool save(QWidget* w, const QString& dir, const char* name)
{
    QApplication::processEvents();
    const QString path = QDir(dir).filePath(QString::fromLatin1(name));
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    test_support::shots_platform();
    QApplication app(argc, argv);
    const QString out = test_support::start_shots(app, argc, argv);
    if (out.isEmpty())
        return 2;

    test_support::TableLedger ledger;
    const qint64 sheet = ledger.first_sheet();
    using test_support::fields;
    // A single-line record whose profit agrees with its amounts: 3200 - 2800 - 50 = 350.
    storage::insert_row(fields({ { "record_date", "2026-1-3" }, { "customer", "张三" }, { "car_owner", "张三" },
                                 { "plate_no", "粤A12345" }, { "vehicle_type", "轿车" }, { "channel", "平安直营" },
                                 { "insurance_company", "平安" }, { "channel_settle", 3200.0 },
                                 { "customer_settle", 2800.0 }, { "other_fee", 50.0 }, { "profit", 350.0 },
                                 { "remark", "一条明细" } }),
                        sheet);
    const qint64 two = storage::insert_row(
        fields({ { "record_date", "2026-1-4" }, { "customer", "李四" }, { "car_owner", "李四" }, { "plate_no", "粤B22222" },
                 { "vehicle_type", "SUV" }, { "remark", "两条明细" } }),
        sheet);
    // Order lines are attached by record id, so the row has to be inserted first.
    storage::set_lines(two, { line("人保渠道", "人保", 1500.0, 1300.0), line("太保渠道", "太保", 900.0, 1000.0, 20.0) });
    const qint64 three = storage::insert_row(
        fields({ { "record_date", "2026-1-5" }, { "customer", "王五" }, { "car_owner", "王五公司" },
                 { "plate_no", "粤C33333" }, { "vehicle_type", "货车" }, { "remark", "三条明细，第二条涂色" } }),
        sheet);
    storage::set_lines(three, { line("平安直营", "平安", 2000.0, 1800.0), line("人保渠道", "人保", 800.0, 700.0),
                                line("国寿渠道", "国寿", 600.0, 650.0) });
    // Edge cases for display: a loss of one cent (100 - 100.01) and a remark with markup that
    // should read as typed.
    storage::insert_row(fields({ { "record_date", "2026-1-6" }, { "customer", "赵六" }, { "channel_settle", 100.0 },
                                 { "customer_settle", 100.01 }, { "profit", -0.01 }, { "remark", "<b>不是粗体</b>" } }),
                        sheet);

    auto store = std::make_shared<storage::LocalStore>();
    RecordModel model(sheet, StoreCalls(store, {}));
    AttachTableView view;
    configure_records_table(&view, &model);
    // view_col turns a field index into a table column. The number column is not a field, so its
    // width is set separately below.
    for (int i = 0; i < storage::FIELD_COUNT; ++i)
        view.setColumnWidth(view_col(i), COLUMNS[size_t(i)].width);
    view.setColumnWidth(NUM_COL, 56);
    view.resize(1500, 420);
    view.show();

    // Colours are set at three levels: a whole row, single cells, and single order lines. The
    // channel settlement cell of row 2 has both a cell colour and another on its second line
    // (index 1), which shows how the two combine.
    model.colors().set_row_colors({ 0 }, QStringLiteral("#fff9c4"));
    model.colors().set_cell_colors({ { 2, COL_PLATE } }, QStringLiteral("#c8e6c9"));
    model.colors().set_cell_colors({ { 2, COL_CHANNEL_SETTLE } }, QStringLiteral("#bbdefb"));
    model.colors().set_line_colors({ { 2, COL_CHANNEL_SETTLE, 1 }, { 2, COL_CHANNEL, 1 } }, QStringLiteral("#ffcdd2"));
    // Row 4 lies just past the four records (0 to 3), which keeps the current-cell mark off the
    // rows being shown.
    view.set_current_cell(4, view_col(COL_REMARK));
    bool ok = save(&view, out, "table_sheet.png");

    QWidget* vp = view.viewport();
    // The box runs from the second line of row 1 to the third line of row 2, so it starts and ends
    // inside stacked cells.
    const QPoint from = at_line(view, model, 1, COL_CHANNEL_SETTLE, 1);
    const QPoint to = at_line(view, model, 2, COL_PROFIT, 2);
    mouse(vp, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // A move halfway comes first, so the drag passes through the rows as a real one would instead
    // of jumping to its end.
    mouse(vp, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    mouse(vp, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    mouse(vp, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    ok = save(&view, out, "table_band.png") && ok;

    // Moves the current cell away from the box before the next picture.
    view.set_current_cell(4, view_col(COL_REMARK));
    const QPoint third = at_line(view, model, 2, COL_CHANNEL, 2);
    // A double click reaches a widget as press, release, double click, release, and the same order
    // is sent here.
    mouse(vp, QEvent::MouseButtonPress, third, Qt::LeftButton, Qt::LeftButton);
    mouse(vp, QEvent::MouseButtonRelease, third, Qt::LeftButton, Qt::NoButton);
    mouse(vp, QEvent::MouseButtonDblClick, third, Qt::LeftButton, Qt::LeftButton);
    mouse(vp, QEvent::MouseButtonRelease, third, Qt::LeftButton, Qt::NoButton);
    ok = save(&view, out, "table_editor.png") && ok;
    // An open editor is a child of the viewport. If none opened, nothing is printed and the exit
    // code does not change.
    if (auto* editor = vp->findChild<QLineEdit*>())
        std::printf("editor text: %s\n", qPrintable(editor->text()));

    // Takes the focus back from the editor before the rows are picked.
    view.setFocus();
    view.select_rows({ 1, 2 }, 2);
    ok = save(&view, out, "table_picked.png") && ok;
    // Exits with 1 if one of the four pictures could not be written.
    return ok ? 0 : 1;
}
