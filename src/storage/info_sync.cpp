#include "storage/info_sync.h"

#include "platform/rename.h"
#include "platform/threads.h"
#include "storage/attach.h"
#include "storage/attach_dirs.h"
#include "storage/calc_states.h"
#include "storage/columns.h"
#include "storage/db_sql.h"
#include "storage/files.h"
#include "storage/folder_walk.h"
#include "storage/ledger_file.h"
#include "storage/paths.h"
#include "storage/records.h"
#include "storage/run_log.h"
#include "storage/schema.h"
#include "storage/sheets.h"
#include "storage/work_share.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <condition_variable>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

namespace storage {

namespace {

QString clean_rel(QString rel)
{
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    rel = rel.trimmed();
    while (rel.startsWith(QLatin1Char('/')))
        rel.remove(0, 1);
    while (rel.endsWith(QLatin1Char('/')))
        rel.chop(1);
    return rel;
}

// Whether the stored list holds the snapshot entry in the very form that the
// list is written in; saves parsing every list on a pass over the ledger. The
// form cannot occur inside a JSON text value, where its quotes would be escaped.
bool listed_as_written(const Value& attachment, const QString& entry)
{
    if (!attachment.is_text() || !plain_json_text(entry))
        return false;
    const QString text = attachment.as_text();
    static const QString head = QStringLiteral("{\"t\": \"file\", \"v\": \"");
    for (qsizetype at = text.indexOf(head); at >= 0; at = text.indexOf(head, at + 1)) {
        const qsizetype value = at + head.size();
        if (QStringView(text).mid(value, entry.size()) == entry && text.mid(value + entry.size(), 2) == QLatin1String("\"}"))
            return true;
    }
    return false;
}

std::mutex g_failure_mutex;
std::function<void(const QString&)> g_failure_hook;

// What stopped a snapshot's write, in the user's words.
QString snapshot_failure_cause(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("磁盘满了");
    case EROFS:
    case EACCES:
    case EPERM:
        return QStringLiteral("资料夹是只读的（或没有写入的权限）");
    case EEXIST:
    case EISDIR:
    case ENOTDIR:
    case ENOTEMPTY:
        return QStringLiteral("那个位置被一个同名的文件或文件夹占着");
    case ENOENT:
        return QStringLiteral("资料夹不见了（可能刚被移走或删掉）");
    case ENAMETOOLONG:
        return QStringLiteral("资料夹的路径太长");
    case ELOOP:
        return QStringLiteral("资料夹的路径里有绕回自己的链接");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("同时打开的文件太多");
    case EIO:
        return QStringLiteral("磁盘读写出错");
    default:
        return QStringLiteral("写文件时出了错（详情记在 运行错误.log 里）");
    }
}

// The record is in the ledger already; only its snapshot is missing. The box
// says why in Chinese; the system's own text goes to the run log.
void report_snapshot_failure(int error, const QString& path)
{
    log_run_error(QStringLiteral("写记录信息 ") + path, QString::fromLocal8Bit(std::strerror(error)));
    const QString text = QStringLiteral("这条记录已存进账本，但资料夹里的「%1」没写进去：%2。"
                                        "能写入以后，下次改这条记录或下次启动程序时会补写。")
                             .arg(QString::fromUtf8(INFO_FILE), snapshot_failure_cause(error));
    std::lock_guard guard(g_failure_mutex);
    if (g_failure_hook)
        g_failure_hook(text);
}

// A pass whose writes did not all reach the disk, told once through the
// hook and logged; the start-up, which has no window to tell yet, shows the
// text sync_all_info returns.
void report_unsynced(const PassDurability& outcome)
{
    if (outcome.ok())
        return;
    log_run_error(QStringLiteral("把资料夹和记录信息存到磁盘上"), QString::fromLocal8Bit(std::strerror(outcome.error)));
    std::lock_guard guard(g_failure_mutex);
    if (g_failure_hook)
        g_failure_hook(outcome.text());
}

// Whether the list holds the snapshot entry, as a file or picture.
bool lists_entry(const Value& attachment, const QString& entry)
{
    if (listed_as_written(attachment, entry))
        return true;
    for (const AttachmentEntry& e : parse_attachments(attachment))
        if (e.kind != QLatin1String(KIND_TXT) && QString(e.value).replace(QLatin1Char('\\'), QLatin1Char('/')) == entry)
            return true;
    return false;
}

// The text of a record's snapshot; its settlement lines given, or rendered
// from its states (read here when not given). CalcUnreadable when they
// cannot be made.
QString row_info_text(qint64 rid, const RecordRow& row, const Value& page, const Value& row_no,
                      const std::vector<OrderLine>& lines, const std::optional<QStringList>& calc, const CalcHooks& hooks,
                      const StoredStates* states = nullptr)
{
    const std::vector<Value> values(row.begin() + 1, row.begin() + 1 + FIELD_COUNT);
    if (calc)
        return info_text(values, page, row_no, row[ROW_COLOR_IDX], lines, *calc);
    std::optional<StoredStates> fetched;
    if (!states)
        states = &fetched.emplace(fetch_record_states(rid));
    return info_text(values, page, row_no, row[ROW_COLOR_IDX], lines, render_calc(hooks, *states, int(lines.size())));
}

// The record's stored lines; CalcUnreadable when they cannot be read.
std::vector<OrderLine> checked_lines_of(qint64 rid)
{
    return db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Statement st(db, "SELECT lines FROM records WHERE id = ?");
        st.bind(1, int64_t(rid));
        if (!st.executeStep())
            return std::vector<OrderLine>();
        const Value raw = column_value(st.getColumn(0));
        if (!lines_readable(raw))
            throw CalcUnreadable(QStringLiteral("这条记录存的明细读不出来"));
        return parse_lines(raw);
    });
}

std::optional<Value> sync_text(qint64 rid, DirNames& dir_names, const InfoOptions& options, const CalcHooks& hooks,
                               PassFolders* pass, DirPass* batch, PassWriters* writers);

// A snapshot whose lines or states cannot be read stays as it is: written
// without them, it would lose the only other copy.
std::optional<Value> sync_one(qint64 rid, DirNames& dir_names, const InfoOptions& options, const CalcHooks& hooks,
                              PassFolders* pass = nullptr, DirPass* batch = nullptr, PassWriters* writers = nullptr)
{
    try {
        return sync_text(rid, dir_names, options, hooks, pass, batch, writers);
    } catch (const CalcUnreadable& e) {
        log_snapshot_kept(rid, QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

std::optional<Value> sync_text(qint64 rid, DirNames& dir_names, const InfoOptions& options, const CalcHooks& hooks,
                               PassFolders* pass, DirPass* batch, PassWriters* writers)
{
    std::optional<RecordRow> fetched;
    if (!options.row)
        fetched = fetch_row(rid);
    const RecordRow* row = options.row ? &*options.row : fetched ? &*fetched : nullptr;
    if (!row)
        return std::nullopt;
    const std::vector<Value> values(row->begin() + 1, row->begin() + 1 + FIELD_COUNT);
    const auto stored_rel = dir_names.find(rid);
    if (!has_content(values) && stored_rel == dir_names.end())
        return std::nullopt;

    Value page;
    Value row_no;
    if (options.page || options.row_no) {
        page = options.page.value_or(Value());
        row_no = options.row_no.value_or(Value());
    } else {
        const RowPlace place = fetch_row_place(rid);
        page = Value(place.sheet);
        row_no = Value(place.row_no);
    }
    std::vector<OrderLine> read_lines;
    if (!options.lines)
        read_lines = checked_lines_of(rid);
    const std::vector<OrderLine>& lines = options.lines ? *options.lines : read_lines;
    const QByteArray bytes = options.text ? *options.text
                                          : row_info_text(rid, *row, page, row_no, lines, options.calc, hooks,
                                                          options.states ? &*options.states : nullptr)
                                                .toUtf8();

    QString rel;
    std::optional<QString> dir;
    std::optional<QByteArray> current;
    bool read = false;
    if (pass && stored_rel != dir_names.end()) {
        if (auto found = options.found ? options.found : pass->direct(stored_rel->second)) {
            rel = stored_rel->second;
            dir = std::move(found->dir);
            current = std::move(found->snapshot);
            read = true;
        }
    }
    std::optional<RecordRow> adopted;
    std::optional<QString> dir_before; // given when the folder is new and the writers make it
    if (!dir) {
        const QString had = stored_rel == dir_names.end() ? QString() : stored_rel->second;
        // An adopted folder brings its entries along: the row is read from here on.
        RecordRow copy = *row;
        rel = clean_rel(record_dir(rid, dir_names, copy, batch));
        if (!(copy[field_pos(COL_ATTACHMENT)] == (*row)[field_pos(COL_ATTACHMENT)])) {
            adopted = std::move(copy);
            row = &*adopted;
        }
        if (batch && batch->made) {
            dir = *std::exchange(batch->made, std::nullopt); // nothing in it yet
            read = true;
            if (batch->make_later)
                dir_before = had;
        } else if (pass) {
            if (auto found = pass->direct(rel)) {
                dir = std::move(found->dir);
                current = std::move(found->snapshot);
                read = true;
            }
        }
    }
    if (!dir) {
        // Written in the own root, or in the legacy root where the folder already
        // lies; a value failing the safe path rule gets no snapshot at all.
        dir = safe_locate_for_write(rel);
        if (!dir)
            return std::nullopt;
    }

    const QString path = *dir + QLatin1Char('/') + QString::fromUtf8(INFO_FILE);
    if (!read) {
        QFile existing(path);
        if (existing.open(QIODevice::ReadOnly))
            current = existing.readAll();
    }
    const Value& attachment = (*row)[field_pos(COL_ATTACHMENT)];
    if (!current || !same_info_text(*current, bytes)) {
        // A folder the pass opened is there already: a writer of the pass
        // may take the file, and the entry is taken back should it fail.
        if (read && writers && batch) {
            writers->write(rid, path, bytes, attachment, std::move(dir_before));
        } else if ((!read && !QDir().mkpath(*dir)) || !write_replacing(path, bytes)) {
            report_snapshot_failure(errno, path);
            return std::nullopt;
        }
    }

    const QString entry = rel + QLatin1Char('/') + QString::fromUtf8(INFO_FILE);
    const std::optional<Value> unchanged = adopted ? std::optional<Value>(attachment) : std::nullopt;
    if (lists_entry(attachment, entry))
        return unchanged;
    if (!attachments_readable(attachment)) {
        // Listed anew, the list would keep the snapshot alone.
        log_snapshot_kept(rid, QStringLiteral("这条记录的资料清单读不出来，快照没有记进清单"));
        return unchanged;
    }
    Value stored;
    if (attachment.is_null() && plain_json_text(entry)) {
        // The first entry of a new folder, in the very form dump_attachments writes.
        stored = Value(QStringLiteral("[{\"t\": \"file\", \"v\": \"") + entry + QStringLiteral("\"}]"));
    } else {
        AttachmentList entries = parse_attachments(attachment);
        entries.push_back({ QString::fromUtf8(KIND_FILE), entry });
        stored = dump_attachments(entries);
    }
    if (batch)
        batch->writes.set_attachment(rid, stored);
    else
        update_row(rid, "attachment", stored);
    return stored;
}

// Ledger writes of a pass: the first batch this many records, each next one
// twice the last. A commit waits for the disk, so a ledger of any size takes
// few of them, and a kill leaves at most about half the pass to adopt.
constexpr std::size_t WRITE_BATCH = 4096;

// The calculator states of one sheet's records, and those of its records
// whose lines cannot be read.
struct SheetStates {
    std::map<qint64, StoredStates> states;
    StoredStates none; // of a record without states
    std::set<qint64> unreadable_lines;
};

SheetStates read_sheet_states(qint64 sheet_id)
{
    return db_call([&] {
        SheetStates out;
        SQLite::Database db = get_conn();
        SQLite::Transaction tx(db);
        {
            SQLite::Statement bad(db, std::string("SELECT id FROM records WHERE sheet_id = ? AND ") + LINES_UNREADABLE_SQL);
            bad.bind(1, int64_t(sheet_id));
            while (bad.executeStep())
                out.unreadable_lines.insert(bad.getColumn(0).getInt64());
        }
        if (!has_calc_states(db)) {
            out.none.readable = false;
            out.none.why = QString::fromUtf8(states_not_moved_text());
            return out;
        }
        SQLite::Statement st(db, "SELECT c.record_id, c.line, c.side, c.state FROM calc_states c "
                                 "JOIN records r ON r.id = c.record_id WHERE r.sheet_id = ? "
                                 "ORDER BY c.record_id, c.line, c.side");
        st.bind(1, int64_t(sheet_id));
        while (st.executeStep())
            out.states[st.getColumn(0).getInt64()].rows.push_back(
                { st.getColumn(1).getInt(), st.getColumn(2).getString(), st.getColumn(3).getString() });
        return out;
    });
}

InfoOptions placed(RecordRow&& row, const Value& page, qint64 row_no, const std::map<qint64, std::vector<OrderLine>>& all_lines)
{
    InfoOptions options;
    const auto it = all_lines.find(row[ROW_ID_IDX].as_int());
    options.lines = it == all_lines.end() ? std::vector<OrderLine>() : it->second;
    options.row = std::move(row);
    options.page = page;
    options.row_no = Value(row_no);
    return options;
}

// Where the refresh of the whole ledger puts each record: row numbers and
// sheets come from the ids in display order, read off the sheet-order index
// (each sheet's ids in its order count 1 … N; a record without a sheet has no
// row). The records themselves follow by slices of ids, so that the pass
// never holds the whole ledger.
using LedgerPlaces = std::unordered_map<qint64, std::pair<qint64, qint64>>; // id -> (sheet, row number)

LedgerPlaces read_places()
{
    return db_call([] {
        LedgerPlaces out;
        SQLite::Database db = get_conn();
        SQLite::Statement order(db, "SELECT id, sheet_id FROM records ORDER BY sheet_id, COALESCE(sort_no, id), id");
        std::optional<qint64> sheet;
        qint64 n = 0;
        while (order.executeStep()) {
            const Value sheet_value = column_value(order.getColumn(1));
            if (!sheet_value.is_int())
                continue; // no sheet, or a sheet id stored as text: the record belongs to no sheet
            if (sheet != sheet_value.as_int()) {
                sheet = sheet_value.as_int();
                n = 0;
            }
            out.emplace(order.getColumn(0).getInt64(), std::make_pair(*sheet, ++n));
        }
        return out;
    });
}

// The id ranges of the pass's slices, [from, to) each, the first open below
// and the last above, so that a record added meanwhile is still taken.
struct SliceBounds {
    std::vector<std::optional<qint64>> from;
    std::vector<std::optional<qint64>> to;
};

// Cut from the span of the ids, which the rowid tree gives at once, so that
// the slices are read while the places are; ids far apart (set by hand) are
// read and cut by count instead, lest most slices be empty.
SliceBounds cut_slices(std::size_t threads, std::size_t least, std::size_t most)
{
    constexpr quint64 WIDEST_SPAN = quint64(1) << 24;
    return db_call([&] {
        SliceBounds out;
        SQLite::Database db = get_conn();
        SQLite::Statement span(db, "SELECT (SELECT MIN(id) FROM records), (SELECT MAX(id) FROM records)");
        span.executeStep();
        if (span.getColumn(0).isNull()) {
            out.from.emplace_back();
            out.to.emplace_back();
            return out;
        }
        const qint64 low = span.getColumn(0).getInt64();
        const qint64 high = span.getColumn(1).getInt64();
        const quint64 span_width = quint64(high) - quint64(low);
        std::vector<qint64> ids;
        if (span_width >= WIDEST_SPAN) {
            SQLite::Statement all(db, "SELECT id FROM records ORDER BY id");
            while (all.executeStep())
                ids.push_back(all.getColumn(0).getInt64());
        }
        // Smaller slices for a smaller ledger, so that every thread has some.
        const std::size_t count = ids.empty() ? std::size_t(span_width + 1) : ids.size();
        const std::size_t size = std::clamp(count / (threads * 4), least, most);
        for (std::size_t at = 0; at < count; at += size) {
            const auto id_at = [&](std::size_t k) { return ids.empty() ? low + qint64(k) : ids[k]; };
            out.from.push_back(at == 0 ? std::nullopt : std::optional(id_at(at)));
            out.to.push_back(at + size < count ? std::optional(id_at(at + size)) : std::nullopt);
        }
        return out;
    });
}

struct PassRecord {
    RecordRow row;
    std::vector<OrderLine> lines;
    QString dir; // the stored folder, "" for none
    bool lines_readable = true;
    StoredStates states;
};

constexpr std::size_t SLICE = 2048;

// The records with from <= id < to, by id; an end not given is open. The
// pass never holds more than a few slices of the ledger at once.
std::vector<PassRecord> read_slice(SQLite::Database& db, std::optional<qint64> from, std::optional<qint64> to)
{
    std::string sql = "SELECT id";
    for (const Column& c : COLUMNS)
        sql += std::string(", ") + c.key;
    sql += std::string(", ") + ROW_COLOR_COL + ", lines, attach_dir FROM records WHERE 1" + range_sql("id", from, to)
        + " ORDER BY id";
    RowReader rows(db, sql);
    bind_range(rows, from, to);
    // The records and their states as of one moment.
    SQLite::Transaction tx(db);
    std::vector<PassRecord> out;
    out.reserve(SLICE);
    while (rows.step()) {
        PassRecord& record = out.emplace_back();
        rows.read(record.row);
        const int tail = int(record.row.size());
        // The lines straight from the column's bytes when the ledger holds them as text.
        if (sqlite3_column_type(rows.statement(), tail) == SQLITE_TEXT) {
            int size = 0;
            const char* lines = rows.text(tail, size);
            record.lines = parse_lines_utf8(std::string_view(lines, std::size_t(size)));
            if (record.lines.empty())
                record.lines_readable = lines_readable(rows.value(tail));
        } else if (const Value lines = rows.value(tail); !lines.is_null()) {
            record.lines = parse_lines(lines);
            record.lines_readable = lines_readable(lines);
        }
        if (const Value dir = rows.value(tail + 1); !dir.is_null())
            record.dir = dir.to_text();
    }
    // The states by id, as the records are: one walk along both.
    std::size_t k = 0;
    const bool held = each_calc_state(db, from, to, [&](qint64 rid, int line, std::string_view side, std::string_view text) {
        while (k < out.size() && out[k].row[ROW_ID_IDX].as_int() < rid)
            ++k;
        if (k < out.size() && out[k].row[ROW_ID_IDX].as_int() == rid)
            out[k].states.rows.push_back({ line, std::string(side), std::string(text) });
    });
    if (!held) {
        for (PassRecord& record : out) {
            record.states.readable = false;
            record.states.why = QString::fromUtf8(states_not_moved_text());
        }
    }
    tx.commit();
    return out;
}

// Where the refresh of the whole ledger puts a record: its sheet's name and
// its row number, or none for a record without a sheet.
struct Placed {
    Value page;
    Value row_no;
};

class LedgerNames {
public:
    explicit LedgerNames(LedgerPlaces ledger)
        : m_ledger(std::move(ledger))
    {
        for (const auto& [id, place] : m_ledger)
            if (!m_sheets.count(place.first))
                m_sheets.emplace(place.first, Value(fetch_sheet_name(place.first)));
    }
    Placed place(qint64 rid) const
    {
        const auto it = m_ledger.find(rid);
        if (it == m_ledger.end())
            return {};
        return { m_sheets.at(it->second.first), Value(it->second.second) };
    }

private:
    LedgerPlaces m_ledger;
    std::map<qint64, Value> m_sheets;
};

// The ledger's places, read by the pass's own thread while the first slices
// are read and their snapshots opened: a check waits only for these.
class PendingNames {
public:
    // On the pass's thread; a failed read is thrown here and to every check.
    void read()
    {
        std::exception_ptr failed;
        std::optional<LedgerNames> names;
        try {
            names.emplace(read_places());
        } catch (...) {
            failed = std::current_exception();
        }
        {
            std::lock_guard guard(m_mutex);
            m_names = std::move(names);
            m_failed = failed;
            m_ready = true;
        }
        m_done.notify_all();
        if (failed)
            std::rethrow_exception(failed);
    }

    const LedgerNames& get() const
    {
        std::unique_lock guard(m_mutex);
        m_done.wait(guard, [this] { return m_ready; });
        if (m_failed)
            std::rethrow_exception(m_failed);
        return *m_names;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_done;
    bool m_ready = false;
    std::optional<LedgerNames> m_names;
    std::exception_ptr m_failed;
};

// Whether the pass would leave the record as it is: without content and
// folder it gets nothing; else its stored folder, opened directly, holds the
// very text and the record lists it. Reads only; a record it cannot vouch for
// is false and takes the whole road. `calc` is its settlement lines as the
// snapshot ends with them, when rendered already.
bool left_as_is(const PassRecord& record, const Placed& placed, const CalcHooks& hooks,
                const std::optional<PassFolders::Found>& found, std::optional<QByteArrayView> calc)
{
    const RecordRow& row = record.row;
    if (record.dir.isEmpty())
        return !has_content(std::vector<Value>(row.begin() + 1, row.begin() + 1 + FIELD_COUNT));
    if (!found || !found->snapshot)
        return false;
    const qint64 rid = row[ROW_ID_IDX].as_int();
    QByteArray wanted = row_info_text(rid, row, placed.page, placed.row_no, record.lines,
                                      calc ? std::optional(QStringList()) : std::nullopt, hooks, &record.states)
                            .toUtf8();
    if (calc)
        wanted += *calc;
    if (!same_info_text(*found->snapshot, wanted))
        return false;
    return lists_entry(row[field_pos(COL_ATTACHMENT)], record.dir + QLatin1Char('/') + QString::fromUtf8(INFO_FILE));
}

// Records of a slice that one thread of the check takes at a time: small, so
// that a thread the machine holds back keeps the others waiting only briefly.
constexpr std::size_t CHECK_PIECE = 32;

// The settlement lines of a piece's records as their snapshots end with them,
// in UTF-8, rendered in a row: the render then finds its code and tables
// still in the caches. Only for hooks with a UTF-8 render; they are only
// compared, so no text is built.
class PieceCalc {
public:
    PieceCalc(const CalcHooks& hooks, const std::vector<PassRecord>& slice, std::size_t begin, std::size_t end)
        : m_begin(begin)
    {
        try {
            m_bytes.reserve(qsizetype(end - begin) * 64);
            for (std::size_t i = begin; i < end; ++i) {
                append_calc_utf8(hooks, slice[i].states, int(slice[i].lines.size()), m_bytes);
                m_ends[i - begin + 1] = m_bytes.size();
            }
            m_made = true;
        } catch (...) {
            // Each record renders its own, and one that cannot takes the whole road.
        }
    }

    std::optional<QByteArrayView> of(std::size_t i) const
    {
        if (!m_made)
            return std::nullopt;
        const std::size_t k = i - m_begin;
        return QByteArrayView(m_bytes.constData() + m_ends[k], m_ends[k + 1] - m_ends[k]);
    }

private:
    std::size_t m_begin;
    QByteArray m_bytes;
    std::array<qsizetype, CHECK_PIECE + 1> m_ends {};
    bool m_made = false;
};

// The read-only check of a slice, on one thread: it is mostly reading files
// and building texts, and the writes that follow stay on the caller's
// thread, in id order.
class SliceCheck {
public:
    // With a listing of the own root, the check also tells whether a record
    // of the slice needs the start-up's folder migration.
    SliceCheck(const PendingNames& names, const CalcHooks& hooks, const FolderWalk* migration)
        : m_names(names)
        , m_hooks(hooks)
        , m_migration(migration)
    {
    }

    bool wants_migration(const std::vector<PassRecord>& slice) const
    {
        if (!m_migration)
            return false;
        for (const PassRecord& record : slice) {
            const RecordRow& row = record.row;
            try {
                if (storage::wants_migration(row[ROW_ID_IDX].as_int(), row[field_pos(COL_ATTACHMENT)],
                                             Value(record.dir), std::span<const Value>(row.data() + 1, FIELD_COUNT),
                                             *m_migration))
                    return true;
            } catch (...) {
                return true; // the migration's own read tells
            }
        }
        return false;
    }

    // Per record of the slice: whether the pass leaves it as it is. The
    // snapshots are read first, all of them: the first slices' reads then
    // go on while the states the render needs are still being read.
    std::vector<char> run(const std::vector<PassRecord>& slice, PassFolders& folders) const
    {
        std::vector<char> same(slice.size(), 0);
        std::vector<std::optional<PassFolders::Found>> found(slice.size());
        for (std::size_t i = 0; i < slice.size(); ++i) {
            if (slice[i].dir.isEmpty())
                continue;
            try {
                found[i] = folders.direct(slice[i].dir);
            } catch (...) {
                // Not found counts as not vouched for.
            }
        }
        const LedgerNames& names = m_names.get();
        for (std::size_t begin = 0; begin < slice.size(); begin += CHECK_PIECE) {
            const std::size_t end = std::min(slice.size(), begin + CHECK_PIECE);
            const PieceCalc calc(m_hooks, slice, begin, end);
            for (std::size_t i = begin; i < end; ++i) {
                const PassRecord& record = slice[i];
                try {
                    same[i] = left_as_is(record, names.place(record.row[ROW_ID_IDX].as_int()), m_hooks, found[i],
                                         calc.of(i));
                } catch (...) {
                    // Not vouched for: the whole road, on the caller's thread, tells.
                }
            }
        }
        return same;
    }

private:
    const PendingNames& m_names;
    const CalcHooks& m_hooks;
    const FolderWalk* m_migration;
};

// A slice the pass is through with: its records, and which ones the check vouched for.
struct CheckedSlice {
    std::vector<PassRecord> records;
    std::vector<char> same;
    bool wants_migration = false;
};

// Takes the stored folders of the records the check vouched for out of the
// stray candidates; the pass leaves those folders as they are.
// The records whose folders were taken out are added to `taken` when given.
void drop_vouched(const CheckedSlice& done, QSet<QString>* unstored, std::vector<qint64>* taken = nullptr)
{
    if (!unstored)
        return;
    for (size_t i = 0; i < done.records.size(); ++i)
        if (done.same[i] && !done.records[i].dir.isEmpty() && unstored->remove(done.records[i].dir) && taken)
            taken->push_back(done.records[i].row[ROW_ID_IDX].as_int());
}

// The slices of the whole ledger, up to SLICE ids each, each read and
// checked on one of a few threads, a connection and folders of its own, a
// few slices ahead of the caller, who takes them in id order and writes what
// they need. Reading the ledger is half the pass: one thread alone reading it
// would hold up the rest. A slice's writes touch only its own records, which
// no later read takes. With no thread to be had, the caller makes each slice
// as it takes it.
class SlicePipeline {
public:
    explicit SlicePipeline(const SliceCheck& check)
        : m_check(check)
    {
        const std::size_t threads_wanted = pass_threads();
        m_bounds = cut_slices(threads_wanted, MIN_SLICE, SLICE);
        m_slots.resize(m_bounds.from.size());
        const std::size_t threads = std::min(threads_wanted, m_slots.size());
        m_ahead = AHEAD * threads;
        m_folders.resize(threads + 1); // the last for the caller, should no thread start
        for (std::size_t t = 0; t < threads; ++t) {
            auto thread = platform::start_thread("tovalen-read", [this, t] { work(m_folders[t]); });
            if (!thread)
                break; // fewer threads, the same slices
            m_threads.push_back(std::move(*thread));
        }
    }
    ~SlicePipeline()
    {
        {
            std::lock_guard guard(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    SlicePipeline(const SlicePipeline&) = delete;
    SlicePipeline& operator=(const SlicePipeline&) = delete;

    std::size_t count() const { return m_slots.size(); }

    // A slice the caller is through with, freed by the next thread that
    // comes for work: freeing its many small pieces would hold the caller up.
    void release(std::vector<PassRecord>&& records)
    {
        if (m_threads.empty())
            return;
        {
            std::lock_guard guard(m_mutex);
            m_spent.push_back(std::move(records));
        }
        m_wake.notify_one();
    }

    // Slice k, once made; a failed read fails the pass here, after the
    // slices before it were written, as it would had the read come then.
    CheckedSlice take(std::size_t k)
    {
        if (m_threads.empty()) {
            make(k, m_folders.back(), m_caller_db);
        } else {
            std::unique_lock guard(m_mutex);
            m_taken = k;
            m_wake.notify_all();
            m_wake.wait(guard, [&] { return m_slots[k].ready; });
        }
        Slot slot = std::move(m_slots[k]);
        if (slot.failed)
            std::rethrow_exception(slot.failed);
        return std::move(slot.done);
    }

private:
    // Slices made ahead of the one the caller waits for, per thread: enough
    // to keep every thread at work, few enough to hold little of the ledger.
    static constexpr std::size_t AHEAD = 1;
    static constexpr std::size_t MIN_SLICE = 64;

    struct Slot {
        bool ready = false;
        CheckedSlice done;
        std::exception_ptr failed;
    };

    void work(PassFolders& folders)
    {
        std::optional<SQLite::Database> db;
        for (;;) {
            std::size_t k = 0;
            std::vector<PassRecord> spent;
            {
                std::unique_lock guard(m_mutex);
                m_wake.wait(guard, [&] {
                    return m_stop || !m_spent.empty() || m_next >= m_slots.size() || m_next < m_taken + m_ahead;
                });
                if (!m_spent.empty()) {
                    spent = std::move(m_spent.back());
                    m_spent.pop_back();
                } else if (m_stop || m_next >= m_slots.size()) {
                    return;
                } else {
                    k = m_next++;
                }
            }
            if (!spent.empty()) {
                spent = {};
                continue;
            }
            make(k, folders, db);
            {
                std::lock_guard guard(m_mutex);
                m_slots[k].ready = true;
            }
            m_wake.notify_all();
        }
    }

    void make(std::size_t k, PassFolders& folders, std::optional<SQLite::Database>& db)
    {
        Slot& slot = m_slots[k];
        try {
            db_call([&] {
                if (!db)
                    db.emplace(get_conn());
                slot.done.records = read_slice(*db, m_bounds.from[k], m_bounds.to[k]);
            });
            slot.done.same = m_check.run(slot.done.records, folders);
            slot.done.wants_migration = m_check.wants_migration(slot.done.records);
        } catch (...) {
            slot.failed = std::current_exception();
        }
    }

    const SliceCheck& m_check;
    SliceBounds m_bounds;
    std::vector<Slot> m_slots;
    std::vector<PassFolders> m_folders;
    std::optional<SQLite::Database> m_caller_db;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::vector<PassRecord>> m_spent;
    std::size_t m_ahead = 0;
    std::size_t m_next = 0;
    std::size_t m_taken = 0;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

} // namespace

QString PassDurability::text() const
{
    if (ok())
        return QString();
    return QStringLiteral("有一批资料夹和「%1」没能存到磁盘上：%2。账本里先没记下它们，"
                          "下次启动程序时会再做一遍。")
        .arg(QString::fromUtf8(INFO_FILE), snapshot_failure_cause(error));
}

QByteArray given_info_bytes(const RecordRow& row, const Value& page, const Value& row_no,
                            const std::vector<OrderLine>& lines, const QStringList& calc)
{
    static const CalcHooks none;
    return row_info_text(0, row, page, row_no, lines, calc, none).toUtf8();
}

void set_snapshot_failure_hook(std::function<void(const QString&)> hook)
{
    std::lock_guard guard(g_failure_mutex);
    g_failure_hook = std::move(hook);
}

SnapshotPass::SnapshotPass(DirNames& dir_names, std::shared_ptr<const CalcHooks> hooks)
    : m_dir_names(dir_names)
    , m_hooks(std::move(hooks))
    , m_batch(dir_names)
    , m_batch_limit(WRITE_BATCH)
    , m_writers(m_durable)
{
    // The window thread gives the folders out; the writers make them.
    m_batch.make_later = true;
}

SnapshotPass::~SnapshotPass()
{
    if (m_sealing.joinable())
        m_sealing.join();
}

void SnapshotPass::sync(qint64 rid, const InfoOptions& options)
{
    sync_one(rid, m_dir_names, options, *m_hooks, &m_folders, &m_batch, &m_writers);
    if (m_sealed_durable.load(std::memory_order_acquire))
        commit_sealed();
    if (m_batch.writes.size() >= m_batch_limit) {
        seal();
        m_batch_limit *= 2;
    }
}

void SnapshotPass::take_back(std::vector<PassWriters::Failed> failed_files, RecordWrites& writes)
{
    for (PassWriters::Failed& failed : failed_files) {
        if (failed.dir_before) {
            // The folder was never made: the record keeps the folder value it had.
            writes.drop_attach_dir(failed.rid);
            m_batch.folders().remove(m_dir_names[failed.rid]);
            m_batch.folders().add(*failed.dir_before);
            if (failed.dir_before->isEmpty())
                m_dir_names.erase(failed.rid);
            else
                m_dir_names[failed.rid] = *failed.dir_before;
        }
        writes.set_attachment(failed.rid, failed.before);
        report_snapshot_failure(failed.error, failed.path);
    }
}

void SnapshotPass::seal()
{
    commit_sealed(); // the batch before, should it still be on its way
    m_sealed = std::exchange(m_batch.writes, {});
    const std::size_t batch = m_writers.seal();
    const auto make_durable = [this, batch] {
        m_sealed_failed = m_writers.done_through(batch);
        m_sealed_synced = m_durable.durable();
        m_sealed_durable.store(true, std::memory_order_release);
    };
    // No thread to be had: the pass waits here.
    if (auto thread = platform::start_thread("tovalen-sync", make_durable, platform::RUN_HERE))
        m_sealing = std::move(*thread);
}

void SnapshotPass::commit_sealed()
{
    if (m_sealing.joinable())
        m_sealing.join();
    if (!m_sealed_durable.exchange(false))
        return;
    take_back(std::exchange(m_sealed_failed, {}), m_sealed);
    commit_if_durable(m_sealed, m_sealed_synced);
}

void SnapshotPass::commit_if_durable(RecordWrites& writes, const platform::DurableResult& synced)
{
    // The ledger names a folder or a snapshot only once they are on the disk.
    if (synced) {
        writes.commit();
        return;
    }
    writes.drop();
    m_outcome.add({ synced.error });
}

PassDurability SnapshotPass::finish()
{
    commit_sealed();
    take_back(m_writers.done(), m_batch.writes);
    commit_if_durable(m_batch.writes, m_durable.durable());
    return m_outcome;
}

std::optional<Value> sync_info_file(qint64 rid, DirNames* dir_names, const InfoOptions& options)
{
    StorageLock lock(storage_mutex());
    const auto hooks = current_calc_hooks();
    if (dir_names)
        return sync_one(rid, *dir_names, options, *hooks);
    DirNames fresh = folder_map_for({ rid });
    return sync_one(rid, fresh, options, *hooks);
}

void sync_sheet_info(std::optional<qint64> sheet_id)
{
    if (!sheet_id)
        return;
    StorageLock lock(storage_mutex());
    const RootsPass roots(true);
    const Value page = Value(fetch_sheet_name(*sheet_id));
    DirNames dir_names = fetch_attach_dirs();
    const auto all_lines = fetch_lines(*sheet_id);
    std::vector<RecordRow> rows = fetch_all(*sheet_id);
    SheetStates extras = read_sheet_states(*sheet_id);
    SnapshotPass pass(dir_names);
    qint64 n = 0;
    for (RecordRow& row : rows) {
        const qint64 rid = row[ROW_ID_IDX].as_int();
        ++n;
        if (extras.unreadable_lines.count(rid)) {
            log_snapshot_kept(rid, QStringLiteral("这条记录存的明细读不出来"));
            continue;
        }
        InfoOptions options = placed(std::move(row), page, n, all_lines);
        if (const auto it = extras.states.find(rid); it != extras.states.end())
            options.states = std::move(it->second);
        else
            options.states = extras.none;
        pass.sync(rid, options);
    }
    report_unsynced(pass.finish());
}

namespace {

// The refresh of every record's snapshot. With a listing of the own root it
// stands in for the start-up's folder migration where that has nothing to
// do, which its own read of the ledger tells; it gives false, having written
// nothing, where the migration has to run first.
bool refresh_all(QSet<QString>* unstored, const FolderWalk* migration, PassDurability& outcome)
{
    const RootsPass roots(true);
    // The check and the writes render through the hooks as the pass began.
    const auto hooks = current_calc_hooks();
    PendingNames pending;
    // Most snapshots are in place and only read; the pass that writes, with
    // the folder map that writing needs, is made when the first other comes.
    std::optional<DirNames> dirs;
    std::optional<SnapshotPass> pass;
    std::vector<qint64> worked;
    // Until the migration is known to have nothing to do, the records whose
    // folders were taken out of the stray candidates are kept, so that those
    // folders, as the ledger still stores them, are put back should it have.
    // Only the ids: a copy of each folder would cost the pass's end its freeing.
    bool settled = !migration;
    std::vector<qint64> taken;
    const auto put_back = [&] {
        if (!taken.empty()) {
            const DirNames stored = fetch_attach_dirs();
            for (const qint64 rid : taken)
                if (const auto it = stored.find(rid); it != stored.end())
                    unstored->insert(it->second);
        }
        return false;
    };
    const SliceCheck check(pending, *hooks, migration);
    {
        SlicePipeline slices(check);
        pending.read();
        const LedgerNames& names = pending.get();
        for (std::size_t k = 0; k < slices.count(); ++k) {
            CheckedSlice done = slices.take(k);
            if (!settled) {
                if (done.wants_migration)
                    return put_back();
                // Before the first write, the records not checked yet must not need it either.
                if (std::find(done.same.begin(), done.same.end(), 0) != done.same.end()) {
                    if (any_to_migrate(*migration))
                        return put_back();
                    settled = true;
                    taken.clear();
                }
            }
            for (size_t i = 0; i < done.records.size(); ++i) {
                if (done.same[i])
                    continue;
                PassRecord& record = done.records[i];
                const qint64 rid = record.row[ROW_ID_IDX].as_int();
                if (!record.lines_readable) {
                    // Written with no lines, the snapshot would lose them.
                    log_snapshot_kept(rid, QStringLiteral("这条记录存的明细读不出来"));
                    continue;
                }
                const Placed placed = names.place(rid);
                if (!pass)
                    pass.emplace(dirs.emplace(fetch_attach_dirs()), hooks);
                InfoOptions options;
                options.lines = std::move(record.lines);
                options.row = std::move(record.row);
                options.page = placed.page;
                options.row_no = placed.row_no;
                options.states = std::move(record.states);
                pass->sync(rid, options);
                if (unstored)
                    worked.push_back(rid);
            }
            drop_vouched(done, unstored, settled ? nullptr : &taken);
            slices.release(std::move(done.records));
        }
    }
    if (pass)
        outcome.add(pass->finish());
    // The pass may have given these records their folders: the map it keeps says which.
    for (const qint64 rid : worked)
        if (const auto it = dirs->find(rid); it != dirs->end() && !it->second.isEmpty())
            unstored->remove(it->second);
    return true;
}

} // namespace

PassDurability sync_all_info(QSet<QString>* unstored, const FolderWalk* migration)
{
    StorageLock lock(storage_mutex());
    PassDurability outcome;
    if (!refresh_all(unstored, migration, outcome)) {
        outcome.add(migrate_attach_dirs(migration));
        refresh_all(unstored, nullptr, outcome);
    }
    if (!outcome.ok())
        log_run_error(QStringLiteral("启动时把资料夹和记录信息存到磁盘上"),
                      QString::fromLocal8Bit(std::strerror(outcome.error)));
    return outcome;
}

bool snapshot_names(const QString& dir, const RecordRow& row)
{
    const QString path = dir + QLatin1Char('/') + QString::fromUtf8(INFO_FILE);
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const std::optional<QString> text = decode_info_bytes(file.readAll());
    if (!text)
        return false;
    const InfoFields fields = parse_info_text(*text);
    for (int i = 0; i < FIELD_COUNT; ++i) {
        if (i == COL_ATTACHMENT)
            continue;
        if (info_field_text(i, fields.values[size_t(i)]) != info_field_text(i, row[size_t(field_pos(i))]))
            return false;
    }
    return true;
}

bool remove_info_file_at(const QString& root, const QString& dir)
{
    return remove_entry_file(root, dir + QLatin1Char('/') + QString::fromUtf8(INFO_FILE));
}

bool remove_info_file(qint64 rid, const DirNames& dir_names)
{
    StorageLock lock(storage_mutex());
    const auto mine = dir_names.find(rid);
    if (mine == dir_names.end())
        return false;
    const QString folder = clean_rel(mine->second);
    if (folder.isEmpty())
        return false;
    // Another record holding the folder, by the caller's map or by the ledger, keeps it.
    const auto held = [&](const DirNames& names) {
        for (const auto& [id, stored] : names)
            if (id != rid && clean_rel(stored) == folder)
                return true;
        return false;
    };
    if (held(dir_names) || held(folders_near(rid, dir_names, { folder.section(QLatin1Char('/'), -1) })))
        return false;
    const QString own = root();
    const auto path = safe_rel(own, folder);
    if (!path)
        return false;
    return !QFileInfo(*path).isDir() || remove_info_file_at(own, *path);
}

int set_aside_stray_snapshots(const QStringList& strays)
{
    if (strays.isEmpty())
        return 0;
    StorageLock lock(storage_mutex());
    const std::optional<DirNames> dirs = db_call([] {
        SQLite::Database db = get_conn();
        return ledger_vouches_for_folders(db) ? std::optional(fetch_attach_dirs(db)) : std::nullopt;
    });
    if (!dirs)
        return 0;
    // Most candidates are folders records store, word for word: those are
    // passed over before any closer look.
    QSet<QString> stored;
    stored.reserve(qsizetype(dirs->size()));
    for (const auto& [id, rel] : *dirs)
        stored.insert(rel);
    std::optional<StoredFolders> use;
    const QString own = root();
    const QString name = QString::fromUtf8(INFO_FILE);
    const QString aside = QStringLiteral("记录信息.已删除.txt");
    int moved = 0;
    for (const QString& stray : strays) {
        if (stored.contains(stray))
            continue;
        if (!use)
            use.emplace(*dirs);
        const QString rel = clean_path_text(stray);
        bool oldest_layout = false;
        const qint64 id = rel.toLongLong(&oldest_layout);
        // A record's own folder, or one holding a record's folder, keeps it;
        // so does a folder of the oldest layout, named by a record's id.
        if (rel.isEmpty() || use->another_stores_within(rel, QString()) || (oldest_layout && fetch_row(id)))
            continue;
        const auto dir = safe_rel(own, rel);
        if (!dir || !QFileInfo(*dir).isDir())
            continue;
        const QString path = *dir + u'/' + name;
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isFile())
            continue;
        // Set aside rather than deleted: should the ledger itself be the
        // stale part (an older copy put back), the text is still there.
        platform::RenameResult done = platform::rename_no_replace(path, *dir + u'/' + aside);
        if (done == platform::RenameResult::Exists)
            done = platform::rename_no_replace(path, *dir + QStringLiteral("/记录信息.已删除-")
                                                        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))
                                                        + QStringLiteral(".txt"));
        if (done == platform::RenameResult::Done)
            ++moved;
    }
    return moved;
}

} // namespace storage
