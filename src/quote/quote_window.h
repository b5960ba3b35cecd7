#pragma once
// The window of one quote document: it loads the document, lets the user
// edit its header, its offers table and its attachments, and saves itself
// 800 ms after the last change, renaming the document folder after the header
// and bringing the desktop launcher in line. Also the document picker.
//
// The window registry and opening documents live in quote_sheet.h; the
// factory that makes this window for them is doc_window_factory.cpp.

#include "quote/doc_windows.h"
#include "quote/quote_store.h"

#include <QDialog>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <array>

class QCheckBox;
class QFrame;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QSplitter;

namespace quote {

class AltWatch;
class AttachList;
class AttachPanel;
class CalcBridge;
class HeaderStrip;
class QuoteModel;
class QuoteView;
class RowImages;

inline constexpr int AUTOSAVE_MS = 800;
inline constexpr int SAVED_FLASH_MS = 1600;
inline constexpr int WINDOW_W = 1180;
inline constexpr int WINDOW_H = 700;
inline constexpr int WINDOW_MIN_W = 550;
inline constexpr int WINDOW_MIN_H = 360;

// What the hold-Alt view can hide, in the order of the toolbar's ticks.
inline constexpr std::array<const char*, 1> PRIVACY_HEAD = { HEADER_FIELDS[1] };
inline constexpr std::array<const char*, 4> PRIVACY_COLS = { COL_KEYS[0], COL_KEYS[8], COL_KEYS[3], COL_KEYS[6] };

// Its parts carry object names (quoteModel, quoteTable, ...) and are found
// with findChild; the window hands out none of them.
class QuoteWindow : public DocWindow {
    Q_OBJECT
public:
    // Builds the window on a document folder; not shown yet. `owner` (the
    // main window, or none) hosts the calculator and the report.
    explicit QuoteWindow(const QString& doc_dir, QWidget* owner = nullptr);
    ~QuoteWindow() override;

    QString doc_path() const override { return m_doc_path; }
    void set_last_link_name(const QString& name) override { m_last_link_name = name; }
    void mark_discarded() override;

    QString last_link_name() const { return m_last_link_name; }
    bool discarded() const { return m_discarded; }
    // A document none of whose files could be read opens read-only.
    bool read_only() const { return m_read_only; }
    bool writes_allowed() const { return !m_discarded && !m_read_only; }

    void mark_dirty();
    // True when the document reached the disk.
    bool save_now();
    void add_line();
    void delete_row(int row);
    void open_report();
    void open_other_doc();
    void update_title();

    // The menus, built for the row and view column under the pointer (none
    // outside the rows) and for the toolbar and attachment panel.
    QMenu* build_row_menu(int row, int column, QWidget* parent);
    QMenu* build_panel_menu(QWidget* parent);

    // Attachments: the panel's cards, buttons, window drops.
    void refresh_attachments();
    int add_attachments(const QStringList& paths);
    void pick_attachments();
    void add_text_attachment();

    // Row images: the thumbnail preview and the per-row image dialog.
    int add_sheet_images(int row);
    void manage_sheet(int row);

    // While Alt is held the ticked parts are hidden.
    bool alt_hidden() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void build();
    void commit_editor();
    QFrame* build_toolbar();
    QWidget* build_table();
    QFrame* build_attach_panel();
    void apply_ui_state();
    void write_ui_state();
    // Renames the folder after the header; true when it moved.
    bool rename_folder();
    void bring_link_in_line(bool renamed, const QString& old_path);
    void on_autosave();
    void hold_autosave(bool held);
    void tell_save_failed();
    void show_read_only_notice();
    void add_notice(const QString& text);
    void take_privacy_ticks();
    void _row_menu(const QPoint& global_pos, int row, int column);
    void _panel_menu(QWidget* widget, const QPoint& pos);
    void _images_to_row(int row, const QStringList& paths);
    void _show_sheet_preview(int row, int image);
    void _hide_sheet_preview();
    void _close_sheet_dialog();
    void _on_privacy_toggled();
    void _unhook_alt();
    void _apply_privacy();

    QString m_doc_path;
    QuoteDocument m_doc;
    QPointer<QWidget> m_owner;
    bool m_loading = true;
    bool m_discarded = false;
    bool m_read_only = false;
    bool m_closed = false;
    QString m_last_link_name;
    QTimer m_autosave;
    QTimer m_flash;
    bool m_autosave_held = false;
    bool m_autosave_waiting = false;
    bool m_told_save_failed = false;

    QuoteModel* m_model = nullptr;
    QuoteView* m_view = nullptr;
    HeaderStrip* m_header = nullptr;
    CalcBridge* m_calc = nullptr;
    QLabel* m_saved = nullptr;
    // Where the document came from when that is not its main file, and what
    // its saves kept aside: said for as long as the window is open.
    QLabel* m_notice = nullptr;
    QPushButton* m_add_button = nullptr;
    QMap<QString, QCheckBox*> m_ticks;
    QSplitter* m_splitter = nullptr;
    QFrame* m_bar = nullptr;
    QFrame* m_attach_panel = nullptr;
    AttachList* m_attach_list = nullptr;
    AttachPanel* m_attach = nullptr;
    RowImages* m_images = nullptr;
    AltWatch* m_alt = nullptr;
    QSet<QString> m_privacy_cols;
    QSet<QString> m_privacy_head;
};

// The list of documents to open another one from.
class DocPickerDialog : public QDialog {
    Q_OBJECT
public:
    DocPickerDialog(QWidget* parent, const QString& current_doc_dir);
    // The folder name of the selected entry; empty when none is selected.
    QString picked() const;

private:
    QListWidget* m_list = nullptr;
};

} // namespace quote
