#include "storage/value.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace storage {

bool Value::is_blank() const
{
    if (is_null())
        return true;
    if (is_text())
        return std::get<QString>(m_v).trimmed().isEmpty();
    return false;
}

qint64 Value::as_int() const
{
    if (is_int())
        return std::get<qint64>(m_v);
    if (is_real())
        return qint64(std::get<double>(m_v));
    return 0;
}

double Value::as_double() const
{
    if (is_int())
        return double(std::get<qint64>(m_v));
    if (is_real())
        return std::get<double>(m_v);
    return 0.0;
}

std::optional<double> Value::number() const
{
    if (!is_number())
        return std::nullopt;
    return as_double();
}

QString Value::as_text() const
{
    return is_text() ? std::get<QString>(m_v) : QString();
}

QString Value::to_text() const
{
    switch (kind()) {
    case Kind::Null:
        return QString();
    case Kind::Integer:
        return QString::number(std::get<qint64>(m_v));
    case Kind::Real:
        return float_text(std::get<double>(m_v));
    case Kind::Text:
        return std::get<QString>(m_v);
    }
    return QString();
}

bool operator==(const Value& a, const Value& b)
{
    if (a.is_number() && b.is_number()) {
        if (a.is_int() && b.is_int())
            return a.as_int() == b.as_int();
        return a.as_double() == b.as_double();
    }
    if (a.kind() != b.kind())
        return false;
    if (a.is_null())
        return true;
    return a.as_text() == b.as_text();
}

void append_shortest(double v, int plain_max, std::string& out)
{
    // Shortest round-trip digits, then laid out the way a reader of money expects.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view sci(buf, size_t(res.ptr - buf));
    const size_t epos = sci.find('e');
    std::string_view mant = sci.substr(0, epos);
    int exp = 0; // the text is not terminated: read only its own exponent
    std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
    if (!mant.empty() && mant[0] == '-') {
        out += '-';
        mant.remove_prefix(1);
    }
    char digits[32];
    size_t count = 0;
    for (const char c : mant)
        if (c != '.')
            digits[count++] = c;
    const std::string_view d(digits, count);
    if (exp >= -4 && exp <= plain_max) {
        const int point = exp + 1; // digits before the decimal point
        if (point <= 0) {
            out += "0.";
            out.append(size_t(-point), '0');
            out += d;
        } else if (size_t(point) >= d.size()) {
            out += d;
            out.append(size_t(point) - d.size(), '0');
            out += ".0";
        } else {
            out += d.substr(0, size_t(point));
            out += '.';
            out += d.substr(size_t(point));
        }
        return;
    }
    out += d.substr(0, 1);
    if (d.size() > 1) {
        out += '.';
        out += d.substr(1);
    }
    char e[16];
    std::snprintf(e, sizeof e, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    out += e;
}

QString float_text(double v)
{
    if (std::isnan(v))
        return QStringLiteral("nan");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    std::string out;
    append_shortest(v, 15, out);
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

namespace {

// Significant digits of a mantissa's whole and fraction digits: leading
// zeros and the fraction's trailing zeros add no precision.
template <class Text>
int significant_digits(const Text& whole, const Text& fraction)
{
    long long w = 0, wn = (long long)whole.size(), f = 0, fn = (long long)fraction.size();
    while (fn > 0 && fraction[fn - 1] == u'0')
        --fn;
    while (w < wn && whole[w] == u'0')
        ++w;
    if (w == wn)
        while (f < fn && fraction[f] == u'0')
            ++f;
    return int(wn - w + fn - f);
}

// Where the first significant digit of a mantissa stands, as a power of ten
// (12.5 -> 1, 0.05 -> -2); nothing for a mantissa of zeros.
template <class Text>
std::optional<long long> lead_power(const Text& whole, const Text& fraction)
{
    for (long long w = 0; w < (long long)whole.size(); ++w)
        if (whole[w] != u'0')
            return (long long)whole.size() - w - 1;
    for (long long f = 0; f < (long long)fraction.size(); ++f)
        if (fraction[f] != u'0')
            return -f - 1;
    return std::nullopt;
}

struct DecimalShape {
    int significant = 0; // of the mantissa
    std::optional<long long> power; // of the value's first significant digit; nothing for zero
};

// [+-]? ( [0-9]+ .? [0-9]* | . [0-9]+ ) ( [eE] [+-]? [0-9]+ )? and nothing else,
// with its mantissa's significant digits; matched by hand, since every money
// cell of a pass over the ledger comes here.
bool decimal_shape(QStringView t, DecimalShape& shape)
{
    qsizetype i = 0;
    const qsizetype n = t.size();
    const auto digits = [&] {
        const qsizetype from = i;
        while (i < n && t[i] >= u'0' && t[i] <= u'9')
            ++i;
        return t.sliced(from, i - from);
    };
    if (i < n && (t[i] == u'+' || t[i] == u'-'))
        ++i;
    const QStringView whole = digits();
    QStringView fraction;
    if (i < n && t[i] == u'.') {
        ++i;
        fraction = digits();
    }
    if (whole.empty() && fraction.empty())
        return false;
    shape.significant = significant_digits(whole, fraction);
    shape.power = lead_power(whole, fraction);
    if (i < n && (t[i] == u'e' || t[i] == u'E')) {
        ++i;
        const bool negative = i < n && t[i] == u'-';
        if (i < n && (t[i] == u'+' || t[i] == u'-'))
            ++i;
        const QStringView exponent = digits();
        if (exponent.empty())
            return false;
        // Saturated: only its sign matters beyond what a double holds.
        long long e = 0;
        for (const QChar c : exponent)
            e = std::min(e * 10 + (c.unicode() - u'0'), 100000LL);
        if (shape.power)
            *shape.power += negative ? -e : e;
    }
    return i == n;
}

// Decimal text of the C form, read the same under every locale; nothing for
// a value no double holds.
std::optional<double> chars_decimal(std::string_view t)
{
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    double v = 0;
    const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (error != std::errc() || end != t.data() + t.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// The value of text of decimal_shape. A value too small for any double
// (1e-400) is the double nearest to it, zero: no amount is beyond the money
// limit for being small.
std::optional<double> shaped_value(const QString& trimmed, const DecimalShape& shape)
{
    const QByteArray bytes = trimmed.toLatin1();
    const auto v = chars_decimal(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!v && shape.power && *shape.power < 0)
        return 0.0;
    return v;
}

bool within_money_limit(int significant, double v)
{
    return significant <= MONEY_DIGITS && std::fabs(v) < MONEY_WHOLE_LIMIT;
}

} // namespace

std::optional<double> read_decimal(const QString& text)
{
    const QString t = text.trimmed();
    DecimalShape shape;
    if (t.isEmpty() || !decimal_shape(t, shape))
        return std::nullopt;
    return shaped_value(t, shape);
}

ParsedNumber read_money(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    DecimalShape shape;
    if (!decimal_shape(t, shape))
        return { std::nullopt, QStringLiteral("「") + t + QStringLiteral("」不是有效数字") };
    if (const auto v = shaped_value(t, shape); v && within_money_limit(shape.significant, *v))
        return { *v, QString() };
    ParsedNumber refused { std::nullopt,
                           QStringLiteral("「%1」超出金额范围：最多%2位有效数字，小数点前最多%3位")
                               .arg(t)
                               .arg(MONEY_DIGITS)
                               .arg(MONEY_WHOLE_DIGITS) };
    refused.over_limit = true;
    return refused;
}

namespace {

// Whether the commas of a number's text only group its whole digits by
// three: the whole digits (after a sign) one to three digits, then groups of
// three each behind a comma, and no comma after them.
template <class Text, class Char>
bool commas_group_thousands(const Text& t, Char comma)
{
    std::size_t i = 0;
    const std::size_t n = std::size_t(t.size());
    if (i < n && (t[i] == Char('+') || t[i] == Char('-')))
        ++i;
    std::size_t group = 0; // digits since the last comma, or since the start
    bool grouped = false;
    for (; i < n; ++i) {
        const Char c = t[i];
        if (c >= Char('0') && c <= Char('9')) {
            ++group;
        } else if (c == comma) {
            if (group == 0 || group > 3 || (grouped && group != 3))
                return false;
            grouped = true;
            group = 0;
        } else {
            break;
        }
    }
    if (grouped && group != 3)
        return false;
    for (; i < n; ++i)
        if (t[i] == comma)
            return false;
    return true;
}

const QString COMMA_REFUSAL = QStringLiteral("「%1」里的逗号只能用来分千位（如 1,234.50），小数点要用「.」");

} // namespace

std::optional<QString> without_grouping(const QString& text)
{
    QString t = text;
    t.replace(QChar(0xFF0C), QLatin1Char(','));
    if (!t.contains(QLatin1Char(',')))
        return t;
    if (!commas_group_thousands(t, QChar(u',')))
        return std::nullopt;
    t.remove(QLatin1Char(','));
    return t;
}

bool without_grouping(std::string_view text, std::string& out)
{
    if (!commas_group_thousands(text, ','))
        return false;
    out.clear();
    for (const char c : text)
        if (c != ',')
            out += c;
    return true;
}

ParsedNumber parse_number(const QString& text, bool in_ledger)
{
    const QString typed = text.trimmed();
    QString t = typed;
    if (t.isEmpty())
        return {};
    t.remove(QChar(0xFFE5));
    t.remove(QChar(0x00A5));
    if (t.size() >= 2 && t.startsWith(QLatin1Char('(')) && t.endsWith(QLatin1Char(')')))
        t = QLatin1Char('-') + t.mid(1, t.size() - 2).trimmed();
    const std::optional<QString> plain = without_grouping(t);
    if (!plain) {
        ParsedNumber refused { std::nullopt, COMMA_REFUSAL.arg(typed) };
        refused.misgrouped = true;
        return refused;
    }
    ParsedNumber parsed = read_money(*plain);
    if (!parsed.ok() && !parsed.over_limit)
        parsed.error = QStringLiteral("「") + typed
            + (in_ledger ? QStringLiteral("」不是有效数字，请检查客户结算/公司结算/其他费用列") : QStringLiteral("」不是有效数字"));
    return parsed;
}

namespace {

// A text as parse_number reads it. A number given is held to the money limit
// by the cents it comes to, the magnitude the limit is there for: a sum that
// carries the binary noise of its parts (0.1 + 0.2) is still an amount.
ParsedNumber given_money(const Value& given)
{
    if (given.is_null())
        return {};
    if (given.is_int())
        return read_money(QString::number(given.as_int()));
    if (given.is_real()) {
        const double v = given.as_double();
        ParsedNumber read = read_money(float_text(round_money(v)));
        if (read.value)
            read.value = v;
        return read;
    }
    return parse_number(given.as_text());
}

} // namespace

ParsedNumber read_record_money(const Value& given)
{
    return given_money(given);
}

ParsedNumber read_line_money(const Value& given)
{
    ParsedNumber read = given_money(given);
    if (read.value)
        read.value = round_money(*read.value);
    return read;
}

double round_money(double v)
{
    if (!std::isfinite(v))
        return v;
    // A double has at most 53 significant bits and 100 needs 7, so the product is
    // exact in the 64-bit mantissa of long double; rounding that exact value to an
    // integer with ties to even is then the rule itself.
    const long double scaled = static_cast<long double>(v) * 100.0L;
    if (std::fabs(scaled) >= 1e30L)
        return v;
    const long double r = std::nearbyintl(scaled); // default mode: nearest, ties to even
    // Most amounts are cents already: v is then the double nearest to r / 100
    // when it lies within half its own spacing of it. Both sides are exact in
    // long double, so this needs no decimal text.
    if (v == 0.0)
        return 0.0; // no negative zero
    if (std::fabs(v) > 1e-300) {
        int exponent = 0;
        const double fraction = std::frexp(v, &exponent);
        // 100 times half the spacing of doubles around v; below a power of two
        // the spacing is half as wide.
        long double half_step = std::ldexp(100.0L, exponent - 54);
        if (std::fabs(fraction) == 0.5)
            half_step /= 2;
        if (std::fabs(scaled - r) < half_step)
            return v;
    }
    // Back through decimal text so the result is the double nearest to r / 100.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0Lfe-2", r);
    const double out = chars_decimal(buf).value_or(v);
    return out == 0.0 ? 0.0 : out; // no negative zero
}

namespace {

// Below 1e12 the double nearest to cents / 100 prints back as those very
// cents, so the text is laid out straight from the rounded integer.
bool money_chars(double v, char* end, char*& begin)
{
    if (!std::isfinite(v) || std::fabs(v) >= 1e12)
        return false;
    // rintl rounds as nearbyintl does (nearest, ties to even) without saving the
    // floating-point state, which costs more than the rest of the text.
    const long double cents = std::rintl(static_cast<long double>(v) * 100.0L);
    unsigned long long n = static_cast<unsigned long long>(std::fabs(cents));
    char* p = end;
    for (int digit = 0; digit < 3 || n > 0; ++digit) {
        if (digit == 2)
            *--p = '.';
        *--p = char('0' + n % 10);
        n /= 10;
    }
    if (cents < 0)
        *--p = '-';
    begin = p;
    return true;
}

// The parts of "-"? digits ("." digits)?, or false for any other text.
struct PlainDecimal {
    bool negative = false;
    std::string_view whole, fraction;
};

bool plain_decimal(std::string_view t, PlainDecimal& out)
{
    size_t i = 0;
    out.negative = !t.empty() && t[0] == '-';
    i += out.negative;
    const auto digits = [&] {
        const size_t from = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i;
        return t.substr(from, i - from);
    };
    out.whole = digits();
    out.fraction = {};
    if (i < t.size() && t[i] == '.') {
        ++i;
        out.fraction = digits();
        if (out.fraction.empty())
            return false;
    }
    return !out.whole.empty() && i == t.size();
}

} // namespace

QString money_2dp(double v)
{
    char buf[32];
    char* begin = nullptr;
    if (money_chars(v, buf + sizeof buf, begin))
        return QString::fromLatin1(begin, buf + sizeof buf - begin);
    const double r = round_money(v);
    return QString::number(r == 0.0 ? 0.0 : r, 'f', 2);
}

bool append_money_2dp(double v, std::string& out)
{
    char buf[32];
    char* begin = nullptr;
    if (!money_chars(v, buf + sizeof buf, begin))
        return false;
    out.append(begin, buf + sizeof buf);
    return true;
}

bool read_plain_decimal(std::string_view text, double& out)
{
    PlainDecimal d;
    if (text.size() >= 64 || !plain_decimal(text, d))
        return false;
    // At most 15 digits make an integer a double holds exactly, and powers of
    // ten up to 1e22 are exact too: their quotient is then the correctly
    // rounded value, which from_chars gives as well.
    static constexpr std::array<double, 23> POWERS = [] {
        std::array<double, 23> out {};
        double p = 1;
        for (double& v : out) {
            v = p;
            p *= 10;
        }
        return out;
    }();
    uint64_t mantissa = 0;
    int digits = 0;
    for (const std::string_view part : { d.whole, d.fraction }) {
        for (const char c : part) {
            if (digits == 0 && c == '0')
                continue;
            mantissa = mantissa * 10 + uint64_t(c - '0');
            ++digits;
        }
    }
    if (digits <= 15 && d.fraction.size() < POWERS.size()) {
        const double v = double(mantissa) / POWERS[d.fraction.size()];
        out = d.negative ? -v : v;
        return true;
    }
    out = chars_decimal(text).value_or(d.negative ? -HUGE_VAL : HUGE_VAL);
    return true;
}

bool read_plain_money(std::string_view text, double& out)
{
    PlainDecimal d;
    double v = 0;
    if (!plain_decimal(text, d) || !read_plain_decimal(text, v) || !within_money_limit(significant_digits(d.whole, d.fraction), v))
        return false;
    out = v;
    return true;
}

bool append_plain_money(std::string_view text, std::string& out)
{
    PlainDecimal d;
    if (!plain_decimal(text, d) || d.fraction.size() > 2)
        return false;
    const size_t lead = std::min(d.whole.find_first_not_of('0'), d.whole.size());
    const std::string_view whole = d.whole.substr(lead);
    if (whole.size() > 12)
        return false;
    // The text is the cents exactly, so they need no double: a zero has no sign.
    const bool zero = whole.empty() && d.fraction.find_first_not_of('0') == std::string_view::npos;
    if (d.negative && !zero)
        out += '-';
    if (whole.empty())
        out += '0';
    else
        out += whole;
    out += '.';
    out += d.fraction;
    out.append(2 - d.fraction.size(), '0');
    return true;
}

int code_points(const QString& text)
{
    return int(text.toUcs4().size());
}

namespace {

bool is_break(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029;
}

} // namespace

QString one_line(const QString& text)
{
    if (std::none_of(text.begin(), text.end(), is_break))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!is_break(c)) {
            out += c;
            continue;
        }
        out += u' ';
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
    }
    return out;
}

namespace {

// Whether any of the eight bytes of a word may begin one of one_line's
// breaks: below 0x0E, or 0xC2, or 0xE2.
bool may_break(uint64_t w)
{
    return (word_bytes_below(w, 0x0E) | word_bytes_equal(w, 0xC2) | word_bytes_equal(w, 0xE2)) != 0;
}

} // namespace

void append_one_line(QByteArray& out, std::string_view text)
{
    // one_line's breaks in UTF-8: U+000A to U+000D, U+0085 (C2 85), U+2028 and
    // U+2029 (E2 80 A8/A9). Only those lead bytes need a closer look, and a
    // line rarely holds one: it is looked through eight bytes at a time.
    const auto* const p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    const auto next = [&](size_t k) { return k < size ? p[k] : 0u; };
    size_t from = 0;
    for (size_t i = 0; i < size; ++i) {
        if (std::endian::native == std::endian::little) {
            uint64_t w;
            while (size - i >= 8 && (std::memcpy(&w, p + i, 8), !may_break(w)))
                i += 8;
            if (i == size)
                break;
        }
        const unsigned c = p[i];
        if (c > 0x0D && c != 0xC2 && c != 0xE2)
            continue;
        size_t n = 0;
        if (c >= 0x0A && c <= 0x0D)
            n = c == 0x0D && next(i + 1) == 0x0A ? 2 : 1;
        else if (c == 0xC2 && next(i + 1) == 0x85)
            n = 2;
        else if (c == 0xE2 && next(i + 1) == 0x80 && (next(i + 2) == 0xA8 || next(i + 2) == 0xA9))
            n = 3;
        if (n == 0)
            continue;
        out.append(text.data() + from, qsizetype(i - from));
        out += ' ';
        from = i + n;
        i = from - 1;
    }
    out.append(text.data() + from, qsizetype(size - from));
}

size_t utf8_length(std::string_view s, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = byte(at);
    if (c < 0x80)
        return 1;
    size_t len = 3;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c == 0xE0)
        lo = 0xA0;
    else if (c == 0xED)
        hi = 0x9F;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
        ;
    else if (c == 0xF0) {
        len = 4;
        lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3)
        len = 4;
    else if (c == 0xF4) {
        len = 4;
        hi = 0x8F;
    } else
        return 0;
    if (s.size() - at < len || byte(at + 1) < lo || byte(at + 1) > hi)
        return 0;
    for (size_t k = 2; k < len; ++k)
        if (byte(at + k) < 0x80 || byte(at + k) > 0xBF)
            return 0;
    return len;
}

bool valid_utf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t len = utf8_length(s, i);
        if (!len)
            return false;
        i += len;
    }
    return true;
}

std::optional<QString> decode_utf8(const QByteArray& bytes)
{
    if (!valid_utf8(std::string_view(bytes.constData(), size_t(bytes.size()))))
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

QString field_text(const QString& text, bool keeps_lines)
{
    QString out = text;
    if (!keeps_lines) {
        // A break that ends (or starts) a one-line value was never one of its blanks.
        qsizetype from = 0;
        qsizetype to = out.size();
        while (from < to && is_break(out.at(from)))
            ++from;
        while (to > from && is_break(out.at(to - 1)))
            --to;
        out = one_line(out.mid(from, to - from));
    }
    out.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return out;
}

QString local_time_text(const char* format)
{
    return QDateTime::currentDateTime().toString(QString::fromLatin1(format));
}

} // namespace storage
