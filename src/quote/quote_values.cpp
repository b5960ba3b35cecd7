/*
 * Reads stored JSON values whose type is not known beforehand. whole_number does the strict
 * numeric reading, and stored_width and entry_size put their own ranges on its result. value_text
 * and truthy switch on the JSON type instead and give an answer for every type.
 */
#include "quote/quote_values.h"

#include <QRegularExpression>

#include <limits>

#include <nlohmann/json.hpp>

namespace quote {

qint64 entry_size(const ordered_json& entry)
{
    const ordered_json* size = json_member(entry, "size");
    if (!size)
        return 0;
    const auto n = whole_number(*size);
    // A negative size also reads as 0.
    return n && *n > 0 ? *n : 0;
}

std::optional<qint64> whole_number(const ordered_json& value)
{
    // An unsigned value above the qint64 maximum is refused before get<qint64>(), which would turn
    // it into a negative number.
    if (value.is_number_integer())
        return value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())
            ? std::nullopt
            : std::optional<qint64>(value.get<qint64>());
    if (value.is_number_float()) {
        // The fraction is dropped, so 12.7 gives 12 and -0.9 gives 0. The bound lies just below
        // 2^63, about 9.22e18, because casting a larger double to qint64 is undefined.
        const double v = std::trunc(value.get<double>());
        if (!std::isfinite(v) || std::fabs(v) >= 9.2e18)
            return std::nullopt;
        return qint64(v);
    }
    if (value.is_string()) {
        static const QRegularExpression shape(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
        const QString text = storage::from_json_string(value);
        // Text may hold only digits, a sign and outer blanks: " +42 " gives 42, while "12.5" is
        // refused. Digits beyond the qint64 range fail in toLongLong.
        if (!shape.match(text).hasMatch())
            return std::nullopt;
        bool ok = false;
        const qint64 n = text.trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<int> stored_width(const ordered_json& value)
{
    const auto n = whole_number(value);
    if (!n || *n < 1 || *n > WIDTH_MAX)
        return std::nullopt;
    return int(*n);
}

QString value_text(const ordered_json& value)
{
    switch (value.type()) {
    case ordered_json::value_t::null:
        return QString();
    case ordered_json::value_t::string:
        return storage::from_json_string(value);
    case ordered_json::value_t::number_integer:
        return QString::number(value.get<qint64>());
    case ordered_json::value_t::number_unsigned:
        return QString::number(value.get<quint64>());
    case ordered_json::value_t::number_float:
        return storage::float_text(value.get<double>());
    default:
        return storage::compact_json_text(value);
    }
}

bool truthy(const ordered_json& value)
{
    switch (value.type()) {
    case ordered_json::value_t::boolean:
        return value.get<bool>();
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
    case ordered_json::value_t::number_float:
        return value.get<double>() != 0.0;
    case ordered_json::value_t::string:
    case ordered_json::value_t::array:
    case ordered_json::value_t::object:
        // empty() is false for a JSON string, even "", so the string's own length is checked as
        // well. The text "0" therefore counts as true.
        return !value.empty() && !(value.is_string() && value.get_ref<const std::string&>().empty());
    default:
        return false;
    }
}

} // namespace quote
