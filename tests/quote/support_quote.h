#pragma once
// Small helpers shared by the quote-sheet tests.

#include "storage/json_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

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

} // namespace test_support
