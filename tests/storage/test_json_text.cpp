#include "storage/json_text.h"

#include <QtTest>

using namespace storage;

class TestJsonText : public QObject {
    Q_OBJECT

private slots:
    void writer_gives_the_compact_text();
    void appended_members_keep_their_order();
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

QTEST_GUILESS_MAIN(TestJsonText)
#include "test_json_text.moc"
