#pragma once
// Stored values of a document read as numbers, widths, sizes, text or truth.

#include "quote/quote_format.h"

#include <QString>

#include <optional>

namespace quote {

// A whole number from a stored number or from a text holding one; nothing else.
std::optional<qint64> whole_number(const ordered_json& value);
// A stored width in pixels: a whole number from 1 to WIDTH_MAX.
std::optional<int> stored_width(const ordered_json& value);
// An entry's `size` in bytes; anything that is not a whole number reads as 0.
qint64 entry_size(const ordered_json& entry);
// A stored value as text: numbers in their decimal form, null as "".
QString value_text(const ordered_json& value);
// True, a non-zero number, a non-empty text, list or object.
bool truthy(const ordered_json& value);

} // namespace quote
