#pragma once
// Text helpers of the module: UTF-8 in and out, code points inside, so that
// Chinese words are matched and cut by character, never by byte.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ocrx {

using text32 = std::u32string;

// Invalid bytes become U+FFFD.
text32 from_utf8(std::string_view bytes);
std::string to_utf8(std::u32string_view text);

bool is_cjk(char32_t c);
inline bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
inline bool is_ascii_alpha(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
inline bool is_blank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n'; }
char32_t ascii_upper(char32_t c);

text32 trim(std::u32string_view text);
// trim, with one position per character kept in step.
text32 trim_with(const text32& text, std::vector<float>& xs);

// Full-width forms to ASCII, one blank for every run of blanks, and the blanks
// that recognition and hand-typed quotes put inside words ("交 强 险") and
// numbers ("2, 000. 00") removed.
text32 normalise(std::u32string_view text);
// The same, keeping `xs` (one horizontal position per character, or empty)
// in step with the characters that stay.
text32 normalise(std::u32string_view text, std::vector<float>& xs);

// One line of a quote: a typed line, or a visual row of a picture with the
// horizontal centre of each character in pixels (empty for typed text).
struct TextLine {
    text32 text;
    std::vector<float> x;
    // Left edges of the row's cells after its first: where a column begins.
    std::vector<float> cell_lefts;
};

// Non-empty normalised lines of a text.
std::vector<text32> text_lines(std::u32string_view text);

// A number in a quote: digits with separators, read leniently because
// recognition mixes "," and "." ("1.200.00" is 1200.00, "2,.760.00" 2760.00)
// and drops a thousands comma to a blank ("2 760.00").
struct Number {
    size_t begin = 0;
    size_t end = 0;
    text32 text; // plain digits and at most one point: "1200.00"
    double value = 0;
    // Written as money: with cents, or with thousands groups.
    bool money = false;
    // Separators that give no number for sure ("2,76.00", ",345.60" after a
    // lost digit, a date "2024.05.01"): whatever value it shows is not its own.
    bool garbled = false;
    // A date written with points ("2026.05.01").
    bool date = false;
};

// The number that starts at `at` (which must hold a digit). `blank_groups`:
// typed text, where a blank may stand for a thousands comma; in a picture's
// rows a blank parts two cells.
Number number_at(const text32& text, size_t at, bool blank_groups = true);

// Every number of a text, left to right; digits glued to ASCII letters
// (a plate, a policy code) are not numbers, except an amount with cents
// behind a currency sign that recognition read as a letter ("Y950.00").
std::vector<Number> numbers_in(const text32& text, size_t from = 0, size_t to = text32::npos, bool blank_groups = true);

bool contains(const text32& text, const text32& word);
// ASCII letters compared without regard to case.
size_t find_nocase(const text32& text, const text32& word, size_t from = 0);

} // namespace ocrx
