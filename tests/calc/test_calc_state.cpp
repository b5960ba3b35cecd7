/*
 * Checks how a calculation state is turned into one line of text per side, read back from such
 * lines, merged between the customer and company sides, and saved. States are written as JSON
 * texts in the data rows, turned into objects by small helpers, passed to the code under test and
 * compared as text. Two routes from a stored text to its line, parsing it first or reading the
 * line straight off the bytes, are held against each other. The last tests run the show and save
 * steps against a recording host, where the order of loads and saves is part of the result.
 */
#include "support_calc_state.h"

#include "calc/calc_state.h"

#include <QTest>

using namespace calc;
using test_support::compact;
using test_support::js;

namespace {

// Side key -> state, from {"customer": {...}, "company": {...}}.
SideStates sides(const char* text)
{
    // The parsed object needs a name here: items() refers to it, so calling items() on the
    // temporary from js() would leave the loop reading a destroyed object.
    SideStates out;
    const CalcState all = js(text);
    for (const auto& [key, value] : all.items())
        out[QString::fromStdString(key)] = value;
    return out;
}

// Puts all sides under one object before printing, so a missing or extra side fails the comparison
// just as a wrong value does.
QString sides_text(const SideStates& states)
{
    CalcState all = CalcState::object();
    for (const auto& [side, state] : states)
        all[side.toStdString()] = state;
    return compact(all);
}

// One state that covers the main cases: an automatic row under the tax, a row with no rate, a
// hand-edited rebate and a red packet, which has an amount and nothing else.
const char* const EXAMPLE_STATE = R"({"tax": "扣税", "rows": {
    "qiang": {"amount": "950", "rate": "4"},
    "cheshui": {"amount": "300"},
    "shangye": {"amount": "2,000", "rate": "30", "comm": "560", "manual": true},
    "red": {"amount": "100"}}})";
// The automatic rebate is 950 / 1.06 * 4 / 100 = 35.849, written 35.85. The hand-edited row keeps
// its 560, where a calculation would give 2000 / 1.06 * 30 / 100 = 566.04. A blank rate is written
// as 空, yet the rebate beside it is 0.00.
const char* const EXAMPLE_LINE = "与客户结算｜扣税=扣税｜强险=950.00｜强险费率=4.00｜强险返佣=35.85｜车船税=300.00｜"
                                 "车船税费率=空｜车船税返佣=0.00｜商业险=2000.00｜商业险费率=30.00｜商业险返佣=560.00｜"
                                 "商业险手改=是｜红包=100.00";

} // namespace

// Qt Test pairs the slots by name: it runs a slot ending in _data first, then calls the slot
// without that ending once per row. Renaming one of a pair without the other breaks the link, and
// QFETCH then finds no data.
class TestCalcState : public QObject {
    Q_OBJECT

private slots:
    void numbers_read_finite_decimals_only_data();
    void numbers_read_finite_decimals_only();
    void money_text_data();
    void money_text();

    void info_lines_data();
    void info_lines();
    void rebate_beyond_a_double_is_written_as_none();
    void info_lines_put_customer_first();
    void line_read_off_the_text_is_the_parsed_line_data();
    void line_read_off_the_text_is_the_parsed_line();
    void line_of_broken_utf8_is_none_data();
    void line_of_broken_utf8_is_none();
    void parse_info_state_data();
    void parse_info_state();
    void example_line_round_trip();

    void merge_shared_state_data();
    void merge_shared_state();
    void has_any_amount_data();
    void has_any_amount();
    void load_state_text_data();
    void load_state_text();

    void shown_state_borrows_from_other_side_data();
    void shown_state_borrows_from_other_side();
    void save_both_sides_reads_other_side_after_first_save();
};

void TestCalcState::numbers_read_finite_decimals_only_data()
{
    // Column names and types must match the QFETCH calls in the test. In the refused rows the 0.0
    // is a filler that is not compared.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("has_value");
    QTest::addColumn<double>("value");
    QTest::newRow("thousands comma") << "1,000" << true << 1000.0;
    QTest::newRow("full-width comma and yuan") << "￥1，000.5" << true << 1000.5;
    QTest::newRow("yen sign") << "¥99.5" << true << 99.5;
    QTest::newRow("percent") << "30%" << true << 30.0;
    QTest::newRow("blanks round") << "  12 " << true << 12.0;
    QTest::newRow("exponent") << "1e3" << true << 1000.0;
    QTest::newRow("negative") << "-5" << true << -5.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("blanks") << "   " << false << 0.0;
    QTest::newRow("letters") << "abc" << false << 0.0;
    QTest::newRow("inf") << "inf" << false << 0.0;
    QTest::newRow("nan") << "nan" << false << 0.0;
    QTest::newRow("overflow") << "1e999" << false << 0.0;
    QTest::newRow("double sign") << "--5" << false << 0.0;
    // Full-width forms are accepted for the comma and the yuan sign, as in the row above with
    // 1000.5, but not for digits or the percent sign.
    QTest::newRow("full-width digits") << "５００" << false << 0.0;
    QTest::newRow("hex") << "0x10" << false << 0.0;
    QTest::newRow("full-width percent") << "30％" << false << 0.0;
    // Two limits meet in these rows. 123456789012.345 has 12 whole digits and 15 in all and
    // passes; 12345678901.23456 has 16 in all and is refused; 1,000,000,000,000 has just 13
    // digits, but all of them are whole ones, and is refused too.
    QTest::newRow("fifteen digits") << "123456789012.345" << true << 123456789012.345;
    QTest::newRow("sixteen digits") << "12345678901.23456" << false << 0.0;
    QTest::newRow("thirteen whole digits") << "1,000,000,000,000" << false << 0.0;
    QTest::newRow("twenty nines") << "99999999999999999999" << false << 0.0;
    // A finite double is not enough: the size limit applies to the value, so this short text is
    // refused while 1e3 passes.
    QTest::newRow("a double's largest") << "1e308" << false << 0.0;
}

void TestCalcState::numbers_read_finite_decimals_only()
{
    QFETCH(QString, text);
    QFETCH(bool, has_value);
    QFETCH(double, value);
    const auto got = number(text);
    QCOMPARE(got.has_value(), has_value);
    // Reading an empty optional is undefined, so the value is compared just for the accepted rows.
    if (has_value)
        QCOMPARE(*got, value);
}

void TestCalcState::money_text_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 100.0 << "100";
    QTest::newRow("negative whole") << -100.0 << "-100";
    QTest::newRow("half") << 99.5 << "99.50";
    // 1000 / 1.06 * 30 / 100 is 283.0188..., so two decimals give 283.02.
    QTest::newRow("after the tax divisor") << 1000 / 1.06 * 30 / 100 << "283.02";
    // The double nearest to 12.345 lies slightly above it, which is why rounding goes up to 12.35.
    QTest::newRow("stored just above the half") << 12.345 << "12.35";
    // Whether a value counts as whole is decided with some tolerance: this one is 1e-13 short of 1
    // and gets no decimals. The next row must not come out as "-0".
    QTest::newRow("close to whole") << 0.9999999999999 << "1";
    QTest::newRow("tiny negative is zero") << -1e-12 << "0";
}

void TestCalcState::money_text()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(fmt_money(value), text);
    // The sign of a negative value stands after the currency mark, as in ¥-100.
    QCOMPARE(money(value), QStringLiteral("¥") + text);
}

void TestCalcState::rebate_beyond_a_double_is_written_as_none()
{
    // 1e308 is beyond the money limit: kept as it was typed, it adds nothing.
    const QStringList lines = info_state_lines(
        { { QStringLiteral("customer"), js(R"({"rows": {"qiang": {"amount": "1e308", "rate": "30"}}})") } });
    // QCOMPARE leaves the test when it fails, so lines[0] below is not reached with an empty list.
    QCOMPARE(lines.size(), 1);
    // The refused amount does not spoil its neighbours: the rate is still written as money and the
    // rebate is 0.00. Multiplied as a double, 1e308 * 30 would already be infinite before the
    // division by 100.
    QVERIFY2(lines[0].endsWith(QStringLiteral("｜强险=1e308｜强险费率=30.00｜强险返佣=0.00")), qPrintable(lines[0]));
    QVERIFY(!lines[0].contains(QStringLiteral("inf")));
}

void TestCalcState::info_lines_data()
{
    QTest::addColumn<QString>("states");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("the example") << QString::fromUtf8(R"({"customer": )") + QString::fromUtf8(EXAMPLE_STATE) + "}"
                                 << QStringList { QString::fromUtf8(EXAMPLE_LINE) };
    QTest::newRow("no sides") << "{}" << QStringList();
    // Tax, note and flags do not make a line by themselves; without an amount or a rate the side
    // is left out.
    QTest::newRow("a note, a tax and flags alone")
        << R"({"customer": {"tax": "扣税", "rows": {"qiang": {"manual": true}}, "note": "记一笔"}})" << QStringList();
    QTest::newRow("a side that is not an object") << R"({"customer": [1], "company": "x"})" << QStringList();
    // A rate is enough for a line. The missing amount shows as 空 and the rebate is worked out as
    // 0.00.
    QTest::newRow("rate without amount")
        << R"({"company": {"rows": {"qiang": {"rate": "30"}}}})"
        << QStringList { "与公司结算｜扣税=不扣税｜强险=空｜强险费率=30.00｜强险返佣=0.00" };
    // Text that is no number is trimmed and passed on as it is, while 1,234.5 is read as a number
    // and rewritten with two decimals.
    QTest::newRow("text kept, commas dropped")
        << R"({"customer": {"rows": {"shangye": {"amount": " abc ", "rate": "x"}, "feiche": {"amount": "1,234.5"}}}})"
        << QStringList { "与客户结算｜扣税=不扣税｜商业险=abc｜商业险费率=x｜商业险返佣=0.00｜"
                         "非车险=1234.50｜非车险费率=空｜非车险返佣=0.00" };
    // A hand edit holds even when the rebate is blank: it is written as 空, not as the calculated
    // 950 * 4 / 100 = 38.00.
    QTest::newRow("hand-edited with a blank rebate")
        << R"({"customer": {"rows": {"qiang": {"amount": "950", "rate": "4", "comm": "", "manual": true}}}})"
        << QStringList { "与客户结算｜扣税=不扣税｜强险=950.00｜强险费率=4.00｜强险返佣=空｜强险手改=是" };
    // Without the manual flag the rebate is calculated anew, so 1000 * 30 / 100 = 300.00 replaces
    // the stored 999.
    QTest::newRow("stored rebate of an automatic row ignored")
        << R"({"customer": {"rows": {"qiang": {"amount": "1000", "rate": "30", "comm": "999"}}}})"
        << QStringList { "与客户结算｜扣税=不扣税｜强险=1000.00｜强险费率=30.00｜强险返佣=300.00" };
    // A boolean true has the same effect as the text 扣税: 283.02 instead of the undivided 300.00.
    QTest::newRow("legacy tax true divides")
        << R"({"customer": {"tax": true, "rows": {"shangye": {"amount": "1000", "rate": "30"}}}})"
        << QStringList { "与客户结算｜扣税=扣税｜商业险=1000.00｜商业险费率=30.00｜商业险返佣=283.02" };
    // The tax setting leaves this row alone: 300 * 10 / 100 = 30.00, where dividing by 1.06 would
    // give 28.30.
    QTest::newRow("vehicle tax never divided")
        << R"({"customer": {"tax": "扣税", "rows": {"cheshui": {"amount": "300", "rate": "10"}}}})"
        << QStringList { "与客户结算｜扣税=扣税｜车船税=300.00｜车船税费率=10.00｜车船税返佣=30.00" };
    QTest::newRow("tax trimmed, unknown tax plain")
        << R"({"customer": {"tax": " 扣税 ", "rows": {"red": {"amount": "5"}}},
              "company": {"tax": "含税", "rows": {"red": {"amount": "5"}}}})"
        << QStringList { "与客户结算｜扣税=扣税｜红包=5.00", "与公司结算｜扣税=不扣税｜红包=5.00" };
    // The state names feiche3 first, but the line has feiche2 first.
    QTest::newRow("extra rows named")
        << R"({"customer": {"rows": {"feiche3": {"amount": "88"}, "feiche2": {"amount": "199"}}}})"
        << QStringList { "与客户结算｜扣税=不扣税｜非车险2=199.00｜非车险2费率=空｜非车险2返佣=0.00｜"
                         "非车险3=88.00｜非车险3费率=空｜非车险3返佣=0.00" };
    // Leading zeros go, and a negative zero loses its sign.
    QTest::newRow("plain amounts as money")
        << R"({"customer": {"rows": {"qiang": {"amount": "007.5", "rate": "-0"}, "red": {"amount": "-0.5"}}}})"
        << QStringList { "与客户结算｜扣税=不扣税｜强险=7.50｜强险费率=0.00｜强险返佣=0.00｜红包=-0.50" };
    // The rebate uses the full rate, not the rounded one on show: 1000 * 12.345 / 100 = 123.45,
    // while 12.35 would give 123.50. In the second row 5 * 0.5 / 100 = 0.025 becomes 0.03.
    QTest::newRow("other number forms")
        << R"({"customer": {"rows": {"qiang": {"amount": "1e3", "rate": "12.345"}, "shangye": {"amount": "+5", "rate": ".5"},
              "feiche": {"amount": "999999999999", "rate": "1"}, "red": {"amount": " 1,234 "}}}})"
        << QStringList { "与客户结算｜扣税=不扣税｜强险=1000.00｜强险费率=12.35｜强险返佣=123.45｜商业险=5.00｜商业险费率=0.50｜"
                         "商业险返佣=0.03｜非车险=999999999999.00｜非车险费率=1.00｜非车险返佣=9999999999.99｜红包=1234.00" };
    // The first amount has 13 whole digits and the second 17 digits in all, so neither is read as
    // a number and both stay as typed. Rounding them would silently change a stored value.
    QTest::newRow("beyond the money limit kept as stored")
        << R"({"customer": {"rows": {"feiche": {"amount": "9999999999999", "rate": "1"}, "red": {"amount": "1.0000000000000001"}}}})"
        << QStringList { "与客户结算｜扣税=不扣税｜非车险=9999999999999｜非车险费率=1.00｜非车险返佣=0.00｜红包=1.0000000000000001" };
    // The ideographic space is trimmed like a plain one, and a red packet holding nothing else
    // counts as blank and gets no part in the line.
    QTest::newRow("wide spaces trimmed")
        << QString::fromUtf8(R"({"company": {"rows": {"qiang": {"amount": "　950　", "rate": "　"}, "red": {"amount": "　"}}}})")
        << QStringList { "与公司结算｜扣税=不扣税｜强险=950.00｜强险费率=空｜强险返佣=0.00" };
    // A JSON number is taken by its digits, null and false count as blank, and a row that is not
    // an object is skipped.
    QTest::newRow("members that are not texts")
        << R"({"customer": {"rows": {"qiang": {"amount": 950, "rate": null, "comm": false}, "red": "x"}}})"
        << QStringList { "与客户结算｜扣税=不扣税｜强险=950.00｜强险费率=空｜强险返佣=0.00" };
}

void TestCalcState::info_lines()
{
    QFETCH(QString, states);
    QFETCH(QStringList, lines);
    // The QByteArray from toUtf8() lives until the end of this statement, so its pointer is valid
    // while sides() reads it. Storing the pointer first and using it in a later statement would
    // leave it dangling.
    QCOMPARE(info_state_lines(sides(states.toUtf8().constData())), lines);
}

void TestCalcState::info_lines_put_customer_first()
{
    // The map orders "company" before "customer"; the lines must not follow it.
    const QStringList lines = info_state_lines(sides(R"({"company": {"rows": {"red": {"amount": "1"}}},
                                                          "customer": {"rows": {"red": {"amount": "2"}}}})"));
    QCOMPARE(lines, (QStringList { "与客户结算｜扣税=不扣税｜红包=2.00", "与公司结算｜扣税=不扣税｜红包=1.00" }));
}

// The pass over the ledger reads a stored text straight to its line; any
// text must give what parsing it into a state and rendering that gives.
void TestCalcState::line_read_off_the_text_is_the_parsed_line_data()
{
    // There is no column for the expected line: the test works it out through the parsing route,
    // so a new row needs just a text.
    QTest::addColumn<QString>("text");
    const auto row = [](const char* name, const char* text) { QTest::newRow(name) << QString::fromUtf8(text); };
    row("the example", EXAMPLE_STATE);
    row("empty text", "");
    row("empty object", "{}");
    row("not JSON", "{\"tax\": ");
    // The fault comes after a complete object, so the direct reader must go on to the end of the
    // text before it gives out a line.
    row("trailing text", R"({"rows": {"red": {"amount": "5"}}} x)");
    row("an array", R"([{"rows": {"red": {"amount": "5"}}}])");
    row("a string", R"("{}")");
    // With a repeated key the last value counts. Here that means a rebate of 300.00; the first tax
    // would give 283.02.
    row("later tax wins", R"({"tax": "扣税", "rows": {"shangye": {"amount": "1000", "rate": "30"}}, "tax": "不扣税"})");
    row("tax as true, false, number, object",
        R"({"tax": true, "tax": false, "rows": {"qiang": {"amount": "100", "rate": "10"}}, "tax": 1, "tax": {"a": "扣税"}})");
    row("tax escaped and padded", R"({"tax": " \u6263\u7a0e ", "rows": {"shangye": {"amount": "1000", "rate": "30"}}})");
    // A repeated key replaces the earlier value as a whole and does not add to it. In the row two
    // below, the rate 3 must vanish along with the first qiang object.
    row("later rows replace all rows", R"({"rows": {"qiang": {"amount": "1"}}, "rows": {"red": {"amount": "2"}}})");
    row("rows that are not an object", R"({"rows": {"qiang": {"amount": "1"}}, "rows": [{"qiang": {"amount": "1"}}]})");
    row("later row replaces the row", R"({"rows": {"qiang": {"amount": "1", "rate": "3"}, "qiang": {"amount": "2"}}})");
    row("a row that is not an object", R"({"rows": {"qiang": {"amount": "1"}, "qiang": "1", "red": ["5"]}})");
    row("a row with unknown members only", R"({"rows": {"qiang": {"x": "1"}, "cheshui": {}}})");
    row("later member wins", R"({"rows": {"qiang": {"amount": "1", "amount": {"v": "2"}, "rate": "5", "rate": "6"}}})");
    // 18446744073709551615 is the largest unsigned 64-bit integer and the next row's amount is
    // beyond it, so the two routes must agree on how numbers of different kinds become text.
    row("numbers as members",
        R"({"rows": {"qiang": {"amount": 950, "rate": 4.5, "comm": -3}, "shangye": {"amount": 18446744073709551615, "rate": 1e2},
            "feiche": {"amount": 123456789012345678901234567890, "rate": 0.1}}})");
    // The stored rebates 7, 8 and 9 differ from the calculated 0.00, so a flag read differently by
    // the two routes shows up in the line.
    row("manual as numbers and texts",
        R"({"rows": {"qiang": {"amount": "1", "comm": "7", "manual": 2}, "shangye": {"amount": "1", "comm": "8", "manual": 0},
            "feiche": {"amount": "1", "comm": "9", "manual": "true"}, "feiche2": {"amount": "1", "comm": "9", "manual": 0.5}}})");
    row("true and null as texts", R"({"rows": {"qiang": {"amount": true, "rate": null, "comm": false}, "red": {"amount": true}}})");
    // Known names count just at their proper depth: rows inside a note, or an amount inside
    // another member, must not be picked up while skipping.
    row("deep notes and rows skipped",
        R"({"note": {"rows": {"red": {"amount": "9"}}}, "rows": {"x": {"qiang": {"amount": "1"}}, "red": {"amount": "3", "more": [[{"amount": "4"}]]}}})");
    row("rows inside a row", R"({"rows": {"qiang": {"rows": {"red": {"amount": "1"}}, "amount": "5"}}})");
    row("a red packet alone", R"({"rows": {"red": {"amount": " 12 "}}})");
    row("escapes where nothing is read",
        R"({"note": "a\"b\\c\/d\n\u4e2d\ud83d\ude00", "rows": {"red": {"amount": "5", "x": ["\t"]}}})");
    row("escapes where texts are read", R"({"rows": {"red": {"amount": "\u0035"}, "qiang": {"amount": "1\n", "rate": "\"3\""}}})");
    // The key spells tax once its escape is resolved, so keys cannot be compared by their raw
    // bytes.
    row("an escaped key", R"({"t\u0061x": "扣税", "rows": {"shangye": {"amount": "1000", "rate": "30"}}})");
    row("a bad escape", R"({"note": "\x", "rows": {"red": {"amount": "5"}}})");
    row("a low surrogate alone", R"({"note": "\udc00", "rows": {"red": {"amount": "5"}}})");
    row("a high surrogate alone", R"({"note": "\ud83d x", "rows": {"red": {"amount": "5"}}})");
    // An ordinary literal, so the text holds a real tab, which JSON forbids inside a string. The
    // next row has real tabs and line breaks between the tokens, where they are allowed.
    row("a raw tab in a text", "{\"note\": \"a\tb\", \"rows\": {\"red\": {\"amount\": \"5\"}}}");
    row("spaces everywhere", " {\t\"rows\" :\n{ \"red\"\r: {\"amount\" : \"5\" , \"manual\":true } } }\n ");
    row("a word cut short", R"({"rows": {"red": {"amount": "5", "manual": tru}}})");
    row("a trailing comma", R"({"rows": {"red": {"amount": "5"},}})");
    row("numbers where nothing is read", R"({"x": [1, -2.5e3, 0], "rows": {"red": {"amount": "5", "n": 7}}})");
    row("tax padded and unknown", R"({"tax": " 扣税 ", "rows": {"shangye": {"amount": "1000", "rate": "30"}}, "x": {"tax": "含税"}})");
    row("a text where a flag is read", R"({"rows": {"qiang": {"amount": "1", "comm": "7", "manual": "yes"}}})");
    row("emoji and wide spaces", R"({"note": "😀", "rows": {"qiang": {"amount": "　950　", "rate": " 4 "}}})");
}

// Bytes that are no UTF-8 make the text no JSON, wherever they stand.
void TestCalcState::line_of_broken_utf8_is_none_data()
{
    // The column holds bytes, since a QString would already have replaced the broken ones.
    QTest::addColumn<QByteArray>("bytes");
    // Every sequence is tried in a note, which is skipped, and in an amount, which is read,
    // because both paths have to check the bytes. Row names show them in hex to stay printable.
    for (const char* bad : { "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE6\x88", "\x80", "\xFF" }) {
        QTest::addRow("in a note: %s", QByteArray(bad).toHex().constData())
            << QByteArray(R"({"note": ")") + bad + R"(", "rows": {"red": {"amount": "5"}}})";
        QTest::addRow("in an amount: %s", QByteArray(bad).toHex().constData())
            << QByteArray(R"({"rows": {"red": {"amount": "5)") + bad + R"("}}})";
    }
}

void TestCalcState::line_of_broken_utf8_is_none()
{
    QFETCH(QByteArray, bytes);
    QCOMPARE(info_state_line(QString::fromLatin1(CUSTOMER), std::string_view(bytes.constData(), size_t(bytes.size()))),
             std::nullopt);
    // The same text with the bytes made whole is read.
    const QByteArray whole = QString::fromUtf8(bytes).toUtf8();
    // QString::fromUtf8 puts replacement characters where the bytes were broken, so this text is
    // valid JSON. That it gives a line proves the refusal above came from the bytes and not from
    // the JSON around them.
    QVERIFY(info_state_line(QString::fromLatin1(CUSTOMER), std::string_view(whole.constData(), size_t(whole.size()))));
}

void TestCalcState::line_read_off_the_text_is_the_parsed_line()
{
    QFETCH(QString, text);
    const QByteArray bytes = text.toUtf8();
    // The caption depends on the side, so each text is rendered for both.
    for (const char* side : { CUSTOMER, COMPANY }) {
        const QStringList parsed = info_state_lines({ { QString::fromLatin1(side), calc::load_state_text(text) } });
        const std::optional<QString> read
            = info_state_line(QString::fromLatin1(side), std::string_view(bytes.constData(), size_t(bytes.size())));
        // An empty list on the parsing route has to match an empty optional on the other. Once
        // this holds, front() is reached just with a line present.
        QCOMPARE(read.has_value(), !parsed.isEmpty());
        if (read)
            QCOMPARE(*read, parsed.front());
    }
}

void TestCalcState::parse_info_state_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("states");

    // A blank marker or a refused flag adds no member, so the row is left with its rate alone. The
    // rate stays "4", since reading does not reformat, and the unknown tax becomes 不扣税.
    QTest::newRow("unknown tax, refused flag, blank marker")
        << QStringList { "与客户结算｜扣税=含税｜强险=空｜强险费率=4｜强险手改=否" }
        << R"({"customer": {"tax": "不扣税", "rows": {"qiang": {"rate": "4"}}, "note": ""}})";
    // A line without any row value restores no side at all, not even its tax.
    QTest::newRow("caption and tax alone") << QStringList { "与公司结算｜扣税=扣税" } << "{}";
    QTest::newRow("caption with blanks")
        << QStringList { " 与客户结算 ｜ 红包 = 100 " }
        << R"({"customer": {"tax": "不扣税", "rows": {"red": {"amount": "100"}}, "note": ""}})";
    QTest::newRow("unknown caption") << QStringList { "与谁结算｜强险=1" } << "{}";
    // A piece without = is passed over, so the bare 扣税 does not switch the tax on. The digit
    // belongs to the row name: 非车险2费率 is the rate of feiche2, while 非车险4 matches no row.
    QTest::newRow("unknown names and bare pieces skipped")
        << QStringList { "与公司结算｜扣税｜强险险=1｜非车险2费率=3｜非车险4=9｜商业险" }
        << R"({"company": {"tax": "不扣税", "rows": {"feiche2": {"rate": "3"}}, "note": ""}})";
    // The word yes is not taken as a flag, and so 非车险 gets no row.
    QTest::newRow("flag words")
        << QStringList { "与客户结算｜强险手改=1｜车船税手改=true｜商业险手改=True｜非车险手改=yes" }
        << R"({"customer": {"tax": "不扣税", "rows": {"qiang": {"manual": true}, "cheshui": {"manual": true},
              "shangye": {"manual": true}}, "note": ""}})";
    QTest::newRow("values kept as text, split at the first =")
        << QStringList { "与客户结算｜扣税=扣税｜强险=abc｜强险返佣=1=2" }
        << R"({"customer": {"tax": "扣税", "rows": {"qiang": {"amount": "abc", "comm": "1=2"}}, "note": ""}})";
    // The later customer line replaces the earlier one, leaving 3, and the company line between
    // them is untouched.
    QTest::newRow("a later line of a side wins, both sides kept")
        << QStringList { "与客户结算｜红包=1", "与公司结算｜红包=2", "与客户结算｜红包=3" }
        << R"({"company": {"tax": "不扣税", "rows": {"red": {"amount": "2"}}, "note": ""},
              "customer": {"tax": "不扣税", "rows": {"red": {"amount": "3"}}, "note": ""}})";
}

void TestCalcState::parse_info_state()
{
    QFETCH(QStringList, texts);
    QFETCH(QString, states);
    QCOMPARE(sides_text(calc::parse_info_state(texts)), sides_text(sides(states.toUtf8().constData())));
}

void TestCalcState::example_line_round_trip()
{
    const QStringList lines = info_state_lines({ { QStringLiteral("customer"), js(EXAMPLE_STATE) } });
    QCOMPARE(lines, QStringList { QString::fromUtf8(EXAMPLE_LINE) });
    const SideStates back = calc::parse_info_state(lines);
    // Amounts come back in their written form, 950.00 for 950. Calculated rebates come back as
    // comm without a manual flag, so the next rendering works them out again; just the hand-edited
    // row regains its flag.
    QCOMPARE(sides_text(back), sides_text(sides(R"({"customer": {"tax": "扣税", "rows": {
        "qiang": {"amount": "950.00", "rate": "4.00", "comm": "35.85"},
        "cheshui": {"amount": "300.00", "comm": "0.00"},
        "shangye": {"amount": "2000.00", "rate": "30.00", "comm": "560.00", "manual": true},
        "red": {"amount": "100.00"}}, "note": ""}})")));
    // Written again, the restored state gives the very same line.
    QCOMPARE(info_state_lines(back), lines);
}

void TestCalcState::merge_shared_state_data()
{
    QTest::addColumn<QString>("old_state");
    QTest::addColumn<QString>("new_state");
    QTest::addColumn<QString>("merged");

    // Tax, note and amounts pass to the other side. Rate, rebate and hand-edit flag belong to the
    // side itself, so an empty side gets them blank, not copied.
    QTest::newRow("into an empty side")
        << "{}"
        << R"({"tax": "扣税", "rows": {"qiang": {"amount": "950", "rate": "4", "comm": "38", "manual": true},
              "red": {"amount": "100"}}, "note": "n"})"
        << R"({"tax": "扣税", "rows": {"qiang": {"amount": "950", "rate": "", "comm": "", "manual": false},
              "red": {"amount": "100"}}, "note": "n"})";
    // The hand-edited 380 survives the new amount, but the 55 of the automatic row is cleared
    // because it belonged to the old amount of 2. The feiche row goes, since the new state does
    // not have it.
    QTest::newRow("own rates, hand-edited rebate kept")
        << R"({"tax": "不扣税", "rows": {"qiang": {"amount": "1", "rate": "9", "comm": "380", "manual": true},
              "shangye": {"amount": "2", "rate": "7", "comm": "55", "manual": false},
              "feiche": {"amount": "3", "rate": "1"}}, "note": "old"})"
        << R"({"tax": "扣税", "rows": {"qiang": {"amount": "1000", "rate": "30", "comm": "300", "manual": false},
              "shangye": {"amount": "2000", "rate": "", "comm": "", "manual": false}}, "note": "new"})"
        << R"({"tax": "扣税", "rows": {"qiang": {"amount": "1000", "rate": "9", "comm": "380", "manual": true},
              "shangye": {"amount": "2000", "rate": "7", "comm": "", "manual": false}}, "note": "new"})";
    // The shape of the result follows the new row: with no rate member there, the old rate of 9 is
    // dropped as well.
    QTest::newRow("a row without a rate member takes the amount only")
        << R"({"rows": {"qiang": {"rate": "9"}}})" << R"({"rows": {"qiang": {"amount": "5"}}})"
        << R"({"tax": "不扣税", "rows": {"qiang": {"amount": "5"}}, "note": ""})";
    QTest::newRow("legacy tax kept as it stands")
        << "{}" << R"({"tax": true, "rows": {}})" << R"({"tax": true, "rows": {}, "note": ""})";
    QTest::newRow("neither is an object")
        << "[1]" << "\"x\"" << R"({"tax": "不扣税", "rows": {}, "note": ""})";
    // A null rate still counts as a member, so cheshui gets the full set of fields, and its number
    // 300 turns into text. The unusable new qiang keeps its place with a blank amount.
    QTest::newRow("rows that are not objects")
        << R"({"rows": {"qiang": 5}})" << R"({"rows": {"qiang": "x", "cheshui": {"amount": 300, "rate": null}}})"
        << R"({"tax": "不扣税", "rows": {"qiang": {"amount": ""},
              "cheshui": {"amount": "300", "rate": "", "comm": "", "manual": false}}, "note": ""})";
}

void TestCalcState::merge_shared_state()
{
    QFETCH(QString, old_state);
    QFETCH(QString, new_state);
    QFETCH(QString, merged);
    QCOMPARE(compact(calc::merge_shared_state(js(old_state.toUtf8().constData()), js(new_state.toUtf8().constData()))),
             compact(js(merged.toUtf8().constData())));
}

void TestCalcState::has_any_amount_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("any");
    QTest::newRow("empty") << "{}" << false;
    QTest::newRow("red packet alone") << R"({"rows": {"red": {"amount": "100"}}})" << true;
    QTest::newRow("an amount") << R"({"rows": {"feiche3": {"amount": "1"}}})" << true;
    QTest::newRow("blank amount") << R"({"rows": {"qiang": {"amount": "  "}}})" << false;
    QTest::newRow("note alone") << R"({"note": "记", "rows": {}})" << false;
    // Stricter than the rule for lines, where a rate alone is enough: here an amount has to be
    // present.
    QTest::newRow("rates and rebates alone") << R"({"rows": {"qiang": {"rate": "3", "comm": "9"}}})" << false;
    QTest::newRow("rows not an object") << R"({"rows": [{"amount": "1"}]})" << false;
    QTest::newRow("not an object") << "[1]" << false;
}

void TestCalcState::has_any_amount()
{
    QFETCH(QString, state);
    QFETCH(bool, any);
    QCOMPARE(calc::has_any_amount(js(state.toUtf8().constData())), any);
}

void TestCalcState::load_state_text_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("state");
    QTest::newRow("empty") << "" << "{}";
    QTest::newRow("not json") << "not json" << "{}";
    QTest::newRow("a list") << "[1, 2]" << "{}";
    QTest::newRow("a number") << "3" << "{}";
    // An object is passed through untouched: the boolean tax is not converted and the unknown
    // member stays.
    QTest::newRow("an object as it is") << R"({"tax": true, "x": 1})" << R"({"tax": true, "x": 1})";
}

void TestCalcState::load_state_text()
{
    QFETCH(QString, raw);
    QFETCH(QString, state);
    QCOMPARE(compact(calc::load_state_text(raw)), compact(js(state.toUtf8().constData())));
}

void TestCalcState::shown_state_borrows_from_other_side_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("side");
    QTest::addColumn<QString>("shown");

    // The company has no amount of its own, so the customer's amount, tax and note are shown with
    // the company's rate of 2.
    QTest::newRow("own rates with the other side's amounts")
        << R"({"customer": {"tax": "扣税", "rows": {"qiang": {"amount": "950", "rate": "4"}}, "note": "客户"},
              "company": {"tax": "不扣税", "rows": {"qiang": {"amount": "", "rate": "2", "comm": "", "manual": false}},
                          "note": "公司"}})"
        << "company"
        << R"({"tax": "扣税", "rows": {"qiang": {"amount": "950", "rate": "2", "comm": "", "manual": false}},
              "note": "客户"})";
    // With an amount of its own the side is shown unchanged; no default tax is filled in.
    QTest::newRow("own amounts shown as stored")
        << R"({"customer": {"rows": {"red": {"amount": "1"}}, "note": "c"}, "company": {"note": "x"}})"
        << "customer" << R"({"rows": {"red": {"amount": "1"}}, "note": "c"})";
    // Without own amounts the tax and note come from the other side even when that one is empty,
    // so the stored 扣税 and "mine" are not shown.
    QTest::newRow("other side never saved: its empty note and tax")
        << R"({"company": {"tax": "扣税", "note": "mine", "rows": {}}})" << "company"
        << R"({"tax": "不扣税", "rows": {}, "note": ""})";
    QTest::newRow("neither saved") << "{}" << "customer" << R"({"tax": "不扣税", "rows": {}, "note": ""})";
    QTest::newRow("an unknown side is the customer")
        << R"({"customer": {"rows": {"red": {"amount": "7"}}}})" << "boss" << R"({"rows": {"red": {"amount": "7"}}})";
}

void TestCalcState::shown_state_borrows_from_other_side()
{
    QFETCH(QString, stored);
    QFETCH(QString, side);
    QFETCH(QString, shown);
    test_support::Host host;
    host.stored = sides(stored.toUtf8().constData());
    // The side name goes through side_key first, which turns the unknown "boss" into the customer.
    QCOMPARE(compact(shown_state(side_key(side), host.loader())), compact(js(shown.toUtf8().constData())));
}

void TestCalcState::save_both_sides_reads_other_side_after_first_save()
{
    test_support::Host host;
    // The company starts with its own rate and a hand-edited rebate, the two values that saving
    // the customer must not overwrite.
    host.stored = sides(R"({"company": {"tax": "不扣税", "rows": {
        "qiang": {"amount": "1", "rate": "2", "comm": "50", "manual": true}}, "note": ""}})");
    const CalcState current = js(R"({"tax": "扣税", "rows": {
        "qiang": {"amount": "1000", "rate": "30", "comm": "283.02", "manual": false},
        "red": {"amount": "9"}}, "note": "车主：张三"})");

    save_both_sides(QStringLiteral("customer"), current, host.loader(), host.saver());

    // The other side is loaded after the first save, so the merge works on what the store holds at
    // that moment. Loading it earlier could bring back a stale copy.
    QCOMPARE(host.calls, (QStringList { "save customer", "load company", "save company" }));
    // The side being edited is stored exactly as given, without a merge.
    QCOMPARE(compact(host.stored["customer"]), compact(current));
    // The company takes over tax, note and the amounts 1000 and 9, but keeps its rate of 2 and its
    // rebate of 50 instead of the customer's 30 and 283.02.
    QCOMPARE(compact(host.stored["company"]), compact(js(R"({"tax": "扣税", "rows": {
        "qiang": {"amount": "1000", "rate": "2", "comm": "50", "manual": true},
        "red": {"amount": "9"}}, "note": "车主：张三"})")));

    // Without a save callback nothing is asked or written.
    host.calls.clear();
    // The loader is given here, yet it must not be called either. The calls were cleared first
    // because the three from the save above would fail the check.
    save_both_sides(QStringLiteral("company"), current, host.loader(), {});
    QVERIFY(host.calls.isEmpty());
}

// Builds a main() with a QCoreApplication, so the tests run without a display. The include below
// it is needed because a class with Q_OBJECT in a .cpp file has its generated code compiled in
// that same file.
QTEST_GUILESS_MAIN(TestCalcState)
#include "test_calc_state.moc"
