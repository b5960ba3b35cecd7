// Renders quote windows and writes PNGs into the folder named on the command
// line: a document with five offers, a done row, picked colours, a negative
// profit and row thumbnails; the calculator opened beside it; a window too
// narrow for the remembered header widths; the row menu; the document picker
// and the calendar; and, on a real display, the whole screen.

#include "calc/calc_dialog.h"
#include "platform/desktop.h"
#include "quote/calc_bridge.h"
#include "quote/doc_picker.h"
#include "quote/header_strip.h"
#include "quote/quote_model.h"
#include "quote/quote_view.h"
#include "quote/quote_window.h"

#include "storage/paths.h"
#include "support_quote_window.h"
#include "support_shots.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace quote;
using namespace shots;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC"), 9));
    // Checked after QApplication is constructed, since that takes argc by reference and removes
    // the options Qt knows, such as -platform. What remains in argv[1] is the folder.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <out-folder>\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QTemporaryDir root;
    QTemporaryDir desk;
    QTemporaryDir pictures;
    // The desktop, program folder and quote root all point to temporary folders before the first
    // document or window is made, so the run works on its own data.
    qputenv(platform::DESKTOP_ENV, QFile::encodeName(desk.path()));
    storage::override_app_dir(root.path());
    override_quote_root(root.path());

    bool ok = true;
    const QString dir = make_offers(pictures.path());
    auto* window = new QuoteWindow(dir);
    window->move(0, 0);
    window->resize(1180, 700);
    window->show();
    // `ok &=` evaluates its right side even after an earlier failure, so one bad step does not
    // stop the later pictures. A window that never gets exposed also ends in exit code 1.
    ok &= QTest::qWaitForWindowExposed(window);
    // select() marks the discount cell of the second offer without moving the current index.
    inside(window).view()->selectionModel()->select(inside(window).model()->index(1, VCOL("discount")),
                                             QItemSelectionModel::ClearAndSelect);
    window->save_now();
    ok &= save(window, out, "window_offers.png");

    inside(window).calc_bridge()->open_calc(1, QStringLiteral("company"));
    calc::CalcDialog* calc = inside(window).calc_bridge()->dialog();
    ok &= QTest::qWaitForWindowExposed(calc);
    QTest::qWait(100);
    // If the amount box is not found, the typing is skipped and the picture is still taken,
    // without counting as a failure.
    if (auto* box = calc->findChild<QLineEdit*>(QStringLiteral("amount_shangye"))) {
        box->setFocus();
        QTest::keyClicks(box, QStringLiteral("3800"));
    }
    // Runs the event loop so that effects of the typed amount can reach both windows before they
    // are grabbed.
    QTest::qWait(100);
    {
        const QImage left = window->grab().toImage();
        const QImage right = calc->grab().toImage();
        // The two grabs are placed side by side with an 8 pixel gap: a left image 1180 wide puts
        // the calculator at x 1188. The taller one sets the height, and the fill colour shows
        // below the shorter.
        QImage both(left.width() + 8 + right.width(), std::max(left.height(), right.height()), QImage::Format_RGB32);
        both.fill(QColor("#3c3f44"));
        QPainter p(&both);
        p.drawImage(0, 0, left);
        p.drawImage(left.width() + 8, 0, right);
        p.end();
        ok &= write_shot(both, out, "window_with_calc.png");
    }
    // Window id 0 means the whole screen. On platforms other than xcb the picture is left out and
    // the result is unaffected.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        ok &= write_shot(window->screen()->grabWindow(0).toImage(), out, "screen.png");

    {
        // The pointer deletes the menu at the end of this block, before the parent window is
        // closed. popup() returns at once, unlike exec(), so the open menu can be grabbed.
        const std::unique_ptr<QMenu> menu(window->build_row_menu(0, VCOL("company"), window));
        menu->popup(window->mapToGlobal(QPoint(300, 200)));
        ok &= save(menu.get(), out, "row_menu.png");
        for (QAction* a : menu->actions())
            if (a->menu()) {
                a->menu()->popup(window->mapToGlobal(QPoint(500, 200)));
                ok &= save(a->menu(), out, "row_menu_colours.png");
                a->menu()->hide();
            }
        menu->hide();
    }
    {
        // Both dialogs live on the stack with the window as parent, so the block must end before
        // the window can be destroyed; otherwise the parent would delete them too. show() is used
        // because exec() would wait for an answer.
        DocPickerDialog picker(window, window->doc_path());
        picker.show();
        ok &= save(&picker, out, "doc_picker.png");
        CalendarDialog calendar(QDate(2026, 11, 10), window);
        calendar.show();
        ok &= save(&calendar, out, "calendar.png");
    }
    window->close();
    QApplication::processEvents();

    // Remembered widths wider than a narrow window: the inputs give way.
    save_head_widths({ { QStringLiteral("customer"), 260 }, { QStringLiteral("car_model"), 300 } });
    // The widths saved just above add up to 560 of this window's 760 pixels. They are stored
    // before the window is constructed, so they are already there when it sets up its header.
    auto* narrow = new QuoteWindow(dir);
    narrow->resize(760, 520);
    narrow->show();
    ok &= QTest::qWaitForWindowExposed(narrow);
    ok &= save(narrow, out, "window_narrow.png");
    narrow->close();
    QApplication::processEvents();
    return ok ? 0 : 1;
}
