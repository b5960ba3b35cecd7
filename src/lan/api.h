#pragma once
// What the service's framing and its endpoints share: the failure that picks
// a reply status, one request as an endpoint sees it, the lock it works under,
// the endpoint table and the gates.

#include "storage/auth.h"
#include "storage/json_text.h"

#include <QFile>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lan {

class SentDirs;

// Answers the peer with this status and {"error": text, "perm": perm}.
class ApiError : public std::runtime_error {
public:
    ApiError(int code, const QString& text, const QString& perm = QString())
        : std::runtime_error(text.toStdString())
        , m_code(code)
        , m_perm(perm)
    {
    }
    int code() const { return m_code; }
    const QString& perm() const { return m_perm; }
    QString text() const { return QString::fromUtf8(what()); }

private:
    int m_code;
    QString m_perm;
};

// The service lock and then the storage lock, held while a request does its
// work; an upload lets go of both while its body streams in.
class RequestLock {
public:
    RequestLock();
    RequestLock(const RequestLock&) = delete;
    RequestLock& operator=(const RequestLock&) = delete;
    ~RequestLock();
    void release();
    void acquire();

private:
    bool m_held = false;
};

// A file sent back as the reply, read as it goes out.
struct FileReply {
    std::shared_ptr<QFile> file;
    qint64 size = 0;
};

using Query = std::multimap<std::string, std::string>;

struct Call {
    storage::Session session;
    QString token;
    storage::ordered_json body = storage::ordered_json::object(); // {} unless the body is a JSON object
    const Query* query = nullptr;
    RequestLock* lock = nullptr;
    std::shared_ptr<SentDirs> sent_dirs; // the login's, while its token lives
    // Runs the login and permission gate again and takes the session as it
    // stands now; throws the refusal. An upload calls it once its body is in.
    std::function<void()> regate;
    // The upload's body: its declared length, and a reader that passes it on
    // in pieces (false when the connection ended early or the sink refused).
    qint64 content_length = 0;
    std::function<bool(const std::function<bool(const char*, size_t)>&)> read_body;
    bool body_taken = false; // set before read_body is used

    storage::ordered_json reply;
    std::optional<std::string> reply_text; // a reply already in its compact JSON text
    std::optional<FileReply> file;

    // The first non-empty value of a query key.
    std::optional<QString> query_value(const char* key) const;
};

struct Endpoint {
    const char* method;
    const char* path;
    const char* perm; // the permission gate, nullptr for the login gate alone
    bool raw_body; // the body is a file, read by the endpoint itself
    void (*handle)(Call&);
};

// The endpoints behind the login gate; nullptr when none has this method and path.
const Endpoint* find_endpoint(const std::string& method, const QString& path);

// Gates. A sheet the login may not read: 403 "这一页主账号没开放给这个账号".
ApiError sheet_refused();
void require(const storage::Session& session, const char* perm);
void check_sheet(const storage::Session& session, qint64 sheet_id);
void check_records(const storage::Session& session, const std::vector<qint64>& row_ids);

// Hooks into the service for the endpoints.
void add_own_sheet(const QString& token, qint64 sheet_id);

} // namespace lan
