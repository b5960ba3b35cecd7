/*
 * Shows and edits a record's attachments. The dialog works on its own copy of the list: an edit
 * changes the copy, rebuilds the items and hands the whole list to a callback, which stores it and
 * updates the model's cell. Changes made elsewhere come back through entries_changed and replace
 * the copy. Pictures are decoded on worker threads that fill a locked inbox, and a timer on the
 * GUI thread empties it into the pixmap cache and the items. Store calls may let the list or table
 * change, so positions are looked up again after them by id.
 */
#include "mainwin/attachments.h"

#include "mainwin/columns.h"
#include "mainwin/lines_delegate.h"
#include "mainwin/messages.h"
#include "platform/threads.h"
#include "storage/info_file.h"

#include <QApplication>
#include <QCache>
#include <QDesktopServices>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>
#include <set>

namespace mainwin {

namespace {

using storage::AttachmentEntry;
using storage::AttachmentList;

constexpr int NOTE_HEAD_LEN = 18;
constexpr int DRAG_ICON = 48;
// Decoded thumbnails kept across windows: a record with hundreds of photos
// opens again without decoding any of them.
constexpr int THUMB_CACHE_COST = 2000;
// Decoded pictures are taken in on a timer: one queued call each would hold
// back painting for as long as they keep coming.
constexpr int COLLECT_MS = 40;

const QColor MISSING_COLOR(QStringLiteral("#b03030"));
const QColor NOTE_COLOR(QStringLiteral("#1a5fb4"));

// The first `limit` characters (never half a character) and "…" when longer.
QString cut(const QString& text, int limit)
{
    // The mark comes on top of the limit: with a limit of 18, a text of 18 characters stays whole
    // and one of 19 becomes 18 characters plus the mark.
    if (storage::code_points(text) <= limit)
        return text;
    const QList<uint> chars = text.toUcs4();
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), limit) + QStringLiteral("…");
}

QString last_part(const QString& path)
{
    // Section -1 is what follows the last slash: "a/b/c.pdf" gives "c.pdf", and a name without a
    // slash comes back whole.
    return path.section(QLatin1Char('/'), -1);
}

QStringList note_lines(const QString& note)
{
    QString text = note;
    // The pair must go first: with lone carriage returns replaced before it, "a\r\nb" would give
    // three lines instead of two. An empty note still splits into one empty line, so make_item may
    // take front() without a check.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.split(QLatin1Char('\n'));
}

// The local files among dropped URLs, in order.
QStringList local_files(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

// Leaves out what lies inside the record's own folder: entries dragged out of
// the record and dropped back on it.
QStringList outside_folder(const QStringList& paths, const std::optional<QString>& folder)
{
    if (!folder || folder->isEmpty())
        return paths;
    // The comparison goes by the text of the paths, so both sides are made absolute and cleaned
    // first: "/d/x/../r/a.txt" becomes "/d/r/a.txt" and is then found inside "/d/r".
    const QString dir = QDir::cleanPath(QFileInfo(*folder).absoluteFilePath());
    QStringList kept;
    for (const QString& path : paths)
        if (!storage::lexically_inside(dir, QDir::cleanPath(QFileInfo(path).absoluteFilePath())))
            kept << path;
    return kept;
}

// A thumbnail belongs to one state of its file.
QString thumb_key(const QString& path)
{
    // Time and size are in the key so that a file overwritten in place misses its old picture and
    // is decoded anew. The same key marks files that failed, so a replaced file gets another try.
    const QFileInfo info(path);
    return path + QLatin1Char('|') + QString::number(info.lastModified().toMSecsSinceEpoch()) + QLatin1Char('|')
        + QString::number(info.size());
}

// Decoded thumbnails kept across windows, and the files that did not decode;
// both touched by the GUI thread only.
QCache<QString, QPixmap>& thumb_cache()
{
    // Inserts use the default cost of 1, so the limit counts pictures, not bytes: 2000 of them,
    // after which the least recently used go. The cache owns the pixmaps, so a pointer from
    // object() must not be kept across an insert.
    static QCache<QString, QPixmap> cache(THUMB_CACHE_COST);
    return cache;
}
QSet<QString>& undecodable()
{
    static QSet<QString> keys;
    return keys;
}

// Threads of their own: Qt's shared pool also scales and converts images for
// the GUI thread, which would then wait behind every queued photo. They end
// with the application, after the decodes under way.
platform::WorkThreads& decode_threads()
{
    // Half the cores, but at least one thread: 8 gives 4, while 1 gives 0 and is raised to 1. The
    // routine added here runs when the application object is destroyed, when this static is long
    // set, so its calls to decode_threads() do not re-enter the initialiser. Clearing the queue
    // first leaves shutdown less to wait for.
    static platform::WorkThreads* threads = [] {
        auto* made = new platform::WorkThreads(size_t(std::max(1, QThread::idealThreadCount() / 2)), "tovalen-thumbs");
        qAddPostRoutine([] {
            decode_threads().clear();
            decode_threads().shutdown();
        });
        return made;
    }();
    return *threads;
}

// Safe on any thread. Decoding at the shown size keeps a 12-megapixel photo
// from being read whole.
QImage decode_thumbnail(const QString& path)
{
    QImageReader reader(path);
    // Some formats do not tell their size before decoding. The picture is then read in full and
    // scaled down below. The result is a QImage because pixmaps belong to the GUI thread; a null
    // image means the file did not decode.
    const QSize full = reader.size();
    if (full.isValid())
        reader.setScaledSize(full.scaled(ATTACH_ICON, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (!image.isNull() && (image.width() > ATTACH_ICON.width() || image.height() > ATTACH_ICON.height()))
        image = image.scaled(ATTACH_ICON, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

void warn(QWidget* parent, const char* title, const QString& text)
{
    msg_warn(parent, QString::fromUtf8(title), text);
}

} // namespace

// ---------------------------------------------------------------------------
// Icons and names

QIcon file_icon(const QString& path)
{
    // Icons are kept per extension, so the first path seen with an extension decides the icon for
    // the others. When the provider has none for the path itself, it is asked about a made-up name
    // with the same extension.
    static QHash<QString, QIcon> cache;
    const QString ext = storage::lower_ext(path);
    const auto hit = cache.constFind(ext);
    if (hit != cache.constEnd())
        return *hit;
    static const QFileIconProvider provider;
    QIcon icon = provider.icon(QFileInfo(path));
    if (icon.isNull())
        icon = provider.icon(QFileInfo(QStringLiteral("probe") + ext));
    cache.insert(ext, icon);
    return icon;
}

QIcon file_icon_padded(const QString& path, int box_width, int box_height, int inner)
{
    const QIcon icon = file_icon(path);
    if (icon.isNull())
        return icon;
    // The canvas is sized in device pixels but drawn on in logical ones: at a ratio of 1.5, a box
    // 100 wide gets 150 pixels and still counts as 100.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap canvas(QSize(qRound(box_width * ratio), qRound(box_height * ratio)));
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    const QPixmap drawn = icon.pixmap(QSize(inner, inner), ratio);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Logical coordinates throughout, so the icon stays centred at any scaling.
        const QRectF target((box_width - inner) / 2.0, (box_height - inner) / 2.0, inner, inner);
        // The target is in logical units and the source in the pixmap's own pixels. At a ratio of
        // 2, an inner size of 48 may come as 96 pixels and is still drawn 48 wide; in a box 96
        // wide it starts at (96 - 48) / 2 = 24.
        painter.drawPixmap(target, drawn, QRectF(drawn.rect()));
    }
    return QIcon(canvas);
}

QString display_name(const QString& path, int limit)
{
    // completeBaseName drops the last suffix alone, so "a/report.v2.pdf" shows as "report.v2"
    // before the limit is applied.
    return cut(QFileInfo(last_part(path)).completeBaseName(), limit);
}

// ---------------------------------------------------------------------------
// Records model operations

int attachment_count(const AttachmentList& entries)
{
    return int(entries.size());
}

namespace {

// Stores the list as the record's attachment value and shows it; false when
// the record is gone or the store failed (reported).
bool store_entries(RecordModel& model, qint64 record_id, const AttachmentList& entries,
                   AttachmentCells::Source source)
{
    if (!model.is_record(model.row_of_id(record_id)))
        return false;
    const storage::Value value = storage::dump_attachments(entries);
    const QString key = QString::fromLatin1(COLUMNS[COL_ATTACHMENT].key);
    // The store comes before the cell, so a failed write leaves the old value on show.
    if (!model.store_calls()([&](storage::DataStore& s) { s.update_row(record_id, key, value); }))
        return false;
    // The store call may have let the table change meanwhile.
    const int row = model.row_of_id(record_id);
    if (!model.is_record(row))
        return false;
    model.attachment_cells().set_attachment_cell(row, value, source);
    return true;
}

} // namespace

bool save_entries(RecordModel& model, qint64 record_id, const AttachmentList& entries)
{
    // Marked as the window's own change so that entries_changed is not sent back to it. A reload
    // there would give every entry a new id, and note windows still open would no longer find
    // theirs.
    return store_entries(model, record_id, entries, AttachmentCells::Source::own_window);
}

int add_files(RecordModel& model, int row, const QStringList& paths)
{
    if (!model.is_record(row))
        return 0;
    // The id is kept rather than the row, which may shift or vanish during the store calls below.
    const qint64 rid = model.record_id(row);
    RecordFolders& folders = model.folders();
    const std::optional<QString> folder = folders.local_dir(rid);
    const QStringList files = outside_folder(paths, folder);
    if (files.isEmpty())
        return 0;
    const QString target = folder.value_or(QString());
    const StoreCalls& store = model.store_calls();
    const auto got = store([&](storage::DataStore& s) { return s.upload_files(rid, files, target); });
    if (!got || got->empty())
        return 0;
    if (store.is_remote()) {
        // With a remote store the record's folder is learned from the first uploaded path:
        // "a/b/c.pdf" gives "a/b". A path with no slash, or with its last one at the very start,
        // names no folder and is passed over.
        const QString& first = got->front().second;
        const qsizetype slash = first.lastIndexOf(QLatin1Char('/'));
        if (slash > 0)
            folders.set(rid, first.left(slash));
    }
    const int now = model.row_of_id(rid);
    if (!model.is_record(now))
        return 0;
    // Read after the upload, not before it: a list taken earlier would lose what was added
    // meanwhile when the whole list is stored again.
    AttachmentList entries = model.entries_at(now);
    for (const auto& [kind, value] : *got)
        entries.push_back({ kind, value });
    // Sent as a change from elsewhere, so an open window of this record reloads and shows the new
    // files.
    if (!store_entries(model, rid, entries, AttachmentCells::Source::elsewhere))
        return 0;
    return int(got->size());
}

AttachmentWindows::AttachmentWindows(RecordModel& model, QObject* parent)
    : QObject(parent)
{
    // Changes reach a window through its slot in m_slots, so a window that is not registered does
    // not hear of edits made elsewhere.
    connect(&model, &RecordModel::entries_changed, this, [this](qint64 record_id, const AttachmentList& entries) {
        if (AttachmentView* view = view_of(record_id))
            view->reload_entries(entries);
    });
    connect(&model, &RecordModel::record_removed, this, [this](qint64 record_id) { m_slots.erase(record_id); });
}

void AttachmentWindows::register_view(qint64 record_id, QObject* window, AttachmentView* view)
{
    m_slots[record_id] = Slot { window, view };
    if (window)
        connect(window, &QObject::destroyed, this, [this, record_id, window] {
            // A newer window may have taken over the record before the old one was destroyed, so
            // the slot is erased only if it still holds this window or already reads as null. The
            // captured pointer is compared, not followed.
            const auto it = m_slots.find(record_id);
            if (it != m_slots.end() && (it->second.window == window || it->second.window.isNull()))
                m_slots.erase(it);
        });
}

AttachmentView* AttachmentWindows::view_of(qint64 record_id) const
{
    // The window stands for the life of the view: once it is gone, the stored view pointer must
    // not be handed out.
    const auto it = m_slots.find(record_id);
    if (it == m_slots.end() || it->second.window.isNull())
        return nullptr;
    return it->second.view;
}

void AttachmentWindows::close_views(const std::vector<qint64>& record_ids)
{
    // Each id is looked up afresh, because closing one view can already change m_slots.
    for (qint64 rid : record_ids)
        if (AttachmentView* view = view_of(rid))
            view->close_view();
}

void open_attachment_dialog(const WindowContext& context, int row)
{
    RecordModel* model = context.model;
    if (!model || !model->is_record(row))
        return;
    const qint64 rid = model->record_id(row);
    const AttachmentList entries = model->entries_at(row);
    // One window per record: a registered one is refreshed and brought to the front instead of
    // opening a second, whose separate copy of the list could overwrite the first one's edits.
    if (AttachmentView* view = context.attachments ? context.attachments->view_of(rid) : nullptr) {
        view->reload_entries(entries);
        if (auto* window = dynamic_cast<QWidget*>(view)) {
            window->show();
            window->raise();
            window->activateWindow();
        }
        return;
    }
    // The dialog can outlive the model, so both callbacks hold a guarded pointer and do nothing
    // once the model is gone.
    QPointer<RecordModel> guard(model);
    auto on_change = [guard](qint64 id, const AttachmentList& list) {
        if (guard)
            save_entries(*guard, id, list);
    };
    auto* dialog = new AttachmentDialog(rid, entries, context.parent, on_change, context.store.store());
    // Nothing else deletes the dialog. Its destruction on close is also what frees its slot in
    // AttachmentWindows.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Asked at each import instead of being fixed now, because the record's folder moves when the
    // fields that name it change.
    dialog->own_dir = [guard, rid]() -> std::optional<QString> {
        if (!guard)
            return std::nullopt;
        return guard->folders().local_dir(rid);
    };
    if (context.attachments)
        context.attachments->register_view(rid, dialog, dialog);
    dialog->show();
}

// ---------------------------------------------------------------------------
// ImageListWidget

ImageListWidget::ImageListWidget(QWidget* parent)
    : QListWidget(parent)
{
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    // Items stay in stored order; a drag is only ever a copy of files.
    setMovement(QListView::Static);
    setGridSize(ATTACH_CELL);
    setIconSize(ATTACH_ICON);
    setSpacing(6);
    // Holds because make_item and the placeholder both use ATTACH_CELL as the size hint; an item
    // of another size would be laid out wrongly.
    setUniformItemSizes(true);
    setWordWrap(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Static movement turns dragging off in QListView, so the drag settings have to stay below
    // setMovement.
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setToolTip(QStringLiteral("拖文件进来是上传；把条目拖到桌面或别的文件夹就是另存一份；右键条目或按 F2 可以改文件名"));
}

// Decides without the base class, which would go by the model's own data formats and not by files
// from outside.
void ImageListWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (local_files(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    // Forced to a copy whatever the source proposes: after a move, the source program could delete
    // its originals.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ImageListWidget::dragMoveEvent(QDragMoveEvent* event)
{
    if (local_files(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ImageListWidget::dropEvent(QDropEvent* event)
{
    const QStringList paths = local_files(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    // Answered before the signal, since its receiver uploads the files and may open message boxes.
    // The base class is not called, so the list inserts nothing by itself; new items come from a
    // rebuild.
    event->accept();
    emit urls_dropped(paths);
}

void ImageListWidget::keyPressEvent(QKeyEvent* event)
{
    // Plain F2 alone is taken; with Shift or Ctrl held, the key goes on to the list's normal
    // handling.
    if (event->key() != Qt::Key_F2 || event->modifiers() != Qt::NoModifier) {
        QListWidget::keyPressEvent(event);
        return;
    }
    QListWidgetItem* item = currentItem();
    // The current item may be missing or be the placeholder, which cannot be selected. Then a
    // single selected item is taken, while two or more are ambiguous and rename nothing.
    if (!item || !(item->flags() & Qt::ItemIsSelectable)) {
        const QList<QListWidgetItem*> selected = selectedItems();
        item = selected.size() == 1 ? selected.front() : nullptr;
    }
    if (item && rename_cb)
        rename_cb(item);
    event->accept();
}

// Builds the drag from files on disk instead of the model's item data, so that a desktop or folder
// can take them. The placeholder, text notes and files that are not there are left out; if nothing
// remains, no drag starts.
void ImageListWidget::startDrag(Qt::DropActions)
{
    QList<QUrl> urls;
    QIcon first_icon;
    for (QListWidgetItem* item : selectedItems()) {
        const QString kind = item->data(KIND_ROLE).toString();
        if (kind.isEmpty() || kind == QLatin1String(storage::KIND_TXT) || !path_of)
            continue;
        const QString path = path_of(item->data(VALUE_ROLE).toString());
        if (path.isEmpty() || !QFileInfo(path).isFile())
            continue;
        // The icon comes from the first file that really goes along, which need not be the first
        // one selected.
        if (urls.isEmpty())
            first_icon = item->icon();
        urls << QUrl::fromLocalFile(path);
    }
    if (urls.isEmpty())
        return;
    auto* data = new QMimeData;
    data->setUrls(urls);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    if (!first_icon.isNull())
        drag->setPixmap(first_icon.pixmap(QSize(DRAG_ICON, DRAG_ICON)));
    // Copy is the one action offered, so a target cannot move files out of the record's folder.
    // The drag owns its data, and Qt disposes of the drag afterwards.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

// ---------------------------------------------------------------------------
// AttachmentDialog

AttachmentDialog::AttachmentDialog(qint64 row_id, const AttachmentList& entries, QWidget* parent, OnChange on_change,
                                   std::shared_ptr<storage::DataStore> store)
    : RememberSizeDialog(parent)
    , m_row_id(row_id)
    , m_on_change(std::move(on_change))
    , m_store(std::move(store))
{
    setWindowTitle(QStringLiteral("资料管理 · 记录 #") + QString::number(row_id));
    resize(760, 500);
    setAcceptDrops(true);
    // Must exist before the rebuild at the end of the constructor, which can start it through
    // decode_later.
    m_collect = new QTimer(this);
    m_collect->setInterval(COLLECT_MS);
    connect(m_collect, &QTimer::timeout, this, &AttachmentDialog::collect_decoded);

    auto* layout = new QVBoxLayout(this);
    m_list = new ImageListWidget(this);
    // The list knows stored values only; it asks the dialog for the local path when a drag starts.
    // Since m_store is used unchecked here and elsewhere, the dialog must be given a store.
    m_list->path_of = [this](const QString& value) { return m_store->local_path(value); };
    m_list->rename_cb = [this](QListWidgetItem* item) { rename_item(item); };
    layout->addWidget(m_list, 1);

    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("添加文字"), this);
    auto* remove = new QPushButton(QStringLiteral("移除选中"), this);
    // Buttons in a dialog are auto-default unless told otherwise, and Enter would then press one
    // of them.
    add->setAutoDefault(false);
    remove->setAutoDefault(false);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    m_saved = new SelectableLabel(QStringLiteral("改动已自动保存"), this);
    m_saved->setStyleSheet(QStringLiteral("color: #0a7d3c;"));
    m_saved->hide();
    buttons->addWidget(m_saved);
    layout->addLayout(buttons);

    connect(add, &QPushButton::clicked, this, &AttachmentDialog::add_note);
    connect(remove, &QPushButton::clicked, this, &AttachmentDialog::remove_selected);
    connect(m_list, &ImageListWidget::urls_dropped, this, &AttachmentDialog::import_files);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &AttachmentDialog::on_double_click);
    connect(m_list, &QWidget::customContextMenuRequested, this, &AttachmentDialog::on_menu);

    // The order matters: fetch() reads m_entries, and rebuild() looks for the files that fetch()
    // may just have brought.
    take_entries(entries);
    fetch();
    rebuild();
}

AttachmentDialog::~AttachmentDialog()
{
    // Queued decodes share this inbox and give up once it is closed. One already under way may
    // still put its picture there, which is harmless to the dialog because the job holds its own
    // reference to the inbox.
    m_decoded->open = false;
}

// m_ids runs parallel to m_entries, and both must change together. Ids count on and are not
// reused: three entries with ids 1 to 3 become 4 to 6 after a reload, so a note window opened
// before it finds no entry rather than a wrong one.
void AttachmentDialog::take_entries(const AttachmentList& entries)
{
    m_entries = entries;
    m_ids.clear();
    for (size_t i = 0; i < entries.size(); ++i)
        m_ids.push_back(++m_next_id);
}

void AttachmentDialog::append_entry(const AttachmentEntry& entry)
{
    // Existing entries keep their ids here, so note windows open on them go on working.
    m_entries.push_back(entry);
    m_ids.push_back(++m_next_id);
}

int AttachmentDialog::index_of_id(quint64 entry_id) const
{
    const auto it = std::find(m_ids.begin(), m_ids.end(), entry_id);
    return it == m_ids.end() ? -1 : int(it - m_ids.begin());
}

// Takes a list that came from the model, so it does not call persist(), which would save the same
// list again.
void AttachmentDialog::reload_entries(const AttachmentList& entries)
{
    take_entries(entries);
    fetch();
    rebuild();
}

void AttachmentDialog::fetch()
{
    // Only warms a sub-account's cache; what is still missing shows as missing.
    try {
        m_store->prefetch(m_entries);
    } catch (const storage::StoreError&) {
    }
}

QListWidgetItem* AttachmentDialog::make_item(const AttachmentEntry& entry, int index)
{
    auto* item = new QListWidgetItem;
    item->setSizeHint(ATTACH_CELL);
    item->setData(KIND_ROLE, entry.kind);
    item->setData(VALUE_ROLE, entry.value);
    // The position is good only until m_entries changes, which is why an edit that adds, removes
    // or alters entries ends in rebuild().
    item->setData(INDEX_ROLE, index);
    if (entry.kind == QLatin1String(storage::KIND_TXT)) {
        const QStringList lines = note_lines(entry.value);
        QString text = QStringLiteral("📝 ") + cut(lines.front(), NOTE_HEAD_LEN);
        if (lines.size() > 1)
            text += QStringLiteral("\n（共 %1 行）").arg(lines.size());
        item->setText(text);
        item->setForeground(NOTE_COLOR);
        item->setTextAlignment(Qt::AlignCenter);
        item->setToolTip(plain_tooltip(entry.value));
        return item;
    }
    // The value is what the record stores; the path is where this computer has the file, and may
    // be empty. For a missing file the icon and name are therefore taken from the value.
    const QString path = m_store->local_path(entry.value);
    const bool exists = !path.isEmpty() && QFileInfo(path).isFile();
    const QString name = display_name(entry.value);
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
    item->setToolTip(plain_tooltip(path.isEmpty() ? entry.value : path));
    if (!exists) {
        item->setIcon(file_icon_padded(entry.value, ATTACH_ICON.width(), ATTACH_ICON.height()));
        item->setText(QStringLiteral("⚠ 丢失\n") + name);
        item->setForeground(MISSING_COLOR);
        return item;
    }
    if (entry.kind == QLatin1String(storage::KIND_IMG)) {
        const QString key = thumb_key(path);
        if (const QPixmap* picture = thumb_cache().object(key)) {
            item->setIcon(QIcon(*picture));
            item->setText(name);
            return item;
        }
        item->setIcon(file_icon_padded(path, ATTACH_ICON.width(), ATTACH_ICON.height()));
        // Known failures are tested first, which saves opening the file again. canRead() then
        // sorts out files that are no picture before they take up a decode thread.
        if (undecodable().contains(key) || !QImageReader(path).canRead()) {
            item->setText(QStringLiteral("⚠ 无法预览\n") + name);
            return item;
        }
        // The type icon stands in until the picture is decoded.
        item->setText(name);
        // Two entries can point at the same file: both positions wait under one key, and the
        // picture is decoded once for both.
        m_waiting[key].push_back(index);
        if (!m_decoding.contains(key))
            decode_later(key, path);
        return item;
    }
    item->setIcon(file_icon_padded(path, ATTACH_ICON.width(), ATTACH_ICON.height()));
    item->setText(name);
    return item;
}

void AttachmentDialog::decode_later(const QString& key, const QString& path)
{
    // Noted before the job is handed over, so that a rebuild meanwhile does not queue the same
    // picture twice. The job captures the inbox, key and path but not the dialog, which may be
    // gone when it runs.
    m_decoding.insert(key);
    // With no thread to be had, the picture is decoded here.
    decode_threads().run([inbox = m_decoded, key, path] {
        // A window closed meanwhile needs nothing decoded.
        if (!inbox->open)
            return;
        // Decoded before the lock is taken, so the GUI thread waits for a list append at most and
        // not for a whole photo.
        QImage image = decode_thumbnail(path);
        const std::lock_guard guard(inbox->mutex);
        inbox->images.emplace_back(key, std::move(image));
    });
    if (!m_collect->isActive())
        m_collect->start();
}

void AttachmentDialog::collect_decoded()
{
    std::vector<std::pair<QString, QImage>> got;
    {
        // The swap empties the inbox in one step, and the slower conversion to pixmaps happens
        // after the lock is released.
        const std::lock_guard guard(m_decoded->mutex);
        got.swap(m_decoded->images);
    }
    for (const auto& [key, image] : got) {
        if (image.isNull())
            undecodable().insert(key);
        else
            thumb_cache().insert(key, new QPixmap(QPixmap::fromImage(image)));
        // Shown straight after its own insert, before the later pictures of this batch can push it
        // out of the cache.
        show_decoded(key);
    }
    // With no decode outstanding the timer rests; decode_later starts it again.
    if (m_decoding.isEmpty())
        m_collect->stop();
}

void AttachmentDialog::show_decoded(const QString& key)
{
    // Cleared even when no item waits any more, as after a rebuild without that file; otherwise
    // the timer would run on and the key could not be queued again.
    m_decoding.remove(key);
    const auto waiting = m_waiting.find(key);
    if (waiting == m_waiting.end())
        return;
    // No pixmap under the key means the decode failed. The type icon then stays and the text says
    // that there is no preview.
    const QPixmap* picture = thumb_cache().object(key);
    for (const int index : waiting->second) {
        QListWidgetItem* item = m_list->item(index);
        if (!item || size_t(index) >= m_entries.size())
            continue;
        if (picture)
            item->setIcon(QIcon(*picture));
        else
            item->setText(QStringLiteral("⚠ 无法预览\n") + display_name(m_entries[size_t(index)].value));
    }
    m_waiting.erase(waiting);
}

void AttachmentDialog::rebuild()
{
    m_list->setUpdatesEnabled(false);
    m_list->clear();
    // The waiting positions belong to the items just deleted, and make_item notes them again.
    // m_decoding is kept, since those jobs are still running and their results will serve the new
    // items.
    m_waiting.clear();
    if (m_entries.empty()) {
        auto* item = new QListWidgetItem(QStringLiteral("（暂无资料：把文件拖到本窗口，或点“添加文字”）"));
        // Not selectable and without a kind, so removal, dragging, renaming and double-clicks all
        // pass over the placeholder.
        item->setFlags(Qt::ItemIsEnabled);
        item->setTextAlignment(Qt::AlignCenter);
        item->setSizeHint(ATTACH_CELL);
        m_list->addItem(item);
    }
    for (size_t i = 0; i < m_entries.size(); ++i)
        m_list->addItem(make_item(m_entries[i], int(i)));
    m_list->setUpdatesEnabled(true);
}

void AttachmentDialog::persist()
{
    if (m_on_change)
        m_on_change(m_row_id, AttachmentList(m_entries));
    m_saved->show();
}

// The list handles drops on itself; these three handlers take files dropped on the rest of the
// window, such as the button row.
void AttachmentDialog::dragEnterEvent(QDragEnterEvent* event)
{
    if (local_files(event->mimeData()).isEmpty())
        return event->ignore();
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void AttachmentDialog::dragMoveEvent(QDragMoveEvent* event)
{
    if (local_files(event->mimeData()).isEmpty())
        return event->ignore();
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void AttachmentDialog::dropEvent(QDropEvent* event)
{
    const QStringList paths = local_files(event->mimeData());
    if (paths.isEmpty())
        return event->ignore();
    event->setDropAction(Qt::CopyAction);
    event->accept();
    import_files(paths);
}

void AttachmentDialog::import_files(const QStringList& paths)
{
    // own_dir is set after construction by whoever opens the dialog; without it, nothing is
    // filtered out.
    const QStringList files = outside_folder(paths, own_dir ? own_dir() : std::nullopt);
    if (files.isEmpty())
        return;
    storage::UploadedFiles got;
    try {
        got = m_store->upload_files(m_row_id, files);
    } catch (const storage::StoreError& error) {
        warn(this, "上传没成功", error.text());
        return;
    }
    if (got.empty()) {
        msg_info(this, QString::fromUtf8(NO_FILES_TITLE), QString::fromUtf8(NO_FILES_TEXT));
        return;
    }
    // Appended to the list as it stands after the upload, so entries that a reload brought
    // meanwhile are kept.
    for (const auto& [kind, value] : got)
        append_entry({ kind, value });
    rebuild();
    persist();
}

TextDialog* AttachmentDialog::text_window(const QString& purpose, const std::function<TextDialog*()>& make)
{
    // Each purpose, such as "add" or "edit:7", has one window. Asking again raises the open one
    // with the text typed so far; after it closes and deletes itself, the guarded pointer is null
    // and make() runs again.
    QPointer<TextDialog>& slot = m_text_windows[purpose];
    if (!slot) {
        slot = make();
        slot->setAttribute(Qt::WA_DeleteOnClose);
    }
    slot->show();
    slot->raise();
    slot->activateWindow();
    return slot;
}

void AttachmentDialog::add_note()
{
    text_window(QStringLiteral("add"), [this] {
        return new TextDialog(this, QStringLiteral("添加文字备注"), QStringLiteral("资料内容（如保单号、付款约定、开票信息等）："),
                              QString(), QStringLiteral("保存"), [this](const QString& text) {
                                  if (text.trimmed().isEmpty())
                                      return;
                                  std::optional<QString> path;
                                  try {
                                      // Two ways to fail: an exception from the store, or an empty
                                      // result when the file could not be written. Both leave the
                                      // list as it was.
                                      path = m_store->write_note(m_row_id, text);
                                  } catch (const storage::StoreError& error) {
                                      warn(this, "文字没能保存", error.text());
                                      return;
                                  }
                                  if (!path) {
                                      warn(this, "文字没能保存",
                                           QStringLiteral("写不进资料文件夹（可能没有写入权限或磁盘已满）。\n请先确认程序目录下的 资料 文件夹能正常写入。"));
                                      return;
                                  }
                                  // A new note becomes a file entry; its text lives in the file
                                  // and not in the record's value.
                                  append_entry({ QString::fromLatin1(storage::KIND_FILE), *path });
                                  rebuild();
                                  persist();
                              });
    });
}

void AttachmentDialog::on_double_click(QListWidgetItem* item)
{
    if (!item)
        return;
    const QString kind = item->data(KIND_ROLE).toString();
    if (kind.isEmpty())
        return;
    const int index = item->data(INDEX_ROLE).toInt();
    if (kind == QLatin1String(storage::KIND_TXT)) {
        edit_note(index);
        return;
    }
    const QString value = item->data(VALUE_ROLE).toString();
    const QString path = m_store->local_path(value);
    // Checked again at this moment, because the file may have gone since the list was built.
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        warn(this, "文件不存在", QStringLiteral("该文件已被移动或删除：\n") + value);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        warn(this, "打不开", QStringLiteral("这台电脑上没有能打开这个文件的程序：\n") + path);
}

void AttachmentDialog::edit_note(int index)
{
    if (index < 0 || size_t(index) >= m_entries.size())
        return;
    // The note window holds the id, not the position. If entry 2 stands at position 1 and the one
    // before it is removed, index_of_id(2) gives 0 and the edit still lands on the right note.
    const quint64 id = m_ids[size_t(index)];
    const QString note = m_entries[size_t(index)].value;
    text_window(QStringLiteral("edit:") + QString::number(id), [this, id, note] {
        return new TextDialog(this, QStringLiteral("编辑文字备注"), QStringLiteral("内容："), note, QStringLiteral("保存"),
                              [this, id](const QString& text) { finish_note_edit(id, text); });
    });
}

void AttachmentDialog::finish_note_edit(quint64 entry_id, const QString& text)
{
    const int index = index_of_id(entry_id);
    if (index < 0)
        return;
    // Saving a blank text is how a note is deleted here; entry and id go together.
    if (text.trimmed().isEmpty()) {
        m_entries.erase(m_entries.begin() + index);
        m_ids.erase(m_ids.begin() + index);
    } else {
        std::optional<QString> path;
        QString reason;
        try {
            path = m_store->write_note(m_row_id, text);
            if (!path)
                reason = QStringLiteral("写不进资料文件夹（可能没有写入权限或磁盘已满），这条仍以文字形式保存。");
        } catch (const storage::StoreError& error) {
            reason = error.text();
        }
        // The store call may have let a reload replace the list.
        const int now = index_of_id(entry_id);
        if (now < 0)
            return;
        // The reference is taken after the store call, since a list replaced during it would leave
        // an earlier one dangling.
        AttachmentEntry& entry = m_entries[size_t(now)];
        // A written file turns the old text note into a file entry. If that failed, the new text
        // is still kept in the entry and saved with the record, and the user is told why there is
        // no file.
        if (path)
            entry = { QString::fromLatin1(storage::KIND_FILE), *path };
        else
            entry.value = text;
        if (!path)
            warn(this, "文字没能保存成文件", reason);
    }
    rebuild();
    persist();
}

void AttachmentDialog::remove_selected()
{
    // Sorted from high to low, so that erasing does not move what is still to come: with 1 and 3
    // selected, 3 goes first and 1 keeps its place, while the other way round 3 would have become
    // 2.
    std::set<int, std::greater<>> positions;
    int files = 0;
    for (QListWidgetItem* item : m_list->selectedItems()) {
        const QString kind = item->data(KIND_ROLE).toString();
        if (kind.isEmpty())
            continue;
        positions.insert(item->data(INDEX_ROLE).toInt());
        if (kind != QLatin1String(storage::KIND_TXT))
            ++files;
    }
    if (positions.empty())
        return;
    QString text = QStringLiteral("确定移除选中的 %1 项资料吗？").arg(positions.size());
    if (files > 0)
        text += QStringLiteral("\n\n其中 %1 个文件的磁盘副本也会一起删掉，删了恢复不了。").arg(files);
    if (!msg_confirm(this, QStringLiteral("确认移除"), text, QStringLiteral("确定移除")))
        return;
    QStringList kept;
    for (int index : positions) {
        if (index < 0 || size_t(index) >= m_entries.size())
            continue;
        const AttachmentEntry& entry = m_entries[size_t(index)];
        if (entry.kind != QLatin1String(storage::KIND_TXT)) {
            bool removed = false;
            try {
                // The file goes first, and its entry only once that worked. A refusal and an
                // exception count alike: the entry stays in the list, so no file is left on disk
                // without one.
                removed = m_store->remove_file(entry.value);
            } catch (const storage::StoreError&) {
            }
            if (!removed) {
                kept << entry.value;
                continue;
            }
        }
        m_entries.erase(m_entries.begin() + index);
        m_ids.erase(m_ids.begin() + index);
    }
    rebuild();
    persist();
    if (kept.isEmpty())
        return;
    // Listed top-down, as the user sees them.
    std::reverse(kept.begin(), kept.end());
    QStringList names;
    // At most five names are listed; with seven files left over, five names and a line with the
    // total of 7 appear.
    for (qsizetype i = 0; i < std::min<qsizetype>(kept.size(), 5); ++i)
        names << last_part(kept[i]);
    QString warning = QStringLiteral("%1 个文件删不掉（可能正被其他程序打开，或权限不够），这几项仍留在列表里：\n").arg(kept.size())
        + names.join(QLatin1Char('\n'));
    if (kept.size() > 5)
        warning += QStringLiteral("\n…等 %1 个").arg(kept.size());
    warn(this, "有文件没删掉", warning);
}

// An empty result means the entry may be renamed; otherwise it is the reason shown to the user.
// The kind is tested first, which also covers a null item, so the later lines can use the pointer.
QString AttachmentDialog::rename_guard(const QListWidgetItem* item) const
{
    const QString kind = item ? item->data(KIND_ROLE).toString() : QString();
    if (kind.isEmpty())
        return QStringLiteral("这里没有资料条目");
    if (kind == QLatin1String(storage::KIND_TXT))
        return QStringLiteral("老的纯文字备注没落成文件，没有名字可改\n（双击它改内容，改完就变成 txt 文件了）");
    if (last_part(item->data(VALUE_ROLE).toString()) == QString::fromUtf8(storage::INFO_FILE))
        return QStringLiteral("「记录信息.txt」是程序自动生成的记录快照，名字不能改\n（恢复数据靠这个名字找每条记录的备份）");
    return QString();
}

void AttachmentDialog::on_menu(const QPoint& pos)
{
    QListWidgetItem* item = m_list->itemAt(pos);
    if (!item)
        return;
    QMenu menu(this);
    QAction* rename = menu.addAction(QStringLiteral("重命名"));
    const QString reason = rename_guard(item);
    if (!reason.isEmpty()) {
        rename->setEnabled(false);
        rename->setToolTip(reason);
        // QMenu hides the tooltips of its actions by default, and the reason would stay unseen.
        menu.setToolTipsVisible(true);
    }
    // Kind and value are copied because the menu runs its own event loop, in which a rebuild may
    // delete the item.
    const AttachmentEntry entry { item->data(KIND_ROLE).toString(), item->data(VALUE_ROLE).toString() };
    connect(rename, &QAction::triggered, this, [this, entry] {
        // The list may have been rebuilt while the menu was open: find the entry by value.
        for (int i = 0; i < m_list->count(); ++i) {
            QListWidgetItem* now = m_list->item(i);
            if (now->data(KIND_ROLE).toString() == entry.kind && now->data(VALUE_ROLE).toString() == entry.value) {
                rename_item(now);
                return;
            }
        }
    });
    // The position arrives in the coordinates of the viewport, not of the list widget with its
    // frame.
    menu.exec(m_list->viewport()->mapToGlobal(pos));
}

void AttachmentDialog::rename_item(QListWidgetItem* item)
{
    // Asked here too, since F2 comes straight to this method without passing the menu's disabled
    // action.
    const QString reason = rename_guard(item);
    if (!reason.isEmpty()) {
        warn(this, "这个条目改不了名", reason);
        return;
    }
    const AttachmentEntry entry { item->data(KIND_ROLE).toString(), item->data(VALUE_ROLE).toString() };
    const QString old_name = last_part(entry.value);
    const QString ext = storage::tail_ext(old_name);
    const QString label = QStringLiteral("新名字（扩展名 %1 保持不变，同一个夹子里不能和别的资料同名）：")
                              .arg(ext.isEmpty() ? QStringLiteral("（没有扩展名）") : ext);
    // The user edits the name without its extension: if ext is ".jpg", "photo.jpg" keeps 9 - 4 = 5
    // characters, "photo".
    const QString stem = ext.isEmpty() ? old_name : old_name.left(old_name.size() - ext.size());
    // The outer lambda may capture by reference, because text_window runs it before returning. The
    // inner one lives as long as the window and so holds its own copy of the entry.
    text_window(QStringLiteral("rename:") + entry.kind + QLatin1Char('|') + entry.value, [&] {
        return new TextDialog(this, QStringLiteral("重命名 · ") + old_name, label, stem, QStringLiteral("确定改名"),
                              [this, entry](const QString& text) { do_rename(entry, text); }, true);
    });
}

void AttachmentDialog::do_rename(const AttachmentEntry& entry, const QString& text)
{
    // A file name has one line, so the first line counts and a pasted "new\nmore" gives "new".
    const QString name = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (name.isEmpty()) {
        warn(this, "改名没成功", QStringLiteral("名字是空的：填一个新名字再点「确定改名」。"));
        return;
    }
    storage::RenameResult got;
    try {
        got = m_store->rename_file(entry.value, name);
    } catch (const storage::StoreError& error) {
        warn(this, "改名没成功", error.text());
        return;
    }
    if (!got.path) {
        warn(this, "改名没成功", got.reason.isEmpty() ? QStringLiteral("不知道原因，文件没动") : got.reason);
        return;
    }
    // The same path back means the name did not change, so there is nothing to show or save.
    if (*got.path == entry.value)
        return;
    int first = -1;
    // Duplicate entries point at the same renamed file, so all of them get the new path; any left
    // behind would show as missing. The first one becomes the current row.
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i] == entry) {
            m_entries[i].value = *got.path;
            if (first < 0)
                first = int(i);
        }
    rebuild();
    if (first < 0)
        return;
    // The placeholder never shows beside entries, so rows and positions agree.
    m_list->setCurrentRow(first);
    persist();
}

} // namespace mainwin
