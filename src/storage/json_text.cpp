#include "storage/json_text.h"

#include <QByteArray>

#include <cstdint>
#include <limits>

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

ordered_json value_json(const Value& v)
{
    switch (v.kind()) {
    case Value::Kind::Null:
        return nullptr;
    case Value::Kind::Integer:
        return v.as_int();
    case Value::Kind::Real:
        return v.as_double();
    case Value::Kind::Text:
        return to_json(v.as_text());
    }
    return nullptr;
}

Value json_value(const ordered_json& j, bool money)
{
    switch (j.type()) {
    case ordered_json::value_t::null:
    case ordered_json::value_t::discarded:
        return Value();
    case ordered_json::value_t::boolean:
        if (money)
            return Value();
        return Value(j.get<bool>() ? "true" : "false");
    case ordered_json::value_t::number_integer:
        return Value(qint64(j.get<std::int64_t>()));
    case ordered_json::value_t::number_unsigned: {
        // The parser reads every non-negative integer as unsigned.
        const std::uint64_t u = j.get<std::uint64_t>();
        if (u <= std::uint64_t(std::numeric_limits<qint64>::max()))
            return Value(qint64(u));
        return Value(double(u));
    }
    case ordered_json::value_t::number_float:
        return Value(j.get<double>());
    case ordered_json::value_t::string:
        return Value(from_json_string(j));
    default:
        return Value(compact_json_text(j));
    }
}

} // namespace storage
