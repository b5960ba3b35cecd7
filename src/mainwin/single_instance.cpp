#include "mainwin/single_instance.h"

#include "mainwin/messages.h"
#include "mainwin/startup_helpers.h"
#include "platform/private_dir.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>

#include <memory>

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
constexpr int READING_MAX = 64;

QString socket_path(const QString& dir)
{
    return QDir(dir).filePath(QString::fromLatin1(PIPE_NAME));
}

} // namespace

void refuse_unguarded_start()
{
    msg_warn(nullptr, QStringLiteral("Tovalen 启动不了"),
             QStringLiteral("找不到只属于你自己的文件夹来放「只开一个 Tovalen」的锁：\n"
                            "XDG_RUNTIME_DIR、主文件夹的 .cache 和「%1」都用不了"
                            "（没有也建不了、是别人的、是链接，或者别人也进得去）。\n"
                            "没有这把锁，两个 Tovalen 可能同时写同一本账，所以这次不启动。\n"
                            "请让主文件夹能写入，或者请管理员删掉不属于你的「%1」，再打开。")
                 .arg(platform::private_temp_path()));
}

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent)
{
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Acquired SingleInstance::acquire()
{
    const auto dir = platform::private_runtime_dir();
    if (!dir)
        return Acquired::NoPrivateFolder;

    auto lock = std::make_unique<QLockFile>(QDir(*dir).filePath(QString::fromLatin1(LOCK_NAME)));
    lock->setStaleLockTime(STALE_MS);
    if (!lock->tryLock(LOCK_WAIT_MS))
        return Acquired::Second;
    m_lock = std::move(lock);

    // We hold the lock, so a socket left in the folder belongs to a dead process.
    const QString path = socket_path(*dir);
    QLocalServer::removeServer(path);
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        write_run_log(QStringLiteral("开唤醒通道"),
                      QStringLiteral("唤醒通道开不了（%1），这次只能单独运行").arg(server->errorString()));
        return Acquired::First;
    }
    server->setParent(this);
    m_server = server.release();
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::_on_wake_request);
    return Acquired::First;
}

bool SingleInstance::notify_running(const QString& payload) const
{
    const auto dir = platform::private_runtime_dir();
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
    while (QLocalSocket* socket = m_server ? m_server->nextPendingConnection() : nullptr) {
        // Past this many open senders a new one is dropped unread; they are all this user's.
        if (m_reading >= READING_MAX) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_reading;
        read_message(socket);
    }
}

// Reads one message without waiting on the GUI thread: the message is complete
// when the sender disconnects, 300 ms have passed or 64 KiB have arrived.
void SingleInstance::read_message(QLocalSocket* socket)
{
    auto data = std::make_shared<QByteArray>();
    auto done = std::make_shared<bool>(false);
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);

    const auto finish = [this, socket, data, done] {
        if (*done)
            return;
        *done = true;
        *data += socket->readAll();
        --m_reading;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        handle_message(*data);
    };
    const auto take = [socket, data, finish] {
        *data += socket->readAll();
        if (data->size() >= RECEIVE_MAX)
            finish();
    };
    connect(socket, &QLocalSocket::readyRead, this, take);
    connect(socket, &QLocalSocket::disconnected, this, finish);
    connect(socket, &QLocalSocket::errorOccurred, this, finish);
    connect(timer, &QTimer::timeout, this, finish);
    timer->start(RECEIVE_MS);
    // Bytes or a close that came with the connection produce no further signal.
    if (socket->bytesAvailable() > 0)
        take();
    if (!*done && socket->state() != QLocalSocket::ConnectedState)
        finish();
}

void SingleInstance::handle_message(const QByteArray& data)
{
    const QString text = QString::fromUtf8(data.left(RECEIVE_MAX)).trimmed();
    const QString prefix = QString::fromLatin1(QUOTE_PAYLOAD);
    if (text.startsWith(prefix)) {
        detail::_open_quote_window(text.mid(prefix.size()).trimmed());
        return;
    }
    wake_current_window();
}

} // namespace mainwin
