/*
 * Paints, edits and gives tooltips to the table's cells, with its own handling for per-line cells
 * of records that hold two or more order lines. stacked_count chooses the way: 0 leaves the cell
 * to the ordinary delegate, while a count splits its height into equal bands, one per line. For
 * editing, set_edit_target names the line first, setEditorData then marks the editor with it, and
 * setModelData trusts that mark over the target when it writes. Attachment cells are drawn from
 * pictures kept in m_kept, which paint and its helpers fill although they are const.
 */
#include "mainwin/lines_delegate.h"

#include "mainwin/columns.h"
#include "mainwin/messages.h"
#include "mainwin/records_model.h"
#include "mainwin/records_view.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMetaProperty>
#include <QPaintEngine>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include <algorithm>
#include <atomic>
#include <exception>
#include <vector>

namespace mainwin {

namespace {

// Marks an editor opened over one line of a stacked cell with that line.
constexpr const char* EDITOR_LINE = "tovalen_line";
// Cell pictures kept at most; past it they are painted afresh.
constexpr size_t KEPT_CELLS_MAX = 256;

// Null for any other model, a proxy included, so each caller has to test it or have passed
// stacked_count first.
const RecordModel* records_of(const QModelIndex& index)
{
    return qobject_cast<const RecordModel*>(index.model());
}

// The line count of a stacked per-line cell, or 0 for any other cell.
int stacked_count(const QModelIndex& index)
{
    const RecordModel* m = records_of(index);
    if (!m || !index.isValid() || !m->is_record(index.row()) || !is_line_col(field_col(index.column())))
        return 0;
    const int count = m->lines().line_count(index.row());
    // A record with a single line also gives 0 and is painted and edited as an ordinary cell.
    return count >= 2 ? count : 0;
}

// A null value gives an empty text, so an unset amount stays blank and does not go through
// money_text.
QString line_text(const RecordModel& m, int row, int line, int col)
{
    const storage::Value v = m.lines().line_value(row, line, col);
    if (v.is_null())
        return QString();
    return COLUMNS[size_t(col)].money ? money_text(v) : v.to_text();
}

// An invalid colour stands for "none set", both for a missing role and for a NoBrush; callers test
// isValid before using it.
QColor brush_color(const QVariant& v)
{
    if (v.canConvert<QBrush>()) {
        const QBrush b = qvariant_cast<QBrush>(v);
        if (b.style() != Qt::NoBrush)
            return b.color();
    }
    return QColor();
}

// A brush that paints the same wherever it is put.
bool flat(const QBrush& brush)
{
    return brush.style() == Qt::NoBrush || brush.style() == Qt::SolidPattern;
}

} // namespace

// With a background of lightness 120, black body text lies 120 away and white 135, so white wins.
// On a background of 200 the distances are 200 and 55, and body stays.
QColor text_on_color(const QColor& back, const QColor& body, const QColor& on_back)
{
    const int l = back.toHsl().lightness();
    const int d_body = std::abs(body.toHsl().lightness() - l);
    const int d_on = std::abs(on_back.toHsl().lightness() - l);
    return d_on > d_body ? on_back : body;
}

QColor line_text_color(const QStyleOptionViewItem& option)
{
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
        : (option.state & QStyle::State_Active)                                ? QPalette::Active
                                                                               : QPalette::Inactive;
    return option.palette.color(group, QPalette::Text);
}

std::optional<int> editor_line(const QWidget* editor)
{
    const QVariant line = editor ? editor->property(EDITOR_LINE) : QVariant();
    if (!line.isValid())
        return std::nullopt;
    return line.toInt();
}

void LinesDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int count = stacked_count(index);
    if (count < 2) {
        if (records_of(index) && field_col(index.column()) == COL_ATTACHMENT)
            paint_kept(painter, option, index);
        else
            QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    painter->save();
    // Nothing may be thrown out of here: Qt does not support exceptions passing through its event
    // handling, and the restore below has to match the save above.
    try {
        paint_stacked(painter, option, index, count);
    } catch (...) {
        // Once a run: a fault here comes back with every repaint.
        static std::atomic_flag logged;
        if (!logged.test_and_set())
            write_run_log(QStringLiteral("画多行格"), failure_text(std::current_exception()));
    }
    painter->restore();
}

void LinesDelegate::paint_stacked(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index,
                                  int count) const
{
    // records_of cannot be null here, because paint calls this only after stacked_count gave 2 or
    // more.
    const RecordModel& m = *records_of(index);
    const int row = index.row();
    const int col = field_col(index.column());
    const auto* table = qobject_cast<const AttachTableView*>(option.widget);
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const QItemSelectionModel* sel = view ? view->selectionModel() : nullptr;

    std::vector<QString> texts;
    texts.reserve(size_t(count));
    for (int n = 0; n < count; ++n)
        texts.push_back(line_text(m, row, n, col));

    // The option's state and the selection model are both asked, and either one is enough to count
    // the cell as selected.
    const bool selected = (option.state & QStyle::State_Selected) || (sel && sel->isSelected(index));
    // A selected number cell stands for the whole row, so span stays empty and every band is lit.
    const bool picked = sel && sel->isSelected(index.sibling(row, NUM_COL));

    // The lines to light in a selected cell, first and last included; empty means all of them. The
    // table's own band selection comes first, and the edit target counts only when the table names
    // none.
    std::optional<std::pair<int, int>> span;
    if (!picked) {
        if (table)
            span = table->band_lines(row, col);
        if (!span) {
            if (const auto target = edit_cell(); target && target->first == row && target->second == col) {
                const int line = std::clamp(edit_line(row, col), 0, count - 1);
                span = std::pair { line, line };
            }
        }
    }

    // The style draws only the cell's backdrop here. Text, selection and focus are taken out
    // because they would cover the whole cell, while below they are decided band by band.
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    base.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    base.text.clear();
    base.features &= ~QStyleOptionViewItem::HasDisplay;
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &base, p, option.widget);

    const QRectF rect = option.rect;
    const QPalette::ColorGroup group = (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    // The view may already have laid the selection colour under this cell. Covering it with the
    // plain background lets the lines outside span look unselected.
    if (selected) {
        QColor plain = brush_color(index.data(Qt::BackgroundRole));
        if (!plain.isValid())
            plain = option.palette.color(group,
                                         (option.features & QStyleOptionViewItem::Alternate) ? QPalette::AlternateBase
                                                                                              : QPalette::Base);
        p->fillRect(rect, plain);
    }
    const QColor highlight = option.palette.color(group, QPalette::Highlight);
    const QColor highlighted_text = option.palette.color(group, QPalette::HighlightedText);

    // Kept fractional so that the bands fill the cell exactly: 50 pixels over 3 lines start at 0,
    // 16.67 and 33.33, with no strip left at the bottom.
    const qreal step = rect.height() / count;
    auto band_of = [&](int n) { return QRectF(rect.left(), rect.top() + step * n, rect.width(), step); };
    std::vector<std::optional<QColor>> own(static_cast<size_t>(count));
    // The lines' own colours go down before the highlight, so a lit line shows the highlight over
    // its own colour. They are kept in own because the text colour below depends on them.
    for (int n = 0; n < count; ++n) {
        own[size_t(n)] = m.colors().line_bg(row, n, col);
        if (own[size_t(n)])
            p->fillRect(band_of(n), *own[size_t(n)]);
    }
    if (selected) {
        if (!span)
            p->fillRect(rect, highlight);
        else
            for (int n = span->first; n <= span->second; ++n)
                p->fillRect(band_of(n), highlight);
    }

    const QColor body = line_text_color(option);
    const QColor model_fg = brush_color(index.data(Qt::ForegroundRole));
    p->setFont(option.font);
    for (int n = 0; n < count; ++n) {
        const QRectF band = band_of(n);
        if (n > 0) {
            // A pen of width 0 is cosmetic: the dividing line stays one pixel wide at any scale.
            // The first band has none, as its top is the cell's own edge.
            p->setPen(QPen(QColor(0, 0, 0, 40), 0));
            p->drawLine(QPointF(band.left(), band.top()), QPointF(band.right(), band.top()));
        }
        // The text colour must follow the layer that ended up on top: highlight, then the line's
        // own colour, then the plain background with the model's foreground or body.
        const bool lit = selected && (!span || (n >= span->first && n <= span->second));
        QColor fg;
        if (lit)
            fg = text_on_color(highlight, body, highlighted_text);
        else if (own[size_t(n)])
            fg = own[size_t(n)]->toHsl().lightness() > 140 ? QColor(Qt::black) : QColor(Qt::white);
        else
            fg = model_fg.isValid() ? model_fg : body;
        p->setPen(QPen(fg, 0));
        p->drawText(band, Qt::AlignCenter, texts[size_t(n)]);
    }
}

void LinesDelegate::paint_kept(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // opt carries the cell's text and brushes, while option stays as the view gave it. Both are
    // needed: option for the row panel, the palette key and the final position.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // What lies under the item: the view's own background, then its row.
    const auto* view = qobject_cast<const QAbstractItemView*>(widget);
    const QBrush under = view ? view->viewport()->palette().brush(view->viewport()->backgroundRole())
                              : opt.palette.brush(QPalette::Base);
    // Cells with an icon or a check box are not kept, since the key below holds nothing that tells
    // one icon or check state from another.
    constexpr auto beside_text = QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator;
    // The current cell's focus frame is drawn smoothed where it stands: it
    // is painted afresh, being only one.
    if (!view || opt.rect.isEmpty() || (opt.features & beside_text) || (opt.state & QStyle::State_HasFocus)
        || under.style() != Qt::SolidPattern || !flat(opt.backgroundBrush)
        || p->transform().type() > QTransform::TxTranslate) {
        style->drawControl(QStyle::CE_ItemViewItem, &opt, p, widget);
        return;
    }
    // Drawn in the form of the surface it lands on, so that what is blended
    // rounds the same.
    const QPaintDevice* surface = p->paintEngine() ? p->paintEngine()->paintDevice() : nullptr;
    // A surface that is not an image, such as a pixmap, takes the premultiplied format.
    const QImage::Format format = surface && surface->devType() == QInternal::Image
        ? static_cast<const QImage*>(surface)->format()
        : QImage::Format_ARGB32_Premultiplied;
    const qreal ratio = p->device() ? p->device()->devicePixelRatio() : 1.0;
    const QChar sep(0);
    // The zero character keeps neighbouring parts apart: without it, 12 followed by 3 would read
    // the same as 1 followed by 23.
    QString key = opt.text + sep + opt.font.key();
    // Whatever changes the pixels must be in this list, or a stale picture is shown.
    // initStyleOption can write the model's foreground into opt.palette, and a palette changed
    // that way gets a new cache key, so the key is taken from option.palette and opt's text
    // colours are added by value.
    for (const qint64 n : { qint64(opt.rect.width()), qint64(opt.rect.height()), qint64(ratio * 1000), qint64(format),
                            qint64(opt.state), qint64(opt.features), qint64(opt.displayAlignment),
                            qint64(opt.textElideMode), qint64(opt.direction), qint64(opt.showDecorationSelected),
                            qint64(opt.viewItemPosition), qint64(option.palette.cacheKey()),
                            qint64(opt.palette.color(QPalette::Text).rgba()),
                            qint64(opt.palette.color(QPalette::Inactive, QPalette::Text).rgba()),
                            qint64(opt.palette.color(QPalette::Disabled, QPalette::Text).rgba()),
                            qint64(opt.backgroundBrush.style()), qint64(opt.backgroundBrush.color().rgba()),
                            qint64(under.color().rgba()), qint64(quintptr(style)) })
        key += sep + QString::number(n);
    auto it = m_kept.find(key);
    if (it == m_kept.end()) {
        // The whole map is emptied at once, so there is no order of use to track; the visible
        // cells fill it again as they are painted.
        if (m_kept.size() >= KEPT_CELLS_MAX)
            m_kept.clear();
        // Sized in device pixels but painted in logical ones: a 100 by 30 cell at ratio 2 gives a
        // 200 by 60 picture, and the drawing below still uses 100 by 30.
        QImage picture(opt.rect.size() * ratio, format);
        picture.setDevicePixelRatio(ratio);
        QPainter on(&picture);
        QStyleOptionViewItem row = option;
        // Both rectangles move to the picture's corner, since the key leaves the position out and
        // one picture serves every row with the same content.
        row.rect.moveTo(0, 0);
        opt.rect.moveTo(0, 0);
        // Background, row panel, item: the order in which the layers lie in the view. The solid
        // fill also covers every pixel of the new image, whose memory starts out uninitialised.
        on.fillRect(opt.rect, under);
        style->drawPrimitive(QStyle::PE_PanelItemViewRow, &row, &on, widget);
        style->drawControl(QStyle::CE_ItemViewItem, &opt, &on, widget);
        // Painting has to end before the picture is moved into the map, as an image must not go
        // away under an active painter.
        on.end();
        it = m_kept.emplace(key, std::move(picture)).first;
    }
    // option.rect still holds the place in the view; opt.rect may have been moved to the corner
    // above.
    p->drawImage(option.rect.topLeft(), it->second);
}

void LinesDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const
{
    const int count = stacked_count(index);
    if (count < 2) {
        QStyledItemDelegate::updateEditorGeometry(editor, option, index);
        return;
    }
    const int line
        = std::clamp(editor_line(editor).value_or(edit_line(index.row(), field_col(index.column()))), 0, count - 1);
    const qreal step = qreal(option.rect.height()) / count;
    editor->setGeometry(option.rect.left(), int(option.rect.top() + step * line), option.rect.width(),
                        std::max(1, int(step)));
}

void LinesDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    const int count = stacked_count(index);
    if (count < 2) {
        // Setting an invalid value removes the property, so editor_line finds no mark from a time
        // when the record was still stacked.
        editor->setProperty(EDITOR_LINE, QVariant());
        QStyledItemDelegate::setEditorData(editor, index);
        return;
    }
    const RecordModel& m = *records_of(index);
    const int col = field_col(index.column());
    // An open editor stays on its line when the row is announced again (its
    // own commit does that, after the edit target was used up).
    const int line = std::clamp(editor_line(editor).value_or(edit_line(index.row(), col)), 0, count - 1);
    editor->setProperty(EDITOR_LINE, line);
    // The user property is the one a Qt editor declares as its value, such as text for a
    // QLineEdit; "text" serves editors that declare none.
    const QByteArray prop = editor->metaObject()->userProperty().name();
    editor->setProperty(prop.isEmpty() ? "text" : prop.constData(), line_text(m, index.row(), line, col));
}

void LinesDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* m = qobject_cast<RecordModel*>(model);
    const int row = index.row();
    const int col = field_col(index.column());
    // Profit is a line column but not an edit column, so it takes the ordinary path along with
    // every column outside the lines.
    if (!m || !m->is_record(row) || !is_line_edit_col(col)) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    // The line is the one the editor was opened over, whatever was pressed since.
    if (const auto line = editor_line(editor))
        m_target = Target { row, col, std::max(0, *line) };
    const int line = edit_line(row, col);
    if (line == 0 && m->lines().line_count(row) < 2) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    // Cleared before the write, because the write announces the row and the delegate is then asked
    // again; line already holds the number.
    m_target.reset();
    const QByteArray prop = editor->metaObject()->userProperty().name();
    m->lines().set_line_value(row, line, col, editor->property(prop.isEmpty() ? "text" : prop.constData()).toString());
}

void LinesDelegate::set_edit_target(int row, int col, int line_no)
{
    m_target = Target { row, col, std::max(0, line_no) };
}

std::optional<std::pair<int, int>> LinesDelegate::edit_cell() const
{
    if (!m_target)
        return std::nullopt;
    return std::pair { m_target->row, m_target->col };
}

// 0 is also the answer when there is no target for the cell; edit_cell tells the two apart.
int LinesDelegate::edit_line(int row, int col) const
{
    if (m_target && m_target->row == row && m_target->col == col)
        return m_target->line;
    return 0;
}

void LinesDelegate::clear_edit_target()
{
    m_target.reset();
}

bool LinesDelegate::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Shift is left out of the mask so that it can choose the direction, and so is the keypad
        // flag, which lets the keypad's Enter count as well.
        const auto mods = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && mods == Qt::NoModifier)
            if (auto* editor = qobject_cast<QWidget*>(object))
                emit enter_pressed(editor, key->modifiers() & Qt::ShiftModifier);
    }
    // The event always goes on to the base class, which commits and closes the editor; the signal
    // only comes ahead of that.
    return QStyledItemDelegate::eventFilter(object, event);
}

bool LinesDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                              const QModelIndex& index)
{
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString text = index.data(Qt::ToolTipRole).toString();
    // Hides a tip left over from the neighbouring cell, which would otherwise stay up over a cell
    // without one.
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    // With the cell's rectangle given, Qt takes the tip down once the pointer leaves that cell.
    QToolTip::showText(event->globalPos(), plain_tooltip(text), view, option.rect);
    return true;
}

} // namespace mainwin
