#pragma once
// The keyboard's way back into a table cell whose typed text was refused.

#include <QModelIndex>

class QAbstractItemView;
class QWidget;

namespace quote {

// Makes `at` current again and puts the keyboard in its still-open `editor`,
// the refused text selected, activating the window the refusal box left; with
// no editor or cell, the keyboard goes back to the view.
void back_to_refused_cell(QAbstractItemView* view, QWidget* editor, const QModelIndex& at);

} // namespace quote
