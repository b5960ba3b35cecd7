#pragma once
// Snapshots kept in step with the ledger: one record's, a sheet's, the whole
// ledger's; and taken out of the folders of records merged away.

#include "platform/fd.h"
#include "storage/calc_hooks.h"
#include "storage/files.h"
#include "storage/info_io.h"
#include "storage/info_text.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace storage {

class FolderWalk;

struct InfoOptions {
    std::optional<RecordRow> row;
    std::optional<Value> page; // with row_no: both known
    std::optional<Value> row_no;
    std::optional<std::vector<OrderLine>> lines;
    std::optional<QStringList> calc;
    // The stored folder as a pass over it found it a moment ago (plain, in the
    // own root, reached through no link) with its snapshot's bytes: a
    // SnapshotPass then neither looks for it nor reads the file again.
    std::optional<PassFolders::Found> found;
    // The snapshot's text as given_info_bytes makes it from these options.
    std::optional<QByteArray> text;
};
// The snapshot's text of a record of this row, place, lines and settlement
// lines, as sync_info_file writes it when the options give them all: for a
// pass that makes many records' texts on a few threads before it writes them.
QByteArray given_info_bytes(const RecordRow& row, const Value& page, const Value& row_no,
                            const std::vector<OrderLine>& lines, const QStringList& calc);
// Writes one record's snapshot where its text changed and lists it among the
// record's attachments; returns the new attachment value when that list changed.
std::optional<Value> sync_info_file(qint64 rid, DirNames* dir_names = nullptr, const InfoOptions& options = {});
// A sheet's snapshots; a batch of them that could not be put on the disk is
// told through the snapshot failure hook (once) and logged.
void sync_sheet_info(std::optional<qint64> sheet_id);
// Where a snapshot that could not be written is told (the record itself is
// saved; the next write tries again), with the cause in Chinese. Called on
// whichever thread wrote, under a lock that set_snapshot_failure_hook takes
// too, so the hook must only hand the text on.
void set_snapshot_failure_hook(std::function<void(const QString&)> hook);
// With unstored given, every folder a record stores once the pass is done
// (as stored, word for word) is taken out of it. With a listing of the own
// root, the start-up's folder migration (migrate_attach_dirs) runs first
// where any record needs it; the pass's own read of the ledger tells, so a
// start with nothing to migrate reads the ledger once for both.
PassDurability sync_all_info(QSet<QString>* unstored = nullptr, const FolderWalk* migration = nullptr);

// The snapshots of many records in one pass, under the storage lock: folders
// opened once, files written by a few threads, ledger writes committed in
// batches (each twice the one before), each batch's files made durable at
// once before its commit, the calculator hooks as they were when the pass
// began. A batch is made durable on a thread of its own while the pass goes
// on, and committed by the pass once it is; a batch that could not be put on
// the disk is not committed (its folders are adopted at the next start).
// finish() makes durable and commits what is left, and says how it went.
class SnapshotPass {
public:
    explicit SnapshotPass(DirNames& dir_names, std::shared_ptr<const CalcHooks> hooks = current_calc_hooks());
    ~SnapshotPass();
    SnapshotPass(const SnapshotPass&) = delete;
    SnapshotPass& operator=(const SnapshotPass&) = delete;

    void sync(qint64 rid, const InfoOptions& options);
    PassDurability finish();
    const CalcHooks& hooks() const { return *m_hooks; }

private:
    void seal();
    void commit_sealed();
    void commit_if_durable(RecordWrites& writes, const platform::DurableResult& synced);
    void take_back(std::vector<PassWriters::Failed> failed, RecordWrites& writes);

    platform::DurablePass m_durable;
    DirNames& m_dir_names;
    std::shared_ptr<const CalcHooks> m_hooks;
    PassFolders m_folders;
    DirPass m_batch;
    std::size_t m_batch_limit;
    PassWriters m_writers; // after m_durable, which outlives them
    // The batch sealed last, on its way to the disk.
    RecordWrites m_sealed;
    std::vector<PassWriters::Failed> m_sealed_failed;
    platform::DurableResult m_sealed_synced;
    std::atomic<bool> m_sealed_durable { false };
    PassDurability m_outcome;
    std::thread m_sealing; // after m_writers: joined before they go
};

// Whether the folder's snapshot describes the record: every field it holds
// reads as the record's own.
bool snapshot_names(const QString& dir, const RecordRow& row);
// Takes the snapshot out of the folder of a record about to be merged away
// (the folder and its other files stay), so that no restore brings the record
// back. Only in the own root, only when no other record stores that folder.
bool remove_info_file(qint64 rid, const DirNames& dir_names);
bool remove_info_file_at(const QString& root, const QString& dir);
// At start-up, after the folders a killed run left were adopted: the snapshot
// of each folder (from remove_left_temps) that no record stores, holding no
// record's folder and not named by a record's id, is renamed so that no
// restore brings a deleted record back. Returns how many were set aside.
int set_aside_stray_snapshots(const QStringList& strays);

} // namespace storage
