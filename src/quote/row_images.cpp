/*
 * Shows, copies, adds and recycles the pictures attached to quote rows. RowImages is the hub: it
 * creates the preview and the image dialog on demand, checks the row range and the write
 * permission before it changes a row, then hides the preview and saves. The preview is tracked by
 * row and image position, and a poll timer takes it down once the pointer has left, so key, timer
 * and the view's hover have to be cleared together. The dialog keeps a row id beside the row
 * number, because rows can move while it is open, and sends its edits through RowImages instead of
 * touching the model itself.
 */
#include "quote/row_images.h"

#include "quote/quote_look.h"
#include "quote/quote_model.h"
#include "quote/quote_view.h"

#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace quote {

namespace {

QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

constexpr int FILE_ROLE = Qt::UserRole; // the entry's `file`
constexpr int PATH_ROLE = Qt::UserRole + 1;
// Pixels kept between the copy button and the edge of the preview.
constexpr int COPY_INSET = 2;
// Stands in when Qt reports no screen at all, so preview_place still gets a usable rectangle.
const QRect NO_SCREEN_AREA(0, 0, 1920, 1080);

constexpr const char* PREVIEW_QSS = R"(
QWidget#quotePreview { background: #ffffff; border: 1px solid #d9dee8; }
QLabel#quotePreviewCaption { font-size: 8pt; padding: 2px 4px; background: transparent; }
QPushButton#quotePreviewCopy { background: #6b7280; color: #ffffff; font-weight: bold; font-size: 10pt;
    border: none; border-radius: 0px; padding: 5px 16px; }
QPushButton#quotePreviewCopy:hover { background: #4b5563; }
)";
constexpr const char* COPIED_TEXT = "已复制，去微信 / QQ 里 Ctrl+V";
constexpr const char* COPY_FAILED_TEXT = "复制失败：这张图取不到位图";
constexpr const char* C_COPIED = "#1f2430";
constexpr const char* C_COPY_FAILED = "#d02f2f";
constexpr const char* DIALOG_TITLE_FG = "#5f6b7d";

// The entry's own name wins; a missing or empty one falls back to the file name within the path.
QString image_name(const QuoteAttachment& image, const QString& path)
{
    const QString name = image.contains("name") ? value_text(image["name"]) : QString();
    return name.isEmpty() ? QFileInfo(path).fileName() : name;
}

QString file_of(const QuoteAttachment& image)
{
    return image.contains("file") ? value_text(image["file"]) : QString();
}

// A row that is not an object or carries no id gives an empty string.
QString id_of(const QuoteRow& row)
{
    return row.is_object() && row.contains("id") ? value_text(row["id"]) : QString();
}

// Does nothing for an empty path or one that is not an existing file, such as an entry whose
// picture has gone from the disk.
void open_image(const QString& path)
{
    if (!path.isEmpty() && QFileInfo(path).isFile())
        open_path(path);
}

// screenAt gives null when the pointer lies on no screen, for example in a gap between monitors of
// different height; the primary screen is used then. availableGeometry leaves out panels and task
// bars.
QRect area_under(const QPoint& pointer)
{
    if (QScreen* screen = QGuiApplication::screenAt(pointer))
        return screen->availableGeometry();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry();
    return NO_SCREEN_AREA;
}

} // namespace

// Starts to the right of and below the pointer, flips each side that would overrun, then clamps to
// the margins. With an area of 1920 x 1080 at the origin, a 760 x 560 picture and the pointer at
// (1900, 500), x = 1902 overruns and flips to 1900 - 760 - 2 = 1138, while y = 502 fits, so the
// result is (1138, 502).
QPoint preview_place(const QPoint& pointer, const QSize& size, const QRect& area)
{
    const int px = pointer.x();
    const int py = pointer.y();
    // An empty or invalid size counts as one pixel, so the sums below still work on a real box.
    const int w = std::max(1, size.width());
    const int h = std::max(1, size.height());
    const int left = area.left() + PREVIEW_MARGIN;
    const int top = area.top() + PREVIEW_MARGIN;
    // QRect::right() is left + width - 1, so a 1920 wide area at 0 gives 1919 - 8 = 1911 here;
    // bottom() works the same way.
    const int right = area.right() - PREVIEW_MARGIN;
    const int bottom = area.bottom() - PREVIEW_MARGIN;

    int x = px + PREVIEW_GAP_X;
    int y = py + PREVIEW_GAP_Y;
    if (x + w > right)
        x = px - w - PREVIEW_GAP_X;
    if (y + h > bottom)
        y = py - h - PREVIEW_GAP_Y;
    // The outer max has the last word: a box larger than the area starts at the left and top
    // margins and runs over on the far side.
    x = std::max(left, std::min(x, right - w));
    y = std::max(top, std::min(y, bottom - h));
    if (x <= px && px < x + w && y <= py && py < y + h) {
        x = px + PREVIEW_GAP_X + w <= right ? px + PREVIEW_GAP_X : std::max(left, px - w - PREVIEW_GAP_X);
        y = std::max(top, py - h - PREVIEW_GAP_Y);
    }
    return { x, y };
}

// ---- SheetPreview

SheetPreview::SheetPreview(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("quotePreview"));
    // Showing the preview must not take the keyboard focus from the quote window while the pointer
    // merely passes over thumbnails.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // A QWidget subclass paints the background and border of its style sheet only with this
    // attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString::fromUtf8(PREVIEW_QSS));

    auto* layout = new QVBoxLayout(this);
    // One pixel on each side keeps the children off the border drawn by the style sheet.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    // Ties the window to the size hint of its content, so it grows and shrinks with the picture
    // and the caption.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_picture = new QLabel;
    m_picture->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_picture, 0, Qt::AlignCenter);
    m_caption_line = new QLabel;
    m_caption_line->setObjectName(QStringLiteral("quotePreviewCaption"));
    // The caption holds file names; as plain text, a name that looks like markup is shown
    // literally.
    m_caption_line->setTextFormat(Qt::PlainText);
    layout->addWidget(m_caption_line);

    // A child of the preview but not part of its layout, so it floats over the picture and
    // show_copy_button can put it under the pointer.
    m_copy = new QPushButton(QStringLiteral("复制图片"), this);
    m_copy->setObjectName(QStringLiteral("quotePreviewCopy"));
    m_copy->setCursor(Qt::PointingHandCursor);
    m_copy->setFocusPolicy(Qt::NoFocus);
    m_copy->hide();
    connect(m_copy, &QPushButton::clicked, this, &SheetPreview::copy_picture);

    m_note_timer.setSingleShot(true);
    m_note_timer.setInterval(COPY_NOTE_MS);
    // Puts the caption and its hint back once the copy note has been up long enough. A hidden
    // preview is left alone, since show_image writes the line afresh.
    connect(&m_note_timer, &QTimer::timeout, this, [this] {
        if (isVisible())
            set_caption_line(m_caption + QChar(0x3000) + u8(COPY_HINT), C_COPY_HINT);
    });
}

// Nothing changes until the picture has been read, so a false leaves the former picture, caption
// and path in place. The window is not shown here; the caller places it first.
bool SheetPreview::show_image(const QString& path, const std::vector<const QuoteAttachment*>& shots, int pos)
{
    const QImage image = read_image_within(path, PREVIEW_MAX_W, PREVIEW_MAX_H);
    if (image.isNull())
        return false;
    const QPixmap pixmap = QPixmap::fromImage(image);
    m_picture->setPixmap(pixmap);
    m_picture->setFixedSize(pixmap.size());

    const int count = int(shots.size());
    // A position outside the list still gets a caption, taken from the file name alone.
    const QString name = pos >= 0 && pos < count ? image_name(*shots[size_t(pos)], path) : QFileInfo(path).fileName();
    // Position 1 of 3 images named a.png reads "2/3 · a.png"; a single image shows just its name.
    // The name is filled in last, so a "%1" inside it is not taken for a placeholder.
    m_caption = count == 1 ? name : QStringLiteral("%1/%2 · %3").arg(pos + 1).arg(count).arg(name);
    m_note_timer.stop();
    set_caption_line(m_caption + QChar(0x3000) + u8(COPY_HINT), C_COPY_HINT);

    m_path = path;
    m_copy->hide();
    // The size has to be settled now, because _place_sheet_preview works out the corner from it
    // before the window is shown.
    adjustSize();
    return true;
}

void SheetPreview::set_caption_line(const QString& text, const char* colour)
{
    m_caption_line->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    m_caption_line->setText(text);
}

// Centres the button on the press and keeps it inside the preview. The inner max stops the upper
// bound from falling below the lower one, which std::clamp does not allow: a 60 wide preview with
// a 90 wide button gives max(2, 60 - 90 - 2) = 2, so the button sits at x = 2.
void SheetPreview::show_copy_button(const QPoint& at)
{
    // No layout sizes this button, and its size is needed for centring even before it is first
    // shown.
    m_copy->adjustSize();
    const QSize size = m_copy->size();
    const int x = std::clamp(at.x() - size.width() / 2, COPY_INSET, std::max(COPY_INSET, width() - size.width() - COPY_INSET));
    const int y = std::clamp(at.y() - size.height() / 2, COPY_INSET, std::max(COPY_INSET, height() - size.height() - COPY_INSET));
    m_copy->move(x, y);
    m_copy->show();
    m_copy->raise();
}

// Hands over the file's path, not the pixmap on screen. The result takes the place of the caption
// for a while; starting a running timer restarts it, so a second copy gets its full time.
void SheetPreview::copy_picture()
{
    m_copy->hide();
    if (copy_image_to_clipboard(m_path))
        set_caption_line(u8(COPIED_TEXT), C_COPIED);
    else
        set_caption_line(u8(COPY_FAILED_TEXT), C_COPY_FAILED);
    m_note_timer.start();
}

// A right press offers the copy button, provided a picture is loaded. A left press only emits
// dismissed and leaves the hiding to RowImages, which also has to reset the key, the poll timer
// and the hover.
void SheetPreview::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        if (!m_path.isEmpty() && !m_picture->pixmap().isNull())
            show_copy_button(event->position().toPoint());
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        event->accept();
        emit dismissed();
        return;
    }
    QWidget::mousePressEvent(event);
}

// ---- RowImages

RowImages::RowImages(const SheetHost& host, QObject* parent)
    : QObject(parent)
    , m_host(host)
{
    // Sets the pace only; the timer starts in _show_sheet_preview, when there is something to
    // watch.
    m_preview_timer.setInterval(PREVIEW_POLL);
    connect(&m_preview_timer, &QTimer::timeout, this, &RowImages::_poll_sheet_preview);
}

RowImages::~RowImages()
{
    m_preview_timer.stop();
}

// The current cell goes to the quote_sheet column, while the Rows flag extends the selection over
// the whole row.
void RowImages::select_row(int row)
{
    QuoteView* view = m_host.view;
    if (!view || !view->selectionModel() || !m_host.model)
        return;
    view->selectionModel()->setCurrentIndex(m_host.model->index(row, VCOL("quote_sheet")),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// A host that sets no writes_allowed callback counts as writable.
bool RowImages::writable() const
{
    return !m_host.writes_allowed || m_host.writes_allowed();
}

// Returns how many pictures the model took; zero also stands for a row out of range or a host that
// forbids writing.
int RowImages::add_to_row(int row, const QStringList& paths)
{
    QuoteModel* model = m_host.model;
    if (!model || row < 0 || row >= model->rowCount() || !writable())
        return 0;
    const int added = model->add_images(row, paths);
    if (added > 0) {
        // The preview's key is a position in the image list as it was, so the preview goes once
        // the list has changed.
        _hide_sheet_preview();
        if (m_host.save_now)
            m_host.save_now();
        select_row(row);
    }
    return added;
}

// Row and permission are checked before the file dialog, so nobody picks files that cannot be
// added. add_to_row checks them again, since the dialog runs an event loop in which both may
// change.
int RowImages::add_sheet_images(int row)
{
    if (!m_host.model || row < 0 || row >= m_host.model->rowCount() || !writable())
        return 0;
    const QStringList paths = QFileDialog::getOpenFileNames(
        m_host.window, QStringLiteral("选择报价表图片（也可以直接拖到行上）"), QString(), u8(IMAGE_FILTER));
    if (paths.isEmpty())
        return 0;
    return add_to_row(row, paths);
}

int RowImages::_images_to_row(int row, const QStringList& paths)
{
    return add_to_row(row, paths);
}

// The file goes first and the entry second: a failed recycle returns before the list is touched,
// so the row still names a file that is still there.
bool RowImages::remove_image(int row, const QString& file)
{
    QuoteModel* model = m_host.model;
    if (!model || row < 0 || row >= model->rowCount() || file.isEmpty() || !writable())
        return false;
    QuoteRow& r = model->row_at(row);
    if (!r.contains("quote_images") || !r["quote_images"].is_array())
        return false;
    ordered_json& list = r["quote_images"];
    for (const ordered_json& entry : list) {
        if (file_of(entry) != file)
            continue;
        // A name that fails the safe path rule gives no path: only the entry goes.
        const QString path = row_image_path(model->folder, entry);
        const QFileInfo info(path);
        // exists() follows links, so isSymLink is needed to catch a dangling one. A file that is
        // already gone skips the recycling and only loses its entry.
        if (!path.isEmpty() && (info.exists() || info.isSymLink()) && !recycle_path(path))
            return false;
        // One file is recycled once, even when several entries name it.
        break;
    }
    // Rebuilding the list drops duplicates too: for the files a, b, a and a request for a, only b
    // is kept. The name is compared before the entry is moved out, as a moved entry no longer
    // holds it.
    ordered_json kept = ordered_json::array();
    for (ordered_json& entry : list)
        if (file_of(entry) != file)
            kept.push_back(std::move(entry));
    list = std::move(kept);
    _hide_sheet_preview();
    // The list was edited through the reference from row_at, so the model has to be told
    // separately, and before the save.
    model->_row_changed(row);
    if (m_host.save_now)
        m_host.save_now();
    return true;
}

// A closed dialog is not deleted, so it is pointed at the new row and shown again. Permission is
// not asked for here, as looking at images needs none.
void RowImages::manage_sheet(int row)
{
    if (!m_host.model || row < 0 || row >= m_host.model->rowCount())
        return;
    if (m_dialog) {
        m_dialog->set_row(row);
        m_dialog->show();
        m_dialog->raise();
        m_dialog->activateWindow();
        return;
    }
    m_dialog = new SheetDialog(this, m_host.window, row);
    m_dialog->show();
}

void RowImages::close_dialog()
{
    if (m_dialog)
        m_dialog->close();
}

// Each exit that has no picture to show hides the preview, so an old picture is not left standing
// for another row.
void RowImages::_show_sheet_preview(int row, int pos)
{
    QuoteModel* model = m_host.model;
    if (!model || row < 0 || row >= model->rowCount()) {
        _hide_sheet_preview();
        return;
    }
    const auto shots = model->images(row);
    if (shots.empty()) {
        _hide_sheet_preview();
        return;
    }
    // A position past the end shows the last image: 5 out of 3 images becomes index 2.
    pos = std::clamp(pos, 0, int(shots.size()) - 1);
    const QString path = row_image_path(model->folder, *shots[size_t(pos)]);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        _hide_sheet_preview();
        return;
    }
    if (!m_preview) {
        // As a child of the quote window the preview may be deleted by it; the QPointer then reads
        // null and a new one is made.
        m_preview = new SheetPreview(m_host.window);
        connect(m_preview, &SheetPreview::dismissed, this, &RowImages::_hide_sheet_preview);
    }
    const std::pair<int, int> key { row, pos };
    // Repeated hover calls for the same image end here, so the file is not read again and the
    // preview does not chase the pointer.
    if (m_preview->isVisible() && m_preview_key == key)
        return;
    if (!m_preview->show_image(path, shots, pos)) {
        _hide_sheet_preview();
        return;
    }
    m_preview_key = key;
    // Placed before it is shown, so it does not flash up at its former spot.
    _place_sheet_preview(m_preview);
    m_preview->show();
    m_preview->raise();
    m_preview_timer.start();
}

// Ends a preview as one step: polling, key, hover and window. It also works with no view and
// before any preview was made.
void RowImages::_hide_sheet_preview()
{
    m_preview_timer.stop();
    m_preview_key.reset();
    if (m_host.view)
        m_host.view->_clear_sheet_hover();
    if (m_preview) {
        m_preview->copy_button()->hide();
        m_preview->hide();
    }
}

void RowImages::_place_sheet_preview(SheetPreview* preview)
{
    if (!preview)
        return;
    const QPoint pointer = QCursor::pos();
    preview->move(preview_place(pointer, preview->size(), area_under(pointer)));
}

// Keeps the preview while the pointer is near it or near the hovered cell, and hides it otherwise.
// With the preview's left edge at x = 400 the pointer may go as far left as 400 - 24 = 376.
void RowImages::_poll_sheet_preview()
{
    // Hidden by some other route: the timer stops itself.
    if (!m_preview || !m_preview->isVisible()) {
        m_preview_timer.stop();
        return;
    }
    if (m_host.window && m_host.window->isMinimized()) {
        _hide_sheet_preview();
        return;
    }
    const QPoint pointer = QCursor::pos();
    if (m_preview->frameGeometry().adjusted(-PREVIEW_KEEP, -PREVIEW_KEEP, PREVIEW_KEEP, PREVIEW_KEEP).contains(pointer))
        return;
    if (m_host.view) {
        // This rectangle is compared with the global pointer position, so it has to be in screen
        // coordinates.
        const auto cell = m_host.view->sheet_cell_rect();
        if (cell && cell->adjusted(-PREVIEW_CELL_KEEP, -PREVIEW_CELL_KEEP, PREVIEW_CELL_KEEP, PREVIEW_CELL_KEEP).contains(pointer))
            return;
    }
    _hide_sheet_preview();
}

// ---- SheetDialog

SheetDialog::SheetDialog(RowImages* images, QWidget* window, int row)
    : QDialog(window)
    , m_images(images)
{
    setModal(false);
    resize(640, 500);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    auto* top = new QHBoxLayout;
    m_title = new QLabel;
    m_title->setTextFormat(Qt::PlainText);
    m_title->setStyleSheet(QStringLiteral("font-weight: bold; color: %1;").arg(QLatin1String(DIALOG_TITLE_FG)));
    top->addWidget(m_title);
    top->addStretch(1);
    m_add = new QPushButton(QStringLiteral("添加图片…"));
    m_add->setCursor(Qt::PointingHandCursor);
    connect(m_add, &QPushButton::clicked, this, &SheetDialog::add_images);
    top->addWidget(m_add);
    layout->addLayout(top);

    m_list = new QListWidget;
    m_list->setViewMode(QListView::IconMode);
    m_list->setIconSize(QSize(SHEET_ICON_W, SHEET_ICON_H));
    m_list->setGridSize(QSize(SHEET_GRID_W, SHEET_GRID_H));
    m_list->setResizeMode(QListView::Adjust);
    m_list->setMovement(QListView::Static);
    m_list->setWordWrap(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &SheetDialog::open_item);
    connect(m_list, &QWidget::customContextMenuRequested, this, &SheetDialog::item_menu);
    layout->addWidget(m_list, 1);

    // Signals that can renumber or drop rows lead to follow_row, which looks the row up again by
    // its id.
    if (QuoteModel* model = images->model()) {
        connect(model, &QAbstractItemModel::rowsMoved, this, &SheetDialog::follow_row);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &SheetDialog::follow_row);
        connect(model, &QAbstractItemModel::rowsInserted, this, &SheetDialog::follow_row);
        connect(model, &QAbstractItemModel::modelReset, this, &SheetDialog::follow_row);
        connect(model, &QAbstractItemModel::layoutChanged, this, &SheetDialog::follow_row);
    }
    // Has to come last, because it fills the widgets built above.
    set_row(row);
}

// Tries the remembered number first and scans for the id only when that no longer fits: if a row
// above row 4 is removed, the scan finds the id at 3. m_row is left as it is; follow_row and
// refresh store the new number.
int SheetDialog::row() const
{
    const QuoteModel* model = m_images ? m_images->model() : nullptr;
    if (!model)
        return -1;
    if (m_row >= 0 && m_row < model->rowCount() && id_of(model->row_at(m_row)) == m_row_id)
        return m_row;
    for (int r = 0; r < model->rowCount(); ++r)
        if (id_of(model->row_at(r)) == m_row_id)
            return r;
    return -1;
}

// The number is clamped, so row 9 of a 4-row model opens row 3. An empty model leaves row 0 with
// an empty id.
void SheetDialog::set_row(int row)
{
    const QuoteModel* model = m_images ? m_images->model() : nullptr;
    const int rows = model ? model->rowCount() : 0;
    m_row = rows == 0 ? 0 : std::clamp(row, 0, rows - 1);
    m_row_id = rows == 0 ? QString() : id_of(model->row_at(m_row));
    refresh();
}

void SheetDialog::follow_row()
{
    const int now = row();
    if (now < 0) {
        close();
        return;
    }
    // The window title and heading show the row number, so a move needs a rebuild; an unchanged
    // number does not.
    if (now != m_row) {
        m_row = now;
        refresh();
    }
}

// Rebuilds the list from the model. clear() deletes the items, so no QListWidgetItem pointer may
// be kept across this call.
void SheetDialog::refresh()
{
    const QuoteModel* model = m_images ? m_images->model() : nullptr;
    const int now = row();
    m_list->clear();
    if (!model || now < 0) {
        m_title->clear();
        return;
    }
    m_row = now;
    // Permission is asked for on each refresh; the handlers still check it again when they run.
    m_add->setEnabled(m_images->writable());
    const auto shots = model->images(now);
    setWindowTitle(QStringLiteral("第 %1 行的报价表").arg(now + 1));
    m_title->setText(QStringLiteral("第 %1 行 · %2 张").arg(now + 1).arg(shots.size()));
    for (const QuoteAttachment* shot : shots) {
        const QString path = row_image_path(model->folder, *shot);
        const QString name = image_name(*shot, path);
        auto* item = new QListWidgetItem(QIcon(thumb_pixmap(path, SHEET_ICON_W, SHEET_ICON_H)), name);
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
        item->setToolTip(name + u'\n' + human_size(entry_size(*shot)));
        // The item carries file and path itself, so an action need not map a list position back to
        // the row's images.
        item->setData(FILE_ROLE, file_of(*shot));
        item->setData(PATH_ROLE, path);
        m_list->addItem(item);
    }
}

void SheetDialog::item_menu(const QPoint& pos)
{
    QListWidgetItem* item = m_list->itemAt(pos);
    if (!item || !m_images || !m_images->model())
        return;
    // The list may be rebuilt while the menu is open: act on what the item held.
    const QString file = item->data(FILE_ROLE).toString();
    const QString path = item->data(PATH_ROLE).toString();
    const QString name = item->text();
    const QString doc_dir = m_images->model()->folder;
    QMenu menu(this);
    menu.addAction(QStringLiteral("打开原图"), this, [path] { open_image(path); });
    menu.addAction(QStringLiteral("打开所在文件夹"), this, [doc_dir] { open_path(doc_image_dir(doc_dir)); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("移入回收站"), this, [this, file, name] { remove_entry(file, name); })
        ->setEnabled(m_images->writable());
    // A scroll area reports the menu position in viewport coordinates, hence the mapping through
    // the viewport.
    menu.exec(m_list->viewport()->mapToGlobal(pos));
}

void SheetDialog::open_item(QListWidgetItem* item)
{
    if (item)
        open_image(item->data(PATH_ROLE).toString());
}

void SheetDialog::remove_entry(const QString& file, const QString& name)
{
    if (!m_images || !m_images->writable())
        return;
    if (!ask_ok_cancel(this, QStringLiteral("删除报价表图片"), QStringLiteral("把「%1」移进回收站？\n（能还原）").arg(name)))
        return;
    // Looked up after the question was answered, because rows may have moved while it was open.
    const int now = row();
    if (now < 0 || !m_images->remove_image(now, file))
        return;
    refresh();
}

void SheetDialog::add_images()
{
    if (!m_images || !m_images->writable())
        return;
    const int now = row();
    if (now < 0)
        return;
    const QStringList paths = QFileDialog::getOpenFileNames(this, QStringLiteral("选报价表图片"), QString(), u8(IMAGE_FILTER));
    if (paths.isEmpty())
        return;
    if (m_images->add_to_row(now, paths) > 0)
        refresh();
}

} // namespace quote
