/*
 * Turns typed text into dates, money and file names, and turns values back into text for display.
 * Money is read in one place, money_reading, and money_text groups the digits again; file names go
 * through clean_part. An unreadable date or amount comes back without a value, and no function
 * keeps a result from one call to the next.
 */
#include "quote/quote_text.h"

#include "quote/quote_format.h"
#include "quote/quote_store_detail.h"
#include "storage/attach.h"
#include "storage/paths.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>

#include <cmath>

namespace quote {

using namespace detail;

QString today_str()
{
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

std::optional<QDate> parse_date(const QString& text)
{
    static const QRegularExpression forms[] = {
        QRegularExpression(QStringLiteral("^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})$")),
        QRegularExpression(QStringLiteral("^([0-9]{4})/([0-9]{1,2})/([0-9]{1,2})$")),
        QRegularExpression(QStringLiteral("^([0-9]{4})\\.([0-9]{1,2})\\.([0-9]{1,2})$")),
        QRegularExpression(QStringLiteral("^([0-9]{4})([0-9]{2,4})$")),
        QRegularExpression(QStringLiteral("^([0-9]{4})年([0-9]{1,2})月([0-9]{1,2})日$")),
    };
    const QString t = text.trimmed();
    for (const QRegularExpression& form : forms) {
        const QRegularExpressionMatch m = form.match(t);
        if (!m.hasMatch())
            continue;
        const int year = m.captured(1).toInt();
        if (m.lastCapturedIndex() == 3) {
            const QDate date(year, m.captured(2).toInt(), m.captured(3).toInt());
            if (date.isValid())
                return date;
            continue;
        }
        // Written together: month and day take one or two digits each, the
        // longer month tried first.
        const QString rest = m.captured(2);
        // Traced: "111" splits into 11 and 1, November 1, while "131" fails as month 13 and is
        // then read as January 31. With "12" a two-digit month leaves no day, so the result is
        // January 2.
        for (int month_len = 2; month_len >= 1; --month_len) {
            const qsizetype day_len = rest.size() - month_len;
            if (day_len < 1 || day_len > 2)
                continue;
            const QDate date(year, rest.left(month_len).toInt(), rest.mid(month_len).toInt());
            if (date.isValid())
                return date;
        }
    }
    return std::nullopt;
}

storage::ParsedNumber money_reading(const QString& text)
{
    return storage::parse_number(text, false);
}

std::optional<double> parse_money(const QString& text)
{
    return money_reading(text).value;
}

QString money_text(std::optional<double> value)
{
    if (!value)
        return QString();
    QString text = storage::money_2dp(*value);
    const qsizetype sign = text.startsWith(u'-') ? 1 : 0;
    // Commas go in from the right, so the positions still to come stay valid: "1234567.00" gets
    // one at 4, then one at 1, giving "1,234,567.00". Stopping above sign keeps "-123.00" from
    // becoming "-,123.00".
    for (qsizetype i = text.indexOf(u'.') - 3; i > sign; i -= 3)
        text.insert(i, u',');
    return text;
}

QString format_money_text(const QString& text)
{
    return money_text(parse_money(text));
}

QString clean_part(const QString& text)
{
    QString out = text;
    for (QChar& ch : out)
        if (QStringView(u"<>:\"/\\|?*\r\n\t").contains(ch))
            ch = u'_';
    // Stripping follows the replacement, so "a/ ." ends as "a_". Text of only dots and spaces ends
    // empty, which safe_filename turns into "file".
    return strip_chars(out, u" .");
}

QString safe_filename(const QString& text)
{
    const QString cleaned = clean_part(text);
    return cleaned.isEmpty() ? QStringLiteral("file") : cleaned;
}

// The path comes back whether or not the folder could be made, so getting it back is no proof that
// the folder exists.
QString ensure_dir(const QString& path)
{
    if (!path.isEmpty() && !QFileInfo(path).isDir())
        QDir().mkpath(path);
    return path;
}

QString human_size(std::optional<qint64> count)
{
    static const char* const units[] = { "B", "KB", "MB", "GB" };
    double size = double(count.value_or(0));
    int unit = 0;
    // 1536 becomes "1.5 KB". Division stops at GB, so larger sizes only grow the number.
    while (std::fabs(size) >= 1024 && unit < 3) {
        size /= 1024;
        ++unit;
    }
    return QString::number(size, 'f', 1) + u' ' + QLatin1String(units[unit]);
}

bool is_image_path(const QString& path)
{
    const QString ext = storage::lower_ext(path);
    return std::any_of(IMG_EXTS.begin(), IMG_EXTS.end(), [&](const char* e) { return ext == QLatin1String(e); });
}

} // namespace quote
