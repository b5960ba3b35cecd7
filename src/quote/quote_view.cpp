/*
 * The table widget of a quote: it fits columns to the window, moves rows by dragging the number
 * column, guards refused edits, takes dropped files and tracks the pointer over thumbnails. Wished
 * widths live in m_base, and fit_columns derives the widths on screen from them, so a narrow
 * window never overwrites a wish. Apart from row moves, which go straight to the model, requests
 * leave as signals for the owner to act on. Row drags, file drags and hovering each keep their own
 * state, which must be reset when the gesture ends.
 */
#include "quote/quote_view.h"

#include "quote/quote_model.h"
#include "quote/refused_cell.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollBar>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace quote {

namespace {

constexpr int DRAG_START = 4;
constexpr int EDGE_SCROLL_ZONE = 20;
constexpr int EDGE_SCROLL_STEP = ROW_H / 2;
constexpr int DROP_LINE_H = 2;

QMap<QString, int> default_widths()
{
    QMap<QString, int> out;
    out.insert(QLatin1String(NUM_KEY), NUM_W);
    for (const ColumnWidth& c : COL_W)
        out.insert(QLatin1String(c.key), c.width);
    return out;
}

} // namespace

QuoteView::QuoteView(QWidget* parent)
    : QTableView(parent)
    , m_base(default_widths())
{
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::AnyKeyPressed
                    | QAbstractItemView::EditKeyPressed);
    setWordWrap(false);
    setGridStyle(Qt::SolidLine);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Hover tracking needs move events while no button is held, which Qt sends only with mouse
    // tracking on.
    setMouseTracking(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);

    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(ROW_H);
    verticalHeader()->setDefaultSectionSize(ROW_H);
    QHeaderView* head = horizontalHeader();
    head->setDefaultAlignment(Qt::AlignCenter);
    head->setFixedHeight(HEAD_H);
    head->setHighlightSections(false);
    head->setSectionResizeMode(QHeaderView::Interactive);
    head->setStretchLastSection(false);
    head->setMinimumSectionSize(COL_MIN_W);
    connect(head, &QHeaderView::sectionResized, this, &QuoteView::on_section_resized);

    // The timer is restarted by each resize the user makes, so the columns are fitted once the
    // dragging pauses and not under the moving pointer.
    m_fit_timer.setSingleShot(true);
    m_fit_timer.setInterval(FIT_DELAY_MS);
    connect(&m_fit_timer, &QTimer::timeout, this, &QuoteView::fit_columns);

    // Scrolling puts another cell under a pointer that has not moved, so no mouse event would end
    // the old hover.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &QuoteView::_drop_sheet_hover);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &QuoteView::_drop_sheet_hover);

    m_drop_line = new QFrame(viewport());
    m_drop_line->setObjectName(QStringLiteral("quoteDropLine"));
    // The line lies over the cells, so it must let mouse events through to the viewport.
    m_drop_line->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_drop_line->setFixedHeight(DROP_LINE_H);
    // The window's style sheet colours it the same; this keeps it visible without one.
    m_drop_line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(QLatin1String(C_ACCENT)));
    m_drop_line->hide();
}

void QuoteView::setModel(QAbstractItemModel* model)
{
    // Attaching a model can resize header sections. The flag keeps on_section_resized from storing
    // those sizes in m_base as if the user had chosen them.
    m_fitting = true;
    QTableView::setModel(model);
    m_fitting = false;
    fit_columns();
}

QuoteModel* QuoteView::quote_model() const
{
    return qobject_cast<QuoteModel*>(model());
}

// ---- widths

void QuoteView::apply_defaults(const ordered_json& widths)
{
    // Starts again from the built-in widths, so a key that is missing or unreadable in the stored
    // object falls back to its default and not to the width used before. Keys without a default
    // are ignored.
    m_base = default_widths();
    if (widths.is_object()) {
        for (auto it = m_base.begin(); it != m_base.end(); ++it) {
            const auto found = widths.find(it.key().toStdString());
            if (found == widths.end())
                continue;
            if (const auto w = stored_width(*found))
                it.value() = *w;
        }
    }
    fit_columns();
}

ordered_json QuoteView::base_widths() const
{
    ordered_json out = ordered_json::object();
    out[NUM_KEY] = m_base.value(QLatin1String(NUM_KEY));
    for (const ColumnWidth& c : COL_W)
        out[c.key] = m_base.value(QLatin1String(c.key));
    // The last column takes whatever space is left, so it is written only when m_base holds a
    // width for it.
    const QString remark = QLatin1String(COL_KEYS.back());
    if (m_base.contains(remark))
        out[COL_KEYS.back()] = m_base.value(remark);
    return out;
}

QString QuoteView::width_key(int column) const
{
    return column == NUM_COL ? QString::fromLatin1(NUM_KEY) : col_key(column);
}

int QuoteView::base_width(int column) const
{
    // A column without a stored width gets COL_MIN_W, and a stored width below that is raised to
    // it.
    return std::max(COL_MIN_W, m_base.value(width_key(column), COL_MIN_W));
}

// Gives the columns before the last one their base widths and the last one the rest. If the rest
// is below REMARK_MIN, the others shrink in proportion: with a sum of 1000 and room for 800, a 200
// pixel column becomes 160, unless COL_MIN_W is larger. These minimums can make the total wider
// than the viewport, and the table then scrolls sideways.
void QuoteView::fit_columns()
{
    if (!model() || model()->columnCount() == 0 || viewport()->width() < FIT_MIN_VIEWPORT)
        return;
    const int vw = viewport()->width();
    const int remark_col = VCOL_LAST;
    std::vector<std::pair<int, int>> widths; // column, width
    int sum = 0;
    for (int c = 0; c < remark_col && c < model()->columnCount(); ++c) {
        if (isColumnHidden(c))
            continue;
        widths.emplace_back(c, base_width(c));
        sum += widths.back().second;
    }
    int remark = vw - sum;
    if (remark < REMARK_MIN && sum > 0) {
        const int room = std::max(FIT_MIN_VIEWPORT, vw - REMARK_MIN);
        int squeezed = 0;
        for (auto& [c, w] : widths) {
            w = std::max(COL_MIN_W, int(double(w) * room / sum));
            // Summed again after rounding and the minimum, so the last column is worked out from
            // the real widths and takes up the pixels lost to rounding.
            squeezed += w;
        }
        remark = std::max(REMARK_FLOOR, vw - squeezed);
    }
    // setColumnWidth emits sectionResized. Without the flag the squeezed widths would replace the
    // wished ones in m_base, and widening the window would not bring them back.
    m_fitting = true;
    for (const auto& [c, w] : widths)
        setColumnWidth(c, w);
    if (remark_col < model()->columnCount())
        setColumnWidth(remark_col, std::max(REMARK_FLOOR, remark));
    m_fitting = false;
}

void QuoteView::on_section_resized(int section, int old_size, int new_size)
{
    // Hiding and showing a column passes through 0; neither is the user's wish.
    if (m_fitting || old_size == 0 || new_size == 0 || isColumnHidden(section))
        return;
    const QString key = width_key(section);
    if (key.isEmpty())
        return;
    m_base.insert(key, new_size);
    m_fit_timer.start();
}

void QuoteView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    fit_columns();
}

// ---- cells

int QuoteView::current_row() const
{
    const QModelIndex cur = currentIndex();
    return cur.isValid() ? cur.row() : -1;
}

std::vector<QuoteView::Cell> QuoteView::selected_cells() const
{
    std::vector<Cell> out;
    if (!selectionModel())
        return out;
    QModelIndexList picked = selectionModel()->selectedIndexes();
    // selectedIndexes() promises no order, so the cells are sorted by row and then column. Callers
    // get them in reading order.
    std::sort(picked.begin(), picked.end(), [](const QModelIndex& a, const QModelIndex& b) {
        return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
    });
    for (const QModelIndex& idx : picked) {
        // Selecting a whole row also picks the number column and hidden columns, which must not be
        // handed on as cells.
        if (idx.column() == NUM_COL || isColumnHidden(idx.column()))
            continue;
        const QString key = col_key(idx.column());
        if (!key.isEmpty())
            out.emplace_back(idx.row(), key);
    }
    return out;
}

// ---- row drag

void QuoteView::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex idx = indexAt(pos);
    if (event->button() == Qt::LeftButton && idx.isValid() && idx.column() == NUM_COL) {
        // NoUpdate moves the current cell without touching the selection. The next call then
        // selects the whole row, which needs the Rows flag because the view itself selects single
        // items.
        selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
        selectionModel()->select(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        _drop_sheet_hover();
        // A press only arms the drag, and mouseMoveEvent starts it. With a single row there is
        // nowhere to move to, so -1 leaves it unarmed.
        m_drag_row = model()->rowCount() > 1 ? idx.row() : -1;
        m_press_y = pos.y();
        m_drag_moved = false;
        event->accept(); // never a rubber band from the number column
        return;
    }
    m_drag_row = -1;
    QTableView::mousePressEvent(event);
}

// Gives the row index the dragged row would take. A pointer outside the viewport is held to its
// nearest edge, and below the last row rowAt finds nothing, so the last row is the target.
int QuoteView::drag_target(int y) const
{
    const int held = std::clamp(y, 0, std::max(0, viewport()->height() - 1));
    const int row = rowAt(held);
    if (row >= 0)
        return row;
    return y > 0 ? model()->rowCount() - 1 : 0;
}

void QuoteView::show_drop_line(int target)
{
    const int top = rowViewportPosition(target);
    const int height = rowHeight(target);
    if (top + height <= 0 || top >= viewport()->height())
        return; // not visible: the line stays where it was
    // The line marks where the row will end up. Dragging row 2 to 5 draws it at the bottom of row
    // 5, since the rows between move up; dragging 5 to 2 draws it at the top of row 2.
    const int y = target > m_drag_row ? top + height - 1 : std::max(0, top - 1);
    m_drop_line->setGeometry(0, y, viewport()->width(), DROP_LINE_H);
    m_drop_line->show();
    m_drop_line->raise();
}

void QuoteView::end_row_drag()
{
    m_drag_row = -1;
    m_drag_moved = false;
    m_drop_line->hide();
    viewport()->unsetCursor();
}

void QuoteView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (m_drag_row >= 0) {
        // The release may have gone elsewhere, so a move without the left button ends the drag and
        // moves no row.
        if (!(event->buttons() & Qt::LeftButton)) {
            end_row_drag();
            return;
        }
        // Only vertical travel counts: 3 pixels is still a click, 4 starts the drag. Once started,
        // the drag goes on even if the pointer returns to where it was pressed.
        if (!m_drag_moved && std::abs(pos.y() - m_press_y) < DRAG_START)
            return;
        if (!m_drag_moved) {
            m_drag_moved = true;
            viewport()->setCursor(Qt::SizeAllCursor);
        }
        // Each move event inside the edge zone scrolls by half a row. This comes before
        // show_drop_line, which needs the row positions after the scroll.
        QScrollBar* bar = verticalScrollBar();
        if (pos.y() < EDGE_SCROLL_ZONE)
            bar->setValue(bar->value() - EDGE_SCROLL_STEP);
        else if (pos.y() > viewport()->height() - EDGE_SCROLL_ZONE)
            bar->setValue(bar->value() + EDGE_SCROLL_STEP);
        show_drop_line(drag_target(pos.y()));
        return;
    }
    if (event->buttons() == Qt::NoButton)
        _track_sheet_hover(pos);
    QTableView::mouseMoveEvent(event);
}

void QuoteView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_drag_row >= 0 && event->button() == Qt::LeftButton) {
        // Copied first because end_row_drag clears both fields. The drag state is thus already
        // reset when the model moves the row.
        const int from = m_drag_row;
        const bool moved = m_drag_moved;
        const int target = drag_target(event->position().toPoint().y());
        end_row_drag();
        QuoteModel* m = quote_model();
        // A plain click, a drop on the same row or a move the model turns down leaves the
        // selection as the press set it. After a real move the selection follows the row to its
        // new index.
        if (moved && target != from && m && m->move_row_to(from, target)) {
            const QModelIndex idx = m->index(target, NUM_COL);
            selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
            selectionModel()->select(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
        event->accept();
        return;
    }
    QTableView::mouseReleaseEvent(event);
}

// ---- double click, menu, keys

void QuoteView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Returning before the base call keeps the inline editor shut. The two discount columns ask
    // for their calculator and the sheet column for its sheet, while a double click on "done" is
    // swallowed. Other cells go to the base class, which may open an editor.
    const QModelIndex idx = indexAt(event->position().toPoint());
    if (idx.isValid() && event->button() == Qt::LeftButton) {
        const QString key = col_key(idx.column());
        if (key == QLatin1String("discount")) {
            emit calc_requested(idx.row(), QStringLiteral("customer"));
            return;
        }
        if (key == QLatin1String("company_discount")) {
            emit calc_requested(idx.row(), QStringLiteral("company"));
            return;
        }
        if (key == QLatin1String("quote_sheet")) {
            emit sheet_requested(idx.row());
            return;
        }
        if (key == QLatin1String("done"))
            return;
    }
    QTableView::mouseDoubleClickEvent(event);
}

void QuoteView::contextMenuEvent(QContextMenuEvent* event)
{
    _drop_sheet_hover();
    const QModelIndex idx = indexAt(event->pos());
    // A click outside the cells reports -1 for both row and column, so receivers must check before
    // using them as an index.
    emit menu_requested(event->globalPos(), idx.isValid() ? idx.row() : -1, idx.isValid() ? idx.column() : -1);
    event->accept();
}

// ---- editors

bool QuoteView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    const bool opened = QTableView::edit(index, trigger, event);
    // Remembered so that refuse_input can tell whether the editor being committed belongs to this
    // cell.
    if (opened)
        m_editing = index;
    return opened;
}

void QuoteView::commitData(QWidget* editor)
{
    // A refused text is not handed in again while its box is in the way.
    if (editor && editor == m_refused_editor)
        return;
    // m_committing is set only while the base call runs, and refuse_input reads it to learn which
    // editor is at fault. The earlier value is put back afterwards, so a nested commit does not
    // lose the outer one.
    const QPointer<QWidget> was = std::exchange(m_committing, editor);
    QTableView::commitData(editor);
    m_committing = was;
}

void QuoteView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Whatever committed a refused text, its editor stays open: Escape alone gives it up.
    if (editor && editor == m_refused_editor && hint != QAbstractItemDelegate::RevertModelCache)
        return;
    QTableView::closeEditor(editor, hint);
}

void QuoteView::refuse_input(const QString& title, const QString& text)
{
    // The editor is marked before the box opens, because the box takes the focus and that can
    // trigger another commit or close of the same editor. commitData and closeEditor turn those
    // away while the mark stands. A refusal outside a commit marks nothing.
    if (m_committing && m_editing.isValid() && indexWidget(m_editing) == m_committing) {
        m_refused_editor = m_committing;
        m_refused_at = m_editing;
    }
    QMessageBox::warning(window(), title, text);
    // The box took the keyboard; it goes back once the commit has run its course.
    QMetaObject::invokeMethod(this, &QuoteView::_back_to_refused, Qt::QueuedConnection);
}

void QuoteView::_back_to_refused()
{
    QWidget* editor = m_refused_editor.data();
    // Clearing the mark lets the editor commit and close normally again. It is copied to a local
    // first, since the helper below still needs it.
    m_refused_editor.clear();
    if (editor && m_refused_at.isValid())
        m_editing = m_refused_at;
    quote::back_to_refused_cell(this, editor, m_refused_at);
}

void QuoteView::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex cur = currentIndex();
    const int last_row = model() ? model()->rowCount() - 1 : -1;
    const bool enter = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && event->modifiers() == Qt::NoModifier;
    if (enter && cur.isValid()) {
        // Enter goes one row down in the same column, and on the last row it asks for a new line
        // instead. With 5 rows, row index 3 moves to 4, and index 4 emits add_line_requested.
        if (cur.row() == last_row)
            emit add_line_requested();
        else
            setCurrentIndex(model()->index(cur.row() + 1, cur.column()));
        event->accept();
        return;
    }
    // In the very last cell the base class would wrap Tab round to the start of the table, so it
    // asks for a new line here.
    if (event->key() == Qt::Key_Tab && cur.isValid() && cur.row() == last_row && cur.column() == VCOL_LAST) {
        emit add_line_requested();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

// ---- drops

QStringList QuoteView::local_paths(const QMimeData* mime)
{
    QStringList out;
    for (const QUrl& url : mime->urls()) {
        // Web links and files that no longer exist are left out, while folders stay in.
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (QFileInfo::exists(path))
            out << path;
    }
    return out;
}

bool QuoteView::all_images(const QStringList& paths)
{
    // The empty check is needed because all_of is true for an empty list. isFile() turns down a
    // folder whose name ends like an image.
    return !paths.isEmpty() && std::all_of(paths.begin(), paths.end(), [](const QString& p) {
        return QFileInfo(p).isFile() && is_image_path(p);
    });
}

void QuoteView::set_drop_row(int row)
{
    // Drag moves arrive in quick succession, so the viewport is repainted only when the row
    // changes.
    if (row == m_drop_row)
        return;
    m_drop_row = row;
    viewport()->update();
}

void QuoteView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->mimeData()->hasUrls()) {
        set_drop_row(-1);
        QTableView::dragEnterEvent(event);
        return;
    }
    // The files are looked up on disk once, on entry, and dragMoveEvent reuses the answer for each
    // move. A row is marked only when every local file is an image.
    m_images_only = all_images(local_paths(event->mimeData()));
    set_drop_row(m_images_only ? rowAt(event->position().toPoint().y()) : -1);
    // Dropped files are always copied: the user's originals stay where they are.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void QuoteView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!event->mimeData()->hasUrls()) {
        QTableView::dragMoveEvent(event);
        return;
    }
    set_drop_row(m_images_only ? rowAt(event->position().toPoint().y()) : -1);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void QuoteView::dragLeaveEvent(QDragLeaveEvent* event)
{
    set_drop_row(-1);
    m_images_only = false;
    QTableView::dragLeaveEvent(event);
}

void QuoteView::dropEvent(QDropEvent* event)
{
    // The marking is cleared before any return, as a drop is not followed by a leave event.
    set_drop_row(-1);
    m_images_only = false;
    if (!event->mimeData()->hasUrls()) {
        QTableView::dropEvent(event);
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    const QStringList paths = local_paths(event->mimeData());
    if (paths.isEmpty())
        return;
    const int row = rowAt(event->position().toPoint().y());
    // Checked afresh from the dropped data. Images go to a row only if one lies under the pointer;
    // a mixed set, or images dropped below the last row, go out whole through files_dropped.
    if (row >= 0 && all_images(paths))
        emit images_dropped(row, paths);
    else
        emit files_dropped(paths);
}

// ---- thumbnail hover

void QuoteView::_track_sheet_hover(const QPoint& pos)
{
    const QuoteModel* m = quote_model();
    const QModelIndex idx = indexAt(pos);
    const int count = m && idx.isValid() && idx.column() == VCOL("quote_sheet") ? int(m->images(idx.row()).size()) : 0;
    if (count == 0) {
        m_hover.reset();
        return;
    }
    const QRect cell = visualRect(idx);
    const SheetSlots places = sheet_slots(cell, count, sheet_limit(cell.width()));
    std::optional<int> image;
    const int shown = int(places.thumbs.size());
    const int left = places.thumbs.front().left();
    const int right = places.thumbs.back().right();
    // One pixel of slack is allowed on both sides. At left - 1 the division floors to -1, which
    // the clamp turns into thumbnail 0; two and a half cells from the left gives 2.
    if (pos.y() >= cell.top() && pos.y() <= cell.bottom() && pos.x() >= left - 1 && pos.x() <= right + 1)
        image = std::clamp(int(std::floor(double(pos.x() - left) / ROW_IMG_CELL)), 0, shown - 1);
    else if (places.more && places.more->adjusted(-1, -2, 1, 2).contains(pos))
        image = shown;
    if (!image) {
        m_hover.reset();
        return;
    }
    const std::pair<int, int> key { idx.row(), *image };
    // The signal goes out once per thumbnail, not on each pixel of movement within it.
    if (m_hover == key)
        return;
    // Set before the signal, so a receiver can call sheet_cell_rect() at once and get the cell it
    // was told about.
    m_hover = key;
    emit sheet_hovered(key.first, key.second);
}

void QuoteView::_clear_sheet_hover()
{
    m_hover.reset();
}

// Ends a hover and tells the listeners, but only if there was one. _clear_sheet_hover and
// _track_sheet_hover forget it without a signal.
void QuoteView::_drop_sheet_hover()
{
    const bool had = m_hover.has_value();
    m_hover.reset();
    if (had)
        emit sheet_unhovered();
}

std::optional<QRect> QuoteView::sheet_cell_rect() const
{
    if (!m_hover || !model())
        return std::nullopt;
    // Worked out from the row on each call, so the answer follows scrolling and column resizes. If
    // the row no longer exists, the rectangle is invalid and nothing is returned. The result is in
    // screen coordinates.
    const QRect cell = visualRect(model()->index(m_hover->first, VCOL("quote_sheet")));
    if (!cell.isValid())
        return std::nullopt;
    return QRect(viewport()->mapToGlobal(cell.topLeft()), cell.size());
}

} // namespace quote
