// Renders the calculator into PNG files, for a person to look at:
//   calc_helper_calc_shots <folder>
// Both sides, the extra rows, a hand-edited row, the fill flash, the spinner,
// amounts too large to show or to compute, the read-only and partial-read
// notices, and (on a real display, e.g. under xvfb-run) the calculator and its
// rules editor opened at the corner of the screen.

#include "calc/calc_dialog.h"
#include "calc/ocr_rules_editor.h"
#include "support_shots.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>

#include <cstdio>

namespace {

// Absolute path of the output folder. main sets it before the first picture; both shoot and the
// screen grab near the end build on it.
QString g_out;

bool shoot(QWidget& window, const QString& name)
{
    return test_support::shoot(window, g_out, name);
}

// Types like a user: the old text is selected so that the new one replaces it, and Return ends the
// entry. `box` must be the object name of an existing QLineEdit, and `text` must stay within
// Latin-1, because keyClicks turns each character into a key through its Latin-1 code.
void type_into(calc::CalcDialog& dialog, const char* box, const QString& text)
{
    auto* edit = dialog.findChild<QLineEdit*>(QString::fromLatin1(box));
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

} // namespace

int main(int argc, char** argv)
{
    // QApplication takes the options it knows, such as -platform, out of argc and argv, so the
    // check below counts only what is left for this program.
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder for the PNG files>\n", argv[0]);
        return 2;
    }
    g_out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(g_out);
    // Gathered with &=, which does not short-circuit: after a failed picture the later ones are
    // still taken, and the exit code becomes 1.
    bool ok = true;

    // Stands in for the saved calculator states, keyed by side. The lambdas hold it by reference
    // and every dialog below shares it, so it must outlive them, and what one block saves can be
    // loaded in the next. A side never saved loads as an empty object.
    calc::SideStates stored;
    auto load = [&](const QString& side) { return stored.count(side) ? stored[side] : calc::CalcState::object(); };
    auto save = [&](const QString& side, const calc::CalcState& state) { stored[side] = state; };

    {
        calc::CalcDialog dialog(nullptr, QStringLiteral("customer"), load, save);
        dialog.set_target(QStringLiteral("填入第 3 行"));
        ok &= shoot(dialog, QStringLiteral("calc-customer-empty.png"));

        type_into(dialog, "amount_qiang", QStringLiteral("950"));
        type_into(dialog, "rate_qiang", QStringLiteral("4"));
        type_into(dialog, "amount_cheshui", QStringLiteral("300"));
        type_into(dialog, "amount_shangye", QStringLiteral("2,000"));
        type_into(dialog, "rate_shangye", QStringLiteral("30"));
        // Typed after the amount and rate of the same row, so this figure is the last one entered
        // there.
        type_into(dialog, "comm_shangye", QStringLiteral("560"));
        type_into(dialog, "amount_red", QStringLiteral("100"));
        dialog.set_tax_mode(QStringLiteral("扣税"));
        dialog.findChild<QPlainTextEdit*>(QStringLiteral("note"))
            ->setPlainText(QStringLiteral("保险公司：人保\n车主：张三\n车牌号：粤B12345\n下周三前回款"));
        // Takes the focus off the input boxes, so that no text cursor shows in the picture.
        dialog.setFocus();
        ok &= shoot(dialog, QStringLiteral("calc-customer-manual-deduct.png"));

        // The flash lasts from fill_in until unflash, so the picture has to be taken between the
        // two.
        dialog.fill_in();
        ok &= shoot(dialog, QStringLiteral("calc-customer-flash.png"));
        dialog.unflash();
        dialog.hide();
    }

    {
        calc::CalcDialog dialog(nullptr, QStringLiteral("company"), load, save);
        dialog.set_target(QStringLiteral("填入 3 行"));
        ok &= shoot(dialog, QStringLiteral("calc-company-borrowed.png"));

        calc::QuoteFill fill;
        fill.amounts = { { QStringLiteral("qiang"), QStringLiteral("855") },
                         { QStringLiteral("shangye"), QStringLiteral("3,120.50") } };
        fill.extras = { QStringLiteral("199"), QStringLiteral("88") };
        fill.company = QStringLiteral("平安");
        fill.owner = QStringLiteral("李四");
        fill.plate = QStringLiteral("粤A88888");
        fill.rates = { { QStringLiteral("qiang"), QStringLiteral("4") } };
        fill.rebates = { { QStringLiteral("shangye"), QStringLiteral("900") } };
        dialog.apply_fill(fill);
        dialog.setFocus();
        ok &= shoot(dialog, QStringLiteral("calc-company-extra-rows.png"));

        dialog.start_spinner();
        // Runs the event loop while waiting, so timers and repaints go on; a plain sleep would
        // hold them up.
        QTest::qWait(500);
        ok &= shoot(*dialog.spinner(), QStringLiteral("calc-spinner-running.png"));
        dialog.finish_spinner();
        ok &= shoot(*dialog.spinner(), QStringLiteral("calc-spinner-finished.png"));
        dialog.close_spinner();

        dialog.clear_row(QStringLiteral("feiche2"));
        dialog.clear_row(QStringLiteral("feiche3"));
        ok &= shoot(dialog, QStringLiteral("calc-company-extra-cleared.png"));
        dialog.hide();
    }
    {
        calc::CalcDialog dialog(nullptr, QStringLiteral("customer"), load, save);
        dialog.set_target(QStringLiteral("填入第 4 行"));
        // The first dialog used the same side, so its saved entries may have been loaded; the
        // overflow pictures start from cleared rows.
        dialog.clear_all();
        // Fourteen whole digits, two more than MONEY_WHOLE_DIGITS allows.
        type_into(dialog, "amount_qiang", QStringLiteral("12345678901234"));
        type_into(dialog, "rate_qiang", QStringLiteral("4"));
        dialog.setFocus();
        ok &= shoot(dialog, QStringLiteral("calc-overflow-long-amount.png"));
        // Still a finite double, as the largest is about 1.8e308, but 30 times it is not; the rate
        // of 30 typed next brings that case up.
        type_into(dialog, "amount_shangye", QStringLiteral("1e308"));
        dialog.setFocus();
        ok &= shoot(dialog, QStringLiteral("calc-overflow-1e308.png"));
        type_into(dialog, "rate_shangye", QStringLiteral("30"));
        dialog.setFocus();
        ok &= shoot(dialog, QStringLiteral("calc-overflow-refused.png"));
        dialog.clear_all();

        {
            auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("amount_shangye"));
            edit->setFocus();
            // 元 has no Latin-1 code, so type_into cannot enter it. Each character is sent as the
            // text of a key event instead.
            for (const QChar c : QStringLiteral("300元"))
                QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::keyClick(edit, Qt::Key_Return);
        }
        type_into(dialog, "rate_shangye", QStringLiteral("30"));
        dialog.setFocus();
        ok &= shoot(dialog, QStringLiteral("calc-unreadable-kept.png"));
        dialog.clear_all();

        dialog.set_fill_block(QStringLiteral("和主账号断开了，只能看：算好的数填不进表格，先在主窗口点「刷新」接上"));
        dialog.setFocus();
        ok &= shoot(dialog, QStringLiteral("calc-read-only.png"));
        dialog.set_fill_block(QString());

        calc::QuoteFill fill;
        fill.amounts = { { QStringLiteral("qiang"), QStringLiteral("950.00") },
                         { QStringLiteral("cheshui"), QStringLiteral("360.00") } };
        // The two amounts add up to 1310.00, which leaves 5672.80 of this total unaccounted for:
        // the case of a quote read only in part.
        fill.total = QStringLiteral("6982.80");
        fill.owner = QStringLiteral("赵六");
        dialog.apply_fill(fill);
        dialog.setFocus();
        ok &= shoot(dialog, QStringLiteral("calc-partial-read.png"));

        // At the bottom-right corner: the calculator and its rules editor stay on the screen.
        const QRect area = dialog.screen()->availableGeometry();
        // Declared before the calculator that has it as parent, so it is destroyed after it. The
        // other way round, its destructor would delete a child that lives on the stack.
        QWidget owner;
        owner.setWindowTitle(QStringLiteral("主窗口"));
        owner.setGeometry(area.right() - 260, area.bottom() - 180, 240, 160);
        owner.show();
        calc::CalcDialog corner(&owner, QStringLiteral("company"), load, save);
        corner.show();
        if (!QTest::qWaitForWindowExposed(&corner))
            std::fprintf(stderr, "calculator not exposed\n");
        // Leaves room for only about 120 by 90 pixels of the window, so keep_on_screen has
        // something to correct before the editor opens beside it.
        corner.move(area.right() - 120, area.bottom() - 90);
        calc::keep_on_screen(corner);
        calc::RulesEditor* editor = calc::open_rule_editor(&corner);
        if (!QTest::qWaitForWindowExposed(editor))
            std::fprintf(stderr, "rules editor not exposed\n");
        QTest::qWait(300);
        const QImage screen = corner.screen()->grabWindow(0).toImage();
        // A platform that yields no real screen image skips this picture without counting as a
        // failure.
        if (!screen.isNull() && screen.width() > 1) {
            const QString file = QDir(g_out).filePath(QStringLiteral("calc-screen-corner.png"));
            const bool saved = screen.save(file);
            std::printf("%s %s (%dx%d)\n", saved ? "wrote" : "FAILED", qPrintable(file), screen.width(), screen.height());
            ok &= saved;
        }
        editor->close();
    }
    return ok ? 0 : 1;
}
