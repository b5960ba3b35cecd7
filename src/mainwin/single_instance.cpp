#include "mainwin/single_instance.h"

#include "mainwin/startup_helpers.h"
#include "platform/private_dir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

namespace mainwin {

namespace {

constexpr int STALE_MS = 5000;
constexpr int LOCK_WAIT_MS = 200;
constexpr int CONNECT_MS = 600;
constexpr int WRITE_MS = 600;
constexpr int RETRY_PAUSE_MS = 150;
constexpr int SEND_ATTEMPTS = 2;
constexpr int RECEIVE_MS = 300;
// A folder path is far shorter; a sender that keeps writing is cut off here.
constexpr qsizetype RECEIVE_MAX = 64 * 1024;

QString socket_path(const QString& dir)
{
    return QDir(dir).filePath(QString::fromLatin1(PIPE_NAME));
}

} // namespace

std::optional<QString> instance_dir()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && platform::is_private_dir(runtime))
        return QDir::cleanPath(runtime);

    // Neither taking over a folder that fails the test nor a fresh random name
    // (which no second start could find) would give a working guard.
    return platform::private_temp_dir();
}

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent)
{
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::acquire()
{
    const auto dir = instance_dir();
    if (!dir) {
        qWarning("Tovalen：找不到只属于本用户的文件夹放单实例锁，这次不做单实例保护");
        return true;
    }

    auto lock = std::make_unique<QLockFile>(QDir(*dir).filePath(QString::fromLatin1(LOCK_NAME)));
    lock->setStaleLockTime(STALE_MS);
    if (!lock->tryLock(LOCK_WAIT_MS))
        return false;
    m_lock = std::move(lock);

    // We hold the lock, so a socket left in the folder belongs to a dead process.
    const QString path = socket_path(*dir);
    QLocalServer::removeServer(path);
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        qWarning("Tovalen：唤醒通道开不了（%s），这次只能单独运行", qUtf8Printable(server->errorString()));
        return true;
    }
    server->setParent(this);
    m_server = server.release();
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::_on_wake_request);
    return true;
}

bool SingleInstance::notify_running(const QString& payload) const
{
    const auto dir = instance_dir();
    if (!dir)
        return false;
    const QString path = socket_path(*dir);
    const QByteArray bytes = (payload.isEmpty() ? QStringLiteral("wake") : payload).toUtf8();

    for (int attempt = 0; attempt < SEND_ATTEMPTS; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (socket.waitForConnected(CONNECT_MS)) {
            _allow_foreground();
            socket.write(bytes);
            socket.waitForBytesWritten(WRITE_MS);
            // Resending a message that was half written could open a document twice.
            const bool written = socket.bytesToWrite() == 0;
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState)
                socket.waitForDisconnected(WRITE_MS);
            return written;
        }
        QThread::msleep(RETRY_PAUSE_MS);
    }
    return false;
}

void SingleInstance::_on_wake_request()
{
    QLocalSocket* socket = m_server ? m_server->nextPendingConnection() : nullptr;
    if (!socket)
        return;

    QByteArray data;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        data += socket->readAll();
        if (data.size() >= RECEIVE_MAX || socket->state() != QLocalSocket::ConnectedState)
            break;
        const qint64 left = RECEIVE_MS - clock.elapsed();
        if (left <= 0 || !socket->waitForReadyRead(int(left))) {
            data += socket->readAll();
            break;
        }
    }
    socket->deleteLater();

    const QString text = QString::fromUtf8(data.left(RECEIVE_MAX)).trimmed();
    const QString prefix = QString::fromLatin1(QUOTE_PAYLOAD);
    if (text.startsWith(prefix)) {
        _open_quote_window(text.mid(prefix.size()).trimmed());
        return;
    }
    wake_current_window();
}

} // namespace mainwin
