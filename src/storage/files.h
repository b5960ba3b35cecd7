#pragma once
// The attachment folder tree: one root per local account ("<account>-资料") in
// the program folder, month folders, and record folders named from the record's
// fields that follow the record when those fields change. Reads search every
// root; writes happen only in the current account's own root.

#include "storage/attach.h"
#include "storage/attach_dirs.h"
#include "storage/records.h"

#include <QString>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <array>
#include <map>
#include <optional>
#include <span>

namespace storage {

inline constexpr const char* LEGACY_DIR = "资料";
inline constexpr const char* DIR_SUFFIX = "-资料";
inline constexpr int ACCOUNT_PART_MAX = 30;
inline constexpr const char* UNNAMED_ACCOUNT = "未命名账号";

bool is_folder_col(const QString& key);

// Record id -> record folder path ("<month>/<folder>", or the bare id of the oldest layout).
using DirNames = std::map<qint64, QString>;

// Roots and paths
QString clean_account(const QString& account);
QString dir_name(const QString& account);
QString set_account(const QString& name);
QString root();
QString account_name();
QStringList account_roots();
// While one lives on this thread, account_roots() answers from one reading of
// the program folder and is_inside resolves each root once (RootMemo): for a
// pass over many records that holds the storage lock and makes no root.
class RootsPass {
public:
    // listings: for a pass that makes folders but moves and removes none (see RootMemo).
    explicit RootsPass(bool listings = false);
    ~RootsPass();
    RootsPass(const RootsPass&) = delete;
    RootsPass& operator=(const RootsPass&) = delete;
    const QStringList& roots() const { return m_roots; }

private:
    RootMemo m_memo;
    RootsPass* m_outer;
    QStringList m_roots;
};
// Where a path is read: the first root holding it, else its place under the
// own root. Unchecked: for values this program made; see safe_locate.
QString locate(const QString& rel);
std::optional<QString> base_of(const QString& path);
QString rel_of(const QString& path);
// The paths below pass the safe path rule (safe_rel in each root) or are none.
// locate for a value from outside (a ledger, a document, a peer).
std::optional<QString> safe_locate(const QString& rel);
// safe_locate without the place under the own root: only a path that exists.
std::optional<QString> safe_existing(const QString& rel);
// safe_existing, only where what is there is a folder (a record folder's test).
std::optional<QString> safe_existing_dir(const QString& rel);
// Where something at this path is written: unlike safe_locate, never in another
// account's root; its existing place in the own root or in the legacy root,
// else its place under the own root.
std::optional<QString> safe_locate_for_write(const QString& rel);
std::optional<QString> migrate_legacy(const QString& account);

// Record folders

// The only shape a stored record folder path may take: "<month>/<name>", two
// plain components, passing the safe path rule against the own root.
bool is_record_rel(const QString& rel);
// The same against the own root as the caller has it: for a pass on threads
// that share no reading of the roots.
bool is_record_rel(const QString& own, const QString& rel);
// The shape alone, without a look at the disk: for a value that the master's
// own writer checks.
bool record_rel_shape(const QString& rel);

// A folder value as compared with others: "/" separators, no empty or "."
// pieces, each piece trimmed.
QString clean_path_text(const QString& rel);

// How many stored folder values name each folder or lie inside it, so that a
// folder holding another record's folder (a month folder given as a record's,
// say) is never moved or deleted on behalf of one record.
class StoredFolders {
public:
    explicit StoredFolders(const DirNames& dir_names);
    void add(const QString& path) { count(path, 1); }
    void remove(const QString& path) { count(path, -1); }
    // Whether a record other than the one storing `own` stores the folder at
    // rel itself: that name is taken.
    bool another_stores(const QString& rel, const QString& own) const { return others(m_exact, rel, own, false) > 0; }
    // The same for rel or any folder inside it: unlike another_stores, also a
    // month folder holding another record's folder, which no one record may move.
    bool another_stores_within(const QString& rel, const QString& own) const
    {
        return others(m_within, rel, own, true) > 0;
    }

private:
    void count(const QString& path, int step);
    static int others(const QHash<QString, int>& counts, const QString& rel, const QString& own, bool within);
    QHash<QString, int> m_within;
    QHash<QString, int> m_exact;
};

// A pass over many records: the folders they store, kept up to date as folders
// are given out, and the ledger writes kept for one commit per batch.
class DirPass {
public:
    explicit DirPass(const DirNames& dir_names)
        : m_dir_names(dir_names)
    {
    }
    // Counted from the folder map when first needed: a pass over folders that
    // are all in place gives none out. The map must be the pass's own.
    StoredFolders& folders()
    {
        if (!m_folders)
            m_folders.emplace(m_dir_names);
        return *m_folders;
    }
    RecordWrites writes;
    std::optional<QString> made; // the folder record_dir has just made, still empty
    // The folders are made by whoever writes their first file (a pass's
    // writers): made then names a folder that is not on the disk yet.
    bool make_later = false;

private:
    const DirNames& m_dir_names;
    std::optional<StoredFolders> m_folders;
};

// The folder map to ask which folders other records store, for a call on one
// record: the ledger's entries whose path holds one of these folder names
// (all that a question about such a path can concern), with the record's own
// entry as the caller's map gives it. A window's map holds its sheet only, and
// the LAN service may store a folder at any time, so other records' folders
// are read from the ledger at the moment they matter.
DirNames folders_near(qint64 rid, const DirNames& dir_names, const QStringList& names);
// The last component of a folder path as the stored-folder checks clean it.
QString folder_leaf(const QString& rel);
// The stored folders of these records alone: all that a call on them needs
// from the caller's side, since other records' folders are read as they matter.
DirNames folder_map_for(const std::vector<qint64>& row_ids);

struct DirRel {
    QString month;
    QString name;
};
DirRel dir_rel_from(std::span<const Value> values); // the 13 fields in COLUMNS order
QString unique_rel(const QString& month, const QString& base, const QSet<QString>& taken, const QString& ignore);
// The record's folder path, made when it has none: unlike safe_existing_dir,
// which only looks. Without a usable stored folder, a folder that a killed run
// made or moved for the record (named from its fields, stored by no record,
// holding a snapshot that names the record) is adopted before a new one is made.
QString record_dir(qint64 rid, DirNames& dir_names);
// The same for a pass over many records: the row as read (its attachment
// follows an adopted folder), and the ledger writes kept in the pass's batch
// instead of committed one by one.
QString record_dir(qint64 rid, DirNames& dir_names, RecordRow& row, DirPass* pass);
struct DirMove {
    QString old_rel;
    QString new_rel;
    Value attachment; // NULL when the record has no entries
};
std::optional<DirMove> rename_record_dir(qint64 rid, DirNames& dir_names);
class FolderWalk;
// Deletes the record's row and its folders together: each folder that goes is
// renamed to a marked name first, then the row goes, then the marked folders.
// A folder that cannot go (or holds another record's folder) stays, without
// its snapshot, so that no restore brings the record back. Returns the
// folders left on disk.
QStringList delete_record_with_dirs(qint64 rid, DirNames& dir_names);
// At the start, before the folder tree is read for anything else: a marked
// folder whose record is still stored is put back under its name, one whose
// record is gone is removed. Returns how many were settled.
int finish_interrupted_deletes(const FolderWalk& walk);
// What a pass over many records' folders came to on the disk: the system's
// error of the first batch whose files and folders could not be put there
// (that batch is not recorded as done in the ledger, so the next start does
// its work again); 0 when every batch was.
struct PassDurability {
    int error = 0;
    bool ok() const { return error == 0; }
    void add(const PassDurability& other)
    {
        if (!error)
            error = other.error;
    }
    // What the user is told, in Chinese; "" when ok.
    QString text() const;
};
// The start-up migration; a listing of the own root taken just before saves
// it a look at the disk for every record.
PassDurability migrate_attach_dirs(const FolderWalk* walk = nullptr);
// Whether the migration has to look at the record closely, from its stored
// attachment list and folder and its 13 fields in COLUMNS order, against a
// listing of the own root, without touching the disk. False only where the
// migration would leave the record as it is.
bool wants_migration(qint64 rid, const Value& attachment, const Value& dir, std::span<const Value> fields,
                     const FolderWalk& walk);
// Whether the migration has any record to look at closely.
bool any_to_migrate(const FolderWalk& walk);

} // namespace storage
