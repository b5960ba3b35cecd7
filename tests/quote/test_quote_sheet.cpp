/*
 * Checks how document windows are opened, reused and closed, with a factory that builds
 * FakeDocWindow objects. A test builds a DesktopFixture, puts a folder into some state, calls
 * open_doc or new_blank_quote, and then looks at the widget returned, the notices visible under an
 * object name and what lies on disk. The factory and the watch state live outside the test object,
 * so init sets them up before a test, and cleanup deletes the windows before it takes the factory
 * away. m_made counts factory calls, which tells a newly built window from one that was merely
 * raised.
 */
#include "quote/quote_sheet.h"
#include "support_desktop.h"
#include "support_window.h"

#include "quote/desktop_watch.h"
#include "platform/trash.h"
#include "quote/sync_worker.h"

#include <QApplication>
#include <QMessageBox>

using namespace quote;

class TestQuoteSheet : public QObject {
    Q_OBJECT

    int m_made = 0;

private slots:
    void init()
    {
        // This state is not a member of the test object, so it has to be reset for each test and
        // each data row.
        quote::detail::_reset_watch_state();
        m_made = 0;
        // The lambda holds `this` to count in m_made, so it must be taken out again before the
        // test object goes; cleanup does that.
        quote::detail::_set_doc_window_factory([this](const QString& folder, QWidget*) {
            ++m_made;
            return new FakeDocWindow(folder);
        });
    }

    void cleanup()
    {
        // The factory passes FakeDocWindow the folder but not the parent, so no parent widget
        // deletes these windows.
        for (DocWindow* w : open_windows())
            delete w;
        quote::detail::_set_doc_window_factory({});
    }

    void without_a_window_nothing_opens_and_nothing_is_written()
    {
        DesktopFixture fx;
        // Takes away the factory that init has set. The two entry points then report differently:
        // open_doc throws, new_blank_quote returns null.
        quote::detail::_set_doc_window_factory({});
        const QString folder = fx.doc_path("2026-11-10");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, open_doc(folder, nullptr));
        // The missing factory has to be noticed before the folder is made, or a failed open would
        // leave an empty document behind.
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(new_blank_quote(nullptr), nullptr);
        QVERIFY(list_doc_names().isEmpty());
        QVERIFY(fx.desk_files().isEmpty());
    }

    void an_empty_folder_becomes_a_blank_document()
    {
        DesktopFixture fx;
        const QString empty = fx.root.path() + "/empty";
        QVERIFY(QDir().mkpath(empty));
        QWidget* w = open_doc(empty, nullptr);
        QVERIFY(w && w->isVisible());
        // An empty folder is taken as the place for a new document: opening writes the main file
        // at once and stores the folder's last path part, "empty", under "folder".
        QVERIFY(QFileInfo(doc_data_file(empty)).isFile());
        QCOMPARE(storage::from_json_string(load_doc(empty)["folder"]), QStringLiteral("empty"));
    }

    void other_folders_are_refused_untouched()
    {
        DesktopFixture fx;
        const QString folder = fx.root.path() + "/photos";
        QVERIFY(QDir().mkpath(folder));
        QFile keep(folder + "/a.jpg");
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.close();
        // A folder with other files in it gives null and a notice. The second call passes the file
        // itself instead of a folder and must end the same way.
        QCOMPARE(open_doc(folder, nullptr), nullptr);
        QCOMPARE(visible_named("quoteNotADoc"), 1);
        // Closed before the next call, so that the count of 1 further down can only come from that
        // call.
        close_named("quoteNotADoc");
        QCOMPARE(open_doc(folder + "/a.jpg", nullptr), nullptr);
        QCOMPARE(visible_named("quoteNotADoc"), 1);
        close_named("quoteNotADoc");
        // Hidden files are listed too, so a marker or temporary file written before the refusal
        // would show here.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList { "a.jpg" });
        QCOMPARE(m_made, 0);
    }

    void a_gone_folder_makes_nothing_and_says_where_it_went_data()
    {
        // "how" picks the way the folder disappears in the test body; "notice" is the object name
        // of the message box expected for it.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("notice");
        QTest::newRow("renamed by its window") << "window" << "quoteDocRenamed";
        QTest::newRow("renamed by hand") << "hand" << "quoteDocRenamed";
        QTest::newRow("renamed twice") << "twice" << "quoteDocRenamed";
        QTest::newRow("in the trash") << "trash" << "quoteDocTrashed";
        QTest::newRow("deleted") << "deleted" << "quoteDocGone";
        QTest::newRow("never was") << "never" << "quoteDocGone";
    }

    // A launcher of a renamed or recycled document made and opened a new
    // blank document in its place, which then kept the real one from being
    // restored from the trash.
    void a_gone_folder_makes_nothing_and_says_where_it_went()
    {
        QFETCH(QString, how);
        QFETCH(QString, notice);
        DesktopFixture fx;
        const QString old_path = fx.make_doc("2026-11-10");
        QString now;
        // "twice" renames 2026-11-10 to 2026-11-10-张三 and then to 2026-11-12-张三. The old path must
        // lead through both steps to the last name.
        if (how == "window" || how == "twice") {
            now = fx.doc_path("2026-11-10-张三");
            QCOMPARE(rename_doc_folder(old_path, now), platform::RenameResult::Done);
            if (how == "twice") {
                const QString again = fx.doc_path("2026-11-12-张三");
                QCOMPARE(rename_doc_folder(now, again), platform::RenameResult::Done);
                now = again;
            }
        } else if (how == "hand") {
            // This rename goes past rename_doc_folder, so the new place has to be found without
            // that call.
            now = fx.doc_path("改了名的单");
            QVERIFY(QDir().rename(old_path, now));
        } else if (how == "trash") {
            QVERIFY(platform::move_to_trash(old_path));
        } else if (how == "deleted") {
            QVERIFY(QDir(old_path).removeRecursively());
        }
        const QString asked = how == "never" ? fx.doc_path("2027-01-01") : old_path;
        // Taken before the open, so the comparison also catches a new document made under some
        // other name than the one asked for.
        const QStringList docs_before = list_doc_names();

        QWidget* w = open_doc(asked, nullptr);
        QVERIFY(!QFileInfo::exists(asked));
        QCOMPARE(list_doc_names(), docs_before);
        // Polls, because the notice may become visible after open_doc has returned.
        QTRY_COMPARE(visible_named(notice), 1);
        // `now` is set in the three renamed cases, where the document opens at its new path. It
        // stays empty for "trash", "deleted" and "never", where no window may be built.
        if (now.isEmpty()) {
            QCOMPARE(w, nullptr);
            QCOMPARE(m_made, 0);
        } else {
            QVERIFY(w);
            QCOMPARE(static_cast<DocWindow*>(w)->doc_path(), norm_folder(now));
        }
        for (QWidget* box : QApplication::topLevelWidgets())
            if (box->objectName() == notice) {
                // The text must mention the trash or the document's new folder name. For "deleted"
                // and "never" the notice alone is enough.
                const QString text = static_cast<QMessageBox*>(box)->text();
                if (how == "trash")
                    QVERIFY2(text.contains(QStringLiteral("回收站")), qPrintable(text));
                else if (!now.isEmpty())
                    QVERIFY2(text.contains(QFileInfo(now).fileName()), qPrintable(text));
            }
        close_named(notice);
        if (how == "trash")
            // The real one can still come back: nothing stands in its place.
            QVERIFY(!QFileInfo::exists(old_path));
    }

    // A damaged main file's place taken by a folder kept the good backup from opening.
    void a_folder_in_place_of_the_main_file_opens_the_backup()
    {
        DesktopFixture fx;
        const QString doc = fx.make_doc("2026-11-10", { { "customer", "甲" } });
        fx.make_doc("2026-11-10", { { "customer", "乙" } }); // the first save is now the backup
        QVERIFY(QFile::remove(doc_data_file(doc)));
        QVERIFY(QDir().mkpath(doc_data_file(doc)));
        QWidget* w = open_doc(doc, nullptr);
        QVERIFY(w);
        QCOMPARE(m_made, 1);
        // The folder still counts as a document although its main file is no file: the backup is
        // enough.
        QCOMPARE(visible_named("quoteNotADoc"), 0);
        DocSource source = DocSource::Fresh;
        // 乙 was in the main file removed above, so 甲 can only come from the backup.
        QCOMPARE(storage::from_json_string(load_doc(doc, &source)["customer"]), QStringLiteral("甲"));
        QCOMPARE(source, DocSource::Backup);
        // The next save keeps the folder aside and writes the document in its place.
        const SavedDoc saved = save_doc(doc, load_doc(doc));
        // kept_aside holds names relative to the document folder, hence filePath below.
        QCOMPARE(saved.kept_aside.size(), 1);
        QVERIFY(QFileInfo(QDir(doc).filePath(saved.kept_aside[0])).isDir());
        QVERIFY(QFileInfo(doc_data_file(doc)).isFile());
    }

    void an_open_document_is_raised_not_opened_twice()
    {
        DesktopFixture fx;
        const QString doc = fx.make_doc("2026-11-10");
        QWidget* first = open_doc(doc, nullptr);
        first->showMinimized();
        // The trailing slash makes a different string of the same folder; the lookup of open
        // windows must not be misled by it.
        QWidget* again = open_doc(doc + "/", nullptr);
        QCOMPARE(again, first);
        QCOMPARE(m_made, 1);
        QVERIFY(!again->isMinimized());
        // The index remembers the folder name, not the path.
        QCOMPARE(storage::from_json_string(load_index()["last"]), QStringLiteral("2026-11-10"));
    }

    void new_blank_document_gets_its_launcher()
    {
        DesktopFixture fx;
        auto* w = static_cast<FakeDocWindow*>(new_blank_quote(nullptr));
        QVERIFY(w);
        const QString folder = QFileInfo(w->doc_path()).fileName();
        QVERIFY(folder.startsWith(today_str()));
        QCOMPARE(w->last_link_name, link_display_name(folder));
        // The launcher carries the short name: a folder 2026-11-10 gives 11-10.desktop.
        QCOMPARE(fx.desk_files(), QStringList { link_display_name(folder) + ".desktop" });
        QCOMPARE(fx.named_by(link_display_name(folder)), w->doc_path());
        // Background work has to finish first, or the second listing could run before the sync has
        // touched the desktop.
        QVERIFY(wait_serial_idle(5000));
        // The first-open sync found the launcher as it should be.
        QCOMPARE(fx.desk_files(), QStringList { link_display_name(folder) + ".desktop" });
    }

    void close_all_closes_every_window()
    {
        DesktopFixture fx;
        open_doc(fx.make_doc("a"), nullptr);
        open_doc(fx.make_doc("b"), nullptr);
        QCOMPARE(open_windows().size(), 2);
        close_all();
        QVERIFY(open_windows().isEmpty() || std::none_of(open_windows().begin(), open_windows().end(),
                                                         [](DocWindow* w) { return w->isVisible(); }));
        // A closed window no longer answers for its folder, so a later open_doc cannot raise it.
        QVERIFY(window_for(fx.doc_path("a")) == nullptr);
    }
};

// Widgets need a QApplication, which this macro creates. The moc include must stay below, because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestQuoteSheet)
#include "test_quote_sheet.moc"
