#pragma once
// The folders of the records shown, by record id: where each one is and what
// becomes of it when its record's name fields change or the record goes. The
// store calls that make, rename or move a folder take the map and keep it
// current.

#include "mainwin/store_calls.h"
#include "storage/files.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace mainwin {

class RecordFolders {
public:
    explicit RecordFolders(StoreCalls store);

    const storage::DirNames& names() const { return m_names; }
    // For the store calls that keep the map current.
    storage::DirNames* for_store() { return &m_names; }
    // The names held before.
    storage::DirNames replace(storage::DirNames names) { return std::exchange(m_names, std::move(names)); }
    // The record's folder as the store now keeps it.
    void set(qint64 record_id, const QString& rel) { m_names[record_id] = rel; }
    void forget(qint64 record_id) { m_names.erase(record_id); }

    // The folder as the store reaches it; none while the record has no folder.
    std::optional<QString> path(qint64 record_id) const;
    // Where the record's files are on this computer, made when missing; none
    // while it has no folder.
    std::optional<QString> local_dir(qint64 record_id);

    // Moves the folder to the name its record's fields now give: the record's
    // new attachment value when it moved.
    std::optional<storage::Value> follow_fields(qint64 record_id);
    // This computer's ledger only, for a row that goes while its folders stay:
    // the snapshot goes first, so no restore brings the record back.
    void remove_snapshot(qint64 record_id) const;
    // The record's row with its folders (the master removes its own): the
    // folders left on this computer's disk, nothing when the store failed.
    std::optional<QStringList> delete_record(qint64 record_id);
    // Rewrites the snapshots of the sheet's records; nothing without a sheet.
    void sync_sheet_snapshots(std::optional<qint64> sheet_id) const;

private:
    StoreCalls m_store;
    storage::DirNames m_names;
};

} // namespace mainwin
