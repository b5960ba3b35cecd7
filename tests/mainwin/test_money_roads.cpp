// Money typed into a record on every road that stores it: the master's own
// table (LocalStore), a sub-account's table (RemoteStore over the master's
// service on 127.0.0.1), and a peer that sends the typed texts themselves.
// Each road stores the same amounts and the same profit, and refuses the
// same texts with the same words.

#include "../lan/support_lan.h"

#include "lan/remote_store.h"
#include "mainwin/columns.h"
#include "mainwin/records_model.h"
#include "mainwin/settings.h"
#include "storage/store.h"

#include <QtTest>

#include <array>
#include <memory>

using namespace mainwin;
using namespace test_support;
using storage::Value;

Q_DECLARE_METATYPE(storage::Value)

namespace {

// The three money cells a person types, in the order typed.
constexpr std::array<int, 3> MONEY_COLS = { COL_CHANNEL_SETTLE, COL_CUSTOMER_SETTLE, COL_OTHER_FEE };

// What one road left of one record: its three amounts, its profit and the
// texts of the refusals it gave.
struct Outcome {
    std::array<Value, 3> amounts;
    Value profit;
    QStringList refusals;
};

Value stored(qint64 id, int col)
{
    return (*storage::fetch_row(id))[size_t(storage::field_pos(col))];
}

Outcome outcome_of(qint64 id, QStringList refusals)
{
    Outcome out;
    for (size_t i = 0; i < MONEY_COLS.size(); ++i)
        out.amounts[i] = stored(id, MONEY_COLS[i]);
    out.profit = stored(id, COL_PROFIT);
    out.refusals = std::move(refusals);
    return out;
}

// A record of its own for each road, in the master's first sheet.
qint64 new_record(const Master& master, const char* road)
{
    return storage::insert_row(fields({ { "customer", Value(QString::fromUtf8(road)) } }), master.sheet1);
}

// Typed into the cells of a records table over the given store.
Outcome through_table(const Master& master, const std::shared_ptr<storage::DataStore>& store, const char* road,
                      const std::array<QString, 3>& texts)
{
    const qint64 id = new_record(master, road);
    QStringList errors;
    RecordModel model(master.sheet1, StoreCalls(store, [&](const storage::StoreError& e) { errors << e.text(); }));
    QStringList refusals;
    QObject::connect(&model, &RecordModel::input_refused, [&](const QString&, const QString& text) { refusals << text; });
    const int row = model.row_of_id(id);
    if (row < 0)
        qFatal("the new record is not in the table");
    for (size_t i = 0; i < texts.size(); ++i)
        model.setData(model.index(row, view_col(MONEY_COLS[i])), texts[i], Qt::EditRole);
    if (!errors.isEmpty())
        qWarning("%s", qPrintable(errors.join(u'\n')));
    return outcome_of(id, refusals);
}

// Sent as a peer sends them: each text as the value of its column, then the
// profit of the three texts.
Outcome through_peer(const Master& master, const QString& token, const std::array<QString, 3>& texts)
{
    const qint64 id = new_record(master, "peer");
    QStringList refusals;
    const auto sent = [&](const std::string& path, const storage::ordered_json& body) {
        const Reply r = master.post(path, body, token);
        if (r.status != 200)
            refusals << r.error();
    };
    const auto value = [](const QString& text) { return text.isEmpty() ? storage::ordered_json() : storage::to_json(text); };
    for (size_t i = 0; i < texts.size(); ++i)
        sent("/api/records/update", { { "id", id }, { "col", storage::COLUMNS[size_t(MONEY_COLS[i])].key }, { "value", value(texts[i]) } });
    // The profit of what was stored, as a sub-account's table asks for it.
    storage::ordered_json profit { { "id", id } };
    for (size_t i = 0; i < texts.size(); ++i)
        profit[storage::COLUMNS[size_t(MONEY_COLS[i])].key] = storage::value_json(stored(id, MONEY_COLS[i]));
    sent("/api/records/profit", profit);
    return outcome_of(id, refusals);
}

QString comma_refusal(const char* typed)
{
    return QStringLiteral("「%1」里的逗号只能用来分千位（如 1,234.50），小数点要用「.」").arg(QString::fromUtf8(typed));
}

} // namespace

class TestMoneyRoads : public QObject {
    Q_OBJECT

private slots:
    void init() { mainwin::reset_settings(); }
    void cleanup() { mainwin::reset_settings(); }

    void money_stored_alike_on_every_road_data();
    void money_stored_alike_on_every_road();
};

void TestMoneyRoads::money_stored_alike_on_every_road_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("customer");
    QTest::addColumn<QString>("fee");
    QTest::addColumn<Value>("channel_stored");
    QTest::addColumn<Value>("customer_stored");
    QTest::addColumn<Value>("fee_stored");
    QTest::addColumn<Value>("profit");
    QTest::addColumn<QStringList>("refusals");
    const QString none;
    // A record's own amounts are stored as typed; the profit alone is rounded.
    QTest::newRow("thousandths") << "1.006" << "0.004" << none << Value(1.006) << Value(0.004) << Value() << Value(1.0)
                                 << QStringList();
    QTest::newRow("half cents") << "100.005" << "0.005" << none << Value(100.005) << Value(0.005) << Value() << Value(100.0)
                                << QStringList();
    QTest::newRow("signs, grouping and parentheses") << "¥1,234.50" << "￥1，000" << "(34.5)" << Value(1234.5) << Value(1000.0)
                                                     << Value(-34.5) << Value(269.0) << QStringList();
    QTest::newRow("too small for a double") << "1e-400" << "0" << none << Value(0.0) << Value(0.0) << Value() << Value(0.0)
                                            << QStringList();
    // A refused text stores nothing; the other cells go on.
    QTest::newRow("decimal comma") << "12,5" << "10" << none << Value() << Value(10.0) << Value() << Value()
                                   << QStringList { comma_refusal("12,5") };
    QTest::newRow("grouping by points") << "300" << "1.234,50" << none << Value(300.0) << Value() << Value() << Value()
                                        << QStringList { comma_refusal("1.234,50") };
    QTest::newRow("groups of two") << "300" << "100" << "1,23" << Value(300.0) << Value(100.0) << Value() << Value(200.0)
                                   << QStringList { comma_refusal("1,23") };
    QTest::newRow("over the limit") << "1e12" << "100" << none << Value() << Value(100.0) << Value() << Value()
                                    << QStringList { QStringLiteral("「1e12」超出金额范围：最多15位有效数字，小数点前最多12位") };
}

void TestMoneyRoads::money_stored_alike_on_every_road()
{
    QFETCH(QString, channel);
    QFETCH(QString, customer);
    QFETCH(QString, fee);
    QFETCH(Value, channel_stored);
    QFETCH(Value, customer_stored);
    QFETCH(Value, fee_stored);
    QFETCH(Value, profit);
    QFETCH(QStringList, refusals);
    const std::array<QString, 3> texts = { channel, customer, fee };

    Master master;
    master.add_sub(QStringLiteral("小王"), all_perms());
    const lan::RemoteLoginResult login
        = lan::RemoteLogin::login(QStringLiteral("127.0.0.1:%1").arg(master.port), QStringLiteral("小王"), PWD);
    QVERIFY(login.store);
    QTemporaryDir sub_computer;
    auto remote = std::make_shared<lan::RemoteStore>(login.server, login.session.token, sub_computer.path());

    const std::vector<std::pair<const char*, Outcome>> roads = {
        { "master's table", through_table(master, std::make_shared<storage::LocalStore>(), "master", texts) },
        { "sub-account's table", through_table(master, remote, "sub", texts) },
        { "peer", through_peer(master, login.session.token, texts) },
    };
    remote->close();
    for (const auto& [road, got] : roads) {
        qInfo("%s", road);
        QCOMPARE(got.amounts[0], channel_stored);
        QCOMPARE(got.amounts[1], customer_stored);
        QCOMPARE(got.amounts[2], fee_stored);
        QCOMPARE(got.profit, profit);
        QCOMPARE(got.refusals, refusals);
    }
}

QTEST_MAIN(TestMoneyRoads)
#include "test_money_roads.moc"
