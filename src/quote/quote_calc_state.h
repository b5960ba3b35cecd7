#pragma once
// Calculator states stored in a document: what its rows share and each kind's rates.

#include "quote/quote_format.h"

#include <nlohmann/json.hpp>

namespace quote {

struct CalcSplit {
    StoredCalcState shared; // amounts, red packet, note, mode, meta
    ordered_json rates; // kind -> rate, commission, manual
};
CalcSplit split_calc_state(const StoredCalcState& state);
StoredCalcState merge_calc_shared(const StoredCalcState& state, const StoredCalcState& shared);

} // namespace quote
