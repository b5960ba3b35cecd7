#pragma once
// From the login to the end of the event loop.

#include "storage/auth.h"
#include "storage/store_error.h"

#include <QString>

#include <memory>

class QApplication;

namespace mainwin {

class MainWindow;

// What a finished login leads to: the desktop watch and, for a master, the
// folder migration, the calculator hooks, the snapshot refresh and the LAN
// service; then the main window, built and shown.
std::unique_ptr<MainWindow> open_main_window(const std::shared_ptr<storage::DataStore>& store,
                                             const storage::Session& session);
// What follows the event loop: the quote windows closed, a master's LAN
// service stopped (a sub-account logged out) and its root's mark cleared, the
// settings flushed.
void close_session(const std::shared_ptr<storage::DataStore>& store);

// Logs in, starts what the login needs, shows the main window, runs the event
// loop and shuts down; open_quote is the command line's quote folder or empty.
// 0 after a normal quit or a cancelled login; failures escape to the caller.
int run_app(QApplication& app, const QString& open_quote);

} // namespace mainwin
