/*
 * Builds quote document folders on disk and checks what the import reader makes of them.
 * read_quote parses table_records.json, turns the rows marked done into ledger items and
 * calculator states, and lists attachments and refused amounts. Smaller entry points such as
 * row_values, calc_states, quote_files, docs_under, link_doc_dir and quote_docs are tested
 * directly too. The slots that touch the disk create their own QuoteRoot, so no folder carries
 * over from one case to the next. A slot ending in _data supplies rows to the slot of the same
 * name, which fetches them by column name.
 */
#include "quote/quote_import.h"
#include "support_quote.h"

#include "platform/shortcuts.h"

#include <QtTest>

#include <cmath>

using namespace quote;
using namespace test_support;
using storage::ordered_json;

// Lets QTest carry optional amounts as a data column, because addColumn and QFETCH go through Qt's
// meta-type system. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// A document folder written as the older program leaves it.
QString write_doc(const QString& folder, const QByteArray& json)
{
    write_file(QDir(folder).filePath("table_records.json"), json);
    // Handing the folder back lets a caller nest the call, as in read_quote(write_doc(...)).
    return folder;
}

// Returns the launcher's path, so the result can be passed straight to link_doc_dir or put into a
// drop list.
QString write_launcher(const QString& path, const QStringList& argv)
{
    // The desktop folders used by the tests do not exist beforehand, so the parent is created
    // first.
    QDir().mkpath(QFileInfo(path).path());
    platform::write_launcher(path, { "单据", "单据", argv, "/", QString() }, platform::WriteMode::Replace);
    return path;
}

QString state_text(const std::optional<CalcPair>& pair, const char* side)
{
    if (!pair)
        return "<none>";
    const auto it = pair->find(u8(side));
    return it == pair->end() ? "<missing>" : QString::fromStdString(it->second.dump());
}

// The keys must stay in this order: ordered_json dumps them as inserted, and the expected state is
// compared as text. Amounts, rates and commissions are strings here, and manual alone is a
// boolean.
ordered_json calc_row(const char* amount, const char* rate = "", const char* comm = "", bool manual = false)
{
    return ordered_json({ { "amount", amount }, { "rate", rate }, { "comm", comm }, { "manual", manual } });
}

// A whole calculator state: the rows given, every other insurance row blank.
QString state(const char* tax, const char* note, const ordered_json& rows, const char* red)
{
    // Rows are added in CALC_ROWS order with "red" last, since the dump is compared character by
    // character.
    ordered_json all = ordered_json::object();
    // contains is asked first because operator[] on a const JSON object must not be given an
    // absent key. A key that is absent becomes a row of empty strings with manual false.
    for (const char* key : CALC_ROWS)
        all[key] = rows.contains(key) ? rows[key] : calc_row("");
    // The red packet row holds an amount and nothing else: no rate, commission or manual flag.
    all["red"] = ordered_json({ { "amount", red } });
    return QString::fromStdString(ordered_json({ { "tax", tax }, { "note", note }, { "rows", all } }).dump());
}

// The three done rows and one open row the ledger books as one record.
const char* const THREE_ROWS = R"({
  'date': ' 2026-1-1 ', 'customer': ' 客户甲 ', 'owner': '车主乙', 'car_plate': '鲁B12345', 'car_model': '奥迪',
  'rows': [
    {'id': 'r1', 'channel': ' 渠道一 ', 'company': '人保', 'company_discount': '¥1,234.00', 'discount': '(500.00)',
     'remark': ' 第一行备注 ', 'done': true,
     'quote_images': [{'file': 'r1/报价.png'}, {'file': 'r1/没了.png'}, {'file': '../外面.png'}, {'file': '  '}],
     'calc': {'rows': {'qiang': {'amount': '950', 'rate': '4', 'commission': '38.00', 'manual': false}},
              'red_packet': ' 100 ', 'mode': '', 'meta': {'company': '', 'owner': '车主丙', 'plate': ' '}}},
    {'id': 'r2', 'channel': '渠道二', 'company': '平安', 'done': false},
    'not a row',
    {'id': 'r3', 'channel': '渠道三', 'company': '太保', 'company_discount': 800, 'discount': '约3000', 'done': 1,
     'quote_images': 'not a list'},
    {'id': 'r4', 'channel': '渠道四', 'company': '国寿', 'discount': '￥3,000', 'done': '是', 'remark': '不带过去',
     'quote_images': [{'file': 'r1/报价.png'}],
     'calc': {'rows': {'shangye': {'amount': '2,000', 'rate': '30', 'commission': '560', 'manual': true}},
              'mode': '扣税', 'note': '自由备注'},
     'calc_company': {'rows': {'shangye': {'rate': '25', 'commission': '', 'manual': 0}}}}
  ]
})";

} // namespace

// Holds no state of its own. Qt Test calls the private slots, running a slot once per row when a
// matching _data slot exists.
class TestQuoteImport : public QObject {
    Q_OBJECT

private slots:
    // Follows one document through the whole read: header fields, row selection, amounts,
    // pictures, both calculator sides, and finally the untouched folder.
    void done_rows_become_ledger_values()
    {
        QuoteRoot root;
        const QString doc = write_doc(root.path("单据甲"), dq(THREE_ROWS));
        save_png(QDir(doc).filePath("报价表/r1/报价.png"), Qt::red);
        // The one attachment beside the record file. Neither the record file nor the picture
        // folder may appear in result->files.
        write_file(QDir(doc).filePath("投保单.pdf"), "pdf");

        const auto result = read_quote(doc);
        QVERIFY(result);
        QCOMPARE(result->name, u8("单据甲"));
        QCOMPARE(result->rows, 4); // the text entry is no row
        QCOMPARE(result->files, QStringList { QDir(doc).filePath("投保单.pdf") });
        // r1 has done true, r3 has 1 and r4 has a non-empty text, and they all count as done. r2
        // is false, so three of the four rows become items, in document order.
        QCOMPARE(result->items.size(), std::size_t(3));
        QCOMPARE(result->calcs.size(), std::size_t(3));

        const QuoteImportItem& first = result->items[0];
        // The date, customer and owner come from the document header and are the same for each
        // item; the blanks around them are trimmed.
        QCOMPARE(first.record_date, u8("2026-1-1"));
        QCOMPARE(first.customer, u8("客户甲"));
        QCOMPARE(first.car_owner, u8("车主乙"));
        QCOMPARE(first.plate_no, u8("鲁B12345"));
        QCOMPARE(first.vehicle_type, u8("奥迪"));
        QCOMPARE(first.channel, u8("渠道一"));
        QCOMPARE(first.insurance_company, u8("人保"));
        QCOMPARE(first.channel_settle, std::optional<double>(1234.0));
        // Parentheses mean a negative amount: '(500.00)' is read as -500.
        QCOMPARE(first.customer_settle, std::optional<double>(-500.0));
        QCOMPARE(first.remark, u8("第一行备注"));
        const QString image = QDir(doc).filePath("报价表/r1/报价.png");
        // r1 lists four pictures and keeps one. The second is not on disk, the third climbs out of
        // the picture folder, and the last name is blank.
        QCOMPARE(first.quote_images, QStringList { image });

        QCOMPARE(result->items[1].channel, u8("渠道三"));
        // An amount may be a bare JSON number: 800 without quotes is taken like text.
        QCOMPARE(result->items[1].channel_settle, std::optional<double>(800.0));
        // A word in front of the digits makes the text no amount. The row is still imported with
        // this field empty.
        QCOMPARE(result->items[1].customer_settle, std::nullopt);
        QVERIFY(result->items[1].quote_images.isEmpty());
        QCOMPARE(result->items[2].customer_settle, std::optional<double>(3000.0));
        // r4 names a picture stored under r1. A row may refer to any picture inside the document's
        // picture folder, not just its own sub-folder.
        QCOMPARE(result->items[2].quote_images, QStringList { image });

        // Positions stay aligned: the middle row has no state.
        QVERIFY(result->calcs[0]);
        QVERIFY(!result->calcs[1]);
        // calcs runs parallel to items by index, so a row without a calculator must hold an empty
        // entry and not be left out.
        QVERIFY(result->calcs[2]);
        // The note is put together from three sources. The company is blank in meta, so the row's
        // own is used; the owner in meta wins over the header's; the plate in meta is a blank, so
        // the header's is used.
        const char* note = "保险公司：人保\n车主：车主丙\n车牌号：鲁B12345";
        // An empty mode becomes the untaxed setting, the red packet ' 100 ' is trimmed, and the
        // older key 'commission' is stored as 'comm'.
        QCOMPARE(state_text(result->calcs[0], "customer"),
                 state("不扣税", note, { { "qiang", calc_row("950", "4", "38.00") } }, "100"));
        // The company side shares amounts only; it never takes the customer's rates.
        QCOMPARE(state_text(result->calcs[0], "company"), state("不扣税", note, { { "qiang", calc_row("950") } }, "100"));
        const auto third = result->calcs[2];
        const calc::CalcState customer = third->at(u8("customer"));
        const calc::CalcState company = third->at(u8("company"));
        QCOMPARE_JSON(customer["tax"], "扣税");
        QCOMPARE_JSON(customer["note"], "保险公司：国寿\n车主：车主乙\n车牌号：鲁B12345"); // the free note is not carried
        // Amounts keep the text as typed: '2,000' is neither reformatted nor turned into a number.
        QCOMPARE_JSON(customer["rows"]["shangye"],
                      ordered_json({ { "amount", "2,000" }, { "rate", "30" }, { "comm", "560" }, { "manual", true } }));
        // The company side has no amount of its own here, so it takes 2,000 from the customer
        // side. Its rate 25 and empty commission are its own, and manual 0 turns into false.
        QCOMPARE_JSON(company["rows"]["shangye"],
                      ordered_json({ { "amount", "2,000" }, { "rate", "25" }, { "comm", "" }, { "manual", false } }));
        // Without a red packet in the document the row is still present, with an empty amount.
        QCOMPARE_JSON(company["rows"]["red"], ordered_json({ { "amount", "" } }));

        // Only read: nothing in the folder changed or was added.
        QCOMPARE(QDir(doc).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList { "table_records.json", "投保单.pdf", "报价表" }));
        // Compares the bytes, so even a rewrite with the same meaning but other formatting would
        // fail.
        QCOMPARE(read_file(QDir(doc).filePath("table_records.json")), dq(THREE_ROWS));
    }

    // false, 0 and an empty text all count as not done. The rows are still counted, which tells a
    // document with nothing done apart from one with no rows.
    void a_document_without_done_rows_has_no_items()
    {
        QuoteRoot root;
        const QString doc = write_doc(root.path("单据"), dq(R"({'rows': [{'done': false}, {'done': 0}, {'done': ''}]})"));
        const auto result = read_quote(doc);
        QVERIFY(result);
        QCOMPARE(result->rows, 3);
        QVERIFY(result->items.empty());
        QVERIFY(result->calcs.empty());
    }

    // A done row's amount with a comma that groups no thousands is named with
    // the ledger reader's words; one that is no number, or beyond the limit,
    // is no amount.
    void refused_money_is_named()
    {
        QuoteRoot root;
        // Four amounts, one of them good: '1,000' gives 1000, while '12,5', '约3000' and '1e13'
        // give nothing.
        const QString doc = write_doc(root.path("单据"), dq(R"({'rows': [
            {'channel': '甲', 'discount': '12,5', 'company_discount': '1,000', 'done': true},
            {'channel': '乙', 'discount': '约3000', 'company_discount': '1e13', 'done': true}]})"));
        const auto result = read_quote(doc);
        QVERIFY(result);
        QCOMPARE(result->items.size(), std::size_t(2));
        QCOMPARE(result->items[0].customer_settle, std::nullopt);
        QCOMPARE(result->items[0].channel_settle, std::optional<double>(1000.0));
        QCOMPARE(result->items[1].channel_settle, std::nullopt);
        // One message for three missing amounts: the misplaced comma is reported, while the text
        // with a word in it and the amount beyond the limit are dropped silently.
        QCOMPARE(result->refused, QStringList { u8("「12,5」里的逗号只能用来分千位（如 1,234.50），小数点要用「.」") });
        // This document also holds '约3000' in a done row, which confirms that such a text adds no
        // message.
        QVERIFY(read_quote(write_doc(root.path("好单"), dq(THREE_ROWS)))->refused.isEmpty());
    }

    // An empty "taken" means the date is refused. An accepted date keeps its spelling apart from
    // outer blanks: 2026-1-1 is not padded to 2026-01-01.
    void header_date_data()
    {
        QTest::addColumn<QByteArray>("date");
        QTest::addColumn<QString>("taken");
        QTest::newRow("year-month-day") << QByteArray("'2026-1-1'") << "2026-1-1";
        QTest::newRow("padded") << QByteArray("' 2026-02-03 '") << "2026-02-03";
        QTest::newRow("slashes") << QByteArray("'2026/1/1'") << "";
        QTest::newRow("short year") << QByteArray("'26-1-1'") << "";
        QTest::newRow("no such month") << QByteArray("'2026-13-45'") << "";
        // The shape alone is not enough, the day must exist: 2026 is no leap year, while 2028 in
        // the next row is.
        QTest::newRow("no such day") << QByteArray("'2026-2-30'") << "";
        QTest::newRow("leap day") << QByteArray("'2028-2-29'") << "2028-2-29";
        // Full-width digits count as digits in Unicode, so a check that accepts any Unicode digit
        // would let this one through.
        QTest::newRow("wide digits") << QByteArray("'２０２６-1-1'") << "";
        QTest::newRow("text after") << QByteArray("'2026-1-1 上午'") << "";
        QTest::newRow("number") << QByteArray("20260101") << "";
        QTest::newRow("null") << QByteArray("null") << "";
    }

    // The row passed in is an empty object, which shows that the date is taken from the document
    // header alone.
    void header_date()
    {
        QFETCH(QByteArray, date);
        QFETCH(QString, taken);
        // The column holds a raw JSON value with its own quotes, so the same template serves
        // texts, a number and null.
        const auto doc = storage::parse_json_bytes(dq("{'date': " + date + "}"));
        QVERIFY(doc);
        QCOMPARE(row_values(*doc, ordered_json::object()).record_date, taken);
    }

    // An empty optional means "no amount". The json column holds the raw value, quotes included
    // where it is a text.
    void money_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<double>>("amount");
        QTest::newRow("yen and commas") << QByteArray("'¥1,234.00'") << std::optional<double>(1234.0);
        QTest::newRow("wide yen") << QByteArray("'￥3,000'") << std::optional<double>(3000.0);
        QTest::newRow("parentheses") << QByteArray("'(1,200.00)'") << std::optional<double>(-1200.0);
        QTest::newRow("blanks inside parentheses") << QByteArray("'( 500 )'") << std::optional<double>(-500.0);
        QTest::newRow("minus") << QByteArray("' -12.5 '") << std::optional<double>(-12.5);
        QTest::newRow("number") << QByteArray("1200") << std::optional<double>(1200.0);
        QTest::newRow("fraction") << QByteArray("0.1") << std::optional<double>(0.1);
        QTest::newRow("word before") << QByteArray("'约3000'") << std::optional<double>();
        QTest::newRow("blank inside") << QByteArray("'1 000'") << std::optional<double>();
        // A full-width comma groups thousands like the plain one, so this reads as 3000.
        QTest::newRow("full-width comma") << QByteArray("'3，000'") << std::optional<double>(3000.0);
        // A comma must be followed by a group of three digits. Reading '12,5' as 125 would make
        // the amount ten times too large.
        QTest::newRow("decimal comma") << QByteArray("'12,5'") << std::optional<double>();
        QTest::newRow("grouping by points") << QByteArray("'1.234,50'") << std::optional<double>();
        // Common number parsers accept inf and nan, and neither may reach the ledger as an amount.
        QTest::newRow("inf") << QByteArray("'inf'") << std::optional<double>();
        QTest::newRow("nan in parentheses") << QByteArray("'(nan)'") << std::optional<double>();
        // Beyond the range of a double, which ends near 1.8e308, so parsing cannot give a finite
        // value.
        QTest::newRow("overflow") << QByteArray("'1e999'") << std::optional<double>();
        QTest::newRow("hex") << QByteArray("'0x10'") << std::optional<double>();
        QTest::newRow("open parenthesis") << QByteArray("'(500'") << std::optional<double>();
        // Once the currency sign and the comma are taken away no digits remain.
        QTest::newRow("only signs") << QByteArray("'¥,'") << std::optional<double>();
        QTest::newRow("empty") << QByteArray("''") << std::optional<double>();
        QTest::newRow("null") << QByteArray("null") << std::optional<double>();
        QTest::newRow("object") << QByteArray("{'a': 1}") << std::optional<double>();
    }

    void money()
    {
        QFETCH(QByteArray, json);
        QFETCH(std::optional<double>, amount);
        const auto value = storage::parse_json_bytes(dq(json));
        QVERIFY(value);
        // Optionals are compared with ==, so the value must match exactly, without QCOMPARE's
        // tolerance for plain doubles. Because -0.0 == 0.0 holds, the sign of zero needs the
        // separate test below.
        QCOMPARE(quote::detail::_money(*value), amount);
    }

    // Negating the 0.0 inside the parentheses would give -0.0, which equals zero in a comparison
    // but can be printed with a minus sign. Looking at the sign bit is what reveals it.
    void money_of_zero_in_parentheses_is_not_negative()
    {
        const auto zero = quote::detail::_money(ordered_json("(0.00)"));
        QVERIFY(zero);
        QVERIFY(!std::signbit(*zero));
    }

    // Lists which calculator contents are enough to produce a pair, and what each side then holds.
    // Both expected columns are whole JSON texts built by state().
    void calculator_states_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("customer"); // "<none>" for no pair
        QTest::addColumn<QString>("company");
        const char* note = "保险公司：人保\n车主：甲\n车牌号：鲁B1";
        const ordered_json none = ordered_json::object();
        QTest::newRow("no calc") << QByteArray("{}") << "<none>" << "<none>";
        QTest::newRow("calc not an object") << QByteArray("{'calc': 'x'}") << "<none>" << "<none>";
        // Neither a free note nor a lone commission is enough to create a state.
        QTest::newRow("only a note") << QByteArray("{'calc': {'note': '备注', 'rows': {'qiang': {'commission': '9'}}}}")
                                     << "<none>" << "<none>";
        // The red packet alone is enough, and it goes to both sides together with the trimmed
        // mode.
        QTest::newRow("only a red packet") << QByteArray("{'calc': {'red_packet': '200', 'mode': ' 扣税 '}}")
                                           << state("扣税", note, none, "200") << state("扣税", note, none, "200");
        // The customer side keeps the rate, and the text 'yes' counts as manual. The entry 7 is no
        // object, so that row stays blank. There is no amount to share, so the company side is
        // blank as well.
        QTest::newRow("a rate alone counts")
            << QByteArray("{'calc': {'rows': {'qiang': {'rate': '4', 'manual': 'yes'}, 'cheshui': 7}}}")
            << state("不扣税", note, { { "qiang", calc_row("", "4", "", true) } }, "")
            << state("不扣税", note, none, "");
        // The company row 'x' is no object and is passed over, leaving the shared amount. The JSON
        // number 950 is stored as the text "950".
        QTest::newRow("company rows not objects")
            << QByteArray("{'calc': {'rows': {'qiang': {'amount': 950}}}, 'calc_company': {'rows': {'qiang': 'x'}}}")
            << state("不扣税", note, { { "qiang", calc_row("950") } }, "")
            << state("不扣税", note, { { "qiang", calc_row("950") } }, "");
    }

    // The company name is added to the parsed row before the call, so the data rows need not
    // repeat it; owner and plate come from the header object.
    void calculator_states()
    {
        QFETCH(QByteArray, row);
        QFETCH(QString, customer);
        QFETCH(QString, company);
        const auto doc = storage::parse_json_bytes(dq("{'owner': '甲', 'car_plate': '鲁B1'}"));
        auto parsed = storage::parse_json_bytes(dq(row));
        // Both optionals are checked before they are dereferenced below; QVERIFY leaves the slot
        // when either is empty.
        QVERIFY(doc && parsed);
        (*parsed)["company"] = "人保";
        const auto pair = calc_states(*doc, *parsed);
        QCOMPARE(state_text(pair, "customer"), customer);
        QCOMPARE(state_text(pair, "company"), company);
    }

    // Covers what quote_files passes over: hidden names, JSON in either case, system files,
    // unsupported or absent extensions, sub-folders, and a folder that merely looks like a PDF.
    void files_to_copy_are_the_documents_own_supported_files()
    {
        QuoteRoot root;
        const QString doc = write_doc(root.path("单据"), "{}");
        for (const char* name : { ".icon_ok", "ui_state.json", "table_records.backup.json", "Thumbs.db", "desktop.ini",
                                  "其他.json", "备份.JSON", ".隐藏.pdf", "压缩.zip", "照片.heic", "没有扩展名",
                                  "说明.txt", "照片.JPG", "报价单.pdf" })
            write_file(QDir(doc).filePath(u8(name)), "x");
        save_png(QDir(doc).filePath("报价表/r1/图.png"), Qt::blue);
        // A directory with a supported extension: the name alone must not make it a file to copy.
        QDir(doc).mkpath("文件夹.pdf");
        // The result is in name order, not in the order of writing, and the upper-case extension
        // JPG is accepted.
        QCOMPARE(quote_files(doc), (QStringList { QDir(doc).filePath("报价单.pdf"), QDir(doc).filePath("照片.JPG"),
                                                  QDir(doc).filePath("说明.txt") }));
        QVERIFY(quote_files(root.path("没有这个")).isEmpty());
    }

    // Tries to reach pictures and files through symbolic links, parent steps, an absolute path and
    // a drive path. What comes back must be real entries lying inside the document folder.
    void links_never_lead_out_of_the_document()
    {
        QuoteRoot root;
        const QString outside = root.path("外面");
        write_file(outside + "/secret.pdf", "secret");
        save_png(outside + "/r1/偷看.png", Qt::black);
        save_png(outside + "/偷看.png", Qt::black);
        const QString doc = write_doc(root.path("单据"), dq(R"({'rows': [{'done': true, 'quote_images': [
            {'file': 'r1/好.png'}, {'file': 'r1/链接.png'}, {'file': 'r1/里面链接.png'}, {'file': 'r2/偷看.png'},
            {'file': '../../外面/偷看.png'}, {'file': '/etc/hostname'}, {'file': 'r1\\好.png'}, {'file': 'C:/x.png'}]}]})"));
        write_file(QDir(doc).filePath("真的.pdf"), "pdf");
        // QFile::link takes the existing file first and the name of the new link second.
        QVERIFY(QFile::link(outside + "/secret.pdf", QDir(doc).filePath("secret.pdf")));
        // A link that stays inside the document is left out too, otherwise the same attachment
        // would be copied twice.
        QVERIFY(QFile::link(QDir(doc).filePath("真的.pdf"), QDir(doc).filePath("别名.pdf")));
        const QString good = save_png(QDir(doc).filePath("报价表/r1/好.png"), Qt::green);
        QVERIFY(QFile::link(outside + "/偷看.png", QDir(doc).filePath("报价表/r1/链接.png")));
        QVERIFY(QFile::link(good, QDir(doc).filePath("报价表/r1/里面链接.png")));
        // Here the picture itself is a real file, but its parent folder is a link, so a check of
        // the last path component alone would miss it.
        QVERIFY(QFile::link(outside + "/r1", QDir(doc).filePath("报价表/r2")));

        const auto result = read_quote(doc);
        QVERIFY(result);
        QCOMPARE(result->files, QStringList { QDir(doc).filePath("真的.pdf") });
        // The row survives although six of its eight picture entries are refused. The two that
        // remain name the same file, and duplicates are not merged.
        QCOMPARE(result->items.size(), std::size_t(1));
        // The backslash form names the same picture inside the folder.
        QCOMPARE(result->items[0].quote_images, (QStringList { good, good }));
    }

    // r1/a.png can be reached through the link, so the empty list comes from the picture folder
    // being a link, not from a missing file.
    void a_linked_image_folder_gives_no_images()
    {
        QuoteRoot root;
        save_png(root.path("外面/r1/a.png"), Qt::black);
        const QString doc = write_doc(root.path("单据"), dq("{'rows': [{'done': true, 'quote_images': [{'file': 'r1/a.png'}]}]}"));
        QVERIFY(QFile::link(root.path("外面"), QDir(doc).filePath("报价表")));
        const auto result = read_quote(doc);
        QVERIFY(result);
        QVERIFY(result->items[0].quote_images.isEmpty());
    }

    // Separates a document that cannot be read, which gives no result, from one that can be read
    // but has no usable rows, which gives an empty result.
    void unreadable_documents_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // "<none>": no file
        QTest::addColumn<bool>("readable");
        QTest::newRow("missing") << QByteArray("<none>") << false;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("not json") << QByteArray("not json") << false;
        QTest::newRow("cut short") << QByteArray("{\"rows\": [") << false;
        QTest::newRow("a list") << QByteArray("[1, 2]") << false;
        QTest::newRow("a number") << QByteArray("3") << false;
        // Some JSON writers emit NaN, but it is not part of JSON, so the whole document is
        // refused.
        QTest::newRow("NaN literal") << QByteArray("{\"x\": NaN}") << false;
        // A UTF-8 byte-order mark before the JSON is tolerated.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{}") << true;
        QTest::newRow("rows not a list") << QByteArray("{\"rows\": 5}") << true;
    }

    void unreadable_documents()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, readable);
        QuoteRoot root;
        const QString doc = root.path("单据");
        // The folder is made in each case, so "missing" tests an absent record file and not an
        // absent folder.
        QDir().mkpath(doc);
        if (bytes != "<none>")
            write_doc(doc, bytes);
        const auto result = read_quote(doc);
        QCOMPARE(result.has_value(), readable);
        if (result) {
            // Both readable cases lack a list of rows, so the count is zero and nothing is
            // imported.
            QCOMPARE(result->rows, 0);
            QVERIFY(result->items.empty());
        }
    }

    void a_linked_document_file_is_not_read()
    {
        QuoteRoot root;
        const QString real = write_doc(root.path("真的"), dq("{'rows': [{'done': true}]}"));
        QDir().mkpath(root.path("假的"));
        QVERIFY(QFile::link(QDir(real).filePath("table_records.json"), root.path("假的/table_records.json")));
        // Reading the real folder first proves that the content is good; the later refusal can
        // then only come from the link.
        QVERIFY(read_quote(real));
        // Still counted as a document, so the drop can say it was not read.
        QCOMPARE(docs_under(root.path("假的")), QStringList { root.path("假的") });
        QVERIFY(!read_quote(root.path("假的")));
    }

    // docs_under returns the folder itself when it is a document, and otherwise the documents
    // directly below it, sorted by name.
    void documents_under_a_folder()
    {
        QuoteRoot root;
        const QString docs = root.path("临时资料");
        // b is written before a, so the expected order a, b cannot come from the order of
        // creation.
        const QString b = write_doc(docs + "/b单据", "{}");
        const QString a = write_doc(docs + "/a单据", "{}");
        write_doc(a + "/里面的单据", "{}");
        QDir().mkpath(docs + "/空文件夹");
        // A plain file among the document folders must be passed over.
        write_file(docs + "/c单据", "a file");
        const QString elsewhere = write_doc(root.path("别处/单据"), "{}");
        // The link leads to a genuine document elsewhere and is still not listed.
        QVERIFY(QFile::link(elsewhere, docs + "/d链接"));

        QCOMPARE(docs_under(docs), (QStringList { a, b }));
        // A document's own sub-folders are never looked at.
        QCOMPARE(docs_under(a), QStringList { a });
        // The trailing slash is dropped from the result, so one folder cannot appear under two
        // spellings.
        QCOMPARE(docs_under(a + "/"), QStringList { a });
        QVERIFY(docs_under(docs + "/空文件夹").isEmpty());
        QVERIFY(docs_under(root.path("没有这个")).isEmpty());
        // Only one level: the root above the documents folder holds none.
        QVERIFY(docs_under(root.path("")).isEmpty());
    }

    // File systems may list entries in any order, so the sorting has to come from the code.
    // Numbers padded to three digits, such as 007, make name order equal counting order.
    void many_documents_come_in_name_order()
    {
        QuoteRoot root;
        const QString docs = root.path("临时资料");
        QStringList want;
        for (int i = 0; i < 300; ++i)
            want << write_doc(QStringLiteral("%1/单据%2").arg(docs).arg(i, 3, 10, QChar('0')), "{}");
        QCOMPARE(quote_docs({ docs }), want);
    }

    // The paths are relative to the fixture that quote_paths builds, so a new row here usually
    // needs a matching file there.
    void quote_paths_data()
    {
        QTest::addColumn<QString>("rel"); // in the fixture below
        QTest::addColumn<bool>("quote");
        QTest::newRow("document folder") << "临时资料/单据甲" << true;
        QTest::newRow("documents folder") << "临时资料" << true;
        QTest::newRow("document file") << "临时资料/单据甲/table_records.json" << true;
        // The record file's name is matched without regard to case.
        QTest::newRow("document file, other case") << "大写/TABLE_RECORDS.JSON" << true;
        QTest::newRow("attachment of a document") << "临时资料/单据甲/投保单.pdf" << false;
        QTest::newRow("empty folder") << "空" << false;
        QTest::newRow("missing") << "没有这个" << false;
        QTest::newRow("launcher of a document") << "桌面/甲.desktop" << true;
        // A launcher is judged by its command line, not by whether the folder still exists.
        // link_doc_dir is stricter and gives nothing for such a launcher.
        QTest::newRow("launcher of a gone document") << "桌面/没了.desktop" << true;
        QTest::newRow("launcher of the older program") << "桌面/旧程序.desktop" << true;
        QTest::newRow("launcher of the interpreter") << "桌面/解释器.desktop" << true;
        // An interpreter counts only when it is given something to run.
        QTest::newRow("interpreter without arguments") << "桌面/空解释器.desktop" << false;
        QTest::newRow("launcher of something else") << "桌面/浏览器.desktop" << false;
        QTest::newRow("broken launcher") << "桌面/坏的.desktop" << false;
    }

    // The whole fixture is rebuilt for each data row, and then a single path in it is classified.
    void quote_paths()
    {
        QFETCH(QString, rel);
        QFETCH(bool, quote);
        QuoteRoot root;
        const QString doc = write_doc(root.path("临时资料/单据甲"), "{}");
        write_file(doc + "/投保单.pdf", "pdf");
        write_file(root.path("大写/TABLE_RECORDS.JSON"), "{}");
        QDir().mkpath(root.path("空"));
        write_launcher(root.path("桌面/甲.desktop"), { "tovalen", "--quote-doc", doc });
        write_launcher(root.path("桌面/没了.desktop"), { "tovalen", "--quote-doc", root.path("没了") });
        // The program name stands in an argument after /usr/bin/env and in capitals, so looking at
        // the first word alone, or matching the case, would miss it.
        write_launcher(root.path("桌面/旧程序.desktop"), { "/usr/bin/env", "/opt/FERROWICK.py" });
        write_launcher(root.path("桌面/解释器.desktop"), { "/usr/bin/pythonw3.11", "script.py" });
        write_launcher(root.path("桌面/空解释器.desktop"), { "python3" });
        write_launcher(root.path("桌面/浏览器.desktop"), { "firefox", "--new-window" });
        // The quote in Exec is never closed, so the command line cannot be split into words.
        write_file(root.path("桌面/坏的.desktop"), "[Desktop Entry]\nExec=\"open quote\n");
        QCOMPARE(is_quote_path(root.path(rel)), quote);
    }

    // link_doc_dir returns the folder named by a launcher if it exists, and an empty string
    // otherwise.
    void launchers_name_existing_folders_only()
    {
        QuoteRoot root;
        const QString doc = write_doc(root.path("临时资料/2026-11-10"), "{}");
        const QString desk = root.path("桌面");
        QCOMPARE(link_doc_dir(write_launcher(desk + "/ours.desktop", { "tovalen", "--quote-doc", doc })), doc);
        // The older program's relative folders lie in the documents folder.
        QCOMPARE(link_doc_dir(write_launcher(desk + "/old.desktop", { "python", "Ferrowick.py", "--doc", "2026-11-10" })),
                 doc);
        // Steps upwards are refused, even though this path would lead from the documents folder
        // back to the existing document.
        QCOMPARE(link_doc_dir(write_launcher(desk + "/up.desktop", { "python", "--doc", "../临时资料/2026-11-10" })),
                 QString());
        QCOMPARE(link_doc_dir(write_launcher(desk + "/gone.desktop", { "tovalen", "--quote-doc", doc + "-2" })),
                 QString());
        // Written by hand and without quoting, to check a launcher that did not come from
        // write_launcher. The folder is encoded because the content is given as bytes.
        write_file(desk + "/file.desktop", "[Desktop Entry]\nExec=tovalen --quote-doc " + QFile::encodeName(doc) + "\n");
        QCOMPARE(link_doc_dir(desk + "/file.desktop"), doc);
        // Shows the split that the folder lookup builds on: the first word is the target and the
        // rest are the arguments, in order.
        const ShortcutTarget target = read_shortcut(desk + "/ours.desktop");
        QCOMPARE(target.target, u8("tovalen"));
        QCOMPARE(target.arguments, (QStringList { "--quote-doc", doc }));
        // Only launcher files are read.
        QFile::copy(desk + "/ours.desktop", desk + "/ours.txt");
        QVERIFY(read_shortcut(desk + "/ours.txt").target.isEmpty());
        QVERIFY(read_shortcut(desk + "/missing.desktop").target.isEmpty());
    }

    // quote_docs accepts a mixed drop of files, folders, launchers and links and reduces it to
    // distinct document folders.
    void a_drop_names_each_document_once()
    {
        QuoteRoot root;
        const QString docs = root.path("临时资料");
        const QString a = write_doc(docs + "/a单据", "{}");
        const QString b = write_doc(docs + "/b单据", "{}");
        const QString c = write_doc(root.path("别处/c单据"), "{}");
        write_file(root.path("照片.jpg"), "jpg");
        const QString link_a = write_launcher(root.path("桌面/a.desktop"), { "tovalen", "--quote-doc", a });
        const QString link_gone = write_launcher(root.path("桌面/gone.desktop"), { "tovalen", "--quote-doc", a + "x" });
        QVERIFY(QFile::link(b, root.path("b的链接")));

        // The photo and the launcher of a gone folder give nothing. The record file gives c and
        // the launcher gives a; a itself adds nothing new, and the documents folder adds b. The
        // last two entries name b again.
        const QStringList drop = { root.path("照片.jpg"), c + "/table_records.json", link_gone, link_a, a,
                                   docs, root.path("b的链接"), b + "/" };
        // The order is that of first appearance in the drop, which is why c comes before a and b.
        QCOMPARE(quote_docs(drop), (QStringList { c, a, b }));
        QVERIFY(quote_docs({ root.path("照片.jpg"), link_gone }).isEmpty());
    }

    // field() looks a value up by its ledger column name. An unset text is an empty string, while
    // an unset amount is null, so "no amount" is never mistaken for zero.
    void items_give_the_ledger_their_columns()
    {
        QuoteImportItem item;
        item.record_date = "2026-1-1";
        item.channel = "渠道";
        item.remark = "备注";
        item.channel_settle = 1200.5;
        QCOMPARE(item.field("record_date"), storage::Value("2026-1-1"));
        QCOMPARE(item.field("customer"), storage::Value(""));
        QCOMPARE(item.field("channel"), storage::Value("渠道"));
        QCOMPARE(item.field("channel_settle"), storage::Value(1200.5));
        QVERIFY(item.field("customer_settle").is_null());
        QCOMPARE(item.field("remark"), storage::Value("备注"));
        // Columns that the import does not fill are null. That includes quote_images, although the
        // item has a member of that name.
        for (const char* other : { "other_fee", "profit", "attachment", "quote_images" })
            QVERIFY(item.field(other).is_null());
    }
};

// Runs under QCoreApplication without a display, so tests added here must not use widgets or
// QPixmap. The .moc include after it is needed because the Q_OBJECT class is defined in a source
// file.
QTEST_GUILESS_MAIN(TestQuoteImport)
#include "test_quote_import.moc"
