/*
 * Checks what a master's reply holds, turns failed exchanges into exceptions, and builds JSON
 * values for requests. A finished exchange goes through check_reply before its body is decoded;
 * the readers then take the decoded value apart, and a value of the wrong type mostly ends in
 * not_understood. Several readers return references into the reply or to a static empty value, so
 * the decoded reply must outlive what is read from it.
 */
#include "lan/remote_json.h"

#include "lan/remote_store.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace lan::remote {

namespace {

const char* const LAPSED = "登录已失效，请重新登录";

} // namespace

// Lenient, unlike text_of: a missing member, a non-string or a non-object gives an empty text, so
// an odd error body does not hide the status being reported.
QString text_member(const ordered_json& object, const char* key)
{
    if (!object.is_object())
        return QString();
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? storage::from_json_string(*found) : QString();
}

QString error_text(const ordered_json& reply)
{
    // A box shows a text only up to a NUL, and no other control character means anything in it.
    QString text = text_member(reply, "error");
    text.removeIf([](QChar c) { return c.category() == QChar::Other_Control && c != u'\n' && c != u'\t'; });
    // Blank text counts as none, so that callers fall back to their own wording.
    return text.trimmed().isEmpty() ? QString() : text;
}

std::optional<ordered_json> decode(const std::string& body)
{
    // An empty body is JSON null, not a failed parse.
    if (body.empty())
        return ordered_json();
    return storage::parse_peer_json(body);
}

[[noreturn]] void raise_for(int status, const std::string& body)
{
    const std::optional<ordered_json> parsed = decode(body);
    // An unparsable body, such as an HTML page, becomes null: both texts come out empty and the
    // status alone picks the exception, so a 502 is reported by its number.
    const ordered_json reply = parsed ? *parsed : ordered_json();
    const QString error = error_text(reply);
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

// The order matters: raise_for needs a status, and an oversized error reply is still reported by
// its status. A 2xx body dropped for size is empty and would otherwise decode as null.
void check_reply(const Exchange& got, const QString& server)
{
    if (!got.status)
        throw StoreOffline(QStringLiteral("连不上主账号（%1）：%2").arg(server, offline_reason(got.failure)));
    if (!got.ok())
        raise_for(*got.status, got.body);
    if (got.over_limit)
        not_understood();
}

// A missing member and an explicit null read alike.
const ordered_json& member(const ordered_json& object, const char* key)
{
    static const ordered_json none;
    if (!object.is_object())
        return none;
    const auto found = object.find(key);
    return found == object.end() ? none : *found;
}

// `empty` sets the type required and is itself returned for null, so it must outlive the call.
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

// Null is refused here, unlike in map_of, so an empty body fails.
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
        // 5.0 passes and 5.5 does not; the bound stays below 2^63, where the cast would be
        // undefined.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
            return qint64(d);
    }
    not_understood();
}

qint64 whole_key(const std::string& key)
{
    // Plain digits, as the master writes its ids, are read without a QString
    // each: a reply names every record's folder by its id.
    qint64 plain = 0;
    const char* const end = key.data() + key.size();
    // At most 18 digits always fit a qint64; signed or longer keys go to toLongLong, which reports
    // overflow.
    if (!key.empty() && key.size() < 19 && std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })
        && std::from_chars(key.data(), end, plain).ptr == end)
        return plain;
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

storage::CellColorMap color_map_of(const ordered_json& value)
{
    if (!value.is_object())
        not_understood();
    storage::CellColorMap map;
    for (const auto& [key, color] : value.items())
        map[QString::fromStdString(key)] = text_of(color);
    return map;
}

// A null outer value gives no maps, but a null inner map is refused.
std::map<qint64, storage::CellColorMap> color_maps_of(const ordered_json& value)
{
    std::map<qint64, storage::CellColorMap> out;
    for (const auto& [key, map] : map_of(value).items())
        out[whole_key(key)] = color_map_of(map);
    return out;
}

ordered_json field_json(const Value& v)
{
    // JSON has no NaN or infinity, so such a number is stopped before it is sent.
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

// Members keep the order given; a repeated key keeps its last value.
ordered_json object(std::initializer_list<std::pair<const char*, ordered_json>> members)
{
    ordered_json out = ordered_json::object();
    for (const auto& [key, value] : members)
        out[key] = value;
    return out;
}


} // namespace lan::remote
