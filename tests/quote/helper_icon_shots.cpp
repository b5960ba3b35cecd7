// Draws document icons for a few header texts at every size and writes one
// sheet "icons.png" into the folder named on the command line, over a light
// and a dark strip as desktops show them.

#include "quote/doc_icons.h"

#include <QApplication>
#include <QDir>
#include <QPainter>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    struct Sample {
        const char* text;
        bool ev;
    };
    const Sample samples[] = { { "10", false }, { "张", false }, { "张三丰", false }, { "欧阳娜娜", false },
                               { "粤B12345", true }, { "报价", false }, { "", true } };
    const int gap = 12;
    int width = gap;
    for (const int side : quote::ICON_SIZES)
        width += side + gap;
    const int row = 256 + 2 * gap;
    QImage sheet(width, row * int(std::size(samples)) * 2, QImage::Format_ARGB32);
    QPainter p(&sheet);
    for (int dark = 0; dark < 2; ++dark) {
        for (int i = 0; i < int(std::size(samples)); ++i) {
            const int y = (dark * int(std::size(samples)) + i) * row;
            p.fillRect(0, y, width, row, dark ? QColor("#303030") : QColor("#f2f2f2"));
            int x = gap;
            for (const int side : quote::ICON_SIZES) {
                p.drawImage(x, y + gap, quote::detail::_draw_doc_icon(QString::fromUtf8(samples[i].text), side, samples[i].ev));
                x += side + gap;
            }
        }
    }
    p.end();
    const QString path = QDir(out).filePath(QStringLiteral("icons.png"));
    if (!sheet.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    std::printf("%s\n", qPrintable(path));
    return 0;
}
