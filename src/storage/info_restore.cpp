#include "storage/info_restore.h"

#include "storage/calc_states.h"
#include "platform/threads.h"
#include "storage/columns.h"
#include "storage/db_error.h"
#include "storage/db_sql.h"
#include "storage/files.h"
#include "storage/info_sync.h"
#include "storage/ledger_file.h"
#include "storage/ledger_mark.h"
#include "storage/paths.h"
#include "storage/records.h"
#include "storage/run_log.h"
#include "storage/schema.h"
#include "storage/sheets.h"
#include "storage/work_share.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>

namespace storage {

namespace {

constexpr qint64 NO_ROW_SORT = 1000000000;

QString sheet_name_of(const RestorePlanItem& item)
{
    return item.page.is_blank() ? QString::fromUtf8(DEFAULT_SHEET) : item.page.to_text();
}

struct NaturalRun {
    bool number = false;
    QString text; // lower-cased text, or the digits without leading zeros
};

std::vector<NaturalRun> natural_key(const QString& name)
{
    std::vector<NaturalRun> runs;
    for (const QChar c : name) {
        const bool digit = c.isDigit();
        if (runs.empty() || runs.back().number != digit)
            runs.push_back({ digit, QString() });
        runs.back().text += digit ? QChar(u'0' + c.digitValue()) : c;
    }
    for (NaturalRun& run : runs) {
        if (run.number) {
            while (run.text.size() > 1 && run.text.startsWith(QLatin1Char('0')))
                run.text.remove(0, 1);
        } else {
            run.text = run.text.toLower();
        }
    }
    return runs;
}

int compare_runs(const NaturalRun& a, const NaturalRun& b)
{
    if (a.number != b.number)
        return a.number ? 1 : -1; // text before number
    if (a.number && a.text.size() != b.text.size())
        return a.text.size() < b.text.size() ? -1 : 1;
    return a.text.compare(b.text);
}

bool natural_less(const std::vector<NaturalRun>& a, const std::vector<NaturalRun>& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (const int c = compare_runs(a[i], b[i]); c != 0)
            return c < 0;
    return a.size() < b.size();
}

// A folder holding a snapshot, as the walk found it: the names of the other
// things in it that a listing of its files gives, and the snapshot's bytes
// when the walk was asked to read them (nothing when they could not be read).
struct SnapshotFolder {
    InfoFileRef ref;
    QStringList files;
    std::optional<QByteArray> bytes;
};

// The snapshots in the order of their paths below the root taken piece by
// piece: the paths compared with "/" below every other character.
bool snapshot_before(const SnapshotFolder& a, const SnapshotFolder& b)
{
    static const QString tail = QLatin1Char('/') + QString::fromUtf8(INFO_FILE);
    const auto at = [](const QString& rel, qsizetype i) -> int {
        const char16_t c = i < rel.size() ? rel[i].unicode() : tail[i - rel.size()].unicode();
        return c == u'/' ? -1 : int(c);
    };
    const QString& x = a.ref.rel;
    const QString& y = b.ref.rel;
    const qsizetype n = std::min(x.size(), y.size()) + tail.size();
    for (qsizetype i = 0; i < n; ++i)
        if (const int c = at(x, i), d = at(y, i); c != d)
            return c < d;
    return x.size() < y.size();
}

// Snapshots per thread of a pass over the folders, at least: fewer are left
// to the caller's thread alone.
constexpr std::size_t PLAN_SHARE = 64;

// One walk of the own root that finds every snapshot and lists each of their
// folders on the way, reading the snapshots too when asked. Links are never
// followed, so whatever it finds lies inside the root; a link among a
// folder's files is checked on its own. The record folders and what lies
// below them are listed on a few threads.
class SnapshotWalk {
public:
    SnapshotWalk(const QString& own, const RestoreProgress& progress, bool read)
        : m_own(own)
        , m_progress(progress)
        , m_caller(std::this_thread::get_id())
        , m_read(read)
    {
        platform::Fd fd(::open(QFile::encodeName(own).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.ok())
            return;
        Gathered top;
        walk(std::move(fd), QString(), 0, top);
        std::vector<Gathered> below(m_handed.size());
        const std::size_t workers = std::min(pass_threads(), m_handed.size() / PLAN_SHARE + 1);
        share_out(m_handed.size(), workers, [&](std::size_t, std::size_t i) {
            const Handed& folder = m_handed[i];
            platform::Fd child(::openat(m_parents[folder.parent].get(), QFile::encodeName(folder.name).constData(),
                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.ok())
                walk(std::move(child), folder.rel, DEPTH_SHARED, below[i]);
        });
        below.push_back(std::move(top));
        for (Gathered& part : below) {
            // Seen to be folders and no links: the root checks of the pass need not look again.
            for (const QString& dir : std::as_const(part.plain))
                note_plain_dir(dir);
            for (SnapshotFolder& folder : part.found)
                m_found.push_back(std::move(folder));
        }
        std::sort(m_found.begin(), m_found.end(), snapshot_before);
    }

    std::vector<SnapshotFolder>& found() { return m_found; }

private:
    // The depth below the root whose folders the threads share: the record folders.
    static constexpr int DEPTH_SHARED = 2;

    // What one thread's part of the walk gathers.
    struct Gathered {
        std::vector<SnapshotFolder> found;
        QStringList plain;
    };
    // A folder left for the threads: its name in a folder kept open.
    struct Handed {
        std::size_t parent;
        QString name;
        QString rel;
    };

    // Lists the folder open at fd and goes down into its folders; those at
    // the shared depth are handed out for the threads.
    void walk(platform::Fd fd, const QString& rel, int depth, Gathered& into)
    {
        const QString prefix = rel.isEmpty() ? QString() : rel + QLatin1Char('/');
        QStringList files;
        QStringList folders;
        bool snapshot = false;
        platform::each_entry(fd.get(), [&](const char* raw, unsigned char type) {
            if (type != DT_DIR && type != DT_LNK && std::strcmp(raw, INFO_FILE) == 0) {
                snapshot = true;
                return;
            }
            const QString name = QFile::decodeName(raw);
            if (type == DT_DIR) {
                folders << name;
            } else if (type == DT_LNK) {
                // A link to a file counts as a file of the folder, where it stays inside the root.
                const QString path = m_own + QLatin1Char('/') + prefix + name;
                if (!QFileInfo(path).isDir() && is_inside(m_own, path))
                    files << name;
            } else {
                files << name;
            }
        });
        if (!rel.isEmpty()) {
            const QString path = m_own + QLatin1Char('/') + rel;
            into.plain << path;
            if (snapshot) {
                SnapshotFolder& folder = into.found.emplace_back();
                folder.ref = InfoFileRef { rel, path + QLatin1Char('/') + QString::fromUtf8(INFO_FILE) };
                folder.files = std::move(files);
                if (m_read) {
                    // Through the folder as listed: the name alone is looked up, never through a link.
                    const platform::Fd file(::openat(fd.get(), INFO_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
                    if (file.ok())
                        folder.bytes = platform::read_file(file.get());
                }
                found_one();
            }
        }
        if (depth + 1 == DEPTH_SHARED && !folders.isEmpty()) {
            m_parents.push_back(std::move(fd));
            for (const QString& name : std::as_const(folders))
                m_handed.push_back({ m_parents.size() - 1, name, prefix + name });
            return;
        }
        for (const QString& name : std::as_const(folders)) {
            platform::Fd child(::openat(fd.get(), QFile::encodeName(name).constData(),
                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.ok())
                walk(std::move(child), prefix + name, depth + 1, into);
        }
    }

    // The count so far, told on the caller's thread.
    void found_one()
    {
        const int count = ++m_count;
        if (m_progress && std::this_thread::get_id() == m_caller)
            m_progress(RestoreStep::finding, count, 0);
    }

    QString m_own;
    const RestoreProgress& m_progress;
    std::thread::id m_caller;
    bool m_read;
    std::atomic<int> m_count { 0 };
    std::vector<platform::Fd> m_parents;
    std::vector<Handed> m_handed;
    std::vector<SnapshotFolder> m_found;
};

// The folder's files as a record lists them, in name order: the snapshot and
// files of kinds not allowed left out.
AttachmentList dir_entries(QStringList files, const QString& rel)
{
    AttachmentList out;
    std::sort(files.begin(), files.end());
    for (const QString& name : std::as_const(files))
        if (name != QString::fromUtf8(INFO_FILE) && is_allowed_ext(lower_ext(name)))
            out.push_back({ classify_entry(name), rel + QLatin1Char('/') + name });
    return out;
}

} // namespace

std::vector<InfoFileRef> scan_info_files(const RestoreProgress& progress)
{
    SnapshotWalk walk(QDir::cleanPath(root()), progress, false);
    std::vector<InfoFileRef> out;
    out.reserve(walk.found().size());
    for (SnapshotFolder& folder : walk.found())
        out.push_back(std::move(folder.ref));
    return out;
}

bool any_snapshot()
{
    const QString own = QDir::cleanPath(root());
    QDirIterator it(own, QStringList { QString::fromUtf8(INFO_FILE) }, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!it.fileInfo().isSymLink() && QFileInfo(path).path() != own)
            return true;
    }
    return false;
}

void mark_restore_owed()
{
    StorageLock lock(storage_mutex());
    db_call([] {
        SQLite::Database db = get_conn();
        db.exec(std::string("CREATE TABLE IF NOT EXISTS ") + RESTORE_OWED_TABLE + " (since TEXT)");
    });
}

namespace {

bool is_month_name(const QString& name)
{
    // One per thread: the snapshots are placed on a few threads at once.
    thread_local const QRegularExpression month(QStringLiteral("^\\d{4}-\\d{2}月$"));
    return name == QStringLiteral("未定日期") || month.match(name).hasMatch();
}

// Why a snapshot found at rel describes no record of its own, or "" when it may:
// a record lives in "<month>/<name>"; a snapshot in a month folder, or in a
// folder below another snapshot's folder, is a leftover (a copy, a folder
// moved by hand), and taking it would count that record twice.
QString misplaced(const QString& rel, const QSet<QString>& with_snapshot)
{
    const QStringList parts = rel.split(QLatin1Char('/'));
    for (qsizetype n = 1; n < parts.size(); ++n) {
        const QString above = parts.mid(0, n).join(QLatin1Char('/'));
        if (with_snapshot.contains(above) && !(n == 1 && is_month_name(above)))
            return QStringLiteral("：在另一份快照（%1/%2）的文件夹里面，跳过了").arg(above, QString::fromUtf8(INFO_FILE));
    }
    if (parts.size() == 1 && is_month_name(rel))
        return QStringLiteral("：在月份文件夹里，不是哪一条记录的，跳过了");
    // The walk reached the folder through no link, inside the root: the shape is what is left to see.
    if (!record_rel_shape(rel))
        return QStringLiteral("：不在「月份/记录」这一层的记录文件夹里，跳过了");
    return QString();
}

} // namespace

namespace {

// One restored record's row: its values with what its lines imply, its folder,
// its attachment list (the folder's files and the snapshot), lines and colour.
struct RestoreRow {
    // The 13 fields, the folder, the lines' text and the row colour, as bound.
    std::vector<ReadyValue> bound;
    std::vector<OrderLine> lines;
    // Whether the ledger gives the row back as bound, so that it need not be read.
    bool as_bound = true;
};

// Takes the item's values and entries: the restore needs them no more.
RestoreRow restore_row(RestorePlanItem& item)
{
    RestoreRow out;
    std::vector<Value> values = std::move(item.values);
    values.resize(FIELD_COUNT);
    for (int i = 0; i < FIELD_COUNT; ++i)
        values[size_t(i)] = stored_field(i, values[size_t(i)]);
    // A line amount the money reader refuses (beyond the limit, a comma that
    // groups no thousands) cannot be stored: the snapshot is skipped, not emptied.
    for (const OrderLine& line : item.lines)
        for (int f = 0; f < LINE_FIELD_COUNT; ++f)
            if (is_line_money(f) && line[f].is_text())
                if (const ParsedNumber read = read_line_money(line[f]); read.over_limit || read.misgrouped)
                    throw DbError(read.error.toStdString());
    Value lines_value;
    if (item.lines.size() >= 2) {
        out.lines = normalize_lines(item.lines);
        if (const auto derived = derive_lines(out.lines)) {
            for (size_t d = 0; d < DERIVED_KEYS.size(); ++d)
                values[size_t(column_index(std::string_view(DERIVED_KEYS[d])))] = (*derived)[int(d)];
            lines_value = lines_text(out.lines);
        } else {
            out.lines.clear();
        }
    }
    AttachmentList entries = std::move(item.entries);
    entries.push_back({ QString::fromUtf8(KIND_FILE), item.rel + QLatin1Char('/') + QString::fromUtf8(INFO_FILE) });
    values[size_t(COL_ATTACHMENT)] = dump_attachments(entries);
    out.bound.reserve(FIELD_COUNT + 3);
    for (int i = 0; i < FIELD_COUNT; ++i) {
        const ReadyValue& field = out.bound.emplace_back(std::move(values[size_t(i)]));
        out.as_bound = out.as_bound && field.reads_back(std::string_view(COLUMNS[size_t(i)].sql_type) == "REAL");
    }
    out.bound.emplace_back(Value(item.rel));
    out.bound.emplace_back(std::move(lines_value));
    out.as_bound = out.as_bound && out.bound.emplace_back(row_color_value(item.color)).reads_back(false);
    return out;
}

// Whether the ledger's columns have the types this program gives them, and
// no trigger of its own: a ledger made by an older program may type them
// otherwise, and then convert what is bound, or change rows as they come.
bool typed_as_made(SQLite::Database& db)
{
    if (db.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'records'").getInt())
        return false;
    std::map<std::string, std::string> types;
    SQLite::Statement columns(db, "SELECT name, upper(type) FROM pragma_table_info('records')");
    while (columns.executeStep())
        types[columns.getColumn(0).getString()] = columns.getColumn(1).getString();
    const auto typed = [&](const char* name, const char* type) {
        const auto it = types.find(name);
        return it != types.end() && it->second == type;
    };
    return std::all_of(COLUMNS.begin(), COLUMNS.end(), [&](const Column& c) { return typed(c.key, c.sql_type); })
        && typed(ROW_COLOR_COL, "TEXT");
}

// The row a restored record holds, as its insert bound it.
RecordRow bound_row(qint64 id, const RestoreRow& row)
{
    RecordRow out;
    out[ROW_ID_IDX] = Value(id);
    for (int i = 0; i < FIELD_COUNT; ++i)
        out[size_t(i + 1)] = row.bound[size_t(i)].value();
    out[ROW_COLOR_IDX] = row.bound[FIELD_COUNT + 2].value();
    return out;
}

// What the restore takes of a plan item besides the item: its row as the
// ledger stores it, made while the snapshots are read (or why it could not be
// made), and the snapshot's bytes as read, for the pass that rewrites the
// snapshots not to read them again.
struct ItemReady {
    RestoreRow row;
    std::exception_ptr failed;
    QByteArray bytes;
    // The states its settlement lines give, without the record's id, which
    // the insert gives.
    CalcStateRows states;
};

// The states that an item's settlement lines give, through the restore hook.
CalcStateRows item_states(const RestorePlanItem& item, const CalcHooks& hooks)
{
    return states_of_lines(item.calc, hooks.restore);
}

// Tells this thread's root checks of the folders the walk went through to
// reach the folder at rel: seen to be folders and no links.
void note_walked(const QString& own, const QString& rel)
{
    for (qsizetype at = rel.indexOf(u'/');; at = rel.indexOf(u'/', at + 1)) {
        note_plain_dir(own + u'/' + (at < 0 ? rel : rel.left(at)));
        if (at < 0)
            return;
    }
}

// One snapshot as read: its item, or the note on why it gives none.
struct ItemRead {
    std::optional<RestorePlanItem> item;
    ItemReady ready;
    QString note;
};

ItemRead read_item(SnapshotFolder& folder, const QString& own, const CalcHooks* restoring)
{
    const InfoFileRef& ref = folder.ref;
    const QString info_name = QString::fromUtf8(INFO_FILE);
    ItemRead out;
    std::optional<QByteArray>& bytes = folder.bytes;
    if (!bytes) {
        out.note = ref.rel + QLatin1Char('/') + info_name + QStringLiteral("：读不出来，跳过了");
        return out;
    }
    const std::optional<QString> text = decode_info_bytes(*bytes);
    if (!text) {
        out.note = ref.rel + QLatin1Char('/') + info_name + QStringLiteral("：看不懂编码，跳过了");
        return out;
    }
    InfoSnapshot snapshot = parse_info(*text);
    InfoFields& fields = snapshot.fields;
    if (std::all_of(fields.values.begin(), fields.values.end(), [](const Value& v) { return v.is_blank(); })) {
        out.note = ref.rel + QStringLiteral("：这份快照每个字段都是空，没建记录");
        return out;
    }
    RestorePlanItem& item = out.item.emplace();
    item.rel = ref.rel;
    item.path = ref.path;
    item.values = std::move(fields.values);
    item.page = fields.page;
    item.row_no = fields.row_no;
    item.color = fields.color;
    item.lines = std::move(snapshot.lines);
    item.calc = std::move(snapshot.calc);
    item.entries = dir_entries(std::move(folder.files), ref.rel);
    if (restoring) {
        try {
            if (!is_record_rel(own, item.rel))
                throw DbError("这个文件夹不能当记录的资料夹");
            out.ready.states = item_states(item, *restoring);
            out.ready.row = restore_row(item);
        } catch (...) {
            out.ready.failed = std::current_exception();
        }
        out.ready.bytes = std::move(*bytes);
    }
    return out;
}

// The plan, and for a restore what each item brings ready; within a RootsPass.
struct PlanRead {
    std::vector<RestorePlanItem> items;
    std::vector<ItemReady> ready;
    QStringList notes;
};

// With the hooks of a restore, what each item brings is made ready too.
PlanRead read_plan(const RestoreProgress& progress, const CalcHooks* restoring)
{
    const QString info_name = QString::fromUtf8(INFO_FILE);
    const QString own = QDir::cleanPath(root());
    SnapshotWalk walk(own, progress, true);
    std::vector<SnapshotFolder>& found = walk.found();
    QSet<QString> with_snapshot;
    for (const SnapshotFolder& folder : found)
        with_snapshot.insert(folder.ref.rel);
    std::vector<ItemRead> reads(found.size());
    // Placing and parsing are most of what is left, and each snapshot stands
    // alone: a few threads share a large one; the count is told from the
    // caller's thread.
    std::atomic<int> done { 0 };
    const int total = int(found.size());
    const std::size_t workers = std::min(pass_threads(), found.size() / PLAN_SHARE + 1);
    share_out(found.size(), workers, [&](std::size_t worker, std::size_t i) {
        // The other threads check each folder's place against a root they
        // resolve once, and know the folders the walk went through, as the
        // caller's thread does within its pass.
        thread_local std::optional<RootMemo> memo;
        if (worker != 0) {
            if (!memo)
                memo.emplace();
            note_walked(own, found[i].ref.rel);
        }
        if (worker == 0 && progress)
            progress(RestoreStep::reading, done.load(), total);
        if (const QString why = misplaced(found[i].ref.rel, with_snapshot); !why.isEmpty())
            reads[i].note = found[i].ref.rel + QLatin1Char('/') + info_name + why;
        else
            reads[i] = read_item(found[i], own, restoring);
        ++done;
    });

    // Sheets in natural order, items without a sheet after them; then by
    // row. The few sheet names are put in order once, and the items by their
    // ranks; names the natural order holds equal share a rank.
    std::map<QString, std::size_t> ranks;
    for (const ItemRead& read : reads)
        if (read.item)
            ranks.emplace(read.item->page.to_text(), 0);
    {
        std::vector<std::pair<std::vector<NaturalRun>, std::size_t*>> pages;
        pages.reserve(ranks.size());
        for (auto& [name, rank] : ranks)
            pages.emplace_back(natural_key(name), &rank);
        std::stable_sort(pages.begin(), pages.end(),
                         [](const auto& a, const auto& b) { return natural_less(a.first, b.first); });
        std::size_t rank = 0;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (i > 0 && natural_less(pages[i - 1].first, pages[i].first))
                ++rank;
            *pages[i].second = rank;
        }
    }
    struct Key {
        bool no_page;
        std::size_t page;
        qint64 row;
        std::size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(reads.size());
    PlanRead out;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const std::optional<RestorePlanItem>& item = reads[i].item;
        if (!item) {
            out.notes << reads[i].note;
            continue;
        }
        keys.push_back({ item->page.is_blank(), ranks.at(item->page.to_text()),
                         item->row_no.is_null() ? NO_ROW_SORT : item->row_no.as_int(), i });
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& x, const Key& y) {
        if (x.no_page != y.no_page)
            return y.no_page;
        if (x.page != y.page)
            return x.page < y.page;
        return x.row < y.row;
    });
    out.items.reserve(keys.size());
    out.ready.reserve(keys.size());
    for (const Key& key : keys) {
        out.items.push_back(std::move(*reads[key.index].item));
        out.ready.push_back(std::move(reads[key.index].ready));
    }
    return out;
}

} // namespace

std::pair<std::vector<RestorePlanItem>, QStringList> restore_plan(const RestoreProgress& progress)
{
    // Reads only: the roots are read once, and each folder's place checked once.
    StorageLock lock(storage_mutex());
    const RootsPass roots;
    PlanRead plan = read_plan(progress, nullptr);
    return { std::move(plan.items), std::move(plan.notes) };
}

QStringList restore_pages_needed(const std::vector<RestorePlanItem>& plan)
{
    QStringList out;
    for (const RestorePlanItem& item : plan) {
        const QString name = sheet_name_of(item);
        if (!out.contains(name))
            out << name;
    }
    return out;
}

namespace {

struct RestoredLedger {
    std::vector<std::optional<qint64>> ids; // per plan item; nothing when skipped
    std::vector<std::vector<OrderLine>> lines;
    std::vector<RecordRow> rows; // per plan item, as stored
    std::vector<std::size_t> unread; // the items whose stored rows are still to be read
    std::map<QString, qint64> sheets;
};

// The rows as the ledger stores them, for the items whose rows it may not
// give back as bound: read once the restore is committed, which costs less
// than having each insert hand its row back. The ledger was cleared first, so
// every row is a restored one, and the ids rise with the plan's order: the
// items [from, to) read their rows in one range of ids.
void read_stored_rows(SQLite::Database& db, RestoredLedger& out, std::size_t from, std::size_t to)
{
    while (from < to && !out.ids[from])
        ++from;
    std::size_t last = to;
    while (last > from && !out.ids[last - 1])
        --last;
    if (from == last)
        return;
    std::string sql = "SELECT id";
    for (const Column& c : COLUMNS)
        sql += std::string(", ") + c.key;
    sql += std::string(", ") + ROW_COLOR_COL + " FROM records WHERE id BETWEEN ? AND ? ORDER BY id";
    RowReader rows(db, sql);
    rows.bind(1, *out.ids[from]);
    rows.bind(2, *out.ids[last - 1]);
    std::size_t k = from;
    while (rows.step()) {
        RecordRow stored;
        rows.read(stored);
        const qint64 id = stored[ROW_ID_IDX].as_int();
        while (k < last && (!out.ids[k] || *out.ids[k] < id))
            ++k;
        if (k < last && *out.ids[k] == id)
            out.rows[k] = std::move(stored);
    }
}

} // namespace

RestoreStats restore_from_info(const RestoreProgress& progress)
{
    StorageLock lock(storage_mutex());
    // One reading of the roots for the plan, the ledger's checks and the
    // rewrite alike; the restore moves and removes no folder.
    const RootsPass roots(true);
    const auto hooks = current_calc_hooks();
    PlanRead read = read_plan(progress, hooks.get());
    std::vector<RestorePlanItem>& plan = read.items;
    QStringList& notes = read.notes;
    RestoreStats stats;
    if (plan.empty()) {
        stats.skipped = notes.isEmpty() ? QStringList { QStringLiteral("没找到任何 记录信息.txt") } : notes;
        return stats;
    }

    // Each snapshot's text, with the new sheet name and row number and the
    // record's settlement lines as its snapshot gave them (nothing is
    // rendered), and whether the snapshot as read holds it already.
    std::vector<qint64> row_nos(plan.size());
    std::vector<QStringList> calcs(plan.size());
    for (size_t k = 0; k < plan.size(); ++k)
        for (const auto& [n, texts] : plan[k].calc)
            calcs[k] << texts;
    std::vector<QByteArray> texts(plan.size());
    std::vector<char> same(plan.size(), 0);
    const auto make_text = [&](const RestoredLedger& ledger, std::size_t k) {
        texts[k] = given_info_bytes(ledger.rows[k], Value(sheet_name_of(plan[k])), Value(row_nos[k]),
                                    ledger.lines[k], calcs[k]);
        const QByteArray& bytes = read.ready[k].bytes;
        same[k] = !bytes.isNull() && same_info_text(bytes, texts[k]);
    };
    const std::size_t text_threads = std::min(pass_threads(), plan.size() / PLAN_SHARE + 1);

    // Clearing, the sheets, every record with its calculator states, the
    // lifted sheet limits and the ledger's new identity are one transaction:
    // a kill or a failure leaves the ledger as it was, and no state ever
    // belongs to a record that took another one's id. An item that cannot be
    // stored is rolled back alone and reported.
    RestoredLedger done = db_call([&] {
        RestoredLedger out;
        SQLite::Database db = get_conn();
        SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
        stats.cleared = { db.execAndGet("SELECT COUNT(*) FROM records").getInt(),
                          db.execAndGet("SELECT COUNT(*) FROM sheets").getInt() };
        db.exec("DELETE FROM records");
        db.exec("DELETE FROM sheets");
        db.exec(std::string("DROP TABLE IF EXISTS ") + RESTORE_OWED_TABLE);
        if (db.tableExists("sqlite_sequence"))
            db.exec("DELETE FROM sqlite_sequence WHERE name IN ('records', 'sheets')");
        clear_calc_states(db);
        renew_ledger_mark(db);
        SQLite::Statement put_state(db, "INSERT INTO calc_states (record_id, line, side, state) VALUES (?, ?, ?, ?) "
                                        "ON CONFLICT (record_id, line, side) DO UPDATE SET state = excluded.state");

        std::string sql = "INSERT INTO records (";
        for (const Column& c : COLUMNS)
            sql += std::string(c.key) + ", ";
        sql += std::string("sheet_id, attach_dir, lines, ") + ROW_COLOR_COL + ") VALUES (";
        for (int i = 0; i < FIELD_COUNT + 4; ++i)
            sql += i ? ", ?" : "?";
        sql += ")";
        const bool typed = typed_as_made(db);
        SQLite::Statement insert(db, sql);
        SQLite::Statement add_sheet(db, "INSERT INTO sheets (name, page_no) VALUES (?, ?)");
        SQLite::Statement savepoint(db, "SAVEPOINT restore_item");
        SQLite::Statement release(db, "RELEASE restore_item");

        out.ids.resize(plan.size());
        out.lines.resize(plan.size());
        out.rows.resize(plan.size());
        for (size_t k = 0; k < plan.size(); ++k) {
            if (progress)
                progress(RestoreStep::storing, int(k), int(plan.size()));
            const RestorePlanItem& item = plan[k];
            const QString name = sheet_name_of(item);
            const bool new_sheet = !out.sheets.count(name);
            // A savepoint only where the item adds its sheet or its states: a
            // lone insert that fails leaves nothing of itself, as a failed
            // statement never does.
            bool saved = false;
            bool sheet_added = false;
            int states_put = 0;
            try {
                // What failed while the snapshots were read needs no rollback.
                ItemReady& ready = read.ready[k];
                if (ready.failed)
                    std::rethrow_exception(ready.failed);
                if (new_sheet || !ready.states.empty()) {
                    savepoint.exec();
                    savepoint.reset();
                    saved = true;
                }
                if (new_sheet) {
                    add_sheet.bind(1, name.toStdString());
                    add_sheet.bind(2, int64_t(out.sheets.size() + 1));
                    add_sheet.exec();
                    add_sheet.reset();
                    out.sheets[name] = db.getLastInsertRowid();
                    sheet_added = true;
                }
                RestoreRow& row = ready.row;
                for (int i = 0; i < FIELD_COUNT; ++i)
                    row.bound[size_t(i)].bind(insert, i + 1);
                bind_value(insert, FIELD_COUNT + 1, Value(out.sheets.at(name)));
                for (int i = FIELD_COUNT; i < FIELD_COUNT + 3; ++i)
                    row.bound[size_t(i)].bind(insert, i + 2);
                if (insert.exec() != 1)
                    throw DbError("记录没存进去");
                insert.reset();
                const qint64 id = db.getLastInsertRowid();
                for (const CalcStateRow& state : ready.states) {
                    put_state.bind(1, int64_t(id));
                    put_state.bind(2, state.line);
                    put_state.bind(3, state.side.toStdString());
                    put_state.bind(4, state.text.toStdString());
                    put_state.exec();
                    put_state.reset();
                    ++states_put;
                }
                if (saved) {
                    release.exec();
                    release.reset();
                }
                stats.calc += states_put;
                out.ids[k] = id;
                out.lines[k] = std::move(row.lines);
                if (typed && row.as_bound)
                    out.rows[k] = bound_row(*out.ids[k], row);
                else
                    out.unread.push_back(k);
            } catch (const std::exception& e) {
                insert.tryReset();
                put_state.tryReset();
                add_sheet.tryReset();
                savepoint.tryReset();
                release.tryReset();
                // An error that ended the whole transaction ends the restore.
                if (sqlite3_get_autocommit(db.getHandle()))
                    throw;
                if (saved) {
                    db.exec("ROLLBACK TO restore_item");
                    db.exec("RELEASE restore_item");
                }
                if (sheet_added)
                    out.sheets.erase(name);
                notes << item.rel + QStringLiteral("：这份快照存不进账本（%1），跳过了").arg(QString::fromUtf8(e.what()));
            }
        }
        if (out.sheets.empty()) {
            add_sheet.bind(1, DEFAULT_SHEET);
            add_sheet.bind(2, int64_t(1));
            add_sheet.exec();
        }
        stats.users = db.exec("UPDATE users SET sheets = '' WHERE sheets IS NOT NULL AND sheets <> ''");
        // The texts of the rows known as bound are made while the commit waits for the disk.
        std::map<qint64, qint64> sheet_rows;
        for (size_t k = 0; k < plan.size(); ++k)
            if (out.ids[k])
                row_nos[k] = ++sheet_rows[out.sheets.at(sheet_name_of(plan[k]))];
        std::exception_ptr texts_failed;
        const auto bound_texts = [&] {
            try {
                share_out(plan.size(), text_threads, [&](std::size_t, std::size_t k) {
                    if (out.ids[k] && !out.rows[k][ROW_ID_IDX].is_null())
                        make_text(out, k);
                });
            } catch (...) {
                texts_failed = std::current_exception();
            }
        };
        std::optional<std::jthread> texts_maker = platform::start_thread<std::jthread>("restore-texts", bound_texts);
        tx.commit();
        if (texts_maker)
            texts_maker->join();
        else
            bound_texts(); // no thread to be had: here, after the commit
        if (texts_failed)
            std::rethrow_exception(texts_failed);
        return out;
    });
    stats.skipped = notes;
    for (size_t k = 0; k < plan.size(); ++k) {
        const QString name = sheet_name_of(plan[k]);
        if (done.ids[k] && !stats.pages.contains(name))
            stats.pages << name;
    }

    // Then the snapshots: the rows the ledger may not give back as bound are
    // read, and their texts made. The pass writes those that changed, in
    // order. A snapshot that holds its text already is left as it is: its
    // record lists it (the row was made so), and the pass would do nothing
    // more with it.
    DirNames dir_names;
    for (size_t k = 0; k < plan.size(); ++k)
        if (done.ids[k])
            dir_names[*done.ids[k]] = plan[k].rel;
    if (!done.unread.empty()) {
        db_call([&] {
            SQLite::Database db = get_conn();
            read_stored_rows(db, done, done.unread.front(), done.unread.back() + 1);
        });
        share_out(done.unread.size(), text_threads,
                  [&](std::size_t, std::size_t i) { make_text(done, done.unread[i]); });
    }
    {
        SnapshotPass pass(dir_names, std::make_shared<const CalcHooks>());
        const QString own = QDir::cleanPath(root());
        for (size_t k = 0; k < plan.size(); ++k) {
            if (progress)
                progress(RestoreStep::writing, int(k), int(plan.size()));
            if (!done.ids[k])
                continue;
            ++stats.records;
            if (same[k])
                continue;
            const RestorePlanItem& item = plan[k];
            InfoOptions options;
            options.row = std::move(done.rows[k]);
            options.page = Value(sheet_name_of(item));
            options.row_no = Value(row_nos[k]);
            options.lines = std::move(done.lines[k]);
            options.calc = std::move(calcs[k]);
            options.found = PassFolders::Found { own + QLatin1Char('/') + item.rel, std::move(read.ready[k].bytes) };
            options.text = std::move(texts[k]);
            pass.sync(*done.ids[k], options);
        }
        // The records are back; snapshots that did not reach the disk are
        // written again at the next start, and the report says so.
        if (const PassDurability outcome = pass.finish(); !outcome.ok()) {
            log_run_error(QStringLiteral("恢复后把记录信息存到磁盘上"), QString::fromLocal8Bit(std::strerror(outcome.error)));
            stats.skipped << outcome.text();
        }
    }
    // What the restore is through with goes on a thread of its own: freeing
    // its many small pieces need not hold up the window.
    free_aside(std::make_tuple(std::move(read), std::move(done), std::move(dir_names)));
    return stats;
}

} // namespace storage
