// Quote documents booked as records: one record per document, stacked order
// lines for several done rows, the document's files in the record's folder.

#include "mainwin/columns.h"
#include "mainwin/records_model.h"
#include "quote/quote_import.h"

#include <algorithm>

namespace mainwin {

namespace {

// Items whose SAME_SHEET_KEYS fields give equal keys end up in one record, so this decides what
// add_quote_rows stacks together.
std::vector<QString> item_key(const quote::QuoteImportItem& item)
{
    std::map<QString, storage::Value> fields;
    for (const char* key : SAME_SHEET_KEYS)
        fields[QString::fromLatin1(key)] = item.field(key);
    return _same_sheet_key(fields);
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

} // namespace

// Groups the items by item_key in order of first appearance, then books one record per group. With
// keys A, B, A the groups hold items 0 and 2, then item 1. The groups point into `items`, and each
// pointer travels with its position so that a QuoteRecord can tell which items it covers.
std::vector<QuoteRecord> RecordModel::add_quote_rows(const std::vector<quote::QuoteImportItem>& items,
                                                     const QStringList& files, Snapshots snapshots)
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
        // The first group that fails ends the booking. Records made before it stay and are
        // returned, so their positions show what was booked.
        auto record = _add_quote_group(group, files);
        if (!record)
            break;
        made.push_back(std::move(*record));
    }
    // One sync after the last group instead of one per record, and none when nothing was made.
    if (!made.empty() && snapshots == Snapshots::now)
        sync_sheet_info();
    return made;
}

std::optional<QuoteRecord> RecordModel::_add_quote_group(const QuoteGroup& group, const QStringList& files)
{
    if (group.empty())
        return std::nullopt;
    // The group's first item supplies the record's own fields; the others add only order lines and
    // images.
    const quote::QuoteImportItem& head = *group.front().second;
    std::vector<storage::Value> values(storage::FIELD_COUNT);
    for (int i = 0; i < storage::FIELD_COUNT; ++i)
        values[size_t(i)] = head.field(COLUMNS[size_t(i)].key);
    const auto got = _store([&](storage::DataStore& s) { return s.insert_row(values, m_sheet_id, &_dir_names); });
    if (!got)
        return std::nullopt;
    const qint64 rid = got->id;
    // The store can answer with an attachment value, which has to be in the row shown as well.
    if (!got->attachment.is_null())
        values[size_t(COL_ATTACHMENT)] = got->attachment;
    _new_row(rid, values);

    std::vector<storage::OrderLine> lines;
    for (const auto& [pos, item] : group)
        lines.push_back(item_line(*item));
    // A single item gets no stacked lines; only its profit is recalculated.
    if (lines.size() >= 2) {
        // A refusal leaves the record as the head row made it.
        const auto derived = _store([&](storage::DataStore& s) { return s.set_lines(rid, lines, &_dir_names); });
        if (derived && *derived)
            _apply_lines(row_of_id(rid), rid, storage::normalize_lines(lines), **derived);
    } else {
        _recalc_profit(row_of_id(rid), rid);
    }

    // An image listed by several done rows is copied once.
    QStringList copies = files;
    for (const auto& [pos, item] : group)
        copies << item->quote_images;
    copies.removeDuplicates();
    if (!copies.isEmpty())
        add_files(row_of_id(rid), copies);

    QuoteRecord record { rid, {} };
    for (const auto& [pos, item] : group)
        record.positions.push_back(pos);
    return record;
}

} // namespace mainwin
