/*
 * Reads, edits, inserts and removes the order lines of a record, addressed by row and line number.
 * Only a record with two or more lines has an entry in the map; for others a line is built from
 * the row's own cells on request. A change to stacked lines is made on a copy and the whole list
 * goes through store(), so the map, the colours and the table change only once the store has
 * accepted it. lines_stored then copies the derived columns into the row and announces it.
 */
#include "mainwin/record_lines.h"

#include "mainwin/columns.h"
#include "mainwin/records_model.h"
#include "storage/calc_states.h"

#include <algorithm>

namespace mainwin {

using storage::Value;

Value line_profit(const storage::OrderLine& line)
{
    return storage::profit_of(line[line_field_of(COL_CHANNEL_SETTLE)], line[line_field_of(COL_CUSTOMER_SETTLE)],
                              line[line_field_of(COL_OTHER_FEE)]);
}

RecordLines::RecordLines(RecordModel& model)
    : m_model(model)
{
}

std::map<qint64, std::vector<storage::OrderLine>> RecordLines::replace(
    std::map<qint64, std::vector<storage::OrderLine>> lines)
{
    // An entry in the map has to mean two or more lines, because stacked() tests for nothing but
    // its presence.
    std::erase_if(lines, [](const auto& entry) { return entry.second.size() < 2; });
    return std::exchange(m_lines, std::move(lines));
}

std::vector<storage::OrderLine> RecordLines::lines_of(int row) const
{
    if (!m_model.is_record(row))
        return {};
    const auto it = m_lines.find(m_model.record_id(row));
    if (it != m_lines.end())
        return it->second;
    storage::OrderLine line;
    for (int i = 0; i < storage::LINE_FIELD_COUNT; ++i)
        line[i] = m_model.row_at(row)[storage::field_pos(LINE_EDIT_COLS[size_t(i)])];
    return { line };
}

int RecordLines::line_count(int row) const
{
    if (!m_model.is_record(row))
        return 1;
    const auto it = m_lines.find(m_model.record_id(row));
    return it == m_lines.end() ? 1 : std::max(1, int(it->second.size()));
}

Value RecordLines::line_value(int row, int line_no, int col) const
{
    if (!m_model.is_record(row) || !is_line_col(col) || line_no < 0)
        return {};
    const auto it = m_lines.find(m_model.record_id(row));
    const storage::OrderLine* line = nullptr;
    storage::OrderLine own;
    if (it != m_lines.end()) {
        if (size_t(line_no) >= it->second.size())
            return {};
        line = &it->second[size_t(line_no)];
    } else {
        if (line_no != 0)
            return {};
        own = lines_of(row).front();
        line = &own;
    }
    // Profit is not a field of the line, so it is worked out from the three amounts at each read.
    if (col == COL_PROFIT)
        return line_profit(*line);
    return (*line)[line_field_of(col)];
}

bool RecordLines::set_line_value(int row, int line_no, int col, const QString& value)
{
    if (!m_model.is_record(row) || !is_line_edit_col(col))
        return false;
    const QString text = RecordModel::typed_text(col, value);
    // A single line is the record's own cells: the same edit as typing into them.
    if (line_count(row) < 2)
        return m_model.edit_record_field(row, col, text);
    std::vector<storage::OrderLine> lines = lines_of(row);
    // A line number past the end edits the last line: 7 becomes 2 when there are three lines.
    line_no = std::clamp(line_no, 0, int(lines.size()) - 1);
    const int fi = line_field_of(col);
    const Value cur = lines[size_t(line_no)][fi];
    Value nv;
    if (is_money_col(col)) {
        // Compared as shown, before parsing, so an editor left untouched does not put the
        // displayed form in place of the stored amount.
        if (text == money_text(cur))
            return false;
        const auto parsed = m_model.typed_value(col, text, true);
        if (!parsed)
            return false;
        nv = *parsed;
    } else {
        if (text == cur.to_text())
            return false;
        nv = text;
    }
    // Catches a different spelling of the same amount, which needs no store call.
    if (nv == cur)
        return false;
    lines[size_t(line_no)][fi] = nv;
    const qint64 rid = m_model.record_id(row);
    if (!store(rid, lines, nullptr))
        return false;
    if (col == COL_CHANNEL)
        m_model.attachment_cells().follow_folder(rid);
    return true;
}

bool RecordLines::store(qint64 record_id, const std::vector<storage::OrderLine>& lines, const storage::LineChange* change,
                        const std::function<void()>& then_colors)
{
    const auto got = m_model._store(
        [&](storage::DataStore& s) { return s.set_lines(record_id, lines, m_model.m_folders.for_store(), change); });
    // There are two ways to fail: the call itself gave nothing, or it ran and returned no derived
    // columns. Neither changes what is shown.
    if (!got || !*got)
        return false;
    // The colours are renumbered before lines_stored announces the row, so the repaint finds them
    // under the new line numbers.
    if (then_colors)
        then_colors();
    lines_stored(record_id, storage::normalize_lines(lines), **got);
    return true;
}

void RecordLines::lines_stored(qint64 record_id, const std::vector<storage::OrderLine>& lines,
                               const storage::DerivedColumns& cols)
{
    if (lines.size() >= 2)
        m_lines[record_id] = lines;
    else
        m_lines.erase(record_id);
    // The map is updated even when the record has no row here; only the display part is skipped.
    const int row = m_model.row_of_id(record_id);
    if (row < 0)
        return;
    for (size_t i = 0; i < storage::DERIVED_KEYS.size(); ++i) {
        const int col = storage::column_index(std::string_view(storage::DERIVED_KEYS[i]));
        if (col >= 0)
            m_model.set_field(row, col, cols[int(i)]);
    }
    m_model.announce_row(row);
    emit m_model.lines_changed(row);
}

std::optional<std::pair<int, int>> RecordLines::add_line(int row, std::optional<int> at)
{
    if (!m_model.is_record(row))
        return std::nullopt;
    const int before = line_count(row);
    // An index equal to the line count appends, the same as giving none.
    const int a = at ? std::clamp(*at, 0, before) : before;
    std::vector<storage::OrderLine> lines = lines_of(row);
    lines.insert(lines.begin() + a, storage::OrderLine {});
    const qint64 rid = m_model.record_id(row);
    // The calculator states follow the lines they belong to, in the same step.
    const storage::LineChange change = storage::LineChange::added(before, a);
    std::map<int, int> moves;
    for (int i = a; i < before; ++i)
        moves[i] = i + 1;
    if (!store(rid, lines, &change, [&] {
            if (a < before)
                m_model.colors().shift_lines(rid, moves, std::nullopt, false);
        }))
        return std::nullopt;
    return std::pair { a, before };
}

std::optional<std::pair<int, int>> RecordLines::delete_line(int row, int line_no)
{
    if (!m_model.is_record(row))
        return std::nullopt;
    const int before = line_count(row);
    // The only line of a record cannot be deleted this way, since it is the record's own cells.
    if (before < 2 || line_no < 0 || line_no >= before)
        return std::nullopt;
    std::vector<storage::OrderLine> lines = lines_of(row);
    lines.erase(lines.begin() + line_no);
    const qint64 rid = m_model.record_id(row);
    const storage::LineChange change = storage::LineChange::removed(before, line_no);
    std::map<int, int> moves;
    for (int i = line_no + 1; i < before; ++i)
        moves[i] = i - 1;
    if (!store(rid, lines, &change, [&] { m_model.colors().shift_lines(rid, moves, line_no, lines.size() == 1); }))
        return std::nullopt;
    return std::pair { line_no, before };
}

} // namespace mainwin
