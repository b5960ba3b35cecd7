#pragma once
// A temporary program folder with a ledger, a local store that can be told to
// fail chosen operations, and a catcher for the message boxes the table opens.

#include "../storage/support_ledger.h"

#include "mainwin/settings.h"
#include "storage/store.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <memory>
#include <set>

namespace test_support {

// Forwards every call to a real LocalStore, raising StoreError for the
// operations named in fail.
class FlakyStore : public storage::DataStore {
public:
    std::set<QString> fail;
    int calls = 0;
    std::map<QString, int> calls_of;

    template <class F>
    std::invoke_result_t<F> go(const char* name, F&& f)
    {
        ++calls;
        ++calls_of[QString::fromLatin1(name)];
        if (fail.count(QString::fromLatin1(name)))
            throw storage::StoreError(QStringLiteral("测试让 %1 失败").arg(QString::fromLatin1(name)));
        return f();
    }

    bool is_remote() const override { return m_local.is_remote(); }
    QString root() const override { return m_local.root(); }

    std::vector<storage::SheetRow> fetch_sheets() override { return go("fetch_sheets", [&] { return m_local.fetch_sheets(); }); }
    qint64 create_sheet(const QString& name) override { return go("create_sheet", [&] { return m_local.create_sheet(name); }); }
    void rename_sheet(qint64 id, const QString& name) override { go("rename_sheet", [&] { m_local.rename_sheet(id, name); }); }
    void delete_sheet(qint64 id) override { go("delete_sheet", [&] { m_local.delete_sheet(id); }); }
    void reorder_sheets(const std::vector<qint64>& ids) override { go("reorder_sheets", [&] { m_local.reorder_sheets(ids); }); }
    storage::RecordsFetch fetch_records(std::optional<qint64> sid) override
    {
        return go("fetch_records", [&] { return m_local.fetch_records(sid); });
    }
    std::vector<storage::SearchRow> search_records(const QString& k, std::optional<qint64> sid) override
    {
        return go("search_records", [&] { return m_local.search_records(k, sid); });
    }
    storage::InsertResult insert_row(const std::vector<storage::Value>& v, std::optional<qint64> sid,
                                     storage::DirNames* d) override
    {
        return go("insert_row", [&] { return m_local.insert_row(v, sid, d); });
    }
    storage::Value update_row(qint64 id, const QString& key, const storage::Value& v, storage::DirNames* d) override
    {
        return go("update_row", [&] { return m_local.update_row(id, key, v, d); });
    }
    storage::RenameDirResult rename_record_dir(qint64 id, storage::DirNames* d) override
    {
        return go("rename_record_dir", [&] { return m_local.rename_record_dir(id, d); });
    }
    storage::Value update_profit(qint64 id, const storage::Value& cs, const storage::Value& ch,
                                 const storage::Value& fee, storage::DirNames* d) override
    {
        return go("update_profit", [&] { return m_local.update_profit(id, cs, ch, fee, d); });
    }
    std::optional<storage::DerivedColumns> set_lines(qint64 id, const std::vector<storage::OrderLine>& lines,
                                                     storage::DirNames* d) override
    {
        return go("set_lines", [&] { return m_local.set_lines(id, lines, d); });
    }
    void delete_row(qint64 id) override { go("delete_row", [&] { m_local.delete_row(id); }); }
    void sync_sheet_info(std::optional<qint64> sid) override { go("sync_sheet_info", [&] { m_local.sync_sheet_info(sid); }); }
    void reorder_rows(const std::vector<qint64>& ids) override { go("reorder_rows", [&] { m_local.reorder_rows(ids); }); }
    void set_row_colors(const std::vector<qint64>& ids, const std::optional<QString>& c, storage::DirNames* d) override
    {
        go("set_row_colors", [&] { m_local.set_row_colors(ids, c, d); });
    }
    std::map<qint64, storage::CellColorMap> set_cell_colors(const std::vector<std::pair<qint64, QString>>& cells,
                                                            const std::optional<QString>& c) override
    {
        return go("set_cell_colors", [&] { return m_local.set_cell_colors(cells, c); });
    }
    int move_to_sheet(const std::vector<qint64>& ids, qint64 sid) override
    {
        return go("move_to_sheet", [&] { return m_local.move_to_sheet(ids, sid); });
    }
    void set_attach_dir(qint64 id, const QString& f) override { go("set_attach_dir", [&] { m_local.set_attach_dir(id, f); }); }
    QString local_path(const QString& rel) override { return go("local_path", [&] { return m_local.local_path(rel); }); }
    QStringList prefetch(const storage::AttachmentList& e) override { return go("prefetch", [&] { return m_local.prefetch(e); }); }
    storage::UploadedFiles upload_files(qint64 id, const QStringList& files, const QString& target) override
    {
        return go("upload_files", [&] { return m_local.upload_files(id, files, target); });
    }
    std::optional<QString> write_note(qint64 id, const QString& text, const QString& target) override
    {
        return go("write_note", [&] { return m_local.write_note(id, text, target); });
    }
    bool remove_file(const QString& rel) override { return go("remove_file", [&] { return m_local.remove_file(rel); }); }
    storage::RenameResult rename_file(const QString& rel, const QString& name) override
    {
        return go("rename_file", [&] { return m_local.rename_file(rel, name); });
    }

private:
    storage::LocalStore m_local;
};

// Closes every modal box as soon as it shows, noting its title and text.
class BoxCatcher {
public:
    struct Box {
        QString title;
        QString text;
    };
    std::vector<Box> boxes;

    BoxCatcher()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                Box box { w->windowTitle(), QString() };
                if (auto* mb = qobject_cast<QMessageBox*>(w))
                    box.text = mb->text();
                boxes.push_back(box);
                w->close();
            }
        });
        m_timer.start();
    }
    QStringList titles() const
    {
        QStringList out;
        for (const Box& b : boxes)
            out << b.title;
        return out;
    }

private:
    QTimer m_timer;
};

// A fresh program folder with its ledger and settings.
struct TableLedger : Ledger {
    TableLedger() { mainwin::reset_settings(); }
    ~TableLedger() { mainwin::reset_settings(); }
};

} // namespace test_support
