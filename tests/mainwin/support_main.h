#pragma once
// A temporary program folder with a logged-in account and quiet shell hooks,
// and the sessions and look-ups the main window tests share.

#include "support_table.h"

#include "mainwin/main_window.h"
#include "mainwin/records_model.h"
#include "mainwin/records_view.h"
#include "mainwin/sheet_bar.h"
#include "mainwin/calc_link.h"
#include "storage/records.h"
#include "storage/sheets.h"
#include "storage/state_store.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTableView>

namespace test_support {

struct Folder : TableLedger {
    explicit Folder(const QString& account = QStringLiteral("老王"))
        : TableLedger(account)
    {
        mainwin::reset_shell_hooks();
        mainwin::shell_hooks().tray_available = [] { return false; };
    }
    ~Folder() { mainwin::reset_shell_hooks(); }
    QString settings_path() const { return dir.filePath(QString::fromUtf8(mainwin::SETTINGS_FILE)); }
    // What a fresh reader of the file sees (only what was flushed or synced).
    QString on_disk(const QString& key) const
    {
        QSettings s(settings_path(), QSettings::IniFormat);
        return s.value(key).toString();
    }
    // What a fresh reader of a sub-account's calculator states on this
    // computer sees under the key (sub_calc_key).
    QString stored_state(const QString& key) const
    {
        return storage::StateStore(dir.filePath(QString::fromUtf8(mainwin::CALC_STATES_FILE))).text(key);
    }
};

inline qint64 add_record(qint64 sheet, std::initializer_list<std::pair<const char*, storage::Value>> given)
{
    return storage::insert_row(fields(given), sheet);
}

inline void add_records(qint64 sheet, int n)
{
    for (int i = 0; i < n; ++i)
        storage::insert_row(fields({ { "customer", QStringLiteral("客户%1").arg(i + 1) } }), sheet);
}

inline qint64 first_sheet()
{
    return storage::fetch_sheets().front().id;
}

inline storage::Session master_session(const QString& name = QStringLiteral("老王"))
{
    storage::PermSet all;
    for (const auto& p : storage::PERM_LABELS)
        all.insert(QString::fromLatin1(p.key));
    return storage::Session(name, QString::fromLatin1(storage::ROLE_MASTER), all);
}

inline storage::Session sub_session(std::initializer_list<const char*> perms, const QString& name = QStringLiteral("小李"))
{
    storage::PermSet set;
    for (const char* p : perms)
        set.insert(QString::fromLatin1(p));
    return storage::Session(name, QString::fromLatin1(storage::ROLE_SUB), set, QStringLiteral("tok"),
                            QStringLiteral("127.0.0.1:8765"));
}

// The parts of a main window that a user sees and works with, found the way a
// user finds them: the table and its model, the sheet tabs, the pager and the
// buttons by their text.
struct Parts {
    explicit Parts(const mainwin::MainWindow& w)
        : window(w)
        , model(w.context().model)
        , table(w.context().table)
        , sheet_bar(w.findChild<mainwin::SheetBar*>())
        , size_box(w.findChild<QComboBox*>(QStringLiteral("page_size")))
        , page_label(w.findChild<QLabel*>(QStringLiteral("page_label")))
    {
    }
    const mainwin::MainWindow& window;
    mainwin::RecordModel* model;
    mainwin::AttachTableView* table;
    mainwin::SheetBar* sheet_bar;
    QComboBox* size_box;
    QLabel* page_label;

    QPushButton* button(const QString& text) const
    {
        for (QPushButton* b : window.findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // The sheet whose records the table shows.
    std::optional<qint64> sheet() const { return model->sheet_id(); }
    // The page shown, counted from 0, as the pager reads "第 n / m 页".
    int page() const { return page_label->text().section(QLatin1Char(' '), 1, 1).toInt() - 1; }
    // Picks the sheet's tab, as a click on it does.
    void switch_sheet(qint64 id) const { sheet_bar->tab_bar()->setCurrentIndex(sheet_bar->index_of(id)); }
};

inline QAction* find_action(QMenu* menu, const QString& prefix)
{
    for (QAction* a : menu->actions()) {
        if (a->text().startsWith(prefix))
            return a;
        if (a->menu())
            if (QAction* inner = find_action(a->menu(), prefix))
                return inner;
    }
    return nullptr;
}

inline QPoint cell_center(QTableView* view, int row, int column)
{
    return view->visualRect(view->model()->index(row, column)).center();
}

} // namespace test_support
