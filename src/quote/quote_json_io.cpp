#include "quote/quote_json_io.h"

#include "platform/fd.h"
#include "platform/replace_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace quote::json_io {

// The bytes of a file; nothing when it is missing or cannot be read.
std::optional<QByteArray> read_bytes(const QString& path, QString* failure)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (failure)
            *failure = file.errorString();
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (failure)
            *failure = file.errorString();
        return std::nullopt;
    }
    return bytes;
}

namespace {

// The members that the format holds as text. A whole number there that is too
// large for 64 bits keeps its digits instead of becoming a rounded double.
const std::vector<std::string_view>& text_members()
{
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> out { "id", "folder", "created", "name", "file", "added", "amount", "rate",
                                            "commission", "red_packet", "note", "mode", "company", "plate" };
        out.insert(out.end(), HEADER_FIELDS.begin(), HEADER_FIELDS.end());
        out.insert(out.end(), ROW_FIELDS.begin(), ROW_FIELDS.end());
        return out;
    }();
    return keys;
}

} // namespace

std::optional<ordered_json> parse_file_json(const QByteArray& bytes)
{
    return storage::parse_json_bytes(std::string_view(bytes.constData(), size_t(bytes.size())), text_members());
}

std::optional<ordered_json> read_object(const QString& path)
{
    const auto bytes = read_bytes(path);
    if (!bytes)
        return std::nullopt;
    auto value = parse_file_json(*bytes);
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

QString errno_text()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

std::optional<QString> write_replacing(const QString& path, const QByteArray& bytes, std::function<void()> before_rename)
{
    platform::ReplaceOptions options;
    options.temp_name = QFileInfo(path).fileName() + QStringLiteral(".tmp");
    options.before_rename = std::move(before_rename);
    const platform::ReplaceResult written = platform::replace_file(path, bytes, options);
    if (written.failure == platform::ReplaceResult::Failure::Write)
        return QStringLiteral("写不了 %1.tmp：%2").arg(path, written.why());
    if (written.failure == platform::ReplaceResult::Failure::Rename)
        return QStringLiteral("换不了 %1：%2").arg(path, written.why());
    return std::nullopt;
}

namespace {

// Appends the indented dump of a value with every line feed written as CR LF
// and each line after the first pushed right by indent; raw line feeds occur
// only between tokens, inside strings they are escaped.
void append_crlf(QByteArray& bytes, const ordered_json& value, int indent = 0)
{
    const std::string text = value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
    const QByteArray line_break = "\r\n" + QByteArray(indent, ' ');
    const char* s = text.data();
    const char* end = s + text.size();
    while (s < end) {
        const char* lf = static_cast<const char*>(std::memchr(s, '\n', size_t(end - s)));
        if (!lf) {
            bytes.append(s, qsizetype(end - s));
            return;
        }
        bytes.append(s, qsizetype(lf - s));
        bytes.append(line_break);
        s = lf + 1;
    }
}

} // namespace

// The file form of a value: indent 2, CR LF, non-ASCII kept, the same bytes as
// the indented dump. `top` replaces members of a top-level object in place (or
// appends them), so a document is written without copying it.
QByteArray json_file_bytes(const ordered_json& value, const TopValues& top)
{
    QByteArray bytes;
    bytes.reserve(1 << 16);
    if (!value.is_object() || (value.empty() && top.empty())) {
        append_crlf(bytes, value);
        return bytes;
    }
    bool first = true;
    const auto put_member = [&](const std::string& key, const ordered_json& item) {
        bytes.append(first ? "{\r\n  " : ",\r\n  ");
        first = false;
        append_crlf(bytes, ordered_json(key));
        bytes.append(": ");
        append_crlf(bytes, item, 2);
    };
    std::vector<bool> used(top.size(), false);
    for (const auto& [key, item] : value.items()) {
        const ordered_json* replaced = &item;
        for (size_t i = 0; i < top.size(); ++i)
            if (key == top[i].first) {
                replaced = &top[i].second;
                used[i] = true;
            }
        put_member(key, *replaced);
    }
    for (size_t i = 0; i < top.size(); ++i)
        if (!used[i])
            put_member(top[i].first, top[i].second);
    bytes.append("\r\n}");
    return bytes;
}

std::optional<FileStamp> stamp_of(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileStamp { st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim };
}

namespace {

std::mutex& good_mutex()
{
    static std::mutex m;
    return m;
}

std::map<QString, FileStamp>& known_good()
{
    static std::map<QString, FileStamp> files;
    return files;
}

} // namespace

void remember_good(const QString& path, const std::optional<FileStamp>& stamp)
{
    const std::lock_guard lock(good_mutex());
    if (stamp)
        known_good()[path] = *stamp;
    else
        known_good().erase(path);
}

bool is_known_good(const QString& path)
{
    const auto stamp = stamp_of(path);
    const std::lock_guard lock(good_mutex());
    const auto it = known_good().find(path);
    return stamp && it != known_good().end() && it->second == *stamp;
}

std::optional<QString> write_json_file(const QString& path, const ordered_json& value)
{
    return write_replacing(path, json_file_bytes(value));
}

ordered_json read_object_or_empty(const QString& path)
{
    auto value = read_object(path);
    return value ? std::move(*value) : ordered_json::object();
}

} // namespace quote::json_io
