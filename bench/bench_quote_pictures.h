/*
 * Paints synthetic quote sheets and pairs each picture with the amounts and total that a reading
 * of it has to yield. A case fills a Sheet with text items, through table() or one by one, and may
 * set hooks such as grid() or stamp() that paint below or above the text. draw() turns the Sheet
 * into an image, which photographed() or faxed() may then degrade before make_case() joins it to
 * the expected values. Positions are in text heights up to the moment of drawing, so one layout
 * scales with px. The expected strings are written by hand beside the drawn ones, so a change to a
 * drawn amount must be made in both places.
 */
#pragma once
// Quote pictures for the recognition benchmark only, drawn apart from the
// test pictures (other fonts, free placement, colours, stamps, bubbles,
// photo and fax effects), so that the reading rules are measured on
// layouts they were not written against.

#include "../tests/calc/support_quote_images.h"

#include <QLinearGradient>
#include <QPainterPath>

#include <functional>

namespace bench {

// One run of text on a sheet. The cases fill it by position, so the order of the fields matters:
// text, x, y, size, colour, bold.
struct Item {
    QString text;
    double x, y; // in text heights from the top left, y the baseline
    double size = 1; // times the page's text height
    QColor color = QColor(0x1f, 0x1f, 0x1f);
    bool bold = false;
};

// A page before it is drawn. Width and height are multiples of px: the defaults give 34 * 18 = 612
// by 20 * 18 = 360 pixels. Changing px alone enlarges page and text together and keeps the layout.
struct Sheet {
    int px = 18;
    double width = 34, height = 20; // in text heights
    QColor paper = Qt::white;
    // Qt substitutes another font when this family is not installed, so the pictures depend on the
    // fonts of the machine.
    QString family = QStringLiteral("Noto Serif CJK SC");
    std::vector<Item> items;
    // Drawn before the text (boxes, bubbles), after (stamps), both in pixels.
    std::function<void(QPainter&, int px)> under, over;
};

// Paints in a fixed order: paper, under(), the items in list order, over(). Later paint covers
// earlier paint, which is why boxes belong in under() and stamps in over(). Both hooks may be left
// empty.
inline QImage draw(const Sheet& sheet)
{
    const int px = sheet.px;
    QImage image(int(sheet.width * px), int(sheet.height * px), QImage::Format_RGB32);
    image.fill(sheet.paper);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The hook paints with the same painter as the text. A pen or font it leaves behind is
    // replaced for each item, but a changed transform would move the text too, so a hook has to
    // restore that.
    if (sheet.under)
        sheet.under(painter, px);
    for (const Item& item : sheet.items) {
        QFont font(sheet.family);
        // Rounded to whole pixels and held at 6 or more, since a pixel size must be positive. With
        // px 12 and size 0.9 this gives 10.8, so 11 pixels.
        font.setPixelSize(std::max(6, int(std::lround(px * item.size))));
        font.setBold(item.bold);
        painter.setFont(font);
        painter.setPen(item.color);
        // drawText() with a point takes the left end of the baseline, so the glyphs rise above y.
        // An item at y = 0 would fall mostly off the page.
        painter.drawText(QPointF(item.x * px, item.y * px), item.text);
    }
    if (sheet.over)
        sheet.over(painter, px);
    // Painting has to be finished before the image is handed on.
    painter.end();
    return image;
}

// Rows of cells at column positions (in text heights), from `top`, `pitch` apart.
inline void table(Sheet& sheet, const std::vector<double>& columns, const QStringList& rows, double top, double pitch,
                  double size = 1)
{
    // The first row's baseline, not its upper edge; grid() takes the same top and pitch and works
    // out its lines from that.
    double y = top;
    for (const QString& row : rows) {
        // Empty parts are kept by split(), so "车船税||360.00" gives three cells and the amount lands
        // in the third column.
        const QStringList cells = row.split(QLatin1Char('|'));
        // Cells beyond the last column are dropped, and a row with fewer cells leaves the
        // remaining columns blank.
        for (qsizetype i = 0; i < cells.size() && size_t(i) < columns.size(); ++i)
            if (!cells[i].isEmpty())
                sheet.items.push_back({ cells[i], columns[size_t(i)], y, size });
        y += pitch;
    }
}

// Ruled grid over a table drawn by table().
inline std::function<void(QPainter&, int)> grid(const std::vector<double>& columns, double right, double top,
                                                double pitch, int rows)
{
    // Captures by value, because the function is kept in the Sheet and runs later in draw(), when
    // the arguments may be gone. The columns must not be empty, as front() is read; rows has to
    // equal the number of rows given to table(), heading included.
    return [=](QPainter& p, int px) {
        p.setPen(QPen(QColor(0x70, 0x70, 0x70), 1));
        // Puts the upper rule above the first baseline and the next one just below it. With top
        // 6.5 and pitch 1.6 the rules fall at 6.5 - 1.52 + 0.15 = 5.13 and at 6.73, around the
        // baseline at 6.5.
        const double y0 = (top - 0.95 * pitch + 0.15) * px;
        // Runs to rows inclusive, since a table of 8 rows needs 9 horizontal lines.
        for (int r = 0; r <= rows; ++r)
            p.drawLine(QPointF((columns.front() - 0.4) * px, y0 + r * pitch * px), QPointF(right * px, y0 + r * pitch * px));
        // The lines stand 0.4 text heights left of each column's text, so they do not touch it;
        // the right border is drawn separately below.
        for (double c : columns)
            p.drawLine(QPointF((c - 0.4) * px, y0), QPointF((c - 0.4) * px, y0 + rows * pitch * px));
        p.drawLine(QPointF(right * px, y0), QPointF(right * px, y0 + rows * pitch * px));
    };
}

// A red company stamp: a ring with its name along the top and a star.
inline std::function<void(QPainter&, int)> stamp(double cx, double cy, double radius, const QString& name)
{
    return [=](QPainter& p, int px) {
        // The alpha of 190 lets the text below show through the stamp instead of wiping it out.
        const QColor red(0xd8, 0x1e, 0x1e, 190);
        p.setPen(QPen(red, std::max(2, px / 6)));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(cx * px, cy * px), radius * px, radius * px);
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        font.setPixelSize(int(px * radius * 0.32));
        font.setBold(true);
        p.setFont(font);
        const int n = int(name.size());
        for (int i = 0; i < n; ++i) {
            // Spreads the characters over 120 degrees centred on the top of the ring, which is -90
            // degrees because y grows downwards. For 14 characters the first sits at -150 + 120 *
            // 0.5 / 14, about -145.7, and the last at about -34.3. An empty name skips the loop,
            // so n is not a divisor of zero.
            const double a = (-150 + 120.0 * (i + 0.5) / n) * M_PI / 180;
            // Saved and restored around each character, or the shifts and turns would add up from
            // one to the next.
            p.save();
            p.translate(cx * px + std::cos(a) * radius * px * 0.72, cy * px + std::sin(a) * radius * px * 0.72);
            // Adding 90 makes a character at the top upright and tilts those on either side so
            // that their feet point to the centre.
            p.rotate(a * 180 / M_PI + 90);
            // Moves the character half its size left and down, so that it is roughly centred on
            // its place on the ring. mid(i, 1) takes one UTF-16 unit, so the name must hold no
            // characters that need a surrogate pair.
            p.drawText(QPointF(-font.pixelSize() / 2.0, font.pixelSize() / 2.0), name.mid(i, 1));
            p.restore();
        }
        font.setPixelSize(int(px * radius * 0.6));
        p.setFont(font);
        p.drawText(QPointF((cx - radius * 0.3) * px, (cy + radius * 0.25) * px), QStringLiteral("★"));
    };
}

// The picture photographed: a perspective turn, soft focus, light falling
// off and grain.
inline QImage photographed(const QImage& image, double degrees, double keystone)
{
    QTransform turn;
    turn.rotate(degrees);
    // The alpha channel keeps the corners opened by the rotation transparent, so the background
    // filled in below shows there. The turned image is larger than the original, because it holds
    // the whole rotated rectangle; the sizes below are taken from it.
    QImage turned = image.convertToFormat(QImage::Format_ARGB32).transformed(turn, Qt::SmoothTransformation);
    const QPolygonF from { { 0, 0 }, { double(turned.width()), 0 }, { double(turned.width()), double(turned.height()) },
                           { 0, double(turned.height()) } };
    // The share of the width by which the upper edge is drawn in on each side. At 0.04 a width of
    // 1000 loses 40 pixels left and right, leaving an upper edge of 920, while the lower edge
    // keeps its length. It must stay below 0.5, where the two upper corners would meet.
    const double k = keystone * turned.width();
    const QPolygonF to { { k, 0 }, { turned.width() - k, 0 }, { double(turned.width()), double(turned.height()) },
                         { 0, double(turned.height()) } };
    QTransform warp;
    QTransform::quadToQuad(from, to, warp);
    QImage sheet(turned.size(), QImage::Format_RGB32);
    // Fills what the warped page leaves uncovered, like a table top around the paper.
    sheet.fill(QColor(0x9a, 0x93, 0x88));
    {
        // The inner block ends this painter before the finished sheet is read for the blur.
        QPainter p(&sheet);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setTransform(warp);
        p.drawImage(0, 0, turned);
    }
    // Scaling down to 0.6 and back up loses fine detail, which gives the soft focus. The grain is
    // added after this step, or the scaling would smooth it away as well.
    const QImage soft = test_support::scaled(test_support::scaled(sheet, 0.6), 1 / 0.6);
    return test_support::grey_noise(test_support::shadowed(soft, 0.65), 12);
}

// A fax: coarse, black and white with speckles, lines a little ragged.
inline QImage faxed(const QImage& image)
{
    const QImage coarse = test_support::scaled(test_support::scaled(image, 0.75), 1 / 0.75);
    // The loop below treats a scan line as an array of QRgb, which needs a format of 32 bits per
    // pixel.
    QImage out = coarse.convertToFormat(QImage::Format_RGB32);
    // A fixed seed gives the same speckles and line shifts in each run, so results can be
    // compared. The numbers are drawn in a set order, one per line and then one per pixel; an
    // extra draw would change the picture.
    QRandomGenerator random(23);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        // A copy of the line, because it is overwritten in place: with a shift of -1, pixel x
        // reads x - 1, which has already been replaced.
        const std::vector<QRgb> source(line, line + out.width());
        // One shift of -1, 0 or 1 pixel for the whole line, which frays the vertical strokes.
        const int shift = int(random.bounded(3)) - 1;
        for (int x = 0; x < out.width(); ++x) {
            // The clamp repeats the edge pixel where the shift points outside the line.
            const int g = qGray(source[size_t(std::clamp(x + shift, 0, out.width() - 1))]);
            const bool speck = random.bounded(1000) < 4;
            // A speckle, about 4 pixels in 1000, inverts the result. Grey 100 is below 175 and
            // turns black, or white with a speckle; grey 200 turns white, or black with a speckle.
            const int v = (g < 175) != speck ? 0 : 255;
            line[x] = qRgb(v, v, v);
        }
    }
    return out;
}

// A picture and what reading it must give (owner and plate are not judged).
struct Case {
    test_support::QuoteLayout truth;
    QImage picture;
};

// The layout is filled by position, so its field order is relied on here. extras takes the
// premiums of further products that have no entry of their own in amounts.
inline Case make_case(const QString& name, const QImage& picture, std::map<QString, QString> amounts, const QString& total,
                      const QStringList& extras = {})
{
    return { { name, {}, std::move(amounts), {}, {}, total, extras }, picture };
}

inline std::vector<Case> unseen_cases()
{
    // The literals hold UTF-8 bytes and go through fromUtf8() to become text. Expected amounts
    // drop the thousands separators and ¥ signs but keep the decimals as drawn: "¥2,204.60" is
    // expected as "2204.60", and "交强险 950" as "950".
    const auto q = [](const char* text) { return QString::fromUtf8(text); };
    using test_support::amounts_of;
    std::vector<Case> cases;

    { // 1. Printed table with 险种/保险金额/保费 and 商业险合计.
        // The expected 商业险 amount is the subtotal row, not one of its parts: 1,688.21 + 1,203.55 +
        // 38.40 = 2,930.16. The insured sums in the middle column are larger than the premiums and
        // must not be taken for them.
        Sheet s;
        s.width = 36, s.height = 19;
        s.items.push_back({ q("中国人民财产保险股份有限公司 机动车保险报价单"), 2, 2, 1.1, Qt::black, true });
        s.items.push_back({ q("被保险人：刘建国      号牌号码：苏A3K9X2"), 2, 4 });
        const std::vector<double> cols { 2, 14, 25 };
        table(s, cols, { q("险种|保险金额/责任限额|保费"), q("机动车损失保险|126,800.00|1,688.21"), q("第三者责任保险|2,000,000.00|1,203.55"),
                         q("车上人员责任险(司机)|20,000.00|38.40"), q("商业险合计||2,930.16"), q("交强险|200,000.00|950.00"),
                         q("车船税||360.00"), q("保费合计||4,240.16") },
              6.5, 1.6);
        s.under = grid(cols, 33, 6.5, 1.6, 8);
        cases.push_back(make_case(q("printed table 商业险合计"), draw(s),
                          amounts_of({ { "shangye", "2930.16" }, { "qiang", "950.00" }, { "cheshui", "360.00" } }), q("4240.16") ));
    }
    { // 2. "交强险+车船税" on one line, "A+B" amounts.
        // One row carries two kinds and two premiums, which have to be split in the same order:
        // 855.00 to 交强险 and 420.00 to 车船税.
        Sheet s;
        s.width = 34, s.height = 13;
        s.items.push_back({ q("太平洋保险 续保报价"), 2, 2, 1.1, Qt::black, true });
        s.items.push_back({ q("车主 王海燕    车牌 浙A·6M2P8"), 2, 3.8 });
        table(s, { 2, 13, 22 }, { q("项目|保额|保费"), q("交强险+车船税|122,000.00|855.00+420.00"), q("商业险|1,560,000.00|3,310.45"),
                                 q("合计||4,585.45") },
              6, 1.7);
        cases.push_back(make_case(q("交强险+车船税 line"), draw(s),
                          amounts_of({ { "qiang", "855.00" }, { "cheshui", "420.00" }, { "shangye", "3310.45" } }), q("4585.45") ));
    }
    { // 3. NCD and 折扣系数 lines beside the premiums.
        // The coefficients stand in a column of their own between kind and premium, so in
        // "商业险|0.595|2,486.30" the first number after the name is the wrong one.
        Sheet s;
        s.width = 34, s.height = 15;
        s.items.push_back({ q("平安产险 车险报价单"), 2, 2, 1.1, Qt::black, true });
        table(s, { 2, 12, 21 }, { q("险别|系数|保费"), q("NCD系数|0.70|"), q("自主定价系数|0.85|"), q("交强险|0.90|855.00"),
                                 q("商业险|0.595|2,486.30"), q("车船税||300.00"), q("折扣系数 0.85  返佣 1%||"), q("总保费||3,641.30") },
              4.5, 1.55);
        cases.push_back(make_case(q("NCD and 折扣系数 lines"), draw(s),
                          amounts_of({ { "qiang", "855.00" }, { "shangye", "2486.30" }, { "cheshui", "300.00" } }), q("3641.30") ));
    }
    { // 4. Stamp over the right column.
        Sheet s;
        s.width = 32, s.height = 15;
        s.items.push_back({ q("中华联合财产保险 报价确认"), 2, 2, 1.1, Qt::black, true });
        s.items.push_back({ q("被保险人：赵敏"), 2, 3.8 });
        table(s, { 2, 13, 22 }, { q("险种|保额|保费(元)"), q("交强险|200,000|950.00"), q("车辆损失险|98,000|1,420.60"),
                                 q("三者险|1,500,000|1,036.80"), q("商业险小计||2,457.40"), q("车船税||420.00"), q("合计||3,827.40") },
              5.8, 1.6);
        // The ring reaches from x 20.9 to 27.1 and from y 7.4 to 13.6, and so lies over the
        // premiums that start at x 22.
        s.over = stamp(24, 10.5, 3.1, q("中华联合财产保险股份有限公司"));
        cases.push_back(make_case(q("stamp over the premiums"), draw(s),
                          amounts_of({ { "qiang", "950.00" }, { "shangye", "2457.40" }, { "cheshui", "420.00" } }), q("3827.40") ));
    }
    { // 5. Chat bubbles.
        Sheet s;
        s.px = 22;
        s.width = 22, s.height = 22;
        s.paper = QColor(0xed, 0xed, 0xed);
        s.family = QStringLiteral("Noto Sans CJK SC");
        // The boxes are placed by hand around the messages below: the green one spans y 1 to 13.5
        // for lines at 2.4 to 11.4, the white one 14.5 to 20.5 for lines at 16.3 and 18.6. Moving
        // a message means moving its box.
        s.under = [](QPainter& p, int px) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x95, 0xec, 0x69));
            p.drawRoundedRect(QRectF(5 * px, 1 * px, 16 * px, 12.5 * px), px / 2, px / 2);
            p.setBrush(Qt::white);
            p.drawRoundedRect(QRectF(1 * px, 14.5 * px, 15 * px, 6 * px), px / 2, px / 2);
        };
        for (const auto& [t, y] : std::vector<std::pair<const char*, double>> {
                 { "人保 今年报价：", 2.4 }, { "交强险 950", 4.2 }, { "商业险 2863.25", 6.0 }, { "车船税 360", 7.8 },
                 { "驾乘意外 150", 9.6 }, { "一共 4323.25", 11.4 } })
            s.items.push_back({ q(t), 6, y });
        // The reply names 商业险 without an amount, and the next line gives a percentage; neither may
        // replace the 2863.25 above.
        s.items.push_back({ q("好的，商业险能再便宜点吗"), 2, 16.3 });
        s.items.push_back({ q("返点按 30% 算"), 2, 18.6 });
        cases.push_back(make_case(q("chat bubbles"), draw(s),
                          amounts_of({ { "qiang", "950" }, { "shangye", "2863.25" }, { "cheshui", "360" }, { "feiche", "150" } }),
                          QString() ));
    }
    { // 6. Angled phone photo of a printed sheet.
        Sheet s;
        s.width = 34, s.height = 17;
        s.items.push_back({ q("大地保险 机动车辆保险报价"), 2, 2, 1.1, Qt::black, true });
        s.items.push_back({ q("车主：孙晓东  车牌号：鲁B·7Q3K6"), 2, 3.8 });
        const std::vector<double> cols { 2, 13, 23 };
        table(s, cols, { q("险种|保险金额|保费"), q("交强险|200,000.00|950.00"), q("车船税||360.00"), q("商业险|1,300,000.00|2,718.90"),
                         q("驾乘意外险|50,000.00|100.00"), q("合计||4,128.90") },
              6.2, 1.7);
        s.under = grid(cols, 32, 6.2, 1.7, 6);
        // The sheet is drawn flat with its grid and then turned 2.5 degrees anticlockwise, with
        // the upper edge drawn in by 4 % on each side, so rules and text are distorted together.
        cases.push_back(make_case(q("angled phone photo"), photographed(draw(s), -2.5, 0.04),
                          amounts_of({ { "qiang", "950.00" }, { "cheshui", "360.00" }, { "shangye", "2718.90" }, { "feiche", "100.00" } }),
                          q("4128.90") ));
    }
    { // 7. Fax-like scan.
        Sheet s;
        s.width = 34, s.height = 16;
        s.family = QStringLiteral("Noto Sans CJK SC");
        s.items.push_back({ q("阳光财险  报价传真"), 2, 2, 1.1, Qt::black, true });
        s.items.push_back({ q("投保人：钱立新"), 2, 3.8 });
        table(s, { 2, 13, 23 }, { q("险种|限额|保费"), q("交强险|200000|855.00"), q("商业险|1000000|2,145.70"), q("车船税||300.00"),
                                 q("合计||3,300.70") },
              6, 1.8);
        // The insured sums here have no separators or decimals, unlike the premiums beside them,
        // and the effect leaves pure black and white.
        cases.push_back(make_case(q("fax-like scan"), faxed(draw(s)),
                          amounts_of({ { "qiang", "855.00" }, { "shangye", "2145.70" }, { "cheshui", "300.00" } }), q("3300.70") ));
    }
    { // 8. A 150-dpi page: a whole A4 sheet, 12-px text.
        Sheet s;
        s.px = 12;
        // 103 * 12 = 1236 by 146 * 12 = 1752 pixels, close to A4 at 150 dpi, so the text is small
        // against the page.
        s.width = 103, s.height = 146;
        s.family = QStringLiteral("Noto Sans CJK SC");
        s.items.push_back({ q("中国太平洋财产保险股份有限公司"), 30, 8, 1.6, Qt::black, true });
        s.items.push_back({ q("机动车辆保险投保单（报价）"), 34, 11, 1.3, Qt::black, true });
        s.items.push_back({ q("投保人：周海波    被保险人：周海波    号牌号码：沪C·52K81"), 8, 16 });
        s.items.push_back({ q("厂牌型号：别克GL8 2.0T    使用性质：家庭自用    初次登记日期：2021-06-18"), 8, 18.5 });
        const std::vector<double> cols { 8, 40, 66 };
        table(s, cols, { q("承保险种|保险金额/责任限额(元)|保险费(元)"), q("机动车损失保险|210,600.00|2,915.44"),
                         q("机动车第三者责任保险|3,000,000.00|1,436.18"), q("机动车车上人员责任保险(司机)|50,000.00|67.20"),
                         q("机动车车上人员责任保险(乘客)|50,000.00/座×6座|171.60"), q("商业险合计||4,590.42"),
                         q("机动车交通事故责任强制保险|200,000.00|1,100.00"), q("代收车船税||420.00") },
              24, 2.4);
        s.under = grid(cols, 92, 24, 2.4, 8);
        // The total stands outside the table, first in Chinese numerals and then in digits; both
        // say 6,110.42.
        s.items.push_back({ q("保费合计（大写）：人民币陆仟壹佰壹拾元肆角贰分   （小写）：¥6,110.42"), 8, 46 });
        // Fourteen lines of small print without amounts, from y 52 to 80.6, fill the page with
        // text that must add nothing to the result.
        for (int i = 0; i < 14; ++i)
            s.items.push_back({ q("特别约定：本报价仅供参考，以保险公司最终核保为准。投保人应如实告知重要事项，保险期间自约定起保日零时起。"), 8,
                                52 + 2.2 * i, 0.9, QColor(0x44, 0x44, 0x44) });
        cases.push_back(make_case(q("150-dpi page"), draw(s),
                          amounts_of({ { "shangye", "4590.42" }, { "qiang", "1100.00" }, { "cheshui", "420.00" } }), q("6110.42") ));
    }
    { // 9. 10-px text screenshot.
        Sheet s;
        s.px = 10;
        s.width = 40, s.height = 16;
        s.family = QStringLiteral("Noto Sans CJK SC");
        s.items.push_back({ q("人保财险 报价"), 2, 2, 1.2, Qt::black, true });
        // The rate column comes after the premium here, so the last number in a row is a
        // percentage and not the amount.
        table(s, { 2, 14, 24 }, { q("险种|保费|费率"), q("交强险|¥855.00|4%"), q("商业险|¥2,204.60|28%"), q("车船税|¥360.00|"),
                                 q("合计|¥3,419.60|") },
              4.5, 1.8);
        cases.push_back(make_case(q("10-px screenshot"), draw(s),
                          amounts_of({ { "qiang", "855.00" }, { "shangye", "2204.60" }, { "cheshui", "360.00" } }), q("3419.60") ));
    }
    { // 10. 12-px text with ¥ signs.
        Sheet s;
        s.px = 12;
        s.width = 38, s.height = 14;
        s.family = QStringLiteral("Noto Sans CJK SC");
        table(s, { 2, 15 }, { q("交强险|¥950.00"), q("车船税|¥420.00"), q("商业险|¥3,118.75"), q("驾意险|¥200.00"),
                             q("合计|¥4,688.75") },
              2, 2);
        cases.push_back(make_case(q("12-px ¥ amounts"), draw(s),
                          amounts_of({ { "qiang", "950.00" }, { "cheshui", "420.00" }, { "shangye", "3118.75" }, { "feiche", "200.00" } }),
                          q("4688.75") ));
    }
    { // 11. Dark-mode screenshot.
        Sheet s;
        s.px = 20;
        s.width = 22, s.height = 16;
        s.paper = QColor(0x1e, 0x1e, 0x1e);
        s.family = QStringLiteral("Noto Sans CJK SC");
        // The items need an explicit colour, as the default dark text would hardly show on this
        // paper.
        const QColor light(0xe6, 0xe6, 0xe6);
        s.items.push_back({ q("车险报价（华安保险）"), 1.5, 2, 1.1, light, true });
        for (const auto& [t, y] : std::vector<std::pair<const char*, double>> {
                 { "交强险：855.00", 4.5 }, { "车船税：300.00", 6.5 }, { "商业险：2,630.40", 8.5 }, { "意外险：120.00", 10.5 },
                 { "合计：3,905.40", 13 } })
            s.items.push_back({ q(t), 1.5, y, 1, light });
        cases.push_back(make_case(q("dark mode"), draw(s),
                          amounts_of({ { "qiang", "855.00" }, { "cheshui", "300.00" }, { "shangye", "2630.40" }, { "feiche", "120.00" } }),
                          q("3905.40") ));
    }
    { // 12. Card layout: the kind alone, the premium two lines below.
        Sheet s;
        s.px = 22;
        s.width = 18, s.height = 30;
        s.paper = QColor(0xf2, 0xf3, 0xf5);
        s.family = QStringLiteral("Noto Sans CJK SC");
        s.under = [](QPainter& p, int px) {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            // The cards start at y 3, 11 and 19 and are 7 high. The text loop below uses the same
            // step of 8, so the two must change together.
            for (int i = 0; i < 3; ++i)
                p.drawRoundedRect(QRectF(1 * px, (3 + 8 * i) * px, 16 * px, 7 * px), px / 2, px / 2);
        };
        s.items.push_back({ q("永诚保险 报价"), 1.5, 1.8, 1.1, Qt::black, true });
        const char* kinds[] = { "交强险", "商业险", "车船税" };
        const char* sums[] = { "¥950.00", "¥3,026.10", "¥360.00" };
        const char* covers[] = { "保额 20万", "保额 150万", "按年缴纳" };
        for (int i = 0; i < 3; ++i) {
            s.items.push_back({ q(kinds[i]), 2, 5.0 + 8 * i, 1.1, Qt::black, true });
            s.items.push_back({ q(covers[i]), 2, 6.8 + 8.0 * i, 0.8, QColor(0x88, 0x88, 0x88) });
            // The premium stands 3.8 text heights under its kind with the cover line between them,
            // so name and amount do not share a line. For 商业险 (i = 1) the name is at y 13 and the
            // amount at 16.8.
            s.items.push_back({ q("保费 ") + q(sums[i]), 2, 8.8 + 8.0 * i, 1, QColor(0xe0, 0x4a, 0x1a) });
        }
        cases.push_back(make_case(q("card layout"), draw(s),
                          amounts_of({ { "qiang", "950.00" }, { "shangye", "3026.10" }, { "cheshui", "360.00" } }), QString() ));
    }
    { // 13. 上年/本年 columns.
        Sheet s;
        s.width = 34, s.height = 13;
        s.items.push_back({ q("国寿财险 续保对比"), 2, 2, 1.1, Qt::black, true });
        // Both premium columns are complete and add up, so the sums cannot tell them apart; the
        // heading decides. This year's column gives 855.00 + 2,978.30 + 360.00 = 4,193.30.
        table(s, { 2, 13, 23 }, { q("险种|上年保费|本年保费"), q("交强险|950.00|855.00"), q("商业险|3,420.00|2,978.30"), q("车船税|360.00|360.00"),
                                 q("合计|4,730.00|4,193.30") },
              4.5, 1.7);
        cases.push_back(make_case(q("上年/本年 columns"), draw(s),
                          amounts_of({ { "qiang", "855.00" }, { "shangye", "2978.30" }, { "cheshui", "360.00" } }), q("4193.30") ));
    }
    { // 14. 本年 column first, then 上年.
        Sheet s;
        s.width = 36, s.height = 12;
        s.family = QStringLiteral("Noto Sans CJK SC");
        // The same headings in the opposite order, so a rule that takes the last column fails
        // here, just as one that takes the first fails in the case before.
        table(s, { 2, 12, 22 }, { q("险种|本年保费|上年保费"), q("交强险|855.00|950.00"), q("商业险|2,611.80|3,010.20"), q("合计|3,466.80|3,960.20") },
              2.5, 1.7);
        cases.push_back(make_case(q("本年 before 上年"), draw(s), amounts_of({ { "qiang", "855.00" }, { "shangye", "2611.80" } }), q("3466.80") ));
    }
    { // 15. Total line across the table, 大写 and 小写.
        Sheet s;
        s.width = 40, s.height = 13;
        s.items.push_back({ q("天安财险 报价单"), 2, 2, 1.1, Qt::black, true });
        table(s, { 2, 14, 26 }, { q("险种|保额|保费"), q("交强险|200,000|950.00"), q("车船税||420.00"), q("商业险|1,000,000|3,773.97") },
              4.5, 1.7);
        // The total is a single item across the columns, so its digits do not line up with the
        // premiums above.
        s.items.push_back({ q("保费合计（大写）：人民币伍仟壹佰肆拾叁元玖角柒分    小写：5,143.97"), 2, 11.5 });
        cases.push_back(make_case(q("total line across"), draw(s),
                          amounts_of({ { "qiang", "950.00" }, { "cheshui", "420.00" }, { "shangye", "3773.97" } }), q("5143.97") ));
    }
    { // 16. Rate and rebate columns with a 1 % rebate line.
        Sheet s;
        s.width = 40, s.height = 13;
        s.family = QStringLiteral("Noto Sans CJK SC");
        // The fee column looks like money too: 25% of 2,940.00 is 735.00. The premium is the
        // column next to the name.
        table(s, { 2, 12, 21, 29 }, { q("险种|保费|手续费比例|手续费"), q("交强险|855.00|4%|34.20"), q("商业险|2,940.00|25%|735.00"),
                                     q("驾乘险|100.00|1%|1.00"), q("合计|3,895.00||") },
              2.5, 1.8);
        cases.push_back(make_case(q("rate and rebate columns"), draw(s),
                          amounts_of({ { "qiang", "855.00" }, { "shangye", "2940.00" }, { "feiche", "100.00" } }), q("3895.00") ));
    }
    { // 17. Blue heading band with white text over a light table.
        Sheet s;
        s.width = 34, s.height = 14;
        s.family = QStringLiteral("Noto Sans CJK SC");
        // The band has to be painted before the text, because the white heading shows up only
        // against it.
        s.under = [](QPainter& p, int px) { p.fillRect(QRectF(0, 0, 34 * px, 3 * px), QColor(0x1f, 0x5f, 0xbf)); };
        s.items.push_back({ q("英大泰和财险 车险报价"), 2, 2, 1.1, Qt::white, true });
        table(s, { 2, 14, 24 }, { q("险种|保额|保费"), q("交强险|20万|950.00"), q("商业险|100万|2,302.55"), q("车船税||300.00"), q("合计||3,552.55") },
              5.5, 1.7);
        cases.push_back(make_case(q("heading band"), draw(s),
                          amounts_of({ { "qiang", "950.00" }, { "shangye", "2302.55" }, { "cheshui", "300.00" } }), q("3552.55") ));
    }
    { // 18. Grey zebra table in a larger font, premium column far right.
        Sheet s;
        s.px = 24;
        s.width = 30, s.height = 12;
        s.family = QStringLiteral("Noto Sans CJK SC");
        s.under = [](QPainter& p, int px) {
            // The shaded bands lie behind rows 0, 2 and 4 of the table below. The first spans y
            // 1.7 to 3.5 around the baseline at 3, and the step of 1.8 equals the table's pitch.
            for (int r = 0; r < 5; r += 2)
                p.fillRect(QRectF(0, (1.7 + 1.8 * r) * px, 30 * px, 1.8 * px), QColor(0xe8, 0xea, 0xee));
        };
        table(s, { 1, 21 }, { q("交强险|950.00"), q("车船税|420.00"), q("商业险|2,189.64"), q("驾意险|80.00"), q("总计|3,639.64") },
              3, 1.8);
        cases.push_back(make_case(q("zebra, premium far right"), draw(s),
                          amounts_of({ { "qiang", "950.00" }, { "cheshui", "420.00" }, { "shangye", "2189.64" }, { "feiche", "80.00" } }),
                          q("3639.64") ));
    }
    { // 19. Two further non-vehicle products.
        Sheet s;
        s.width = 32, s.height = 14;
        table(s, { 2, 18 }, { q("交强险|855.00"), q("商业险|2,450.00"), q("驾乘意外险|200.00"), q("意外险(乘客)|120.00"), q("非车险|60.00"),
                             q("合计|3,685.00") },
              2, 1.8);
        // The first non-vehicle product goes under feiche and the other two go to extras. The
        // total covers the lot: 855 + 2,450 + 200 + 120 + 60 = 3,685.
        cases.push_back(make_case(q("three products"), draw(s), amounts_of({ { "qiang", "855.00" }, { "shangye", "2450.00" }, { "feiche", "200.00" } }),
                          q("3685.00"), { q("120.00"), q("60.00") } ));
    }
    { // 20. Kind sections with 小计, in serif.
        Sheet s;
        s.width = 32, s.height = 19;
        // "商业保险" is a heading without an amount; its value is the 小计 three parts further down:
        // 1,566.32 + 1,091.40 + 50.16 = 2,707.88. The 200 in "三者险(200万)" is a cover, not a
        // premium.
        table(s, { 2, 20 }, { q("交强险|950.00"), q("商业保险"), q("车损险|1,566.32"), q("三者险(200万)|1,091.40"), q("座位险|50.16"),
                             q("小计|2,707.88"), q("车船税|360.00"), q("合计|4,017.88") },
              2, 1.9);
        cases.push_back(make_case(q("sections, serif"), draw(s),
                          amounts_of({ { "qiang", "950.00" }, { "shangye", "2707.88" }, { "cheshui", "360.00" } }), q("4017.88") ));
    }
    { // 21. Inline chat text with a rate written as 点.
        Sheet s;
        s.px = 20;
        s.width = 24, s.height = 10;
        s.family = QStringLiteral("Noto Sans CJK SC");
        s.items.push_back({ q("明天到期，帮你报了个价："), 1, 2 });
        // Three kinds and their amounts share one line, with no space or colon between name and
        // number. The 18 in the next line is a rate.
        s.items.push_back({ q("强险855，商业2760.5，车船税300"), 1, 4.5 });
        s.items.push_back({ q("商业返18个点，合计3915.5"), 1, 7 });
        cases.push_back(make_case(q("chat text with 点"), draw(s), amounts_of({ { "qiang", "855" }, { "shangye", "2760.5" }, { "cheshui", "300" } }),
                          q("3915.5") ));
    }
    { // 22. A photo at an angle of a card layout with a stamp.
        Sheet s;
        s.px = 20;
        s.width = 30, s.height = 16;
        s.family = QStringLiteral("Noto Sans CJK SC");
        s.items.push_back({ q("紫金保险 报价确认单"), 2, 2, 1.1, Qt::black, true });
        table(s, { 2, 14 }, { q("交强险：|¥855.00"), q("商业险：|¥2,386.42"), q("车船税：|¥420.00"), q("总保费：|¥3,661.42") }, 5, 2.2);
        s.over = stamp(21, 10, 3, q("紫金财产保险股份有限公司"));
        // The stamp is part of the drawn sheet, so the turn, blur and grain affect it together
        // with the text.
        cases.push_back(make_case(q("photo of a stamped card"), photographed(draw(s), 1.8, 0.03),
                          amounts_of({ { "qiang", "855.00" }, { "shangye", "2386.42" }, { "cheshui", "420.00" } }), q("3661.42") ));
    }
    return cases;
}

} // namespace bench
