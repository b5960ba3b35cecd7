// Starts like the program does, up to the single-instance guard. The first
// process shows a minimised dialog standing in for the login window and records
// what the wake channel did: "wake" when the dialog was brought back, "quote:"
// and the folder for every queued quote document. A second process hands over
// its message and says whether it arrived; one that finds no folder of the
// user's own for the guard says "refused" and ends, as the program does.
//
// helper_instance <program folder> <record file> [program arguments…]

#include "mainwin/application.h"
#include "mainwin/single_instance.h"
#include "mainwin/startup_helpers.h"
#include "storage/paths.h"

#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include <iostream>

namespace {

void record(const QString& path, const QString& line)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write((line + u'\n').toUtf8());
}

class WakeProbe : public QDialog {
public:
    explicit WakeProbe(QString path)
        : m_path(std::move(path))
    {
    }

protected:
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::WindowStateChange) {
            const auto* change = static_cast<QWindowStateChangeEvent*>(event);
            // The platform echoes state changes back later; only our own showNormal counts.
            if (!event->spontaneous() && (change->oldState() & Qt::WindowMinimized) && !(windowState() & Qt::WindowMinimized)) {
                record(m_path, QStringLiteral("wake"));
                QTimer::singleShot(0, this, &QWidget::showMinimized);
            }
        }
        QDialog::changeEvent(event);
    }

private:
    QString m_path;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    storage::override_app_dir(QString::fromLocal8Bit(argv[1]));
    const QString record_path = QString::fromLocal8Bit(argv[2]);

    mainwin::Application app(argc, argv);
    mainwin::set_up_application(app);

    QStringList command_line = QApplication::arguments();
    command_line.remove(1, 2);

    mainwin::SingleInstance guard;
    const QString folder = mainwin::detail::_quote_doc_from_argv(command_line);
    switch (guard.acquire()) {
    case mainwin::SingleInstance::Acquired::First:
        break;
    case mainwin::SingleInstance::Acquired::Second: {
        const bool delivered = mainwin::hand_over(guard, folder);
        std::cout << (delivered ? "delivered" : "undelivered") << std::endl;
        return delivered ? 0 : 3;
    }
    case mainwin::SingleInstance::Acquired::NoPrivateFolder:
        std::cout << "refused" << std::endl;
        return 1;
    }

    WakeProbe probe(record_path);
    probe.showMinimized();
    QTimer queue_watch;
    QObject::connect(&queue_watch, &QTimer::timeout, [&record_path] {
        while (!mainwin::pending_quotes().isEmpty())
            record(record_path, QStringLiteral("quote:") + mainwin::pending_quotes().takeFirst());
    });
    queue_watch.start(10);

    std::cout << (guard.server() ? "first" : "first without wake channel") << std::endl;
    return app.exec();
}
