#pragma once
// Order lines in JSON: the stored "lines" text and what the LAN road sends.

#include "storage/json_text.h"
#include "storage/lines.h"

#include <vector>

namespace storage {

// Items of a JSON array; non-objects skipped, unknown keys dropped, then normalised.
std::vector<OrderLine> normalize_lines(const ordered_json& items);
ordered_json lines_json(const std::vector<OrderLine>& lines);

} // namespace storage
