#include "storage/store.h"

#include "platform/threads.h"
#include "storage/db_sql.h"
#include "storage/info_file.h"
#include "storage/json_text.h"
#include "storage/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include <nlohmann/json.hpp>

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

// A caller's map was read with its sheet; another road (the LAN service, a
// snapshot pass) may have given the record a folder since. Without that entry
// the folder is looked for afresh among every stored folder on each edit, and
// a folder rename misses it, so the record's own entry is read again.
void refresh_entry(qint64 rid, DirNames& dir_names)
{
    const DirNames stored = folder_map_for({ rid });
    if (const auto it = stored.find(rid); it != stored.end())
        dir_names[rid] = it->second;
    else
        dir_names.erase(rid);
}

DirNames& map_or_fresh(DirNames* dir_names, DirNames& fresh, const std::vector<qint64>& row_ids)
{
    if (dir_names)
        return *dir_names;
    fresh = folder_map_for(row_ids);
    return fresh;
}

DirNames* map_for(qint64 rid, DirNames* dir_names, DirNames& fresh)
{
    if (dir_names) {
        refresh_entry(rid, *dir_names);
        return dir_names;
    }
    fresh = folder_map_for({ rid });
    return &fresh;
}

const QString TEXT_DISK_FULL = QStringLiteral("磁盘满了，账本写不进去，这一步没做成。请腾出一些磁盘空间再试。");
const QString TEXT_READ_ONLY = QStringLiteral("账本文件或它所在的磁盘是只读的，写不进去，这一步没做成。请检查程序文件夹能否写入。");

// Why a write to the ledger's folder cannot go through, as far as the disk
// itself tells: SQLite reports a read-only disk or a full one under several
// codes (a journal that cannot be made, a write cut short).
std::optional<QString> disk_cause()
{
    const QByteArray folder = QFile::encodeName(APP_DIR());
    struct statvfs fs {};
    if (::statvfs(folder.constData(), &fs) == 0) {
        if (fs.f_flag & ST_RDONLY)
            return TEXT_READ_ONLY;
        if (fs.f_bavail == 0)
            return TEXT_DISK_FULL;
    }
    const QByteArray file = QFile::encodeName(db_file());
    if ((::access(file.constData(), F_OK) == 0 && ::access(file.constData(), W_OK) != 0)
        || ::access(folder.constData(), W_OK) != 0)
        return TEXT_READ_ONLY;
    return std::nullopt;
}

// The text to show for a ledger failure: what went wrong in Chinese, SQLite's
// own text only as the detail behind it, where asked for.
QString ledger_failure_text(const DbError& e, bool detail = true)
{
    const auto with_detail = [&](const QString& head) {
        return detail ? head + QStringLiteral("（%1）").arg(e.text()) : head;
    };
    QString head;
    switch (e.code()) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
    case SQLITE_IOERR:
    case SQLITE_FULL:
        if (const auto cause = disk_cause())
            return with_detail(*cause);
        break;
    default:
        break;
    }
    switch (e.code()) {
    case 0:
        return e.text(); // the ledger's own refusal, already meant for the user
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        head = QStringLiteral("账本正被另一个程序写入，等了 %1 秒还没轮到，这一步没做成。请稍后再试。")
                   .arg(BUSY_TIMEOUT_MS / 1000);
        break;
    case SQLITE_READONLY:
        head = TEXT_READ_ONLY;
        break;
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
        head = QStringLiteral("账本文件打不开或写不进去，这一步没做成。请检查程序文件夹能否写入。");
        break;
    case SQLITE_FULL:
        head = TEXT_DISK_FULL;
        break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        head = QStringLiteral("账本文件损坏了，这一步没做成。");
        break;
    case SQLITE_IOERR:
        head = QStringLiteral("账本文件读写出错，这一步没做成。");
        break;
    default:
        head = QStringLiteral("账本出错，这一步没做成。");
        break;
    }
    return with_detail(head);
}

// Runs one store operation so that it fails only with the StoreError family.
template <class F>
auto store_call(F&& f) -> decltype(f())
{
    try {
        return std::forward<F>(f)();
    } catch (const StoreError&) {
        throw;
    } catch (const std::exception& e) {
        throw StoreError(failure_text(e));
    }
}

} // namespace

QString failure_text(const std::exception& e)
{
    if (dynamic_cast<const StoreError*>(&e) || dynamic_cast<const FileError*>(&e))
        return QString::fromUtf8(e.what()); // already meant for the user; a file's names its folder
    if (const auto* db = dynamic_cast<const DbError*>(&e))
        return ledger_failure_text(*db);
    if (const auto* sql = dynamic_cast<const SQLite::Exception*>(&e))
        return ledger_failure_text(DbError(sql->what(), sql->getErrorCode() & 0xff));
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return QStringLiteral("内存不够，这一步没做成。");
    return QStringLiteral("这一步没做成。（%1）").arg(QString::fromUtf8(e.what()));
}

QString ledger_failure_head(const std::exception& e)
{
    if (const auto* db = dynamic_cast<const DbError*>(&e))
        return ledger_failure_text(*db, false);
    if (const auto* sql = dynamic_cast<const SQLite::Exception*>(&e))
        return ledger_failure_text(DbError(sql->what(), sql->getErrorCode() & 0xff), false);
    if (dynamic_cast<const StoreError*>(&e) || dynamic_cast<const FileError*>(&e))
        return QString::fromUtf8(e.what());
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return QStringLiteral("内存不够，这一步没做成。");
    return QStringLiteral("这一步没做成（详情记在 运行错误.log 里）。");
}

// ---- steps shared by both roads

namespace {

// Parses each distinct text of a JSON column once per read: the rows of a
// sheet mostly repeat a few colourings.
template <class T>
class ParsedOnce {
public:
    explicit ParsedOnce(T (*parse)(const Value&))
        : m_parse(parse)
    {
    }
    const T& operator()(const char* data, int size)
    {
        const std::string_view text(data, std::size_t(size));
        if (const auto it = m_seen.find(text); it != m_seen.end())
            return it->second;
        return m_seen.emplace(std::string(text), m_parse(Value(QString::fromUtf8(data, size)))).first->second;
    }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    T (*m_parse)(const Value&);
    std::unordered_map<std::string, T, Hash, std::equal_to<>> m_seen;
};

// Makes a read transaction that has begun hold the ledger as it is now.
void hold_ledger(SQLite::Database& db)
{
    db.execAndGet("SELECT COUNT(*) FROM sheets");
}

// Every record's folder, read beside the sheet's rows on a connection of its
// own: the whole ledger's folders cost a LAN reply as much as the rows. Both
// reads see the same ledger, as they begin while no write can come between;
// while a write is under way, the folders are read after the rows.
class LedgerDirsBeside {
public:
    explicit LedgerDirsBeside(SQLite::Database& rows_db)
    {
        std::unique_lock<std::recursive_mutex> no_write(storage_mutex(), std::try_to_lock);
        hold_ledger(rows_db);
        if (!no_write.owns_lock())
            return;
        m_db.emplace(get_conn());
        m_tx.emplace(*m_db);
        hold_ledger(*m_db);
        no_write.unlock();
        auto read = std::make_shared<std::packaged_task<LedgerDirs()>>([this] {
            LedgerDirs dirs = fetch_ledger_dirs(*m_db);
            m_tx->commit();
            return dirs;
        });
        m_dirs = read->get_future();
        if (auto thread = platform::start_thread("tovalen-dirs", [read] { (*read)(); })) {
            m_thread = std::move(*thread);
        } else {
            // No thread to be had: read after the rows, as while a write is under way.
            m_dirs = {};
            m_tx.reset();
            m_db.reset();
        }
    }
    ~LedgerDirsBeside()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    LedgerDirsBeside(const LedgerDirsBeside&) = delete;
    LedgerDirsBeside& operator=(const LedgerDirsBeside&) = delete;

    LedgerDirs take(SQLite::Database& rows_db) { return m_dirs.valid() ? m_dirs.get() : fetch_ledger_dirs(rows_db); }

private:
    std::optional<SQLite::Database> m_db;
    std::optional<SQLite::Transaction> m_tx;
    std::future<LedgerDirs> m_dirs;
    std::thread m_thread;
};

// A row as CompactWriter writes its values, from the ledger's own bytes: a
// sheet of 20,000 records written from its values first costs a QString for
// each text twice over.
void write_row(CompactWriter& out, const RowReader& st, int hidden)
{
    sqlite3_stmt* const row = st.statement();
    out.open('[');
    for (int i = 0; i < int(std::tuple_size_v<RecordRow>); ++i) {
        switch (i == hidden ? SQLITE_NULL : sqlite3_column_type(row, i)) {
        case SQLITE_INTEGER:
            out.value(Value(qint64(sqlite3_column_int64(row, i))));
            break;
        case SQLITE_FLOAT:
            out.value(Value(sqlite3_column_double(row, i)));
            break;
        case SQLITE_NULL:
            out.value(Value());
            break;
        default: {
            int size = 0;
            const char* const text = st.text(i, size);
            out.value_utf8(std::string_view(text ? text : "", std::size_t(size)));
            break;
        }
        }
    }
    out.close(']');
}

constexpr std::size_t ROW_TEXT_ROOM = 1024; // bytes reserved for a row's JSON text

// The rows go to `rows_json` when given, else into the fetch.
RecordsFetch read_records(std::optional<qint64> sheet_id, FolderScope folders, CompactWriter* rows_json, int hidden,
                          const std::optional<LedgerStamp>& dirs_read)
{
    // One read transaction: a writer on another thread cannot slip in between
    // the rows and their folders, colours and lines; and one pass over the
    // rows, since each of them holds all four.
    return db_call([&] {
        // A file put in the ledger's place as the connection opens: which one it holds is not known.
        const std::optional<FileMark> opened = folders == FolderScope::LedgerText ? file_mark(db_file()) : std::nullopt;
        SQLite::Database db = get_conn();
        SQLite::Transaction tx(db);
        RecordsFetch out;
        std::optional<LedgerDirsBeside> beside;
        if (folders == FolderScope::LedgerText) {
            hold_ledger(db);
            out.ledger_stamp = ledger_stamp(db);
            if (!opened || !out.ledger_stamp || out.ledger_stamp->mark.inode != opened->inode)
                out.ledger_stamp.reset();
            out.ledger_dirs_unread = dirs_read && out.ledger_stamp == dirs_read;
            if (!out.ledger_dirs_unread)
                beside.emplace(db);
        }
        ParsedOnce<CellColorMap> colors_of(parse_cell_colors);
        constexpr int DIR = int(std::tuple_size_v<RecordRow>);
        // Every record's folder is read below for the whole ledger.
        const bool ledger_dirs = folders == FolderScope::LedgerText || (folders == FolderScope::Ledger && sheet_id);
        const auto take_rest = [&](qint64 rid, const RowReader& st) {
            int size = 0;
            if (const char* dir = ledger_dirs ? nullptr : st.text(DIR, size); dir && size > 0) {
                // The rows come by id unless the sheet was reordered: the end is the place.
                out.dirs.emplace_hint(out.dirs.end(), rid, QString::fromUtf8(dir, size));
            }
            if (const char* colors = st.text(DIR + 1, size)) {
                if (const CellColorMap& map = colors_of(colors, size); !map.empty())
                    out.cell_colors.emplace_hint(out.cell_colors.end(), rid, map);
            }
            // Each record's lines differ: they are read as they come, not kept for a repeat.
            if (const char* lines = st.text(DIR + 2, size)) {
                if (std::vector<OrderLine> parsed = parse_lines_utf8(std::string_view(lines, std::size_t(size)));
                    !parsed.empty())
                    out.lines.emplace_hint(out.lines.end(), rid, std::move(parsed));
            }
        };
        constexpr const char* REST = "attach_dir, cell_colors, lines";
        if (rows_json) {
            // Generous: pages reserved and never written cost nothing.
            rows_json->reserve(rows_json->size() + size_t(record_count(db, sheet_id)) * ROW_TEXT_ROOM);
            each_record(db, sheet_id, REST, [&](const RowReader& st) {
                write_row(*rows_json, st, hidden);
                take_rest(sqlite3_column_int64(st.statement(), ROW_ID_IDX), st);
            });
        } else {
            out.rows = fetch_all(db, sheet_id, REST,
                                 [&](const RecordRow& row, const RowReader& st) { take_rest(row[ROW_ID_IDX].as_int(), st); });
        }
        if (beside)
            out.ledger_dirs = beside->take(db);
        else if (ledger_dirs && folders != FolderScope::LedgerText)
            out.dirs = fetch_attach_dirs(db);
        tx.commit();
        return out;
    });
}

} // namespace

RecordsFetch fetch_records(std::optional<qint64> sheet_id, FolderScope folders)
{
    return read_records(sheet_id, folders, nullptr, -1, std::nullopt);
}

RecordsFetch fetch_records_text(qint64 sheet_id, CompactWriter& rows, int hidden, const std::optional<LedgerStamp>& dirs_read)
{
    return read_records(sheet_id, FolderScope::LedgerText, &rows, hidden, dirs_read);
}

InsertResult insert_row_synced(const std::vector<Value>& values, std::optional<qint64> sheet_id, DirNames* dir_names,
                               const CalcStateRows* states)
{
    StorageLock lock(storage_mutex());
    InsertResult out;
    out.id = insert_row(values, sheet_id, states);
    out.attachment = sync_info_file(out.id, dir_names).value_or(Value());
    return out;
}

Value update_row_synced(qint64 row_id, const QString& key, const Value& value, DirNames* dir_names)
{
    StorageLock lock(storage_mutex());
    const std::string col = key.toStdString();
    update_row(row_id, col, value);
    if (key == QLatin1String("attachment"))
        return Value();
    DirNames fresh;
    return sync_info_file(row_id, map_for(row_id, dir_names, fresh)).value_or(Value());
}

RenameDirResult rename_record_folder(qint64 row_id, DirNames* dir_names)
{
    StorageLock lock(storage_mutex());
    DirNames fresh;
    if (dir_names)
        refresh_entry(row_id, *dir_names);
    const std::optional<DirMove> moved = rename_record_dir(row_id, map_or_fresh(dir_names, fresh, { row_id }));
    if (!moved)
        return {};
    return { true, moved->attachment };
}

Value update_profit_synced(qint64 row_id, const Value& customer_settle, const Value& channel_settle,
                           const Value& other_fee, DirNames* dir_names)
{
    StorageLock lock(storage_mutex());
    const Value profit = update_profit(row_id, customer_settle, channel_settle, other_fee);
    DirNames fresh;
    sync_info_file(row_id, map_for(row_id, dir_names, fresh));
    return profit;
}

std::optional<DerivedColumns> set_lines_synced(qint64 row_id, const std::vector<OrderLine>& lines, DirNames* dir_names,
                                               const LineChange* change)
{
    StorageLock lock(storage_mutex());
    const std::optional<DerivedColumns> derived = set_lines(row_id, lines, change);
    if (derived) {
        DirNames fresh;
        sync_info_file(row_id, map_for(row_id, dir_names, fresh));
    }
    return derived;
}

void rename_sheet_synced(qint64 sheet_id, const QString& name)
{
    StorageLock lock(storage_mutex());
    rename_sheet(sheet_id, name);
    sync_sheet_info(sheet_id);
}

void reorder_rows_synced(const std::vector<qint64>& row_ids)
{
    if (row_ids.empty())
        return;
    StorageLock lock(storage_mutex());
    reorder(row_ids);
    sync_sheet_info(fetch_sheet_of(row_ids.front()));
}

void set_row_colors_synced(const std::vector<qint64>& row_ids, const std::optional<QString>& color, DirNames* dir_names)
{
    if (row_ids.empty())
        return;
    StorageLock lock(storage_mutex());
    set_row_colors(row_ids, color);
    DirNames fresh;
    DirNames& dirs = map_or_fresh(dir_names, fresh, row_ids);
    for (const qint64 rid : row_ids) {
        if (dir_names)
            refresh_entry(rid, dirs);
        sync_info_file(rid, &dirs);
    }
}

int move_to_sheet_synced(const std::vector<qint64>& row_ids, qint64 sheet_id)
{
    StorageLock lock(storage_mutex());
    const std::optional<qint64> source = row_ids.empty() ? std::nullopt : fetch_sheet_of(row_ids.front());
    const int moved = move_to_sheet(row_ids, sheet_id);
    if (source && *source != sheet_id)
        sync_sheet_info(source);
    sync_sheet_info(sheet_id);
    return moved;
}

WriteDir record_write_dir(qint64 rid, const QString& target_dir)
{
    StorageLock lock(storage_mutex());
    const QString own = clean(root());
    if (!target_dir.isEmpty()) {
        const QString dir = clean(QFileInfo(target_dir).absoluteFilePath());
        if (is_inside(own, dir))
            return { own, dir };
        const QString legacy = legacy_root();
        if (is_inside(legacy, dir) && QFileInfo(dir).isDir())
            return { legacy, dir };
    }
    DirNames dir_names = folder_map_for({ rid });
    return { own, rel_to_path(record_dir(rid, dir_names), own) };
}

UploadedFiles upload_into_record(qint64 rid, const QStringList& local_files, const QString& target_dir)
{
    StorageLock lock(storage_mutex());
    const WriteDir target = record_write_dir(rid, target_dir);
    const ImportedFiles copies = import_files(target.root, target.dir, local_files);
    const qsizetype wanted = std::count_if(local_files.begin(), local_files.end(), [](const QString& file) {
        return is_allowed_ext(lower_ext(file)) && QFileInfo(file).isFile();
    });
    if (qsizetype(copies.size()) < wanted) {
        // A copy that failed is no refused type: the user must hear why, and a
        // drop lands whole or not at all.
        for (const auto& [kind, path] : copies)
            remove_entry_file(target.root, path);
        throw StoreError(QStringLiteral("有 %1 个文件没能复制进资料夹（可能没有写入权限或磁盘已满），这次一个也没添加。")
                             .arg(wanted - qsizetype(copies.size())));
    }
    UploadedFiles out;
    for (const auto& [kind, path] : copies)
        out.emplace_back(kind, rel_of(path));
    return out;
}

std::optional<std::pair<QString, QString>> import_into_record(qint64 rid, const QString& source, const QString& name)
{
    StorageLock lock(storage_mutex());
    const WriteDir target = record_write_dir(rid);
    const std::optional<QString> path = import_file_as(target.root, target.dir, source, name);
    if (!path)
        return std::nullopt;
    return std::pair(classify_entry(*path), rel_of(*path));
}

std::optional<QString> write_note_into_record(qint64 rid, const QString& text, const QString& target_dir)
{
    StorageLock lock(storage_mutex());
    const WriteDir target = record_write_dir(rid, target_dir);
    const std::optional<QString> path = write_note_file(target.root, target.dir, text);
    if (!path)
        return std::nullopt;
    return rel_of(*path);
}

AttachmentPlace place_of_attachment(const QString& rel)
{
    const std::optional<Located> found = checked_locate(rel);
    if (!found)
        return {};
    if (!found->base)
        return { FilePlace::NoRoot, found->path };
    if (found->path == *found->base)
        return { FilePlace::Root, found->path };
    return { *found->base == clean(root()) ? FilePlace::OwnRoot : FilePlace::OtherRoot, found->path };
}

bool is_info_file(const QString& path)
{
    return QFileInfo(path).fileName() == QString::fromUtf8(INFO_FILE);
}

bool remove_own_file(const QString& path)
{
    StorageLock lock(storage_mutex());
    const QString own = clean(root());
    if (!remove_entry_file(own, path))
        return false;
    const QString folder = QFileInfo(path).path();
    drop_dir_if_empty(own, folder);
    drop_dir_if_empty(own, QFileInfo(folder).path());
    return true;
}

RenameResult rename_own_file(const QString& path, const QString& new_name)
{
    StorageLock lock(storage_mutex());
    const RenameResult renamed = rename_entry_file(clean(root()), path, new_name);
    if (!renamed.path)
        return renamed;
    return { rel_of(*renamed.path), QString() };
}

std::map<qint64, Value> fetch_dir_owners(const QStringList& dirs)
{
    std::map<qint64, Value> out;
    if (dirs.isEmpty())
        return out;
    ordered_json list = ordered_json::array();
    for (const QString& dir : dirs)
        list.push_back(to_json(dir));
    // A bare number first is the oldest layout's folder of the record with that id.
    const QString first = dirs.front().section(u'/', 0, 0);
    bool numeric = !first.isEmpty();
    for (const QChar ch : first)
        numeric = numeric && ch >= u'0' && ch <= u'9';
    bool ok = false;
    const qint64 bare = numeric ? first.toLongLong(&ok) : 0;
    return db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Statement st(db,
                             "SELECT id, sheet_id FROM records WHERE attach_dir IN (SELECT value FROM json_each(?)) "
                             "OR (id = ? AND (attach_dir IS NULL OR attach_dir = '' OR attach_dir = ?))");
        st.bind(1, compact_json(list));
        st.bind(2, int64_t(ok ? bare : 0));
        st.bind(3, first.toStdString());
        while (st.executeStep())
            out[st.getColumn(0).getInt64()] = column_value(st.getColumn(1));
        return out;
    });
}

// ---- LocalStore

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
    return store_call([&] {
        return storage::fetch_sheets();
    });
}

qint64 LocalStore::create_sheet(const QString& name)
{
    return store_call([&] {
        return storage::create_sheet(name);
    });
}

void LocalStore::rename_sheet(qint64 sheet_id, const QString& name)
{
    return store_call([&] {
        rename_sheet_synced(sheet_id, name);
    });
}

void LocalStore::delete_sheet(qint64 sheet_id)
{
    return store_call([&] {
        storage::delete_sheet(sheet_id);
    });
}

void LocalStore::reorder_sheets(const std::vector<qint64>& sheet_ids)
{
    return store_call([&] {
        storage::reorder_sheets(sheet_ids);
    });
}

RecordsFetch LocalStore::fetch_records(std::optional<qint64> sheet_id)
{
    return store_call([&] {
        return storage::fetch_records(sheet_id, FolderScope::Sheet);
    });
}

std::vector<SearchRow> LocalStore::search_records(const QString& keyword, std::optional<qint64> sheet_id)
{
    return store_call([&] {
        return storage::search_records(keyword, sheet_id);
    });
}

InsertResult LocalStore::insert_row(const std::vector<Value>& values, std::optional<qint64> sheet_id, DirNames* dir_names,
                                   const CalcStateRows* states)
{
    return store_call([&] {
        return insert_row_synced(values, sheet_id, dir_names, states);
    });
}

Value LocalStore::update_row(qint64 row_id, const QString& key, const Value& value, DirNames* dir_names)
{
    return store_call([&] {
        return update_row_synced(row_id, key, value, dir_names);
    });
}

RenameDirResult LocalStore::rename_record_dir(qint64 row_id, DirNames* dir_names)
{
    return store_call([&] {
        return rename_record_folder(row_id, dir_names);
    });
}

Value LocalStore::update_profit(qint64 row_id, const Value& customer_settle, const Value& channel_settle,
                                const Value& other_fee, DirNames* dir_names)
{
    return store_call([&] {
        return update_profit_synced(row_id, customer_settle, channel_settle, other_fee, dir_names);
    });
}

std::optional<DerivedColumns> LocalStore::set_lines(qint64 row_id, const std::vector<OrderLine>& lines, DirNames* dir_names,
                                                    const LineChange* change)
{
    return store_call([&] {
        return set_lines_synced(row_id, lines, dir_names, change);
    });
}

void LocalStore::delete_row(qint64 row_id)
{
    return store_call([&] {
        storage::delete_row(row_id);
    });
}

QStringList LocalStore::delete_record(qint64 row_id, DirNames* dir_names)
{
    return store_call([&] {
        DirNames fetched;
        DirNames& dirs = dir_names ? *dir_names : (fetched = fetch_attach_dirs());
        return delete_record_with_dirs(row_id, dirs);
    });
}

void LocalStore::sync_sheet_info(std::optional<qint64> sheet_id)
{
    return store_call([&] {
        storage::sync_sheet_info(sheet_id);
    });
}

void LocalStore::reorder_rows(const std::vector<qint64>& row_ids)
{
    return store_call([&] {
        reorder_rows_synced(row_ids);
    });
}

void LocalStore::set_row_colors(const std::vector<qint64>& row_ids, const std::optional<QString>& color, DirNames* dir_names)
{
    return store_call([&] {
        set_row_colors_synced(row_ids, color, dir_names);
    });
}

std::map<qint64, CellColorMap> LocalStore::set_cell_colors(const std::vector<std::pair<qint64, QString>>& cells,
                                                           const std::optional<QString>& color)
{
    return store_call([&] {
        return storage::set_cell_colors(cells, color);
    });
}

int LocalStore::move_to_sheet(const std::vector<qint64>& row_ids, qint64 sheet_id)
{
    return store_call([&] {
        return move_to_sheet_synced(row_ids, sheet_id);
    });
}

void LocalStore::set_attach_dir(qint64 row_id, const QString& folder)
{
    return store_call([&] {
        storage::set_attach_dir(row_id, folder); // refuses a value that is no record folder
    });
}

QString LocalStore::local_path(const QString& rel)
{
    return store_call([&] {
        if (rel.trimmed().isEmpty())
            return locate(rel);
        const std::optional<Located> found = checked_locate(rel);
        return found ? found->path : QString();
    });
}

QStringList LocalStore::prefetch(const AttachmentList& entries)
{
    return store_call([&] {
        QStringList missing;
        for (const AttachmentEntry& entry : entries) {
            if (entry.kind == QLatin1String(KIND_TXT))
                continue;
            const std::optional<Located> found = checked_locate(entry.value);
            if (!found || !QFileInfo::exists(found->path))
                missing << entry.value;
        }
        return missing;
    });
}

UploadedFiles LocalStore::upload_files(qint64 row_id, const QStringList& local_files, const QString& target_dir)
{
    return store_call([&] {
        return upload_into_record(row_id, local_files, target_dir);
    });
}

std::optional<QString> LocalStore::write_note(qint64 row_id, const QString& text, const QString& target_dir)
{
    return store_call([&] {
        return write_note_into_record(row_id, text, target_dir);
    });
}

bool LocalStore::remove_file(const QString& rel)
{
    return store_call([&] {
        StorageLock lock(storage_mutex());
        const AttachmentPlace found = place_of_attachment(rel);
        switch (found.place) {
        case FilePlace::Unsafe:
        case FilePlace::NoRoot:
        case FilePlace::Root:
            // Names nothing of ours: the entry may go, the disk stays as it is.
            return true;
        case FilePlace::OtherRoot:
            return false;
        case FilePlace::OwnRoot:
            break;
        }
        return remove_own_file(found.path);
    });
}

RenameResult LocalStore::rename_file(const QString& rel, const QString& new_name)
{
    return store_call([&]() -> RenameResult {
        StorageLock lock(storage_mutex());
        const AttachmentPlace found = place_of_attachment(rel);
        if (found.place != FilePlace::OwnRoot)
            return { std::nullopt, QStringLiteral("这个资料不在本机资料夹里，改不了名") };
        if (is_info_file(found.path))
            return { std::nullopt, QStringLiteral("「记录信息.txt」是程序自动生成的记录快照，名字不能改") };
        return rename_own_file(found.path, new_name);
    });
}

} // namespace storage
