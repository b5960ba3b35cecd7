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

// Full-width forms to ASCII, one blank for every run of blanks, and the blanks
// that recognition and hand-typed quotes put inside words ("交 强 险") and
// numbers ("2, 000. 00") removed.
text32 normalise(std::u32string_view text);

// Non-empty normalised lines of a text.
std::vector<text32> text_lines(std::u32string_view text);

// A number in a quote: digits with separators, read leniently because
// recognition mixes "," and "." ("1.200.00" is 1200.00).
struct Number {
    size_t begin = 0;
    size_t end = 0;
    text32 text; // plain digits and at most one point: "1200.00"
    double value = 0;
};

// The number that starts at `at` (which must hold a digit).
Number number_at(const text32& text, size_t at);

// Every number of a text, left to right; digits glued to ASCII letters
// (a plate, a policy code) are not numbers.
std::vector<Number> numbers_in(const text32& text, size_t from = 0, size_t to = text32::npos);

bool contains(const text32& text, const text32& word);
// ASCII letters compared without regard to case.
size_t find_nocase(const text32& text, const text32& word, size_t from = 0);

} // namespace ocrx
