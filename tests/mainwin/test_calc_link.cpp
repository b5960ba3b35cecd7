/*
 * Drives the settlement calculator through a real main window and checks what lands in the ledger,
 * the table and the record's snapshot. A double-click on a settlement cell binds the calculator to
 * pairs of record id and line index; typing then saves its state under those pairs, while filling
 * in writes amounts and identity to the record itself. Test functions open a Folder before they
 * touch the ledger, and windows come after it so that they are destroyed first. Assertions mostly
 * go back to storage rather than the widgets, since a screen that looks right proves nothing about
 * what was kept.
 */
#include "support_calc.h"

#include "calc/calc_dialog.h"
#include "calc/ocr_extract.h"
#include "mainwin/calc_link.h"
#include "mainwin/columns.h"
#include "mainwin/main_window.h"
#include "mainwin/messages.h"
#include "mainwin/row_commands.h"
#include "storage/info_file.h"
#include "storage/paths.h"
#include "storage/store.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <vector>

using namespace test_support;
using mainwin::CalcLink;
using mainwin::CalcPair;
using mainwin::MainWindow;

namespace {

// The side picks the settlement column to click and is also part of the key a state is stored
// under, so both uses must take the same value.
const QString CUSTOMER = QString::fromLatin1(calc::CUSTOMER);
const QString COMPANY = QString::fromLatin1(calc::COMPANY);

using Window = CalcWindow;

// A double-click on the first row's settlement cell of a window over another store.
calc::CalcDialog& open_first_row(MainWindow& w, Parts& p, const QString& side = CUSTOMER)
{
    // visualRect gives viewport coordinates, so the click has to go to the viewport and not to the
    // table itself.
    const QRect rect = p.table->visualRect(p.model->index(0, settle_column(side)));
    QTest::mouseDClick(p.table->viewport(), Qt::LeftButton, {}, rect.center());
    // Read after the click, because the double-click is what binds the calculator to the row.
    return *w.findChild<CalcLink*>()->dialog();
}

// Sends key events, so the dialog sees a user's edits and not a program's setText. Text already in
// the box is not cleared: typing 10 after 5 gives 510 when the cursor is at the end.
void type_into(calc::CalcDialog& dialog, const char* box, const QString& text)
{
    auto* edit = dialog.findChild<QLineEdit*>(QString::fromLatin1(box));
    edit->setFocus();
    QTest::keyClicks(edit, text);
}

// What a fresh reader of the ledger's states sees.
QString stored(qint64 id, int line, const QString& side)
{
    return storage::calc_state_text(id, line, side);
}

// Reads the snapshot afresh at each call, so a comparison after a save sees the file as it is
// then.
QString snapshot_text(qint64 id)
{
    return QString::fromUtf8(read_bytes(snapshot_of(id)));
}

// Builds the smallest state these tests need: one filled row, qiang, at rate 10 with an empty
// commission that is not marked manual. Different amounts tell the stored states of several lines
// apart.
calc::CalcState state_with_amount(const char* amount)
{
    calc::CalcState state = calc::CalcState::object();
    state["tax"] = "不扣税";
    state["rows"]["qiang"] = { { "amount", amount }, { "rate", "10" }, { "comm", "" }, { "manual", false } };
    return state;
}

// Writes a state straight to the ledger, past the calculator and its debounce. The text is passed
// on as it is, so a test can also store something that is not JSON.
void put_state(qint64 id, int line, const QString& side, const QString& text)
{
    storage::save_calc_states({ { id, line, side, text } });
}

// Stored as the program stores a record: with its folder and snapshot.
qint64 add_owned(const QString& owner, const QString& plate = QString())
{
    // The owner is what tells records apart here; the other fields are the same for each call.
    // Tests rely on 人保 being the record's company and on the plate being blank when they check
    // which identity changes are asked about.
    return storage::insert_row_synced(fields({ { "record_date", QStringLiteral("2026-03-01") },
                                               { "customer", QStringLiteral("客户") },
                                               { "car_owner", owner },
                                               { "plate_no", plate },
                                               { "insurance_company", QStringLiteral("人保") } }),
                                      first_sheet())
        .id;
}

} // namespace

class TestCalcLink : public QObject {
    Q_OBJECT

private slots:
    void blank_row_becomes_one_record_only();
    void typed_change_reaches_the_store_and_snapshot();
    void saves_follow_row_numbers_changed_elsewhere();
    void selected_rows_bind_together();
    void switching_lines_keeps_the_screen_on_the_old_line();
    void line_changes_move_the_states_data();
    void line_changes_move_the_states();
    void deleting_the_bound_line_closes_the_calculator();
    void deleted_records_lose_their_states();
    void fill_in_writes_the_settlement_data();
    void fill_in_writes_the_settlement();
    void fill_in_with_several_rows_never_asks();
    void fill_in_on_stacked_lines_changes_the_lines_company();
    void bound_record_gone_from_the_table_is_skipped();
    void accounts_keep_their_own_states();
    void restore_brings_the_states_back();
    void another_records_reading_is_not_offered();
    void read_only_account_says_so_and_fills_nothing();
    void failed_write_is_not_shown_as_filled();
    void refused_module_reaches_the_run_log();
};

void TestCalcLink::blank_row_becomes_one_record_only()
{
    Folder folder;
    Window win;
    // An empty ledger still has a row 0 to click on; it just stands for no record yet.
    QCOMPARE(win.p.model->record_count(), 0);
    win.double_click(0, CUSTOMER);
    QCOMPARE(win.p.model->record_count(), 1);
    QVERIFY(win.calc().isVisible());
    // The caption counts rows from 1, while a bound pair holds the record id and a line index
    // counted from 0.
    QCOMPARE(win.calc().target(), QStringLiteral("填入第 1 行"));
    const qint64 id = win.p.model->record_id(0);
    QCOMPARE(win.link().pairs(), (std::vector<CalcPair> { { id, 0 } }));

    win.calc().close();
    // Closing hides the calculator but leaves its binding, so the next check can tell that a click
    // on row 1 neither adds a second record nor binds anything else.
    win.double_click(1, CUSTOMER);
    QCOMPARE(win.p.model->record_count(), 1);
    // Asks the ledger as well as the model, in case a record was stored that the table does not
    // show.
    QCOMPARE(int(storage::fetch_all().size()), 1);
    QCOMPARE(win.link().pairs(), (std::vector<CalcPair> { { id, 0 } }));
    // Nothing typed, nothing stored.
    QVERIFY(stored(id, 0, CUSTOMER).isEmpty());
}

void TestCalcLink::typed_change_reaches_the_store_and_snapshot()
{
    Folder folder;
    const qint64 id = add_owned(QStringLiteral("车主甲"));
    Window win;
    win.double_click(0, CUSTOMER);
    win.type(QStringLiteral("amount_qiang"), QStringLiteral("950"));

    const QString text = stored(id, 0, CUSTOMER);
    // The amount is looked up by its path in the parsed JSON, because a plain text search for 950
    // would also match a value in the wrong place. The state keeps the digits as typed; the
    // snapshot below shows the same amount as 950.00.
    const auto json = storage::parse_json(text);
    QVERIFY2(json && json->is_object(), qPrintable(text));
    QCOMPARE(calc::member_text(calc::object_member((*json)["rows"], "qiang"), "amount"), QStringLiteral("950"));
    // One line, the house JSON form, Chinese as it is; the settings file keeps none of it.
    QVERIFY2(text.contains(QStringLiteral(R"("tax": "不扣税")")), qPrintable(text));
    QVERIFY(!text.contains(QLatin1Char('\n')));
    QVERIFY(!read_bytes(folder.settings_path()).contains("qiang"));

    const QString snapshot = snapshot_text(id);
    QVERIFY2(snapshot.contains(QStringLiteral("结算1-与客户结算")), qPrintable(snapshot));
    QVERIFY(snapshot.contains(QStringLiteral("强险=950.00")));
}

// A save between two others writes the row number the ledger gives now,
// whichever road moved the record.
void TestCalcLink::saves_follow_row_numbers_changed_elsewhere()
{
    Folder folder;
    const qint64 a = add_owned(QStringLiteral("甲"));
    const qint64 b = add_owned(QStringLiteral("乙"));
    const qint64 c = add_owned(QStringLiteral("丙"));
    Window win;
    // Record c is third, so its first snapshot carries row number 3. The three moves that follow
    // put it at 1, then 2, then 1 again, and a number remembered from the time of binding would
    // fail at the first of them.
    win.double_click(2, CUSTOMER);
    win.type(QStringLiteral("amount_qiang"), QStringLiteral("950"));
    QVERIFY(snapshot_text(c).contains(QStringLiteral("行数-3")));

    // The master's service puts the record first.
    storage::reorder_rows_synced({ c, a, b });
    // The edit is what triggers the save, and the save is where the new row number must be picked
    // up. The amount changes each time so that there is something to store.
    win.type(QStringLiteral("amount_qiang"), QStringLiteral("960"));
    QVERIFY2(snapshot_text(c).contains(QStringLiteral("行数-1")), qPrintable(snapshot_text(c)));
    QVERIFY(snapshot_text(c).contains(QStringLiteral("强险=960.00")));

    // A record of the sheet goes through the plain ledger call, snapshots untouched.
    storage::reorder({ a, c, b });
    // This reorder left the snapshot alone, so number 2 can only come from the save made by this
    // edit.
    win.type(QStringLiteral("amount_qiang"), QStringLiteral("970"));
    QVERIFY2(snapshot_text(c).contains(QStringLiteral("行数-2")), qPrintable(snapshot_text(c)));
    // Deleting a, which stood before c, moves c from row 2 to row 1 without naming c in the call.
    storage::delete_row(a);
    win.type(QStringLiteral("amount_qiang"), QStringLiteral("980"));
    QVERIFY2(snapshot_text(c).contains(QStringLiteral("行数-1")), qPrintable(snapshot_text(c)));
}

void TestCalcLink::selected_rows_bind_together()
{
    Folder folder;
    std::vector<qint64> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(add_owned(QStringLiteral("车主%1").arg(i)));
    // Only the first record gets a state, and the click below lands on the second. An amount of
    // 300 on the screen therefore proves that loading goes by the first bound pair and not by the
    // clicked row.
    put_state(ids[0], 0, COMPANY, calc::CalcState(state_with_amount("300")).dump().c_str());
    Window win;
    const int col = settle_column(COMPANY);
    QItemSelection cells;
    cells.select(win.p.model->index(0, col), win.p.model->index(2, col));
    // The selection has to stand before the double-click, which falls on a row inside it; that is
    // what makes the calculator bind three rows instead of one.
    win.p.table->selectionModel()->select(cells, QItemSelectionModel::ClearAndSelect);
    win.double_click(1, COMPANY);

    QCOMPARE(win.calc().target(), QStringLiteral("填入 3 行"));
    QCOMPARE(win.link().pairs(), (std::vector<CalcPair> { { ids[0], 0 }, { ids[1], 0 }, { ids[2], 0 } }));
    // Loading reads the first record's state.
    QCOMPARE(win.calc().findChild<QLineEdit*>(QStringLiteral("amount_qiang"))->text(), QStringLiteral("300"));
    // Typing in another box than the loaded one saves the state to the three pairs. The texts must
    // be equal in full, so the other two records get the first one's state and not just the new
    // 88.
    win.type(QStringLiteral("amount_cheshui"), QStringLiteral("88"));
    const QString first = stored(ids[0], 0, COMPANY);
    QVERIFY(first.contains(QStringLiteral("\"88\"")));
    QCOMPARE(stored(ids[1], 0, COMPANY), first);
    QCOMPARE(stored(ids[2], 0, COMPANY), first);
}

void TestCalcLink::switching_lines_keeps_the_screen_on_the_old_line()
{
    Folder folder;
    const qint64 id = add_owned(QStringLiteral("车主甲"));
    storage::set_lines(id, { line(QStringLiteral("甲"), 1.0, 2.0), line(QStringLiteral("乙"), 3.0, 4.0),
                             line(QStringLiteral("丙"), 5.0, 6.0) });
    Window win;
    win.double_click(0, CUSTOMER, 2);
    QCOMPARE(win.calc().target(), QStringLiteral("填入第 1 行第 3 条"));
    QCOMPARE(win.link().pairs(), (std::vector<CalcPair> { { id, 2 } }));

    auto* amount = win.calc().findChild<QLineEdit*>(QStringLiteral("amount_qiang"));
    amount->setText(QStringLiteral("700")); // not yet saved by the debounce
    // setText does not count as a user's edit in Qt, so one real key follows it. The cursor stands
    // at the end after setText, which makes the amount 7000 and leaves a save pending.
    QTest::keyClick(amount, Qt::Key_0);
    win.double_click(0, CUSTOMER, 1);
    QCOMPARE(win.link().pairs(), (std::vector<CalcPair> { { id, 1 } }));
    QVERIFY(stored(id, 2, CUSTOMER).contains(QStringLiteral("\"7000\"")));
    QVERIFY(stored(id, 1, CUSTOMER).isEmpty());
    QVERIFY(amount->text().isEmpty());
}

void TestCalcLink::line_changes_move_the_states_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("add");
    // For an insertion this is the index the new line gets, for a deletion the index of the line
    // that goes. Both count from 0.
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("bound");
    // Amount stored for line n is 100 * (n + 1); the expected amount per line after, "" for none.
    QTest::addColumn<QStringList>("after");
    // The bound line is not the inserted or deleted one in these cases, so it still has an amount
    // afterwards.
    QTest::addColumn<int>("bound_after");
    QTest::newRow("insert at 0") << 2 << true << 0 << 0 << QStringList { "", "100", "200" } << 1;
    QTest::newRow("insert after line 0") << 3 << true << 1 << 2 << QStringList { "100", "", "200", "300" } << 3;
    QTest::newRow("append") << 3 << true << 3 << 1 << QStringList { "100", "200", "300", "" } << 1;
    QTest::newRow("delete line 1 of 3") << 3 << false << 1 << 2 << QStringList { "100", "300" } << 1;
    QTest::newRow("delete line 0 of 2") << 2 << false << 0 << 1 << QStringList { "200" } << 0;
}

void TestCalcLink::line_changes_move_the_states()
{
    QFETCH(int, lines);
    QFETCH(bool, add);
    QFETCH(int, at);
    QFETCH(int, bound);
    QFETCH(QStringList, after);
    QFETCH(int, bound_after);
    Folder folder;
    const qint64 id = add_owned(QStringLiteral("车主甲"));
    const qint64 other = add_owned(QStringLiteral("车主乙"));
    std::vector<storage::OrderLine> order;
    for (int i = 0; i < lines; ++i)
        order.push_back(line(QStringLiteral("渠道%1").arg(i), 1.0, 2.0));
    storage::set_lines(id, order);
    for (int i = 0; i < lines; ++i)
        put_state(id, i, COMPANY, QString::fromStdString(state_with_amount(std::to_string(100 * (i + 1)).c_str()).dump()));
    put_state(other, 1, COMPANY, QStringLiteral("{\"note\": \"别的记录\"}"));
    Window win;
    win.double_click(0, COMPANY, bound);
    // In place before the change, so that a confirmation box raised inside the call gets its
    // answer and does not hold up the test.
    BoxCatcher boxes(QStringLiteral("删除"));
    if (add)
        win.rows().add_line(0, at);
    else
        win.rows().delete_line(0, at);

    for (int i = 0; i < after.size() + 1; ++i) {
        const QString text = stored(id, i, COMPANY);
        const QString want = i < after.size() ? after[i] : QString();
        if (want.isEmpty())
            QVERIFY2(text.isEmpty(), qPrintable(QStringLiteral("line %1: %2").arg(i).arg(text)));
        else
            QVERIFY2(text.contains(QStringLiteral("\"%1\"").arg(want)), qPrintable(QStringLiteral("line %1: %2").arg(i).arg(text)));
    }
    QCOMPARE(stored(other, 1, COMPANY), QStringLiteral("{\"note\": \"别的记录\"}"));
    QCOMPARE(win.link().pairs(), (std::vector<CalcPair> { { id, bound_after } }));
    QVERIFY(win.calc().isVisible());
    // The screen shows the bound line's state under its new number.
    const QString want = after[bound_after];
    // The stored state and the binding can both be right while the box still shows another line's
    // amount, and the next edit would then save that amount here.
    QCOMPARE(win.calc().findChild<QLineEdit*>(QStringLiteral("amount_qiang"))->text(), want);
}

void TestCalcLink::deleting_the_bound_line_closes_the_calculator()
{
    Folder folder;
    const qint64 id = add_owned(QStringLiteral("车主甲"));
    storage::set_lines(id, { line(QStringLiteral("甲"), 1.0, 2.0), line(QStringLiteral("乙"), 3.0, 4.0),
                             line(QStringLiteral("丙"), 5.0, 6.0) });
    Window win;
    win.double_click(0, CUSTOMER, 1);
    win.type(QStringLiteral("amount_qiang"), QStringLiteral("500"));
    // Makes sure that there is a state to lose; without it the empty checks at the end would pass
    // for nothing.
    QVERIFY(!stored(id, 1, CUSTOMER).isEmpty());
    BoxCatcher boxes(QStringLiteral("删除"));
    win.rows().delete_line(0, 1);
    QVERIFY(win.link().pairs().empty());
    QVERIFY(!win.calc().isVisible());
    QVERIFY(stored(id, 1, CUSTOMER).isEmpty());
    QVERIFY(stored(id, 0, CUSTOMER).isEmpty());
}

void TestCalcLink::deleted_records_lose_their_states()
{
    Folder folder;
    const qint64 a = add_owned(QStringLiteral("车主甲"));
    const qint64 b = add_owned(QStringLiteral("车主乙"));
    put_state(a, 0, CUSTOMER, QStringLiteral("{\"note\": \"甲\"}"));
    // A state on the other side and at a higher line index, so that a deletion which clears only
    // the bound line and side is caught.
    put_state(a, 2, COMPANY, QStringLiteral("{\"note\": \"甲3\"}"));
    put_state(b, 0, CUSTOMER, QStringLiteral("{\"note\": \"乙\"}"));
    Window win;
    win.double_click(0, CUSTOMER);
    BoxCatcher boxes(QStringLiteral("确定删除"));
    win.rows().delete_rows({ 0 });
    QVERIFY(win.link().pairs().empty());
    QVERIFY(!win.calc().isVisible());
    // Looks at the record's states as a whole instead of asking for one line and side at a time.
    QVERIFY(storage::fetch_record_states(a).rows.empty());
    QCOMPARE(stored(b, 0, CUSTOMER), QStringLiteral("{\"note\": \"乙\"}"));
}

void TestCalcLink::fill_in_writes_the_settlement_data()
{
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("question"); // "" when none is asked
    QTest::addColumn<bool>("written");
    // The note names the owner the record already has, so nothing would change and no box may
    // appear.
    QTest::newRow("same identity, no question") << QStringLiteral("车主：车主甲") << QString() << QString() << true;
    QTest::newRow("new plate, confirmed")
        << QStringLiteral("车牌号：京A12345") << QStringLiteral("确定") << QStringLiteral("车牌号 由 （空） 变为 京A12345")
        << true;
    // Two fields differ, so the question lists both changes, one to a line. Cancelling must hold
    // back the settlement amount as well, not only the identity.
    QTest::newRow("new owner and company, cancelled")
        << QStringLiteral("保险公司：平安\n车主：车主乙") << QStringLiteral("取消")
        << QStringLiteral("保险公司 由 人保 变为 平安\n车主 由 车主甲 变为 车主乙") << false;
}

void TestCalcLink::fill_in_writes_the_settlement()
{
    QFETCH(QString, note);
    QFETCH(QString, answer);
    QFETCH(QString, question);
    QFETCH(bool, written);
    Folder folder;
    const qint64 id = add_owned(QStringLiteral("车主甲"));
    Window win;
    win.double_click(0, CUSTOMER);
    win.type(QStringLiteral("amount_qiang"), QStringLiteral("1000"));
    // The rate is a percentage: 1000 at 12.345 comes to 123.45.
    win.type(QStringLiteral("rate_qiang"), QStringLiteral("12.345"));
    win.calc().findChild<QPlainTextEdit*>(QStringLiteral("note"))->setPlainText(note);
    // The whole row is kept, so that the cancelled case can show that no cell changed, the
    // settlement included.
    const auto before = storage::fetch_row(id);

    BoxCatcher boxes(answer);
    win.calc().fill_in();
    QCOMPARE(boxes.boxes.size(), question.isEmpty() ? 0 : 1);
    if (!question.isEmpty()) {
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("把图上的信息写进这一行？"));
        QCOMPARE(boxes.boxes[0].text, question + QStringLiteral("\n\n点「确定」才写入，点「取消」这一行一个格子都不动。"));
        QCOMPARE(boxes.boxes[0].default_button, QStringLiteral("取消"));
    }
    const auto after = storage::fetch_row(id);
    if (!written) {
        QVERIFY(after == before);
        QVERIFY(!win.calc().is_flashing());
        return;
    }
    const double commission = win.calc().totals().commission;
    // The ledger holds the rounded number and the table shows it with two decimals, so the two are
    // checked against the same total in their own forms.
    QCOMPARE(after->at(size_t(storage::field_pos(mainwin::COL_CUSTOMER_SETTLE))).as_double(),
             storage::round_money(commission));
    QCOMPARE(win.p.model->data(win.p.model->index(0, settle_column(CUSTOMER))).toString(),
             QString::asprintf("%.2f", commission));
    if (note.startsWith(QStringLiteral("车牌号")))
        QCOMPARE(after->at(size_t(storage::field_pos(mainwin::COL_PLATE))).to_text(), QStringLiteral("京A12345"));
}

void TestCalcLink::fill_in_with_several_rows_never_asks()
{
    Folder folder;
    const qint64 a = add_owned(QStringLiteral("车主甲"));
    const qint64 b = add_owned(QStringLiteral("车主乙"));
    Window win;
    const int col = settle_column(COMPANY);
    QItemSelection cells;
    cells.select(win.p.model->index(0, col), win.p.model->index(1, col));
    win.p.table->selectionModel()->select(cells, QItemSelectionModel::ClearAndSelect);
    win.double_click(0, COMPANY);
    BoxCatcher boxes;
    // The signal is emitted by hand so that the payload can carry a company, owner and plate that
    // differ from the records'. With two rows bound, only the 123.4 may be written, once to each
    // row.
    emit win.calc().filled(COMPANY, calc::FillPayload { 1000, 123.4, 876.6, QStringLiteral("平安"), QStringLiteral("张三"),
                                                         QStringLiteral("京B1") });
    QVERIFY(boxes.boxes.isEmpty());
    for (const qint64 id : { a, b }) {
        const auto row = storage::fetch_row(id);
        QCOMPARE(row->at(size_t(storage::field_pos(mainwin::COL_CHANNEL_SETTLE))).as_double(), 123.4);
        QCOMPARE(row->at(size_t(storage::field_pos(mainwin::COL_COMPANY))).to_text(), QStringLiteral("人保"));
        QVERIFY(row->at(size_t(storage::field_pos(mainwin::COL_PLATE))).is_blank());
    }
}

void TestCalcLink::fill_in_on_stacked_lines_changes_the_lines_company()
{
    Folder folder;
    const qint64 id = add_owned(QStringLiteral("车主甲"));
    storage::set_lines(id, { line(QStringLiteral("甲"), 1.0, 2.0), line(QStringLiteral("乙"), 3.0, 4.0) });
    Window win;
    win.double_click(0, CUSTOMER, 1);
    BoxCatcher boxes(QStringLiteral("确定"));
    // Owner and plate are empty in this payload, so the company is the only identity change left
    // to ask about.
    emit win.calc().filled(CUSTOMER, calc::FillPayload { 0, 55.5, 0, QStringLiteral("平安"), {}, {} });
    QCOMPARE(boxes.boxes.size(), 1);
    // The old value reads as blank although the record itself has 人保: on stacked lines the
    // comparison is with the bound line's own company.
    QCOMPARE(boxes.boxes[0].text.section(QLatin1Char('\n'), 0, 0), QStringLiteral("保险公司 由 （空） 变为 平安"));
    const auto lines = storage::fetch_lines_of(id);
    QCOMPARE(int(lines.size()), 2);
    QCOMPARE(lines[1][1].to_text(), QStringLiteral("平安"));
    QCOMPARE(lines[1][3].as_double(), 55.5);
    QVERIFY(lines[0][1].is_blank());
    QCOMPARE(lines[0][3].as_double(), 2.0);
}

void TestCalcLink::bound_record_gone_from_the_table_is_skipped()
{
    Folder folder;
    const qint64 a = add_owned(QStringLiteral("车主甲"));
    const qint64 b = add_owned(QStringLiteral("车主乙"));
    Window win;
    win.double_click(0, CUSTOMER);
    // Moved to another sheet behind the window's back: no longer in the table.
    const qint64 other = storage::create_sheet(QStringLiteral("别的页"));
    storage::move_to_sheet({ a }, other);
    // After the reload record b stands in row 0, where a was when it was bound. A fill that went
    // by row number would write to b, which is why both records are checked for a null settlement.
    win.p.model->reload();
    BoxCatcher boxes;
    emit win.calc().filled(CUSTOMER, calc::FillPayload { 0, 10, 0, {}, QStringLiteral("别人"), {} });
    QVERIFY(boxes.boxes.isEmpty());
    QVERIFY(storage::fetch_row(a)->at(size_t(storage::field_pos(mainwin::COL_CUSTOMER_SETTLE))).is_null());
    QVERIFY(storage::fetch_row(b)->at(size_t(storage::field_pos(mainwin::COL_CUSTOMER_SETTLE))).is_null());
    // Its states stay its own.
    win.type(QStringLiteral("amount_qiang"), QStringLiteral("42"));
    // Saving goes by record id, so typing still reaches a even though the table no longer lists
    // it.
    QVERIFY(stored(a, 0, CUSTOMER).contains(QStringLiteral("\"42\"")));
    QVERIFY(stored(b, 0, CUSTOMER).isEmpty());
}

void TestCalcLink::accounts_keep_their_own_states()
{
    Folder folder;
    const qint64 first = add_owned(QStringLiteral("车主甲"));
    {
        Window win;
        win.double_click(0, CUSTOMER);
        // The inner scope ends the window before the ledger is switched, so nothing bound to the
        // first ledger is open when the second is set.
        win.type(QStringLiteral("amount_qiang"), QStringLiteral("111"));
    }
    storage::set_ledger(QStringLiteral("Tovalen-乙.db"));
    storage::init_db();
    const qint64 second = add_owned(QStringLiteral("车主乙"));
    // The two ledgers must hand out the same id, or the test could not tell states kept per ledger
    // from states kept by id alone.
    QCOMPARE(second, first);
    {
        Window win;
        win.double_click(0, CUSTOMER);
        QVERIFY(win.calc().findChild<QLineEdit*>(QStringLiteral("amount_qiang"))->text().isEmpty());
        win.type(QStringLiteral("amount_qiang"), QStringLiteral("222"));
    }
    QVERIFY(stored(second, 0, CUSTOMER).contains(QStringLiteral("\"222\"")));
    // Back in the first ledger the same id must still give 111; a shared store would have been
    // overwritten with 222.
    storage::set_ledger(QString::fromUtf8(storage::LEDGER_DEFAULT));
    QVERIFY(stored(first, 0, CUSTOMER).contains(QStringLiteral("\"111\"")));
}

void TestCalcLink::restore_brings_the_states_back()
{
    Folder folder;
    add_owned(QStringLiteral("车主甲"));
    const qint64 id = add_owned(QStringLiteral("车主乙"));
    storage::set_lines(id, { line(QStringLiteral("甲"), 1.0, 2.0), line(QStringLiteral("乙"), 3.0, 4.0) });
    QString company;
    {
        Window win;
        win.double_click(1, COMPANY, 1);
        win.type(QStringLiteral("amount_shangye"), QStringLiteral("3000"));
        win.type(QStringLiteral("rate_shangye"), QStringLiteral("20"));
        company = stored(id, 1, COMPANY);
    }
    put_state(id, 0, CUSTOMER, QStringLiteral("不是 JSON"));
    QVERIFY(snapshot_text(id).contains(QStringLiteral("结算2-与公司结算")));

    const storage::RestoreStats stats = storage::restore_from_info();
    QCOMPARE(stats.records, 2);
    QVERIFY(stats.calc >= 1);
    qint64 restored = 0;
    // The record is found by its owner, since the id it had before the restore cannot be relied on
    // afterwards.
    for (const storage::RecordRow& row : storage::fetch_all())
        if (row[size_t(storage::field_pos(mainwin::COL_OWNER))].to_text() == QStringLiteral("车主乙"))
            restored = row[storage::ROW_ID_IDX].as_int();
    QVERIFY(restored > 0);
    const auto back = storage::parse_json(stored(restored, 1, COMPANY));
    QVERIFY(back);
    const auto shangye = calc::object_member((*back)["rows"], "shangye");
    // The restored state was rebuilt from the snapshot, so the amount returns as 3000.00 and not
    // as the typed 3000, and the commission is 20 percent of it, 600.00.
    QCOMPARE(calc::member_text(shangye, "amount"), QStringLiteral("3000.00"));
    QCOMPARE(calc::member_text(shangye, "comm"), QStringLiteral("600.00"));
    // The unreadable state never reached the snapshot, and the old ids' states went.
    QVERIFY(stored(restored, 0, CUSTOMER).isEmpty());
    QVERIFY(!company.isEmpty());
}

// A reading on one record is not proposed for the next one bound.
void TestCalcLink::another_records_reading_is_not_offered()
{
    Folder folder;
    add_owned(QStringLiteral("张三"));
    const qint64 second = add_owned(QStringLiteral("李四"));
    Window win;
    win.double_click(0, CUSTOMER);
    calc::QuoteFill fill;
    fill.amounts = { { QStringLiteral("qiang"), QStringLiteral("950") } };
    // An owner that belongs to neither record, so that finding it on the second one can only mean
    // it was carried over.
    fill.owner = QStringLiteral("赵六");
    fill.result = calc::CalcState::object();
    fill.result["owner"] = "赵六";
    QVERIFY(win.calc().apply_fill(fill));

    win.double_click(1, CUSTOMER);
    QVERIFY(win.calc().identity().owner.isEmpty());
    win.type(QStringLiteral("amount_qiang"), QStringLiteral("800"));
    // The catcher would agree to a change of owner. A leftover 赵六 would thus show up twice, as a
    // question and as a changed owner in the ledger.
    BoxCatcher boxes(QStringLiteral("确定"));
    win.calc().fill_in();
    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(storage::fetch_row(second)->at(size_t(storage::field_pos(mainwin::COL_OWNER))).to_text(),
             QStringLiteral("李四"));
}

// A sub-account whose master is gone: the calculator says so at once, and
// 填 入 neither writes nor flashes; back online, it fills again.
void TestCalcLink::read_only_account_says_so_and_fills_nothing()
{
    Folder folder;
    const qint64 id = add_owned(QStringLiteral("车主甲"));
    auto store = std::make_shared<StoreDouble>(true);
    MainWindow w(store, sub_session({}));
    Parts p(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    BoxCatcher boxes;
    store->fail = { "*" };
    // The window learns that the master is gone only through a call that fails, so the refresh
    // comes before the calculator is opened.
    QTest::mouseClick(p.button(QStringLiteral("刷新")), Qt::LeftButton);
    QVERIFY(w.is_offline());

    calc::CalcDialog& dialog = open_first_row(w, p);
    auto* status = dialog.findChild<QLabel*>(QStringLiteral("status"));
    QCOMPARE(status->text(), CalcLink::read_only_text());

    type_into(dialog, "amount_qiang", QStringLiteral("1000"));
    type_into(dialog, "rate_qiang", QStringLiteral("10"));
    // Going offline may have raised boxes of its own; counting them here keeps the comparison to
    // what the fill raises.
    const int before = int(boxes.boxes.size());
    dialog.fill_in();
    QVERIFY(!dialog.is_flashing());
    QCOMPARE(boxes.titles().mid(before), QStringList { QStringLiteral("填不进去") });
    QVERIFY(storage::fetch_row(id)->at(size_t(storage::field_pos(mainwin::COL_CUSTOMER_SETTLE))).is_null());

    store->fail.clear();
    // The calculator stays open with its figures through the reconnection, so the same dialog must
    // change its status text and be able to fill again.
    QTest::mouseClick(p.button(QStringLiteral("刷新")), Qt::LeftButton);
    QVERIFY(!w.is_offline());
    QVERIFY(status->text().startsWith(QStringLiteral("当前模式：")));
    dialog.fill_in();
    QVERIFY(dialog.is_flashing());
    // 1000 at 10 percent, from the figures typed while offline.
    QCOMPARE(storage::fetch_row(id)->at(size_t(storage::field_pos(mainwin::COL_CUSTOMER_SETTLE))).as_double(), 100.0);
}

void TestCalcLink::failed_write_is_not_shown_as_filled()
{
    Folder folder;
    const qint64 id = add_owned(QStringLiteral("车主甲"));
    auto store = std::make_shared<StoreDouble>(false);
    store->kind = StoreDouble::Kind::Other;
    MainWindow w(store, master_session());
    Parts p(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    calc::CalcDialog& dialog = open_first_row(w, p);
    type_into(dialog, "amount_qiang", QStringLiteral("500"));

    // Set only after the calculator is open and the amount typed, so that the failure hits the
    // write of the fill and nothing before it.
    store->fail = { "update_row" };
    BoxCatcher boxes;
    dialog.fill_in();
    QVERIFY(!dialog.is_flashing());
    // The failure shows in two places: the calculator's status line and one box from the window.
    // The missing flash matters because flashing is the sign of a successful fill.
    QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("status"))->text().startsWith(QStringLiteral("没有填进去：")));
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("操作没成功") });
    QVERIFY(storage::fetch_row(id)->at(size_t(storage::field_pos(mainwin::COL_CUSTOMER_SETTLE))).is_null());
}

void TestCalcLink::refused_module_reaches_the_run_log()
{
    Folder folder;
    const QString shared = storage::app_file(QStringLiteral("_ocr_shared"));
    QVERIFY(QDir().mkpath(shared));
    const QString module = QDir(shared).filePath(QString::fromLatin1(calc::OCR_MODULE_FILE));
    QVERIFY(QFile::copy(qEnvironmentVariable("TOVALEN_OCR_MODULE"), module));
    // A copy takes over the permissions of its source, so they are set explicitly. Write access
    // for others is the condition under test.
    QVERIFY(QFile::setPermissions(module, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                                              | QFileDevice::WriteOther));
    // Called only once the file and its permissions are in place, because the decision to refuse
    // is made while loading.
    mainwin::load_recognition();
    QVERIFY(!calc::ocr_available());
    const QString log = QString::fromUtf8(read_bytes(storage::app_file(QString::fromUtf8(mainwin::RUN_LOG))));
    // The log must carry the same reason the loader reports, so that the refusal can be understood
    // from the log alone.
    QVERIFY2(log.contains(calc::ocr_load_failure()), qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("改写")));
    // The loader's result is reached through free functions and outlives this test's Folder, so it
    // is cleared before the folder goes.
    calc::detail::_forget_ocr_module();
}

QTEST_MAIN(TestCalcLink)
#include "test_calc_link.moc"
