#pragma once
// The records' attachment windows and file drops, as the table reaches them:
// the registry of open windows, the icon list of a record's files and notes,
// the operations of the records model that upload, store and count entries,
// and the file-type icons.

#include "mainwin/records_model.h"
#include "mainwin/settings.h"
#include "mainwin/window_context.h"
#include "storage/attach.h"
#include "storage/store.h"

#include <QIcon>
#include <QImage>
#include <QListWidget>
#include <QPointer>
#include <QSize>
#include <QStringList>

#include <QSet>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QTimer;

namespace mainwin {

class TextDialog;

inline constexpr int NAME_MAX_LEN = 12;
inline constexpr QSize ATTACH_ICON { 120, 88 };
inline constexpr QSize ATTACH_CELL { 172, 158 };
inline constexpr int KIND_ROLE = Qt::UserRole + 1;
inline constexpr int VALUE_ROLE = Qt::UserRole + 2;
inline constexpr int INDEX_ROLE = Qt::UserRole + 3;

inline constexpr const char* NO_FILES_TITLE = "未添加文件";
inline constexpr const char* NO_FILES_TEXT = "拖入的文件类型不支持。\n可用：图片 / PDF / Word / 电子表格 / TXT / PPT / 视频";

// The desktop's icon for the file's type, cached by lower-cased extension.
QIcon file_icon(const QString& path);
// That icon at inner × inner logical pixels, centred on a transparent box.
QIcon file_icon_padded(const QString& path, int box_width = 120, int box_height = 90, int inner = 64);
// The file name without its extension, cut to limit characters plus "…".
QString display_name(const QString& path, int limit = NAME_MAX_LEN);

// What the registry needs of an open attachment window.
class AttachmentView {
public:
    virtual void reload_entries(const storage::AttachmentList& entries) = 0;
    virtual void close_view() = 0;

protected:
    ~AttachmentView() = default;
};

// The open attachment windows of the records shown, at most one per record.
// A window takes the list the model announces for its record and is forgotten
// when it is destroyed or its record's row goes.
class AttachmentWindows : public QObject {
    Q_OBJECT
public:
    explicit AttachmentWindows(RecordModel& model, QObject* parent = nullptr);

    void register_view(qint64 record_id, QObject* window, AttachmentView* view);
    AttachmentView* view_of(qint64 record_id) const;
    void close_views(const std::vector<qint64>& record_ids);

private:
    struct Slot {
        QPointer<QObject> window;
        AttachmentView* view = nullptr;
    };
    std::map<qint64, Slot> m_slots;
};

// Opens or raises the attachment window of the row's record, a child of the
// context's parent; nothing for a row outside the records.
void open_attachment_dialog(const WindowContext& context, int row);
// Copies files into a record's folder and appends them to its list, as a drop
// on its row does; files inside the record's own folder are left out and an
// open window of the record is told through the model's entries_changed.
// The number of entries added.
int add_files(RecordModel& model, int row, const QStringList& paths);
// Stores the list as the record's attachment value; false when the record is
// gone or the store failed (reported). Its open window made the change and is
// not told.
bool save_entries(RecordModel& model, qint64 record_id, const storage::AttachmentList& entries);
// The number of entries of a record's attachment list.
int attachment_count(const storage::AttachmentList& entries);

// The icon list of the attachment window: drops of local files come out as
// urls_dropped; F2 asks rename_cb; dragging out offers the entries' files.
class ImageListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit ImageListWidget(QWidget* parent = nullptr);

    std::function<void(QListWidgetItem*)> rename_cb;
    std::function<QString(const QString&)> path_of;

signals:
    void urls_dropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void startDrag(Qt::DropActions supported) override;
};

class AttachmentDialog : public RememberSizeDialog, public AttachmentView {
    Q_OBJECT
public:
    using OnChange = std::function<void(qint64, const storage::AttachmentList&)>;

    AttachmentDialog(qint64 row_id, const storage::AttachmentList& entries, QWidget* parent, OnChange on_change,
                     std::shared_ptr<storage::DataStore> store);
    ~AttachmentDialog() override;

    QString size_key() const override { return QStringLiteral("AttachmentDialog"); }
    qint64 row_id() const { return m_row_id; }
    const storage::AttachmentList& entries() const { return m_entries; }
    ImageListWidget* list() const { return m_list; }
    // Whether pictures of the list are still being decoded.
    bool previews_pending() const { return !m_waiting.empty(); }

    // The record's own folder, for leaving out files dragged back in; none
    // while the record has no folder.
    std::function<std::optional<QString>()> own_dir;

    void reload_entries(const storage::AttachmentList& entries) override;
    void close_view() override { close(); }

    // The steps behind the window's gestures.
    void import_files(const QStringList& paths);
    void add_note();
    void remove_selected();
    void rename_item(QListWidgetItem* item);
    // The reason an item cannot be renamed, or "" when it can.
    QString rename_guard(const QListWidgetItem* item) const;
    void do_rename(const storage::AttachmentEntry& entry, const QString& text);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void fetch();
    void rebuild();
    QListWidgetItem* make_item(const storage::AttachmentEntry& entry, int index);
    // Pictures are decoded off the GUI thread, so a window of hundreds of
    // photos shows at once and fills in its thumbnails as they come.
    void decode_later(const QString& key, const QString& path);
    void collect_decoded();
    void show_decoded(const QString& key);
    void persist();
    void on_double_click(QListWidgetItem* item);
    void on_menu(const QPoint& pos);
    void edit_note(int index);
    void finish_note_edit(quint64 entry_id, const QString& text);
    void take_entries(const storage::AttachmentList& entries);
    void append_entry(const storage::AttachmentEntry& entry);
    int index_of_id(quint64 entry_id) const;
    // Shows the purpose's open text window or makes one.
    TextDialog* text_window(const QString& purpose, const std::function<TextDialog*()>& make);

    qint64 m_row_id;
    storage::AttachmentList m_entries;
    // One serial per entry, beside m_entries: a note's edit window finds its
    // entry by it, and finds nothing once the list was replaced.
    std::vector<quint64> m_ids;
    quint64 m_next_id = 0;
    OnChange m_on_change;
    std::shared_ptr<storage::DataStore> m_store;
    ImageListWidget* m_list = nullptr;
    QLabel* m_saved = nullptr;
    std::map<QString, QPointer<TextDialog>> m_text_windows;
    // Items waiting for their picture, by thumbnail key; the keys being decoded.
    std::map<QString, std::vector<int>> m_waiting;
    QSet<QString> m_decoding;
    // Filled by the decoding threads, emptied by the GUI thread.
    struct Decoded {
        std::mutex mutex;
        std::vector<std::pair<QString, QImage>> images;
        std::atomic_bool open { true };
    };
    std::shared_ptr<Decoded> m_decoded = std::make_shared<Decoded>();
    QTimer* m_collect = nullptr;
};

} // namespace mainwin
