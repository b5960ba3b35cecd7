// Opens the calculator as a user does under a real window manager, and prints
// where its frame landed. Run on an X display (the test gives it one): it
// starts openbox itself, opens the main window at its first-run size over a
// record with 公司结算 2100, double-clicks that cell, types into 强险 and
// prints one line per window:
//   <name> frame x y w h client x y w h
// for "screen" (the available area, frame and client alike), "main" and
// "calc", then "calc_x11 y <absolute client y> extents l r t b" as the X
// server and the window manager tell it. Exits 2 when no window manager came.

#include "support_main.h"

#include "calc/calc_dialog.h"
#include "calc/calc_look.h"
#include "mainwin/columns.h"
#include "mainwin/startup_helpers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <functional>

namespace {

bool wait_for(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QTest::qWait(20);
    }
    return true;
}

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(5000))
        return QString();
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

void print(const char* name, const QRect& frame, const QRect& client)
{
    std::printf("%s frame %d %d %d %d client %d %d %d %d\n", name, frame.x(), frame.y(), frame.width(), frame.height(),
                client.x(), client.y(), client.width(), client.height());
}

calc::CalcDialog* calculator()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<calc::CalcDialog*>(w); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// A loaded machine (a whole test run beside it) can take seconds to map and
// frame a window.
constexpr int FRAMED_WITHIN = 30000;

// The window manager's frame is known once it lies around the whole client.
bool framed(const QWidget* w)
{
    return w->isVisible() && calc::frame_known(*w);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    mainwin::set_up_application(app);

    QProcess wm;
    wm.start(QStringLiteral("openbox"), { QStringLiteral("--sm-disable") });
    const bool managed = wm.waitForStarted(5000) && wait_for([] {
        return run(QStringLiteral("xprop"), { QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK") })
            .contains(QStringLiteral("window id"));
    }, 10000);
    if (!managed) {
        std::fprintf(stderr, "no window manager\n");
        return 2;
    }

    {
        test_support::Folder folder;
        const qint64 sheet = test_support::first_sheet();
        test_support::add_record(sheet, { { "customer", "张三" }, { "channel_settle", 2100.0 } });
        mainwin::MainWindow w(std::make_shared<storage::LocalStore>(), test_support::master_session());
        const test_support::Parts parts(w);
        w.show();
        // As a user waits for the window; its own frame is not what is checked
        // (Qt may learn it only later), the calculator's is.
        wait_for([&] { return framed(&w); }, FRAMED_WITHIN / 3);
        QTest::qWait(300);

        const QPoint cell = test_support::cell_center(parts.table, 0, mainwin::view_col(mainwin::COL_CHANNEL_SETTLE));
        QTest::mouseDClick(parts.table->viewport(), Qt::LeftButton, {}, cell);
        calc::CalcDialog* dialog = nullptr;
        if (!wait_for([&] { return (dialog = calculator()) && framed(dialog); }, FRAMED_WITHIN)) {
            std::fprintf(stderr, "no framed calculator (%s)\n", dialog ? "shown, no frame" : "not shown");
            return 4;
        }
        // Whatever the window manager does after mapping has been done.
        QTest::qWait(500);
        // Typed as a user does: the window stays where it landed.
        auto* amount = dialog->findChild<QLineEdit*>(QStringLiteral("amount_qiang"));
        dialog->activateWindow();
        wait_for([&] { return dialog->isActiveWindow(); }, 2000);
        QTest::mouseClick(amount, Qt::LeftButton);
        QTest::keyClicks(amount, QStringLiteral("1234"));
        QTest::keyClick(amount, Qt::Key_Tab);
        QTest::qWait(300);

        const QRect area = dialog->screen()->availableGeometry();
        print("screen", area, area);
        print("main", calc::window_frame(w), w.windowHandle()->geometry());
        print("calc", calc::window_frame(*dialog), dialog->windowHandle()->geometry());
        const QString id = QString::number(dialog->winId());
        const QString info = run(QStringLiteral("xwininfo"), { QStringLiteral("-id"), id });
        const QString extents = run(QStringLiteral("xprop"), { QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS") });
        const auto y = QRegularExpression(QStringLiteral("Absolute upper-left Y:\\s*(-?\\d+)")).match(info);
        const auto e = QRegularExpression(QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)")).match(extents);
        std::printf("calc_x11 y %s extents %s %s %s %s\n", qPrintable(y.captured(1)), qPrintable(e.captured(1)),
                    qPrintable(e.captured(2)), qPrintable(e.captured(3)), qPrintable(e.captured(4)));
        if (argc > 1) {
            // A picture of the whole screen, as the user sees it.
            const QPixmap shot = dialog->screen()->grabWindow(0);
            shot.save(QString::fromLocal8Bit(argv[1]));
        }
        std::fflush(stdout);
        dialog->close();
    }
    wm.terminate();
    wm.waitForFinished(3000);
    return 0;
}
