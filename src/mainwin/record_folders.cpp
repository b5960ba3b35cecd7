/*
 * Resolves a record id to its folder and lends the map of folder names to the store calls that
 * rename or delete folders, so the map is kept current there and not here. Lookups work
 * differently for a remote store, and a missing entry or a failed store call gives an empty
 * result.
 */
#include "mainwin/record_folders.h"

#include "storage/info_sync.h"
#include "storage/store.h"

#include <QDir>

namespace mainwin {

RecordFolders::RecordFolders(StoreCalls store)
    : m_store(std::move(store))
{
}

std::optional<QString> RecordFolders::path(qint64 record_id) const
{
    const auto it = m_names.find(record_id);
    if (it == m_names.end())
        return std::nullopt;
    return m_store.store()->local_path(it->second);
}

std::optional<QString> RecordFolders::local_dir(qint64 record_id)
{
    // With a remote store the map alone decides: the name is joined to the store's root. The local
    // branch asks storage for the folder instead, and either step may come back empty.
    if (m_store.is_remote()) {
        const auto it = m_names.find(record_id);
        if (it == m_names.end())
            return std::nullopt;
        return QDir(m_store.store()->root()).filePath(it->second);
    }
    const QString rel = storage::record_dir(record_id, m_names);
    if (rel.isEmpty())
        return std::nullopt;
    const QString path = storage::locate(rel);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<storage::Value> RecordFolders::follow_fields(qint64 record_id)
{
    const auto got = m_store([&](storage::DataStore& s) { return s.rename_record_dir(record_id, &m_names); });
    // A failed call and a folder that did not move look the same to the caller.
    if (!got || !got->moved)
        return std::nullopt;
    return got->attachment;
}

void RecordFolders::remove_snapshot(qint64 record_id) const
{
    if (!m_store.is_remote())
        storage::remove_info_file(record_id, m_names);
}

std::optional<QStringList> RecordFolders::delete_record(qint64 record_id)
{
    return m_store([&](storage::DataStore& s) { return s.delete_record(record_id, &m_names); });
}

void RecordFolders::sync_sheet_snapshots(std::optional<qint64> sheet_id) const
{
    if (!sheet_id)
        return;
    const qint64 sid = *sheet_id;
    m_store([&](storage::DataStore& s) { s.sync_sheet_info(sid); });
}

} // namespace mainwin
