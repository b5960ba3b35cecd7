#include "storage/json_text.h"
#include "storage/json_sax.h"

#include <QByteArray>
#include <QStringEncoder>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace storage {

namespace {

std::string dumped(const ordered_json& v, bool ascii)
{
    return v.dump(-1, ' ', ascii, ordered_json::error_handler_t::replace);
}

// Bytes of a string that its JSON text cannot hold as they are, and every
// non-ASCII byte, marked in a word of eight (the lowest mark exact).
uint64_t word_marks(uint64_t w, bool ascii)
{
    const uint64_t marks = word_bytes_below(w, 0x20) | word_bytes_equal(w, '"') | word_bytes_equal(w, '\\')
        | (w & (WORD_ONES << 7));
    return ascii ? marks | word_bytes_equal(w, 0x7F) : marks;
}

// A literal appended at its known length: the string's += measures it again,
// for each of a sheet's hundreds of thousands of separators.
template <std::size_t N>
void append_literal(std::string& out, const char (&text)[N])
{
    out.append(text, N - 1);
}

// The library's text for a string, written here for the common case (valid
// UTF-8, non-ASCII kept): a dump() per value would build a writer and a
// string for each of them. The bytes between escapes go out in one piece, and
// the UTF-8 is checked on the same pass: false, with nothing written, for
// bytes that are not UTF-8 (or not ASCII when ascii is asked for).
bool append_valid_string(std::string_view s, bool ascii, std::string& out)
{
    static constexpr char HEX[] = "0123456789abcdef";
    const size_t start = out.size();
    const size_t size = s.size();
    out += '"';
    size_t done = 0; // bytes of s already written
    size_t i = 0;
    while (i < size) {
        if (std::endian::native == std::endian::little && size - i >= 8) {
            uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            const uint64_t marks = word_marks(w, ascii);
            if (!marks) {
                i += 8;
                continue;
            }
            i += size_t(std::countr_zero(marks)) / 8;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const size_t len = ascii ? 0 : utf8_length(s, i);
            if (!len) {
                out.resize(start);
                return false;
            }
            i += len;
            continue;
        }
        const char* escape = nullptr;
        switch (c) {
        case '"':
            escape = "\\\"";
            break;
        case '\\':
            escape = "\\\\";
            break;
        case '\b':
            escape = "\\b";
            break;
        case '\f':
            escape = "\\f";
            break;
        case '\n':
            escape = "\\n";
            break;
        case '\r':
            escape = "\\r";
            break;
        case '\t':
            escape = "\\t";
            break;
        default:
            if (c >= 0x20 && !(ascii && c == 0x7F)) {
                ++i;
                continue;
            }
        }
        out.append(s.data() + done, i - done);
        if (escape) {
            out += escape;
        } else {
            append_literal(out, "\\u00");
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        }
        done = ++i;
    }
    out.append(s.data() + done, size - done);
    out += '"';
    return true;
}

void append_string(std::string_view s, bool ascii, std::string& out)
{
    if (!append_valid_string(s, ascii, out))
        out += dumped(ordered_json(std::string(s)), ascii);
}

// A float as the library writes it (shortest digits, plain notation up to an
// exponent of 14), without a writer built for each one.
void append_float(double d, std::string& out)
{
    if (!std::isfinite(d)) {
        append_literal(out, "null");
        return;
    }
    append_shortest(d, 14, out);
}

template <class Int>
void append_integer(Int n, std::string& out)
{
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    out.append(buf, size_t(end - buf));
}

// One scalar as dump() writes it; floats keep the library's own number text.
void append_scalar(const ordered_json& v, bool ascii, std::string& out)
{
    if (v.is_null())
        append_literal(out, "null");
    else if (v.is_boolean())
        out += v.get<bool>() ? "true" : "false";
    else if (v.is_number_unsigned())
        append_integer(v.get<std::uint64_t>(), out);
    else if (v.is_number_integer())
        append_integer(v.get<std::int64_t>(), out);
    else if (v.is_string())
        append_string(v.get_ref<const std::string&>(), ascii, out);
    else if (v.is_number_float())
        append_float(v.get<double>(), out);
    else
        out += dumped(v, ascii);
}

void write_compact(const ordered_json& v, bool ascii, std::string& out)
{
    if (v.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& item : v) {
            if (!first)
                append_literal(out, ", ");
            first = false;
            write_compact(item, ascii, out);
        }
        out += ']';
    } else if (v.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : v.items()) {
            if (!first)
                append_literal(out, ", ");
            first = false;
            append_string(key, ascii, out);
            append_literal(out, ": ");
            write_compact(item, ascii, out);
        }
        out += '}';
    } else {
        append_scalar(v, ascii, out);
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
    bool parse_error(std::size_t, const std::string&, const ordered_json::exception&)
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

ordered_json to_json(const QString& text)
{
    return text.toStdString();
}

QString from_json_string(const ordered_json& value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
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
    // A text's UTF-8, kept from one text to the next: a sheet has hundreds
    // of thousands of them.
    std::string utf8;
    QStringEncoder encoder { QStringEncoder::Utf8, QStringEncoder::Flag::Stateless };
    std::vector<bool> first { true }; // per open bracket: nothing written in it yet
    bool after_key = false;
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
        append_literal(m->out, ", ");
    m->first.back() = false;
}

void CompactWriter::reserve(size_t bytes)
{
    m->out.reserve(bytes);
}

size_t CompactWriter::size() const
{
    return m->out.size();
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
    append_string(key, false, m->out);
    append_literal(m->out, ": ");
    m->after_key = true;
}

void CompactWriter::key(qint64 id)
{
    separate();
    m->out += '"';
    append_integer(std::int64_t(id), m->out);
    append_literal(m->out, "\": ");
    m->after_key = true;
}

void CompactWriter::value(const ordered_json& value)
{
    separate();
    write_compact(value, false, m->out);
}

void CompactWriter::value(const Value& value)
{
    separate();
    switch (value.kind()) {
    case Value::Kind::Null:
        append_literal(m->out, "null");
        return;
    case Value::Kind::Integer:
        append_integer(std::int64_t(value.as_int()), m->out);
        return;
    case Value::Kind::Real:
        append_float(value.as_double(), m->out);
        return;
    case Value::Kind::Text:
        write_text(value.as_text());
        return;
    }
}

void CompactWriter::value(const QString& text)
{
    separate();
    write_text(text);
}

void CompactWriter::write_text(const QString& text)
{
    m->utf8.resize(size_t(m->encoder.requiredSpace(text.size())));
    char* const end = m->encoder.appendToBuffer(m->utf8.data(), text);
    if (m->encoder.hasError()) {
        // A lone surrogate: the encoder's stand-in for it is not toStdString's.
        m->encoder.resetState();
        append_string(text.toStdString(), false, m->out);
        return;
    }
    append_string(std::string_view(m->utf8.data(), size_t(end - m->utf8.data())), false, m->out);
}

void CompactWriter::value_utf8(std::string_view text)
{
    separate();
    if (!append_valid_string(text, false, m->out))
        write_text(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

std::string CompactWriter::take()
{
    return std::move(m->out);
}

} // namespace storage
