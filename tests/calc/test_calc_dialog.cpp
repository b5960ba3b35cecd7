/*
 * Drives the calculator window as a user would, by typing, clicking, dragging and pasting, and
 * checks boxes, labels, colours and the saves that reach the host. Widgets are found by object
 * name, such as "amount_" plus a row key. Most tests pass a Host whose loader and saver point back
 * into it, so the Host is declared before the dialog and outlives it. Saves are debounced: a test
 * that expects none must wait longer than SAVE_DEBOUNCE_MS before it looks. One change writes two
 * saves, one for each side.
 */
#include "support_calc.h"

#include "calc/calc_dialog.h"
#include "calc/ocr_rules_editor.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <cmath>
#include <memory>

using namespace calc;
using test_support::compact;
using test_support::drag_and_drop;
using test_support::BoxCatcher;
using test_support::Host;
using test_support::urls_data;
using test_support::js;

namespace {

// Finds an input box by its object name and stops the whole run with that name if there is none,
// so callers can use the result without a check. The tests build names from amount_, rate_ or
// comm_ and a row key.
QLineEdit* box(CalcDialog& dialog, const QString& name)
{
    auto* edit = dialog.findChild<QLineEdit*>(name);
    if (!edit)
        qFatal("no box %s", qPrintable(name));
    return edit;
}

QPlainTextEdit* note(CalcDialog& dialog)
{
    return dialog.findChild<QPlainTextEdit*>(QStringLiteral("note"));
}

QLabel* label(CalcDialog& dialog, const char* name)
{
    return dialog.findChild<QLabel*>(QString::fromLatin1(name));
}

// Replaces the box's text as a user would: key by key where the test keyboard
// has the keys, else as one insertion (a paste or an input method).
void type(QLineEdit* edit, const QString& text)
{
    // With the old text selected, the first key or the insertion replaces it.
    edit->selectAll();
    bool ascii = true;
    // Characters outside ASCII, such as full-width digits, have no key in QTest::keyClicks and
    // take the insertion path.
    for (QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    // Clicking the keys of an empty string would do nothing; Backspace removes the selected text
    // instead.
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    else if (ascii)
        QTest::keyClicks(edit, text);
    else
        edit->insert(text);
}

// Tells whether the row's rebate counts as typed by hand rather than computed. The red packet row
// stores only an amount, so it has no such flag to ask for.
bool row_manual(CalcDialog& dialog, const char* key)
{
    return dialog.state()["rows"][key]["manual"].get<bool>();
}

// The colour a box is painted in, just inside its left border.
QColor box_background(QLineEdit* edit)
{
    // grab() renders the widget itself, so the colour can be checked in a window that was never
    // shown.
    return edit->grab().toImage().pixelColor(4, edit->height() / 2);
}


} // namespace

// QtTest runs each private slot as a test, and a slot ending in _data supplies the table rows for
// the slot of the same name. The tests build their own dialog and host, so none depends on
// another's outcome. The slots fall into groups: rebate arithmetic, saving, identity and fill-in,
// appearance, then drag, paste, focus and spinner.
class TestCalcDialog : public QObject {
    Q_OBJECT

private slots:
    void rebate_follows_amount_and_rate_data();
    void rebate_follows_amount_and_rate();
    void tax_switch_recomputes_automatic_rows();
    void typed_rebate_gives_rate_data();
    void typed_rebate_gives_rate();
    void hand_edited_rebate_survives_tax_switch();
    void emptied_rebate_returns_to_rate();
    void rebate_without_amount_keeps_rate();
    void red_packet_alone_totals();
    void tidy_on_enter_data();
    void tidy_on_enter();
    void tidy_of_unchanged_text_saves_nothing();
    void load_recomputes_automatic_rebates();

    void no_save_until_the_user_changes_something();
    void one_typed_change_saves_both_sides_once();
    void retarget_writes_old_target_only();
    void set_mode_saves_shown_side_first();
    void clear_all_saves_at_once_and_keeps_tax();
    void close_escape_and_minimise_save_pending_change();
    void window_gone_while_a_box_is_typed_in();

    void identity_from_note_data();
    void identity_from_note();
    void identity_falls_back_to_last_reading();
    void fill_in_sends_numbers_and_flashes();
    void refused_fill_in_unflashes_at_once();
    void refused_fill_in_says_why();
    void blocked_fill_in_says_so_before_typing();
    void figures_beyond_the_money_limit_are_refused_data();
    void figures_beyond_the_money_limit_are_refused();
    void unreadable_box_keeps_its_text_and_holds_the_fill_in_data();
    void unreadable_box_keeps_its_text_and_holds_the_fill_in();
    void huge_amount_never_widens_the_window();
    void retarget_forgets_the_last_reading();
    void apply_fill_writes_reading();
    void apply_fill_without_amounts_changes_nothing();

    void hand_edited_look_and_chip();
    void side_look_and_title_data();
    void side_look_and_title();
    void tax_buttons_name_the_mode();
    void extra_rows_show_while_they_hold_text();
    void first_show_centres_then_stays();
    void windows_stay_on_the_available_screen();

    void accepts_quote_drag_data();
    void accepts_quote_drag();
    void image_drop_without_module_warns();
    void drops_on_boxes_never_insert_paths();
    void paste_outside_boxes_without_module();
    void press_outside_boxes_takes_focus_and_tidies();
    void spinner_finishes_then_closes();
};

void TestCalcDialog::rebate_follows_amount_and_rate_data()
{
    QTest::addColumn<QString>("tax");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("comm");
    // Without tax the rebate is amount × rate%: 1000 × 30% = 300.
    QTest::newRow("plain commercial") << "不扣税" << "shangye" << "1000" << "30" << "300";
    // With tax the amount is divided by 1.06 first: 1000 ÷ 1.06 × 30% = 283.02, rounded to two
    // decimals.
    QTest::newRow("taxed commercial") << "扣税" << "shangye" << "1000" << "30" << "283.02";
    // 950 ÷ 1.06 × 4% = 35.85.
    QTest::newRow("taxed compulsory") << "扣税" << "qiang" << "950" << "4" << "35.85";
    QTest::newRow("plain vehicle tax") << "不扣税" << "cheshui" << "300" << "10" << "30";
    // The vehicle tax row is exempt from the division, so both modes give 300 × 10% = 30.
    QTest::newRow("vehicle tax never divided") << "扣税" << "cheshui" << "300" << "10" << "30";
    QTest::newRow("taxed extra row") << "扣税" << "feiche2" << "1000" << "30" << "283.02";
    QTest::newRow("plain extra row") << "不扣税" << "feiche3" << "1000" << "30" << "300";
    // A row with just one of its two figures shows 0, not a blank.
    QTest::newRow("amount without rate") << "不扣税" << "qiang" << "1000" << "" << "0";
    QTest::newRow("rate without amount") << "不扣税" << "qiang" << "" << "30" << "0";
    // A zero amount differs from a missing one: here the rebate box stays empty.
    QTest::newRow("zero amount without rate") << "不扣税" << "qiang" << "0" << "" << "";
    QTest::newRow("zero and zero") << "扣税" << "qiang" << "0" << "0" << "";
    // Text that is no number counts as a missing amount, so the rate alone gives 0.
    QTest::newRow("unreadable amount") << "不扣税" << "qiang" << "abc" << "30" << "0";
    // Full-width digits are not read as a number either.
    QTest::newRow("full-width digits") << "不扣税" << "qiang" << "５００" << "30" << "0";
    // The yuan sign, thousands comma and percent sign are accepted and ignored in the calculation.
    QTest::newRow("signs and commas") << "不扣税" << "feiche" << "¥1,000" << "30%" << "300";
    // Signs and rates above 100 are carried through without a limit, here and in the next row.
    QTest::newRow("negative amount") << "不扣税" << "feiche" << "-1000" << "30" << "-300";
    QTest::newRow("rate over 100") << "不扣税" << "feiche" << "1000" << "150" << "1500";
}

void TestCalcDialog::rebate_follows_amount_and_rate()
{
    QFETCH(QString, tax);
    QFETCH(QString, key);
    QFETCH(QString, amount);
    QFETCH(QString, rate);
    QFETCH(QString, comm);
    Host host;
    CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    // The mode is set first, so the rebate is computed in it while the boxes are being typed in.
    dialog.set_tax_mode(tax);
    type(box(dialog, "amount_" + key), amount);
    type(box(dialog, "rate_" + key), rate);
    QCOMPARE(box(dialog, "comm_" + key)->text(), comm);
    // The dialog writes the rebate box itself, and that must not be mistaken for an edit by hand.
    QVERIFY(!dialog.state()["rows"][key.toStdString()]["manual"].get<bool>());
    // Only this row is filled, so the total equals its rebate. An expected blank is no number and
    // stands for 0.
    QCOMPARE(dialog.totals().commission, number(comm).value_or(0.0));
}

void TestCalcDialog::tax_switch_recomputes_automatic_rows()
{
    Host host;
    CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    // One main row and one extra row, to show that the extra rows follow the tax mode as well.
    for (const char* key : { "shangye", "feiche2" }) {
        type(box(dialog, QStringLiteral("amount_") + key), QStringLiteral("1000"));
        type(box(dialog, QStringLiteral("rate_") + key), QStringLiteral("30"));
    }
    type(box(dialog, "amount_cheshui"), QStringLiteral("300"));
    type(box(dialog, "rate_cheshui"), QStringLiteral("10"));

    dialog.findChild<QPushButton*>(QStringLiteral("tax_deduct"))->click();
    QCOMPARE(dialog.tax_mode(), QStringLiteral("扣税"));
    QCOMPARE(box(dialog, "comm_shangye")->text(), QStringLiteral("283.02"));
    QCOMPARE(box(dialog, "comm_feiche2")->text(), QStringLiteral("283.02"));
    QCOMPARE(box(dialog, "comm_cheshui")->text(), QStringLiteral("30"));
    // 283.02 + 283.02 + 30 = 596.04, with the vehicle tax rebate unchanged by the switch.
    QCOMPARE(label(dialog, "total_commission")->text(), QStringLiteral("¥596.04"));

    dialog.findChild<QPushButton*>(QStringLiteral("tax_none"))->click();
    QCOMPARE(box(dialog, "comm_shangye")->text(), QStringLiteral("300"));
    QCOMPARE(box(dialog, "comm_feiche2")->text(), QStringLiteral("300"));
    // The switch wrote the boxes itself: no row turned hand-edited on the way.
    QVERIFY(!row_manual(dialog, "shangye"));
    QVERIFY(!row_manual(dialog, "feiche2"));
}

void TestCalcDialog::typed_rebate_gives_rate_data()
{
    QTest::addColumn<QString>("tax");
    QTest::addColumn<QString>("rate");
    // Backwards from the rebate: 380 ÷ 1000 = 38%. With tax it is 380 ÷ (1000 ÷ 1.06) = 40.28%.
    QTest::newRow("plain") << "不扣税" << "38";
    QTest::newRow("taxed") << "扣税" << "40.28";
}

void TestCalcDialog::typed_rebate_gives_rate()
{
    QFETCH(QString, tax);
    QFETCH(QString, rate);
    Host host;
    CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    dialog.set_tax_mode(tax);
    type(box(dialog, "amount_shangye"), QStringLiteral("1000"));
    type(box(dialog, "comm_shangye"), QStringLiteral("380"));
    QVERIFY(row_manual(dialog, "shangye"));
    // The typed rebate is the source now, and the rate box is rewritten to match it.
    QCOMPARE(box(dialog, "rate_shangye")->text(), rate);
    QCOMPARE(dialog.totals().commission, 380.0);

    // Editing the amount drops the typed rebate in favour of the rate.
    type(box(dialog, "amount_shangye"), QStringLiteral("2000"));
    QVERIFY(!row_manual(dialog, "shangye"));
    QCOMPARE(box(dialog, "rate_shangye")->text(), rate);
    // Both modes arrive at the same figure: 2000 × 38% = 760 and 2000 ÷ 1.06 × 40.28% = 760.
    QCOMPARE(box(dialog, "comm_shangye")->text(), QStringLiteral("760"));
}

void TestCalcDialog::hand_edited_rebate_survives_tax_switch()
{
    Host host;
    CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    type(box(dialog, "amount_shangye"), QStringLiteral("1000"));
    type(box(dialog, "comm_shangye"), QStringLiteral("380"));
    // A hand-edited row is left out of the recalculation. Its rate stays at 38 as well, though the
    // same rebate typed in this mode would give 40.28.
    dialog.set_tax_mode(QStringLiteral("扣税"));
    QCOMPARE(box(dialog, "comm_shangye")->text(), QStringLiteral("380"));
    QCOMPARE(box(dialog, "rate_shangye")->text(), QStringLiteral("38"));
    QVERIFY(row_manual(dialog, "shangye"));
}

void TestCalcDialog::emptied_rebate_returns_to_rate()
{
    Host host;
    CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    type(box(dialog, "amount_qiang"), QStringLiteral("1000"));
    type(box(dialog, "rate_qiang"), QStringLiteral("30"));
    type(box(dialog, "comm_qiang"), QStringLiteral("500"));
    // 500 ÷ 1000 = 50%, which replaces the typed 30.
    QCOMPARE(box(dialog, "rate_qiang")->text(), QStringLiteral("50"));
    type(box(dialog, "comm_qiang"), QString());
    QVERIFY(!row_manual(dialog, "qiang"));
    // The emptied box is refilled from the rate as it now stands, 50, and so shows 500 again
    // instead of the earlier 300.
    QCOMPARE(box(dialog, "comm_qiang")->text(), QStringLiteral("500"));
    // With the row automatic again, the highlight has to go from the rate box too.
    QCOMPARE(box_background(box(dialog, "rate_qiang")), QColor(QLatin1String(ENTRY_BG)));
}

void TestCalcDialog::rebate_without_amount_keeps_rate()
{
    Host host;
    CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    type(box(dialog, "rate_feiche"), QStringLiteral("12"));
    type(box(dialog, "comm_feiche"), QStringLiteral("50"));
    // Without an amount no rate can be derived from the rebate, so the typed 12 stays; the row
    // still counts as hand-edited.
    QCOMPARE(box(dialog, "rate_feiche")->text(), QStringLiteral("12"));
    QVERIFY(row_manual(dialog, "feiche"));
}

void TestCalcDialog::red_packet_alone_totals()
{
    Host host;
    CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    type(box(dialog, "amount_red"), QStringLiteral("100"));
    // The red packet is money given away: it adds to the rebates but not to the premium, so the
    // net is 0 - 100 = -100.
    QCOMPARE(label(dialog, "total_premium")->text(), QStringLiteral("¥0"));
    QCOMPARE(label(dialog, "total_commission")->text(), QStringLiteral("¥100"));
    QCOMPARE(label(dialog, "net_premium")->text(), QStringLiteral("¥-100"));
    QCOMPARE(dialog.totals().net, -100.0);
}

void TestCalcDialog::tidy_on_enter_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("tidied");
    // A whole amount is written without decimals and without the comma.
    QTest::newRow("comma and point") << "1,000.0" << "1000";
    QTest::newRow("percent") << "30%" << "30";
    // Amounts are rounded to two decimals.
    QTest::newRow("rounded") << "12.345" << "12.35";
    // An amount with a fraction gets two decimals, so 99.5 becomes 99.50.
    QTest::newRow("yuan sign") << "¥99.5" << "99.50";
    QTest::newRow("exponent") << "1e3" << "1000";
    QTest::newRow("negative") << "-50" << "-50";
    // Text that cannot be read stays as typed (marked refused, below).
    QTest::newRow("letters") << "abc" << "abc";
    QTest::newRow("inf") << "inf" << "inf";
    QTest::newRow("nan") << "nan" << "nan";
    QTest::newRow("overflow") << "1e999" << "1e999";
    QTest::newRow("double sign") << "--5" << "--5";
}

void TestCalcDialog::tidy_on_enter()
{
    QFETCH(QString, typed);
    QFETCH(QString, tidied);
    Host host;
    CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    QLineEdit* amount = box(dialog, "amount_qiang");
    type(amount, typed);
    // Return triggers the tidying; typing alone leaves the text as it is.
    QTest::keyClick(amount, Qt::Key_Return);
    QCOMPARE(amount->text(), tidied);
    // The text that cannot be read is kept in the box but adds nothing to the total.
    QCOMPARE(dialog.totals().premium, number(tidied).value_or(0.0));
}

void TestCalcDialog::tidy_of_unchanged_text_saves_nothing()
{
    Host host;
    // Both figures are already in tidy form, so tidying writes back the same text.
    host.stored[QStringLiteral("customer")] = js(R"({"rows": {"qiang": {"amount": "1000", "rate": "30"}}})");
    CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    QTest::keyClick(box(dialog, "amount_qiang"), Qt::Key_Return);
    QTest::keyClick(box(dialog, "rate_qiang"), Qt::Key_Return);
    // Longer than the debounce, so a save that had been scheduled would have arrived by now.
    QTest::qWait(SAVE_DEBOUNCE_MS + 200);
    QVERIFY(host.saves.isEmpty());
}

void TestCalcDialog::load_recomputes_automatic_rebates()
{
    Host host;
    // An older form of the state with a boolean for the tax mode. The commercial row carries an
    // outdated rebate of 999 with manual false; the compulsory row carries a hand-typed one.
    host.stored[QStringLiteral("customer")] = js(R"({"tax": true, "rows": {
        "shangye": {"amount": "1000", "rate": "30", "comm": "999", "manual": false},
        "qiang": {"amount": "1000", "rate": "38", "comm": "380", "manual": true}}, "note": "n"})");
    CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    QCOMPARE(dialog.tax_mode(), QStringLiteral("扣税"));
    // Recomputed on loading: 1000 ÷ 1.06 × 30% = 283.02 replaces the stored 999.
    QCOMPARE(box(dialog, "comm_shangye")->text(), QStringLiteral("283.02"));
    // The hand-typed rebate is taken as stored, although tax mode would give a different figure
    // for its rate.
    QCOMPARE(box(dialog, "comm_qiang")->text(), QStringLiteral("380"));
    QVERIFY(row_manual(dialog, "qiang"));
    QCOMPARE(box_background(box(dialog, "comm_qiang")), QColor(QLatin1String(MANUAL_BG)));
    QCOMPARE(note(dialog)->toPlainText(), QStringLiteral("n"));
    // Correcting a stored value on loading does not count as a change by the user.
    QVERIFY(host.saves.isEmpty());
}

void TestCalcDialog::no_save_until_the_user_changes_something()
{
    Host host;
    // The customer side has an amount that the company side lacks, so opening the company side has
    // something to fill in.
    host.stored[QStringLiteral("customer")] = js(R"({"rows": {"qiang": {"amount": "950", "rate": "4"}}, "note": "x"})");
    host.stored[QStringLiteral("company")] = js(R"({"rows": {"qiang": {"rate": "2"}}})");
    {
        // The company side borrows the customer's amounts: still nothing to write.
        CalcDialog dialog(nullptr, QStringLiteral("company"), host.loader(), host.saver());
        dialog.set_target(QStringLiteral("填入第 1 行"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Showing the window and giving it a target must not start the debounce timer.
        QTest::qWait(SAVE_DEBOUNCE_MS + 100);
        dialog.set_mode(QStringLiteral("customer"));
        // A flush writes only a pending change, and there is none; the same goes for the switch
        // before it and the close after it.
        dialog.flush();
        dialog.close();
    }
    // Checked after the dialog is destroyed, so a save made on destruction would be caught too.
    QVERIFY(host.saves.isEmpty());
}

void TestCalcDialog::one_typed_change_saves_both_sides_once()
{
    Host host;
    // The other side has a rate of its own and no amount yet.
    host.stored[QStringLiteral("company")] = js(R"({"rows": {"qiang": {"amount": "", "rate": "2"}}})");
    CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    type(box(dialog, "amount_qiang"), QStringLiteral("1000"));
    QVERIFY(host.saves.isEmpty()); // debounced
    // Runs the event loop until the debounce has fired and both sides are written.
    QTRY_COMPARE(host.saves.size(), 2);
    // The shown side is written first, then the other one.
    QCOMPARE(host.saved_sides(), (QStringList { "customer", "company" }));
    QCOMPARE(compact(host.saves[0].second), compact(dialog.state()));
    const CalcState company = host.stored[QStringLiteral("company")];
    // The amount is shared between the sides, so it is copied across; the rate of 2 belongs to the
    // company side and survives.
    QCOMPARE(text_of(company["rows"]["qiang"]["amount"]), QStringLiteral("1000"));
    QCOMPARE(text_of(company["rows"]["qiang"]["rate"]), QStringLiteral("2"));

    QTest::qWait(SAVE_DEBOUNCE_MS + 200);
    dialog.close();
    // Neither a longer wait nor closing the window repeats a save that has been done.
    QCOMPARE(host.saves.size(), 2);
}

void TestCalcDialog::retarget_writes_old_target_only()
{
    // Two targets, each with a Host. The loader and saver look up `current` at the moment they are
    // called, as a host with a moving selection would.
    std::map<QString, Host> targets;
    QString current = QStringLiteral("A");
    targets[QStringLiteral("B")].stored[QStringLiteral("customer")] = js(R"({"rows": {"red": {"amount": "7"}}})");
    auto load = [&](const QString& side) { return targets[current].loader()(side); };
    auto save = [&](const QString& side, const CalcState& state) { targets[current].saver()(side, state); };
    CalcDialog dialog(nullptr, QStringLiteral("customer"), load, save);

    // Without a change, a retarget writes nothing anywhere.
    dialog.flush();
    current = QStringLiteral("B");
    // The false marks a change of target: the state is loaded afresh instead of switching sides
    // within the same target.
    dialog.set_mode(QStringLiteral("customer"), false);
    QCOMPARE(box(dialog, "amount_red")->text(), QStringLiteral("7"));
    QVERIFY(targets[QStringLiteral("A")].saves.isEmpty());
    QVERIFY(targets[QStringLiteral("B")].saves.isEmpty());

    // A change still waiting for its debounce goes to the old target only.
    type(box(dialog, "amount_red"), QStringLiteral("8"));
    // The flush has to come before `current` changes; a save made later would be written to the
    // other target.
    dialog.flush();
    current = QStringLiteral("A");
    dialog.set_mode(QStringLiteral("customer"), false);
    // A timer left running after the flush would write the old figures to A during this wait.
    QTest::qWait(SAVE_DEBOUNCE_MS + 200);
    QCOMPARE(targets[QStringLiteral("B")].saved_sides(), (QStringList { "customer", "company" }));
    QCOMPARE(text_of(targets[QStringLiteral("B")].stored[QStringLiteral("customer")]["rows"]["red"]["amount"]),
             QStringLiteral("8"));
    QVERIFY(targets[QStringLiteral("A")].saves.isEmpty());
    // Nothing was stored for A, so the box from B must be empty, not carried over.
    QCOMPARE(box(dialog, "amount_red")->text(), QString());
}

void TestCalcDialog::set_mode_saves_shown_side_first()
{
    Host host;
    CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    type(box(dialog, "amount_shangye"), QStringLiteral("2000"));
    type(box(dialog, "rate_shangye"), QStringLiteral("30"));
    // Switching sides within a target writes the pending change at once, before the other side is
    // loaded.
    dialog.set_mode(QStringLiteral("company"));
    QCOMPARE(host.saved_sides(), (QStringList { "customer", "company" }));
    QCOMPARE(dialog.mode(), QStringLiteral("company"));
    QCOMPARE(dialog.mode_text(), QStringLiteral("与公司结算"));
    // The company keeps its own (blank) rate beside the shared amount.
    QCOMPARE(box(dialog, "amount_shangye")->text(), QStringLiteral("2000"));
    QCOMPARE(box(dialog, "rate_shangye")->text(), QString());
    // An amount beside an empty rate gives a rebate of 0, as in the arithmetic tests.
    QCOMPARE(box(dialog, "comm_shangye")->text(), QStringLiteral("0"));
    QTest::qWait(SAVE_DEBOUNCE_MS + 200);
    // The save made by the switch also settles the debounced one, so no third save follows.
    QCOMPARE(host.saves.size(), 2);
}

void TestCalcDialog::clear_all_saves_at_once_and_keeps_tax()
{
    Host host;
    CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    dialog.set_tax_mode(QStringLiteral("扣税"));
    type(box(dialog, "amount_qiang"), QStringLiteral("950"));
    // A rebate typed without an amount marks this row as hand-edited, which the clearing has to
    // undo as well.
    type(box(dialog, "comm_shangye"), QStringLiteral("10"));
    type(box(dialog, "amount_red"), QStringLiteral("100"));
    note(dialog)->setPlainText(QStringLiteral("车主：张三"));
    dialog.findChild<QPushButton*>(QStringLiteral("clear_all"))->click();

    // Checked without waiting: clearing does not go through the debounce.
    QCOMPARE(host.saved_sides(), (QStringList { "customer", "company" }));
    // Both states are compared as compact text, so a field too many or too few fails the test. The
    // tax mode is the one value that survives, written as its name.
    QCOMPARE(compact(host.saves[0].second),
             compact(js(R"({"tax": "扣税", "rows": {
        "qiang": {"amount": "", "rate": "", "comm": "", "manual": false},
        "cheshui": {"amount": "", "rate": "", "comm": "", "manual": false},
        "shangye": {"amount": "", "rate": "", "comm": "", "manual": false},
        "feiche": {"amount": "", "rate": "", "comm": "", "manual": false},
        "feiche2": {"amount": "", "rate": "", "comm": "", "manual": false},
        "feiche3": {"amount": "", "rate": "", "comm": "", "manual": false},
        "red": {"amount": ""}}, "note": ""})")));
    // focusWidget() of a window names the child that would get the keyboard, so this holds though
    // the window was never shown.
    QCOMPARE(dialog.focusWidget(), box(dialog, "amount_qiang"));
    QTest::qWait(SAVE_DEBOUNCE_MS + 200);
    // The edits made before the clearing had a save waiting; it must not follow on.
    QCOMPARE(host.saves.size(), 2);
}

void TestCalcDialog::close_escape_and_minimise_save_pending_change()
{
    Host host;
    CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    type(box(dialog, "amount_qiang"), QStringLiteral("1"));
    dialog.close();
    QVERIFY(!dialog.isVisible());
    // Counted straight after closing, with no wait, so the save happened within close().
    QCOMPARE(host.saves.size(), 2);

    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    type(box(dialog, "amount_qiang"), QStringLiteral("2"));
    // Escape goes to the window itself and closes it the same way.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(host.saves.size(), 4);

    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    type(box(dialog, "amount_qiang"), QStringLiteral("3"));
    dialog.showMinimized();
    // Minimising keeps the window alive, but the pending change is written all the same. Each of
    // the three ways out adds two saves.
    QCOMPARE(host.saves.size(), 6);
    QTest::qWait(SAVE_DEBOUNCE_MS + 200);
    QCOMPARE(host.saves.size(), 6);
}

void TestCalcDialog::window_gone_while_a_box_is_typed_in()
{
    // The box loses its focus as the window dies, after the window's own
    // members are gone: the box must not be tidied into them.
    Host host;
    // Held by a pointer so that the test can choose the moment of destruction.
    auto dialog = std::make_unique<CalcDialog>(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    dialog->show();
    dialog->activateWindow();
    // A box has real keyboard focus only in an active window, and the case needs the focus to be
    // lost during destruction.
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    QLineEdit* amount = box(*dialog, "amount_qiang");
    amount->setFocus();
    QVERIFY(amount->hasFocus());
    // Not in tidy form: tidying would make it 1950.50, and the text change would be noticed.
    type(amount, QStringLiteral("1950.5"));
    QStringList rewritten;
    QObject watcher;
    // The watcher is a separate object, so the connection does not depend on the dialog while that
    // is being torn down.
    connect(amount, &QLineEdit::textChanged, &watcher, [&rewritten](const QString& text) { rewritten << text; });
    dialog.reset();
    // An empty list means that the box was left alone between reset() and its own end.
    QCOMPARE(rewritten, QStringList());
}

void TestCalcDialog::identity_from_note_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("company");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("plate");
    QTest::newRow("three lines") << "保险公司：人保\n车主：张三\n车牌号：粤B12345" << "人保" << "张三" << "粤B12345";
    // A half-width colon works as well, and blanks around the line and the value are dropped.
    QTest::newRow("ASCII colon and blanks") << "  车主: 王五 " << "" << "王五" << "";
    // Lines without a known label are passed over, and of two plates the first is kept.
    QTest::newRow("anywhere, first wins") << "先回款\n车牌号：粤B1\n车牌号：粤B2" << "" << "" << "粤B1";
    // The colon is what makes a label; the word alone is ordinary text.
    QTest::newRow("a label without a colon") << "车主王五" << "" << "" << "";
    QTest::newRow("empty note") << "" << "" << "" << "";
}

void TestCalcDialog::identity_from_note()
{
    QFETCH(QString, text);
    QFETCH(QString, company);
    QFETCH(QString, owner);
    QFETCH(QString, plate);
    CalcDialog dialog;
    note(dialog)->setPlainText(text);
    QCOMPARE(dialog.identity(), (Identity { company, owner, plate }));
}

void TestCalcDialog::identity_falls_back_to_last_reading()
{
    Host host;
    CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    QuoteFill fill;
    fill.amounts = { { QStringLiteral("qiang"), QStringLiteral("950") } };
    fill.company = QStringLiteral("平安");
    // The blanks around the company name have to be gone when the identity is read back below.
    fill.result = js(R"({"company": " 平安 ", "owner": "李四", "plate": "粤A1"})");
    QVERIFY(dialog.apply_fill(fill));

    // An empty identity value still counts as found.
    note(dialog)->setPlainText(QStringLiteral("车主："));
    // One label in the note is enough to make the note the source for the whole identity: the
    // company and plate from the reading are not mixed in.
    QCOMPARE(dialog.identity(), (Identity { QString(), QString(), QString() }));
    note(dialog)->setPlainText(QStringLiteral("只是备注"));
    // Without a label in the note, the last reading supplies the three values.
    QCOMPARE(dialog.identity(), (Identity { QStringLiteral("平安"), QStringLiteral("李四"), QStringLiteral("粤A1") }));
    // Another side keeps the reading; clearing everything forgets it.
    dialog.set_mode(QStringLiteral("company"));
    note(dialog)->setPlainText(QStringLiteral("只是备注"));
    QCOMPARE(dialog.identity().owner, QStringLiteral("李四"));
    dialog.clear_all();
    // The reading must be forgotten together with the boxes; otherwise the next fill-in would
    // carry the old owner and plate.
    QCOMPARE(dialog.identity(), Identity {});
}

void TestCalcDialog::fill_in_sends_numbers_and_flashes()
{
    Host host;
    CalcDialog dialog(nullptr, QStringLiteral("company"), host.loader(), host.saver());
    // 1,000 × 30% = 300, plus the red packet of 50, gives the rebate of 350 and a net premium of
    // 650 expected below.
    type(box(dialog, "amount_shangye"), QStringLiteral("1,000"));
    type(box(dialog, "rate_shangye"), QStringLiteral("30"));
    type(box(dialog, "amount_red"), QStringLiteral("50"));
    note(dialog)->setPlainText(QStringLiteral("保险公司：太保\n车牌号：粤C9"));

    QStringList sides;
    FillPayload got;
    // Starts at a value that no count can have, so a signal that never came would show.
    int saves_before_signal = -1;
    connect(&dialog, &CalcDialog::filled, this, [&](const QString& side, const FillPayload& payload) {
        sides << side;
        got = payload;
        // Counted inside the slot, which runs during the emit: 2 here means that both sides were
        // saved before the host heard of the fill-in.
        saves_before_signal = int(host.saves.size());
    });
    dialog.findChild<QPushButton*>(QStringLiteral("fill"))->click();

    QCOMPARE(sides, QStringList { "company" });
    QCOMPARE(saves_before_signal, 2);
    QCOMPARE(got.total_premium, 1000.0);
    QCOMPARE(got.total_commission, 350.0);
    QCOMPARE(got.net_premium, 650.0);
    QCOMPARE(got.company, QStringLiteral("太保"));
    // The note names no owner and there is no reading to fall back on, so the field goes out
    // empty.
    QCOMPARE(got.owner, QString());
    QCOMPARE(got.plate, QStringLiteral("粤C9"));
    QCOMPARE(label(dialog, "caption")->text(), QStringLiteral("与公司结算 · 已填入"));
    // The caption returns by itself after the flash; the generous limit allows for a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(label(dialog, "caption")->text(), QStringLiteral("与公司结算"), FILL_FLASH_MS * 4);
}

void TestCalcDialog::refused_fill_in_unflashes_at_once()
{
    CalcDialog dialog;
    // The slot runs during the emit, inside fill_in(). Once the receiver has called unflash(),
    // fill_in() must not turn the flash on again.
    connect(&dialog, &CalcDialog::filled, &dialog, &CalcDialog::unflash);
    dialog.fill_in();
    QVERIFY(!dialog.is_flashing());
    QCOMPARE(label(dialog, "caption")->text(), QStringLiteral("与客户结算"));
}

void TestCalcDialog::refused_fill_in_says_why()
{
    CalcDialog dialog;
    // The host answers from inside the signal, so the refusal has to win over the confirmation
    // that fill_in() shows.
    connect(&dialog, &CalcDialog::filled, &dialog, [&dialog] { dialog.refuse_fill(QStringLiteral("磁盘满了")); });
    type(box(dialog, "amount_qiang"), QStringLiteral("950"));
    dialog.fill_in();
    QVERIFY(!dialog.is_flashing());
    QCOMPARE(label(dialog, "caption")->text(), QStringLiteral("与客户结算"));
    // The status line gives the host's reason behind a fixed beginning.
    QCOMPARE(label(dialog, "status")->text(), QStringLiteral("没有填进去：磁盘满了"));
}

void TestCalcDialog::blocked_fill_in_says_so_before_typing()
{
    Host host;
    CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    QSignalSpy filled(&dialog, &CalcDialog::filled);
    // The reason shows at once, before the user has typed or clicked anything.
    dialog.set_fill_block(QStringLiteral("和主账号断开了"));
    QCOMPARE(label(dialog, "status")->text(), QStringLiteral("和主账号断开了"));
    // Switching the tax mode shows the mode on its buttons; the line keeps the reason.
    dialog.set_tax_mode(QStringLiteral("扣税"));
    QCOMPARE(label(dialog, "status")->text(), QStringLiteral("和主账号断开了"));

    type(box(dialog, "amount_qiang"), QStringLiteral("950"));
    // fill_in() blocks in a modal message box. The catcher has to exist beforehand, as its timer
    // closes the box from within that box's event loop.
    BoxCatcher boxes;
    dialog.fill_in();
    QCOMPARE(boxes.seen, QStringList { QStringLiteral("填不进去|和主账号断开了") });
    // A blocked fill-in stops before the signal, so the host never sees the figures as filled in.
    QCOMPARE(filled.size(), 0);
    QVERIFY(!dialog.is_flashing());
    // Typed values are still kept by the host.
    QVERIFY(!host.saves.isEmpty());

    // An empty reason lifts the block, and the line returns to the tax mode, which was switched in
    // the meantime.
    dialog.set_fill_block(QString());
    QVERIFY(label(dialog, "status")->text().startsWith(QStringLiteral("当前模式：扣税")));
    dialog.fill_in();
    QCOMPARE(filled.size(), 1);
}

void TestCalcDialog::figures_beyond_the_money_limit_are_refused_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    // The limits are 15 significant digits and 12 digits before the point; the rows below approach
    // them from both sides.
    QTest::newRow("twenty nines") << "99999999999999999999" << false;
    QTest::newRow("a double's largest") << "1e308" << false;
    QTest::newRow("beyond a double") << "1e999" << false;
    // Short enough in digits, but one too many before the point.
    QTest::newRow("thirteen whole digits") << "1234567890123" << false;
    // 11 digits before the point and 5 after it make 16, so the other limit applies.
    QTest::newRow("sixteen digits") << "12345678901.23456" << false;
    QTest::newRow("twelve whole digits") << "999999999999.99" << true;
    // 12 + 3 digits reach both limits exactly and are still accepted.
    QTest::newRow("fifteen digits") << "123456789012.345" << true;
}

// A figure beyond the money limit is refused in the status line, naming the
// limit; the box keeps it as typed and no total counts it.
void TestCalcDialog::figures_beyond_the_money_limit_are_refused()
{
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    Host host;
    CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    QLineEdit* amount = box(dialog, "amount_qiang");
    // With the rate in place, each amount also produces a rebate, which must not become infinite
    // either.
    type(box(dialog, "rate_qiang"), QStringLiteral("30"));
    type(amount, typed);
    QTest::keyClick(amount, Qt::Key_Return);
    const QString status = label(dialog, "status")->text();
    // The two phrases have to appear together for a refused figure and not both for an accepted
    // one.
    QCOMPARE(status.contains(QStringLiteral("最多15位有效数字")) && status.contains(QStringLiteral("12位")), !accepted);
    // An accepted figure is rewritten in money form; a refused one stays exactly as typed.
    QCOMPARE(amount->text(), accepted ? fmt_money(*storage::read_decimal(typed)) : typed);
    // The -1 makes an accepted amount that cannot be read back fail, where 0 might pass unnoticed.
    QCOMPARE(dialog.totals().premium, accepted ? number(amount->text()).value_or(-1) : 0.0);
    QTRY_VERIFY(!host.saves.isEmpty());
    QTest::qWait(SAVE_DEBOUNCE_MS + 100);
    const CalcState saved = host.saves.back().second;
    // The refused text is saved as it stands, so the user finds it again on the next opening.
    QCOMPARE(QString::fromStdString(saved["rows"]["qiang"]["amount"].get<std::string>()), amount->text());
    // Goes through the earlier saves too, which may hold states from the middle of typing.
    for (const auto& save : host.saves)
        QVERIFY(!compact(save.second).contains(QStringLiteral("inf")));
}

void TestCalcDialog::unreadable_box_keeps_its_text_and_holds_the_fill_in_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("says");
    // Reads perfectly well as a number but breaks the digit limit, so it gets a reason of its own.
    QTest::newRow("sixteen digits") << "amount_qiang" << "1234567890123456" << "最多15位有效数字";
    QTest::newRow("a letter inside") << "amount_qiang" << "35a0" << "不是有效数字";
    QTest::newRow("full-width digits") << "amount_shangye" << "１２０" << "不是有效数字";
    QTest::newRow("yuan after it") << "amount_shangye" << "300元" << "不是有效数字";
    // The check covers rates, rebates and the red packet as well as the amounts.
    QTest::newRow("a letter o in a rate") << "rate_shangye" << "3o" << "不是有效数字";
    QTest::newRow("a letter in a rebate") << "comm_qiang" << "5x" << "不是有效数字";
    QTest::newRow("the red packet") << "amount_red" << "二百" << "不是有效数字";
}

// A box left holding text that cannot be read used to be emptied; 填入 then
// wrote 0 over the amount the record held.
void TestCalcDialog::unreadable_box_keeps_its_text_and_holds_the_fill_in()
{
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(QString, says);
    Host host;
    // The commercial row starts with readable figures, so some cases replace a good amount and
    // others leave one standing beside the bad box.
    host.stored[QStringLiteral("company")] = js(R"({"rows": {"shangye": {"amount": "2100", "rate": "10"}}})");
    CalcDialog dialog(nullptr, QStringLiteral("company"), host.loader(), host.saver());
    QSignalSpy filled(&dialog, &CalcDialog::filled);
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // The fetched string `box` hides the helper of the same name, hence the leading "::".
    QLineEdit* edit = ::box(dialog, box);
    edit->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(edit->hasFocus());
    // Selects the old text by keyboard, so that typing replaces it.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    // The two encodings agree only for pure ASCII. Other text is sent as key events that carry the
    // character itself, as an input method might.
    if (typed.toLatin1() == typed.toUtf8())
        QTest::keyClicks(edit, typed);
    else
        for (const QChar c : typed)
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    // Leaving the box is what triggers the check of its text.
    QTest::keyClick(edit, Qt::Key_Tab);
    QVERIFY(!edit->hasFocus());

    // The text stays as typed, marked, with the reason in its tooltip and the status line.
    QCOMPARE(edit->text(), typed);
    QVERIFY2(edit->toolTip().contains(says), qPrintable(edit->toolTip()));
    QVERIFY2(label(dialog, "status")->text().contains(says), qPrintable(label(dialog, "status")->text()));
    QCOMPARE(dialog.refusals().size(), 1);
    // Compared with a box nobody touched, so the test depends on the difference and not on one
    // colour.
    QVERIFY(box_background(edit) != box_background(::box(dialog, "amount_cheshui")));

    {
        // Lives only for this block, so it cannot close a message box that a later step should not
        // have opened.
        BoxCatcher boxes;
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("fill")), Qt::LeftButton);
        QCOMPARE(boxes.seen.size(), 1);
        // The message quotes the text at fault, which tells the user which box to look for.
        QVERIFY2(boxes.seen[0].startsWith(QStringLiteral("填不进去|")) && boxes.seen[0].contains(typed),
                 qPrintable(boxes.seen[0]));
    }
    // Had the signal gone out, the record would have received 0 for an amount the user did enter.
    QCOMPARE(filled.size(), 0);
    QVERIFY(!dialog.is_flashing());
    // The keyboard is back in the box to correct, its text selected, once the
    // window is active again (a window manager gives it back when the box closes).
    QTRY_COMPARE(dialog.focusWidget(), edit);
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QVERIFY(edit->hasFocus());
    // With the text selected, the next keys replace it, which the correction below relies on.
    QCOMPARE(edit->selectedText(), typed);

    // Corrected, the mark goes and the fill-in goes through.
    QTest::keyClicks(edit, QStringLiteral("12"));
    QTest::keyClick(edit, Qt::Key_Tab);
    // Leaving the box again repeats the check and takes it off the list of refusals.
    QVERIFY(dialog.refusals().isEmpty());
    QVERIFY(!label(dialog, "status")->text().contains(says));
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("fill")), Qt::LeftButton);
    QCOMPARE(filled.size(), 1);
}

void TestCalcDialog::huge_amount_never_widens_the_window()
{
    CalcDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Taken before typing, as the size the window has to keep.
    const int width = dialog.width();
    for (const char* name : { "amount_qiang", "amount_shangye", "amount_feiche" }) {
        // The largest amount with two decimals that passes the limit of 12 digits before the
        // point.
        type(box(dialog, name), QStringLiteral("999999999999.99"));
        QTest::keyClick(box(dialog, name), Qt::Key_Return);
    }
    // The window refits its size on a posted layout request.
    QTest::qWait(100);
    QCOMPARE(dialog.width(), width);
    QVERIFY(dialog.frameGeometry().width() <= dialog.screen()->availableGeometry().width());
    // The whole total stays readable in its tooltip.
    auto* premium = static_cast<FitLabel*>(label(dialog, "total_premium"));
    // 3 × 999,999,999,999.99. The sum has 13 digits before the point: the limit holds for a typed
    // figure, not for a total.
    QCOMPARE(premium->full_text(), QStringLiteral("¥2999999999999.97"));
    // The label may shorten what it shows, depending on the font; only then must the tooltip carry
    // the whole figure.
    if (premium->text() != premium->full_text())
        QCOMPARE(premium->toolTip(), premium->full_text());
    // Whichever text is shown, it has to fit the label, or it would be cut off or push the window
    // wider.
    QVERIFY(premium->fontMetrics().horizontalAdvance(premium->text()) <= premium->contentsRect().width());
}

void TestCalcDialog::retarget_forgets_the_last_reading()
{
    Host host;
    CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    QuoteFill fill;
    fill.amounts = { { QStringLiteral("qiang"), QStringLiteral("950") } };
    fill.result = js(R"({"company": "平安", "owner": "赵六", "plate": "粤A1"})");
    QVERIFY(dialog.apply_fill(fill));
    // A number that changes when the dialog gets another target, which lets work begun for the old
    // one be recognised.
    const int generation = dialog.target_generation();
    // The same target on its other side keeps it ...
    dialog.set_mode(QStringLiteral("company"));
    note(dialog)->setPlainText(QStringLiteral("只是备注"));
    QCOMPARE(dialog.identity().owner, QStringLiteral("赵六"));
    // ... another target does not.
    host.stored.clear();
    dialog.set_mode(QStringLiteral("customer"), false);
    // Without this, the owner and plate read for one record could be filled into the next.
    QVERIFY(!dialog.last_result());
    QCOMPARE(dialog.identity(), Identity {});
    QVERIFY(dialog.target_generation() != generation);
}

void TestCalcDialog::apply_fill_writes_reading()
{
    Host host;
    CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    // Not part of the reading below, so it shows whether old amounts are removed.
    type(box(dialog, "amount_feiche"), QStringLiteral("123"));
    QuoteFill fill;
    // Blanks around a value are dropped, and a key that is no row is passed over.
    fill.amounts = { { QStringLiteral("qiang"), QStringLiteral(" 950 ") },
                     { QStringLiteral("shangye"), QStringLiteral("2000") },
                     { QStringLiteral("red"), QStringLiteral("100") },
                     { QStringLiteral("unknown"), QStringLiteral("5") } };
    // The blank entry takes no row: 199 goes to feiche2 and 88 to feiche3. The 77 finds no row
    // left and appears nowhere.
    fill.extras = { QStringLiteral("199"), QStringLiteral(" "), QStringLiteral("88"), QStringLiteral("77") };
    fill.company = QStringLiteral(" 人保 ");
    fill.plate = QStringLiteral("粤B1");
    // The commercial row gets both a rate and a rebate, to see which of them wins.
    fill.rates = { { QStringLiteral("qiang"), QStringLiteral("4") }, { QStringLiteral("shangye"), QStringLiteral("30") } };
    fill.rebates = { { QStringLiteral("shangye"), QStringLiteral("380") } };
    fill.result = js(R"({"lines": ["x"]})");
    QVERIFY(dialog.apply_fill(fill));

    QCOMPARE(box(dialog, "amount_feiche")->text(), QString()); // cleared first
    QCOMPARE(box(dialog, "amount_qiang")->text(), QStringLiteral("950"));
    // 950 × 4% = 38, computed from the written rate, so the row stays automatic.
    QCOMPARE(box(dialog, "comm_qiang")->text(), QStringLiteral("38"));
    QVERIFY(!row_manual(dialog, "qiang"));
    // A written rebate wins over the written rate, which then follows from it.
    QCOMPARE(box(dialog, "comm_shangye")->text(), QStringLiteral("380"));
    // 380 ÷ 2000 = 19%, in place of the written 30.
    QCOMPARE(box(dialog, "rate_shangye")->text(), QStringLiteral("19"));
    QVERIFY(row_manual(dialog, "shangye"));
    QCOMPARE(box(dialog, "amount_feiche2")->text(), QStringLiteral("199"));
    QCOMPARE(box(dialog, "amount_feiche3")->text(), QStringLiteral("88"));
    QCOMPARE(box(dialog, "amount_red")->text(), QStringLiteral("100"));
    // The three labels are written even when a value is missing. An empty owner line still counts
    // as found when the identity is read from the note.
    QCOMPARE(note(dialog)->toPlainText(), QStringLiteral("保险公司：人保\n车主：\n车牌号：粤B1"));
    // The red packet of 100 is left out of the premium.
    QCOMPARE(dialog.totals().premium, 950.0 + 2000 + 199 + 88);
    QVERIFY(dialog.last_result().has_value());
    // Saved at once: the cleared state, then the reading.
    QCOMPARE(host.saves.size(), 4);
    // The last save belongs to the other side, so the customer's state is looked up in the store
    // by name.
    QCOMPARE(compact(host.saves.back().second.is_object() ? host.stored[QStringLiteral("customer")] : CalcState()),
             compact(dialog.state()));
    QTest::qWait(SAVE_DEBOUNCE_MS + 200);
    QCOMPARE(host.saves.size(), 4);
}

void TestCalcDialog::apply_fill_without_amounts_changes_nothing()
{
    Host host;
    CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    type(box(dialog, "amount_qiang"), QStringLiteral("950"));
    // Brings the count to two saves, so that a further one can be told apart.
    dialog.flush();
    const CalcState before = dialog.state();
    QuoteFill fill;
    // A blank amount counts as none, and the company and rate alone do not make a reading worth
    // applying.
    fill.amounts = { { QStringLiteral("qiang"), QStringLiteral("  ") } };
    fill.company = QStringLiteral("人保");
    fill.rates = { { QStringLiteral("qiang"), QStringLiteral("4") } };
    QVERIFY(!dialog.apply_fill(fill));
    // The refusal has to come before the clearing, or the figures typed by the user would be lost.
    QCOMPARE(compact(dialog.state()), compact(before));
    QCOMPARE(host.saves.size(), 2);
    QVERIFY(!dialog.last_result().has_value());
}

void TestCalcDialog::hand_edited_look_and_chip()
{
    const QColor manual { QLatin1String(MANUAL_BG) };
    const QColor plain { QLatin1String(ENTRY_BG) };
    Host host;
    CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    type(box(dialog, "amount_shangye"), QStringLiteral("1000"));
    type(box(dialog, "comm_shangye"), QStringLiteral("380"));
    // The rate is marked along with the typed rebate, because it was derived from it; the amount
    // was entered as usual and stays plain.
    QCOMPARE(box_background(box(dialog, "rate_shangye")), manual);
    QCOMPARE(box_background(box(dialog, "comm_shangye")), manual);
    QCOMPARE(box_background(box(dialog, "amount_shangye")), plain);
    dialog.flush();
    QCOMPARE(host.saves.size(), 2);

    // The chip in front of a row empties that row and takes its hand-edited mark away.
    dialog.findChild<QPushButton*>(QStringLiteral("chip_shangye"))->click();
    QCOMPARE(box(dialog, "amount_shangye")->text(), QString());
    QCOMPARE(box(dialog, "comm_shangye")->text(), QString());
    QVERIFY(!row_manual(dialog, "shangye"));
    QCOMPARE(box_background(box(dialog, "rate_shangye")), plain);
    QCOMPARE(box_background(box(dialog, "comm_shangye")), plain);
    // Clearing one row waits for the debounce, unlike clearing everything, which saves at once.
    QTRY_COMPARE(host.saves.size(), 4);
    QCOMPARE(text_of(host.stored[QStringLiteral("customer")]["rows"]["shangye"]["comm"]), QString());

    // The red packet's chip empties the red packet alone.
    type(box(dialog, "amount_red"), QStringLiteral("100"));
    type(box(dialog, "amount_qiang"), QStringLiteral("5"));
    dialog.findChild<QPushButton*>(QStringLiteral("chip_red"))->click();
    QCOMPARE(box(dialog, "amount_red")->text(), QString());
    QCOMPARE(box(dialog, "amount_qiang")->text(), QStringLiteral("5"));
}

void TestCalcDialog::side_look_and_title_data()
{
    QTest::addColumn<QString>("side");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("separator");
    // The target is trimmed and joined to the side's name with a dash.
    QTest::newRow("customer") << "customer" << " 填入第 3 行 " << "与客户结算 — 填入第 3 行" << "#1e88e5" << "#1565c0";
    // A target of blanks counts as none, so the dash is dropped as well.
    QTest::newRow("company without target") << "company" << "  " << "与公司结算" << "#c62828" << "#8e0000";
    // An unknown side falls back to the customer's look.
    QTest::newRow("unknown side") << "boss" << "填入 3 行" << "与客户结算 — 填入 3 行" << "#1e88e5" << "#1565c0";
}

void TestCalcDialog::side_look_and_title()
{
    QFETCH(QString, side);
    QFETCH(QString, target);
    QFETCH(QString, title);
    QFETCH(QString, header);
    QFETCH(QString, separator);
    // Opens on the opposite side, so that the look can only come from set_mode().
    CalcDialog dialog(nullptr, side == QLatin1String("company") ? QStringLiteral("customer") : QStringLiteral("company"));
    dialog.set_mode(side);
    dialog.set_target(target);
    QCOMPARE(dialog.windowTitle(), title);
    const QImage shot = dialog.grab().toImage();
    // The three probes go down the left edge: inside the header, on the first line of the
    // separator, and two pixels into the area below it.
    QCOMPARE(shot.pixelColor(4, 4), QColor(header));
    QCOMPARE(shot.pixelColor(4, HEADER_HEIGHT), QColor(separator));
    QCOMPARE(shot.pixelColor(4, HEADER_HEIGHT + SEPARATOR_HEIGHT + 2), QColor(QLatin1String(AREA_BG)));
}

void TestCalcDialog::tax_buttons_name_the_mode()
{
    CalcDialog dialog;
    auto* none = dialog.findChild<QPushButton*>(QStringLiteral("tax_none"));
    auto* deduct = dialog.findChild<QPushButton*>(QStringLiteral("tax_deduct"));
    // The active button carries the longer caption, so both captions have to change on a switch.
    QCOMPARE(none->text(), QStringLiteral("已按不扣税计算"));
    QCOMPARE(label(dialog, "status")->text(), QStringLiteral("当前模式：不扣税（返佣 = 金额 × 费率%）"));
    deduct->click();
    QCOMPARE(none->text(), QStringLiteral("不扣税"));
    QCOMPARE(deduct->text(), QStringLiteral("已按扣税计算"));
    // Probed near the top edge, three pixels down, to stay away from the caption in the middle.
    QCOMPARE(deduct->grab().toImage().pixelColor(deduct->width() / 2, 3), QColor(QLatin1String(TAX_ON_COLORS.background)));
    QCOMPARE(none->grab().toImage().pixelColor(none->width() / 2, 3), QColor(QLatin1String(TAX_OFF_COLORS.background)));
    QCOMPARE(label(dialog, "status")->text(),
             QStringLiteral("当前模式：扣税（返佣 = (金额 ÷ 1.06) × 费率%，车船税除外）"));
    // The widest caption fits its button.
    QVERIFY(QFontMetrics(none->font()).horizontalAdvance(QStringLiteral("已按不扣税计算")) < none->width());
}

void TestCalcDialog::extra_rows_show_while_they_hold_text()
{
    Host host;
    CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The size without extra rows, which the window has to return to exactly.
    const QSize plain = dialog.size();
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize()); // no resizing by hand
    QVERIFY(!box(dialog, "amount_feiche2")->isVisible());

    QuoteFill fill;
    // An extra amount alone is enough for the reading to be applied, with no entry among the main
    // amounts.
    fill.extras = { QStringLiteral("199") };
    QVERIFY(dialog.apply_fill(fill));
    QVERIFY(box(dialog, "amount_feiche2")->isVisible());
    QVERIFY(!box(dialog, "amount_feiche3")->isVisible());
    // An extra row adds height only; the width stays.
    QVERIFY(dialog.height() > plain.height());
    QCOMPARE(dialog.width(), plain.width());

    dialog.clear_row(QStringLiteral("feiche2"));
    QVERIFY(!box(dialog, "amount_feiche2")->isVisible());
    // The fixed size has to be worked out again when a row disappears, or a gap would remain.
    QCOMPARE(dialog.size(), plain);

    // A loaded state shows its extra row, the other side's load hides it again.
    host.stored[QStringLiteral("company")] = js(R"({"rows": {"feiche3": {"amount": "88", "rate": "3"}}})");
    host.stored[QStringLiteral("customer")] = js(R"({"rows": {"red": {"amount": "1"}}})");
    // Loading as another target reads the two states just put into the store; a switch within the
    // target would first save the shown side over them.
    dialog.set_mode(QStringLiteral("company"), false);
    // A row with a stored rate and amount shows on loading, without any typing.
    QVERIFY(box(dialog, "rate_feiche3")->isVisible());
    dialog.set_mode(QStringLiteral("customer"), false);
    QCOMPARE(dialog.size(), plain);
}

void TestCalcDialog::first_show_centres_then_stays()
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    {
        QWidget owner;
        // Placed off the middle of the screen, so that centring on the owner and centring on the
        // screen can be told apart.
        owner.setGeometry(area.x() + 40, area.y() + 30, 900, 700);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        CalcDialog dialog(&owner);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The few pixels allowed cover rounding and the window frame.
        QVERIFY((dialog.frameGeometry().center() - owner.frameGeometry().center()).manhattanLength() <= 4);
        QVERIFY(!dialog.parent()); // a window of its own

        // Only the first show places the window. After that, the position chosen by the user
        // stays.
        dialog.move(area.topLeft() + QPoint(5, 5));
        dialog.hide();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.pos(), area.topLeft() + QPoint(5, 5));
    }
    {
        // Created on the heap so that it can be deleted before the dialog is first shown. The
        // dialog must notice that its owner is gone and use the screen instead.
        auto* owner = new QWidget;
        CalcDialog dialog(owner);
        // As the dialog is not a child of the owner, this does not delete it along with it.
        delete owner;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY((dialog.frameGeometry().center() - area.center()).manhattanLength() <= 4);
    }
}

// Near the screen's edge: the calculator, its rules editor and its spinner
// open on the available area.
void TestCalcDialog::windows_stay_on_the_available_screen()
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget owner;
    // 300 × 200 placed 200 and 150 from the corner, so the owner hangs over the edge and centring
    // on it needs a correction.
    owner.setGeometry(area.right() - 200, area.bottom() - 150, 300, 200);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    CalcDialog dialog(&owner);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY2(area.contains(dialog.frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(dialog.x()).arg(dialog.y()).arg(dialog.width()).arg(dialog.height())));

    // Moved mostly off the screen: what opens next would follow it there if it were only centred
    // on the dialog.
    dialog.move(area.right() - 100, area.bottom() - 80);
    RulesEditor* editor = open_rule_editor(&dialog);
    QVERIFY(QTest::qWaitForWindowExposed(editor));
    QVERIFY(area.contains(editor->frameGeometry()));
    editor->close();

    dialog.start_spinner();
    // The spinner is placed as it starts, so no wait is needed before the check.
    QVERIFY(area.contains(dialog.spinner()->frameGeometry()));
    dialog.close_spinner();
}

void TestCalcDialog::accepts_quote_drag_data()
{
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<bool>("image");
    QTest::addColumn<bool>("accepted");
    // Only the address is looked at; the files named here do not have to exist.
    QTest::newRow("local picture") << QStringList { "file:///tmp/q.png" } << false << true;
    QTest::newRow("suffix case ignored") << QStringList { "file:///tmp/q.JPEG" } << false << true;
    // One picture is enough, whatever else is dragged along.
    QTest::newRow("one picture among files") << QStringList { "file:///tmp/a.txt", "file:///tmp/b.webp" } << false << true;
    QTest::newRow("no picture file") << QStringList { "file:///tmp/a.txt" } << false << false;
    // As soon as there are links, they decide: picture data does not make up for a link that is
    // not a local file.
    QTest::newRow("web link with picture data") << QStringList { "https://example.com/q.png" } << true << false;
    // Without links, the picture data itself is accepted, as when dragging out of a viewer.
    QTest::newRow("picture data alone") << QStringList() << true << true;
    QTest::newRow("nothing") << QStringList() << false << false;
}

void TestCalcDialog::accepts_quote_drag()
{
    QFETCH(QStringList, urls);
    QFETCH(bool, image);
    QFETCH(bool, accepted);
    auto data = urls_data(urls);
    if (urls.isEmpty())
        data->setUrls({});
    if (image) {
        QImage picture(4, 4, QImage::Format_RGB32);
        picture.fill(Qt::red);
        data->setImageData(picture);
    }
    // The calc:: is needed, as the plain name would find this test slot.
    QCOMPARE(calc::accepts_quote_drag(data.get()), accepted);
}

void TestCalcDialog::image_drop_without_module_warns()
{
    Host host;
    CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    // The whole test rests on the module not being loaded in this program.
    QVERIFY(!dialog.recognition().available());
    BoxCatcher boxes;
    const auto data = urls_data({ QStringLiteral("file:///tmp/quote.png") });
    const QPoint at = dialog.rect().center();
    // The two events are built by hand instead of with drag_and_drop(), because the status line
    // has to be read between them.
    QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &enter);
    QVERIFY(enter.isAccepted());
    // While a usable drag is over the window, the line invites the drop.
    QCOMPARE(label(dialog, "status")->text(), QString::fromUtf8(DROP_HINT));
    QDropEvent drop(QPointF(at), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &drop);
    QVERIFY(drop.isAccepted());
    // Both sides agree on a copy, so the source of the drag has no reason to remove its file.
    QCOMPARE(drop.dropAction(), Qt::CopyAction);
    // The invitation goes with the drop, and the tax mode shows again.
    QVERIFY(label(dialog, "status")->text().startsWith(QStringLiteral("当前模式：")));
    // Waits, because the catcher looks for message boxes on a timer.
    QTRY_COMPARE(boxes.seen, QStringList { "缺少依赖|未找到 ocr_extract，图文识别用不了。\n\n（不影响计算器其余功能）" });

    // A drag of other files is refused and says nothing.
    bool entered = true;
    const auto text_file = urls_data({ QStringLiteral("file:///tmp/notes.txt") });
    drag_and_drop(&dialog, text_file.get(), &entered);
    QVERIFY(!entered);
    QTest::qWait(100);
    // Still the one message from before: a refused drag opens no second one.
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(host.saves.isEmpty());
}

void TestCalcDialog::drops_on_boxes_never_insert_paths()
{
    CalcDialog dialog;
    BoxCatcher boxes;
    QLineEdit* amount = box(dialog, "amount_qiang");
    bool entered = false;
    bool dropped = false;
    const auto picture = urls_data({ QStringLiteral("file:///tmp/quote.png") });
    // Sent to the box itself. A line edit takes dropped text by default and would write the file's
    // address into the amount.
    drag_and_drop(amount, picture.get(), &entered, &dropped);
    QVERIFY(entered && dropped);
    QCOMPARE(amount->text(), QString());
    QTRY_COMPARE(boxes.seen.size(), 1);

    const auto text_file = urls_data({ QStringLiteral("file:///tmp/notes.txt") });
    // A text edit receives its drags through the viewport, so the events go there.
    drag_and_drop(note(dialog)->viewport(), text_file.get(), &entered, &dropped);
    // drag_and_drop() sends the drop even after a refused entry, so both refusals are tested.
    QVERIFY(!entered && !dropped);
    QCOMPARE(note(dialog)->toPlainText(), QString());
}

void TestCalcDialog::paste_outside_boxes_without_module()
{
    Host host;
    CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QApplication::clipboard()->setText(QStringLiteral("交强险 950 商业险 2000"));

    // Puts the keyboard on the window itself, away from the boxes, where a paste is meant for
    // recognition.
    dialog.setFocus();
    // With a null widget QTest sends the key to whatever has the focus. The cast picks the
    // overload for widgets.
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_V, Qt::ControlModifier);
    QTest::qWait(SAVE_DEBOUNCE_MS + 100);
    // Without the module, the text must neither reach a box nor cause a save.
    QVERIFY(host.saves.isEmpty());

    QApplication::clipboard()->setText(QStringLiteral("950"));
    box(dialog, "amount_qiang")->setFocus();
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_V, Qt::ControlModifier);
    // Inside a box the same keys are an ordinary paste.
    QCOMPARE(box(dialog, "amount_qiang")->text(), QStringLiteral("950"));
    // The pasted amount goes through the usual calculation; with no rate the rebate is 0.
    QCOMPARE(box(dialog, "comm_qiang")->text(), QStringLiteral("0"));
}

void TestCalcDialog::press_outside_boxes_takes_focus_and_tidies()
{
    CalcDialog dialog;
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QLineEdit* amount = box(dialog, "amount_shangye");
    amount->setFocus();
    QVERIFY(amount->hasFocus());
    type(amount, QStringLiteral("1,000.0"));

    QTest::mouseClick(label(dialog, "caption"), Qt::LeftButton);
    QVERIFY(!amount->hasFocus());
    // A press on a label moves the focus to the window, which takes it away from the box.
    QCOMPARE(QApplication::focusWidget(), &dialog);
    // Losing the focus tidies the text, just as Return does.
    QCOMPARE(amount->text(), QStringLiteral("1000"));

    // A click into another box moves the focus there as usual.
    QTest::mouseClick(box(dialog, "rate_shangye"), Qt::LeftButton);
    QVERIFY(box(dialog, "rate_shangye")->hasFocus());
}

void TestCalcDialog::spinner_finishes_then_closes()
{
    CalcDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.start_spinner();
    // A QPointer turns null when its object is deleted, which lets the test see that the spinner
    // is really gone.
    QPointer<OcrSpinner> spinner = dialog.spinner();
    QVERIFY(spinner && spinner->isVisible());
    QCOMPARE(spinner->size(), QSize(SPINNER_WIDTH, SPINNER_HEIGHT));
    // Centred on the calculator, with two pixels allowed for rounding.
    QVERIFY((spinner->frameGeometry().center() - dialog.frameGeometry().center()).manhattanLength() <= 2);
    // The angle moves only while the event loop runs, which this wait takes care of.
    QTRY_VERIFY(spinner->angle() != 0);
    dialog.finish_spinner();
    QVERIFY(spinner->finished());
    const double frozen = spinner->seconds();
    // Sleeps without handling events: a time still measured by the clock would grow here, a
    // stopped one stays equal.
    QTest::qSleep(50);
    QCOMPARE(spinner->seconds(), frozen);
    // After finishing, the spinner stays for a moment and then deletes itself.
    QTRY_VERIFY_WITH_TIMEOUT(!spinner, 5000);

    // Closing at once leaves nothing behind.
    dialog.start_spinner();
    spinner = dialog.spinner();
    dialog.close_spinner();
    // The dialog lets go of it at once, while the object itself may be deleted a little later,
    // hence the wait that follows.
    QVERIFY(!dialog.spinner());
    QTRY_VERIFY(!spinner);
}

// Supplies main() with a QApplication. The moc output is included below the class because Q_OBJECT
// is used in a source file, not a header.
QTEST_MAIN(TestCalcDialog)
#include "test_calc_dialog.moc"
