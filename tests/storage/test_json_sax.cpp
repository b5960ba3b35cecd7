/*
 * Runs storage's JSON event parser and nlohmann's over the same bytes and demands the same events
 * and the same final answer. A data function fills a table of texts, each with the number of the
 * event at which the reader refuses to go on. For each row one Recorder is fed by nlohmann through
 * DepthLimited and a second one by sax_parse_limited. No row states an expected outcome, since the
 * library's own run supplies it.
 */
#include "storage/json_sax.h"

#include <QtTest>

#include <nlohmann/json.hpp>

#include <bit>
#include <clocale>
#include <cstdint>
#include <string>

using namespace storage;

namespace {

// Every event as a line of text; the reader's own answer is false at event
// number stop_at (none when negative), as a reader that stops the parse.
class Recorder : public SaxTypes {
public:
    explicit Recorder(int stop_at)
        : m_stop_at(stop_at)
    {
    }

    QStringList events;

    bool null() { return add(QStringLiteral("null")); }
    bool boolean(bool v) { return add(v ? QStringLiteral("true") : QStringLiteral("false")); }
    bool number_integer(number_integer_t v) { return add(QStringLiteral("int ") + QString::number(v)); }
    bool number_unsigned(number_unsigned_t v) { return add(QStringLiteral("uint ") + QString::number(v)); }
    bool number_float(number_float_t v, const string_t& text)
    {
        // The bit pattern hides no rounding and shows the sign of zero, 0000000000000000 against
        // 8000000000000000. The 17 digits make a failure readable, and the number's source text
        // has to match as well.
        return add(QStringLiteral("float %1 %2 ")
                       .arg(std::bit_cast<std::uint64_t>(v), 16, 16, QLatin1Char('0'))
                       .arg(QString::number(v, 'g', 17))
                   + bytes(text));
    }
    bool string(string_t& v) { return add(QStringLiteral("string ") + bytes(v)); }
    bool binary(binary_t&) { return add(QStringLiteral("binary")); }
    bool key(string_t& v) { return add(QStringLiteral("key ") + bytes(v)); }
    bool start_object(std::size_t n) { return add(QStringLiteral("{ ") + QString::number(qulonglong(n))); }
    bool end_object() { return add(QStringLiteral("}")); }
    bool start_array(std::size_t n) { return add(QStringLiteral("[ ") + QString::number(qulonglong(n))); }
    bool end_array() { return add(QStringLiteral("]")); }
    // Position and message are left out of the event, so the parsers may differ there. The line
    // bypasses add because stop_at has no say in it: the answer after an error is false in any
    // case.
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&)
    {
        events << QStringLiteral("error");
        return false;
    }

private:
    // Percent encoding keeps a nul and damaged UTF-8 visible and distinct: the bytes 61 00 ff
    // become a%00%FF, where decoding them as text could make different bytes look alike.
    static QString bytes(const std::string& s) { return QString::fromLatin1(QByteArray::fromStdString(s).toPercentEncoding()); }
    bool add(const QString& event)
    {
        events << event;
        // size() - 1 is the index of the event just added, counted from 0. With stop_at 0 the
        // first event is recorded and then refused; with -1 no index matches.
        return events.size() - 1 != m_stop_at;
    }

    int m_stop_at;
};

QByteArray nested(int depth, const char* open, const char* close)
{
    return QByteArray(open).repeated(depth) + "1" + QByteArray(close).repeated(depth);
}

} // namespace

class TestJsonSax : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void events_are_the_librarys_data();
    void events_are_the_librarys();
};

// nlohmann's lexer writes the locale's decimal point into a number's text.
void TestJsonSax::initTestCase()
{
    // Qt Test calls this before the first test but after the application object is made, which on
    // Unix takes up the locale of the environment and with it perhaps a decimal comma.
    std::setlocale(LC_NUMERIC, "C");
}

void TestJsonSax::events_are_the_librarys_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("stop_at");
    const auto row = [](const char* name, const QByteArray& text, int stop_at = -1) {
        QTest::newRow(name) << text << stop_at;
    };
    row("object", "{\"a\": [true, false, null], \"b\": {\"c\": \"d\"}, \"e\": []}");
    row("scalar root", "\"x\"");
    row("whitespace around", "\t\n\r [ 1 , 2 ] \r\n");
    row("duplicate keys", "{\"a\": 1, \"a\": 2}");
    row("empty", "");
    row("whitespace only", " \n\t\r ");
    row("form feed is no whitespace", "\f1");
    row("trailing content", "{\"a\": 1} x");
    row("second value", "1 2");
    row("trailing comma in array", "[1,]");
    row("trailing comma in object", "{\"a\": 1,}");
    row("leading comma", "[,1]");
    row("block comment", "/* c */ 1");
    row("line comment", "// c\n1");
    row("comment after", "[1] // c");
    row("unclosed", "[1, {\"a\": 2}");
    row("key without value", "{\"a\"}");
    row("number key", "{1: 2}");
    row("single quotes", "{'a': 1}");
    row("extra close", "[1]]");

    row("bom", "\xef\xbb\xbf{\"a\": 1}");
    row("bom only", "\xef\xbb\xbf");
    row("two boms", "\xef\xbb\xbf\xef\xbb\xbf" "1");
    row("half a bom", "\xef\xbb" "1");
    row("bom after space", " \xef\xbb\xbf" "1");

    row("escapes", "\"\\/\\b\\f\\n\\r\\t\\\"\\\\ \\u00e9\\u4E2D\"");
    row("escaped nul", "{\"k\\u0000\": \"a\\u0000b\"}");
    row("surrogate pair", "\"\\ud83d\\ude00\"");
    row("lone low surrogate", "\"\\udc00\"");
    row("lone low surrogate as key", "{\"\\udfff\": 1}");
    row("lone high surrogate", "\"\\ud800\"");
    row("high surrogate then text", "\"\\ud800x\"");
    row("high surrogate then no low", "\"\\ud800\\u0041\"");
    row("pair reversed", "\"\\ude00\\ud83d\"");
    row("short escape", "\"\\u12\"");
    row("unknown escape", "\"\\x\"");
    row("unclosed string", "\"abc");

    row("utf8 two three four bytes", "[\"\xc3\xa9\", \"\xe4\xb8\xad\", \"\xf0\x9f\x98\x80\", \"\xf4\x8f\xbf\xbf\"]");
    row("utf8 long text", "\"abcdefghij\xe5\xbc\xa0klmnopqrstuvwxyz\xe4\xb8\xad\"");
    // The right pattern of lead and continuation bytes does not make valid UTF-8: c0 80 would
    // decode to 0, which fits one byte, ed a0 80 to the surrogate U+D800, and f4 90 80 80 to
    // U+110000, one past the last code point.
    row("overlong two bytes", "\"\xc0\x80\"");
    row("overlong c1", "\"\xc1\xbf\"");
    row("overlong three bytes", "\"\xe0\x80\x80\"");
    row("overlong four bytes", "\"\xf0\x80\x80\x80\"");
    row("encoded surrogate", "\"\xed\xa0\x80\"");
    row("beyond 10ffff", "\"\xf4\x90\x80\x80\"");
    row("f5 lead", "\"\xf5\x80\x80\x80\"");
    row("ff byte", "\"\xff\"");
    row("lone continuation", "\"\x80\"");
    row("cut three bytes", "\"\xe4\xb8\"");
    row("cut at the end", "\"\xe4\xb8");
    row("non-ascii outside strings", "[1, \xe4\xb8\xad]");
    row("bad utf8 in key", "{\"\xff\": 1}");

    row("raw tab in string", "\"a\tb\"");
    row("raw control in string", "\"a\x01" "b\"");
    row("raw del in string", "\"a\x7f" "b\"");
    // The lengths are given because QByteArray would otherwise end the text at its first nul.
    // Outside a string nlohmann's lexer takes a nul for the end of the input.
    row("nul after value", QByteArray("[1]\0", 4));
    row("nul after scalar", QByteArray("1\0", 2));
    row("text after a nul", QByteArray("[1]\0]x", 6));
    row("nul in array", QByteArray("[1\0]", 4));
    row("nul in string", QByteArray("[\"a\0b\"]", 7));
    row("nul alone", QByteArray("\0", 1));
    // Past the first sixteen bytes of a string, where it is scanned in blocks.
    const QByteArray run = "abcdefghijklmnopqrstuvwxyz0123456789";
    row("escape in a long string", "[\"" + run + "\\n" + run + "\\u4e2d\"]");
    row("raw 0x19 in a long string", "[\"" + run + "\x19" + run + "\"]");
    row("raw 0x1a in a long string", "[\"" + run + "\x1a" + run + "\"]");
    row("raw 0x1f in a long string", "[\"" + run + "\x1f" + run + "\"]");
    row("raw 0x1f outside strings", "[1,\x1f 2]");
    row("nul in a long string", QByteArray("[\"") + run + QByteArray("\0", 1) + run + "\"]");
    row("lone surrogate in a long string", "[\"" + run + "\\udc00\"]");
    row("bad utf8 in a long string", "[\"" + run + "\xe4\xb8" + run + "\"]");
    row("long string unclosed", "[\"" + run + run);

    row("zero", "[0, -0, 0.0, -0.0, 0e0, -0E-0]");
    row("small numbers", "[17, -17, 0.5, -1.25e+2, 1E3, 1e-2, 4294967295, 4294967296, -2147483649]");
    // nlohmann hands on a number without sign, point or exponent as unsigned while it fits 64
    // bits, a negative one as signed, and a float beyond that. So 9223372036854775808 is still
    // unsigned, but -9223372036854775809 is a float.
    row("int64 bounds", "[9223372036854775807, 9223372036854775808, -9223372036854775808, -9223372036854775809]");
    row("uint64 bounds", "[18446744073709551615, 18446744073709551616, 99999999999999999999999]");
    row("overflow", "1e400");
    row("negative overflow", "-1e400");
    row("overflow in array", "[1, 1e309]");
    // Rounding turns to overflow near 1.7976931348623158079e308. The second number here lies below
    // that and rounds down to the largest double; the one in the next row lies above it and
    // overflows.
    row("largest double", "[1.7976931348623157e308, 1.7976931348623158e308]");
    row("just past the largest", "1.797693134862315808e308");
    row("underflow", "[1e-400, -1e-400, 2]");
    row("subnormals", "[4.9e-324, 2.2250738585072011e-308, 2.4703282292062328e-324]");
    // The exponent alone does not decide overflow: 0e400 is 0 and 0.0001e310 is 1e306.
    row("zero with a huge exponent", "[0e400, 0.0001e310, \"after\"]");
    row("309 digits scaled down", "1" + QByteArray(308, '0') + "0e-300");
    row("long mantissa", "[0.1000000000000000055511151231257827021181583404541015625, 123456789012345678901234567890]");
    row("whole float", "[100.0, 1e2, 99999999999999999999999e-10]");
    row("point without digits", "1.");
    row("point first", ".5");
    row("leading zero", "01");
    row("negative leading zero", "-01");
    row("plus sign", "+1");
    row("minus alone", "-");
    row("exponent without digits", "1e");
    row("exponent sign only", "1e+");
    row("two minus", "--1");
    row("hex", "0x10");

    row("literals", "[true, false, null]");
    row("cut literal", "tru");
    row("long literal", "nulll");
    row("capital literal", "True");
    row("nan", "NaN");
    row("infinity", "[Infinity]");
    row("negative infinity", "-Infinity");

    row("depth at the limit", nested(PEER_JSON_DEPTH, "[", "]"));
    row("depth beyond the limit", nested(PEER_JSON_DEPTH + 1, "[", "]"));
    row("objects at the limit", nested(PEER_JSON_DEPTH, "{\"k\": ", "}"));
    row("objects beyond the limit", nested(PEER_JSON_DEPTH + 1, "{\"k\": ", "}"));
    row("very deep", QByteArray(100000, '['));
    // Both inner arrays reach the limit, with 2 * PEER_JSON_DEPTH - 1 openings in all, so the
    // second one fits only if closing brackets lower the count again.
    row("limit after closing", "[" + nested(PEER_JSON_DEPTH - 1, "[", "]") + ", " + nested(PEER_JSON_DEPTH - 1, "[", "]") + "]");

    // Counted from 0, the events are { at 0, the key rows at 1, [ at 2 and 3, the first inner
    // row's values at 4 to 7 and its ] at 8, the second inner row at 9 to 14, ] at 15 and the key
    // k at 16; the lone surrogate is the error at 17. The stop_at values below index this list, so
    // a change to the text shifts them: 13 is the true after 0e400.
    const QByteArray mixed = "{\"rows\": [[1, \"\xe5\xbc\xa0\", 2.5, null], [2, \"b\", 0e400, true]], \"k\": \"\\udc00\"}";
    row("refused late", mixed);
    row("reader stops at the first event", mixed, 0);
    row("reader stops at a string", mixed, 5);
    row("reader stops at a float", mixed, 6);
    row("reader stops at a closing bracket", mixed, 8);
    row("reader stops after a deferred number", mixed, 13);
    row("reader stops at a key", mixed, 16);
}

// The events handed on, and whether the text is taken, are what nlohmann's
// own parser gives under the same nesting limit.
void TestJsonSax::events_are_the_librarys()
{
    QFETCH(QByteArray, text);
    QFETCH(int, stop_at);
    const std::string_view bytes(text.constData(), size_t(text.size()));

    Recorder theirs(stop_at);
    DepthLimited<Recorder> limited(theirs, PEER_JSON_DEPTH);
    const bool their_result = ordered_json::sax_parse(bytes.begin(), bytes.end(), &limited);

    Recorder ours(stop_at);
    const bool our_result = sax_parse_limited(bytes, ours);

    // A parse stopped at its last event records the same lines as one that completes, which is why
    // the answers are compared besides the events.
    QCOMPARE(ours.events, theirs.events);
    QCOMPARE(our_result, their_result);
}

QTEST_GUILESS_MAIN(TestJsonSax)
#include "test_json_sax.moc"
