#pragma once
// The one main window of a login: toolbar, sheet tabs, records table, pager.
// It wires the records model, the table view and the row commands, gates
// actions by the login's permissions, shows store failures and turns
// read-only while a sub-account's master cannot be reached. Windows opened
// from it get its WindowContext, never the window itself.

#include "mainwin/settings.h"
#include "mainwin/store_calls.h"
#include "mainwin/window_context.h"
#include "storage/auth.h"
#include "storage/columns.h"
#include "storage/sheets.h"
#include "storage/store_error.h"

#include <QAbstractItemView>
#include <QMainWindow>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QSystemTrayIcon;

namespace mainwin {

class AttachTableView;
class CalcLink;
struct CalcSeed;
class RecordModel;
class RowCommands;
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
inline constexpr const char* NUM_WIDTH_KEY = "列宽/序号";
inline constexpr const char* COL_WIDTH_KEY = "列宽/";

// The key of a column's stored width; `column` indexes COLUMNS.
QString col_width_key(int column);

// What the window reaches outside its subsystem when the program ends, and
// whether the desktop offers a tray. Process-wide; tests put recorders here.
struct ShellHooks {
    std::function<bool()> tray_available;
    std::function<void()> close_quotes;
    std::function<void()> stop_lan;
};
ShellHooks& shell_hooks();
// Puts the real steps back.
void reset_shell_hooks();

class MainWindow : public RememberSizeMixin<QMainWindow> {
    Q_OBJECT
public:
    MainWindow(std::shared_ptr<storage::DataStore> store, const storage::Session& session, QWidget* parent = nullptr);
    ~MainWindow() override;

    QString size_key() const override { return QStringLiteral("MainWindow"); }

    // What every window opened from this one works with.
    const WindowContext& context() const { return m_context; }
    // Read-only since a store call found the master gone; a refresh that gets
    // the sheets and the records ends it.
    bool is_offline() const { return m_offline; }

public slots:
    // Shown normally, raised and activated (the tray and the wake channel use it).
    void show_from_tray();
    // Ends the program through the final close, without asking.
    void quit_app();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // ---- shell
    void _build_toolbar(QWidget* host);
    QWidget* _build_pager();
    bool _can(const char* perm) const;
    void apply_permissions();
    void _on_store_error(const storage::StoreError& error);
    void _go_offline(const storage::StoreError& error);
    void _set_writable(bool ok);
    void _on_quit();
    void _on_refresh();
    void _refresh_sheet_count();
    void _on_add();
    void _on_profit();
    void _open_search();
    void _open_settings();
    void _show_companion(QPointer<QWidget>& slot, QWidget* (*make)(const WindowContext&));
    void _jump_to_record(qint64 record_id, std::optional<qint64> sheet);
    void _on_ledger_reloaded();
    void _add_desktop_quote();
    void _on_quote_dropped(const QStringList& paths);
    void _seed_calc(const std::vector<CalcSeed>& seeds);
    // Selects the last `count` records, on the page that shows the last of them.
    void _select_tail(int count);
    void _on_calc_double_clicked(int row, int view_column, int line);
    // Hands an open cell editor's text to the model before the table changes under it.
    // False when the open editor's text was refused: what was to follow waits.
    bool _commit_editor();
    void _final_close();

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

    storage::Session m_session;
    // Store calls of the window itself; failures go to _on_store_error.
    StoreCalls m_store_call;
    RecordModel* m_model = nullptr;
    AttachTableView* m_table = nullptr;
    SheetBar* m_sheet_bar = nullptr;
    WindowContext m_context;
    RowCommands* m_rows = nullptr;
    CalcLink* m_calc = nullptr;

    QPushButton* m_btn_add = nullptr;
    QPushButton* m_btn_refresh = nullptr;
    QPushButton* m_btn_profit = nullptr;
    QPushButton* m_btn_search = nullptr;
    QPushButton* m_btn_quote = nullptr;
    QPushButton* m_btn_settings = nullptr;
    QPushButton* m_btn_quit = nullptr;
    QComboBox* m_size_box = nullptr;
    QPushButton* m_btn_prev = nullptr;
    QPushButton* m_btn_next = nullptr;
    QLabel* m_page_label = nullptr;

    std::optional<qint64> m_sheet_id;
    std::vector<storage::SheetRow> m_sheets;
    int m_page_size = PAGE_SIZE_DEFAULT;
    int m_page = 0;

    QSystemTrayIcon* m_tray = nullptr;
    QPointer<QWidget> m_profit_dlg;
    QPointer<QWidget> m_search_dlg;
    QPointer<QWidget> m_settings_dlg;
    TextDialog* m_rename_dlg = nullptr;
    std::optional<qint64> m_rename_sid;

    QAbstractItemView::EditTriggers m_edit_triggers;
    bool m_offline = false;
    bool m_quitting = false;
};

} // namespace mainwin
