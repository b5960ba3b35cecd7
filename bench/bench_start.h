#pragma once
// The program's own start as the benchmarks time it: the login window filled
// in, the click on 登录, open_main_window, until the first paint of what the
// caller watches; the run then ends as the program's does, so that the next
// start finds the root as a normal end leaves it.

#include "bench_paint.h"
#include "bench_timing.h"
#include "mainwin/app.h"
#include "mainwin/login_dialog.h"
#include "mainwin/main_window.h"
#include "mainwin/settings.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace bench {

// The account every start-up benchmark makes and logs in to.
inline const QString ACCOUNT = QStringLiteral("测速");
inline const QString PASSWORD = QStringLiteral("测速密码123");

// A loopback port free now, for the LAN service a start brings up.
inline int free_port()
{
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(sock);
    return port;
}

// `watched` picks the widget whose first paint ends the timing; `check` runs
// after it, before the run ends.
inline double timed_start(const QString& account, const QString& password,
                          const std::function<QWidget*(mainwin::MainWindow&)>& watched,
                          const std::function<void()>& check = {})
{
    mainwin::reset_settings();
    mainwin::LoginDialog login;
    login.findChild<QComboBox*>(QStringLiteral("name"))->setCurrentText(account);
    login.findChild<QLineEdit*>(QStringLiteral("password"))->setText(password);
    login.show();
    QApplication::processEvents();
    auto* button = login.findChild<QPushButton*>(QStringLiteral("login"));

    std::unique_ptr<mainwin::MainWindow> window;
    const double took = seconds([&] {
        button->click();
        if (login.result() != QDialog::Accepted || !login.store() || !login.session()) {
            std::fprintf(stderr, "the login was refused\n");
            std::exit(1);
        }
        window = mainwin::open_main_window(login.store(), *login.session());
        PaintWatch watch(watched(*window));
        if (!watch.wait()) {
            std::fprintf(stderr, "the main window was never painted\n");
            std::exit(1);
        }
    });
    if (check)
        check();
    mainwin::close_session(login.store());
    window.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    return took;
}

} // namespace bench
