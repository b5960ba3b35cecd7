#pragma once
// Order lines stacked in one record, the columns derived from them, row colours
// and cell colours: the records columns lines, row_color and cell_colors.

#include "storage/value.h"

#include <QString>

#include <array>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace SQLite {
class Database;
}

namespace storage {

struct NamedColor {
    const char* name;
    const char* color;
};

inline constexpr std::array<NamedColor, 7> ROW_COLORS = { {
    { "浅红", "#ffcdd2" },
    { "浅橙", "#ffe0b2" },
    { "浅黄", "#fff9c4" },
    { "浅绿", "#c8e6c9" },
    { "浅青", "#b2ebf2" },
    { "浅蓝", "#bbdefb" },
    { "浅紫", "#e1bee7" },
} };

// Whether the text is "#" and six hexadecimal digits, the only row colour form accepted.
bool is_row_color(const QString& text);
// The stored form of a row colour: NULL for NULL or blank, else the trimmed
// colour, which must be a row colour (DbError otherwise).
Value row_color_value(const Value& color);

inline constexpr int LINE_FIELD_COUNT = 5;
inline constexpr std::array<const char*, LINE_FIELD_COUNT> LINE_FIELDS = {
    "channel", "insurance_company", "channel_settle", "customer_settle", "other_fee"
};
inline constexpr std::array<const char*, 3> LINE_MONEY = { "channel_settle", "customer_settle", "other_fee" };
// LINE_FIELDS plus profit: the record columns that lines imply.
inline constexpr std::array<const char*, 6> DERIVED_KEYS = {
    "channel", "insurance_company", "channel_settle", "customer_settle", "other_fee", "profit"
};

// Index of a key in LINE_FIELDS, or -1.
int line_field_index(std::string_view key);
bool is_line_money(int line_field);

// One order line: the five LINE_FIELDS values in order. Normalised lines hold
// trimmed text ("" when not given) in the two text fields and a number rounded
// to two decimals, or NULL, in the three money fields.
struct OrderLine {
    std::array<Value, LINE_FIELD_COUNT> fields;
    Value& operator[](int i) { return fields[size_t(i)]; }
    const Value& operator[](int i) const { return fields[size_t(i)]; }
    friend bool operator==(const OrderLine&, const OrderLine&) = default;
};

// What a record's lines imply for its own columns, in DERIVED_KEYS order
// (texts NULL when blank, numbers or NULL).
struct DerivedColumns {
    std::array<Value, 6> values;
    Value& operator[](int i) { return values[size_t(i)]; }
    const Value& operator[](int i) const { return values[size_t(i)]; }
    friend bool operator==(const DerivedColumns&, const DerivedColumns&) = default;
};

// Key -> colour text; a key is a field key, or a field key, "|" and a 0-based line number.
using CellColorMap = std::map<QString, QString>;

// Row colours
void set_row_colors(const std::vector<qint64>& row_ids, const std::optional<QString>& color);

// Cell colours
QString cell_color_field(const QString& key);
CellColorMap parse_cell_colors(const Value& raw);
Value cell_colors_text(const CellColorMap& map); // NULL when empty
std::map<qint64, CellColorMap> fetch_cell_colors(std::optional<qint64> sheet_id = std::nullopt);
std::map<qint64, CellColorMap> fetch_cell_colors(SQLite::Database& db, std::optional<qint64> sheet_id);
std::map<qint64, CellColorMap> set_cell_colors(const std::vector<std::pair<qint64, QString>>& cells,
                                               const std::optional<QString>& color);

// Order lines
Value line_money(const Value& raw);
std::vector<OrderLine> normalize_lines(const std::vector<OrderLine>& lines);
std::vector<OrderLine> parse_lines(const Value& raw);
// parse_lines of the text that these UTF-8 bytes (the column as SQLite gives
// it) make; the form lines_text writes is read without a JSON document.
std::vector<OrderLine> parse_lines_utf8(std::string_view text);
Value lines_text(const std::vector<OrderLine>& lines); // NULL below two lines
// Whether a stored lines value can be read at all: NULL, blank, or a JSON
// array. Anything else leaves the record's lines unknown, not absent.
bool lines_readable(const Value& raw);
// The same test in SQL over a column, for a read that picks such records out.
inline constexpr const char* LINES_UNREADABLE_SQL
    = "(lines IS NOT NULL AND (typeof(lines) <> 'text' OR (trim(lines) <> '' AND "
      "(NOT json_valid(lines) OR json_type(lines) <> 'array'))))";
std::optional<DerivedColumns> derive_lines(const std::vector<OrderLine>& lines);
DerivedColumns record_from_line(const OrderLine& line);
std::map<qint64, std::vector<OrderLine>> fetch_lines(std::optional<qint64> sheet_id = std::nullopt);
std::map<qint64, std::vector<OrderLine>> fetch_lines(SQLite::Database& db, std::optional<qint64> sheet_id);
std::vector<OrderLine> fetch_lines_of(qint64 row_id);
struct LineChange;
// Stores the lines and, in the same transaction, moves the record's
// calculator states along: by `change` when the caller knows which line was
// added or removed (the master's own table), else as line_change_between
// tells from the lines stored before (a whole-list update over the LAN).
std::optional<DerivedColumns> set_lines(qint64 row_id, const std::vector<OrderLine>& lines,
                                        const LineChange* change = nullptr);

} // namespace storage
