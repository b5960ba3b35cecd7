/*
 * Builds and runs the login's main window: the constructor lays out toolbar, sheet tabs, table and
 * pager, then connects their signals to this object, to the row commands and to the calculator
 * link. Store failures come back through one callback, which either shows a message or switches
 * the window to read-only until a refresh succeeds. The shown sheet, its page and the offline flag
 * are shared state, so code that changes the sheet or the rows also brings the count, the pager
 * and the hidden rows up to date. Closing hides the window while a tray icon exists; quitting sets
 * a flag first, so that the same close event runs the final shutdown.
 */
#include "mainwin/main_window.h"

#include "lan/server.h"
#include "mainwin/attachments.h"
#include "mainwin/calc_link.h"
#include "mainwin/columns.h"
#include "mainwin/companions.h"
#include "mainwin/messages.h"
#include "mainwin/records_model.h"
#include "mainwin/records_view.h"
#include "mainwin/row_commands.h"
#include "mainwin/search.h"
#include "mainwin/settings_window.h"
#include "mainwin/sheet_bar.h"
#include "mainwin/version.h"
#include "quote/quote_sheet.h"
#include "storage/paths.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace mainwin {

namespace {

const QString TITLE_OFFLINE = QStringLiteral("与主账号断开");
const QString TEXT_OFFLINE_TAIL
    = QStringLiteral("\n\n主账号电脑上的程序可能已经关了。\n把它重新打开、局域网服务开着，再点「刷新」就能接上。");
// The default is used for the number column when no width is kept; the minimum bounds it both on
// saving and on reading.
constexpr int NUM_WIDTH_DEFAULT = 56;
constexpr int NUM_WIDTH_MIN = 34;
// Range for kept widths of the data columns; the upper bound also serves the number column.
constexpr int COL_WIDTH_MIN = 24;
constexpr int COL_WIDTH_MAX = 2000;
constexpr int COL_DRAG_MIN = 16;

// The lambdas fill ShellHooks by position, so their order must match its fields: tray check,
// closing quotes, stopping the LAN service.
ShellHooks real_hooks()
{
    return {
        [] { return QSystemTrayIcon::isSystemTrayAvailable(); },
        [] { quote::close_all(); },
        [] { lan::stop(); },
    };
}

// Failures of the final close must never keep the program from ending; they
// only leave an entry in the run log.
void ignore_failure(const char* place, const std::function<void()>& step)
{
    // An empty function is skipped, so a hook that was left unset does not count as a failure.
    if (!step)
        return;
    // Catching everything here is what lets the later steps of the final close run after an
    // earlier one has thrown.
    try {
        step();
    } catch (...) {
        write_run_log(QString::fromUtf8(place), failure_text(std::current_exception()));
    }
}

} // namespace

// The hooks are created on first use and handed out by reference, so an assignment through it
// holds for the whole process until reset_shell_hooks.
ShellHooks& shell_hooks()
{
    static ShellHooks hooks = real_hooks();
    return hooks;
}

void reset_shell_hooks()
{
    shell_hooks() = real_hooks();
}

// The order of construction matters: a store call can fail at any point after the store is
// wrapped, and its callback works on widgets of this window. Signals are connected after the
// objects exist, and the first fill comes last so that the finished window receives it.
MainWindow::MainWindow(std::shared_ptr<storage::DataStore> store, const storage::Session& session_, QWidget* parent)
    : RememberSizeMixin<QMainWindow>(parent)
    , m_session(session_)
    , m_store_call(std::move(store), [this](const storage::StoreError& e) { _on_store_error(e); })
{
    // Title and first size
    QString title = QStringLiteral("Tovalen系统 ") + QString::fromLatin1(APP_VERSION);
    // A sub-account's window carries the session name in its title; the local one shows just the
    // program and its version.
    if (m_store_call.is_remote())
        title += QStringLiteral(" （子账号：") + m_session.name + QStringLiteral("）");
    setWindowTitle(title);
    resize(1400, 640);

    // Paging as last kept
    m_page_size = _load_page_size();
    // A placeholder: the kept page belongs to a sheet, and the sheet is not known yet.
    m_page = 0;

    auto* central = new QWidget(this);
    auto* lay = new QVBoxLayout(central);

    // Toolbar
    auto* bar = new QWidget(central);
    _build_toolbar(bar);
    lay->addWidget(bar);

    // Sheet tabs
    m_sheet_bar = new SheetBar(central);
    m_sheet_bar->setToolTip(QStringLiteral("双击标签可改名，右键可新增/重命名/删除；按住标签左右拖动调顺序；"
                                         "把表格里的行拖到标签上，那几行就移到这一页"));
    m_sheet_bar->apply_permissions(&m_session);
    lay->addWidget(m_sheet_bar);

    // Table, model and what works on them
    m_table = new AttachTableView(central);
    // A failure while this runs can reach _set_writable, which uses the table and the add and
    // search buttons without a null check, so all of them must exist by now.
    m_sheet_id = _startup_sheet_id();
    m_model = new RecordModel(m_sheet_id, m_store_call, this);
    configure_records_table(m_table, m_model);
    // Remembered as configured, before read-only mode clears them; _set_writable puts this value
    // back when the window becomes writable again.
    m_edit_triggers = m_table->editTriggers();
    // The master may already have been gone while the sheets were fetched.
    if (m_offline)
        _set_writable(false);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    lay->addWidget(m_table, 1);

    // Filled before the row commands and the calculator link are created, since both are built
    // from it. The callbacks capture this window and read its state when called, so the sheet list
    // they return is the one current at that moment, given as a copy.
    m_context = WindowContext {
        m_store_call,
        m_session,
        m_model,
        m_table,
        this,
        [this](qint64 record_id, std::optional<qint64> sheet) { _jump_to_record(record_id, sheet); },
        [this] { return m_sheets; },
        [this] { _on_quit(); },
        [this] { _on_ledger_reloaded(); },
        new AttachmentWindows(*m_model, this),
    };
    m_rows = new RowCommands(m_context, this);
    // _set_writable skips objects that do not exist yet, so an offline state found earlier has to
    // be handed over here, and to the calculator link below.
    m_rows->set_offline(m_offline);
    m_calc = new CalcLink(m_context, this);
    m_calc->set_read_only(m_offline);
    m_table->copy_cb = [this] { return m_rows->copy_rows(); };

    // Column widths
    QHeaderView* header = m_table->horizontalHeader();
    // Narrow enough that a column can be dragged below the widths that are kept.
    header->setMinimumSectionSize(COL_DRAG_MIN);
    // The resize signal is not connected yet, so the heading text has to be chosen by an explicit
    // call afterwards.
    header->resizeSection(NUM_COL, _num_width());
    _num_head();
    // Columns the user never sized fit the window beside those they did.
    std::vector<std::pair<int, int>> fitted;
    // The remark column is passed over: its width is neither kept nor restored, and fit_columns
    // receives its standard width as a separate argument.
    for (int i = 0; i < int(COLUMNS.size()); ++i) {
        if (i == COL_REMARK)
            continue;
        // The default of -1 cannot be a real width, so a negative result marks a column without a
        // kept one. Such a column starts at its standard width and joins the list to be fitted,
        // while a kept width of 180, say, is set as it is and stays out of that list.
        const int kept = _col_width(i, -1);
        header->resizeSection(view_col(i), kept < 0 ? COLUMNS[size_t(i)].width : kept);
        if (kept < 0)
            fitted.emplace_back(view_col(i), COLUMNS[size_t(i)].width);
    }
    // Connected after the kept widths are set, so restoring them does not write them again. The
    // fitting that follows does raise the signal, and _save_col_width ignores it through
    // fitting_columns().
    connect(header, &QHeaderView::sectionResized, this, &MainWindow::_save_col_width);
    m_table->fit_columns(fitted, COLUMNS[size_t(COL_REMARK)].width);

    // Hint and pager
    auto* bottom = new QHBoxLayout();
    auto* hint = new SelectableLabel(QStringLiteral("提示：按住 Ctrl 非连续多选行、按住 Shift 连续多选行。"), central);
    hint->setStyleSheet(QStringLiteral("color: gray;"));
    hint->setWordWrap(true);
    bottom->addWidget(hint, 1);
    bottom->addWidget(_build_pager());
    lay->addLayout(bottom);
    setCentralWidget(central);

    // Wiring
    connect(m_btn_add, &QPushButton::clicked, this, &MainWindow::_on_add);
    connect(m_btn_refresh, &QPushButton::clicked, this, &MainWindow::_on_refresh);
    connect(m_btn_profit, &QPushButton::clicked, this, &MainWindow::_on_profit);
    connect(m_btn_search, &QPushButton::clicked, this, &MainWindow::_open_search);
    connect(m_btn_quote, &QPushButton::clicked, this, &MainWindow::_add_desktop_quote);
    connect(m_btn_settings, &QPushButton::clicked, this, &MainWindow::_open_settings);
    connect(m_btn_quit, &QPushButton::clicked, this, &MainWindow::_on_quit);
    connect(m_table, &QAbstractItemView::doubleClicked, m_rows, &RowCommands::on_double_click);
    connect(m_table, &QAbstractItemView::clicked, m_rows, &RowCommands::on_cell_clicked);
    connect(m_table, &AttachTableView::files_dropped, m_rows, &RowCommands::on_files_dropped);
    connect(m_table, &AttachTableView::quote_dropped, this, &MainWindow::_on_quote_dropped);
    connect(m_table, &AttachTableView::calc_double_clicked, this, &MainWindow::_on_calc_double_clicked);
    connect(m_table, &AttachTableView::rows_reordered, m_rows, &RowCommands::on_rows_reordered);
    connect(header, &QHeaderView::sectionClicked, m_rows, &RowCommands::on_header_clicked);
    connect(m_table, &QWidget::customContextMenuRequested, m_rows, &RowCommands::on_table_menu);
    // Slots run in the order they are connected, so on a reset the count and pager are updated
    // before the rows are hidden or shown.
    connect(m_model, &QAbstractItemModel::modelReset, this, &MainWindow::_refresh_sheet_count);
    connect(m_model, &QAbstractItemModel::dataChanged, this, &MainWindow::_refresh_sheet_count);
    connect(m_model, &QAbstractItemModel::modelReset, this, &MainWindow::_apply_paging);
    // Insertions have a slot of their own because a new record may require turning the page;
    // resets and removals just need the rows hidden or shown again.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &MainWindow::_on_rows_inserted);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &MainWindow::_apply_paging);
    connect(m_sheet_bar, &SheetBar::sheet_switched, this, &MainWindow::_on_sheet_switched);
    connect(m_sheet_bar, &SheetBar::sheet_moved, this, &MainWindow::_on_sheet_moved);
    connect(m_sheet_bar, &SheetBar::sheet_add, this, &MainWindow::_on_sheet_add);
    connect(m_sheet_bar, &SheetBar::sheet_remove, this, &MainWindow::_on_sheet_remove);
    connect(m_sheet_bar, &SheetBar::sheet_rename, this, &MainWindow::_on_sheet_rename);
    connect(m_sheet_bar, &SheetBar::rows_to_sheet, m_rows, &RowCommands::on_rows_to_sheet);
    connect(m_rows, &RowCommands::records_changed, this, &MainWindow::_refresh_sheet_count);
    connect(m_rows, &RowCommands::rows_moved, this, &MainWindow::_reload_sheets);
    connect(m_rows, &RowCommands::records_deleted, m_calc, &CalcLink::forget_states);
    connect(m_rows, &RowCommands::lines_shifted, m_calc, &CalcLink::shift_states);
    connect(m_calc, &CalcLink::record_added, this, &MainWindow::_refresh_sheet_count);

    // First fill
    _reload_sheets();
    _refresh_sheet_count();
    m_page = _load_page(m_sheet_id);
    _apply_paging();
    apply_permissions();
    _make_tray();
}

// Cuts connections from children at any depth to this window, including lambdas that use it as
// context. Connections between children, such as from the table to the row commands, are not
// touched.
MainWindow::~MainWindow()
{
    // The page-size box reports its editing finished while the window's
    // widgets die, when this object's members are already gone.
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
}

// Creates all the buttons regardless of login; which of them are visible is decided later by
// apply_permissions, and their signals are connected in the constructor.
void MainWindow::_build_toolbar(QWidget* host)
{
    auto* row = new QHBoxLayout(host);
    row->setContentsMargins(0, 0, 0, 0);
    m_btn_add = new QPushButton(QStringLiteral("新增记录"), host);
    m_btn_refresh = new QPushButton(QStringLiteral("刷新"), host);
    m_btn_profit = new QPushButton(QStringLiteral("利润查看"), host);
    m_btn_search = new QPushButton(QStringLiteral("搜索"), host);
    m_btn_search->setToolTip(QStringLiteral("在这本账里按关键字找记录（双击结果跳到那一行）"));
    m_btn_quote = new QPushButton(QStringLiteral("添加桌面报价表"), host);
    m_btn_quote->setToolTip(QStringLiteral("建一张空白报价单，并在桌面放一个图标（名字是今天的月-日）；"
                                         "双击图标就用报价表窗口打开它"));
    m_btn_settings = new QPushButton(QStringLiteral("设置"), host);
    m_btn_settings->setIcon(QIcon(gear_pixmap(16)));
    m_btn_settings->setToolTip(QStringLiteral("重置密码、子账号与权限、恢复数据、局域网服务、退出程序"));
    m_btn_quit = new QPushButton(QStringLiteral("退出程序"), host);
    m_btn_quit->setToolTip(QStringLiteral("直接关掉程序；下次打开重新登录，开了「启动后自动登录」就直接进去"));
    for (QPushButton* b : { m_btn_add, m_btn_refresh, m_btn_profit, m_btn_search, m_btn_quote })
        row->addWidget(b);
    row->addStretch(1);
    row->addWidget(m_btn_settings);
    row->addWidget(m_btn_quit);
}

bool MainWindow::_can(const char* perm) const
{
    return m_session.can(QString::fromLatin1(perm));
}

// Settings and quit are alternatives: a local login sees the settings button, a remote one the
// quit button. The profit button follows its permission.
void MainWindow::apply_permissions()
{
    m_btn_profit->setVisible(_can(storage::P_VIEW_PROFIT));
    // Local or remote decides, never the login's role.
    m_btn_settings->setVisible(!m_store_call.is_remote());
    m_btn_quit->setVisible(m_store_call.is_remote());
}

// ---------------------------------------------------------------------------
// Store failures and read-only mode

void MainWindow::_on_store_error(const storage::StoreError& error)
{
    // The particular kinds are tested before the general message. An unreachable master changes
    // the state of the window, while a refused permission or another failure just informs the user
    // and leaves the window writable.
    if (dynamic_cast<const storage::StoreOffline*>(&error)) {
        _go_offline(error);
        return;
    }
    if (dynamic_cast<const storage::NoPermission*>(&error)) {
        msg_warn(this, QStringLiteral("没有权限"),
                 QStringLiteral("这条操作主账号没开通。\n让主账号在「设置」里把这个权限勾上再试。"));
        return;
    }
    msg_warn(this, QStringLiteral("操作没成功"), error.text());
}

void MainWindow::_go_offline(const storage::StoreError& error)
{
    // Taken before the flag is set, so a run of failing calls shows one message for the whole
    // offline spell. The controls are switched off on every call, which does no harm when
    // repeated.
    const bool first = !m_offline;
    m_offline = true;
    _set_writable(false);
    if (first)
        msg_warn(this, TITLE_OFFLINE, error.text() + TEXT_OFFLINE_TAIL);
}

void MainWindow::_set_writable(bool ok)
{
    // Both pointers can still be null when the constructor meets an offline store; they receive
    // the state right after they are created.
    if (m_rows)
        m_rows->set_offline(!ok);
    if (m_calc)
        m_calc->set_read_only(!ok);
    // The refresh button is deliberately absent from this group, because refreshing is the way out
    // of read-only mode.
    m_btn_add->setEnabled(ok);
    m_btn_search->setEnabled(ok);
    m_table->setEditTriggers(ok ? m_edit_triggers : QAbstractItemView::NoEditTriggers);
    m_table->set_rows_draggable(ok);
    m_table->setAcceptDrops(ok);
    // Drops on a scroll area arrive at its viewport, so it has to be switched together with the
    // table.
    m_table->viewport()->setAcceptDrops(ok);
}

// ---------------------------------------------------------------------------
// Refresh, count, add, jump

void MainWindow::_on_refresh()
{
    // A refused edit stops the refresh, because reloading would throw away the text still standing
    // in the editor.
    if (!_commit_editor())
        return;
    // Without a result the old sheet list and the current records stay as they are, and an offline
    // window stays offline.
    const auto got = _fetch_sheets();
    if (!got)
        return;
    m_sheets = *got;
    bool records_ok = false;
    const bool listed
        = m_sheet_id && std::any_of(m_sheets.begin(), m_sheets.end(), [&](const auto& s) { return s.id == *m_sheet_id; });
    // The shown sheet may have disappeared since the last fetch. With sheets 3 and 7 listed and 5
    // shown, sheet 3 becomes current and is stored as such. An empty list falls through to a plain
    // reload.
    if (!m_sheets.empty() && !listed) {
        m_sheet_id = m_sheets.front().id;
        write_now(QString::fromUtf8(CURRENT_SHEET_KEY), QString::number(*m_sheet_id));
        // Set before the model changes sheets, so that a reset raised by the change pages with the
        // new sheet's number and not the old one's.
        m_page = _load_page(m_sheet_id);
        records_ok = m_model->set_sheet(m_sheet_id);
    } else {
        records_ok = m_model->reload();
    }
    // Both fetches must have succeeded: getting the sheets but not the records keeps the window
    // read-only.
    if (m_offline && records_ok) {
        m_offline = false;
        _set_writable(true);
    }
    _reload_sheets();
    _refresh_sheet_count();
}

void MainWindow::_refresh_sheet_count()
{
    m_sheet_bar->set_current_count(m_model->record_count());
    _sync_pager();
}

void MainWindow::_on_add()
{
    // A negative row means no record was added, so there is nothing to show or edit.
    const int row = m_model->add_blank();
    if (row < 0)
        return;
    _refresh_sheet_count();
    // The page has to be turned first, since a row on another page is hidden and could not take
    // the cursor or an editor.
    _show_row(row);
    m_table->set_current_cell(row, view_col(COL_DATE));
    m_table->edit(m_model->index(row, view_col(COL_DATE)));
}

void MainWindow::_jump_to_record(qint64 record_id, std::optional<qint64> sheet)
{
    _commit_editor();
    // The sheet is changed only if it is another one and still in the known list; otherwise the
    // record is looked for in the current sheet.
    if (sheet && sheet != m_sheet_id
        && std::any_of(m_sheets.begin(), m_sheets.end(), [&](const auto& s) { return s.id == *sheet; }))
        _goto_sheet(*sheet);
    // Looked up after the change of sheet, because row numbers refer to the sheet now loaded. A
    // record that was deleted or moved gives a negative row and ends in the message.
    const int row = m_model->row_of_id(record_id);
    if (row < 0) {
        msg_warn(this, QStringLiteral("跳不过去"),
                 QStringLiteral("这条记录已经不在表格里了（可能刚被删掉或挪走了），刷新一下再搜"));
        return;
    }
    _show_row(row);
    m_table->set_current_cell(row, view_col(COL_DATE));
}

void MainWindow::_on_ledger_reloaded()
{
    // The clean-up below runs even when the refresh gives up early, as the old ids are void either
    // way.
    _on_refresh();
    // Old ids and row numbers mean nothing in the rebuilt ledger.
    if (auto* search = qobject_cast<SearchDialog*>(m_search_dlg.data()))
        search->clear_results();
    m_calc->unbind();
}

// ---------------------------------------------------------------------------
// Companion windows

void MainWindow::_show_companion(QPointer<QWidget>& slot, QWidget* (*make)(const WindowContext&))
{
    // The slot empties itself when its window is destroyed, so a new one is made then. A window
    // that still exists, even hidden, is shown again with its contents.
    if (!slot)
        slot = make(m_context);
    if (!slot)
        return;
    slot->show();
    slot->raise();
    slot->activateWindow();
}

void MainWindow::_on_profit()
{
    // Checked here too, so the action does not rely on the button being hidden.
    if (!_can(storage::P_VIEW_PROFIT))
        return;
    _show_companion(m_profit_dlg, &make_profit_dialog);
}

void MainWindow::_open_search()
{
    _show_companion(m_search_dlg, &make_search_dialog);
}

void MainWindow::_open_settings()
{
    // Settings belong to the local login, matching the button's visibility.
    if (m_store_call.is_remote())
        return;
    if (!m_settings_dlg)
        m_settings_dlg = new SettingsDialog(m_context);
    m_settings_dlg->show();
    m_settings_dlg->raise();
    m_settings_dlg->activateWindow();
}

void MainWindow::_add_desktop_quote()
{
    // Stays null unless the call returns a window, so a failure inside the guarded step shows
    // nothing.
    QWidget* w = nullptr;
    guarded(QStringLiteral("添加桌面报价表"), [&] { w = quote::new_blank_quote(this); });
    if (!w)
        return;
    w->show();
    w->raise();
    w->activateWindow();
}

void MainWindow::_on_calc_double_clicked(int row, int view_column, int line)
{
    guarded(QStringLiteral("开计算器（客户/公司结算）"), [&] { m_calc->open_at(row, view_column, line); });
}

// ---------------------------------------------------------------------------
// Column widths

QString col_width_key(int column)
{
    // Uses the column's own key and not its index, so kept widths stay with their columns if
    // COLUMNS is reordered.
    return QString::fromUtf8(COL_WIDTH_KEY) + QString::fromLatin1(COLUMNS[size_t(column)].key);
}

int MainWindow::_num_width() const
{
    return read_int(QString::fromUtf8(NUM_WIDTH_KEY), NUM_WIDTH_DEFAULT, NUM_WIDTH_MIN, COL_WIDTH_MAX);
}

int MainWindow::_col_width(int index, int default_width) const
{
    return read_int(col_width_key(index), default_width, COL_WIDTH_MIN, COL_WIDTH_MAX);
}

void MainWindow::_save_col_width(int section, int, int new_width)
{
    // Widths set by automatic fitting are not the user's choice; keeping them would turn every
    // fitted column into a sized one at the next start.
    if (m_table->fitting_columns())
        return;
    if (section == NUM_COL) {
        // Dragging can go down to 16 pixels, but a width of 20 is kept as 34. The heading is
        // chosen again because its text depends on the width.
        keep_position(QString::fromUtf8(NUM_WIDTH_KEY), QString::number(std::max(new_width, NUM_WIDTH_MIN)));
        _num_head();
        return;
    }
    // Turns the header section into an index of COLUMNS; sections outside that range have no key
    // to store under.
    const int col = field_col(section);
    if (col < 0 || col >= int(COLUMNS.size()) || col == COL_REMARK)
        return;
    keep_position(col_width_key(col), QString::number(new_width));
}

void MainWindow::_num_head()
{
    const QHeaderView* header = m_table->horizontalHeader();
    const QFontMetrics fm(header->font());
    const int width = header->sectionSize(NUM_COL);
    QString text;
    // Tries the longer text first, with 14 pixels to spare. If the texts measure 28 and 14, a
    // width of 40 rejects the first (42) and takes the second (28). When neither fits, the heading
    // stays empty.
    for (const QString& candidate : { QStringLiteral("全选"), QStringLiteral("全") })
        if (fm.horizontalAdvance(candidate) + 14 <= width) {
            text = candidate;
            break;
        }
    // Resizing calls this at each step of a drag, so the model is told only when the text really
    // changes.
    if (text != m_model->num_head())
        m_model->set_num_head(text);
}

// ---------------------------------------------------------------------------
// Tray, close and quit

void MainWindow::_make_tray()
{
    const auto& available = shell_hooks().tray_available;
    // Without a tray m_tray stays null, and closeEvent then ends the program instead of hiding a
    // window that could not be brought back.
    if (!available || !available())
        return;
    const QString icon_file = storage::resource(QStringLiteral("图标.png"));
    const QIcon icon = QFileInfo::exists(icon_file) ? QIcon(icon_file) : windowIcon();
    m_tray = new QSystemTrayIcon(icon, this);
    m_tray->setToolTip(QStringLiteral("Tovalen ") + QString::fromLatin1(APP_VERSION) + QStringLiteral("－")
                      + m_session.name + QStringLiteral("（双击回到窗口）"));
    auto* menu = new QMenu(this);
    connect(menu->addAction(QStringLiteral("打开Tovalen")), &QAction::triggered, this, &MainWindow::show_from_tray);
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("退出程序")), &QAction::triggered, this, &MainWindow::quit_app);
    m_tray->setContextMenu(menu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is a single click, so either kind of click brings the window back.
        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
            show_from_tray();
    });
    m_tray->show();
}

void MainWindow::_tray_hint()
{
    if (read_switch(QString::fromUtf8(TRAY_HINT_KEY), false))
        return;
    // Stored before the message is shown, so the hint appears once and not at every close.
    write_switch(QString::fromUtf8(TRAY_HINT_KEY), true);
    if (m_tray)
        m_tray->showMessage(QStringLiteral("Tovalen还在运行"),
                           QStringLiteral("双击右下角图标就能回来；要真退出请在图标上右键选「退出程序」。"),
                           QSystemTrayIcon::Information, 6000);
}

void MainWindow::show_from_tray()
{
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::_on_quit()
{
    if (msg_confirm(this, QStringLiteral("确认退出"),
                    QStringLiteral("退出Tovalen吗？\n下次打开程序重新登录就行（开了「启动后自动登录」就直接进上次那个账号）。"),
                    QStringLiteral("确定退出")))
        quit_app();
}

void MainWindow::quit_app()
{
    // Must be set before close(), which would otherwise just hide the window in the tray.
    m_quitting = true;
    close();
}

bool MainWindow::_commit_editor()
{
    // With no table there is no editor to refuse, so the answer is true.
    return !m_table || m_table->commit_editor();
}

// Shuts down from the outside in: tray icon, calculator, dialogs and quotes first, then the store
// or the LAN service. The windows thus close while the store is still open.
void MainWindow::_final_close()
{
    if (m_tray)
        m_tray->hide();
    ignore_failure("关程序时关计算器", [this] { m_calc->close(); });
    // Takes just the dialogs directly owned by this window, and of those the visible ones.
    for (QDialog* dlg : findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
        if (dlg->isVisible())
            dlg->close();
    ignore_failure("关程序时关报价单窗口", shell_hooks().close_quotes);
    // A remote login closes its own store connection; a local one stops the service it may be
    // offering to others.
    if (m_store_call.is_remote())
        ignore_failure("关程序时退出登录", [this] { m_store_call.store()->close(); });
    else
        ignore_failure("关程序时停局域网服务", shell_hooks().stop_lan);
    QApplication::quit();
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete) {
        // A focused selectable label keeps Delete from removing rows, since the user is then
        // working with its text. The key is accepted in either case and goes no further.
        if (_can(storage::P_DEL_ROW) && !qobject_cast<SelectableLabel*>(QApplication::focusWidget()))
            m_rows->on_delete();
        event->accept();
        return;
    }
    RememberSizeMixin<QMainWindow>::keyPressEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Done before either path, so text in an open cell editor is offered to the model whether the
    // window hides or the program ends.
    _commit_editor();
    // Ignoring the event keeps the window alive, and the tray icon can show it again. Without a
    // tray, or once quitting, the close goes through.
    if (!m_quitting && m_tray) {
        event->ignore();
        hide();
        _tray_hint();
        return;
    }
    _final_close();
    RememberSizeMixin<QMainWindow>::closeEvent(event);
}

} // namespace mainwin
