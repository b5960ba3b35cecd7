// Saves pictures of the records table as a user types into it, in the folder
// given as the first argument (default: the current folder):
//   typing_fit.png    the window at the screen's size with no remembered widths
//   typing_enter.png  two records typed into the blank row with Enter, the
//                     table scrolled to keep the blank row in sight
//   typing_menu.png   the number-column menu of a row that was not selected
//   typing_box.png    a message box over the window
// Run it under a screen of the size to check, e.g. xvfb-run -s "-screen 0 1366x768x24".

#include "support_main.h"

#include "mainwin/columns.h"
#include "mainwin/messages.h"
#include "mainwin/startup_helpers.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QHeaderView>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

void settle()
{
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QTest::qWait(10);
    }
}

void save(const QPixmap& picture, const QString& path)
{
    std::printf("%s %s\n", picture.save(path) ? "wrote" : "FAILED", qPrintable(path));
}

// The window with a popup or box painted where it stands on the screen.
QPixmap composed(QWidget& window, QWidget& over)
{
    QPixmap picture = window.grab();
    QPainter p(&picture);
    p.drawPixmap(window.mapFromGlobal(over.mapToGlobal(QPoint(0, 0))), over.grab());
    return picture;
}

void type(const QString& text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_unknown, QString(c), Qt::NoModifier);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    mainwin::set_up_application(app);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);

    test_support::Folder folder;
    const qint64 sheet = test_support::first_sheet();
    for (int i = 0; i < 30; ++i)
        test_support::add_record(sheet, { { "record_date", QStringLiteral("2026-3-%1").arg(i % 28 + 1) },
                                          { "customer", QStringLiteral("客户%1").arg(i + 1) },
                                          { "car_owner", QStringLiteral("车主%1").arg(i + 1) },
                                          { "plate_no", QStringLiteral("沪B 678 %1").arg(i) },
                                          { "vehicle_type", "轿车" },
                                          { "channel", "平安渠道" },
                                          { "insurance_company", "平安保险" },
                                          { "channel_settle", 1250.5 },
                                          { "customer_settle", 980.0 },
                                          { "remark", "老客户，明年三月续保，记得提前一个月打电话" } });

    mainwin::MainWindow w(std::make_shared<storage::LocalStore>(), test_support::master_session());
    const test_support::Parts parts(w);
    w.show();
    settle();
    const QRect screen = w.screen()->availableGeometry();
    std::printf("screen %dx%d, window %dx%d\n", screen.width(), screen.height(), w.width(), w.height());
    QHeaderView* header = parts.table->horizontalHeader();
    for (int s = 0; s < header->count(); ++s)
        std::printf("  column %d at %d, %d wide\n", s, header->sectionViewportPosition(s), header->sectionSize(s));
    std::printf("  viewport %d wide\n", parts.table->viewport()->width());
    save(w.grab(), QDir(out).filePath(QStringLiteral("typing_fit.png")));

    // Two records typed into the blank row, each ended with Enter.
    const int blank = parts.model->record_count();
    parts.table->set_current_cell(blank, mainwin::view_col(mainwin::COL_CUSTOMER));
    parts.table->setFocus();
    for (const QString& name : { QStringLiteral("孙浩"), QStringLiteral("李四") }) {
        type(name);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        settle();
    }
    save(w.grab(), QDir(out).filePath(QStringLiteral("typing_enter.png")));

    // The number-column menu of a row that was not selected.
    parts.table->select_rows({ 1 }, 1);
    const QPoint pos = test_support::cell_center(parts.table, 4, mainwin::NUM_COL);
    QWidget* vp = parts.table->viewport();
    QTest::mousePress(vp, Qt::RightButton, {}, pos);
    QTimer::singleShot(300, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            save(composed(w, *popup), QDir(out).filePath(QStringLiteral("typing_menu.png")));
            popup->close();
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, vp->mapToGlobal(pos));
    QApplication::sendEvent(vp, &event);
    QTest::mouseRelease(vp, Qt::RightButton, {}, pos);

    // A message box over the window.
    const std::unique_ptr<QMessageBox> box(mainwin::make_warn_box(
        &w, QStringLiteral("日期格式错误"), QStringLiteral("日期请使用 2026-1-1 这样的格式")));
    box->show();
    settle();
    save(composed(w, *box), QDir(out).filePath(QStringLiteral("typing_box.png")));
    return 0;
}
