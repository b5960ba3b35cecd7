/*
 * Hands focus back in a fixed order, the cell, then its window, then the editor, because changing
 * the current cell or activating a window can itself move the focus.
 */
#include "quote/refused_cell.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QLineEdit>

namespace quote {

void back_to_refused_cell(QAbstractItemView* view, QWidget* editor, const QModelIndex& at)
{
    if (!editor || !at.isValid()) {
        view->setFocus(Qt::OtherFocusReason);
        return;
    }
    // A cell that is already current keeps its selection untouched.
    if (view->currentIndex() != at)
        view->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
    if (!view->window()->isActiveWindow())
        view->window()->activateWindow();
    editor->setFocus(Qt::OtherFocusReason);
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        line->selectAll();
}

} // namespace quote
