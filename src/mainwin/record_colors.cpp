/*
 * Looks up and changes the colours of whole rows, of cells and of single lines within a cell. A
 * row's colour sits in the record itself, at ROW_COLOR_IDX; cell and line colours sit in m_colors,
 * by record id and then by column key, with "|" and a line number added for a line. The setters
 * filter their targets, write through the model's _store, and change memory and signal the view
 * only if that succeeded.
 */
#include "mainwin/record_colors.h"

#include "mainwin/columns.h"
#include "mainwin/records_model.h"

#include <algorithm>
#include <set>

namespace mainwin {

using storage::Value;

namespace {

// Text that Qt cannot parse as a colour counts as no colour, just like empty text.
std::optional<QColor> color_of(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QColor c = QColor::fromString(text);
    if (!c.isValid())
        return std::nullopt;
    return c;
}

// Stricter than toInt, which would also accept a sign as in "+2". The empty case needs its own
// test because all_of is true for an empty range.
bool all_digits(const QString& text)
{
    if (text.isEmpty())
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

bool is_field(int col)
{
    return col >= 0 && col < storage::FIELD_COUNT;
}

} // namespace

QString line_color_key(int col, int line_no)
{
    if (!is_field(col))
        return QString();
    return column_key(col) + QLatin1Char('|') + QString::number(std::max(0, line_no));
}

RecordColors::RecordColors(RecordModel& model)
    : m_model(model)
{
}

// Returns the previous colours, so a caller can put them back. Empty maps are dropped to keep the
// rule take also follows: a record listed in m_colors has at least one colour. No signal is
// emitted.
std::map<qint64, storage::CellColorMap> RecordColors::replace(std::map<qint64, storage::CellColorMap> colors)
{
    std::erase_if(colors, [](const auto& entry) { return entry.second.empty(); });
    return std::exchange(m_colors, std::move(colors));
}

std::optional<QColor> RecordColors::row_bg(int row) const
{
    if (!m_model.is_record(row))
        return std::nullopt;
    const Value& v = m_model.row_at(row)[storage::ROW_COLOR_IDX];
    return v.is_text() ? color_of(v.as_text()) : std::nullopt;
}

std::optional<QColor> RecordColors::cell_bg(int row, int col) const
{
    const auto text = cell_color(row, col);
    return text ? color_of(*text) : std::nullopt;
}

// Gives the stored text unparsed, even when row_bg finds no valid colour in it.
std::optional<QString> RecordColors::row_color(int row) const
{
    if (!m_model.is_record(row))
        return std::nullopt;
    const Value& v = m_model.row_at(row)[storage::ROW_COLOR_IDX];
    if (!v.is_text() || v.as_text().isEmpty())
        return std::nullopt;
    return v.as_text();
}

// The set drops repeated rows and sorts them, which the signal at the end relies on. Without a
// colour the field is reset to an empty Value.
void RecordColors::set_row_colors(const std::vector<int>& rows, const std::optional<QString>& color)
{
    std::set<int> keep;
    for (int r : rows)
        if (m_model.is_record(r))
            keep.insert(r);
    if (keep.empty())
        return;
    std::vector<qint64> ids;
    for (int r : keep)
        ids.push_back(m_model.record_id(r));
    if (!m_model._store([&](storage::DataStore& s) { s.set_row_colors(ids, color, m_model.m_folders.for_store()); }))
        return;
    for (int r : keep)
        m_model.m_rows[size_t(r)][storage::ROW_COLOR_IDX] = color ? Value(*color) : Value();
    // One signal covers the lowest to the highest row: colouring rows 2 and 9 also announces those
    // between, in exchange for a single emission.
    emit m_model.dataChanged(m_model.index(*keep.begin(), 0), m_model.index(*keep.rbegin(), VIEW_COLUMN_COUNT - 1));
}

std::optional<QString> RecordColors::cell_color(int row, int col) const
{
    if (!m_model.is_record(row) || !is_field(col))
        return std::nullopt;
    const auto it = m_colors.find(m_model.record_id(row));
    if (it == m_colors.end())
        return std::nullopt;
    const auto c = it->second.find(column_key(col));
    if (c == it->second.end())
        return std::nullopt;
    return c->second;
}

void RecordColors::set_cell_colors(const std::vector<CellRef>& cells, const std::optional<QString>& color)
{
    std::set<CellRef> keep;
    for (const auto& [row, col] : cells)
        if (m_model.is_record(row) && is_field(col))
            keep.insert({ row, col });
    if (keep.empty())
        return;
    std::vector<std::pair<qint64, QString>> keys;
    for (const auto& [row, col] : keep)
        keys.emplace_back(m_model.record_id(row), column_key(col));
    const auto got = m_model._store([&](storage::DataStore& s) { return s.set_cell_colors(keys, color); });
    if (!got)
        return;
    take(*got);
    for (const auto& [row, col] : keep)
        m_model.announce_cell(row, col);
}

// Each map replaces the record's cached one instead of merging into it, so it has to hold all of
// that record's colours. Records not in got stay as they are.
void RecordColors::take(const std::map<qint64, storage::CellColorMap>& got)
{
    for (const auto& [rid, map] : got) {
        if (map.empty())
            m_colors.erase(rid);
        else
            m_colors[rid] = map;
    }
}

// Looks at the line's own key only; a colour set on the whole cell is not found here.
std::optional<QString> RecordColors::line_cell_color(int row, int line_no, int col) const
{
    if (!m_model.is_record(row) || !is_field(col))
        return std::nullopt;
    const auto it = m_colors.find(m_model.record_id(row));
    if (it == m_colors.end())
        return std::nullopt;
    const auto c = it->second.find(line_color_key(col, line_no));
    if (c == it->second.end())
        return std::nullopt;
    return c->second;
}

std::optional<QColor> RecordColors::line_bg(int row, int line_no, int col) const
{
    const auto text = line_cell_color(row, line_no, col);
    return text ? color_of(*text) : std::nullopt;
}

void RecordColors::set_line_colors(const std::vector<LineCell>& cells, const std::optional<QString>& color)
{
    std::set<LineCell> keep;
    for (LineCell c : cells) {
        if (!m_model.is_record(c.row) || !is_field(c.col))
            continue;
        // Clamped before the insert, so lines -1 and 0 become one entry rather than two with the
        // same key.
        c.line = std::max(0, c.line);
        keep.insert(c);
    }
    if (keep.empty())
        return;
    std::vector<std::pair<qint64, QString>> keys;
    for (const LineCell& c : keep)
        keys.emplace_back(m_model.record_id(c.row), line_color_key(c.col, c.line));
    const auto got = m_model._store([&](storage::DataStore& s) { return s.set_cell_colors(keys, color); });
    if (!got)
        return;
    take(*got);
    std::set<CellRef> touched;
    for (const LineCell& c : keep)
        touched.insert({ c.row, c.col });
    for (const auto& [row, col] : touched)
        m_model.announce_cell(row, col);
}

// Renumbers line colours: moves maps old to new line numbers, and colours of the line in drop are
// removed. With drop 1 and moves {2 -> 1}, "k|1" is cleared and the colour of "k|2" moves to
// "k|1". Lines in neither keep their key. With single, a line ending at 0 gets the plain column
// key and so becomes the cell's colour.
void RecordColors::shift_lines(qint64 record_id, const std::map<int, int>& moves, std::optional<int> drop, bool single)
{
    std::map<int, int> m = moves;
    if (single)
        m.emplace(0, 0);
    const auto it = m_colors.find(record_id);
    if (it == m_colors.end())
        return;
    const storage::CellColorMap colors = it->second;
    std::vector<std::pair<qint64, QString>> clear;
    std::map<QString, std::vector<std::pair<qint64, QString>>> write; // colour -> new keys
    for (const auto& [key, color] : colors) {
        // Keys without a bar colour the whole cell and do not move with lines.
        const qsizetype bar = key.indexOf(QLatin1Char('|'));
        if (bar < 0)
            continue;
        const QString tail = key.mid(bar + 1);
        if (!all_digits(tail))
            continue;
        bool ok = false;
        const int n = tail.toInt(&ok);
        if (!ok)
            continue;
        const QString field = key.left(bar);
        // Tested before the moves, so a line that is in both is dropped.
        if (drop && n == *drop) {
            clear.emplace_back(record_id, key);
        } else if (const auto mv = m.find(n); mv != m.end()) {
            clear.emplace_back(record_id, key);
            const QString new_key = single && mv->second == 0 ? field : field + QLatin1Char('|') + QString::number(mv->second);
            write[color].emplace_back(record_id, new_key);
        }
    }
    if (clear.empty())
        return;
    // Clearing first: a key can be old and new at once (2 -> 3 while 1 -> 2).
    const auto cleared = m_model._store([&](storage::DataStore& s) { return s.set_cell_colors(clear, std::nullopt); });
    if (!cleared)
        return;
    take(*cleared);
    // A store call carries one colour for all its keys, which is why the new keys were grouped by
    // colour.
    for (const auto& [color, keys] : write) {
        const auto got = m_model._store([&](storage::DataStore& s) { return s.set_cell_colors(keys, color); });
        if (got)
            take(*got);
    }
}

} // namespace mainwin
