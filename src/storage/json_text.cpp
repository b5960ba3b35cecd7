#include "storage/json_text.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <vector>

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

// Builds the value as the library's own parser does, a later duplicate key
// replacing the earlier value in its place, but finds keys through a hash set:
// the ordered map looks through every key on each insert, which makes a reply
// holding the folders of 100,000 records take minutes.
class DomBuilder : public SaxTypes {
public:
    explicit DomBuilder(ordered_json& root, const std::vector<std::string_view>* text_keys = nullptr)
        : m_root(root)
        , m_text_keys(text_keys)
    {
    }

    bool failed() const { return m_failed; }

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(number_integer_t v) { return put(v); }
    bool number_unsigned(number_unsigned_t v) { return put(v); }
    bool number_float(number_float_t v, const string_t& lexeme)
    {
        // The lexer hands over a whole number beyond 64 bits as a double.
        if (m_key && m_text_keys && whole_literal(lexeme)
            && std::find(m_text_keys->begin(), m_text_keys->end(), std::string_view(*m_key)) != m_text_keys->end())
            return put(lexeme);
        return put(v);
    }
    bool string(string_t& v) { return put(std::move(v)); }
    bool binary(binary_t& v) { return put(ordered_json::binary(std::move(v))); }

    bool start_object(std::size_t)
    {
        m_stack.push_back(place(ordered_json::object()));
        m_keys.emplace_back();
        return true;
    }
    bool key(string_t& key)
    {
        auto& members = m_stack.back()->get_ref<ordered_json::object_t&>();
        if (m_keys.back().insert(key).second) {
            members.emplace_back(std::move(key), nullptr);
            m_key = &members.back().first;
            m_slot = &members.back().second;
        } else {
            const auto member = members.find(key);
            m_key = &member->first;
            m_slot = &member->second;
        }
        return true;
    }
    bool end_object()
    {
        m_stack.pop_back();
        m_keys.pop_back();
        return true;
    }
    bool start_array(std::size_t)
    {
        m_stack.push_back(place(ordered_json::array()));
        m_keys.emplace_back();
        return true;
    }
    bool end_array()
    {
        m_stack.pop_back();
        m_keys.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&)
    {
        m_failed = true;
        return false;
    }

private:
    template <class V>
    bool put(V&& v)
    {
        place(ordered_json(std::forward<V>(v)));
        return true;
    }
    // Where the value goes: the root, the end of the open array, or the member just keyed.
    static bool whole_literal(const string_t& lexeme)
    {
        const std::size_t start = !lexeme.empty() && lexeme.front() == '-' ? 1 : 0;
        return lexeme.size() > start
            && std::all_of(lexeme.begin() + std::ptrdiff_t(start), lexeme.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    ordered_json* place(ordered_json&& v)
    {
        m_key = nullptr; // the member's own value only, never what it holds
        if (m_stack.empty()) {
            m_root = std::move(v);
            return &m_root;
        }
        ordered_json& top = *m_stack.back();
        if (top.is_array()) {
            auto& items = top.get_ref<ordered_json::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        *m_slot = std::move(v);
        return m_slot;
    }

    ordered_json& m_root;
    std::vector<ordered_json*> m_stack;
    std::vector<std::unordered_set<std::string>> m_keys; // per open container, empty for arrays
    ordered_json* m_slot = nullptr;
    const std::vector<std::string_view>* m_text_keys = nullptr;
    const std::string* m_key = nullptr; // the key of the value about to come, if any
    bool m_failed = false;
};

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
    return parse_json_bytes(std::string_view(bytes.constData(), size_t(bytes.size())));
}

namespace {

std::optional<ordered_json> parse_with(std::string_view bytes, const std::vector<std::string_view>* text_keys)
{
    ordered_json out;
    DomBuilder builder(out, text_keys);
    if (!ordered_json::sax_parse(bytes.begin(), bytes.end(), &builder) || builder.failed())
        return std::nullopt;
    return out;
}

} // namespace

std::optional<ordered_json> parse_json_bytes(std::string_view bytes)
{
    return parse_with(bytes, nullptr);
}

std::optional<ordered_json> parse_json_bytes(std::string_view bytes, const std::vector<std::string_view>& text_keys)
{
    return parse_with(bytes, &text_keys);
}

std::optional<ordered_json> parse_peer_json(std::string_view bytes)
{
    ordered_json out;
    DomBuilder builder(out);
    if (!sax_parse_limited(bytes, builder) || builder.failed())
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

const ordered_json* json_member(const ordered_json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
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
