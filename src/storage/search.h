#pragma once
// The search over every field of the records.

#include "storage/value.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace storage {

// A search hit: id, sheet id, sheet name (NULL when the sheet is gone), 1-based row
// number in its sheet, the 13 fields, row colour.
using SearchRow = std::array<Value, 18>;
inline constexpr int SEARCH_SHEET_ID_IDX = 1;
inline constexpr int SEARCH_SHEET_NAME_IDX = 2;
inline constexpr int SEARCH_ROW_NO_IDX = 3;
inline constexpr int SEARCH_FIELD0_IDX = 4;
inline constexpr int SEARCH_COLOR_IDX = 17;

// The records holding the keyword (trimmed; a blank one finds none) in any
// field read as text: first those without a sheet, then those of sheets that
// are gone, then the sheets in tab order; each group in display order.
std::vector<SearchRow> search_records(const QString& keyword, std::optional<qint64> sheet_id = std::nullopt);

} // namespace storage
