/*
 * Checks the settings file, the readers that turn its text into switches, numbers and sizes, and
 * the widgets that go with them: dialogs that remember their size, the text dialog, the selectable
 * label and the gear picture. Each test starts in a new program folder with the settings reset, so
 * no value carries over from one to the next. Most reader tests write raw text through
 * get_settings() and compare what the reader makes of it. The dialog tests show real windows and
 * then look at the stored key, so they need a platform that can expose windows.
 */
#include "../storage/support_ledger.h"
#include "mainwin/settings.h"
#include "storage/paths.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <cmath>
#include <memory>
#include <numbers>

using namespace mainwin;

namespace probe {

// Q_OBJECT gives this class its own name in the meta-object; without it metaObject() would report
// RememberSizeDialog. It sits in a named namespace so that there is a prefix for size_key() to
// drop.
class ProbeDialog : public RememberSizeDialog {
    Q_OBJECT
public:
    using RememberSizeDialog::RememberSizeDialog;
};

} // namespace probe

namespace {

// Has to equal the group name plus what size_key() returns for ProbeDialog, or the tests would
// write one key and the dialog read another.
const QString PROBE_KEY = QStringLiteral("窗口尺寸/ProbeDialog");

// Finds a button by its visible text and returns null if there is none; callers check the result
// before clicking.
QPushButton* button(QWidget* parent, const QString& text)
{
    for (auto* b : parent->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test_support::ProgramFolder> m_dir;

private slots:
    // Runs before each test, and before each data row of a test. The folder is made first and the
    // settings reset after it, so that the settings opened next belong to the new folder.
    void init()
    {
        m_dir = std::make_unique<test_support::ProgramFolder>();
        QVERIFY(m_dir->isValid());
        reset_settings();
    }

    // m_dir is kept until the next init, so the folder still exists while the settings are
    // dropped.
    void cleanup() { reset_settings(); }

    void settings_file_lies_in_the_program_folder()
    {
        get_settings().setValue(QStringLiteral("偏好/当前页面"), QStringLiteral("3"));
        // QSettings delays its writes; without the flush the file might not exist yet when the
        // next lines look for it.
        flush_settings();
        const QString path = m_dir->filePath(QStringLiteral("界面设置.ini"));
        QVERIFY(QFile::exists(path));
        QSettings reader(path, QSettings::IniFormat);
        QCOMPARE(reader.value(QStringLiteral("偏好/当前页面")).toString(), QStringLiteral("3"));
        QCOMPARE(open_settings()->value(QStringLiteral("偏好/当前页面")).toString(), QStringLiteral("3"));
    }

    // Only 是 counts as on, with blanks around it ignored. Any other stored text is off even when
    // the default is on; the default decides only when the key is missing.
    void switches_are_on_only_for_yes_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("default_on");
        QTest::addColumn<bool>("on");
        QTest::newRow("yes") << QVariant(QStringLiteral("是")) << false << true;
        QTest::newRow("yes with blanks") << QVariant(QStringLiteral(" 是 ")) << false << true;
        QTest::newRow("no") << QVariant(QStringLiteral("否")) << true << false;
        QTest::newRow("other text is off") << QVariant(QStringLiteral("yes")) << true << false;
        // A QVariant holding a null QString is still valid, so this row does write the key, unlike
        // the two "missing" rows, whose QVariant() leaves it out.
        QTest::newRow("empty is off") << QVariant(QString()) << true << false;
        QTest::newRow("missing, default on") << QVariant() << true << true;
        QTest::newRow("missing, default off") << QVariant() << false << false;
    }
    void switches_are_on_only_for_yes()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, default_on);
        QFETCH(bool, on);
        const QString key = QStringLiteral("局域网/自动开启");
        if (stored.isValid())
            get_settings().setValue(key, stored);
        QCOMPARE(read_switch(key, default_on), on);
    }

    void written_switch_reads_back_as_yes_or_no()
    {
        write_switch(QStringLiteral("账号/自动登录"), true);
        QCOMPARE(get_settings().value(QStringLiteral("账号/自动登录")).toString(), QStringLiteral("是"));
        write_switch(QStringLiteral("账号/自动登录"), false);
        QCOMPARE(get_settings().value(QStringLiteral("账号/自动登录")).toString(), QStringLiteral("否"));
    }

    // Both limits, 34 and 2000, are allowed. A value outside is not moved to the nearest limit: 33
    // gives the default 56, not 34. Text that is not a whole number, such as 80.5, gives the
    // default too.
    void numbers_outside_the_range_mean_the_default_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("value");
        QTest::newRow("inside") << QVariant(QStringLiteral("120")) << 120;
        QTest::newRow("lowest allowed") << QVariant(QStringLiteral("34")) << 34;
        QTest::newRow("highest allowed") << QVariant(QStringLiteral("2000")) << 2000;
        QTest::newRow("below") << QVariant(QStringLiteral("33")) << 56;
        QTest::newRow("above") << QVariant(QStringLiteral("2001")) << 56;
        QTest::newRow("blanks around") << QVariant(QStringLiteral(" 80 ")) << 80;
        QTest::newRow("not a number") << QVariant(QStringLiteral("八十")) << 56;
        QTest::newRow("fraction") << QVariant(QStringLiteral("80.5")) << 56;
        QTest::newRow("missing") << QVariant() << 56;
    }
    void numbers_outside_the_range_mean_the_default()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, value);
        const QString key = QStringLiteral("列宽/序号");
        if (stored.isValid())
            get_settings().setValue(key, stored);
        QCOMPARE(read_int(key, 56, 34, 2000), value);
    }

    // A size is two whole numbers joined by x, X or *, at least 200 wide and 150 high. 800x100
    // fails on height alone and 199x600 on width alone; one bad side rejects the whole size.
    void saved_sizes_are_read_by_the_rules_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QSize>("size");
        QTest::newRow("plain") << QStringLiteral("800x600") << QSize(800, 600);
        QTest::newRow("capital X") << QStringLiteral("800X600") << QSize(800, 600);
        QTest::newRow("asterisk") << QStringLiteral("800*600") << QSize(800, 600);
        QTest::newRow("smallest read") << QStringLiteral("200x150") << QSize(200, 150);
        QTest::newRow("too low") << QStringLiteral("800x100") << QSize();
        QTest::newRow("too narrow") << QStringLiteral("199x600") << QSize();
        QTest::newRow("three parts") << QStringLiteral("800x600x2") << QSize();
        QTest::newRow("not numbers") << QStringLiteral("宽x高") << QSize();
        QTest::newRow("empty") << QString() << QSize();
    }
    void saved_sizes_are_read_by_the_rules()
    {
        QFETCH(QString, stored);
        QFETCH(QSize, size);
        get_settings().setValue(PROBE_KEY, stored);
        const auto read = detail::saved_size(QStringLiteral("ProbeDialog"));
        // saved_size returns an empty optional for a rejected text; it is turned into the invalid
        // QSize() so that one column can describe both outcomes.
        QCOMPARE(read.value_or(QSize()), size);
    }

    void size_key_is_the_class_name_without_namespace()
    {
        probe::ProbeDialog dialog;
        QCOMPARE(dialog.size_key(), QStringLiteral("ProbeDialog"));
        RememberSizeDialog plain;
        QCOMPARE(plain.size_key(), QStringLiteral("RememberSizeDialog"));
    }

    // Follows one stored size through the dialog's life: it replaces the initial size on showing,
    // and later resizes replace it only if they are big enough.
    void remembered_size_is_applied_and_only_big_sizes_are_saved()
    {
        get_settings().setValue(PROBE_KEY, QStringLiteral("640x480"));
        probe::ProbeDialog dialog;
        dialog.resize(420, 260); // its initial size, replaced by the saved one
        // Resizing before the first show must not be saved, or the preset 420x260 would overwrite
        // the size the user left.
        QCOMPARE(get_settings().value(PROBE_KEY).toString(), QStringLiteral("640x480"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.size(), QSize(640, 480));

        // 250x180 would pass the reader's minimum of 200x150, yet it is not saved: the limit for
        // writing is higher than the one for reading.
        dialog.resize(250, 180);
        QCOMPARE(get_settings().value(PROBE_KEY).toString(), QStringLiteral("640x480"));
        dialog.resize(700, 500);
        QCOMPARE(get_settings().value(PROBE_KEY).toString(), QStringLiteral("700x500"));
        // Hiding the dialog while it is small must not write that size either, so 700x500 stays.
        dialog.resize(250, 180);
        dialog.hide();
        QCOMPARE(get_settings().value(PROBE_KEY).toString(), QStringLiteral("700x500"));
    }

    // The first two rows store a size too large for the screen, one in both directions and one in
    // width only. The last stores nothing, so the preset size has to be cut as well.
    void sizes_never_exceed_the_screen_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QSize>("preset");
        QTest::newRow("remembered 30000x30000") << QStringLiteral("30000x30000") << QSize(420, 260);
        QTest::newRow("remembered too wide") << QStringLiteral("5000x300") << QSize(420, 260);
        QTest::newRow("preset too big") << QString() << QSize(4000, 3000);
    }
    // A remembered 30000x30000 opened that big, its buttons off the screen.
    void sizes_never_exceed_the_screen()
    {
        QFETCH(QString, saved);
        QFETCH(QSize, preset);
        if (!saved.isEmpty())
            get_settings().setValue(PROBE_KEY, saved);
        probe::ProbeDialog dialog;
        dialog.resize(preset);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Lets queued move and resize events be handled before the position is read.
        QCoreApplication::processEvents();
        const QRect area = dialog.screen()->availableGeometry();
        QVERIFY(area.isValid());
        // frameGeometry() includes the title bar and borders, so cutting only the inner size to
        // the screen would not be enough.
        QVERIFY2(area.contains(dialog.frameGeometry()), qPrintable(QStringLiteral("%1x%2 in %3x%4")
                                                                        .arg(dialog.frameGeometry().width())
                                                                        .arg(dialog.frameGeometry().height())
                                                                        .arg(area.width())
                                                                        .arg(area.height())));
        // The cut size is what is remembered from now on.
        dialog.hide();
        const auto kept = detail::saved_size(QStringLiteral("ProbeDialog"));
        // Also holds for the preset row, where no size was stored before the dialog was shown.
        QVERIFY(kept);
        QVERIFY(kept->width() <= area.width() && kept->height() <= area.height());
    }

    // The rest of the program has to stay usable while such a dialog is open, so show() must not
    // block other windows.
    void remembering_dialogs_are_not_modal()
    {
        probe::ProbeDialog dialog;
        dialog.show();
        QVERIFY(!dialog.isModal());
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    void text_dialog_saves_once_per_showing_data()
    {
        QTest::addColumn<bool>("single_line");
        QTest::newRow("several lines, button") << false;
        QTest::newRow("one line, button") << true;
    }
    // Both forms of the dialog have to trim the text and pass it on once, however often the button
    // is clicked before the window is shown again.
    void text_dialog_saves_once_per_showing()
    {
        QFETCH(bool, single_line);
        QStringList saved;
        TextDialog dialog(nullptr, QStringLiteral("改名"), QStringLiteral("新的名字："), QStringLiteral("旧名"),
                          QStringLiteral("保存"), [&saved](const QString& text) { saved << text; }, single_line);
        dialog.show();
        dialog.set_text(QStringLiteral("  新名  "));
        QPushButton* ok = button(&dialog, QStringLiteral("保存"));
        QVERIFY(ok);
        // The second click of a quick double click arrives while the window is going away.
        ok->click();
        // click() works on a hidden button as long as it is enabled, so hiding the window alone
        // would not stop a second save; the dialog has to remember that it has already saved.
        ok->click();
        QCOMPARE(saved, QStringList { QStringLiteral("新名") });
        QVERIFY(!dialog.isVisible());

        // Showing the dialog again allows one more save. The text was not changed in between, so
        // the same name arrives a second time.
        dialog.show();
        ok->click();
        QCOMPARE(saved, (QStringList { QStringLiteral("新名"), QStringLiteral("新名") }));
    }

    void text_dialog_one_line_saves_on_return_once()
    {
        int calls = 0;
        TextDialog dialog(nullptr, QStringLiteral("改名"), QStringLiteral("新的名字："), QStringLiteral("旧名"),
                          QStringLiteral("改"), [&calls](const QString&) { ++calls; }, true);
        dialog.show();
        auto* line = dialog.findChild<QLineEdit*>();
        QVERIFY(line);
        // The old text is selected on showing, so typing replaces it at once.
        QCOMPARE(line->selectedText(), QStringLiteral("旧名"));
        QTest::keyClick(line, Qt::Key_Return);
        // The second Return reaches the line after the dialog has saved, and must not save again.
        QTest::keyClick(line, Qt::Key_Return);
        QCOMPARE(calls, 1);
    }

    // Here the last argument is left out, which gives the form with several lines. Return has to
    // stay in the text, so only the button can save.
    void text_dialog_several_lines_keep_return_as_a_line_break()
    {
        int calls = 0;
        TextDialog dialog(nullptr, QStringLiteral("备注"), QStringLiteral("写点什么："), QString(),
                          QStringLiteral("保存"), [&calls](const QString&) { ++calls; });
        dialog.show();
        auto* edit = dialog.findChild<QPlainTextEdit*>();
        QVERIFY(edit);
        QTest::keyClicks(edit, QStringLiteral("one"));
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClicks(edit, QStringLiteral("two"));
        QCOMPARE(calls, 0);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.text(), QStringLiteral("one\ntwo"));
    }

    void text_dialog_cancel_closes_without_saving()
    {
        int calls = 0;
        TextDialog dialog(nullptr, QStringLiteral("改名"), QString(), QStringLiteral("旧名"), QStringLiteral("保存"),
                          [&calls](const QString&) { ++calls; }, true);
        dialog.show();
        QPushButton* cancel = button(&dialog, QStringLiteral("取消"));
        QVERIFY(cancel);
        cancel->click();
        QCOMPARE(calls, 0);
        QVERIFY(!dialog.isVisible());
    }

    // The one-line form stores its size under its own key. With a shared key, a size fitted to one
    // line would be applied to the taller form, and the other way round.
    void text_dialog_shapes_keep_separate_sizes()
    {
        TextDialog one(nullptr, QStringLiteral("一行"), QString(), QString(), QStringLiteral("保存"), {}, true);
        TextDialog many(nullptr, QStringLiteral("多行"), QString(), QString());
        QCOMPARE(one.size(), QSize(420, 150));
        QCOMPARE(many.size(), QSize(420, 260));
        one.show();
        one.resize(500, 300);
        one.hide();
        QCOMPARE(get_settings().value(QStringLiteral("窗口尺寸/TextDialog.单行")).toString(), QStringLiteral("500x300"));
        // The form with several lines was never shown, so the plain key must not exist; it would
        // if the one-line dialog had written there.
        QVERIFY(!get_settings().contains(QStringLiteral("窗口尺寸/TextDialog")));
    }

    void selectable_label_copies_only_a_selection()
    {
        SelectableLabel label(QStringLiteral("车牌号 苏A12345"));
        label.show();
        QVERIFY(label.textInteractionFlags() & Qt::TextSelectableByMouse);
        // The label takes focus when clicked, so Ctrl+C can reach it, but Tab passes it by.
        QCOMPARE(label.focusPolicy(), Qt::ClickFocus);

        // A known text in the clipboard shows whether Ctrl+C without a selection overwrites it,
        // for example with an empty string.
        QApplication::clipboard()->setText(QStringLiteral("untouched"));
        QTest::keyClick(&label, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("untouched"));

        // Start 4 skips the three characters before the blank and the blank itself; the 7
        // characters from there are 苏A12345.
        label.setSelection(4, 7);
        QTest::keyClick(&label, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("苏A12345"));
    }

    void selectable_label_menu_offers_only_copy()
    {
        SelectableLabel label(QStringLiteral("客户 张三"));
        label.show();
        label.setSelection(3, 2);
        QApplication::clipboard()->setText(QStringLiteral("untouched"));

        QStringList items;
        // Must be set before the event is sent: the menu runs its own event loop inside sendEvent,
        // and this timer fires in that loop. If no menu is open by then, items stays empty and the
        // comparison below fails.
        QTimer::singleShot(50, this, [&items] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* action : menu->actions())
                items << action->text();
            // Triggering the entry, not just reading its text, lets the test check that the
            // selected part lands in the clipboard.
            if (!menu->actions().isEmpty())
                menu->actions().first()->trigger();
            // Ends the menu's loop; otherwise sendEvent would not return.
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), label.mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(&label, &event);
        QCOMPARE(items, QStringList { QStringLiteral("复制") });
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("张三"));
    }

    // A label left on Qt's automatic format would take this text for rich text and show it in bold
    // without the tags.
    void selectable_label_shows_markup_as_typed()
    {
        SelectableLabel label(QStringLiteral("<b>备注</b>"));
        QCOMPARE(label.textFormat(), Qt::PlainText);
    }

    // The picture has twice as many pixels as the size asked for. Size 5 gives 24 pixels, so sizes
    // below 12 are drawn as 12.
    void gear_is_drawn_at_twice_the_size_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("pixels");
        QTest::newRow("16") << 16 << 32;
        QTest::newRow("below the smallest") << 5 << 24;
        QTest::newRow("40") << 40 << 80;
    }
    void gear_is_drawn_at_twice_the_size()
    {
        QFETCH(int, size);
        QFETCH(int, pixels);
        const QPixmap gear = gear_pixmap(size, QStringLiteral("#5b5b5b"));
        QCOMPARE(gear.size(), QSize(pixels, pixels));
        QCOMPARE(gear.devicePixelRatio(), 2.0);

        const QImage image = gear.toImage();
        // Goes back from pixels to the drawn size, so the radii below are shares of it. For 32
        // pixels px is 16 and c is 8; the ring point lies at 8 + 0.25 * 16 = 12, which at()
        // doubles to image column 24.
        const double px = pixels / 2.0;
        const double c = px / 2;
        const auto at = [&](double angle, double r) {
            return image.pixelColor(int(2 * (c + r * std::cos(angle))), int(2 * (c + r * std::sin(angle))));
        };
        QCOMPARE(at(0, 0).alpha(), 0); // the hole
        QCOMPARE(at(0, 0.25 * px).name(), QStringLiteral("#5b5b5b")); // the ring
        QCOMPARE(at(0, 0.25 * px).alpha(), 255);
        QCOMPARE(at(0, 0.42 * px).alpha(), 255); // a tooth
        // The same radius as the tooth above, turned by pi / 8, which is half the step between
        // eight evenly spaced teeth.
        QCOMPARE(at(std::numbers::pi / 8, 0.42 * px).alpha(), 0); // between two teeth
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    }
};

QTEST_MAIN(TestSettings)
#include "test_settings.moc"
