/*
 * Inline wrappers over the storage helpers, plus small functions that shorten and trim names and
 * test paths; none of them keeps state.
 */
#pragma once
// Small helpers the quote store's own sources share; no caller outside them.

#include "quote/quote_format.h"
#include "storage/paths.h"

#include <QFileInfo>
#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

namespace quote::detail {

inline QString now_text(const char* format)
{
    return storage::local_time_text(format);
}

inline ordered_json js(const QString& text)
{
    return storage::to_json(text);
}

inline ordered_json js(const char* text)
{
    return ordered_json(text);
}

// The first n code points, never splitting a surrogate pair.
inline QString cut_code_points(const QString& text, int n)
{
    // Here i counts UTF-16 units while count counts code points: with n = 2, an emoji outside the
    // basic plane followed by "ab" yields the emoji and "a", three units in all.
    qsizetype i = 0;
    for (int count = 0; i < text.size() && count < n; ++count)
        i += (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ? 2 : 1;
    return text.left(i);
}

inline QString strip_chars(const QString& text, QStringView chars)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && chars.contains(text.at(start)))
        ++start;
    while (end > start && chars.contains(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

inline QString strip_name(const QString& text)
{
    return strip_chars(text, u" .-");
}

inline bool occupied(const QString& path)
{
    // exists() follows links and is false for a dangling one, so isSymLink() is needed to count
    // such a name as taken.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

inline QString last_component(const QString& path)
{
    QString text = path;
    text.replace(u'\\', u'/');
    // Trailing slashes go first; otherwise "a/b/" would give an empty name instead of "b".
    while (text.endsWith(u'/'))
        text.chop(1);
    return text.mid(text.lastIndexOf(u'/') + 1);
}

} // namespace quote::detail
