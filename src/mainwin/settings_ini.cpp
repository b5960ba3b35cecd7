#include "mainwin/settings_ini.h"

#include <QFile>

#include <cstring>
#include <limits>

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
std::optional<qint64> plain_number(QStringView text)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok || QString::number(n) != text)
        return std::nullopt;
    return n;
}

bool space(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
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
    out.m_data = file.readAll();
    const QString section = group.section(QLatin1Char('/'), 0, 0);
    const QString stem = group.mid(section.size() + 1);
    const QString below = section + QLatin1Char('/');

    const char* const data = out.m_data.constData();
    const char* const end = data + out.m_data.size();
    if (end - data >= 3 && data[0] == '\xEF' && data[1] == '\xBB' && data[2] == '\xBF')
        return std::nullopt;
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
            // key=value or key="value" with \" and \\ inside, nothing else on the line.
            const char* eq = at;
            while (eq < eol && *eq != '=')
                ++eq;
            const std::optional<QString> key = eq < eol ? unescaped_key(at, eq) : std::nullopt;
            if (!key)
                return std::nullopt;
            // As QSettings writes a text: in quotes when it holds ",", ";" or "="
            // or starts or ends with a space, and with \" and \\ escaped.
            const char* value = eq + 1;
            const bool quoted = value < eol && *value == '"';
            const char* p = quoted ? value + 1 : value;
            for (; p < eol && *p != '"'; ++p) {
                if (*p == '\\') {
                    if (p + 1 >= eol || (p[1] != '"' && p[1] != '\\'))
                        return std::nullopt;
                    ++p;
                } else if (uchar(*p) < 0x20 || (!quoted && (*p == ',' || *p == ';' || *p == '='))) {
                    return std::nullopt;
                }
            }
            if (quoted ? p + 1 != eol : p != eol || (value < eol && (*value == ' ' || eol[-1] == ' ')))
                return std::nullopt;
            if (!out._take(*key, value - data, eol - data, stem, sides))
                return std::nullopt;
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
    return out;
}

bool IniStates::_take(QStringView key, qsizetype value_at, qsizetype value_end, const QString& stem,
                      const std::array<const char*, 2>& sides)
{
    if (key.isEmpty() || key.startsWith(u'/') || key.endsWith(u'/') || key.contains(u"//"))
        return false;
    if (!key.startsWith(stem))
        return true; // another ledger's or an older kind of state: never asked for
    const QStringView rest = key.mid(stem.size());
    const qsizetype first = rest.indexOf(u'/');
    const qsizetype last = rest.lastIndexOf(u'/');
    if (first < 0)
        return true;
    const std::optional<qint64> id = plain_number(rest.left(first));
    if (!id)
        return true;
    int line = 0;
    if (last != first) {
        const QStringView middle = rest.mid(first + 1, last - first - 1);
        const std::optional<qint64> n = middle.contains(u'/') ? std::nullopt : plain_number(middle);
        // Line 0 has the shorter key.
        if (!n || *n <= 0 || *n > std::numeric_limits<int>::max())
            return true;
        line = int(*n);
    }
    const QStringView side = rest.mid(last + 1);
    for (size_t s = 0; s < sides.size(); ++s) {
        if (side == QLatin1String(sides[s])) {
            // A later line of the same key wins, as in QSettings.
            m_values[Key { *id, line, int(s) }] = { value_at, value_end };
            break;
        }
    }
    return true;
}

IniStates::Found IniStates::text(qint64 record_id, int line, size_t side, QByteArray& out) const
{
    const auto it = m_values.find(Key { record_id, line, int(side) });
    if (it == m_values.end())
        return Found::Missing;
    const auto [from, to] = it->second;
    const char* at = m_data.constData() + from;
    const char* end = m_data.constData() + to;
    out.clear();
    out.reserve(end - at);
    if (at < end && *at == '"') {
        ++at;
        --end;
    }
    while (at < end) {
        const char* escape = static_cast<const char*>(std::memchr(at, '\\', size_t(end - at)));
        if (!escape)
            escape = end;
        out.append(at, escape - at);
        if (escape < end)
            out += escape[1];
        at = escape + 2;
    }
    // Broken UTF-8, a byte-order mark and the "@" forms of variants are QSettings' to read.
    if (out.startsWith('@') || out.startsWith("\xEF\xBB\xBF") || !out.isValidUtf8())
        return Found::Unsure;
    return Found::Text;
}

} // namespace mainwin
