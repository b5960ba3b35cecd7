/*
 * Escapes tooltip text that Qt would guess is rich text, keeping its line breaks.
 */
#include "quote/plain_text.h"

#include <QTextDocument>

namespace quote {

QString plain_tooltip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace quote
