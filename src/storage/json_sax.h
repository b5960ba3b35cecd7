#pragma once
// Reading JSON from another computer through nlohmann's SAX interface, with
// a bound on how deep the text may nest.

#include "storage/json_text.h"

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

// Runs the SAX reader over the bytes within the nesting limit; false when the
// text is not JSON, nests too deep, or the reader stopped it.
template <class Sax>
bool sax_parse_limited(std::string_view bytes, Sax& sax, int max_depth = PEER_JSON_DEPTH)
{
    DepthLimited<Sax> limited(sax, max_depth);
    return ordered_json::sax_parse(bytes.begin(), bytes.end(), &limited);
}

} // namespace storage
