#pragma once
// The text functions of the quote sheets: dates, money, names and sizes.

#include "storage/value.h"

#include <QDate>
#include <QString>

#include <optional>

namespace quote {

QString today_str();
std::optional<QDate> parse_date(const QString& text);
// Money text read as every road reads money (storage::parse_number), with
// the reason when refused.
storage::ParsedNumber money_reading(const QString& text);
std::optional<double> parse_money(const QString& text);
QString money_text(std::optional<double> value); // 1,234.50; "" for nothing
QString format_money_text(const QString& text);
QString clean_part(const QString& text);
QString safe_filename(const QString& text);
QString ensure_dir(const QString& path);
QString human_size(std::optional<qint64> count);
bool is_image_path(const QString& path);

} // namespace quote
