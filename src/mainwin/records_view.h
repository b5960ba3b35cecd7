#pragma once
// The records table's view: spreadsheet-like selection (one cell by click,
// whole rows only through the number column), row drags in the number column,
// file and quote-document drops, rows as tall as their stacked order lines,
// and the box selection that can cover single lines of stacked cells.

#include <QByteArray>
#include <QMimeData>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QPointer>
#include <QTableView>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace mainwin {

class LinesDelegate;
class RecordModel;

// The only format of a row drag: a JSON list of view row numbers.
inline constexpr const char* ROW_NUM_MIME = "application/x-tovalen-rows";

std::unique_ptr<QMimeData> make_rows_mime(const std::vector<int>& rows);
// Empty unless the data has ROW_NUM_MIME holding a UTF-8 JSON list; of the list
// only the elements that are finite whole numbers are taken.
std::vector<int> decode_rows_mime(const QMimeData* data);

// The box selection: closed ranges of model rows and COLUMNS indices, and of
// lines, or no lines when the box covers whole cells.
struct Band {
    int row0 = 0;
    int row1 = 0;
    int col0 = 0;
    int col1 = 0;
    std::optional<int> line0;
    std::optional<int> line1;
    friend bool operator==(const Band&, const Band&) = default;
};

// Where a box drag started; no line when the start cell is not stacked.
struct BandStart {
    int row = 0;
    int col = 0;
    std::optional<int> line;
    friend bool operator==(const BandStart&, const BandStart&) = default;
};

// What a box covers: one line of a stacked cell, or a whole cell (no line).
struct BandCell {
    int row = 0;
    int col = 0;
    std::optional<int> line;
    friend bool operator==(const BandCell&, const BandCell&) = default;
};

class AttachTableView : public QTableView {
    Q_OBJECT
public:
    explicit AttachTableView(QWidget* parent = nullptr);

    // The main window's copy of the selected rows; true when it copied something.
    std::function<bool()> copy_cb;

    void setModel(QAbstractItemModel* model) override;
    RecordModel* records() const;
    // The cell painter and editor, which keeps the edit target of stacked cells.
    LinesDelegate* lines_delegate() const { return _lines; }
    using QTableView::edit;

    void sync_row_heights();
    // Runs `change` on the rows' sizes and hidden states as one step: when it
    // tells that something changed, the view lays itself out and repaints
    // once at the end, not once per row.
    void change_rows(const std::function<bool()>& change);
    // The layout a reset left for later, done now: the first paint then shows it.
    void lay_out_now() { executeDelayedItemsLayout(); }
    void set_base_row_height(int height) { _base_row_height = height; }
    int base_row_height() const { return _base_row_height; }
    void set_rows_draggable(bool ok) { _num_drag_ok = ok; }
    bool rows_draggable() const { return _num_drag_ok; }

    void set_current_cell(int row, int view_column);
    void select_row(int row, int view_column = 1);
    void select_rows(const std::vector<int>& rows, int current_row);
    void toggle_select_all();
    std::vector<int> visible_rows() const;
    std::vector<int> selected_rows() const;
    // (row, COLUMNS index) pairs, sorted.
    std::vector<std::pair<int, int>> selected_cells() const;
    bool is_left_press() const { return _press_button == Qt::LeftButton; }

    // Line editing and box selection
    int line_at(const QPoint& pos, const QModelIndex& index) const;
    std::optional<std::pair<int, int>> band_lines(int row, int col) const;
    std::optional<std::vector<BandCell>> band_cells() const;
    const std::optional<Band>& band() const { return _band; }

    // The insertion row that a row drag shows, or nothing outside one.
    std::optional<int> drop_row() const { return _drop_row; }

    // The blank row below the last record comes into view with it.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

    // Hands an open cell editor's text to the model and closes it; the current
    // cell stays. Does nothing while that editor is already being handed in.
    // False when the text was refused: its editor stays open on its cell.
    bool commit_editor();

    // Columns without a width of the user's own: (view column, default width).
    // At every resize they take their defaults, cut in proportion where the
    // viewport is too narrow to show every column with the stretching last one
    // at least last_min wide, until a column is resized by hand.
    void fit_columns(const std::vector<std::pair<int, int>>& columns, int last_min);
    // The view is setting widths itself (no one's choice to remember).
    bool fitting_columns() const { return _fitting; }

signals:
    void files_dropped(int row, const QStringList& paths);
    void quote_dropped(const QStringList& paths);
    void calc_double_clicked(int row, int view_column, int line);
    void rows_reordered(const std::vector<int>& rows, int target);

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    // Tab runs along a row and on to the next row's first data column, never
    // into the number column; Shift+Tab the other way.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void commitData(QWidget* editor) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Keys typed on a cell that cannot be edited go nowhere: the toolkit's
    // search would move to the next record whose text starts with them.
    void keyboardSearch(const QString&) override { }
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int record_count() const;
    void _step_column(int delta);
    std::optional<int> _flag_row(const QPoint& pos) const;
    void _pick_row(int row, Qt::KeyboardModifiers modifiers);
    void _start_num_drag(int row);
    bool _is_row_drag(const QMimeData* data);
    void _set_drop_row(std::optional<int> row);
    void _drop_rows_here(QDropEvent* event);
    int _insert_row(const QPoint& pos) const;
    int _row_at(const QPoint& pos) const;
    void _feedback_row(const QPoint& pos);
    static QStringList local_files(const QMimeData* data);

    void _mark_edit_line(const QModelIndex& index, const QPoint& pos);
    void _drop_edit_line();
    void _repaint_line_cell(int row, int col);
    std::optional<BandStart> _band_hit(const QModelIndex& index, const QPoint& pos) const;
    bool _band_contains(const QModelIndex& index, const QPoint& pos) const;
    void _extend_band(const QPoint& pos);
    void _clear_band();
    void _repaint_band(const Band& band);
    // Tab and Shift+Tab from one line of a stacked cell go on in the same line.
    void _carry_edit_line(QWidget* editor, CursorAction action);
    // The nearest row shown above (delta -1) or below (+1), or nothing.
    std::optional<int> _shown_row(int row, int delta) const;
    // Enter: the same column one row down (up: one row up).
    void _step_row(bool up);
    void _fit_columns();
    QWidget* _open_editor() const;
    // A refused value: the box, then the focus back in its editor.
    void _refuse_input(const QString& title, const QString& text);
    void _back_to_refused();

    QPersistentModelIndex _editing;
    QPointer<QWidget> _refused_editor;
    QPersistentModelIndex _refused_at;
    bool _committing = false;
    // The editor whose Enter is being handed in, and its direction.
    LinesDelegate* _lines = nullptr;
    QWidget* _enter_editor = nullptr;
    bool _enter_up = false;
    bool _input_refused = false;
    std::vector<std::pair<int, int>> _fit;
    int _fit_last_min = 0;
    bool _fitting = false;
    std::vector<int> _drag_rows;
    std::optional<int> _drop_row;
    Qt::MouseButton _press_button = Qt::NoButton;
    std::optional<int> _press_row;
    std::optional<std::pair<int, QPoint>> _row_press;
    std::vector<int> _press_rows;
    bool _num_drag_done = false;
    bool _box_drag = false;
    std::optional<Band> _band;
    std::optional<BandStart> _band_start;
    bool _rows_all = false;
    std::optional<int> _num_anchor;
    bool _num_drag_ok = true;
    bool _drag_quote = false;
    int _base_row_height = 0;
};

// The table settings that the main window applies after building the view:
// the model, single-cell selection in extended mode, alternating row colours,
// rows 32 pixels per line, the vertical header centred and hidden, centred
// header texts, the last column stretching, and the writable edit triggers.
// The main window still sets copy_cb, column widths and its own connections.
inline constexpr int BASE_ROW_HEIGHT = 32;
void configure_records_table(AttachTableView* view, RecordModel* model);

} // namespace mainwin
