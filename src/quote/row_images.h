#pragma once
// Row images of a quote window: the large preview that follows the pointer
// over a row's thumbnails (a right click offers to copy the picture for chat
// programs), the per-row image dialog, and pictures added to a row by a drop
// or a file dialog.

#include "quote/quote_store.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace quote {

class QuoteModel;
class QuoteView;

inline constexpr int PREVIEW_MAX_W = 760;
inline constexpr int PREVIEW_MAX_H = 560;
inline constexpr int PREVIEW_GAP_X = 2;
inline constexpr int PREVIEW_GAP_Y = 2;
inline constexpr int PREVIEW_MARGIN = 8; // kept inside the screen's available area
inline constexpr int PREVIEW_KEEP = 24; // the pointer may stray this far from the preview
inline constexpr int PREVIEW_CELL_KEEP = 3; // … or from the hovered cell
inline constexpr int PREVIEW_POLL = 60;
inline constexpr int COPY_NOTE_MS = 1500;
inline constexpr const char* IMAGE_FILTER = "图片 (*.png *.jpg *.jpeg *.bmp *.gif *.webp)";
inline constexpr const char* COPY_HINT = "（右键复制）";
inline constexpr const char* C_COPY_HINT = "#8a94a6";
inline constexpr int SHEET_ICON_W = 160;
inline constexpr int SHEET_ICON_H = 120;
inline constexpr int SHEET_GRID_W = 180;
inline constexpr int SHEET_GRID_H = 160;

// The preview's top-left corner for the pointer and the preview's size within
// the available area: beside the pointer, flipped at the edges, 8 pixels
// inside the area, and never under the pointer.
QPoint preview_place(const QPoint& pointer, const QSize& size, const QRect& area);

// The picture of one row image beside the pointer, with its caption line.
class SheetPreview : public QWidget {
    Q_OBJECT

public:
    explicit SheetPreview(QWidget* owner);

    // Shows the picture at `path`, image `pos` of the row's images; false
    // when it cannot be read.
    bool show_image(const QString& path, const std::vector<const QuoteAttachment*>& shots, int pos);

    QString path() const { return m_path; }
    QString caption() const { return m_caption; }
    QLabel* picture() const { return m_picture; }
    QLabel* caption_line() const { return m_caption_line; }
    QPushButton* copy_button() const { return m_copy; }

    // The copy button: the picture goes to the clipboard as a picture.
    void copy_picture();

signals:
    // A left press: the preview must go, so it never keeps rows from a click.
    void dismissed();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void set_caption_line(const QString& text, const char* colour);
    void show_copy_button(const QPoint& at);

    QLabel* m_picture = nullptr;
    QLabel* m_caption_line = nullptr;
    QPushButton* m_copy = nullptr;
    QTimer m_note_timer;
    QString m_path;
    QString m_caption;
};

class SheetDialog;

// What the row-image parts need of their quote window.
struct SheetHost {
    QWidget* window = nullptr;
    QuoteModel* model = nullptr;
    QuoteView* view = nullptr;
    std::function<bool()> save_now;
    std::function<bool()> writes_allowed; // false: images show, nothing changes
};

// The row images of one quote window: its single preview with the 60 ms
// watchdog, its single image dialog, and adding and removing images.
class RowImages : public QObject {
    Q_OBJECT

public:
    RowImages(const SheetHost& host, QObject* parent);
    ~RowImages() override;

    int add_sheet_images(int row); // asks for files
    void manage_sheet(int row);
    int _images_to_row(int row, const QStringList& paths);

    void _show_sheet_preview(int row, int pos);
    void _hide_sheet_preview();
    void close_dialog();

    SheetPreview* preview() const { return m_preview; }
    SheetDialog* dialog() const { return m_dialog; }
    std::optional<std::pair<int, int>> preview_key() const { return m_preview_key; }
    bool watching() const { return m_preview_timer.isActive(); }

    QuoteModel* model() const { return m_host.model; }
    // Copies pictures into the row; when any came in the preview goes, the
    // document is saved and the row selected.
    int add_to_row(int row, const QStringList& paths);
    // Recycles the image's file (when it is there) and drops every entry of
    // the row naming that file; false when the file could not be recycled.
    bool remove_image(int row, const QString& file);
    bool writable() const;

private:
    void select_row(int row);
    void _place_sheet_preview(SheetPreview* preview);
    void _poll_sheet_preview();

    SheetHost m_host;
    QPointer<SheetPreview> m_preview;
    std::optional<std::pair<int, int>> m_preview_key;
    QTimer m_preview_timer;
    QPointer<SheetDialog> m_dialog;
};

// The images of one row, to open, add to or recycle. It follows its row by
// the row's id through moves and deletions and closes when the row is gone.
class SheetDialog : public QDialog {
    Q_OBJECT

public:
    SheetDialog(RowImages* images, QWidget* window, int row);

    void set_row(int row);
    void refresh();
    int row() const; // the row's number now; -1 when it is gone
    QString row_id() const { return m_row_id; }

    QLabel* title_label() const { return m_title; }
    QListWidget* list() const { return m_list; }
    QPushButton* add_button() const { return m_add; }

    void open_item(QListWidgetItem* item);
    void add_images(); // asks for files

private:
    void follow_row();
    void item_menu(const QPoint& pos);
    void remove_entry(const QString& file, const QString& name);

    QPointer<RowImages> m_images;
    QString m_row_id;
    int m_row = 0;
    QLabel* m_title = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton* m_add = nullptr;
};

} // namespace quote
