/*
 * Drives the hiding of private parts under Alt at three levels: the painted tick box alone, the
 * watch on a plain window with two inputs, and a quote window with columns, header blocks and
 * saved ticks. One global modifier value stands in for the keyboard; the watch polls it through an
 * installed source, so a test calls hold_alt and then waits for the poll to notice. Key events
 * sent by QTest carry their own modifiers and leave that value alone, which keeps the poll and a
 * single key event apart. The source is installed before the first test, the value is cleared
 * before each test, and the source is emptied after the last.
 */
#include "quote/alt_view.h"
#include "support_extras.h"
#include "support_quote.h"
#include "support_quote_window.h"
#include "support_window.h"

#include "quote/header_strip.h"
#include "quote/quote_model.h"
#include "quote/quote_view.h"
#include "quote/quote_window.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

using namespace quote;
using test_support::u8;

namespace {

// The keyboard as the watch sees it.
Qt::KeyboardModifiers g_modifiers = Qt::NoModifier;

// Changes what the source reports and sends no key event, so the effect shows at a later poll;
// callers wait with a timeout.
void hold_alt(bool held)
{
    g_modifiers = held ? Qt::AltModifier : Qt::NoModifier;
}

// Coordinates are cut to whole pixels: 0.44 * 13 = 5.72 reads column 5.
QColor pixel(const QImage& image, double x, double y)
{
    return image.pixelColor(int(x), int(y));
}

// Lightness runs from 0 to 255; a split in the middle accepts a tick whose edge is smoothed.
bool is_dark(const QColor& c)
{
    return c.lightness() < 128;
}

// A window with an input, and what the watch told it.
struct Watched {
    // Stands before the watch, which takes its address. Members are destroyed in reverse order, so
    // the watch goes while the window still exists.
    QWidget window;
    QLineEdit* edit = new QLineEdit;
    QPlainTextEdit* note = new QPlainTextEdit;
    // One entry per callback, so a repeated call shows up as well as a wrong one. It must precede
    // the watch, whose callback appends to it.
    QList<bool> applied;
    AltWatch watch { &window, [this](bool hidden) { applied << hidden; } };

    Watched()
    {
        auto* layout = new QVBoxLayout(&window);
        // The layout gives both inputs to the window, which then deletes them.
        layout->addWidget(edit);
        layout->addWidget(note);
        window.show();
        window.activateWindow();
        (void)QTest::qWaitForWindowActive(&window);
        // Focus sits in an input before the watch starts, so finding it on the window later is the
        // watch's doing.
        edit->setFocus();
        watch.start();
    }
};

} // namespace

class TestAltView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        set_modifier_source([] { return g_modifiers; });
    }

    void init()
    {
        // Some tests end with Alt still held; without this the next one would start hidden.
        hold_alt(false);
    }

    void cleanupTestCase()
    {
        set_modifier_source({});
    }

    // ---- the tick box

    void tick_box_measures_paints_and_never_takes_focus()
    {
        BarCheck check(u8("利润"));
        QCOMPARE(check.sizeHint().width(), 13 + 4 + check.fontMetrics().horizontalAdvance(u8("利润")) + 2);
        QCOMPARE(check.focusPolicy(), Qt::NoFocus);
        QCOMPARE(check.font().pointSize(), 9);
        check.resize(check.sizeHint());
        // Top edge of the centred box. Integer division drops the half: 3 spare pixels give 1.
        const int top = (check.height() - BarCheck::SIDE) / 2;

        check.setChecked(false);
        QImage plain = check.grab().toImage();
        QCOMPARE(pixel(plain, 0, top + 6), QColor(QLatin1String(BAR_BOX_LINE)));
        // Column 5, row top + 9 (0.74 * 13 - 0.5 = 9.12): plain fill here when unticked, and part
        // of the tick when ticked.
        QCOMPARE(pixel(plain, 0.44 * 13, top + 0.74 * 13 - 0.5), QColor(QLatin1String(BAR_BOX_FILL)));

        check.setChecked(true);
        QImage ticked = check.grab().toImage();
        QVERIFY(is_dark(pixel(ticked, 0.44 * 13, top + 0.74 * 13 - 0.5)));
        QCOMPARE(pixel(ticked, 0, top + 6), QColor(QLatin1String(BAR_BOX_LINE)));

        // The text is part of the button: a click on it toggles too.
        QTest::mouseClick(&check, Qt::LeftButton, Qt::NoModifier, QPoint(check.width() - 3, check.height() / 2));
        QVERIFY(!check.isChecked());
    }

    // ---- the watch

    void alt_held_hides_within_a_tick_and_released_shows_again()
    {
        Watched w;
        QTest::qWait(3 * ALT_POLL_MS);
        // Three poll periods have passed, so the watch reports changes, not every reading.
        QVERIFY(w.applied.isEmpty()); // nothing changes, nothing applied
        hold_alt(true);
        QTRY_COMPARE_WITH_TIMEOUT(w.applied, QList<bool> { true }, 1000);
        QVERIFY(w.watch.hidden());
        QCOMPARE(QApplication::focusWidget(), &w.window);
        hold_alt(false);
        // The inner brackets keep the comma in the braces from splitting the macro's arguments.
        QTRY_COMPARE_WITH_TIMEOUT(w.applied, (QList<bool> { true, false }), 1000);
        QVERIFY(!w.watch.hidden());
    }

    void typing_is_kept_out_of_the_inputs_while_hidden()
    {
        Watched w;
        w.edit->setText(QStringLiteral("ab"));
        hold_alt(true);
        QTRY_VERIFY_WITH_TIMEOUT(w.watch.hidden(), 1000);
        // Focus is put back on purpose: the keys must be stopped by the watch, not merely by focus
        // being elsewhere.
        w.edit->setFocus();
        QTest::keyClicks(w.edit, QStringLiteral("x 1;"));
        QTest::keyClicks(w.note, QStringLiteral("yz"));
        QCOMPARE(w.edit->text(), QStringLiteral("ab"));
        QCOMPARE(w.note->toPlainText(), QString());
        // Keys that type nothing still work.
        QTest::keyClick(w.edit, Qt::Key_Left);
        // setText left the cursor at 2, so Left brings it to 1.
        QCOMPARE(w.edit->cursorPosition(), 1);

        hold_alt(false);
        QTRY_VERIFY_WITH_TIMEOUT(!w.watch.hidden(), 1000);
        QTest::keyClicks(w.edit, QStringLiteral("c"));
        // The cursor is still at 1, so the c lands between a and b.
        QCOMPARE(w.edit->text(), QStringLiteral("acb"));
    }

    void a_key_that_comes_with_alt_is_kept_out_before_the_tick()
    {
        Watched w;
        // The polled value stays without Alt here; only the event says Alt, so the filter has to
        // judge the event itself.
        QTest::keyClick(w.edit, Qt::Key_Q, Qt::AltModifier);
        QTest::keyClick(w.edit, Qt::Key_Alt, Qt::AltModifier);
        QCOMPARE(w.edit->text(), QString());
        QVERIFY(!w.watch.hidden());
    }

    void only_the_windows_own_inputs_are_guarded()
    {
        Watched w;
        QDialog dialog(&w.window); // its own dialogs belong to it
        auto* own = new QLineEdit(&dialog);
        QWidget other; // another window does not
        auto* foreign = new QLineEdit(&other);
        // An Alt press is kept from the window's own widgets only.
        QKeyEvent alt(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
        // Called through QObject, where eventFilter is public, whatever access the watch gives its
        // override. True means the event is swallowed.
        QObject& filter = w.watch;
        QVERIFY(filter.eventFilter(own, &alt));
        QVERIFY(!filter.eventFilter(foreign, &alt));

        hold_alt(true);
        QTRY_VERIFY_WITH_TIMEOUT(w.watch.hidden(), 1000);
        QTest::keyClicks(own, QStringLiteral("a"));
        QTest::keyClicks(foreign, QStringLiteral("a"));
        QCOMPARE(own->text(), QString());
        QCOMPARE(foreign->text(), QStringLiteral("a"));
    }

    void a_stopped_watch_reads_nothing_and_guards_nothing()
    {
        Watched w;
        w.watch.stop();
        hold_alt(true);
        QTest::qWait(3 * ALT_POLL_MS);
        QVERIFY(w.applied.isEmpty());
        QTest::keyClick(w.edit, Qt::Key_Q, Qt::AltModifier);
        // The input itself takes Alt+Q as a q, which shows that the watch is what keeps it out
        // while running.
        QCOMPARE(w.edit->text(), QStringLiteral("q"));
    }

    // ---- in the quote window

    void the_window_hides_the_ticked_parts_while_alt_is_held()
    {
        WindowBench bench;
        QuoteWindow* w = bench.open(offers_doc(2));
        QuoteView* view = inside(w).view();
        QWidget* customer = inside(w).header()->blocks().value(QStringLiteral("customer")).block;
        // One part is left unticked as the counter-check: its column must stay.
        inside(w).privacy_tick(QStringLiteral("profit"))->setChecked(false);
        const int remark = view->columnWidth(VCOL("remark"));
        inside(w).header()->edit(QStringLiteral("owner"))->setFocus();

        hold_alt(true);
        QTRY_VERIFY_WITH_TIMEOUT(inside(w).alt_watch()->hidden(), 1000);
        for (const char* key : { "channel", "done", "company_discount" })
            QVERIFY2(view->isColumnHidden(VCOL(key)), key);
        QVERIFY(!view->isColumnHidden(VCOL("profit"))); // unticked: stays
        QVERIFY(!customer->isVisible());
        QVERIFY(inside(w).header()->blocks().value(QStringLiteral("owner")).block->isVisible());
        // The tick boxes go as a group, including the one for the unticked part.
        for (const char* key : { "customer", "channel", "done", "company_discount", "profit" })
            QVERIFY2(!inside(w).privacy_tick(QLatin1String(key))->isVisible(), key);
        // The remark column takes up width that the hidden columns leave.
        QVERIFY(view->columnWidth(VCOL("remark")) > remark);
        QCOMPARE(QApplication::focusWidget(), w);
        // The owner block is still visible, yet typing into it must not reach the document.
        QTest::keyClicks(inside(w).header()->edit(QStringLiteral("owner")), QStringLiteral("x"));
        QCOMPARE_JSON(inside(w).doc()["owner"], ordered_json(""));

        hold_alt(false);
        QTRY_VERIFY_WITH_TIMEOUT(!inside(w).alt_watch()->hidden(), 1000);
        QVERIFY(!view->isColumnHidden(VCOL("channel")));
        QVERIFY(customer->isVisible());
        QVERIFY(inside(w).privacy_tick(QStringLiteral("profit"))->isVisible());
        // The exact old width must return, or columns would drift with each press of Alt.
        QCOMPARE(view->columnWidth(VCOL("remark")), remark);
    }

    void ticks_are_saved_and_restored_with_the_document()
    {
        WindowBench bench;
        QuoteWindow* w = bench.open(offers_doc(1));
        const QString dir = w->doc_path();
        inside(w).privacy_tick(QStringLiteral("channel"))->setChecked(false);
        QVERIFY(w->save_now());
        QCOMPARE_JSON(load_ui(dir)["privacy"]["channel"], ordered_json(false));
        // Ticks nobody touched are written too, as true.
        QCOMPARE_JSON(load_ui(dir)["privacy"]["profit"], ordered_json(true));
        w->close();

        QuoteWindow* again = bench.open_dir(dir);
        QVERIFY(!inside(again).privacy_tick(QStringLiteral("channel"))->isChecked());
        QVERIFY(inside(again).privacy_tick(QStringLiteral("customer"))->isChecked());
        hold_alt(true);
        QTRY_VERIFY_WITH_TIMEOUT(inside(again).alt_watch()->hidden(), 1000);
        // The restored tick has to steer the hiding, not just show in its box.
        QVERIFY(!inside(again).view()->isColumnHidden(VCOL("channel")));
        QVERIFY(inside(again).view()->isColumnHidden(VCOL("done")));
    }
};

QTEST_MAIN(TestAltView)
#include "test_alt_view.moc"
