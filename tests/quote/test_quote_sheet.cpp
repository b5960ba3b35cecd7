#include "quote/quote_sheet.h"
#include "support_desktop.h"

#include "quote/desktop_watch.h"
#include "quote/sync_worker.h"

#include <QApplication>

using namespace quote;

class TestQuoteSheet : public QObject {
    Q_OBJECT

    int m_made = 0;

private slots:
    void init()
    {
        quote::detail::_reset_watch_state();
        m_made = 0;
        quote::detail::_set_doc_window_factory([this](const QString& folder, QWidget*) {
            ++m_made;
            return new FakeDocWindow(folder);
        });
    }

    void cleanup()
    {
        for (DocWindow* w : open_windows())
            delete w;
        quote::detail::_set_doc_window_factory({});
    }

    void without_a_window_nothing_opens_and_nothing_is_written()
    {
        DesktopFixture fx;
        quote::detail::_set_doc_window_factory({});
        const QString folder = fx.doc_path("2026-11-10");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, open_doc(folder, nullptr));
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(new_blank_quote(nullptr), nullptr);
        QVERIFY(list_doc_names().isEmpty());
        QVERIFY(fx.desk_files().isEmpty());
    }

    void missing_or_empty_folders_become_blank_documents()
    {
        DesktopFixture fx;
        const QString missing = fx.root.path() + "/elsewhere/新单";
        QWidget* w = open_doc(missing, nullptr);
        QVERIFY(w && w->isVisible());
        QCOMPARE(storage::from_json_string(load_doc(missing)["folder"]), QStringLiteral("新单"));

        const QString empty = fx.root.path() + "/empty";
        QVERIFY(QDir().mkpath(empty));
        open_doc(empty, nullptr);
        QVERIFY(QFileInfo(doc_data_file(empty)).isFile());
    }

    void other_folders_are_refused_untouched()
    {
        DesktopFixture fx;
        const QString folder = fx.root.path() + "/photos";
        QVERIFY(QDir().mkpath(folder));
        QFile keep(folder + "/a.jpg");
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.close();
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, open_doc(folder, nullptr));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, open_doc(folder + "/a.jpg", nullptr));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList { "a.jpg" });
        QCOMPARE(m_made, 0);
    }

    void an_open_document_is_raised_not_opened_twice()
    {
        DesktopFixture fx;
        const QString doc = fx.make_doc("2026-11-10");
        QWidget* first = open_doc(doc, nullptr);
        first->showMinimized();
        QWidget* again = open_doc(doc + "/", nullptr);
        QCOMPARE(again, first);
        QCOMPARE(m_made, 1);
        QVERIFY(!again->isMinimized());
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
        QCOMPARE(fx.desk_files(), QStringList { link_display_name(folder) + ".desktop" });
        QCOMPARE(fx.named_by(link_display_name(folder)), w->doc_path());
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
        QVERIFY(window_for(fx.doc_path("a")) == nullptr);
    }
};

QTEST_MAIN(TestQuoteSheet)
#include "test_quote_sheet.moc"
