// Saves pictures of the main window over a small ledger: main_window.png,
// main_menu.png (with the number-column menu open), cell_menu.png and
// main_typing.png (a record typed into the blank row, Tab pressed) in the
// folder given as the first argument (default: the current folder). The
// remembered size is far too big: the window must still fit the screen.

#include "support_main.h"

#include "mainwin/columns.h"
#include "storage/lines.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Names a font for Chinese and one for emoji, so the texts do not depend on what the machine's
    // default font can draw.
    QFont font = app.font();
    font.setFamilies({ QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Color Emoji") });
    app.setFont(font);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();

    // Made before the first storage call and declared before the store and the window, so it is
    // destroyed after them.
    test_support::Folder folder;
    storage::create_sheet(QStringLiteral("续保客户"));
    const qint64 sheet = test_support::first_sheet();
    using storage::Value;
    const qint64 a = test_support::add_record(sheet, { { "record_date", "2026-1-5" }, { "customer", "张三" },
                                                    { "car_owner", "张三" }, { "plate_no", "粤B12345" },
                                                    { "vehicle_type", "轿车" }, { "remark", "老客户" } });
    // The three records differ in their lines on purpose: this one gets two, the next keeps its
    // amounts in the record itself, and the last gets three.
    storage::set_lines(a, { storage::OrderLine { { Value("平安渠道"), Value("平安保险"), Value(3200.0), Value(2800.0), Value(50.0) } },
                            storage::OrderLine { { Value("人保渠道"), Value("人保财险"), Value(1200.0), Value(1000.0), Value() } } });
    const qint64 b = test_support::add_record(sheet, { { "record_date", "2026-1-6" }, { "customer", "李四" },
                                                    { "plate_no", "粤A88888" }, { "channel", "太保渠道" },
                                                    { "insurance_company", "太平洋保险" },
                                                    { "channel_settle", 5000.0 }, { "customer_settle", 4300.0 } });
    // The customer's amount comes first here: 4300 and 5000 are the customer_settle and
    // channel_settle of the record above, in the opposite order.
    storage::update_profit(b, 4300.0, 5000.0, Value());
    storage::set_row_colors({ b }, QStringLiteral("#fff9c4"));
    const qint64 c = test_support::add_record(sheet, { { "record_date", "2026-1-7" }, { "customer", "王五" },
                                                    { "car_owner", "王五公司" }, { "plate_no", "粤C66666" } });
    storage::set_lines(c, { storage::OrderLine { { Value("甲"), Value("国寿财"), Value(800.0), Value(700.0), Value() } },
                            storage::OrderLine { { Value("乙"), Value("大地"), Value(900.0), Value(600.0), Value() } },
                            storage::OrderLine { { Value("丙"), Value("华安"), Value(300.0), Value(100.0), Value(20.0) } } });
    // Colours a single cell, where the call for the second record colours its whole row.
    storage::set_cell_colors({ { c, QStringLiteral("customer") } }, QStringLiteral("#c8e6c9"));
    storage::sync_all_info();

    // Has to be written before the window is constructed, or the window could not start from it.
    mainwin::get_settings().setValue(QStringLiteral("窗口尺寸/MainWindow"), QStringLiteral("30000x30000"));
    auto store = std::make_shared<storage::LocalStore>();
    mainwin::MainWindow w(store, test_support::master_session());
    const test_support::Parts parts(w);
    w.show();
    // Handling one event can queue others, such as layout and then paint, so the queue is worked
    // through several times before the picture.
    for (int i = 0; i < 20; ++i)
        app.processEvents();
    // Printed side by side for comparison: the frame should be no larger than the available area,
    // despite the 30000x30000 above.
    std::printf("screen %dx%d, window frame %dx%d\n", w.screen()->availableGeometry().width(),
                w.screen()->availableGeometry().height(), w.frameGeometry().width(), w.frameGeometry().height());
    w.grab().save(QDir(out).filePath(QStringLiteral("main_window.png")));

    // Offscreen screens cannot be grabbed whole: paint the menu over the window.
    const auto shoot_menu = [&](const QString& file) {
        // Called before the right-click, because an open menu may hold control in an event loop of
        // its own; the timer still fires there. The file name is captured by value since this call
        // has returned by then, while the window and the folder live on in main.
        QTimer::singleShot(300, [&, file] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                QPixmap composed = w.grab();
                QPainter p(&composed);
                // The popup's position is in screen coordinates and the grabbed picture starts at
                // the window's client corner, so it is converted: a menu 100 right of and 200
                // below that corner is drawn at (100, 200).
                p.drawPixmap(w.mapFromGlobal(popup->pos()), popup->grab());
                p.end();
                composed.save(QDir(out).filePath(file));
                // Closes the menu so that the right-click can return and the next step starts
                // without a popup.
                popup->close();
            }
        });
    };
    // A right-click, as the window system delivers it to the table.
    const auto right_click = [&](const QPoint& pos) {
        // Carries the position twice, within the viewport to find the cell and on the screen to
        // place the menu.
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, parts.table->viewport()->mapToGlobal(pos));
        QApplication::sendEvent(parts.table->viewport(), &event);
    };
    shoot_menu(QStringLiteral("main_menu.png"));
    right_click(test_support::cell_center(parts.table, 0, mainwin::NUM_COL));
    // Drops what the first right-click may have selected, so it does not show in the second
    // picture.
    parts.table->selectionModel()->clearSelection();
    shoot_menu(QStringLiteral("cell_menu.png"));
    right_click(test_support::cell_center(parts.table, 2, mainwin::view_col(mainwin::COL_CHANNEL)));

    // Rows count from 0, so the number of records is the row just after the last one: with three
    // records, row 3.
    const int blank = parts.model->record_count();
    parts.table->set_current_cell(blank, mainwin::view_col(mainwin::COL_CUSTOMER));
    parts.table->setFocus();
    // Chinese characters have no key code of their own, so the text is sent with an unknown key.
    // This first one goes to the table, which opens the editor.
    QTest::sendKeyEvent(QTest::Click, parts.table, Qt::Key_unknown, QStringLiteral("孙"), Qt::NoModifier);
    // The focus is asked for anew with each key, since typing opens an editor and Tab moves on to
    // another cell.
    QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_unknown, QStringLiteral("浩"), Qt::NoModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Typed after the Tab and not confirmed, so the picture shows the next cell still being
    // edited.
    QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_unknown, QStringLiteral("李"), Qt::NoModifier);
    for (int i = 0; i < 20; ++i)
        app.processEvents();
    w.grab().save(QDir(out).filePath(QStringLiteral("main_typing.png")));
    return 0;
}
