#include "mainwin/settings_ini.h"

#include "storage/value.h"
#include "storage/work_share.h"

#include <QFile>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace mainwin {

namespace {

bool key_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
        || c == '.';
}

int upper_hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A key or section name as QSettings escapes it: letters, digits, "_-.",
// "\" for "/", "%XX" up to U+00FF and "%UXXXX" beyond. Any other spelling
// (which QSettings might still read somehow) is none.
std::optional<QString> unescaped_key(const char* at, const char* end)
{
    QString out;
    out.reserve(end - at);
    while (at < end) {
        const char c = *at;
        if (key_byte(c)) {
            out += QLatin1Char(c);
            ++at;
        } else if (c == '\\') {
            out += QLatin1Char('/');
            ++at;
        } else if (c == '%') {
            const bool wide = end - at >= 6 && at[1] == 'U';
            const int digits = wide ? 4 : 2;
            const char* hex = at + (wide ? 2 : 1);
            if (end - hex < digits)
                return std::nullopt;
            char16_t unit = 0;
            for (int i = 0; i < digits; ++i) {
                const int d = upper_hex(hex[i]);
                if (d < 0)
                    return std::nullopt;
                unit = char16_t(unit * 16 + d);
            }
            // The short form stands for a byte that needs escaping, the long one for the rest.
            if (wide ? unit <= 0xFF : key_byte(char(unit)) || unit == '/')
                return std::nullopt;
            out += QChar(unit);
            at = hex + digits;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// A number as QString::number writes it.
std::optional<qint64> plain_number(std::string_view text)
{
    qint64 n = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, n);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    const std::string_view digits = text.substr(text.starts_with('-') ? 1 : 0);
    if (digits.starts_with('0') && (digits.size() > 1 || text.size() > 1))
        return std::nullopt;
    return n;
}

// The escaped form of a key that QSettings writes, where unescaped_key reads
// it; none for a text that needs no key the reader takes quickly.
std::optional<QByteArray> escaped_key(const QString& key)
{
    QByteArray out;
    for (const QChar ch : key) {
        const char16_t u = ch.unicode();
        if (u < 0x80 && key_byte(char(u)))
            out += char(u);
        else if (u == '/')
            out += '\\';
        else if (u <= 0xFF)
            out += '%' + QByteArray::number(u, 16).toUpper().rightJustified(2, '0');
        else
            out += "%U" + QByteArray::number(u, 16).toUpper().rightJustified(4, '0');
    }
    if (unescaped_key(out.constData(), out.constData() + out.size()) != key)
        return std::nullopt;
    return out;
}

struct Line {
    const char* at;
    const char* eol;
};

constexpr bool BY_WORDS = std::endian::native == std::endian::little;

// A value as written without its quotes, escapes and all.
std::string_view escaped_value(const char* value, const char* eol)
{
    const bool quoted = value < eol && *value == '"';
    return quoted ? std::string_view(value + 1, size_t(eol - value - 2)) : std::string_view(value, size_t(eol - value));
}

// The text of a value as written, checked when read: quotes around it, and
// \" and \\ inside. Broken UTF-8, a byte-order mark and the "@" forms of
// variants are QSettings' to read: none for those.
std::optional<std::string_view> unescaped_value(const char* value, const char* eol, std::string& scratch)
{
    const std::string_view written = escaped_value(value, eol);
    const char* at = written.data();
    const char* const end = written.data() + written.size();
    scratch.resize(size_t(end - at) + 8); // room to put down a whole word at the end
    char* const begin = scratch.data();
    char* put = begin;
    while (at < end) {
        if (BY_WORDS && end - at >= 8) {
            uint64_t w;
            std::memcpy(&w, at, 8);
            std::memcpy(put, &w, 8);
            const uint64_t hits = storage::word_bytes_equal(w, '\\');
            const int plain = hits ? std::countr_zero(hits) / 8 : 8;
            at += plain;
            put += plain;
            if (plain == 8)
                continue;
        } else if (*at != '\\') {
            *put++ = *at++;
            continue;
        }
        *put++ = at[1]; // an escaped quote or backslash, never the last byte
        at += 2;
    }
    const std::string_view text(begin, size_t(put - begin));
    if (text.starts_with('@') || text.starts_with("\xEF\xBB\xBF")
        || !storage::valid_utf8(text))
        return std::nullopt;
    return text;
}

// Bytes that end the plain run of a value: a quote, a backslash, a control
// character, and outside quotes ",", ";" and "=" (bit 2).
constexpr std::array<unsigned char, 256> VALUE_STOPS = [] {
    std::array<unsigned char, 256> out {};
    for (int c = 0; c < 0x20; ++c)
        out[size_t(c)] = 3;
    out[size_t('"')] = out[size_t('\\')] = 3;
    out[size_t(',')] = out[size_t(';')] = out[size_t('=')] = 2;
    return out;
}();

} // namespace

// Reads the file's lines, a piece at a time: a section's name, or a line
// that in our section would be refused, hold a key the pass never asks for,
// or give a state's key and where its value lies.
class IniStates::LineReader {
public:
    LineReader(const QString& stem, const std::array<const char*, 2>& sides)
        : m_stem(stem)
        , m_sides(sides)
    {
        // The quick road for the keys below the stem needs a stem that no check refuses.
        if (!stem.isEmpty() && !stem.startsWith(u'/') && stem.endsWith(u'/') && !stem.contains(u"//"))
            m_escaped_stem = escaped_key(stem);
    }

    // What one line of the file gives: a section's name, or a text line and
    // what it would give in our section (`key` none for a key never asked for).
    struct Entry {
        bool header = false;
        Line line {};
        bool refused = false;
        std::optional<Key> key;
        const char* eq = nullptr; // where the key of a line not refused ends
        const char* value = nullptr; // a state's value as written, to the line's end
    };

    // The lines of a piece [from, to) of the file: those that begin after the
    // piece's first line break (the first piece's from its start), read no
    // further than `to` but in the last piece. A line running on past `to`,
    // or beginning there, is the piece's tail, added once every piece is in.
    struct Piece {
        std::vector<Entry> entries;
        const char* tail = nullptr;
    };
    Piece cut(const char* from, const char* to, bool first, bool last) const
    {
        Piece out;
        out.entries.reserve(size_t(to - from) / 64 + 16); // untouched room costs nothing
        const char* at = from;
        if (!first) {
            at = static_cast<const char*>(std::memchr(from, '\n', size_t(to - from)));
            if (!at)
                return out; // inside a line begun before
            ++at;
        }
        while (at < to) {
            const char* eol = static_cast<const char*>(std::memchr(at, '\n', size_t(to - at)));
            if (!eol && !last) {
                out.tail = at;
                return out;
            }
            add(at, eol ? eol : to, out.entries);
            at = eol ? eol + 1 : to;
        }
        if (!last)
            out.tail = at;
        return out;
    }

    // Adds a piece's tail, the line beginning at `at`; the file ends at `end`.
    void add_tail(const char* at, const char* end, std::vector<Entry>& out) const
    {
        const char* eol = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
        add(at, eol ? eol : end, out);
    }

private:
    // A line [at, eol): nothing for a blank one or a comment. QSettings ends
    // a comment at a carriage return too and reads on after it, so a comment
    // holding one is kept, to be refused as every other line holding one is.
    void add(const char* at, const char* eol, std::vector<Entry>& out) const
    {
        const char* first = at;
        while (first < eol && (*first == ' ' || *first == '\t'))
            ++first;
        if (first == eol || (*first == ';' && !std::memchr(first, '\r', size_t(eol - first))))
            return;
        Entry& e = out.emplace_back();
        e.line = { first, eol };
        e.header = *first == '[';
        if (!e.header)
            e.refused = !parse(e);
    }

    // key=value or key="value" with \" and \\ inside, nothing else on the line.
    bool parse(Entry& e) const
    {
        const char* const eol = e.line.eol;
        const char* const eq = static_cast<const char*>(std::memchr(e.line.at, '=', size_t(eol - e.line.at)));
        if (!eq)
            return false;
        // As QSettings writes a text: in quotes when it holds ",", ";" or "="
        // or starts or ends with a space, and with \" and \\ escaped.
        const char* value = eq + 1;
        const bool quoted = value < eol && *value == '"';
        const unsigned char stops = quoted ? 1 : 3;
        const char* p = quoted ? value + 1 : value;
        for (; p < eol; ++p) {
            if (!(VALUE_STOPS[static_cast<unsigned char>(*p)] & stops))
                continue;
            if (*p == '"')
                break;
            if (*p != '\\' || p + 1 >= eol || (p[1] != '"' && p[1] != '\\'))
                return false;
            ++p;
        }
        if (quoted ? p + 1 != eol : p != eol || (value < eol && (*value == ' ' || eol[-1] == ' ')))
            return false;
        if (eol - value > std::numeric_limits<uint32_t>::max())
            return false;
        if (!state_key(e.line.at, eq, e.key))
            return false;
        e.eq = eq;
        e.value = value;
        return true;
    }

    // False when QSettings could read the key otherwise; `key` is left none
    // for a key the pass never asks for.
    bool state_key(const char* at, const char* end, std::optional<Key>& key) const
    {
        const std::string_view raw(at, size_t(end - at));
        if (m_escaped_stem && raw.starts_with(std::string_view(m_escaped_stem->constData(), size_t(m_escaped_stem->size())))) {
            std::string rest(raw.substr(size_t(m_escaped_stem->size())));
            if (std::all_of(rest.begin(), rest.end(), [](char c) { return key_byte(c) || c == '\\'; })) {
                std::replace(rest.begin(), rest.end(), '\\', '/');
                // The stem ends with "/": the key may not go on with one, nor end with one.
                if (rest.empty() || rest.starts_with('/') || rest.ends_with('/') || rest.find("//") != std::string::npos)
                    return false;
                key = below_stem(rest);
                return true;
            }
        }
        const std::optional<QString> name = unescaped_key(at, end);
        if (!name || name->isEmpty() || name->startsWith(u'/') || name->endsWith(u'/') || name->contains(u"//"))
            return false;
        if (!name->startsWith(m_stem))
            return true; // another ledger's or an older kind of state: never asked for
        const QStringView rest = QStringView(*name).mid(m_stem.size());
        // A part that is not ASCII is no number and no side.
        if (std::all_of(rest.begin(), rest.end(), [](QChar c) { return c.unicode() < 0x80; }))
            key = below_stem(rest.toLatin1().toStdString());
        return true;
    }

    // "<id>/<side>" or "<id>/<line>/<side>", as QString::number writes numbers.
    std::optional<Key> below_stem(std::string_view rest) const
    {
        const size_t first = rest.find('/');
        const size_t last = rest.rfind('/');
        if (first == std::string_view::npos)
            return std::nullopt;
        const std::optional<qint64> id = plain_number(rest.substr(0, first));
        if (!id)
            return std::nullopt;
        int line = 0;
        if (last != first) {
            const std::string_view middle = rest.substr(first + 1, last - first - 1);
            const std::optional<qint64> n
                = middle.find('/') != std::string_view::npos ? std::nullopt : plain_number(middle);
            // Line 0 has the shorter key.
            if (!n || *n <= 0 || *n > std::numeric_limits<int>::max())
                return std::nullopt;
            line = int(*n);
        }
        const std::string_view side = rest.substr(last + 1);
        for (size_t s = 0; s < m_sides.size(); ++s)
            if (side == m_sides[s])
                return Key { *id, line, int(s) };
        return std::nullopt;
    }

    const QString& m_stem;
    const std::array<const char*, 2>& m_sides;
    std::optional<QByteArray> m_escaped_stem;
};

namespace {

// Another section's line: only where it ends matters (a quote or a line
// carried over would take the next lines with it). Gives the end of its key.
const char* other_line_key_end(const char* at, const char* eol, const char* file_end)
{
    bool quoted = false;
    const char* eq = nullptr;
    for (const char* p = at; p < eol; ++p) {
        const char c = *p;
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\') {
            if ((p + 1 == eol && eol != file_end) || (p + 1 < eol && p[1] == '\r'))
                return nullptr;
            ++p;
        } else if (c == '\r' || (c == ';' && !quoted)) {
            return nullptr;
        } else if (c == '=' && !quoted && !eq) {
            eq = p;
        }
    }
    return quoted ? nullptr : eq;
}

} // namespace

std::optional<IniStates> IniStates::read(const QString& path, const QString& group,
                                         const std::array<const char*, 2>& sides)
{
    IniStates out;
    QFile file(path);
    if (!file.exists())
        return out;
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The file is mapped, not copied: memory the process has not used yet is
    // slow to fill, the more so under a virtual machine. It is cut into lines
    // and checked in pieces on a few threads.
    const qint64 size = file.size();
    if (size == 0)
        return out;
    std::optional<platform::FileMap> mapped = platform::FileMap::map(file.handle(), size_t(size));
    if (!mapped)
        return std::nullopt;
    out.m_file = std::move(*mapped);
    const char* const data = out.m_file.data();
    const char* const end = data + size;
    if (end - data >= 3 && data[0] == '\xEF' && data[1] == '\xBB' && data[2] == '\xBF')
        return std::nullopt;
    constexpr qint64 PIECE = qint64(1) << 20;
    const size_t pieces = size_t((size + PIECE - 1) / PIECE);
    const size_t workers = storage::pass_threads();
    const QString section = group.section(QLatin1Char('/'), 0, 0);
    const QString stem = group.mid(section.size() + 1);
    const QString below = section + QLatin1Char('/');
    const LineReader reader(stem, sides);
    std::vector<LineReader::Piece> found(pieces);
    storage::share_out(pieces, workers, [&](size_t, size_t piece) {
        const qint64 from = qint64(piece) * PIECE;
        found[piece] = reader.cut(data + from, data + std::min(size, from + PIECE), piece == 0, piece + 1 == pieces);
    });
    for (LineReader::Piece& piece : found)
        if (piece.tail)
            reader.add_tail(piece.tail, end, piece.entries);

    // A table room enough for every line; cleared on a few threads, since
    // fresh memory is slow to take in, and filled in file order, a later line
    // of a key winning as in QSettings.
    size_t lines = 0;
    for (const auto& piece : found)
        lines += piece.entries.size();
    if (lines > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    const size_t slot_count = std::bit_ceil(std::max<size_t>(16, lines * 2));
    out.m_slots = std::make_unique_for_overwrite<Stored[]>(slot_count);
    out.m_mask = slot_count - 1;
    constexpr size_t GROUP = 4096;
    const size_t groups = (slot_count + GROUP - 1) / GROUP;
    storage::share_out(groups, workers, [&](size_t, size_t group) {
        std::fill(out.m_slots.get() + group * GROUP, out.m_slots.get() + std::min(slot_count, (group + 1) * GROUP), Stored {});
    });

    enum class In { General, Ours, Other };
    In in = In::General;
    bool seen_ours = false;
    for (const auto& piece : found) {
        for (const LineReader::Entry& e : piece.entries) {
            const char* const at = e.line.at;
            const char* const eol = e.line.eol;
            if (e.header) {
                if (eol - at < 2 || eol[-1] != ']')
                    return std::nullopt;
                const QByteArray raw(at + 1, eol - at - 2);
                if (raw.compare("general", Qt::CaseInsensitive) == 0) {
                    in = In::General;
                    continue;
                }
                const std::optional<QString> name = unescaped_key(raw.constData(), raw.constData() + raw.size());
                if (!name)
                    return std::nullopt;
                if (*name == section) {
                    if (seen_ours)
                        return std::nullopt;
                    seen_ours = true;
                    in = In::Ours;
                } else if (name->startsWith(below)) {
                    return std::nullopt;
                } else {
                    in = In::Other;
                }
                continue;
            }
            if (in == In::Ours) {
                if (e.refused)
                    return std::nullopt;
                if (!e.key)
                    continue;
                Stored* slot = out._slot(*e.key);
                out.m_count += slot->value == nullptr;
                *slot = { *e.key, e.value, uint32_t(eol - e.value) };
                continue;
            }
            // A key outside any section may not name one of ours.
            const char* const eq = e.eq ? e.eq : other_line_key_end(at, eol, end);
            if (!eq)
                return std::nullopt;
            if (in == In::General) {
                const std::optional<QString> key = unescaped_key(at, eq);
                if (!key || key->startsWith(below))
                    return std::nullopt;
            }
        }
    }
    if (out.m_file.cut())
        return std::nullopt; // cut short while read: QSettings reads what is left
    return out;
}

IniStates::Stored* IniStates::_slot(const Key& key)
{
    return const_cast<Stored*>(std::as_const(*this)._find(key));
}

const IniStates::Stored* IniStates::_find(const Key& key) const
{
    // Eight neighbouring ids share a run of sixteen slots, the two sides side
    // by side, so a pass in id order reads the table nearly in order; the runs
    // are spread by the rest of the id and the line.
    uint64_t h = (uint64_t(key.record_id) >> 3) * 0x9E3779B97F4A7C15ull ^ uint64_t(key.line) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    h = h << 4 | (uint64_t(key.record_id) & 7) << 1 | (uint64_t(key.side) & 1);
    for (size_t i = size_t(h) & m_mask;; i = (i + 1) & m_mask) {
        const Stored& slot = m_slots[i];
        if (!slot.value || slot.key == key)
            return &slot;
    }
}

const IniStates::Stored* IniStates::_state(qint64 record_id, int line, size_t side) const
{
    if (!m_slots)
        return nullptr;
    const Stored* slot = _find(Key { record_id, line, int(side) });
    return slot->value ? slot : nullptr;
}

IniStates::Found IniStates::text(qint64 record_id, int line, size_t side, std::string& scratch,
                                 std::string_view& out) const
{
    const Stored* slot = _state(record_id, line, side);
    if (!slot)
        return Found::Missing;
    const std::optional<std::string_view> text = unescaped_value(slot->value, slot->value + slot->size, scratch);
    // Cut short beneath us by another program: only QSettings can tell now.
    if (!text || m_file.cut())
        return Found::Unsure;
    out = *text;
    return Found::Text;
}

} // namespace mainwin
