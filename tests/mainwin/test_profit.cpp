/*
 * Checks the profit sums by day, month, year and in total, and the windows that show them. The
 * summary and text tests call plain functions on values in memory; the window tests write records
 * to a ledger, open a RecordModel on the sheet through the Sheet helper, and put a ProfitDialog on
 * that model. Edits then go in through the model, and the dialog has to follow by itself. After
 * such edits its cards are compared with those of a second dialog that has read the same ledger
 * from scratch.
 */
#include "support_main.h"

#include "mainwin/columns.h"
#include "mainwin/profit.h"
#include "mainwin/records_model.h"

#include <QAbstractItemModelTester>
#include <QDateEdit>
#include <QTableWidget>

using namespace test_support;
using mainwin::ProfitDialog;
using storage::RecordRow;
using storage::Value;

// Lets a Value be the type of a test data column. It must stand outside any namespace and before
// the first addColumn that uses the type.
Q_DECLARE_METATYPE(storage::Value)

namespace {

// Builds a record with only a date and a profit; the other fields keep their defaults. field_pos
// turns a column constant into the place in the row, so the two must not be mixed up.
RecordRow row(const Value& date, const Value& profit)
{
    RecordRow r;
    r[size_t(storage::field_pos(mainwin::COL_DATE))] = date;
    r[size_t(storage::field_pos(mainwin::COL_PROFIT))] = profit;
    return r;
}

// A record model on a local store, with the widget it is given. The dialogs in these tests are
// declared after their Sheet and so are destroyed before it, which keeps the model alive for as
// long as a dialog uses it.
struct Sheet {
    explicit Sheet(qint64 sheet)
    {
        const mainwin::StoreCalls calls(std::make_shared<storage::LocalStore>(), {});
        model = new mainwin::RecordModel(sheet, calls, &host);
    }
    // Declared before model and therefore built by the time the constructor body passes its
    // address on.
    QWidget host;
    mainwin::RecordModel* model = nullptr;
};

// A fixed base day, so the expected counts don't depend on the day the tests run.
const QDate BASE(2026, 3, 7);

// What the cards and the note say.
QStringList cards(const ProfitDialog& dialog)
{
    // Gives nine texts: amount and count for day, month, year and total, in that order, then the
    // note.
    QStringList out;
    for (int i = 0; i < 4; ++i)
        out << dialog.amount_label(i)->text() << dialog.count_label(i)->text();
    return out << dialog.note_label()->text();
}

// The cards of a window opened afresh over the ledger as it is now.
QStringList fresh_cards(qint64 sheet)
{
    // A new model and a new dialog share nothing with the dialog under test, so their cards come
    // from the ledger alone.
    Sheet fresh(sheet);
    ProfitDialog dialog(fresh.model);
    return cards(dialog);
}

} // namespace

class TestProfit : public QObject {
    Q_OBJECT
private slots:
    void summary_data();
    void summary();
    void groups_newest_first_and_undated_apart();
    void yuan_texts_data();
    void yuan_texts();
    void window_follows_edits_and_sheet();
    void cards_after_edits_equal_a_fresh_read_data();
    void cards_after_edits_equal_a_fresh_read();
    void month_window_pages();
};

void TestProfit::summary_data()
{
    QTest::addColumn<Value>("date");
    QTest::addColumn<Value>("profit");
    // Counts in day, month, year, total, undated.
    QTest::addColumn<QList<int>>("counts");
    // Each list holds what the row's record adds by itself, because summary() takes off the record
    // it puts beside it. The first three rows show that dashes, slashes and dots are read, with or
    // without leading zeros, and that a whole number counts like a double.
    QTest::newRow("base day") << Value("2026-3-7") << Value(100.0) << QList<int> { 1, 1, 1, 1, 0 };
    QTest::newRow("slashes") << Value("2026/3/7") << Value(100.0) << QList<int> { 1, 1, 1, 1, 0 };
    QTest::newRow("dots, zeros") << Value("2026.03.07") << Value(qint64(100)) << QList<int> { 1, 1, 1, 1, 0 };
    // Same month as the base day, but not the same day: it is left out of the day count and
    // counted in month, year and total.
    QTest::newRow("same month") << Value("2026-03-01") << Value(100.0) << QList<int> { 0, 1, 1, 1, 0 };
    QTest::newRow("same year") << Value("2026-1-7") << Value(100.0) << QList<int> { 0, 0, 1, 1, 0 };
    QTest::newRow("a year earlier") << Value("2025-3-7") << Value(100.0) << QList<int> { 0, 0, 0, 1, 0 };
    // There is no month 13, so the record fits no period. Its profit still counts in the total,
    // and the record counts as undated.
    QTest::newRow("month 13") << Value("2026-13-1") << Value(100.0) << QList<int> { 0, 0, 0, 1, 1 };
    QTest::newRow("Chinese date") << Value("3月7日") << Value(100.0) << QList<int> { 0, 0, 0, 1, 1 };
    QTest::newRow("no date") << Value() << Value(100.0) << QList<int> { 0, 0, 0, 1, 1 };
    // Without a profit a record counts nowhere, not even as undated. The next row shows the same
    // for a profit held as text.
    QTest::newRow("no profit") << Value("2026-3-7") << Value() << QList<int> { 0, 0, 0, 0, 0 };
    QTest::newRow("profit kept as text") << Value("2026-3-7") << Value("100") << QList<int> { 0, 0, 0, 0, 0 };
}

void TestProfit::summary()
{
    QFETCH(Value, date);
    QFETCH(Value, profit);
    QFETCH(QList<int>, counts);
    // Beside a record that always counts everywhere, so sums are checked too.
    const std::vector<RecordRow> rows { row("2026-3-7", 1.25), row(date, profit) };
    const mainwin::ProfitSummary s = mainwin::profit_summary(rows, BASE);
    // One is taken off each count for the steady record. Its date is valid, so it adds nothing to
    // n_nodate and nothing is taken off there.
    const QList<int> got { s.n_day - 1, s.n_month - 1, s.n_year - 1, s.n_total - 1, s.n_nodate };
    QCOMPARE(got, counts);
    // A missing or text profit becomes 0 here. For a numeric one the count decides whether it is
    // added: 1.25 + 1 * 100 = 101.25 for a period that includes the record, 1.25 for one that
    // doesn't.
    const double added = profit.number().value_or(0);
    QCOMPARE(s.day, 1.25 + counts[0] * added);
    QCOMPARE(s.month, 1.25 + counts[1] * added);
    QCOMPARE(s.year, 1.25 + counts[2] * added);
    QCOMPARE(s.total, 1.25 + counts[3] * added);
}

// March 2026 gets 10 + 2.5 + 1 = 13.5 from three records, as the one without a profit is not
// counted. The record with an unreadable date goes to undated and belongs to no month.
void TestProfit::groups_newest_first_and_undated_apart()
{
    const std::vector<RecordRow> rows { row("2026-3-7", 10.0), row("2025-12-31", -5.0), row("2026-3-1", 2.5),
                                        row("2026/3/7", 1.0),  row("昨天", 7.0),        row("2026-3-7", Value()) };
    const mainwin::PeriodSummary months = mainwin::monthly_profit_summary(rows);
    QCOMPARE(months.periods.size(), size_t(2));
    QCOMPARE(months.periods[0].month, 3);
    QCOMPARE(months.periods[0].total, 13.5);
    QCOMPARE(months.periods[0].count, 3);
    QCOMPARE(months.periods[1].year, 2025);
    QCOMPARE(months.undated.total, 7.0);
    QCOMPARE(months.undated.count, 1);

    const mainwin::PeriodSummary days = mainwin::daily_profit_summary(rows);
    QCOMPARE(days.periods.size(), size_t(3));
    // The two records of March 7 are written with different separators and still make one day, 10
    // + 1 = 11.
    QCOMPARE(days.periods[0].day, 7);
    QCOMPARE(days.periods[0].total, 11.0);
    QCOMPARE(days.periods[0].count, 2);
    QCOMPARE(days.periods[1].day, 1);
    // December 31, 2025 comes last although 31 is the highest day number: the order goes by the
    // whole date.
    QCOMPARE(days.periods[2].day, 31);
}

// The texts have two decimals and commas between thousands, and a minus sign goes after the
// currency sign.
void TestProfit::yuan_texts_data()
{
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "￥0.00";
    QTest::newRow("hundreds") << 999.5 << "￥999.50";
    QTest::newRow("thousands") << 1234.5 << "￥1,234.50";
    QTest::newRow("millions") << 1234567.891 << "￥1,234,567.89";
    QTest::newRow("negative") << -1250.0 << "￥-1,250.00";
    // Rounds to zero at two decimals, and the minus sign must go with it.
    QTest::newRow("negative nothing") << -0.001 << "￥0.00";
}

void TestProfit::yuan_texts()
{
    QFETCH(double, amount);
    QFETCH(QString, text);
    QCOMPARE(mainwin::yuan_text(amount), text);
}

void TestProfit::window_follows_edits_and_sheet()
{
    Folder folder;
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-M-d"));
    const qint64 first = first_sheet();
    add_record(first, { { "record_date", today }, { "channel_settle", 1000 }, { "customer_settle", 400 }, { "profit", 600 } });
    add_record(first, { { "record_date", "2020-1-1" }, { "profit", -50 } });
    add_record(first, { { "record_date", "不知道" }, { "profit", 5 } });
    const qint64 other = storage::create_sheet(QStringLiteral("另一页"));
    add_record(other, { { "record_date", today }, { "profit", 7 } });
    Sheet s(first);
    // Watches the model's signals and checks its row and index rules during the edits and the
    // sheet switch below.
    QAbstractItemModelTester tester(s.model);
    ProfitDialog dialog(s.model);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.amount_label(0)->text(), QStringLiteral("￥600.00"));
    QCOMPARE(dialog.count_label(0)->text(), QStringLiteral("1 笔"));
    // All three records count in the total: 600 - 50 + 5 = 555. The undated one appears there and
    // in the note, but in no period.
    QCOMPARE(dialog.amount_label(3)->text(), QStringLiteral("￥555.00"));
    QCOMPARE(dialog.count_label(3)->text(), QStringLiteral("3 笔"));
    QCOMPARE(dialog.note_label()->text(),
             QStringLiteral("以 %1 为基准统计；其中 1 笔记录的日期为空或不是 2026-1-1 这种格式，未能归入日/月/年，仅计入累计总合计。").arg(today));
    // The colour follows the sign: this one for a gain, another one once the amount drops below
    // zero.
    QVERIFY(dialog.amount_label(0)->styleSheet().contains(QStringLiteral("#0a7d3c")));

    // An edit of an amount in the table: the cards follow at once.
    QVERIFY(s.model->setData(s.model->index(0, mainwin::view_col(mainwin::COL_CUSTOMER_SETTLE)), QStringLiteral("1700")));
    // The model works out the profit anew from the edited amount, 1000 - 1700 = -700, and the
    // dialog picks that up with no call from the test.
    QTRY_COMPARE(dialog.amount_label(0)->text(), QStringLiteral("￥-700.00"));
    QVERIFY(dialog.amount_label(0)->styleSheet().contains(QStringLiteral("#c0392b")));

    // Another base date.
    dialog.date_input()->setDate(QDate(2020, 1, 1));
    // Compared without waiting, so a new base date must change the cards at once. The 2020 record
    // is the only one in that day and that year.
    QCOMPARE(dialog.amount_label(0)->text(), QStringLiteral("￥-50.00"));
    QCOMPARE(dialog.amount_label(2)->text(), QStringLiteral("￥-50.00"));

    // Another sheet.
    s.model->set_sheet(other);
    // The dialog follows the model to the other sheet and keeps its base date, so the date has to
    // be set back to today for the note checked below.
    dialog.date_input()->setDate(QDate::currentDate());
    QTRY_COMPARE(dialog.amount_label(3)->text(), QStringLiteral("￥7.00"));
    QCOMPARE(dialog.note_label()->text(), QStringLiteral("以 %1 为基准统计；所有记录的日期均已识别。").arg(today));
}

void TestProfit::cards_after_edits_equal_a_fresh_read_data()
{
    QTest::addColumn<bool>("hidden"); // the edits land while the window is hidden
    QTest::newRow("open") << false;
    QTest::newRow("hidden, then shown") << true;
}

// The window re-reads only the edited rows; whatever the edit, the cards
// must say what a window opened afresh says.
void TestProfit::cards_after_edits_equal_a_fresh_read()
{
    QFETCH(bool, hidden);
    Folder folder;
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-M-d"));
    const qint64 sheet = first_sheet();
    // Rows 1, 3 and 5 are dated today, rows 0, 2 and 4 are January 1, 3 and 5, 2020. The stored
    // profit agrees with the two amounts, as 1000.1 + i - 400.2 is 599.9 + i, so an edit starts
    // from a consistent record.
    for (int i = 0; i < 6; ++i)
        add_record(sheet, { { "record_date", i % 2 ? today : QStringLiteral("2020-1-%1").arg(i + 1) },
                            { "channel_settle", 1000.1 + i },
                            { "customer_settle", 400.2 },
                            { "profit", storage::round_money(599.9 + i) } });
    Sheet s(sheet);
    ProfitDialog dialog(s.model);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    using mainwin::view_col;
    const std::vector<std::pair<int, QString>> edits = {
        { view_col(mainwin::COL_CUSTOMER_SETTLE), QStringLiteral("1700.35") }, // profit turns negative
        { view_col(mainwin::COL_DATE), QStringLiteral("2020-1-1") }, // out of today
        { view_col(mainwin::COL_DATE), QString() }, // undated
        { view_col(mainwin::COL_CHANNEL_SETTLE), QString() }, // no profit any more
        { view_col(mainwin::COL_OTHER_FEE), QStringLiteral("0.05") },
    };
    for (size_t i = 0; i < edits.size(); ++i) {
        // Hiding comes before the edit and showing after it, so the dialog has to catch up with a
        // change made while it was not visible.
        if (hidden)
            dialog.hide();
        // The row works out as 1, 3, 5, 1, 3 for the five edits, so they fall on records dated
        // today. Row 1 therefore loses its channel amount after its customer amount was already
        // changed.
        QVERIFY(s.model->setData(s.model->index(int(i) % 3 * 2 + 1, edits[i].first), edits[i].second));
        QCoreApplication::processEvents();
        if (hidden)
            dialog.show();
        QTRY_COMPARE(cards(dialog), fresh_cards(sheet));
    }
    // A record typed into the blank row, then one deleted.
    QVERIFY(s.model->setData(s.model->index(s.model->record_count(), view_col(mainwin::COL_DATE)), today));
    // The write above turned the blank row into a record, which is now the last one, hence
    // record_count() - 1. Together with the next amount it gets a profit of 88 - 8 = 80.
    QVERIFY(s.model->setData(s.model->index(s.model->record_count() - 1, view_col(mainwin::COL_CHANNEL_SETTLE)),
                             QStringLiteral("88")));
    QVERIFY(s.model->setData(s.model->index(s.model->record_count() - 1, view_col(mainwin::COL_CUSTOMER_SETTLE)),
                             QStringLiteral("8")));
    QTRY_COMPARE(cards(dialog), fresh_cards(sheet));
    // Deleting row 1 moves the later rows up by one. The edit that follows hits the former row 2,
    // so a dialog still going by the old row numbers would change the wrong record's share.
    QVERIFY(s.model->delete_at(1));
    QTRY_COMPARE(cards(dialog), fresh_cards(sheet));
    QVERIFY(s.model->setData(s.model->index(1, view_col(mainwin::COL_CUSTOMER_SETTLE)), QStringLiteral("1")));
    QTRY_COMPARE(cards(dialog), fresh_cards(sheet));
}

void TestProfit::month_window_pages()
{
    Folder folder;
    const qint64 sheet = first_sheet();
    // Thirteen months from 2025-03 to 2026-03, one record each, and one undated.
    for (int i = 0; i < 13; ++i) {
        // The 15th exists in each month, so addMonths never has to shorten the day. The profit is
        // i + 1, which gives the newest month, 2026-03, a profit of 13.
        const QDate d = QDate(2025, 3, 15).addMonths(i);
        add_record(sheet, { { "record_date", d.toString(QStringLiteral("yyyy-M-d")) }, { "profit", i + 1 } });
    }
    add_record(sheet, { { "record_date", "" }, { "profit", 1000.5 } });
    Sheet s(sheet);
    ProfitDialog dialog(s.model);
    dialog.show();
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("查看历史月利润"))
            b->click();
    mainwin::PeriodProfitDialog* months = dialog.month_window();
    QVERIFY(months);
    QVERIFY(months->isVisible());
    QCOMPARE(months->windowTitle(), QStringLiteral("历史月利润"));
    // A page holds twelve months. Thirteen therefore need two pages, with only the oldest,
    // 2025-03, on the second.
    QCOMPARE(months->table()->rowCount(), 12);
    QCOMPARE(months->table()->item(0, 0)->text(), QStringLiteral("2026-03"));
    QCOMPARE(months->table()->item(0, 1)->text(), QStringLiteral("￥13.00"));
    // The label names the newest and the oldest month on the page, set off by a full-width space
    // (U+3000).
    QCOMPARE(months->page_label()->text(), QStringLiteral("第 1 / 2 页") + QChar(0x3000) + QStringLiteral("2026-03 ~ 2025-04"));
    QCOMPARE(months->count_label()->text(), QStringLiteral("全部 13 个月"));
    // The undated record belongs to no row, so its amount is told only in this tooltip.
    QCOMPARE(months->count_label()->toolTip(),
             QStringLiteral("另有 1 笔记录日期为空或格式不是 2026-1-1，合计 ￥1,000.50 未能归入任何期间。"));
    QVERIFY(!months->prev_button()->isEnabled());
    QVERIFY(months->next_button()->isEnabled());

    months->next_button()->click();
    QCOMPARE(months->table()->rowCount(), 1);
    QCOMPARE(months->page_label()->text(), QStringLiteral("第 2 / 2 页") + QChar(0x3000) + QStringLiteral("2025-03"));
    QVERIFY(months->prev_button()->isEnabled());
    QVERIFY(!months->next_button()->isEnabled());

    // The same window again on a second press.
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("查看历史月利润"))
            b->click();
    // Counted before the day window is opened, since that one is of the same class and could be
    // counted as well.
    QCOMPARE(dialog.findChildren<mainwin::PeriodProfitDialog*>().size(), 1);

    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("查看历史天利润"))
            b->click();
    mainwin::PeriodProfitDialog* days = dialog.day_window();
    QVERIFY(days);
    QCOMPARE(days->table()->item(0, 0)->text(), QStringLiteral("2026-03-15"));
    // Thirteen days fit on one page here, so the label gives the number of rows instead of page
    // numbers.
    QCOMPARE(days->page_label()->text(), QStringLiteral("共 13 行，一页放完"));
    QCOMPARE(days->count_label()->text(), QStringLiteral("全部 13 天"));
}

QTEST_MAIN(TestProfit)
#include "test_profit.moc"
