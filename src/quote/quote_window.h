#pragma once
// The window of one quote document: its header, its offers table and its
// attachments over the document, which saves itself 800 ms after the last
// change (doc_saver.h). The parts each have a class of their own: the
// toolbar (quote_bar.h), the offers table (offers_table.h), the attachment
// panel (attach_panel.h), the row images (row_images.h), the calculator
// (calc_bridge.h) and the hold-Alt view (alt_view.h); the window puts them
// together and hands out none of them (they carry object names, quoteModel,
// quoteTable, ..., and are found with findChild).
//
// The window registry and opening documents live in quote_sheet.h; the
// factory that makes this window for them is doc_window_factory.cpp.

#include "quote/doc_saver.h"
#include "quote/doc_windows.h"
#include "quote/quote_bar.h"

#include <memory>

class QMenu;

namespace quote {

inline constexpr int WINDOW_W = 1180;
inline constexpr int WINDOW_H = 700;
inline constexpr int WINDOW_MIN_W = 550;
inline constexpr int WINDOW_MIN_H = 360;

class QuoteWindow : public DocWindow {
    Q_OBJECT
public:
    // Builds the window on a document folder; not shown yet. `owner` (the
    // main window, or none) hosts the calculator and the report.
    explicit QuoteWindow(const QString& doc_dir, QWidget* owner = nullptr);
    ~QuoteWindow() override;

    QString doc_path() const override;
    void set_last_link_name(const QString& name) override;
    void mark_discarded() override;
    QString last_link_name() const;
    // A document none of whose files could be read opens read-only.
    bool read_only() const;

    // True when the document reached the disk.
    bool save_now();
    void add_line();
    // Asks first; the last row stays.
    void delete_row(int row);
    // The row menu for the row and view column under the pointer; none outside the rows.
    QMenu* build_row_menu(int row, int column, QWidget* parent);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Files dropped anywhere on the window become attachments.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class Parts;
    std::unique_ptr<Parts> d;
};

} // namespace quote
