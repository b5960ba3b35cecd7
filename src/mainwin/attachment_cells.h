#pragma once
// The attachment cell of each record shown: its parsed entries, a new value
// put into it, and the record's folder following its name fields (which
// rewrites the paths the cell holds). An open attachment window of the record
// hears of a change through the model's entries_changed.

#include "storage/attach.h"
#include "storage/value.h"

#include <unordered_map>

namespace mainwin {

class RecordModel;

class AttachmentCells {
public:
    explicit AttachmentCells(RecordModel& model);

    // Who changed a record's attachment list: its own window needs no telling.
    enum class Source { elsewhere, own_window };

    // The parsed attachment entries of a record row (empty for any other row).
    const storage::AttachmentList& entries_at(int row) const;
    // Shows a record's new attachment value (already stored) in its cell; an
    // open window of the record is told unless it made the change.
    void set_attachment_cell(int row, const storage::Value& value, Source source = Source::elsewhere);
    // Moves the record's folder to the name its fields now give and shows the
    // new value when it moved.
    void follow_folder(qint64 record_id);

    // The record's attachment value changed or it went: parse it again when asked.
    void forget(qint64 record_id) { m_entries.erase(record_id); }
    void clear() { m_entries.clear(); }

private:
    RecordModel& m_model;
    // Parsed entries by record id, filled on first use.
    mutable std::unordered_map<qint64, storage::AttachmentList> m_entries;
};

} // namespace mainwin
