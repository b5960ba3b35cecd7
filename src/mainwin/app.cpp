#include "mainwin/app.h"

#include "lan/server.h"
#include "mainwin/calc_link.h"
#include "mainwin/lan_switch.h"
#include "mainwin/login_dialog.h"
#include "mainwin/main_window.h"
#include "mainwin/messages.h"
#include "mainwin/settings.h"
#include "mainwin/startup_helpers.h"
#include "quote/quote_sheet.h"
#include "storage/files.h"
#include "storage/folder_walk.h"
#include "storage/info_file.h"
#include "storage/store.h"

#include <QApplication>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace mainwin {

namespace {

// Steps whose failure must not stop the program only leave an entry in the run log.
void try_or_report(const char* place, const std::function<void()>& fn)
{
    try {
        fn();
    } catch (...) {
        write_run_log(QString::fromUtf8(place), failure_text(std::current_exception()));
    }
}

class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace

std::unique_ptr<MainWindow> open_main_window(const std::shared_ptr<storage::DataStore>& store,
                                             const storage::Session& session)
{
    try_or_report("开桌面副本监视", [] { quote::start_copy_watch(); });
    try_or_report("把计算器存的数挪出界面设置", [] { move_calc_states(); });

    if (!store->is_remote()) {
        storage::PassDurability synced;
        {
            // A first start on a large ledger writes a folder and a snapshot
            // for every record: the pointer says the program is at work.
            const BusyCursor busy;
            // One listing of the folder tree serves the steps that follow,
            // taken again when a delete cut short by a kill had to be settled.
            std::optional<storage::FolderWalk> listed(std::in_place, storage::root());
            if (storage::finish_interrupted_deletes(*listed) > 0)
                listed.emplace(storage::root());
            const storage::FolderWalk& walk = *listed;
            // Snapshots of folders no record stores: the listing shows the
            // record folders; only a killed run can leave one deeper. The
            // pass reads every record's folder and takes the stored ones out.
            QSet<QString> strays = walk.record_folders();
            if (storage::mark_root_in_use()) {
                QStringList deeper;
                storage::remove_left_temps(&deeper);
                for (const QString& rel : std::as_const(deeper))
                    strays.insert(rel);
            }
            // The hooks come before the migration: the refresh's read of the
            // ledger, which renders through them, also tells whether the
            // migration has anything to do, and a snapshot the migration
            // writes then has its settlement lines too.
            install_calc_hooks();
            synced = storage::sync_all_info(&strays, &walk);
            storage::set_aside_stray_snapshots(strays.values());
        }
        // Told once; the pass left unrecorded what did not reach the disk.
        if (!synced.ok())
            msg_warn(nullptr, QStringLiteral("资料夹没存稳"), synced.text());
        auto_start_lan();
    }

    auto window = std::make_unique<MainWindow>(store, session);
    window->show();
    return window;
}

void close_session(const std::shared_ptr<storage::DataStore>& store)
{
    // Each quote window saves on its own; one that cannot close has nothing left to lose.
    try_or_report("关程序时关报价单窗口", [] { quote::close_all(); });
    // The main window's final close did this already and ignored failures;
    // a master gone away must not turn a normal quit into a start-up failure.
    if (store->is_remote()) {
        try_or_report("关程序时退出登录", [&store] { store->close(); });
    } else {
        try_or_report("关程序时停局域网服务", [] { lan::stop(); });
        // Nothing writes in the own root any more.
        try_or_report("关程序时清运行标记", [] { storage::clear_root_mark(); });
    }
    flush_settings();
}

int run_app(QApplication& app, const QString& open_quote)
{
    // Before anything writes the settings file, which the states would make large.
    try_or_report("把计算器存的数挪出界面设置", [] { move_calc_states(); });
    auto login = std::make_unique<LoginDialog>();
    const bool logged_in = login->auto_login() || login->exec() == QDialog::Accepted;
    const std::shared_ptr<storage::DataStore> store = login->store();
    if (!logged_in || !store || !login->session()) {
        pending_quotes().clear();
        return 0;
    }
    const storage::Session session = *login->session();
    // Gone once the event loop has delivered whatever is still queued for it.
    login.release()->deleteLater();

    const std::unique_ptr<MainWindow> window = open_main_window(store, session);

    if (!open_quote.isEmpty())
        detail::_open_quote_window(open_quote);
    for (const QString& folder : std::exchange(pending_quotes(), {}))
        detail::_open_quote_window(folder);

    const int result = app.exec();
    close_session(store);
    return result;
}

} // namespace mainwin
