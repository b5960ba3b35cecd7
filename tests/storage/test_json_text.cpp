#include "storage/json_text.h"

#include <QtTest>

#include <nlohmann/json.hpp>

using namespace storage;

class TestJsonText : public QObject {
    Q_OBJECT

private slots:
    void writer_gives_the_compact_text();
    void appended_members_keep_their_order();
    void scalars_read_as_the_library_writes_them_data();
    void scalars_read_as_the_library_writes_them();
};

// Written piece by piece, a structure reads exactly as compact_json writes it whole.
void TestJsonText::writer_gives_the_compact_text()
{
    const std::vector<Value> fields = { Value(), Value(qint64(-7)), Value(100.0), Value(0.1),
                                        Value(QStringLiteral("张\"三\\\n\t\x01")), Value(QString()) };
    ordered_json whole = ordered_json::object();
    ordered_json rows = ordered_json::array();
    rows.push_back(ordered_json::array());
    ordered_json row = ordered_json::array();
    for (const Value& v : fields)
        row.push_back(value_json(v));
    rows.push_back(row);
    whole["rows"] = rows;
    whole["键 \"引号\""] = ordered_json::object();
    whole["nested"] = { { "a", { 1, 2.5, nullptr } }, { "b", ordered_json::object() } };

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
    out.close('}');
    QCOMPARE(out.take(), compact_json(whole));
}

void TestJsonText::appended_members_keep_their_order()
{
    ordered_json object = ordered_json::object();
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
}

// Strings are written here, not by the library: the bytes must still be its own,
// also for damaged UTF-8 and with non-ASCII escaped.
void TestJsonText::scalars_read_as_the_library_writes_them()
{
    QFETCH(QByteArray, text);
    const ordered_json value = text.toStdString();
    for (const bool ascii : { false, true }) {
        const std::string theirs = value.dump(-1, ' ', ascii, ordered_json::error_handler_t::replace);
        QCOMPARE(compact_json(value, ascii), theirs);
        QCOMPARE(compact_json(ordered_json::array({ value, value }), ascii), "[" + theirs + ", " + theirs + "]");
        ordered_json object = ordered_json::object();
        object[text.toStdString()] = 1;
        QCOMPARE(compact_json(object, ascii), "{" + theirs + ": 1}");
    }
    CompactWriter out;
    out.value(Value(QString::fromUtf8(text)));
    QCOMPARE(out.take(), ordered_json(QString::fromUtf8(text).toStdString()).dump());
    for (const ordered_json& number : { ordered_json(std::numeric_limits<std::int64_t>::min()),
                                        ordered_json(std::numeric_limits<std::uint64_t>::max()), ordered_json(0),
                                        ordered_json(1e300), ordered_json(-0.0), ordered_json(1234.5) })
        QCOMPARE(compact_json(number), number.dump());
}

QTEST_GUILESS_MAIN(TestJsonText)
#include "test_json_text.moc"
