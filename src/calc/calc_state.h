#pragma once
// What the calculator shows for one settlement side (CalcState), the parts the
// two sides share, the two-side save, and the settlement-line text that record
// snapshots carry. Plain functions without widgets: the snapshot writer also
// calls them on the LAN service's threads.

#include "storage/json_text.h"
#include "storage/value.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace calc {

// A JSON object: "tax", then "rows" (row key -> {amount, rate, comm, manual};
// the red packet {amount}), then "note". Texts are kept as the boxes hold them.
using CalcState = storage::ordered_json;
// Side key -> state.
using SideStates = std::map<QString, CalcState>;

inline constexpr const char* CUSTOMER = "customer";
inline constexpr const char* COMPANY = "company";

struct SideInfo {
    const char* key;
    const char* caption; // the window header and the first piece of a settlement line
    const char* header; // header band
    const char* dark; // separator line and link
    const char* hover; // link under the pointer
};
inline constexpr std::array<SideInfo, 2> MODES = { {
    { CUSTOMER, "与客户结算", "#1e88e5", "#1565c0", "#0d47a1" },
    { COMPANY, "与公司结算", "#c62828", "#8e0000", "#a51c1c" },
} };

struct RowInfo {
    const char* key;
    const char* label; // in the dialog
    const char* info_name; // in settlement lines
    bool taxed; // divided by TAX_DIVISOR in 扣税 mode
};
// The insurance rows; the last two are the extra rows shown only while they hold text.
inline constexpr std::array<RowInfo, 6> ALL_ROWS = { {
    { "qiang", "强 险", "强险", true },
    { "cheshui", "车船税", "车船税", false },
    { "shangye", "商业险", "商业险", true },
    { "feiche", "非车险", "非车险", true },
    { "feiche2", "非车险2", "非车险2", true },
    { "feiche3", "非车险3", "非车险3", true },
} };
inline constexpr std::array<const char*, 2> EXTRA_ROWS = { "feiche2", "feiche3" };
inline constexpr const char* RED_KEY = "red";
inline constexpr const char* RED_LABEL = "红 包";
inline constexpr const char* RED_INFO_NAME = "红包";
inline constexpr std::array<const char*, 7> AMOUNT_KEYS = { "qiang", "cheshui", "shangye", "feiche",
                                                            "feiche2", "feiche3", RED_KEY };

inline constexpr const char* TAX_NONE = "不扣税";
inline constexpr const char* TAX_DEDUCT = "扣税";
inline constexpr std::array<const char*, 2> TAX_MODES = { TAX_NONE, TAX_DEDUCT };
inline constexpr double TAX_DIVISOR = 1.06;

// The calculator's texts are UTF-8 literals.
QString utf8(const char* text);

// A typed number: "%" dropped, then read as every road reads money
// (storage::parse_number: "1,000" -> 1000, "30%" -> 30; "abc", "inf", "12,5"
// -> nothing, with the reason).
storage::ParsedNumber read_number(const QString& text);
std::optional<double> number(const QString& text);
// A whole number (within 1e-9) without decimals, else two decimals: 100, 99.50.
QString fmt_money(double value);
// "¥" and the money text; no value counts as 0.
QString money(std::optional<double> value);

// The insurance row of a key, or nothing.
const RowInfo* row_info(const QString& key);

// "company" stays; any other name is "customer".
QString side_key(const QString& side);
QString other_side(const QString& side);
QString side_caption(const QString& side);
const SideInfo& side_info(const QString& side);

// A stored tax value: JSON true and "扣税" read as 扣税, anything else as 不扣税.
QString read_tax(const CalcState& tax);
// A member as text: null and false are blank, numbers in decimal.
QString text_of(const CalcState& value);
// The hand-edited flag as stored: JSON true (or a non-zero number).
bool flag_of(const CalcState& value);
// Member `key` of an object as text; blank when missing or not an object.
QString member_text(const CalcState& object, const char* key);
// Member `key` of an object, or an empty object when it is missing or not one.
CalcState object_member(const CalcState& value, const char* key);

// One side's complete state from its stored state (old) and the other side's
// current state (new): new's amounts, red packet, note and tax, old's rates,
// flags and hand-edited rebates.
CalcState merge_shared_state(const CalcState& old_state, const CalcState& new_state);
// Some row (the red packet included) holds a non-blank amount.
bool has_any_amount(const CalcState& state);

using LoadState = std::function<CalcState(const QString& side)>;
using SaveState = std::function<void(const QString& side, const CalcState& state)>;

// The state side shows: its stored state, or, when that holds no amount, the
// other side's shared part with this side's own rates.
CalcState shown_state(const QString& side, const LoadState& load);
// Saves the shown side, then the other side with the shared part taken over.
void save_both_sides(const QString& side, const CalcState& state, const LoadState& load, const SaveState& save);

// The stored JSON text of a state; anything but a JSON object reads as {}.
CalcState load_state_text(const QString& raw);

// At most two lines, customer first ("与客户结算｜扣税=…｜强险=950.00｜…").
QStringList info_state_lines(const SideStates& states);
// The line of one side from its stored JSON text (UTF-8), as
// info_state_lines gives it for load_state_text of that text; none when the
// state adds nothing. Reads the text without building the state.
std::optional<QString> info_state_line(const QString& side, std::string_view stored);
// The same line as UTF-8, put in `out` (cleared first); false when the state
// adds nothing. A pass renders into a buffer it keeps.
bool info_state_line(const QString& side, std::string_view stored, std::string& out);
// The same, but none when the text is no state at all (no JSON object), which
// info_state_line counts as adding nothing.
std::optional<bool> read_state_line(const QString& side, std::string_view stored, std::string& out);
// The sides found in settlement lines (without their snapshot prefix).
SideStates parse_info_state(const QStringList& texts);

} // namespace calc
