#pragma once
// One process per user: a lock file and a local wake channel in a folder of
// this user's own. A second start hands its message to the first and exits.

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace mainwin {

inline constexpr const char* LOCK_NAME = "Tovalen.lock";
inline constexpr const char* PIPE_NAME = "tovalen-wake";
inline constexpr const char* QUOTE_PAYLOAD = "quote:";

// The box that stands for the program when no folder of this user's own can
// hold the guard (platform::private_runtime_dir): it says so, and the program
// does not start rather than run unguarded.
void refuse_unguarded_start();

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Acquired {
        First, // the lock is held for the life of the process
        Second, // another process holds it
        NoPrivateFolder, // nowhere of this user's own to put it
    };
    Acquired acquire();
    // Sends one message to the first process ("wake" for an empty payload).
    bool notify_running(const QString& payload) const;

    const QLockFile* lock() const { return m_lock.get(); }
    const QLocalServer* server() const { return m_server; }

private:
    // Lets the first process take the foreground; the window manager decides here.
    void _allow_foreground() const { }
    void _on_wake_request();
    void read_message(QLocalSocket* socket);
    void handle_message(const QByteArray& data);

    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    int m_reading = 0; // senders whose message is still arriving
};

} // namespace mainwin
