// Merging rows of one quote document into one record with stacked order lines.

#include "mainwin/columns.h"
#include "mainwin/records_model.h"
#include "storage/files.h"
#include "storage/info_file.h"

#include <set>

namespace mainwin {

QString _same_text(const storage::Value& value)
{
    QString text = value.to_text();
    text.replace(QChar(0x3000), QLatin1Char(' '));
    return text.trimmed();
}

std::vector<QString> _same_sheet_key(const std::map<QString, storage::Value>& item)
{
    std::vector<QString> key;
    for (const char* field : SAME_SHEET_KEYS) {
        const auto it = item.find(QString::fromLatin1(field));
        key.push_back(it == item.end() ? QString() : _same_text(it->second));
    }
    return key;
}

namespace {

std::vector<QString> row_key(const storage::RecordRow& row)
{
    std::vector<QString> key;
    for (const char* field : SAME_SHEET_KEYS)
        key.push_back(_same_text(row[storage::field_pos(storage::column_index(std::string_view(field)))]));
    return key;
}

} // namespace

std::pair<int, QString> RecordModel::merge_rows(const std::vector<int>& rows)
{
    std::set<int> picked;
    for (int r : rows)
        if (is_record(r))
            picked.insert(r);
    if (picked.size() < 2)
        return { 0, QStringLiteral("至少要选中两行才能合并成一张单。") };
    const std::vector<int> order(picked.begin(), picked.end());
    const auto key = row_key(row_at(order.front()));
    for (int r : order)
        if (row_key(row_at(r)) != key)
            return { 0, QStringLiteral("这几行的日期、客户、车主、车牌号、车型不一样，\n不是同一张单，不能合并。") };

    const int head = order.front();
    const qint64 head_id = record_id(head);
    std::vector<qint64> others;
    std::vector<storage::OrderLine> merged;
    for (int r : order) {
        const auto lines = lines_of(r);
        merged.insert(merged.end(), lines.begin(), lines.end());
        if (r != head)
            others.push_back(record_id(r));
    }

    std::optional<storage::Value> adopted_value;
    std::optional<QString> adopted_dir;
    if (_same_text(row_at(head)[storage::field_pos(COL_ATTACHMENT)]).isEmpty()) {
        for (size_t i = 1; i < order.size(); ++i) {
            const storage::Value& v = row_at(order[i])[storage::field_pos(COL_ATTACHMENT)];
            if (_same_text(v).isEmpty())
                continue;
            adopted_value = v;
            // Only a record folder can become the merged record's folder.
            if (const auto it = _dir_names.find(record_id(order[i]));
                it != _dir_names.end() && storage::record_rel_shape(it->second))
                adopted_dir = it->second;
            break;
        }
    }

    const auto got = _store([&](storage::DataStore& s) { return s.set_lines(head_id, merged, &_dir_names); });
    if (!got || !*got)
        return { 0, QStringLiteral("没存进去：这条记录可能已经不在了，刷新一下看看。") };
    _apply_lines(head, head_id, storage::normalize_lines(merged), **got);

    if (adopted_value) {
        const storage::Value value = *adopted_value;
        if (_store([&](storage::DataStore& s) { s.update_row(head_id, QStringLiteral("attachment"), value, &_dir_names); })) {
            if (adopted_dir && _store([&](storage::DataStore& s) { s.set_attach_dir(head_id, *adopted_dir); }))
                _dir_names[head_id] = *adopted_dir;
            set_attachment_cell(row_of_id(head_id), value);
        }
    }

    // Bottom up, so the rows above keep their numbers; folders stay on disk.
    int deleted = 0;
    for (auto it = others.rbegin(); it != others.rend(); ++it) {
        const qint64 rid = *it;
        // A folder left behind keeps the user's files but not its snapshot, or a
        // restore would bring the merged record back and count its money twice.
        // Taken out first: a kill before the row goes leaves a record whose
        // snapshot the next start writes again.
        if (!store()->is_remote())
            storage::remove_info_file(rid, _dir_names);
        if (!_store([&](storage::DataStore& s) { s.delete_row(rid); }))
            break;
        if (AttachmentView* view = attachment_view(rid))
            view->close_view();
        _attach_dialogs.erase(rid);
        _dir_names.erase(rid);
        _cell_colors.erase(rid);
        _lines.erase(rid);
        m_entries.erase(rid);
        const int row = row_of_id(rid);
        if (row >= 0) {
            beginRemoveRows(QModelIndex(), row, row);
            m_rows.erase(m_rows.begin() + row);
            rebuild_index();
            endRemoveRows();
        }
        ++deleted;
    }
    sync_sheet_info();
    return { deleted + 1, QString() };
}

} // namespace mainwin
