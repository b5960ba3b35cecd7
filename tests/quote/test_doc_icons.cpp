/*
 * Exercises the icon made for a quote document, from choosing its text and colour through drawing
 * it and packing it into an ICO file to pruning leftovers. The early tests call the text, colour
 * and drawing functions directly, with no files. The later ones each build their own
 * DesktopFixture, so the documents and icons they create belong to that test alone. File times
 * matter there: an old modification time shows whether an icon was rewritten, and it also decides
 * whether pruning may delete it.
 */
#include "quote/doc_icons.h"
#include "support_desktop.h"

#include "storage/paths.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QtEndian>


using namespace quote;

namespace {

// ICO fields are little-endian, so the bytes are converted explicitly and the result is the same
// on any host. There is no bounds check: at + 2 must not exceed the array's size.
quint16 u16_at(const QByteArray& b, qsizetype at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

quint32 u32_at(const QByteArray& b, qsizetype at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

// A file that can't be opened gives the same empty array as an empty file.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed QVERIFY returns from this helper only; the test is marked as failed, but the calling
// slot runs on.
void touch(const QString& path, const QDateTime& when)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    // The byte must reach the file before the time is set, since a later write of the buffer would
    // move the modification time again.
    file.flush();
    QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
}

} // namespace

class TestDocIcons : public QObject {
    Q_OBJECT

private slots:
    void icon_text_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("customer");
        QTest::addColumn<QString>("plate");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("text");
        // Eleven characters go in and the first nine come out; the customer is ignored because the
        // owner has text.
        QTest::newRow("owner cut to nine") << "张三丰李四王五赵六钱七" << "客" << "" << "2026-11-10" << "张三丰李四王五赵六";
        // An owner of blanks counts as empty, and the customer is trimmed before use, still ahead
        // of the plate.
        QTest::newRow("blank owner, customer") << "  " << " 李 " << "粤B" << "" << "李";
        QTest::newRow("plate") << "" << "" << "粤B12345" << "" << "粤B12345";
        QTest::newRow("day of the date") << "" << "" << "" << "2026-11-10" << "10";
        QTest::newRow("one-digit day, blank after") << "" << "" << "" << "2026-1-5  " << "5";
        // The digits must end the text. Here 月 comes last, so the fallback word is used although
        // the date holds digits.
        QTest::newRow("no digit at the end") << "" << "" << "" << "2026年11月" << "报价";
        QTest::newRow("nothing") << "" << "" << "" << "" << "报价";
    }

    void icon_text()
    {
        QFETCH(QString, owner);
        QFETCH(QString, customer);
        QFETCH(QString, plate);
        QFETCH(QString, date);
        QFETCH(QString, text);
        // The keys are deliberately not in order of precedence: the date comes first here but is
        // used last.
        const storage::ordered_json doc { { "date", date.toStdString() },
                                          { "customer", customer.toStdString() },
                                          { "owner", owner.toStdString() },
                                          { "car_plate", plate.toStdString() } };
        QCOMPARE(doc_icon_text(doc), text);
    }

    void new_energy_words()
    {
        QVERIFY(is_new_energy({ { "car_model", "比亚迪 电动" } }));
        QVERIFY(is_new_energy({ { "car_model", "新能源SUV" } }));
        QVERIFY(!is_new_energy({ { "car_model", "卡罗拉" } }));
        QVERIFY(!is_new_energy({}));
    }

    void small_sides_show_the_first_character_only()
    {
        for (const int side : { 16, 24, 32 })
            QCOMPARE(quote::detail::_draw_doc_icon("张三丰", side, false), quote::detail::_draw_doc_icon("张", side, false));
        // At 64 pixels the further characters do change the picture, so the equality at the small
        // sides means something.
        QVERIFY(quote::detail::_draw_doc_icon("张三丰", 64, false) != quote::detail::_draw_doc_icon("张", 64, false));
        QCOMPARE(quote::detail::_draw_doc_icon("  ", 64, false), quote::detail::_draw_doc_icon("单", 64, false));
    }

    void square_is_rounded_and_coloured()
    {
        const QImage blue = quote::detail::_draw_doc_icon("10", 256, false);
        const QImage green = quote::detail::_draw_doc_icon("10", 256, true);
        QCOMPARE(blue.size(), QSize(256, 256));
        QCOMPARE(qAlpha(blue.pixel(0, 0)), 0); // outside the corner
        // Sampled at the middle of the top edge, clear of the rounded corners.
        QCOMPARE(QColor(green.pixel(128, 8)), QColor(ICON_EV_BG));
        // The gradient runs from light blue at the top to dark blue at the bottom.
        QVERIFY(QColor(blue.pixel(128, 8)).lightness() > QColor(blue.pixel(128, 247)).lightness());
        QVERIFY(qBlue(blue.pixel(128, 247)) > qRed(blue.pixel(128, 247)));
    }

    void ico_holds_seven_png_images()
    {
        DesktopFixture fx;
        const QString doc = fx.make_doc("2026-11-10");
        const QString path = doc_icon_file(doc);
        QVERIFY(path.endsWith(".ico"));
        QVERIFY(QFileInfo(path).fileName().startsWith("2026-11-10."));
        const QByteArray ico = read_file(path);
        QCOMPARE(u16_at(ico, 0), quint16(0));
        QCOMPARE(u16_at(ico, 2), quint16(1));
        QCOMPARE(u16_at(ico, 4), quint16(7));
        // The first image follows the 6-byte header and seven 16-byte entries, at 6 + 112 = 118.
        quint32 offset = 6 + 16 * 7;
        for (int i = 0; i < 7; ++i) {
            const qsizetype e = 6 + 16 * i;
            const int side = ICON_SIZES[i];
            // Width and height have one byte each, so a side of 256 is stored as 0 while 32 stays
            // 32.
            QCOMPARE(quint8(ico[e]), quint8(side % 256));
            QCOMPARE(quint8(ico[e + 1]), quint8(side % 256));
            QCOMPARE(u16_at(ico, e + 4), quint16(1));
            QCOMPARE(u16_at(ico, e + 6), quint16(32));
            const quint32 size = u32_at(ico, e + 8);
            // Images lie back to back in entry order: each must start where the one before it
            // ended.
            QCOMPARE(u32_at(ico, e + 12), offset);
            const QImage image = QImage::fromData(ico.mid(offset, size), "PNG");
            QCOMPARE(image.size(), QSize(side, side));
            QVERIFY(image.hasAlphaChannel());
            offset += size;
        }
        // After the last image the running offset equals the file size, so nothing trails it.
        QCOMPARE(qsizetype(offset), ico.size());
        // Launchers here show the PNG drawn beside it.
        QCOMPARE(QImage(launcher_icon(path)).size(), QSize(256, 256));
    }

    void same_text_reuses_the_file_and_colour_changes_the_name()
    {
        DesktopFixture fx;
        const QString doc = fx.make_doc("2026-11-10-张", { { "owner", "张" } });
        const QString first = doc_icon_file(doc);
        // An hour back, so that any rewrite of the file would show as a newer time.
        const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
        {
            QFile f(first);
            // ReadWrite keeps the content, where WriteOnly would truncate the icon.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(old, QFileDevice::FileModificationTime));
        }
        QCOMPARE(doc_icon_file(doc), first);
        QCOMPARE(QFileInfo(first).lastModified(), old);

        // Same folder name and owner; only the car model is new, so the changed file name comes
        // from the colour.
        fx.make_doc("2026-11-10-张", { { "owner", "张" }, { "car_model", "电车" } });
        const QString green = doc_icon_file(doc);
        QVERIFY(green != first);
        QVERIFY(QFileInfo::exists(first));
    }

    void prune_keeps_existing_documents_and_young_icons()
    {
        DesktopFixture fx;
        fx.make_doc("A");
        fx.make_doc("A.b");
        const QString dir = icon_dir();
        QDir().mkpath(dir);
        const QDateTime old = QDateTime::currentDateTime().addSecs(-60);
        // "Ab" merely begins like document "A", so its icon goes, as do both "Gone" files,
        // whatever the case of the suffix. The .tmp file stays because its suffix is not an
        // icon's.
        for (const char* name : { "A.1234abcd.ico", "A.1234abcd.png", "A.b.99.ico", "Gone.1.ico", "Gone.1.PNG", "Ab.1.ico", "left.ico.tmp" })
            touch(QDir(dir).filePath(name), old);
        // No document is called "Fresh"; its icon survives only because it is new.
        touch(QDir(dir).filePath("Fresh.2.ico"), QDateTime::currentDateTime());

        prune_icons();
        QCOMPARE(QDir(dir).entryList(QDir::Files, QDir::Name),
                 (QStringList { "A.1234abcd.ico", "A.1234abcd.png", "A.b.99.ico", "Fresh.2.ico", "left.ico.tmp" }));
    }

    // With no documents at all, an empty list is not taken as proof that every icon is orphaned,
    // so even a minute-old icon stays.
    void prune_stops_when_no_document_can_be_listed()
    {
        DesktopFixture fx;
        QDir().mkpath(icon_dir());
        const QString icon = QDir(icon_dir()).filePath("A.1.ico");
        touch(icon, QDateTime::currentDateTime().addSecs(-60));
        prune_icons();
        QVERIFY(QFileInfo::exists(icon));
    }

    void brand_icon_prefers_the_data_root()
    {
        DesktopFixture fx;
        QTemporaryDir app;
        storage::override_app_dir(app.path());
        QCOMPARE(icon_file(), QString());
        touch(QDir(app.path()).filePath("图标.png"), QDateTime::currentDateTime());
        QCOMPARE(icon_file(), QDir(app.path()).filePath("图标.png"));
        // Both files are put in the data root while the app directory still has its own, so the
        // last check shows the root winning over the app directory and .ico over .png.
        touch(QDir(fx.root.path()).filePath("Pendrast.png"), QDateTime::currentDateTime());
        touch(QDir(fx.root.path()).filePath("Pendrast.ico"), QDateTime::currentDateTime());
        QCOMPARE(icon_file(), QDir(fx.root.path()).filePath("Pendrast.ico"));
    }
};

// The test class is defined in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(TestDocIcons)
#include "test_doc_icons.moc"
