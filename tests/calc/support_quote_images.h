/*
 * Draws quote sheets as pictures and pairs them with what reading them must give. A row is one
 * string whose "|" marks split it into cells; draw_quote and draw_sheet turn such rows into an
 * image, and a QuoteLayout carries rows, look and expected values together. picture_of draws a
 * layout and then picks an ageing effect from the start of its name, so names steer the drawing.
 * The random effects use fixed seeds, so the same input gives the same grain on each run. Drawing
 * text needs a running QGuiApplication.
 */
#pragma once
// Quote pictures drawn here with Noto CJK, laid out like an insurer's quote
// sheet: a title, the identity line, then one row per kind in columns.
// Shared by the recognition tests and the recognition benchmark.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QString>
#include <QTransform>
#include <initializer_list>
#include <utility>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace test_support {

// Rows of a quote sheet; "|" separates the columns of a row.
inline QStringList quote_rows()
{
    // The empty cell in "车船税||300.00" holds the coverage column open, so 300.00 lands in the third
    // column under 保费. The total counts 950 + 300 + 2,000 + 100 = 3,350; the 1,200 and 800 rows
    // are already inside the 2,000.
    return {
        QStringLiteral("人保财险  机动车辆保险报价单"),
        QStringLiteral("被保险人：张三        车牌号：沪A12345"),
        QStringLiteral("险种|保额|保费"),
        QStringLiteral("交强险|122,000|950.00"),
        QStringLiteral("车船税||300.00"),
        QStringLiteral("车辆损失险|150,000.00|1,200.00"),
        QStringLiteral("第三者责任险|200万|800.00"),
        QStringLiteral("商业险|3,000,000|2,000.00"),
        QStringLiteral("驾乘意外险|10万|100.00"),
        QStringLiteral("合计||3,350.00"),
    };
}

// Text `pixels` high; noisy adds grain, a grey cast and JPEG artefacts.
inline QImage draw_quote(const QStringList& rows, int pixels = 18, bool noisy = false)
{
    // The widest row sets the column count, one more than its separators. Starting at 1 gives an
    // empty list a usable width too.
    qsizetype columns = 1;
    for (const QString& row : rows)
        columns = std::max(columns, row.count(QLatin1Char('|')) + 1);
    // Ten text heights per column plus two for the margins, but at least 30. Three columns at 18
    // px give 32 × 18 = 576 px; one or two columns fall back to 540.
    const int width = pixels * int(std::max<qsizetype>(30, columns * 10 + 2));
    // One line more than there are rows, which leaves room under the last baseline: ten rows at 18
    // px end at y = 360 in a picture 396 px high.
    const int height = int(rows.size() + 1) * pixels * 2;
    // A new QImage holds undefined pixels until it is filled.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // Qt silently substitutes another family when this one is not installed, and the picture then
    // looks different.
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    // A size in pixels keeps the text height independent of the screen's resolution, which a point
    // size would not.
    font.setPixelSize(pixels);
    painter.setFont(font);
    painter.setPen(QColor(0x22, 0x22, 0x22));
    // drawText with a point takes the baseline, not the top of the text, so the first row starts
    // two text heights down.
    int y = pixels * 2;
    for (const QString& row : rows) {
        // This list of cells hides the outer count of the same name, which has done its work by
        // now.
        const QStringList columns = row.split(QLatin1Char('|'));
        // Cells start at fixed offsets, at 18 px text 18, 198 and 378. Nothing clips a cell, so
        // one longer than ten text heights runs into its neighbour.
        for (int i = 0; i < columns.size(); ++i)
            painter.drawText(pixels + i * pixels * 10, y, columns[i]);
        y += pixels * 2;
    }
    // The painter has to release the image before its pixels are read and rewritten below.
    painter.end();
    if (!noisy)
        return image;
    // A fixed seed repeats the same grain, so a reading that fails can be repeated on the same
    // picture.
    QRandomGenerator random(7);
    for (int yy = 0; yy < height; ++yy) {
        for (int x = 0; x < width; ++x) {
            const QRgb c = image.pixel(x, yy);
            // Ranges from -65 to 24, so the grain darkens more than it lightens and white paper
            // turns grey.
            const int d = int(random.bounded(90)) - 65;
            // Without the clamp a bright pixel would wrap: 255 + 24 = 279 keeps only its low eight
            // bits in qRgb and comes out as 23, nearly black.
            const auto shade = [&](int v) { return std::clamp(v + d, 0, 255); };
            // One shift serves the three channels of a pixel, which keeps the grain colourless;
            // blue starts 10 lower and gives the paper a slight yellow cast.
            image.setPixel(x, yy, qRgb(shade(qRed(c)), shade(qGreen(c)), shade(qBlue(c) - 10)));
        }
    }
    return image;
}

// How a sheet is drawn beyond its rows.
struct SheetLook {
    // The layouts below fill this struct by position, as in SheetLook { 18, false, true }, so a
    // new field belongs at the end.
    int pixels = 18; // text height
    bool ruled = false; // row and column lines
    bool zebra = false; // every other row on grey
    // A cell wider than this is drawn over the next one; the sheet with two kinds per row needs 14
    // for that reason.
    int column = 10; // column width in text heights
    QColor background = Qt::white;
    QColor ink = QColor(0x22, 0x22, 0x22);
};

// The rows on a sheet as a table program draws them.
inline QImage draw_sheet(const QStringList& rows, const SheetLook& look)
{
    const int px = look.pixels;
    qsizetype columns = 1;
    for (const QString& row : rows)
        columns = std::max(columns, row.count(QLatin1Char('|')) + 1);
    // A narrow column can still hit the floor of 30: two columns of 7 at 30 px need only 16 text
    // heights, so that sheet is 900 px wide.
    const int width = px * int(std::max<qsizetype>(30, columns * look.column + 2));
    // Baselines, stripes and ruled boxes share this one step, which lets neighbouring bands meet
    // without a gap.
    const int pitch = px * 2;
    const int height = int(rows.size() + 1) * pitch;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(look.background);
    QPainter painter(&image);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(px);
    painter.setFont(font);
    int y = pitch;
    for (int r = 0; r < rows.size(); ++r) {
        // The band starts one and a half text heights above the baseline. At 18 px the first row
        // has its baseline at 36 and its band from 9 to 45.
        const int top = y - px - px / 2;
        // The stripe goes down before the text, which it would otherwise cover. Counting from
        // zero, rows 1, 3, 5 and so on are grey.
        if (look.zebra && r % 2 == 1)
            painter.fillRect(0, top, width, pitch, QColor(0xe4, 0xe8, 0xee));
        // Set again for each row, because the ruling further down leaves its grey pen in the
        // painter.
        painter.setPen(look.ink);
        const QStringList cells = rows[r].split(QLatin1Char('|'));
        for (int i = 0; i < cells.size(); ++i)
            painter.drawText(px + i * px * look.column, y, cells[i]);
        // Rows of a single cell, such as titles, stay without lines.
        if (look.ruled && cells.size() > 1) {
            // The width grows with the text, 2 px at 30 px text, and the lower bound keeps it at 1
            // when the division gives 0.
            painter.setPen(QPen(QColor(0x55, 0x55, 0x55), std::max(1, px / 12)));
            painter.drawLine(px / 2, top, width - px / 2, top);
            painter.drawLine(px / 2, top + pitch, width - px / 2, top + pitch);
            // n columns have n + 1 borders, hence "<=". The count is the sheet's, so a short row
            // is ruled across its missing cells too. Each border stands half a text height left of
            // the text.
            for (int i = 0; i <= columns; ++i)
                painter.drawLine(px / 2 + i * px * look.column, top, px / 2 + i * px * look.column, top + pitch);
        }
        y += pitch;
    }
    painter.end();
    return image;
}

// A quote laid out in columns, and what reading it must give: the amount
// of each field key as the module writes it, the owner and the plate.
struct QuoteLayout {
    // Also chooses the effect in picture_of: a name that starts with "photo" or "shadowed" changes
    // how the sheet is drawn.
    QString name;
    QStringList rows;
    // Values are written without currency sign or thousands comma and with two decimals, so
    // "¥5,472.80元" is expected as "5472.80". A kind the sheet does not show has no entry.
    std::map<QString, QString> amounts;
    QString owner;
    // Written without the middle dot that some sheets print: "渝A·B7C8D9" is expected as
    // "渝AB7C8D9".
    QString plate;
    QString total; // the read 合计, when the sheet has one
    // This field and the look have defaults, so a layout may end after its total.
    QStringList extras = {}; // further non-vehicle amounts
    SheetLook look = {};
};

// The rows of quote_rows(): coverage before the premium, kinds listed under 商业险.
inline QuoteLayout classic_layout()
{
    // The coverage figures 122,000 and 3,000,000 stand left of the premiums and must not be taken
    // for them. The two kinds that make up 商业险 have no entry of their own.
    return { QStringLiteral("classic"),
             quote_rows(),
             { { QStringLiteral("qiang"), QStringLiteral("950.00") },
               { QStringLiteral("cheshui"), QStringLiteral("300.00") },
               { QStringLiteral("shangye"), QStringLiteral("2000.00") },
               { QStringLiteral("feiche"), QStringLiteral("100.00") } },
             QStringLiteral("张三"),
             QStringLiteral("沪A12345"),
             QStringLiteral("3350.00") };
}

// Premium, rate and rebate columns with "¥…元" amounts and a thousands group.
inline QuoteLayout rate_and_rebate_layout()
{
    // The rebates follow from the other columns, 5,472.80 × 30% = 1,641.84, and must not be read
    // as premiums. The tax and total rows stop after their amount, so their rows are shorter.
    return { QStringLiteral("rates"),
             { QStringLiteral("人保财险  车险报价"),
               QStringLiteral("被保险人：赵六        车牌号：苏E5N8K2"),
               QStringLiteral("险种|保费|费率|返佣"),
               QStringLiteral("交强险|¥950.00元|4%|38.00"),
               QStringLiteral("车船税|¥360.00元"),
               QStringLiteral("商业险|¥5,472.80元|30%|1,641.84"),
               QStringLiteral("驾乘意外险|¥200.00元|20%|40.00"),
               QStringLiteral("合计|¥6,982.80元") },
             { { QStringLiteral("qiang"), QStringLiteral("950.00") },
               { QStringLiteral("cheshui"), QStringLiteral("360.00") },
               { QStringLiteral("shangye"), QStringLiteral("5472.80") },
               { QStringLiteral("feiche"), QStringLiteral("200.00") } },
             QStringLiteral("赵六"),
             QStringLiteral("苏E5N8K2"),
             QStringLiteral("6982.80") };
}

// A coverage column before the premium and a rebate column after it.
inline QuoteLayout coverage_layout()
{
    // Here the premium is the middle figure, with a larger coverage before it and a smaller rebate
    // after it. Taking the first, last or largest number of the row would give a wrong amount.
    return { QStringLiteral("coverage"),
             { QStringLiteral("平安产险  机动车保险报价单"),
               QStringLiteral("车主：钱七        车牌号：浙B7Q3M9"),
               QStringLiteral("险种|保额|保费|返佣"),
               QStringLiteral("交强险|200,000|855.00|34.20"),
               QStringLiteral("车船税||420.00"),
               QStringLiteral("商业险|1,500,000|3,216.45|964.94"),
               QStringLiteral("驾乘意外险|100,000|150.00|30.00"),
               QStringLiteral("总计||4,641.45") },
             { { QStringLiteral("qiang"), QStringLiteral("855.00") },
               { QStringLiteral("cheshui"), QStringLiteral("420.00") },
               { QStringLiteral("shangye"), QStringLiteral("3216.45") },
               { QStringLiteral("feiche"), QStringLiteral("150.00") } },
             QStringLiteral("钱七"),
             QStringLiteral("浙B7Q3M9"),
             QStringLiteral("4641.45") };
}

// Lets a layout spell its expected amounts as plain literals, read as UTF-8. When a key is
// repeated, the last value stays.
inline std::map<QString, QString> amounts_of(std::initializer_list<std::pair<const char*, const char*>> list)
{
    std::map<QString, QString> out;
    for (const auto& [key, value] : list)
        out[QString::fromUtf8(key)] = QString::fromUtf8(value);
    return out;
}

// Layouts insurers and agents' tools use beyond the plain columns, each with
// what reading it must give.
inline std::vector<QuoteLayout> more_layouts()
{
    const auto q = [](const char* text) { return QString::fromUtf8(text); };
    std::vector<QuoteLayout> layouts;
    // Five ruled columns, where the lines themselves may disturb the reading. The amounts add up
    // to 855 + 360 + 3,216.45 + 200 = 4,631.45.
    layouts.push_back({ q("ruled five columns"),
                        { q("人保财险  机动车商业保险报价"), q("被保险人：唐宁|车牌号：渝A·B7C8D9"),
                          q("险种|保额|保费|费率|返佣"), q("交强险|200,000|855.00|4%|34.20"), q("车船税||360.00"),
                          q("商业险|1,500,000|3,216.45|30%|964.94"), q("驾乘意外险|100,000|200.00|20%|40.00"),
                          q("合计||4,631.45") },
                        amounts_of({ { "qiang", "855.00" }, { "cheshui", "360.00" }, { "shangye", "3216.45" },
                                     { "feiche", "200.00" } }),
                        q("唐宁"), q("渝AB7C8D9"), q("4631.45"), {}, SheetLook { 18, true } });
    // Label and amount share one cell, parted only by a colon. The "3折" beside 2,345.60 is a
    // remark: the expected amount stays 2345.60 and is not discounted again.
    layouts.push_back({ q("inline yen, 3折"),
                        { q("太平洋保险 车险报价"), q("车主：黄磊  车牌：粤B·D12345"), q("交强险：¥950.00"),
                          q("车船税：¥300.00"), q("商业险：¥2,345.60（3折）"), q("驾意险：¥150.00"),
                          q("总保费：¥3,745.60") },
                        amounts_of({ { "qiang", "950.00" }, { "cheshui", "300.00" }, { "shangye", "2345.60" },
                                     { "feiche", "150.00" } }),
                        q("黄磊"), q("粤BD12345"), q("3745.60") });
    // Each row holds two labelled amounts, so a row cannot be taken as one kind. 14 text heights
    // per column keep the halves apart.
    layouts.push_back({ q("two kinds per row"),
                        { q("平安产险 车险报价"), q("车主：周杰|车牌号：京N·8B2K1"), q("交强险 950.00|车船税 420.00"),
                          q("商业险 2,870.50|驾乘险 120.00"), q("合计 4,360.50") },
                        amounts_of({ { "qiang", "950.00" }, { "cheshui", "420.00" }, { "shangye", "2870.50" },
                                     { "feiche", "120.00" } }),
                        q("周杰"), q("京N8B2K1"), q("4360.50"), {}, SheetLook { 18, false, false, 14 } });
    // The 商业险 heading has no amount of its own. Its value is the 小计 of the three kinds below it:
    // 1,650 + 980 + 80.50 = 2,710.50.
    layouts.push_back({ q("section with 小计"),
                        { q("大地保险 报价明细"), q("被保险人：孙丽|车牌号：苏E·5N8K2"), q("交强险|855.00"), q("商业险"),
                          q("车辆损失险|1,650.00"), q("第三者责任险|980.00"), q("车上人员责任险|80.50"),
                          q("小计|2,710.50"), q("驾乘意外险|100.00"), q("合计|3,665.50") },
                        amounts_of({ { "qiang", "855.00" }, { "shangye", "2710.50" }, { "feiche", "100.00" } }),
                        q("孙丽"), q("苏E5N8K2"), q("3665.50") });
    // Last year's figures stand first and contain the same kind names, so a reader that keeps the
    // first match would return 3,120.00 instead of 2,870.50.
    layouts.push_back({ q("last year above"),
                        { q("阳光保险 续保报价"), q("车主：吴凡|车牌号：浙B7Q3M9"), q("上年商业险保费|3,120.00"),
                          q("上年交强险保费|950.00"), q("交强险|855.00"), q("商业险|2,870.50"), q("车船税|360.00"),
                          q("合计|4,085.50") },
                        amounts_of({ { "qiang", "855.00" }, { "cheshui", "360.00" }, { "shangye", "2870.50" } }),
                        q("吴凡"), q("浙B7Q3M9"), q("4085.50") });
    // Large text in narrow columns on an off-white ground, with the owner and plate after a blank
    // instead of a colon.
    layouts.push_back({ q("phone card"),
                        { q("华泰保险"), q("车险报价"), q("车主 陈晨"), q("车牌 沪A·D23456"), q("交强险|¥950.00"),
                          q("商业险|¥3,458.20"), q("车船税|¥360.00"), q("合计|¥4,768.20") },
                        amounts_of({ { "qiang", "950.00" }, { "shangye", "3458.20" }, { "cheshui", "360.00" } }),
                        q("陈晨"), q("沪AD23456"), q("4768.20"), {},
                        SheetLook { 30, false, false, 7, QColor(0xf4, 0xf5, 0xf7) } });
    // The paid premium, not the standard one, is expected: 2,884.00 rather than 4,120.00. Of the
    // two non-vehicle products the first goes to feiche and the second to the extras.
    layouts.push_back({ q("standard and paid, two products"),
                        { q("人保财险 报价单"), q("被保险人：刘洋|车牌号：川A·F12345"), q("险种|标准保费|折后保费"),
                          q("交强险|950.00|855.00"), q("商业险|4,120.00|2,884.00"), q("驾乘意外险|200.00|160.00"),
                          q("驾意险|150.00|120.00"), q("合计||4,019.00") },
                        amounts_of({ { "qiang", "855.00" }, { "shangye", "2884.00" }, { "feiche", "160.00" } }),
                        q("刘洋"), q("川AF12345"), q("4019.00"), { q("120.00") } });
    // The smallest text of the set. One amount starts with a Latin Y in place of the yen sign, and
    // one shares its cell with a rate in brackets.
    layouts.push_back({ q("12-px screenshot"),
                        { q("人保财险 车险报价"), q("被保险人：郑爽|车牌号：沪A12345"), q("险种|保费|费率"),
                          q("交强险|¥950.00|4%"), q("车船税|Y360.00"), q("商业险|¥2,486.30 (30%)"),
                          q("驾乘意外险|¥100.00|20%"), q("合计|¥3,896.30") },
                        amounts_of({ { "qiang", "950.00" }, { "cheshui", "360.00" }, { "shangye", "2486.30" },
                                     { "feiche", "100.00" } }),
                        q("郑爽"), q("沪A12345"), q("3896.30"), {}, SheetLook { 12 } });
    // The name starts with "photo", so picture_of tilts, softens, shades and grains this sheet.
    layouts.push_back({ q("photo-like sheet"),
                        { q("中华联合 车险报价"), q("车主：马超|车牌号：鲁B·3K7M9"), q("险种|保额|保费|返佣"),
                          q("交强险|200,000|950.00|38.00"), q("车船税||420.00"), q("商业险|1,000,000|2,150.80|645.24"),
                          q("合计||3,520.80") },
                        amounts_of({ { "qiang", "950.00" }, { "cheshui", "420.00" }, { "shangye", "2150.80" } }),
                        q("马超"), q("鲁B3K7M9"), q("3520.80"), {}, SheetLook { 22 } });
    // The name makes picture_of add the shadow. Compression is applied only when the picture is
    // saved as JPEG.
    layouts.push_back({ q("shadowed JPEG q30"),
                        { q("天安财险 报价"), q("车主：林峰|车牌号：闽D·6Y8Z2"), q("险种|保费|费率|返佣"),
                          q("交强险|855.00|4%|34.20"), q("商业险|3,602.40|28%|1,008.67"), q("驾乘险|150.00|20%|30.00"),
                          q("车船税|300.00"), q("合计|4,907.40") },
                        amounts_of({ { "qiang", "855.00" }, { "shangye", "3602.40" }, { "feiche", "150.00" },
                                     { "cheshui", "300.00" } }),
                        q("林峰"), q("闽D6Y8Z2"), q("4907.40"), {}, SheetLook { 20 } });
    // With no heading row, just the order and the form of the figures tell premium, rate and
    // rebate apart: 950.00, 4%, 38.00.
    layouts.push_back({ q("no headings"),
                        { q("永安保险"), q("车主：何静|车牌号：陕A·7H9K3"), q("交强险|950.00|4%|38.00"), q("车船税|360.00"),
                          q("商业险|2,760.00|25%|690.00"), q("驾乘意外险|100.00|20%|20.00"), q("合计|4,170.00") },
                        amounts_of({ { "qiang", "950.00" }, { "cheshui", "360.00" }, { "shangye", "2760.00" },
                                     { "feiche", "100.00" } }),
                        q("何静"), q("陕A7H9K3"), q("4170.00") });
    // Light ink on a dark ground, the reverse of the other sheets.
    layouts.push_back({ q("dark mode"),
                        { q("华安保险 车险报价"), q("车主：罗兰|车牌号：湘A·8K2M6"), q("交强险|855.00"), q("车船税|300.00"),
                          q("商业险|2,630.40"), q("合计|3,785.40") },
                        amounts_of({ { "qiang", "855.00" }, { "cheshui", "300.00" }, { "shangye", "2630.40" } }),
                        q("罗兰"), q("湘A8K2M6"), q("3785.40"), {},
                        SheetLook { 18, false, false, 10, QColor(0x1e, 0x1e, 0x1e), QColor(0xe6, 0xe6, 0xe6) } });
    // The grey bands fall on 交强险, 商业险 and the total, so amounts have to be read on both grounds.
    layouts.push_back({ q("zebra rows"),
                        { q("国寿财险 车险报价单"), q("被保险人：高远|车牌号：豫A·9C3D5"), q("险种|保额|保费|返佣"),
                          q("交强险|200,000|950.00|38.00"), q("车船税||360.00"), q("商业险|1,200,000|3,015.70|904.71"),
                          q("驾乘意外险|50,000|100.00|20.00"), q("合计||4,425.70") },
                        amounts_of({ { "qiang", "950.00" }, { "cheshui", "360.00" }, { "shangye", "3015.70" },
                                     { "feiche", "100.00" } }),
                        q("高远"), q("豫A9C3D5"), q("4425.70"), {}, SheetLook { 18, false, true } });
    return layouts;
}

// Light falling off towards one corner, as over a sheet on a desk.
inline QImage shadowed(const QImage& image, double darkest)
{
    // The fixed format also makes the QRgb access below valid, as it stores 32 bits per pixel.
    QImage out = image.convertToFormat(QImage::Format_RGB32);
    const double span = double(out.width() + out.height());
    for (int y = 0; y < out.height(); ++y) {
        // scanLine detaches shared pixel data, so the caller's picture stays as it was.
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            // The top left corner gets `darkest`, the opposite one almost 1. With 0.45, a white
            // pixel halfway gets 0.45 + 0.55 × 0.5 = 0.725 and becomes 184.
            const double f = darkest + (1 - darkest) * (double(x + y) / span);
            line[x] = qRgb(int(qRed(line[x]) * f), int(qGreen(line[x]) * f), int(qBlue(line[x]) * f));
        }
    }
    return out;
}

// The picture turned by `degrees` on white, as a photographed or scanned sheet.
inline QImage tilted(const QImage& image, double degrees)
{
    QTransform turn;
    turn.rotate(degrees);
    // Turned with an alpha channel, so the corners the turn uncovers are white, not black.
    const QImage out = image.convertToFormat(QImage::Format_ARGB32).transformed(turn, Qt::SmoothTransformation);
    // Takes the size of the turned picture, which is larger than the original because it holds the
    // turned corners.
    QImage sheet(out.size(), QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    painter.drawImage(0, 0, out);
    return sheet;
}

// Scaled by `factor` (0.5: half size), smoothly.
inline QImage scaled(const QImage& image, double factor)
{
    // Each side is rounded on its own: 576 × 0.7 = 403.2 becomes 403. Ignoring the aspect ratio
    // makes the result exactly this size.
    return image.scaled(int(std::lround(image.width() * factor)), int(std::lround(image.height() * factor)),
                        Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Grey grain over the whole picture, the same each time.
inline QImage grey_noise(const QImage& image, int amplitude)
{
    QImage out = image.convertToFormat(QImage::Format_RGB32);
    QRandomGenerator random(11);
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            // An amplitude of 14 draws 0 to 28 and shifts it to -14 to 14, so the mean brightness
            // stays. Colour is lost here, as qGray reduces the pixel to one value.
            const int v = qGray(out.pixel(x, y)) + int(random.bounded(2 * amplitude + 1)) - amplitude;
            const int g = std::clamp(v, 0, 255);
            out.setPixel(x, y, qRgb(g, g, g));
        }
    }
    return out;
}

// A phone's photo of a printed sheet: a slight turn, soft focus, uneven
// light and sensor grain.
inline QImage photo_like(const QImage& image)
{
    const QImage turned = tilted(image, 1.2);
    // Shrinking drops fine detail that enlarging cannot bring back, which gives the soft focus.
    const QImage soft = scaled(scaled(turned, 0.7), 1 / 0.7);
    // Grain comes last; scaled or shaded afterwards, it would be smoothed or dimmed itself.
    return grey_noise(shadowed(soft, 0.7), 14);
}

// The picture a layout is drawn as, with the effect its name promises.
inline QImage picture_of(const QuoteLayout& layout)
{
    const QImage sheet = draw_sheet(layout.rows, layout.look);
    // "phone card" does not match this prefix and stays a clean drawing.
    if (layout.name.startsWith(QStringLiteral("photo")))
        return photo_like(sheet);
    if (layout.name.startsWith(QStringLiteral("shadowed")))
        return shadowed(sheet, 0.45);
    return sheet;
}

// Copies the module into the program folder's "_ocr_shared", its prepared
// models beside it (linked: they are large and only read).
inline bool install_module(const QString& program, const QString& module)
{
    const QDir shared(QDir(program).filePath(QStringLiteral("_ocr_shared")));
    // Stops at the first step that fails. QFile::copy does not overwrite, so a second call for the
    // same program folder returns false. The link points into the module's own folder, which has
    // to outlive the test.
    return QDir().mkpath(shared.path()) && QFile::copy(module, shared.filePath(QStringLiteral("ocr_extract.so")))
        && QFile::link(QFileInfo(module).absoluteDir().filePath(QStringLiteral("ocr_models")),
                       shared.filePath(QStringLiteral("ocr_models")));
}

// Saves the picture in `dir`; noisy pictures go through JPEG.
inline QString save_quote(const QDir& dir, const QString& name, const QImage& image, bool jpeg = false,
                          int quality = 55)
{
    const QString path = dir.filePath(name);
    // The format is given outright, so the suffix of the name does not decide it. A quality of -1
    // means Qt's default.
    image.save(path, jpeg ? "JPG" : "PNG", jpeg ? quality : -1);
    return path;
}

} // namespace test_support
