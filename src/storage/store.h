#pragma once
// DataStore: the one set of operations through which the records table and its
// companion windows reach ledger data, wherever it lives. LocalStore serves a
// master from this computer; RemoteStore (LAN) serves a sub-account.

#include "storage/attach.h"
#include "storage/attach_dirs.h"
#include "storage/calc_states.h"
#include "storage/files.h"
#include "storage/kept_counts.h"
#include "storage/lines.h"
#include "storage/records.h"
#include "storage/search.h"
#include "storage/sheets.h"
#include "storage/store_error.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace storage {

class CompactWriter;

struct RecordsFetch {
    std::vector<RecordRow> rows;
    DirNames dirs; // the records' own folders (FolderScope)
    LedgerDirs ledger_dirs; // every record's folder as the ledger holds it (FolderScope::LedgerText)
    // FolderScope::LedgerText: the ledger as the read saw it, and whether
    // ledger_dirs was left unread, the ledger being as it was when they were read before.
    std::optional<LedgerStamp> ledger_stamp;
    bool ledger_dirs_unread = false;
    std::map<qint64, CellColorMap> cell_colors;
    std::map<qint64, std::vector<OrderLine>> lines;
};

// Whose folders a sheet read names: a window needs those of the sheet's own
// records (the store reads other records' folders where they matter); the
// LAN reply names every record's, which it writes from the ledger's own text.
enum class FolderScope { Sheet, Ledger, LedgerText };

struct InsertResult {
    qint64 id = 0;
    Value attachment; // the new attachment value, or NULL
};

struct RenameDirResult {
    bool moved = false;
    Value attachment;
};

using UploadedFiles = std::vector<std::pair<QString, QString>>; // (kind, attachment path)

// The store's steps that change more than one thing: a ledger write with the
// snapshot files it affects, and file work checked against the attachment
// roots. LocalStore and the master's LAN service both go through them, so an
// edit from either road lands the same way. Writes hold the storage lock for
// the whole step; a missing folder map is read afresh.
RecordsFetch fetch_records(std::optional<qint64> sheet_id, FolderScope folders = FolderScope::Ledger);
// The same for the LAN reply (FolderScope::LedgerText): each row goes to `rows`
// as a JSON array, byte for byte as CompactWriter writes the row's values, the
// one at `hidden` (if any) as null; the fetch holds no rows. The folders are
// not read while the ledger's stamp is still `dirs_read`, that of a read of them before.
RecordsFetch fetch_records_text(qint64 sheet_id, CompactWriter& rows, int hidden,
                                const std::optional<LedgerStamp>& dirs_read = std::nullopt);
InsertResult insert_row_synced(const std::vector<Value>& values, std::optional<qint64> sheet_id,
                               DirNames* dir_names = nullptr, const CalcStateRows* states = nullptr);
// The snapshot is left alone for the attachment column (returns NULL then).
Value update_row_synced(qint64 row_id, const QString& key, const Value& value, DirNames* dir_names = nullptr);
RenameDirResult rename_record_folder(qint64 row_id, DirNames* dir_names = nullptr);
Value update_profit_synced(qint64 row_id, const Value& customer_settle, const Value& channel_settle,
                           const Value& other_fee, DirNames* dir_names = nullptr);
std::optional<DerivedColumns> set_lines_synced(qint64 row_id, const std::vector<OrderLine>& lines,
                                               DirNames* dir_names = nullptr, const LineChange* change = nullptr);
void rename_sheet_synced(qint64 sheet_id, const QString& name);
void reorder_rows_synced(const std::vector<qint64>& row_ids);
void set_row_colors_synced(const std::vector<qint64>& row_ids, const std::optional<QString>& color,
                           DirNames* dir_names = nullptr);
int move_to_sheet_synced(const std::vector<qint64>& row_ids, qint64 sheet_id);

// The folder that files of a record go into, with the root that gates the
// writes: target_dir where writing there is allowed (the own root, or the
// legacy root for a folder already there), else the record's own folder under
// the own root (found or made).
struct WriteDir {
    QString root;
    QString dir;
};
WriteDir record_write_dir(qint64 rid, const QString& target_dir = QString());
UploadedFiles upload_into_record(qint64 rid, const QStringList& local_files, const QString& target_dir = QString());
// One file copied into the record's folder under the given name (time-stamped
// when taken): (kind, attachment path), or nothing when it could not be stored.
std::optional<std::pair<QString, QString>> import_into_record(qint64 rid, const QString& source, const QString& name);
std::optional<QString> write_note_into_record(qint64 rid, const QString& text, const QString& target_dir = QString());

// Where an attachment path leads. Unsafe: it fails the safe path rule (or a
// link along the way leaves its root) and must not be touched.
enum class FilePlace { Unsafe, NoRoot, Root, OtherRoot, OwnRoot };
struct AttachmentPlace {
    FilePlace place = FilePlace::Unsafe;
    QString path;
};
AttachmentPlace place_of_attachment(const QString& rel);
bool is_info_file(const QString& path);
// Deletes a file of the own root, then its folder and month folder when they became empty.
bool remove_own_file(const QString& path);
// Renames a file of the own root (extension kept, never replacing); the new
// attachment path, or the reason.
RenameResult rename_own_file(const QString& path, const QString& new_name);

// The records whose stored folder is one of the given folder paths, or is
// named by a bare first path part that is the record's id (the oldest
// layout): record id -> its sheet id (NULL without one).
std::map<qint64, Value> fetch_dir_owners(const QStringList& dirs);

class DataStore {
public:
    virtual ~DataStore() = default;

    virtual bool is_remote() const = 0;
    virtual QString root() const = 0;
    // The identity of the master's ledger as its service gave it at the last
    // login (ledger_mark.h): a sub-account keeps its calculator states under
    // it. None for a local store and for a master that names none.
    virtual std::optional<QString> master_ledger() const { return std::nullopt; }

    virtual std::vector<SheetRow> fetch_sheets() = 0;
    virtual qint64 create_sheet(const QString& name) = 0;
    virtual void rename_sheet(qint64 sheet_id, const QString& name) = 0;
    virtual void delete_sheet(qint64 sheet_id) = 0;
    virtual void reorder_sheets(const std::vector<qint64>& sheet_ids) = 0;
    virtual RecordsFetch fetch_records(std::optional<qint64> sheet_id) = 0;
    virtual std::vector<SearchRow> search_records(const QString& keyword, std::optional<qint64> sheet_id = std::nullopt) = 0;
    // states: the new record's calculator states, stored with it by a master's
    // ledger (a remote store keeps none: a sub-account keeps its own).
    virtual InsertResult insert_row(const std::vector<Value>& values, std::optional<qint64> sheet_id,
                                    DirNames* dir_names = nullptr, const CalcStateRows* states = nullptr) = 0;
    virtual Value update_row(qint64 row_id, const QString& key, const Value& value, DirNames* dir_names = nullptr) = 0;
    virtual RenameDirResult rename_record_dir(qint64 row_id, DirNames* dir_names = nullptr) = 0;
    virtual Value update_profit(qint64 row_id, const Value& customer_settle, const Value& channel_settle,
                                const Value& other_fee, DirNames* dir_names = nullptr) = 0;
    // change: which line the caller added or removed, where it knows; the
    // calculator states follow it (a remote store's master tells from the lines).
    virtual std::optional<DerivedColumns> set_lines(qint64 row_id, const std::vector<OrderLine>& lines,
                                                    DirNames* dir_names = nullptr, const LineChange* change = nullptr) = 0;
    virtual void delete_row(qint64 row_id) = 0;
    // The row and its folders together (a master removes its own on its side):
    // the folders left on this computer's disk.
    virtual QStringList delete_record(qint64 row_id, DirNames* dir_names = nullptr)
    {
        (void)dir_names;
        delete_row(row_id);
        return {};
    }
    // For a merge: the row goes, every folder stays. A local store removes rows only anyway.
    virtual void delete_row_keep_dirs(qint64 row_id) { delete_row(row_id); }
    virtual void sync_sheet_info(std::optional<qint64> sheet_id) = 0;
    virtual void reorder_rows(const std::vector<qint64>& row_ids) = 0;
    virtual void set_row_colors(const std::vector<qint64>& row_ids, const std::optional<QString>& color,
                                DirNames* dir_names = nullptr) = 0;
    virtual std::map<qint64, CellColorMap> set_cell_colors(const std::vector<std::pair<qint64, QString>>& cells,
                                                           const std::optional<QString>& color) = 0;
    virtual int move_to_sheet(const std::vector<qint64>& row_ids, qint64 sheet_id) = 0;
    virtual void set_attach_dir(qint64 row_id, const QString& folder) = 0;
    virtual QString local_path(const QString& rel) = 0;
    virtual QStringList prefetch(const AttachmentList& entries) = 0;
    virtual UploadedFiles upload_files(qint64 row_id, const QStringList& local_files, const QString& target_dir = QString()) = 0;
    virtual std::optional<QString> write_note(qint64 row_id, const QString& text, const QString& target_dir = QString()) = 0;
    virtual bool remove_file(const QString& rel) = 0;
    virtual RenameResult rename_file(const QString& rel, const QString& new_name) = 0;

    // Ends a sub-account's login on the master; nothing for a local store.
    virtual void close() { }
};

class LocalStore : public DataStore {
public:
    // Without a root, the current account's own root is looked up at every use.
    explicit LocalStore(const QString& root = QString());

    bool is_remote() const override { return false; }
    QString root() const override;

    std::vector<SheetRow> fetch_sheets() override;
    qint64 create_sheet(const QString& name) override;
    void rename_sheet(qint64 sheet_id, const QString& name) override;
    void delete_sheet(qint64 sheet_id) override;
    void reorder_sheets(const std::vector<qint64>& sheet_ids) override;
    RecordsFetch fetch_records(std::optional<qint64> sheet_id) override;
    std::vector<SearchRow> search_records(const QString& keyword, std::optional<qint64> sheet_id = std::nullopt) override;
    InsertResult insert_row(const std::vector<Value>& values, std::optional<qint64> sheet_id,
                            DirNames* dir_names = nullptr, const CalcStateRows* states = nullptr) override;
    Value update_row(qint64 row_id, const QString& key, const Value& value, DirNames* dir_names = nullptr) override;
    RenameDirResult rename_record_dir(qint64 row_id, DirNames* dir_names = nullptr) override;
    Value update_profit(qint64 row_id, const Value& customer_settle, const Value& channel_settle,
                        const Value& other_fee, DirNames* dir_names = nullptr) override;
    std::optional<DerivedColumns> set_lines(qint64 row_id, const std::vector<OrderLine>& lines,
                                            DirNames* dir_names = nullptr, const LineChange* change = nullptr) override;
    void delete_row(qint64 row_id) override;
    QStringList delete_record(qint64 row_id, DirNames* dir_names = nullptr) override;
    void sync_sheet_info(std::optional<qint64> sheet_id) override;
    void reorder_rows(const std::vector<qint64>& row_ids) override;
    void set_row_colors(const std::vector<qint64>& row_ids, const std::optional<QString>& color,
                        DirNames* dir_names = nullptr) override;
    std::map<qint64, CellColorMap> set_cell_colors(const std::vector<std::pair<qint64, QString>>& cells,
                                                   const std::optional<QString>& color) override;
    int move_to_sheet(const std::vector<qint64>& row_ids, qint64 sheet_id) override;
    void set_attach_dir(qint64 row_id, const QString& folder) override;
    QString local_path(const QString& rel) override;
    QStringList prefetch(const AttachmentList& entries) override;
    UploadedFiles upload_files(qint64 row_id, const QStringList& local_files, const QString& target_dir = QString()) override;
    std::optional<QString> write_note(qint64 row_id, const QString& text, const QString& target_dir = QString()) override;
    bool remove_file(const QString& rel) override;
    RenameResult rename_file(const QString& rel, const QString& new_name) override;

private:
    QString m_root;
};

} // namespace storage
