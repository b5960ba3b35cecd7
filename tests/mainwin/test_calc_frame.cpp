// The calculator under a real window manager: an X server and openbox of
// their own (what tools/tovalen.sh installs), the main window at its
// first-run size, the calculator opened and typed into as a user does. Only
// there does the frame come later than the window, which offscreen runs never
// show.

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <map>

namespace {

struct Placed {
    QRect frame;
    QRect client;
};

// "<name> frame x y w h client x y w h" lines, by name.
std::map<QString, Placed> placements(const QString& output)
{
    std::map<QString, Placed> out;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const QStringList p = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (p.size() != 11 || p[1] != QLatin1String("frame") || p[6] != QLatin1String("client"))
            continue;
        out[p[0]] = { QRect(p[2].toInt(), p[3].toInt(), p[4].toInt(), p[5].toInt()),
                      QRect(p[7].toInt(), p[8].toInt(), p[9].toInt(), p[10].toInt()) };
    }
    return out;
}

} // namespace

class TestCalcFrame : public QObject {
    Q_OBJECT

private slots:
    void title_bar_stays_on_the_screen_data();
    void title_bar_stays_on_the_screen();
};

void TestCalcFrame::title_bar_stays_on_the_screen_data()
{
    QTest::addColumn<QString>("screen");
    // The newcomer's screen, and one too low for the whole calculator.
    QTest::newRow("1366x768") << "1366x768x24";
    QTest::newRow("1280x720") << "1280x720x24";
}

// At 1366×768 the frame's top was at y = -7: the window manager framed the
// window after it was placed, and the correction waited for a move that never
// came. Title and buttons were cut.
void TestCalcFrame::title_bar_stays_on_the_screen()
{
    QFETCH(QString, screen);
    for (const char* tool : { "xvfb-run", "openbox", "xprop", "xwininfo" })
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing: tools/tovalen.sh installs it").arg(QString::fromLatin1(tool))));
    const QString helper = QDir(qEnvironmentVariable("TOVALEN_TEST_BIN")).filePath(QStringLiteral("mainwin_helper_calc_frame"));
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    run.setProcessEnvironment(env);
    run.start(QStringLiteral("xvfb-run"),
              { QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 ") + screen + QStringLiteral(" -nolisten tcp"),
                helper });
    QVERIFY(run.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(run.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(run.readAllStandardError());
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, qPrintable(out + err));

    const auto placed = placements(out);
    QVERIFY2(placed.count(QStringLiteral("screen")) && placed.count(QStringLiteral("calc")), qPrintable(out + err));
    const QRect area = placed.at(QStringLiteral("screen")).frame;
    const Placed calc = placed.at(QStringLiteral("calc"));
    // The window manager did frame it: a title bar above the client.
    QVERIFY2(calc.client.top() > calc.frame.top(), qPrintable(out));
    QVERIFY2(calc.frame.top() >= area.top() && calc.frame.left() >= area.left(), qPrintable(out));
    QVERIFY2(calc.frame.right() <= area.right() || calc.frame.width() > area.width(), qPrintable(out));
    // What the X server itself says of the client and the frame's extents.
    const QStringList x11 = out.section(QStringLiteral("calc_x11 "), 1).section(QLatin1Char('\n'), 0, 0).split(QLatin1Char(' '));
    QVERIFY2(x11.size() == 7 && x11[0] == QLatin1String("y") && x11[2] == QLatin1String("extents"), qPrintable(out));
    const int client_y = x11[1].toInt();
    const int top_extent = x11[5].toInt();
    QVERIFY2(top_extent > 0, qPrintable(out));
    QVERIFY2(client_y - top_extent >= area.top(), qPrintable(out));
}

QTEST_MAIN(TestCalcFrame)
#include "test_calc_frame.moc"
