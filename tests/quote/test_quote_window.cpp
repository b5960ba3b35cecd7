/*
 * Opens QuoteWindow objects on documents written into a temporary desktop fixture, acts on them as
 * a user would, and compares the files on disk with what the window shows. make() writes a
 * document, open() shows a window and records it for cleanup(), inside() reaches the window's
 * parts, and disk_doc() reads the result back. A save can rename the document's folder, so tests
 * that change the header ask doc_path() for the current place. A modal box blocks its caller, so
 * the BoxAnswer that replies is set up before the action that raises the box.
 */
#include "quote/quote_window.h"
#include "support_desktop.h"
#include "support_quote.h"
#include "support_quote_window.h"
#include "support_window.h"

#include "calc/calc_dialog.h"
#include "quote/calc_bridge.h"
#include "quote/doc_picker.h"
#include "quote/header_strip.h"
#include "quote/quote_look.h"
#include "quote/quote_model.h"
#include "quote/quote_sheet.h"
#include "quote/quote_view.h"
#include "quote/sync_worker.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>

using namespace quote;
using test_support::dq;
using test_support::read_file;
using test_support::u8;
using test_support::write_file;

namespace {

QString folder_of(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Reads the file afresh on each call. Unreadable bytes or a top level that is not an object become
// an empty object, so a polling check can go on instead of failing on a bad read.
ordered_json disk_doc(const QString& dir)
{
    const auto doc = storage::parse_json_bytes(read_file(doc_data_file(dir)));
    return doc && doc->is_object() ? *doc : ordered_json::object();
}

// An absent key is looked up as null, so it goes through the same conversion as a stored null.
QString disk_text(const QString& dir, const char* key)
{
    return storage::from_json_string(disk_doc(dir).value(key, ordered_json()));
}

// The text must match exactly, and nullptr comes back otherwise. Submenus are not searched, so
// colour entries have to be looked up in the menu colour_menu() returns.
QAction* action_named(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

// Finds the colour menu by structure, as the first entry with a submenu, because its title changes
// with the selection. Another submenu placed before it would be picked instead.
QMenu* colour_menu(QMenu* menu)
{
    for (QAction* a : menu->actions())
        if (a->menu())
            return a->menu();
    return nullptr;
}

} // namespace

// Each test gets its own fixture from init(), and the windows it opens are recorded in m_windows
// so that cleanup() can remove those still alive.
class TestQuoteWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<DesktopFixture> m_fx;
    // QPointer turns null when a window deletes itself on closing, so cleanup() never deletes one
    // twice and a test can wait for the deletion.
    QList<QPointer<QuoteWindow>> m_windows;

    QuoteWindow* open(const QString& dir, QWidget* owner = nullptr)
    {
        auto* w = new QuoteWindow(dir, owner);
        m_windows << w;
        w->show();
        w->activateWindow();
        // Only warns, so tests that need no keyboard still run on a platform that refuses
        // activation.
        if (!QTest::qWaitForWindowActive(w))
            qWarning("window not active");
        return w;
    }

    // The document's "folder" must be a string, as it decides the directory; changing the date
    // alone leaves the document in its old folder.
    QString make(const QuoteDocument& doc)
    {
        const QString dir = m_fx->doc_path(QString::fromStdString(doc["folder"].get<std::string>()));
        save_doc(dir, doc);
        return dir;
    }

    void type_into(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }

private slots:
    void init()
    {
        m_fx = std::make_unique<DesktopFixture>();
    }

    // The order matters: message boxes first, then the windows, then the queued work, which may
    // still be renaming launchers, and the fixture with its directories last. Deleting a pointer
    // that is already null does nothing.
    void cleanup()
    {
        close_named(QStringLiteral("quoteSaveFailed"));
        close_named(QStringLiteral("quoteReadOnly"));
        for (const QPointer<QuoteWindow>& w : m_windows)
            delete w.data();
        m_windows.clear();
        QVERIFY(wait_serial_idle(10000));
        m_fx.reset();
    }

    // ---- construction

    void opens_on_the_document_with_its_title_and_header()
    {
        QuoteDocument doc = offers_doc(3);
        doc["folder"] = "2026-11-10-张";
        doc["customer"] = "张";
        doc["car_plate"] = "粤B1";
        QuoteWindow* w = open(make(doc));
        // The title drops the year from the folder name: 2026-11-10-张 is shown as 11-10-张.
        QCOMPARE(w->windowTitle(), u8("报价单 · 11-10-张"));
        QCOMPARE(inside(w).header()->edit("customer")->text(), u8("张"));
        QCOMPARE(inside(w).header()->edit("car_plate")->text(), u8("粤B1"));
        QCOMPARE(inside(w).model()->rowCount(), 3);
        QCOMPARE(w->size(), QSize(WINDOW_W, WINDOW_H));
        QCOMPARE(w->minimumSize(), QSize(WINDOW_MIN_W, WINDOW_MIN_H));
        QCOMPARE(w->objectName(), QStringLiteral("quoteRoot"));
        QVERIFY(w->parent() == nullptr);
        for (const char* key : { "customer", "channel", "done", "company_discount", "profit" })
            QVERIFY(inside(w).privacy_tick(QLatin1String(key))->isChecked());
        // Opening writes nothing.
        QTest::qWait(AUTOSAVE_MS + 200);
        QVERIFY(!QFileInfo::exists(doc_backup_file(w->doc_path())));
        QVERIFY(!QFileInfo::exists(doc_ui_file(w->doc_path())));
    }

    // ---- autosave

    void a_run_of_keys_is_saved_once_after_the_last()
    {
        // The three keys come half an autosave interval apart. That makes one and a half intervals
        // from the first key to the check, so a timer not restarted by each key would already have
        // saved.
        const QString dir = make(offers_doc(1));
        const QByteArray original = read_file(doc_data_file(dir));
        QuoteWindow* w = open(dir);
        QLineEdit* customer = inside(w).header()->edit("customer");
        customer->setFocus();
        for (const char* key : { "a", "b", "c" }) {
            QTest::keyClicks(customer, QLatin1String(key));
            QTest::qWait(AUTOSAVE_MS / 2);
        }
        // doc_path() is asked again on each try, because the save being waited for also renames
        // the folder.
        QCOMPARE(disk_text(w->doc_path(), "customer"), QString());
        QTRY_COMPARE_WITH_TIMEOUT(disk_text(w->doc_path(), "customer"), QStringLiteral("abc"), 2000);
        QCOMPARE(folder_of(w->doc_path()), QStringLiteral("2026-11-10-abc"));
        // One save: the backup holds what was there before it.
        QCOMPARE(read_file(doc_backup_file(w->doc_path())), original);
        QVERIFY(inside(w).saved_label()->text().startsWith(u8("已保存 ")));
        QTRY_VERIFY_WITH_TIMEOUT(inside(w).saved_label()->text().isEmpty(), SAVED_FLASH_MS + 1000);
    }

    // ---- renames

    void header_renames_the_folder_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("taken");
        QTest::addColumn<QString>("folder");
        QTest::newRow("customer") << "customer" << "abc" << "" << "2026-11-10-abc";
        // The wanted folder is already there, so the document takes the next free name and leaves
        // the existing one alone.
        QTest::newRow("taken name gets -2") << "customer" << "abc" << "2026-11-10-abc" << "2026-11-10-abc-2";
        QTest::newRow("plate last") << "car_plate" << "B1" << "" << "2026-11-10-B1";
        // With the date emptied and no customer or plate there is nothing to build a name from, so
        // the fixed name for unnamed documents is used.
        QTest::newRow("cleans to nothing") << "date" << "" << "" << u8(UNNAMED_DOC);
        // Both the slash and the colon become underscores, so a customer's name cannot create a
        // subfolder.
        QTest::newRow("slashes") << "customer" << "a/b:c" << "" << "2026-11-10-a_b_c";
        // The prefix "2026-11-10-" takes 11 characters of FOLDER_MAX, which leaves FOLDER_MAX - 11
        // of the 200 typed.
        QTest::newRow("long name cut to 60") << "customer" << QString(200, u'x') << ""
                                             << "2026-11-10-" + QString(FOLDER_MAX - 11, u'x');
    }

    // One save has to bring everything that holds the folder's name into step: the directory, the
    // window's path, the model's folder, the "folder" field on disk, the index's last document and
    // the title.
    void header_renames_the_folder()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QString, taken);
        QFETCH(QString, folder);
        if (!taken.isEmpty())
            QVERIFY(QDir().mkpath(m_fx->doc_path(taken)));
        const QString old = make(offers_doc(1));
        QuoteWindow* w = open(old);
        inside(w).header()->edit(key)->setText(text);
        QVERIFY(w->save_now());
        const QString now = m_fx->doc_path(folder);
        QCOMPARE(w->doc_path(), now);
        QCOMPARE(inside(w).model()->folder, now);
        QVERIFY(!QFileInfo::exists(old));
        QCOMPARE(disk_text(now, "folder"), folder);
        QCOMPARE(storage::from_json_string(load_index()["last"]), folder);
        QCOMPARE(w->windowTitle(), u8("报价单 · ") + link_display_name(folder));
        // The folder that had the name must still be empty, so nothing was merged into it.
        if (!taken.isEmpty())
            QVERIFY(QDir(m_fx->doc_path(taken)).isEmpty());
    }

    void the_launcher_follows_the_rename()
    {
        const QString old = make(offers_doc(1));
        QVERIFY(!create_desktop_icon(old, folder_of(old)).isEmpty());
        QCOMPARE(m_fx->desk_files(), QStringList { "11-10.desktop" });
        QuoteWindow* w = open(old);
        // Tells the window which launcher belongs to its document; the rename then starts from
        // that name.
        w->set_last_link_name(QStringLiteral("11-10"));
        inside(w).header()->edit("customer")->setText(QStringLiteral("abc"));
        QVERIFY(w->save_now());
        QCOMPARE(w->last_link_name(), QStringLiteral("11-10-abc"));
        // The launcher file is renamed by queued work, so the desktop can be checked only after
        // the queue has drained, although last_link_name() has changed already.
        QVERIFY(wait_serial_idle(10000));
        QCOMPARE(m_fx->desk_files(), QStringList { "11-10-abc.desktop" });
        QCOMPARE(m_fx->named_by("11-10-abc"), w->doc_path());
    }

    // A document outside the documents folder is saved where it lies. The customer's name reaches
    // the file but not the folder name, and no entry appears among the documents.
    void folders_outside_the_documents_folder_never_move()
    {
        const QString elsewhere = m_fx->root.path() + "/elsewhere/2026-11-10";
        QuoteDocument doc = offers_doc(1);
        save_doc(elsewhere, doc);
        QuoteWindow* w = open(elsewhere);
        inside(w).header()->edit("customer")->setText(QStringLiteral("abc"));
        QVERIFY(w->save_now());
        QCOMPARE(w->doc_path(), elsewhere);
        QCOMPARE(disk_text(elsewhere, "customer"), QStringLiteral("abc"));
        QVERIFY(list_doc_names().isEmpty());
    }

    // ---- failures

    void a_failed_save_is_logged_told_once_and_retried()
    {
        const QString dir = make(offers_doc(1));
        QuoteWindow* w = open(dir);
        // A folder where the temporary file must go makes every write fail.
        const QString blocker = doc_data_file(dir) + ".tmp";
        QVERIFY(QDir().mkpath(blocker));
        inside(w).model()->setData(inside(w).model()->index(0, VCOL("remark")), QStringLiteral("x"));
        // Two failing saves raise one box between them; the failure is also logged and the saved
        // label stays empty.
        QVERIFY(!w->save_now());
        QVERIFY(!w->save_now());
        QCOMPARE(visible_named(QStringLiteral("quoteSaveFailed")), 1);
        QVERIFY(inside(w).saved_label()->text().isEmpty());
        QVERIFY(read_file(error_log_file()).contains(u8("保存单据 ").toUtf8()));
        QCOMPARE(storage::from_json_string(disk_doc(dir)["rows"][0]["remark"]), QString());

        QVERIFY(QDir(blocker).removeRecursively());
        // The edit is still pending after the failures, so a plain save_now() is enough to write
        // it once the way is free.
        QVERIFY(w->save_now());
        QCOMPARE(storage::from_json_string(disk_doc(dir)["rows"][0]["remark"]), QStringLiteral("x"));
        QVERIFY(!inside(w).saved_label()->text().isEmpty());
    }

    // Main file and backup are both broken. An edit, a new line, an explicit save and closing must
    // all leave the folder as it was: two files, the same bytes, and no window-state file.
    void an_unreadable_document_opens_read_only()
    {
        const QString dir = m_fx->doc_path("2026-11-10");
        write_file(doc_data_file(dir), "{ not json");
        write_file(doc_backup_file(dir), "[1, ");
        QuoteWindow* w = open(dir);
        QVERIFY(w->read_only());
        QTRY_COMPARE(visible_named(QStringLiteral("quoteReadOnly")), 1);
        inside(w).header()->edit("customer")->setText(QStringLiteral("abc"));
        w->add_line();
        QVERIFY(!w->save_now());
        w->close();
        QCOMPARE(read_file(doc_data_file(dir)), QByteArray("{ not json"));
        QVERIFY(!QFileInfo::exists(doc_ui_file(dir)));
        QCOMPARE(QDir(dir).entryList(QDir::Files).size(), 2);
    }

    void the_window_says_where_its_document_came_from_data()
    {
        QTest::addColumn<QString>("main"); // what stands in the main file's place
        QTest::addColumn<bool>("backup_later");
        QTest::addColumn<QString>("says");
        QTest::newRow("main file not JSON") << "garbage" << false << u8("从备份打开");
        QTest::newRow("a folder for the main file") << "folder" << false << u8("从备份打开");
        QTest::newRow("a later backup") << "older" << true << u8("比主文件新的备份");
        QTest::newRow("all in order") << "older" << false << QString();
    }

    // A document opened from its backup, or whose later backup was kept
    // aside, looked like any other.
    void the_window_says_where_its_document_came_from()
    {
        // The backup is dated 2026-11-09 or 2026-11-12 and a readable main file 2026-11-11. A
        // readable main file is opened even when the backup is later, and the notice then mentions
        // that backup; a broken one gives way to the backup.
        QFETCH(QString, main);
        QFETCH(bool, backup_later);
        QFETCH(QString, says);
        const QString dir = m_fx->doc_path("2026-11-10");
        QuoteDocument doc = offers_doc(1);
        doc["customer"] = "备份里的";
        doc["saved"] = backup_later ? "2026-11-12 10:00:00" : "2026-11-09 10:00:00";
        write_file(doc_backup_file(dir), QByteArray::fromStdString(doc.dump(2)));
        if (main == "garbage") {
            write_file(doc_data_file(dir), "{ not json");
        } else if (main == "folder") {
            QVERIFY(QDir().mkpath(doc_data_file(dir)));
        } else {
            doc["customer"] = "主文件的";
            doc["saved"] = "2026-11-11 10:00:00";
            write_file(doc_data_file(dir), QByteArray::fromStdString(doc.dump(2)));
        }
        QuoteWindow* w = open(dir);
        QVERIFY(!w->read_only());
        QCOMPARE(inside(w).header()->edit("customer")->text(), main == "older" ? u8("主文件的") : u8("备份里的"));
        auto* notice = w->findChild<QLabel*>(QStringLiteral("quoteNotice"));
        QVERIFY(notice);
        // A save is what keeps a later backup aside.
        QVERIFY(w->save_now());
        // The row where nothing is wrong has an empty text, which each string contains, so there
        // the visibility check is the one that counts.
        QCOMPARE(notice->isVisible(), !says.isEmpty());
        QVERIFY2(notice->text().contains(says), qPrintable(notice->text()));
        // The customer's name has renamed the folder during the save, hence doc_path() and not
        // dir. In the row with a folder in the main file's place, a regular file must now stand
        // there.
        QVERIFY(QFileInfo(doc_data_file(w->doc_path())).isFile());
    }

    // ---- window state

    void window_state_is_written_and_applied()
    {
        const QString dir = make(offers_doc(1));
        // "mine" is a key the window does not know. It must survive the save and keep its first
        // place, while the stored size is replaced by the real one.
        write_file(doc_ui_file(dir), dq("{'mine': 1, 'size': [1, 1]}"));
        QuoteWindow* w = open(dir);
        inside(w).view()->horizontalHeader()->resizeSection(VCOL("company"), 300);
        inside(w).privacy_tick("profit")->setChecked(false);
        w->resize(900, 600);
        w->move(40, 50);
        QVERIFY(w->save_now());
        const ordered_json ui = load_ui(dir);
        QCOMPARE(ui.begin().key(), std::string("mine"));
        QCOMPARE(ui["col_widths2"]["company"].get<int>(), 300);
        QCOMPARE(ui["privacy"]["profit"].get<bool>(), false);
        QCOMPARE(ui["privacy"]["customer"].get<bool>(), true);
        QCOMPARE_JSON(ui["size"], ordered_json::array({ 900, 600 }));
        // Compared with the position the window reports and not with 40, 50, because a window
        // manager may place it elsewhere.
        QCOMPARE_JSON(ui["pos"], ordered_json::array({ w->x(), w->y() }));
        // Deleted before the document is opened again, so the second window can take its state
        // only from disk.
        delete w;

        QuoteWindow* again = open(dir);
        QCOMPARE(again->size(), QSize(900, 600));
        QVERIFY(!inside(again).privacy_tick("profit")->isChecked());
        QVERIFY(inside(again).privacy_tick("channel")->isChecked());
        QCOMPARE(inside(again).view()->base_widths()["company"].get<int>(), 300);
    }

    // While the window is maximised its position means nothing for the next start, so the save
    // keeps the stored 33, 44.
    void a_maximised_window_keeps_its_last_place()
    {
        const QString dir = make(offers_doc(1));
        write_file(doc_ui_file(dir), dq("{'pos': [33, 44]}"));
        QuoteWindow* w = open(dir);
        w->showMaximized();
        QTRY_VERIFY(w->isMaximized());
        QVERIFY(w->save_now());
        QCOMPARE_JSON(load_ui(dir)["pos"], ordered_json::array({ 33, 44 }));
    }

    void bad_window_state_values_fall_back_data()
    {
        QTest::addColumn<QByteArray>("ui");
        QTest::newRow("texts") << dq("{'size': 'big', 'pos': 'left', 'privacy': 'none', 'col_widths2': 'wide'}");
        // Each member is wrong in its own way: a size with one number, a position holding a text,
        // a tick that is no boolean, and widths that are a text or negative.
        QTest::newRow("bad members") << dq("{'size': [10], 'pos': ['a', 1], 'privacy': {'profit': 'no'},"
                                           " 'col_widths2': {'company': 'wide', 'channel': -5}}");
        QTest::newRow("not an object") << QByteArray("[]");
    }

    // A bad value falls back to the default for that member: the window's standard size, a ticked
    // box, 230 for company and 130 for channel.
    void bad_window_state_values_fall_back()
    {
        QFETCH(QByteArray, ui);
        const QString dir = make(offers_doc(1));
        write_file(doc_ui_file(dir), ui);
        QuoteWindow* w = open(dir);
        QCOMPARE(w->size(), QSize(WINDOW_W, WINDOW_H));
        QVERIFY(inside(w).privacy_tick("profit")->isChecked());
        QCOMPARE(inside(w).view()->base_widths()["company"].get<int>(), 230);
        QCOMPARE(inside(w).view()->base_widths()["channel"].get<int>(), 130);
    }

    // ---- closing

    void closing_saves_the_last_value_typed_into_the_calculator()
    {
        // The amount is typed into a calculator that has not stored it yet. Closing the window has
        // to fetch that value into row 1 and save before close() returns, as the file is read on
        // the next line.
        const QString dir = make(offers_doc(2));
        QuoteWindow* w = open(dir);
        inside(w).calc_bridge()->open_calc(1, QStringLiteral("customer"));
        QPointer<calc::CalcDialog> dialog = inside(w).calc_bridge()->dialog();
        QVERIFY(dialog && dialog->isVisible());
        auto* amount = dialog->findChild<QLineEdit*>(QStringLiteral("amount_qiang"));
        amount->setFocus();
        QTest::keyClicks(amount, QStringLiteral("950"));
        // Closed before the calculator's own debounce could save.
        w->close();
        const ordered_json row = disk_doc(dir)["rows"][1];
        QCOMPARE(storage::from_json_string(row["calc"]["rows"]["qiang"]["amount"]), QStringLiteral("950"));
        // The dialog and the window are deleted later from the event loop, so both are waited for.
        QTRY_VERIFY(dialog.isNull());
        QTRY_VERIFY(m_windows.last().isNull());
    }

    // The text is still in the open editor and not in the model when the window closes, so closing
    // must commit the editor before it saves.
    void closing_keeps_what_an_open_cell_editor_holds()
    {
        const QString dir = make(offers_doc(1));
        QuoteWindow* w = open(dir);
        const QModelIndex remark = inside(w).model()->index(0, VCOL("remark"));
        inside(w).view()->setCurrentIndex(remark);
        inside(w).view()->edit(remark);
        auto* editor = qobject_cast<QLineEdit*>(inside(w).view()->indexWidget(remark));
        QVERIFY(editor);
        QTest::keyClicks(editor, QStringLiteral("typed"));
        w->close();
        QCOMPARE(storage::from_json_string(disk_doc(dir)["rows"][0]["remark"]), QStringLiteral("typed"));
    }

    // Leaves both a changed header and an uncommitted calculator amount behind. After
    // mark_discarded() closing still emits closed once, but the file, the folder name and the
    // state file must stay untouched, also after the autosave delay has passed.
    void a_discarded_window_writes_nothing()
    {
        const QString dir = make(offers_doc(2));
        const QByteArray before = read_file(doc_data_file(dir));
        QuoteWindow* w = open(dir);
        inside(w).header()->edit("customer")->setText(QStringLiteral("xyz"));
        inside(w).calc_bridge()->open_calc(0, QStringLiteral("company"));
        auto* amount = inside(w).calc_bridge()->dialog()->findChild<QLineEdit*>(QStringLiteral("amount_qiang"));
        amount->setFocus();
        QTest::keyClicks(amount, QStringLiteral("950"));
        QSignalSpy closed(w, &DocWindow::closed);
        // Has to come before close(), which would otherwise save.
        w->mark_discarded();
        w->close();
        QCOMPARE(closed.size(), 1);
        QTest::qWait(AUTOSAVE_MS + 300);
        QCOMPARE(read_file(doc_data_file(dir)), before);
        QVERIFY(!QFileInfo::exists(doc_ui_file(dir)));
        QCOMPARE(QDir(m_fx->docs()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList { "2026-11-10" });
    }

    // ---- rows

    void the_only_row_is_never_deleted()
    {
        // The document has a single row. delete_row() shows one information box in place of the
        // question and returns with the row still there.
        QuoteWindow* w = open(make(offers_doc(1)));
        BoxAnswer info { QString() };
        w->delete_row(0);
        QCOMPARE(info.count(), 1);
        QCOMPARE(info.title(), u8("删除"));
        QCOMPARE(info.text(), u8("最后一行留着填，不能删。"));
        QCOMPARE(inside(w).model()->rowCount(), 1);
    }

    // An empty answer stands for Escape, which must count as a refusal just like the cancel
    // button.
    void deleting_a_row_asks_then_saves_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("rows");
        QTest::newRow("confirmed") << u8("确定") << 2;
        QTest::newRow("cancelled") << u8("取消") << 3;
        QTest::newRow("escaped") << QString() << 3;
    }

    // The file is read right after delete_row() returns, so a confirmed deletion is saved at once
    // and does not wait for the autosave.
    void deleting_a_row_asks_then_saves()
    {
        QFETCH(QString, answer);
        QFETCH(int, rows);
        const QString dir = make(offers_doc(3));
        QuoteWindow* w = open(dir);
        BoxAnswer box(answer);
        w->delete_row(1);
        QCOMPARE(box.title(), u8("删除第 2 行"));
        QCOMPARE(box.text(), u8("确定删掉第 2 行？\n（这一行的报价表图片文件不删，还在单据夹里）"));
        QCOMPARE(inside(w).model()->rowCount(), rows);
        QCOMPARE(int(disk_doc(dir)["rows"].size()), rows);
        // Of c1, c2 and c3 the middle row is gone, so c3 has moved up to index 1.
        if (rows == 2)
            QCOMPARE(storage::from_json_string(disk_doc(dir)["rows"][1]["channel"]), QStringLiteral("c3"));
    }

    // The new row goes to the end, becomes current at its channel cell and has an editor open
    // there, ready for typing.
    void add_line_opens_the_channel_cell_of_a_new_row()
    {
        QuoteWindow* w = open(make(offers_doc(1)));
        w->add_line();
        QCOMPARE(inside(w).model()->rowCount(), 2);
        QCOMPARE(inside(w).view()->currentIndex(), inside(w).model()->index(1, VCOL("channel")));
        QVERIFY(inside(w).view()->isPersistentEditorOpen(inside(w).view()->currentIndex())
                || inside(w).view()->viewport()->findChild<QLineEdit*>());
    }

    // ---- refused amounts

    void a_refused_amount_keeps_its_cell_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("commit"); // "\t", "\n" or "click" on another cell
        QTest::addColumn<QString>("says");
        QTest::newRow("a letter, Tab") << "discount" << "35a0" << "\t" << "不是有效数字";
        // Twenty digits where fifteen are allowed: a well-formed number that is refused for its
        // length, with a message of its own.
        QTest::newRow("beyond the limit, Tab") << "discount" << "99999999999999999999" << "\t" << "最多15位有效数字";
        QTest::newRow("a letter, Enter") << "quote" << "35a0" << "\n" << "不是有效数字";
        QTest::newRow("yuan after it, a click") << "company_discount" << "300元" << "click" << "不是有效数字";
    }

    // "35a0" over a stored 2,100.00 emptied the cell with no word; an amount
    // beyond the limit was refused, but the keyboard had moved on to 净费.
    void a_refused_amount_keeps_its_cell()
    {
        // Types into a cell holding 2,100.00, commits in one of three ways, and expects one
        // message, the old value in the model and the same editor still open. A good amount typed
        // next must then go through without a second message.
        QFETCH(QString, key);
        QFETCH(QString, typed);
        QFETCH(QString, commit);
        QFETCH(QString, says);
        QuoteDocument doc = offers_doc(2);
        for (const char* k : { "quote", "company_discount", "discount" })
            doc["rows"][0][k] = "2,100.00";
        const QString dir = make(doc);
        QuoteWindow* w = open(dir);
        QuoteView* view = inside(w).view();
        const QModelIndex cell = inside(w).model()->index(0, VCOL(key.toLatin1().constData()));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell).center());
        QCOMPARE(view->currentIndex(), cell);
        BoxAnswer box { QString() };
        // Key by key to whatever has the keyboard: the first key opens the editor.
        for (const QChar c : typed) {
            // Asked anew for each character, because the first key goes to the view and the
            // following ones to the editor it opened.
            QWidget* target = QApplication::focusWidget();
            if (c.unicode() < 0x80)
                QTest::keyClick(target, char(c.unicode()));
            else
                QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
        auto* editor = qobject_cast<QLineEdit*>(view->indexWidget(cell));
        QVERIFY(editor);
        QCOMPARE(editor->text(), typed);
        if (commit == QStringLiteral("click"))
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                              view->visualRect(inside(w).model()->index(1, VCOL("remark"))).center());
        else
            QTest::keyClick(editor, commit == QStringLiteral("\t") ? Qt::Key_Tab : Qt::Key_Return);

        // The box may come up after the committing event has returned, so it is waited for.
        QTRY_COMPARE(box.count(), 1);
        QCOMPARE(box.title(), u8("输入错误"));
        QVERIFY2(box.text().contains(says), qPrintable(box.text()));
        // The keyboard is back in the cell's editor, the refused text selected.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(editor));
        QCOMPARE(view->currentIndex(), cell);
        QCOMPARE(editor->text(), typed);
        // With the refused text selected, the next key replaces it. Without that, typing 300 would
        // add to 35a0 and be refused again.
        QCOMPARE(editor->selectedText(), typed);
        QCOMPARE(inside(w).model()->text(0, key.toLatin1().constData()), u8("2,100.00"));

        // The next keys land there.
        QTest::keyClicks(editor, QStringLiteral("300"));
        QTest::keyClick(editor, Qt::Key_Tab);
        QCOMPARE(box.count(), 1);
        QCOMPARE(inside(w).model()->text(0, key.toLatin1().constData()), u8("300.00"));
        w->close();
        QCOMPARE(storage::from_json_string(disk_doc(dir)["rows"][0][key.toStdString()]), u8("300.00"));
    }

    // ---- the row menu

    void row_menu_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QList<int>>("selected"); // columns of row 0 selected beforehand
        QTest::addColumn<QString>("colour_title");
        QTest::addColumn<bool>("colour_enabled");
        QTest::addColumn<bool>("image_entries");
        QTest::newRow("one cell") << VCOL("quote") << QList<int> {} << u8("这一格的颜色") << true << false;
        // The clicked cell is part of a selection of three, so the entry speaks for all three
        // cells.
        QTest::newRow("in a selection of three")
            << VCOL("quote") << QList<int> { VCOL("quote"), VCOL("net"), VCOL("remark") }
            << u8("设置所选 3 个格的颜色") << true << false;
        // A click outside the selection applies to the clicked cell alone, and the two selected
        // cells are ignored.
        QTest::newRow("outside the selection")
            << VCOL("channel") << QList<int> { VCOL("quote"), VCOL("net") } << u8("这一格的颜色") << true << false;
        // Done cells take no colour. Of the two selected cells one remains, so the title is that
        // of a single cell.
        QTest::newRow("done cells left out")
            << VCOL("quote") << QList<int> { VCOL("quote"), VCOL("done") } << u8("这一格的颜色") << true << false;
        QTest::newRow("done column") << VCOL("done") << QList<int> {} << u8("这一格的颜色") << false << false;
        // The number column has no colour of its own but offers the image entries, which otherwise
        // appear on the quote-sheet column.
        QTest::newRow("number column") << NUM_COL << QList<int> {} << u8("这一格的颜色") << false << true;
        QTest::newRow("quote sheet") << VCOL("quote_sheet") << QList<int> {} << u8("这一格的颜色") << true << true;
    }

    // Compares the complete menu, separators included, so an added or moved entry shows up here.
    // The colour entry is always listed and merely disabled where it cannot apply.
    void row_menu()
    {
        QFETCH(int, column);
        QFETCH(QList<int>, selected);
        QFETCH(QString, colour_title);
        QFETCH(bool, colour_enabled);
        QFETCH(bool, image_entries);
        QuoteWindow* w = open(make(offers_doc(2)));
        for (int c : selected)
            inside(w).view()->selectionModel()->select(inside(w).model()->index(0, c), QItemSelectionModel::Select);
        const std::unique_ptr<QMenu> menu(w->build_row_menu(0, column, w));
        QStringList texts;
        for (QAction* a : menu->actions())
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QStringList expected { u8("已成单"), "-" };
        if (image_entries)
            expected << u8("添加报价表图片…") << u8("管理报价表图片…") << "-";
        expected << colour_title << "-" << u8("上移一行") << u8("下移一行") << "-" << u8("删除第 1 行");
        QCOMPARE(texts, expected);
        QCOMPARE(colour_menu(menu.get())->isEnabled(), colour_enabled);
        // Row 2 is past the end of a two-row document, for which no menu is built; callers must be
        // ready for a null result.
        QVERIFY(!w->build_row_menu(2, VCOL("quote"), w));
    }

    // A menu shows the state at the time it was built, so it is rebuilt after each change before
    // its ticks and texts are looked at.
    void row_menu_colours_and_done()
    {
        const QString dir = make(offers_doc(2));
        QuoteWindow* w = open(dir);
        const std::vector<QuoteModel::Cell> two { { 0, "quote" }, { 1, "quote" } };
        inside(w).model()->set_cells_color(two, QStringLiteral("#fde2e2"));
        for (const auto& [r, k] : two)
            inside(w).view()->selectionModel()->select(inside(w).model()->index(r, VCOL(k.toStdString())), QItemSelectionModel::Select);
        // Built on row 1, but the selection covers both rows, so triggering a colour changes row 0
        // as well.
        std::unique_ptr<QMenu> menu(w->build_row_menu(1, VCOL("quote"), w));
        QMenu* colours = colour_menu(menu.get());
        QCOMPARE(action_named(colours, u8("浅红"))->isChecked(), true);
        action_named(colours, u8("浅绿"))->trigger();
        QCOMPARE(inside(w).model()->cell_bg(0, "quote"), QStringLiteral("#ddf3e0"));
        QCOMPARE(inside(w).model()->cell_bg(1, "quote"), QStringLiteral("#ddf3e0"));

        // Mixed colours check no entry; none at all checks 无颜色.
        inside(w).model()->set_cells_color({ { 0, "quote" } }, QString());
        menu.reset(w->build_row_menu(1, VCOL("quote"), w));
        for (QAction* a : colour_menu(menu.get())->actions())
            QVERIFY2(!a->isChecked(), qPrintable(a->text()));
        // With the selection cleared the menu concerns row 0 alone, whose colour was just removed.
        inside(w).view()->clearSelection();
        menu.reset(w->build_row_menu(0, VCOL("quote"), w));
        QVERIFY(action_named(colour_menu(menu.get()), u8("无颜色"))->isChecked());

        action_named(menu.get(), u8("已成单"))->trigger();
        QVERIFY(inside(w).model()->row_at(0)["done"].get<bool>());
        menu.reset(w->build_row_menu(0, VCOL("quote"), w));
        QVERIFY(action_named(menu.get(), u8("取消已成单")));
        action_named(menu.get(), u8("下移一行"))->trigger();
        // Row 0 held c1, and moving it down puts it at index 1.
        QCOMPARE(storage::from_json_string(inside(w).model()->row_at(1)["channel"]), QStringLiteral("c1"));
        // Menu changes reach the disk through the autosave.
        QTRY_COMPARE_WITH_TIMEOUT(storage::from_json_string(disk_doc(dir)["rows"][1]["channel"]), QStringLiteral("c1"), 3000);
    }

    // ---- the header strip

    void header_dates_are_stored_in_iso_form_data()
    {
        // A full, valid date is stored as YYYY-MM-DD in whatever form it was typed. Text without a
        // year, or naming a day that does not exist such as 30 February, is stored as typed, and
        // blanks become an empty text.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("chinese") << u8("2026年11月9日") << "2026-11-09";
        QTest::newRow("slashes") << " 2026/11/9 " << "2026-11-09";
        QTest::newRow("no year") << "11-9" << "11-9";
        QTest::newRow("not a day") << "2026-02-30" << "2026-02-30";
        QTest::newRow("blank") << "  " << "";
    }

    void header_dates_are_stored_in_iso_form()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QuoteWindow* w = open(make(offers_doc(1)));
        inside(w).header()->edit("date")->setText(typed);
        QCOMPARE(storage::from_json_string(inside(w).doc()["date"]), stored);
        // Only the stored value is converted. The field keeps the typed text, so nothing changes
        // under the user's cursor.
        QCOMPARE(inside(w).header()->edit("date")->text(), typed);
    }

    void the_today_question_holds_the_autosave_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("today");
        QTest::newRow("cancelled") << u8("取消") << false;
        QTest::newRow("escaped") << QString() << false;
        QTest::newRow("kept") << u8("确定") << true;
    }

    // Clicking an old date puts today's into the field and then asks. While the question is open
    // the new date is provisional, so no save may rename the folder; the answer decides which date
    // is stored.
    void the_today_question_holds_the_autosave()
    {
        QFETCH(QString, answer);
        QFETCH(bool, today);
        QuoteDocument doc = offers_doc(1, "2026-01-05");
        const QString dir = make(doc);
        QuoteWindow* w = open(dir);
        DateEdit* date = inside(w).header()->date_edit();
        bool folder_kept_while_asking = false;
        // The box is left open for longer than the autosave delay, which gives a save that was not
        // held back time to move the folder.
        BoxAnswer box(answer, AUTOSAVE_MS + 400, [&] {
            folder_kept_while_asking = QFileInfo::exists(doc_data_file(dir)) && w->doc_path() == dir;
        });
        QTest::mouseClick(date, Qt::LeftButton, {}, QPoint(10, 10));
        QTRY_COMPARE_WITH_TIMEOUT(box.count(), 1, 5000);
        QCOMPARE(box.title(), u8("日期已改成今天"));
        QCOMPARE(box.text(), u8("日期不是今天，已先改成今天：%1\n（原来是 2026-01-05）\n\n"
                                "点「取消」恢复原来那个日期；这一格照样可以改成任意日期。")
                                 .arg(today_str()));
        QVERIFY(folder_kept_while_asking);
        QCOMPARE(date->text(), today ? today_str() : QStringLiteral("2026-01-05"));
        // Waits out the autosave once more: a kept date must now have renamed the folder, and a
        // cancelled one must have left path and file alone.
        QTest::qWait(AUTOSAVE_MS + 400);
        if (today) {
            QCOMPARE(folder_of(w->doc_path()), today_str());
            QCOMPARE(disk_text(w->doc_path(), "date"), today_str());
        } else {
            QCOMPARE(w->doc_path(), dir);
            QCOMPARE(disk_text(dir, "date"), QStringLiteral("2026-01-05"));
        }
    }

    void the_date_gestures_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("select_first");
        QTest::newRow("today already") << today_str() << false;
        QTest::newRow("text selected") << "2026-01-05" << true;
    }

    // A click must not raise the question when the field already shows today or its text is
    // selected; the date stays as it was.
    void the_date_gestures()
    {
        QFETCH(QString, shown);
        QFETCH(bool, select_first);
        QuoteDocument doc = offers_doc(1);
        doc["date"] = shown.toStdString();
        doc["folder"] = shown.toStdString();
        QuoteWindow* w = open(make(doc));
        DateEdit* date = inside(w).header()->date_edit();
        date->setFocus();
        if (select_first)
            date->selectAll();
        BoxAnswer box(u8("取消"));
        QTest::mouseClick(date, Qt::LeftButton, {}, QPoint(10, 10));
        // The view of a single click is settled only after the double-click interval, so the
        // absence of a box can be judged only after that time.
        QTest::qWait(DATE_CLICK_MS + 300);
        QCOMPARE(box.count(), 0);
        QCOMPARE(date->text(), shown);
    }

    // The first click of a double click must not raise the today question. The calendar opens on
    // the field's date, and the day chosen there goes to both the field and the document.
    void a_double_click_opens_the_calendar_only()
    {
        QuoteWindow* w = open(make(offers_doc(1, "2026-01-05")));
        DateEdit* date = inside(w).header()->date_edit();
        date->setFocus();
        QDate shown;
        // Armed before the clicks, because the calendar is modal and may block the code below
        // until it is closed. If another dialog is on top, the lambda returns and shown stays an
        // invalid date.
        QTimer::singleShot(DATE_CLICK_MS + 200, [&] {
            auto* dialog = qobject_cast<CalendarDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            shown = dialog->calendar()->selectedDate();
            dialog->calendar()->setSelectedDate(QDate(2026, 3, 7));
            dialog->accept();
        });
        QTest::mousePress(date, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseRelease(date, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseDClick(date, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::qWait(DATE_CLICK_MS + 500);
        QCOMPARE(shown, QDate(2026, 1, 5));
        QCOMPARE(date->text(), QStringLiteral("2026-03-07"));
        QCOMPARE(storage::from_json_string(inside(w).doc()["date"]), QStringLiteral("2026-03-07"));
    }

    void dragging_a_grip_sets_and_remembers_the_width_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("distance");
        QTest::addColumn<int>("width"); // -1: the limit
        // The customer field starts at 170, so 40 px to the right gives 210.
        QTest::newRow("wider") << "customer" << 40 << 210;
        QTest::newRow("far left stops at 60") << "owner" << -500 << HEAD_MIN_W;
        QTest::newRow("far right stops at the limit") << "car_plate" << 3000 << -1;
        // The 0 in the last column means that no width may be stored at all.
        QTest::newRow("a click stores nothing") << "customer" << 0 << 0;
    }

    // Drags the grip beside a field and checks the field, the remembered widths and a window
    // opened afterwards.
    void dragging_a_grip_sets_and_remembers_the_width()
    {
        QFETCH(QString, key);
        QFETCH(int, distance);
        QFETCH(int, width);
        const QString dir = make(offers_doc(1));
        QuoteWindow* w = open(dir);
        HeaderStrip* strip = inside(w).header();
        HeadGrip* grip = strip->blocks().value(key).grip;
        // Taken before the drag, since it is the bound that the far-right case must stop at.
        const int limit = strip->drag_limit(key);
        QVERIFY(limit <= HEAD_MAX_W && limit >= HEAD_MIN_W);
        QTest::mousePress(grip, Qt::LeftButton, {}, QPoint(2, 5));
        if (distance != 0) {
            // Built by hand so that it carries the held left button. The travel counts from the
            // press at x = 2.
            QMouseEvent move(QEvent::MouseMove, QPointF(2 + distance, 5), grip->mapToGlobal(QPointF(2 + distance, 5)),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(grip, &move);
        }
        QTest::mouseRelease(grip, Qt::LeftButton, {}, QPoint(2 + distance, 5));
        if (width == 0) {
            QVERIFY(load_head_widths().isEmpty());
            return;
        }
        const int expected = width < 0 ? limit : width;
        QCOMPARE(strip->blocks().value(key).edit->minimumWidth(), expected);
        QCOMPARE(load_head_widths().value(key), expected);

        // Windows made afterwards take it; this one keeps its own.
        const QString other = make(offers_doc(1, "2026-11-11"));
        QuoteWindow* w2 = open(other);
        QCOMPARE(inside(w2).header()->head_widths().value(key), expected);
        QCOMPARE(inside(w2).header()->edit(key)->maximumWidth(), expected);
    }

    // The stored 400 px do not fit a 760 px window, so the inputs shrink, though not below
    // HEAD_MIN_W. The inputs with their labels and grips must add up to no more than the frame,
    // and the frame must end inside the strip.
    void narrow_windows_shrink_the_inputs_to_fit()
    {
        save_head_widths({ { QStringLiteral("customer"), 400 } });
        QuoteWindow* w = open(make(offers_doc(1)));
        w->resize(760, 500);
        QTest::qWait(50);
        int sum = 0;
        for (const auto& b : inside(w).header()->blocks()) {
            QVERIFY(b.edit->minimumWidth() >= HEAD_MIN_W);
            QVERIFY(b.edit->width() <= b.edit->maximumWidth());
            sum += b.edit->minimumWidth() + HEADER_LABEL_W + HEAD_GRIP_W;
        }
        QVERIFY(sum <= inside(w).header()->frame()->width());
        QVERIFY(inside(w).header()->frame()->geometry().right() < inside(w).header()->width());

        w->resize(1600, 700);
        QTest::qWait(50);
        // Shrinking is for display only: with room again customer returns to its stored 400 and
        // date to 150.
        QCOMPARE(inside(w).header()->edit("customer")->width(), 400);
        QCOMPARE(inside(w).header()->edit("date")->width(), 150);
    }

    // ---- look, dialogs and the question box

    void the_look_follows_the_palette()
    {
        // The palette belongs to the whole application, so it is kept here and put back before the
        // last checks.
        const QPalette saved = QApplication::palette();
        QPalette pal = saved;
        pal.setColor(QPalette::Normal, QPalette::Highlight, QColor("#123456"));
        QApplication::setPalette(pal);
        QVERIFY(quote_qss().contains("#123456"));
        QCOMPARE(select_colors().first, QStringLiteral("#123456"));
        QApplication::setPalette(saved);
        // The style sheet follows the restored palette, so it is not kept from the earlier call.
        // It also holds no constant name such as C_BG that was left without its colour.
        QVERIFY(!quote_qss().contains("#123456"));
        QVERIFY(!quote_qss().contains("C_"));
    }

    void dialogs_of_the_window_take_its_look()
    {
        make(offers_doc(1, "2026-11-11"));
        QuoteWindow* w = open(make(offers_doc(1)));
        DocPickerDialog picker(w, w->doc_path());
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        const QImage shot = picker.grab().toImage();
        // Four pixels above the lower edge lies the dialog's own margin, so the colour sampled is
        // its background and not that of a child widget.
        QCOMPARE(shot.pixelColor(shot.width() / 2, shot.height() - 4), QColor(C_BG));
        auto* list = picker.findChild<QListWidget*>(QStringLiteral("docPickerList"));
        QVERIFY(list);
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(), QStringLiteral("11-10"));
        QCOMPARE(list->item(0)->toolTip(), QStringLiteral("2026-11-10"));
        // The window's own document is selected from the start. picked() returns the full folder
        // name, although the list shows the short form, and an empty text when nothing is
        // selected.
        QCOMPARE(picker.picked(), QStringLiteral("2026-11-10"));
        list->clearSelection();
        QCOMPARE(picker.picked(), QString());
    }

    void the_question_box_answers_yes_only_for_ok_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("result");
        QTest::newRow("ok") << u8("确定") << true;
        QTest::newRow("cancel") << u8("取消") << false;
        QTest::newRow("escape") << QString() << false;
    }

    // Escape and the cancel button both give false. The marked-up text must reach the box
    // unchanged, tags included.
    void the_question_box_answers_yes_only_for_ok()
    {
        QFETCH(QString, button);
        QFETCH(bool, result);
        BoxAnswer box(button);
        QCOMPARE(ask_ok_cancel(nullptr, QStringLiteral("t"), QStringLiteral("<b>x</b>")), result);
        QCOMPARE(box.text(), QStringLiteral("<b>x</b>"));
        QVERIFY(!box.missing());
    }

    // ---- through the window registry

    void open_doc_makes_one_window_per_folder_and_close_all_saves()
    {
        // open_doc() creates its windows through the registered factory, so the one that makes
        // QuoteWindow objects is installed first.
        quote::detail::_set_doc_window_factory(default_doc_window_factory());
        const QString dir = make(offers_doc(1));
        auto* w = qobject_cast<QuoteWindow*>(open_doc(dir, nullptr));
        QVERIFY(w);
        // Recorded by hand, as the window did not come from open().
        m_windows << w;
        // A trailing slash still names the same folder and must return the existing window, or two
        // windows would save over each other.
        QCOMPARE(open_doc(dir + "/", nullptr), w);
        QCOMPARE(window_for(dir), w);
        inside(w).model()->setData(inside(w).model()->index(0, VCOL("remark")), QStringLiteral("x"));
        // Closes right after the edit, before the autosave is due, so the remark reaches the disk
        // only if closing saves it.
        close_all();
        QCOMPARE(storage::from_json_string(disk_doc(dir)["rows"][0]["remark"]), QStringLiteral("x"));
        QCOMPARE(window_for(dir), nullptr);
    }

    // A new quote is named after today, and the window must know its launcher's name from the
    // start, since a later rename of the folder takes the launcher along.
    void new_blank_quote_opens_a_window_that_knows_its_launcher()
    {
        quote::detail::_set_doc_window_factory(default_doc_window_factory());
        auto* w = qobject_cast<QuoteWindow*>(new_blank_quote(nullptr));
        QVERIFY(w);
        m_windows << w;
        QCOMPARE(w->last_link_name(), link_display_name(today_str()));
        QCOMPARE(w->windowTitle(), u8("报价单 · ") + link_display_name(today_str()));
        QVERIFY(w->isVisible());
    }
};

QTEST_MAIN(TestQuoteWindow)
#include "test_quote_window.moc"
