#pragma once
// The one main window of a login: toolbar, sheet tabs, records table, pager.
// It wires the records model and the table view, gates actions by the login's
// permissions, shows store failures and turns read-only while a sub-account's
// master cannot be reached.

#include "mainwin/records_model.h"
#include "mainwin/records_view.h"
#include "mainwin/settings.h"
#include "storage/auth.h"
#include "storage/database.h"
#include "storage/store.h"

#include <QIcon>
#include <QMainWindow>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;

namespace mainwin {

class PageListPopup;
class SheetBar;
class TextDialog;

inline constexpr std::array<int, 6> PAGE_SIZES = { 20, 30, 50, 100, 200, 500 };
inline constexpr int PAGE_SIZE_DEFAULT = 50;
inline constexpr int PAGE_SIZE_MIN = 5;
inline constexpr int PAGE_SIZE_MAX = 2000;
inline constexpr const char* PAGE_SIZE_KEY = "分页/每页条数";
inline constexpr const char* PAGE_NO_KEY = "分页/页码/";
inline constexpr const char* CURRENT_SHEET_KEY = "偏好/当前页面";
inline constexpr const char* TRAY_HINT_KEY = "偏好/托盘提示过";

// What the window reaches outside its subsystem when the program ends, and
// whether the desktop offers a tray. Process-wide; tests put recorders here.
struct ShellHooks {
    std::function<bool()> tray_available;
    std::function<void()> close_calculator;
    std::function<void()> close_quotes;
    std::function<void()> stop_lan;
};
ShellHooks& shell_hooks();
// Puts the real steps back.
void reset_shell_hooks();

class MainWindow : public RememberSizeMixin<QMainWindow> {
    Q_OBJECT
public:
    static constexpr int MOVE_ASK_MAX = 8;

    MainWindow(std::shared_ptr<storage::DataStore> store, const storage::Session& session, QWidget* parent = nullptr);
    ~MainWindow() override;

    QString size_key() const override { return QStringLiteral("MainWindow"); }

    // ---- shell
    bool _can(const char* perm) const;
    void apply_permissions();

    // Runs one store call; a StoreError goes to _on_store_error and yields nothing.
    template <class F>
    auto _store_call(F&& call) -> RecordModel::StoreResult<std::invoke_result_t<F, storage::DataStore&>>
    {
        using R = std::invoke_result_t<F, storage::DataStore&>;
        try {
            if constexpr (std::is_void_v<R>) {
                call(*store);
                return RecordModel::StoreDone {};
            } else {
                return call(*store);
            }
        } catch (const storage::StoreError& error) {
            _on_store_error(error);
            return RecordModel::_STORE_FAILED;
        }
    }
    void _on_store_error(const storage::StoreError& error);
    void _go_offline(const storage::StoreError& error);
    void _set_writable(bool ok);
    bool is_offline() const { return _offline; }

    // Shown normally, raised and activated (the tray and the wake channel use it).
    void _show_from_tray();
    void _quit_app();
    void _on_quit();
    void _on_refresh();
    void _refresh_sheet_count();
    void _on_add();
    void _on_profit();
    void _open_search();
    void _open_settings();
    void _jump_to_record(qint64 record_id, std::optional<qint64> sheet);
    void _on_ledger_reloaded();
    void _add_desktop_quote();
    void _on_quote_dropped(const QStringList& paths);
    void _on_calc_double_clicked(int row, int view_column, int line);

    int _num_width() const;
    int _col_width(int index, int default_width) const;
    void _save_col_width(int section, int old_width, int new_width);
    void _num_head();
    void _make_tray();
    void _tray_hint();

    // ---- paging
    int _page_count() const;
    int _load_page_size() const;
    int _load_page(std::optional<qint64> sheet) const;
    void _save_page();
    void _apply_paging();
    void _sync_pager();
    void _goto_page(int page);
    void _page_step(int delta);
    void _on_page_size();
    void _show_row(int row);
    // A record typed into the blank row of a full last page starts a page of
    // its own; that page is shown so the record stays in view.
    void _on_rows_inserted(const QModelIndex& parent, int first, int last);

    // ---- sheets
    std::optional<std::vector<storage::SheetRow>> _fetch_sheets();
    std::optional<qint64> _startup_sheet_id();
    void _reload_sheets();
    QString _sheet_name(qint64 id) const;
    void _goto_sheet(qint64 id);
    void _on_sheet_switched(qint64 id);
    void _on_sheet_add();
    QString _next_sheet_name() const;
    void _on_sheet_rename(qint64 id);
    void _do_sheet_rename(const QString& text);
    void _on_sheet_remove(qint64 id);
    void _on_sheet_moved();

    // ---- rows
    void _on_cell_clicked(const QModelIndex& index);
    void _on_double_click(const QModelIndex& index);
    void _on_header_clicked(int section);
    void _on_rows_reordered(const std::vector<int>& rows, int target);
    bool _copy_rows();
    // The selected rows, else the current cell's row when it is a visible record.
    std::vector<int> _rows_to_act_on() const;
    std::vector<int> _menu_rows(int row);
    std::vector<CellRef> _menu_cells(int row, int view_column);
    static QIcon _color_icon(const QString& hex);
    // The context menu for a point of the table's viewport, or nullptr where none opens.
    std::unique_ptr<QMenu> _table_menu(const QPoint& pos);
    void _on_table_menu(const QPoint& pos);
    void _add_row_color_menu(QMenu* menu, const std::vector<int>& rows, const QString& batch);
    void _add_cell_color_menu(QMenu* menu, const std::vector<CellRef>& cells);
    void _set_rows_color(const std::vector<int>& rows, const std::optional<QString>& color);
    void _set_cell_colors(const std::vector<CellRef>& cells, const std::optional<QString>& color);
    void _merge_rows(const std::vector<int>& rows);
    void _delete_rows(const std::vector<int>& rows);
    void _on_delete();
    void _on_rows_to_sheet(const std::vector<int>& rows, qint64 sheet);
    void _open_move_picker(const std::vector<int>& rows);
    void _do_move_pick(int position);
    QString _row_brief(int row) const;
    QString _move_info_text(const std::vector<int>& rows, qint64 sheet) const;
    void _move_rows_to_sheet(const std::vector<int>& rows, qint64 sheet);
    void _on_files_dropped(int row, const QStringList& files);

    // ---- order lines
    void _add_line_color_menu(QMenu* menu, int row, int col, int line_no);
    void _add_band_color_menu(QMenu* menu, const std::vector<BandCell>& cells);
    void _set_band_colors(const std::vector<BandCell>& cells, const std::optional<QString>& color);
    void _add_line_menu(QMenu* menu, int row, std::optional<int> line_no, int count);
    void _on_add_line(int row, std::optional<int> at);
    void _on_delete_line(int row, int line_no);
    QString _line_brief(int row, int line_no) const;

    std::shared_ptr<storage::DataStore> store;
    storage::Session session;
    RecordModel* model = nullptr;
    AttachTableView* table = nullptr;
    SheetBar* sheet_bar = nullptr;
    QPushButton* btn_add = nullptr;
    QPushButton* btn_refresh = nullptr;
    QPushButton* btn_profit = nullptr;
    QPushButton* btn_search = nullptr;
    QPushButton* btn_quote = nullptr;
    QPushButton* btn_settings = nullptr;
    QPushButton* btn_quit = nullptr;
    QComboBox* size_box = nullptr;
    QPushButton* btn_prev = nullptr;
    QPushButton* btn_next = nullptr;
    QLabel* page_label = nullptr;

    std::optional<qint64> sheet_id;
    std::vector<storage::SheetRow> sheets;
    int page_size = PAGE_SIZE_DEFAULT;
    int page = 0;

    QSystemTrayIcon* _tray = nullptr;
    QPointer<QWidget> _profit_dlg;
    QPointer<QWidget> _search_dlg;
    QPointer<QWidget> _settings_dlg;
    PageListPopup* _move_popup = nullptr;
    std::vector<int> _move_rows;
    std::vector<storage::SheetRow> _move_targets;
    TextDialog* _rename_dlg = nullptr;
    std::optional<qint64> _rename_sid;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _build_toolbar(QWidget* host);
    QWidget* _build_pager();
    void _show_companion(QPointer<QWidget>& slot, QWidget* (*make)(MainWindow&));
    // Hands an open cell editor's text to the model before the table changes under it.
    void _commit_editor();
    void _final_close();

    QAbstractItemView::EditTriggers _edit_triggers;
    bool _offline = false;
    bool _quitting = false;
};

} // namespace mainwin
