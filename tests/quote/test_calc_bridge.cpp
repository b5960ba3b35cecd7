/*
 * Checks what passes between the rows of a quote and the calculator. The first tests feed JSON
 * straight to the conversions between the stored form, with commission, red_packet, mode and meta,
 * and the calculator's form, with comm, a red row, tax and identity lines in the note. The later
 * ones open a window on a saved document, let the bridge open the calculator for a row and a side,
 * and read the result from the model or the data file. The two sides of a row share amounts, red
 * packet, note and mode but keep their own rates, so several checks look at what one side's save
 * does to the other.
 */
#include "quote/calc_bridge.h"
#include "support_desktop.h"
#include "support_quote.h"
#include "support_quote_window.h"
#include "support_window.h"

#include "quote/header_strip.h"
#include "quote/quote_model.h"
#include "quote/quote_view.h"
#include "quote/quote_window.h"
#include "quote/sync_worker.h"

#include <QLabel>
#include <QLineEdit>
#include <QScreen>

#include <cmath>
#include <QPlainTextEdit>

using namespace quote;
using test_support::dq;
using test_support::read_file;
using test_support::u8;

namespace {

// value() throws on text that does not parse, so a slip in the test data cannot pass as empty
// JSON.
ordered_json js(const QByteArray& text)
{
    return storage::parse_json_bytes(text).value();
}

// Reads the row from the file, past the window's own copy. The row must exist, as the index is not
// checked; a file that does not parse gives a null value.
ordered_json disk_row(const QString& dir, int row)
{
    const auto doc = storage::parse_json_bytes(read_file(doc_data_file(dir)));
    return doc ? (*doc)["rows"][size_t(row)] : ordered_json();
}

QString text(const ordered_json& v)
{
    return storage::from_json_string(v);
}

} // namespace

// Each test has a new fixture for its folders and at most one window, which cleanup deletes.
class TestCalcBridge : public QObject {
    Q_OBJECT

    std::unique_ptr<DesktopFixture> m_fx;
    // Becomes null if the window is deleted during a test, and deleting null in cleanup then does
    // nothing.
    QPointer<QuoteWindow> m_window;

    // Saves the document under the folder name it carries and opens a window on it. Use it once
    // per test, since cleanup deletes just the window held last.
    QuoteWindow* open(const QuoteDocument& doc)
    {
        const QString dir = m_fx->doc_path(QString::fromStdString(doc["folder"].get<std::string>()));
        // The window is given a folder and not a document, so the file has to be there first.
        save_doc(dir, doc);
        m_window = new QuoteWindow(dir);
        m_window->show();
        m_window->activateWindow();
        // Typing needs the active window; failing to get it is a warning here, as several tests do
        // not type.
        if (!QTest::qWaitForWindowActive(m_window))
            qWarning("window not active");
        return m_window;
    }

    // Enters an amount by key presses, as a user would, so the calculator reacts as it does to
    // typing. The field is found by its object name, such as amount_qiang.
    static void type_amount(calc::CalcDialog* dialog, const char* key, const QString& value)
    {
        auto* box = dialog->findChild<QLineEdit*>(QStringLiteral("amount_") + QLatin1String(key));
        // On failure this leaves the helper alone: the test is marked failed, but its caller runs
        // on.
        QVERIFY(box);
        box->setFocus();
        // Selecting the old text first makes the typed value replace it.
        box->selectAll();
        QTest::keyClicks(box, value);
    }

private slots:
    void init() { m_fx = std::make_unique<DesktopFixture>(); }

    void cleanup()
    {
        // The window goes first, so that work it starts on closing is waited for too; the fixture
        // with the folders comes down last.
        delete m_window.data();
        QVERIFY(wait_serial_idle(10000));
        m_fx.reset();
    }

    // ---- conversions

    void notes_split_into_identity_and_free_text_data()
    {
        // A note goes in; the identity found at its head and the text left over come out.
        QTest::addColumn<QString>("note");
        QTest::addColumn<QByteArray>("meta");
        QTest::addColumn<QString>("free");
        QTest::newRow("identity then text")
            << u8("保险公司：平安\n车牌号：粤B1\n好客户") << dq("{'company': '平安', 'plate': '粤B1'}") << u8("好客户");
        // The ASCII colon works like the full-width one, and blanks around label and value are
        // dropped.
        QTest::newRow("ascii colon and blanks") << u8("  车主: 张三  \n下面") << dq("{'owner': '张三'}") << u8("下面");
        // Identity is read only until the first line of other text; after that a label is ordinary
        // text.
        QTest::newRow("identity below text stays text")
            << u8("说明\n车主：张三") << QByteArray("{}") << u8("说明\n车主：张三");
        // The second 车主 line is dropped from the text as well, not left there as a remark.
        QTest::newRow("first value wins") << u8("车主：甲\n车主：乙\nx") << dq("{'owner': '甲'}") << "x";
        // A label without a value gives no key and leaves the text too; blank lines around the
        // remark go.
        QTest::newRow("empty values and line breaks")
            << u8("保险公司：\n车主：张\n\n\n备注\n\n") << dq("{'owner': '张'}") << u8("备注");
        // The line is split at its first colon, so later ones belong to the value.
        QTest::newRow("colon inside a value") << u8("车牌号：粤B:12") << dq("{'plate': '粤B:12'}") << "";
        QTest::newRow("no identity") << u8("\n只有备注\n第二行") << QByteArray("{}") << u8("只有备注\n第二行");
    }

    void notes_split_into_identity_and_free_text()
    {
        QFETCH(QString, note);
        QFETCH(QByteArray, meta);
        QFETCH(QString, free);
        const MetaNote split = split_meta_note(note);
        QCOMPARE_JSON(split.meta, js(meta));
        QCOMPARE(split.note, free);
    }

    void stored_form_to_calculator_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("state");
        // The mapping in full: commission becomes comm, red_packet the amount of a red row, mode
        // becomes tax, and meta turns into lines ahead of the note.
        QTest::newRow("meta and a one-line note")
            << dq("{'rows': {'qiang': {'amount': '950', 'rate': '4', 'commission': '38', 'manual': false}},"
                  " 'red_packet': '50', 'note': '好客户', 'mode': '扣税', 'meta': {'company': '平安', 'plate': '粤B1'}}")
            << dq("{'tax': '扣税', 'rows': {'qiang': {'amount': '950', 'rate': '4', 'comm': '38', 'manual': false},"
                  " 'red': {'amount': '50'}}, 'note': '保险公司：平安\\n车牌号：粤B1\\n好客户'}");
        // Values of the wrong kind are made usable: 3800 becomes text, 1 becomes true, a row that
        // is no map becomes a blank row, null an empty amount, and an unknown mode 不扣税.
        QTest::newRow("numbers, flags and a bad mode")
            << dq("{'rows': {'shangye': {'amount': 3800, 'manual': 1}, 'feiche': 'x'}, 'red_packet': null, 'mode': '?'}")
            << dq("{'tax': '不扣税', 'rows': {'shangye': {'amount': '3800', 'rate': '', 'comm': '', 'manual': true},"
                  " 'feiche': {'amount': '', 'rate': '', 'comm': '', 'manual': false}, 'red': {'amount': ''}}, 'note': ''}");
        // Anything but a map opens as an empty calculator and not as an error.
        QTest::newRow("not a map") << QByteArray("[1]")
                                   << dq("{'tax': '不扣税', 'rows': {'red': {'amount': ''}}, 'note': ''}");
    }

    void stored_form_to_calculator()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, state);
        QCOMPARE_JSON(tk_calc_to_qt(js(stored)), js(state));
    }

    void calculator_to_stored_form_data()
    {
        // `old` is the stored form being replaced; it supplies what the calculator's state does
        // not tell.
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<QByteArray>("old");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("identity lines become meta")
            << dq("{'tax': '扣税', 'rows': {'qiang': {'amount': '950', 'rate': '4', 'comm': '38', 'manual': false},"
                  " 'red': {'amount': '50'}}, 'note': '保险公司：平安\\n车牌号：粤B1\\n好客户'}")
            << QByteArray("{}")
            << dq("{'rows': {'qiang': {'amount': '950', 'rate': '4', 'commission': '38', 'manual': false}},"
                  " 'red_packet': '50', 'note': '好客户', 'mode': '扣税', 'meta': {'company': '平安', 'plate': '粤B1'}}");
        // A note without identity lines does not erase the stored owner, while the mode is taken
        // from the calculator.
        QTest::newRow("deleted identity keeps the stored one")
            << dq("{'tax': '扣税', 'rows': {}, 'note': '只有备注'}") << dq("{'meta': {'owner': '张'}, 'mode': '不扣税'}")
            << dq("{'rows': {}, 'red_packet': '', 'note': '只有备注', 'mode': '扣税', 'meta': {'owner': '张'}}");
        // A rate of one blank still counts as empty and is stored as typed. The manual flag falls
        // to false, and the old 950 and 38 do not come back.
        QTest::newRow("a blank row is stored blank")
            << dq("{'tax': '不扣税', 'rows': {'qiang': {'amount': '', 'rate': ' ', 'comm': '', 'manual': true}}, 'note': ''}")
            << dq("{'rows': {'qiang': {'amount': '950', 'rate': '4', 'commission': '38', 'manual': true}}}")
            << dq("{'rows': {'qiang': {'amount': '', 'rate': ' ', 'commission': '', 'manual': false}},"
                  " 'red_packet': '', 'note': '', 'mode': '不扣税', 'meta': {}}");
        // The fallback is the stored mode 扣税, not the general default 不扣税.
        QTest::newRow("a bad tax takes the stored mode")
            << dq("{'tax': '?', 'rows': {}, 'note': ''}") << dq("{'mode': '扣税'}")
            << dq("{'rows': {}, 'red_packet': '', 'note': '', 'mode': '扣税', 'meta': {}}");
    }

    void calculator_to_stored_form()
    {
        QFETCH(QByteArray, state);
        QFETCH(QByteArray, old);
        QFETCH(QByteArray, stored);
        QCOMPARE_JSON(qt_calc_to_tk(js(state), js(old)), js(stored));
    }

    void an_unchanged_note_round_trips()
    {
        const ordered_json stored = js(dq("{'rows': {}, 'red_packet': '', 'note': '第一行\\n第二行', 'mode': '不扣税',"
                                          " 'meta': {'company': '平安', 'plate': '粤B1'}}"));
        // The identity lines put in front of the note on the way out must come off again on the
        // way back, or they would pile up with each opening.
        QCOMPARE_JSON(qt_calc_to_tk(tk_calc_to_qt(stored), stored), stored);
    }

    // ---- the two sides of a row

    void the_company_side_borrows_amounts_not_rates()
    {
        QuoteDocument doc = offers_doc(1);
        doc["rows"][0]["calc"] = js(dq("{'rows': {'qiang': {'amount': '950', 'rate': '4', 'commission': '38', 'manual': true}},"
                                       " 'red_packet': '5', 'note': 'n', 'mode': '扣税', 'meta': {}}"));
        // With no company state stored yet, the amount 950 is borrowed, but rate and commission
        // are blank and manual is false although the customer's is true.
        QCOMPARE_JSON(row_calc_state(doc, 0, "company"),
                      js(dq("{'rows': {'qiang': {'amount': '950', 'rate': '', 'commission': '', 'manual': false}},"
                            " 'red_packet': '5', 'note': 'n', 'mode': '扣税', 'meta': {}}")));
        // The company side stores no amounts. Its cheshui row has no customer counterpart, so that
        // amount must come out empty and the row must still appear.
        doc["rows"][0]["calc_company"] = js(dq("{'rows': {'qiang': {'rate': '3', 'commission': '28.5', 'manual': false},"
                                               " 'cheshui': {'rate': '1'}}}"));
        const ordered_json company = row_calc_state(doc, 0, "company");
        QCOMPARE(text(company["rows"]["qiang"]["rate"]), QStringLiteral("3"));
        QCOMPARE(text(company["rows"]["cheshui"]["amount"]), QString());
        QCOMPARE(text(company["rows"]["cheshui"]["rate"]), QStringLiteral("1"));
        QCOMPARE_JSON(row_calc_state(doc, 0, "customer"), doc["rows"][0]["calc"]);
        // A row past the end gives an empty object, so callers need not check the index first.
        QCOMPARE_JSON(row_calc_state(doc, 5, "customer"), ordered_json::object());
    }

    void each_side_saves_only_its_own_rates()
    {
        QuoteRow row = new_line();
        row["calc"] = js(dq("{'rows': {'qiang': {'amount': '950', 'rate': '4', 'commission': '38', 'manual': false}},"
                            " 'red_packet': '', 'note': '', 'mode': '不扣税', 'meta': {}}"));
        const ordered_json company = js(dq("{'tax': '扣税', 'rows': {'qiang': {'amount': '1000', 'rate': '3', 'comm': '30',"
                                           " 'manual': false}, 'red': {'amount': '8'}}, 'note': 'x'}"));
        // The company enters 1000 at 3, giving 30, over the customer's 950 at 4.
        store_calc_side(row, "company", company);
        // The shared part changed, the customer's rate stayed.
        QCOMPARE(text(row["calc"]["rows"]["qiang"]["amount"]), QStringLiteral("1000"));
        QCOMPARE(text(row["calc"]["rows"]["qiang"]["rate"]), QStringLiteral("4"));
        QCOMPARE(text(row["calc"]["red_packet"]), QStringLiteral("8"));
        QCOMPARE(text(row["calc"]["mode"]), u8("扣税"));
        // Amount, red packet, note and mode are left out here; they live once, in `calc`, so the
        // two sides cannot disagree on them.
        QCOMPARE_JSON(row["calc_company"],
                      js(dq("{'rows': {'qiang': {'rate': '3', 'commission': '30', 'manual': false}}}")));

        // A row cleared on the company side is cleared there, never filled with the customer's.
        const ordered_json cleared = js(dq("{'tax': '扣税', 'rows': {'qiang': {'amount': '', 'rate': '', 'comm': '',"
                                           " 'manual': true}, 'red': {'amount': ''}}, 'note': ''}"));
        store_calc_side(row, "company", cleared);
        // Empty is stored as empty. Were the keys dropped, a cleared rate could not be told from
        // one never entered.
        QCOMPARE_JSON(row["calc_company"]["rows"]["qiang"], js(dq("{'rate': '', 'commission': '', 'manual': false}")));
        // The amount is shared, so clearing it on the company side clears it for the customer too.
        QCOMPARE(text(row["calc"]["rows"]["qiang"]["amount"]), QString());

        const ordered_json customer = js(dq("{'tax': '不扣税', 'rows': {'cheshui': {'amount': '300', 'rate': '', 'comm': '',"
                                            " 'manual': false}}, 'note': ''}"));
        store_calc_side(row, "customer", customer);
        // The customer side is written whole and not merged: the qiang row from before is gone.
        QCOMPARE_JSON(row["calc"], qt_calc_to_tk(customer, ordered_json::object()));
        // Saving the customer side must leave the company's rates in the row.
        QVERIFY(row.contains("calc_company"));
        // The states come after the row's images, in the order first given.
        QStringList keys;
        // ordered_json keeps its keys in the order they were added, so this is the row's real key
        // order.
        for (const auto& [k, v] : row.items())
            keys << QString::fromStdString(k);
        QCOMPARE(keys.mid(keys.indexOf("quote_images")), (QStringList { "quote_images", "calc", "calc_company" }));
    }

    // ---- the bridge in a window

    void opening_again_raises_and_the_other_side_switches()
    {
        QuoteWindow* w = open(offers_doc(2));
        CalcBridge* bridge = inside(w).calc_bridge();
        bridge->open_calc(1, "customer");
        // A guarded pointer, so a calculator that was deleted fails the check and is not read.
        QPointer<calc::CalcDialog> dialog = bridge->dialog();
        QVERIFY(dialog && dialog->isVisible());
        // Without a parent the calculator is a window of its own and takes over no style sheet
        // from the quote window.
        QVERIFY(dialog->parent() == nullptr);
        QVERIFY(dialog->styleSheet().isEmpty());
        // Rows count from 0 in the code and from 1 on screen, so row 1 reads 第 2 行.
        QCOMPARE(dialog->target(), u8("填入第 2 行"));
        type_amount(dialog, "qiang", "950");

        bridge->open_calc(1, "customer");
        QCOMPARE(bridge->dialog(), dialog.data());
        QCOMPARE(dialog->mode(), QStringLiteral("customer"));
        // Nothing was saved by raising.
        QVERIFY(!inside(w).model()->row_at(1).contains("calc"));

        // Switching sides saves the side being left first, which is how the 950 typed above
        // reaches the row.
        bridge->open_calc(1, "company");
        QCOMPARE(bridge->dialog(), dialog.data());
        QCOMPARE(dialog->mode(), QStringLiteral("company"));
        QCOMPARE(text(inside(w).model()->row_at(1)["calc"]["rows"]["qiang"]["amount"]), QStringLiteral("950"));
        // The company side shows the shared amount with its own (blank) rate.
        QCOMPARE(dialog->findChild<QLineEdit*>("amount_qiang")->text(), QStringLiteral("950"));

        // A side name it does not know is taken as the customer side.
        bridge->open_calc(0, "nonsense");
        QCOMPARE(bridge->target()->row, 0);
        QCOMPARE(bridge->target()->side, QStringLiteral("customer"));
        QCOMPARE(dialog->target(), u8("填入第 1 行"));
        // Row 9 of a two-row document is ignored and the target stays as it was.
        bridge->open_calc(9, "customer");
        QCOMPARE(bridge->target()->row, 0);
    }

    void the_calculator_opens_beside_the_window_or_over_it()
    {
        QuoteWindow* w = open(offers_doc(1));
        w->resize(WINDOW_MIN_W, WINDOW_MIN_H);
        w->move(10, 20);
        // Lets the resize and move take effect before the calculator places itself by the window's
        // geometry.
        QApplication::processEvents();
        inside(w).calc_bridge()->open_calc(0, "customer");
        calc::CalcDialog* dialog = inside(w).calc_bridge()->dialog();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // The frame is measured next, and its size may settle only after the window has been
        // shown.
        QApplication::processEvents();
        const QRect win = w->frameGeometry();
        const QRect area = w->screen()->availableGeometry();
        const QSize size = dialog->frameGeometry().size();
        const int beside = win.x() + win.width() + 8;
        // For instance, a window at x 10 and 1000 wide gives 1018; a calculator 600 wide ends at
        // 1618, well inside a 1920 screen with its margin of 8.
        if (beside + size.width() <= area.right() - 8) {
            QCOMPARE(dialog->x(), beside);
        } else {
            // No room on the right: over the window, centred, kept inside the screen.
            const int centred = win.x() + int(std::floor((win.width() - size.width()) / 2.0));
            // The floor matters when the calculator is the wider one: 900 - 1001 halves to -50.5
            // and goes to -51, where integer division would give -50. The left margin then wins
            // over centring.
            QCOMPARE(dialog->x(), std::max(centred, area.left() + 8));
        }
        QVERIFY(dialog->y() >= area.top() + 8);
    }

    void the_target_follows_moved_rows_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("expected");
        // `to` is the index where the row ends up, not a gap between rows: from 2 to 5 gives 5.
        QTest::newRow("the target row itself") << 2 << 2 << 5 << 5;
        QTest::newRow("the target row up") << 4 << 4 << 1 << 1;
        // Row 0 leaves from above and rows 1 to 6 move up by one, so target 3 becomes 2.
        QTest::newRow("a row from above to below") << 3 << 0 << 6 << 2;
        // Row 5 arrives above and rows 0 to 4 move down by one, so target 3 becomes 4.
        QTest::newRow("a row from below to above") << 3 << 5 << 0 << 4;
        QTest::newRow("a move not past it") << 3 << 4 << 6 << 3;
    }

    void the_target_follows_moved_rows()
    {
        QFETCH(int, target);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, expected);
        QuoteWindow* w = open(offers_doc(7));
        inside(w).calc_bridge()->open_calc(target, "company");
        // The move goes through the model and not the bridge, which has to follow it by itself.
        QVERIFY(inside(w).model()->move_row_to(from, to));
        QCOMPARE(inside(w).calc_bridge()->target()->row, expected);
        QCOMPARE(inside(w).calc_bridge()->dialog()->target(), u8("填入第 %1 行").arg(expected + 1));
        // Channels are numbered from 1, so the row that was target 3 carries c4; this proves the
        // index still means the same offer.
        QCOMPARE(text(inside(w).model()->row_at(expected)["channel"]), QStringLiteral("c%1").arg(target + 1));
    }

    void deleting_rows_moves_or_drops_the_target()
    {
        QuoteWindow* w = open(offers_doc(3));
        CalcBridge* bridge = inside(w).calc_bridge();
        bridge->open_calc(2, "customer");
        {
            // The answer must be waiting before delete_row asks, as the question holds that call.
            BoxAnswer yes(u8("确定"));
            w->delete_row(1);
        }
        // Row 1 went from above the target, so 2 becomes 1.
        QCOMPARE(bridge->target()->row, 1);
        QCOMPARE(bridge->dialog()->target(), u8("填入第 2 行"));

        QPointer<calc::CalcDialog> dialog = bridge->dialog();
        // Leaves something unsaved in the calculator just before its row is deleted.
        type_amount(dialog, "qiang", "777");
        {
            BoxAnswer yes(u8("确定"));
            w->delete_row(1);
        }
        QVERIFY(!bridge->target());
        // Waits, as the calculator may be deleted only once the event loop runs again.
        QTRY_VERIFY(dialog.isNull());
        // The calculator's close saved into no row.
        QCOMPARE(inside(w).model()->rowCount(), 1);
        // The 777 typed for the deleted row must not land in the row that is left.
        QVERIFY(!inside(w).model()->row_at(0).contains("calc"));
    }

    void a_fill_in_writes_the_row_data()
    {
        QTest::addColumn<double>("premium");
        QTest::addColumn<double>("commission");
        QTest::addColumn<QString>("side");
        QTest::addColumn<QString>("quote");
        QTest::addColumn<QString>("discount");
        QTest::addColumn<QString>("company_discount");
        // The customer's commission goes to `discount`, with money written in two decimals and
        // thousands separators.
        QTest::newRow("customer side") << 1234.56 << 300.0 << "customer" << "1,234.56" << "300.00" << "";
        // The same figure from the company side goes to `company_discount` and leaves `discount`
        // empty.
        QTest::newRow("company side") << 5000.0 << 812.5 << "company" << "5,000.00" << "" << "812.50";
        // A commission below zero is written as 0.00, not as a negative discount.
        QTest::newRow("negative commission") << 1000.0 << -20.0 << "customer" << "1,000.00" << "0.00" << "";
        // Without a premium the commission of 50 is not written either, but the company name still
        // is.
        QTest::newRow("no premium writes no money") << 0.0 << 50.0 << "customer" << "" << "" << "";
    }

    void a_fill_in_writes_the_row()
    {
        QFETCH(double, premium);
        QFETCH(double, commission);
        QFETCH(QString, side);
        QFETCH(QString, quote);
        QFETCH(QString, discount);
        QFETCH(QString, company_discount);
        QuoteWindow* w = open(offers_doc(2));
        inside(w).calc_bridge()->open_calc(1, side);
        calc::FillPayload payload;
        payload.total_premium = premium;
        payload.total_commission = commission;
        // The blanks around the name must be gone in the row.
        payload.company = QStringLiteral(" 平安 ");
        QVERIFY(inside(w).calc_bridge()->apply_fill(side, payload));
        // Nothing here calls save: the fill-in itself has to bring the row to disk.
        const ordered_json row = disk_row(w->doc_path(), 1);
        QCOMPARE(text(row["company"]), u8("平安"));
        QCOMPARE(text(row["quote"]), quote);
        QCOMPARE(text(row["discount"]), discount);
        QCOMPARE(text(row["company_discount"]), company_discount);
        // Compared with the model's own text, so this checks that the net was saved, not how it is
        // worked out.
        QCOMPARE(text(row["net"]), inside(w).model()->text(1, "net"));
        QCOMPARE(text(disk_row(w->doc_path(), 0)["company"]), QString());
    }

    void owner_and_plate_changes_are_confirmed_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("written");
        QTest::newRow("confirmed") << u8("确定") << true;
        QTest::newRow("refused") << u8("取消") << false;
    }

    void owner_and_plate_changes_are_confirmed()
    {
        QFETCH(QString, answer);
        QFETCH(bool, written);
        QuoteDocument doc = offers_doc(1);
        doc["owner"] = "张";
        // The folder name matches date and owner, so a rename seen below comes from the fill-in.
        doc["folder"] = "2026-11-10-张";
        QuoteWindow* w = open(doc);
        // Kept from before, since a confirmed change of owner or plate renames the folder.
        const QString dir = w->doc_path();
        inside(w).calc_bridge()->open_calc(0, "customer");
        calc::CalcDialog* dialog = inside(w).calc_bridge()->dialog();
        type_amount(dialog, "qiang", "1000");
        auto* note = dialog->findChild<QPlainTextEdit*>();
        QVERIFY(note);
        note->setPlainText(u8("车主：李四\n车牌号：粤B9"));
        BoxAnswer box(answer);
        dialog->fill_in();
        QCOMPARE(box.title(), u8("车主 / 车牌号有变化"));
        // Both changes are asked in one box, and a value that was empty is shown as （空）.
        QCOMPARE(box.text(), u8("车主由 张 变为 李四\n车牌号由 （空） 变为 粤B9\n\n点「确定」才填入，点「取消」不填入。"));
        // The flash stands for a fill-in that took place, so a refusal must not show it.
        QCOMPARE(dialog->is_flashing(), written);
        QCOMPARE(inside(w).header()->edit("owner")->text(), written ? u8("李四") : u8("张"));
        QCOMPARE(text(inside(w).model()->row_at(0)["quote"]), written ? QStringLiteral("1,000.00") : QString());
        if (written) {
            QCOMPARE(text(disk_row(w->doc_path(), 0)["quote"]), QStringLiteral("1,000.00"));
            // Folder names run date, owner, plate; the plate is new, so it is added at the end.
            QCOMPARE(QFileInfo(w->doc_path()).fileName(), u8("2026-11-10-李四-粤B9"));
        } else {
            // After a refusal the document is still in its old folder, and its quote is still
            // empty.
            QCOMPARE(text(disk_row(dir, 0)["quote"]), QString());
        }
    }

    // A document that only shows: the calculator says so before anyone types,
    // and 填 入 writes nothing and does not flash.
    void a_read_only_document_takes_no_fill_in()
    {
        const QString dir = m_fx->doc_path(QStringLiteral("broken"));
        test_support::write_file(doc_data_file(dir), "{ not json");
        // Not opened through open(), which would save a good document over the broken one.
        m_window = new QuoteWindow(dir);
        m_window->show();
        QVERIFY(m_window->read_only());
        // The notice may appear some time after the window, so the test waits for it.
        QTRY_COMPARE(visible_named(QStringLiteral("quoteReadOnly")), 1);
        close_named(QStringLiteral("quoteReadOnly"));
        if (inside(m_window).model()->rowCount() == 0)
            QSKIP("a document that does not read shows no row to open the calculator on");
        inside(m_window).calc_bridge()->open_calc(0, "customer");
        calc::CalcDialog* dialog = inside(m_window).calc_bridge()->dialog();
        QVERIFY(dialog);
        auto* status = dialog->findChild<QLabel*>(QStringLiteral("status"));
        // Prints the status text on failure, so that a changed wording can be read from the log.
        QVERIFY2(status->text().contains(u8("只能看")), qPrintable(status->text()));
        type_amount(dialog, "qiang", "1000");
        BoxAnswer box(QString {});
        dialog->fill_in();
        QCOMPARE(box.title(), u8("填不进去"));
        QVERIFY(!dialog->is_flashing());
        QCOMPARE(text(inside(m_window).model()->row_at(0)["quote"]), QString());
        // The unreadable file must keep its exact bytes, as they may be all that is left of the
        // user's document.
        QCOMPARE(read_file(doc_data_file(dir)), QByteArray("{ not json"));
    }
};

QTEST_MAIN(TestCalcBridge)
#include "test_calc_bridge.moc"
