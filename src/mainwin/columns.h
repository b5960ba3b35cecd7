#pragma once
// The records table's own column table and the named column groups shared by
// the model, the view and the main window. View column = COLUMNS index + 1;
// column 0 is the number column.

#include "storage/database.h"
#include "storage/files.h"
#include "storage/lines.h"

#include <array>
#include <string_view>

namespace mainwin {

struct ViewColumn {
    const char* key;
    const char* title;
    bool money;
    int width;
};

inline constexpr std::array<ViewColumn, storage::FIELD_COUNT> COLUMNS = { {
    { "record_date", "日期", false, 100 },
    { "customer", "客户", false, 100 },
    { "car_owner", "车主", false, 100 },
    { "plate_no", "车牌号", false, 120 },
    { "vehicle_type", "车型", false, 90 },
    { "channel", "渠道", false, 90 },
    { "insurance_company", "保险公司", false, 110 },
    { "channel_settle", "公司结算", true, 100 },
    { "customer_settle", "客户结算", true, 100 },
    { "other_fee", "其他费用", true, 100 },
    { "profit", "利润", true, 100 },
    { "attachment", "资料", false, 120 },
    { "remark", "备注", false, 180 },
} };

inline constexpr int NUM_COL = 0;
inline constexpr int DATA_COL0 = 1;
inline constexpr int VIEW_COLUMN_COUNT = storage::FIELD_COUNT + 1;
using storage::ROW_COLOR_IDX;

// COLUMNS indices of the fields that the parts of the window name.
inline constexpr int COL_DATE = 0;
inline constexpr int COL_CUSTOMER = 1;
inline constexpr int COL_OWNER = 2;
inline constexpr int COL_PLATE = 3;
inline constexpr int COL_VEHICLE = 4;
inline constexpr int COL_CHANNEL = 5;
inline constexpr int COL_COMPANY = 6;
inline constexpr int COL_CHANNEL_SETTLE = 7;
inline constexpr int COL_CUSTOMER_SETTLE = 8;
inline constexpr int COL_OTHER_FEE = 9;
inline constexpr int COL_PROFIT = 10;
inline constexpr int COL_ATTACHMENT = 11;
inline constexpr int COL_REMARK = 12;

using storage::FOLDER_COLS;
inline constexpr std::array<const char*, 1> READONLY_COLS = { "profit" };
inline constexpr std::array<const char*, 3> PROFIT_INPUT_COLS = { "customer_settle", "channel_settle", "other_fee" };
// The six per-line columns (COLUMNS indices 5 to 10) and the five typed ones.
inline constexpr std::array<int, 6> LINE_COLS = { COL_CHANNEL, COL_COMPANY, COL_CHANNEL_SETTLE,
                                                  COL_CUSTOMER_SETTLE, COL_OTHER_FEE, COL_PROFIT };
inline constexpr std::array<int, 5> LINE_EDIT_COLS = { COL_CHANNEL, COL_COMPANY, COL_CHANNEL_SETTLE,
                                                       COL_CUSTOMER_SETTLE, COL_OTHER_FEE };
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
