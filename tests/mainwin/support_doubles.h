/*
 * Makes storage calls fail on demand and answers message boxes without a person, so that window
 * tests can walk through error paths. A test fills `fail` and `kind`; the forwarding methods then
 * go through check(), which notes the call and either throws or lets the inner LocalStore do the
 * real work. BoxCatcher runs beside that on a timer: it looks for the active modal box, copies
 * what it shows into `boxes` and puts it away. It has to be alive before the action that opens the
 * box, because a modal box keeps the caller waiting until somebody answers.
 */
#pragma once
// The doubles every window test can share: a store that forwards to a real
// LocalStore and fails chosen calls, and a catcher for the message boxes.

#include "storage/store.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace test_support {

// Forwards to a LocalStore; calls named in `fail` ("*" for nearly all) throw
// the error `kind` picks. Every call is noted in `calls`, failed ones too.
class StoreDouble : public storage::DataStore {
public:
    // Picks the exception check() throws: StoreOffline, NoPermission, or a plain StoreError
    // carrying `other_text`.
    enum class Kind { Offline, Permission, Other };

    explicit StoreDouble(bool remote = true)
        : remote(remote)
    {
    }

    // Changes only what is_remote() and master_ledger() report; the calls go to the local store
    // either way.
    bool remote;
    // Read anew on each call, so a test can make a call fail and later let it through by changing
    // the set.
    std::set<std::string> fail;
    Kind kind = Kind::Offline;
    // "%1" becomes the name of the failing call.
    QString other_text = QStringLiteral("磁盘满了");
    // Holds names in call order, without arguments.
    QStringList calls;
    int closes = 0;
    std::function<void()> on_close;
    // Runs after check() has passed, so a delete that is made to fail does not reach it.
    std::function<void(qint64)> on_delete_row; // just before the row goes

    int calls_of(const char* name) const { return int(calls.count(QString::fromLatin1(name))); }

    // `every`: whether "*" reaches this call too.
    void check(const char* name, bool every = true)
    {
        // Noted before the throw, which is how failed calls get into the list. With `fail` =
        // {"*"}, fetch_sheets throws but local_path, which passes `every` as false, goes through;
        // with `fail` = {"local_path"} it throws as well.
        calls << QString::fromLatin1(name);
        if (fail.count(name) || (every && fail.count("*"))) {
            switch (kind) {
            case Kind::Offline:
                throw storage::StoreOffline(QStringLiteral("连不上主账号"));
            case Kind::Permission:
                throw storage::NoPermission(QStringLiteral("del_row"));
            case Kind::Other:
                // replace() changes the string it works on, so it gets a copy and `other_text`
                // keeps its "%1" for the next failure. "测试让 %1 失败" becomes "测试让 update_row 失败"
                // when update_row fails.
                throw storage::StoreError(QString(other_text).replace(QLatin1String("%1"), QLatin1String(name)));
            }
        }
    }

    bool is_remote() const override { return remote; }
    // The identity a remote store's master gave its ledger at login (none: an older master).
    std::optional<QString> ledger;
    // A ledger set on a double that is not remote stays hidden.
    std::optional<QString> master_ledger() const override { return remote ? ledger : std::nullopt; }
    QString root() const override { return inner.root(); }
    // The comma runs check() first and returns the value of the right side. When check() throws,
    // the inner store is not reached and the ledger stays as it was. The other forwarding methods
    // rely on the same order.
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
                                     storage::DirNames* d, const storage::CalcStateRows* c) override
    {
        return check("insert_row"), inner.insert_row(v, s, d, c);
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
                                                     storage::DirNames* d, const storage::LineChange* c) override
    {
        return check("set_lines"), inner.set_lines(id, l, d, c);
    }
    void delete_row(qint64 id) override
    {
        check("delete_row");
        if (on_delete_row)
            on_delete_row(id);
        inner.delete_row(id);
    }
    QStringList delete_record(qint64 id, storage::DirNames* d) override
    {
        // Goes by the name "delete_row" too, so one entry in `fail` stops both ways of deleting
        // and calls_of("delete_row") counts them together. "delete_record" does not turn up in
        // `calls`.
        check("delete_row");
        if (on_delete_row)
            on_delete_row(id);
        return inner.delete_record(id, d);
    }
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
    // Left out of "*": an offline window still opens what is already on disk.
    QString local_path(const QString& rel) override { return check("local_path", false), inner.local_path(rel); }
    QStringList prefetch(const storage::AttachmentList& e) override { return check("prefetch", false), inner.prefetch(e); }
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
    // Only counted and reported: it skips check(), so it can't be made to fail and is not in
    // `calls`, and the inner store is not closed.
    void close() override
    {
        ++closes;
        if (on_close)
            on_close();
    }

private:
    storage::LocalStore inner;
};

// Copies of what a box showed, readable after the box itself is gone. `default_button` stays empty
// when the box has none.
struct Box {
    QString title;
    QString text;
    QStringList buttons;
    QString default_button;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextInteractionFlags flags;
};

// Notes every message box that opens and puts it away the chosen way; Click
// presses the button named `answer` and rejects a box without one.
class BoxCatcher : public QObject {
public:
    enum class Way { Reject, Close, Escape, Enter, Click };

    explicit BoxCatcher(Way way = Way::Reject, const QString& answer = QString())
        : way(way)
        , answer(answer)
    {
        // The ticks arrive through the event loop, and the nested loop of a modal box delivers
        // them too. That is how a box gets answered while the code that opened it is still
        // waiting.
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, &BoxCatcher::poll);
        m_timer.start();
    }
    // Giving just a button text chooses Click; without arguments the catcher rejects.
    explicit BoxCatcher(const QString& answer)
        : BoxCatcher(Way::Click, answer)
    {
    }

    // Read at each tick, so a test may change the way or the answer between two boxes.
    Way way;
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
    void poll()
    {
        // With no modal widget, or a modal one that is no message box, the tick does nothing and
        // the next one looks again.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        Box seen { box->windowTitle(), box->text(), {}, {}, box->icon(), box->textInteractionFlags() };
        for (QAbstractButton* b : box->buttons())
            seen.buttons << b->text();
        if (box->defaultButton())
            seen.default_button = box->defaultButton()->text();
        // Stored before the answer is given, since the answer can end the box. A box that stays
        // open after its answer is noted again on the next tick.
        boxes.append(seen);
        switch (way) {
        case Way::Reject:
            box->reject();
            break;
        case Way::Close:
            box->close();
            break;
        case Way::Escape:
            QTest::keyClick(box, Qt::Key_Escape);
            break;
        case Way::Enter:
            QTest::keyClick(box, Qt::Key_Return);
            break;
        case Way::Click:
            for (QAbstractButton* b : box->buttons())
                if (!answer.isEmpty() && b->text() == answer) {
                    // Leaving at once keeps the reject below from also reaching a box that was
                    // just answered.
                    b->click();
                    return;
                }
            // Reached when no button carries the text, so an unexpected box can't hold the test
            // up, and its title still shows in titles().
            box->reject();
            break;
        }
    }

    QTimer m_timer;
};

} // namespace test_support
