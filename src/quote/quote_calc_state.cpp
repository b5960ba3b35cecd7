/*
 * Separates a stored calculator state into what its rows share and what each kind keeps for
 * itself, and lays a shared part back over a full state. Both directions build new objects, so the
 * states passed in stay unchanged. After a merge, the amounts, red packet, note, mode and meta
 * come from the shared side, while rates already in the state stay.
 */
#include "quote/quote_calc_state.h"

#include "quote/quote_values.h"

#include <algorithm>

namespace quote {

CalcSplit split_calc_state(const StoredCalcState& state)
{
    CalcSplit out { ordered_json::object(), ordered_json::object() };
    ordered_json shared_rows = ordered_json::object();
    if (const ordered_json* rows = json_member(state, "rows"); rows && rows->is_object()) {
        for (const auto& [kind, row] : rows->items()) {
            if (!row.is_object())
                continue;
            // A key the row lacks becomes an empty string; a present value keeps its JSON type, so
            // an amount of 5 stays a number.
            const auto stored = [&](const char* key) {
                const ordered_json* v = json_member(row, key);
                return v ? *v : ordered_json("");
            };
            shared_rows[kind] = ordered_json::object({ { "amount", stored("amount") } });
            const ordered_json* manual = json_member(row, "manual");
            // "manual" is reduced to a plain boolean here, and a missing one counts as false.
            out.rates[kind] = ordered_json::object(
                { { "rate", stored("rate") }, { "commission", stored("commission") }, { "manual", manual && truthy(*manual) } });
        }
    }
    const auto stored = [&](const char* key, const char* fallback) {
        const ordered_json* v = json_member(state, key);
        return v ? *v : ordered_json(fallback);
    };
    out.shared["rows"] = std::move(shared_rows);
    out.shared["red_packet"] = stored("red_packet", "");
    out.shared["note"] = stored("note", "");
    out.shared["mode"] = stored("mode", TAX_FREE);
    const ordered_json* meta = json_member(state, "meta");
    out.shared["meta"] = meta && meta->is_object() ? *meta : ordered_json::object();
    return out;
}

StoredCalcState merge_calc_shared(const StoredCalcState& state, const StoredCalcState& shared)
{
    // A state that is not an object is replaced by an empty one, as keys are set on it below.
    StoredCalcState out = state.is_object() ? state : ordered_json::object();
    if (const ordered_json* rows = json_member(shared, "rows"); rows && rows->is_object()) {
        if (!out.contains("rows") || !out["rows"].is_object())
            out["rows"] = ordered_json::object();
        ordered_json& out_rows = out["rows"];
        for (const auto& [kind, row] : rows->items()) {
            const ordered_json* amount = json_member(row, "amount");
            const ordered_json value = amount ? *amount : ordered_json("");
            // Only the amount changes in a kind the state already has, so its rate and commission
            // survive. Kinds that the shared part does not name are left alone.
            if (out_rows.contains(kind) && out_rows[kind].is_object())
                out_rows[kind]["amount"] = value;
            else
                out_rows[kind] = ordered_json::object({ { "amount", value } });
        }
    }
    // Overwrites even when the shared part lacks the key: the state's old note is then cleared and
    // its mode goes back to TAX_FREE.
    const auto from_shared = [&](const char* key, const ordered_json& fallback) {
        const ordered_json* v = json_member(shared, key);
        out[key] = v ? *v : fallback;
    };
    from_shared("red_packet", "");
    from_shared("note", "");
    from_shared("mode", TAX_FREE);
    const ordered_json* meta = json_member(shared, "meta");
    out["meta"] = meta && meta->is_object() ? *meta : ordered_json::object();
    return out;
}

} // namespace quote
