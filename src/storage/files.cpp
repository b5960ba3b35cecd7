#include "storage/files.h"

#include "platform/fd.h"
#include "platform/rename.h"
#include "storage/attach_dirs.h"
#include "storage/columns.h"
#include "storage/db_sql.h"
#include "storage/folder_walk.h"
#include "storage/info_file.h"
#include "storage/ledger_file.h"
#include "storage/paths.h"
#include "storage/records.h"
#include "storage/run_log.h"
#include "storage/schema.h"
#include "storage/work_share.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <climits>
#include <mutex>
#include <optional>
#include <set>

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

thread_local RootsPass* t_roots_pass = nullptr;

QString legacy_root()
{
    return app_file(QString::fromUtf8(LEGACY_DIR));
}

// Something is there, a dangling link included.
bool occupied(const QString& path)
{
    return entry_exists(path);
}

bool is_real_dir(const QString& path)
{
    const QFileInfo fi(path);
    return fi.isDir() && !fi.isSymLink();
}

// The folder and, when missing, its parent: the one step a new record folder
// usually needs, without a look at every folder above it.
bool make_dir(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // A pass puts the folders it made on the disk with its files.
    const auto made = [](const QString& parent) {
        if (platform::DurablePass::collecting())
            platform::sync_dir(parent);
        return true;
    };
    if (::mkdir(name.constData(), 0777) == 0)
        return made(QFileInfo(path).path());
    if (errno == ENOENT) {
        if (!QDir().mkpath(path))
            return false;
        const QString month = QFileInfo(path).path();
        note_plain_dir(month);
        made(month);
        return made(QFileInfo(month).path());
    }
    return errno == EEXIST && is_real_dir(path);
}

QString parent_of(const QString& path)
{
    return QFileInfo(path).path();
}

QString id_text(qint64 rid)
{
    return QString::number(rid);
}

// The folder value stored for the record as it is, whatever it holds; see
// usable_folder_value.
QString folder_value(const DirNames& dir_names, qint64 rid)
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
    return row[std::size_t(field_pos(COL_ATTACHMENT))];
}

} // namespace

bool record_rel_shape(const QString& rel)
{
    const qsizetype slash = rel.indexOf(u'/');
    if (slash < 0 || rel.indexOf(u'/', slash + 1) >= 0)
        return false;
    for (const QStringView part : { QStringView(rel).left(slash), QStringView(rel).mid(slash + 1) }) {
        if (part.isEmpty() || part == u"." || part == u".." || part != part.trimmed() || part.contains(u'\\')
            || part.contains(u':'))
            return false;
    }
    return true;
}

QString clean_path_text(const QString& rel)
{
    QStringList parts;
    for (const QString& piece : QString(rel).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts))
        if (piece != QLatin1String("."))
            parts << piece.trimmed();
    return parts.join(u'/');
}

namespace {

// folder_value when it can name this record's folder: a record folder path,
// or the bare id of the oldest layout. Any other value counts as no folder:
// nothing is made, moved, renamed or deleted through it.
QString usable_folder_value(const DirNames& dir_names, qint64 rid)
{
    const QString stored = folder_value(dir_names, rid);
    return stored == id_text(rid) || is_record_rel(stored) ? stored : QString();
}

// The first free or adoptable name for a record folder, like unique_rel; a name
// taken on disk is adopted when it is a plain folder of the own root that no
// record stores, holding nobody else's folder and either a snapshot naming the
// record or nothing at all: what a run killed between making or moving a
// folder and storing it leaves.
struct Pick {
    QString rel;
    bool adopted = false;
};

Pick pick_folder(const RecordRow& row, const DirRel& want, const QString& own_value, const QString& ignore,
                 const StoredFolders& use, bool adopt_only)
{
    const QStringList roots = account_roots();
    const QString own = roots.first();
    // An empty folder (made just before a kill, before its snapshot) is taken
    // only when no folder with a snapshot naming the record comes first.
    std::optional<QString> empty;
    for (int n = 1; n < INT_MAX; ++n) {
        const QString name = n == 1 ? want.name : want.name + u'-' + QString::number(n);
        const QString candidate = want.month.isEmpty() ? name : want.month + u'/' + name;
        if (candidate == ignore) {
            if (adopt_only)
                continue;
            return { empty.value_or(candidate), empty.has_value() };
        }
        if (use.another_stores(candidate, own_value))
            continue;
        const bool on_disk = std::any_of(roots.begin(), roots.end(),
                                         [&](const QString& r) { return occupied(r + u'/' + candidate); });
        if (!on_disk) {
            if (empty)
                return { *empty, true };
            return { adopt_only ? QString() : candidate, false };
        }
        const QString path = own + u'/' + candidate;
        if (!is_real_dir(path) || !is_inside(own, path) || use.another_stores_within(candidate, QString()))
            continue;
        if (snapshot_names(path, row))
            return { candidate, true };
        if (!empty && QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            empty = candidate;
    }
    return {};
}

// Takes over a folder found by pick_folder: the entries follow from the folder
// the record had, folder and entries stored in one commit.
void adopt_folder(qint64 rid, RecordRow& row, const QString& from, const QString& to, DirNames& dir_names,
                  RecordWrites* writes)
{
    const Value old_attachment = attachment_of(row);
    const Value attachment = dump_attachments(rebase_entries(parse_attachments(old_attachment), from, to));
    row[std::size_t(field_pos(COL_ATTACHMENT))] = attachment;
    if (writes) {
        writes->set_attach_dir(rid, to);
        if (!(attachment == old_attachment))
            writes->set_attachment(rid, attachment);
    } else if (attachment == old_attachment) {
        set_attach_dir(rid, to);
    } else {
        set_attach_dir(rid, to, attachment);
    }
    dir_names[rid] = to;
}

// Moves a record folder inside the own root and the ledger along with it: the
// attachment entries and attach_dir in one commit. The folder first holds a
// snapshot naming the record, so a kill between the rename and that commit
// leaves a folder the next start adopts; a ledger failure puts the folder back
// before it propagates. With writes given (a pass over many records), the
// ledger writes wait in the pass's batch, and the pass makes its moves
// durable before the batch's commit; a failed commit leaves what a kill leaves.
std::optional<Value> move_record_folder(qint64 rid, const QString& own, const QString& from, const QString& to,
                                        const QString& old_rel, const QString& new_rel, DirNames& dir_names,
                                        RecordWrites* writes = nullptr)
{
    if (!is_inside(own, from) || !is_inside(own, to) || occupied(to))
        return std::nullopt;
    auto row = fetch_row(rid);
    if (!row)
        return std::nullopt;
    if (!snapshot_names(from, *row)) {
        // A record without content gets no snapshot; its folder still moves.
        // The write commits what it wrote at once, so even inside a pass it
        // waits for its own syncs first.
        const platform::DurablePass::OwnSyncs own_syncs;
        sync_info_file(rid, &dir_names);
        row = fetch_row(rid);
        if (!row)
            return std::nullopt;
    }
    const Value& old_attachment = attachment_of(*row);
    const QString month_dir = parent_of(to);
    const bool month_was_there = occupied(month_dir);
    QDir().mkpath(month_dir);
    if (platform::rename_no_replace(from, to) != platform::RenameResult::Done) {
        if (!month_was_there)
            drop_dir_if_empty(own, month_dir);
        return std::nullopt;
    }
    // The move is on the disk before the ledger records it (in a pass, before
    // the pass's commit); one that does not get there is taken back.
    bool synced = platform::sync_dir(month_dir);
    if (parent_of(from) != month_dir)
        synced = platform::sync_dir(parent_of(from)) && synced;
    if (!month_was_there)
        synced = platform::sync_dir(parent_of(month_dir)) && synced;
    if (!synced) {
        platform::rename_no_replace(to, from);
        if (!month_was_there)
            drop_dir_if_empty(own, month_dir);
        return std::nullopt;
    }
    const Value attachment = dump_attachments(rebase_entries(parse_attachments(old_attachment), old_rel, new_rel));
    if (writes) {
        writes->set_attach_dir(rid, new_rel);
        writes->set_attachment(rid, attachment);
        drop_dir_if_empty(own, parent_of(from));
        return attachment;
    }
    try {
        set_attach_dir(rid, new_rel, attachment);
    } catch (...) {
        platform::rename_no_replace(to, from);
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
    if (t_roots_pass)
        return t_roots_pass->roots().first();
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

namespace {

QStringList read_roots()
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

} // namespace

RootsPass::RootsPass(bool listings)
    : m_outer(t_roots_pass)
    , m_roots(read_roots())
{
    if (listings)
        m_memo.keep_listings();
    t_roots_pass = this;
}

RootsPass::~RootsPass()
{
    t_roots_pass = m_outer;
}

QStringList account_roots()
{
    return t_roots_pass ? t_roots_pass->roots() : read_roots();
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

std::optional<QString> safe_existing(const QString& rel)
{
    for (const QString& r : account_roots()) {
        // Only a path that is there is worth the full check.
        if (!occupied(QDir::cleanPath(r + u'/' + QString(rel).replace(u'\\', u'/').trimmed())))
            continue;
        const auto path = safe_rel(r, rel);
        if (path && QFileInfo::exists(*path))
            return path;
    }
    return std::nullopt;
}

std::optional<QString> safe_existing_dir(const QString& rel)
{
    const auto path = safe_existing(rel);
    if (path && QFileInfo(*path).isDir())
        return path;
    return std::nullopt;
}

std::optional<QString> safe_locate(const QString& rel)
{
    if (auto found = safe_existing(rel))
        return found;
    return safe_rel(root(), rel);
}

std::optional<QString> safe_locate_for_write(const QString& rel)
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
    platform::sync_dir(APP_DIR());
    AccountState& s = state();
    std::lock_guard guard(s.mutex);
    if (s.account == name)
        s.root_name = target_name;
    return target_name;
}

// ---- folders the ledger stores

StoredFolders::StoredFolders(const DirNames& dir_names)
{
    m_within.reserve(qsizetype(dir_names.size()) + 64);
    m_exact.reserve(qsizetype(dir_names.size()));
    for (const auto& [id, path] : dir_names)
        add(path);
}

void StoredFolders::count(const QString& path, int step)
{
    const QString clean = clean_path_text(path);
    if (clean.isEmpty())
        return;
    for (qsizetype at = clean.indexOf(u'/'); at >= 0; at = clean.indexOf(u'/', at + 1))
        m_within[clean.left(at)] += step;
    m_within[clean] += step;
    m_exact[clean] += step;
}

int StoredFolders::others(const QHash<QString, int>& counts, const QString& rel, const QString& own, bool within)
{
    const QString folder = clean_path_text(rel);
    int n = counts.value(folder);
    const QString mine = clean_path_text(own);
    if (!mine.isEmpty() && (mine == folder || (within && mine.startsWith(folder + u'/'))))
        --n;
    return n;
}

QString folder_leaf(const QString& rel)
{
    const QString clean = clean_path_text(rel);
    return clean.mid(clean.lastIndexOf(u'/') + 1);
}

DirNames folder_map_for(const std::vector<qint64>& row_ids)
{
    return db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Statement st(db, "SELECT attach_dir FROM records WHERE id = ?");
        DirNames own;
        for (const qint64 rid : row_ids) {
            st.bind(1, int64_t(rid));
            if (st.executeStep()) {
                if (const QString rel = column_value(st.getColumn(0)).to_text(); !rel.isEmpty())
                    own[rid] = rel;
            }
            st.reset();
        }
        return own;
    });
}

DirNames folders_near(qint64 rid, const DirNames& dir_names, const QStringList& names)
{
    // A stored value that cleans to a path, or to a path inside it, holds that
    // path's last component as it is: the search misses nothing it must find.
    QStringList needles;
    bool every = names.isEmpty();
    for (const QString& name : names) {
        every = every || name.isEmpty();
        if (!needles.contains(name))
            needles << name;
    }
    DirNames out = db_call([&] {
        std::string sql = "SELECT id, attach_dir FROM records WHERE attach_dir IS NOT NULL AND attach_dir <> ''";
        if (!every) {
            sql += " AND (";
            for (qsizetype i = 0; i < needles.size(); ++i)
                sql += (i ? " OR instr(attach_dir, ?" : "instr(attach_dir, ?") + std::to_string(i + 1) + ") > 0";
            sql += ")";
        }
        SQLite::Database db = get_conn();
        SQLite::Statement st(db, sql);
        if (!every)
            for (qsizetype i = 0; i < needles.size(); ++i)
                st.bind(int(i + 1), needles[i].toStdString());
        DirNames found;
        while (st.executeStep())
            found[st.getColumn(0).getInt64()] = column_value(st.getColumn(1)).to_text();
        return found;
    });
    out.erase(rid);
    if (const auto mine = dir_names.find(rid); mine != dir_names.end())
        out[rid] = mine->second;
    return out;
}

// ---- record folders

DirRel dir_rel_from(std::span<const Value> values)
{
    static const auto indices = [] {
        std::array<int, FOLDER_COLS.size()> out {};
        for (std::size_t i = 0; i < FOLDER_COLS.size(); ++i)
            out[i] = column_index(std::string_view(FOLDER_COLS[i]));
        return out;
    }();
    static const int date = column_index(std::string_view("record_date"));
    static const Value none;
    const auto field_at = [&](int index) -> const Value* {
        return index >= 0 && std::size_t(index) < values.size() ? &values[std::size_t(index)] : &none;
    };
    std::array<const Value*, FOLDER_COLS.size()> parts {};
    for (std::size_t i = 0; i < parts.size(); ++i)
        parts[i] = field_at(indices[i]);
    return { month_part(*field_at(date)), folder_name_from(parts) };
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

bool is_record_rel(const QString& rel)
{
    return is_record_rel(root(), rel);
}

bool is_record_rel(const QString& own, const QString& rel)
{
    return record_rel_shape(rel) && safe_rel(own, rel).has_value();
}

QString record_dir(qint64 rid, DirNames& dir_names)
{
    StorageLock lock(storage_mutex());
    const QString usable = usable_folder_value(dir_names, rid);
    if (!usable.isEmpty() ? safe_existing_dir(usable).has_value() : safe_existing_dir(id_text(rid)).has_value())
        return usable.isEmpty() ? id_text(rid) : usable;
    auto row = fetch_row(rid);
    if (!row) {
        const QString stored = folder_value(dir_names, rid);
        return stored.isEmpty() ? id_text(rid) : stored;
    }
    return record_dir(rid, dir_names, *row, nullptr);
}

QString record_dir(qint64 rid, DirNames& dir_names, RecordRow& row, DirPass* pass)
{
    StorageLock lock(storage_mutex());
    const QString usable = usable_folder_value(dir_names, rid);
    if (!usable.isEmpty()) {
        if (safe_existing_dir(usable))
            return usable;
    } else if (safe_existing_dir(id_text(rid))) {
        return id_text(rid);
    }
    const DirRel want = dir_rel_from(fields_of(row));
    std::optional<StoredFolders> fresh;
    const StoredFolders& use = pass ? pass->folders() : fresh.emplace(folders_near(rid, dir_names, { folder_leaf(want.name) }));
    RecordWrites* writes = pass ? &pass->writes : nullptr;
    const QString before = folder_value(dir_names, rid);
    const Pick pick = pick_folder(row, want, before, usable, use, false);
    if (pick.rel.isEmpty())
        return pick.rel;
    if (pick.adopted) {
        adopt_folder(rid, row, usable.isEmpty() ? id_text(rid) : usable, pick.rel, dir_names, writes);
    } else {
        // The folder itself is new: a link in its place would make mkdir fail,
        // so the month folder is all there is to check.
        const QString own = root();
        const QString path = own + u'/' + pick.rel;
        if (!record_rel_shape(pick.rel) || !is_inside(own, parent_of(path))
            || (!(pass && pass->make_later) && !make_dir(path)))
            return pick.rel;
        note_plain_dir(path);
        if (writes)
            writes->set_attach_dir(rid, pick.rel);
        else
            set_attach_dir(rid, pick.rel);
        dir_names[rid] = pick.rel;
        if (pass)
            pass->made = path;
    }
    if (pass) {
        pass->folders().remove(before);
        pass->folders().add(pick.rel);
    }
    return pick.rel;
}

std::optional<DirMove> rename_record_dir(qint64 rid, DirNames& dir_names)
{
    StorageLock lock(storage_mutex());
    const auto row = fetch_row(rid);
    if (!row)
        return std::nullopt;
    const QString stored = folder_value(dir_names, rid);
    const QString usable = usable_folder_value(dir_names, rid);
    if (!stored.isEmpty() && usable.isEmpty())
        return std::nullopt; // a value that names no record folder has nothing to move
    const QString current = usable.isEmpty() ? id_text(rid) : usable;
    const auto current_path = safe_existing_dir(current);
    if (!current_path)
        return std::nullopt;
    const QString own = root();
    const DirRel want = dir_rel_from(fields_of(*row));
    const DirNames near = folders_near(rid, dir_names, { folder_leaf(current), folder_leaf(want.name) });
    // Folders in another account's root or in the legacy root are never moved,
    // nor one that holds another record's folder.
    if (base_of(*current_path) != own || !is_inside(own, *current_path) || StoredFolders(near).another_stores_within(current, stored))
        return std::nullopt;

    const QString wanted = unique_rel(want.month, want.name, paths_of_others(near, rid), current);
    if (wanted == current) {
        if (stored != current) {
            set_attach_dir(rid, current);
            dir_names[rid] = current;
        }
        return std::nullopt;
    }
    const auto attachment = move_record_folder(rid, own, *current_path, own + u'/' + wanted, current, wanted, dir_names);
    if (!attachment)
        return std::nullopt;
    dir_names[rid] = wanted;
    return DirMove { current, wanted, *attachment };
}

namespace {

// A folder on its way out keeps its record's id and its own name in a name
// that the folder name rule never makes (it starts with a dot).
const QString DELETING_PREFIX = QStringLiteral(".删除中-");

QString deleting_path(const QString& path, qint64 rid)
{
    return parent_of(path) + u'/' + DELETING_PREFIX + id_text(rid) + u'-' + path.mid(path.lastIndexOf(u'/') + 1);
}

// The record and the folder name in a marked folder's name.
std::optional<std::pair<qint64, QString>> parse_deleting(const QString& leaf)
{
    if (!leaf.startsWith(DELETING_PREFIX))
        return std::nullopt;
    const qsizetype dash = leaf.indexOf(u'-', DELETING_PREFIX.size());
    if (dash < 0 || dash + 1 >= leaf.size())
        return std::nullopt;
    bool ok = false;
    const qint64 rid = QStringView(leaf).mid(DELETING_PREFIX.size(), dash - DELETING_PREFIX.size()).toLongLong(&ok);
    if (!ok || rid <= 0)
        return std::nullopt;
    return std::make_pair(rid, leaf.mid(dash + 1));
}

} // namespace

QStringList delete_record_with_dirs(qint64 rid, DirNames& dir_names)
{
    StorageLock lock(storage_mutex());
    const QString stored = folder_value(dir_names, rid);
    // The record's folders as a deleted record has them: the one it stores and
    // the oldest layout's, not one its fields would name.
    const QStringList wanted { usable_folder_value(dir_names, rid), id_text(rid) };
    QStringList leaves;
    for (const QString& rel : wanted)
        if (!rel.isEmpty())
            leaves << folder_leaf(rel);
    const DirNames near = folders_near(rid, dir_names, leaves);
    const QSet<QString> others = paths_of_others(near, rid);
    QStringList candidates;
    for (const QString& rel : wanted) {
        // A folder that another record stores is that record's, whatever this one says.
        if (!rel.isEmpty() && !others.contains(rel) && !candidates.contains(rel))
            candidates << rel;
    }

    // Each folder that goes is first renamed to a marked name, so that a kill
    // before the row goes leaves the record with its files (put back at the
    // next start) and a kill after it leaves nothing a restore brings back.
    const QString own = root();
    const StoredFolders use(near);
    QStringList left;
    std::vector<std::pair<QString, QString>> marked; // the folder, its marked name
    QStringList marked_rels; // their record folder paths
    for (const QString& rel : candidates) {
        const auto path = safe_existing_dir(rel);
        if (!path)
            continue;
        if (base_of(*path) != own) {
            left << *path;
            continue;
        }
        const QString to = deleting_path(*path, rid);
        if (use.another_stores_within(rel, stored) || QFile::encodeName(folder_leaf(to)).size() > NAME_MAX
            || platform::rename_no_replace(*path, to) != platform::RenameResult::Done) {
            left << *path;
            if (!use.another_stores(rel, stored))
                remove_info_file_at(own, *path);
            continue;
        }
        marked.emplace_back(*path, to);
        marked_rels << rel;
    }
    // The marks are on the disk before the row goes, so that no power cut
    // after the delete leaves a folder under its old name for a restore to
    // bring back; marks that do not get there are taken back, and such a
    // folder is left as one that could not be renamed.
    const platform::DurablePass::OwnSyncs own_syncs;
    std::set<QString> marked_in;
    for (const auto& [path, to] : marked)
        marked_in.insert(parent_of(to));
    bool synced = true;
    for (const QString& folder : marked_in)
        synced = platform::sync_dir(folder) && synced;
    if (!synced) {
        for (size_t i = 0; i < marked.size(); ++i) {
            const auto& [path, to] = marked[i];
            platform::rename_no_replace(to, path);
            left << path;
            if (!use.another_stores(marked_rels[int(i)], stored))
                remove_info_file_at(own, path);
        }
        marked.clear();
    }
    try {
        delete_row(rid);
    } catch (...) {
        for (const auto& [path, to] : marked)
            platform::rename_no_replace(to, path);
        throw;
    }
    for (const auto& [path, to] : marked) {
        if (!remove_dir(own, to)) {
            left << to; // the next start tries again
            continue;
        }
        drop_dir_if_empty(own, parent_of(path));
    }
    return left;
}

int finish_interrupted_deletes(const FolderWalk& walk)
{
    QStringList found;
    for (const QString& name : walk.top_names())
        if (name.startsWith(DELETING_PREFIX))
            found << name;
    for (const QString& rel : walk.dotted_folders())
        if (folder_leaf(rel).startsWith(DELETING_PREFIX))
            found << rel;
    if (found.isEmpty())
        return 0;
    StorageLock lock(storage_mutex());
    // A ledger made anew after a loss does not know yet which records it will
    // get back: every folder waits for the restore.
    const std::optional<std::set<qint64>> stored = db_call([] {
        SQLite::Database db = get_conn();
        if (db.tableExists(RESTORE_OWED_TABLE))
            return std::optional<std::set<qint64>>();
        std::set<qint64> ids;
        SQLite::Statement st(db, "SELECT id FROM records");
        while (st.executeStep())
            ids.insert(st.getColumn(0).getInt64());
        return std::optional(std::move(ids));
    });
    if (!stored)
        return 0;
    const QString own = walk.root();
    int settled = 0;
    for (const QString& rel : std::as_const(found)) {
        const QString path = own + u'/' + rel;
        const auto parsed = parse_deleting(folder_leaf(rel));
        const QFileInfo info(path);
        if (!parsed || info.isSymLink() || !info.isDir())
            continue;
        const bool done = stored->count(parsed->first)
            ? platform::rename_no_replace(path, parent_of(path) + u'/' + parsed->second) == platform::RenameResult::Done
            : remove_dir(own, path);
        if (!done) {
            log_run_error(QStringLiteral("删记录时留下的资料文件夹"), path);
            continue;
        }
        ++settled;
    }
    return settled;
}

namespace {

// The attachment list as the migration stores it: every entry but an inline
// note as an attachment path.
Value migrated_attachments(const Value& stored)
{
    AttachmentList entries = parse_attachments(stored);
    for (AttachmentEntry& entry : entries)
        if (entry.kind != QLatin1String(KIND_TXT))
            entry.value = rel_of(entry.value);
    return dump_attachments(entries);
}

// A list whose values are attachment paths already: rel_of keeps a relative
// value without backslashes as it is.
bool already_migrated(const Value& stored)
{
    if (stored.is_null())
        return true;
    return stored.is_text()
        && dumped_as_is(stored.as_text(), [](QStringView kind, QStringView value) {
               return kind == QLatin1String(KIND_TXT) || (!value.startsWith(u'/') && !value.startsWith(u':'));
           });
}

} // namespace

bool wants_migration(qint64 rid, const Value& attachment, const Value& dir, std::span<const Value> fields,
                     const FolderWalk& walk)
{
    // Passed over only when the migration would pass it over anyway: its
    // entries are attachment paths, and its folder is missing where nothing
    // could be moved, or there in the own root under the name its fields give.
    if (!already_migrated(attachment))
        return true;
    const QString stored = dir.is_null() ? QString() : dir.to_text();
    if (stored.isEmpty())
        return walk.top_names().contains(id_text(rid)); // an oldest-layout folder
    if (!record_rel_shape(stored))
        return stored == id_text(rid); // else it names no record folder: a fresh one is made when needed
    if (!walk.has_record_folder(stored))
        return true; // gone, or somewhere the listing does not reach
    const DirRel want = dir_rel_from(fields);
    return !rel_ok(stored, want.month, want.name);
}

namespace {

// Records per piece of the narrow read that one thread takes at a time.
constexpr quint64 MIGRATION_PIECE = 4096;
// Folder moves per commit of the migration: few commits, and little for the
// next start to adopt after a kill.
constexpr std::size_t MIGRATION_BATCH = 1000;

// The records the migration has to look at closely, in display order. The
// narrow read of every record is shared out by id ranges among a few
// threads, each with a connection of its own; what each finds is merged.
std::vector<qint64> records_to_migrate(const FolderWalk& walk)
{
    std::string sql = "SELECT id, COALESCE(sort_no, id), attachment, attach_dir";
    for (const char* key : FOLDER_COLS)
        sql += std::string(", ") + key;
    sql += " FROM records WHERE id BETWEEN ? AND ?";
    std::vector<int> folder_fields;
    for (const char* key : FOLDER_COLS)
        folder_fields.push_back(column_index(std::string_view(key)));

    const auto [low, high, count] = db_call([] {
        SQLite::Database db = get_conn();
        SQLite::Statement range(db, "SELECT MIN(id), MAX(id), COUNT(*) FROM records");
        range.executeStep();
        return std::make_tuple(range.getColumn(0).getInt64(), range.getColumn(1).getInt64(),
                               quint64(range.getColumn(2).getInt64()));
    });
    // Counted unsigned: ids far apart must not overflow. No more pieces than
    // the records fill, however far apart their ids lie.
    const quint64 span = quint64(high) - quint64(low);
    const quint64 pieces = std::min(span / MIGRATION_PIECE, count / MIGRATION_PIECE) + 1;
    const quint64 width = span / pieces + 1;

    using Found = std::vector<std::pair<qint64, qint64>>; // (display key, id)
    const std::size_t workers = pass_threads();
    std::vector<Found> found(workers);
    std::vector<std::optional<SQLite::Database>> conns(workers);
    share_out(pieces, workers, [&](std::size_t worker, std::size_t piece) {
        db_call([&] {
            if (!conns[worker])
                conns[worker].emplace(get_conn());
            RowReader rows(*conns[worker], sql);
            const quint64 first = quint64(low) + piece * width;
            rows.bind(1, qint64(first));
            rows.bind(2, piece + 1 == pieces ? high : qint64(first + width - 1));
            std::vector<Value> values(FIELD_COUNT);
            while (rows.step()) {
                for (std::size_t i = 0; i < folder_fields.size(); ++i)
                    values[std::size_t(folder_fields[i])] = rows.value(int(4 + i));
                if (wants_migration(rows.value(0).as_int(), rows.value(2), rows.value(3), values, walk))
                    found[worker].emplace_back(rows.value(1).as_int(), rows.value(0).as_int());
            }
        });
    });

    Found all;
    for (Found& f : found)
        all.insert(all.end(), f.begin(), f.end());
    std::sort(all.begin(), all.end());
    std::vector<qint64> out;
    out.reserve(all.size());
    for (const auto& [key, rid] : all)
        out.push_back(rid);
    return out;
}

} // namespace

bool any_to_migrate(const FolderWalk& walk)
{
    StorageLock lock(storage_mutex());
    return !records_to_migrate(walk).empty();
}

PassDurability migrate_attach_dirs(const FolderWalk* walk)
{
    StorageLock lock(storage_mutex());
    if (!QFileInfo(APP_DIR()).isDir())
        return {};
    const RootsPass roots;
    const QString own = root();
    std::optional<FolderWalk> own_walk;
    if (!walk || walk->root() != QDir::cleanPath(own))
        walk = &own_walk.emplace(own);
    const std::vector<qint64> work = records_to_migrate(*walk);
    if (work.empty())
        return {};

    DirNames dirs = fetch_attach_dirs();
    QSet<QString> taken;
    for (const auto& [id, path] : dirs)
        taken.insert(path);
    StoredFolders use(dirs);
    // Oldest-layout folders sit at the top of the own root; the migration
    // makes none there, so one listing tells which records may have one.
    const QSet<QString>& top_names = walk->top_names();

    // The moves are made durable a batch at a time, before the batch's commit;
    // a batch that is not on the disk is not recorded: the next start finds
    // its folders moved and adopts them, as after a kill.
    platform::DurablePass durable;
    RecordWrites writes;
    PassDurability outcome;
    const auto commit = [&] {
        if (const platform::DurableResult synced = durable.durable(); synced) {
            writes.commit();
        } else {
            writes.drop();
            outcome.add({ synced.error });
        }
    };
    for (const qint64 rid : work) {
        if (writes.size() >= MIGRATION_BATCH)
            commit();
        const auto fetched = fetch_row(rid);
        if (!fetched)
            continue;
        const RecordRow& row = *fetched;
        const Value& stored_value = attachment_of(row);
        const Value attachment = migrated_attachments(stored_value);
        if (!(attachment == stored_value))
            update_row(rid, "attachment", attachment);
        const DirRel want = dir_rel_from(fields_of(row));
        const QString raw = folder_value(dirs, rid);
        const QString stored = usable_folder_value(dirs, rid);
        if (!raw.isEmpty() && stored.isEmpty())
            continue; // names no record folder: a fresh one is made when needed
        if (!stored.isEmpty() && stored != id_text(rid) && !safe_existing_dir(stored)) {
            // Gone from where the ledger says: moved by a run that was killed
            // before it could store the move.
            RecordRow current = row;
            current[std::size_t(field_pos(COL_ATTACHMENT))] = attachment;
            const Pick pick = pick_folder(current, want, raw, stored, use, true);
            if (pick.adopted) {
                adopt_folder(rid, current, stored, pick.rel, dirs, nullptr);
                taken.remove(stored);
                taken.insert(pick.rel);
                use.remove(stored);
                use.add(pick.rel);
            }
            continue;
        }
        if (!stored.isEmpty() && rel_ok(stored, want.month, want.name))
            continue;
        const QString source = stored.isEmpty() ? id_text(rid) : stored;
        if (stored.isEmpty() && !top_names.contains(source))
            continue; // the usual case: a record that has no folder yet
        const auto source_path = safe_rel(own, source);
        if (!source_path || !QFileInfo(*source_path).isDir() || use.another_stores_within(source, raw))
            continue;
        const QString target = unique_rel(want.month, want.name, taken, source);
        if (target == source)
            continue;
        if (!move_record_folder(rid, own, *source_path, own + u'/' + target, source, target, dirs, &writes))
            continue; // nothing merged or deleted; the next start tries again
        taken.remove(source);
        taken.insert(target);
        use.remove(raw);
        use.add(target);
        dirs[rid] = target;
    }
    commit();
    return outcome;
}

} // namespace storage
