#pragma once
// Quote pictures drawn here with Noto CJK, laid out like an insurer's quote
// sheet: a title, the identity line, then one row per kind in columns.
// Shared by the recognition tests and the recognition benchmark.

#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QString>
#include <QTransform>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace test_support {

// Rows of a quote sheet; "|" separates the columns of a row.
inline QStringList quote_rows()
{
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
    qsizetype columns = 1;
    for (const QString& row : rows)
        columns = std::max(columns, row.count(QLatin1Char('|')) + 1);
    const int width = pixels * int(std::max<qsizetype>(30, columns * 10 + 2));
    const int height = int(rows.size() + 1) * pixels * 2;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(pixels);
    painter.setFont(font);
    painter.setPen(QColor(0x22, 0x22, 0x22));
    int y = pixels * 2;
    for (const QString& row : rows) {
        const QStringList columns = row.split(QLatin1Char('|'));
        for (int i = 0; i < columns.size(); ++i)
            painter.drawText(pixels + i * pixels * 10, y, columns[i]);
        y += pixels * 2;
    }
    painter.end();
    if (!noisy)
        return image;
    QRandomGenerator random(7);
    for (int yy = 0; yy < height; ++yy) {
        for (int x = 0; x < width; ++x) {
            const QRgb c = image.pixel(x, yy);
            const int d = int(random.bounded(90)) - 65;
            const auto shade = [&](int v) { return std::clamp(v + d, 0, 255); };
            image.setPixel(x, yy, qRgb(shade(qRed(c)), shade(qGreen(c)), shade(qBlue(c) - 10)));
        }
    }
    return image;
}

// A quote laid out in columns, and what reading it must give: the amount
// of each field key as the module writes it, the owner and the plate.
struct QuoteLayout {
    QString name;
    QStringList rows;
    std::map<QString, QString> amounts;
    QString owner;
    QString plate;
    QString total; // the read 合计, when the sheet has one
};

// The rows of quote_rows(): coverage before the premium, kinds listed under 商业险.
inline QuoteLayout classic_layout()
{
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

// The picture turned by `degrees` on white, as a photographed or scanned sheet.
inline QImage tilted(const QImage& image, double degrees)
{
    QTransform turn;
    turn.rotate(degrees);
    // Turned with an alpha channel, so the corners the turn uncovers are white, not black.
    const QImage out = image.convertToFormat(QImage::Format_ARGB32).transformed(turn, Qt::SmoothTransformation);
    QImage sheet(out.size(), QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    painter.drawImage(0, 0, out);
    return sheet;
}

// Scaled by `factor` (0.5: half size), smoothly.
inline QImage scaled(const QImage& image, double factor)
{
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
            const int v = qGray(out.pixel(x, y)) + int(random.bounded(2 * amplitude + 1)) - amplitude;
            const int g = std::clamp(v, 0, 255);
            out.setPixel(x, y, qRgb(g, g, g));
        }
    }
    return out;
}

// Saves the picture in `dir`; noisy pictures go through JPEG.
inline QString save_quote(const QDir& dir, const QString& name, const QImage& image, bool jpeg = false,
                          int quality = 55)
{
    const QString path = dir.filePath(name);
    image.save(path, jpeg ? "JPG" : "PNG", jpeg ? quality : -1);
    return path;
}

} // namespace test_support
