/*
 * Builds a filled-in quote document on disk and turns widgets into PNG files. make_offers writes
 * the header and rows as JSON, passes them through a QuoteModel for calculated values, colours and
 * pictures, and returns the folder on which a window can be opened. The quote root must be set
 * before that call, since the document's place is taken from it.
 */
#pragma once
// What the screenshot programs share: grabbing a window into a PNG and a
// document of five offers as an agent would have it after a morning of quotes.

#include "quote/quote_model.h"
#include "quote/quote_store.h"
#include "support_quote.h"

#include <QDir>
#include <QTest>
#include <QWidget>

namespace shots {

using namespace quote;

using test_support::numbered_png;
using test_support::u8;
using test_support::write_shot;

inline bool save(QWidget* w, const QString& dir, const char* name)
{
    // Waits with the event loop running, so a widget just shown or changed gets its layout and
    // paint before the grab.
    QTest::qWait(50);
    return write_shot(w->grab().toImage(), dir, name);
}

// A document of five offers, as an agent would have it after a morning of quotes.
inline QString make_offers(const QString& pictures)
{
    QuoteDocument doc = new_doc();
    doc["date"] = "2026-11-10";
    doc["customer"] = u8("张伟").toStdString();
    doc["owner"] = u8("张伟").toStdString();
    doc["car_model"] = u8("丰田凯美瑞 2.5L").toStdString();
    doc["car_plate"] = u8("粤B12345").toStdString();
    // Repeats the date, customer, owner, model and plate from above, joined by hyphens, and also
    // becomes the directory name below. A change to one of those fields has to be made here too.
    doc["folder"] = "2026-11-10-张伟-张伟-丰田凯美瑞 2.5L-粤B12345";
    struct Offer {
        const char *channel, *company, *quote, *company_discount, *discount, *remark;
    };
    // Amounts are text with thousands separators. The second offer gives the customer 1,100.00
    // against 900.00 from the company, the negative profit, and the fourth leaves the company's
    // amount empty.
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
    // The rows were written as plain JSON and not through setData, so each is recalculated here.
    // The bound 5 must match the number of offers.
    for (int r = 0; r < 5; ++r)
        model.recalc(r);
    model.set_done(2, true);
    model.set_cells_color({ { 0, "company" }, { 0, "quote" } }, QStringLiteral("#fde2e2"));
    model.set_cells_color({ { 3, "remark" } }, QStringLiteral("#fff6c2"));
    model.set_cells_color({ { 2, "remark" } }, QStringLiteral("#ddf3e0"));
    model.add_images(0, { numbered_png(pictures, 0), numbered_png(pictures, 1) });
    model.add_images(2, { numbered_png(pictures, 2) });
    QStringList many;
    // Seven pictures for the last row, after two for row 0 and one for row 2. The file name
    // depends only on the number, so the first three are written again with the same content.
    for (int i = 0; i < 7; ++i)
        many << numbered_png(pictures, i);
    model.add_images(4, many);
    save_doc(dir, doc);
    return dir;
}

} // namespace shots
