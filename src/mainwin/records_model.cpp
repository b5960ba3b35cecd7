/*
 * Serves the records of a sheet to a table view, with one blank row after them that becomes a
 * record once text is typed into it. A fetch replaces rows, folder names, colours and lines
 * together and rebuilds the index from record id to row. A typed text passes from setData through
 * typed_value to the store, and the row changes only after the store took it; profit, attachment
 * cell and folder then follow. Moving rows is the exception: the new order is shown first and
 * stored afterwards. Row numbers shift with removals and moves, so work that spans such changes
 * goes by record id.
 */
#include "mainwin/records_model.h"

#include "mainwin/columns.h"
#include "storage/info_sync.h"
#include "storage/work_share.h"

#include <QRegularExpression>

#include <algorithm>
#include <set>

namespace mainwin {

using storage::Value;

namespace {

// What a sheet no longer shows: its rows, folder names (a master's reply names
// the folders of every record in the ledger, a map as costly to free as the
// rows), colours, lines and index.
struct LeftSheet {
    std::vector<storage::RecordRow> rows;
    storage::DirNames dirs;
    std::map<qint64, storage::CellColorMap> colors;
    std::map<qint64, std::vector<storage::OrderLine>> lines;
    QHash<qint64, int> index;
};

// Takes the old sheet by value, so whatever is not handed on is freed on return. The first fetch
// ends that way, as it replaces nothing.
void release_elsewhere(LeftSheet left)
{
    // A thread of its own frees them: for a large sheet that costs the GUI
    // thread a tenth of reading the next one, and for a small one the old
    // sheet's pieces would cost more than the new sheet's read.
    if (left.rows.empty() && left.dirs.empty())
        return;
    storage::free_aside(std::move(left));
}

const QString TITLE_INPUT = QStringLiteral("输入错误");
const QString TITLE_DATE = QStringLiteral("日期格式错误");
const QString TEXT_DATE = QStringLiteral("日期请使用 2026-1-1 这样的格式");

bool date_shape_ok(const QString& text)
{
    // Only the shape is tested: 2026-1-1 and 2026-01-01 both match, and whether such a day exists
    // is not asked here.
    static const QRegularExpression shape(QStringLiteral("^[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}$"));
    return shape.match(text).hasMatch();
}

// A money value as the store may count it: a text kept by a restore is no number.
Value numeric_or_null(const Value& v)
{
    return v.is_number() ? v : Value();
}

QString first_line(const QString& text)
{
    const qsizetype nl = text.indexOf(QLatin1Char('\n'));
    return (nl < 0 ? text : text.left(nl)).trimmed();
}

QString last_component(const QString& path)
{
    // Either separator may come last, so a mixed path such as a/b\c.jpg still yields c.jpg.
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return slash < 0 ? path : path.mid(slash + 1);
}

QString attach_tooltip(const storage::AttachmentList& entries)
{
    if (entries.empty())
        return QStringLiteral("双击或拖文件到此处上传");
    QStringList lines;
    for (const QString& img : entry_images(entries))
        lines << last_component(img);
    for (const QString& file : entry_files(entries))
        lines << storage::file_type_label(file) + QStringLiteral("：") + last_component(file);
    for (const QString& note : entry_notes(entries))
        lines << QStringLiteral("文字：") + first_line(note);
    return lines.join(QLatin1Char('\n'));
}

QStringList entries_of_kind(const storage::AttachmentList& entries, const char* kind)
{
    QStringList out;
    const QString k = QString::fromLatin1(kind);
    for (const auto& e : entries)
        if (e.kind == k)
            out << e.value;
    return out;
}

} // namespace

QString money_text(const Value& value)
{
    // Null and text values are passed through as text instead of being forced into an amount.
    if (value.is_number())
        return storage::money_2dp(value.as_double());
    return value.to_text();
}

QString attach_summary(const storage::AttachmentList& entries)
{
    if (entries.empty())
        return QStringLiteral("📎 双击上传");
    return QStringLiteral("📎 %1 个资料").arg(entries.size());
}

QStringList entry_images(const storage::AttachmentList& entries)
{
    return entries_of_kind(entries, storage::KIND_IMG);
}

QStringList entry_files(const storage::AttachmentList& entries)
{
    return entries_of_kind(entries, storage::KIND_FILE);
}

QStringList entry_notes(const storage::AttachmentList& entries)
{
    return entries_of_kind(entries, storage::KIND_TXT);
}

// ---------------------------------------------------------------------------

RecordModel::RecordModel(std::optional<qint64> sheet_id, StoreCalls store, QObject* parent)
    : QAbstractTableModel(parent)
    , m_sheet_id(sheet_id)
    , _store(std::move(store))
    , m_folders(_store)
    , m_num_head(QStringLiteral("全选"))
{
    if (!_store.is_remote()) {
        // Told on the writing thread (the LAN service's too); shown once at a
        // time on this one, like any other failed write.
        storage::set_snapshot_failure_hook([this](const QString& text) {
            // The exchange returns the earlier flag, so further failures are dropped while one
            // warning is waiting or being shown. The flag is cleared only after on_error has
            // returned.
            if (m_snapshot_warning.exchange(true))
                return;
            // The model is the context object of the queued call: it runs on the model's thread,
            // and Qt discards it if the model is destroyed first.
            QMetaObject::invokeMethod(this, [this, text] {
                if (_store.on_error())
                    _store.on_error()(storage::StoreError(text));
                m_snapshot_warning = false;
            }, Qt::QueuedConnection);
        });
    }
    // No reset signals are needed, as no view can be attached during construction. If this read
    // fails the table starts with just the blank row.
    _fetch();
}

RecordModel::~RecordModel()
{
    // The hook captures this model, so it has to be taken out before the model goes.
    if (!_store.is_remote())
        storage::set_snapshot_failure_hook({});
}

bool RecordModel::_fetch()
{
    return _take(_read());
}

std::optional<storage::RecordsFetch> RecordModel::_read()
{
    // Without a sheet a remote store is not asked. The empty result still counts as a successful
    // read, so _take clears the table instead of keeping the old rows.
    if (!m_sheet_id && _store.is_remote())
        return storage::RecordsFetch();
    return _store([&](storage::DataStore& s) { return s.fetch_records(m_sheet_id); });
}

bool RecordModel::_take(std::optional<storage::RecordsFetch> got)
{
    // A failed read leaves the rows and all that belongs to them as they were.
    if (!got)
        return false;
    // Each exchange puts the new part in place and hands out the old one, so the old sheet leaves
    // as a whole and can be freed away from this thread.
    release_elsewhere({ std::exchange(m_rows, std::move(got->rows)), m_folders.replace(std::move(got->dirs)),
                        m_colors.replace(std::move(got->cell_colors)), m_lines.replace(std::move(got->lines)),
                        std::exchange(m_row_of_id, {}) });
    m_attachments.clear();
    rebuild_index();
    return true;
}

QString RecordModel::typed_text(int col, const QString& text)
{
    return storage::field_text(text.trimmed(), col == COL_REMARK);
}

bool RecordModel::reload()
{
    // An open editor is handed in while its cell still means what it showed.
    emit about_to_reload();
    return reset_and_fetch();
}

bool RecordModel::set_sheet(std::optional<qint64> sheet_id)
{
    // Before the sheet changes, so a record typed into the blank row lands on the old one.
    emit about_to_reload();
    m_sheet_id = sheet_id;
    return reset_and_fetch();
}

bool RecordModel::reset_and_fetch()
{
    // Read before the reset: a read from a master lets the window be drawn
    // while it waits, and the window draws the rows it had meanwhile.
    std::optional<storage::RecordsFetch> got = _read();
    // The reset is closed even when the read failed, because views need begin and end in pairs;
    // they then simply read the old rows again.
    beginResetModel();
    const bool ok = _take(std::move(got));
    endResetModel();
    return ok;
}

void RecordModel::rebuild_index()
{
    // Has to run after every removal or reordering of m_rows. Appending a record adds its single
    // entry instead, as no other row moves.
    m_row_of_id.clear();
    m_row_of_id.reserve(qsizetype(m_rows.size()));
    for (size_t i = 0; i < m_rows.size(); ++i)
        m_row_of_id.insert(m_rows[i][storage::ROW_ID_IDX].as_int(), int(i));
}

int RecordModel::rowCount(const QModelIndex& parent) const
{
    // The extra row is the blank one. A valid parent has no children, as a table model must
    // report.
    return parent.isValid() ? 0 : record_count() + 1;
}

int RecordModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : VIEW_COLUMN_COUNT;
}

QVariant RecordModel::data(const QModelIndex& index, int role) const
{
    // A row equal to record_count() is the blank row and passes; only rows beyond it are turned
    // away.
    if (!index.isValid() || index.row() > record_count())
        return {};
    const int row = index.row();
    const bool blank = row == record_count();
    if (index.column() == NUM_COL) {
        switch (role) {
        case Qt::DisplayRole:
            return QString::number(row + 1);
        case Qt::TextAlignmentRole:
            return int(Qt::AlignCenter);
        case Qt::BackgroundRole:
            if (!blank)
                if (const auto c = m_colors.row_bg(row))
                    return *c;
            return {};
        case Qt::ToolTipRole:
            if (blank)
                return {};
            return QStringLiteral("点一下选中这一行（按住 Ctrl 非连续多选、按住 Shift 连续多选）；按住上下拖 = 可调整顺序，拖到上面的页面标签 = 移到那一页");
        default:
            return {};
        }
    }
    if (blank)
        return {};
    const int col = field_col(index.column());
    if (col < 0 || col >= storage::FIELD_COUNT)
        return {};
    const Value& v = m_rows[size_t(row)][storage::field_pos(col)];
    switch (role) {
    case Qt::DisplayRole:
        if (col == COL_ATTACHMENT)
            return attach_summary(entries_at(row));
        if (is_money_col(col))
            return money_text(v);
        // A real number outside the money columns is shown with two decimals as well, while the
        // edit role gives its plain text.
        if (v.is_real())
            return storage::money_2dp(v.as_double());
        return v.to_text();
    case Qt::EditRole:
        if (col == COL_ATTACHMENT || col == COL_PROFIT)
            return {};
        if (is_money_col(col))
            return money_text(v);
        return v.to_text();
    case Qt::BackgroundRole:
        // A cell's own colour wins over the colour of its row. The number column above knows only
        // the row colour.
        if (const auto c = m_colors.cell_bg(row, col))
            return *c;
        if (const auto c = m_colors.row_bg(row))
            return *c;
        return {};
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    case Qt::ForegroundRole:
        if (col == COL_ATTACHMENT)
            return QColor(entries_at(row).empty() ? QStringLiteral("#888888") : QStringLiteral("#0a7d3c"));
        if (col == COL_PROFIT) {
            // Red is for amounts below zero; zero and a value that is no number get the green.
            const auto n = v.number();
            return QColor(n && *n < 0 ? QStringLiteral("#c0392b") : QStringLiteral("#0a7d3c"));
        }
        return {};
    case Qt::ToolTipRole:
        if (col == COL_ATTACHMENT)
            return attach_tooltip(entries_at(row));
        if (col == COL_PROFIT)
            return QStringLiteral("自动计算，不可修改：\n利润 = 公司结算 \u2212 客户结算 \u2212 其他费用");
        if (col == COL_REMARK) {
            const QString text = v.to_text();
            return text.isEmpty() ? QVariant() : QVariant(text);
        }
        return {};
    default:
        return {};
    }
}

QVariant RecordModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical) {
        if (role == Qt::DisplayRole)
            return QString::number(section + 1);
        return {};
    }
    if (section == NUM_COL) {
        if (role == Qt::DisplayRole)
            return m_num_head;
        if (role == Qt::ToolTipRole)
            return QStringList {
                QStringLiteral("点表头 = 整页选中/取消，点某一行 = 选中那一行"),
                QStringLiteral("按住 Ctrl 非连续多选、按住 Shift 连续多选；选中了哪几行，删除/复制/拖顺序/换页面就只对哪几行动手"),
                QStringLiteral("右键这一列 = 移到其他页面 / 设置行颜色 / 添加子行 / 删除选中（多选了几行就整批动手）"),
                QStringLiteral("右键别的格子 = 涂色（多选了几格就整批涂）；那六格摞了多条时，"),
                QStringLiteral("右键某一条 = 只涂那一条 / 删除这一条 / 添加子行"),
                QStringLiteral("拖右边那道表头分隔线可调宽度（下次打开还是这个宽）"),
            }.join(QLatin1Char('\n'));
        return {};
    }
    const int col = field_col(section);
    if (role == Qt::DisplayRole && col >= 0 && col < storage::FIELD_COUNT)
        return QString::fromUtf8(COLUMNS[size_t(col)].title);
    return {};
}

Qt::ItemFlags RecordModel::flags(const QModelIndex& index) const
{
    // The invalid index stands for the area outside the cells, where a drop is still accepted.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    const int col = field_col(index.column());
    if (index.column() != NUM_COL && col != COL_ATTACHMENT && col != COL_PROFIT)
        f |= Qt::ItemIsEditable;
    return f;
}

void RecordModel::set_num_head(const QString& text)
{
    if (text == m_num_head)
        return;
    m_num_head = text;
    emit headerDataChanged(Qt::Horizontal, NUM_COL, NUM_COL);
}

bool RecordModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || index.column() == NUM_COL || index.row() > record_count())
        return false;
    const int col = field_col(index.column());
    // The attachment list is written only by the attachment window, never typed.
    if (col < 0 || col >= storage::FIELD_COUNT || col == COL_PROFIT || col == COL_ATTACHMENT)
        return false;
    const QString text = typed_text(col, value.toString());
    const int row = index.row();
    // Text for the blank row creates a record, so this comes before the calls that need an
    // existing row.
    if (row == record_count())
        return insert_from_blank(col, text);
    // An editor over a later line hands its text to set_line_value itself.
    if (is_line_edit_col(col) && m_lines.line_count(row) >= 2)
        return m_lines.set_line_value(row, 0, col, text);
    return edit_record_field(row, col, text);
}

// An empty optional means the text was refused and input_refused has been emitted; a null Value
// means an amount without a value, which may be stored. An empty date is accepted. The line flag
// picks the reader for an order line's amount instead of a record's.
std::optional<Value> RecordModel::typed_value(int col, const QString& text, bool line)
{
    if (col == COL_DATE && !text.isEmpty() && !date_shape_ok(text)) {
        emit input_refused(TITLE_DATE, TEXT_DATE);
        return std::nullopt;
    }
    if (!is_money_col(col))
        return Value(text);
    const ParsedNumber parsed = line ? storage::read_line_money(Value(text)) : storage::read_record_money(Value(text));
    if (!parsed.ok()) {
        emit input_refused(TITLE_INPUT, parsed.error);
        return std::nullopt;
    }
    return parsed.value ? Value(*parsed.value) : Value();
}

bool RecordModel::insert_from_blank(int col, const QString& text)
{
    // Opening and leaving an editor on the blank row must not create a record.
    if (text.isEmpty())
        return false;
    const auto v = typed_value(col, text);
    if (!v)
        return false;
    // This list is indexed by plain column number, unlike a RecordRow, which needs field_pos.
    // record_added converts between the two.
    std::vector<Value> values(storage::FIELD_COUNT);
    values[size_t(col)] = *v;
    const auto got = _store([&](storage::DataStore& s) { return s.insert_row(values, m_sheet_id, m_folders.for_store()); });
    if (!got)
        return false;
    // The store may give the new record an attachment value of its own, which has to be in the
    // list before the row is shown.
    if (!got->attachment.is_null())
        values[size_t(COL_ATTACHMENT)] = got->attachment;
    record_added(got->id, values);
    return true;
}

bool RecordModel::edit_record_field(int row, int col, const QString& text)
{
    const Value old = m_rows[size_t(row)][storage::field_pos(col)];
    const qint64 rid = record_id(row);
    const QString key = column_key(col);
    Value nv;
    if (is_money_col(col)) {
        // An editor opened and left as it was hands back the stored value's own text.
        if (text == money_text(old))
            return false;
        const auto parsed = typed_value(col, text);
        if (!parsed || *parsed == old)
            return false;
        nv = *parsed;
    } else {
        // For these columns typed_value serves as a check only, which matters for the date; the
        // text itself is what gets stored.
        if (!typed_value(col, text) || text == old.to_text())
            return false;
        nv = text;
    }
    const auto got = _store([&](storage::DataStore& s) { return s.update_row(rid, key, nv, m_folders.for_store()); });
    if (!got)
        return false;
    set_field(row, col, nv);
    announce_cell(row, col);
    // refresh_profit reads the amounts from m_rows, so it may run only after set_field has put the
    // new one there.
    if (std::find_if(PROFIT_INPUT_COLS.begin(), PROFIT_INPUT_COLS.end(), [&](const char* k) { return key == QLatin1String(k); })
        != PROFIT_INPUT_COLS.end())
        refresh_profit(rid);
    // A value that is not null is the record's new attachment value, returned by the same store
    // call.
    if (!got->is_null())
        m_attachments.set_attachment_cell(row, *got);
    // The folder takes its name from the record's fields, so it follows once the new value is
    // stored.
    if (storage::is_folder_col(key))
        m_attachments.follow_folder(rid);
    return true;
}

// Changes the row without telling the views, so the caller has to announce the cell or the row.
// That lets several fields change under one signal.
void RecordModel::set_field(int row, int col, const Value& value)
{
    m_rows[size_t(row)][storage::field_pos(col)] = value;
    if (col == COL_ATTACHMENT)
        m_attachments.forget(record_id(row));
}

void RecordModel::announce_row(int row)
{
    emit dataChanged(index(row, 0), index(row, VIEW_COLUMN_COUNT - 1));
}

void RecordModel::announce_cell(int row, int col)
{
    const QModelIndex i = index(row, view_col(col));
    emit dataChanged(i, i);
}

void RecordModel::record_added(qint64 record_id, const std::vector<Value>& values)
{
    // This is the blank row's number. With 5 records the blank row is 5: row 6 is announced as
    // inserted, the record takes row 5, and that row is announced as changed at the end.
    const int n = record_count();
    storage::RecordRow rec;
    rec[storage::ROW_ID_IDX] = record_id;
    // Shown as the store keeps them, whatever road the values came by.
    for (int i = 0; i < storage::FIELD_COUNT && size_t(i) < values.size(); ++i)
        rec[storage::field_pos(i)] = storage::stored_field(i, values[size_t(i)]);
    // The blank row becomes the record and a new blank row follows it, so the
    // current cell and an open editor on the blank row stay with the record.
    beginInsertRows(QModelIndex(), n + 1, n + 1);
    m_rows.push_back(rec);
    m_row_of_id.insert(record_id, n);
    m_attachments.forget(record_id);
    endInsertRows();
    announce_row(n);
}

void RecordModel::refresh_profit(qint64 record_id)
{
    if (m_lines.stacked(record_id))
        return; // the profit of stacked lines is their sum
    const int row = row_of_id(record_id);
    if (row < 0)
        return;
    const auto& r = m_rows[size_t(row)];
    // The amounts are copied before the store call, so nothing after it depends on the reference
    // into m_rows.
    const Value cs = numeric_or_null(r[storage::field_pos(COL_CUSTOMER_SETTLE)]);
    const Value ch = numeric_or_null(r[storage::field_pos(COL_CHANNEL_SETTLE)]);
    const Value fee = numeric_or_null(r[storage::field_pos(COL_OTHER_FEE)]);
    const auto got = _store([&](storage::DataStore& s) { return s.update_profit(record_id, cs, ch, fee, m_folders.for_store()); });
    if (!got)
        return;
    // The row is looked up again because the table may have changed during the store call; a
    // record gone by then needs no update.
    const int now = row_of_id(record_id);
    if (now < 0)
        return;
    set_field(now, COL_PROFIT, *got);
    announce_cell(now, COL_PROFIT);
}

int RecordModel::add_blank()
{
    // All fields are null here: unlike insert_from_blank, this stores a record with nothing typed
    // in it.
    std::vector<Value> values(storage::FIELD_COUNT);
    const auto got = _store([&](storage::DataStore& s) { return s.insert_row(values, m_sheet_id, m_folders.for_store()); });
    if (!got)
        return -1;
    if (!got->attachment.is_null())
        values[size_t(COL_ATTACHMENT)] = got->attachment;
    record_added(got->id, values);
    return record_count() - 1;
}

bool RecordModel::delete_at(int row, QStringList* left)
{
    if (!is_record(row))
        return false;
    const qint64 rid = record_id(row);
    const auto kept = m_folders.delete_record(rid);
    if (!kept)
        return false;
    // Paths are appended, so a caller deleting several rows can collect them in one list.
    if (left)
        *left += *kept;
    records_removed({ rid });
    return true;
}

void RecordModel::records_removed(const std::vector<qint64>& record_ids)
{
    for (const qint64 rid : record_ids) {
        m_folders.forget(rid);
        m_colors.forget(rid);
        m_lines.forget(rid);
        m_attachments.forget(rid);
        // Looked up anew for each id, as every removal shifts the rows below: once row 2 is gone,
        // the old row 5 is row 4.
        const int row = row_of_id(rid);
        if (row >= 0) {
            beginRemoveRows(QModelIndex(), row, row);
            m_rows.erase(m_rows.begin() + row);
            // The index must be right before endRemoveRows, since views may query the model during
            // that signal.
            rebuild_index();
            endRemoveRows();
        }
        // Emitted for an id without a row too, so listeners hear of every id passed in.
        emit record_removed(rid);
    }
}

// The target is a gap between rows in the old numbering, from 0 (before the first) to n (after the
// last). The set drops repeated rows and sorts the rest, so the moved block keeps its order from
// top to bottom.
bool RecordModel::move_rows(const std::vector<int>& rows, int target)
{
    const int n = record_count();
    std::set<int> moving;
    for (int r : rows)
        if (is_record(r))
            moving.insert(r);
    if (moving.empty())
        return false;
    target = std::clamp(target, 0, n);

    std::vector<int> order; // old rows in their new order
    order.reserve(size_t(n));
    // Counts the staying rows before the gap. With 5 rows, moving {1, 3} to gap 4 leaves 0 and 2
    // above, so the block follows the second staying row and the order is 0, 2, 1, 3, 4.
    int above = 0;
    for (int r = 0; r < target; ++r)
        if (!moving.count(r))
            ++above;
    int seen = 0;
    bool placed = false;
    for (int r = 0; r < n; ++r) {
        if (moving.count(r))
            continue;
        if (!placed && seen == above) {
            order.insert(order.end(), moving.begin(), moving.end());
            placed = true;
        }
        order.push_back(r);
        ++seen;
    }
    // With no staying row after the gap, the loop never reaches the place for the block, so it
    // goes to the end.
    if (!placed)
        order.insert(order.end(), moving.begin(), moving.end());

    // A block dropped where it already was emits no signal and costs no store call.
    bool same = true;
    for (int i = 0; i < n && same; ++i)
        same = order[size_t(i)] == i;
    if (same)
        return false;

    // The inverse of order: it is asked by old row and gives the new one. In the example above,
    // old row 1 goes to 2 and old row 2 to 1.
    std::vector<int> new_of_old(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        new_of_old[size_t(order[size_t(i)])] = i;

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    // Persistent indexes, such as those behind a selection, go with their records; an index on the
    // blank row, numbered n, stays put.
    for (const QModelIndex& i : from)
        to << (i.row() < n ? index(new_of_old[size_t(i.row())], i.column()) : i);
    std::vector<storage::RecordRow> moved;
    moved.reserve(size_t(n));
    for (int old : order)
        moved.push_back(std::move(m_rows[size_t(old)]));
    m_rows = std::move(moved);
    rebuild_index();
    // The swap of indexes belongs between the two layout signals, after the rows and the index by
    // id are in their new order.
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);

    std::vector<qint64> ids;
    ids.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        ids.push_back(record_id(i));
    // A failure is reported; the new order stays on screen until the next fetch.
    _store([&](storage::DataStore& s) { s.reorder_rows(ids); });
    return true;
}

int RecordModel::row_of_id(qint64 record_id) const
{
    // An id that is not shown gives -1, which callers test before using the row.
    return m_row_of_id.value(record_id, -1);
}

} // namespace mainwin
