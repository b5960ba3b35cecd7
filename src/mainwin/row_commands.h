#pragma once
// What the records table's clicks, keys and context menu do over the model,
// the view, the store and the session: today's date, copying, deleting,
// colours, merging and moving rows, and the order-line items. The main window
// wires the table to it and follows its signals.

#include "mainwin/calc_link.h"
#include "mainwin/records_model.h"
#include "mainwin/window_context.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QModelIndex;
class QPoint;

namespace mainwin {

class PageListPopup;
struct BandCell;

// The cells a cell menu on (row, view column) acts on: the selected cells when
// more than one is selected and the clicked one is among them, else the
// clicked cell alone, which then becomes the one selected cell.
std::vector<CellRef> menu_cells(AttachTableView& table, int row, int view_column);

class RowCommands : public QObject {
    Q_OBJECT
public:
    static constexpr int MOVE_ASK_MAX = 8;

    // Questions and messages open over the context's parent.
    explicit RowCommands(WindowContext context, QObject* parent = nullptr);

    // While the master cannot be reached, a date click fills nothing and the
    // line items say why they are off.
    void set_offline(bool offline);

    // The table's signals.
    void on_cell_clicked(const QModelIndex& index);
    void on_double_click(const QModelIndex& index);
    void on_header_clicked(int section);
    void on_rows_reordered(const std::vector<int>& rows, int target);
    void on_table_menu(const QPoint& pos);
    void on_files_dropped(int row, const QStringList& files);
    // Rows dropped on a sheet tab.
    void on_rows_to_sheet(const std::vector<int>& rows, qint64 sheet);

    // The selected rows to the clipboard, else the current cell's record; false when there is none.
    bool copy_rows();
    // Deletes the selected rows, else the current cell's record, after asking.
    void on_delete();
    // Selects the rows, then deletes them as on_delete does.
    void delete_rows(const std::vector<int>& rows);
    void merge_rows(const std::vector<int>& rows);
    // A new empty order line before line `at`, or at the end.
    void add_line(int row, std::optional<int> at);
    void delete_line(int row, int line_no);
    // The context menu for a point of the table's viewport, or nullptr where none opens.
    std::unique_ptr<QMenu> table_menu(const QPoint& pos);
    // The question before rows move to another sheet.
    QString move_info_text(const std::vector<int>& rows, qint64 sheet) const;

signals:
    // Records of the sheet were deleted or merged away.
    void records_changed();
    // Records moved to another sheet: the sheet list's counts changed.
    void rows_moved();
    void records_deleted(const std::vector<qint64>& record_ids);
    // Order lines of a record are about to be renumbered: what the calculator
    // shows of them must be stored under their numbers of now.
    void lines_shifting(qint64 record_id);
    // Order lines of a record were renumbered; the dropped line is gone.
    void lines_shifted(qint64 record_id, const LineMoves& moves, std::optional<int> dropped);
    // A merge: the head took the lines of these records (each with its first
    // line on the head), which go next.
    void lines_merged(qint64 head, const std::vector<std::pair<qint64, int>>& sources);

private:
    bool _can(const char* perm) const;
    // The selected rows, else the current cell's row when it is a visible record.
    std::vector<int> _rows_to_act_on() const;
    std::vector<int> _menu_rows(int row);
    void _add_row_color_menu(QMenu* menu, const std::vector<int>& rows, const QString& batch);
    void _add_cell_color_menu(QMenu* menu, const std::vector<CellRef>& cells);
    void _add_line_color_menu(QMenu* menu, int row, int col, int line_no);
    void _add_band_color_menu(QMenu* menu, const std::vector<BandCell>& cells);
    void _set_band_colors(const std::vector<BandCell>& cells, const std::optional<QString>& color);
    void _add_line_menu(QMenu* menu, int row, std::optional<int> line_no, int count);
    void _open_move_picker(const std::vector<int>& rows);
    void _do_move_pick(int position);
    QString _sheet_name(qint64 id) const;
    QString _row_brief(int row) const;
    QString _line_brief(int row, int line_no) const;
    void _move_rows_to_sheet(const std::vector<int>& rows, qint64 sheet);

    WindowContext m_context;
    RecordModel& m_model;
    AttachTableView& m_table;
    bool m_offline = false;
    PageListPopup* _move_popup = nullptr;
    std::vector<int> _move_rows;
    std::vector<storage::SheetRow> _move_targets;
};

} // namespace mainwin
