/*
 * Parses a record's attachment value on first request, keeps the result by record id and writes
 * new values into the model's cell. A written value is announced to the views, and entries_changed
 * follows unless the record's own window made the change.
 */
#include "mainwin/attachment_cells.h"

#include "mainwin/columns.h"
#include "mainwin/records_model.h"

namespace mainwin {

AttachmentCells::AttachmentCells(RecordModel& model)
    : m_model(model)
{
}

// The reference points into m_entries: it survives other records being added, but ends when
// forget() or clear() drops this one.
const storage::AttachmentList& AttachmentCells::entries_at(int row) const
{
    static const storage::AttachmentList none;
    if (!m_model.is_record(row))
        return none;
    const qint64 rid = m_model.record_id(row);
    auto it = m_entries.find(rid);
    if (it == m_entries.end())
        it = m_entries.emplace(rid, storage::parse_attachments(m_model.row_at(row)[storage::field_pos(COL_ATTACHMENT)]))
                 .first;
    return it->second;
}

void AttachmentCells::follow_folder(qint64 record_id)
{
    const auto value = m_model.m_folders.follow_fields(record_id);
    if (!value)
        return;
    const int row = m_model.row_of_id(record_id);
    if (row < 0)
        return;
    m_model.set_field(row, COL_ATTACHMENT, *value);
    m_model.announce_cell(row, COL_ATTACHMENT);
    emit m_model.entries_changed(record_id, entries_at(row));
}

void AttachmentCells::set_attachment_cell(int row, const storage::Value& value, Source source)
{
    if (!m_model.is_record(row))
        return;
    if (source == Source::own_window) {
        m_model.set_field(row, COL_ATTACHMENT, value);
        m_model.announce_cell(row, COL_ATTACHMENT);
        return;
    }
    // An equal value from elsewhere changes nothing, so no open window has to reload its list.
    if (m_model.row_at(row)[storage::field_pos(COL_ATTACHMENT)] == value)
        return;
    m_model.set_field(row, COL_ATTACHMENT, value);
    m_model.announce_cell(row, COL_ATTACHMENT);
    emit m_model.entries_changed(m_model.record_id(row), entries_at(row));
}

} // namespace mainwin
