/*
 * Shows the records in a table and turns keys, clicks, drags and drops into edits, selections and
 * signals. Typed text goes from the open editor through commitData to the model; a refusal comes
 * back through input_refused while that commit still runs, and the editor then stays open until
 * the focus returns to it. The press decides what the mouse does until the release: on a record's
 * number cell it picks or drags whole rows, on another record cell it starts a box of cells or
 * stacked order lines. Moved rows and dropped files are only announced by signals, for others to
 * carry out.
 */
#include "mainwin/records_view.h"

#include "mainwin/columns.h"
#include "mainwin/lines_delegate.h"
#include "mainwin/messages.h"
#include "mainwin/records_model.h"
#include "quote/quote_import.h"
#include "quote/refused_cell.h"
#include "storage/json_text.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

namespace mainwin {

// The rows travel as a compact JSON array, so rows 2 and 5 become [2,5]; decode_rows_mime reads
// the same form back.
std::unique_ptr<QMimeData> make_rows_mime(const std::vector<int>& rows)
{
    storage::ordered_json list = storage::ordered_json::array();
    for (int r : rows)
        list.push_back(r);
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(ROW_NUM_MIME), QByteArray::fromStdString(storage::compact_json(list)));
    return data;
}

// Data of another format, or that is no JSON array, gives an empty list; a bad element is dropped
// alone and the rest kept. The numbers are checked only for fitting an int, so the caller still
// has to compare them with the record count.
std::vector<int> decode_rows_mime(const QMimeData* data)
{
    const QString mime = QString::fromLatin1(ROW_NUM_MIME);
    if (!data || !data->hasFormat(mime))
        return {};
    const auto json = storage::parse_json_bytes(data->data(mime));
    if (!json || !json->is_array())
        return {};
    std::vector<int> rows;
    for (const auto& item : *json) {
        if (item.is_number_integer()) {
            // Unsigned values are read as unsigned first: 18446744073709551615 read as a signed
            // number would turn into -1 and pass the range check below.
            if (item.is_number_unsigned()) {
                const auto v = item.get<std::uint64_t>();
                if (v <= std::uint64_t(std::numeric_limits<int>::max()))
                    rows.push_back(int(v));
            } else {
                const auto v = item.get<std::int64_t>();
                if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
                    rows.push_back(int(v));
            }
        } else if (item.is_number_float()) {
            // A whole number written as a float is taken, so 3.0 gives row 3 while 3.5 is dropped.
            // The range is tested before the cast because converting a double that does not fit an
            // int is undefined.
            const double v = item.get<double>();
            if (std::isfinite(v) && v == std::floor(v) && v >= double(std::numeric_limits<int>::min())
                && v <= double(std::numeric_limits<int>::max()))
                rows.push_back(int(v));
        }
    }
    return rows;
}

void configure_records_table(AttachTableView* view, RecordModel* model)
{
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectItems);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setAlternatingRowColors(true);
    view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::AnyKeyPressed
                          | QAbstractItemView::EditKeyPressed);
    view->verticalHeader()->setDefaultSectionSize(BASE_ROW_HEIGHT);
    view->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    view->horizontalHeader()->setStretchLastSection(true);
    // setModel has already sized the rows once, before this base height was set, so they are sized
    // again right after it.
    view->set_base_row_height(BASE_ROW_HEIGHT);
    view->sync_row_heights();
}

AttachTableView::AttachTableView(QWidget* parent)
    : QTableView(parent)
{
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDragEnabled(false); // row drags are started by the view itself
    setAcceptDrops(true);
    setDropIndicatorShown(false); // the view draws its own drop line
    _lines = new LinesDelegate(this);
    setItemDelegate(_lines);
    // Only notes which editor got Enter and in which direction. The move itself waits for
    // closeEditor, when the text has been committed and it is known whether it was refused.
    connect(_lines, &LinesDelegate::enter_pressed, this, [this](QWidget* editor, bool up) {
        _enter_editor = editor;
        _enter_up = up;
    });
    // _fitting is true while _fit_columns resizes sections itself, and those resizes must not
    // count as the user's. Once _fit is cleared the columns are left alone until fit_columns is
    // called again.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section, int, int) {
        // The stretching last column follows every resize; any other column
        // resized from outside is the user's choice.
        if (!_fitting && model() && section != model()->columnCount() - 1)
            _fit.clear();
    });
}

// Null without a model or with a model of another class, so callers check the result before using
// it.
RecordModel* AttachTableView::records() const
{
    return qobject_cast<RecordModel*>(model());
}

// The count is also the index of the blank last row. For a model of another class the last row is
// taken to be blank, and an empty model gives 0 instead of -1.
int AttachTableView::record_count() const
{
    if (const RecordModel* m = records())
        return m->record_count();
    return model() ? std::max(0, model()->rowCount() - 1) : 0;
}

void AttachTableView::setModel(QAbstractItemModel* m)
{
    // Done before the base call, while model() still returns the old model. Otherwise its signals
    // would go on resizing this view's rows, and setting it again later would connect them twice.
    if (QAbstractItemModel* old = model())
        disconnect(old, nullptr, this, nullptr);
    QTableView::setModel(m);
    if (!m)
        return;
    // Each of these signals can leave rows without the height their line count asks for.
    connect(m, &QAbstractItemModel::modelReset, this, &AttachTableView::sync_row_heights);
    connect(m, &QAbstractItemModel::rowsInserted, this, &AttachTableView::sync_row_heights);
    connect(m, &QAbstractItemModel::layoutChanged, this, &AttachTableView::sync_row_heights);
    if (auto* rm = qobject_cast<RecordModel*>(m)) {
        connect(rm, &RecordModel::lines_changed, this, &AttachTableView::sync_row_heights);
        connect(rm, &RecordModel::about_to_reload, this, &AttachTableView::commit_editor);
        connect(rm, &RecordModel::input_refused, this, &AttachTableView::_refuse_input);
    }
    // The new model may already hold rows, for which no signal will come.
    sync_row_heights();
}

// ---------------------------------------------------------------------------
// Editors

bool AttachTableView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // The base call also returns false for triggers that open nothing, so the cell is recorded
    // only when an editor really opened. An Enter noted for an earlier editor is forgotten then.
    const bool opened = QTableView::edit(index, trigger, event);
    if (opened) {
        _editing = index;
        _enter_editor = nullptr;
    }
    return opened;
}

void AttachTableView::commitData(QWidget* editor)
{
    // A refused text is not handed in again while its box is still in the way.
    if (editor && editor == _refused_editor)
        return;
    // While this is set, commit_editor returns at once, so a reload caused by the edit being
    // stored does not commit the same editor again. The old value is put back instead of false,
    // which keeps the flag set when one commit runs inside another.
    const bool was = std::exchange(_committing, true);
    // Cleared before the base call because a refusal sets it during that call; commit_editor and
    // closeEditor read it afterwards.
    _input_refused = false;
    QTableView::commitData(editor);
    _committing = was;
}

// The recorded cell is tried before the current one, since the current cell can move on while an
// editor is still open elsewhere. Null when neither cell has an editor.
QWidget* AttachTableView::_open_editor() const
{
    QWidget* editor = _editing.isValid() ? indexWidget(_editing) : nullptr;
    if (!editor && currentIndex().isValid())
        editor = indexWidget(currentIndex());
    return editor;
}

// Returns false only when the text was refused. No open editor, or a commit already running,
// counts as success. While a refused text waits for its focus, commitData returns early and leaves
// _input_refused set, so the answer stays false.
bool AttachTableView::commit_editor()
{
    if (_committing)
        return true;
    QWidget* editor = _open_editor();
    if (!editor)
        return true;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
    return !_input_refused;
}

void AttachTableView::_refuse_input(const QString& title, const QString& text)
{
    _input_refused = true;
    // A refusal outside a commit came from a setData call without an editor, so there is no cell
    // to hold open.
    QWidget* editor = _committing ? _open_editor() : nullptr;
    if (editor) {
        // Marked before the message is shown: the box takes the focus from the editor, and the
        // commit and close that follow from that have to find the mark and do nothing.
        _refused_editor = editor;
        _refused_at = _editing.isValid() ? _editing : QPersistentModelIndex(currentIndex());
    }
    msg_warn(window(), title, text);
    // The box took the focus; whatever committed the text, it goes back to the
    // refused cell once the commit has run its course.
    QMetaObject::invokeMethod(this, &AttachTableView::_back_to_refused, Qt::QueuedConnection);
}

// The mark is cleared first, so that from here on the editor can commit and close normally. The
// editor may be gone by now, in which case the pointer is null.
void AttachTableView::_back_to_refused()
{
    QWidget* editor = _refused_editor.data();
    _refused_editor.clear();
    // Puts the recorded cell back on the refused one, so that _open_editor finds its editor again.
    if (editor && _refused_at.isValid())
        _editing = _refused_at;
    quote::back_to_refused_cell(this, editor, _refused_at);
}

void AttachTableView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // A refused text keeps its editor open, whatever committed it, until the
    // focus is back in it: Escape alone gives it up.
    if (editor && editor == _refused_editor && hint != QAbstractItemDelegate::RevertModelCache)
        return;
    // The toolkit closes an editor on Enter with this hint, after its commit.
    const bool enter = hint == QAbstractItemDelegate::SubmitModelCache && editor && editor == _enter_editor;
    // `enter` is worked out before this line, which wipes the note it depends on.
    if (editor == _enter_editor)
        _enter_editor = nullptr;
    // Tab and Shift+Tab open the next editor inside the base call below, so the line to edit there
    // has to be set before it.
    if (hint == QAbstractItemDelegate::EditNextItem)
        _carry_edit_line(editor, MoveNext);
    else if (hint == QAbstractItemDelegate::EditPreviousItem)
        _carry_edit_line(editor, MovePrevious);
    QTableView::closeEditor(editor, hint);
    // The base call may have opened the next cell's editor and recorded that cell through edit(),
    // so the record is dropped only when its cell has no editor.
    if (!_editing.isValid() || !indexWidget(_editing))
        _editing = QPersistentModelIndex();
    // Refused input keeps the cell, under the message that names it.
    if (enter && !_input_refused)
        _step_row(_enter_up);
}

std::optional<int> AttachTableView::_shown_row(int row, int delta) const
{
    // Paging shows one run of rows, so the neighbour is shown or the run ends.
    const int next = row + delta;
    // The bound is the model's row count, blank row included, so stepping down from the last
    // record reaches the row where a new one is typed.
    if (!model() || next < 0 || next >= model()->rowCount() || isRowHidden(next))
        return std::nullopt;
    return next;
}

void AttachTableView::_step_row(bool up)
{
    const QModelIndex cur = currentIndex();
    if (!cur.isValid())
        return;
    const auto row = _shown_row(cur.row(), up ? -1 : 1);
    if (!row)
        return;
    set_current_cell(*row, cur.column());
    // Into a stacked cell: the line next to the one left.
    RecordModel* m = records();
    const int col = field_col(currentIndex().column());
    if (m && m->is_record(*row) && is_line_col(col) && m->lines().line_count(*row) >= 2)
        _lines->set_edit_target(*row, col, up ? m->lines().line_count(*row) - 1 : 0);
}

// Tab order within the cells that take input: the number column is skipped, the last column leads
// to the first data column of the row below, and Shift+Tab runs the other way. With no shown row
// to go on to, the cell stays the same. _carry_edit_line calls this to learn the target in
// advance, so it must not change anything itself.
QModelIndex AttachTableView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex cur = currentIndex();
    if ((action != MoveNext && action != MovePrevious) || !cur.isValid())
        return QTableView::moveCursor(action, modifiers);
    const int last = model()->columnCount() - 1;
    int row = cur.row();
    int column = cur.column();
    if (action == MoveNext) {
        if (column < last) {
            column = std::max(column + 1, int(DATA_COL0));
        } else if (const auto below = _shown_row(row, 1)) {
            row = *below;
            column = DATA_COL0;
        }
    } else if (column > DATA_COL0) {
        --column;
    } else if (const auto above = _shown_row(row, -1)) {
        row = *above;
        column = last;
    } else {
        // Reached on the first shown row, from its first data cell or from its number cell; both
        // end on the first data cell.
        column = DATA_COL0;
    }
    return model()->index(row, column);
}

void AttachTableView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    // A record just added above the blank row: the blank row shows whole below
    // it, so the next record is typed in sight. The rows' new heights reach the
    // scroll bar only at the next layout, which is brought forward.
    if (index.isValid() && hint == EnsureVisible && model()) {
        // With ten records the rows are 0 to 9 and the blank row is 10, so the count serves as its
        // index.
        const int blank = record_count();
        if (index.row() == blank - 1 && !isRowHidden(blank)) {
            // The blank row is scrolled to first and the record last, so the record wins when the
            // view is too low for both.
            updateGeometries();
            QTableView::scrollTo(model()->index(blank, index.column()), EnsureVisible);
        }
    }
    QTableView::scrollTo(index, hint);
}

// ---------------------------------------------------------------------------
// Column widths

void AttachTableView::fit_columns(const std::vector<std::pair<int, int>>& columns, int last_min)
{
    // The widths asked for are kept, not only applied: if the view is still hidden, _fit_columns
    // returns at once and showEvent does the fitting later.
    _fit = columns;
    _fit_last_min = last_min;
    _fit_columns();
}

// Each resize starts from the widths asked for, not from the last result, so columns that were
// squeezed grow back when the window widens.
void AttachTableView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    _fit_columns();
}

void AttachTableView::showEvent(QShowEvent* event)
{
    QTableView::showEvent(event);
    _fit_columns();
}

// Shrinks the fitted columns by one common factor and never stretches them past the width asked
// for. With 600 pixels of room and 800 wanted the factor is 0.75, and a column of 200 becomes 150.
void AttachTableView::_fit_columns()
{
    // Until shown the view has no width of its own to fit.
    if (_fit.empty() || !model() || !isVisible())
        return;
    QHeaderView* header = horizontalHeader();
    const int last = model()->columnCount() - 1;
    // The scroll bar's room is kept whether it shows or not, so rows added
    // later do not push the last column out of sight.
    int room = contentsRect().width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) - _fit_last_min;
    int wanted = 0;
    // The last column is left out because it stretches over what remains; its minimum width is
    // already taken off the room. Hidden columns take no room.
    for (int section = 0; section < last; ++section) {
        const bool fitted = std::any_of(_fit.begin(), _fit.end(), [&](const auto& c) { return c.first == section; });
        if (!fitted && !header->isSectionHidden(section))
            room -= header->sectionSize(section);
    }
    for (const auto& [section, width] : _fit)
        wanted += width;
    // The room can be negative in a narrow window. The factor is then 0 and each fitted column
    // falls back to its smallest width.
    const double scale = wanted > room ? std::max(0, room) / double(wanted) : 1.0;
    // Without this flag the sectionResized handler would clear _fit at the first resize, while the
    // loop below is still walking through it.
    const bool was = std::exchange(_fitting, true);
    for (const auto& [section, width] : _fit) {
        // Never narrower than the column's title.
        const int fitted = std::max({ int(width * scale), header->sectionSizeHint(section), header->minimumSectionSize() });
        if (header->sectionSize(section) != fitted)
            header->resizeSection(section, fitted);
    }
    _fitting = was;
}

void AttachTableView::_carry_edit_line(QWidget* editor, CursorAction action)
{
    RecordModel* m = records();
    if (!m)
        return;
    // The cell the toolkit is about to open, found the way it finds it.
    const QModelIndex next = moveCursor(action, Qt::NoModifier);
    if (!next.isValid() || !m->is_record(next.row()))
        return;
    const int col = field_col(next.column());
    if (!is_line_col(col))
        return;
    const std::optional<int> line = editor_line(editor);
    _lines->set_edit_target(next.row(), col, line && *line < m->lines().line_count(next.row()) ? *line : 0);
}

void AttachTableView::sync_row_heights()
{
    const QAbstractItemModel* m = model();
    if (!m)
        return;
    // Until a base height of its own is set, the view uses the header's default.
    const int base = _base_row_height > 0 ? _base_row_height : verticalHeader()->defaultSectionSize();
    if (base <= 0)
        return;
    const RecordModel* rm = records();
    QHeaderView* header = verticalHeader();
    const int rows = m->rowCount();
    change_rows([&] {
        bool resized = false;
        for (int r = 0; r < rows; ++r) {
            const int want = base * std::max(1, rm ? rm->lines().line_count(r) : 1);
            // A hidden row reports no height; giving it one only records the size.
            if (header->isSectionHidden(r) || header->sectionSize(r) != want) {
                header->resizeSection(r, want);
                resized = true;
            }
        }
        return resized;
    });
}

// Runs a change to many rows with the header kept quiet, then lays out and repaints once. `change`
// has to return whether it altered anything; on false no layout follows, so a wrong false leaves
// the view stale.
void AttachTableView::change_rows(const std::function<bool()>& change)
{
    QHeaderView* header = verticalHeader();
    bool changed = false;
    {
        // With its updates off the header only records each size: with them
        // on, every resize works out where its row stands on the screen, and
        // over a sheet of many stacked rows that grows with the square of the
        // rows. Its signals would have the view lay out and repaint once per
        // row, in a pass after the first paint.
        const QSignalBlocker quiet(header);
        // The earlier state is put back, not simply true, so a call inside another one does not
        // switch updates on too early.
        const bool updates = header->updatesEnabled();
        header->setUpdatesEnabled(false);
        changed = change();
        header->setUpdatesEnabled(updates);
    }
    if (!changed)
        return;
    // The header's signals were blocked, so the view has heard nothing of the new sizes and is
    // brought up to date by hand.
    header->viewport()->update();
    updateGeometries();
    viewport()->update();
}

// ---------------------------------------------------------------------------
// Selection

void AttachTableView::set_current_cell(int row, int view_column)
{
    if (!model())
        return;
    // The upper bound is the blank row, not the last record: with five records, a request for row
    // 9 ends on row 5. Rows and columns out of range are moved to the nearest valid cell, which
    // also keeps the number column from becoming current here.
    row = std::clamp(row, 0, record_count());
    view_column = std::clamp(view_column, int(DATA_COL0), VIEW_COLUMN_COUNT - 1);
    // A single selected cell ends the state in which toggle_select_all would clear the selection.
    _rows_all = false;
    _clear_band();
    const QModelIndex idx = model()->index(row, view_column);
    selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect);
    scrollTo(idx);
}

// Selects the whole row, number cell included, and then makes one of its cells current. The second
// step uses NoUpdate because it would otherwise replace the row selection with that cell.
void AttachTableView::select_row(int row, int view_column)
{
    if (!model())
        return;
    row = std::clamp(row, 0, record_count());
    view_column = std::clamp(view_column, int(DATA_COL0), VIEW_COLUMN_COUNT - 1);
    _clear_band();
    const QItemSelection sel(model()->index(row, NUM_COL), model()->index(row, VIEW_COLUMN_COUNT - 1));
    selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const QModelIndex idx = model()->index(row, view_column);
    selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
    scrollTo(idx);
}

// Rows of the current page in ascending order. The blank row is never among them, since only
// records are counted.
std::vector<int> AttachTableView::visible_rows() const
{
    std::vector<int> out;
    const int n = record_count();
    out.reserve(size_t(n));
    for (int r = 0; r < n; ++r)
        if (!isRowHidden(r))
            out.push_back(r);
    return out;
}

// A row counts as soon as one of its cells is selected. Ranges can overlap, so rows are marked
// first and collected afterwards: ranges 1-3 and 3-5 give 1, 2, 3, 4, 5 once each, in order.
// Hidden rows and the blank row are left out.
std::vector<int> AttachTableView::selected_rows() const
{
    if (!selectionModel())
        return {};
    const int n = record_count();
    std::vector<char> hit(size_t(n), 0);
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        const int top = std::max(0, range.top());
        const int bottom = std::min(n - 1, range.bottom());
        for (int r = top; r <= bottom; ++r)
            hit[size_t(r)] = 1;
    }
    std::vector<int> out;
    for (int r = 0; r < n; ++r)
        if (hit[size_t(r)] && !isRowHidden(r))
            out.push_back(r);
    return out;
}

// The columns returned are field numbers, not view columns, and the number column is left out. The
// set gives order by row and then field, and removes cells covered by more than one range.
std::vector<std::pair<int, int>> AttachTableView::selected_cells() const
{
    if (!selectionModel())
        return {};
    const int n = record_count();
    std::set<std::pair<int, int>> cells;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        const int top = std::max(0, range.top());
        const int bottom = std::min(n - 1, range.bottom());
        const int left = std::max(int(DATA_COL0), range.left());
        const int right = std::min(VIEW_COLUMN_COUNT - 1, range.right());
        for (int r = top; r <= bottom; ++r) {
            if (isRowHidden(r))
                continue;
            for (int c = left; c <= right; ++c)
                cells.insert({ r, field_col(c) });
        }
    }
    return { cells.begin(), cells.end() };
}

// Rows out of range and duplicates are dropped; if nothing remains, the selection is cleared. The
// last step again uses NoUpdate, so that setting the current cell leaves the selected rows alone.
void AttachTableView::select_rows(const std::vector<int>& rows, int current_row)
{
    if (!model())
        return;
    const int n = record_count();
    std::set<int> keep;
    for (int r : rows)
        if (r >= 0 && r < n)
            keep.insert(r);
    _clear_band();
    // Compares only the number of rows, which is why toggle_select_all also checks the actual
    // selection before it relies on this flag.
    _rows_all = !keep.empty() && keep.size() == visible_rows().size();
    if (keep.empty()) {
        selectionModel()->clearSelection();
        return;
    }
    // One range per run of consecutive rows, so hundreds of rows stay fast.
    QItemSelection sel;
    // Rows 1, 2, 3 and 7 become the two ranges 1-3 and 7-7. This works because the set hands the
    // rows out in ascending order.
    auto it = keep.begin();
    while (it != keep.end()) {
        const int start = *it;
        int end = start;
        for (++it; it != keep.end() && *it == end + 1; ++it)
            end = *it;
        sel.select(model()->index(start, NUM_COL), model()->index(end, VIEW_COLUMN_COUNT - 1));
    }
    selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
    // If the wanted row is not among those selected, for instance after Ctrl+click took it out,
    // the last selected row becomes current.
    const int cur = keep.count(current_row) ? current_row : *keep.rbegin();
    selectionModel()->setCurrentIndex(model()->index(cur, DATA_COL0), QItemSelectionModel::NoUpdate);
}

void AttachTableView::toggle_select_all()
{
    const std::vector<int> visible = visible_rows();
    if (visible.empty())
        return;
    // The selection can have changed by other means since the flag was set, so it has to match the
    // visible rows before a second call clears it.
    if (_rows_all && selected_rows() == visible) {
        select_rows({}, -1);
        return;
    }
    const QModelIndex cur = currentIndex();
    select_rows(visible, cur.isValid() ? cur.row() : visible.front());
}

// ---------------------------------------------------------------------------
// Keys

void AttachTableView::keyPressEvent(QKeyEvent* event)
{
    // Without a copy callback, or when it returns false, the key goes on to the handling below.
    if (event->matches(QKeySequence::Copy)) {
        if (copy_cb && copy_cb()) {
            event->accept();
            return;
        }
    }
    // Only these three modifiers are compared. Keys on the number pad carry a modifier of their
    // own, which would make the tests for NoModifier fail.
    const auto mods = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    // Left and Right step between cells only while nothing is being edited or dragged; in an open
    // editor they belong to the text.
    if ((event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) && mods == Qt::NoModifier
        && state() == QAbstractItemView::NoState) {
        _step_column(event->key() == Qt::Key_Left ? -1 : 1);
        event->accept();
        return;
    }
    // Ctrl+Home and Ctrl+End that an open editor passed on stay in its text:
    // the first or last record would take what was being typed.
    const bool home_or_end = event->key() == Qt::Key_Home || event->key() == Qt::Key_End;
    if (home_or_end && (mods & Qt::ControlModifier) && state() == QAbstractItemView::EditingState) {
        // An editor that is no line edit gets no cursor move, but the key is consumed all the
        // same, so that the table does not jump.
        if (auto* line = qobject_cast<QLineEdit*>(_open_editor())) {
            if (event->key() == Qt::Key_Home)
                line->home(mods & Qt::ShiftModifier);
            else
                line->end(mods & Qt::ShiftModifier);
        }
        event->accept();
        return;
    }
    // Home goes to the row's first cell one can type in, not its number.
    if (event->key() == Qt::Key_Home && mods == Qt::NoModifier && state() == QAbstractItemView::NoState) {
        const QModelIndex cur = currentIndex();
        set_current_cell(cur.isValid() ? cur.row() : 0, DATA_COL0);
        event->accept();
        return;
    }
    // Enter moves down as in a spreadsheet, Shift+Enter up. An open editor's
    // Enter arrives here too; its move follows once its text is handed in.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (mods & ~Qt::ShiftModifier) == Qt::NoModifier && state() != QAbstractItemView::EditingState) {
        _step_row(mods & Qt::ShiftModifier);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

// Stays within the row: at either end the column is clamped, unlike Tab, which goes on to the next
// row. From the number column both arrows lead to the first data column.
void AttachTableView::_step_column(int delta)
{
    const QModelIndex cur = currentIndex();
    const int row = cur.isValid() ? cur.row() : 0;
    int column = cur.isValid() ? cur.column() : int(DATA_COL0);
    if (column == NUM_COL)
        column = DATA_COL0;
    else
        column = std::clamp(column + delta, int(DATA_COL0), VIEW_COLUMN_COUNT - 1);
    set_current_cell(row, column);
}

// ---------------------------------------------------------------------------
// Mouse

std::optional<int> AttachTableView::_flag_row(const QPoint& pos) const
{
    // Only the number cell of a record counts. The blank row's number cell is refused, so it can
    // be neither picked nor dragged.
    const QModelIndex idx = indexAt(pos);
    if (idx.isValid() && idx.column() == NUM_COL && idx.row() < record_count())
        return idx.row();
    return std::nullopt;
}

// Uses only the height of the point, so a position to the right of the last column still finds its
// row. The result is -1 below the last row.
int AttachTableView::_row_at(const QPoint& pos) const
{
    return rowAt(pos.y());
}

// Sets up what the following moves and the release will do. Everything left from the previous
// press is reset first, since a drag may have ended without a release reaching this view.
void AttachTableView::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex idx = indexAt(pos);
    _press_button = event->button();
    _press_row.reset();
    _row_press.reset();
    _num_drag_done = false;
    _box_drag = false;
    if (event->button() == Qt::LeftButton) {
        // Drops the starting cell along with the old box, so a press on a number cell leaves
        // nothing for a move to extend.
        _clear_band();
        // Read before the base call changes the selection; _pick_row builds Ctrl and Shift picks
        // on these rows.
        _press_rows = selected_rows();
        _mark_edit_line(idx, pos);
        if (const auto row = _flag_row(pos)) {
            _press_row = *row;
            _row_press = std::pair { *row, pos };
        } else {
            _band_start = _band_hit(idx, pos);
        }
    } else if (!_band_contains(idx, pos)) {
        _clear_band(); // a right click inside the box keeps it for the colour menu
    }
    QTableView::mousePressEvent(event);
}

void AttachTableView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const bool left = event->buttons() & Qt::LeftButton;
    if (_row_press && left) {
        // A drag starts only beyond the platform's drag distance, so a slightly shaky click still
        // counts as picking the row.
        if (_num_drag_ok && (pos - _row_press->second).manhattanLength() > QApplication::startDragDistance()) {
            const int row = _row_press->first;
            // Cleared before the drag, which runs an event loop of its own, so that a further move
            // cannot start a second one.
            _row_press.reset();
            _start_num_drag(row);
        }
        // Consumed also while drags are blocked: the toolkit's drag selection
        // would shrink a whole-row selection to one column.
        event->accept();
        return;
    }
    if (left) {
        // The first move with the button held turns the click into a box selection, so the line
        // marked by the press is dropped, once per press.
        if (!_box_drag) {
            _box_drag = true;
            _drop_edit_line();
        }
        if (_band_start)
            _extend_band(pos);
    }
    QTableView::mouseMoveEvent(event);
}

void AttachTableView::mouseReleaseEvent(QMouseEvent* event)
{
    // The press state is copied and cleared before anything else, so no early return below can
    // leave it behind for the next click.
    const auto pressed = _press_row;
    const auto pending = _row_press;
    const auto start = _band_start;
    _press_row.reset();
    _row_press.reset();
    _band_start.reset();
    // The move dropped the line marked by the press. After a box that began on a stacked line,
    // that line is the one to edit again.
    if (start && _band && start->line)
        if (records())
            _lines->set_edit_target(start->row, start->col, *start->line);
    std::optional<std::vector<int>> remembered;
    // The base release may change the selection after a row drag, so the selected rows are noted
    // first and restored if they differ.
    if (_num_drag_done && event->button() == Qt::LeftButton) {
        remembered = selected_rows();
        _num_drag_done = false;
        _box_drag = false;
    }
    QTableView::mouseReleaseEvent(event);
    if (remembered) {
        if (selected_rows() != *remembered) {
            const QModelIndex cur = currentIndex();
            select_rows(*remembered, cur.isValid() ? cur.row() : -1);
        }
        return;
    }
    if (!pressed || event->button() != Qt::LeftButton)
        return;
    if (pending && pending->first != *pressed)
        return;
    // Runs after the base handling, whose own idea of the selection is replaced by whole rows. The
    // row pressed counts, even if the pointer has left it by the time of the release.
    _pick_row(*pressed, event->modifiers());
}

// A plain click picks one row, Ctrl adds or removes one, and Shift adds the run from the anchor to
// the rows selected before the press. With the anchor on row 2, Shift+click on row 5 adds 2 to 5.
// Shift leaves the anchor where it is, so a next Shift+click measures from the same row; without
// an anchor it works like the other clicks.
void AttachTableView::_pick_row(int row, Qt::KeyboardModifiers modifiers)
{
    if (row < 0 || row >= record_count())
        return;
    std::set<int> picked;
    if ((modifiers & Qt::ShiftModifier) && _num_anchor) {
        picked.insert(_press_rows.begin(), _press_rows.end());
        const int lo = std::min(*_num_anchor, row);
        const int hi = std::max(*_num_anchor, row);
        for (int r = lo; r <= hi; ++r)
            picked.insert(r);
    } else if (modifiers & Qt::ControlModifier) {
        picked.insert(_press_rows.begin(), _press_rows.end());
        if (!picked.erase(row))
            picked.insert(row);
        _num_anchor = row;
    } else {
        picked.insert(row);
        _num_anchor = row;
    }
    select_rows({ picked.begin(), picked.end() }, row);
}

// Drags the selected rows, or only the pressed one if it is not among them. exec returns when the
// drag has ended, dropped or not, so the lines after it clean up in both cases.
void AttachTableView::_start_num_drag(int row)
{
    std::vector<int> rows = selected_rows();
    if (std::find(rows.begin(), rows.end(), row) == rows.end())
        rows = { row };
    _drag_rows = rows;
    auto* drag = new QDrag(this); // the toolkit disposes of it when the drag ends
    drag->setMimeData(make_rows_mime(rows).release());
    // A clear image of one pixel keeps a drag picture from covering the rows; the drop line shows
    // the target.
    QPixmap pix(1, 1);
    pix.fill(Qt::transparent);
    drag->setPixmap(pix);
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    // Tells mouseReleaseEvent to keep the selection and not to treat the release as a click on the
    // number.
    _num_drag_done = true;
    _drag_rows.clear();
    _drop_row.reset();
    viewport()->update();
}

// ---------------------------------------------------------------------------
// Drops

QStringList AttachTableView::local_files(const QMimeData* data)
{
    QStringList files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    return files;
}

// Selects the record that would receive the dropped files. Over the blank row or below the rows
// the selection stays as it was.
void AttachTableView::_feedback_row(const QPoint& pos)
{
    const int row = _row_at(pos);
    if (row >= 0 && row < record_count())
        select_row(row);
}

// More than a test: it also stores the rows in _drag_rows, which the move and drop handlers rely
// on. Numbers outside the present records are left out, and with none left this is no row drag.
bool AttachTableView::_is_row_drag(const QMimeData* data)
{
    const int n = record_count();
    std::vector<int> rows;
    for (int r : decode_rows_mime(data))
        if (r >= 0 && r < n)
            rows.push_back(r);
    _drag_rows = rows;
    return !rows.empty();
}

void AttachTableView::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* data = event->mimeData();
    // Files are looked at before rows. One quote document among them is enough to turn the row
    // highlight off, and _drag_quote keeps that answer for the moves that follow.
    if (data->hasUrls()) {
        event->acceptProposedAction();
        _drag_quote = false;
        for (const QString& f : local_files(data))
            if (quote::is_quote_path(f)) {
                _drag_quote = true;
                break;
            }
        if (!_drag_quote)
            _feedback_row(event->position().toPoint());
        return;
    }
    if (_is_row_drag(data)) {
        setState(QAbstractItemView::DraggingState);
        event->setDropAction(Qt::MoveAction);
        event->accept();
        return;
    }
    QTableView::dragEnterEvent(event);
}

void AttachTableView::dragMoveEvent(QDragMoveEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (data->hasUrls()) {
        event->acceptProposedAction();
        if (!_drag_quote)
            _feedback_row(event->position().toPoint());
        return;
    }
    if (!_drag_rows.empty() && data->hasFormat(QString::fromLatin1(ROW_NUM_MIME))) {
        QTableView::dragMoveEvent(event); // the toolkit's auto-scroll near the edges
        _set_drop_row(_insert_row(event->position().toPoint()));
        // Set after the base call, which leaves the event ignored because the model's
        // canDropMimeData refuses every drop.
        event->setDropAction(Qt::MoveAction);
        event->accept();
        return;
    }
    QTableView::dragMoveEvent(event);
}

void AttachTableView::dragLeaveEvent(QDragLeaveEvent* event)
{
    _set_drop_row(std::nullopt);
    QTableView::dragLeaveEvent(event);
}

// Quote documents and other files part ways here. One quote and two photos dropped on row 4 give
// quote_dropped with the quote, then files_dropped with row 4 and the photos. Off the records only
// the quotes are used.
void AttachTableView::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (data->hasUrls()) {
        QStringList files = local_files(data);
        QStringList quotes;
        for (const QString& f : files)
            if (quote::is_quote_path(f))
                quotes << f;
        _drag_quote = false;
        // The row under the pointer before the import: records it makes take
        // the blank row's place and must not receive the other files.
        const int row = _row_at(event->position().toPoint());
        const bool on_record = row >= 0 && row < record_count();
        if (!quotes.isEmpty()) {
            emit quote_dropped(quotes);
            files.removeIf([&](const QString& f) { return quotes.contains(f); });
        }
        if (files.isEmpty() || !on_record) {
            // Nothing was taken from this drop, so the source is told so; with quotes among the
            // files it was at least partly used.
            if (quotes.isEmpty())
                event->ignore();
            else
                event->acceptProposedAction();
            return;
        }
        emit files_dropped(row, files);
        event->acceptProposedAction();
        return;
    }
    if (!_drag_rows.empty() && data->hasFormat(QString::fromLatin1(ROW_NUM_MIME))) {
        _drop_rows_here(event);
        return;
    }
    QTableView::dropEvent(event);
}

// The target is the row before which the dragged rows go, counted while they still stand in their
// old places; the record count means the end. The signal is sent last, when no drag state is left
// that changes to the rows could upset.
void AttachTableView::_drop_rows_here(QDropEvent* event)
{
    const int target = _insert_row(event->position().toPoint());
    const std::vector<int> rows = std::move(_drag_rows);
    // A vector that was moved from has no guaranteed content, so it is emptied explicitly.
    _drag_rows.clear();
    _set_drop_row(std::nullopt);
    // The base dropEvent, which would end the scrolling and the dragging state, is not called on
    // this path.
    stopAutoScroll();
    setState(QAbstractItemView::NoState);
    viewport()->update();
    event->setDropAction(Qt::MoveAction);
    event->accept();
    if (!rows.empty())
        emit rows_reordered(rows, target);
}

// Called for each move of the pointer, so it repaints only when the line really changes its place.
void AttachTableView::_set_drop_row(std::optional<int> row)
{
    if (row == _drop_row)
        return;
    _drop_row = row;
    viewport()->update();
}

// The upper half of a row means before it and the lower half after it. For a cell from 100 with a
// height of 30 the middle is 115: a point at 112 gives the row itself, one at 120 the next. The
// blank row and the space below give the end of the records.
int AttachTableView::_insert_row(const QPoint& pos) const
{
    const int n = record_count();
    const int row = rowAt(pos.y());
    if (row < 0 || row >= n)
        return n;
    const QRect cell = visualRect(model()->index(row, NUM_COL));
    return pos.y() > cell.top() + cell.height() / 2 ? row + 1 : row;
}

void AttachTableView::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    const int n = record_count();
    if (!_drop_row || n <= 0 || !model())
        return;
    int y = 0;
    // The line runs under the row before the target, so target 3 draws it below row 2. Target 0
    // has no row before it and uses the top edge.
    if (*_drop_row > 0) {
        const int front = std::min(*_drop_row, n) - 1;
        const QRect cell = visualRect(model()->index(front, NUM_COL));
        if (!cell.isValid() || isRowHidden(front) || cell.bottom() < 0 || cell.top() > viewport()->height())
            return;
        y = cell.bottom() + 1;
    }
    QPainter p(viewport());
    p.setPen(QPen(QColor(QStringLiteral("#2b7de9")), 2));
    p.drawLine(0, y, viewport()->width(), y);
}

// ---------------------------------------------------------------------------
// Line editing and box selection

int AttachTableView::line_at(const QPoint& pos, const QModelIndex& index) const
{
    // Every cell without stacked lines answers 0, so callers can pass the result on without
    // testing the cell first.
    const RecordModel* m = records();
    if (!m || !index.isValid())
        return 0;
    const int col = field_col(index.column());
    const int count = m->lines().line_count(index.row());
    if (!is_line_col(col) || count < 2)
        return 0;
    const QRect rect = visualRect(index);
    if (rect.height() <= 0)
        return 0;
    const double step = double(rect.height()) / count;
    const int line = int(std::floor((pos.y() - rect.top()) / step));
    // The point may lie outside the cell, as when a box is dragged below the last record; it then
    // counts as the nearest line.
    return std::clamp(line, 0, count - 1);
}

// Takes a field number, as the delegate's edit target does, and turns it into a view column for
// the model index.
void AttachTableView::_repaint_line_cell(int row, int col)
{
    if (!model())
        return;
    viewport()->update(visualRect(model()->index(row, view_col(col))));
}

// Makes the stacked line under the pointer the one to edit. The old target is read before it is
// replaced, so that its cell can be repainted without the mark.
void AttachTableView::_mark_edit_line(const QModelIndex& index, const QPoint& pos)
{
    RecordModel* m = records();
    if (!m || !index.isValid() || index.row() >= m->record_count())
        return;
    const int col = field_col(index.column());
    if (!is_line_col(col))
        return;
    const auto old = _lines->edit_cell();
    _lines->set_edit_target(index.row(), col, line_at(pos, index));
    _repaint_line_cell(index.row(), col);
    if (old && *old != CellRef { index.row(), col })
        _repaint_line_cell(old->first, old->second);
}

void AttachTableView::_drop_edit_line()
{
    RecordModel* m = records();
    if (!m)
        return;
    const auto old = _lines->edit_cell();
    _lines->clear_edit_target();
    if (old)
        _repaint_line_cell(old->first, old->second);
}

// Finds where a box would begin. A stacked cell also gives its line, which restricts the box to a
// range of lines; other cells start a box of whole cells. The number column and the blank row
// start none.
std::optional<BandStart> AttachTableView::_band_hit(const QModelIndex& index, const QPoint& pos) const
{
    const RecordModel* m = records();
    if (!m || !index.isValid() || index.column() == NUM_COL || index.row() >= m->record_count())
        return std::nullopt;
    const int col = field_col(index.column());
    if (is_line_col(col) && m->lines().line_count(index.row()) >= 2)
        return BandStart { index.row(), col, line_at(pos, index) };
    return BandStart { index.row(), col, std::nullopt };
}

// Whole cells count unless the box has a range of lines and the cell is stacked; then the line
// under the pointer has to be in that range.
bool AttachTableView::_band_contains(const QModelIndex& index, const QPoint& pos) const
{
    const RecordModel* m = records();
    if (!m || !_band || !index.isValid())
        return false;
    const int row = index.row();
    const int col = field_col(index.column());
    if (row < _band->row0 || row > _band->row1 || col < _band->col0 || col > _band->col1)
        return false;
    const int count = m->lines().line_count(row);
    if (!_band->line0 || !is_line_col(col) || count < 2)
        return true;
    const int line = line_at(pos, index);
    return line >= *_band->line0 && line <= std::min(*_band->line1, count - 1);
}

void AttachTableView::_extend_band(const QPoint& pos)
{
    const RecordModel* m = records();
    if (!m || !_band_start || m->record_count() == 0)
        return;
    const QModelIndex under = indexAt(pos);
    if (!under.isValid())
        return;
    // The pointer may be over the blank row, which counts as the last record. The test for zero
    // records above keeps the range valid.
    const int row = std::clamp(under.row(), 0, m->record_count() - 1);
    const int col = under.column() == NUM_COL ? 0 : field_col(under.column());
    // Over a column without order lines the start line stands in for the pointer's, so the range
    // shrinks to that one line.
    std::optional<int> line = _band_start->line;
    if (_band_start->line && is_line_col(col))
        line = line_at(pos, model()->index(row, under.column()));
    Band band;
    band.row0 = std::min(_band_start->row, row);
    band.row1 = std::max(_band_start->row, row);
    band.col0 = std::min(_band_start->col, col);
    band.col1 = std::max(_band_start->col, col);
    if (_band_start->line) {
        band.line0 = std::min(*_band_start->line, *line);
        band.line1 = std::max(*_band_start->line, *line);
    }
    if (_band == band)
        return;
    const auto old = _band;
    _band = band;
    // Both areas are repainted, since a box that shrinks leaves cells behind that still show it.
    if (old)
        _repaint_band(*old);
    _repaint_band(band);
}

// The starting cell goes too, so a move still under way cannot bring the box back.
void AttachTableView::_clear_band()
{
    const auto old = _band;
    _band.reset();
    _band_start.reset();
    if (old)
        _repaint_band(*old);
}

void AttachTableView::_repaint_band(const Band& band)
{
    if (!model())
        return;
    const int last_col = storage::FIELD_COUNT - 1;
    const int r0 = std::max(0, band.row0);
    const int r1 = std::max(0, band.row1);
    const int c0 = std::clamp(band.col0, 0, last_col);
    const int c1 = std::clamp(band.col1, 0, last_col);
    const QRect a = visualRect(model()->index(r0, view_col(c0)));
    const QRect b = visualRect(model()->index(r1, view_col(c1)));
    // A row that has gone from the model since the box was drawn also gives an invalid rectangle
    // and the full repaint.
    if (!a.isValid() || !b.isValid()) {
        viewport()->update(); // a corner lies on a hidden row
        return;
    }
    viewport()->update(a.united(b));
}

std::optional<std::pair<int, int>> AttachTableView::band_lines(int row, int col) const
{
    const RecordModel* m = records();
    if (!m || !_band || !_band->line0 || !_band->line1)
        return std::nullopt;
    if (row < _band->row0 || row > _band->row1 || col < _band->col0 || col > _band->col1)
        return std::nullopt;
    if (!m->is_record(row) || !is_line_col(col))
        return std::nullopt;
    const int count = m->lines().line_count(row);
    // A cell without the box's first line is not covered at all.
    if (count < 2 || count <= *_band->line0)
        return std::nullopt;
    return std::pair { std::max(0, *_band->line0), std::min(*_band->line1, count - 1) };
}

// Lists the box by row, then field, then line. A stacked cell gives one entry per covered line,
// another cell one entry without a line. Having no box is told apart from a box that covers
// nothing, which gives an empty list.
std::optional<std::vector<BandCell>> AttachTableView::band_cells() const
{
    const RecordModel* m = records();
    if (!m || !_band)
        return std::nullopt;
    std::vector<BandCell> out;
    // Records may have gone since the box was drawn, so its lower end is cut to those present.
    const int last_row = std::min(_band->row1, m->record_count() - 1);
    const int last_col = std::min(_band->col1, storage::FIELD_COUNT - 1);
    for (int row = std::max(0, _band->row0); row <= last_row; ++row) {
        const int count = m->lines().line_count(row);
        for (int col = std::max(0, _band->col0); col <= last_col; ++col) {
            if (is_line_col(col) && _band->line0 && count >= 2) {
                // A record with fewer lines than the box's first one is skipped, as in band_lines.
                if (count <= *_band->line0)
                    continue;
                const int hi = std::min(*_band->line1, count - 1);
                for (int line = std::max(0, *_band->line0); line <= hi; ++line)
                    out.push_back({ row, col, line });
            } else {
                out.push_back({ row, col, std::nullopt });
            }
        }
    }
    return out;
}

void AttachTableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QTableView::mouseDoubleClickEvent(event);
        return;
    }
    bool handled = false;
    // A return inside the lambda leaves only the lambda. The base handling, which opens the
    // editor, still follows unless `handled` was set or the guarded call did not finish.
    const bool finished = guarded(QStringLiteral("双击结算格（Tovalen）"), [&] {
        const QPoint pos = event->position().toPoint();
        const QModelIndex idx = indexAt(pos);
        RecordModel* m = records();
        if (!idx.isValid() || !m)
            return;
        const int col = field_col(idx.column());
        // The blank row is included here, unlike in the test below, so the signal is sent for a
        // settlement cell there as well.
        if ((col == COL_CUSTOMER_SETTLE || col == COL_CHANNEL_SETTLE) && idx.row() <= m->record_count()) {
            const int line = line_at(pos, idx);
            handled = true;
            emit calc_double_clicked(idx.row(), idx.column(), line);
            return;
        }
        if (idx.row() < m->record_count() && (col == COL_CHANNEL || col == COL_COMPANY || col == COL_OTHER_FEE))
            _lines->set_edit_target(idx.row(), col, line_at(pos, idx));
    });
    if (!finished || handled) {
        event->accept();
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
}

} // namespace mainwin
