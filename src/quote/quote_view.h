#pragma once
// The detail table of a quote window: a spreadsheet-like grid over QuoteModel
// whose 备注 column takes the width the others leave, with row drags by the
// number cell, file and image drops, and Enter/Tab asking for a new row. It
// acts on nothing itself beyond moving rows: it emits, and the window acts.

#include "quote/quote_store.h"

#include <QMap>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTableView>
#include <QTimer>

#include <optional>
#include <utility>
#include <vector>

class QFrame;

namespace quote {

class QuoteModel;

inline constexpr int NUM_W = 48;
struct ColumnWidth {
    const char* key;
    int width;
};
// Widths before fitting; 备注 takes the rest.
inline constexpr std::array<ColumnWidth, 9> COL_W = { {
    { COL_KEYS[0], 130 },
    { COL_KEYS[1], 230 },
    { COL_KEYS[2], 150 },
    { COL_KEYS[3], 100 },
    { COL_KEYS[4], 110 },
    { COL_KEYS[5], 130 },
    { COL_KEYS[6], 96 },
    { COL_KEYS[7], 120 },
    { COL_KEYS[8], 104 },
} };
inline constexpr const char* NUM_KEY = "#num";
inline constexpr int COL_MIN_W = 40;
inline constexpr int REMARK_MIN = 90;
inline constexpr int REMARK_FLOOR = 60;
inline constexpr int FIT_MIN_VIEWPORT = 300;
inline constexpr int ROW_H = 34;
inline constexpr int HEAD_H = 30;
inline constexpr int FIT_DELAY_MS = 150;
inline constexpr const char* C_ACCENT = "#2f6fed";

class QuoteView : public QTableView {
    Q_OBJECT

public:
    using Cell = std::pair<int, QString>; // row, column key

    explicit QuoteView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    QuoteModel* quote_model() const;
    using QTableView::edit;

    // Base widths from a stored `col_widths2` object (bad or missing entries
    // take their default), then fits.
    void apply_defaults(const ordered_json& widths = ordered_json::object());
    ordered_json base_widths() const;
    void fit_columns();

    int current_row() const; // -1 for none
    // Selected cells, without the number column and hidden columns.
    std::vector<Cell> selected_cells() const;
    int drop_row() const { return m_drop_row; } // -1 while no images are dragged over a row

    // Thumbnail hover in the 报价表 column.
    void _clear_sheet_hover();
    std::optional<QRect> sheet_cell_rect() const; // screen rectangle of the hovered cell
    std::optional<std::pair<int, int>> hover_key() const { return m_hover; }

    // A value the model refused: the box, then the keyboard back in the
    // editor that held it, its text selected; nothing else is handed in until
    // the text is corrected or Escape gives it up.
    void refuse_input(const QString& title, const QString& text);

signals:
    void files_dropped(const QStringList& paths);
    void images_dropped(int row, const QStringList& paths);
    void calc_requested(int row, const QString& side);
    void sheet_requested(int row);
    void menu_requested(const QPoint& global_pos, int row, int column);
    void add_line_requested();
    void sheet_hovered(int row, int image);
    void sheet_unhovered();

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void commitData(QWidget* editor) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    // Typing on a cell that cannot be edited never jumps to another row.
    void keyboardSearch(const QString&) override { }
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void on_section_resized(int section, int old_size, int new_size);
    int base_width(int column) const;
    QString width_key(int column) const;
    void end_row_drag();
    int drag_target(int y) const;
    void show_drop_line(int target);
    void set_drop_row(int row);
    static QStringList local_paths(const QMimeData* mime);
    static bool all_images(const QStringList& paths);
    void _track_sheet_hover(const QPoint& pos);
    void _drop_sheet_hover();
    void _back_to_refused();

    QPersistentModelIndex m_editing;
    QPointer<QWidget> m_committing;
    QPointer<QWidget> m_refused_editor;
    QPersistentModelIndex m_refused_at;

    QMap<QString, int> m_base;
    bool m_fitting = false;
    QTimer m_fit_timer;

    int m_drag_row = -1;
    int m_press_y = 0;
    bool m_drag_moved = false;
    QFrame* m_drop_line = nullptr;

    int m_drop_row = -1;
    bool m_images_only = false;
    std::optional<std::pair<int, int>> m_hover;
};

} // namespace quote
