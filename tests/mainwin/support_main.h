#pragma once
// A temporary program folder with a logged-in account, a store double that
// forwards to a real LocalStore and fails chosen calls, and a catcher that
// closes every message box the window opens.

#include "mainwin/main_window.h"
#include "mainwin/settings.h"
#include "storage/database.h"
#include "storage/files.h"
#include "storage/info_file.h"
#include "storage/paths.h"
#include "storage/store.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace test_main {

struct Folder {
    QTemporaryDir dir;
    explicit Folder(const QString& account = QStringLiteral("老王"))
    {
        storage::override_app_dir(dir.path());
        mainwin::reset_settings();
        storage::set_ledger(QString::fromUtf8(storage::LEDGER_DEFAULT));
        storage::init_db();
        storage::set_account(account);
        storage::set_calc_hooks({}, {}, {});
        mainwin::reset_shell_hooks();
        mainwin::shell_hooks().tray_available = [] { return false; };
    }
    ~Folder()
    {
        mainwin::reset_settings();
        mainwin::reset_shell_hooks();
    }
    QString settings_path() const { return dir.filePath(QString::fromUtf8(mainwin::SETTINGS_FILE)); }
    // What a fresh reader of the file sees (only what was flushed or synced).
    QString on_disk(const QString& key) const
    {
        QSettings s(settings_path(), QSettings::IniFormat);
        return s.value(key).toString();
    }
};

inline std::vector<storage::Value> fields(std::initializer_list<std::pair<const char*, storage::Value>> given)
{
    std::vector<storage::Value> values(storage::FIELD_COUNT);
    for (const auto& [key, value] : given)
        values[size_t(storage::column_index(std::string_view(key)))] = value;
    return values;
}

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

// Forwards to a LocalStore; calls named in `fail` throw the chosen error.
class StoreDouble : public storage::DataStore {
public:
    enum class Kind { Offline, Permission, Other };

    explicit StoreDouble(bool remote = true)
        : remote(remote)
    {
    }

    bool remote;
    std::set<std::string> fail; // call names, "*" for every call
    Kind kind = Kind::Offline;
    QStringList calls;
    int closes = 0;
    std::function<void()> on_close;

    void check(const char* name)
    {
        calls << QString::fromLatin1(name);
        if (fail.count(name) || fail.count("*")) {
            switch (kind) {
            case Kind::Offline:
                throw storage::StoreOffline(QStringLiteral("连不上主账号"));
            case Kind::Permission:
                throw storage::NoPermission(QStringLiteral("del_row"));
            case Kind::Other:
                throw storage::StoreError(QStringLiteral("磁盘满了"));
            }
        }
    }

    bool is_remote() const override { return remote; }
    QString root() const override { return inner.root(); }
    std::vector<storage::SheetRow> fetch_sheets() override { return check("fetch_sheets"), inner.fetch_sheets(); }
    qint64 create_sheet(const QString& n) override { return check("create_sheet"), inner.create_sheet(n); }
    void rename_sheet(qint64 id, const QString& n) override { check("rename_sheet"), inner.rename_sheet(id, n); }
    void delete_sheet(qint64 id) override { check("delete_sheet"), inner.delete_sheet(id); }
    void reorder_sheets(const std::vector<qint64>& ids) override { check("reorder_sheets"), inner.reorder_sheets(ids); }
    storage::RecordsFetch fetch_records(std::optional<qint64> s) override
    {
        return check("fetch_records"), inner.fetch_records(s);
    }
    std::vector<storage::SearchRow> search_records(const QString& k, std::optional<qint64> s) override
    {
        return check("search_records"), inner.search_records(k, s);
    }
    storage::InsertResult insert_row(const std::vector<storage::Value>& v, std::optional<qint64> s,
                                     storage::DirNames* d) override
    {
        return check("insert_row"), inner.insert_row(v, s, d);
    }
    storage::Value update_row(qint64 id, const QString& k, const storage::Value& v, storage::DirNames* d) override
    {
        return check("update_row"), inner.update_row(id, k, v, d);
    }
    storage::RenameDirResult rename_record_dir(qint64 id, storage::DirNames* d) override
    {
        return check("rename_record_dir"), inner.rename_record_dir(id, d);
    }
    storage::Value update_profit(qint64 id, const storage::Value& a, const storage::Value& b, const storage::Value& c,
                                 storage::DirNames* d) override
    {
        return check("update_profit"), inner.update_profit(id, a, b, c, d);
    }
    std::optional<storage::DerivedColumns> set_lines(qint64 id, const std::vector<storage::OrderLine>& l,
                                                     storage::DirNames* d) override
    {
        return check("set_lines"), inner.set_lines(id, l, d);
    }
    void delete_row(qint64 id) override { check("delete_row"), inner.delete_row(id); }
    void sync_sheet_info(std::optional<qint64> s) override { check("sync_sheet_info"), inner.sync_sheet_info(s); }
    void reorder_rows(const std::vector<qint64>& ids) override { check("reorder_rows"), inner.reorder_rows(ids); }
    void set_row_colors(const std::vector<qint64>& ids, const std::optional<QString>& c, storage::DirNames* d) override
    {
        check("set_row_colors"), inner.set_row_colors(ids, c, d);
    }
    std::map<qint64, storage::CellColorMap> set_cell_colors(const std::vector<std::pair<qint64, QString>>& cells,
                                                            const std::optional<QString>& c) override
    {
        return check("set_cell_colors"), inner.set_cell_colors(cells, c);
    }
    int move_to_sheet(const std::vector<qint64>& ids, qint64 s) override
    {
        return check("move_to_sheet"), inner.move_to_sheet(ids, s);
    }
    void set_attach_dir(qint64 id, const QString& f) override { check("set_attach_dir"), inner.set_attach_dir(id, f); }
    QString local_path(const QString& rel) override { return inner.local_path(rel); }
    QStringList prefetch(const storage::AttachmentList& e) override { return inner.prefetch(e); }
    storage::UploadedFiles upload_files(qint64 id, const QStringList& f, const QString& t) override
    {
        return check("upload_files"), inner.upload_files(id, f, t);
    }
    std::optional<QString> write_note(qint64 id, const QString& text, const QString& t) override
    {
        return check("write_note"), inner.write_note(id, text, t);
    }
    bool remove_file(const QString& rel) override { return check("remove_file"), inner.remove_file(rel); }
    storage::RenameResult rename_file(const QString& rel, const QString& n) override
    {
        return check("rename_file"), inner.rename_file(rel, n);
    }
    void close() override
    {
        ++closes;
        if (on_close)
            on_close();
    }

private:
    storage::LocalStore inner;
};

struct Box {
    QString title;
    QString text;
};

// Closes every message box that opens (answering with `answer` when it has
// such a button) and remembers what it said.
class BoxCatcher : public QObject {
public:
    explicit BoxCatcher(const QString& answer = QString())
        : answer(answer)
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            boxes.append({ box->windowTitle(), box->text() });
            for (QAbstractButton* b : box->buttons())
                if (!this->answer.isEmpty() && b->text() == this->answer) {
                    b->click();
                    return;
                }
            box->reject();
        });
        m_timer.start();
    }
    QString answer;
    QList<Box> boxes;
    QStringList titles() const
    {
        QStringList t;
        for (const Box& b : boxes)
            t << b.title;
        return t;
    }

private:
    QTimer m_timer;
};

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

} // namespace test_main
