#include "quote/desktop_watch.h"
#include "support_desktop.h"

#include "quote/quote_sheet.h"
#include "quote/sync_worker.h"

#include <QApplication>

using namespace quote;

namespace {

// A copy as a file manager makes it: a new file with the launcher's content.
QString copy_link(const DesktopFixture& fx, const QString& from, const QString& to_stem)
{
    const QString to = fx.link(to_stem);
    if (!QFile::copy(fx.link(from), to))
        return {};
    return to;
}

void settle_and_sweep()
{
    quote::detail::_sweep_copy_links();
    QTest::qWait(COPY_SETTLE_MS + 100);
    quote::detail::_sweep_copy_links();
}

} // namespace

class TestDesktopWatch : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        quote::detail::_reset_watch_state();
    }

    void copy_becomes_a_new_document()
    {
        DesktopFixture fx;
        const QString doc = fx.make_doc("2026-11-10", { { "owner", "张" } });
        create_desktop_icon(doc, "2026-11-10");
        const QString copy = copy_link(fx, "11-10", "11-10 (copy)");
        QVERIFY(!copy.isEmpty());
        quote::detail::_forget_seen_links(); // the copy is not one this process wrote

        settle_and_sweep();

        const QStringList docs = list_doc_names();
        QCOMPARE(docs.size(), 2);
        const QString made = docs[1];
        QVERIFY(made.startsWith(today_str()));
        const QString short_name = link_display_name(made);
        QVERIFY(!QFileInfo::exists(copy) || fx.link(short_name) == copy);
        QCOMPARE(fx.named_by(short_name), fx.doc_path(made));
        QVERIFY(has_icon_ok(fx.doc_path(made)));
        // The copied document and its launcher are as they were.
        QCOMPARE(fx.named_by("11-10"), doc);
        QCOMPARE(storage::from_json_string(load_doc(doc)["owner"]), QStringLiteral("张"));
        QCOMPARE(storage::from_json_string(load_doc(fx.doc_path(made))["owner"]), QStringLiteral(""));
    }

    void copies_that_are_no_copy_of_a_document_stay_data()
    {
        QTest::addColumn<QString>("case_name");
        QTest::newRow("another program") << "other";
        QTest::newRow("folder without document") << "nodoc";
        QTest::newRow("own name holds the word") << "ownword";
        QTest::newRow("written by this process") << "ours";
    }

    void copies_that_are_no_copy_of_a_document_stay()
    {
        QFETCH(QString, case_name);
        DesktopFixture fx;
        QString copy;
        if (case_name == "other") {
            copy = fx.plant_link("Firefox 副本", { "firefox", "%u" });
        } else if (case_name == "nodoc") {
            QDir().mkpath(fx.doc_path("2026-11-10"));
            copy = fx.plant_quote_link("11-10 副本", fx.doc_path("2026-11-10"));
        } else if (case_name == "ownword") {
            const QString doc = fx.make_doc("2026-11-10-copy");
            copy = fx.plant_quote_link("11-10-copy", doc);
        } else {
            const QString doc = fx.make_doc("2026-11-10");
            copy = fx.link("11-10 copy");
            QVERIFY(write_link(copy, doc, "11-10 copy", QString()));
        }
        const QStringList docs = list_doc_names();
        settle_and_sweep();
        QCOMPARE(list_doc_names(), docs);
        QVERIFY(QFileInfo::exists(copy));
    }

    void old_copies_wait_for_an_opening()
    {
        DesktopFixture fx;
        const QString doc = fx.make_doc("2026-11-10");
        create_desktop_icon(doc, "2026-11-10");
        QTest::qWait(1100); // the copy is younger than the regular launcher
        const QString copy = copy_link(fx, "11-10", "11-10 - 副本");
        quote::detail::_forget_seen_links();
        QCOMPARE(fresh_copy_link(doc), std::optional<QString>(copy));
        QCOMPARE(fresh_copy_link(fx.doc_path("2026-12-01")), std::nullopt);

        // A copy older than the regular launcher is no fresh copy.
        QVERIFY(QFile::remove(fx.link("11-10")));
        QVERIFY(QFile::copy(copy, fx.link("11-10")));
        QCOMPARE(fresh_copy_link(doc), std::nullopt);
    }

    // The watch's own road: the desktop found at start dooms nothing, the next
    // change does.
    void deleted_launcher_closes_and_recycles_its_document()
    {
        DesktopFixture fx;
        const QString doc = fx.make_doc("2026-11-10");
        const QString other = fx.make_doc("2026-11-11");
        create_desktop_icon(doc, "2026-11-10");
        create_desktop_icon(other, "2026-11-11");
        QVERIFY(desktop_links().has_value());
        QTest::qWait(DOC_YOUNG_SECS * 1000 + 200);
        QVERIFY(QFile::remove(fx.link("11-10")));

        quote::detail::_set_doc_window_factory([](const QString& folder, QWidget*) { return new FakeDocWindow(folder); });
        auto* window = static_cast<FakeDocWindow*>(open_doc(doc, nullptr)); // starts the watch
        QVERIFY(wait_serial_idle(5000));
        QTest::qWait(100);
        QVERIFY(QFileInfo::exists(doc));
        QVERIFY(!window->discarded);

        fx.plant_link("unrelated", { "firefox" });
        quote::detail::_copy_watch_tick();
        QVERIFY(wait_serial_idle(5000));
        QTRY_VERIFY(!QFileInfo::exists(doc));
        QVERIFY(window->discarded);
        QVERIFY(window_for(doc) == nullptr);
        QVERIFY(fx.in_trash("2026-11-10"));
        QVERIFY(QFileInfo::exists(other));
        delete window;

        // The user takes it back out of the trash, its launcher still gone: the
        // watch acted on that launcher once and does not again.
        QVERIFY(QDir().rename(QDir(fx.data_home.path()).filePath("Trash/files/2026-11-10"), doc));
        fx.plant_link("another unrelated", { "gimp" });
        quote::detail::_copy_watch_tick();
        QVERIFY(wait_serial_idle(5000));
        QTest::qWait(300);
        QVERIFY(QFileInfo::exists(doc));
        QVERIFY(find_orphan_docs().isEmpty());
        quote::detail::_set_doc_window_factory({});
    }

    // One desktop holding every case, so the wait for the young-folder rule is
    // paid once; "plain" shows that the others would otherwise be doomed.
    void nothing_is_doomed_that_this_desktop_never_showed()
    {
        DesktopFixture fx;
        auto made = [&fx](const QString& name) {
            const QString doc = fx.make_doc(name);
            create_desktop_icon(doc, name);
            return doc;
        };
        made("2026-01-01");
        QVERIFY(QFile::remove(fx.link("01-01"))); // gone before this run listed the desktop
        const QString plain = made("2026-01-02");
        const QString foreign = made("2026-01-03");
        const QString nomarker = made("2026-01-04");
        const QString second = made("2026-01-05");
        fx.plant_quote_link("another", second);
        QVERIFY(desktop_links().has_value());
        QTest::qWait(DOC_YOUNG_SECS * 1000 + 200);
        made("2026-01-06");
        QVERIFY(desktop_links().has_value());

        for (const char* stem : { "01-02", "01-03", "01-04", "01-05", "01-06" })
            QVERIFY(QFile::remove(fx.link(stem)));
        QFile marker(QDir(foreign).filePath(".icon_ok"));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.write("2026-11-10T17:54:03\nmachine=another\nuser=0\n");
        marker.close();
        QVERIFY(QFile::remove(QDir(nomarker).filePath(".icon_ok")));

        QList<DoomedDoc> doomed = find_orphan_docs();
        QCOMPARE(doomed.size(), 1);
        QCOMPARE(doomed[0].path, plain);

        // A launcher that cannot be read may be the one that names a document.
        QFile broken(fx.link("broken"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("[Desktop Entry]\nExec=tovalen --quote-doc \"" + QFile::encodeName(plain) + "\n");
        broken.close();
        QVERIFY(find_orphan_docs().isEmpty());
        QVERIFY(QFile::remove(fx.link("broken")));

        // Nor does a desktop that was not read in full.
        qputenv(platform::DESKTOP_ENV, QFile::encodeName(fx.desk.path() + ":" + fx.root.path() + "/gone"));
        QVERIFY(find_orphan_docs().isEmpty());
    }
};

QTEST_MAIN(TestDesktopWatch)
#include "test_desktop_watch.moc"
