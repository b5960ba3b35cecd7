// Merging rows of one quote document into one record with stacked order lines,
// and quote documents booked as records: one record per document, stacked
// order lines for several done rows, the document's files in its folder.

#include "mainwin/merge_commands.h"

#include "mainwin/attachments.h"
#include "mainwin/columns.h"
#include "mainwin/records_model.h"
#include "calc/calc_state.h"
#include "quote/quote_import.h"
#include "storage/calc_states.h"
#include "storage/json_text.h"
#include "storage/files.h"

#include <algorithm>
#include <map>
#include <set>

namespace mainwin {

namespace {

// Document text of a value: as text, ideographic spaces made ordinary, trimmed.
QString same_text(const storage::Value& value)
{
    QString text = value.to_text();
    text.replace(QChar(0x3000), QLatin1Char(' '));
    return text.trimmed();
}

std::vector<QString> row_key(const storage::RecordRow& row)
{
    std::vector<QString> key;
    for (const char* field : SAME_SHEET_KEYS)
        key.push_back(same_text(row[storage::field_pos(storage::column_index(std::string_view(field)))]));
    return key;
}

// Missing fields count as empty.
std::vector<QString> item_key(const quote::QuoteImportItem& item)
{
    std::vector<QString> key;
    for (const char* field : SAME_SHEET_KEYS)
        key.push_back(same_text(item.field(field)));
    return key;
}

storage::OrderLine item_line(const quote::QuoteImportItem& item)
{
    storage::OrderLine line;
    // The other fee is never taken from a document.
    for (int i = 0; i < storage::LINE_FIELD_COUNT; ++i)
        if (std::string_view(storage::LINE_FIELDS[size_t(i)]) != "other_fee")
            line[i] = item.field(storage::LINE_FIELDS[size_t(i)]);
    return line;
}

// The calculator states of a group's lines, line by line (records ids left to the store).
storage::CalcStateRows quote_states(const std::vector<std::pair<int, const quote::QuoteImportItem*>>& group,
                                    const std::vector<std::optional<calc::SideStates>>& calcs)
{
    storage::CalcStateRows out;
    for (size_t line = 0; line < group.size(); ++line) {
        const size_t pos = size_t(group[line].first);
        if (pos >= calcs.size() || !calcs[pos])
            continue;
        for (const char* side : { calc::CUSTOMER, calc::COMPANY }) {
            const auto it = calcs[pos]->find(QString::fromLatin1(side));
            if (it != calcs[pos]->end() && it->second.is_object())
                out.push_back({ 0, int(line), it->first, storage::compact_json_text(it->second) });
        }
    }
    return out;
}

} // namespace

MergeCommands::MergeCommands(RecordModel& model, AttachmentWindows* windows)
    : m_model(model)
    , m_windows(windows)
{
}

std::pair<int, QString> MergeCommands::merge_rows(const std::vector<int>& rows, const LinesTaken& taken)
{
    RecordModel& model = m_model;
    std::set<int> picked;
    for (int r : rows)
        if (model.is_record(r))
            picked.insert(r);
    if (picked.size() < 2)
        return { 0, QStringLiteral("至少要选中两行才能合并成一张单。") };
    const std::vector<int> order(picked.begin(), picked.end());
    const auto key = row_key(model.row_at(order.front()));
    for (int r : order)
        if (row_key(model.row_at(r)) != key)
            return { 0, QStringLiteral("这几行的日期、客户、车主、车牌号、车型不一样，\n不是同一张单，不能合并。") };

    const int head = order.front();
    const qint64 head_id = model.record_id(head);
    std::vector<qint64> others;
    std::vector<std::pair<qint64, int>> sources; // each merged-away record's first line on the head
    std::vector<storage::OrderLine> merged;
    storage::LineChange change;
    for (int r : order) {
        const auto lines = model.lines().lines_of(r);
        if (r != head) {
            others.push_back(model.record_id(r));
            sources.emplace_back(model.record_id(r), int(merged.size()));
        }
        merged.insert(merged.end(), lines.begin(), lines.end());
        if (r == head)
            for (int i = 0; i < std::max(1, int(merged.size())); ++i)
                change.to.push_back(i);
    }
    // The head's lines stay where they are; the states of the others' lines
    // come onto the head in the same transaction as the lines.
    change.taken = sources;

    const storage::DirNames& dir_names = model.folders().names();
    std::optional<storage::Value> adopted_value;
    std::optional<QString> adopted_dir;
    if (same_text(model.row_at(head)[storage::field_pos(COL_ATTACHMENT)]).isEmpty()) {
        for (size_t i = 1; i < order.size(); ++i) {
            const storage::Value& v = model.row_at(order[i])[storage::field_pos(COL_ATTACHMENT)];
            if (same_text(v).isEmpty())
                continue;
            adopted_value = v;
            // Only a record folder can become the merged record's folder.
            if (const auto it = dir_names.find(model.record_id(order[i]));
                it != dir_names.end() && storage::record_rel_shape(it->second))
                adopted_dir = it->second;
            break;
        }
    }

    const StoreCalls& store = model.store_calls();
    RecordFolders& folders = model.folders();
    storage::DirNames* dirs = folders.for_store();
    const auto got = store([&](storage::DataStore& s) { return s.set_lines(head_id, merged, dirs, &change); });
    if (!got || !*got)
        return { 0, QStringLiteral("没存进去：这条记录可能已经不在了，刷新一下看看。") };
    model.lines().lines_stored(head_id, storage::normalize_lines(merged), **got);

    if (adopted_value) {
        const storage::Value value = *adopted_value;
        if (store([&](storage::DataStore& s) { s.update_row(head_id, QStringLiteral("attachment"), value, dirs); })) {
            if (adopted_dir && store([&](storage::DataStore& s) { s.set_attach_dir(head_id, *adopted_dir); }))
                folders.set(head_id, *adopted_dir);
            model.attachment_cells().set_attachment_cell(model.row_of_id(head_id), value);
        }
    }

    // What the calculator keeps of the others' lines follows them before their records go.
    if (taken)
        taken(head_id, sources);

    // Bottom up, so the rows above keep their numbers; folders stay on disk.
    int deleted = 0;
    for (auto it = others.rbegin(); it != others.rend(); ++it) {
        const qint64 rid = *it;
        // A folder left behind keeps the user's files but not its snapshot, or a
        // restore would bring the merged record back and count its money twice.
        // Taken out first: a kill before the row goes leaves a record whose
        // snapshot the next start writes again.
        folders.remove_snapshot(rid);
        if (!store([&](storage::DataStore& s) { s.delete_row_keep_dirs(rid); }))
            break;
        if (m_windows)
            m_windows->close_views({ rid });
        model.records_removed({ rid });
        ++deleted;
    }
    folders.sync_sheet_snapshots(model.sheet_id());
    return { deleted + 1, QString() };
}

std::vector<QuoteRecord> MergeCommands::add_quote_rows(const std::vector<quote::QuoteImportItem>& items,
                                                     const QStringList& files, Snapshots snapshots,
                                                     const std::vector<std::optional<calc::SideStates>>& calcs)
{
    std::vector<std::vector<QString>> keys;
    std::vector<QuoteGroup> groups;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto key = item_key(items[i]);
        const auto at = std::find(keys.begin(), keys.end(), key);
        if (at == keys.end()) {
            keys.push_back(key);
            groups.push_back({ { int(i), &items[i] } });
        } else {
            groups[size_t(at - keys.begin())].push_back({ int(i), &items[i] });
        }
    }
    std::vector<QuoteRecord> made;
    for (const QuoteGroup& group : groups) {
        auto record = _add_quote_group(group, files, calcs);
        if (!record)
            break;
        made.push_back(std::move(*record));
    }
    if (!made.empty() && snapshots == Snapshots::now)
        m_model.folders().sync_sheet_snapshots(m_model.sheet_id());
    return made;
}

std::optional<QuoteRecord> MergeCommands::_add_quote_group(const QuoteGroup& group, const QStringList& files,
                                                           const std::vector<std::optional<calc::SideStates>>& calcs)
{
    if (group.empty())
        return std::nullopt;
    const quote::QuoteImportItem& head = *group.front().second;
    std::vector<storage::Value> values(storage::FIELD_COUNT);
    for (int i = 0; i < storage::FIELD_COUNT; ++i)
        values[size_t(i)] = head.field(COLUMNS[size_t(i)].key);
    const StoreCalls& store = m_model.store_calls();
    storage::DirNames* dirs = m_model.folders().for_store();
    const std::optional<qint64> sheet = m_model.sheet_id();
    // The states of the lines come in with the record, in its transaction.
    const storage::CalcStateRows states = quote_states(group, calcs);
    const auto got = store([&](storage::DataStore& s) { return s.insert_row(values, sheet, dirs, &states); });
    if (!got)
        return std::nullopt;
    const qint64 rid = got->id;
    if (!got->attachment.is_null())
        values[size_t(COL_ATTACHMENT)] = got->attachment;
    m_model.record_added(rid, values);

    std::vector<storage::OrderLine> lines;
    for (const auto& [pos, item] : group)
        lines.push_back(item_line(*item));
    if (lines.size() >= 2) {
        // A refusal leaves the record as the head row made it.
        // Every line keeps the number its states were stored under.
        storage::LineChange change;
        for (int i = 0; i < int(lines.size()); ++i)
            change.to.push_back(i);
        const auto derived = store([&](storage::DataStore& s) { return s.set_lines(rid, lines, dirs, &change); });
        if (derived && *derived)
            m_model.lines().lines_stored(rid, storage::normalize_lines(lines), **derived);
    } else {
        m_model.refresh_profit(rid);
    }

    // An image listed by several done rows is copied once.
    QStringList copies = files;
    for (const auto& [pos, item] : group)
        copies << item->quote_images;
    copies.removeDuplicates();
    if (!copies.isEmpty())
        add_files(m_model, m_model.row_of_id(rid), copies);

    QuoteRecord record { rid, {} };
    for (const auto& [pos, item] : group)
        record.positions.push_back(pos);
    return record;
}

} // namespace mainwin
