// Renders a quote table offscreen and writes PNGs into the folder named on the
// command line: offers with money, a done row, picked colours, a negative
// profit and rows with thumbnails; a selection over coloured cells; the band
// of a row that dragged images would land on; a row drag with its drop line.

#include "quote/quote_model.h"
#include "quote/quote_view.h"

#include "storage/paths.h"
#include "support_quote.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QImage>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>

using namespace quote;
using test_support::numbered_png;
using test_support::u8;
using test_support::write_shot;

namespace {

// Delivers one mouse event straight to the viewport, and the view has handled it by the time this
// returns. `b` is the button that changed and `bs` the buttons held afterwards: a press passes
// left and left, a move passes none and left, a release passes left and none.
void mouse(QWidget* vp, QEvent::Type type, const QPoint& pos, Qt::MouseButton b, Qt::MouseButtons bs)
{
    QMouseEvent e(type, QPointF(pos), QPointF(vp->mapToGlobal(pos)), b, bs, Qt::NoModifier);
    QApplication::sendEvent(vp, &e);
}

// Pending layout and paint events are run first, so the grab shows the state just set up. Callers
// write `save(...) && ok` in that order, so a failed picture does not stop the later ones from
// being drawn.
bool save(QWidget* w, const QString& dir, const char* name)
{
    QApplication::processEvents();
    return write_shot(w->grab().toImage(), dir, name);
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before QApplication is constructed, because that is when Qt loads its platform
    // plugin.
    test_support::shots_platform();
    QApplication app(argc, argv);
    const QString out = test_support::start_shots(app, argc, argv);
    // start_shots has already printed the usage line, so only the exit code is left: 2 for a
    // missing folder, against 1 for a picture that could not be written.
    if (out.isEmpty())
        return 2;

    QTemporaryDir tmp;
    // Both roots are moved into the temporary folder before the document path is worked out below.
    // The folder is removed when main returns.
    storage::override_app_dir(tmp.path());
    override_quote_root(tmp.path());
    const QString dir = doc_dir_of_folder(u8("2026-11-10-张三-沪A12345"));
    QDir().mkpath(dir);
    QStringList shots;
    for (int i = 0; i < 10; ++i)
        shots << numbered_png(tmp.path(), i);

    QuoteDocument doc = new_doc(); // one blank row, filled first
    QuoteModel model(dir, doc);
    struct Offer {
        const char* channel;
        const char* company;
        const char* quote;
        const char* company_settle;
        const char* customer_settle;
        const char* remark;
    };
    // The rows cover different cases: the second has no company settlement, the third settles
    // 300.00 with the company against 500.00 for the customer, which gives the negative profit,
    // and the last is empty throughout.
    const Offer offers[] = {
        { "平安直营", "中国平安财产保险股份有限公司", "4,860.00", "972.00", "680.00", "含车损、三者 100 万" },
        { "人保代理", "中国人民财产保险股份有限公司", "5,012.30", "", "500.00", "公司结算未定" },
        { "太平洋", "太平洋财产保险", "4,700.00", "300.00", "500.00", "客户返点高于公司" },
        { "大地", "中国大地财产保险", "4,988.00", "880.00", "600.00", "" },
        { "", "", "", "", "", "" },
    };
    for (const Offer& o : offers) {
        // The loop variable is a reference, so comparing its address with the array start picks
        // out the first offer. That one fills the existing blank row 0, and the other four each
        // add a row, giving rows 0 to 4.
        const int row = &o == offers ? 0 : model.add_blank();
        model.setData(model.index(row, VCOL("channel")), u8(o.channel));
        model.setData(model.index(row, VCOL("company")), u8(o.company));
        model.setData(model.index(row, VCOL("quote")), u8(o.quote));
        model.setData(model.index(row, VCOL("company_discount")), u8(o.company_settle));
        model.setData(model.index(row, VCOL("discount")), u8(o.customer_settle));
        model.setData(model.index(row, VCOL("remark")), u8(o.remark));
    }
    // Rows 0, 1 and 3 get two, ten and four pictures, while rows 2 and 4 stay without, so
    // different thumbnail counts appear in one table.
    model.add_images(0, shots.mid(0, 2));
    model.add_images(1, shots);
    model.add_images(3, shots.mid(0, 4));
    model.set_done(0, true);
    model.set_cells_color({ { 0, u8("company") }, { 2, u8("quote") }, { 2, u8("remark") } }, u8("#fde2e2"));
    model.set_cells_color({ { 3, u8("channel") } }, u8("#ddf3e0"));

    // Declared after the model, so it is destroyed first and does not outlive the model it shows.
    QuoteView view;
    view.setModel(&model);
    view.setItemDelegate(new SheetDelegate(&model, &view, &view));
    view.resize(1180, 260);
    view.show();
    view.apply_defaults();

    bool ok = save(&view, out, "quote_table.png");

    view.setCurrentIndex(model.index(2, VCOL("quote")));
    // ClearAndSelect replaces whatever setCurrentIndex selected with a block over rows 2 and 3,
    // from the quote column to the discount column. It takes in the coloured quote cell of row 2.
    view.selectionModel()->select(QItemSelection(model.index(2, VCOL("quote")), model.index(3, VCOL("discount"))),
                                  QItemSelectionModel::ClearAndSelect);
    ok = save(&view, out, "quote_selection.png") && ok;
    view.clearSelection();

    auto* mime = new QMimeData;
    mime->setUrls({ QUrl::fromLocalFile(shots[0]) });
    // visualRect gives viewport coordinates, which is why the drag events go to the viewport and
    // not to the view.
    const QPoint over = view.visualRect(model.index(2, VCOL("company"))).center();
    QDragEnterEvent enter(over, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &enter);
    ok = save(&view, out, "quote_drop_band.png") && ok;
    // Only enter and leave are sent, never a drop, so no picture is added to the row. The leave
    // comes before the mime data is deleted because the drag events only borrow it.
    QDragLeaveEvent leave;
    QApplication::sendEvent(view.viewport(), &leave);
    delete mime;

    const QPoint from = view.visualRect(model.index(0, NUM_COL)).center();
    const QPoint to = view.visualRect(model.index(2, NUM_COL)).center();
    mouse(view.viewport(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // A short move of 6 pixels comes before the long one, so the drag can begin near row 0 before
    // the pointer reaches row 2. The picture is taken while the button is still held, and the
    // release follows it.
    mouse(view.viewport(), QEvent::MouseMove, from + QPoint(0, 6), Qt::NoButton, Qt::LeftButton);
    mouse(view.viewport(), QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    ok = save(&view, out, "quote_row_drag.png") && ok;
    mouse(view.viewport(), QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);

    view.resize(620, 260);
    ok = save(&view, out, "quote_narrow.png") && ok;
    return ok ? 0 : 1;
}
