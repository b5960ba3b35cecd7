/*
 * Checks the pictures attached to quote rows: where the hover preview is placed, what it shows and
 * copies, when it goes away, and how pictures are added, listed and removed. The first preview
 * tests use SheetPreview alone; the others open a quote window and go through its RowImages
 * object, which owns the path from row and picture number to preview or dialog. Adding and
 * removing change the row, the image folder and the saved document together, so those tests read
 * the data file back from disk.
 */
#include "quote/row_images.h"
#include "support_extras.h"
#include "support_quote.h"
#include "support_quote_window.h"
#include "support_window.h"

#include "quote/quote_model.h"
#include "quote/quote_view.h"
#include "quote/quote_window.h"

#include <QClipboard>
#include <QCursor>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>

using namespace quote;
using test_support::read_file;
using test_support::save_png;
using test_support::u8;
using test_support::write_file;

namespace {

// Reads what was saved, not what the window holds in memory, so a change that was never written
// shows up. A file that cannot be parsed gives an empty object.
ordered_json saved(const QString& dir)
{
    const auto doc = storage::parse_json_bytes(read_file(doc_data_file(dir)));
    return doc ? *doc : ordered_json::object();
}

// The row must have a quote_images key, because indexing a const JSON object with a missing key is
// undefined. The paths are relative to the document's image folder.
QStringList image_files(const ordered_json& row)
{
    QStringList out;
    for (const auto& e : row["quote_images"])
        out << QString::fromStdString(e["file"].get<std::string>());
    return out;
}

// No file needs to exist at this path: show_image() is given the picture's path separately and
// gets the entries along with it for the caption.
QuoteAttachment shot(const QString& name)
{
    QuoteAttachment e = ordered_json::object();
    e["name"] = name.toStdString();
    e["file"] = ("r/" + name).toStdString();
    return e;
}

// A press without a release, handled before this returns. That is enough here because the preview
// reacts to the press itself.
void press(QWidget* w, const QPoint& pos, Qt::MouseButton button)
{
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, button, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

class TestRowImages : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowBench> m_bench;
    // Lives as long as the test object, unlike m_bench, which is made anew for each test. Pictures
    // written by one test are therefore still there for the next.
    QTemporaryDir m_pics;

    // Writes the file on each call, so a second call with the same name but another colour or size
    // replaces the picture.
    QString pic(const QString& name, QColor colour = Qt::blue, QSize size = QSize(64, 48))
    {
        return save_png(m_pics.filePath(name), colour, size);
    }

    // A window over three rows whose second row holds two pictures.
    QuoteWindow* window_with_images()
    {
        QuoteWindow* w = m_bench->open(offers_doc(3));
        // Rows count from 0, so 1 is the second row. A failure is only a warning because QVERIFY
        // leaves with a bare return, which a function that returns a pointer does not allow; the
        // calling test then fails on its own checks.
        if (inside(w).row_images()->_images_to_row(1, { pic("a.png", Qt::red), pic("b.png", Qt::green) }) != 2)
            qWarning("images not added");
        return w;
    }

private slots:
    void init()
    {
        m_bench = std::make_unique<WindowBench>();
    }

    void cleanup()
    {
        m_bench.reset();
    }

    // ---- placing the preview

    void preview_goes_beside_the_pointer_inside_the_screen_data()
    {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QPoint>("expected");
        const QRect full(0, 0, 1920, 1080);
        // The preview starts 2 pixels right of and below the pointer. Where it would not fit it
        // flips to the other side: 1800 + 2 + 300 is past 1920, so x becomes 1800 - 300 - 2 =
        // 1498, and likewise y becomes 1000 - 200 - 2 = 798.
        QTest::newRow("below right") << QPoint(100, 100) << QSize(300, 200) << full << QPoint(102, 102);
        QTest::newRow("right edge flips left") << QPoint(1800, 100) << QSize(300, 200) << full << QPoint(1498, 102);
        QTest::newRow("bottom edge flips up") << QPoint(100, 1000) << QSize(300, 200) << full << QPoint(102, 798);
        QTest::newRow("corner flips both") << QPoint(1800, 1000) << QSize(300, 200) << full << QPoint(1498, 798);
        // From (3, 3) the preview would start at (5, 5), which is moved to the 8 pixel margin.
        QTest::newRow("8 pixels inside") << QPoint(3, 3) << QSize(300, 200) << full << QPoint(8, 8);
        // Fits neither way: below it would end at 1542, and flipped it would start at 540 - 1000 -
        // 2 = -462, so the margin decides and y is 8.
        QTest::newRow("too tall: at the top") << QPoint(500, 540) << QSize(300, 1000) << full << QPoint(502, 8);
        // The area does not start at 0, so the edges have to be taken from it: its right side is
        // 1920 + 1280 = 3200, and the preview flips to 3150 - 300 - 2 = 2848.
        QTest::newRow("second screen") << QPoint(3150, 50) << QSize(300, 200) << QRect(1920, 0, 1280, 1024)
                                       << QPoint(2848, 52);
    }
    void preview_goes_beside_the_pointer_inside_the_screen()
    {
        QFETCH(QPoint, pointer);
        QFETCH(QSize, size);
        QFETCH(QRect, area);
        QFETCH(QPoint, expected);
        QCOMPARE(preview_place(pointer, size, area), expected);
    }

    // ---- the preview

    void shows_a_picture_scaled_to_fit_with_its_caption()
    {
        // The owner is declared first so that it is destroyed last. The other way round it would
        // delete its child, which is on the stack and would then be destroyed twice.
        QWidget owner;
        SheetPreview preview(&owner);
        const QString big = pic("big.png", Qt::red, QSize(1600, 600));
        const QuoteAttachment one = shot(u8("报价1.png"));
        QVERIFY(preview.show_image(big, { &one }, 0));
        // The width sets the scale: 760 / 1600 = 0.475, and 600 * 0.475 = 285. The 64 by 48
        // picture below keeps its size, as smaller pictures are not enlarged.
        QCOMPARE(preview.picture()->pixmap().size(), QSize(760, 285));
        // The name comes from the entry, not from the path, which ends in big.png. A single
        // picture gets no counter; the second of two gets "2/2".
        QCOMPARE(preview.caption_line()->text(), u8("报价1.png\u3000（右键复制）"));
        // The preview itself is not shown here, so isVisible() would be false in any case;
        // isVisibleTo() tells whether the button would appear with it.
        QVERIFY(!preview.copy_button()->isVisibleTo(&preview));

        const QuoteAttachment two = shot(u8("b.png"));
        QVERIFY(preview.show_image(pic("small.png"), { &one, &two }, 1));
        QCOMPARE(preview.picture()->pixmap().size(), QSize(64, 48));
        QCOMPARE(preview.caption(), u8("2/2 · b.png"));

        const QString broken = m_pics.filePath("broken.png");
        write_file(broken, "not a picture");
        QVERIFY(!preview.show_image(broken, { &one }, 0));
        // A failed load leaves the earlier picture in place, so path() still names the last one
        // that worked.
        QCOMPARE(preview.path(), m_pics.filePath("small.png"));
    }

    void right_click_offers_copying_and_copying_scales_down()
    {
        QWidget owner;
        SheetPreview preview(&owner);
        const QuoteAttachment one = shot("p.png");
        QVERIFY(preview.show_image(pic("p.png", Qt::red, QSize(2000, 1000)), { &one }, 0));
        // Needed for the checks on the button, since a child is not visible until its window is.
        preview.show();
        // A marker text: if it is still there after the right click, the click has offered the
        // copy without making it.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));

        press(&preview, QPoint(1, 1), Qt::RightButton);
        QVERIFY(preview.copy_button()->isVisible());
        const QRect button = preview.copy_button()->geometry();
        // The press is at (1, 1), yet the button keeps at least 2 pixels from the left and top
        // edges.
        QVERIFY(button.left() >= 2 && button.top() >= 2);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

        preview.copy_button()->click();
        QVERIFY(!preview.copy_button()->isVisible());
        // 2000 by 1000 is halved and a little more, to 1024 by 512, keeping its proportions. The
        // copy has its own limit, larger than that of the preview.
        QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(1024, 512));
        QCOMPARE(preview.caption_line()->text(), u8("已复制，去微信 / QQ 里 Ctrl+V"));
        // The notice is temporary; the normal caption has to be back within three seconds.
        QTRY_COMPARE_WITH_TIMEOUT(preview.caption_line()->text(), u8("p.png\u3000（右键复制）"), 3000);
    }

    void hover_shows_the_picture_and_sweeping_switches_it()
    {
        QuoteWindow* w = window_with_images();
        RowImages* images = inside(w).row_images();
        images->_show_sheet_preview(1, 0);
        // Fetched after the first show, as there may be no preview before one is needed. The same
        // object then serves for later pictures.
        SheetPreview* preview = images->preview();
        QVERIFY(preview && preview->isVisible());
        QCOMPARE(QFileInfo(preview->path()).fileName(), QStringLiteral("a.png"));
        QVERIFY(images->watching());
        const qint64 shown = preview->picture()->pixmap().cacheKey();
        images->_show_sheet_preview(1, 0);
        // An equal cache key means the pixmap was not replaced, so repeated hover events over the
        // same picture cost no new load.
        QCOMPARE(preview->picture()->pixmap().cacheKey(), shown); // not rebuilt

        images->_show_sheet_preview(1, 7); // past the last: the last
        QCOMPARE(images->preview(), preview); // made once
        QCOMPARE(QFileInfo(preview->path()).fileName(), QStringLiteral("b.png"));
        QCOMPARE(preview->caption(), QStringLiteral("2/2 · b.png"));
        // The key holds the picture really shown, (1, 1), and not the index 7 that was asked for.
        QCOMPARE(images->preview_key(), std::make_optional(std::pair(1, 1)));
        // The preview must not lie under the pointer, where it would take the mouse events meant
        // for the sheet.
        QVERIFY(!preview->frameGeometry().contains(QCursor::pos()));

        images->_show_sheet_preview(0, 0); // a row without images
        QVERIFY(!preview->isVisible());
        QVERIFY(!images->watching());
    }

    void no_preview_for_missing_or_undecodable_pictures()
    {
        QuoteWindow* w = window_with_images();
        const QString broken = m_pics.filePath("broken.png");
        write_file(broken, "not a picture");
        // Adding copies the file without decoding it, so a broken picture is accepted here and
        // fails when it is to be shown.
        QCOMPARE(inside(w).row_images()->_images_to_row(2, { broken }), 1);
        inside(w).row_images()->_show_sheet_preview(2, 0);
        // Both outcomes count as no preview: none was ever made, or one exists but is hidden.
        QVERIFY(!inside(w).row_images()->preview() || !inside(w).row_images()->preview()->isVisible());

        // Takes the files away while the row keeps its entries, so the lookup succeeds and the
        // load does not.
        QDir(doc_image_dir(w->doc_path())).removeRecursively();
        inside(w).row_images()->_show_sheet_preview(1, 0);
        QVERIFY(!inside(w).row_images()->preview() || !inside(w).row_images()->preview()->isVisible());
    }

    void watchdog_keeps_it_near_the_pointer_and_hides_it_otherwise()
    {
        QuoteWindow* w = window_with_images();
        RowImages* images = inside(w).row_images();
        // The pointer is put over the window first, so that the preview has a known place to
        // appear beside.
        QCursor::setPos(w->mapToGlobal(QPoint(300, 200)));
        images->_show_sheet_preview(1, 0);
        SheetPreview* preview = images->preview();
        QVERIFY(preview->isVisible());

        // Just 20 pixels beside the preview is still near enough. Waiting three polls gives the
        // watchdog several chances to hide it wrongly before the check.
        QCursor::setPos(preview->frameGeometry().topRight() + QPoint(20, 0));
        QTest::qWait(3 * PREVIEW_POLL);
        QVERIFY(preview->isVisible());

        // At 60 pixels away in both directions the preview has to go, and the picture it stood for
        // is forgotten both in RowImages and in the view's hover state.
        QCursor::setPos(preview->frameGeometry().bottomRight() + QPoint(60, 60));
        QTRY_VERIFY_WITH_TIMEOUT(!preview->isVisible(), 1000);
        QVERIFY(!images->preview_key());
        QVERIFY(!inside(w).view()->hover_key());

        images->_show_sheet_preview(1, 1);
        // The pointer rests in the middle of the preview, so distance cannot be what hides it;
        // minimizing the window has to be.
        QCursor::setPos(preview->frameGeometry().center());
        w->showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(!preview->isVisible(), 1000);
    }

    void a_left_press_on_the_preview_hides_it()
    {
        QuoteWindow* w = window_with_images();
        inside(w).row_images()->_show_sheet_preview(1, 0);
        SheetPreview* preview = inside(w).row_images()->preview();
        press(preview, QPoint(5, 5), Qt::LeftButton);
        QVERIFY(!preview->isVisible());
        QVERIFY(!inside(w).row_images()->watching());
    }

    // ---- adding

    void dropped_pictures_are_copied_into_the_row_and_saved()
    {
        QuoteWindow* w = m_bench->open(offers_doc(2));
        const QString id = QString::fromStdString(inside(w).doc()["rows"][1]["id"].get<std::string>());
        // Returns how many pictures were added: 2 of 3, as none.png does not exist. The same
        // picture given twice is stored twice, the second as a_1.png, in a folder named after the
        // row's id.
        QCOMPARE(inside(w).row_images()->_images_to_row(1, { pic("a.png"), pic("a.png"), m_pics.filePath("none.png") }), 2);
        const QStringList files { id + "/a.png", id + "/a_1.png" };
        QCOMPARE(image_files(saved(w->doc_path())["rows"][1]), files);
        for (const QString& f : files)
            QVERIFY(QFileInfo(QDir(doc_image_dir(w->doc_path())).filePath(f)).isFile());
        // The source is copied, not moved.
        QVERIFY(QFileInfo::exists(m_pics.filePath("a.png")));
        // Adding also selects the row that received the pictures.
        const QModelIndexList rows = inside(w).view()->selectionModel()->selectedRows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().row(), 1);
    }

    void an_image_folder_that_is_a_file_adds_nothing()
    {
        QuoteWindow* w = m_bench->open(offers_doc(1));
        // A plain file with the folder's name keeps the folder from being created. Nothing may
        // change then: no entry in the data file and no harm to the file in the way, just a line
        // in the log.
        write_file(doc_image_dir(w->doc_path()), "in the way");
        const QByteArray before = read_file(doc_data_file(w->doc_path()));
        QCOMPARE(inside(w).row_images()->_images_to_row(0, { pic("a.png") }), 0);
        QCOMPARE(read_file(doc_data_file(w->doc_path())), before);
        QCOMPARE(read_file(doc_image_dir(w->doc_path())), QByteArray("in the way"));
        QVERIFY(read_file(error_log_file()).contains(u8("报价表图片").toUtf8()));
    }

    // ---- the image dialog

    void dialog_lists_the_row_and_follows_it_by_id()
    {
        QuoteWindow* w = window_with_images();
        inside(w).row_images()->manage_sheet(1);
        // A QPointer turns null if the dialog is deleted, so the later checks would notice that
        // instead of using a dead object.
        QPointer<SheetDialog> dialog = inside(w).row_images()->dialog();
        QVERIFY(dialog && dialog->isVisible());
        // Titles count rows from 1, while manage_sheet() and row() count from 0.
        QCOMPARE(dialog->windowTitle(), u8("第 2 行的报价表"));
        QCOMPARE(dialog->title_label()->text(), u8("第 2 行 · 2 张"));
        QCOMPARE(dialog->list()->count(), 2);
        QCOMPARE(dialog->list()->item(0)->text(), QStringLiteral("a.png"));
        // pic() writes the picture again with the colour used for the original, so its size
        // matches that of the copy in the row.
        QCOMPARE(dialog->list()->item(0)->toolTip(), QStringLiteral("a.png\n") + human_size(QFileInfo(pic("a.png", Qt::red)).size()));

        // The dialog's row moves from 1 to 2, and deleting row 0 then brings it back to 1. The
        // titles change each time while the two pictures stay, which shows that the dialog follows
        // the row's id.
        QVERIFY(inside(w).model()->move_row_to(1, 2));
        QCOMPARE(dialog->row(), 2);
        QCOMPARE(dialog->windowTitle(), u8("第 3 行的报价表"));
        QVERIFY(inside(w).model()->delete_row(0));
        QCOMPARE(dialog->windowTitle(), u8("第 2 行的报价表"));
        QCOMPARE(dialog->list()->count(), 2);

        // Now its own row is deleted, and with nothing left to follow the dialog closes.
        QVERIFY(inside(w).model()->delete_row(1));
        QVERIFY(!dialog->isVisible());

        inside(w).row_images()->manage_sheet(0);
        QCOMPARE(inside(w).row_images()->dialog(), dialog.data()); // one dialog per window
        QCOMPARE(dialog->title_label()->text(), u8("第 1 行 · 0 张"));
    }

    void removing_recycles_the_file_and_drops_its_entries()
    {
        QuoteWindow* w = window_with_images();
        inside(w).row_images()->manage_sheet(1);
        SheetDialog* dialog = inside(w).row_images()->dialog();
        const QString id = QString::fromStdString(inside(w).doc()["rows"][1]["id"].get<std::string>());
        {
            // Set up before the menu choice, because that choice opens the question. The block
            // ends this answer before the next one is made.
            BoxAnswer no(u8("取消"));
            QVERIFY(choose_from_item_menu(dialog->list(), dialog->list()->item(0), u8("移入回收站")));
            QCOMPARE(no.title(), u8("删除报价表图片"));
            QCOMPARE(no.text(), u8("把「a.png」移进回收站？\n（能还原）"));
        }
        // Cancelling keeps both pictures; the same choice with the other answer below removes one.
        QCOMPARE(dialog->list()->count(), 2);
        BoxAnswer yes(u8("确定"));
        QVERIFY(choose_from_item_menu(dialog->list(), dialog->list()->item(0), u8("移入回收站")));
        QCOMPARE(yes.count(), 1);
        QCOMPARE(image_files(saved(w->doc_path())["rows"][1]), QStringList { id + "/b.png" });
        QCOMPARE(dialog->title_label()->text(), u8("第 2 行 · 1 张"));
        // The file goes to the trash and is not deleted for good, as the question promised.
        QVERIFY(m_bench->in_trash("a.png"));
    }

    void removing_an_entry_without_its_file_touches_nothing_else()
    {
        QuoteWindow* w = window_with_images();
        QTemporaryDir outside;
        const QString victim = save_png(QDir(outside.path()).filePath("victim.png"), Qt::red);
        QuoteRow& row = inside(w).model()->row_at(1);
        // Removes the file but leaves its entry in the row.
        QFile::remove(QDir(doc_image_dir(w->doc_path())).filePath(image_files(row)[0]));
        QuoteAttachment bad = ordered_json::object();
        bad["name"] = "victim.png";
        // A relative path that leads out of the image folder to a file that does exist.
        bad["file"] = QDir(doc_image_dir(w->doc_path())).relativeFilePath(victim).toStdString();
        row["quote_images"].push_back(bad);

        RowImages* images = inside(w).row_images();
        // Both calls succeed because the entry is dropped even when no file is recycled. For the
        // second, only the entry goes: the file outside the image folder stays where it is. Of
        // three entries b.png remains.
        QVERIFY(images->remove_image(1, image_files(row)[0]));
        QVERIFY(images->remove_image(1, QString::fromStdString(bad["file"].get<std::string>())));
        QCOMPARE(image_files(saved(w->doc_path())["rows"][1]).size(), 1);
        QVERIFY(QFileInfo::exists(victim));
        QVERIFY(!m_bench->in_trash("victim.png"));
        QVERIFY(!m_bench->in_trash("a.png"));
    }
};

QTEST_MAIN(TestRowImages)
#include "test_row_images.moc"
