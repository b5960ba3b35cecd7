#pragma once
// Reading a quote from its text lines: amounts per kind, further non-vehicle
// amounts, the insurer, the owner and the plate.

#include "rules.h"

namespace ocrx {

// Longer texts are no quote pasted from a chat, and are not read.
inline constexpr size_t MAX_QUOTE_TEXT = 20000;

// `fields`, `extras`, `total`, `company`, `owner`, `plate` of a result.
json read_quote(const std::vector<TextLine>& lines, const Rules& rules);
json read_quote(const std::vector<text32>& lines, const Rules& rules);

// What the table heading above names the column at `x` of line `row`:
// "premium", "coverage", "rate", "discount", "rebate", "label", or "" without a heading.
struct Place {
    size_t row = 0;
    float x = 0;
};
std::vector<std::string> column_headings(const std::vector<TextLine>& lines, const Rules& rules,
                                         const std::vector<Place>& places);

// Whether the lines give any amount.
bool has_amount(const json& result);

} // namespace ocrx
