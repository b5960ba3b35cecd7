// Renders every page of the login window, and what a login to a damaged
// ledger shows, into PNG files, for a person to look at:
//   mainwin_helper_login_shots <folder>
// Works in a temporary program folder; nothing of the user's is touched.

#include "mainwin/login_dialog.h"
#include "mainwin/restore_window.h"
#include "mainwin/settings.h"
#include "mainwin/startup_helpers.h"
#include "storage/columns.h"
#include "storage/files.h"
#include "storage/info_sync.h"
#include "storage/paths.h"
#include "storage/records.h"
#include "storage/sheets.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

// A stand-in for the program's icon when the built one is not there, drawn large
// so the scaling down shows.
void write_icon(const QString& path)
{
    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it is cleared first; the corners outside the
    // rounded square stay transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 256, 256);
    gradient.setColorAt(0, QColor(0x16, 0x77, 0xff));
    gradient.setColorAt(1, QColor(0x0f, 0x62, 0xd8));
    p.setBrush(gradient);
    p.setPen(Qt::NoPen);
    // The square spans 8 to 248 on both axes, which leaves a margin of 8 pixels on each side of
    // the 256.
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 48, 48);
    p.setPen(QPen(Qt::white, 22, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(70, 80), QPointF(186, 80));
    p.drawLine(QPointF(128, 80), QPointF(128, 190));
    p.end();
    image.save(path);
}

// Shows the window, lets it settle and saves what the widget itself paints, without the window
// manager's frame. A window that is not exposed in time is only reported: the picture is still
// taken, and the result tells only whether the file was saved. The window is left showing, so the
// caller can go on working with it.
bool shoot(QWidget& window, const QString& file)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "window not exposed: %s\n", qPrintable(file));
    // Runs the event loop, so queued layout and paint events are handled before the grab. Timers
    // fire in here too, which the damaged-ledger step below has to allow for.
    QTest::qWait(100);
    const bool ok = window.grab().save(file);
    std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(file), window.width(), window.height());
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder for the PNG files>\n", argv[0]);
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);

    QTemporaryDir program;
    QTemporaryDir config;
    if (!program.isValid() || !config.isValid())
        return 1;
    // Both folders are redirected before the settings are reset and before any dialog exists, so
    // nothing is read from the user's own configuration first.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    storage::override_app_dir(program.path());
    mainwin::reset_settings();
    // The build copies the real icon beside the program, one folder up from the tests.
    const QString built_icon = QCoreApplication::applicationDirPath() + QStringLiteral("/../图标.png");
    // The target folder is new, so no older file there can make the copy fail; a failed copy means
    // the built icon could not be had, and the drawn one takes its place.
    if (!QFile::copy(built_icon, program.filePath(QStringLiteral("图标.png"))))
        write_icon(program.filePath(QStringLiteral("图标.png")));
    mainwin::set_up_application(app);

    // Gathers the results with &=, which does not short-circuit: after a failed picture the
    // remaining ones are still taken, and the exit code is 1 at the end.
    bool ok = true;
    {
        mainwin::LoginDialog first_run;
        ok &= shoot(first_run, out + QStringLiteral("/login-first-run.png"));
        // Creates the first account so the later pages have one.
        first_run.findChild<QLineEdit*>(QStringLiteral("password"))->setText(QStringLiteral("1234"));
        first_run.findChild<QLineEdit*>(QStringLiteral("confirm"))->setText(QStringLiteral("1234"));
        first_run.findChild<QPushButton*>(QStringLiteral("login"))->click();
        // The click runs the login before it returns, so the result can be read at once. Without
        // an account the later pages could not be shown, hence the early exit.
        if (first_run.result() != QDialog::Accepted) {
            std::fprintf(stderr, "could not create the first account\n");
            return 1;
        }
    }
    {
        // A new dialog, built now that an account exists; the one above was built without any.
        mainwin::LoginDialog local;
        ok &= shoot(local, out + QStringLiteral("/login-local.png"));
        local.findChild<QPushButton*>(QStringLiteral("create"))->click();
        ok &= shoot(local, out + QStringLiteral("/login-create.png"));
        local.findChild<QRadioButton*>(QStringLiteral("sub_mode"))->click();
        // Emptied so that this picture shows the page with no address; the next one shows it
        // filled in.
        local.findChild<QLineEdit*>(QStringLiteral("address"))->setText(QString());
        ok &= shoot(local, out + QStringLiteral("/login-sub.png"));
        local.findChild<QComboBox*>(QStringLiteral("name"))->setEditText(QStringLiteral("小张"));
        local.findChild<QLineEdit*>(QStringLiteral("address"))->setText(QStringLiteral("192.168.1.5:8765"));
        ok &= shoot(local, out + QStringLiteral("/login-sub-filled.png"));
    }
    {
        // A damaged ledger: the box that says so, then the restore window on the new ledger.
        storage::set_account(QStringLiteral("admin"));
        // One value per field; those not set here stay as default values.
        std::vector<storage::Value> values(storage::FIELD_COUNT);
        values[size_t(storage::COL_DATE)] = storage::Value(QStringLiteral("2026-3-7"));
        values[size_t(storage::COL_CUSTOMER)] = storage::Value(QStringLiteral("张三"));
        storage::insert_row(values, storage::fetch_sheets().front().id);
        storage::sync_all_info();
        QFile ledger(program.filePath(QStringLiteral("Tovalen.db")));
        // Replaces the whole ledger with 13 bytes repeated 400 times, 5200 bytes of plain text.
        if (ledger.open(QIODevice::WriteOnly | QIODevice::Truncate))
            ledger.write(QByteArray("not a ledger\n").repeated(400));
        ledger.close();

        mainwin::LoginDialog damaged;
        damaged.findChild<QLineEdit*>(QStringLiteral("password"))->setText(QStringLiteral("1234"));
        // The modal windows keep control inside the click below until they are closed, so a timer
        // started beforehand has to find, picture and close them.
        QTimer watch;
        int step = 0;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QWidget* shown = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(shown); box && step == 0) {
                // Advanced before the picture is taken: shoot runs the event loop, the timer fires
                // again inside it, and with step still 0 the same box would be pictured over and
                // over.
                step = 1;
                ok &= shoot(*box, out + QStringLiteral("/login-damaged-ledger.png"));
                // Closing the box lets the login go on to the restore window, which step 1 waits
                // for.
                box->accept();
            } else if (auto* restore = qobject_cast<mainwin::RestoreDialog*>(shown); restore && step == 1) {
                step = 2;
                ok &= shoot(*restore, out + QStringLiteral("/login-damaged-restore.png"));
                restore->close();
            }
        });
        watch.start(50);
        damaged.findChild<QPushButton*>(QStringLiteral("login"))->click();
        // Reached once the login has returned; a step below 2 means that one of the two windows
        // never came, and counts as a failure.
        ok &= step == 2;
    }
    mainwin::reset_settings();
    return ok ? 0 : 1;
}
