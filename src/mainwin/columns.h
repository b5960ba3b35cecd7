#pragma once
// The records table's own column table and the named column groups shared by
// the model, the view and the main window. View column = COLUMNS index + 1;
// column 0 is the number column.

#include "storage/columns.h"
#include "storage/files.h"
#include "storage/lines.h"
#include "storage/records.h"

#include <array>
#include <string_view>

namespace mainwin {

struct ViewColumn {
    const char* key;
    const char* title;
    bool money;
    int width;
};

// What the view adds to storage's field table: each column's width.
inline constexpr std::array<int, storage::FIELD_COUNT> COLUMN_WIDTHS = { 100, 100, 100, 120, 90, 90, 110,
                                                                        100, 100, 100, 100, 120, 180 };

inline constexpr std::array<ViewColumn, storage::FIELD_COUNT> COLUMNS = [] {
    std::array<ViewColumn, storage::FIELD_COUNT> out {};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = { storage::COLUMNS[i].key, storage::COLUMNS[i].label, storage::COLUMNS[i].money, COLUMN_WIDTHS[i] };
    return out;
}();

inline constexpr int NUM_COL = 0;
inline constexpr int DATA_COL0 = 1;
inline constexpr int VIEW_COLUMN_COUNT = storage::FIELD_COUNT + 1;
using storage::ROW_COLOR_IDX;

// COLUMNS indices of the fields that the parts of the window name.
using storage::COL_ATTACHMENT;
using storage::COL_CHANNEL;
using storage::COL_CHANNEL_SETTLE;
using storage::COL_COMPANY;
using storage::COL_CUSTOMER;
using storage::COL_CUSTOMER_SETTLE;
using storage::COL_DATE;
using storage::COL_OTHER_FEE;
using storage::COL_OWNER;
using storage::COL_PLATE;
using storage::COL_PROFIT;
using storage::COL_REMARK;
using storage::COL_VEHICLE;

using storage::FOLDER_COLS;
inline constexpr std::array<const char*, 1> READONLY_COLS = { "profit" };
inline constexpr std::array<const char*, 3> PROFIT_INPUT_COLS = { "customer_settle", "channel_settle", "other_fee" };
// The six per-line columns (COLUMNS indices 5 to 10) and the five typed ones.
inline constexpr std::array<int, 6> LINE_COLS = { COL_CHANNEL, COL_COMPANY, COL_CHANNEL_SETTLE,
                                                  COL_CUSTOMER_SETTLE, COL_OTHER_FEE, COL_PROFIT };
inline constexpr std::array<int, 5> LINE_EDIT_COLS = { COL_CHANNEL, COL_COMPANY, COL_CHANNEL_SETTLE,
                                                       COL_CUSTOMER_SETTLE, COL_OTHER_FEE };
// A line field's index is its column's offset from COL_CHANNEL, which the
// table and the line editor count on.
static_assert([] {
    for (std::size_t i = 0; i < LINE_EDIT_COLS.size(); ++i)
        if (LINE_EDIT_COLS[i] != storage::field_index(storage::LINE_FIELDS[i]) || LINE_EDIT_COLS[i] != COL_CHANNEL + int(i))
            return false;
    return true;
}());
inline constexpr std::array<const char*, 3> MOVE_BRIEF_COLS = { "record_date", "customer", "plate_no" };
// The fields that make rows one quote document.
inline constexpr std::array<const char*, 5> SAME_SHEET_KEYS = { "record_date", "customer", "car_owner", "plate_no",
                                                                "vehicle_type" };

struct IdentityCol {
    const char* key;
    const char* label;
    const char* payload;
};
inline constexpr std::array<IdentityCol, 3> IDENTITY_COLS = { {
    { "insurance_company", "保险公司", "company" },
    { "car_owner", "车主", "owner" },
    { "plate_no", "车牌号", "plate" },
} };

inline bool is_line_col(int col)
{
    return col >= COL_CHANNEL && col <= COL_PROFIT;
}
inline bool is_line_edit_col(int col)
{
    return col >= COL_CHANNEL && col <= COL_OTHER_FEE;
}
inline bool is_money_col(int col)
{
    return col >= 0 && col < storage::FIELD_COUNT && COLUMNS[size_t(col)].money;
}
// The field key of a COLUMNS index.
inline QString column_key(int col) { return QString::fromUtf8(COLUMNS[size_t(col)].key); }
// An order line's field of a line edit column: LINE_EDIT_COLS follow LINE_FIELDS.
inline int line_field_of(int col) { return col - COL_CHANNEL; }
inline int view_col(int col) { return col + DATA_COL0; }
inline int field_col(int view_column) { return view_column - DATA_COL0; }

// Whether these keys, in order, are the ledger's COLUMNS keys.
constexpr bool columns_match_ledger()
{
    for (size_t i = 0; i < COLUMNS.size(); ++i)
        if (std::string_view(COLUMNS[i].key) != std::string_view(storage::COLUMNS[i].key))
            return false;
    return true;
}

} // namespace mainwin
