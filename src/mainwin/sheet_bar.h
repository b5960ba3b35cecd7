#pragma once
// The strip of sheet tabs between the toolbar and the records table: tabs that
// switch, reorder and rename sheets, keep a width per sheet by dragging their
// right edge and take rows dropped from the table; the "所有页面" button with its
// scrolling list. The strip only shows and reports; the main window changes the
// ledger.

#include "storage/auth.h"
#include "storage/sheets.h"

#include <QTabBar>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QListWidget;
class QPushButton;

namespace mainwin {

inline constexpr const char* TAB_WIDTH_KEY = "标签宽/";
inline constexpr int TAB_MIN_WIDTH = 40;
inline constexpr int TAB_MAX_WIDTH = 600;
inline constexpr int TAB_EDGE_GRAB = 4;

// The tooltip of a menu item that the login's permissions do not allow.
inline constexpr const char* NO_PERM_TIP = "这条权限没开通（由主账号在设置里勾选）";

// The name of a sheet in a list, empty when the list does not hold it.
QString sheet_name_in(const std::vector<storage::SheetRow>& sheets, qint64 id);

// Where a popup of this size goes under a button (global rectangle), or above
// it when it would pass the bottom of the available area. The height is cut to
// the area's height − 60 first. Global coordinates; right and bottom edges are
// x + width and y + height.
QRect popup_rect_at_button(const QRect& button, const QSize& size, const QRect& area);
// The same at the pointer (the main window's sheet picker): at the pointer's y,
// or as low as it fits when it would pass the bottom.
QRect popup_rect_at_pointer(const QPoint& pointer, const QSize& size, const QRect& area);

// A popup list of sheets (a click outside closes it); a pick by click, Enter or
// double-click closes it, then reports the item's position, counted from 0.
// Where it opens is the caller's: show_at_button, or show_in with
// popup_rect_at_pointer for the sheet picker of the row menu.
class PageListPopup : public QWidget {
    Q_OBJECT
public:
    static constexpr int VISIBLE_ROWS = 30;
    static constexpr int MIN_WIDTH = 240;
    static constexpr int MAX_WIDTH = 520;

    PageListPopup(QWidget* parent, std::function<void(int)> on_pick);

    // (name, record count) in order; current_row −1 for none. Resizes the popup.
    void set_sheets(const std::vector<std::pair<QString, qint64>>& sheets, int current_row);
    // Shows the popup with this geometry (from one of the placement helpers).
    void show_in(const QRect& rect);
    // Under or above the button, within the available area of its screen.
    void show_at_button(const QWidget* button);

    QListWidget* list() const { return _list; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _pick(int row);

    std::function<void(int)> _on_pick;
    QListWidget* _list;
};

class SheetTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit SheetTabBar(QWidget* parent = nullptr);

    // Takes the ids in tab order and reads their stored widths, then lays out.
    void set_ids(const std::vector<qint64>& ids);
    // A new order of the same ids (after a tab move); reads nothing, lays out nothing.
    void sync_ids(const std::vector<qint64>& ids);
    void set_movable_allowed(bool ok);

    std::optional<qint64> id_at(int index) const;
    std::optional<int> tab_width_of(int index) const;
    // The tab whose right edge is under the point, if any.
    std::optional<int> edge_at(const QPoint& pos) const;
    bool edge_drag_active() const { return _resize.has_value(); }

signals:
    void rows_dropped(const std::vector<int>& rows, int index);

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Resize {
        int index;
        qint64 id;
        int press_x;
        int start_width;
    };

    void _relayout();
    void _set_hover(bool on);

    std::vector<qint64> _ids;
    std::map<qint64, int> _widths;
    std::optional<Resize> _resize;
    bool _movable_ok = false;
    bool _hover_edge = false;
};

class SheetBar : public QWidget {
    Q_OBJECT
public:
    explicit SheetBar(QWidget* parent = nullptr);

    // The login identity; nullptr allows everything.
    void apply_permissions(const storage::Session* session);
    // Rebuilds the tabs without sending a switch or a move.
    void set_sheets(const std::vector<storage::SheetRow>& sheets, std::optional<qint64> keep_id);

    std::optional<qint64> id_at(int index) const;
    int index_of(qint64 id) const;
    std::vector<qint64> sheet_ids() const { return _ids; }
    // The current sheet's record count changed.
    void set_current_count(qint64 count);

    SheetTabBar* tab_bar() const { return tabs; }
    QPushButton* all_pages_button() const { return _btn_all; }
    // The all-sheets popup, nullptr until first opened.
    PageListPopup* all_pages_popup() const { return _popup; }

signals:
    void sheet_switched(qint64 id);
    void sheet_moved();
    void sheet_add();
    void sheet_remove(qint64 id);
    void sheet_rename(qint64 id);
    void rows_to_sheet(const std::vector<int>& rows, qint64 id);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool _can(const char* perm) const;
    QString _name_at(int index) const;
    void _on_current_changed(int index);
    void _on_tab_moved(int from, int to);
    void _on_double_click(int index);
    void _on_rows_dropped(const std::vector<int>& rows, int index);
    void _show_all_pages();
    void _show_menu(const QPoint& tab_pos, const QPoint& global_pos);

    std::vector<qint64> _ids;
    std::map<qint64, qint64> _counts;
    std::optional<qint64> _current_id; // the sheet last reported or set
    std::optional<storage::Session> session;
    SheetTabBar* tabs;
    QPushButton* _btn_all;
    PageListPopup* _popup = nullptr;
};

} // namespace mainwin
