/*
 * Checks how the order lines of a record are read, normalized, summed, written as JSON and stored,
 * and how cell and row colours are kept. The pure functions are driven by tables of rows, while
 * the storage tests write through the public calls and read back both the fetched values and the
 * raw columns. init() builds a new ledger in a temporary folder before every test row, so no test
 * depends on what another left behind. line() and derived() build the inputs and the expected
 * results.
 */
#include "support_sql.h"

#include "storage/columns.h"
#include "storage/db_error.h"
#include "storage/db_sql.h"
#include "storage/ledger_file.h"
#include "storage/lines.h"
#include "storage/lines_json.h"
#include "storage/paths.h"
#include "storage/records.h"
#include "storage/schema.h"
#include "storage/sheets.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <nlohmann/json.hpp>

using namespace storage;
using test_support::query_value;

// QTest keeps table columns in QVariant, so addColumn and QFETCH need these types declared to the
// meta-type system, outside any namespace.
Q_DECLARE_METATYPE(storage::Value)
Q_DECLARE_METATYPE(storage::OrderLine)
Q_DECLARE_METATYPE(std::vector<storage::OrderLine>)
Q_DECLARE_METATYPE(std::optional<storage::DerivedColumns>)
Q_DECLARE_METATYPE(storage::CellColorMap)

namespace storage {
// QtTest finds this overload through argument-dependent lookup, so it has to stay in the namespace
// of DerivedColumns. The returned buffer comes from QTest::toString, and its caller frees it with
// delete[].
char* toString(const DerivedColumns& d)
{
    QStringList parts;
    // A null is spelled out as NULL so that it can be told from empty text in a failure message.
    for (const Value& v : d.values)
        parts << (v.is_null() ? QString("NULL") : v.to_text());
    return QTest::toString(parts.join(" | "));
}
} // namespace storage

namespace {

// Places the values as given, without trimming or conversion, so tests can pass raw text or
// integers where a normalized line would hold reals. The index order here must match the field
// order that the lines' JSON uses; a fee left out is null, not zero.
OrderLine line(const Value& channel, const Value& company, const Value& channel_settle,
               const Value& customer_settle, const Value& fee = Value())
{
    OrderLine l;
    l[0] = channel;
    l[1] = company;
    l[2] = channel_settle;
    l[3] = customer_settle;
    l[4] = fee;
    return l;
}

// Uses the first five positions as line() does, with the profit added last. The same six values
// are expected in fields 5 to 10 of a stored record.
DerivedColumns derived(const Value& channel, const Value& company, const Value& channel_settle,
                       const Value& customer_settle, const Value& fee, const Value& profit)
{
    DerivedColumns d;
    d[0] = channel;
    d[1] = company;
    d[2] = channel_settle;
    d[3] = customer_settle;
    d[4] = fee;
    d[5] = profit;
    return d;
}

// The result is joined straight into SQL text, which works because a qint64 can yield nothing but
// digits and a leading minus.
std::string id_sql(qint64 id)
{
    return std::to_string(id);
}

} // namespace

// QtTest runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row, with init() before and cleanup() after each run.
class TestLines : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // Id of the ledger's first sheet, read again in init() because the ledger is made anew each
    // time.
    qint64 m_sheet = 0;

    // Inserts a record with just its customer set and every other field null, so any line, sum or
    // colour found later was put there by the test. Without a sheet the record goes to m_sheet.
    qint64 add_record(const QString& customer, std::optional<qint64> sheet = std::nullopt)
    {
        std::vector<Value> v(FIELD_COUNT);
        v[1] = customer;
        return insert_row(v, sheet ? *sheet : m_sheet);
    }

private slots:
    // The order matters: the folder must exist before the storage layer is pointed at it, the
    // ledger must be chosen before init_db() opens it, and the first sheet can be read only once
    // init_db() has made it.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        override_app_dir(m_dir->path());
        set_ledger(QString::fromUtf8(LEDGER_DEFAULT));
        init_db();
        m_sheet = fetch_sheets()[0].id;
    }
    // Destroying the QTemporaryDir deletes the folder with the ledger in it.
    void cleanup() { m_dir.reset(); }

    void line_money_data()
    {
        QTest::addColumn<Value>("raw");
        QTest::addColumn<Value>("money");
        // Commas are dropped before the number is read, then the amount is rounded to two
        // decimals: 1,234.567 becomes 1234.57.
        QTest::newRow("thousands text") << Value("1,234.567") << Value(1234.57);
        QTest::newRow("padded text") << Value("  12 ") << Value(12.0);
        QTest::newRow("exponent text") << Value("1e3") << Value(1000.0);
        // Exact ties go to the even digit. -0.125 has an exact binary form, so it lies midway
        // between -0.12 and -0.13 and becomes -0.12.
        QTest::newRow("negative text") << Value("-0.125") << Value(-0.12);
        QTest::newRow("word") << Value("abc") << Value();
        QTest::newRow("inf") << Value("inf") << Value();
        QTest::newRow("nan") << Value("nan") << Value();
        QTest::newRow("hex") << Value("0x1A") << Value();
        QTest::newRow("commas only") << Value(",,") << Value();
        QTest::newRow("empty") << Value("") << Value();
        QTest::newRow("null") << Value() << Value();
        QTest::newRow("integer") << Value(qint64(5)) << Value(5.0);
        // 0.375 is also an exact tie, but here the even neighbour is the upper one, 0.38.
        QTest::newRow("real tie") << Value(0.375) << Value(0.38);
        // 2.675 has no exact binary form; the stored double lies slightly below it, so this is no
        // tie and it rounds down to 2.67.
        QTest::newRow("real below tie") << Value(2.675) << Value(2.67);
        QTest::newRow("non-finite real") << Value(HUGE_VAL) << Value();
    }
    void line_money()
    {
        QFETCH(Value, raw);
        QFETCH(Value, money);
        // The namespace is needed because the test slot has the same name and would hide the
        // function. The other slots named after their function do the same.
        const Value got = storage::line_money(raw);
        QCOMPARE(got, money);
        // An integer and a real of equal amount compare as equal, so the kind is checked
        // separately: money must come out as a real even when it went in as an integer.
        if (!money.is_null())
            QVERIFY(got.is_real());
    }

    void normalize_json_lines()
    {
        // Of the six array items just the first and the empty object are objects, so two lines
        // remain. The number 7 is taken as the name "7", true is no amount and gives null, and
        // 2.005 is stored slightly below the tie, so it rounds to 2.0.
        const auto items = parse_json("[{\"channel\": \"  平安 \", \"insurance_company\": 7, \"channel_settle\": true, "
                                      "\"customer_settle\": \"1,000\", \"other_fee\": 2.005, \"extra\": \"x\"}, "
                                      "\"not a line\", 5, null, [1], {}]");
        QVERIFY(items);
        const auto lines = normalize_lines(*items);
        QCOMPARE(lines.size(), size_t(2));
        QCOMPARE(lines[0], line("平安", "7", Value(), 1000.0, 2.0));
        // Missing members differ by kind: a name becomes empty text, an amount becomes null.
        QCOMPARE(lines[1], line("", "", Value(), Value(), Value()));
        QVERIFY(lines[1][0].is_text());
        QVERIFY(normalize_lines(ordered_json::object()).empty());
    }

    void normalize_typed_lines()
    {
        // Lines that are already typed go through the same rules: a null name becomes empty text,
        // names are trimmed, text and integers turn into real amounts, and a fee that is no number
        // becomes null.
        const auto lines = normalize_lines({ line(Value(), " 人保 ", "300", Value(qint64(200)), "x") });
        QCOMPARE(lines.size(), size_t(1));
        QCOMPARE(lines[0], line("", "人保", 300.0, 200.0, Value()));
        QVERIFY(lines[0][3].is_real());
    }

    // Each name is the first non-blank one in line order, the amounts are summed, and the profit
    // is the channel sum less the customer sum less the fees. The first row gives 150 - 110 - 5 =
    // 35.
    void derive_lines_data()
    {
        QTest::addColumn<std::vector<OrderLine>>("lines");
        QTest::addColumn<std::optional<DerivedColumns>>("expected");
        const OrderLine first = line("A", "", 100.0, 80.0);
        const OrderLine second = line("", "B", 50.0, 30.0, 5.0);
        QTest::newRow("sums and first names")
            << std::vector<OrderLine> { first, second }
            << std::optional(derived("A", "B", 150.0, 110.0, 5.0, 35.0));
        // One missing settlement makes both settlement sums and the profit null, although the
        // channel amounts alone would add up to 150. The fee sum does not depend on them and stays
        // 5.
        QTest::newRow("a missing settlement empties the sums")
            << std::vector<OrderLine> { first, line("", "B", 50.0, Value(), 5.0) }
            << std::optional(derived("A", "B", Value(), Value(), 5.0, Value()));
        // With no fee on any line the fee sum stays null, yet it counts as zero in the profit: 150
        // - 110 = 40. The company is D because the first line has none.
        QTest::newRow("no fee anywhere")
            << std::vector<OrderLine> { first, line("C", "D", 50.0, 30.0) }
            << std::optional(derived("A", "D", 150.0, 110.0, Value(), 40.0));
        QTest::newRow("blank names")
            << std::vector<OrderLine> { line(" ", "", 1.0, 1.0), line("", "  ", 2.0, 1.0) }
            << std::optional(derived(Value(), Value(), 3.0, 2.0, Value(), 1.0));
        // In doubles 0.1 + 0.2 is 0.30000000000000004, so the sums are rounded again after adding,
        // and the profit 0.3 - 0.0 - 0.1 comes out as 0.2.
        QTest::newRow("sums are rounded")
            << std::vector<OrderLine> { line("A", "B", 0.1, 0.0), line("A", "B", 0.2, 0.0, 0.1) }
            << std::optional(derived("A", "B", 0.3, 0.0, 0.1, 0.2));
        // Text is converted before summing. "abc" gives no amount, so it acts as a missing
        // settlement and empties both sums.
        QTest::newRow("text money")
            << std::vector<OrderLine> { line("A", "B", "1,000", "800"), line("A", "B", "abc", "1") }
            << std::optional(derived("A", "B", Value(), Value(), Value(), Value()));
        // No lines give no result at all, which is distinct from a result whose columns are all
        // null.
        QTest::newRow("nothing") << std::vector<OrderLine> {} << std::optional<DerivedColumns>();
    }
    void derive_lines()
    {
        QFETCH(std::vector<OrderLine>, lines);
        QFETCH(std::optional<DerivedColumns>, expected);
        QCOMPARE(storage::derive_lines(lines), expected);
    }

    // A single line keeps whatever amounts it has, unlike derive_lines(), where one missing
    // settlement empties the other side's sum too. The profit still needs both settlements: the
    // whole line gives 1200.46 - 1000 - 0.5 = 199.96.
    void record_from_line_data()
    {
        QTest::addColumn<OrderLine>("single");
        QTest::addColumn<std::optional<DerivedColumns>>("expected");
        QTest::newRow("company settlement only")
            << line("", "", 300.0, Value()) << std::optional(derived(Value(), Value(), 300.0, Value(), Value(), Value()));
        QTest::newRow("whole line")
            << line(" 渠道甲 ", "太保", "1,200.456", 1000.0, 0.5)
            << std::optional(derived("渠道甲", "太保", 1200.46, 1000.0, 0.5, 199.96));
        QTest::newRow("fee alone") << line("", "", Value(), Value(), 3.0)
                                   << std::optional(derived(Value(), Value(), Value(), Value(), 3.0, Value()));
    }
    void record_from_line()
    {
        QFETCH(OrderLine, single);
        QFETCH(std::optional<DerivedColumns>, expected);
        QCOMPARE(std::optional(storage::record_from_line(single)), expected);
    }

    // Unreadable input gives no lines instead of an error. Items that are not objects are dropped
    // before counting, and fewer than two remaining lines count as none, since a record with one
    // line is kept as a plain record.
    void parse_lines_of_damaged_values_data()
    {
        QTest::addColumn<Value>("raw");
        QTest::addColumn<int>("count");
        QTest::newRow("null") << Value() << 0;
        QTest::newRow("empty") << Value("") << 0;
        QTest::newRow("not json") << Value("channel=A") << 0;
        QTest::newRow("cut off") << Value("[{\"channel\": \"A\"}, {\"chan") << 0;
        QTest::newRow("object") << Value("{\"channel\": \"A\"}") << 0;
        QTest::newRow("number") << Value(qint64(12)) << 0;
        QTest::newRow("one line") << Value("[{\"channel\": \"A\", \"channel_settle\": 1}]") << 0;
        QTest::newRow("non-objects") << Value("[1, \"a\", null]") << 0;
        QTest::newRow("one object among junk") << Value("[1, {\"channel\": \"A\"}, 2]") << 0;
        QTest::newRow("two lines among junk") << Value("[{}, 1, {\"channel\": \"A\"}]") << 2;
        QTest::newRow("three lines") << Value("[{}, {}, {}]") << 3;
    }
    void parse_lines_of_damaged_values()
    {
        QFETCH(Value, raw);
        QFETCH(int, count);
        QCOMPARE(int(parse_lines(raw).size()), count);
    }

    void lines_text_bytes()
    {
        const std::vector<OrderLine> lines
            = normalize_lines({ line("平安", "", 100.0, 80.0), line("", "B", 50.5, Value(qint64(30)), 5.0) });
        // Compares the exact stored text: fixed key order, a blank after each comma and colon,
        // Chinese text unescaped, and whole amounts with a decimal point, so the integer 30 is
        // written as 30.0.
        QCOMPARE(lines_text(lines),
                 Value("[{\"channel\": \"平安\", \"insurance_company\": \"\", \"channel_settle\": 100.0, "
                       "\"customer_settle\": 80.0, \"other_fee\": null}, {\"channel\": \"\", \"insurance_company\": "
                       "\"B\", \"channel_settle\": 50.5, \"customer_settle\": 30.0, \"other_fee\": 5.0}]"));
        // One line or none is written as null, matching parse_lines(), which would not return a
        // single line either.
        QVERIFY(lines_text({ lines[0] }).is_null());
        QVERIFY(lines_text({}).is_null());
        QCOMPARE(parse_lines(lines_text(lines)), lines);
    }

    // The column's bytes read straight give what the full parser gives for
    // the text those bytes make, value kinds and signs included.
    void parse_lines_utf8_reads_as_the_full_parser_data()
    {
        // The count column gives the expected number of lines, where 0 also stands for rejected
        // text. Most rows put the case under test into a second line after a good one, so a syntax
        // error must discard the good line too, while a merely odd value must keep both.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("count");
        const QByteArray a = "{\"channel\": \"平安\", \"insurance_company\": \"人保\", \"channel_settle\": 300.0, "
                             "\"customer_settle\": 200.0, \"other_fee\": null}";
        const QByteArray two = "[" + a + ", " + a + "]";
        // A second line whose one member is `member`.
        const auto with = [&](const QByteArray& member) { return "[" + a + ", {" + member + "}]"; };
        QTest::newRow("as written") << lines_text(normalize_lines({ line("平安", "", 100.0, 80.0), line("", "B", 50.5, 30.0, 5.0) }))
                                           .as_text()
                                           .toUtf8()
                                    << 2;
        QTest::newRow("two lines") << two << 2;
        QTest::newRow("three lines, no blanks") << QByteArray(two).replace(", ", ",").replace(": ", ":").replace("]", "," + a + "]") << 3;
        QTest::newRow("blanks of every kind") << "\r\n\t [ \n" + a + "\t,\r" + a + " \n] \t" << 2;
        QTest::newRow("one line") << "[" + a + "]" << 0;
        QTest::newRow("no lines") << QByteArray("[]") << 0;
        QTest::newRow("no lines, blank") << QByteArray(" [ ] ") << 0;
        QTest::newRow("empty objects") << QByteArray("[{}, { }]") << 2;
        QTest::newRow("empty text") << QByteArray("") << 0;
        QTest::newRow("blank text") << QByteArray(" \t\n") << 0;
        // An ideographic space is not JSON whitespace, so it makes the text invalid even outside
        // the array.
        QTest::newRow("ideographic space around") << "\u3000" + two + "\u3000" << 0;
        QTest::newRow("byte order mark") << "\xef\xbb\xbf" + two << 2;
        QTest::newRow("null") << QByteArray("null") << 0;
        QTest::newRow("an object") << a << 0;
        QTest::newRow("a number") << QByteArray("12") << 0;
        // Dropping the last nine bytes removes everything from the closing quote of the last key
        // onwards, so the text ends inside a string.
        QTest::newRow("cut off") << two.left(two.size() - 9) << 0;
        QTest::newRow("trailing comma") << "[" + a + ", " + a + ",]" << 0;
        QTest::newRow("comma in an object") << with("\"channel\": \"A\",") << 0;
        QTest::newRow("missing comma") << "[" + a + " " + a + "]" << 0;
        QTest::newRow("missing colon") << with("\"channel\" \"A\"") << 0;
        QTest::newRow("text after") << two + " x" << 0;
        QTest::newRow("two arrays") << two + two << 0;
        QTest::newRow("non-objects among lines") << "[1, " + a + ", null, \"a\", [], " + a + "]" << 2;
        // The outer array holds one item that is no object, so there are no lines; the row also
        // requires that 2000 levels are read without exhausting the stack.
        QTest::newRow("deep nesting") << QByteArray(2000, '[') + QByteArray(2000, ']') << 0;
        QTest::newRow("deep value") << with("\"channel\": " + QByteArray(500, '[') + QByteArray(500, ']')) << 2;
        QTest::newRow("duplicate key") << with("\"channel\": \"A\", \"channel\": \"B\"") << 2;
        QTest::newRow("duplicate money") << with("\"other_fee\": 1, \"other_fee\": 2.5") << 2;
        QTest::newRow("unknown key") << with("\"渠道\": \"A\", \"x\": {\"y\": 1}") << 2;
        // The escape stands for the letter n, so the key has to be decoded before it is matched
        // against the known ones.
        QTest::newRow("key with escape") << with("\"chan\\u006eel\": \"A\"") << 2;
        QTest::newRow("escapes") << with("\"channel\": \"\\u5e73\\u5b89 \\\"A\\\" \\\\ \\/ \\t\\n\"") << 2;
        QTest::newRow("surrogate pair escape") << with("\"channel\": \"\\ud83d\\ude97\"") << 2;
        QTest::newRow("lone surrogate escape") << with("\"channel\": \"\\ud83d\"") << 0;
        QTest::newRow("raw tab in text") << with("\"channel\": \"A\tB\"") << 0;
        // The length is given because the plain constructor would stop at the NUL. The 16 bytes
        // run from the key's opening quote to the value's closing quote.
        QTest::newRow("raw NUL in text") << with(QByteArray("\"channel\": \"A\0B\"", 16)) << 0;
        QTest::newRow("line separator in text") << with("\"channel\": \"A\u2028B\"") << 2;
        QTest::newRow("blanks in text") << with("\"channel\": \"  平安 \", \"insurance_company\": \" \"") << 2;
        QTest::newRow("noncharacter") << with("\"channel\": \"\xef\xbf\xbf\"") << 2;
        QTest::newRow("astral text") << with("\"channel\": \"\xf0\x9f\x9a\x97\"") << 2;
        // QString::fromUtf8 replaces malformed bytes with U+FFFD, which is valid inside a string,
        // so this row and the malformed ones after it keep both lines. The direct reader must
        // produce the same replacements to match.
        QTest::newRow("invalid byte in text") << with("\"channel\": \"A\xff\"") << 2;
        QTest::newRow("overlong in text") << with("\"channel\": \"\xc0\xaf\"") << 2;
        QTest::newRow("surrogate in text") << with("\"channel\": \"\xed\xa0\x80\"") << 2;
        QTest::newRow("cut sequence in text") << with("\"channel\": \"\xe5\xb9\"") << 2;
        QTest::newRow("beyond U+10FFFF in text") << with("\"channel\": \"\xf4\x90\x80\x80\"") << 2;
        QTest::newRow("invalid byte in key") << with("\"channel\xff\": \"A\"") << 2;
        // The same replacement outside a string is not valid JSON, so here nothing is read.
        QTest::newRow("invalid byte outside") << "\xff" + two << 0;
        QTest::newRow("number as text") << with("\"channel\": 12, \"insurance_company\": 1.50") << 2;
        QTest::newRow("true and false") << with("\"channel\": true, \"channel_settle\": false, \"other_fee\": true") << 2;
        QTest::newRow("object as text") << with("\"channel\": {\"b\": 1, \"a\": [1, 2.0]}") << 2;
        QTest::newRow("text as money") << with("\"channel_settle\": \"1,200.50\", \"customer_settle\": \" 300 \", "
                                               "\"other_fee\": \"abc\"") << 2;
        QTest::newRow("whole money") << with("\"channel_settle\": 300, \"customer_settle\": -12, \"other_fee\": 0") << 2;
        // Zero and negative zero compare as equal, so only the comparison by text can show a lost
        // sign. -0.001 tests a sign that has to survive rounding.
        QTest::newRow("signed zeros") << with("\"channel_settle\": -0, \"customer_settle\": -0.0, \"other_fee\": -0.001") << 2;
        QTest::newRow("ties") << with("\"channel_settle\": 0.125, \"customer_settle\": 0.375, \"other_fee\": 2.675") << 2;
        QTest::newRow("long fraction") << with("\"channel_settle\": 0.1000000000000000055511151231257827021181583404541015625") << 2;
        QTest::newRow("18 digits") << with("\"channel_settle\": 999999999999999999, \"customer_settle\": -999999999999999999") << 2;
        // The largest and smallest signed 64-bit integers. The next row goes one past the unsigned
        // maximum and one below the signed minimum, where integer parsing no longer fits.
        QTest::newRow("19 digits") << with("\"channel_settle\": 9223372036854775807, \"customer_settle\": -9223372036854775808") << 2;
        QTest::newRow("beyond 64 bits") << with("\"channel_settle\": 18446744073709551616, \"customer_settle\": -9223372036854775809") << 2;
        // Too large for a double, so the whole text is rejected. A number too small for one, as in
        // the tiny number row, is accepted instead.
        QTest::newRow("400 digits") << with("\"channel_settle\": 1" + QByteArray(400, '0')) << 0;
        QTest::newRow("huge exponent") << with("\"customer_settle\": 1e400") << 0;
        QTest::newRow("tiny number") << with("\"channel_settle\": 1e-400, \"customer_settle\": 0." + QByteArray(400, '0') + "1") << 2;
        QTest::newRow("exponents") << with("\"channel_settle\": 1e3, \"customer_settle\": 1.5E+2, \"other_fee\": 25e-1") << 2;
        QTest::newRow("leading zero") << with("\"channel_settle\": 012") << 0;
        QTest::newRow("bare point") << with("\"channel_settle\": 1.") << 0;
        QTest::newRow("point first") << with("\"channel_settle\": .5") << 0;
        QTest::newRow("plus sign") << with("\"channel_settle\": +1") << 0;
        QTest::newRow("lone minus") << with("\"channel_settle\": -") << 0;
        QTest::newRow("not a number") << with("\"channel_settle\": NaN, \"customer_settle\": Infinity") << 0;
        QTest::newRow("nul word cut") << with("\"other_fee\": nul") << 0;
        QTest::newRow("null word run on") << with("\"other_fee\": nullx") << 0;
        QTest::newRow("many lines") << "[" + (a + ",").repeated(300) + a + "]" << 301;
    }
    void parse_lines_utf8_reads_as_the_full_parser()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, count);
        // Kind and text of each value: 0 and -0.0, 1 and 1.0 equal as values.
        const auto exact = [](const std::vector<OrderLine>& lines) {
            QStringList out;
            for (const OrderLine& l : lines)
                for (const Value& v : l.fields)
                    out << QString::number(int(v.kind())) + u':' + v.to_text();
            return out;
        };
        // The size is passed along so that a NUL inside the bytes reaches the reader instead of
        // ending the text.
        const std::vector<OrderLine> read = parse_lines_utf8(std::string_view(bytes.constData(), size_t(bytes.size())));
        QCOMPARE(exact(read), exact(parse_lines(Value(QString::fromUtf8(bytes)))));
        // Agreement alone would also hold if both readers were wrong in the same way, so the count
        // is checked against the table.
        QCOMPARE(int(read.size()), count);
    }

    void set_lines_stores_lines_and_derived_columns()
    {
        const qint64 id = add_record("甲");
        const std::vector<OrderLine> lines = { line("A", "", 100.0, 80.0), line("", "B", "50", "30", "5") };
        const auto got = set_lines(id, lines);
        // The result already holds the normalized amounts: the second line's text "50", "30" and
        // "5" is added as numbers.
        QCOMPARE(got, std::optional(derived("A", "B", 150.0, 110.0, 5.0, 35.0)));
        const RecordRow row = *fetch_row(id);
        QCOMPARE(row[field_pos(5)], Value("A"));
        QCOMPARE(row[field_pos(6)], Value("B"));
        QCOMPARE(row[field_pos(7)], Value(150.0));
        QCOMPARE(row[field_pos(8)], Value(110.0));
        QCOMPARE(row[field_pos(9)], Value(5.0));
        QCOMPARE(row[field_pos(10)], Value(35.0));
        // The lines come back in normalized form, so the input has to be normalized before
        // comparing.
        QCOMPARE(fetch_lines_of(id), normalize_lines(lines));
        // The login recomputation over the summed columns gives the same profit.
        init_db();
        QCOMPARE(fetch_row(id)->at(field_pos(10)), Value(35.0));
    }

    void set_lines_with_one_line_leaves_a_plain_record()
    {
        const qint64 id = add_record("乙");
        // Two lines are stored first so that the next call has a filled lines column and old sums
        // to replace.
        set_lines(id, { line("A", "B", 1.0, 1.0), line("C", "D", 2.0, 1.0) });
        const auto got = set_lines(id, { line("", "", 300.0, Value()) });
        QCOMPARE(got, std::optional(derived(Value(), Value(), 300.0, Value(), Value(), Value())));
        // Read from the column itself, because fetch_lines_of() returns no lines for a damaged
        // value as well as for NULL.
        QVERIFY(query_value("SELECT lines FROM records WHERE id = " + id_sql(id)).is_null());
        const RecordRow row = *fetch_row(id);
        QVERIFY(row[field_pos(5)].is_null());
        QCOMPARE(row[field_pos(7)], Value(300.0));
        QVERIFY(row[field_pos(10)].is_null());
        QVERIFY(fetch_lines_of(id).empty());
        QVERIFY(fetch_lines().empty());
    }

    void set_lines_refuses_nothing_and_missing_records()
    {
        const qint64 id = add_record("丙");
        update_row(id, "channel", Value("原渠道"));
        // An empty list is refused and writes nothing, which the channel set above shows by
        // staying as it was. Junk that normalizes to no lines ends the same way.
        QCOMPARE(set_lines(id, {}), std::nullopt);
        const auto junk = parse_json("[1, \"x\", null]");
        QCOMPARE(set_lines(id, normalize_lines(*junk)), std::nullopt);
        QCOMPARE(fetch_row(id)->at(field_pos(5)), Value("原渠道"));
        delete_row(id);
        // The lines are valid here, so the empty result comes from the record having been deleted.
        QCOMPARE(set_lines(id, { line("A", "B", 1.0, 1.0), line("A", "B", 1.0, 1.0) }), std::nullopt);
    }

    void fetch_lines_by_sheet()
    {
        const qint64 other = create_sheet("二");
        const qint64 a = add_record("a");
        const qint64 b = add_record("b", other);
        const qint64 plain = add_record("c");
        const std::vector<OrderLine> two = normalize_lines({ line("A", "", 1.0, 1.0), line("B", "", 2.0, 1.0) });
        set_lines(a, two);
        set_lines(b, two);
        // Stored with a single line, this record is a plain one and must not appear in the maps
        // below.
        set_lines(plain, { two[0] });
        // A damaged value in the column is no error, just no lines.
        const qint64 broken = add_record("d");
        SQLite::Database db = get_conn();
        db.exec("UPDATE records SET lines = '[{\"channel\": ' WHERE id = " + id_sql(broken));
        // Without a sheet the lines of all sheets are returned, keyed by record id; records
        // without lines have no entry.
        QCOMPARE(fetch_lines(), (std::map<qint64, std::vector<OrderLine>> { { a, two }, { b, two } }));
        QCOMPARE(fetch_lines(other), (std::map<qint64, std::vector<OrderLine>> { { b, two } }));
        QVERIFY(fetch_lines_of(broken).empty());
        QVERIFY(fetch_lines_of(9999).empty());
    }

    void parse_cell_colors_data()
    {
        QTest::addColumn<Value>("raw");
        QTest::addColumn<CellColorMap>("expected");
        // Colours are trimmed, and cells whose colour is null or blank are left out of the map.
        // Anything that is not a JSON object gives an empty map.
        QTest::newRow("null and padded")
            << Value("{\"customer\": null, \"remark\": \"  #e1bee7 \"}") << CellColorMap { { "remark", "#e1bee7" } };
        QTest::newRow("blank dropped") << Value("{\"customer\": \"  \", \"channel|1\": \"#ffcdd2\"}")
                                       << CellColorMap { { "channel|1", "#ffcdd2" } };
        QTest::newRow("null") << Value() << CellColorMap {};
        QTest::newRow("empty") << Value("") << CellColorMap {};
        QTest::newRow("not json") << Value("customer=#ffcdd2") << CellColorMap {};
        QTest::newRow("array") << Value("[\"#ffcdd2\"]") << CellColorMap {};
        QTest::newRow("json null") << Value("null") << CellColorMap {};
    }
    void parse_cell_colors()
    {
        QFETCH(Value, raw);
        QFETCH(CellColorMap, expected);
        QCOMPARE(storage::parse_cell_colors(raw), expected);
    }

    void cell_colors_set_and_cleared()
    {
        const qint64 id = add_record("a");
        const qint64 other = add_record("b");
        const QString red = ROW_COLORS[0].color;
        // A cell is named by its field, or by field|line for a cell of one order line. The unknown
        // field is skipped without stopping the others.
        auto got = set_cell_colors({ { id, "customer" }, { id, "customer|0" }, { id, "nonsense|1" }, { other, "remark" } },
                                   red);
        QCOMPARE(got[id], (CellColorMap { { "customer", red }, { "customer|0", red } }));
        QCOMPARE(got[other], (CellColorMap { { "remark", red } }));
        QCOMPARE(query_value("SELECT cell_colors FROM records WHERE id = " + id_sql(id)),
                 Value("{\"customer\": \"#ffcdd2\", \"customer|0\": \"#ffcdd2\"}"));
        QCOMPARE(fetch_cell_colors(), (std::map<qint64, CellColorMap> { { id, got[id] }, { other, got[other] } }));

        got = set_cell_colors({ { id, "customer" }, { id, "customer|0" } }, std::nullopt);
        // A record whose last colour was cleared is still reported, with an empty map, so a caller
        // can tell that it changed. Its column goes back to NULL instead of holding an empty
        // object.
        QCOMPARE(got, (std::map<qint64, CellColorMap> { { id, {} } }));
        QVERIFY(query_value("SELECT cell_colors FROM records WHERE id = " + id_sql(id)).is_null());
        // A blank colour clears the cell just as no colour does.
        got = set_cell_colors({ { other, "remark" } }, QString("   "));
        QCOMPARE(got[other], CellColorMap {});
        QVERIFY(fetch_cell_colors().empty());
    }

    void cell_colors_keep_sorted_keys_and_skip_missing_records()
    {
        const qint64 id = add_record("a");
        set_cell_colors({ { id, "remark" }, { id, "channel|10" }, { id, "channel|2" }, { 777, "customer" } },
                        QString(" #bbdefb "));
        // Keys are sorted as text, so channel|10 comes before channel|2. The padded colour is
        // stored trimmed, and the id without a record is passed over.
        QCOMPARE(query_value("SELECT cell_colors FROM records WHERE id = " + id_sql(id)),
                 Value("{\"channel|10\": \"#bbdefb\", \"channel|2\": \"#bbdefb\", \"remark\": \"#bbdefb\"}"));
        const auto got = set_cell_colors({ { id, "channel|2" } }, QString("#c8e6c9"));
        QCOMPARE(got.size(), size_t(1));
        QCOMPARE(got.at(id).at("channel|2"), QString("#c8e6c9"));
        // The returned map holds all of the record's colours after the change, including cells the
        // call did not name.
        QCOMPARE(got.at(id).at("remark"), QString("#bbdefb"));
        QVERIFY(set_cell_colors({ { 777, "customer" } }, QString("#c8e6c9")).empty());
    }

    void fetch_cell_colors_by_sheet()
    {
        const qint64 other = create_sheet("二");
        const qint64 a = add_record("a");
        const qint64 b = add_record("b", other);
        set_cell_colors({ { a, "remark" }, { b, "remark" } }, QString("#fff9c4"));
        const auto map = fetch_cell_colors(other);
        QCOMPARE(map.size(), size_t(1));
        QVERIFY(map.count(b));
    }

    void row_colors_in_one_batch()
    {
        const qint64 a = add_record("a");
        const qint64 b = add_record("b");
        const qint64 c = add_record("c");
        set_row_colors({ a, b }, QString("#ffe0b2"));
        QCOMPARE(fetch_row(a)->at(ROW_COLOR_IDX), Value("#ffe0b2"));
        QCOMPARE(fetch_row(b)->at(ROW_COLOR_IDX), Value("#ffe0b2"));
        QVERIFY(fetch_row(c)->at(ROW_COLOR_IDX).is_null());
        // A colour outside the palette throws, and the record named in the same batch stays
        // uncoloured.
        QVERIFY_THROWS_EXCEPTION(DbError, set_row_colors({ a, c }, QString("orange")));
        QVERIFY(fetch_row(c)->at(ROW_COLOR_IDX).is_null());
        set_row_colors({ a }, std::nullopt);
        QVERIFY(fetch_row(a)->at(ROW_COLOR_IDX).is_null());
        set_row_colors({ b }, QString(""));
        QVERIFY(fetch_row(b)->at(ROW_COLOR_IDX).is_null());
    }

    void empty_requests_do_not_touch_the_file()
    {
        // A file that SQLite cannot read makes every real access fail.
        {
            // The inner block closes the file before the ledger is opened, so the junk bytes are
            // on disk by then.
            QFile f(db_file());
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QByteArray(4096, 'x'));
        }
        // Shows that the ruined file really fails on access; without this the calls below would
        // prove nothing by succeeding.
        QVERIFY_THROWS_EXCEPTION(DbError, fetch_lines());
        set_row_colors({}, QString("#ffcdd2"));
        QVERIFY(set_cell_colors({}, QString("#ffcdd2")).empty());
        // The unknown field leaves no cell to colour, and this has to be found out before the
        // ledger is opened.
        QVERIFY(set_cell_colors({ { 1, "no_such_field" } }, QString("#ffcdd2")).empty());
        QCOMPARE(set_lines(1, {}), std::nullopt);
    }

    void palette_is_row_colours()
    {
        for (const NamedColor& c : ROW_COLORS)
            QVERIFY(is_row_color(c.color));
        // The match is exact: no trimming, neither a digit more nor less, no letters beyond hex,
        // and no full-width number sign.
        QVERIFY(!is_row_color(" #ffcdd2"));
        QVERIFY(!is_row_color("#ffcdd"));
        QVERIFY(!is_row_color("#ffcdd2f"));
        QVERIFY(!is_row_color("#ffcdzz"));
        QVERIFY(!is_row_color("＃ffcdd2"));
        QVERIFY(!is_row_color(""));
        // The field is the text before the first bar, or the whole key if there is none, so a|b|c
        // gives a.
        QCOMPARE(cell_color_field("channel|3"), QString("channel"));
        QCOMPARE(cell_color_field("remark"), QString("remark"));
        QCOMPARE(cell_color_field("a|b|c"), QString("a"));
    }
};

// Supplies main() with a core application and no GUI. The moc output is included after it because
// a class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TestLines)
#include "test_lines.moc"
