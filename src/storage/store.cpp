#include "storage/store.h"

#include "storage/info_file.h"
#include "storage/paths.h"

#include <QDir>
#include <QFileInfo>

#include <string>

namespace storage {

namespace {

QString clean(const QString& path) { return QDir::cleanPath(path); }

QString legacy_root() { return clean(app_file(QString::fromUtf8(LEGACY_DIR))); }

// An attachment path under the safe path rule: its place over the roots and the
// root holding it; nothing for a value that fails the rule (it is then treated
// as missing and never touched).
struct Located {
    QString path;
    std::optional<QString> base;
};

std::optional<Located> checked_locate(const QString& rel)
{
    const std::optional<QString> path = safe_locate(rel);
    if (!path)
        return std::nullopt;
    Located out { clean(*path), base_of(*path) };
    if (out.base) {
        out.base = clean(*out.base);
        if (out.path != *out.base && !is_inside(*out.base, out.path))
            return std::nullopt; // a link along the way leads out of its root
    }
    return out;
}

// The folder that files of a record go into, with the root that gates the
// writes: the caller's folder where writing there is allowed (the own root, or
// the legacy root for a folder already there), else the record's own folder
// under the own root.
struct WriteDir {
    QString root;
    QString dir;
};

WriteDir write_dir(qint64 rid, const QString& target_dir)
{
    const QString own = clean(root());
    if (!target_dir.isEmpty()) {
        const QString dir = clean(QFileInfo(target_dir).absoluteFilePath());
        if (is_inside(own, dir))
            return { own, dir };
        const QString legacy = legacy_root();
        if (is_inside(legacy, dir) && QFileInfo(dir).isDir())
            return { legacy, dir };
    }
    DirNames dir_names = fetch_attach_dirs();
    return { own, rel_to_path(record_dir(rid, dir_names), own) };
}

} // namespace

LocalStore::LocalStore(const QString& root)
    : m_root(root)
{
}

QString LocalStore::root() const
{
    return m_root.isEmpty() ? storage::root() : m_root;
}

std::vector<SheetRow> LocalStore::fetch_sheets()
{
    return storage::fetch_sheets();
}

qint64 LocalStore::create_sheet(const QString& name)
{
    StorageLock lock(storage_mutex());
    return storage::create_sheet(name);
}

void LocalStore::rename_sheet(qint64 sheet_id, const QString& name)
{
    StorageLock lock(storage_mutex());
    storage::rename_sheet(sheet_id, name);
    storage::sync_sheet_info(sheet_id);
}

void LocalStore::delete_sheet(qint64 sheet_id)
{
    StorageLock lock(storage_mutex());
    storage::delete_sheet(sheet_id);
}

void LocalStore::reorder_sheets(const std::vector<qint64>& sheet_ids)
{
    StorageLock lock(storage_mutex());
    storage::reorder_sheets(sheet_ids);
}

RecordsFetch LocalStore::fetch_records(std::optional<qint64> sheet_id)
{
    RecordsFetch out;
    out.rows = fetch_all(sheet_id);
    out.dirs = fetch_attach_dirs();
    out.cell_colors = fetch_cell_colors(sheet_id);
    out.lines = fetch_lines(sheet_id);
    return out;
}

std::vector<SearchRow> LocalStore::search_records(const QString& keyword, std::optional<qint64> sheet_id)
{
    return storage::search_records(keyword, sheet_id);
}

InsertResult LocalStore::insert_row(const std::vector<Value>& values, std::optional<qint64> sheet_id, DirNames* dir_names)
{
    StorageLock lock(storage_mutex());
    InsertResult out;
    out.id = storage::insert_row(values, sheet_id);
    out.attachment = sync_info_file(out.id, dir_names).value_or(Value());
    return out;
}

Value LocalStore::update_row(qint64 row_id, const QString& key, const Value& value, DirNames* dir_names)
{
    StorageLock lock(storage_mutex());
    const std::string col = key.toStdString();
    storage::update_row(row_id, col, value);
    if (key == QLatin1String("attachment"))
        return Value();
    return sync_info_file(row_id, dir_names).value_or(Value());
}

RenameDirResult LocalStore::rename_record_dir(qint64 row_id, DirNames* dir_names)
{
    StorageLock lock(storage_mutex());
    DirNames fresh;
    if (!dir_names) {
        fresh = fetch_attach_dirs();
        dir_names = &fresh;
    }
    const std::optional<DirMove> moved = storage::rename_record_dir(row_id, *dir_names);
    if (!moved)
        return {};
    return { true, moved->attachment };
}

Value LocalStore::update_profit(qint64 row_id, const Value& customer_settle, const Value& channel_settle,
                                const Value& other_fee, DirNames* dir_names)
{
    StorageLock lock(storage_mutex());
    const Value profit = storage::update_profit(row_id, customer_settle, channel_settle, other_fee);
    sync_info_file(row_id, dir_names);
    return profit;
}

std::optional<DerivedColumns> LocalStore::set_lines(qint64 row_id, const std::vector<OrderLine>& lines, DirNames* dir_names)
{
    StorageLock lock(storage_mutex());
    const std::optional<DerivedColumns> derived = storage::set_lines(row_id, lines);
    if (derived)
        sync_info_file(row_id, dir_names);
    return derived;
}

void LocalStore::delete_row(qint64 row_id)
{
    StorageLock lock(storage_mutex());
    storage::delete_row(row_id);
}

void LocalStore::sync_sheet_info(std::optional<qint64> sheet_id)
{
    storage::sync_sheet_info(sheet_id);
}

void LocalStore::reorder_rows(const std::vector<qint64>& row_ids)
{
    if (row_ids.empty())
        return;
    StorageLock lock(storage_mutex());
    reorder(row_ids);
    storage::sync_sheet_info(fetch_sheet_of(row_ids.front()));
}

void LocalStore::set_row_colors(const std::vector<qint64>& row_ids, const std::optional<QString>& color, DirNames* dir_names)
{
    if (row_ids.empty())
        return;
    StorageLock lock(storage_mutex());
    storage::set_row_colors(row_ids, color);
    DirNames fresh;
    if (!dir_names) {
        fresh = fetch_attach_dirs();
        dir_names = &fresh;
    }
    for (const qint64 rid : row_ids)
        sync_info_file(rid, dir_names);
}

std::map<qint64, CellColorMap> LocalStore::set_cell_colors(const std::vector<std::pair<qint64, QString>>& cells,
                                                           const std::optional<QString>& color)
{
    StorageLock lock(storage_mutex());
    return storage::set_cell_colors(cells, color);
}

int LocalStore::move_to_sheet(const std::vector<qint64>& row_ids, qint64 sheet_id)
{
    StorageLock lock(storage_mutex());
    const std::optional<qint64> source = row_ids.empty() ? std::nullopt : fetch_sheet_of(row_ids.front());
    const int moved = storage::move_to_sheet(row_ids, sheet_id);
    if (source && *source != sheet_id)
        storage::sync_sheet_info(source);
    storage::sync_sheet_info(sheet_id);
    return moved;
}

void LocalStore::set_attach_dir(qint64 row_id, const QString& folder)
{
    StorageLock lock(storage_mutex());
    storage::set_attach_dir(row_id, folder);
}

QString LocalStore::local_path(const QString& rel)
{
    if (rel.trimmed().isEmpty())
        return locate(rel);
    const std::optional<Located> found = checked_locate(rel);
    return found ? found->path : QString();
}

QStringList LocalStore::prefetch(const AttachmentList& entries)
{
    QStringList missing;
    for (const AttachmentEntry& entry : entries) {
        if (entry.kind == QLatin1String(KIND_TXT))
            continue;
        const std::optional<Located> found = checked_locate(entry.value);
        if (!found || !QFileInfo::exists(found->path))
            missing << entry.value;
    }
    return missing;
}

UploadedFiles LocalStore::upload_files(qint64 row_id, const QStringList& local_files, const QString& target_dir)
{
    StorageLock lock(storage_mutex());
    const WriteDir target = write_dir(row_id, target_dir);
    UploadedFiles out;
    for (const auto& [kind, path] : import_files(target.root, target.dir, local_files))
        out.emplace_back(kind, rel_of(path));
    return out;
}

std::optional<QString> LocalStore::write_note(qint64 row_id, const QString& text, const QString& target_dir)
{
    StorageLock lock(storage_mutex());
    const WriteDir target = write_dir(row_id, target_dir);
    const std::optional<QString> path = write_note_file(target.root, target.dir, text);
    if (!path)
        return std::nullopt;
    return rel_of(*path);
}

bool LocalStore::remove_file(const QString& rel)
{
    StorageLock lock(storage_mutex());
    const std::optional<Located> found = checked_locate(rel);
    // A value outside every root (or failing the safe path rule) names nothing
    // of ours: the entry may go, the disk stays as it is.
    if (!found || !found->base || found->path == *found->base)
        return true;
    const QString own = clean(storage::root());
    if (*found->base != own)
        return false;
    if (!remove_entry_file(own, found->path))
        return false;
    const QString folder = QFileInfo(found->path).path();
    drop_dir_if_empty(own, folder);
    drop_dir_if_empty(own, QFileInfo(folder).path());
    return true;
}

RenameResult LocalStore::rename_file(const QString& rel, const QString& new_name)
{
    StorageLock lock(storage_mutex());
    const std::optional<Located> found = checked_locate(rel);
    const QString own = clean(storage::root());
    if (!found || !found->base || *found->base != own || found->path == own)
        return { std::nullopt, QStringLiteral("这个资料不在本机资料夹里，改不了名") };
    if (QFileInfo(found->path).fileName() == QString::fromUtf8(INFO_FILE))
        return { std::nullopt, QStringLiteral("「记录信息.txt」是程序自动生成的记录快照，名字不能改") };
    const RenameResult renamed = rename_entry_file(own, found->path, new_name);
    if (!renamed.path)
        return renamed;
    return { rel_of(*renamed.path), QString() };
}

} // namespace storage
