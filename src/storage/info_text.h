#pragma once
// The text of "记录信息.txt", the plain-text snapshot of a record in its
// folder: written from a record, read back field by field.

#include "storage/lines.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace storage {

inline constexpr const char* INFO_FILE = "记录信息.txt";
inline constexpr const char* LINE_LABEL = "明细";
inline constexpr const char* LINE_SEP = "｜";
inline constexpr const char* CALC_LABEL = "结算";

// The ready settlement lines of a record, by line number from 1.
using CalcLines = std::map<int, QStringList>;
// "结算<line_no>-<text>": one settlement line as the snapshot holds it.
QString calc_line_text(int line_no, const QString& text);
// That line as it ends a snapshot, in UTF-8: kept on one line, then "\r\n".
void append_calc_line(QByteArray& out, int line_no, std::string_view text);

QString info_text(const std::vector<Value>& values, const Value& page, const Value& row_no,
                  const Value& color, const std::vector<OrderLine>& lines, const QStringList& calc);
bool has_content(const std::vector<Value>& values);

struct InfoFields {
    std::vector<Value> values; // 13 fields, NULL where absent
    Value page;
    Value row_no;
    Value color;
};
InfoFields parse_info_text(const QString& text);
std::vector<OrderLine> parse_info_lines(const QString& text);
CalcLines parse_info_calc(const QString& text);

// All of a snapshot from one reading of its text.
struct InfoSnapshot {
    InfoFields fields;
    std::vector<OrderLine> lines;
    CalcLines calc;
};
InfoSnapshot parse_info(const QString& text);

// A snapshot file's text: UTF-8 (also when cut short inside a character),
// else GBK; nothing when it is neither.
std::optional<QString> decode_info_bytes(const QByteArray& bytes);
// Whether a snapshot file's bytes hold the wanted text, as written or with
// every CR LF saved as LF.
bool same_info_text(const QByteArray& file_bytes, const QByteArray& wanted);
// A field's text as the snapshot holds it, for comparing a record with a file.
QString info_field_text(int column, const Value& value);

} // namespace storage
