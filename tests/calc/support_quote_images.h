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
#include <QStringList>

#include <algorithm>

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
    const int width = pixels * 30;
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

// Saves the picture in `dir`; noisy pictures go through JPEG.
inline QString save_quote(const QDir& dir, const QString& name, const QImage& image, bool jpeg = false)
{
    const QString path = dir.filePath(name);
    image.save(path, jpeg ? "JPG" : "PNG", jpeg ? 55 : -1);
    return path;
}

} // namespace test_support
