#pragma once
// The two JSON text forms of the ledger side, over nlohmann's ordered_json:
// compact (one line, ", " between items, ": " after keys) for ledger columns,
// the settings file and LAN messages; indented by 2 for JSON files.
// Only the declarations of nlohmann's types come in here: a unit that builds,
// reads or copies JSON values includes <nlohmann/json.hpp> itself.

#include "storage/value.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace storage {

using ordered_json = nlohmann::ordered_json;

// Non-ASCII kept unless escape_non_ascii (the LAN login request escapes it).
// Whole floats keep their point: 100.0 stays "100.0".
std::string compact_json(const ordered_json& value, bool escape_non_ascii = false);
QString compact_json_text(const ordered_json& value, bool escape_non_ascii = false);

std::string indented_json(const ordered_json& value);

// Parses UTF-8 JSON text; nothing when it is not valid JSON.
std::optional<ordered_json> parse_json(const QString& text);
std::optional<ordered_json> parse_json_bytes(const QByteArray& bytes);
std::optional<ordered_json> parse_json_bytes(std::string_view bytes);
// The same, except that a whole number too large for 64 bits given as the
// value of a member named in text_keys is read as the text of its digits:
// the caller reads those members as text, where a double would drop digits.
std::optional<ordered_json> parse_json_bytes(std::string_view bytes, const std::vector<std::string_view>& text_keys);

// How deep a JSON text from another computer may nest. A deeper one is refused
// before any of it is built: copying or writing out a value nested 100,000
// deep recurses until the stack runs out.
inline constexpr int PEER_JSON_DEPTH = 64;

// parse_json_bytes for a text that came from another computer: nothing also
// when it nests deeper than PEER_JSON_DEPTH.
std::optional<ordered_json> parse_peer_json(std::string_view bytes);

ordered_json to_json(const QString& text);
QString from_json_string(const ordered_json& value); // empty unless a string

// A field value as JSON (NULL as null), and a JSON value as a field value:
// containers become their compact text, true and false the words, or NULL
// where the value is money (no amount is a truth value).
ordered_json value_json(const Value& v);
Value json_value(const ordered_json& j, bool money = false);

// The member under key; nullptr when the value is no object or has no such member.
const ordered_json* json_member(const ordered_json& object, const char* key);

// Adds a member whose key the object does not hold yet. The ordered map looks
// through every key on each insert by name, so a large object built that way
// takes quadratic time.
void append_new_member(ordered_json& object, std::string key, ordered_json value);

// The compact form written piece by piece, for texts too large to build as
// one JSON value first (a sheet of 20,000 records): the same text that
// compact_json gives for the same structure, non-ASCII kept.
class CompactWriter {
public:
    CompactWriter();
    ~CompactWriter();
    CompactWriter(const CompactWriter&) = delete;
    CompactWriter& operator=(const CompactWriter&) = delete;

    void reserve(size_t bytes); // spares a large text its copies while it grows
    size_t size() const; // of the text so far
    void open(char bracket); // '[' or '{'
    void close(char bracket); // ']' or '}'
    void key(const std::string& key); // inside an object, before its value
    void key(qint64 id); // the same for the decimal text of an id
    void value(const ordered_json& value);
    void value(const Value& value);
    void value(const QString& text);
    // A text as UTF-8 bytes (the ledger's own), written as the QString read
    // from those bytes would be: bytes that are not UTF-8 go that way.
    void value_utf8(std::string_view text);
    std::string take();

private:
    void separate();
    void write_text(const QString& text);

    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace storage
