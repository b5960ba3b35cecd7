#pragma once
// The plain value of one ledger field (NULL, integer, real or text) and the
// small number, text and time helpers that every subsystem shares.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace storage {

class Value {
public:
    enum class Kind { Null, Integer, Real, Text };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(int v) : m_v(qint64(v)) {}
    Value(qint64 v) : m_v(v) {}
    Value(double v) : m_v(v) {}
    Value(const QString& v) : m_v(v) {}
    // A fresh string moves in: the copy and the temporary's end would each
    // be a locked update of its count.
    Value(QString&& v) : m_v(std::move(v)) {}
    Value(const char* utf8) : m_v(QString::fromUtf8(utf8)) {}
    template <class T>
    Value(const std::optional<T>& v)
    {
        if (v)
            *this = Value(*v);
    }

    Kind kind() const { return Kind(m_v.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_int() const { return kind() == Kind::Integer; }
    bool is_real() const { return kind() == Kind::Real; }
    bool is_number() const { return is_int() || is_real(); }
    bool is_text() const { return kind() == Kind::Text; }

    // NULL, or text that is empty after trimming.
    bool is_blank() const;

    qint64 as_int() const; // numbers only (a real is truncated); 0 otherwise
    double as_double() const; // numbers only; 0 otherwise
    std::optional<double> number() const; // the number, or nothing for NULL and text
    QString as_text() const; // the text of a text value; "" otherwise

    // "" for NULL, integers in decimal, reals in their shortest form ("100.0"),
    // text as it is.
    QString to_text() const;

    // NULL equals NULL only; numbers compare by value (1 == 1.0); texts exactly.
    friend bool operator==(const Value& a, const Value& b);

private:
    std::variant<std::monostate, qint64, double, QString> m_v;
};

// The shortest decimal text that reads back as the same double, always with a
// digit after the point or an exponent: 1200 -> "1200.0", 0.1 -> "0.1", 1e16 -> "1e+16".
QString float_text(double v);
// The shortest digits of a finite double appended, in plain notation for
// decimal exponents -4 up to plain_max ("0.0001", "1200.0") and scientific
// beyond ("1e-05", "1.5e+16"): float_text takes 15, JSON numbers 14, as the
// JSON library writes them.
void append_shortest(double v, int plain_max, std::string& out);

// Reads finite decimal notation only (sign, digits, point, exponent), the same
// under every locale. "nan", "inf", hex, blanks and overflow read as nothing.
std::optional<double> read_decimal(const QString& text);

// Money keeps to what a double holds exactly and what the ledger still adds up
// to the cent: at most 15 significant digits, and at most 12 before the point.
inline constexpr int MONEY_DIGITS = 15;
inline constexpr int MONEY_WHOLE_DIGITS = 12;
inline constexpr double MONEY_WHOLE_LIMIT = 1e12;

struct ParsedNumber {
    std::optional<double> value; // nothing: the field is emptied
    QString error; // "" when the text was read
    bool over_limit = false; // a number, but beyond the money limit
    bool misgrouped = false; // a number, but with a comma that groups no thousands
    bool ok() const { return error.isEmpty(); }
};

// Money as every road reads it once its own signs are dropped: finite decimal
// notation within the money limit, the same under every locale. Empty text
// gives an engaged nothing (a NULL value); the error names the limit. A value
// too small for a double (1e-400) reads as 0.
ParsedNumber read_money(const QString& text);

// The text without its commas when each of them groups the whole digits by
// three ("-1,234,567.5"); nothing when any comma stands elsewhere ("12,5",
// "1.234,50", "1,23", ",5"). The full-width comma "，" counts as a comma.
std::optional<QString> without_grouping(const QString& text);
// The same for ASCII text, into `out`; false for a comma elsewhere.
bool without_grouping(std::string_view text, std::string& out);

// Money as a person or a peer writes it, the one reader of every road: "¥"
// and "￥" dropped, "(x)" read as -x, commas read only as thousands grouping
// (any other comma refused), then read_money. Text that is no number is
// refused pointing at the ledger's money columns, or, not in_ledger (the
// calculator, the quote sheets), in read_money's words.
ParsedNumber parse_number(const QString& text, bool in_ledger = true);

// The one owner of money as the ledger stores it, called by every road that
// stores money (the records table, the LAN service, quote import): a number
// is held to the money limit by its shortest text, a text read by
// parse_number. A record's own money is stored as read; an order line's is
// rounded to the cent (round_money).
ParsedNumber read_record_money(const Value& given);
ParsedNumber read_line_money(const Value& given);

// Rounds the exact binary value to the nearest hundredth, an exact tie going to
// the even hundredth (0.125 -> 0.12, 0.375 -> 0.38).
double round_money(double v);

// The value with exactly two decimals (300 -> "300.00"); no thousands separator.
QString money_2dp(double v);

// money_2dp's text appended to `out` for a finite value below 1e12; false, with
// nothing appended, for any other value. A pass over the ledger writes millions.
bool append_money_2dp(double v, std::string& out);

// For text in the plain form "-"? digits ("." digits)?: read_decimal(text), and
// money_2dp of that appended to `out` (which needs at most 12 whole digits and
// 2 after the point). False, with nothing read or appended, for other text.
bool read_plain_decimal(std::string_view text, double& out);
// read_plain_decimal for text within the money limit; false for any other.
bool read_plain_money(std::string_view text, double& out);
bool append_plain_money(std::string_view text, std::string& out);

// Length in code points, so an astral character counts once.
int code_points(const QString& text);

// The text on one line: every line break (CR LF, CR, LF, vertical tab, form
// feed, NEL, the Unicode line and paragraph separators) becomes one space.
QString one_line(const QString& text);
// Adds valid UTF-8 text to `out` as one_line would give it.
void append_one_line(QByteArray& out, std::string_view text);

// Whole RFC 3629 sequences only (no overlong forms, no surrogates, nothing
// beyond U+10FFFF): the one check of UTF-8 bytes.
bool valid_utf8(std::string_view bytes);
// The length of the whole sequence that starts at `at` (1 for ASCII); 0 when
// none does.
size_t utf8_length(std::string_view bytes, size_t at);
// The text of valid UTF-8 bytes; nothing for any other bytes.
std::optional<QString> decode_utf8(const QByteArray& bytes);

// Looking at eight bytes at a time, read as one little-endian word: the high
// bit of each byte below `n` (at most 0x80), or equal to `b`. The lowest marked
// byte is exact; above it a borrow may mark more, so only the lowest counts.
inline constexpr uint64_t WORD_ONES = 0x0101010101010101ull;
constexpr uint64_t word_bytes_below(uint64_t w, unsigned n)
{
    return (w - WORD_ONES * n) & ~w & (WORD_ONES << 7);
}
constexpr uint64_t word_bytes_equal(uint64_t w, unsigned char b)
{
    return word_bytes_below(w ^ (WORD_ONES * b), 1);
}

// A field's text as it is stored: a tab becomes a space, and so does every line
// break unless the field keeps its lines (breaks at either end then go), so
// that no value can shift a column of a tab-separated copy or a line of the
// snapshot.
QString field_text(const QString& text, bool keeps_lines);

// Local time texts of the formats the ledger uses.
inline constexpr const char* TIME_STAMP = "yyyyMMddHHmmss"; // file name stamps
inline constexpr const char* TIME_BACKUP = "yyyyMMdd-HHmmss"; // backup copy names
inline constexpr const char* TIME_READABLE = "yyyy-MM-dd HH:mm:ss"; // logs, registry
QString local_time_text(const char* format);

} // namespace storage
