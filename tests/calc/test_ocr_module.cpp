// The real OCR module, loaded through the program's loader from a copy in a
// temporary program folder, on pictures and texts made here.

#include "calc/ocr_extract.h"
#include "storage/paths.h"
#include "support_quote_images.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <future>

#include <nlohmann/json.hpp>

using storage::ordered_json;

namespace {

// Amounts lie under result["fields"][key]["value"]. The keys are checked first because reading a
// missing key of a const JSON object is undefined. An absent kind and one left empty both come
// back as an empty string, so tests that care about the difference read the "reason" themselves.
QString field(const ordered_json& result, const char* key)
{
    if (!result.contains("fields") || !result["fields"].contains(key))
        return {};
    return storage::from_json_string(result["fields"][key]["value"]);
}

// For the answers at the top level of the result: owner, plate, company and total.
QString text_of(const ordered_json& result, const char* key)
{
    return result.contains(key) ? storage::from_json_string(result[key]) : QString();
}

} // namespace

// The module is loaded once, in initTestCase(), and serves the whole run. Pictures pile up in
// m_app under different names, while the rules file is the state that would carry over from one
// test to the next, so cleanup() removes it. The tests come in two halves: drawn pictures through
// extract_from_image() and plain strings through extract_from_text().
class TestOcrModule : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_app.isValid());
        // Must come before loading, since the loader searches from the program folder.
        storage::override_app_dir(m_app.path());
        const QString module = qEnvironmentVariable("TOVALEN_OCR_MODULE");
        QVERIFY2(test_support::install_module(m_app.path(), module), qPrintable(module));
        calc::load_ocr_module();
        QVERIFY2(calc::ocr_available(), qPrintable(calc::ocr_load_failure()));
        calc::ocr::warm_up();
    }

    // Runs after each data row as well, so rules saved by one row cannot change what the next one
    // reads. Where no file exists, the failed removal is ignored.
    void cleanup() { QFile::remove(calc::ocr::RULES_FILE()); }

    void reads_rendered_quote_data()
    {
        QTest::addColumn<bool>("noisy");
        QTest::newRow("plain") << false;
        QTest::newRow("noisy") << true;
    }

    void reads_rendered_quote()
    {
        QFETCH(bool, noisy);
        // The flag changes both the drawing and the file type, so the noisy row also goes through
        // JPEG.
        const QString path = test_support::save_quote(QDir(m_app.path()), noisy ? "noisy.jpg" : "plain.png",
                                                      test_support::draw_quote(test_support::quote_rows(), 18, noisy),
                                                      noisy);
        const ordered_json result = calc::ocr::extract_from_image(path, calc::ocr::load_rules());
        // Dumped so that a failed layout check shows what was recognised.
        const QString lines = QString::fromStdString(result["lines"].dump());
        QCOMPARE(field(result, "qiang"), QStringLiteral("950.00"));
        QCOMPARE(field(result, "shangye"), QStringLiteral("2000.00"));
        QCOMPARE(field(result, "cheshui"), QStringLiteral("300.00"));
        QCOMPARE(field(result, "feiche"), QStringLiteral("100.00"));
        QCOMPARE(text_of(result, "owner"), QStringLiteral("张三"));
        QCOMPARE(text_of(result, "company"), QStringLiteral("人保"));
        QCOMPARE(text_of(result, "plate"), QStringLiteral("沪A12345"));

        // Cells keep the layout: the 交强险 row above the 商业险 row, its
        // premium to the right of its label.
        double qiang_y = -1, shangye_y = -1, label_x = -1, premium_x = -1;
        // A cell is [text, vertical place, horizontal place]. The -1 start values mean "not seen"
        // and make the checks below fail when a cell is missing.
        for (const auto& cell : result["cells"]) {
            const QString text = storage::from_json_string(cell[0]);
            if (text.contains(QStringLiteral("交强险")))
                qiang_y = cell[1].get<double>(), label_x = cell[2].get<double>();
            // Compared whole: the premium has to be a cell of its own, not part of a longer run of
            // text.
            if (text == QStringLiteral("950.00"))
                premium_x = cell[2].get<double>();
            if (text.startsWith(QStringLiteral("商业险")))
                shangye_y = cell[1].get<double>();
        }
        QVERIFY2(qiang_y >= 0 && shangye_y > qiang_y, qPrintable(lines));
        // The 100 pixels of distance rule out a premium that was merged into the label's cell or
        // given the same place.
        QVERIFY2(premium_x > label_x + 100, qPrintable(lines));
    }

    // The name picks the layout and a tilt of 0 leaves the picture upright. The turned row expects
    // exactly the values of the upright one.
    void reads_quote_layouts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("tilt");
        QTest::newRow("rate and rebate columns, ¥…元") << "rates" << 0.0;
        QTest::newRow("coverage before, rebate after") << "coverage" << 0.0;
        QTest::newRow("turned by 2°") << "rates" << 2.0;
    }

    // Drawn quotes with columns beside the premium: every amount from its own
    // column, the quote's total, owner and plate.
    void reads_quote_layouts()
    {
        QFETCH(QString, name);
        QFETCH(double, tilt);
        const test_support::QuoteLayout layout
            = name == "rates" ? test_support::rate_and_rebate_layout() : test_support::coverage_layout();
        QImage picture = test_support::draw_quote(layout.rows, 18);
        if (tilt != 0)
            picture = test_support::tilted(picture, tilt);
        const QString path = test_support::save_quote(QDir(m_app.path()), name + QStringLiteral(".png"), picture);
        const ordered_json result = calc::ocr::extract_from_image(path, calc::ocr::load_rules());
        const QString lines = QString::fromStdString(result["lines"].dump());
        // QVERIFY2 rather than QCOMPARE, so that a failure names the kind and prints the
        // recognised lines.
        for (const auto& [key, value] : layout.amounts)
            QVERIFY2(field(result, key.toLatin1().constData()) == value, qPrintable(key + QLatin1Char(' ') + lines));
        QCOMPARE(text_of(result, "total"), layout.total);
        QCOMPARE(text_of(result, "owner"), layout.owner);
        QCOMPARE(text_of(result, "plate"), layout.plate);
    }

    // Rows carry only an index, and the test builds the list again to look it up. more_layouts()
    // must therefore give the same order on each call.
    void reads_more_layouts_data()
    {
        QTest::addColumn<int>("index");
        const auto layouts = test_support::more_layouts();
        for (size_t i = 0; i < layouts.size(); ++i)
            QTest::newRow(layouts[i].name.toUtf8().constData()) << int(i);
    }

    // Ruled tables, sections, last year's premium, a phone card, a small
    // screenshot, a photo, shadow and JPEG, zebra rows: every amount read
    // right (none filled wrong), and the quote's total.
    void reads_more_layouts()
    {
        QFETCH(int, index);
        const test_support::QuoteLayout layout = test_support::more_layouts()[size_t(index)];
        // The layout's name decides the file type: one with "JPEG" in it is saved as a lossy .jpg.
        const bool jpeg = layout.name.contains(QStringLiteral("JPEG"));
        const QString path = test_support::save_quote(QDir(m_app.path()), QStringLiteral("layout.") + (jpeg ? "jpg" : "png"),
                                                      test_support::picture_of(layout), jpeg, 30);
        const ordered_json result = calc::ocr::extract_from_image(path, calc::ocr::load_rules());
        const QString lines = QString::fromStdString(result["lines"].dump());
        for (const auto& [key, value] : layout.amounts)
            QVERIFY2(field(result, key.toLatin1().constData()) == value,
                     qPrintable(key + QLatin1Char('=') + field(result, key.toLatin1().constData()) + QLatin1Char(' ') + lines));
        // Further products of the feiche kind, compared with their order; a layout that expects
        // none fails when one is reported.
        QStringList extras;
        for (const auto& extra : result["extras"]["feiche"])
            extras << storage::from_json_string(extra);
        QCOMPARE(extras, layout.extras);
        QCOMPARE(text_of(result, "total"), layout.total);
    }

    // The value ends where the next column begins, even when the engine's
    // row runs the two together.
    void owner_ends_at_the_next_column()
    {
        // The text after the bar is an address that directly follows the name, so without the
        // column border it could be read as part of the owner.
        const QStringList rows = { QStringLiteral("车主：唐宁|和平路十二号"), QStringLiteral("交强险|950.00") };
        const QString path = test_support::save_quote(QDir(m_app.path()), "owner.png", test_support::draw_quote(rows, 18));
        const ordered_json result = calc::ocr::extract_from_image(path, calc::ocr::load_rules());
        QCOMPARE(text_of(result, "owner"), QStringLiteral("唐宁"));
    }

    // An amount without the point every other amount of the picture has
    // lost it in recognition: left empty, with the reason.
    void amount_without_its_point_is_left_empty()
    {
        // 287050 stands where 2870.50 would fit the other two amounts. Neither number may be
        // filled in: the first is likely 100 times too high, the second would be a guess.
        const QStringList rows = { QStringLiteral("交强险|855.00"), QStringLiteral("车船税|360.00"),
                                   QStringLiteral("商业险|287050") };
        const QString path = test_support::save_quote(QDir(m_app.path()), "point.png", test_support::draw_quote(rows, 18));
        const ordered_json result = calc::ocr::extract_from_image(path, calc::ocr::load_rules());
        QCOMPARE(field(result, "qiang"), QStringLiteral("855.00"));
        QCOMPARE(field(result, "shangye"), QString());
        const QString reason = storage::from_json_string(result["fields"]["shangye"]["reason"]);
        QVERIFY2(reason.startsWith(QStringLiteral("商业险没填：")) && reason.contains(QStringLiteral("小数点")), qPrintable(reason));
        // The same reason appears twice, at the kind itself and in the list for the whole picture.
        QCOMPARE(storage::from_json_string(result["reasons"][0]), reason);
    }

    // Several of these bear a picture's extension over other content, so the name alone cannot
    // decide. Explicit lengths are needed where the bytes contain zeros, as the constructor would
    // otherwise stop at the first one.
    void bad_image_files_give_a_message_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << QByteArray() << "empty.png";
        QTest::newRow("corrupt png") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDRgarbage", 24) + QByteArray(500, 'x')
                                     << "corrupt.png";
        QTest::newRow("pdf") << QByteArray("%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << >>\n%%EOF\n")
                             << "quote.pdf";
        QTest::newRow("text") << QByteArray("交强险 950.00") << "note.png";
        QTest::newRow("gif") << QByteArray("GIF89a\x10\0\x10\0\x80\0\0", 13) + QByteArray(40, '\0') << "quote.gif";
    }

    void bad_image_files_give_a_message()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        const QString path = m_app.filePath(name);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        try {
            // An exception of another type is not caught here and fails the test, so each kind of
            // bad file has to end in an OcrError.
            calc::ocr::extract_from_image(path, nullptr);
            QFAIL("a bad file was read as a picture");
        } catch (const calc::OcrError& e) {
            QVERIFY(!e.text().isEmpty());
        }
    }

    void refuses_huge_picture_before_decoding()
    {
        // One bit per pixel keeps the test itself small: 20000 * 20000 / 8 is 50 MB, where a
        // decoded picture of three bytes per pixel would take 1.2 GB.
        QImage huge(20000, 20000, QImage::Format_Mono);
        huge.fill(0);
        const QString path = m_app.filePath(QStringLiteral("huge.png"));
        QVERIFY(huge.save(path));
        try {
            calc::ocr::extract_from_image(path, nullptr);
            QFAIL("a 20000×20000 picture was read");
        } catch (const calc::OcrError& e) {
            // The message must name the size, which shows that the picture was refused for its
            // dimensions and not for some other error.
            QVERIFY2(e.text().contains(QStringLiteral("20000×20000")), qPrintable(e.text()));
        }
    }

    void folder_named_like_a_picture_is_no_picture()
    {
        // A folder can be found under that path and has a picture's extension, so only a check for
        // a regular file tells it apart.
        QVERIFY(QDir(m_app.path()).mkdir(QStringLiteral("x.png")));
        try {
            calc::ocr::extract_from_image(m_app.filePath(QStringLiteral("x.png")), nullptr);
            QFAIL("a folder was read as a picture");
        } catch (const calc::OcrError& e) {
            QVERIFY2(e.text().contains(QStringLiteral("不是图片文件")), qPrintable(e.text()));
        }
    }

    void missing_file_gives_a_message()
    {
        QVERIFY_THROWS_EXCEPTION(calc::OcrError,
                                 calc::ocr::extract_from_image(m_app.filePath(QStringLiteral("none.png")), nullptr));
    }

    // Each row gives a text, the key to look up and the value expected there. An empty expectation
    // means that nothing may be filled in. 交强险 answers under qiang, 商业险 under shangye, 车船税 under
    // cheshui and 驾乘意外险 under feiche.
    void reads_quote_text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        // Three kinds share one line, so each has to take the number that follows it directly.
        const QString chat = QStringLiteral("人保 交强险950 商业险2000 车船税300\n车主：张三 沪A12345");
        QTest::newRow("chat qiang") << chat << "qiang" << "950";
        QTest::newRow("chat shangye") << chat << "shangye" << "2000";
        QTest::newRow("chat cheshui") << chat << "cheshui" << "300";
        QTest::newRow("chat owner") << chat << "owner" << "张三";
        QTest::newRow("chat plate") << chat << "plate" << "沪A12345";
        QTest::newRow("chat company") << chat << "company" << "人保";
        const QString sheet = QStringLiteral("中国平安财产保险 报价\n交强险：950.00元\n商业险：2,000.00元（三者险200万）\n"
                                             "被保险人 李四\n车牌号 粤B·D12345");
        // The full company name is reduced to the short one, 平安.
        QTest::newRow("alias company") << sheet << "company" << "平安";
        // The comma goes and the cents stay; the 200万 in brackets behind it is a coverage and must
        // not win.
        QTest::newRow("thousands") << sheet << "shangye" << "2000.00";
        // The middle dot is dropped, so 粤B·D12345 comes out as 粤BD12345.
        QTest::newRow("plate marks") << sheet << "plate" << "粤BD12345";
        QTest::newRow("owner after blank") << sheet << "owner" << "李四";
        // The larger number comes first, but its label 保额 marks it as coverage; 950 stands behind
        // 保费.
        QTest::newRow("coverage before premium") << QStringLiteral("交强险 保额 200000 保费 950") << "qiang" << "950";
        // None of the date's digit groups may pass for an amount.
        QTest::newRow("date skipped") << QStringLiteral("交强险 2024-05-01起保 950") << "qiang" << "950";
        // 0.3 is labelled as a rate and 380 as a rebate on the next line, so no premium is left.
        QTest::newRow("rate is no amount") << QStringLiteral("商业险 费率 0.3\n返佣 380") << "shangye" << "";
        QTest::newRow("coverage in 万") << QStringLiteral("三者险 商业险 200万 1800") << "shangye" << "1800";
        // Full-width digits and point come back as ordinary ones.
        QTest::newRow("full-width") << QStringLiteral("交强险：９５０．００") << "qiang" << "950.00";
        QTest::newRow("label above amount") << QStringLiteral("交强险\n950.00\n商业险\n2000") << "qiang" << "950.00";
        // The name stands twelve lines below the first one, too far down to count as the quote's
        // company.
        QTest::newRow("no company far down")
            << QStringLiteral("交强险950\n\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n人保") << "company" << "";

        // The premium position of a row: what follows it is a rate or a rebate.
        QTest::newRow("rebate column after the premium") << QStringLiteral("驾乘意外险 200.00 60") << "feiche" << "200.00";
        // 49%6 is a garbled rate; the amount before it must survive that.
        QTest::newRow("rate misread after the premium") << QStringLiteral("交强险 855.00 49%6") << "qiang" << "855.00";
        // 38.00 is 4% of 950.00 and is also written with cents, so the form of a number does not
        // tell premium from rebate.
        QTest::newRow("rebate with cents after the premium")
            << QStringLiteral("交强险 950.00 4% 38.00") << "qiang" << "950.00";
        QTest::newRow("count before the premium") << QStringLiteral("驾乘意外险 5座 100.00") << "feiche" << "100.00";
        // Three bare numbers: the round 122,000 has no cents, and 38.00 is 4% of 950.00.
        QTest::newRow("round coverage before the premium")
            << QStringLiteral("交强险 122,000 950.00 38.00") << "qiang" << "950.00";
        // Here the vehicle value has cents too. 360.00 is 30% of 1,200.00 but only about 0.4% of
        // 85,600.00.
        QTest::newRow("vehicle value before the premium")
            << QStringLiteral("商业险 85,600.00 1,200.00 360.00") << "shangye" << "1200.00";
        QTest::newRow("rebate fee after the premium") << QStringLiteral("商业险 2000.00 手续费 600") << "shangye" << "2000.00";
        // Read carelessly, the date would give an amount of 2026.05.
        QTest::newRow("dotted date before the premium")
            << QStringLiteral("交强险 2026.05.01 950.00") << "qiang" << "950.00";
        // Headings place the columns, whatever the order.
        const QString headed = QStringLiteral("险种 返佣 保费 费率\n商业险 600.00 2,000.00 30\n交强险 38 950 4");
        // The rebate stands first, and only the heading line shows that the second number column
        // is the premium; 600.00 is 30% of 2,000.00.
        QTest::newRow("rebate heading before the premium") << headed << "shangye" << "2000.00";
        // The same table without cents: 38 is 4% of 950.
        QTest::newRow("integers under headings") << headed << "qiang" << "950";
        QTest::newRow("premium heading among rates")
            << QStringLiteral("险种 保额 保费 费率 返佣\n交强险 200,000 855.00 4 34.20") << "qiang" << "855.00";
        // A garbled thousands group is read whole or not at all.
        QTest::newRow("comma and point") << QStringLiteral("商业险 2,.760.00") << "shangye" << "2760.00";
        // The blank belongs inside the number. Taking 760.00 alone would lose 2,000.
        QTest::newRow("blank for a comma") << QStringLiteral("商业险 2 760.00") << "shangye" << "2760.00";
        // The leading digits are gone. 703.68 / 30% gives 2,345.60, so 345.60 would be wrong, and
        // the expected answer is empty.
        QTest::newRow("lost digits before a comma")
            << QStringLiteral("商业险 ,345.60元 30% 703.68") << "shangye" << "";
        // A group of two digits after the comma has lost one, and nothing tells which.
        QTest::newRow("short group") << QStringLiteral("商业险 2,76.00 38") << "shangye" << "";
        // Two digits at the end after a comma are cents, so the comma is taken as the point.
        QTest::newRow("decimal comma") << QStringLiteral("交强险 950,00") << "qiang" << "950.00";
        // Currency signs as recognition reads them.
        QTest::newRow("yen as Y") << QStringLiteral("交强险 Y950.00元") << "qiang" << "950.00";
        QTest::newRow("yen as #") << QStringLiteral("商业险 #5,472.80元") << "shangye" << "5472.80";
        // The sign read as a Chinese character must not hide the amount; 30.00 is 20% of 150.00.
        QTest::newRow("full-width yen as 半") << QStringLiteral("驾乘意外险 半150.00元 20% 30.00") << "feiche" << "150.00";
        QTest::newRow("yen as Y and #") << QStringLiteral("商业险 Y#2,345.60元") << "shangye" << "2345.60";
        // The counterpart of the rows above: a Y before digits inside a plate is no currency sign,
        // so 12345 is not an amount.
        QTest::newRow("plate letter stays no amount") << QStringLiteral("交强险 沪Y12345 950") << "qiang" << "950";
        // The second character is a look-alike that recognition may give in its place.
        QTest::newRow("车舶税 is 车船税") << QStringLiteral("车舶税 300.00") << "cheshui" << "300.00";
        // The quote's own sum.
        QTest::newRow("total") << QStringLiteral("交强险 950\n商业险 2,000.00\n合计：¥2,950.00元") << "total" << "2950.00";
        QTest::newRow("total premium") << QStringLiteral("交强险 950\n总保费 2,950.00") << "total" << "2950.00";
        // 商业险合计 sums up one kind only, so the quote's total stays empty.
        QTest::newRow("a kind's own total is no total")
            << QStringLiteral("交强险 950\n商业险合计 2,000.00") << "total" << "";
        // A number joined to "%" is a rate, the one written as money the amount.
        QTest::newRow("amount and rate in one cell") << QStringLiteral("商业险 2,486.30 (30%)") << "shangye" << "2486.30";
        // The number joined to the percent sign comes first here, so position alone would pick 30.
        QTest::newRow("rate before the amount") << QStringLiteral("商业险 30% 2,486.30") << "shangye" << "2486.30";
        // A kind's heading line takes its section's sum, never its first item.
        const QString section = QStringLiteral("交强险 950.00\n商业险\n车辆损失险 1,650.00\n第三者责任险 980.00\n"
                                               "小计 2,630.00\n驾乘意外险 100.00\n合计 3,680.00");
        // The items add up, 1,650.00 + 980.00 = 2,630.00, while the heading line itself has no
        // amount.
        QTest::newRow("section takes its 小计") << section << "shangye" << "2630.00";
        QTest::newRow("items are no other kind") << section << "feiche" << "100.00";
        // 3,680.00 is 950.00 + 2,630.00 + 100.00; the 小计 above it covers its section only.
        QTest::newRow("section sum is no total") << section << "total" << "3680.00";
        // Without a 小计, the 合计 that closes the section's items serves as the kind's premium.
        QTest::newRow("section takes its 合计")
            << QStringLiteral("商业险：\n车损险 1,650.00\n三者险 980.00\n合计 2,630.00") << "shangye" << "2630.00";
        // The items are neither added up nor is the first one taken, and the 950.00 of the next
        // kind must not be borrowed.
        QTest::newRow("section without a sum gives none")
            << QStringLiteral("商业险\n车辆损失险 1,650.00\n第三者责任险 980.00\n交强险 950.00") << "shangye" << "";
        // Last year's premium is never this year's.
        QTest::newRow("上年 line above") << QStringLiteral("上年商业险保费 3,120.00\n商业险 2,870.50") << "shangye" << "2870.50";
        // Both lines contain 交强险; the 去年 in front rules out the first.
        QTest::newRow("去年 before the kind") << QStringLiteral("去年交强险 950.00\n交强险 855.00") << "qiang" << "855.00";
        // Both years stand in one row, and only the words before each number separate them.
        QTest::newRow("续保前 in the row")
            << QStringLiteral("商业险 续保前 3,120.00 续保后 2,870.50") << "shangye" << "2870.50";
        // Here the heading separates the years, and last year's column comes second.
        QTest::newRow("上年 column")
            << QStringLiteral("险种 本年保费 上年保费\n商业险 2,870.50 3,120.00") << "shangye" << "2870.50";
        // With no figure for this year the answer is empty, not last year's.
        QTest::newRow("only last year's") << QStringLiteral("上年商业险 3,120.00") << "shangye" << "";
        // Two kinds on one line take their own parts of an A+B amount.
        const QString combined = QStringLiteral("交强险+车船税 122,000.00 855.00+420.00\n商业险 3,310.45");
        // The parts follow the order of the names: 855.00 belongs to 交强险 and 420.00 to 车船税. The
        // 122,000.00 before them is a coverage.
        QTest::newRow("combined first part") << combined << "qiang" << "855.00";
        QTest::newRow("combined second part") << combined << "cheshui" << "420.00";
        // 1,275.00 covers both kinds, so the separate line with 855.00 takes precedence although
        // it comes later.
        QTest::newRow("combined, a kind's own line wins")
            << QStringLiteral("交强险+车船税 1,275.00\n交强险 855.00") << "qiang" << "855.00";
        // A factor or a small rebate beside a premium is no reason to doubt it.
        QTest::newRow("coefficient column") << QStringLiteral("险别 系数 保费\n交强险 0.90 855.00") << "qiang" << "855.00";
        // 0.70 is a factor that stands where a premium could.
        QTest::newRow("NCD before the premium") << QStringLiteral("商业险 NCD 0.70 2,486.30") << "shangye" << "2486.30";
        // At 1% the premium is 100 times its rebate, the same ratio a lost decimal point would
        // cause, yet nothing is wrong here.
        QTest::newRow("1 % rebate column")
            << QStringLiteral("险种 保费 手续费比例 手续费\n驾乘险 100.00 1% 1.00") << "feiche" << "100.00";
        // Again 1%, this time named by a word in the row instead of a heading.
        QTest::newRow("1 % rebate written") << QStringLiteral("交强险 950.00 返佣 9.50") << "qiang" << "950.00";
        // The total wherever its line stands.
        QTest::newRow("total across the table")
            << QStringLiteral("交强险 950.00\n商业险 3,773.97\n保费合计（大写）：人民币伍仟壹佰肆拾叁元玖角柒分 小写：5,143.97")
            << "total" << "5143.97";
        // A chat line without any columns: 855 + 2760.5 = 3615.5, and the 18 in between is a
        // rebate rate.
        QTest::newRow("total in a kind's line") << QStringLiteral("强险855，商业2760.5\n商业返18个点，合计3615.5") << "total"
                                                << "3615.5";
        // A card: the kind alone, its premium a few lines below.
        const QString card = QStringLiteral("交强险\n保额 20万\n保费 ¥950.00\n商业险\n保额 150万\n保费 ¥3,026.10");
        // The lines between a kind and its premium hold its coverage, 20万, which must be passed
        // over.
        QTest::newRow("card first kind") << card << "qiang" << "950.00";
        // The first card's 950.00 must not be carried into the second one.
        QTest::newRow("card second kind") << card << "shangye" << "3026.10";
        // Plates with the middle dot as recognition reads it, and new-energy plates.
        QTest::newRow("dot as point") << QStringLiteral("车牌号：京N.8B2K1") << "plate" << "京N8B2K1";
        // The comma sits where the middle dot would, and must not cut the plate in two.
        QTest::newRow("dot as comma") << QStringLiteral("车牌号：渝A,B7C8D9") << "plate" << "渝AB7C8D9";
        // Eight characters, one more than 沪A12345, so the last digit must not be cut off.
        QTest::newRow("new-energy plate") << QStringLiteral("车牌号：沪A·D23456 交强险 950") << "plate" << "沪AD23456";
        // The owner ends at the next label.
        QTest::newRow("owner before a label") << QStringLiteral("车主：黄磊车辆：大众 交强险 950") << "owner" << "黄磊";
        // Nothing separates the name from the next label, so the label's own words have to end it.
        QTest::newRow("owner before a date") << QStringLiteral("被保险人:唐宁起保日期2026-05-01") << "owner" << "唐宁";
    }

    void reads_quote_text()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        const ordered_json result = calc::ocr::extract_from_text(text);
        const QByteArray k = key.toLatin1();
        // These four keys lie at the top level of the result; the others are amounts under
        // "fields".
        const bool identity = key == "owner" || key == "plate" || key == "company" || key == "total";
        QCOMPARE(identity ? text_of(result, k.constData()) : field(result, k.constData()), expected);
    }

    // The third column is a fragment that the reason must contain. Each text also has a 交强险 line
    // that reads well, because the test checks that one doubtful kind does not spoil the others. A
    // new row needs such a line too.
    void unsure_amounts_are_empty_with_a_reason_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("why");
        // 964.94 is 30% of 3,216.45, so the rate probably lost its point. The premium itself looks
        // right and is withheld all the same.
        QTest::newRow("rate above 100 %")
            << QStringLiteral("交强险 855.00 4% 34.20\n商业险 3,216.45 3000% 964.94") << "shangye" << "3000%";
        // A rebate of 2,500.00 on a premium of 2,000.00 cannot be right, and the text does not
        // show which of the two is misread.
        QTest::newRow("rebate above its premium")
            << QStringLiteral("交强险 950.00\n商业险 2,000.00 返佣 2,500.00") << "shangye" << "返佣 2500";
        // 40.00 at 20% implies a premium of 200.00, not 20000.
        QTest::newRow("rate and rebate give another premium")
            << QStringLiteral("险种 保额 保费 费率 返佣\n交强险 200,000 855.00 4% 34.20\n驾乘意外险 100,000 20000 20% 40.00")
            << "feiche" << "对不上";
        // 20000 / 200.00 is exactly 100, the mark of a lost decimal point.
        QTest::newRow("100 times last year's")
            << QStringLiteral("险种 上年保费 保费\n交强险 950.00 855.00\n驾乘意外险 200.00 20000") << "feiche" << "100 倍";
        // 520.00 stands for two kinds and no other line splits it.
        QTest::newRow("one sum for a combined line")
            << QStringLiteral("交强险 855.00\n车船税+驾乘意外险 520.00") << "cheshui" << "分不开";
        // The kind is named but has no number: it gets a reason instead of being passed over in
        // silence.
        QTest::newRow("a named kind without an amount")
            << QStringLiteral("交强险 855.00\n车船税 按年缴纳") << "cheshui" << "没找到它的金额";
        // The heading 费率 turns the second number into a rate even without a percent sign, and
        // 2486.30% is beyond reason.
        QTest::newRow("rate under its heading")
            << QStringLiteral("险种 保费 费率\n交强险 950.00 4\n商业险 2,486.30 2486.30") << "shangye" << "2486.30%";
    }

    // The module answers such an amount empty, with the reason, and reads the rest.
    void unsure_amounts_are_empty_with_a_reason()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(QString, why);
        const ordered_json result = calc::ocr::extract_from_text(text);
        const QByteArray k = key.toLatin1();
        QCOMPARE(field(result, k.constData()), QString());
        // The doubt stays with one kind; 交强险 is still filled in.
        QVERIFY(!field(result, "qiang").isEmpty());
        const QString reason = storage::from_json_string(result["fields"][k.constData()]["reason"]);
        QVERIFY2(reason.contains(QStringLiteral("没填：")) && reason.contains(why), qPrintable(reason));
        // The list must hold this one reason and no more, so a needless doubt about another kind
        // fails here. Comparing dumps makes a mismatch readable.
        QCOMPARE(QString::fromStdString(result["reasons"].dump()), QString::fromStdString(ordered_json::array({ result["fields"][k.constData()]["reason"] }).dump()));
    }

    // The first of the three products fills the feiche field and the later ones go to the extras
    // in the order of the text. Amounts stay strings as written: 200.5 gets no second decimal.
    void further_products_become_extras()
    {
        const ordered_json result
            = calc::ocr::extract_from_text(QStringLiteral("交强险 950\n驾意险 100\n驾乘险 200.5\n意外险 50"));
        QCOMPARE(field(result, "feiche"), QStringLiteral("100"));
        QCOMPARE(QString::fromStdString(result["extras"]["feiche"].dump()), QStringLiteral(R"(["200.5","50"])"));
    }

    // A quote needs a kind of insurance together with an amount. The rows take away one or both:
    // numbers without a kind, a kind without a number, and neither.
    void judges_quote_text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("quote");
        QTest::newRow("quote") << QStringLiteral("交强险 950 商业险 2000") << true;
        QTest::newRow("chat") << QStringLiteral("今天下午三点见，带上行驶证") << false;
        QTest::newRow("time and number") << QStringLiteral("明天 10:30 开会，5 个人") << false;
        QTest::newRow("kind without amount") << QStringLiteral("商业险要不要买") << false;
        QTest::newRow("empty") << QString() << false;
        // Over a million characters are answered with a plain false, whereas extract_from_text()
        // throws for a text of this size.
        QTest::newRow("1 MB") << QString(1024 * 1024, QChar(u'险')) << false;
    }

    void judges_quote_text()
    {
        QFETCH(QString, text);
        QFETCH(bool, quote);
        QCOMPARE(calc::ocr::looks_like_quote_text(text), quote);
    }

    void huge_text_is_refused_with_a_message()
    {
        // Begins with a line that reads well on its own, so the refusal can only come from the
        // length.
        const QString text = QStringLiteral("交强险 950\n") + QString(1024 * 1024, QLatin1Char('x'));
        try {
            calc::ocr::extract_from_text(text);
            QFAIL("1 MB of text was parsed");
        } catch (const calc::OcrError& e) {
            QVERIFY(e.text().contains(QStringLiteral("太长")));
        }
    }

    void rules_file_lies_beside_the_module()
    {
        // The expected folder _ocr_shared is where the module was installed in the program folder.
        QCOMPARE(calc::ocr::RULES_FILE(), m_app.filePath(QStringLiteral("_ocr_shared/ocr_rules.json")));
        QVERIFY(calc::ocr::DEFAULT_RULES()["fields"].is_array());
        // No file: the built-in rules.
        QCOMPARE(calc::ocr::load_rules(), calc::ocr::DEFAULT_RULES());
    }

    // An empty expectation stands for "the built-in rules apply", which the test turns into 950.
    void saved_rules_apply_to_the_next_call_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("expected");
        QTest::newRow("new synonym")
            << QByteArray(R"({"fields": [{"key": "qiang", "name": "强", "synonyms": ["强制车险"]}]})") << "880";
        // The byte order mark is a literal of its own because escapes do not work inside a raw
        // string. The number, the null and the object without a key must be skipped while the
        // synonym next to them still counts.
        QTest::newRow("bom and non-text entries")
            << QByteArray("\xEF\xBB\xBF" R"({"fields": [{"key": "qiang", "synonyms": [5, null, "强制车险"]}, 7, {"name": "x"}]})")
            << "880";
        // A file that cannot be parsed must not stop the extraction.
        QTest::newRow("json typo: built-in rules") << QByteArray(R"({"fields": [)") << "";
        QTest::newRow("fields not a list: built-in rules") << QByteArray(R"({"fields": {"key": "qiang"}})") << "";
    }

    void saved_rules_apply_to_the_next_call()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, expected);
        QFile rules(calc::ocr::RULES_FILE());
        QVERIFY(rules.open(QIODevice::WriteOnly));
        rules.write(file);
        // Closed before the call so that the module reads the complete file. Nothing reloads the
        // module or its rules in between: the saved file has to take effect by itself.
        rules.close();
        // Each line answers to one set of rules, so the number shows which was used: 880 for the
        // file's, 950 for the built-in ones.
        const ordered_json result = calc::ocr::extract_from_text(QStringLiteral("强制车险 880\n交强险 950"));
        // With the file's rules only the new word counts; the built-in rules know only 交强险.
        QCOMPARE(field(result, "qiang"), expected.isEmpty() ? QStringLiteral("950") : expected);
    }

    void calls_from_several_threads_agree()
    {
        const QString path = test_support::save_quote(QDir(m_app.path()), "threads.png",
                                                      test_support::draw_quote(test_support::quote_rows(), 18));
        // Taken before any thread starts, as the answer the parallel runs must repeat.
        const ordered_json alone = calc::ocr::extract_from_image(path, nullptr);
        const QString text = QStringLiteral("交强险 950 商业险 2,000.00 车主 张三");
        const ordered_json text_alone = calc::ocr::extract_from_text(text);
        // The lambdas capture path and text by reference. That holds even when a comparison
        // returns early: a future from std::async waits for its thread when destroyed, and these
        // vectors are destroyed before the earlier locals.
        std::vector<std::future<ordered_json>> runs;
        for (int i = 0; i < 3; ++i)
            runs.push_back(std::async(std::launch::async, [&] { return calc::ocr::extract_from_image(path, nullptr); }));
        std::vector<std::future<ordered_json>> texts;
        // The text calls start while the picture calls may still be running, so both kinds of work
        // overlap in the module.
        for (int i = 0; i < 8; ++i)
            texts.push_back(std::async(std::launch::async, [&] { return calc::ocr::extract_from_text(text); }));
        // What was read; the cells' pixel places may differ by a fraction of a
        // pixel between nets that run beside each other.
        const auto reading = [](ordered_json result) {
            // Works on a copy, since the parameter is taken by value; the baseline keeps its
            // cells.
            result.erase("cells");
            return result;
        };
        for (auto& run : runs)
            QCOMPARE(reading(run.get()), reading(alone));
        // Text results have no pixel places that could vary, so they are compared whole.
        for (auto& run : texts)
            QCOMPARE(run.get(), text_alone);
    }

private:
    // The program folder of the whole run: it holds the installed module, the rules file and the
    // pictures, and is deleted with the test object.
    QTemporaryDir m_app;
};

QTEST_MAIN(TestOcrModule)
#include "test_ocr_module.moc"
