/*
 * Builds the window that edits one quote document and connects its parts, which mostly do not know
 * one another: signals and callback structs lead from the bar, header, table, attachment panel and
 * helpers through Parts to a DocSaver that holds the document. Edits mark the saver dirty, and its
 * saved signal in turn writes the window's own state (column widths, ticks, size, place). The
 * constructor has to build the parts before it applies stored state to them. Closing commits
 * pending input, saves, and then shuts the helpers down. The destructor removes the child objects
 * before the document they refer to.
 */
#include "quote/quote_window.h"

#include "quote/alt_view.h"
#include "quote/attach_panel.h"
#include "quote/calc_bridge.h"
#include "quote/doc_icons.h"
#include "quote/doc_picker.h"
#include "quote/header_strip.h"
#include "quote/offers_table.h"
#include "quote/quote_log.h"
#include "quote/quote_look.h"
#include "quote/quote_model.h"
#include "quote/quote_names.h"
#include "quote/quote_paths.h"
#include "quote/quote_sheet.h"
#include "quote/quote_ui_state.h"
#include "quote/quote_view.h"
#include "quote/row_images.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace quote {

namespace {

// First height asked for the table pane. QSplitter scales the sizes it is given to the room it
// has, so together with ATTACH_H this sets a proportion rather than a fixed height.
constexpr int SPLIT_TABLE = 600;
constexpr int SPLIT_HANDLE = 8;
// Window sizes and places read from a file beyond this are damage.
constexpr double GEOMETRY_LIMIT = 100000;

// Reads a two-number array, or gives nullopt for anything else, so a damaged entry is skipped and
// the caller's default stands. For example [1280.7, 800] gives (1280, 800), while [200000, 10] and
// [800] give nullopt. The limit is checked before the casts because converting a double that int
// cannot hold is undefined behaviour.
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

} // namespace

// The window's parts and how they are wired to one another.
class QuoteWindow::Parts {
public:
    // Runs while the window's d is still unset, so nothing called from here may go through d. That
    // is why the widgets are made in build(), which the window calls once d holds this object.
    Parts(QuoteWindow* window, const QString& doc_dir, QWidget* owner)
        : w(window)
        , saver(doc_dir, window)
        , owner(owner)
    {
    }

    void build();
    QFrame* build_attach_panel();
    void apply_ui_state();
    void write_ui_state();
    void update_title();
    void apply_privacy();
    void on_ticks_changed();
    QMenu* build_panel_menu(QWidget* parent);
    void panel_menu(QWidget* widget, const QPoint& pos);
    void row_menu(const QPoint& global_pos, int row, int column);
    void open_report();
    void open_other_doc();
    void set_read_only();
    bool writes_allowed() const { return saver.writes_allowed(); }

    QuoteWindow* const w;
    DocSaver saver;
    // Turns null by itself if the owner is destroyed while this window stays open.
    QPointer<QWidget> owner;
    // Set once a close has been accepted. From then on another close event is accepted at once,
    // without a second save or closed signal, and showing the window does not start the Alt watch
    // again.
    bool closed = false;

    // All null until build() sets them. Qt parents own these objects, so Parts never deletes them;
    // ~QuoteWindow() does, while the document still exists.
    QuoteBar* bar = nullptr;
    HeaderStrip* header = nullptr;
    OffersTable* offers = nullptr;
    QSplitter* splitter = nullptr;
    QFrame* attach_frame = nullptr;
    AttachPanel* attach = nullptr;
    CalcBridge* calc = nullptr;
    RowImages* images = nullptr;
    AltWatch* alt = nullptr;
};

void QuoteWindow::Parts::build()
{
    w->setObjectName(QStringLiteral("quoteRoot"));
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(quote_qss());
    auto* root = new QVBoxLayout(w);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    bar = new QuoteBar;
    QObject::connect(bar, &QuoteBar::add_line_clicked, w, &QuoteWindow::add_line);
    QObject::connect(bar, &QuoteBar::report_clicked, w, [this] { open_report(); });
    QObject::connect(bar, &QuoteBar::ticks_changed, w, [this] { on_ticks_changed(); });
    QObject::connect(bar, &QuoteBar::menu_requested, w, [this](QWidget* widget, const QPoint& pos) { panel_menu(widget, pos); });
    root->addWidget(bar);
    header = new HeaderStrip(saver.doc());
    QObject::connect(header, &HeaderStrip::changed, &saver, &DocSaver::mark_dirty);
    QObject::connect(header, &HeaderStrip::question_open, &saver, &DocSaver::hold_autosave);
    root->addWidget(header);

    // Table and header both work on the saver's own document, not on a separate one, so whatever
    // they change is what the next save writes.
    offers = new OffersTable(saver.doc_path(), saver.doc(), [this] { saver.mark_dirty(); });
    splitter = new QSplitter(Qt::Vertical);
    splitter->setObjectName(QStringLiteral("quoteSplitter"));
    splitter->setHandleWidth(SPLIT_HANDLE);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(offers);
    splitter->addWidget(build_attach_panel());
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setSizes({ SPLIT_TABLE, ATTACH_H });
    root->addWidget(splitter, 1);

    // Model and view belong to the offers table, so that table has to exist before the two hosts
    // below are filled.
    QuoteModel* model = offers->model();
    QuoteView* view = offers->view();
    CalcBridge::Host host;
    // A plain pointer into the saver. It holds for the life of the bridge because the window
    // deletes its children before Parts goes.
    host.doc = &saver.doc();
    host.model = model;
    host.view = view;
    host.header = header;
    host.window = w;
    host.owner = owner;
    host.mark_dirty = [this] { saver.mark_dirty(); };
    host.save_now = [this] { saver.save_now(); };
    host.writes_allowed = [this] { return writes_allowed(); };
    calc = new CalcBridge(std::move(host), w);
    calc->setObjectName(QStringLiteral("quoteCalcBridge"));

    SheetHost sheets;
    sheets.window = w;
    sheets.model = model;
    sheets.view = view;
    sheets.save_now = [this] { return saver.save_now(); };
    sheets.writes_allowed = [this] { return writes_allowed(); };
    images = new RowImages(sheets, w);
    images->setObjectName(QStringLiteral("quoteRowImages"));
    // The flag passed in is ignored: apply_privacy() asks alt->hidden() itself, so calls from the
    // ticks and from the Alt key take the same path.
    alt = new AltWatch(w, [this](bool) { apply_privacy(); });
    alt->setObjectName(QStringLiteral("quoteAltWatch"));

    QObject::connect(view, &QuoteView::files_dropped, w, [this](const QStringList& paths) { attach->add_attachments(paths); });
    QObject::connect(view, &QuoteView::images_dropped, images, &RowImages::_images_to_row);
    QObject::connect(view, &QuoteView::sheet_requested, images, &RowImages::manage_sheet);
    QObject::connect(view, &QuoteView::menu_requested, w,
                     [this](const QPoint& pos, int row, int column) { row_menu(pos, row, column); });
    QObject::connect(view, &QuoteView::add_line_requested, w, &QuoteWindow::add_line);
    QObject::connect(view, &QuoteView::sheet_hovered, images, &RowImages::_show_sheet_preview);
    QObject::connect(view, &QuoteView::sheet_unhovered, images, &RowImages::_hide_sheet_preview);
    QObject::connect(offers, &OffersTable::add_images_requested, images, &RowImages::add_sheet_images);
    QObject::connect(offers, &OffersTable::manage_images_requested, images, &RowImages::manage_sheet);
    QObject::connect(offers, &OffersTable::delete_requested, w, &QuoteWindow::delete_row);
    // Opening the calculator is refused here for a read-only document, before the bridge is
    // involved.
    QObject::connect(view, &QuoteView::calc_requested, w, [this](int row, const QString& side) {
        if (writes_allowed())
            calc->open_calc(row, side);
    });
    // Lets the bridge follow a row that is dragged elsewhere. Qt gives dest as the row the block
    // is inserted before, counted before the move: dragging row 1 to just below row 3 arrives as
    // start 1, end 1, dest 4, although the row ends up at index 3.
    QObject::connect(model, &QAbstractItemModel::rowsMoved, calc,
                     [this](const QModelIndex&, int start, int end, const QModelIndex&, int dest) {
                         calc->_on_rows_moved(start, end, dest);
                     });

    // The only place that writes the window state, so a changed column width or window size
    // reaches the file with the next successful save and not before.
    QObject::connect(&saver, &DocSaver::saved, w, [this] {
        write_ui_state();
        bar->flash_saved();
    });
    QObject::connect(&saver, &DocSaver::kept_aside, bar, &QuoteBar::add_notice);
    // The model keeps its own folder value, which would go on naming the old place after a rename.
    // The host callbacks need no such update, since they ask the saver each time.
    QObject::connect(&saver, &DocSaver::renamed, w, [this] {
        offers->model()->folder = saver.doc_path();
        update_title();
    });
}

// Also creates the AttachPanel, which the files_dropped connection in build() uses. The returned
// frame has no parent yet; adding it to the splitter gives it one.
QFrame* QuoteWindow::Parts::build_attach_panel()
{
    attach_frame = new QFrame;
    attach_frame->setObjectName(QStringLiteral("quoteAttach"));
    auto* layout = new QVBoxLayout(attach_frame);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(6);

    auto* list = new AttachList;
    list->setObjectName(QStringLiteral("quoteAttachList"));
    layout->addWidget(list, 1);
    AttachHost host;
    // Path and document are fetched on each call instead of being stored, so the panel follows a
    // renamed folder.
    host.doc_dir = [this] { return saver.doc_path(); };
    host.doc = [this]() -> QuoteDocument& { return saver.doc(); };
    host.save_now = [this] { return saver.save_now(); };
    host.panel_menu = [this](QWidget* widget, const QPoint& pos) { panel_menu(widget, pos); };
    host.writes_allowed = [this] { return writes_allowed(); };
    attach = new AttachPanel(list, std::move(host), w);
    attach->setObjectName(QStringLiteral("quoteAttachments"));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    QPushButton* files = make_button(QStringLiteral("添加附件"), false, [this] { attach->pick_attachments(); });
    files->setToolTip(QStringLiteral("上传 Word / 电子表格 / PDF / 图片 / 视频 / TXT 等任意文件\n（也可以直接把文件拖进窗口）"));
    buttons->addWidget(files);
    buttons->addWidget(make_button(QStringLiteral("添加文字"), true, [this] { attach->add_text_attachment(); }));
    layout->addLayout(buttons);

    // With this policy Qt emits the signal below instead of calling the frame's
    // contextMenuEvent(). The position is in the frame's coordinates, which is why the frame is
    // passed along for panel_menu() to map it to the screen.
    attach_frame->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(attach_frame, &QWidget::customContextMenuRequested, w,
                     [this](const QPoint& pos) { panel_menu(attach_frame, pos); });
    return attach_frame;
}

// Locks the table, the header fields and the bar. The menus need nothing here, because they ask
// writes_allowed() each time they are opened.
void QuoteWindow::Parts::set_read_only()
{
    offers->set_read_only();
    for (const auto& block : header->blocks())
        block.edit->setReadOnly(true);
    bar->set_writable(false);
}

// ---- window state

void QuoteWindow::Parts::apply_ui_state()
{
    // Every entry is optional and checked on its own: a missing or malformed one leaves the
    // default already in place and does not stop the others.
    const ordered_json ui = load_ui(saver.doc_path());
    if (const auto widths = ui.find("col_widths2"); widths != ui.end() && widths->is_object())
        offers->view()->apply_defaults(*widths);
    if (const auto privacy = ui.find("privacy"); privacy != ui.end() && privacy->is_object())
        bar->take_ticks_state(*privacy);
    // The stored size is raised to the minimum in each direction separately, so a stored width of
    // 10 opens at WINDOW_MIN_W while a good height is kept.
    if (const auto size = ui.find("size"); size != ui.end())
        if (const auto wh = number_pair(*size))
            w->resize(std::max(wh->first, WINDOW_MIN_W), std::max(wh->second, WINDOW_MIN_H));
    if (const auto pos = ui.find("pos"); pos != ui.end())
        if (const auto xy = number_pair(*pos))
            w->move(xy->first, xy->second);
}

// Starts from the stored state and replaces only its own keys, so other entries in it survive. It
// stores the base widths, not the fitted ones, so what the current window size did to the columns
// is not made permanent.
void QuoteWindow::Parts::write_ui_state()
{
    ordered_json ui = load_ui(saver.doc_path());
    ui["col_widths2"] = offers->view()->base_widths();
    ui["privacy"] = bar->ticks_state();
    ui["size"] = ordered_json::array({ w->width(), w->height() });
    // The corner of a maximized window is not the place the user chose, so the position stored
    // earlier is left as it is.
    if (!w->isMaximized())
        ui["pos"] = ordered_json::array({ w->x(), w->y() });
    save_ui(saver.doc_path(), ui);
}

void QuoteWindow::Parts::update_title()
{
    const QString name = link_display_name(doc_folder(saver.doc()));
    w->setWindowTitle(name.isEmpty() ? QStringLiteral("报价单") : QStringLiteral("报价单 · ") + name);
}

// ---- hold-Alt view: while Alt is held the ticked header field and columns
// are hidden, and so are the ticks themselves.

void QuoteWindow::Parts::on_ticks_changed()
{
    // The ticks are kept in the window state, which is written only after a save. Marking the
    // document dirty is what makes a change of ticks count as something to save.
    apply_privacy();
    saver.mark_dirty();
}

// Works out every column and block afresh instead of toggling, so it can be called at any time and
// repeatedly. A ticked column gives true && true and is hidden while Alt is held; after release
// the first operand is false and it is shown again.
void QuoteWindow::Parts::apply_privacy()
{
    // alt is created late in build(); until then nothing counts as hidden.
    const bool hidden = alt && alt->hidden();
    const QSet<QString> cols = bar->privacy_cols();
    const QSet<QString> head = bar->privacy_head();
    QuoteView* view = offers->view();
    for (const char* key : PRIVACY_COLS)
        view->setColumnHidden(VCOL(key), hidden && cols.contains(QLatin1String(key)));
    // A key the header has no block for yields a null pointer and is skipped.
    for (const char* key : PRIVACY_HEAD)
        if (QWidget* block = header->blocks().value(QLatin1String(key)).block)
            block->setVisible(!(hidden && head.contains(QLatin1String(key))));
    bar->set_ticks_visible(!hidden);
    // 备注 takes the room of hidden columns; the document and stored widths stay.
    view->fit_columns();
}

// ---- menus and other windows

void QuoteWindow::Parts::row_menu(const QPoint& global_pos, int row, int column)
{
    if (!writes_allowed())
        return;
    // exec() returns only when the menu has closed, and the unique_ptr then deletes it; otherwise
    // each right click would leave another menu among the window's children. A null result means
    // there is nothing to show for this spot.
    const std::unique_ptr<QMenu> menu(offers->build_row_menu(row, column, w));
    if (menu)
        menu->exec(global_pos);
}

QMenu* QuoteWindow::Parts::build_panel_menu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    // Read once as the menu is built. Entries that change the document are greyed out when writing
    // is not allowed, while opening another document stays available.
    const bool writable = writes_allowed();
    menu->addAction(QStringLiteral("添加附件…"), attach, &AttachPanel::pick_attachments)->setEnabled(writable);
    menu->addAction(QStringLiteral("添加文字…"), attach, &AttachPanel::add_text_attachment)->setEnabled(writable);
    menu->addSeparator();
    menu->addAction(QStringLiteral("保存"), w, [this] { saver.save_now(); })->setEnabled(writable);
    menu->addSeparator();
    menu->addAction(QStringLiteral("打开其它单据…"), w, [this] { open_other_doc(); });
    return menu;
}

void QuoteWindow::Parts::panel_menu(QWidget* widget, const QPoint& pos)
{
    const std::unique_ptr<QMenu> menu(build_panel_menu(w));
    menu->exec(widget->mapToGlobal(pos));
}

void QuoteWindow::Parts::open_report()
{
    // Saves first, so that pending edits are handed to the saver before the report is shown.
    saver.save_now();
    show_report(owner);
}

void QuoteWindow::Parts::open_other_doc()
{
    DocPickerDialog picker(w, saver.doc_path());
    if (picker.exec() != QDialog::Accepted)
        return;
    const QString name = picker.picked();
    if (name.isEmpty())
        return;
    const QString folder = doc_dir_of_folder(name);
    // Qt does not support exceptions passing through its event loop, and this runs from a menu
    // action, so everything is caught here, logged and shown. This window stays open and
    // unchanged.
    try {
        open_doc(folder, owner);
    } catch (...) {
        const QString why = failure_message(std::current_exception());
        log_error(QStringLiteral("打开其它单据 ") + folder, why);
        QMessageBox::warning(w, QStringLiteral("打不开这张报价单"), folder + QStringLiteral("\n\n") + why);
    }
}

// ---- QuoteWindow

QuoteWindow::QuoteWindow(const QString& doc_dir, QWidget* owner)
    : DocWindow(nullptr)
    , d(std::make_unique<Parts>(this, doc_dir, owner))
{
    setWindowFlag(Qt::Window);
    // An accepted close event destroys the window, so closeEvent() is the last chance to keep
    // unsaved work.
    setAttribute(Qt::WA_DeleteOnClose);
    if (const QString icon = icon_file(); !icon.isEmpty())
        setWindowIcon(QIcon(icon));
    resize(WINDOW_W, WINDOW_H);
    setMinimumSize(WINDOW_MIN_W, WINDOW_MIN_H);
    // The order matters from here on: apply_ui_state() uses the widgets build() creates and
    // overrides the default size set above, and set_loaded() comes after the stored ticks, widths
    // and attachments are in place.
    d->build();
    d->apply_ui_state();
    d->attach->refresh_attachments();
    d->saver.set_loaded();
    d->update_title();
    setAcceptDrops(true);

    if (d->saver.source() == DocSource::Backup)
        d->bar->add_notice(QStringLiteral("从备份打开：%1 读不出来，这里是 %2 里的样子")
                               .arg(QString::fromUtf8(DATA_FILE), QString::fromUtf8(BACKUP_FILE)));
    if (read_only()) {
        d->set_read_only();
        // A zero timer fires once control is back in the event loop, so the notice does not hold
        // up the constructor. With the saver as receiver, the call is dropped if the window is
        // gone by then.
        QTimer::singleShot(0, &d->saver, &DocSaver::show_read_only_notice);
    }
}

// The member d is destroyed right after this body, but QWidget's destructor would delete the
// children only later, so they have to go here.
QuoteWindow::~QuoteWindow()
{
    // The widgets (an open cell editor among them) and the parts' helpers
    // write into the document, which goes with the parts.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    // What remains are the helpers that are not widgets. The list is read again on each pass
    // because deleting one child changes it.
    while (!children().isEmpty())
        delete children().constLast();
}

QString QuoteWindow::doc_path() const
{
    return d->saver.doc_path();
}

void QuoteWindow::set_last_link_name(const QString& name)
{
    d->saver.set_last_link_name(name);
}

void QuoteWindow::mark_discarded()
{
    d->saver.mark_discarded();
}

QString QuoteWindow::last_link_name() const
{
    return d->saver.last_link_name();
}

bool QuoteWindow::read_only() const
{
    return d->saver.read_only();
}

bool QuoteWindow::save_now()
{
    return d->saver.save_now();
}

// Both the bar's button and the table's request for a new row end here, so this one check covers
// them.
void QuoteWindow::add_line()
{
    if (d->writes_allowed())
        d->offers->add_line();
}

// The bridge is told only after the table has really removed the row, and with the index it had
// before; a refused deletion leaves bridge and file untouched. The save follows at once instead of
// waiting for the autosave.
void QuoteWindow::delete_row(int row)
{
    if (!d->writes_allowed() || !d->offers->delete_row(row))
        return;
    d->calc->row_removed(row);
    save_now();
}

QMenu* QuoteWindow::build_row_menu(int row, int column, QWidget* parent)
{
    return d->offers->build_row_menu(row, column, parent);
}

void QuoteWindow::closeEvent(QCloseEvent* event)
{
    if (d->closed) {
        event->accept();
        return;
    }
    if (d->writes_allowed()) {
        // Text still in an open cell editor, and whatever the bridge has pending, must be handed
        // over before save_now(), or the file would be written without it.
        d->offers->commit_editor();
        d->calc->flush();
        // A close from the title bar may still be taken back; the program's
        // own closes (quitting, a deleted launcher) go on.
        if (!save_now() && event->spontaneous()
            && !ask_ok_cancel(this, QStringLiteral("存不下这张报价单"),
                              doc_path() + QStringLiteral("\n\n改动没存进单据夹（详细记录在 error.log）。\n"
                                                          "现在关掉，没存上的改动就没了。\n\n"
                                                          "点「确定」仍然关掉，点「取消」留着窗口。"))) {
            // closed is still false and no helper has been stopped, so the window works on as
            // before and the next close tries to save again.
            event->ignore();
            return;
        }
    }
    // Set before the helpers are stopped, so a close or show event arriving meanwhile already
    // finds the window closed.
    d->closed = true;
    d->saver.stop_autosave();
    d->bar->stop_flash();
    d->alt->stop();
    d->images->_hide_sheet_preview();
    d->calc->drop_target();
    d->calc->close_calc();
    d->images->close_dialog();
    // Sent after the helpers are stopped but while the window still exists, so receivers can still
    // use the pointer during the call.
    emit closed(this);
    event->accept();
}

void QuoteWindow::resizeEvent(QResizeEvent* event)
{
    DocWindow::resizeEvent(event);
    // Qt holds back resize events of a hidden widget until it is shown, so the resizing in the
    // constructor does not get here before build() has made the header.
    d->header->_fit_head_widths();
}

void QuoteWindow::showEvent(QShowEvent* event)
{
    DocWindow::showEvent(event);
    // Show events also come when a minimized window is restored, so start() can be called more
    // than once.
    if (!d->closed)
        d->alt->start();
}

void QuoteWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // When writing is not allowed the panel is not even asked, and the event goes to the base
    // class, as it does when the panel declines it. The move and drop handlers follow the same
    // rule, so all stages of a drag agree.
    if (!d->writes_allowed() || !d->attach->accept_drag(event))
        DocWindow::dragEnterEvent(event);
}

void QuoteWindow::dragMoveEvent(QDragMoveEvent* event)
{
    if (!d->writes_allowed() || !d->attach->accept_drag(event))
        DocWindow::dragMoveEvent(event);
}

void QuoteWindow::dropEvent(QDropEvent* event)
{
    if (!d->writes_allowed() || !d->attach->take_drop(event))
        DocWindow::dropEvent(event);
}

} // namespace quote
