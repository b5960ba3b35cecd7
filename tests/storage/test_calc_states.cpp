// The ledger's own calculator states as the storage moves them, and the
// identity of a ledger file that a sub-account keeps its states under.

#include "support_ledger.h"

#include "storage/auth.h"
#include "storage/calc_states.h"
#include "storage/ledger_mark.h"
#include "storage/registry.h"
#include "storage/store.h"

#include <QtTest>

using namespace storage;
using namespace test_support;

namespace {

// Lines named by letters: alike letters, alike lines.
std::vector<OrderLine> lines_of(const QString& letters)
{
    std::vector<OrderLine> out;
    for (const QChar c : letters)
        out.push_back(line(QString(c), 1.0, 2.0));
    return out;
}

// The registry of a program folder with its master's account: where the
// identity last seen of each ledger is remembered.
void register_master()
{
    init_reg();
    reg_add(QStringLiteral("老板"), hash_password(QStringLiteral("secret123")), QString::fromUtf8(LEDGER_DEFAULT));
}

} // namespace

class TestCalcStates : public QObject {
    Q_OBJECT

private slots:
    void whole_list_updates_move_the_states_as_a_line_added_or_removed_data();
    void whole_list_updates_move_the_states_as_a_line_added_or_removed();
    void a_state_beyond_the_records_lines_goes_with_its_next_update();
    void a_new_record_never_finds_states_of_an_id_given_before();
    void the_identity_stays_while_the_ledger_is_the_same_file();
    void a_ledger_put_back_from_an_older_copy_gets_a_new_identity();
    void another_ledger_file_in_its_place_has_its_own_identity();
};

void TestCalcStates::whole_list_updates_move_the_states_as_a_line_added_or_removed_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    // The new number of each old line, -1 for a line whose state goes.
    QTest::addColumn<QList<int>>("to");
    QTest::newRow("added at the end") << "ab" << "abc" << QList<int> { 0, 1 };
    QTest::newRow("added first") << "ab" << "xab" << QList<int> { 1, 2 };
    QTest::newRow("added between") << "abc" << "axbc" << QList<int> { 0, 2, 3 };
    QTest::newRow("removed between") << "abc" << "ac" << QList<int> { 0, -1, 1 };
    QTest::newRow("removed first") << "abc" << "bc" << QList<int> { -1, 0, 1 };
    QTest::newRow("removed beside an alike line") << "abb" << "ab" << QList<int> { 0, -1, -1 };
    QTest::newRow("added beside an alike line") << "ab" << "abb" << QList<int> { 0, -1 };
    QTest::newRow("two added at the end") << "ab" << "abxy" << QList<int> { 0, 1 };
    QTest::newRow("two added first") << "ab" << "xyab" << QList<int> { 2, 3 };
    QTest::newRow("added and another changed") << "abc" << "xbyc" << QList<int> { -1, -1, 3 };
    QTest::newRow("every line changed, as many") << "ab" << "xy" << QList<int> { 0, 1 };
    QTest::newRow("a single line gets a second") << "a" << "ab" << QList<int> { 0 };
    QTest::newRow("down to a single line") << "ab" << "b" << QList<int> { -1, 0 };
}

// As the LAN service stores a sub-account's whole list of lines: the states
// follow the lines the two lists tell apart, and those they do not go.
void TestCalcStates::whole_list_updates_move_the_states_as_a_line_added_or_removed()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QList<int>, to);
    LineChange want;
    for (const int n : to)
        want.to.push_back(n < 0 ? std::nullopt : std::optional<int>(n));
    QCOMPARE(line_change_between(lines_of(before), lines_of(after)), want);

    Ledger ledger;
    const qint64 rid = insert_row(fields({ { "customer", "甲" } }), ledger.first_sheet());
    const qint64 other = insert_row(fields({ { "customer", "乙" } }), ledger.first_sheet());
    set_lines(rid, lines_of(before));
    for (int i = 0; i < int(before.size()); ++i)
        put_state(rid, i, "company", QStringLiteral("第%1条").arg(i));
    put_state(other, 0, "company", QStringLiteral("别的"));
    LocalStore().set_lines(rid, lines_of(after));
    CalcStateRows expected;
    for (int i = 0; i < int(to.size()); ++i)
        if (to[i] >= 0)
            expected.push_back({ rid, to[i], QStringLiteral("company"), QStringLiteral("第%1条").arg(i) });
    std::sort(expected.begin(), expected.end(), [](const CalcStateRow& a, const CalcStateRow& b) { return a.line < b.line; });
    expected.push_back({ other, 0, QStringLiteral("company"), QStringLiteral("别的") });
    QCOMPARE(all_states(), expected);
}

void TestCalcStates::a_state_beyond_the_records_lines_goes_with_its_next_update()
{
    Ledger ledger;
    const qint64 rid = insert_row(fields({ { "customer", "甲" } }), ledger.first_sheet());
    set_lines(rid, lines_of(QStringLiteral("ab")));
    put_state(rid, 1, "customer", QStringLiteral("第二条"));
    put_state(rid, 4, "customer", QStringLiteral("没有这一条"));
    set_lines(rid, lines_of(QStringLiteral("ax")));
    QCOMPARE(all_states(), (CalcStateRows { { rid, 1, QStringLiteral("customer"), QStringLiteral("第二条") } }));
}

void TestCalcStates::a_new_record_never_finds_states_of_an_id_given_before()
{
    Ledger ledger;
    const qint64 rid = insert_row(fields({ { "customer", "甲" } }), ledger.first_sheet());
    // As a state written beside the ledger's own roads would be left.
    put_state(rid + 1, 0, "customer", QStringLiteral("旧的"));
    const CalcStateRows given { { 0, 0, QStringLiteral("company"), QStringLiteral("报价单的") } };
    const qint64 next = insert_row(fields({ { "customer", "乙" } }), ledger.first_sheet(), &given);
    QCOMPARE(next, rid + 1);
    QCOMPARE(all_states(), (CalcStateRows { { next, 0, QStringLiteral("company"), QStringLiteral("报价单的") } }));
}

void TestCalcStates::the_identity_stays_while_the_ledger_is_the_same_file()
{
    Ledger ledger;
    register_master();
    const QString id = ledger_identity(true);
    QVERIFY(is_ledger_identity(id));
    QCOMPARE(ledger_identity(), id);
    QCOMPARE(ledger_identity(true), id);
    insert_row(fields({ { "customer", "甲" } }), ledger.first_sheet());
    QCOMPARE(ledger_identity(true), id);
}

// The copy would give the ids of the records added since to new records: what
// a sub-account keeps under the identity would land on them.
void TestCalcStates::a_ledger_put_back_from_an_older_copy_gets_a_new_identity()
{
    Ledger ledger;
    register_master();
    const QString id = ledger_identity(true);
    const QString copy = db_file() + QStringLiteral(".copy");
    QVERIFY(QFile::copy(db_file(), copy));
    // A later run, or a sub-account's login.
    QCOMPARE(ledger_identity(true), id);
    QVERIFY(QFile::remove(db_file()));
    QVERIFY(QFile::rename(copy, db_file()));
    const QString renewed = ledger_identity();
    QVERIFY(renewed != id);
    QVERIFY(is_ledger_identity(renewed));
    QCOMPARE(ledger_identity(true), renewed);
}

void TestCalcStates::another_ledger_file_in_its_place_has_its_own_identity()
{
    Ledger ledger;
    register_master();
    const QString id = ledger_identity(true);
    QVERIFY(QFile::remove(db_file()));
    init_db();
    const QString other = ledger_identity(true);
    QVERIFY(other != id);
    QCOMPARE(ledger_identity(), other);
}

QTEST_MAIN(TestCalcStates)
#include "test_calc_states.moc"
