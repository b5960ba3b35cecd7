/*
 * Stops here what an event handler throws, since an exception must not unwind through the code of
 * Qt's own event loop.
 */
#include "mainwin/application.h"

#include "mainwin/messages.h"

namespace mainwin {

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        log_fail(QString::fromUtf8(PLACE_UNCAUGHT), std::current_exception());
        return false;
    }
}

} // namespace mainwin
