/*
 * Decodes quote text to code points, cleans it up and reads the numbers in it. numbers_in() and
 * number_at() expect text that has been through normalise(): they know ASCII digits, the plain
 * blank and the separators of is_sep(), not full-width forms. text_lines() does that step itself
 * and then cuts at line breaks. numbers_in() finds where a number may start, number_at() reads it,
 * and numbers_in() then judges it by the characters around it. The functions share no state;
 * position lists belong to the caller and are changed in place.
 */
#include "text.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace ocrx {

text32 from_utf8(std::string_view bytes)
{
    text32 out;
    out.reserve(bytes.size());
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        int len = 0;
        char32_t cp = 0;
        if (b0 < 0x80) {
            cp = b0;
            len = 1;
        } else if ((b0 & 0xE0) == 0xC0) {
            cp = b0 & 0x1F;
            len = 2;
        } else if ((b0 & 0xF0) == 0xE0) {
            cp = b0 & 0x0F;
            len = 3;
        } else if ((b0 & 0xF8) == 0xF0) {
            cp = b0 & 0x07;
            len = 4;
        }
        // A stray continuation byte matches no branch above and leaves len at 0, so it is refused
        // here, as is a sequence running past the end.
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            if ((b & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (b & 0x3F);
        }
        // Overlong forms and surrogates are as invalid as a cut sequence.
        static constexpr char32_t MIN_OF_LEN[] = {0, 0, 0x80, 0x800, 0x10000};
        // The bytes C0 80 decode to 0, below the 0x80 that two bytes must reach, and are refused.
        if (ok && (cp < MIN_OF_LEN[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            out.push_back(U'\uFFFD');
            // One byte is skipped, not the whole sequence, so reading resumes at the next valid
            // start: E4 B8 41 gives two U+FFFD and then "A".
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

std::string to_utf8(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size() * 3);
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Ideographs only: "。" (0x3002) lies outside the ranges, so a blank beside it is not taken for one
// inside a word.
bool is_cjk(char32_t c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF)
        || (c >= 0x20000 && c <= 0x2FA1F);
}

char32_t ascii_upper(char32_t c)
{
    return (c >= U'a' && c <= U'z') ? c - 32 : c;
}

namespace {

// Where the text begins and ends without its outer blanks.
std::pair<size_t, size_t> unblanked(std::u32string_view text)
{
    size_t b = 0;
    size_t e = text.size();
    while (b < e && is_blank(text[b]))
        ++b;
    while (e > b && is_blank(text[e - 1]))
        --e;
    return {b, e};
}

} // namespace

text32 trim(std::u32string_view text)
{
    const auto [b, e] = unblanked(text);
    return text32(text.substr(b, e - b));
}

text32 trim_with(const text32& text, std::vector<float>& xs)
{
    const auto [b, e] = unblanked(text);
    // A list of another length cannot be matched to the characters and is left as it came.
    if (xs.size() == text.size())
        xs = std::vector<float>(xs.begin() + long(b), xs.begin() + long(e));
    return text.substr(b, e - b);
}

namespace {

// One character gives one character, so positions still match: "，" (0xFF0C) minus 0xFEE0 is ",". A
// line break stays, since text_lines() cuts there.
char32_t plain_form(char32_t c)
{
    if (c >= 0xFF01 && c <= 0xFF5E)
        return c - 0xFEE0;
    if (c == 0x3000 || c == 0x00A0 || c == U'\t' || c == U'\r')
        return U' ';
    return c;
}

// Inside numbers recognition reads "," as ";" and "." as "。".
bool is_sep(char32_t c)
{
    return c == U',' || c == U'.' || c == U';' || c == 0x3002;
}

} // namespace

namespace {

// xs, when given, holds one position per character of `text` and is kept in
// step with what stays.
text32 normalise_core(std::u32string_view text, std::vector<float>* xs)
{
    // Positions are followed only if there is exactly one per character; otherwise the caller's
    // list comes back empty.
    const bool track = xs && xs->size() == text.size();
    text32 plain;
    std::vector<float> plain_x;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t c = plain_form(text[i]);
        // Runs of blanks shrink to one and those at a line's start go, so the second pass can
        // judge a blank by its direct neighbours.
        if (c == U' ' && (plain.empty() || plain.back() == U' ' || plain.back() == U'\n'))
            continue;
        plain.push_back(c);
        if (track)
            plain_x.push_back((*xs)[i]);
    }

    text32 out;
    std::vector<float> out_x;
    out.reserve(plain.size());
    const size_t n = plain.size();
    for (size_t i = 0; i < n; ++i) {
        char32_t c = plain[i];
        if (c == U' ') {
            // The left neighbour comes from the output, where dropped blanks are already gone.
            // Both ends of the text count as line breaks, so outer blanks fall away.
            const char32_t prev = out.empty() ? U'\n' : out.back();
            const char32_t next = i + 1 < n ? plain[i + 1] : U'\n';
            const bool words = is_cjk(prev) && is_cjk(next);
            // "2 , 000 . 00" loses all its blanks. "险, 950" keeps its blank, as no digit stands
            // before the comma, and so does "2 760.00", which is left for number_at() to decide.
            const bool digits = (is_digit(prev) && (is_sep(next) || next == U'%'))
                || (is_sep(prev) && is_digit(next) && out.size() >= 2 && is_digit(out[out.size() - 2]));
            if (words || digits || prev == U'\n' || next == U'\n')
                continue;
        }
        if (c == 0x3002 && !out.empty() && is_digit(out.back()) && i + 1 < n && is_digit(plain[i + 1]))
            c = U'.';
        out.push_back(c);
        if (track)
            out_x.push_back(plain_x[i]);
    }
    while (!out.empty() && out.back() == U' ') {
        out.pop_back();
        if (track)
            out_x.pop_back();
    }
    if (xs)
        *xs = track ? std::move(out_x) : std::vector<float>();
    return out;
}

} // namespace

text32 normalise(std::u32string_view text)
{
    return normalise_core(text, nullptr);
}

text32 normalise(std::u32string_view text, std::vector<float>& xs)
{
    return normalise_core(text, &xs);
}

std::vector<text32> text_lines(std::u32string_view text)
{
    std::vector<text32> lines;
    const text32 plain = normalise(text);
    size_t start = 0;
    while (start <= plain.size()) {
        size_t end = plain.find(U'\n', start);
        if (end == text32::npos)
            end = plain.size();
        text32 line = trim(std::u32string_view(plain).substr(start, end - start));
        if (!line.empty())
            lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

namespace {

bool is_point(char32_t c)
{
    return c == U'.' || c == 0x3002;
}

// A separator after a word is punctuation ("交强险,950"), not part of a number.
bool is_wordy_mark(char32_t c)
{
    return is_cjk(c) || is_ascii_alpha(c);
}

size_t digits_from(const text32& text, size_t at)
{
    while (at < text.size() && is_digit(text[at]))
        ++at;
    return at;
}

// A blank that stands for a lost thousands comma: a group of three digits
// after it, then the cents ("2 760.00"). Without the cents it may as well
// part two columns.
bool thousands_blank(const text32& text, size_t at)
{
    if (at + 5 >= text.size() || text[at] != U' ')
        return false;
    const size_t group_end = digits_from(text, at + 1);
    return group_end - (at + 1) == 3 && group_end + 1 < text.size() && is_sep(text[group_end])
        && is_digit(text[group_end + 1]);
}

} // namespace

// First splits the digits into groups and separators, then decides which groups are whole and
// which is the cents. "1.200.00" gives 1, 200 and 00: the last point opens the cents, 1 and 200
// join as thousands, and the text is "1200.00". There is one group more than separators.
Number number_at(const text32& text, size_t at, bool blank_groups)
{
    // Digit groups and what parts them: a run of at most two separators, or
    // a blank in place of a thousands comma.
    std::vector<text32> groups;
    std::vector<text32> seps;
    size_t end = at;
    while (true) {
        const size_t group_end = digits_from(text, end);
        groups.emplace_back(text.substr(end, group_end - end));
        end = group_end;
        size_t run = end;
        while (run < text.size() && run - end < 2 && is_sep(text[run]))
            ++run;
        // Separators count only with a digit behind them: in "950." the number ends before the
        // point. Three marks in a row end it too.
        if (run > end && run < text.size() && is_digit(text[run])) {
            seps.emplace_back(text.substr(end, run - end));
            end = run;
            continue;
        }
        // Only the first gap may be a blank, after at most three digits: "2 760.00" is one number,
        // "2024 760.00" two. It is recorded as a comma, so the rules below need no extra case.
        if (blank_groups && groups.size() == 1 && groups[0].size() <= 3 && thousands_blank(text, end)) {
            seps.emplace_back(U",");
            end += 1;
            continue;
        }
        break;
    }

    Number num;
    num.begin = at;
    num.end = end;
    const size_t n = seps.size();
    const auto plain_point = [](const text32& sep) { return sep.size() == 1 && is_point(sep[0]); };
    const auto has_point = [](const text32& sep) {
        return std::any_of(sep.begin(), sep.end(), [](char32_t c) { return is_point(c); });
    };
    // The cents: after a last point, or after a last "," with two digits (a
    // decimal comma, "950,00"); a last run of two marks counts when a point is in it.
    bool fraction = false;
    if (n > 0) {
        const text32& last = seps[n - 1];
        const size_t tail = groups[n].size();
        // "950,00" becomes 950.00, while "2,760" and "2,.760" have three digits at the end and
        // stay thousands. A single point opens a fraction whatever its length, so "2.760" reads as
        // 2.76.
        fraction = plain_point(last) || (last.size() == 2 && has_point(last) && tail <= 2)
            || (last == U"," && tail == 2) || (last == U";" && tail == 2);
    }
    const size_t int_groups = fraction ? n : n + 1;
    // A first group of more than three digits must be the only whole one: "12000.50" passes.
    // "2,76.00" fails on its second group.
    bool grouped = groups[0].size() <= 3 || int_groups == 1;
    for (size_t g = 1; g < int_groups; ++g)
        grouped = grouped && groups[g].size() == 3;
    num.garbled = !grouped;
    // "2024.05.01" is garbled as well: its last point is taken for the cents, which leaves 2024
    // and 05 as bad thousands groups.
    num.date = groups.size() == 3 && groups[0].size() == 4 && groups[1].size() <= 2 && groups[2].size() <= 2
        && std::all_of(seps.begin(), seps.end(), plain_point);
    for (size_t g = 0; g < int_groups; ++g)
        num.text += groups[g];
    if (fraction) {
        num.text += U'.';
        num.text += groups[n];
    }
    // So "950.00" and "2,760" are money, while "950" and "2.760" are not.
    num.money = !num.garbled && ((fraction && groups[n].size() <= 2) || int_groups > 1);
    num.value = std::strtod(to_utf8(num.text).c_str(), nullptr);
    return num;
}

std::vector<Number> numbers_in(const text32& text, size_t from, size_t to, bool blank_groups)
{
    std::vector<Number> found;
    if (to > text.size())
        to = text.size();
    size_t i = from;
    while (i < to) {
        if (!is_digit(text[i])) {
            ++i;
            continue;
        }
        Number num = number_at(text, i, blank_groups);
        // Letters right before the digits, or letters followed by more digits,
        // make a code; a unit after the number ("2000RMB") does not, nor a
        // currency sign read as a letter before an amount with cents.
        size_t after = num.end;
        while (after < text.size() && is_ascii_alpha(text[after]))
            ++after;
        // Cents outweigh a letter in front: "Y950.00" is kept, "Y950" is taken for a code.
        const bool cents = num.money && num.text.find(U'.') != text32::npos;
        const bool lead_letter = i > 0 && is_ascii_alpha(text[i - 1]) && !cents;
        const bool glued = lead_letter || (after > num.end && after < text.size() && is_digit(text[after]));
        // A separator with nothing before it: recognition lost the digits in front.
        if (i > 0 && is_sep(text[i - 1]) && (i < 2 || !is_wordy_mark(text[i - 2])))
            num.garbled = true, num.money = false;
        // A number that reaches past `to` is left out whole, not cut.
        if (!glued && num.end <= to)
            found.push_back(num);
        i = num.end;
        // Skip the rest of a glued code ("A12B34").
        while (glued && i < text.size() && (is_digit(text[i]) || is_ascii_alpha(text[i])))
            ++i;
    }
    return found;
}

bool contains(const text32& text, const text32& word)
{
    // find() would report an empty word at position 0, so it is ruled out first.
    return !word.empty() && text.find(word) != text32::npos;
}

size_t find_nocase(const text32& text, const text32& word, size_t from)
{
    if (word.empty() || word.size() > text.size())
        return text32::npos;
    for (size_t i = from; i + word.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < word.size() && ascii_upper(text[i + k]) == ascii_upper(word[k]))
            ++k;
        if (k == word.size())
            return i;
    }
    return text32::npos;
}

} // namespace ocrx
