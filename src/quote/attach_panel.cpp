/*
 * Keeps a quote's attachment entries, the files in its document folder and the icon list on screen
 * in step. The free functions deal with the file first and edit the JSON entries only if that did
 * not fail. The list is rebuilt from the document, and each item stores its entry's dump and path,
 * which later serve for dragging out, opening and finding the entry again. The panel turns menu
 * choices, dialogs and drops into such edits; a successful one refills the list and then asks the
 * host to save.
 */
#include "quote/attach_panel.h"

#include "quote/plain_text.h"
#include "platform/rename.h"
#include "quote/quote_look.h"
#include "quote/quote_model.h"

#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace quote {

namespace {

QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

constexpr int RENAME_TRIES = 8;
constexpr int NOTE_BUTTON_MIN_W = 76;

constexpr const char* NOTE_QSS = R"(
QPlainTextEdit#quoteNote { background: #ffffff; border: 1px solid #b7c4d9; border-radius: 6px;
    padding: 8px 10px; font-size: 11pt; }
QPlainTextEdit#quoteNote:focus { border: 1px solid #2f6fed; }
)";

// A missing key or an entry that is no object reads as an empty string, so callers need only test
// for emptiness.
QString member_text(const QuoteAttachment& entry, const char* key)
{
    return entry.is_object() && entry.contains(key) ? value_text(entry[key]) : QString();
}

// Null when the document has no attachment array. The checks come first because indexing a
// non-const document with an absent key would insert it.
ordered_json* attachments_of(QuoteDocument& doc)
{
    if (!doc.is_object() || !doc.contains("attachments") || !doc["attachments"].is_array())
        return nullptr;
    return &doc["attachments"];
}

// The pointer leads into the document's own array and must not be used after that array is
// replaced or resized. An index of -1, as index_of() returns for "not found", gives null.
const QuoteAttachment* entry_at(QuoteDocument& doc, int index)
{
    const ordered_json* list = attachments_of(doc);
    if (!list || index < 0 || index >= int(list->size()))
        return nullptr;
    return &(*list)[size_t(index)];
}

bool occupied(const QString& path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a broken one, whose name is still taken in the
    // folder.
    return info.exists() || info.isSymLink();
}

// "报价" takes the extension of "a.pdf"; the extension runs from the last dot.
QString with_extension(const QString& name, const QString& current)
{
    // A dot anywhere counts as an extension: "b.txt" asked for "a.pdf" stays "b.txt".
    if (name.contains(u'.'))
        return name;
    const qsizetype dot = current.lastIndexOf(u'.');
    return dot < 0 ? name : name + current.mid(dot);
}

void inform(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    // File names may contain characters that look like markup; plain text shows them as they are.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Web addresses and vanished files drop out here. Folders still pass; add_attachments() leaves
// them out.
QStringList existing_local_files(const QMimeData* mime)
{
    QStringList out;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile() && QFileInfo::exists(url.toLocalFile()))
            out << url.toLocalFile();
    return out;
}

} // namespace

QString attach_filter()
{
    QStringList parts;
    for (const AttachFilter& f : ATTACH_FILTER)
        parts << u8(f.label) + QStringLiteral(" (") + QLatin1String(f.patterns) + u')';
    return parts.join(QStringLiteral(";;"));
}

QString attach_shown_name(const QuoteAttachment& entry)
{
    const QString name = member_text(entry, "name");
    return name.isEmpty() ? QFileInfo(member_text(entry, "file")).fileName() : name;
}

QString attach_tooltip(const QuoteAttachment& entry)
{
    QString text = attach_shown_name(entry) + u'\n' + human_size(entry_size(entry));
    const QString added = member_text(entry, "added");
    if (!added.isEmpty())
        text += u'\n' + added;
    // With an empty name the text would begin with a line break, which the trim removes.
    return text.trimmed();
}

// ---- operations on the document folder

RenameResult rename_attachment(const QString& doc_dir, QuoteDocument& doc, int index, const QString& wanted)
{
    const QuoteAttachment* entry = entry_at(doc, index);
    if (!entry)
        return { RenameOutcome::Unchanged, {} };
    const QString asked = wanted.trimmed();
    // Compared with the shown name, which can differ from the name of the file on disk.
    if (asked.isEmpty() || asked == attach_shown_name(*entry))
        return { RenameOutcome::Unchanged, {} };
    const QString path = attach_path(doc_dir, *entry);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return { RenameOutcome::Missing, {} };

    const QString dir = QFileInfo(path).absolutePath();
    const QString current = QFileInfo(path).fileName();
    const QString clean = with_extension(safe_filename(asked), current);
    QString final_name = clean;
    // Its own file does not make a name taken: only the shown name changes then.
    if (clean != current) {
        // Starts as Exists so that the loop runs at least once. Another program may take the free
        // name before the rename happens; the rename then reports Exists and a new free name is
        // sought, up to 8 times. Any other result ends the loop.
        platform::RenameResult moved = platform::RenameResult::Exists;
        for (int attempt = 0; attempt < RENAME_TRIES && moved == platform::RenameResult::Exists; ++attempt) {
            final_name = free_name(dir, clean, true);
            moved = platform::rename_no_replace(path, QDir(dir).filePath(final_name));
        }
        // Reached after 8 taken names or any other error. The document has not been touched yet,
        // so it still matches the folder.
        if (moved != platform::RenameResult::Done) {
            log_error(QStringLiteral("附件改名"), path + QStringLiteral(" → ") + final_name);
            return { RenameOutcome::Failed, {} };
        }
    }
    // Copied before the loop, which overwrites this very field. Several entries may share one
    // file; each of them must get the new name, or it would point at a file that is gone.
    const QString old_file = member_text(*entry, "file");
    for (ordered_json& e : *attachments_of(doc)) {
        if (member_text(e, "file") != old_file)
            continue;
        e["name"] = final_name.toStdString();
        e["file"] = final_name.toStdString();
    }
    return { RenameOutcome::Renamed, final_name };
}

bool remove_attachment(const QString& doc_dir, QuoteDocument& doc, int index)
{
    const QuoteAttachment* entry = entry_at(doc, index);
    if (!entry)
        return false;
    // A name that fails the safe path rule gives no path: only the entry goes.
    const QString path = attach_path(doc_dir, *entry);
    // The file goes first: if it cannot be recycled, the entry stays and still describes it. A
    // file that is already missing does not keep its entry from being removed.
    if (!path.isEmpty() && occupied(path) && !recycle_path(path))
        return false;
    const QString file = member_text(*entry, "file");
    // Filters by file name, not by index, since entries sharing the recycled file have lost it
    // too: with files a, b, a, removing index 0 leaves only b. The moves empty the old array's
    // kept entries, so it has to be replaced right after.
    ordered_json kept = ordered_json::array();
    for (ordered_json& e : *attachments_of(doc))
        if (member_text(e, "file") != file)
            kept.push_back(std::move(e));
    doc["attachments"] = std::move(kept);
    return true;
}

// ---- AttachList

AttachList::AttachList(QWidget* parent)
    : QListWidget(parent)
{
    setViewMode(QListView::IconMode);
    setIconSize(QSize(THUMB_W, THUMB_H));
    setGridSize(QSize(ATTACH_GRID_W, ATTACH_GRID_H));
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setWordWrap(true);
    setSpacing(ATTACH_SPACING);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionRectVisible(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // Must follow setMovement(), because Static movement switches dragging off.
    enable_drag_out();
}

void AttachList::enable_drag_out()
{
    setDragEnabled(true);
    // Drag only: the list takes no drops, so they reach the window.
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
}

void AttachList::fill(const QString& doc_dir, const QuoteDocument& doc)
{
    // Deletes all items, so no item pointer may be kept across a refill. A document without an
    // attachment array leaves the list empty.
    clear();
    if (!doc.is_object() || !doc.contains("attachments") || !doc["attachments"].is_array())
        return;
    for (const QuoteAttachment& entry : doc["attachments"]) {
        const QString shown = attach_shown_name(entry);
        const QString path = attach_path(doc_dir, entry);
        const QPixmap thumb = thumb_pixmap(path, THUMB_W, THUMB_H);
        // A missing thumbnail is only logged. The item is still added, so that rows keep matching
        // the positions in the array.
        if (thumb.isNull())
            log_error(QStringLiteral("附件卡片缩略图 ") + shown);
        auto* item = new QListWidgetItem(thumb.isNull() ? QIcon() : QIcon(thumb), shown);
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
        // The dump is the item's link back to its entry: index_of() compares it with the
        // document's current entries.
        item->setData(Qt::UserRole, QString::fromStdString(entry.dump()));
        item->setData(ATTACH_PATH_ROLE, path);
        item->setFlags(item->flags() | Qt::ItemIsDragEnabled);
        item->setToolTip(plain_tooltip(attach_tooltip(entry)));
        addItem(item);
    }
}

QStringList AttachList::drag_paths() const
{
    QList<QListWidgetItem*> items = selectedItems();
    // The selection comes in no promised order; sorting by row makes the files leave in the order
    // shown.
    std::sort(items.begin(), items.end(), [this](QListWidgetItem* a, QListWidgetItem* b) { return row(a) < row(b); });
    if (items.isEmpty() && currentItem())
        items << currentItem();
    QStringList out;
    QSet<QString> seen;
    for (const QListWidgetItem* item : items) {
        const QString path = item->data(ATTACH_PATH_ROLE).toString();
        // Leaves out entries without a path, files that are gone and repeats, so two entries
        // sharing one file drag it once.
        if (path.isEmpty() || !QFileInfo(path).isFile() || seen.contains(path))
            continue;
        seen.insert(path);
        out << path;
    }
    return out;
}

void AttachList::startDrag(Qt::DropActions)
{
    const QStringList paths = drag_paths();
    if (paths.isEmpty())
        return;
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    mime->setUrls(urls);
    auto* drag = new QDrag(this);
    // The drag takes ownership of the mime data, and Qt deletes the drag object itself, so neither
    // is freed here.
    drag->setMimeData(mime);
    const QIcon icon = currentItem() ? currentItem()->icon() : QIcon();
    if (!icon.isNull()) {
        const QPixmap picture = icon.pixmap(iconSize());
        drag->setPixmap(picture);
        drag->setHotSpot(QPoint(picture.width() / 2, picture.height() / 2));
    }
    // Copy only: a receiving program copies, the document keeps its files.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

// ---- TextDialog

TextDialog::TextDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("添加文字"));
    setStyleSheet(quote_qss() + QString::fromUtf8(NOTE_QSS));
    resize(480, 320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 10);
    layout->setSpacing(10);
    m_edit = new QPlainTextEdit;
    m_edit->setObjectName(QStringLiteral("quoteNote"));
    layout->addWidget(m_edit, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    QPushButton* add = make_button(QStringLiteral("添加"), true, [this] { accept(); });
    QPushButton* cancel = make_button(QStringLiteral("取消"), false, [this] { reject(); });
    for (QPushButton* b : { add, cancel }) {
        b->setMinimumWidth(NOTE_BUTTON_MIN_W);
        buttons->addWidget(b);
    }
    add->setDefault(true);
    layout->addLayout(buttons);
    m_edit->setFocus();
}

QString TextDialog::text() const
{
    return m_edit->toPlainText();
}

// ---- AttachPanel

AttachPanel::AttachPanel(AttachList* list, AttachHost host, QObject* parent)
    : QObject(parent)
    , m_list(list)
    , m_host(std::move(host))
{
    connect(m_list, &QListWidget::itemDoubleClicked, this, &AttachPanel::_open_attachment);
    connect(m_list, &QWidget::customContextMenuRequested, this, &AttachPanel::_attach_menu);
}

QWidget* AttachPanel::dialog_parent() const
{
    return m_list->window();
}

bool AttachPanel::writable() const
{
    // A host that gives no callback allows writing.
    return !m_host.writes_allowed || m_host.writes_allowed();
}

void AttachPanel::refresh_attachments()
{
    m_list->fill(m_host.doc_dir(), m_host.doc());
}

// The last step of each successful edit. The items still hold dumps of the old entries, so without
// the refill index_of() could miss an entry that was edited.
void AttachPanel::changed()
{
    refresh_attachments();
    if (m_host.save_now)
        m_host.save_now();
}

// Tries the item's own row first, which fits as long as the document has not changed since the
// last fill. Otherwise it searches by dump: an item in row 2 whose entry has moved to the front
// gives 0. Of identical entries the first wins; an entry edited or removed since the fill gives
// -1.
int AttachPanel::index_of(const QListWidgetItem* item) const
{
    if (!item)
        return -1;
    const ordered_json* list = attachments_of(m_host.doc());
    if (!list)
        return -1;
    const std::string held = item->data(Qt::UserRole).toString().toStdString();
    const int at = m_list->row(item);
    if (at >= 0 && at < int(list->size()) && (*list)[size_t(at)].dump() == held)
        return at;
    for (size_t i = 0; i < list->size(); ++i)
        if ((*list)[i].dump() == held)
            return int(i);
    return -1;
}

int AttachPanel::add_attachments(const QStringList& paths)
{
    QStringList files;
    for (const QString& path : paths)
        if (QFileInfo(path).isFile())
            files << path;
    // The result counts attachments added, so 0 covers an empty choice, a selection of folders
    // only and a host that forbids writing.
    if (files.isEmpty() || !writable())
        return 0;
    const int added = add_files(m_host.doc_dir(), m_host.doc(), files);
    if (added > 0)
        changed();
    return added;
}

void AttachPanel::pick_attachments()
{
    // Asked before the dialog so that nobody picks files in vain; add_attachments() asks again, as
    // the answer may change while the dialog is open.
    if (!writable())
        return;
    const QStringList paths = QFileDialog::getOpenFileNames(
        dialog_parent(), QStringLiteral("添加附件（Word / 电子表格 / PDF / 图片 / 视频 / TXT… 也可以直接拖进窗口）"),
        QString(), attach_filter());
    if (!paths.isEmpty())
        add_attachments(paths);
}

void AttachPanel::add_text_attachment()
{
    if (!writable())
        return;
    TextDialog dialog(dialog_parent());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString text = dialog.text();
    // Trimming serves only this test; the text is stored with its own leading and trailing space.
    if (text.trimmed().isEmpty())
        return;
    if (add_text(m_host.doc_dir(), m_host.doc(), text))
        changed();
}

void AttachPanel::_open_attachment(QListWidgetItem* item)
{
    if (!item)
        return;
    const QString path = item->data(ATTACH_PATH_ROLE).toString();
    // The path dates from the last fill, so the file may have vanished since.
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        open_path(path);
        return;
    }
    const int index = index_of(item);
    const QuoteAttachment* entry = entry_at(m_host.doc(), index);
    // Without a path the message falls back on the file name stored in the entry; if the entry is
    // gone too, the path part stays empty.
    const QString shown_path = !path.isEmpty() || !entry ? path : member_text(*entry, "file");
    inform(dialog_parent(), QStringLiteral("附件"), u8(FILE_GONE) + shown_path);
}

void AttachPanel::_attach_menu(const QPoint& pos)
{
    QListWidgetItem* item = m_list->itemAt(pos);
    // A click on empty space belongs to the host's panel menu, with the position in viewport
    // coordinates.
    if (!item) {
        if (m_host.panel_menu)
            m_host.panel_menu(m_list->viewport(), pos);
        return;
    }
    const int index = index_of(item);
    if (index < 0)
        return;
    const QString doc_dir = m_host.doc_dir();
    QMenu menu(m_list);
    menu.addAction(QStringLiteral("打开"), this, [this, item] { _open_attachment(item); });
    menu.addAction(QStringLiteral("打开所在文件夹"), this, [doc_dir] { open_path(doc_dir); });
    menu.addSeparator();
    // The edits capture the index, not the item, because a successful edit refills the list and
    // deletes its items. Both handlers check writable() again.
    menu.addAction(QStringLiteral("改名…"), this, [this, index] { _rename_attachment(index); })->setEnabled(writable());
    menu.addAction(QStringLiteral("移入回收站"), this, [this, index] { _delete_attachment(index); })->setEnabled(writable());
    menu.exec(m_list->viewport()->mapToGlobal(pos));
}

void AttachPanel::_rename_attachment(int index)
{
    const QuoteAttachment* entry = entry_at(m_host.doc(), index);
    if (!entry || !writable())
        return;
    const QString shown = attach_shown_name(*entry);
    bool ok = false;
    const QString wanted = QInputDialog::getText(dialog_parent(), QStringLiteral("附件改名"), QStringLiteral("新名字："),
                                                 QLineEdit::Normal, shown, &ok);
    if (!ok)
        return;
    // Taken before the rename, since a success rewrites the entry it is derived from.
    const QString path = attach_path(m_host.doc_dir(), *entry);
    // Unchanged needs no message, and Failed has already been logged by rename_attachment();
    // neither refills nor saves.
    const RenameResult result = rename_attachment(m_host.doc_dir(), m_host.doc(), index, wanted);
    if (result.outcome == RenameOutcome::Missing)
        inform(dialog_parent(), QStringLiteral("附件"), u8(FILE_GONE) + path);
    else if (result.outcome == RenameOutcome::Renamed)
        changed();
}

void AttachPanel::_delete_attachment(int index)
{
    const QuoteAttachment* entry = entry_at(m_host.doc(), index);
    if (!entry || !writable())
        return;
    const QString name = member_text(*entry, "name").isEmpty() ? member_text(*entry, "file") : member_text(*entry, "name");
    if (!ask_ok_cancel(dialog_parent(), QStringLiteral("删除附件"),
                       QStringLiteral("把「%1」移进回收站？\n（能还原）").arg(name)))
        return;
    // When recycling fails, the entry and the list stay as they are and nothing is saved.
    if (remove_attachment(m_host.doc_dir(), m_host.doc(), index))
        changed();
}

// Without this test, files dragged out of the list and let go over their own window would be
// attached a second time. The source is null for drags from other programs.
bool AttachPanel::_drop_is_self(const QDropEvent* event) const
{
    const QObject* source = event->source();
    return source && (source == m_list || source == m_list->viewport());
}

bool AttachPanel::accept_drag(QDropEvent* event)
{
    if (!event->mimeData() || !event->mimeData()->hasUrls() || _drop_is_self(event))
        return false;
    // Forced to copy before accepting, so that a source offering a move does not delete its
    // originals.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

bool AttachPanel::take_drop(QDropEvent* event)
{
    if (!event->mimeData() || !event->mimeData()->hasUrls() || _drop_is_self(event))
        return false;
    add_attachments(existing_local_files(event->mimeData()));
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // True means the drop was handled, even if no file was added.
    return true;
}

} // namespace quote
