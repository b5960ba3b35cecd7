// Renders quote windows and writes PNGs into the folder named on the command
// line: a document with five offers, a done row, picked colours, a negative
// profit and row thumbnails; the calculator opened beside it; a window too
// narrow for the remembered header widths; the row menu; the document picker
// and the calendar; and, on a real display, the whole screen.

#include "calc/calc_dialog.h"
#include "platform/desktop.h"
#include "quote/calc_bridge.h"
#include "quote/header_strip.h"
#include "quote/quote_model.h"
#include "quote/quote_view.h"
#include "quote/quote_window.h"

#include "storage/paths.h"
#include "support_quote.h"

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
using test_support::numbered_png;
using test_support::u8;
using test_support::write_shot;

namespace {

bool save(QWidget* w, const QString& dir, const char* name)
{
    QTest::qWait(50);
    return write_shot(w->grab().toImage(), dir, name);
}

// A document of five offers, as an agent would have it after a morning of quotes.
QString make_offers(const QString& pictures)
{
    QuoteDocument doc = new_doc();
    doc["date"] = "2026-11-10";
    doc["customer"] = u8("张伟").toStdString();
    doc["owner"] = u8("张伟").toStdString();
    doc["car_model"] = u8("丰田凯美瑞 2.5L").toStdString();
    doc["car_plate"] = u8("粤B12345").toStdString();
    doc["folder"] = "2026-11-10-张伟-张伟-丰田凯美瑞 2.5L-粤B12345";
    struct Offer {
        const char *channel, *company, *quote, *company_discount, *discount, *remark;
    };
    const Offer offers[] = {
        { "4S店", "平安保险", "5,230.00", "1,200.00", "800.00", "含车损" },
        { "代理点", "人保财险", "4,980.50", "900.00", "1,100.00", "客户嫌贵" },
        { "网点", "太平洋保险", "5,105.00", "1,050.00", "700.00", "" },
        { "直客", "大地保险", "4,700.00", "", "600.00", "等回复" },
        { "4S店", "中华联合", "5,400.00", "1,300.00", "950.00", "送保养一次" },
    };
    ordered_json rows = ordered_json::array();
    for (const Offer& o : offers) {
        QuoteRow row = new_line();
        row["channel"] = u8(o.channel).toStdString();
        row["company"] = u8(o.company).toStdString();
        row["quote"] = o.quote;
        row["company_discount"] = o.company_discount;
        row["discount"] = o.discount;
        row["remark"] = u8(o.remark).toStdString();
        rows.push_back(row);
    }
    doc["rows"] = rows;
    const QString dir = QDir(docs_dir()).filePath(u8(doc["folder"].get<std::string>().c_str()));
    QuoteModel model(dir, doc);
    for (int r = 0; r < 5; ++r)
        model.recalc(r);
    model.set_done(2, true);
    model.set_cells_color({ { 0, "company" }, { 0, "quote" } }, QStringLiteral("#fde2e2"));
    model.set_cells_color({ { 3, "remark" } }, QStringLiteral("#fff6c2"));
    model.set_cells_color({ { 2, "remark" } }, QStringLiteral("#ddf3e0"));
    model.add_images(0, { numbered_png(pictures, 0), numbered_png(pictures, 1) });
    model.add_images(2, { numbered_png(pictures, 2) });
    QStringList many;
    for (int i = 0; i < 7; ++i)
        many << numbered_png(pictures, i);
    model.add_images(4, many);
    save_doc(dir, doc);
    return dir;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC"), 9));
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <out-folder>\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QTemporaryDir root;
    QTemporaryDir desk;
    QTemporaryDir pictures;
    qputenv(platform::DESKTOP_ENV, QFile::encodeName(desk.path()));
    storage::override_app_dir(root.path());
    override_quote_root(root.path());

    bool ok = true;
    const QString dir = make_offers(pictures.path());
    auto* window = new QuoteWindow(dir);
    window->move(0, 0);
    window->resize(1180, 700);
    window->show();
    ok &= QTest::qWaitForWindowExposed(window);
    window->view()->selectionModel()->select(window->model()->index(1, VCOL("discount")),
                                             QItemSelectionModel::ClearAndSelect);
    window->save_now();
    ok &= save(window, out, "window_offers.png");

    window->calc_bridge()->open_calc(1, QStringLiteral("company"));
    calc::CalcDialog* calc = window->calc_bridge()->dialog();
    ok &= QTest::qWaitForWindowExposed(calc);
    QTest::qWait(100);
    if (auto* box = calc->findChild<QLineEdit*>(QStringLiteral("amount_shangye"))) {
        box->setFocus();
        QTest::keyClicks(box, QStringLiteral("3800"));
    }
    QTest::qWait(100);
    {
        const QImage left = window->grab().toImage();
        const QImage right = calc->grab().toImage();
        QImage both(left.width() + 8 + right.width(), std::max(left.height(), right.height()), QImage::Format_RGB32);
        both.fill(QColor("#3c3f44"));
        QPainter p(&both);
        p.drawImage(0, 0, left);
        p.drawImage(left.width() + 8, 0, right);
        p.end();
        ok &= write_shot(both, out, "window_with_calc.png");
    }
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        ok &= write_shot(window->screen()->grabWindow(0).toImage(), out, "screen.png");

    {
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
    auto* narrow = new QuoteWindow(dir);
    narrow->resize(760, 520);
    narrow->show();
    ok &= QTest::qWaitForWindowExposed(narrow);
    ok &= save(narrow, out, "window_narrow.png");
    narrow->close();
    QApplication::processEvents();
    return ok ? 0 : 1;
}
