#include "lan/remote_store.h"

#include "lan/server.h"
#include "storage/attach.h"
#include "storage/database.h"
#include "storage/lines_json.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lan {

namespace {

using storage::NoPermission;
using storage::ordered_json;
using storage::StoreError;
using storage::StoreOffline;
using storage::Value;

const char* const NOT_UNDERSTOOD = "主账号返回的内容看不懂（可能不是Tovalen服务）";
const char* const LAPSED = "登录已失效，请重新登录";
const char* const BAD_CACHE_PATH = "这个资料路径不合法";
const char* const DOWNLOAD_TOO_LARGE = "文件太大，超过 200MB，请直接在主账号电脑上看";
const char* const UPLOAD_TOO_LARGE = "文件太大，超过 300MB";
// A JSON reply larger than this is no reply of a master: a sheet of 20,000
// records comes to some 9 MB.
constexpr size_t MAX_REPLY = size_t(256) * 1024 * 1024;
// What is kept of an error reply's body: its text is all that is read.
constexpr size_t MAX_ERROR_BODY = size_t(1) * 1024 * 1024;

[[noreturn]] void not_understood()
{
    throw StoreError(QString::fromUtf8(NOT_UNDERSTOOD));
}

// ---- addresses and connections

struct HostPort {
    std::string host;
    int port = 0;
};

bool host_char(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
}

// host:port with a host name or an IPv4 address: the master listens on IPv4
// only, and a host with any other character could change the request's lines.
std::optional<HostPort> parse_server(const QString& server)
{
    const qsizetype colon = server.lastIndexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    const QString host = server.left(colon);
    const QString port_text = server.mid(colon + 1);
    if (host.size() > 253 || host.startsWith(u'.') || host.startsWith(u'-') || !std::all_of(host.begin(), host.end(), host_char))
        return std::nullopt;
    if (port_text.isEmpty() || port_text.size() > 5
        || !std::all_of(port_text.begin(), port_text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const int port = port_text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return HostPort { host.toStdString(), port };
}

NetError errno_error(int code)
{
    NetFault fault = NetFault::Other;
    switch (code) {
    case ECONNREFUSED:
        fault = NetFault::Refused;
        break;
    case ETIMEDOUT:
        fault = NetFault::TimedOut;
        break;
    case ENETUNREACH:
    case EHOSTUNREACH:
        fault = NetFault::Unreachable;
        break;
    default:
        break;
    }
    return { fault, QStringLiteral("[Errno %1] %2").arg(code).arg(QString::fromLocal8Bit(std::strerror(code))) };
}

// A connected TCP socket, or -1 with the system's reason. The wait covers
// every address the name gives.
int connect_to(const HostPort& to, double timeout, NetError& failure)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(to.host.c_str(), std::to_string(to.port).c_str(), &hints, &found);
    if (rc != 0 || !found) {
        failure = { NetFault::BadAddress, QStringLiteral("getaddrinfo: ") + QString::fromLocal8Bit(::gai_strerror(rc)) };
        return -1;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    int sock = -1;
    for (addrinfo* ai = found; ai && sock < 0; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            failure = errno_error(errno);
            continue;
        }
        int code = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 ? 0 : errno;
        if (code == EINPROGRESS) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p { fd, POLLOUT, 0 };
            const int ready = left > 0 ? ::poll(&p, 1, int(left)) : 0;
            if (ready == 0) {
                code = ETIMEDOUT;
            } else if (ready < 0) {
                code = errno;
            } else {
                socklen_t len = sizeof code;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &len) != 0)
                    code = errno;
            }
        }
        if (code != 0) {
            failure = errno_error(code);
            ::close(fd);
            continue;
        }
        sock = fd;
    }
    ::freeaddrinfo(found);
    return sock;
}

// The library's client for one request to the master.
class LanClient {
public:
    LanClient(const HostPort& to, double timeout)
        : m_client(to.host, to.port)
    {
        const auto sec = time_t(std::floor(timeout));
        const auto usec = time_t((timeout - double(sec)) * 1e6);
        m_client.set_connection_timeout(sec, usec);
        m_client.set_read_timeout(sec, usec);
        m_client.set_write_timeout(sec, usec);
        m_client.set_keep_alive(false);
        m_client.set_address_family(AF_INET); // the master listens on IPv4 only
        // Small requests go out at once rather than wait for the peer's acknowledgement.
        m_client.set_tcp_nodelay(true);
        m_client.set_url_encode(false); // paths come encoded
    }

    bool send(httplib::Request& req, httplib::Response& res, httplib::Error& error)
    {
        return m_client.send(req, res, error);
    }

private:
    httplib::ClientImpl m_client;
};

// Why the library could not connect. It tells a time-out from any other
// failure only, so another attempt of our own asks the system for the reason
// the hints tell apart (refused, unreachable, a name that does not resolve).
NetError connect_failure(const HostPort& to, double timeout, httplib::Error error)
{
    if (error == httplib::Error::ConnectionTimeout)
        return errno_error(ETIMEDOUT);
    NetError failure;
    const int sock = connect_to(to, timeout, failure);
    if (sock < 0)
        return failure;
    ::close(sock); // reachable again by now: the library's word is all there is
    return { NetFault::Other, QString::fromStdString(httplib::to_string(error)) };
}

// ---- one exchange

// What a request came to: a status with the reply's body, or why no reply came.
struct Exchange {
    std::optional<int> status;
    std::string body;
    bool over_limit = false; // the body grew past the limit and was dropped
    NetError failure;
    std::string run; // the master's run, from its reply
    bool ok() const { return status && *status >= 200 && *status < 300; }
};

// Runs the request. A sink given takes the body of a 2xx reply (false stops it);
// everything else is kept in the exchange, up to the limit.
Exchange exchange(const QString& server, double timeout, httplib::Request req, size_t limit,
                  const std::function<bool(const httplib::Response&)>& on_head = {},
                  const std::function<bool(const char*, size_t)>& sink = {})
{
    Exchange out;
    const std::optional<HostPort> to = parse_server(server);
    if (!to) {
        out.failure = { NetFault::BadAddress, QStringLiteral("bad address: ") + server };
        return out;
    }
    LanClient client(*to, timeout);
    std::optional<int> status;
    req.response_handler = [&](const httplib::Response& res) {
        status = res.status;
        out.run = res.get_header_value(RUN_HEADER);
        const bool ok = res.status >= 200 && res.status < 300;
        if (!(ok && sink) && res.has_header("Content-Length")) {
            // A sheet's records come to megabytes: one allocation, not a dozen copies.
            const unsigned long long declared = std::strtoull(res.get_header_value("Content-Length").c_str(), nullptr, 10);
            out.body.reserve(size_t(std::min<unsigned long long>(declared, ok ? limit : std::min(limit, MAX_ERROR_BODY))));
        }
        return !(ok && on_head) || on_head(res);
    };
    req.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
        if (sink && status && *status >= 200 && *status < 300)
            return sink(data, size);
        const size_t cap = status && *status >= 200 && *status < 300 ? limit : std::min(limit, MAX_ERROR_BODY);
        if (out.body.size() + size > cap) {
            out.over_limit = true;
            out.body.clear();
            return false;
        }
        out.body.append(data, size);
        return true;
    };
    const auto started = std::chrono::steady_clock::now();
    httplib::Response res;
    httplib::Error error = httplib::Error::Success;
    const bool sent = client.send(req, res, error);
    if (sent || (status && (error == httplib::Error::Canceled))) {
        out.status = status ? status : std::optional<int>(res.status);
        return out;
    }
    switch (error) {
    case httplib::Error::Connection:
    case httplib::Error::ConnectionTimeout:
        out.failure = connect_failure(*to, timeout, error);
        break;
    default: {
        // The library gives no reason for a failed read; one that took the
        // whole wait is a time-out.
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (waited >= timeout * 0.9)
            out.failure = { NetFault::TimedOut, QStringLiteral("timed out") };
        else
            out.failure = { NetFault::Other, QString::fromStdString(httplib::to_string(error)) };
        break;
    }
    }
    return out;
}

httplib::Request make_request(const char* method, const std::string& path, const QString* token)
{
    httplib::Request req;
    req.method = method;
    req.path = path;
    if (token)
        req.set_header("Authorization", "Bearer " + token->toStdString());
    return req;
}

std::string encoded(const QString& text)
{
    return QUrl::toPercentEncoding(text).toStdString();
}

// ---- replies

QString text_member(const ordered_json& object, const char* key)
{
    if (!object.is_object())
        return QString();
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? storage::from_json_string(*found) : QString();
}

std::optional<ordered_json> decode(const std::string& body)
{
    if (body.empty())
        return ordered_json();
    return storage::parse_peer_json(body);
}

// An HTTP error status as the failure it stands for.
[[noreturn]] void raise_for(int status, const std::string& body)
{
    const std::optional<ordered_json> parsed = decode(body);
    const ordered_json reply = parsed ? *parsed : ordered_json();
    const QString error = text_member(reply, "error");
    if (status == 401)
        throw StoreError(QString::fromUtf8(LAPSED));
    if (status == 403) {
        const QString perm = text_member(reply, "perm");
        // A sheet refused names no permission: the master's own words say more.
        if (perm.isEmpty() && !error.isEmpty())
            throw NoPermission(perm, error);
        throw NoPermission(perm);
    }
    throw StoreError(error.isEmpty() ? QStringLiteral("主账号返回错误（%1）").arg(status) : error);
}

const ordered_json& member(const ordered_json& object, const char* key)
{
    static const ordered_json none;
    if (!object.is_object())
        return none;
    const auto found = object.find(key);
    return found == object.end() ? none : *found;
}

// The value when it is a container of the kind of `empty`; null gives `empty`;
// anything else is no reply of a master.
const ordered_json& container_of(const ordered_json& value, const ordered_json& empty)
{
    if (value.is_null())
        return empty;
    if (value.type() != empty.type())
        not_understood();
    return value;
}

const ordered_json& array_of(const ordered_json& value)
{
    static const ordered_json empty = ordered_json::array();
    return container_of(value, empty);
}

const ordered_json& map_of(const ordered_json& value)
{
    static const ordered_json empty = ordered_json::object();
    return container_of(value, empty);
}

const ordered_json& object_of(const ordered_json& reply)
{
    if (!reply.is_object())
        not_understood();
    return reply;
}

qint64 whole(const ordered_json& value)
{
    if (value.is_number_integer())
        return value.is_number_unsigned() ? qint64(value.get<std::uint64_t>()) : qint64(value.get<std::int64_t>());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
            return qint64(d);
    }
    not_understood();
}

qint64 whole_key(const std::string& key)
{
    bool ok = false;
    const qint64 id = QString::fromStdString(key).toLongLong(&ok);
    if (!ok)
        not_understood();
    return id;
}

QString text_of(const ordered_json& value)
{
    if (value.is_null())
        return QString();
    if (!value.is_string())
        not_understood();
    return storage::from_json_string(value);
}

// Row values come in the positions of the ledger's own rows; money fields
// read true and false as no amount.
template <size_t N>
std::array<Value, N> row_of(const ordered_json& items, int first_field)
{
    if (!items.is_array() || items.size() != N)
        not_understood();
    std::array<Value, N> row;
    for (size_t i = 0; i < N; ++i) {
        const int column = int(i) - first_field;
        const bool money = column >= 0 && column < storage::FIELD_COUNT && storage::is_money_column(column);
        row[i] = storage::json_value(items[i], money);
    }
    row[0] = whole(items[0]);
    return row;
}

storage::CellColorMap color_map_of(const ordered_json& value)
{
    if (!value.is_object())
        not_understood();
    storage::CellColorMap map;
    for (const auto& [key, color] : value.items())
        map[QString::fromStdString(key)] = text_of(color);
    return map;
}

std::map<qint64, storage::CellColorMap> color_maps_of(const ordered_json& value)
{
    std::map<qint64, storage::CellColorMap> out;
    for (const auto& [key, map] : map_of(value).items())
        out[whole_key(key)] = color_map_of(map);
    return out;
}

// Reads the reply of GET "/api/records" straight into a RecordsFetch, as the
// parser meets it: a sheet of 20,000 records built as a JSON value first costs
// more than the master's own read of the sheet. Only a row cell, a colour map
// or a record's lines that is itself a container becomes a small JSON value.
class RecordsReader : public storage::SaxTypes {
public:
    explicit RecordsReader(storage::RecordsFetch& out)
        : m_out(out)
    {
    }

    bool null() { return scalar(ordered_json()); }
    bool boolean(bool v) { return scalar(ordered_json(v)); }
    bool number_integer(number_integer_t v) { return scalar(ordered_json(v)); }
    bool number_unsigned(number_unsigned_t v) { return scalar(ordered_json(v)); }
    bool number_float(number_float_t v, const string_t&) { return scalar(ordered_json(v)); }
    bool binary(binary_t&) { not_understood(); }
    bool string(string_t& v)
    {
        if (!m_stack.empty())
            return place(ordered_json(std::move(v)));
        if (m_at == At::Dirs) {
            m_out.dirs.insert_or_assign(m_id, QString::fromStdString(v));
            return true;
        }
        if (m_at == At::Row && m_cells > 0) {
            cell(Value(QString::fromStdString(v)));
            return true;
        }
        return scalar(ordered_json(std::move(v)));
    }

    bool start_object(std::size_t)
    {
        if (!m_stack.empty() || capturing())
            return open(ordered_json::object());
        switch (m_at) {
        case At::Start:
            m_at = At::Top;
            return true;
        case At::Section:
            if (m_section == Section::Rows)
                not_understood();
            m_at = m_section == Section::Dirs ? At::Dirs : At::Map;
            return true;
        default:
            not_understood();
        }
    }
    bool end_object()
    {
        if (!m_stack.empty())
            return close();
        m_at = m_at == At::Top ? At::End : At::Top;
        return true;
    }
    bool start_array(std::size_t)
    {
        if (!m_stack.empty() || capturing())
            return open(ordered_json::array());
        if (m_at == At::Section && m_section == Section::Rows) {
            m_at = At::Rows;
            return true;
        }
        if (m_at == At::Rows) {
            m_at = At::Row;
            m_cells = 0;
            m_out.rows.emplace_back();
            return true;
        }
        not_understood();
    }
    bool end_array()
    {
        if (!m_stack.empty())
            return close();
        if (m_at == At::Row) {
            if (m_cells != m_out.rows.back().size())
                not_understood();
            m_at = At::Rows;
        } else {
            m_at = At::Top;
        }
        return true;
    }
    bool key(string_t& key)
    {
        if (!m_stack.empty()) {
            m_key = std::move(key);
            return true;
        }
        if (m_at == At::Top) {
            m_section = key == "rows" ? Section::Rows
                : key == "dirs"       ? Section::Dirs
                : key == "colors"     ? Section::Colors
                : key == "lines"      ? Section::Lines
                                      : Section::Other;
            clear_section(); // a member named twice: the last one counts
            m_at = At::Section;
        } else {
            m_id = whole_key(key);
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const ordered_json::exception&) { return false; }

    bool complete() const { return m_at == At::End; }

private:
    enum class At { Start, Top, Section, Rows, Row, Dirs, Map, End };
    enum class Section { Rows, Dirs, Colors, Lines, Other };

    // A value here is kept whole, then taken as a row cell, a record's colour
    // map or lines, or dropped (a member of the reply this reader does not know).
    bool capturing() const
    {
        return m_at == At::Row || m_at == At::Map || (m_at == At::Section && m_section == Section::Other);
    }

    bool scalar(ordered_json v)
    {
        if (!m_stack.empty())
            return place(std::move(v));
        if (m_at == At::Row) {
            const int column = int(m_cells) - 1;
            if (m_cells == 0)
                cell(Value(whole(v)));
            else
                cell(storage::json_value(v, storage::is_money_column(column)));
            return true;
        }
        if (m_at == At::Dirs) {
            m_out.dirs.insert_or_assign(m_id, text_of(v));
            return true;
        }
        if (m_at == At::Section && m_section != Section::Other) {
            if (!v.is_null())
                not_understood();
            clear_section();
            m_at = At::Top;
            return true;
        }
        if (capturing()) {
            m_value = std::move(v);
            taken();
            return true;
        }
        not_understood();
    }

    void cell(Value v)
    {
        storage::RecordRow& row = m_out.rows.back();
        if (m_cells >= row.size())
            not_understood();
        row[m_cells++] = std::move(v);
    }

    void clear_section()
    {
        switch (m_section) {
        case Section::Rows:
            m_out.rows.clear();
            break;
        case Section::Dirs:
            m_out.dirs.clear();
            break;
        case Section::Colors:
            m_out.cell_colors.clear();
            break;
        case Section::Lines:
            m_out.lines.clear();
            break;
        case Section::Other:
            break;
        }
    }

    bool open(ordered_json container)
    {
        if (m_stack.empty()) {
            m_value = std::move(container);
            m_stack.push_back(&m_value);
            return true;
        }
        m_stack.push_back(&put(std::move(container)));
        return true;
    }
    bool close()
    {
        m_stack.pop_back();
        if (m_stack.empty())
            taken();
        return true;
    }
    bool place(ordered_json v)
    {
        put(std::move(v));
        return true;
    }
    ordered_json& put(ordered_json v)
    {
        ordered_json& into = *m_stack.back();
        if (into.is_array()) {
            into.push_back(std::move(v));
            return into.back();
        }
        ordered_json& slot = into[m_key];
        slot = std::move(v);
        return slot;
    }

    // A value kept whole is complete.
    void taken()
    {
        if (m_at == At::Row) {
            if (m_cells == 0)
                not_understood();
            cell(storage::json_value(m_value));
        } else if (m_at == At::Map && m_section == Section::Colors) {
            m_out.cell_colors.insert_or_assign(m_id, color_map_of(m_value));
        } else if (m_at == At::Map && m_section == Section::Lines) {
            m_out.lines.insert_or_assign(m_id, storage::normalize_lines(array_of(m_value)));
        } else {
            m_at = At::Top; // a member not known here
        }
        m_value = ordered_json();
    }

    storage::RecordsFetch& m_out;
    At m_at = At::Start;
    Section m_section = Section::Other;
    size_t m_cells = 0;
    qint64 m_id = 0;
    ordered_json m_value;
    std::vector<ordered_json*> m_stack;
    std::string m_key;
};

// JSON has no NaN or infinity: written out, either would arrive as null and
// clear the field, where the ledger refuses it.
ordered_json field_json(const Value& v)
{
    if (v.is_real() && !std::isfinite(v.as_double()))
        throw StoreError(QString::fromUtf8(storage::NOT_A_NUMBER));
    return storage::value_json(v);
}

ordered_json id_list(const std::vector<qint64>& ids)
{
    ordered_json out = ordered_json::array();
    for (const qint64 id : ids)
        out.push_back(id);
    return out;
}

ordered_json optional_id(std::optional<qint64> id)
{
    return id ? ordered_json(*id) : ordered_json();
}

ordered_json optional_text(const std::optional<QString>& text)
{
    return text ? storage::to_json(*text) : ordered_json();
}

ordered_json object(std::initializer_list<std::pair<const char*, ordered_json>> members)
{
    ordered_json out = ordered_json::object();
    for (const auto& [key, value] : members)
        out[key] = value;
    return out;
}

// POST "/api/login"; the name and the password travel in this body only, never in a log or a message.
Exchange login_exchange(const QString& server, const QString& name, const QString& pwd)
{
    httplib::Request req = make_request("POST", "/api/login", nullptr);
    req.body = storage::compact_json(object({ { "name", storage::to_json(name) }, { "pwd", storage::to_json(pwd) } }), true);
    req.set_header("Content-Type", "application/json");
    return exchange(server, TIMEOUT, std::move(req), MAX_REPLY);
}

// The object a successful login answers.
ordered_json login_reply(const Exchange& got)
{
    std::optional<ordered_json> parsed = got.over_limit ? std::nullopt : decode(got.body);
    if (!parsed || !parsed->is_object())
        not_understood();
    return std::move(*parsed);
}

QString token_of(const ordered_json& reply)
{
    const QString token = text_member(reply, "token");
    // The token goes back in a header line: anything but visible ASCII would change the request.
    if (!std::all_of(token.begin(), token.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; }))
        not_understood();
    return token;
}

// ---- the cache

// A cached copy is taken away inside the cache only; a missing copy is no failure.
void drop_cached(const QString& root, const QString& rel)
{
    if (const std::optional<QString> path = storage::safe_rel(root, rel))
        storage::remove_entry_file(root, *path);
}

// The ".part" file of a download, removed unless it was handed over.
class PartFile {
public:
    explicit PartFile(const QString& target)
        : m_file(target + QStringLiteral(".part"))
    {
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile()
    {
        m_file.close();
        if (m_created)
            QFile::remove(m_file.fileName());
    }

    // A stale piece is replaced; a fresh file only, so no link is followed.
    bool open()
    {
        QFile::remove(m_file.fileName());
        m_created = m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
        return m_created;
    }
    bool is_open() const { return m_file.isOpen(); }
    bool write(const char* data, qint64 size) { return m_file.write(data, size) == size; }
    bool finish()
    {
        m_file.close();
        return m_file.error() == QFileDevice::NoError;
    }
    // Takes the target's place, replacing what may have appeared there.
    bool hand_over(const QString& target)
    {
        if (::rename(QFile::encodeName(m_file.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
            return false;
        m_created = false;
        return true;
    }
    QString error() const { return m_file.errorString(); }

private:
    QFile m_file;
    bool m_created = false;
};

const char* const REFUSED_HINT = "那台电脑的端口没有程序在听：主账号程序没开、「局域网服务」没点开启，或者端口号不是这个。";
const char* const TIMEOUT_HINT = "那台电脑一直没回话：可能不在同一局域网、IP 填错，或者被防火墙拦了。";
const char* const UNREACHABLE_HINT = "这台电脑没有通往那台电脑的网络：先确认两台机器连的是同一个路由器、同一个网段。";
const char* const ADDRESS_HINT = "地址写法不对：应该像「192.168.1.5:8765」这样，不要带 http:// 和空格。";
const char* const OTHER_HINT = "网络不通。";

} // namespace

// ---- free functions

QString offline_reason(const NetError& err)
{
    switch (err.fault) {
    case NetFault::Refused:
        return QString::fromUtf8(REFUSED_HINT);
    case NetFault::TimedOut:
        return QString::fromUtf8(TIMEOUT_HINT);
    case NetFault::Unreachable:
        return QString::fromUtf8(UNREACHABLE_HINT);
    case NetFault::BadAddress:
        return QString::fromUtf8(ADDRESS_HINT);
    case NetFault::Other:
        break;
    }
    // A failure without a known cause may still name one in its words.
    const QString text = err.text.toLower();
    const auto holds = [&](std::initializer_list<const char*> words) {
        return std::any_of(words.begin(), words.end(), [&](const char* w) { return text.contains(QString::fromUtf8(w)); });
    };
    if (holds({ "10061", "refused", "积极拒绝" }))
        return QString::fromUtf8(REFUSED_HINT);
    if (holds({ "10060", "timed out", "timeout" }))
        return QString::fromUtf8(TIMEOUT_HINT);
    if (holds({ "10051", "10065", "unreachable", "不可达" }))
        return QString::fromUtf8(UNREACHABLE_HINT);
    if (holds({ "getaddrinfo", "name or service not known" }))
        return QString::fromUtf8(ADDRESS_HINT);
    return QString::fromUtf8(OTHER_HINT);
}

QString cache_root(const QString& account)
{
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty())
        base = QDir::homePath();
    const QString cache = QDir(base).filePath(QStringLiteral("Tovalen/缓存资料"));
    const QString name = storage::clean_name_part(Value(account));
    return name.isEmpty() ? cache : cache + u'/' + name;
}

QString complete_address(const QString& address)
{
    QString server = address.trimmed();
    if (!server.contains(u':'))
        server += u':' + QString::number(PORT_DEFAULT);
    return server;
}

// ---- the store

RemoteStore::RemoteStore(const QString& server, const QString& token, const QString& cache, const QString& account)
    : m_server(server)
    , m_token(token)
    , m_root(cache.isEmpty() ? cache_root(account) : cache)
{
}

void RemoteStore::keep_login(const QString& name, const QString& pwd, const std::string& run)
{
    m_login = Login { name, pwd, run };
}

void RemoteStore::_with_login(const std::function<Sent()>& send)
{
    Sent sent = send();
    if (sent.status == 401 && _relogin(sent.run))
        sent = send();
    m_offline = !sent.status;
}

bool RemoteStore::_relogin(const std::string& run)
{
    // A token the master ended on the same run (a deletion, a new password or
    // new rights) stays ended; only a store that was away, or a master that
    // started again, logs in again.
    if (!m_login || !(m_offline || (!run.empty() && run != m_login->run)))
        return false;
    const Exchange got = login_exchange(m_server, m_login->name, m_login->pwd);
    if (!got.status) {
        m_offline = true;
        throw StoreOffline(QStringLiteral("连不上主账号（%1）：%2").arg(m_server, offline_reason(got.failure)));
    }
    std::optional<QString> token;
    if (got.ok()) {
        try {
            token = token_of(login_reply(got));
        } catch (const StoreError&) {
        }
    }
    if (!token || token->isEmpty()) {
        // A refused password is not tried again; a shut-out address was not asked.
        if (*got.status != 429)
            m_login.reset();
        return false;
    }
    m_token = *token;
    m_login->run = got.run;
    return true;
}

ordered_json RemoteStore::_call(const std::string& path, const std::optional<ordered_json>& payload)
{
    std::optional<ordered_json> value = decode(_request(path, payload));
    if (!value)
        not_understood();
    return std::move(*value);
}

std::string RemoteStore::_request(const std::string& path, const std::optional<ordered_json>& payload)
{
    const std::string body = payload ? storage::compact_json(*payload) : std::string();
    Exchange got;
    _with_login([&] {
        httplib::Request req = make_request(payload ? "POST" : "GET", path, &m_token);
        if (payload) {
            req.body = body;
            req.set_header("Content-Type", "application/json");
        }
        got = exchange(m_server, TIMEOUT, std::move(req), MAX_REPLY);
        return Sent { got.status, got.run };
    });
    if (!got.status)
        throw StoreOffline(QStringLiteral("连不上主账号（%1）：%2").arg(m_server, offline_reason(got.failure)));
    if (!got.ok())
        raise_for(*got.status, got.body);
    if (got.over_limit)
        not_understood();
    return std::move(got.body);
}

std::vector<storage::SheetRow> RemoteStore::fetch_sheets()
{
    const ordered_json reply = _call("/api/sheets");
    std::vector<storage::SheetRow> out;
    for (const ordered_json& item : array_of(reply)) {
        if (!item.is_array() || item.size() < 3)
            not_understood();
        out.push_back({ whole(item[0]), text_of(item[1]), whole(item[2]) });
    }
    return out;
}

qint64 RemoteStore::create_sheet(const QString& name)
{
    return whole(_call("/api/sheets/create", object({ { "name", storage::to_json(name) } })));
}

void RemoteStore::rename_sheet(qint64 sheet_id, const QString& name)
{
    _call("/api/sheets/rename", object({ { "id", sheet_id }, { "name", storage::to_json(name) } }));
}

void RemoteStore::delete_sheet(qint64 sheet_id)
{
    _call("/api/sheets/delete", object({ { "id", sheet_id } }));
}

void RemoteStore::reorder_sheets(const std::vector<qint64>& sheet_ids)
{
    _call("/api/sheets/reorder", object({ { "ids", id_list(sheet_ids) } }));
}

storage::RecordsFetch RemoteStore::fetch_records(std::optional<qint64> sheet_id)
{
    const std::string body
        = _request("/api/records?sheet_id=" + (sheet_id ? std::to_string(*sheet_id) : std::string()));
    storage::RecordsFetch out;
    RecordsReader reader(out);
    if (!storage::sax_parse_limited(body, reader) || !reader.complete())
        not_understood();
    return out;
}

std::vector<storage::SearchRow> RemoteStore::search_records(const QString& keyword, std::optional<qint64> sheet_id)
{
    const ordered_json reply = _call("/api/records/search?kw=" + encoded(keyword)
                                     + "&sheet_id=" + (sheet_id ? std::to_string(*sheet_id) : std::string()));
    std::vector<storage::SearchRow> out;
    for (const ordered_json& hit : array_of(reply.is_object() ? member(reply, "rows") : reply))
        out.push_back(row_of<std::tuple_size_v<storage::SearchRow>>(hit, storage::SEARCH_FIELD0_IDX));
    return out;
}

storage::InsertResult RemoteStore::insert_row(const std::vector<Value>& values, std::optional<qint64> sheet_id,
                                              storage::DirNames*)
{
    // The master would cut the surplus off and store the rest.
    if (values.size() > size_t(storage::FIELD_COUNT))
        throw StoreError(QString::fromUtf8(storage::TOO_MANY_FIELDS));
    ordered_json list = ordered_json::array();
    for (const Value& v : values)
        list.push_back(field_json(v));
    ordered_json cols = ordered_json::array();
    for (const storage::Column& column : storage::COLUMNS)
        cols.push_back(column.key);
    const ordered_json reply = _call("/api/records/insert", object({ { "sheet_id", optional_id(sheet_id) },
                                                                    { "values", std::move(list) },
                                                                    { "cols", std::move(cols) } }));
    const ordered_json& body = object_of(reply);
    return { whole(member(body, "id")), storage::json_value(member(body, "attachment")) };
}

Value RemoteStore::update_row(qint64 row_id, const QString& key, const Value& value, storage::DirNames*)
{
    const ordered_json reply = _call("/api/records/update", object({ { "id", row_id },
                                                                    { "col", storage::to_json(key) },
                                                                    { "value", field_json(value) } }));
    return storage::json_value(member(object_of(reply), "attachment"));
}

storage::RenameDirResult RemoteStore::rename_record_dir(qint64 row_id, storage::DirNames*)
{
    const ordered_json reply = _call("/api/records/rename_dir", object({ { "id", row_id } }));
    const ordered_json& body = object_of(reply);
    return { member(body, "changed") == true, storage::json_value(member(body, "attachment")) };
}

Value RemoteStore::update_profit(qint64 row_id, const Value& customer_settle, const Value& channel_settle,
                                 const Value& other_fee, storage::DirNames*)
{
    const ordered_json reply = _call("/api/records/profit", object({ { "id", row_id },
                                                                    { "customer_settle", field_json(customer_settle) },
                                                                    { "channel_settle", field_json(channel_settle) },
                                                                    { "other_fee", field_json(other_fee) } }));
    return storage::json_value(member(object_of(reply), "profit"), true);
}

std::optional<storage::DerivedColumns> RemoteStore::set_lines(qint64 row_id, const std::vector<storage::OrderLine>& lines,
                                                              storage::DirNames*)
{
    // No line stores nothing, as on the master's own road; the master refuses
    // such a request.
    if (storage::normalize_lines(lines).empty())
        return std::nullopt;
    const ordered_json reply
        = _call("/api/records/lines", object({ { "id", row_id }, { "lines", storage::lines_json(lines) } }));
    const ordered_json& cols = member(object_of(reply), "cols");
    if (!cols.is_object())
        return std::nullopt;
    storage::DerivedColumns derived;
    for (size_t i = 0; i < storage::DERIVED_KEYS.size(); ++i) {
        const char* key = storage::DERIVED_KEYS[i];
        const bool money = storage::column_index(std::string_view(key)) >= 0
            && storage::is_money_column(storage::column_index(std::string_view(key)));
        derived[int(i)] = storage::json_value(member(cols, key), money);
    }
    return derived;
}

void RemoteStore::delete_row(qint64 row_id)
{
    _call("/api/records/delete", object({ { "id", row_id } }));
}

void RemoteStore::delete_row_keep_dirs(qint64 row_id)
{
    _call("/api/records/delete", object({ { "id", row_id }, { "keep_dirs", true } }));
}

void RemoteStore::sync_sheet_info(std::optional<qint64> sheet_id)
{
    _call("/api/records/sync_info", object({ { "sheet_id", optional_id(sheet_id) } }));
}

void RemoteStore::reorder_rows(const std::vector<qint64>& row_ids)
{
    _call("/api/records/reorder", object({ { "ids", id_list(row_ids) } }));
}

void RemoteStore::set_row_colors(const std::vector<qint64>& row_ids, const std::optional<QString>& color,
                                 storage::DirNames*)
{
    _call("/api/records/colors", object({ { "ids", id_list(row_ids) }, { "color", optional_text(color) } }));
}

std::map<qint64, storage::CellColorMap> RemoteStore::set_cell_colors(const std::vector<std::pair<qint64, QString>>& cells,
                                                                     const std::optional<QString>& color)
{
    ordered_json items = ordered_json::array();
    for (const auto& [rid, key] : cells)
        items.push_back(ordered_json::array({ rid, storage::to_json(key) }));
    const ordered_json reply
        = _call("/api/records/cell_colors", object({ { "items", std::move(items) }, { "color", optional_text(color) } }));
    return color_maps_of(object_of(reply));
}

int RemoteStore::move_to_sheet(const std::vector<qint64>& row_ids, qint64 sheet_id)
{
    const ordered_json reply
        = _call("/api/records/move", object({ { "ids", id_list(row_ids) }, { "sheet_id", sheet_id } }));
    const ordered_json& moved = member(object_of(reply), "moved");
    return moved.is_null() ? 0 : int(whole(moved));
}

void RemoteStore::set_attach_dir(qint64 row_id, const QString& folder)
{
    _call("/api/dirs/set", object({ { "id", row_id }, { "rel", storage::to_json(folder) } }));
}

QString RemoteStore::local_path(const QString& rel)
{
    if (rel.trimmed().isEmpty())
        return m_root;
    return storage::safe_rel(m_root, rel).value_or(QString());
}

QStringList RemoteStore::prefetch(const storage::AttachmentList& entries)
{
    QStringList failed;
    for (const storage::AttachmentEntry& entry : entries) {
        if (entry.kind == QLatin1String(storage::KIND_TXT) || entry.value.trimmed().isEmpty())
            continue;
        const QString dst = local_path(entry.value);
        if (!dst.isEmpty() && QFileInfo::exists(dst))
            continue;
        try {
            _download(entry.value, dst);
        } catch (const StoreError&) {
            failed << entry.value;
        }
    }
    return failed;
}

void RemoteStore::_download(const QString& rel, const QString& dst)
{
    const std::optional<QString> target = storage::safe_rel(m_root, rel);
    if (!target || *target != dst)
        throw StoreError(QString::fromUtf8(BAD_CACHE_PATH));

    PartFile part(*target);
    std::optional<qint64> declared;
    qint64 received = 0;
    QByteArray buffer;
    bool too_large = false;
    std::optional<QString> disk_error;
    const auto flush = [&] {
        if (!buffer.isEmpty() && !part.write(buffer.constData(), buffer.size()))
            disk_error = part.error();
        buffer.clear();
        return !disk_error;
    };
    // The folders and the piece file are made only once the master sends the file.
    const auto on_head = [&](const httplib::Response& res) {
        if (res.has_header("Content-Length")) {
            bool ok = false;
            declared = QString::fromStdString(res.get_header_value("Content-Length")).toLongLong(&ok);
            if (!ok)
                declared.reset();
            if (declared && *declared > MAX_DOWNLOAD) {
                too_large = true;
                return false;
            }
        }
        if (!QDir().mkpath(QFileInfo(*target).path()) || !part.open()) {
            disk_error = part.error();
            return false;
        }
        buffer.reserve(DOWNLOAD_CHUNK);
        return true;
    };
    const auto sink = [&](const char* data, size_t size) {
        if (received + qint64(size) > MAX_DOWNLOAD) {
            too_large = true;
            return false;
        }
        received += qint64(size);
        while (size > 0) {
            const size_t take = std::min(size, size_t(DOWNLOAD_CHUNK - buffer.size()));
            buffer.append(data, qsizetype(take));
            data += take;
            size -= take;
            if (buffer.size() >= DOWNLOAD_CHUNK && !flush())
                return false;
        }
        return true;
    };
    Exchange got;
    _with_login([&] {
        got = exchange(m_server, FILE_TIMEOUT, make_request("GET", "/api/file?rel=" + encoded(rel), &m_token),
                       MAX_ERROR_BODY, on_head, sink);
        return Sent { got.status, got.run };
    });
    const auto failed = [&](const NetError& err) {
        return StoreOffline(QStringLiteral("下载资料失败（%1）：%2").arg(m_server, offline_reason(err)));
    };
    if (too_large)
        throw StoreError(QString::fromUtf8(DOWNLOAD_TOO_LARGE));
    if (disk_error)
        throw failed({ NetFault::Other, *disk_error });
    if (!got.status)
        throw failed(got.failure);
    if (!got.ok())
        raise_for(*got.status, got.body);
    if (!part.is_open() || !flush() || !part.finish())
        throw failed({ NetFault::Other, part.error() });
    if (declared && received != *declared)
        throw failed({ NetFault::Other, QStringLiteral("the file came short: %1 of %2 bytes").arg(received).arg(*declared) });
    if (!part.hand_over(*target))
        throw failed(errno_error(errno));
}

ordered_json RemoteStore::_post_raw(const std::string& path, const QString& local_file, qint64 size)
{
    QFile file(local_file);
    if (!file.open(QIODevice::ReadOnly))
        return ordered_json(); // unreadable: nothing sent
    bool unreadable = false;
    Exchange got;
    _with_login([&] {
        httplib::Request req = make_request("POST", path, &m_token);
        req.set_header("Content-Type", "application/octet-stream");
        req.content_length_ = size_t(size);
        // The body streams from the file; nothing holds it whole.
        req.content_provider_ = [&](size_t offset, size_t length, httplib::DataSink& sink) {
            const qint64 want = qint64(std::min<size_t>(length, size_t(DOWNLOAD_CHUNK)));
            if (file.pos() != qint64(offset) && !file.seek(qint64(offset))) {
                unreadable = true;
                return false;
            }
            const QByteArray piece = file.read(want);
            if (piece.size() != want) {
                unreadable = true;
                return false;
            }
            return sink.write(piece.constData(), size_t(piece.size()));
        };
        got = exchange(m_server, FILE_TIMEOUT, std::move(req), MAX_REPLY);
        return Sent { got.status, got.run };
    });
    if (unreadable)
        return ordered_json(); // cut short, so the master stored nothing
    if (!got.status)
        throw StoreOffline(QStringLiteral("连不上主账号（%1）：%2").arg(m_server, offline_reason(got.failure)));
    if (!got.ok())
        raise_for(*got.status, got.body);
    if (got.over_limit)
        not_understood();
    const std::optional<ordered_json> value = got.body.empty() ? ordered_json::object() : decode(got.body);
    if (!value)
        not_understood();
    return *value;
}

storage::UploadedFiles RemoteStore::upload_files(qint64 row_id, const QStringList& local_files, const QString&)
{
    storage::UploadedFiles out;
    for (const QString& path : local_files) {
        const QFileInfo fi(path);
        if (!storage::is_allowed_ext(storage::lower_ext(path)) || !fi.isFile())
            continue;
        if (fi.size() > MAX_UPLOAD)
            throw StoreError(QString::fromUtf8(UPLOAD_TOO_LARGE));
        const std::string query
            = "/api/upload?rid=" + std::to_string(row_id) + "&name=" + encoded(fi.fileName());
        const ordered_json reply = _post_raw(query, path, fi.size());
        const QString rel = text_member(reply, "rel");
        if (rel.isEmpty())
            continue;
        QString kind = text_member(reply, "kind");
        if (kind.isEmpty())
            kind = storage::classify_entry(fi.fileName());
        out.emplace_back(kind, rel);
    }
    return out;
}

std::optional<QString> RemoteStore::write_note(qint64 row_id, const QString& text, const QString&)
{
    const ordered_json reply = _call("/api/note", object({ { "rid", row_id }, { "text", storage::to_json(text) } }));
    const QString rel = text_member(object_of(reply), "rel");
    return rel.isEmpty() ? std::nullopt : std::optional<QString>(rel);
}

bool RemoteStore::remove_file(const QString& rel)
{
    const ordered_json reply = _call("/api/delete_file", object({ { "rel", storage::to_json(rel) } }));
    const bool removed = member(object_of(reply), "ok") == true;
    if (removed)
        drop_cached(m_root, rel);
    return removed;
}

storage::RenameResult RemoteStore::rename_file(const QString& rel, const QString& new_name)
{
    const ordered_json reply = _call("/api/rename_file", object({ { "rel", storage::to_json(rel) },
                                                                 { "name", storage::to_json(new_name) } }));
    const QString renamed = text_member(object_of(reply), "rel");
    if (renamed.isEmpty())
        return { std::nullopt, QStringLiteral("主账号那边没改成") };
    drop_cached(m_root, rel);
    return { renamed, QString() };
}

void RemoteStore::close()
{
    try {
        _call("/api/logout", ordered_json::object());
    } catch (const StoreError&) {
        // The program is ending; a master that is gone has forgotten the login anyway.
    }
}

// ---- the login

RemoteLoginResult RemoteLogin::login(const QString& address, const QString& name, const QString& pwd)
{
    if (address.trimmed().isEmpty())
        throw StoreError(QStringLiteral("请填主账号的 IP 和端口，例如 192.168.1.5:8765"));
    const QString server = complete_address(address);

    const Exchange got = login_exchange(server, name, pwd);
    if (!got.status)
        throw StoreOffline(
            QStringLiteral("连不上主账号（%1）\n\n%2\n\n到主账号那台电脑上按这三条对一遍：\n"
                           "1. 程序开着，并且已经登录进了主界面（停登录框时服务不会开）；\n"
                           "2. 「设置」→「局域网服务」点过「开启服务」，下面「状态」那一行写着\n"
                           "子账号该填的地址，照抄它 —— 端口可能不是 8765；\n"
                           "3. 如果这台电脑开着防火墙，要放行这个端口，否则子账号连不上。\n\n（原始信息：%3）")
                .arg(server, offline_reason(got.failure), got.failure.text));
    if (!got.ok()) {
        const std::optional<ordered_json> body = decode(got.body);
        const QString error = body ? text_member(*body, "error") : QString();
        throw StoreError(error.isEmpty() ? QStringLiteral("登录失败（%1）").arg(*got.status) : error);
    }
    const ordered_json reply = login_reply(got);
    const QString token = token_of(reply);
    storage::PermSet perms;
    for (const ordered_json& perm : array_of(member(reply, "perms")))
        perms.insert(text_of(perm));
    storage::SheetSet sheets;
    for (const ordered_json& sheet : array_of(member(reply, "sheets")))
        sheets.insert(whole(sheet));
    const QString reply_name = text_member(reply, "name");
    const QString role = text_member(reply, "role");
    const storage::Session session(reply_name.isEmpty() ? name : reply_name,
                                   role.isEmpty() ? QString::fromLatin1(storage::ROLE_SUB) : role, perms, token, server,
                                   sheets);
    auto store = std::make_shared<RemoteStore>(server, token, QString(), session.name);
    store->keep_login(name, pwd, got.run);
    return { session, std::move(store), server };
}

} // namespace lan
