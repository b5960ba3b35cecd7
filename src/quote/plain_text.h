#pragma once
// User text shown where the toolkit would guess at rich text.

#include <QString>

namespace quote {

// The tooltip form of a plain text: unchanged unless the toolkit would take it
// for rich text, then escaped.
QString plain_tooltip(const QString& text);

} // namespace quote
