/*
 * Exercises the report over saved quote documents at three levels: collecting and sorting entries,
 * reading and writing the report keys in the index file, and driving the real window. Test
 * documents are written to a temporary desktop and then read back through collect_doc_report() or
 * the window, so what is on disk is the shared state. The window is a single instance that
 * outlives close(), which is why it is deleted after each test, before the fixture goes. Index
 * contents that a window should pick up have to be written before it is opened.
 */
#include "quote/report_window.h"
#include "support_desktop.h"
#include "support_quote.h"

#include "quote/quote_model.h"
#include "quote/quote_sheet.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QSplitter>
#include <QTableWidget>

using namespace quote;
using test_support::dq;
using test_support::read_file;
using test_support::u8;
using test_support::write_file;

namespace {

// Starts from new_line(), so keys not set here keep the values of a blank row. The defaults give a
// row with a channel, no profit and no done mark.
QuoteRow offer(const char* channel, const char* profit = "", bool done = false)
{
    QuoteRow row = new_line();
    row["channel"] = channel;
    row["profit"] = profit;
    row["done"] = done;
    return row;
}

QStringList names(const std::vector<ReportEntry>& docs)
{
    QStringList out;
    for (const ReportEntry& e : docs)
        out << e.name;
    return out;
}

// Each cell in the column must hold an item, because item() returns null for an empty cell and the
// result is used unchecked.
QStringList column(const QTableWidget* list, int c)
{
    QStringList out;
    for (int r = 0; r < list->rowCount(); ++r)
        out << list->item(r, c)->text();
    return out;
}

// Sends the event straight to the widget, so its handler has run when this returns. button is the
// one that caused the event and buttons are those held down: a drag move passes NoButton with
// LeftButton held, and a release passes LeftButton with none held.
void mouse(QWidget* target, QEvent::Type type, const QPoint& pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(pos), QPointF(target->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

// Replaces the whole index, so keys from an earlier write in the same test are gone.
void write_index(const QByteArray& json)
{
    write_file(index_file(), json);
}

} // namespace

class TestReportWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<DesktopFixture> m_fx;

    // A saved document in that folder with the owner and date given.
    QString make(const QString& name, const char* owner, const char* date, std::vector<QuoteRow> rows = {})
    {
        QuoteDocument doc = new_doc();
        doc["folder"] = name.toStdString();
        doc["owner"] = owner;
        doc["date"] = date;
        // With no rows given, the document keeps what new_doc() put there; an empty list passed by
        // a test does not clear it.
        if (!rows.empty()) {
            doc["rows"] = ordered_json::array();
            for (QuoteRow& r : rows)
                doc["rows"].push_back(std::move(r));
        }
        const QString dir = m_fx->doc_path(name);
        save_doc(dir, doc);
        return dir;
    }

    // Reads the id back from the saved file rather than from memory, so it can be compared with
    // ids the report read from the same place.
    QString id_of(const QString& name)
    {
        return QString::fromStdString(load_doc(m_fx->doc_path(name))["id"].get<std::string>());
    }

    ReportWindow* open()
    {
        // The result of the wait is dropped on purpose: a window that is not exposed in time does
        // not fail here but in the checks that follow.
        ReportWindow* w = ReportWindow::show_report(nullptr);
        (void)QTest::qWaitForWindowExposed(w);
        return w;
    }

private slots:
    void init()
    {
        m_fx = std::make_unique<DesktopFixture>();
    }

    void cleanup()
    {
        // The window goes first, while the folders it reads still exist. Tests that never opened
        // one are covered too, since deleting a null pointer does nothing.
        delete ReportWindow::instance();
        m_fx.reset();
    }

    // ---- collecting

    void documents_are_sorted_by_owner_date_and_folder()
    {
        // Traced by key: 李 sorts before 王, so "c" leads despite its late date. The owner " 王 "
        // counts as 王, and on the shared date 2026-11-09 the folder decides, "2026-11-09-乙" before
        // "b". The document without an owner comes last although its date is the earliest.
        make(u8("2026-11-10-甲"), "王", "2026-11-10");
        make(u8("b"), "王", "2026-11-09");
        make(u8("2026-11-09-乙"), " 王 ", "2026-11-09");
        make(u8("a"), "", "2026-11-01");
        make(u8("c"), "李", "2026-12-01");
        QCOMPARE(names(collect_doc_report()),
                 (QStringList { "c", u8("2026-11-09-乙"), "b", u8("2026-11-10-甲"), "a" }));
    }

    void rows_without_content_are_left_out_but_the_document_stays()
    {
        // A row with a picture but no text still counts as content. Of the three rows in "full"
        // the blank one goes, which leaves two: the offer, trimmed from " A " to "A", and the
        // picture row, whose channel is empty.
        QuoteRow image_only = new_line();
        image_only["quote_images"] = ordered_json::array({ ordered_json { { "name", "p.png" }, { "file", "x/p.png" } } });
        make("full", "王", "2026-11-10", { new_line(), offer(" A ", "-5.00", true), image_only });
        make("empty", "李", "2026-11-10", { new_line(), new_line() });
        const auto docs = collect_doc_report();
        // "empty" comes first because its owner 李 sorts before 王, so docs[1] is the document with
        // the rows.
        QCOMPARE(names(docs), (QStringList { "empty", "full" }));
        QVERIFY(docs[0].rows.empty());
        const ReportEntry& full = docs[1];
        QCOMPARE(full.rows.size(), size_t(2));
        QCOMPARE(full.rows[0].field("channel"), QStringLiteral("A"));
        QVERIFY(full.rows[0].done);
        QCOMPARE(full.rows[0].quote_sheet, QString());
        // quote_sheet holds the number of pictures as text, "1 张" for one, and stays empty for a
        // row without pictures.
        QCOMPARE(full.rows[1].quote_sheet, u8("1 张"));
        QCOMPARE(full.rows[1].field("channel"), QString());
        QCOMPARE(full.head("owner"), u8("王"));
        QCOMPARE(full.id, id_of("full"));
    }

    void unreadable_documents_are_logged_and_left_out()
    {
        make("good", "王", "2026-11-10");
        const QString broken = m_fx->doc_path("broken");
        write_file(doc_data_file(broken), "{ cut");
        // The backup is valid JSON but a list, not an object, so neither file of this document can
        // stand in for the other.
        write_file(doc_backup_file(broken), "[1, 2]");
        const QString rescued = make("rescued", "李", "2026-11-10");
        // The copy has to be made before the data file is overwritten, or the backup would be just
        // as unreadable and nothing could be rescued.
        QFile::copy(doc_data_file(rescued), doc_backup_file(rescued));
        write_file(doc_data_file(rescued), "\xff\xfe not json");

        QCOMPARE(names(collect_doc_report()), (QStringList { "rescued", "good" }));
        QVERIFY(read_file(error_log_file()).contains(u8("报价表 读报表 broken").toUtf8()));
        // A document read from its backup counts as readable, so it gets no log entry.
        QVERIFY(!read_file(error_log_file()).contains(u8("读报表 rescued").toUtf8()));
        QCOMPARE(QDir(broken).entryList(QDir::Files).size(), 2); // nothing written
    }

    void short_date_drops_the_year_data()
    {
        // The year is cut only from a full year-month-day at the start that ends there or is
        // followed by a dash. "2026-1-5" qualifies with one-digit parts, "2026-11-09x" does not
        // because a letter touches the day, and "11-09" has no year to lose.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("day") << "2026-11-09" << "11-09";
        QTest::newRow("short parts") << "2026-1-5" << "1-5";
        QTest::newRow("followed by a name") << u8("2026-11-09-张") << u8("11-09-张");
        QTest::newRow("no dashes") << "20261109" << "20261109";
        QTest::newRow("day and letter") << "2026-11-09x" << "2026-11-09x";
        QTest::newRow("no year") << "11-09" << "11-09";
    }
    void short_date_drops_the_year()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(short_date(text), shown);
    }

    // ---- the index keys

    void stored_widths_keep_only_readable_values_in_range()
    {
        // One case per rule: 10 and 2500 are out of range, the text '150' is read as a number,
        // 100.7 is cut to 100 rather than rounded to 101, and true is not taken as a width. A side
        // that is not an object, here 5, gives an empty map.
        write_index(dq("{'report_cols': {'left': {'date': 10, 'customer': '150', 'owner': 2500, 'car_model': 100.7,"
                       " 'car_plate': true}, 'right': 5}, 'other': 1}"));
        const auto [left, right] = load_report_cols();
        QCOMPARE(left, (ReportWidths { { "customer", 150 }, { "car_model", 100 } }));
        QVERIFY(right.isEmpty());
        // Saving replaces both sides completely, so the customer width from before is gone, while
        // keys that belong to others, here "other", must survive.
        save_report_cols({ { "date", 90 } }, { { "remark", 200 } });
        const ordered_json index = load_index();
        QCOMPARE_JSON(index["report_cols"], ordered_json::parse(R"({"left": {"date": 90}, "right": {"remark": 200}})"));
        QCOMPARE_JSON(index["other"], ordered_json(1));
    }

    void stored_divider_outside_its_range_reads_as_the_default_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("width");
        // An empty value stands for a key that is absent, not for an empty string. The rows 259
        // and 300 show that the lower limit lies between them, and 2500 is past the upper one;
        // rejected values give 480 instead of being moved to the nearest limit.
        QTest::newRow("missing") << QByteArray() << 480;
        QTest::newRow("in range") << QByteArray("300") << 300;
        QTest::newRow("text") << QByteArray("'300'") << 300;
        QTest::newRow("too wide") << QByteArray("2500") << 480;
        QTest::newRow("too narrow") << QByteArray("259") << 480;
        QTest::newRow("not a number") << QByteArray("'wide'") << 480;
    }
    void stored_divider_outside_its_range_reads_as_the_default()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, width);
        // The value is spliced in as raw JSON, which is why the text cases carry their own quotes.
        write_index(value.isEmpty() ? QByteArray("{}") : dq(("{'report_split': " + value + "}").constData()));
        QCOMPARE(load_report_split(), width);
    }

    void stored_order_keeps_the_entries_that_are_not_blank()
    {
        // The number 7 is kept as the text "7", while the blank, the null and the object are
        // skipped and the rest keep their order.
        write_index(dq("{'report_order': ['a', ' ', 7, null, {'x': 1}, 'b']}"));
        QCOMPARE(load_report_order(), (QStringList { "a", "7", "b" }));
        // An object where the list should be gives an empty order, not its keys.
        write_index(dq("{'report_order': {'a': 1}}"));
        QVERIFY(load_report_order().isEmpty());
        // The key is the id when there is one and the folder name otherwise, so an entry without
        // an id can still be placed.
        ReportEntry e;
        e.name = "folder";
        QCOMPARE(report_order_key(e), QStringLiteral("folder"));
        e.id = "abc";
        QCOMPARE(report_order_key(e), QStringLiteral("abc"));
    }

    // ---- the window

    void shows_the_documents_and_the_rows_of_the_selected_one()
    {
        // "one" is in row 0 because a document without an owner sorts last, and the later checks
        // rely on that.
        make("one", "王", "2026-11-09", { offer("A", "-5.00", true), offer("B", "-3.00"), offer("C", "7.00") });
        make("two", "", "2026-11-10");
        ReportWindow* w = open();
        QCOMPARE(w->objectName(), QStringLiteral("reportRoot"));
        QCOMPARE(w->windowTitle(), u8("查看报表"));
        QCOMPARE(column(w->doc_list(), 0), (QStringList { "11-09", "11-10" }));
        QCOMPARE(column(w->doc_list(), 2), (QStringList { u8("王"), "" }));
        QCOMPARE(w->doc_list()->currentRow(), 0);

        QTableWidget* rows = w->row_list();
        // VCOL() counts columns as the quote sheet does; the row list starts with the first data
        // column, so DATA_COL0 is taken off.
        const int profit = VCOL("profit") - DATA_COL0;
        const int done = VCOL("done") - DATA_COL0;
        QCOMPARE(column(rows, 0), (QStringList { "A", "B", "C" }));
        QCOMPARE(column(rows, done), (QStringList { u8("✓"), "", "" }));
        QCOMPARE(rows->item(0, profit)->foreground().color(), colour_of(C_DONE_FG)); // done wins over red
        QCOMPARE(rows->item(0, 0)->background().color(), colour_of(C_DONE_BG));
        QCOMPARE(rows->item(1, profit)->foreground().color(), colour_of(C_NEG_FG));
        // NoBrush means that no colour was set on the item. The red of a negative profit stays on
        // the profit cell and does not spread over its row.
        QCOMPARE(rows->item(1, 0)->foreground().style(), Qt::NoBrush);
        QCOMPARE(rows->item(2, profit)->foreground().style(), Qt::NoBrush);

        // The second document has just the rows new_doc() gave it, and blank rows are left out, so
        // the list must empty instead of keeping those of "one".
        w->doc_list()->setCurrentCell(1, 0);
        QCOMPARE(rows->rowCount(), 0);
    }

    void stored_widths_and_divider_apply_when_in_range()
    {
        make("one", "王", "2026-11-09");
        // Has to be in place before open(). The date width 10 is out of range, so that column
        // falls back to 96, and the channel column, which has no stored width, gets 130.
        write_index(dq("{'report_cols': {'left': {'date': 10, 'customer': 150}, 'right': {'remark': 240}},"
                       " 'report_split': 300}"));
        ReportWindow* w = open();
        QCOMPARE(w->doc_list()->columnWidth(0), 96);
        QCOMPARE(w->doc_list()->columnWidth(1), 150);
        QCOMPARE(w->row_list()->columnWidth(VCOL("remark") - DATA_COL0), 240);
        QCOMPARE(w->row_list()->columnWidth(0), 130);
        QCOMPARE(w->splitter()->sizes().first(), 300);

        w->doc_list()->horizontalHeader()->resizeSection(2, 120);
        // Polls for up to two seconds, so the save may come some time after the resize. Section 2
        // is the owner column.
        QTRY_COMPARE_WITH_TIMEOUT(load_report_cols().first.value("owner"), 120, 2000);
        QCOMPARE(load_report_cols().first.value("customer"), 150);
    }

    void a_dragged_order_is_stored_and_kept_for_new_documents()
    {
        for (const char* n : { "a", "b", "c" })
            make(QLatin1String(n), n, "2026-11-10");
        ReportWindow* w = open();
        QCOMPARE(names(w->docs()), (QStringList { "a", "b", "c" }));
        QWidget* vp = w->doc_list()->viewport();
        // Looks the position up on each call, because rows change places during the drag and an
        // earlier rectangle would belong to another document.
        const auto at = [w](int row) { return w->doc_list()->visualItemRect(w->doc_list()->item(row, 1)).center(); };
        const QPoint from = at(2);
        mouse(vp, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        mouse(vp, QEvent::MouseMove, from - QPoint(0, 2), Qt::NoButton, Qt::LeftButton); // within the slop
        QCOMPARE(names(w->docs()), (QStringList { "a", "b", "c" }));
        // Goes up one row at a time. The order changes while the button is still down, and the
        // selection moves with the dragged document to row 0.
        mouse(vp, QEvent::MouseMove, at(1), Qt::NoButton, Qt::LeftButton);
        mouse(vp, QEvent::MouseMove, at(0), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(names(w->docs()), (QStringList { "c", "a", "b" }));
        QCOMPARE(w->doc_list()->currentRow(), 0);
        mouse(vp, QEvent::MouseButtonRelease, at(0), Qt::LeftButton, Qt::NoButton);
        // The stored order consists of document ids, not folder names.
        QCOMPARE(load_report_order(), (QStringList { id_of("c"), id_of("a"), id_of("b") }));

        w->close();
        QVERIFY(!w->isVisible());
        make("0-new", "0", "2026-11-10"); // would sort first
        ReportWindow* again = open();
        QCOMPARE(again, w); // one window, reused
        QCOMPARE(names(again->docs()), (QStringList { "c", "a", "b", "0-new" }));
        again->close();
        // The document that was not in the stored order was shown last, and by now its id has
        // joined the three stored ones.
        QCOMPARE(load_report_order().size(), 4);
    }

    void showing_again_reloads_and_keeps_the_selected_document()
    {
        make("a", "a", "2026-11-10");
        make("c", "c", "2026-11-10");
        ReportWindow* w = open();
        // Selects "c". After "b" is added it sits in row 2, so the selection has to follow the
        // document and not the row number.
        w->doc_list()->setCurrentCell(1, 0);
        make("b", "b", "2026-11-10");
        open();
        QCOMPARE(names(w->docs()), (QStringList { "a", "b", "c" }));
        QCOMPARE(w->doc_list()->currentRow(), 2);

        // With its data file gone the document drops out at the next reload. The selected one no
        // longer exists then, so the selection goes back to row 0.
        QFile::remove(doc_data_file(m_fx->doc_path("c")));
        QTest::keyClick(w->doc_list(), Qt::Key_F5);
        QCOMPARE(names(w->docs()), (QStringList { "a", "b" }));
        QCOMPARE(w->doc_list()->currentRow(), 0);
        QTest::keyClick(w->doc_list(), Qt::Key_Escape);
        QVERIFY(!w->isVisible());
    }
};

// The Q_OBJECT class is defined in a .cpp file, so its generated moc code has to be included here,
// after the class.
QTEST_MAIN(TestReportWindow)
#include "test_report_window.moc"
