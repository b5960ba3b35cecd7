/*
 * Checks the desktop launchers of quote documents: creating them, reading the document folder back
 * out of their command line, replacing them after a folder rename and recycling stale ones. Each
 * test sets up its own DesktopFixture and compares the launcher files, the trash and the marker in
 * the document folder. A rename is noted as pending until the sync job has replaced the launcher,
 * and pruning and the search for orphan documents both respect that note. The order of rename,
 * sync and prune is therefore part of what is tested.
 */
#include "quote/shortcuts.h"
#include "support_desktop.h"

#include "quote/desktop_watch.h"
#include "quote/doc_icons.h"
#include "quote/sync_worker.h"

using namespace quote;

namespace {

QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestQuoteShortcuts : public QObject {
    Q_OBJECT

private slots:
    void folder_named_by_a_launcher_data()
    {
        QTest::addColumn<QStringList>("argv");
        QTest::addColumn<QString>("rel"); // inside the documents folder; "/…" absolute; "" none
        // An absolute path is taken wherever it points, with "." and ".." resolved: /x/y/../doc
        // becomes /x/doc.
        QTest::newRow("ours") << QStringList { "tovalen", "--quote-doc", "/x/y/../doc" } << "/x/doc";
        // The option --doc is understood as well, and a relative folder is taken from the
        // documents folder.
        QTest::newRow("older program, relative") << QStringList { "python3", "/opt/Ferrowick.py", "--doc", "2026-11-10" }
                                                 << "2026-11-10";
        // A relative path that leaves the documents folder names no document, though an absolute
        // one outside it does.
        QTest::newRow("relative climbing out") << QStringList { "p", "--doc", "../../etc" } << "";
        QTest::newRow("option without folder") << QStringList { "tovalen", "--quote-doc" } << "";
        QTest::newRow("empty folder") << QStringList { "tovalen", "--quote-doc", "" } << "";
        QTest::newRow("no option") << QStringList { "tovalen", "/x" } << "";
    }

    void folder_named_by_a_launcher()
    {
        // Has to exist before the lookup, because relative folders are resolved against its
        // documents folder.
        DesktopFixture fx;
        QFETCH(QStringList, argv);
        QFETCH(QString, rel);
        const QString want = rel.isEmpty() ? QString() : rel.startsWith('/') ? rel : QDir(fx.docs()).filePath(rel);
        QCOMPARE(link_doc_abs(argv), want);
    }

    void hostile_folder_names_survive_the_desktop_data()
    {
        QTest::addColumn<QString>("name");
        // Each name holds characters with a meaning in a launcher's command line: quotes end an
        // argument, backtick and dollar need escaping, percent starts a field code, and a line
        // break would begin a new Exec key.
        QTest::newRow("quote") << "2026-11-10-\"x\" --quote-doc \"~";
        QTest::newRow("backtick dollar") << "2026-11-10-`id`$(id)$HOME";
        QTest::newRow("percent semicolon") << "2026-11-10-%f;%%;rm -rf ~";
        QTest::newRow("newline") << "2026-11-10-a\nExec=sh -c id\n[Desktop Entry]";
        QTest::newRow("apostrophes") << "2026-11-10-O'Brien’s";
    }

    void hostile_folder_names_survive_the_desktop()
    {
        DesktopFixture fx;
        QFETCH(QString, name);
        const QString doc = fx.make_doc(name);
        const QString lnk = create_desktop_icon(doc, name, QString());
        QCOMPARE(lnk, fx.link(link_display_name(name)));
        const auto launcher = platform::read_launcher(lnk);
        QVERIFY(launcher.has_value());
        // Program, option and folder. A name that was split at a space or a quote would give more
        // than three.
        QCOMPARE(launcher->exec.size(), 3);
        QCOMPARE(launcher->exec[1], QStringLiteral("--quote-doc"));
        QCOMPARE(launcher->exec[2], doc);
        const auto listing = desktop_links();
        QVERIFY(listing && listing->complete);
        QCOMPARE(listing->entries.size(), 1);
        // Closes the circle: the folder found through the desktop listing is the one the launcher
        // was made for.
        QCOMPARE(link_doc_abs(listing->entries[0].argv), doc);
    }

    void first_launchers_get_free_names_and_the_marker()
    {
        DesktopFixture fx;
        const QString a = fx.make_doc("2026-11-10");
        const QString b = fx.make_doc("2026-11-10-2");
        QCOMPARE(create_desktop_icon(a, "2026-11-10"), fx.link("11-10"));
        // The launcher name is the folder name without its year, so this document takes 11-10-2 by
        // itself. That leaves 11-10-3 as the next free name when 11-10 is asked for again.
        QCOMPARE(create_desktop_icon(b, "2026-11-10-2"), fx.link("11-10-2"));
        // Same short name again: the next free one.
        QCOMPARE(create_desktop_icon(b, "2026-11-10"), fx.link("11-10-3"));
        QVERIFY(has_icon_ok(a));
        QVERIFY(icon_ok_is_ours(a, { fx.desk.path() }));
        // The same marker is not ours when the desktop folder it records is not among those given.
        QVERIFY(!icon_ok_is_ours(a, { fx.root.path() }));
        const auto launcher = platform::read_launcher(fx.link("11-10"));
        QCOMPARE(launcher->name, QStringLiteral("11-10"));
        QVERIFY(quote::detail::_icon_points_at(launcher->icon, doc_icon_file(a)));
    }

    void no_desktop_folder_means_no_launcher()
    {
        DesktopFixture fx;
        const QString doc = fx.make_doc("2026-11-10");
        qputenv(platform::DESKTOP_ENV, QFile::encodeName(fx.root.path() + "/missing"));
        QCOMPARE(create_desktop_icon(doc, "2026-11-10"), QString());
        // The marker records a launcher that was made, so a failed attempt must not leave one.
        QVERIFY(!has_icon_ok(doc));
    }

    void a_foreign_marker_is_not_ours()
    {
        DesktopFixture fx;
        const QString doc = fx.make_doc("2026-11-10");
        QFile marker(QDir(doc).filePath(".icon_ok"));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        // The desktop folder matches, so the other machine is what makes this marker foreign.
        marker.write("2026-11-10T17:54:03\nmachine=another\nuser=0\ndesktop=" + QFile::encodeName(fx.desk.path()) + "\n");
        marker.close();
        QVERIFY(has_icon_ok(doc));
        QVERIFY(!icon_ok_is_ours(doc, { fx.desk.path() }));
        // The time takes 19 characters and the line break one, so 20 bytes keep the first line and
        // nothing that tells whose marker it is.
        QFile::resize(marker.fileName(), 20); // only the time, as the older program writes it
        QVERIFY(!icon_ok_is_ours(doc, { fx.desk.path() }));
    }

    void sync_after_a_rename_replaces_the_launcher()
    {
        DesktopFixture fx;
        const QString old_doc = fx.make_doc("2026-11-10");
        create_desktop_icon(old_doc, "2026-11-10");
        // A second launcher of ours under a name of its own, as a taken name gives.
        QVERIFY(write_link(fx.link("11-10-2"), old_doc, "11-10-2", QString()));
        const QString new_doc = fx.doc_path("2026-11-10-张");
        QCOMPARE(rename_doc_folder(old_doc, new_doc), platform::RenameResult::Done);

        // Called directly rather than queued, so its results can be checked on the next line.
        quote::detail::_sync_icon_job(new_doc, "11-10-张", doc_icon_file(new_doc), old_doc);

        QCOMPARE(fx.desk_files(), (QStringList { "11-10-张.desktop" }));
        QCOMPARE(fx.named_by("11-10-张"), new_doc);
        QVERIFY(fx.in_trash("11-10.desktop"));
        QVERIFY(fx.in_trash("11-10-2.desktop"));
        QVERIFY(quote::detail::_icon_points_at(platform::read_launcher(fx.link("11-10-张"))->icon, doc_icon_file(new_doc)));
        // The rename left a note that ties the new folder to the old one; the job must clear it
        // once the launcher is replaced.
        QVERIFY(pending_chain(new_doc).olds.isEmpty());
    }

    void launchers_this_program_did_not_write_are_left_alone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("made by hand, naming the old folder") << "hand-made old";
        QTest::newRow("made by hand, naming the document") << "hand-made";
        QTest::newRow("ours, renamed by hand") << "renamed";
        QTest::newRow("made by hand, naming no document") << "no document";
    }
    // Only a launcher that carries the mark this program writes into its own,
    // under the name it wrote it, is rewritten or recycled.
    void launchers_this_program_did_not_write_are_left_alone()
    {
        QFETCH(QString, kind);
        DesktopFixture fx;
        const QString old_doc = fx.make_doc("2026-11-10");
        const QString new_doc = fx.doc_path("2026-11-10-张");
        QString planted;
        if (kind == "hand-made old") {
            // Names the old folder, so after the rename it opens nothing, which would make a
            // launcher of ours stale.
            planted = fx.plant_quote_link("我的单", old_doc);
        } else if (kind == "hand-made") {
            // Occupies the very file name the sync job would write to.
            planted = fx.plant_quote_link("11-10-张", new_doc);
        } else if (kind == "renamed") {
            create_desktop_icon(old_doc, "2026-11-10");
            planted = fx.link("我改的名字");
            // Written by this program but moved to another file name, so it no longer sits under
            // the name it was given.
            QVERIFY(QFile::rename(fx.link("11-10"), planted));
        } else {
            planted = fx.plant_quote_link("旧单", fx.doc_path("2026-01-01"));
        }
        // Taken before the rename, so the comparison covers the rename, the sync job and the
        // pruning together. An equal file list also shows that no extra launcher was made.
        const QByteArray before = read_all(planted);
        const QStringList files = fx.desk_files();
        QCOMPARE(rename_doc_folder(old_doc, new_doc), platform::RenameResult::Done);

        quote::detail::_sync_icon_job(new_doc, "11-10-张", doc_icon_file(new_doc), old_doc);
        prune_links();

        QCOMPARE(fx.desk_files(), files);
        QCOMPARE(read_all(planted), before);
        // Recycled files would turn up under the data home, so an empty folder means that nothing
        // was thrown away.
        QVERIFY(QDir(fx.data_home.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    void sync_makes_no_launcher_for_a_document_without_one()
    {
        DesktopFixture fx;
        const QString doc = fx.make_doc("2026-11-10");
        // Sync updates a launcher that exists; a document whose launcher was never made, or was
        // deleted, does not get one this way.
        quote::detail::_sync_icon_job(doc, "11-10", doc_icon_file(doc), QString());
        QVERIFY(fx.desk_files().isEmpty());
    }

    void prune_recycles_only_launchers_of_vanished_documents()
    {
        DesktopFixture fx;
        const QString doc = fx.make_doc("2026-11-10");
        QVERIFY(write_link(fx.link("11-10"), doc, "11-10", QString()));
        // The one to be recycled: its folder belongs in the documents folder and is not there.
        QVERIFY(write_link(fx.link("gone"), fx.doc_path("2026-01-01"), "gone", QString()));
        // This folder is missing too, but it lies outside the documents folder, so nothing can be
        // concluded about it.
        QVERIFY(write_link(fx.link("elsewhere"), fx.root.path() + "/other/2026-01-01", "elsewhere", QString()));
        QVERIFY(write_link(fx.link("renaming"), fx.doc_path("2026-02-02"), "renaming", QString()));
        fx.plant_link("not ours", { "firefox", "%u" });
        // The folder 2026-02-02 is missing as well; the note alone keeps its launcher.
        const quint64 id = note_pending_rename(fx.doc_path("2026-02-02"), doc);

        prune_links();
        QCOMPARE(fx.desk_files(), (QStringList { "11-10.desktop", "elsewhere.desktop", "not ours.desktop", "renaming.desktop" }));
        QVERIFY(fx.in_trash("gone.desktop"));
        // Takes the note back so that it does not outlast this test.
        drop_pending_rename(id);
    }

    void prune_does_nothing_without_documents()
    {
        DesktopFixture fx;
        QVERIFY(write_link(fx.link("gone"), fx.doc_path("2026-01-01"), "gone", QString()));
        // The launcher is the same as the one recycled in the test above. The difference is that
        // no document exists at all, and then a missing folder is no proof that a single document
        // was removed.
        prune_links();
        QCOMPARE(fx.desk_files(), QStringList { "gone.desktop" });
    }

    // A rename noted before the folder moves keeps the document's launcher
    // counted as its own until the sync job after it has run, also across a
    // second rename queued before the first job ran.
    void renames_waiting_for_their_sync_doom_nothing()
    {
        DesktopFixture fx;
        const QString a = fx.make_doc("2026-11-10");
        create_desktop_icon(a, "2026-11-10");
        QVERIFY(desktop_links().has_value()); // this run has seen the launcher
        // Lets the document grow older than DOC_YOUNG_SECS, with 200 ms to spare, so that the
        // empty orphan lists below are due to the pending notes and not to its age.
        QTest::qWait(DOC_YOUNG_SECS * 1000 + 200);

        const QString b = fx.doc_path("2026-11-10-张");
        const QString c = fx.doc_path("2026-11-10-张-李");
        QCOMPARE(rename_doc_folder(a, b), platform::RenameResult::Done);
        QCOMPARE(rename_doc_folder(b, c), platform::RenameResult::Done);
        // The launcher still names the first folder, two renames back. Following the notes from
        // there to the present folder keeps the document from being an orphan and the launcher
        // from being pruned.
        QVERIFY(find_orphan_docs().isEmpty());
        prune_links();
        QCOMPARE(fx.desk_files(), QStringList { "11-10.desktop" });

        // Queued in the order of the renames. By the time the first job runs its folder has
        // already moved on, yet one launcher under the last name must be left at the end.
        start_icon_sync(b, "11-10-张", QString(), a);
        start_icon_sync(c, "11-10-张-李", QString(), b);
        QVERIFY(wait_serial_idle(10000));
        QCOMPARE(fx.desk_files(), QStringList { "11-10-张-李.desktop" });
        QCOMPARE(fx.named_by("11-10-张-李"), c);
        QVERIFY(pending_chain(c).ids.isEmpty());
        QVERIFY(find_orphan_docs().isEmpty());

        // Back to a name this run saw with a launcher: while the launcher still
        // names the other folder, only the note keeps the document.
        const quint64 id = note_pending_rename(c, a);
        QVERIFY(QDir().rename(c, a));
        QVERIFY(find_orphan_docs().isEmpty());
        prune_links();
        QCOMPARE(fx.desk_files(), QStringList { "11-10-张-李.desktop" });
        drop_pending_rename(id);
        // Without the note nothing ties the launcher, which names the other folder, to this
        // document, so it counts as an orphan until the job below has written its launcher.
        QCOMPARE(find_orphan_docs().size(), 1);

        quote::detail::_sync_icon_job(a, "11-10", QString(), c);
        QCOMPARE(fx.desk_files(), QStringList { "11-10.desktop" });
        QVERIFY(find_orphan_docs().isEmpty());
    }
};

QTEST_MAIN(TestQuoteShortcuts)
#include "test_shortcuts.moc"
