#include "quote/quote_window.h"

#include "quote/alt_view.h"
#include "quote/attach_panel.h"
#include "quote/calc_bridge.h"
#include "quote/doc_icons.h"
#include "quote/header_strip.h"
#include "quote/quote_look.h"
#include "quote/quote_model.h"
#include "quote/quote_sheet.h"
#include "quote/quote_view.h"
#include "quote/row_images.h"
#include "quote/shortcuts.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTime>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace quote {

namespace {

constexpr int SPLIT_TABLE = 600;
constexpr int SPLIT_HANDLE = 8;
// Window sizes and places read from a file beyond this are damage.
constexpr double GEOMETRY_LIMIT = 100000;

const char* const TICK_TIP = "勾上：按住 Alt 时把这一块收起来（松开 Alt 自动恢复）";
const char* const SUB_TEXT_STYLE = "color: %1; font-size: 9pt;";

QString column_title(const char* key)
{
    for (const QuoteColumn& c : COLUMNS)
        if (std::string_view(c.key) == key)
            return QString::fromUtf8(c.title);
    return QString();
}

// The privacy keys in the order of the toolbar's ticks.
std::vector<const char*> privacy_keys()
{
    std::vector<const char*> keys(PRIVACY_HEAD.begin(), PRIVACY_HEAD.end());
    keys.insert(keys.end(), PRIVACY_COLS.begin(), PRIVACY_COLS.end());
    return keys;
}

std::optional<std::pair<int, int>> number_pair(const ordered_json& value)
{
    if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number())
        return std::nullopt;
    const double a = value[0].get<double>();
    const double b = value[1].get<double>();
    if (std::abs(a) > GEOMETRY_LIMIT || std::abs(b) > GEOMETRY_LIMIT)
        return std::nullopt;
    return std::pair<int, int>(int(a), int(b));
}

QString picked_colour(const QuoteRow& row, const QString& key)
{
    const auto colors = row.find("colors");
    if (colors == row.end() || !colors->is_object())
        return QString();
    const auto c = colors->find(key.toStdString());
    return c == colors->end() ? QString() : storage::from_json_string(*c).toLower();
}

// A box that tells without holding up the window (no nested event loop).
void tell(QWidget* parent, const QString& name, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box->setObjectName(name);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

} // namespace

// ---- construction

QuoteWindow::QuoteWindow(const QString& doc_dir, QWidget* owner)
    : DocWindow(nullptr)
    , m_doc_path(norm_folder(doc_dir))
    , m_owner(owner)
{
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
    DocSource source = DocSource::Fresh;
    m_doc = load_doc(m_doc_path, &source);
    // Nothing readable: a blank document standing in must never be saved over the files.
    m_read_only = source == DocSource::Unreadable;

    m_autosave.setSingleShot(true);
    m_autosave.setInterval(AUTOSAVE_MS);
    connect(&m_autosave, &QTimer::timeout, this, &QuoteWindow::on_autosave);
    m_flash.setSingleShot(true);
    m_flash.setInterval(SAVED_FLASH_MS);

    if (const QString icon = icon_file(); !icon.isEmpty())
        setWindowIcon(QIcon(icon));
    resize(WINDOW_W, WINDOW_H);
    setMinimumSize(WINDOW_MIN_W, WINDOW_MIN_H);
    build();
    connect(&m_flash, &QTimer::timeout, m_saved, &QLabel::clear);
    apply_ui_state();
    refresh_attachments();
    m_loading = false;
    update_title();
    setAcceptDrops(true);

    if (source == DocSource::Backup)
        add_notice(QStringLiteral("从备份打开：%1 读不出来，这里是 %2 里的样子").arg(QString::fromUtf8(DATA_FILE),
                                                                                 QString::fromUtf8(BACKUP_FILE)));
    if (m_read_only) {
        m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        for (const auto& block : m_header->blocks())
            block.edit->setReadOnly(true);
        m_add_button->setEnabled(false);
        QTimer::singleShot(0, this, &QuoteWindow::show_read_only_notice);
    }
}

QuoteWindow::~QuoteWindow()
{
    // The widgets (an open cell editor among them) write into the document,
    // which as a member would be gone before they are.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

void QuoteWindow::commit_editor()
{
    // Leaving the current cell makes the view hand an open editor's text to the model.
    const QModelIndex current = m_view->currentIndex();
    if (current.isValid() && m_view->indexWidget(current))
        m_view->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

void QuoteWindow::build()
{
    setObjectName(QStringLiteral("quoteRoot"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(quote_qss());
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    root->addWidget(build_toolbar());
    m_header = new HeaderStrip(m_doc);
    connect(m_header, &HeaderStrip::changed, this, &QuoteWindow::mark_dirty);
    connect(m_header, &HeaderStrip::question_open, this, &QuoteWindow::hold_autosave);
    root->addWidget(m_header);

    m_splitter = new QSplitter(Qt::Vertical);
    m_splitter->setObjectName(QStringLiteral("quoteSplitter"));
    m_splitter->setHandleWidth(SPLIT_HANDLE);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->addWidget(build_table());
    m_splitter->addWidget(build_attach_panel());
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 0);
    m_splitter->setSizes({ SPLIT_TABLE, ATTACH_H });
    root->addWidget(m_splitter, 1);

    CalcBridge::Host host;
    host.doc = &m_doc;
    host.model = m_model;
    host.view = m_view;
    host.header = m_header;
    host.window = this;
    host.owner = m_owner;
    host.mark_dirty = [this] { mark_dirty(); };
    host.save_now = [this] { save_now(); };
    host.writes_allowed = [this] { return writes_allowed(); };
    m_calc = new CalcBridge(std::move(host), this);
    m_calc->setObjectName(QStringLiteral("quoteCalcBridge"));

    SheetHost sheets;
    sheets.window = this;
    sheets.model = m_model;
    sheets.view = m_view;
    sheets.save_now = [this] { return save_now(); };
    sheets.writes_allowed = [this] { return writes_allowed(); };
    m_images = new RowImages(sheets, this);
    m_images->setObjectName(QStringLiteral("quoteRowImages"));
    m_alt = new AltWatch(this, [this](bool) { _apply_privacy(); });
    m_alt->setObjectName(QStringLiteral("quoteAltWatch"));
    connect(m_view, &QuoteView::calc_requested, this, [this](int row, const QString& side) {
        if (writes_allowed())
            m_calc->open_calc(row, side);
    });
    connect(m_model, &QAbstractItemModel::rowsMoved, m_calc,
            [this](const QModelIndex&, int start, int end, const QModelIndex&, int dest) {
                m_calc->_on_rows_moved(start, end, dest);
            });
}

QFrame* QuoteWindow::build_toolbar()
{
    m_bar = new QFrame;
    m_bar->setObjectName(QStringLiteral("quoteBar"));
    m_bar->setFixedHeight(BAR_H);
    auto* bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(16, 0, 16, 0);
    bar->setSpacing(0);

    auto* title = new QLabel(QStringLiteral("报价单"));
    title->setObjectName(QStringLiteral("quoteTitle"));
    bar->addWidget(title);
    bar->addSpacing(16);
    m_add_button = make_button(QStringLiteral("新增一行"), true, [this] { add_line(); });
    bar->addWidget(m_add_button);
    bar->addSpacing(8);
    bar->addWidget(make_button(QStringLiteral("查看报表"), false, [this] { open_report(); }));
    bar->addStretch();

    const QString sub_style = QString::fromLatin1(SUB_TEXT_STYLE).arg(QLatin1String(C_SUB));
    auto* alt = new QLabel(QStringLiteral("Alt 隐藏："));
    alt->setStyleSheet(sub_style);
    bar->addWidget(alt);
    bar->addSpacing(3);
    for (const char* key : privacy_keys()) {
        const QString k = QLatin1String(key);
        const QString label = k == QLatin1String(PRIVACY_HEAD[0]) ? header_label(k) : column_title(key);
        auto* tick = new BarCheck(label);
        tick->setObjectName(QStringLiteral("quoteTick_") + k);
        tick->setToolTip(QString::fromUtf8(TICK_TIP));
        {
            const QSignalBlocker quiet(tick);
            tick->setChecked(true);
        }
        connect(tick, &QCheckBox::toggled, this, &QuoteWindow::_on_privacy_toggled);
        m_ticks.insert(k, tick);
        bar->addWidget(tick);
        bar->addSpacing(5);
    }
    take_privacy_ticks();
    bar->addSpacing(8);
    m_saved = new QLabel;
    m_saved->setObjectName(QStringLiteral("quoteSaved"));
    m_saved->setStyleSheet(sub_style);
    bar->addWidget(m_saved);
    m_notice = new QLabel;
    m_notice->setObjectName(QStringLiteral("quoteNotice"));
    m_notice->setStyleSheet(QStringLiteral("color: #e65100;"));
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_notice->hide();
    bar->addSpacing(8);
    bar->addWidget(m_notice);

    for (QWidget* w : { static_cast<QWidget*>(m_bar), static_cast<QWidget*>(m_saved) }) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this, [this, w](const QPoint& pos) { _panel_menu(w, pos); });
    }
    return m_bar;
}

QWidget* QuoteWindow::build_table()
{
    auto* wrap = new QWidget;
    wrap->setObjectName(QStringLiteral("quoteWrap"));
    wrap->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(wrap);
    layout->setContentsMargins(12, 0, 12, 8);
    layout->setSpacing(0);

    m_view = new QuoteView;
    m_view->setObjectName(QStringLiteral("quoteTable"));
    m_model = new QuoteModel(m_doc_path, m_doc, [this] { mark_dirty(); }, this);
    m_model->setObjectName(QStringLiteral("quoteModel"));
    m_view->setModel(m_model);
    connect(m_model, &QuoteModel::money_refused, m_view,
            [this](const QString& text) { m_view->refuse_input(QStringLiteral("输入错误"), text); });
    m_view->setItemDelegate(new SheetDelegate(m_model, m_view, m_view));
    m_view->apply_defaults();
    layout->addWidget(m_view, 1);

    connect(m_view, &QuoteView::files_dropped, this, [this](const QStringList& paths) { add_attachments(paths); });
    connect(m_view, &QuoteView::images_dropped, this, &QuoteWindow::_images_to_row);
    connect(m_view, &QuoteView::sheet_requested, this, &QuoteWindow::manage_sheet);
    connect(m_view, &QuoteView::menu_requested, this, &QuoteWindow::_row_menu);
    connect(m_view, &QuoteView::add_line_requested, this, &QuoteWindow::add_line);
    connect(m_view, &QuoteView::sheet_hovered, this, &QuoteWindow::_show_sheet_preview);
    connect(m_view, &QuoteView::sheet_unhovered, this, &QuoteWindow::_hide_sheet_preview);
    return wrap;
}

QFrame* QuoteWindow::build_attach_panel()
{
    m_attach_panel = new QFrame;
    m_attach_panel->setObjectName(QStringLiteral("quoteAttach"));
    auto* layout = new QVBoxLayout(m_attach_panel);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(6);

    m_attach_list = new AttachList;
    m_attach_list->setObjectName(QStringLiteral("quoteAttachList"));
    layout->addWidget(m_attach_list, 1);
    AttachHost host;
    host.doc_dir = [this] { return m_doc_path; };
    host.doc = [this]() -> QuoteDocument& { return m_doc; };
    host.save_now = [this] { return save_now(); };
    host.panel_menu = [this](QWidget* widget, const QPoint& pos) { _panel_menu(widget, pos); };
    host.writes_allowed = [this] { return writes_allowed(); };
    m_attach = new AttachPanel(m_attach_list, std::move(host), this);
    m_attach->setObjectName(QStringLiteral("quoteAttachments"));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    QPushButton* files = make_button(QStringLiteral("添加附件"), false, [this] { pick_attachments(); });
    files->setToolTip(QStringLiteral("上传 Word / 电子表格 / PDF / 图片 / 视频 / TXT 等任意文件\n（也可以直接把文件拖进窗口）"));
    buttons->addWidget(files);
    buttons->addWidget(make_button(QStringLiteral("添加文字"), true, [this] { add_text_attachment(); }));
    layout->addLayout(buttons);

    m_attach_panel->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_attach_panel, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { _panel_menu(m_attach_panel, pos); });
    return m_attach_panel;
}

// ---- window state

void QuoteWindow::apply_ui_state()
{
    const ordered_json ui = load_ui(m_doc_path);
    if (const auto widths = ui.find("col_widths2"); widths != ui.end() && widths->is_object())
        m_view->apply_defaults(*widths);
    if (const auto privacy = ui.find("privacy"); privacy != ui.end() && privacy->is_object()) {
        for (auto it = m_ticks.cbegin(); it != m_ticks.cend(); ++it) {
            const auto v = privacy->find(it.key().toStdString());
            if (v != privacy->end() && v->is_boolean())
                it.value()->setChecked(v->get<bool>());
        }
    }
    if (const auto size = ui.find("size"); size != ui.end())
        if (const auto wh = number_pair(*size))
            resize(std::max(wh->first, WINDOW_MIN_W), std::max(wh->second, WINDOW_MIN_H));
    if (const auto pos = ui.find("pos"); pos != ui.end())
        if (const auto xy = number_pair(*pos))
            move(xy->first, xy->second);
}

void QuoteWindow::write_ui_state()
{
    ordered_json ui = load_ui(m_doc_path);
    ui["col_widths2"] = m_view->base_widths();
    ordered_json privacy = ordered_json::object();
    for (const char* key : privacy_keys())
        privacy[key] = m_ticks.value(QLatin1String(key))->isChecked();
    ui["privacy"] = std::move(privacy);
    ui["size"] = ordered_json::array({ width(), height() });
    if (!isMaximized())
        ui["pos"] = ordered_json::array({ x(), y() });
    save_ui(m_doc_path, ui);
}

// ---- saving

void QuoteWindow::mark_dirty()
{
    if (m_loading || !writes_allowed())
        return;
    m_autosave.start();
}

void QuoteWindow::on_autosave()
{
    // A save now would rename the folder after a date the user may still take back.
    if (m_autosave_held) {
        m_autosave_waiting = true;
        return;
    }
    save_now();
}

void QuoteWindow::hold_autosave(bool held)
{
    m_autosave_held = held;
    if (!held && m_autosave_waiting) {
        m_autosave_waiting = false;
        m_autosave.start();
    }
}

bool QuoteWindow::save_now()
{
    m_autosave.stop();
    if (!writes_allowed())
        return false;
    const QString before = m_doc_path;
    const bool renamed = rename_folder();
    try {
        const SavedDoc saved = save_doc(m_doc_path, m_doc);
        for (const QString& kept : saved.kept_aside)
            add_notice(saved.later_backup ? QStringLiteral("比主文件新的备份另存为了 %1，没有丢").arg(kept)
                                          : QStringLiteral("读不出来的主文件另存为了 %1").arg(kept));
    } catch (const std::exception& e) {
        log_error(QStringLiteral("保存单据 ") + m_doc_path, e);
        tell_save_failed();
        return false;
    }
    m_told_save_failed = false;
    write_ui_state();
    m_saved->setText(QStringLiteral("已保存 ") + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    m_flash.start();
    bring_link_in_line(renamed, before);
    return true;
}

bool QuoteWindow::rename_folder()
{
    const QString wanted = doc_folder_base(m_doc);
    const QString current = QFileInfo(m_doc_path).fileName();
    const auto keep_current = [this, &current] {
        if (storage::from_json_string(m_doc.value("folder", ordered_json(""))) != current)
            m_doc["folder"] = storage::to_json(current);
    };
    if (wanted == current) {
        keep_current();
        return false;
    }
    // Only a document folder of the documents folder follows its header: a
    // folder elsewhere (or one whose document is gone) is never moved.
    const bool in_docs = norm_folder(QFileInfo(m_doc_path).absolutePath()) == norm_folder(docs_dir());
    if (!in_docs || !QFileInfo(doc_data_file(m_doc_path)).isFile()) {
        keep_current();
        return false;
    }
    ensure_dir(docs_dir());
    const QString name = unique_folder_name(wanted, m_doc_path);
    if (name == current) {
        keep_current();
        return false;
    }
    const QString target = doc_dir_of_folder(name);
    const platform::RenameResult result = rename_doc_folder(m_doc_path, target);
    if (result != platform::RenameResult::Done) {
        const QString why = result == platform::RenameResult::Exists ? QStringLiteral("新名字已经有人用了")
                                                                     : qt_error_string(errno);
        log_error(QStringLiteral("单据改名 %1 → %2").arg(current, name), why);
        keep_current();
        return false;
    }
    m_doc_path = norm_folder(target);
    m_model->folder = m_doc_path;
    m_doc["folder"] = storage::to_json(name);
    remember_doc(name);
    update_title();
    return true;
}

void QuoteWindow::bring_link_in_line(bool renamed, const QString& old_path)
{
    const QString name = link_display_name(doc_folder(m_doc));
    if (name.isEmpty() || (!renamed && name == m_last_link_name))
        return;
    m_last_link_name = name;
    QString icon = doc_icon_file(m_doc_path);
    if (icon.isEmpty())
        icon = icon_file();
    start_icon_sync(m_doc_path, name, icon, renamed ? old_path : QString());
}

void QuoteWindow::tell_save_failed()
{
    if (m_told_save_failed)
        return;
    m_told_save_failed = true;
    tell(this, QStringLiteral("quoteSaveFailed"), QStringLiteral("存不下这张报价单"),
         m_doc_path + QStringLiteral("\n\n改动没存进单据夹（详细记录在 error.log）。\n"
                                     "下一次保存会再试，存上了工具栏会显示「已保存」。"));
}

void QuoteWindow::show_read_only_notice()
{
    tell(this, QStringLiteral("quoteReadOnly"), QStringLiteral("打不开这张报价单"),
         m_doc_path + QStringLiteral("\n\n单据文件读不出来（详细记录在 error.log）。\n"
                                     "这个窗口只能看，什么都不会存，原来的文件原样留着。"));
}

void QuoteWindow::add_notice(const QString& text)
{
    const QString shown = m_notice->text();
    m_notice->setText(shown.isEmpty() ? text : shown + QStringLiteral("；") + text);
    m_notice->setToolTip(m_notice->text());
    m_notice->show();
}

void QuoteWindow::mark_discarded()
{
    m_discarded = true;
    m_autosave.stop();
}

void QuoteWindow::update_title()
{
    const QString name = link_display_name(doc_folder(m_doc));
    setWindowTitle(name.isEmpty() ? QStringLiteral("报价单") : QStringLiteral("报价单 · ") + name);
}

// ---- rows

void QuoteWindow::add_line()
{
    if (!writes_allowed())
        return;
    const int row = m_model->add_blank();
    const QModelIndex cell = m_model->index(row, VCOL(COL_KEYS[0]));
    m_view->setCurrentIndex(cell);
    m_view->scrollTo(cell);
    m_view->setFocus(Qt::OtherFocusReason);
    m_view->edit(cell);
}

void QuoteWindow::delete_row(int row)
{
    if (!writes_allowed() || row < 0 || row >= m_model->rowCount())
        return;
    if (m_model->rowCount() == 1) {
        QMessageBox::information(this, QStringLiteral("删除"), QStringLiteral("最后一行留着填，不能删。"));
        return;
    }
    const int n = row + 1;
    if (!ask_ok_cancel(this, QStringLiteral("删除第 %1 行").arg(n),
                       QStringLiteral("确定删掉第 %1 行？\n（这一行的报价表图片文件不删，还在单据夹里）").arg(n)))
        return;
    if (!m_model->delete_row(row))
        return;
    m_calc->row_removed(row);
    save_now();
}

// ---- menus

QMenu* QuoteWindow::build_row_menu(int row, int column, QWidget* parent)
{
    if (row < 0 || row >= m_model->rowCount())
        return nullptr;
    const QString key = col_key(column);
    const QString done_key = QLatin1String(COL_KEYS[8]);
    std::vector<QuoteModel::Cell> cells;
    if (!key.isEmpty() && key != done_key) {
        std::vector<QuoteView::Cell> selected = m_view->selected_cells();
        std::erase_if(selected, [&done_key](const QuoteView::Cell& c) { return c.second == done_key; });
        const QuoteView::Cell clicked { row, key };
        const bool in_selection = std::find(selected.begin(), selected.end(), clicked) != selected.end();
        if (in_selection && selected.size() > 1)
            cells.assign(selected.begin(), selected.end());
        else
            cells.push_back(clicked);
    }

    auto* menu = new QMenu(parent);
    const bool done = truthy(m_model->row_at(row).value("done", ordered_json(false)));
    menu->addAction(done ? QStringLiteral("取消已成单") : QStringLiteral("已成单"), this,
                    [this, row, done] { m_model->set_done(row, !done); });
    menu->addSeparator();
    if (column == NUM_COL || key == QLatin1String(COL_KEYS[7])) {
        menu->addAction(QStringLiteral("添加报价表图片…"), this, [this, row] { add_sheet_images(row); });
        menu->addAction(QStringLiteral("管理报价表图片…"), this, [this, row] { manage_sheet(row); });
        menu->addSeparator();
    }

    QMenu* colours = menu->addMenu(cells.size() > 1 ? QStringLiteral("设置所选 %1 个格的颜色").arg(cells.size())
                                                    : QStringLiteral("这一格的颜色"));
    // The colour all concerned cells share ("" for none); nothing when they differ.
    std::optional<QString> common;
    if (!cells.empty()) {
        common = picked_colour(m_model->row_at(cells.front().first), cells.front().second);
        for (const auto& [r, k] : cells)
            if (picked_colour(m_model->row_at(r), k) != *common) {
                common.reset();
                break;
            }
    }
    auto* group = new QActionGroup(colours);
    group->setExclusive(true);
    for (const CellColor& c : CELL_COLORS) {
        const QString colour = QLatin1String(c.color);
        QAction* action = colours->addAction(color_swatch(colour), QString::fromUtf8(c.label));
        action->setCheckable(true);
        action->setActionGroup(group);
        action->setChecked(common && *common == colour);
        connect(action, &QAction::triggered, this, [this, cells, colour] { m_model->set_cells_color(cells, colour); });
    }
    colours->setEnabled(!cells.empty());

    menu->addSeparator();
    menu->addAction(QStringLiteral("上移一行"), this, [this, row] { m_model->move_row(row, -1); });
    menu->addAction(QStringLiteral("下移一行"), this, [this, row] { m_model->move_row(row, 1); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("删除第 %1 行").arg(row + 1), this, [this, row] { delete_row(row); });
    return menu;
}

void QuoteWindow::_row_menu(const QPoint& global_pos, int row, int column)
{
    if (!writes_allowed())
        return;
    const std::unique_ptr<QMenu> menu(build_row_menu(row, column, this));
    if (menu)
        menu->exec(global_pos);
}

QMenu* QuoteWindow::build_panel_menu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const bool writable = writes_allowed();
    menu->addAction(QStringLiteral("添加附件…"), this, &QuoteWindow::pick_attachments)->setEnabled(writable);
    menu->addAction(QStringLiteral("添加文字…"), this, &QuoteWindow::add_text_attachment)->setEnabled(writable);
    menu->addSeparator();
    menu->addAction(QStringLiteral("保存"), this, [this] { save_now(); })->setEnabled(writable);
    menu->addSeparator();
    menu->addAction(QStringLiteral("打开其它单据…"), this, &QuoteWindow::open_other_doc);
    return menu;
}

void QuoteWindow::_panel_menu(QWidget* widget, const QPoint& pos)
{
    const std::unique_ptr<QMenu> menu(build_panel_menu(this));
    menu->exec(widget->mapToGlobal(pos));
}

// ---- other windows

void QuoteWindow::open_report()
{
    save_now();
    show_report(m_owner);
}

void QuoteWindow::open_other_doc()
{
    DocPickerDialog picker(this, m_doc_path);
    if (picker.exec() != QDialog::Accepted)
        return;
    const QString name = picker.picked();
    if (name.isEmpty())
        return;
    const QString folder = doc_dir_of_folder(name);
    try {
        open_doc(folder, m_owner);
    } catch (...) {
        const QString why = failure_message(std::current_exception());
        log_error(QStringLiteral("打开其它单据 ") + folder, why);
        QMessageBox::warning(this, QStringLiteral("打不开这张报价单"), folder + QStringLiteral("\n\n") + why);
    }
}

// ---- closing

void QuoteWindow::closeEvent(QCloseEvent* event)
{
    if (m_closed) {
        event->accept();
        return;
    }
    if (writes_allowed()) {
        commit_editor();
        m_calc->flush();
        // A close from the title bar may still be taken back; the program's
        // own closes (quitting, a deleted launcher) go on.
        if (!save_now() && event->spontaneous()
            && !ask_ok_cancel(this, QStringLiteral("存不下这张报价单"),
                              m_doc_path + QStringLiteral("\n\n改动没存进单据夹（详细记录在 error.log）。\n"
                                                          "现在关掉，没存上的改动就没了。\n\n"
                                                          "点「确定」仍然关掉，点「取消」留着窗口。"))) {
            event->ignore();
            return;
        }
    }
    m_closed = true;
    m_autosave.stop();
    m_flash.stop();
    _unhook_alt();
    _hide_sheet_preview();
    m_calc->drop_target();
    m_calc->close_calc();
    _close_sheet_dialog();
    emit closed(this);
    event->accept();
}

void QuoteWindow::resizeEvent(QResizeEvent* event)
{
    DocWindow::resizeEvent(event);
    m_header->_fit_head_widths();
}

// ---- DocPickerDialog

DocPickerDialog::DocPickerDialog(QWidget* parent, const QString& current_doc_dir)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("打开其它单据"));
    resize(460, 520);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 10);
    layout->setSpacing(8);
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("docPickerList"));
    const QString current = norm_folder(current_doc_dir);
    for (const QString& name : list_doc_names()) {
        auto* item = new QListWidgetItem(link_display_name(name), m_list);
        item->setToolTip(name);
        item->setData(Qt::UserRole, name);
        if (norm_folder(doc_dir_of_folder(name)) == current)
            m_list->setCurrentItem(item);
    }
    connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    layout->addWidget(m_list, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    buttons->addWidget(make_button(QStringLiteral("打开"), true, [this] { accept(); }));
    buttons->addWidget(make_button(QStringLiteral("取消"), false, [this] { reject(); }));
    layout->addLayout(buttons);
}

QString DocPickerDialog::picked() const
{
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->data(Qt::UserRole).toString();
}

} // namespace quote
