// A screen reader's part of the AT-SPI road, for the benchmarks: it tells
// the registry which events it listens to, as a reader does, so that a
// program's bridge sends them; and of every object that gets the focus or
// becomes selected it asks, as a reader does before it speaks, the name, the
// role, the description and the text. Runs until killed.
//
// screen_reader   (in a D-Bus session whose AT-SPI bus is up)

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QObject>

#include <cstdio>

namespace {

constexpr const char* ACCESSIBLE = "org.a11y.atspi.Accessible";

class Reader : public QObject {
    Q_OBJECT
public:
    explicit Reader(QDBusConnection bus)
        : m_bus(std::move(bus))
    {
    }

public slots:
    void state_changed(const QString& state, int on, int, const QDBusVariant&, const QDBusMessage& message)
    {
        if (on && (state == QLatin1String("focused") || state == QLatin1String("selected")))
            speak(message.service(), message.path());
    }
    void focus(const QString&, int, int, const QDBusVariant&, const QDBusMessage& message)
    {
        speak(message.service(), message.path());
    }

private:
    // What a reader asks before it says anything; the answers are not kept.
    void speak(const QString& service, const QString& path)
    {
        QDBusInterface object(service, path, QString::fromLatin1(ACCESSIBLE), m_bus);
        object.property("Name");
        object.property("Description");
        object.call(QStringLiteral("GetRole"));
        object.call(QStringLiteral("GetState"));
        QDBusInterface text(service, path, QStringLiteral("org.a11y.atspi.Text"), m_bus);
        text.call(QStringLiteral("GetText"), 0, -1);
        ++m_spoken;
    }

    QDBusConnection m_bus;
    int m_spoken = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QDBusInterface launcher(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
                            QDBusConnection::sessionBus());
    const QDBusReply<QString> address = launcher.call(QStringLiteral("GetAddress"));
    if (!address.isValid()) {
        std::fprintf(stderr, "no AT-SPI bus in this session\n");
        return 1;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(address.value(), QStringLiteral("reader"));
    if (!bus.isConnected()) {
        std::fprintf(stderr, "cannot reach the AT-SPI bus\n");
        return 1;
    }
    QDBusInterface registry(QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
                            QStringLiteral("org.a11y.atspi.Registry"), bus);
    // What a screen reader listens to.
    for (const char* event : { "object:state-changed", "object:children-changed", "object:property-change",
                               "object:text-changed", "object:text-caret-moved", "object:selection-changed",
                               "object:active-descendant-changed", "object:model-changed", "window:", "focus:" })
        registry.call(QStringLiteral("RegisterEvent"), QString::fromLatin1(event));
    Reader reader(bus);
    bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"),
                &reader, SLOT(state_changed(QString, int, int, QDBusVariant, QDBusMessage)));
    bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Focus"), QStringLiteral("Focus"), &reader,
                SLOT(focus(QString, int, int, QDBusVariant, QDBusMessage)));
    std::printf("listening\n");
    std::fflush(stdout);
    return app.exec();
}

#include "screen_reader.moc"
