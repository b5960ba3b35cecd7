#include "storage/json_text.h"

#include <QByteArray>

namespace storage {

namespace {

void write_compact(const ordered_json& v, bool ascii, std::string& out)
{
    using nlohmann::detail::value_t;
    switch (v.type()) {
    case value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : v) {
            if (!first)
                out += ", ";
            first = false;
            write_compact(item, ascii, out);
        }
        out += ']';
        break;
    }
    case value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : v.items()) {
            if (!first)
                out += ", ";
            first = false;
            out += ordered_json(key).dump(-1, ' ', ascii);
            out += ": ";
            write_compact(item, ascii, out);
        }
        out += '}';
        break;
    }
    default:
        out += v.dump(-1, ' ', ascii, ordered_json::error_handler_t::replace);
    }
}

} // namespace

std::string compact_json(const ordered_json& value, bool escape_non_ascii)
{
    std::string out;
    write_compact(value, escape_non_ascii, out);
    return out;
}

QString compact_json_text(const ordered_json& value, bool escape_non_ascii)
{
    return QString::fromStdString(compact_json(value, escape_non_ascii));
}

std::string indented_json(const ordered_json& value)
{
    return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<ordered_json> parse_json(const QString& text)
{
    return parse_json_bytes(text.toUtf8());
}

std::optional<ordered_json> parse_json_bytes(const QByteArray& bytes)
{
    ordered_json out = ordered_json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (out.is_discarded())
        return std::nullopt;
    return out;
}

} // namespace storage
