#pragma once
// Paints the per-line cells of records that stack two or more order lines, one
// band per line with every colour layer, and puts the cell editor over the
// line being edited. Every other cell is painted the ordinary way.

#include "quote/plain_text.h"

#include <QColor>
#include <QImage>
#include <QStyledItemDelegate>

#include <optional>
#include <unordered_map>
#include <utility>

namespace mainwin {

// Of body and on_back, the text colour whose HSL lightness lies farther from
// the background's; body on a tie.
QColor text_on_color(const QColor& back, const QColor& body, const QColor& on_back);

// The normal text colour of the option's palette (for unselected cells).
QColor line_text_color(const QStyleOptionViewItem& option);

class LinesDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    // Tooltips show user data as typed, never as rich text.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The line of a stacked cell (row, COLUMNS index) that the next editor
    // opens over and writes to; a commit onto a later line uses it up.
    void set_edit_target(int row, int col, int line_no);
    std::optional<std::pair<int, int>> edit_cell() const;
    // The target's line for that cell, else 0.
    int edit_line(int row, int col) const;
    void clear_edit_target();

signals:
    // Enter or Return in an open editor, before the toolkit hands its text in
    // and closes it; up: Shift was held.
    void enter_pressed(QWidget* editor, bool up);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    void paint_stacked(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                       int count) const;
    // As the style paints the item over the view's row, from a picture kept
    // of the same cell.
    void paint_kept(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

    struct Target {
        int row = 0;
        int col = 0;
        int line = 0;
    };
    // Handed in by setModelData, which Qt declares const.
    mutable std::optional<Target> m_target;
    // The attachment column's cells: a handful of texts on every row, one
    // with an emoji whose glyph the font reads again each time the text is
    // laid out. Kept by everything that decides the cell's pixels.
    mutable std::unordered_map<QString, QImage> m_kept;
};

// The order line an editor was opened over, or nothing for an ordinary cell editor.
std::optional<int> editor_line(const QWidget* editor);

using quote::plain_tooltip;

} // namespace mainwin
