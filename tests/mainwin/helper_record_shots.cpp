// Renders the record windows offscreen and writes PNGs into the folder named
// on the command line: a record's attachment window (pictures, a damaged
// picture, files, a missing file, notes), the search window with hits on two
// sheets, the profit window and its month history.

#include "mainwin/attachments.h"
#include "mainwin/profit.h"
#include "mainwin/records_model.h"
#include "mainwin/search.h"

#include "support_table.h"
#include "../quote/support_quote.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPainter>

#include <cstdio>

using namespace mainwin;
using test_support::fields;

namespace {

// Runs five rounds of events so that pending layout and painting are done before the grab. The
// result goes back to main, which turns a failed write into the exit code.
bool save(QWidget* w, const QString& dir, const char* name)
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const QString path = QDir(dir).filePath(QString::fromLatin1(name));
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// The pen and the margins scale with the size, so the shape looks alike in large and small
// pictures. For 4000x3000 the pen is 100 wide and the ellipse is inset by 800 at the sides and 600
// at top and bottom. The suffix in the name picks the image format.
QString picture(const QString& dir, const QString& name, QColor color, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QPainter p(&image);
    p.setPen(QPen(Qt::white, size.width() / 40));
    p.drawEllipse(QRect(QPoint(0, 0), size).adjusted(size.width() / 5, size.height() / 5, -size.width() / 5, -size.height() / 5));
    // The painter must let go of the image before it is saved.
    p.end();
    const QString path = QDir(dir).filePath(name);
    image.save(path);
    return path;
}

// The bytes need not fit the suffix, which is how a .jpg that cannot be decoded is made below.
QString file(const QString& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(dir).filePath(name);
    test_support::write_bytes(path, bytes);
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt chooses its platform plugin while QApplication is constructed, so this has to come first.
    test_support::shots_platform();
    QApplication app(argc, argv);
    const QString out = test_support::start_shots(app, argc, argv);
    if (out.isEmpty())
        return 2;

    test_support::TableLedger ledger;
    QTemporaryDir outside;
    const qint64 sheet = ledger.first_sheet();
    storage::rename_sheet(sheet, QStringLiteral("车险"));
    const qint64 group = storage::create_sheet(QStringLiteral("团单"));
    const QDate today = QDate::currentDate();
    // Dates count back from today, so the records stay recent whenever the program runs. Months
    // and days have no leading zero, as in 2026-3-7.
    auto day = [&](int back) { return today.addDays(-back).toString(QStringLiteral("yyyy-M-d")); };
    const qint64 first = storage::insert_row(fields({ { "record_date", day(0) }, { "customer", "张三" }, { "car_owner", "张三" },
                                                      { "plate_no", "沪A12345" }, { "channel", "平安直营" },
                                                      { "channel_settle", 3200 }, { "customer_settle", 2500 }, { "profit", 700 },
                                                      { "remark", "续保，老客户" } }),
                                             sheet);
    storage::insert_row(fields({ { "record_date", day(3) }, { "customer", "张伟" }, { "plate_no", "沪B88888" },
                                 { "channel_settle", 1800 }, { "customer_settle", 2100 }, { "profit", -300 } }),
                        sheet);
    storage::insert_row(fields({ { "record_date", day(40) }, { "customer", "李四" }, { "profit", 1250.5 } }), sheet);
    // This date is text that the yyyy-M-d form does not cover, so the profit windows also meet a
    // record with no readable month.
    storage::insert_row(fields({ { "record_date", "三月七号" }, { "customer", "王五" }, { "profit", 88 } }), sheet);
    // Fourteen records, one for each month from 2 to 15 months back, with profits from 200 to
    // 1500. addMonths falls back to the last day of a shorter month, so no month is skipped.
    for (int m = 2; m < 16; ++m)
        storage::insert_row(fields({ { "record_date", today.addMonths(-m).toString(QStringLiteral("yyyy-M-d")) },
                                     { "customer", QStringLiteral("客户%1").arg(m) }, { "profit", 100 * m } }),
                            sheet);
    // Together with the two customers on the first sheet whose names start with the same
    // character, this one gives the search below hits on both sheets.
    storage::insert_row(fields({ { "record_date", day(1) }, { "customer", "张飞" }, { "profit", 520 } }), group);
    storage::set_row_colors({ first }, QStringLiteral("#fff3b0"));

    QWidget host;
    host.resize(1000, 700);
    const StoreCalls calls(std::make_shared<storage::LocalStore>(), {});
    auto* model = new RecordModel(sheet, calls, &host);
    WindowContext context { calls, storage::Session(), model, nullptr, &host, {}, [] { return storage::fetch_sheets(); } };
    // Assigned after the context is built. The host window is passed as parent to both this and
    // the model.
    context.attachments = new AttachmentWindows(*model, &host);

    const QString dir = outside.path();
    add_files(*model, 0,
              { picture(dir, QStringLiteral("行驶证.jpg"), QColor(70, 130, 180), QSize(4000, 3000)),
                picture(dir, QStringLiteral("车头照片.png"), QColor(200, 120, 60), QSize(800, 1200)),
                file(dir, QStringLiteral("坏图.jpg"), "not a picture"),
                file(dir, QStringLiteral("2026年10月交强险保单扫描件.pdf"), "%PDF-1.4"),
                file(dir, QStringLiteral("报价.xlsx"), "xlsx"), file(dir, QStringLiteral("录像.mp4"), "mp4") });
    // The stored entries are read back, extended and saved as one list, so the files added above
    // stay in it.
    storage::AttachmentList entries = model->entries_at(0);
    entries.push_back({ "txt", "保单号 PDAA202631000000123\n付款：月底前转账\n开票：公司抬头" });
    // Markup in a note, to show whether it appears as typed.
    entries.push_back({ "txt", "<b>客户说周五来取</b>" });
    // No such file is created here, so this entry stands for the missing one.
    entries.push_back({ "file", "2026-01月/不在了/丢了的合同.docx" });
    save_entries(*model, model->record_id(0), entries);

    open_attachment_dialog(context, 0);
    auto* attach = dynamic_cast<AttachmentDialog*>(context.attachments->view_of(model->record_id(0)));
    attach->list()->item(0)->setSelected(true);
    // Previews finish through the event loop. The cap of 1000 turns keeps one that never finishes
    // from hanging the program; the picture is then taken as it stands.
    for (int turn = 0; attach->previews_pending() && turn < 1000; ++turn)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    bool ok = save(attach, out, "attach_window.png");

    SearchDialog search(calls.store(), storage::fetch_sheets(), std::nullopt, {}, &host);
    search.show();
    search.keyword_input()->setText(QStringLiteral("张"));
    search.run();
    // save stands left of && so that it runs even after an earlier picture failed.
    ok = save(&search, out, "search_window.png") && ok;

    ProfitDialog profit(model, &host);
    profit.show();
    ok = save(&profit, out, "profit_window.png") && ok;
    // The button is found by its visible label, so a change of that text must be made here too.
    // The click comes before month_window() is used below.
    for (QPushButton* b : profit.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("查看历史月利润"))
            b->click();
    ok = save(profit.month_window(), out, "profit_months.png") && ok;
    return ok ? 0 : 1;
}
