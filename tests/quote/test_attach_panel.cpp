/*
 * Checks attachments from the folder on disk up to the window: first renaming and removing on a
 * bare folder and document, then the card list filled from them, then the drop, menu and note
 * commands of a real window. Each test gets a new bench and an emptied outside folder, so file
 * names can repeat between tests. Results are compared in the document, in the saved data file and
 * on disk, because a rename or removal has to leave these in agreement. Answers to dialogs are
 * registered before the command that opens them, since a modal dialog holds that command until it
 * is answered.
 */
#include "quote/attach_panel.h"
#include "support_extras.h"
#include "support_quote.h"
#include "support_quote_window.h"
#include "support_window.h"

#include "quote/quote_model.h"
#include "quote/quote_window.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>

using namespace quote;
using test_support::read_file;
using test_support::save_png;
using test_support::u8;
using test_support::write_file;

namespace {

// Builds one attachment entry. Without a date the `added` key is absent, not empty, so most tests
// here also cover entries that lack it.
QuoteAttachment entry(const char* name, const char* file, qint64 size = 0, const char* added = "")
{
    QuoteAttachment e = ordered_json::object();
    e["name"] = name;
    e["file"] = file;
    e["size"] = size;
    // Looks at the first character, so the date may be an empty text but not null.
    if (*added)
        e["added"] = added;
    return e;
}

QStringList files_of(const QuoteDocument& doc)
{
    QStringList out;
    for (const auto& e : doc["attachments"])
        out << QString::fromStdString(e["file"].get<std::string>()) + u'|'
                + QString::fromStdString(e["name"].get<std::string>());
    return out;
}

// Reads the data file afresh, so the check sees what reached the disk and not the window's own
// copy. A file that does not parse gives an empty object.
ordered_json saved(const QString& dir)
{
    const auto doc = storage::parse_json_bytes(read_file(doc_data_file(dir)));
    return doc ? *doc : ordered_json::object();
}

QStringList card_texts(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

} // namespace

class TestAttachPanel : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowBench> m_bench;
    QTemporaryDir m_outside; // files that come from elsewhere

    // Writes a file outside every document folder and returns its full path. The content matters
    // only where a test has to tell two files apart.
    QString outside_file(const QString& name, const QByteArray& bytes = "x")
    {
        const QString path = m_outside.filePath(name);
        write_file(path, bytes);
        return path;
    }

    // A document folder on disk holding the named files, listed as attachments.
    QString doc_with_files(QuoteDocument& doc, const QStringList& files)
    {
        const QString dir = m_bench->doc_path(QStringLiteral("d"));
        QDir().mkpath(dir);
        doc = new_doc();
        for (const QString& f : files) {
            // Each file holds its own name as content, so a test can tell after a rename which
            // file it is looking at.
            write_file(QDir(dir).filePath(f), f.toUtf8());
            // The converted bytes live until the end of this statement, and entry has copied them
            // into the JSON by then.
            doc["attachments"].push_back(entry(f.toUtf8().constData(), f.toUtf8().constData()));
        }
        return dir;
    }

private slots:
    void init()
    {
        m_bench = std::make_unique<WindowBench>();
    }

    void cleanup()
    {
        m_bench.reset();
        QDir(m_outside.path()).removeRecursively();
        // Emptying removed the folder itself as well; QTemporaryDir does not make it again, so the
        // next test would have nowhere to write.
        QDir().mkpath(m_outside.path());
    }

    // ---- on the document folder

    void renames_on_disk_and_in_the_document_data()
    {
        // Each row starts with a.pdf and the `others` on disk, asks for `wanted` and must end with
        // `expected` as both file name and shown name.
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QStringList>("others");
        QTest::addColumn<QString>("expected");
        // A name typed without an extension gets the old one.
        QTest::newRow("extension kept") << u8("报价") << QStringList() << u8("报价.pdf");
        QTest::newRow("taken name") << u8("报价") << QStringList { u8("报价.pdf") } << u8("报价_1.pdf");
        // Blanks around the name go first; then _1 is taken too, so the count moves on to _2.
        QTest::newRow("taken twice") << u8(" 报价 ") << QStringList { u8("报价.pdf"), u8("报价_1.pdf") } << u8("报价_2.pdf");
        // An extension that was typed replaces .pdf and is not added to it.
        QTest::newRow("own extension") << u8("合同.docx") << QStringList() << u8("合同.docx");
        QTest::newRow("separators") << u8("a/b:c") << QStringList() << u8("a_b_c.pdf");
        // No such file exists in this row, so the suffix comes from the name being reserved and
        // not from a clash.
        QTest::newRow("reserved name") << u8("table_records.json") << QStringList() << u8("table_records_1.json");
    }
    void renames_on_disk_and_in_the_document()
    {
        QFETCH(QString, wanted);
        QFETCH(QStringList, others);
        QFETCH(QString, expected);
        QuoteDocument doc;
        const QString dir = doc_with_files(doc, QStringList { "a.pdf" } + others);
        // The other files stay on disk but leave the list, so a clash must be found in the folder
        // and not among the entries.
        doc["attachments"] = ordered_json::array({ entry("a.pdf", "a.pdf") });
        QDir(dir).mkdir(QString::fromUtf8(ROW_IMG_DIR));

        const RenameResult r = rename_attachment(dir, doc, 0, wanted);
        QCOMPARE(int(r.outcome), int(RenameOutcome::Renamed));
        QCOMPARE(r.name, expected);
        QVERIFY(!QFileInfo::exists(QDir(dir).filePath("a.pdf")));
        // The content is still the old name, which proves the file was moved and not written anew.
        QCOMPARE(read_file(QDir(dir).filePath(expected)), QByteArray("a.pdf"));
        QCOMPARE(files_of(doc), QStringList { expected + u'|' + expected });
        // None of the files already there may be overwritten by the rename.
        for (const QString& o : others)
            QCOMPARE(read_file(QDir(dir).filePath(o)), o.toUtf8());
    }

    void rename_that_changes_nothing_data()
    {
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<int>("outcome");
        // Trimmed, this equals the shown name 甲, although the file is a.pdf: the comparison is
        // with what the user sees.
        QTest::newRow("same shown name") << u8(" 甲 ") << int(RenameOutcome::Unchanged);
        // Blanks alone count as no name, and the old one is kept.
        QTest::newRow("empty") << u8("  ") << int(RenameOutcome::Unchanged);
    }
    void rename_that_changes_nothing()
    {
        QFETCH(QString, wanted);
        QFETCH(int, outcome);
        QuoteDocument doc;
        const QString dir = doc_with_files(doc, { "a.pdf" });
        doc["attachments"][0]["name"] = "甲";
        // A full copy, so a change anywhere in the document would be noticed.
        const ordered_json before = doc;
        QCOMPARE(int(rename_attachment(dir, doc, 0, wanted).outcome), outcome);
        QCOMPARE_JSON(doc, before);
        QVERIFY(QFileInfo::exists(QDir(dir).filePath("a.pdf")));
    }

    void renaming_to_its_own_file_name_only_changes_the_shown_name()
    {
        QuoteDocument doc;
        const QString dir = doc_with_files(doc, { "a_1.pdf" });
        // File a_1.pdf shown as a.pdf is what adding a file under a taken name leaves behind.
        doc["attachments"][0]["name"] = "a.pdf";
        // The wanted name exists on disk, but as this entry's own file. It must not count as
        // taken, or the file would get yet another suffix.
        const RenameResult r = rename_attachment(dir, doc, 0, u8("a_1.pdf"));
        QCOMPARE(int(r.outcome), int(RenameOutcome::Renamed));
        QCOMPARE(files_of(doc), QStringList { "a_1.pdf|a_1.pdf" });
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList { "a_1.pdf" });
    }

    void missing_or_outside_files_are_never_renamed()
    {
        QuoteDocument doc;
        const QString dir = doc_with_files(doc, {});
        const QString victim = outside_file("victim.pdf");
        // A relative path that climbs out of the document folder, as a hand-edited document could
        // hold.
        const QString rel = QDir(dir).relativeFilePath(victim);
        // Three entries that must all be refused: a file that is gone, a file outside the folder,
        // and the document's own data file.
        doc["attachments"] = ordered_json::array({ entry("gone.pdf", "gone.pdf"),
                                                   entry("v.pdf", rel.toUtf8().constData()),
                                                   entry("t.json", DATA_FILE) });
        // The data file has to exist, so that the third entry is refused for what it is and not
        // for being absent.
        save_doc(dir, doc);
        const QByteArray main_file = read_file(doc_data_file(dir));
        const ordered_json before = doc;
        for (int i = 0; i < 3; ++i)
            QCOMPARE(int(rename_attachment(dir, doc, i, u8("新")).outcome), int(RenameOutcome::Missing));
        QCOMPARE_JSON(doc, before);
        QVERIFY(QFileInfo::exists(victim));
        QCOMPARE(read_file(doc_data_file(dir)), main_file);
    }

    void recycles_the_file_and_every_entry_naming_it()
    {
        QuoteDocument doc;
        const QString dir = doc_with_files(doc, { "a.pdf", "b.pdf" });
        // A second entry for the same file. Once the file is recycled it would point at nothing,
        // so both go in one call.
        doc["attachments"].push_back(entry("a again", "a.pdf"));
        QVERIFY(remove_attachment(dir, doc, 0));
        QCOMPARE(files_of(doc), QStringList { "b.pdf|b.pdf" });
        QVERIFY(!QFileInfo::exists(QDir(dir).filePath("a.pdf")));
        QVERIFY(m_bench->in_trash("a.pdf"));
    }

    void an_entry_without_its_file_goes_without_touching_the_disk()
    {
        QuoteDocument doc;
        const QString dir = doc_with_files(doc, { "b.pdf" });
        const QString victim = outside_file("victim.pdf");
        doc["attachments"].push_back(entry("gone.pdf", "gone.pdf"));
        doc["attachments"].push_back(entry("v.pdf", QDir(dir).relativeFilePath(victim).toUtf8().constData()));
        // After the first removal the next entry moves up to index 1, so the two calls take
        // gone.pdf and then v.pdf. Both succeed although nothing is recycled.
        QVERIFY(remove_attachment(dir, doc, 1));
        QVERIFY(remove_attachment(dir, doc, 1));
        QCOMPARE(files_of(doc), QStringList { "b.pdf|b.pdf" });
        QVERIFY(QFileInfo::exists(victim));
        QVERIFY(!m_bench->in_trash("victim.pdf"));
    }

    // ---- the cards

    void one_card_per_entry_with_its_name_path_and_tooltip()
    {
        QuoteDocument doc;
        const QString dir = doc_with_files(doc, {});
        save_png(QDir(dir).filePath("shot.png"), Qt::red, QSize(200, 100));
        // The second entry has no name and a path that leads out of the folder; its card falls
        // back to the last part of the path, x.txt.
        doc["attachments"] = ordered_json::array({ entry("报价单.png", "shot.png", 1536, "2026-11-10 09:30"),
                                                   entry("", "sub/../x.txt", 0) });
        doc["attachments"].push_back(entry("<b>粗</b>.txt", "missing.txt"));
        AttachList list;
        list.fill(dir, doc);
        QCOMPARE(card_texts(&list), (QStringList { u8("报价单.png"), "x.txt", u8("<b>粗</b>.txt") }));
        QCOMPARE(list.item(0)->data(ATTACH_PATH_ROLE).toString(), QDir(dir).filePath("shot.png"));
        // Name, size and date, one per line: 1536 / 1024 = 1.5 KB.
        QCOMPARE(list.item(0)->toolTip(), u8("报价单.png\n1.5 KB\n2026-11-10 09:30"));
        QCOMPARE(list.item(0)->textAlignment(), int(Qt::AlignHCenter | Qt::AlignTop));
        // The card shows the picture itself, cropped to the card.
        const QImage icon = list.item(0)->icon().pixmap(QSize(THUMB_W, THUMB_H)).toImage();
        // The middle pixel is enough, as the picture is one plain red.
        QCOMPARE(icon.pixelColor(icon.width() / 2, icon.height() / 2), QColor(Qt::red));
        // A name that leaves the folder gives no path; the card still shows.
        QCOMPARE(list.item(1)->data(ATTACH_PATH_ROLE).toString(), QString());
        // Qt shows a tooltip that looks like markup as rich text, so the name is escaped there,
        // while the card's text keeps it as typed.
        QVERIFY(!list.item(2)->toolTip().contains(u8("<b>")));
        QVERIFY(list.item(2)->toolTip().contains(u8("&lt;b&gt;")));
    }

    void drag_carries_selected_existing_files_in_list_order_once()
    {
        QuoteDocument doc;
        const QString dir = doc_with_files(doc, { "a.pdf", "b.pdf", "c.pdf" });
        doc["attachments"].push_back(entry("gone", "gone.pdf"));
        // Row 4 names the same file as row 0, and row 3 names one that does not exist.
        doc["attachments"].push_back(entry("a twice", "a.pdf"));
        AttachList list;
        list.fill(dir, doc);
        QVERIFY(list.drag_paths().isEmpty());
        // NoUpdate makes the row current without selecting it, so this checks the fallback to the
        // current row when nothing is selected.
        list.setCurrentRow(1, QItemSelectionModel::NoUpdate);
        QCOMPARE(list.drag_paths(), QStringList { QDir(dir).filePath("b.pdf") });
        // Selected from the bottom up, yet the result follows the list: rows 0 and 2. Row 3 drops
        // out as missing, row 4 as a repeat, and the current row 1 no longer counts.
        for (int i : { 4, 3, 2, 0 })
            list.item(i)->setSelected(true);
        QCOMPARE(list.drag_paths(), (QStringList { QDir(dir).filePath("a.pdf"), QDir(dir).filePath("c.pdf") }));
        QCOMPARE(list.dragDropMode(), QAbstractItemView::DragOnly);
        // Copy is the default, so that a drag to another program is not offered as a move of the
        // document's file.
        QCOMPARE(list.defaultDropAction(), Qt::CopyAction);
        QVERIFY(!list.viewport()->acceptDrops());
    }

    void filter_lists_every_kind_and_all_files_last()
    {
        // Qt separates the kinds in a file dialog's filter with two semicolons.
        const QStringList parts = attach_filter().split(QStringLiteral(";;"));
        QCOMPARE(parts.size(), 10);
        QCOMPARE(parts[1], u8("Word 文档 (*.doc *.docx *.wps *.rtf)"));
        QCOMPARE(parts.last(), u8("所有文件 (*.*)"));
    }

    // ---- in the window

    void files_dropped_on_the_window_are_copied_and_saved()
    {
        QuoteWindow* w = m_bench->open(offers_doc(1));
        const QString a = outside_file("报价.pdf", "one");
        // A second folder is needed because both dropped files have the same name.
        QTemporaryDir second;
        const QString b = QDir(second.path()).filePath(u8("报价.pdf"));
        write_file(b, "two");
        QDir().mkpath(m_outside.filePath("folder"));

        // The folder in the drop is passed over; the two files beside it are still taken.
        const Qt::DropAction action = drop_files(w, QPoint(20, 20), { a, b, m_outside.filePath("folder") });
        QCOMPARE(action, Qt::CopyAction);
        QCOMPARE(read_file(QDir(w->doc_path()).filePath(u8("报价.pdf"))), QByteArray("one"));
        QCOMPARE(read_file(QDir(w->doc_path()).filePath(u8("报价_1.pdf"))), QByteArray("two"));
        QVERIFY(QFileInfo::exists(a) && QFileInfo::exists(b)); // copies, not moves
        // The clash changes the file name alone: the second file is stored with _1 but both show
        // the name they came with.
        QCOMPARE(files_of(saved(w->doc_path())), (QStringList { u8("报价.pdf|报价.pdf"), u8("报价_1.pdf|报价.pdf") }));
        QCOMPARE(card_texts(inside(w).attach_list()), (QStringList { u8("报价.pdf"), u8("报价.pdf") }));
    }

    void a_drop_of_folders_only_changes_nothing()
    {
        QuoteWindow* w = m_bench->open(offers_doc(1));
        // Kept as bytes, so even a save that merely rewrote the file differently would show.
        const QByteArray before = read_file(doc_data_file(w->doc_path()));
        QDir().mkpath(m_outside.filePath("folder"));
        drop_files(w, QPoint(20, 20), { m_outside.filePath("folder") });
        QCOMPARE(inside(w).attach_list()->count(), 0);
        QCOMPARE(read_file(doc_data_file(w->doc_path())), before);
    }

    void rename_through_the_window_asks_renames_and_saves()
    {
        QuoteWindow* w = m_bench->open(offers_doc(1));
        inside(w).attachments()->add_attachments({ outside_file("a.pdf") });
        when_modal<QInputDialog>([](QInputDialog* d) {
            QCOMPARE(d->windowTitle(), u8("附件改名"));
            QCOMPARE(d->labelText(), u8("新名字："));
            // The field starts with the shown name, so a small correction needs no retyping.
            QCOMPARE(d->textValue(), u8("a.pdf"));
            // No extension is typed; the expected 报价.pdf below shows that the window goes by the
            // same rule as the rename itself.
            d->setTextValue(u8("报价"));
            d->accept();
        });
        QVERIFY(choose_from_item_menu(inside(w).attach_list(), inside(w).attach_list()->item(0), u8("改名…")));
        QCOMPARE(files_of(saved(w->doc_path())), QStringList { u8("报价.pdf|报价.pdf") });
        QCOMPARE(card_texts(inside(w).attach_list()), QStringList { u8("报价.pdf") });
        QVERIFY(QFileInfo::exists(QDir(w->doc_path()).filePath(u8("报价.pdf"))));
    }

    void rename_of_a_file_removed_meanwhile_says_so()
    {
        QuoteWindow* w = m_bench->open(offers_doc(1));
        inside(w).attachments()->add_attachments({ outside_file("a.pdf") });
        // The file goes behind the window's back, so its card is still there to be used.
        QFile::remove(QDir(w->doc_path()).filePath("a.pdf"));
        when_modal<QInputDialog>([](QInputDialog* d) {
            d->setTextValue(u8("新"));
            d->accept();
        });
        // The rename dialog comes first but is no message box, so this answer passes over it and
        // waits for the notice.
        BoxAnswer box { QString() };
        QVERIFY(choose_from_item_menu(inside(w).attach_list(), inside(w).attach_list()->item(0), u8("改名…")));
        QTRY_COMPARE(box.count(), 1);
        QCOMPARE(box.text(), u8("这个文件不在了：\n") + QDir(w->doc_path()).filePath("a.pdf"));
        // The entry stays after the failed rename; the user can still delete it.
        QCOMPARE(files_of(inside(w).doc()), QStringList { "a.pdf|a.pdf" });
    }

    void delete_asks_then_recycles_and_saves()
    {
        QuoteWindow* w = m_bench->open(offers_doc(1));
        inside(w).attachments()->add_attachments({ outside_file("a.pdf") });
        {
            // Each answer serves one box, so the refusal gets its own scope and is gone before the
            // confirming one is made.
            BoxAnswer no(u8("取消"));
            QVERIFY(choose_from_item_menu(inside(w).attach_list(), inside(w).attach_list()->item(0), u8("移入回收站")));
            QCOMPARE(no.title(), u8("删除附件"));
            QCOMPARE(no.text(), u8("把「a.pdf」移进回收站？\n（能还原）"));
            QCOMPARE(inside(w).attach_list()->count(), 1);
        }
        BoxAnswer yes(u8("确定"));
        QVERIFY(choose_from_item_menu(inside(w).attach_list(), inside(w).attach_list()->item(0), u8("移入回收站")));
        QCOMPARE(yes.count(), 1);
        QCOMPARE(inside(w).attach_list()->count(), 0);
        // Removing the last attachment leaves an empty array in the data file, not a missing key.
        QCOMPARE_JSON(saved(w->doc_path())["attachments"], ordered_json::array());
        QVERIFY(m_bench->in_trash("a.pdf"));
    }

    void a_typed_note_becomes_a_text_file()
    {
        QuoteWindow* w = m_bench->open(offers_doc(1));
        when_modal<TextDialog>([](TextDialog* d) {
            QCOMPARE(d->windowTitle(), u8("添加文字"));
            // The blank first line is there on purpose: neither the file's name nor its content
            // may start with it.
            d->editor()->setPlainText(u8("\n客户要全险\n下周再报\n"));
            d->accept();
        });
        inside(w).attachments()->add_text_attachment();
        // The name is made from the note's lines, joined with a blank.
        const QString name = u8("客户要全险 下周再报.txt");
        QCOMPARE(card_texts(inside(w).attach_list()), QStringList { name });
        // The file starts with the UTF-8 byte order mark, has lost the blank first line and ends
        // its lines with CR LF.
        QCOMPARE(read_file(QDir(w->doc_path()).filePath(name)), QByteArray("\xEF\xBB\xBF") + u8("客户要全险\r\n下周再报\r\n").toUtf8());
        QCOMPARE(files_of(saved(w->doc_path())), QStringList { name + u'|' + name });

        when_modal<TextDialog>([](TextDialog* d) {
            // Blanks, tabs and line breaks alone make no note, so the count below stays at 1.
            d->editor()->setPlainText(u8(" \n\t\n "));
            d->accept();
        });
        inside(w).attachments()->add_text_attachment();
        QCOMPARE(inside(w).attach_list()->count(), 1);
    }

    void opening_a_card_whose_file_is_gone_says_where_it_was()
    {
        QuoteWindow* w = m_bench->open(offers_doc(1));
        inside(w).attachments()->add_attachments({ outside_file("a.pdf") });
        QFile::remove(QDir(w->doc_path()).filePath("a.pdf"));
        BoxAnswer box { QString() };
        AttachList* list = inside(w).attach_list();
        // The card's place is given in the list's viewport and has to be mapped to the window,
        // which receives the click.
        const QPoint at = list->visualItemRect(list->item(0)).center();
        // Through the window system, which sends the clicks a double click is made of.
        QTest::mouseDClick(w->windowHandle(), Qt::LeftButton, Qt::NoModifier, list->viewport()->mapTo(w, at));
        QCOMPARE(box.title(), u8("附件"));
        QCOMPARE(box.text(), u8("这个文件不在了：\n") + QDir(w->doc_path()).filePath("a.pdf"));
    }

    void a_read_only_window_takes_no_drop()
    {
        const QString dir = m_bench->doc_path(QStringLiteral("broken"));
        // A data file that does not parse is what makes the window read-only.
        write_file(doc_data_file(dir), "{ not json");
        QuoteWindow* w = m_bench->open_dir(dir);
        QVERIFY(w->read_only());
        QCOMPARE(drop_files(w, QPoint(20, 20), { outside_file("a.pdf") }), Qt::IgnoreAction);
        // Nothing may be copied in before the drop is refused, so the data file is still alone in
        // the folder.
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList { DATA_FILE });
        // The notice is a top-level window of its own and is closed here by name.
        close_named(QStringLiteral("quoteReadOnly"));
    }
};

QTEST_MAIN(TestAttachPanel)
#include "test_attach_panel.moc"
