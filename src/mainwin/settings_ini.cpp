#include "mainwin/settings_ini.h"

#include "storage/work_share.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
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

bool space(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

} // namespace

namespace {

struct Line {
    const char* at;
    const char* eol;
};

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

// Reads the lines of our section: each is refused, holds a key the pass
// never asks for, or gives a state's key and where its value lies.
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

    bool read(const std::vector<Line>& lines, IniStates& out) const
    {
        constexpr size_t PIECE = 1024;
        const size_t pieces = (lines.size() + PIECE - 1) / PIECE;
        std::vector<std::vector<Taken>> taken(pieces);
        out.m_texts.assign(pieces, std::string());
        std::atomic<bool> refused { false };
        storage::share_out(pieces, storage::pass_threads(), [&](size_t, size_t piece) {
            const size_t last = std::min(lines.size(), (piece + 1) * PIECE);
            for (size_t i = piece * PIECE; i < last && !refused.load(std::memory_order_relaxed); ++i)
                if (!line(lines[i], taken[piece], out.m_texts[piece]))
                    refused = true;
        });
        if (refused)
            return false;
        size_t count = 0;
        for (const auto& piece : taken)
            count += piece.size();
        out.m_slots.assign(std::bit_ceil(std::max<size_t>(16, count * 2)), Stored {});
        for (size_t piece = 0; piece < pieces; ++piece) {
            for (const Taken& t : taken[piece]) {
                Stored* slot = out._slot(t.key);
                out.m_count += slot->text == nullptr;
                // A later line of the same key wins, as in QSettings.
                *slot = { t.key, out.m_texts[piece].data() + t.offset, t.size, t.unsure };
            }
        }
        return true;
    }

private:
    struct Taken {
        Key key;
        size_t offset;
        uint32_t size;
        bool unsure;
    };

    // key=value or key="value" with \" and \\ inside, nothing else on the line.
    bool line(const Line& l, std::vector<Taken>& taken, std::string& texts) const
    {
        const char* const eol = l.eol;
        const char* const eq = static_cast<const char*>(std::memchr(l.at, '=', size_t(eol - l.at)));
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
        std::optional<Key> key;
        if (!state_key(l.at, eq, key))
            return false;
        if (!key)
            return true;
        const char* at = quoted ? value + 1 : value;
        const char* const end = quoted ? eol - 1 : eol;
        if (end - at > std::numeric_limits<uint32_t>::max())
            return false;
        const size_t offset = texts.size();
        texts.resize(offset + size_t(end - at));
        char* put = texts.data() + offset;
        for (; at < end; ++at) {
            if (*at == '\\')
                ++at; // checked above: an escaped quote or backslash
            *put++ = *at;
        }
        texts.resize(size_t(put - texts.data()));
        const std::string_view text = std::string_view(texts).substr(offset);
        // Broken UTF-8, a byte-order mark and the "@" forms of variants are QSettings' to read.
        const bool unsure = text.starts_with('@') || text.starts_with("\xEF\xBB\xBF")
            || !QByteArrayView(text.data(), qsizetype(text.size())).isValidUtf8();
        taken.push_back({ *key, offset, uint32_t(text.size()), unsure });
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

std::optional<IniStates> IniStates::read(const QString& path, const QString& group,
                                         const std::array<const char*, 2>& sides)
{
    IniStates out;
    QFile file(path);
    if (!file.exists())
        return out;
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    const QString section = group.section(QLatin1Char('/'), 0, 0);
    const QString stem = group.mid(section.size() + 1);
    const QString below = section + QLatin1Char('/');

    const char* const data = bytes.constData();
    const char* const end = data + bytes.size();
    if (end - data >= 3 && data[0] == '\xEF' && data[1] == '\xBB' && data[2] == '\xBF')
        return std::nullopt;
    // Every line ends at its newline (a text that would carry over is refused),
    // so the lines of ours are gathered first and read on a few threads.
    std::vector<Line> ours;
    enum class In { General, Ours, Other };
    In in = In::General;
    bool seen_ours = false;
    const char* at = data;
    while (at < end) {
        while (at < end && space(*at))
            ++at;
        if (at == end)
            break;
        const char* eol = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
        if (!eol)
            eol = end;
        if (*at == ';') { // a comment runs to the end of its line
            at = eol;
            continue;
        }
        if (*at == '[') {
            if (eol - at < 2 || eol[-1] != ']')
                return std::nullopt;
            const QByteArray raw(at + 1, eol - at - 2);
            at = eol;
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
            ours.push_back({ at, eol });
            at = eol;
            continue;
        }

        // Another section's line: only where it ends matters, and that a key
        // outside any section does not name one of ours.
        bool quoted = false;
        const char* eq = nullptr;
        const char* p = at;
        for (; p < end; ++p) {
            const char c = *p;
            if (c == '"') {
                quoted = !quoted;
            } else if (c == '\\') {
                if (p + 1 < end && (p[1] == '\n' || p[1] == '\r'))
                    return std::nullopt;
                ++p;
            } else if (c == '\n') {
                if (quoted)
                    return std::nullopt;
                break;
            } else if (c == '\r' || (c == ';' && !quoted)) {
                return std::nullopt;
            } else if (c == '=' && !quoted && !eq) {
                eq = p;
            }
        }
        if (!eq || quoted)
            return std::nullopt;
        if (in == In::General) {
            const std::optional<QString> key = unescaped_key(at, eq);
            if (!key || key->startsWith(below))
                return std::nullopt;
        }
        at = p;
    }
    const LineReader reader(stem, sides);
    if (!reader.read(ours, out))
        return std::nullopt;
    return out;
}

IniStates::Stored* IniStates::_slot(const Key& key)
{
    return const_cast<Stored*>(std::as_const(*this)._find(key));
}

const IniStates::Stored* IniStates::_find(const Key& key) const
{
    // Ids are near one another: mixed, so neighbours spread over the table.
    uint64_t h = uint64_t(key.record_id) * 0x9E3779B97F4A7C15ull ^ (uint64_t(key.line) << 1 | uint64_t(key.side));
    h ^= h >> 29;
    const size_t mask = m_slots.size() - 1;
    for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
        const Stored& slot = m_slots[i];
        if (!slot.text || slot.key == key)
            return &slot;
    }
}

IniStates::Found IniStates::text(qint64 record_id, int line, size_t side, std::string_view& out) const
{
    if (m_slots.empty())
        return Found::Missing;
    const Stored* slot = _find(Key { record_id, line, int(side) });
    if (!slot->text)
        return Found::Missing;
    if (slot->unsure)
        return Found::Unsure;
    out = std::string_view(slot->text, slot->size);
    return Found::Text;
}

} // namespace mainwin
