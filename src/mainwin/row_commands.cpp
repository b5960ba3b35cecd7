/*
 * Carries out what the user does to record rows in the table: clicks, copying, context menus,
 * colours, merging, deleting, moving to another sheet, and adding or removing the lines stacked
 * inside one row. table_menu() picks the menu from the clicked column, and its actions capture
 * rows or cells by value before calling the command methods. The commands that merge, delete or
 * move ask for confirmation first, then work through the model or the store. Signals tell the rest
 * of the window what changed; lines_shifting goes out before lines move, so that pending values
 * are stored under the old numbers.
 */
#include "mainwin/row_commands.h"

#include "mainwin/attachments.h"
#include "mainwin/columns.h"
#include "mainwin/merge_commands.h"
#include "mainwin/messages.h"
#include "mainwin/records_view.h"
#include "mainwin/sheet_bar.h"
#include "storage/attach.h"
#include "storage/lines.h"
#include "storage/value.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <set>

namespace mainwin {

namespace {

const QString TEXT_GONE = QStringLiteral("没存进去：这条记录可能已经不在了，刷新一下看看。");
const QString TIP_OFFLINE = QStringLiteral("和主账号断开了，改了也存不进去，先点「刷新」接上");
const QString NO_COLOR = QStringLiteral("无颜色（恢复默认）");
const QChar IDEO_SPACE(0x3000);

QString no_perm_tip()
{
    return QString::fromUtf8(NO_PERM_TIP);
}

QString field_text(const storage::RecordRow& row, int col)
{
    return row[storage::field_pos(col)].to_text();
}

// The set drops repeats, sorts upwards and leaves out rows that hold no record: 5, 2, 5 becomes 2,
// 5.
std::vector<int> distinct_sorted(const std::vector<int>& rows, const RecordModel& model)
{
    std::set<int> keep;
    for (int r : rows)
        if (model.is_record(r))
            keep.insert(r);
    return { keep.begin(), keep.end() };
}

// The colour swatch of a menu item.
QIcon _color_icon(const QString& hex)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    // The fill stays one pixel inside the 16 by 16 image, which leaves room for the grey frame, so
    // a very pale colour still has a visible edge.
    p.fillRect(QRect(1, 1, 14, 14), QColor(hex));
    p.setPen(QColor(QStringLiteral("#a0a0a0")));
    p.drawRect(QRect(0, 0, 15, 15));
    p.end();
    return QIcon(pm);
}

// A colour submenu over the palette: each colour checked when it is the current one.
QMenu* add_palette_menu(QMenu* parent, const QString& title, const std::optional<QString>& current,
                        const std::function<void(const std::optional<QString>&)>& apply)
{
    // The triggered handlers use parent as their context object, so they are disconnected when the
    // menu is destroyed. Each holds its own copy of apply, which therefore may outlive the call
    // that built the submenu.
    QMenu* sub = parent->addMenu(title);
    for (const auto& [name, hex] : storage::ROW_COLORS) {
        const QString color = QString::fromLatin1(hex);
        QAction* a = sub->addAction(_color_icon(color), QString::fromUtf8(name));
        a->setCheckable(true);
        // Stored colours may differ from the palette in letter case only. A current colour that is
        // not in the palette leaves every item unchecked.
        a->setChecked(current && current->compare(color, Qt::CaseInsensitive) == 0);
        QObject::connect(a, &QAction::triggered, parent, [apply, color] { apply(color); });
    }
    sub->addSeparator();
    QAction* none = sub->addAction(NO_COLOR);
    none->setCheckable(true);
    // No colour is also what shared_color() returns for a mixed selection, so this item is checked
    // in that case too.
    none->setChecked(!current);
    QObject::connect(none, &QAction::triggered, parent, [apply] { apply(std::nullopt); });
    return sub;
}

// The one colour that every item shares, else none.
std::optional<QString> shared_color(const std::vector<std::optional<QString>>& colors)
{
    // Colours are compared without regard to case and the first spelling is returned: #FFCC00 with
    // #ffcc00 gives #FFCC00. One item without a colour is enough to make the result empty.
    if (colors.empty() || !colors.front())
        return std::nullopt;
    for (const auto& c : colors)
        if (!c || c->compare(*colors.front(), Qt::CaseInsensitive) != 0)
            return std::nullopt;
    return colors.front();
}

// An amount of a line brief: empty for nothing or zero, else the shortest text
// that reads back as the same number, with a digit after the point (1200.0).
QString plain_amount(const storage::Value& v)
{
    if (v.is_blank())
        return QString();
    if (const auto n = v.number()) {
        if (*n == 0)
            return QString();
        return storage::float_text(*n);
    }
    // Text that does not read as a number is kept as typed, apart from the spaces around it.
    return v.to_text().trimmed();
}

// One cell of a tab-separated copy: a spreadsheet reads a quoted text as one
// cell, its own tabs and line breaks included, and "" inside as one quote.
QString copy_cell(QString text)
{
    if (!text.contains(QLatin1Char('\t')) && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'))
        && !text.contains(QLatin1Char('"')))
        return text;
    // Quotes are doubled before the outer pair is added, otherwise the outer pair would be doubled
    // as well. The text a"b becomes "a""b".
    text.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The column titles and then each of these rows' display texts, joined by
// tabs, lines joined by "\n"; a text holding a tab, a line break or a quote
// is quoted as spreadsheets quote it, so it reads back as one cell.
QString rows_text(const RecordModel& model, const std::vector<int>& rows)
{
    QStringList lines;
    QStringList cells;
    for (const ViewColumn& c : COLUMNS)
        cells << QString::fromUtf8(c.title);
    lines << cells.join(QLatin1Char('\t'));
    for (int row : rows) {
        cells.clear();
        // Goes over the fields and maps each to its view column, so titles and values line up. The
        // display role is used, which makes the copy match what the table shows.
        for (int c = 0; c < int(COLUMNS.size()); ++c)
            cells << copy_cell(model.data(model.index(row, view_col(c)), Qt::DisplayRole).toString());
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

std::vector<CellRef> menu_cells(AttachTableView& table, int row, int view_column)
{
    // A click inside a selection of several cells acts on all of them; a click elsewhere makes the
    // clicked cell current and acts on it alone. The result holds field columns, while
    // set_current_cell() takes the view column, so the two must not be swapped.
    const std::vector<CellRef> selected = table.selected_cells();
    const CellRef clicked { row, field_col(view_column) };
    if (selected.size() > 1 && std::find(selected.begin(), selected.end(), clicked) != selected.end())
        return selected;
    table.set_current_cell(row, view_column);
    return { clicked };
}

// The references are bound through m_context because the parameter has been moved from by then.
// Members are initialised in the order the class declares them, so m_context has to stay declared
// before both. The model and table pointers must not be null and must outlive this object.
RowCommands::RowCommands(WindowContext context, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
    , m_model(*m_context.model)
    , m_table(*m_context.table)
{
}

void RowCommands::set_offline(bool offline)
{
    // The flag is read when a date cell is clicked and when the line items of a menu are built. A
    // menu that is already open keeps the state it was built with.
    m_offline = offline;
}

bool RowCommands::_can(const char* perm) const
{
    return m_context.session.can(QString::fromLatin1(perm));
}

// ---------------------------------------------------------------------------
// Clicks

void RowCommands::on_cell_clicked(const QModelIndex& index)
{
    if (!index.isValid() || field_col(index.column()) != COL_DATE || !m_table.is_left_press() || m_offline)
        return;
    const int row = index.row();
    // The row just past the last record is accepted as well: with 5 records, rows 0 to 4 and row 5
    // get through, and row 6 does not.
    if (row > m_model.record_count())
        return;
    // A date that is already there is never replaced by a mere click; only an empty one is filled
    // in.
    if (m_model.is_record(row) && !m_model.row_at(row)[storage::field_pos(COL_DATE)].is_blank())
        return;
    // Written through the model's edit role, like a typed value. Month and day carry no leading
    // zero: 7 March 2024 becomes 2024-3-7.
    m_model.setData(index, QDate::currentDate().toString(QStringLiteral("yyyy-M-d")), Qt::EditRole);
}

void RowCommands::on_double_click(const QModelIndex& index)
{
    if (!index.isValid() || field_col(index.column()) != COL_ATTACHMENT || !m_model.is_record(index.row()))
        return;
    open_attachment_dialog(m_context, index.row());
}

void RowCommands::on_header_clicked(int section)
{
    if (section == NUM_COL)
        m_table.toggle_select_all();
}

void RowCommands::on_rows_reordered(const std::vector<int>& rows, int target)
{
    m_model.move_rows(rows, target);
}

// ---------------------------------------------------------------------------
// Copy

std::vector<int> RowCommands::_rows_to_act_on() const
{
    // The selection comes first. Without one, the row of the current cell stands in, but only if
    // it holds a record and is not hidden, so that copying or deleting does not hit a row the user
    // cannot see.
    std::vector<int> rows = m_table.selected_rows();
    if (rows.empty()) {
        const QModelIndex cur = m_table.currentIndex();
        if (cur.isValid() && m_model.is_record(cur.row()) && !m_table.isRowHidden(cur.row()))
            rows.push_back(cur.row());
    }
    return rows;
}

bool RowCommands::copy_rows()
{
    const std::vector<int> rows = _rows_to_act_on();
    // With nothing to copy, the clipboard keeps its content and the caller is told by the result.
    if (rows.empty())
        return false;
    QApplication::clipboard()->setText(rows_text(m_model, rows));
    return true;
}

// ---------------------------------------------------------------------------
// Menus

std::vector<int> RowCommands::_menu_rows(int row)
{
    // Right-clicking a row that belongs to a selection of several keeps them all for the batch.
    // Any other right click narrows the selection to the clicked row, so what is highlighted
    // matches what the menu will change.
    const std::vector<int> selected = m_table.selected_rows();
    if (selected.size() > 1 && std::find(selected.begin(), selected.end(), row) != selected.end())
        return selected;
    // A right press selects only the number cell; the menu acts on the whole row.
    if (selected != std::vector<int> { row } || !m_table.selectionModel()->isRowSelected(row))
        m_table.select_row(row);
    return { row };
}

// Returns null when the position is not on a record; otherwise the caller owns the menu. A click
// outside the number column gives colour and line commands for cells, a click on it gives the
// commands for whole rows.
std::unique_ptr<QMenu> RowCommands::table_menu(const QPoint& pos)
{
    const QModelIndex idx = m_table.indexAt(pos);
    if (!idx.isValid() || !m_model.is_record(idx.row()))
        return nullptr;
    const int row = idx.row();
    auto menu = std::make_unique<QMenu>(m_context.parent);

    if (idx.column() != NUM_COL) {
        const int col = field_col(idx.column());
        const int count = m_model.lines().line_count(row);
        // Read before menu_cells() or set_current_cell() runs below, since both can change the
        // selection.
        const bool many = m_table.selected_cells().size() > 1;
        const auto band = m_table.band_cells();
        std::optional<int> line;
        // A single line can be meant only in a column that stacks lines, and only if the row has
        // at least two. In every other case line stays empty and the cell is treated as a whole.
        if (is_line_col(col) && count >= 2)
            line = m_table.line_at(pos, idx);
        // The narrowest choice is tried last. A band selection wins over everything; then come
        // whole cells, when no line was hit or several cells are selected; a lone cell with a hit
        // line colours that line. Clicking the second of three lines therefore leaves the other
        // two as they are.
        if (band && !band->empty()) {
            _add_band_color_menu(menu.get(), *band);
        } else if (!line || many) {
            _add_cell_color_menu(menu.get(), menu_cells(m_table, row, idx.column()));
        } else {
            m_table.set_current_cell(row, idx.column());
            _add_line_color_menu(menu.get(), row, col, *line);
        }
        menu->addSeparator();
        _add_line_menu(menu.get(), row, line, count);
        return menu;
    }

    // Settled once, before the items are made, and copied into each action, so the number in the
    // titles and the rows acted on stay the same even if the selection changes later.
    const std::vector<int> rows = _menu_rows(row);
    const QString batch = rows.size() > 1 ? QStringLiteral("（%1 行）").arg(rows.size()) : QString();

    const auto sheets = m_context.sheets();
    const bool elsewhere
        = std::any_of(sheets.begin(), sheets.end(), [&](const auto& s) { return s.id != m_model.sheet_id(); });
    QAction* move = menu->addAction(QStringLiteral("移到其他页面") + batch);
    // The missing permission is tested before the missing target, so a user without the right sees
    // that reason first.
    if (!_can(storage::P_MOVE_ROW)) {
        move->setEnabled(false);
        move->setToolTip(no_perm_tip());
    } else if (elsewhere) {
        // The picker is a popup of its own and cannot open while the menu is open.
        connect(move, &QAction::triggered, this, [this, rows] {
            QTimer::singleShot(0, this, [this, rows] { _open_move_picker(rows); });
        });
    } else {
        move->setText(QStringLiteral("就这一个页面，没处可移"));
        move->setEnabled(false);
    }

    _add_row_color_menu(menu.get(), rows, batch);
    // The number column has no line under the pointer, so this offers just adding at the end. It
    // applies to the clicked row, even when several rows are selected.
    _add_line_menu(menu.get(), row, std::nullopt, m_model.lines().line_count(row));

    QAction* merge = menu->addAction(QStringLiteral("合并成一张单"));
    if (rows.size() < 2) {
        merge->setEnabled(false);
        merge->setToolTip(QStringLiteral("先选中同一张单的那几行（点序号列多选），再右键"));
    } else if (!_can(storage::P_DEL_ROW)) {
        // Merging turns several rows into one, so it needs the same permission as deleting rows.
        merge->setEnabled(false);
        merge->setToolTip(no_perm_tip());
    } else {
        merge->setToolTip(QStringLiteral("选的这几行是同一张单（日期/客户/车主/车牌号/车型 完全一样）时，\n"
                                         "把渠道/保险公司/三个金额/利润 竖着摞成一行，和电子表格合并单元格一样"));
        connect(merge, &QAction::triggered, this, [this, rows] { merge_rows(rows); });
    }

    menu->addSeparator();
    QAction* del = menu->addAction(QStringLiteral("删除选中") + batch);
    if (_can(storage::P_DEL_ROW)) {
        connect(del, &QAction::triggered, this, [this, rows] { delete_rows(rows); });
    } else {
        del->setEnabled(false);
        del->setToolTip(no_perm_tip());
    }
    menu->setToolTipsVisible(true);
    return menu;
}

void RowCommands::on_table_menu(const QPoint& pos)
{
    // The menu lives until exec() returns and is then destroyed. The move picker still opens
    // afterwards, because its timer belongs to this object and holds its own copy of the rows.
    std::unique_ptr<QMenu> menu = table_menu(pos);
    if (!menu)
        return;
    menu->setToolTipsVisible(true);
    menu->exec(m_table.viewport()->mapToGlobal(pos));
}

void RowCommands::_add_row_color_menu(QMenu* menu, const std::vector<int>& rows, const QString& batch)
{
    // Collected per row so that the submenu can check the colour they have in common. Choosing one
    // sets it on all the rows in a single call.
    std::vector<std::optional<QString>> colors;
    for (int r : rows)
        colors.push_back(m_model.colors().row_color(r));
    add_palette_menu(menu, QStringLiteral("设置行颜色") + batch, shared_color(colors),
                     [this, rows](const std::optional<QString>& c) { m_model.colors().set_row_colors(rows, c); });
}

void RowCommands::_add_cell_color_menu(QMenu* menu, const std::vector<CellRef>& cells)
{
    std::vector<std::optional<QString>> colors;
    for (const auto& [r, c] : cells)
        colors.push_back(m_model.colors().cell_color(r, c));
    add_palette_menu(menu, QStringLiteral("设置颜色"), shared_color(colors),
                     [this, cells](const std::optional<QString>& c) { m_model.colors().set_cell_colors(cells, c); });
}

// ---------------------------------------------------------------------------
// Merge

void RowCommands::merge_rows(const std::vector<int>& rows)
{
    // Checked again here, so the rule does not rest on the menu item having been disabled.
    if (!_can(storage::P_DEL_ROW))
        return;
    const QString text
        = QStringLiteral("把选中的 %1 行并成一行？\n\n"
                         "· 只有日期、客户、车主、车牌号、车型完全一样的行才能合并\n"
                         "· 渠道、保险公司、公司结算、客户结算、其他费用、利润会竖着摞在一起\n"
                         "· 其余几格（含资料与备注）取最上面那一行\n"
                         "· 盘上的资料夹一个不删（合并只动表格，不动文件）")
              .arg(rows.size());
    if (!msg_confirm(m_context.parent, QStringLiteral("合并成一张单"), text, QStringLiteral("合并")))
        return;
    // What the calculator shows of the rows is stored before their lines move.
    for (const int row : rows)
        if (m_model.is_record(row))
            emit lines_shifting(m_model.record_id(row));
    // The callback passes the surviving record's id and the source list on as lines_merged, which
    // lets listeners follow lines to the row they ended up in.
    const auto [merged, error] = MergeCommands(m_model, m_context.attachments)
                                     .merge_rows(rows, [this](qint64 head, const std::vector<std::pair<qint64, int>>& sources) {
                                         emit lines_merged(head, sources);
                                     });
    // Sent before the error is looked at, so listeners refresh after a failed merge too.
    emit records_changed();
    if (!error.isEmpty()) {
        msg_warn(m_context.parent, QStringLiteral("没能合并"), error);
        return;
    }
    msg_info(m_context.parent, QStringLiteral("已合并"),
             QStringLiteral("已并成 1 行（原来 %1 行）。\n双击那六格里的某一条就能单独改它。").arg(merged));
}

// ---------------------------------------------------------------------------
// Delete

void RowCommands::delete_rows(const std::vector<int>& rows)
{
    // The rows are made the selection because on_delete() takes its rows from there. It also shows
    // the user which rows the question is about.
    m_table.select_rows(rows, rows.empty() ? -1 : rows.front());
    on_delete();
}

void RowCommands::on_delete()
{
    const std::vector<int> rows = _rows_to_act_on();
    if (rows.empty()) {
        msg_info(m_context.parent, QStringLiteral("提示"),
                 QStringLiteral("请先在序号列把要删的行选上（按住 Ctrl 一个个加选、按住 Shift 连选一段，点表头「全选」选整页）"));
        return;
    }
    // Attachments and ids are gathered before the question: the total decides whether the text
    // warns about files, and the ids are needed to close the open views.
    int entries = 0;
    std::vector<qint64> ids;
    for (int r : rows) {
        entries += attachment_count(m_model.entries_at(r));
        ids.push_back(m_model.record_id(r));
    }
    QString text;
    if (rows.size() == 1) {
        const storage::RecordRow& rec = m_model.row_at(rows.front());
        text = QStringLiteral("确定删除该条记账记录吗？\n\n%1  %2  %3")
                   .arg(field_text(rec, COL_DATE), field_text(rec, COL_CUSTOMER), field_text(rec, COL_OWNER));
    } else {
        text = QStringLiteral("确定删除选中的 %1 条记账记录吗？").arg(rows.size());
    }
    if (entries > 0)
        text += QStringLiteral("\n\n%1的资料（%2 项，含上传的文件、文字备注及自动生成的记录信息.txt）也会一起删掉，删了恢复不了。")
                    .arg(rows.size() == 1 ? QStringLiteral("这条记录") : QStringLiteral("这些记录"))
                    .arg(entries);
    if (!msg_confirm(m_context.parent, QStringLiteral("确认删除"), text, QStringLiteral("确定删除")))
        return;

    // Views of these records are closed while the records still exist, so none is left showing a
    // deleted one. The attachments object is optional and may be null.
    if (m_context.attachments)
        m_context.attachments->close_views(ids);
    std::vector<qint64> deleted;
    QStringList folders;
    // Rows are deleted from the back, so a removal does not renumber those still to come: for 2,
    // 5, 7, taking out 7 leaves 2 and 5 where they were. This relies on the rows being in
    // ascending order. The id is read first, because afterwards the row number no longer leads to
    // that record.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const qint64 rid = m_model.record_id(*it);
        // The first failure ends the loop. Rows deleted up to then stay deleted, and deleted lists
        // just those, so listeners may get fewer ids than the user picked, or none.
        if (!m_model.delete_at(*it, &folders))
            break;
        deleted.push_back(rid);
    }
    emit records_deleted(deleted);
    emit records_changed();
    m_model.folders().sync_sheet_snapshots(m_model.sheet_id());

    // The check below looks at folders on this machine's disk, which says nothing about a remote
    // store.
    if (m_context.store.is_remote())
        return;
    // A folder that another record still stores is kept on purpose, not left behind.
    std::set<QString> kept;
    // Built after the deletion, from the folders that records still have. Both sides of the
    // comparison go through cleanPath(), so a doubled slash or a ".." does not make equal folders
    // look different.
    const RecordFolders& record_folders = m_model.folders();
    for (const auto& [rid, rel] : record_folders.names())
        if (const auto path = record_folders.path(rid))
            kept.insert(QDir::cleanPath(*path));
    // Counts a folder only if it is still on disk and no record stores it; only such folders lead
    // to the warning.
    int left = 0;
    for (const QString& f : folders)
        if (QFileInfo::exists(f) && !kept.count(QDir::cleanPath(f)))
            ++left;
    if (left > 0)
        msg_warn(m_context.parent, QStringLiteral("资料文件夹没删掉"),
                 QStringLiteral("记录已删除，但有 %1 个资料文件夹没删成（文件可能正被其他程序打开，或权限不够）。\n"
                                "可稍后到程序目录的 资料 文件夹里按目录名手工清理。")
                     .arg(left));
}

// ---------------------------------------------------------------------------
// Moving rows to another sheet

void RowCommands::on_rows_to_sheet(const std::vector<int>& rows, qint64 sheet)
{
    if (rows.empty())
        return;
    // The missing permission is explained here, because this request did not come through a menu
    // item that could be greyed out. _move_rows_to_sheet() tests it again without a message.
    if (!_can(storage::P_MOVE_ROW)) {
        msg_info(m_context.parent, QStringLiteral("不能移动"),
                 QStringLiteral("没有「移到其他页面」的权限，\n让主账号在「设置」里把这个权限勾上再试。"));
        return;
    }
    _move_rows_to_sheet(rows, sheet);
}

void RowCommands::_open_move_picker(const std::vector<int>& rows)
{
    std::vector<storage::SheetRow> targets;
    for (const storage::SheetRow& s : m_context.sheets())
        if (s.id != m_model.sheet_id())
            targets.push_back(s);
    if (targets.empty())
        return;
    // Rows and targets are kept until the popup answers, since it reports just a position. That
    // position counts within this filtered list, without the current sheet, so it must not be
    // looked up in m_context.sheets().
    _move_rows = rows;
    _move_targets = targets;
    // The popup is created on first use and then reused, so its list has to be set again on every
    // opening.
    if (!_move_popup)
        _move_popup = new PageListPopup(m_context.parent, [this](int position) { _do_move_pick(position); });
    std::vector<std::pair<QString, qint64>> items;
    for (const storage::SheetRow& s : targets)
        items.emplace_back(s.name, s.count);
    _move_popup->set_sheets(items, -1);
    // Takes the parent's screen, then the primary one, and a fixed rectangle if neither exists, so
    // that placing the popup never dereferences a null screen.
    const QScreen* screen = m_context.parent && m_context.parent->screen() ? m_context.parent->screen()
                                                                           : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    _move_popup->show_in(popup_rect_at_pointer(QCursor::pos(), _move_popup->size(), area));
}

void RowCommands::_do_move_pick(int position)
{
    // The pending move is taken out and emptied in one step, so a second answer finds no targets
    // and does nothing. With three targets, positions 0 to 2 are accepted; a negative one ends the
    // move.
    const std::vector<int> rows = std::exchange(_move_rows, {});
    const std::vector<storage::SheetRow> targets = std::exchange(_move_targets, {});
    if (position < 0 || size_t(position) >= targets.size())
        return;
    _move_rows_to_sheet(rows, targets[size_t(position)].id);
}

QString RowCommands::_row_brief(int row) const
{
    // Rows count from 0 inside and from 1 for the user: row 4 is shown as 5. Fields that are blank
    // after trimming are left out, so the brief has no gaps.
    QString brief = QStringLiteral("第 %1 行").arg(row + 1);
    if (!m_model.is_record(row))
        return brief;
    QStringList parts;
    for (const char* key : MOVE_BRIEF_COLS) {
        const QString v = field_text(m_model.row_at(row), storage::column_index(std::string_view(key))).trimmed();
        if (!v.isEmpty())
            parts << v;
    }
    if (!parts.isEmpty())
        brief += IDEO_SPACE + parts.join(QLatin1Char(' '));
    return brief;
}

QString RowCommands::_sheet_name(qint64 id) const
{
    return sheet_name_in(m_context.sheets(), id);
}

QString RowCommands::move_info_text(const std::vector<int>& rows, qint64 sheet) const
{
    // Either sheet may have no name to show, for instance when its id is no longer listed; a
    // general wording then takes its place.
    const std::optional<qint64> sheet_id = m_model.sheet_id();
    const QString src = sheet_id && !_sheet_name(*sheet_id).isEmpty() ? _sheet_name(*sheet_id)
                                                                      : QStringLiteral("当前页面");
    const QString dst_name = _sheet_name(sheet);
    const QString dst = dst_name.isEmpty() ? QStringLiteral("另一个页面") : dst_name;
    QStringList lines;
    lines << QStringLiteral("从「%1」移到「%2」").arg(src, dst) << QString()
          << QStringLiteral("移动 %1 行：").arg(rows.size());
    // At most MOVE_ASK_MAX rows are spelled out, which keeps the question readable for large
    // moves; three rows more than that end in a line saying that 3 others follow.
    for (size_t i = 0; i < rows.size() && i < size_t(MOVE_ASK_MAX); ++i)
        lines << IDEO_SPACE + _row_brief(rows[i]);
    if (rows.size() > size_t(MOVE_ASK_MAX))
        lines << IDEO_SPACE + QStringLiteral("…其余 %1 行").arg(rows.size() - size_t(MOVE_ASK_MAX));
    lines << QString();
    const auto sheets = m_context.sheets();
    const auto it = std::find_if(sheets.begin(), sheets.end(), [&](const auto& s) { return s.id == sheet; });
    // The new total is the listed count plus the rows being moved: 12 and 3 give 15. It is right
    // only for rows without repeats, which the caller ensures through distinct_sorted().
    if (it != sheets.end())
        lines << QStringLiteral("目标页现有 %1 条，移过去排在最后（共 %2 条）。")
                     .arg(it->count)
                     .arg(it->count + qint64(rows.size()));
    else
        lines << QStringLiteral("移过去排在目标页最后。");
    lines << QStringLiteral("记录 ID 不变：资料夹、列宽、开着的资料窗口都不受影响。");
    return lines.join(QLatin1Char('\n'));
}

void RowCommands::_move_rows_to_sheet(const std::vector<int>& rows, qint64 sheet)
{
    if (!_can(storage::P_MOVE_ROW))
        return;
    // Cleaned before the question is asked, so the number the user confirms equals the number of
    // ids sent to the store.
    const std::vector<int> keep = distinct_sorted(rows, m_model);
    if (keep.empty())
        return;
    if (!msg_confirm(m_context.parent, QStringLiteral("移到其他页面"), move_info_text(keep, sheet), QStringLiteral("确定移动")))
        return;
    // The store works on record ids, while row numbers mean something only inside the current
    // model.
    std::vector<qint64> ids;
    for (int r : keep)
        ids.push_back(m_model.record_id(r));
    // An empty result or a count of zero means nothing was moved, so no signal is sent and the
    // model is not reloaded.
    const auto moved = m_context.store([&](storage::DataStore& s) { return s.move_to_sheet(ids, sheet); });
    if (!moved || *moved == 0)
        return;
    // Listeners are told before the reload, while the model still holds the old rows.
    emit rows_moved();
    m_model.reload();
}

void RowCommands::on_files_dropped(int row, const QStringList& files)
{
    if (add_files(m_model, row, files) > 0)
        return;
    // Allowed files that added nothing came from the record's own folder: no message.
    const bool any_allowed = std::any_of(files.begin(), files.end(),
                                         [](const QString& f) { return storage::is_allowed_ext(storage::lower_ext(f)); });
    if (!any_allowed)
        msg_info(m_context.parent, QString::fromUtf8(NO_FILES_TITLE), QString::fromUtf8(NO_FILES_TEXT));
}

// ---------------------------------------------------------------------------
// Order lines and the box

void RowCommands::_add_line_color_menu(QMenu* menu, int row, int col, int line_no)
{
    // Mind the argument order: line_cell_color() takes row, line, column, but LineCell holds row,
    // column, line. All are integers, so a mix-up would compile and colour the wrong place.
    add_palette_menu(menu, QStringLiteral("设置颜色"), m_model.colors().line_cell_color(row, line_no, col),
                     [this, row, col, line_no](const std::optional<QString>& c) {
                         m_model.colors().set_line_colors({ LineCell { row, col, line_no } }, c);
                     });
}

void RowCommands::_add_band_color_menu(QMenu* menu, const std::vector<BandCell>& cells)
{
    std::vector<std::optional<QString>> colors;
    // An entry with a line number is looked up as that one line, an entry without one as a whole
    // cell. The results share one list, so a colour is checked only if all parts of the band
    // agree.
    for (const BandCell& c : cells)
        colors.push_back(c.line ? m_model.colors().line_cell_color(c.row, *c.line, c.col) : m_model.colors().cell_color(c.row, c.col));
    add_palette_menu(menu, QStringLiteral("设置颜色"), shared_color(colors),
                     [this, cells](const std::optional<QString>& c) { _set_band_colors(cells, c); });
}

void RowCommands::_set_band_colors(const std::vector<BandCell>& cells, const std::optional<QString>& color)
{
    // Line colours and cell colours are set through different calls, so the band is split first.
    // Two lines and one plain cell lead to two calls; a kind that does not occur is not called at
    // all.
    std::vector<LineCell> lines;
    std::vector<CellRef> whole;
    for (const BandCell& c : cells) {
        if (c.line)
            lines.push_back({ c.row, c.col, *c.line });
        else
            whole.emplace_back(c.row, c.col);
    }
    if (!lines.empty())
        m_model.colors().set_line_colors(lines, color);
    if (!whole.empty())
        m_model.colors().set_cell_colors(whole, color);
}

// line_no counts from 0 and is shown as one more. Without it the menu offers just adding at the
// end.
void RowCommands::_add_line_menu(QMenu* menu, int row, std::optional<int> line_no, int count)
{
    QAction* add = menu->addAction(QStringLiteral("添加子行"));
    if (line_no)
        add->setToolTip(QStringLiteral("在点中的第 %1 条下面插一条空明细，后面那几条跟着往下挪").arg(*line_no + 1));
    else
        add->setToolTip(QStringLiteral("在这一行末尾多加一条空明细（那六格竖着再摞一条）"));
    if (m_offline) {
        add->setEnabled(false);
        add->setToolTip(TIP_OFFLINE);
    } else {
        // The new line goes below the clicked one: clicking the second line, number 1, inserts at
        // 2. No position means appending.
        const std::optional<int> at = line_no ? std::optional(*line_no + 1) : std::nullopt;
        connect(add, &QAction::triggered, this, [this, row, at] { add_line(row, at); });
    }
    // Deleting needs a line that was pointed at and a second one beside it, so the menu never
    // offers to remove a row's last line.
    if (!line_no || count < 2)
        return;
    QAction* del = menu->addAction(QStringLiteral("删除第 %1 条明细").arg(*line_no + 1));
    if (!_can(storage::P_DEL_ROW)) {
        del->setEnabled(false);
        del->setToolTip(no_perm_tip());
    } else if (m_offline) {
        del->setEnabled(false);
        del->setToolTip(TIP_OFFLINE);
    } else {
        const int n = *line_no;
        connect(del, &QAction::triggered, this, [this, row, n] { delete_line(row, n); });
    }
}

void RowCommands::add_line(int row, std::optional<int> at)
{
    if (!m_model.is_record(row))
        return;
    const qint64 rid = m_model.record_id(row);
    // Sent before the change, while the old line numbers still hold. If the change then fails, no
    // lines_shifted follows, so listeners must not wait for it.
    emit lines_shifting(rid);
    const auto got = m_model.lines().add_line(row, at);
    if (!got) {
        msg_warn(m_context.parent, QStringLiteral("没能添加"), TEXT_GONE);
        return;
    }
    const auto [index, before] = *got;
    if (index < before) {
        LineMoves moves;
        for (int i = index; i < before; ++i)
            moves[i] = i + 1;
        emit lines_shifted(rid, moves, std::nullopt);
    }
}

QString RowCommands::_line_brief(int row, int line_no) const
{
    QStringList parts;
    // Blank parts are joined too, which leaves separators behind: no channel, company X and 1200
    // give " / X / 1200.0". The loops below cut spaces and slashes from both ends, leaving "X /
    // 1200.0".
    for (int col : { COL_CHANNEL, COL_COMPANY, COL_CUSTOMER_SETTLE })
        parts << plain_amount(m_model.lines().line_value(row, line_no, col));
    QString brief = parts.join(QStringLiteral(" / "));
    int a = 0;
    int b = int(brief.size());
    auto strip = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('/'); };
    while (a < b && strip(brief[a]))
        ++a;
    while (b > a && strip(brief[b - 1]))
        --b;
    brief = brief.mid(a, b - a);
    // A line whose three values are all blank or zero would leave the question without a
    // description, so a fixed text stands in.
    return brief.isEmpty() ? QStringLiteral("（这条还没填什么）") : brief;
}

void RowCommands::delete_line(int row, int line_no)
{
    // The line number is checked against the current count before anything is asked, so a number
    // from an older state of the row ends here quietly.
    if (!m_model.is_record(row) || line_no < 0 || line_no >= m_model.lines().line_count(row))
        return;
    if (!_can(storage::P_DEL_ROW))
        return;
    const QString text = QStringLiteral("删掉这一行的第 %1 条明细？\n\n%2\n\n"
                                        "· 只删这一条，这一行记录本身还在\n"
                                        "· 只剩一条时那六格回到单行，值就是剩下的那条\n"
                                        "· 盘上的资料夹一个不删（合并只动表格，不动文件）")
                             .arg(line_no + 1)
                             .arg(_line_brief(row, line_no));
    if (!msg_confirm(m_context.parent, QStringLiteral("删除明细"), text, QStringLiteral("删除")))
        return;
    const qint64 rid = m_model.record_id(row);
    emit lines_shifting(rid);
    const auto got = m_model.lines().delete_line(row, line_no);
    if (!got) {
        msg_warn(m_context.parent, QStringLiteral("没能删除"), QStringLiteral("没删成：这条记录可能已经不在了，刷新一下看看。"));
        return;
    }
    // Lines behind the deleted one move up by one: deleting 1 out of 4 gives 2 to 1 and 3 to 2.
    // The deleted number is missing from the map and passed separately, so listeners can tell a
    // removed line from one that kept its place. The signal is sent even when the map is empty, as
    // after deleting the last line.
    LineMoves moves;
    for (int i = line_no + 1; i < got->second; ++i)
        moves[i] = i - 1;
    emit lines_shifted(rid, moves, line_no);
}

} // namespace mainwin
