#include "storage/files.h"

#include "platform/rename.h"
#include "storage/paths.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <mutex>

namespace storage {

namespace {

// The current account and its root's folder name, set at login.
struct AccountState {
    std::mutex mutex;
    QString account;
    std::optional<QString> root_name;
};

AccountState& state()
{
    static AccountState s;
    return s;
}

QString legacy_root()
{
    return app_file(QString::fromUtf8(LEGACY_DIR));
}

bool occupied(const QString& path)
{
    const QFileInfo fi(path);
    return fi.exists() || fi.isSymLink();
}

bool is_real_dir(const QString& path)
{
    const QFileInfo fi(path);
    return fi.isDir() && !fi.isSymLink();
}

QString parent_of(const QString& path)
{
    return QFileInfo(path).path();
}

QString id_text(qint64 rid)
{
    return QString::number(rid);
}

QString stored_dir(const DirNames& dir_names, qint64 rid)
{
    const auto it = dir_names.find(rid);
    return it == dir_names.end() ? QString() : it->second;
}

QSet<QString> paths_of_others(const DirNames& dir_names, qint64 rid)
{
    QSet<QString> out;
    for (const auto& [id, path] : dir_names)
        if (id != rid && !path.isEmpty())
            out.insert(path);
    return out;
}

std::vector<Value> fields_of(const RecordRow& row)
{
    return std::vector<Value>(row.begin() + field_pos(0), row.begin() + field_pos(FIELD_COUNT));
}

const Value& attachment_of(const RecordRow& row)
{
    static const int index = column_index(std::string_view("attachment"));
    return row[std::size_t(field_pos(index))];
}

// The folder of a record path when it is an existing folder in some root.
std::optional<QString> existing_folder(const QString& rel)
{
    const auto path = safe_locate(rel);
    if (path && QFileInfo(*path).isDir())
        return path;
    return std::nullopt;
}

// Moves a record folder inside the own root and the ledger along with it: the
// attachment entries, then attach_dir. A ledger failure puts the folder back
// before it propagates, so folder and ledger never disagree.
std::optional<Value> move_record_folder(qint64 rid, const QString& own, const QString& from, const QString& to,
                                        const QString& old_rel, const QString& new_rel, const Value& old_attachment)
{
    if (!is_inside(own, from) || !is_inside(own, to) || occupied(to))
        return std::nullopt;
    const QString month_dir = parent_of(to);
    const bool month_was_there = occupied(month_dir);
    QDir().mkpath(month_dir);
    if (platform::rename_no_replace(from, to) != platform::RenameResult::Done) {
        if (!month_was_there)
            drop_dir_if_empty(own, month_dir);
        return std::nullopt;
    }
    const AttachmentList entries = parse_attachments(old_attachment);
    const AttachmentList moved = rebase_entries(entries, old_rel, new_rel);
    const Value attachment = dump_attachments(moved);
    const bool entries_changed = moved != entries;
    try {
        if (entries_changed)
            update_row(rid, "attachment", attachment);
        set_attach_dir(rid, new_rel);
    } catch (...) {
        platform::rename_no_replace(to, from);
        if (entries_changed) {
            try {
                update_row(rid, "attachment", old_attachment);
            } catch (...) {
                // The first failure is the one the caller hears about.
            }
        }
        throw;
    }
    drop_dir_if_empty(own, parent_of(from));
    return attachment;
}

} // namespace

bool is_folder_col(const QString& key)
{
    return std::any_of(FOLDER_COLS.begin(), FOLDER_COLS.end(),
                       [&](const char* col) { return key == QLatin1String(col); });
}

// ---- roots and paths

QString clean_account(const QString& account)
{
    const QString part = shorten_name(clean_name_part(account), ACCOUNT_PART_MAX);
    return part.isEmpty() ? QString::fromUtf8(UNNAMED_ACCOUNT) : part;
}

QString dir_name(const QString& account)
{
    return clean_account(account) + QString::fromUtf8(DIR_SUFFIX);
}

QString set_account(const QString& name)
{
    StorageLock lock(storage_mutex());
    const QString account = name.trimmed();
    {
        AccountState& s = state();
        std::lock_guard guard(s.mutex);
        s.account = account;
        s.root_name = account.isEmpty() ? std::nullopt : std::optional<QString>(dir_name(account));
    }
    const QString current = root();
    if (!account.isEmpty())
        QDir().mkpath(current); // a root that cannot be made is simply missing
    return current;
}

QString root()
{
    AccountState& s = state();
    std::lock_guard guard(s.mutex);
    return app_file(s.root_name.value_or(QString::fromUtf8(LEGACY_DIR)));
}

QString account_name()
{
    AccountState& s = state();
    std::lock_guard guard(s.mutex);
    return s.account;
}

QStringList account_roots()
{
    const QString own = root();
    QStringList roots { own };
    // Other roots are read only; a link posing as one could expose any folder.
    QStringList others = QDir(APP_DIR()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden,
                                                  QDir::NoSort);
    std::sort(others.begin(), others.end());
    for (const QString& name : others) {
        const QString path = app_file(name);
        if (name.endsWith(QString::fromUtf8(DIR_SUFFIX)) && path != own)
            roots << path;
    }
    const QString legacy = legacy_root();
    if (legacy != own && is_real_dir(legacy))
        roots << legacy;
    return roots;
}

QString locate(const QString& rel)
{
    QString path = rel;
    path.replace(u'\\', u'/');
    path = path.trimmed();
    while (path.startsWith(u'/'))
        path.remove(0, 1);
    while (path.endsWith(u'/'))
        path.chop(1);
    const QStringList roots = account_roots();
    if (path.isEmpty())
        return roots.first();
    for (const QString& r : roots) {
        const QString candidate = r + u'/' + path;
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return roots.first() + u'/' + path;
}

std::optional<QString> base_of(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    for (const QString& r : account_roots())
        if (clean == r || lexically_inside(r, path))
            return r;
    return std::nullopt;
}

QString rel_of(const QString& path)
{
    const QString own = root();
    if (!QDir::isAbsolutePath(path))
        return path_to_rel(path, own);
    if (const auto real = real_path(path)) {
        for (const QString& r : account_roots()) {
            const auto real_root = real_path(r);
            if (real_root && lexically_inside(*real_root, *real))
                return path_to_rel(*real, *real_root);
        }
    }
    return path_to_rel(path, own);
}

std::optional<QString> safe_locate(const QString& rel)
{
    const QStringList roots = account_roots();
    for (const QString& r : roots) {
        const auto path = safe_rel(r, rel);
        if (!path)
            continue;
        if (QFileInfo::exists(*path))
            return path;
    }
    return safe_rel(roots.first(), rel);
}

std::optional<QString> write_locate(const QString& rel)
{
    const QString own = root();
    const QString legacy = legacy_root();
    if (const auto path = safe_rel(own, rel); path && QFileInfo::exists(*path))
        return path;
    if (legacy != own && is_real_dir(legacy))
        if (const auto path = safe_rel(legacy, rel); path && QFileInfo::exists(*path))
            return path;
    return safe_rel(own, rel);
}

std::optional<QString> migrate_legacy(const QString& account)
{
    StorageLock lock(storage_mutex());
    const QString name = account.trimmed();
    if (name.isEmpty())
        return std::nullopt;
    const QString legacy = legacy_root();
    const QString target_name = dir_name(name);
    // Never merged: the legacy root is only ever renamed as a whole.
    if (!is_real_dir(legacy) || occupied(app_file(target_name)))
        return std::nullopt;
    if (platform::rename_no_replace(legacy, app_file(target_name)) != platform::RenameResult::Done)
        return std::nullopt;
    AccountState& s = state();
    std::lock_guard guard(s.mutex);
    if (s.account == name)
        s.root_name = target_name;
    return target_name;
}

// ---- record folders

DirRel dir_rel_from(const std::vector<Value>& values)
{
    auto field = [&](const char* key) {
        const int index = column_index(std::string_view(key));
        return index >= 0 && std::size_t(index) < values.size() ? values[std::size_t(index)] : Value();
    };
    std::vector<Value> parts;
    parts.reserve(FOLDER_COLS.size());
    for (const char* key : FOLDER_COLS)
        parts.push_back(field(key));
    return { month_part(field("record_date")), folder_name_from(parts) };
}

QString unique_rel(const QString& month, const QString& base, const QSet<QString>& taken, const QString& ignore)
{
    const QStringList roots = account_roots();
    for (int n = 1; n < INT_MAX; ++n) {
        const QString name = n == 1 ? base : base + u'-' + QString::number(n);
        const QString candidate = month.isEmpty() ? name : month + u'/' + name;
        if (candidate == ignore)
            return candidate;
        if (taken.contains(candidate))
            continue;
        const bool on_disk = std::any_of(roots.begin(), roots.end(),
                                         [&](const QString& r) { return occupied(r + u'/' + candidate); });
        if (!on_disk)
            return candidate;
    }
    return month.isEmpty() ? base : month + u'/' + base;
}

QString record_dir(qint64 rid, DirNames& dir_names)
{
    StorageLock lock(storage_mutex());
    const QString stored = stored_dir(dir_names, rid);
    if (!stored.isEmpty()) {
        if (existing_folder(stored))
            return stored;
    } else if (existing_folder(id_text(rid))) {
        return id_text(rid);
    }
    const auto row = fetch_row(rid);
    if (!row)
        return stored.isEmpty() ? id_text(rid) : stored;
    const DirRel want = dir_rel_from(fields_of(*row));
    const QString rel = unique_rel(want.month, want.name, paths_of_others(dir_names, rid), stored);
    const QString own = root();
    const QString path = own + u'/' + rel;
    if (!is_inside(own, path) || !QDir().mkpath(path))
        return rel;
    set_attach_dir(rid, rel);
    dir_names[rid] = rel;
    return rel;
}

std::optional<DirMove> rename_record_dir(qint64 rid, DirNames& dir_names)
{
    StorageLock lock(storage_mutex());
    const auto row = fetch_row(rid);
    if (!row)
        return std::nullopt;
    const QString stored = stored_dir(dir_names, rid);
    const QString current = stored.isEmpty() ? id_text(rid) : stored;
    const auto current_path = existing_folder(current);
    if (!current_path)
        return std::nullopt;
    const QString own = root();
    // Folders in another account's root or in the legacy root are never moved.
    if (base_of(*current_path) != own || !is_inside(own, *current_path))
        return std::nullopt;

    const DirRel want = dir_rel_from(fields_of(*row));
    const QString wanted = unique_rel(want.month, want.name, paths_of_others(dir_names, rid), current);
    if (wanted == current) {
        if (stored != current) {
            set_attach_dir(rid, current);
            dir_names[rid] = current;
        }
        return std::nullopt;
    }
    const auto attachment = move_record_folder(rid, own, *current_path, own + u'/' + wanted, current, wanted,
                                               attachment_of(*row));
    if (!attachment)
        return std::nullopt;
    dir_names[rid] = wanted;
    return DirMove { current, wanted, *attachment };
}

QStringList remove_record_dir(qint64 rid, DirNames& dir_names)
{
    StorageLock lock(storage_mutex());
    const QSet<QString> others = paths_of_others(dir_names, rid);
    QStringList candidates;
    auto add = [&](const QString& rel) {
        // A folder that another record stores is that record's, whatever this one says.
        if (!rel.isEmpty() && !others.contains(rel) && !candidates.contains(rel))
            candidates << rel;
    };
    add(stored_dir(dir_names, rid));
    add(id_text(rid));
    if (const auto row = fetch_row(rid)) {
        const DirRel want = dir_rel_from(fields_of(*row));
        add(want.month + u'/' + want.name);
    }

    const QString own = root();
    QStringList left;
    for (const QString& rel : candidates) {
        const auto path = existing_folder(rel);
        if (!path)
            continue;
        if (base_of(*path) != own || !remove_dir(own, *path)) {
            left << *path;
            continue;
        }
        drop_dir_if_empty(own, parent_of(*path));
    }
    return left;
}

void migrate_attach_dirs()
{
    StorageLock lock(storage_mutex());
    if (!QFileInfo(APP_DIR()).isDir())
        return;
    DirNames dirs = fetch_attach_dirs();
    QSet<QString> taken;
    for (const auto& [id, path] : dirs)
        taken.insert(path);
    const QString own = root();

    for (const RecordRow& row : fetch_all()) {
        const qint64 rid = row[ROW_ID_IDX].as_int();
        const Value& stored_value = attachment_of(row);
        AttachmentList entries = parse_attachments(stored_value);
        for (AttachmentEntry& entry : entries)
            if (entry.kind != QLatin1String(KIND_TXT))
                entry.value = rel_of(entry.value);
        Value attachment = dump_attachments(entries);
        if (!(attachment == stored_value))
            update_row(rid, "attachment", attachment);

        const DirRel want = dir_rel_from(fields_of(row));
        const QString stored = stored_dir(dirs, rid);
        if (!stored.isEmpty() && rel_ok(stored, want.month, want.name))
            continue;
        const QString source = stored.isEmpty() ? id_text(rid) : stored;
        const auto source_path = safe_rel(own, source);
        if (!source_path || !QFileInfo(*source_path).isDir())
            continue;
        const QString target = unique_rel(want.month, want.name, taken, source);
        if (target == source)
            continue;
        if (!move_record_folder(rid, own, *source_path, own + u'/' + target, source, target, attachment))
            continue; // nothing merged or deleted; the next start tries again
        taken.remove(source);
        taken.insert(target);
        dirs[rid] = target;
    }
}

} // namespace storage
