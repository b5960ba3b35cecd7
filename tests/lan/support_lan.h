#pragma once
// A master with a ledger, users and its LAN service on 127.0.0.1 (a port the
// system picks), requests through an HTTP client and over a raw socket, and a
// picture of the ledger and the program folder to prove a refusal changed nothing.

#include "../storage/support_ledger.h"
#include "support_loopback.h"

#include "lan/server.h"
#include "storage/auth.h"
#include "storage/db_sql.h"
#include "storage/json_text.h"
#include "storage/registry.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace test_support {

using storage::ordered_json;

inline const QString PWD = QStringLiteral("secret123");

// Every permission, as the users table holds them.
inline QString all_perms()
{
    storage::PermSet perms;
    for (const char* p : storage::ALL_PERMS)
        perms.insert(QString::fromLatin1(p));
    return storage::perms_to_text(perms);
}

// A clock the test moves by hand.
struct FakeClock {
    double at = 1'700'000'000.0;
    FakeClock()
    {
        lan::set_clock([this] { return at; });
    }
    ~FakeClock() { lan::set_clock({}); }
};

struct Reply {
    int status = 0; // 0: no reply (the connection failed)
    std::string body;
    httplib::Headers headers;
    ordered_json json;

    QString error() const { return storage::from_json_string(json.value("error", ordered_json())); }
    QString perm() const { return storage::from_json_string(json.value("perm", ordered_json())); }
};

inline Reply reply_of(const httplib::Result& result)
{
    Reply out;
    if (!result)
        return out;
    out.status = result->status;
    out.body = result->body;
    out.headers = result->headers;
    out.json = ordered_json::parse(out.body, nullptr, false);
    return out;
}

// A JSON text of depth levels around inner: objects {"a": …}, or lists […].
inline QByteArray nested_json(int depth, bool lists = false, const QByteArray& inner = "1")
{
    const QByteArray open = lists ? QByteArray("[") : QByteArray("{\"a\": ");
    const QByteArray close = lists ? QByteArray("]") : QByteArray("}");
    return open.repeated(depth) + inner + close.repeated(depth);
}

// A plain TCP connection to the service, from the loopback address `from`
// (127.0.0.2 … stand for other computers); -1 when it cannot be made.
inline int connect_local(int port, const char* from = "127.0.0.1")
{
    return connect_from(port, from);
}

// Waits, ten seconds at most, until the service listening on 127.0.0.1:`port`
// has caught up with its clients, as the system's table of connections shows:
// every connection made to it taken in (the listener's queue is empty), and
// every one its client closed closed by the service too (none in CLOSE_WAIT).
// A busy machine may leave either waiting, and the service counts them meanwhile.
inline void wait_settled(int port)
{
    const QByteArray local = QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper().toLatin1();
    const auto behind = [&] {
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (!table.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : table.readAll().split('\n')) {
            // sl local_address rem_address st tx_queue:rx_queue …; a listener's rx_queue is its queue
            const QList<QByteArray> cols = line.simplified().split(' ');
            if (cols.size() <= 4 || cols[1] != local)
                continue;
            if (cols[3] == "08" || (cols[3] == "0A" && cols[4].split(':').value(1).toInt(nullptr, 16) > 0))
                return true;
        }
        return false;
    };
    for (int i = 0; i < 200 && behind(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Its count follows right after.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

struct Master {
    Ledger ledger;
    int port = 0;
    qint64 sheet1 = 0;

    Master()
    {
        sheet1 = ledger.first_sheet();
        storage::add_user(QStringLiteral("老板"), storage::hash_password(PWD), QString::fromLatin1(storage::ROLE_MASTER));
        const auto [ok, text] = lan::start(QStringLiteral("127.0.0.1"), 0);
        if (!ok)
            qFatal("%s", qPrintable(text));
        port = lan::bind_addr().section(u':', 1).toInt();
    }
    ~Master() { lan::stop(); }

    // A sub-account with the given rights ("" none) and readable sheets ("" every sheet).
    void add_sub(const QString& name, const QString& perms, const QString& sheets = QString()) const
    {
        storage::add_user(name, storage::hash_password(PWD), QString::fromLatin1(storage::ROLE_SUB), perms, sheets);
    }

    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", port);
        c.set_connection_timeout(5);
        c.set_read_timeout(20);
        c.set_write_timeout(20);
        return c;
    }

    static httplib::Headers auth(const QString& token)
    {
        if (token.isEmpty())
            return {};
        return { { "Authorization", "Bearer " + token.toStdString() } };
    }

    Reply post(const std::string& path, const ordered_json& body, const QString& token = QString()) const
    {
        return post_raw(path, storage::compact_json(body), token);
    }

    Reply post_raw(const std::string& path, const std::string& body, const QString& token = QString()) const
    {
        httplib::Client c = client();
        return reply_of(c.Post(path.c_str(), auth(token), body, "application/json"));
    }

    Reply get(const std::string& path, const httplib::Params& params = {}, const QString& token = QString()) const
    {
        httplib::Client c = client();
        return reply_of(c.Get(path.c_str(), params, auth(token)));
    }

    QString login(const QString& name, const QString& pwd = PWD) const
    {
        const Reply r = post("/api/login", { { "name", name.toStdString() }, { "pwd", pwd.toStdString() } });
        return r.status == 200 ? storage::from_json_string(r.json["token"]) : QString();
    }

    // The request bytes as given, the reply bytes as they come until the server closes.
    std::string raw(const std::string& request, int wait_seconds = 10, const char* from = "127.0.0.1") const
    {
        const int sock = connect_local(port, from);
        std::string out;
        if (sock >= 0) {
            timeval tv { wait_seconds, 0 };
            ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            ::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
            char buf[65536];
            ssize_t n = 0;
            while ((n = ::recv(sock, buf, sizeof buf, 0)) > 0)
                out.append(buf, size_t(n));
            ::close(sock);
        }
        return out;
    }
};

// What the master's windows do to a user: "deleted", a new "password", or new
// "rights" (none left); then its logins end, as those windows end them.
inline void change_user(const QString& name, const QString& change)
{
    const storage::UserRow row = *storage::get_user(name);
    if (change == QLatin1String("deleted"))
        storage::delete_user(row.id);
    else if (change == QLatin1String("password"))
        storage::save_user(row.id, row.name, storage::hash_password(QStringLiteral("new-pass")), row.perms, row.sheets);
    else if (change == QLatin1String("rights"))
        storage::save_user(row.id, row.name, std::nullopt, QString(), row.sheets);
    lan::drop_tokens(row.name);
}

// Everything a request could have changed: the ledger's tables and every file
// under the program folder with its bytes.
struct State {
    std::vector<std::string> rows;
    std::map<QString, QByteArray> files;
    friend bool operator==(const State&, const State&) = default;
};

inline State capture()
{
    State out;
    SQLite::Database db = storage::get_conn();
    for (const char* table : { "records", "sheets", "users" }) {
        SQLite::Statement st(db, std::string("SELECT * FROM ") + table + " ORDER BY id");
        while (st.executeStep()) {
            std::string line = table;
            for (int i = 0; i < st.getColumnCount(); ++i)
                line += "|" + storage::column_value(st.getColumn(i)).to_text().toStdString();
            out.rows.push_back(line);
        }
    }
    const QString base = storage::APP_DIR();
    QDirIterator it(base, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo fi(path);
        if (fi.fileName().startsWith(storage::ledger_name()))
            continue; // the ledger file is compared by its rows
        out.files[path.mid(base.size())] = fi.isFile() ? QCryptographicHash::hash(read_bytes(path), QCryptographicHash::Sha1)
                                                       : QByteArray(fi.isSymLink() ? "link" : "dir");
    }
    return out;
}

} // namespace test_support
