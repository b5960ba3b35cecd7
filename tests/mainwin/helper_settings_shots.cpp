// Renders the settings window, the password window, the sub-accounts window and
// the restore window with its report into PNG files, for a person to look at:
//   mainwin_helper_settings_shots <folder>
// Works in a temporary program folder; the LAN service listens on 127.0.0.1 only.

#include "support_dialogs.h"

#include "lan/server.h"
#include "mainwin/settings.h"
#include "mainwin/settings_window.h"
#include "mainwin/restore_window.h"
#include "mainwin/sub_accounts.h"
#include "storage/auth.h"
#include "storage/columns.h"
#include "storage/files.h"
#include "storage/info_file.h"
#include "storage/ledger_file.h"
#include "storage/paths.h"
#include "storage/records.h"
#include "storage/registry.h"
#include "storage/schema.h"
#include "storage/sheets.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

// A window that is not exposed in time is only reported and still grabbed, so the result depends
// on the write alone. The window stays visible afterwards, and callers hide it when they need a
// fresh show.
bool shoot(QWidget& window, const QString& file)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "window not exposed: %s\n", qPrintable(file));
    QTest::qWait(150);
    const bool ok = window.grab().save(file);
    std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(file), window.width(), window.height());
    return ok;
}

// Shoots every message box that opens, answering with `answer` where it has such a button.
void shoot_boxes(const QString& out, const QString& answer, int* count)
{
    // Owned by the application and never stopped, so it goes on answering boxes whenever events
    // run. A modal box blocks the code that opened it, but its own event loop still fires this
    // timer.
    auto* timer = new QTimer(qApp);
    timer->setInterval(50);
    // Captures are copies, but count is copied as a pointer, so the integer must live as long as
    // ticks can arrive.
    QObject::connect(timer, &QTimer::timeout, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Counted up before use, so the first box becomes restore_box_1.png.
        const QString file = out + QStringLiteral("/restore_box_%1.png").arg(++*count);
        const bool ok = box->grab().save(file);
        std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
        for (QAbstractButton* b : box->buttons())
            if (b->text() == answer) {
                // Returns at once, because the click can close the box and accept() must not
                // follow it.
                b->click();
                return;
            }
        // A box without the wanted button, such as a plain report, is closed this way so that its
        // opener can go on.
        box->accept();
    });
    timer->start();
}

} // namespace

using test_support::button_of;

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
    // On Unix QSettings looks under this folder, so it is set before the settings are reset and
    // first used. That keeps the user's own settings out of the run.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    storage::override_app_dir(program.path());
    mainwin::reset_settings();

    const QString master = QStringLiteral("老王");
    storage::set_ledger(QString::fromUtf8(storage::LEDGER_DEFAULT));
    storage::init_db();
    storage::set_account(master);
    storage::init_reg();
    // One hash serves the master and both sub-accounts.
    const QString hash = storage::hash_password(QStringLiteral("1234"));
    storage::reg_add(master, hash, QString::fromUtf8(storage::LEDGER_DEFAULT));
    storage::sync_master_row(master, hash);

    const qint64 first = storage::fetch_sheets().front().id;
    storage::rename_sheet(first, QStringLiteral("三月"));
    const qint64 second = storage::create_sheet(QStringLiteral("四月"));
    storage::create_sheet(QStringLiteral("续保提醒"));
    // Fills three fields by column name and leaves the others as default values. The names must be
    // real columns, since the index is used without a check.
    const auto add = [](qint64 sheet, const QString& customer, const QString& plate) {
        std::vector<storage::Value> values(storage::FIELD_COUNT);
        values[size_t(storage::column_index(std::string_view("record_date")))] = QStringLiteral("2024-03-08");
        values[size_t(storage::column_index(std::string_view("customer")))] = customer;
        values[size_t(storage::column_index(std::string_view("plate_no")))] = plate;
        storage::insert_row(values, sheet);
    };
    add(first, QStringLiteral("张三"), QStringLiteral("浙A12345"));
    add(first, QStringLiteral("李四"), QStringLiteral("浙B67890"));
    add(second, QStringLiteral("王五"), QStringLiteral("沪C11111"));
    storage::sync_all_info();
    // One sub-account gets a list of rights and a single sheet, the next one only the defaults, so
    // the list shows both kinds.
    storage::add_user(QStringLiteral("小李"), hash, QString::fromLatin1(storage::ROLE_SUB),
                      QStringLiteral("view_profit,sheet_add,del_row"), QString::number(second));
    storage::add_user(QStringLiteral("小张"), hash, QString::fromLatin1(storage::ROLE_SUB));

    mainwin::WindowContext context;
    context.session = storage::Session(master);
    bool ok = true;
    {
        mainwin::SettingsDialog settings(context);
        ok &= shoot(settings, out + QStringLiteral("/settings_stopped.png"));
        auto* address = settings.findChild<QComboBox*>();
        // Looks the address up by the item's data, not its label. findData gives -1 when it is
        // absent, which clears the selection.
        address->setCurrentIndex(address->findData(QStringLiteral("127.0.0.1")));
        ok &= shoot(settings, out + QStringLiteral("/settings_loopback.png"));
        // The running picture is taken only if the service starts; a failed start leaves ok
        // unchanged.
        if (lan::start(QStringLiteral("127.0.0.1"), 0).first) {
            // Hidden first so that shoot() really shows the window again, now with the service
            // running.
            settings.hide();
            ok &= shoot(settings, out + QStringLiteral("/settings_running.png"));
            lan::stop();
        }
        settings.hide();

        mainwin::MasterPwdDialog pwd(context.session, nullptr);
        ok &= shoot(pwd, out + QStringLiteral("/password.png"));

        mainwin::SubUserDialog subs(nullptr);
        ok &= shoot(subs, out + QStringLiteral("/sub_accounts.png"));
        // The window is still visible from the shot before, so the click reaches the button and
        // the next picture shows its effect.
        QTest::mouseClick(button_of(subs, QStringLiteral("新增子账号")), Qt::LeftButton);
        ok &= shoot(subs, out + QStringLiteral("/sub_accounts_new.png"));
    }

    {
        // Removes the sheets and records made above and leaves one new sheet, so that the restore
        // has something to bring back.
        storage::clear_records_and_sheets();
        storage::create_sheet(QStringLiteral("页面1"));
        mainwin::RestoreDialog restore(nullptr);
        ok &= shoot(restore, out + QStringLiteral("/restore_scan.png"));
        int count = 0;
        // Must start before the click below, which does not return while a modal box it opened is
        // waiting.
        shoot_boxes(out, QStringLiteral("确定恢复"), &count);
        QTest::mouseClick(button_of(restore, QStringLiteral("开始恢复")), Qt::LeftButton);
        ok &= shoot(restore, out + QStringLiteral("/restore_after.png"));
        // Exactly two boxes are expected; one too few or too many makes the exit code 1.
        ok &= count == 2;
    }
    return ok ? 0 : 1;
}
