#pragma once
// The application object of the program: the last net under every event handler.

#include <QApplication>

namespace mainwin {

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    // A failure that escapes an event handler or slot goes to log_fail("未捕获的异常");
    // the action is lost, the program keeps running.
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace mainwin
