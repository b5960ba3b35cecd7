#pragma once
// Reading JSON from another computer through nlohmann's SAX interface, with
// a bound on how deep the text may nest. RapidJSON's reader lexes the text,
// about three times as fast as nlohmann's (peer replies run to many MB);
// whatever it refuses, or cannot hand on as nlohmann would, nlohmann's own
// parser settles, so the texts taken and the events handed on are nlohmann's.

#include "storage/json_text.h"
#include "storage/value.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <rapidjson/reader.h>

namespace storage {

// The value types of nlohmann's SAX events, for the readers that take them.
struct SaxTypes {
    using number_integer_t = ordered_json::number_integer_t;
    using number_unsigned_t = ordered_json::number_unsigned_t;
    using number_float_t = ordered_json::number_float_t;
    using string_t = ordered_json::string_t;
    using binary_t = ordered_json::binary_t;
};

// A SAX reader's events, handed on while the text nests no deeper than
// max_depth; the first bracket beyond that ends the parse.
template <class Sax>
class DepthLimited : public SaxTypes {
public:
    DepthLimited(Sax& inner, int max_depth)
        : m_inner(inner)
        , m_left(max_depth)
    {
    }

    bool null() { return m_inner.null(); }
    bool boolean(bool v) { return m_inner.boolean(v); }
    bool number_integer(number_integer_t v) { return m_inner.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return m_inner.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) { return m_inner.number_float(v, s); }
    bool string(string_t& v) { return m_inner.string(v); }
    bool binary(binary_t& v) { return m_inner.binary(v); }
    bool key(string_t& v) { return m_inner.key(v); }
    bool start_object(std::size_t n) { return enter() && m_inner.start_object(n); }
    bool start_array(std::size_t n) { return enter() && m_inner.start_array(n); }
    bool end_object() { return leave() && m_inner.end_object(); }
    bool end_array() { return leave() && m_inner.end_array(); }
    template <class Exception>
    bool parse_error(std::size_t at, const std::string& token, const Exception& e)
    {
        return m_inner.parse_error(at, token, e);
    }

private:
    bool enter() { return m_left-- > 0; }
    bool leave()
    {
        ++m_left;
        return true;
    }

    Sax& m_inner;
    int m_left;
};

namespace sax_detail {

// RapidJSON's events turned into nlohmann's, counting those handed on. An
// event it cannot hand on exactly as nlohmann would stops the parse as
// deferred: a string that is no UTF-8 (RapidJSON turns a lone surrogate
// escape such as "\udc00" into the bytes of a surrogate), or a number a
// double cannot hold.
template <class Sax>
class FromRapid {
public:
    using Ch = char;
    using SizeType = rapidjson::SizeType;

    explicit FromRapid(Sax& sax)
        : m_sax(sax)
    {
    }

    std::size_t handed() const { return m_handed; }
    bool deferred() const { return m_deferred; }

    bool Null() { return hand() && m_sax.null(); }
    bool Bool(bool v) { return hand() && m_sax.boolean(v); }
    // Numbers come as their text (RawNumber), never through these.
    bool Int(int) { return defer(); }
    bool Uint(unsigned) { return defer(); }
    bool Int64(std::int64_t) { return defer(); }
    bool Uint64(std::uint64_t) { return defer(); }
    bool Double(double) { return defer(); }
    bool RawNumber(const Ch* text, SizeType length, bool)
    {
        // As nlohmann's lexer: without a point or an exponent the number is
        // whole, signed when negative, unless 64 bits cannot hold it.
        const std::string_view number(text, length);
        const char* const end = text + length;
        if (std::none_of(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; })) {
            if (number.front() == '-') {
                SaxTypes::number_integer_t v = 0;
                if (std::from_chars(text, end, v).ec == std::errc())
                    return hand() && m_sax.number_integer(v);
            } else {
                SaxTypes::number_unsigned_t v = 0;
                if (std::from_chars(text, end, v).ec == std::errc())
                    return hand() && m_sax.number_unsigned(v);
            }
        }
        // Out of range (overflow, underflow) is left to nlohmann's own rules.
        SaxTypes::number_float_t v = 0;
        const std::from_chars_result read = std::from_chars(text, end, v);
        if (read.ec != std::errc() || read.ptr != end)
            return defer();
        const SaxTypes::string_t lexeme(number);
        return hand() && m_sax.number_float(v, lexeme);
    }
    bool String(const Ch* text, SizeType length, bool) { return take(text, length) && m_sax.string(m_text); }
    bool Key(const Ch* text, SizeType length, bool) { return take(text, length) && m_sax.key(m_text); }
    bool StartObject() { return hand() && m_sax.start_object(std::size_t(-1)); }
    bool EndObject(SizeType) { return hand() && m_sax.end_object(); }
    bool StartArray() { return hand() && m_sax.start_array(std::size_t(-1)); }
    bool EndArray(SizeType) { return hand() && m_sax.end_array(); }

private:
    // Into one string kept for each text in turn, which spares most of them an
    // allocation (a reader may still move it away).
    bool take(const Ch* text, SizeType length)
    {
        const std::string_view v(text, length);
        if (!valid_utf8(v))
            return defer();
        m_text.assign(v);
        return hand();
    }
    bool hand()
    {
        ++m_handed;
        return true;
    }
    bool defer()
    {
        m_deferred = true;
        return false;
    }

    Sax& m_sax;
    SaxTypes::string_t m_text;
    std::size_t m_handed = 0;
    bool m_deferred = false;
};

// nlohmann's events, the first `skip` of them passed over: those RapidJSON
// handed on already.
template <class Sax>
class Skipping : public SaxTypes {
public:
    Skipping(Sax& inner, std::size_t skip)
        : m_inner(inner)
        , m_skip(skip)
    {
    }

    bool null() { return skipped() || m_inner.null(); }
    bool boolean(bool v) { return skipped() || m_inner.boolean(v); }
    bool number_integer(number_integer_t v) { return skipped() || m_inner.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return skipped() || m_inner.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) { return skipped() || m_inner.number_float(v, s); }
    bool string(string_t& v) { return skipped() || m_inner.string(v); }
    bool binary(binary_t& v) { return skipped() || m_inner.binary(v); }
    bool key(string_t& v) { return skipped() || m_inner.key(v); }
    bool start_object(std::size_t n) { return skipped() || m_inner.start_object(n); }
    bool start_array(std::size_t n) { return skipped() || m_inner.start_array(n); }
    bool end_object() { return skipped() || m_inner.end_object(); }
    bool end_array() { return skipped() || m_inner.end_array(); }
    template <class Exception>
    bool parse_error(std::size_t at, const std::string& token, const Exception& e)
    {
        return m_inner.parse_error(at, token, e);
    }

private:
    bool skipped()
    {
        if (m_skip == 0)
            return false;
        --m_skip;
        return true;
    }

    Sax& m_inner;
    std::size_t m_skip;
};

// A byte RapidJSON would misread: a NUL, which ends its text, or a control
// byte from 0x1a to 0x1f, which its SSE2 scan lets through in a string. No
// JSON holds either raw, and nlohmann tells so. Eight bytes at a time: a
// reply runs to megabytes and holds hardly a byte below 0x20.
inline bool misread_by_rapid(std::string_view bytes)
{
    const auto misread = [](unsigned char c) { return c == 0 || (c >= 0x1a && c < 0x20); };
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, bytes.data() + i, 8);
        if (!word_bytes_below(w, 0x20))
            continue;
        for (std::size_t k = i; k < i + 8; ++k)
            if (misread(static_cast<unsigned char>(bytes[k])))
                return true;
    }
    for (; i < bytes.size(); ++i)
        if (misread(static_cast<unsigned char>(bytes[i])))
            return true;
    return false;
}

// Iterative: nesting takes no stack. RapidJSON checks no encoding here (a
// string's bytes are checked once, by FromRapid), and hands numbers over as text.
inline constexpr unsigned RAPID_FLAGS = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

} // namespace sax_detail

// Runs the SAX reader over the bytes within the nesting limit; false when the
// text is not JSON, nests too deep, or the reader stopped it.
template <class Sax>
bool sax_parse_limited(std::string_view bytes, Sax& sax, int max_depth = PEER_JSON_DEPTH)
{
    using Limited = DepthLimited<Sax>;
    Limited limited(sax, max_depth);
    if (sax_detail::misread_by_rapid(bytes))
        return ordered_json::sax_parse(bytes.begin(), bytes.end(), &limited);
    // RapidJSON reads a text that ends in a NUL, its strings sixteen bytes at
    // a time up to the next such boundary: the copy leaves room for that.
    std::string text;
    text.reserve(bytes.size() + 16);
    text.assign(bytes);
    sax_detail::FromRapid<Limited> events(limited);
    rapidjson::StringStream in(text.c_str());
    rapidjson::Reader reader;
    const rapidjson::ParseResult done = reader.Parse<sax_detail::RAPID_FLAGS>(in, events);
    if (done)
        return true;
    if (done.Code() == rapidjson::kParseErrorTermination && !events.deferred())
        return false; // the reader stopped the parse
    sax_detail::Skipping<Limited> rest(limited, events.handed());
    return ordered_json::sax_parse(bytes.begin(), bytes.end(), &rest);
}

} // namespace storage
