#pragma once
// Small helpers shared by the quote-sheet tests.

#include "quote/quote_store.h"
#include "storage/json_text.h"
#include "storage/paths.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <string>

// JSON values compare by their text, so key order counts and a failure shows both.
#define QCOMPARE_JSON(actual, expected) \
    QCOMPARE(QString::fromStdString(storage::ordered_json(actual).dump()), \
             QString::fromStdString(storage::ordered_json(expected).dump()))

namespace test_support {

inline QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

// JSON written with single quotes: moc misreads "#" inside raw strings.
inline QByteArray dq(const char* text)
{
    return QByteArray(text).replace('\'', '"');
}

inline void write_file(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
}

inline QByteArray read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

// A temporary program folder that is also the quote data root.
class QuoteRoot {
public:
    QuoteRoot()
    {
        storage::override_app_dir(m_tmp.path());
        quote::override_quote_root(m_tmp.path());
    }
    bool valid() const { return m_tmp.isValid(); }
    QString path(const QString& rel) const { return m_tmp.filePath(rel); }

private:
    QTemporaryDir m_tmp;
};

// A document whose rows have the channels 渠道1, 渠道2 ….
inline quote::QuoteDocument doc_with_rows(int n)
{
    quote::QuoteDocument doc = quote::new_doc();
    doc["rows"] = storage::ordered_json::array();
    for (int i = 0; i < n; ++i) {
        quote::QuoteRow row = quote::new_line();
        row["channel"] = "渠道" + std::to_string(i + 1);
        doc["rows"].push_back(row);
    }
    return doc;
}

// A plain picture of one colour.
inline QString save_png(const QString& path, QColor colour, QSize size = QSize(64, 48))
{
    QDir().mkpath(QFileInfo(path).path());
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    image.save(path, "PNG");
    return path;
}

// A quote picture showing its number n + 1 in one of five colours, for screenshots.
inline QString numbered_png(const QString& dir, int n)
{
    static const QColor colours[] = { "#e57373", "#64b5f6", "#81c784", "#ffb74d", "#ba68c8" };
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(colours[n % 5]);
    QPainter p(&image);
    p.setPen(Qt::white);
    QFont f;
    f.setPixelSize(120);
    p.setFont(f);
    p.drawText(image.rect(), Qt::AlignCenter, QString::number(n + 1));
    p.end();
    const QString path = QDir(dir).filePath(QStringLiteral("报价%1.png").arg(n + 1));
    image.save(path);
    return path;
}

// Writes a screenshot and says where; false when it could not be written.
inline bool write_shot(const QImage& image, const QString& dir, const char* name)
{
    const QString path = QDir(dir).filePath(QString::fromLatin1(name));
    const bool ok = image.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Before the application is made: the offscreen platform unless one is named.
inline void shots_platform()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The look every screenshot program shares (Fusion, the CJK and emoji fonts)
// and the folder for its PNGs, argv[1], made; "" after a usage line when none
// was given.
inline QString start_shots(QApplication& app, int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder for the PNGs>\n", argv[0]);
        return QString();
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    app.setStyle(QStringLiteral("Fusion"));
    QFont font;
    font.setFamilies({ QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Color Emoji") });
    font.setPointSize(10);
    app.setFont(font);
    return out;
}

} // namespace test_support
