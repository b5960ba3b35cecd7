#pragma once
// From the login to the end of the event loop.

#include <QString>

class QApplication;

namespace mainwin {

// Logs in, starts what the login needs, shows the main window, runs the event
// loop and shuts down; open_quote is the command line's quote folder or empty.
// 0 after a normal quit or a cancelled login; failures escape to the caller.
int run_app(QApplication& app, const QString& open_quote);

} // namespace mainwin
