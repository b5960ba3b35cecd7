#pragma once
// The attachment panel of a quote window: one card per file the document
// lists in `attachments`, files added by drop or file dialog, typed notes
// saved as ".txt", and cards opened, renamed, recycled and dragged out (always
// as a copy: the document keeps its files).

#include "quote/quote_store.h"

#include <QDialog>
#include <QListWidget>

#include <array>
#include <functional>

class QDropEvent;
class QPlainTextEdit;

namespace quote {

inline constexpr int ATTACH_PATH_ROLE = Qt::UserRole + 1; // the card's file; the entry is in Qt::UserRole
inline constexpr int ATTACH_GRID_W = 124;
inline constexpr int ATTACH_GRID_H = 128;
inline constexpr int ATTACH_SPACING = 4;
inline constexpr const char* FILE_GONE = "这个文件不在了：\n";

struct AttachFilter {
    const char* label;
    const char* patterns;
};
inline constexpr std::array<AttachFilter, 10> ATTACH_FILTER = { {
    { "常用文件",
      "*.doc *.docx *.wps *.rtf *.xls *.xlsx *.et *.csv *.ppt *.pptx *.dps *.pdf *.txt *.log *.md *.png *.jpg "
      "*.jpeg *.bmp *.gif *.webp *.tif *.tiff *.mp4 *.mov *.avi *.wmv *.mkv *.flv *.m4v *.zip *.rar *.7z" },
    { "Word 文档", "*.doc *.docx *.wps *.rtf" },
    { "电子表格", "*.xls *.xlsx *.et *.csv" },
    { "PDF", "*.pdf" },
    { "PPT", "*.ppt *.pptx *.dps" },
    { "文本", "*.txt *.log *.md" },
    { "图片", "*.png *.jpg *.jpeg *.bmp *.gif *.webp *.tif *.tiff *.heic" },
    { "视频", "*.mp4 *.mov *.avi *.wmv *.mkv *.flv *.m4v *.ts" },
    { "压缩包", "*.zip *.rar *.7z" },
    { "所有文件", "*.*" },
} };
// The file dialog's filter text: "label (patterns)" joined by ";;".
QString attach_filter();

// An entry's `name`, else its file's own name.
QString attach_shown_name(const QuoteAttachment& entry);
// Shown name, size and the time it was added, one per line.
QString attach_tooltip(const QuoteAttachment& entry);

// ---- operations on the document folder
//
// The document changes in memory only; the caller rebuilds the cards and saves.

enum class RenameOutcome {
    Unchanged, // no entry there, or the new name is empty or the shown one
    Missing, // the file is not there (or its name fails the safe path rule)
    Failed, // the rename itself failed (logged)
    Renamed,
};
struct RenameResult {
    RenameOutcome outcome;
    QString name; // the final file name when renamed
};
// Renames the file of attachment `index` to the cleaned name (the current
// extension added when it has none; a taken name gets "_1", "_2" …). Every
// entry naming that file follows it.
RenameResult rename_attachment(const QString& doc_dir, QuoteDocument& doc, int index, const QString& wanted);
// Moves the file of attachment `index` to the recycle bin when it is there and
// drops every entry naming it; false (nothing changed) when it could not be
// recycled.
bool remove_attachment(const QString& doc_dir, QuoteDocument& doc, int index);

// ---- the cards

class AttachList : public QListWidget {
    Q_OBJECT

public:
    explicit AttachList(QWidget* parent = nullptr);

    // Setting the movement mode resets the drag settings: call again after it.
    void enable_drag_out();
    // One card per entry of the document's `attachments`, in list order.
    void fill(const QString& doc_dir, const QuoteDocument& doc);
    // The files of the selected cards in list order, each once and only those
    // that exist; with nothing selected, the current card's.
    QStringList drag_paths() const;
    // Runs the drag with the copy action only.
    void startDrag(Qt::DropActions supported) override;
};

// The typed-note dialog of "添加文字".
class TextDialog : public QDialog {
    Q_OBJECT

public:
    explicit TextDialog(QWidget* parent);
    QString text() const; // as typed
    QPlainTextEdit* editor() const { return m_edit; }

private:
    QPlainTextEdit* m_edit = nullptr;
};

// What the panel needs of its quote window.
struct AttachHost {
    std::function<QString()> doc_dir; // current across folder renames
    std::function<QuoteDocument&()> doc;
    std::function<bool()> save_now;
    std::function<void(QWidget* widget, const QPoint& pos)> panel_menu;
    std::function<bool()> writes_allowed; // false: cards open, nothing changes
};

// The panel's actions over its card list.
class AttachPanel : public QObject {
    Q_OBJECT

public:
    AttachPanel(AttachList* list, AttachHost host, QObject* parent);

    AttachList* list() const { return m_list; }

    void refresh_attachments();
    int add_attachments(const QStringList& paths);
    void pick_attachments();
    void add_text_attachment();

    // Drops on the window: URLs from anywhere but the own card list, always
    // taken as a copy. True when the event was handled here.
    bool accept_drag(QDropEvent* event);
    bool take_drop(QDropEvent* event);

private:
    void _open_attachment(QListWidgetItem* item);
    void _attach_menu(const QPoint& pos);
    void _rename_attachment(int index);
    void _delete_attachment(int index);
    bool _drop_is_self(const QDropEvent* event) const;
    QWidget* dialog_parent() const;
    bool writable() const;
    int index_of(const QListWidgetItem* item) const;
    void changed();

    AttachList* m_list;
    AttachHost m_host;
};

} // namespace quote
