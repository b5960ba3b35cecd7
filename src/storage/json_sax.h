#pragma once
// Reading JSON from another computer through nlohmann's SAX interface, with
// a bound on how deep the text may nest.

#include "storage/json_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <clocale>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

// Reads JSON text into a SAX reader's events as nlohmann's parser does, the
// same texts taken and the same refused, the same values handed on, but
// without the library's lexer keeping every byte it reads: a sheet's records
// come to megabytes. No recursion; the events' reader bounds the depth.
template <class Sax>
class PeerJsonParser {
public:
    PeerJsonParser(std::string_view text, Sax& sax)
        : m_p(text.data())
        , m_end(text.data() + text.size())
        , m_sax(sax)
    {
    }

    bool run()
    {
        // A byte order mark may lead the text, as the library allows.
        if (m_p != m_end && byte() == 0xEF) {
            if (m_end - m_p < 3 || uchar(m_p[1]) != 0xBB || uchar(m_p[2]) != 0xBF)
                return false;
            m_p += 3;
        }
        if (!value())
            return false;
        while (!m_open.empty()) {
            skip_space();
            if (m_p == m_end)
                return false;
            const bool in_object = m_open.back() == '{';
            if (*m_p == ',') {
                ++m_p;
                if (in_object && !member_key())
                    return false;
                if (!value())
                    return false;
            } else if (*m_p == (in_object ? '}' : ']')) {
                ++m_p;
                m_open.pop_back();
                if (!(in_object ? m_sax.end_object() : m_sax.end_array()))
                    return false;
            } else {
                return false;
            }
        }
        skip_space();
        return m_p == m_end;
    }

private:
    static unsigned char uchar(char c) { return static_cast<unsigned char>(c); }
    unsigned char byte() const { return uchar(*m_p); }

    void skip_space()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }

    // One value; a container is only opened here and read on by run().
    bool value()
    {
        skip_space();
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '{':
            ++m_p;
            if (!m_sax.start_object(std::size_t(-1)))
                return false;
            skip_space();
            if (m_p != m_end && *m_p == '}') {
                ++m_p;
                return m_sax.end_object();
            }
            m_open.push_back('{');
            return member_key() && value();
        case '[':
            ++m_p;
            if (!m_sax.start_array(std::size_t(-1)))
                return false;
            skip_space();
            if (m_p != m_end && *m_p == ']') {
                ++m_p;
                return m_sax.end_array();
            }
            m_open.push_back('[');
            return value();
        case '"':
            return string() && m_sax.string(m_text);
        case 't':
            return word("true") && m_sax.boolean(true);
        case 'f':
            return word("false") && m_sax.boolean(false);
        case 'n':
            return word("null") && m_sax.null();
        default:
            return number();
        }
    }

    bool member_key()
    {
        skip_space();
        if (m_p == m_end || *m_p != '"' || !string() || !m_sax.key(m_text))
            return false;
        skip_space();
        if (m_p == m_end || *m_p != ':')
            return false;
        ++m_p;
        return true;
    }

    bool word(std::string_view w)
    {
        if (size_t(m_end - m_p) < w.size() || std::string_view(m_p, w.size()) != w)
            return false;
        m_p += w.size();
        return true;
    }

    bool digits()
    {
        const char* const from = m_p;
        while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
            ++m_p;
        return m_p != from;
    }

    bool number()
    {
        const char* const from = m_p;
        const bool negative = *m_p == '-';
        if (negative)
            ++m_p;
        if (m_p == m_end)
            return false;
        if (*m_p == '0')
            ++m_p;
        else if (*m_p < '1' || *m_p > '9' || !digits())
            return false;
        bool whole = true;
        if (m_p != m_end && *m_p == '.') {
            ++m_p;
            if (!digits())
                return false;
            whole = false;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (!digits())
                return false;
            whole = false;
        }
        if (whole) {
            if (negative) {
                std::int64_t n = 0;
                if (std::from_chars(from, m_p, n).ec == std::errc())
                    return m_sax.number_integer(n);
            } else {
                std::uint64_t n = 0;
                if (std::from_chars(from, m_p, n).ec == std::errc())
                    return m_sax.number_unsigned(n);
            }
        }
        // A whole number beyond 64 bits is read as a float, as the library does.
        m_text.assign(from, m_p);
        double d = 0;
        if (std::from_chars(from, m_p, d).ec != std::errc()) {
            // Out of range: the C library's reading, as the library takes it
            // (beyond the largest double refused, below the smallest its zero).
            std::string local = m_text;
            std::replace(local.begin(), local.end(), '.', *std::localeconv()->decimal_point);
            d = std::strtod(local.c_str(), nullptr);
        }
        if (!std::isfinite(d))
            return false;
        return m_sax.number_float(d, m_text);
    }

    bool hex4(std::uint32_t& out)
    {
        if (m_end - m_p < 4)
            return false;
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = *m_p++;
            out <<= 4;
            if (c >= '0' && c <= '9')
                out |= std::uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                out |= std::uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                out |= std::uint32_t(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    void put_code_point(std::uint32_t cp)
    {
        if (cp < 0x80) {
            m_text += char(cp);
        } else if (cp < 0x800) {
            m_text += char(0xC0 | (cp >> 6));
            m_text += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            m_text += char(0xE0 | (cp >> 12));
            m_text += char(0x80 | ((cp >> 6) & 0x3F));
            m_text += char(0x80 | (cp & 0x3F));
        } else {
            m_text += char(0xF0 | (cp >> 18));
            m_text += char(0x80 | ((cp >> 12) & 0x3F));
            m_text += char(0x80 | ((cp >> 6) & 0x3F));
            m_text += char(0x80 | (cp & 0x3F));
        }
    }

    bool escape()
    {
        if (m_p == m_end)
            return false;
        switch (*m_p++) {
        case '"':
            m_text += '"';
            return true;
        case '\\':
            m_text += '\\';
            return true;
        case '/':
            m_text += '/';
            return true;
        case 'b':
            m_text += '\b';
            return true;
        case 'f':
            m_text += '\f';
            return true;
        case 'n':
            m_text += '\n';
            return true;
        case 'r':
            m_text += '\r';
            return true;
        case 't':
            m_text += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        std::uint32_t cp = 0;
        if (!hex4(cp) || (cp >= 0xDC00 && cp <= 0xDFFF))
            return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                return false;
            m_p += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        put_code_point(cp);
        return true;
    }

    // The string at '"' into m_text: the bytes between escapes copied in one
    // piece, the UTF-8 checked as it goes.
    bool string()
    {
        ++m_p;
        m_text.clear();
        const std::string_view rest(m_p, size_t(m_end - m_p));
        size_t i = 0;
        size_t done = 0;
        while (true) {
            if (std::endian::native == std::endian::little) {
                uint64_t w;
                while (rest.size() - i >= 8
                       && (std::memcpy(&w, rest.data() + i, 8),
                           !(word_bytes_below(w, 0x20) | word_bytes_equal(w, '"') | word_bytes_equal(w, '\\')
                             | (w & (WORD_ONES << 7)))))
                    i += 8;
            }
            if (i == rest.size())
                return false;
            const unsigned char c = uchar(rest[i]);
            if (c >= 0x80) {
                const size_t len = utf8_length(rest, i);
                if (!len)
                    return false;
                i += len;
            } else if (c == '"') {
                m_text.append(rest.data() + done, i - done);
                m_p = rest.data() + i + 1;
                return true;
            } else if (c == '\\') {
                m_text.append(rest.data() + done, i - done);
                m_p = rest.data() + i + 1;
                if (!escape())
                    return false;
                i = size_t(m_p - rest.data());
                done = i;
            } else if (c < 0x20) {
                return false;
            } else {
                ++i;
            }
        }
    }

    const char* m_p;
    const char* const m_end;
    Sax& m_sax;
    std::string m_text; // the string or number just read, handed to the reader
    std::vector<char> m_open; // the brackets open now
};

// Runs the SAX reader over the bytes within the nesting limit; false when the
// text is not JSON, nests too deep, or the reader stopped it.
template <class Sax>
bool sax_parse_limited(std::string_view bytes, Sax& sax, int max_depth = PEER_JSON_DEPTH)
{
    DepthLimited<Sax> limited(sax, max_depth);
    return PeerJsonParser<DepthLimited<Sax>>(bytes, limited).run();
}

} // namespace storage
