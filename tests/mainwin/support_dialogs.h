#pragma once
// Finding the parts of a companion window the way a user does: buttons by
// their text, labels by the name the window gives them.

#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace test_support {

inline QPushButton* button_of(const QWidget& window, const QString& text)
{
    for (QPushButton* b : window.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

inline QString label_text(const QWidget& window, const char* name)
{
    const auto* label = window.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
}

} // namespace test_support
