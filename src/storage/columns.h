#pragma once
// The fields of a record, their table and the form each is stored in.

#include "storage/value.h"

#include <QString>

#include <array>
#include <cstddef>
#include <string_view>

namespace storage {

// The 13 fields of a record, in column order: the one description that the
// schema, the snapshot text, the folder names and the table's columns read.
struct Column {
    const char* key;
    const char* sql_type;
    const char* label;
    bool money;  // a settlement amount, rounded to cents
    bool folder; // a part of the record's folder name
};

inline constexpr int FIELD_COUNT = 13;

// The ledger's refusals that a sub-account's store also says before sending.
inline constexpr const char* NOT_A_NUMBER = "不是有效的数字";
inline constexpr const char* TOO_MANY_FIELDS = "一条记录最多 13 项";

inline constexpr std::array<Column, FIELD_COUNT> COLUMNS = { {
    { "record_date", "TEXT", "日期", false, true },
    { "customer", "TEXT", "客户", false, true },
    { "car_owner", "TEXT", "车主", false, true },
    { "plate_no", "TEXT", "车牌号", false, true },
    { "vehicle_type", "TEXT", "车型", false, true },
    { "channel", "TEXT", "渠道", false, true },
    { "insurance_company", "TEXT", "保险公司", false, false },
    { "channel_settle", "REAL", "公司结算", true, false },
    { "customer_settle", "REAL", "客户结算", true, false },
    { "other_fee", "REAL", "其他费用", true, false },
    { "profit", "REAL", "利润", true, false },
    { "attachment", "TEXT", "资料", false, false },
    { "remark", "TEXT", "备注", false, false },
} };

// Index of a field key in COLUMNS, or -1; also in constant expressions.
constexpr int field_index(std::string_view key)
{
    for (int i = 0; i < FIELD_COUNT; ++i)
        if (key == COLUMNS[size_t(i)].key)
            return i;
    return -1;
}

// COLUMNS indices of the fields that code names one by one.
inline constexpr int COL_DATE = field_index("record_date");
inline constexpr int COL_CUSTOMER = field_index("customer");
inline constexpr int COL_OWNER = field_index("car_owner");
inline constexpr int COL_PLATE = field_index("plate_no");
inline constexpr int COL_VEHICLE = field_index("vehicle_type");
inline constexpr int COL_CHANNEL = field_index("channel");
inline constexpr int COL_COMPANY = field_index("insurance_company");
inline constexpr int COL_CHANNEL_SETTLE = field_index("channel_settle");
inline constexpr int COL_CUSTOMER_SETTLE = field_index("customer_settle");
inline constexpr int COL_OTHER_FEE = field_index("other_fee");
inline constexpr int COL_PROFIT = field_index("profit");
inline constexpr int COL_ATTACHMENT = field_index("attachment");
inline constexpr int COL_REMARK = field_index("remark");

namespace detail {
constexpr bool money_is_real()
{
    for (const Column& c : COLUMNS)
        if (c.money != (std::string_view(c.sql_type) == "REAL"))
            return false;
    return true;
}
constexpr std::size_t folder_field_count()
{
    std::size_t n = 0;
    for (const Column& c : COLUMNS)
        n += c.folder ? 1 : 0;
    return n;
}
} // namespace detail

static_assert(detail::money_is_real(), "money fields are exactly the REAL ones");
static_assert(COL_DATE >= 0 && COL_CUSTOMER >= 0 && COL_OWNER >= 0 && COL_PLATE >= 0 && COL_VEHICLE >= 0
                  && COL_CHANNEL >= 0 && COL_COMPANY >= 0 && COL_CHANNEL_SETTLE >= 0 && COL_CUSTOMER_SETTLE >= 0
                  && COL_OTHER_FEE >= 0 && COL_PROFIT >= 0 && COL_ATTACHMENT >= 0 && COL_REMARK >= 0,
              "every named field is in the table");

// The fields a record folder is named from, in column order.
inline constexpr std::array<const char*, detail::folder_field_count()> FOLDER_COLS = [] {
    std::array<const char*, detail::folder_field_count()> keys {};
    std::size_t n = 0;
    for (const Column& c : COLUMNS)
        if (c.folder)
            keys[n++] = c.key;
    return keys;
}();

inline constexpr const char* ROW_COLOR_COL = "row_color";

// Index of a field key in COLUMNS, or -1.
inline int column_index(std::string_view key) { return field_index(key); }
inline int column_index(const QString& key) { return column_index(std::string_view(key.toStdString())); }
// Whether COLUMNS[i] holds money.
inline bool is_money_column(int index) { return index >= 0 && index < FIELD_COUNT && COLUMNS[size_t(index)].money; }
// The form in which a value of COLUMNS[i] is stored: a tab becomes a space in
// every field, and so does a line break in every field but the remark. The
// attachment list is stored as it is (its notes are JSON strings).
Value stored_field(int index, const Value& value);

} // namespace storage
