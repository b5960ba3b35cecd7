/*
 * Checks storage's JSON writing and reading, chiefly against what nlohmann gives for the same
 * input. compact_json writes a whole value, CompactWriter builds the same form piece by piece
 * until take hands over the text, and parse_peer_json reads bytes into a value or refuses them.
 * That form has a space after each comma and colon, unlike a plain dump, so the expected text of a
 * structure is put together from the dumps of its parts or comes from compact_json.
 */
#include "storage/json_text.h"

#include <QtTest>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

using namespace storage;

class TestJsonText : public QObject {
    Q_OBJECT

private slots:
    void writer_gives_the_compact_text();
    void appended_members_keep_their_order();
    void scalars_read_as_the_library_writes_them_data();
    void scalars_read_as_the_library_writes_them();
    void floats_written_as_the_library_writes_them();
    void floats_agree_with_the_library_over_many_values();
    void texts_written_as_their_utf8();
    void peer_text_read_as_the_library_reads_it_data();
    void peer_text_read_as_the_library_reads_it();
};

// Written piece by piece, a structure reads exactly as compact_json writes it whole.
void TestJsonText::writer_gives_the_compact_text()
{
    const std::vector<Value> fields = { Value(), Value(qint64(-7)), Value(100.0), Value(0.1),
                                        Value(QStringLiteral("张\"三\\\n\t\x01")), Value(QString()) };
    // ordered_json keeps members as they were inserted, so the writer calls below must follow the
    // same order for the texts to match.
    ordered_json whole = ordered_json::object();
    ordered_json rows = ordered_json::array();
    // With an empty row first, the writer must put a comma after a closed bracket but none after
    // an opening one.
    rows.push_back(ordered_json::array());
    ordered_json row = ordered_json::array();
    for (const Value& v : fields)
        row.push_back(value_json(v));
    rows.push_back(row);
    whole["rows"] = rows;
    whole["键 \"引号\""] = ordered_json::object();
    // nlohmann takes a braced list of pairs that start with a string for an object, so this is
    // {"a": [1, 2.5, null], "b": {}} and not arrays within arrays.
    whole["nested"] = { { "a", { 1, 2.5, nullptr } }, { "b", ordered_json::object() } };
    whole["ids"] = { { "9223372036854775807", 1 }, { "-12", 2 } };

    CompactWriter out;
    out.open('{');
    out.key("rows");
    out.open('[');
    out.open('[');
    out.close(']');
    out.open('[');
    for (const Value& v : fields)
        out.value(v);
    out.close(']');
    out.close(']');
    out.key("键 \"引号\"");
    out.open('{');
    out.close('}');
    out.key("nested");
    out.value(whole["nested"]);
    out.key("ids");
    out.open('{');
    // JSON keys are strings, so an integer key has to come out in quotes, here as
    // "9223372036854775807".
    out.key(std::numeric_limits<qint64>::max());
    out.value(Value(qint64(1)));
    out.key(qint64(-12));
    out.value(Value(qint64(2)));
    out.close('}');
    out.close('}');
    QCOMPARE(out.take(), compact_json(whole));
}

void TestJsonText::appended_members_keep_their_order()
{
    ordered_json object = ordered_json::object();
    // Neither numeric order (4, 30, 100) nor text order (100, 30, 4) matches this one, so sorting
    // of either kind would show.
    for (const char* key : { "30", "4", "100" })
        append_new_member(object, key, key);
    QCOMPARE(compact_json(object), std::string(R"({"30": "30", "4": "4", "100": "100"})"));
    QCOMPARE(object["4"], "4");
}

void TestJsonText::scalars_read_as_the_library_writes_them_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("plain") << QByteArray("abc 123");
    QTest::newRow("escapes") << QByteArray("a\"b\\c\b\f\n\r\t/");
    QTest::newRow("controls") << QByteArray("\x01\x1f\x7f", 3);
    QTest::newRow("nul") << QByteArray("a\0b", 3);
    QTest::newRow("chinese") << QByteArray("张三 平安");
    QTest::newRow("astral") << QByteArray("\xf0\x9f\x98\x80");
    QTest::newRow("lone byte") << QByteArray("a\xff" "b");
    QTest::newRow("cut short") << QByteArray("a\xe5\xbc");
    QTest::newRow("overlong") << QByteArray("\xc0\x80x");
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80");
    QTest::newRow("beyond unicode") << QByteArray("\xf4\x90\x80\x80");
    QTest::newRow("stray continuation") << QByteArray("\x80\xbf张");
    // Longer texts are looked through a word at a time: what needs care may
    // sit anywhere in a word, or across two.
    QTest::newRow("long plain") << QByteArray("abcdefghijklmnopqrstuvwxyz0123456789");
    QTest::newRow("long escapes") << QByteArray("abcdefgh\"ijklmnop\\qrstuvw\nxyz\tend\x01\x7f");
    QTest::newRow("long chinese") << QByteArray("平安保险 张三 李四 王五 赵六 xy 钱七 孙八");
    // Counted in words of eight bytes, the three bytes of 张 sit at offsets 7 to 9, across the
    // first boundary, and the four-byte character starts right on the next one at 16.
    QTest::newRow("split sequence") << QByteArray("abcdefg张abcdef\xf0\x9f\x98\x80z");
    // The bad byte is at offset 15, the last of the second eight; in the next two rows the trouble
    // starts at 16, the first of the third.
    QTest::newRow("late bad byte") << QByteArray("abcdefghijklmno\xffpqrstuvwxyz\"");
    QTest::newRow("late cut short") << QByteArray("abcdefghijklmnop\xe5\xbc");
    QTest::newRow("late nul") << QByteArray("abcdefghijklmnop\0qrstuvwxyz", 27);
}

// Strings are written here, not by the library: the bytes must still be its own,
// also for damaged UTF-8 and with non-ASCII escaped.
void TestJsonText::scalars_read_as_the_library_writes_them()
{
    QFETCH(QByteArray, text);
    const ordered_json value = text.toStdString();
    for (const bool ascii : { false, true }) {
        // With replace, damaged UTF-8 becomes U+FFFD; under the default handler dump would throw.
        const std::string theirs = value.dump(-1, ' ', ascii, ordered_json::error_handler_t::replace);
        QCOMPARE(compact_json(value, ascii), theirs);
        // The brackets and separator are spelled out because dump puts no space after a comma.
        // Writing the value twice shows that nothing carries over from the first.
        QCOMPARE(compact_json(ordered_json::array({ value, value }), ascii), "[" + theirs + ", " + theirs + "]");
        ordered_json object = ordered_json::object();
        object[text.toStdString()] = 1;
        QCOMPARE(compact_json(object, ascii), "{" + theirs + ": 1}");
    }
    CompactWriter out;
    out.value(Value(QString::fromUtf8(text)));
    // fromUtf8 has already turned damaged bytes into replacement characters, so the strict dump
    // does not throw. The expected text goes through QString because Qt and nlohmann need not
    // agree on how many replacements a damaged sequence gets.
    QCOMPARE(out.take(), ordered_json(QString::fromUtf8(text).toStdString()).dump());
    // The ledger's own bytes, damaged ones included, go out as their QString would.
    CompactWriter raw;
    raw.value_utf8(std::string_view(text.constData(), size_t(text.size())));
    QCOMPARE(raw.take(), ordered_json(QString::fromUtf8(text).toStdString()).dump());
    for (const ordered_json& number : { ordered_json(std::numeric_limits<std::int64_t>::min()),
                                        ordered_json(std::numeric_limits<std::uint64_t>::max()), ordered_json(0),
                                        ordered_json(1e300), ordered_json(-0.0), ordered_json(1234.5) })
        QCOMPARE(compact_json(number), number.dump());
}

// Floats are written here without the library's writer: its text all the same.
void TestJsonText::floats_written_as_the_library_writes_them()
{
    for (const double d : { 0.1, 0.1 + 0.2, 100.0, -0.0, 1e21, 1e22, 123456789012.5, 1e-7, 5e-324, 1.7976931348623157e308,
                            -2.5e-5, 1e15, 1e16, 0.30000000000000004, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN() }) {
        const ordered_json number(d);
        QCOMPARE(compact_json(number), number.dump());
        CompactWriter out;
        out.value(Value(d));
        // JSON can express neither infinity nor NaN, so both become null.
        QCOMPARE(out.take(), std::isfinite(d) ? number.dump() : std::string("null"));
    }
}

// Amounts in cents, the ledger's own, are written as the library writes them;
// random doubles of every size read back as themselves in digits no more
// than the library's (where it is not the nearest, the shortest closest is).
void TestJsonText::floats_agree_with_the_library_over_many_values()
{
    // The seed is fixed and the C++ standard lays down this generator's sequence, so a failing
    // value comes up again on the next run.
    std::mt19937_64 random(20260105);
    for (int i = 0; i < 300000; ++i) {
        double d = 0;
        if (i % 2) {
            // Odd rounds take 64 random bits as a double, which spreads the values over the whole
            // range of exponents. Infinities and NaNs among them are skipped, as their text is
            // null and cannot be read back as a number.
            const std::uint64_t bits = random();
            std::memcpy(&d, &bits, sizeof d);
            if (!std::isfinite(d))
                continue;
        } else {
            // Even rounds make amounts from -1000000000000.00 to 999999999999.99: a remainder of
            // 100000000005050 leaves 5050 cents, so 50.5. The cast to signed comes before the
            // subtraction, which would wrap below zero in unsigned arithmetic.
            d = double(std::int64_t(random() % 200000000000000ull) - 100000000000000ll) / 100.0;
        }
        const ordered_json number(d);
        const std::string ours = compact_json(number);
        const std::string theirs = number.dump();
        const bool same = i % 2 ? ours.size() <= theirs.size() && ordered_json::parse(ours).get<double>() == d : ours == theirs;
        if (!same)
            QFAIL(qPrintable(QStringLiteral("%1: %2 against %3")
                                 .arg(d, 0, 'g', 17)
                                 .arg(QString::fromStdString(ours), QString::fromStdString(theirs))));
    }
    // Short floats after long ones in one text: each is read from its own digits.
    const ordered_json row = { 1.2345678901234567e+300, 50.5, 2.5e-300, 7.0, 123456789012.5, 90.25, 1e21, 0.1 };
    std::string theirs;
    // theirs is empty only before the first element, which selects the opening bracket instead of
    // the separator.
    for (const ordered_json& v : row)
        theirs += (theirs.empty() ? "[" : ", ") + v.dump();
    QCOMPARE(compact_json(row), theirs + "]");
}

// A field's text goes out as its UTF-8 would, lone surrogates included.
void TestJsonText::texts_written_as_their_utf8()
{
    // These are the two halves of U+1F600 and form a character only in this order; low before high
    // makes two lone surrogates.
    const QChar high(char16_t(0xD83D));
    const QChar low(char16_t(0xDE00));
    for (const QString& text : { QString(high), QString(low), QStringLiteral("ab") + high + QStringLiteral("cd张"),
                                 QString(high) + low, QString(low) + high, QStringLiteral("一二三四五六七八九十") + high,
                                 QString() }) {
        const std::string theirs = ordered_json(text.toStdString()).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
        CompactWriter out;
        out.open('[');
        // The text goes in once as a Value and once as a QString. For the null QString() both must
        // give a pair of empty quotes, not null.
        out.value(Value(text));
        out.value(text);
        out.close(']');
        QCOMPARE(out.take(), "[" + theirs + ", " + theirs + "]");
    }
}

void TestJsonText::peer_text_read_as_the_library_reads_it_data()
{
    QTest::addColumn<QByteArray>("text");
    const char* const texts[] = {
        "{}", "[]", " [ 1 , 2 ] ", "{\"a\": [true, false, null], \"b\": {\"c\": \"d\"}}", "\"x\"", "17", "-0",
        "0.5", "-1.25e+2", "1E3", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
        "-9223372036854775809", "1e400", "-1e400", "1e-400", "-1e-400", "99999999999999999999999e-10",
        "\"\\u00e9\\u4E2D\\ud83d\\ude00\\u0000\\/\\b\\f\\n\\r\\t\\\"\\\\\"", "\"\\ud83d\"", "\"\\ude00\"",
        "\"\\ud83d\\u0041\"", "\"\\u12\"", "\"\\x\"", "\"a\x01b\"", "\"\xff\"", "\"\xed\xa0\x80\"",
        "\"\xe5\xbc\"", "\"abcdefghij\xe5\xbc\xa0klmnopq\"", "\"abcdefghijklmnop", "\xef\xbb\xbf[1]",
        "\xef\xbb[1]", " \xef\xbb\xbf[1]", "", " ", "[1,]", "[,1]", "{\"a\":1,}", "{\"a\" 1}", "{1: 2}",
        "[1 2]", "[1]]", "[[1]", "{\"a\": 1]", "01", "-", "1.", ".5", "+1", "1e", "1e+", "-01", "tru", "nulll",
        "NaN", "[true false]", "{\"a\": 1} x", "[\"\t\"]", "\t\n\r [ ] \r\n", "[1]\x00",
    };
    for (const char* text : texts)
        QTest::newRow(text) << QByteArray(text);
    QTest::newRow("nul inside") << QByteArray("[\"a\0b\"]", 7);
    QTest::newRow("escaped nul kept") << QByteArray("{\"k\\u0000\": \"\\u0000\"}");
}

// A text from another computer is taken or refused as the library would, and
// read to the same value.
void TestJsonText::peer_text_read_as_the_library_reads_it()
{
    QFETCH(QByteArray, text);
    const std::string_view bytes(text.constData(), size_t(text.size()));
    // With exceptions turned off, nlohmann returns a discarded value for a text it refuses, the
    // counterpart of the empty optional from parse_peer_json.
    const ordered_json theirs = ordered_json::parse(bytes.begin(), bytes.end(), nullptr, false);
    const std::optional<ordered_json> ours = parse_peer_json(bytes);
    QCOMPARE(ours.has_value(), !theirs.is_discarded());
    if (ours) {
        QCOMPARE(ours->dump(), theirs.dump());
        // Equal text does not prove an equal type: 17 is written the same whether it is held as
        // signed or unsigned.
        QCOMPARE(ours->type(), theirs.type());
    }
}

// The Q_OBJECT class is defined in a .cpp, so the code moc generates for it has to be included
// after the class.
QTEST_GUILESS_MAIN(TestJsonText)
#include "test_json_text.moc"
