#include "storage/json_text.h"

#include <QByteArray>

#include <cstdint>
#include <limits>

namespace storage {

namespace {

using Serializer = nlohmann::detail::serializer<ordered_json>;

// Scalars go through one serializer that appends to the text: a dump() per
// value would build a serializer and a string for each of them.
void write_compact(const ordered_json& v, bool ascii, std::string& out, Serializer& scalars)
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
            write_compact(item, ascii, out, scalars);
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
            scalars.dump(ordered_json(key), false, ascii, 0);
            out += ": ";
            write_compact(item, ascii, out, scalars);
        }
        out += '}';
        break;
    }
    default:
        scalars.dump(v, false, ascii, 0);
    }
}

} // namespace

std::string compact_json(const ordered_json& value, bool escape_non_ascii)
{
    std::string out;
    Serializer scalars(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                       ordered_json::error_handler_t::replace);
    write_compact(value, escape_non_ascii, out, scalars);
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

void append_new_member(ordered_json& object, std::string key, ordered_json value)
{
    object.get_ref<ordered_json::object_t&>().emplace_back(std::move(key), std::move(value));
}

struct CompactWriter::Impl {
    std::string out;
    Serializer scalars { nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                         ordered_json::error_handler_t::replace };
    std::vector<bool> first { true }; // per open bracket: nothing written in it yet
    bool after_key = false;
    ordered_json text = std::string(); // reused for each text value
};

CompactWriter::CompactWriter()
    : m(std::make_unique<Impl>())
{
}

CompactWriter::~CompactWriter() = default;

void CompactWriter::separate()
{
    if (m->after_key) {
        m->after_key = false;
        return;
    }
    if (!m->first.back())
        m->out += ", ";
    m->first.back() = false;
}

void CompactWriter::reserve(size_t bytes)
{
    m->out.reserve(bytes);
}

void CompactWriter::open(char bracket)
{
    separate();
    m->out += bracket;
    m->first.push_back(true);
}

void CompactWriter::close(char bracket)
{
    m->out += bracket;
    if (m->first.size() > 1)
        m->first.pop_back();
}

void CompactWriter::key(const std::string& key)
{
    separate();
    m->text.get_ref<std::string&>() = key;
    m->scalars.dump(m->text, false, false, 0);
    m->out += ": ";
    m->after_key = true;
}

void CompactWriter::value(const ordered_json& value)
{
    separate();
    write_compact(value, false, m->out, m->scalars);
}

void CompactWriter::value(const Value& value)
{
    separate();
    switch (value.kind()) {
    case Value::Kind::Null:
        m->out += "null";
        return;
    case Value::Kind::Text:
        m->text.get_ref<std::string&>() = value.as_text().toStdString();
        m->scalars.dump(m->text, false, false, 0);
        return;
    default:
        m->scalars.dump(value_json(value), false, false, 0);
    }
}

std::string CompactWriter::take()
{
    return std::move(m->out);
}

} // namespace storage
