#pragma once
// The order lines of the records shown. A record with two or more lines keeps
// them here; a single line is the record's own cells. Editing, adding and
// deleting lines store first, carry the line colours and calculator states
// along and then show the columns the store derived from the lines.

#include "storage/lines.h"
#include "storage/store.h"

#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace mainwin {

class RecordModel;

// The profit of one order line.
storage::Value line_profit(const storage::OrderLine& line);

class RecordLines {
public:
    explicit RecordLines(RecordModel& model);

    std::vector<storage::OrderLine> lines_of(int row) const;
    int line_count(int row) const;
    storage::Value line_value(int row, int line_no, int col) const;
    bool set_line_value(int row, int line_no, int col, const QString& value);
    // (the line's index, the line count before), or nothing when nothing was stored.
    std::optional<std::pair<int, int>> add_line(int row, std::optional<int> at = std::nullopt);
    std::optional<std::pair<int, int>> delete_line(int row, int line_no);
    // The record's order lines as stored, with the columns they derive.
    void lines_stored(qint64 record_id, const std::vector<storage::OrderLine>& lines,
                      const storage::DerivedColumns& cols);

    // Whether the record stacks two or more lines (its profit is then theirs).
    bool stacked(qint64 record_id) const { return m_lines.count(record_id) != 0; }
    // A fetched sheet's lines; the ones they replace are handed back.
    std::map<qint64, std::vector<storage::OrderLine>> replace(std::map<qint64, std::vector<storage::OrderLine>> lines);
    void forget(qint64 record_id) { m_lines.erase(record_id); }

private:
    // Stores the record's lines, lets the line colours follow and shows the
    // lines; false when the store took nothing.
    bool store(qint64 record_id, const std::vector<storage::OrderLine>& lines, const storage::LineChange* change,
               const std::function<void()>& then_colors = {});

    RecordModel& m_model;
    std::map<qint64, std::vector<storage::OrderLine>> m_lines;
};

} // namespace mainwin
