#pragma once
// The colour book of the records shown: a row's colour (kept in its row),
// whole-cell colours and the colours of single order lines, by record id.
// Every change is stored first; the table shows only what the store took.

#include "storage/store.h"

#include <QColor>
#include <QString>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace mainwin {

class RecordModel;

// One line of one per-line cell: row, COLUMNS index, line number.
struct LineCell {
    int row = 0;
    int col = 0;
    int line = 0;
    friend auto operator<=>(const LineCell&, const LineCell&) = default;
};

// A cell as (row, COLUMNS index).
using CellRef = std::pair<int, int>;

// The cell colour key of one line of a per-line cell.
QString line_color_key(int col, int line_no = 0);

class RecordColors {
public:
    explicit RecordColors(RecordModel& model);

    std::optional<QString> row_color(int row) const;
    void set_row_colors(const std::vector<int>& rows, const std::optional<QString>& color);
    std::optional<QString> cell_color(int row, int col) const;
    void set_cell_colors(const std::vector<CellRef>& cells, const std::optional<QString>& color);
    std::optional<QString> line_cell_color(int row, int line_no, int col) const;
    std::optional<QColor> line_bg(int row, int line_no, int col) const;
    void set_line_colors(const std::vector<LineCell>& cells, const std::optional<QString>& color);

    // What the table paints: nothing for no colour or one that is no colour.
    std::optional<QColor> row_bg(int row) const;
    std::optional<QColor> cell_bg(int row, int col) const;

    // A fetched sheet's maps; the ones they replace are handed back.
    std::map<qint64, storage::CellColorMap> replace(std::map<qint64, storage::CellColorMap> colors);
    void forget(qint64 record_id) { m_colors.erase(record_id); }
    // The line colours follow lines renumbered by `moves`; the `drop` line's go.
    // With `single` one line is left, whose colours become whole-cell ones.
    void shift_lines(qint64 record_id, const std::map<int, int>& moves, std::optional<int> drop, bool single);

private:
    void take(const std::map<qint64, storage::CellColorMap>& got);

    RecordModel& m_model;
    std::map<qint64, storage::CellColorMap> m_colors;
};

} // namespace mainwin
