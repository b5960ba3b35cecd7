/*
 * Exercises the quote table from stored data to painted pixels. QuoteModel edits the rows of a
 * QuoteDocument in place and reports through model signals, money_refused and a change callback,
 * which the tests count. Later tests put the model into a QuoteView with a SheetDelegate and read
 * colours from the rendered picture. The model refers to the caller's document, so the document is
 * declared first and must outlive it. Picture tests write into the temporary folder that init
 * renews before each run.
 */
#include "quote/quote_model.h"
#include "quote/quote_view.h"


#include "support_quote.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

using namespace quote;
using test_support::doc_with_rows;
using test_support::save_png;
using test_support::u8;

namespace {

// Addresses a cell by its column key, so the tests do not depend on column numbers.
QModelIndex cell(const QuoteModel& m, int row, const char* key)
{
    return m.index(row, VCOL(key));
}

// Each row made by doc_with_rows has its own channel name, so this list shows the row order after
// a move or a removal.
QStringList channels(const QuoteModel& m)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.text(r, "channel");
    return out;
}

} // namespace

// Tests share only the temporary root and the document folder, and init replaces both. Documents
// and models are local to each test.
class TestQuoteModel : public QObject {
    Q_OBJECT

    std::unique_ptr<test_support::QuoteRoot> m_tmp;
    // The document folder given to the model and the picture functions. It is valid once init has
    // run.
    QString m_dir;

    // Gives the row images of the given colours, written into the document.
    void give_images(QuoteModel& m, int row, const QList<QColor>& colours)
    {
        // The sources are written outside the document folder, as if dropped from elsewhere, and
        // add_images brings them in. Names are padded to two digits: 00.png, 01.png.
        QStringList paths;
        for (int i = 0; i < colours.size(); ++i) {
            const QString path = m_tmp->path(QStringLiteral("src/%1.png").arg(i, 2, 10, QChar(u'0')));
            save_png(path, colours[i]);
            paths << path;
        }
        // add_images returns how many pictures it took, and equal pictures are not merged. A
        // failing QCOMPARE leaves only this helper: the failure is recorded, but the calling test
        // goes on.
        QCOMPARE(m.add_images(row, paths), int(colours.size()));
    }

private slots:
    // Qt Test runs this before each test function and before each of its data rows. The new root
    // is built before the assignment destroys the old one.
    void init()
    {
        m_tmp = std::make_unique<test_support::QuoteRoot>();
        QVERIFY(m_tmp->valid());
        m_dir = doc_dir_of_folder(u8("2026-11-10-张"));
        QVERIFY(QDir().mkpath(m_dir));
    }

    // Goes through the kinds of change the model offers and counts the callback, which must fire
    // once for each successful change.
    void keeps_the_model_contract_through_every_change()
    {
        QuoteDocument doc = doc_with_rows(3);
        int changes = 0;
        QuoteModel m(m_dir, doc, [&] { ++changes; });
        {
            // The tester listens to the model's signals and reports a broken contract as a test
            // failure. The inner scope ends its life before the moves and removals.
            QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
            QCOMPARE(m.columnCount(), 11);
            // add_blank returns the index of the new row: three rows exist, so it is 3.
            QCOMPARE(m.add_blank(), 3);
            QVERIFY(m.setData(cell(m, 3, "quote"), u8("5")));
            m.set_done(0, true);
        }
        // The tester expects column 0 to move with its row, but it holds the
        // row's position; moves and removals are checked by their signals instead.
        QVERIFY(m.delete_row(2));
        QVERIFY(m.move_row_to(2, 0));
        QVERIFY(m.move_row(0, 1));
        m.set_cells_color({ { 0, u8("quote") }, { 2, u8("remark") } }, u8("#FDE2E2"));
        // Seven calls changed something: add, type, mark done, delete, two moves and one
        // colouring. Colouring two cells in one call counts once.
        QCOMPARE(changes, 7);
        QCOMPARE(doc["rows"].size(), size_t(3)); // the model works on the document's own rows
    }

    // Checks which columns can be typed into, and that setData refuses the others as well and does
    // not rely on the flags alone.
    void headers_and_flags()
    {
        QuoteDocument doc = doc_with_rows(1);
        QuoteModel m(m_dir, doc);
        QCOMPARE(m.headerData(0, Qt::Horizontal).toString(), u8("序号"));
        QCOMPARE(m.headerData(VCOL("quote_sheet"), Qt::Horizontal).toString(), u8("报价表"));
        QCOMPARE(m.headerData(VCOL("remark"), Qt::Horizontal).toString(), u8("备注"));
        // There is no vertical header, because the row number is shown in column 0.
        QVERIFY(!m.headerData(0, Qt::Vertical).isValid());
        QStringList editable;
        for (int c = 0; c < m.columnCount(); ++c)
            if (m.flags(m.index(0, c)) & Qt::ItemIsEditable)
                editable << col_key(c);
        QCOMPARE(editable, (QStringList { u8("channel"), u8("company"), u8("quote"), u8("company_discount"), u8("discount"), u8("remark") }));
        QVERIFY(!m.setData(cell(m, 0, "net"), u8("1")));
        QVERIFY(!m.setData(cell(m, 0, "done"), u8("1")));
        // A computed cell offers no edit value, so no editor can start from one.
        QVERIFY(!m.data(cell(m, 0, "net"), Qt::EditRole).isValid());
        // The number shown starts at 1, while model rows start at 0.
        QCOMPARE(m.data(m.index(0, 0)).toInt(), 1);
        QCOMPARE(m.data(m.index(0, 0), Qt::BackgroundRole).value<QColor>(), QColor(u8("#ffffff")));
    }

    // Net is quote minus customer settlement and is blank only when both are blank. Profit is
    // company minus customer settlement and is blank whenever the company amount is. For 1000, 300
    // and 100 that gives 900 and 200.
    void typed_money_recomputes_net_and_profit_data()
    {
        QTest::addColumn<QString>("quote");
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("customer");
        QTest::addColumn<QStringList>("stored"); // quote, company settlement, customer settlement, net, profit
        QTest::newRow("all three") << u8("1000") << u8("300") << u8("100")
                                   << QStringList { u8("1,000.00"), u8("300.00"), u8("100.00"), u8("900.00"), u8("200.00") };
        QTest::newRow("no company settlement") << u8("1000") << QString() << u8("100")
                                               << QStringList { u8("1,000.00"), QString(), u8("100.00"), u8("900.00"), QString() };
        // The missing customer amount counts as zero, so profit equals the company amount, while
        // net has nothing to work from.
        QTest::newRow("no quote, no customer") << QString() << u8("300") << QString()
                                               << QStringList { QString(), u8("300.00"), QString(), QString(), u8("300.00") };
        // A blank quote counts as zero once there is a customer amount: 0 - 500 is -500, and
        // profit is 300 - 500 = -200.
        QTest::newRow("negative profit") << QString() << u8("300") << u8("500")
                                         << QStringList { QString(), u8("300.00"), u8("500.00"), u8("-500.00"), u8("-200.00") };
        // Texts that are no valid amount leave the cells blank, and the computed columns stay
        // blank with them.
        QTest::newRow("refused texts") << u8("abc") << u8("12,5") << u8("1e999")
                                       << QStringList { QString(), QString(), QString(), QString(), QString() };
        // The company amount is -300, so profit is -300 - 100 = -400.
        QTest::newRow("yuan sign and parentheses") << u8("￥1,000") << u8("(300)") << u8("100")
                                                   << QStringList { u8("1,000.00"), u8("-300.00"), u8("100.00"), u8("900.00"), u8("-400.00") };
        // A typed 0 is an amount and is stored as 0.00; it is not treated as a blank cell.
        QTest::newRow("separators") << u8("¥12，345.5") << u8("1,000") << u8(" 0 ")
                                    << QStringList { u8("12,345.50"), u8("1,000.00"), u8("0.00"), u8("12,345.50"), u8("1,000.00") };
    }
    void typed_money_recomputes_net_and_profit()
    {
        QFETCH(QString, quote);
        QFETCH(QString, company);
        QFETCH(QString, customer);
        QFETCH(QStringList, stored);
        QuoteDocument doc = doc_with_rows(1);
        QuoteModel m(m_dir, doc);
        // The results of setData are ignored on purpose: blank and refused texts are part of the
        // data, and the stored outcome is what counts.
        m.setData(cell(m, 0, "quote"), quote);
        m.setData(cell(m, 0, "company_discount"), company);
        m.setData(cell(m, 0, "discount"), customer);
        const QStringList got { m.text(0, "quote"), m.text(0, "company_discount"), m.text(0, "discount"), m.text(0, "net"), m.text(0, "profit") };
        QCOMPARE(got, stored);
        // Red must appear exactly when the profit text starts with a minus, so a blank or positive
        // profit must not be red.
        const bool red = m.data(cell(m, 0, "profit"), Qt::ForegroundRole).value<QColor>() == QColor(u8("#d02f2f"));
        QCOMPARE(red, stored[4].startsWith(u'-'));
    }

    // setData returns false, emits nothing and leaves the change count alone when the new text
    // means the same as the stored one.
    void unchanged_text_changes_nothing()
    {
        QuoteDocument doc = doc_with_rows(1);
        int changes = 0;
        QuoteModel m(m_dir, doc, [&] { ++changes; });
        QVERIFY(m.setData(cell(m, 0, "quote"), u8("1234.5")));
        QVERIFY(m.setData(cell(m, 0, "remark"), u8("备注")));
        QSignalSpy spy(&m, &QAbstractItemModel::dataChanged);
        // Amounts are compared after formatting: 1234.5 is stored as 1,234.50, so typing that
        // form, or 1234.50 with blanks around it, is no change.
        QVERIFY(!m.setData(cell(m, 0, "quote"), u8("1,234.50")));
        QVERIFY(!m.setData(cell(m, 0, "quote"), u8(" 1234.50 ")));
        QVERIFY(!m.setData(cell(m, 0, "remark"), u8(" 备注 ")));
        QVERIFY(!m.setData(cell(m, 0, "channel"), u8("渠道1")));
        QCOMPARE(spy.count(), 0);
        // Only the two edits at the top count.
        QCOMPARE(changes, 2);
    }

    // An amount beyond the money limit is refused with the limit named, and
    // the cell keeps what it held.
    void money_beyond_the_limit_is_refused()
    {
        QuoteDocument doc = doc_with_rows(1);
        int changes = 0;
        QuoteModel m(m_dir, doc, [&] { ++changes; });
        QVERIFY(m.setData(cell(m, 0, "quote"), u8("1000")));
        QSignalSpy refused(&m, &QuoteModel::money_refused);
        // The first two are far too large. The third has 13 digits but lies above the largest
        // amount accepted below. The last is small enough but has 16 significant digits, 11 before
        // the point and 5 after.
        for (const QString& typed : { u8("99999999999999999999"), u8("1e308"), u8("1,234,567,890,123"), u8("12345678901.23456") }) {
            QVERIFY(!m.setData(cell(m, 0, "quote"), typed));
            QVERIFY(!m.setData(cell(m, 0, "discount"), typed));
        }
        // Four texts in two cells give eight refusals, one signal for each attempt.
        QCOMPARE(refused.count(), 8);
        const QString text = refused.first().first().toString();
        QVERIFY2(text.contains(u8("99999999999999999999")) && text.contains(u8("最多15位有效数字")), qPrintable(text));
        QCOMPARE(m.text(0, "quote"), u8("1,000.00"));
        QCOMPARE(m.text(0, "discount"), QString());
        // The one change is the 1000 typed at the start; refused input must not mark the document
        // as changed.
        QCOMPARE(changes, 1);
        QVERIFY(m.setData(cell(m, 0, "quote"), u8("999,999,999,999.99")));
        QCOMPARE(m.text(0, "quote"), u8("999,999,999,999.99"));
    }

    // A stored net may disagree with its parts: 1000 - 100 is 900, but 5 was saved. It is shown as
    // stored until an edit in the row, even one to the remark, computes it again.
    void stored_net_stays_until_the_row_is_typed_into()
    {
        QuoteDocument doc = normalize_doc(ordered_json::parse(R"({"rows": [{"quote": "1000", "discount": "100", "net": "5"}]})"));
        QuoteModel m(m_dir, doc);
        QCOMPARE(m.data(cell(m, 0, "net")).toString(), u8("5"));
        QCOMPARE(m.data(cell(m, 0, "quote")).toString(), u8("1000"));
        QVERIFY(m.setData(cell(m, 0, "remark"), u8("x")));
        QCOMPARE(m.text(0, "net"), u8("900.00"));
        QCOMPARE(m.text(0, "quote"), u8("1000")); // kept as read until typed into
    }

    // Refused moves return false and must emit no signal, because a view would otherwise reorder
    // rows that never moved.
    void row_moves_and_their_refusals()
    {
        QuoteDocument doc = doc_with_rows(4);
        QuoteModel m(m_dir, doc);
        QSignalSpy moved(&m, &QAbstractItemModel::rowsMoved);
        QVERIFY(!m.move_row(0, -1));
        QVERIFY(!m.move_row(3, 1));
        QVERIFY(!m.move_row_to(1, 1));
        // Four rows have indexes 0 to 3, so 4 is no valid target, although it is one that Qt's own
        // move signal uses.
        QVERIFY(!m.move_row_to(1, 4));
        QVERIFY(!m.move_row_to(-1, 0));
        QCOMPARE(moved.count(), 0);
        QVERIFY(m.move_row_to(0, 3));
        QCOMPARE(channels(m), (QStringList { u8("渠道2"), u8("渠道3"), u8("渠道4"), u8("渠道1") }));
        // The arguments of rowsMoved are source parent, first row, last row, destination parent
        // and destination row, so at(1) is the source and at(4) the destination.
        QCOMPARE(moved.last().at(1).toInt(), 0);
        QCOMPARE(moved.last().at(4).toInt(), 4); // destination past the target when moving down
        QVERIFY(m.move_row_to(3, 1));
        // When moving up, the signalled destination equals the target row. Only a downward move
        // needs the extra one, since Qt counts positions before the row is taken out.
        QCOMPARE(moved.last().at(4).toInt(), 1);
        QCOMPARE(channels(m), (QStringList { u8("渠道2"), u8("渠道1"), u8("渠道3"), u8("渠道4") }));
        QVERIFY(m.move_row(1, -1));
        QCOMPARE(channels(m), (QStringList { u8("渠道1"), u8("渠道2"), u8("渠道3"), u8("渠道4") }));
    }

    // The document keeps at least one row: deleting works while another row remains and is refused
    // for the last one. Row 2 is refused because it lies past the end of two rows.
    void the_last_row_cannot_be_deleted()
    {
        QuoteDocument doc = doc_with_rows(2);
        QuoteModel m(m_dir, doc);
        QVERIFY(!m.delete_row(2));
        QVERIFY(m.delete_row(0));
        QCOMPARE(channels(m), QStringList { u8("渠道2") });
        QVERIFY(!m.delete_row(0));
        QCOMPARE(m.rowCount(), 1);
    }

    // Background priority in the data columns: a picked colour first, then the blue of a done row,
    // then none. The number column stays white in either case.
    void done_rows_are_blue_except_picked_and_number_cells()
    {
        QuoteDocument doc = doc_with_rows(2);
        QuoteModel m(m_dir, doc);
        m.set_cells_color({ { 0, u8("company") } }, u8("#fde2e2"));
        m.set_done(0, true);
        for (int c = DATA_COL0; c <= VCOL_LAST; ++c) {
            const QColor want(col_key(c) == QLatin1String("company") ? u8("#fde2e2") : u8("#d6e6ff"));
            QCOMPARE(m.data(m.index(0, c), Qt::BackgroundRole).value<QColor>(), want);
            // The other row must report no background at all, so that the view's own colour shows.
            QVERIFY(!m.data(m.index(1, c), Qt::BackgroundRole).isValid());
        }
        QCOMPARE(m.data(m.index(0, NUM_COL), Qt::BackgroundRole).value<QColor>(), QColor(u8("#ffffff")));
        QCOMPARE(m.data(cell(m, 0, "done")).toString(), u8("✓ 已成单"));
        QCOMPARE(m.data(cell(m, 0, "done"), Qt::ForegroundRole).value<QColor>(), QColor(u8("#1b4fbf")));
        QCOMPARE(m.data(cell(m, 1, "done")).toString(), QString());
        m.set_done(0, false);
        // Clearing the done mark leaves no blue behind, because the colour follows the mark.
        QVERIFY(!m.data(cell(m, 0, "quote"), Qt::BackgroundRole).isValid());
    }

    // set_cells_color filters its list before acting, and a call that leaves no cell to colour
    // emits no signal and reports no change.
    void picked_colours_pass_over_done_cells_and_foreign_keys()
    {
        QuoteDocument doc = doc_with_rows(4);
        int changes = 0;
        QuoteModel m(m_dir, doc, [&] { ++changes; });
        QSignalSpy spy(&m, &QAbstractItemModel::dataChanged);
        // Three entries that cannot be coloured: the done column, row 9 in a document of four
        // rows, and an unknown key.
        m.set_cells_color({ { 1, u8("done") }, { 9, u8("quote") }, { 1, u8("bogus") } }, u8("#dceaff"));
        QCOMPARE(spy.count(), 0);
        QCOMPARE(changes, 0);
        // The done cell is passed over, and the colour is stored in lower case.
        m.set_cells_color({ { 3, u8("quote") }, { 1, u8("done") }, { 1, u8("net") } }, u8("#DCEAFF"));
        QCOMPARE(spy.count(), 1);
        // One signal spans the lowest to the highest row touched, 1 to 3, whatever the order of
        // the list.
        QCOMPARE(spy.first().at(0).value<QModelIndex>().row(), 1);
        QCOMPARE(spy.first().at(1).value<QModelIndex>().row(), 3);
        QCOMPARE(changes, 1);
        QCOMPARE_JSON(doc["rows"][1]["colors"], ordered_json::parse(R"({"net": "#dceaff"})"));
        QCOMPARE(m.cell_bg(3, u8("quote")), u8("#dceaff"));
        // An empty colour removes the picked one.
        m.set_cells_color({ { 3, u8("quote") } }, QString());
        QCOMPARE(m.cell_bg(3, u8("quote")), QString());
        // A colour name is not accepted as a colour, so the cell stays without one.
        m.set_cells_color({ { 3, u8("quote") } }, u8("red"));
        QCOMPARE(m.cell_bg(3, u8("quote")), QString());
    }

    // The text and tooltip follow the number of pictures: a hint when there are none, and
    // otherwise a count with at most six names.
    void quote_sheet_cell_counts_and_names_its_images()
    {
        QuoteDocument doc = doc_with_rows(2);
        QuoteModel m(m_dir, doc);
        QCOMPARE(m.data(cell(m, 0, "quote_sheet")).toString(), u8("拖图到此行"));
        QCOMPARE(m.data(cell(m, 0, "quote_sheet"), Qt::ToolTipRole).toString(),
                 u8("把报价截图拖到这一行，图就存进这一行的报价表；双击查看 / 删除"));
        // Seven pictures are one more than the tooltip lists, so the names end with 等.
        give_images(m, 0, { Qt::red, Qt::red, Qt::red, Qt::red, Qt::red, Qt::red, Qt::red });
        QCOMPARE(m.data(cell(m, 0, "quote_sheet")).toString(), u8("7 张"));
        QCOMPARE(m.data(cell(m, 0, "quote_sheet"), Qt::ToolTipRole).toString(),
                 u8("共 7 张：00.png、01.png、02.png、03.png、04.png、05.png 等\n双击查看 / 删除 / 继续添加"));
        QCOMPARE(m.data(cell(m, 0, "discount"), Qt::ToolTipRole).toString(), u8("双击打开计算器（与客户结算）"));
        QCOMPARE(m.data(cell(m, 0, "company_discount"), Qt::ToolTipRole).toString(), u8("双击打开计算器（与公司结算）"));
        QCOMPARE(m.data(cell(m, 0, "net"), Qt::ToolTipRole).toString(), u8("净费 = 报价 − 客户结算（自动算，不能手输）"));
        QVERIFY(!m.data(cell(m, 0, "channel"), Qt::ToolTipRole).isValid());
        // The source file exists but row 5 does not, so nothing is taken and the count is 0.
        QCOMPARE(m.add_images(5, { m_tmp->path(QStringLiteral("src/00.png")) }), 0);
    }

    // Places are 34 px apart after a 2 px margin. 150 px has room for four, so ten pictures give
    // three thumbnails and a "+N" at 2 + 34 * 3 = 104.
    void sheet_slots_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("more_x"); // -1 for no "+N"
        QTest::newRow("ten in 150 px") << 150 << 10 << 3 << 2 + 34 * 3;
        // At least one thumbnail is shown even when the "+N" then starts at 36 and runs past the
        // 40 px cell. The painter has to clip it.
        QTest::newRow("ten in 40 px") << 40 << 10 << 1 << 2 + 34;
        QTest::newRow("four fit in 150 px") << 150 << 4 << 4 << -1;
        // The number of places is capped at eight. Nine pictures take seven thumbnails and the
        // "+N", while exactly eight need no "+N".
        QTest::newRow("never above eight") << 1000 << 9 << 7 << 2 + 34 * 7;
        QTest::newRow("eight in a wide cell") << 1000 << 8 << 8 << -1;
        QTest::newRow("narrower than the margin") << 5 << 2 << 1 << 2 + 34;
    }
    void sheet_slots()
    {
        QFETCH(int, width);
        QFETCH(int, count);
        QFETCH(int, shown);
        QFETCH(int, more_x);
        // The rectangle does not start at the origin, so a place computed without the cell's
        // offset would fail. The top 55 is 50 + (34 - 24) / 2.
        const QRect rect(100, 50, width, 34);
        const SheetSlots places = quote::sheet_slots(rect, count, sheet_limit(width));
        QCOMPARE(int(places.thumbs.size()), shown);
        for (int k = 0; k < shown; ++k)
            QCOMPARE(places.thumbs[size_t(k)], QRect(100 + 2 + 34 * k, 55, 32, 24));
        QCOMPARE(places.more.has_value(), more_x >= 0);
        if (places.more)
            QCOMPARE(*places.more, QRect(100 + more_x, 55, 34, 24));
        // Centring 24 px in a height of 10 gives -7, which is raised to 0.
        QCOMPARE(quote::sheet_slots(QRect(0, 0, 100, 10), 1, 1).thumbs[0].top(), 0); // never above the top
    }

    // A thumbnail already shown must not outlive its file: the same path is asked for again after
    // the picture is replaced, and again after it is removed.
    void thumbnails_follow_a_changed_file()
    {
        QuoteDocument doc = doc_with_rows(1);
        QuoteModel m(m_dir, doc);
        give_images(m, 0, { Qt::red });
        const QuoteAttachment image = doc["rows"][0]["quote_images"][0];
        QPixmap thumb = sheet_thumb(m_dir, image);
        QCOMPARE(thumb.size(), QSize(32, 24));
        QCOMPARE(thumb.toImage().pixelColor(16, 12), QColor(Qt::red));

        const QString path = row_image_path(m_dir, image);
        save_png(path, Qt::blue, QSize(300, 100));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Two writes in quick succession can carry the same file time. Moving it 60 seconds ahead
        // makes the change certain to be visible. setFileTime needs the file to be open.
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        f.close();
        thumb = sheet_thumb(m_dir, image);
        // 300x100 is scaled to 72x24 to cover the 32x24 place, and the extra width is cut off.
        QCOMPARE(thumb.size(), QSize(32, 24)); // covered and cut, not squeezed
        QCOMPARE(thumb.toImage().pixelColor(16, 12), QColor(Qt::blue));

        QVERIFY(QFile::remove(path));
        QVERIFY(sheet_thumb(m_dir, image).isNull());
        // A stored name that climbs out of the document gives no picture.
        QVERIFY(sheet_thumb(m_dir, ordered_json::parse(R"({"file": "../../x.png"})")).isNull());
    }

    // A phone screenshot is decoded off the GUI thread: its slot waits empty,
    // then shows the very thumbnail sheet_thumb gives, and is decoded again
    // once the file changes.
    void large_pictures_paint_once_decoded()
    {
        QuoteDocument doc = doc_with_rows(1);
        QuoteModel m(m_dir, doc);
        give_images(m, 0, { Qt::red, Qt::red });
        const QString big = row_image_path(m_dir, doc["rows"][0]["quote_images"][1]);
        save_png(big, Qt::green, QSize(1080, 1920));
        // Declared after the model, so it is destroyed first and never refers to a dead model.
        QuoteView view;
        view.setModel(&m);
        view.setItemDelegate(new SheetDelegate(&m, &view, &view));
        view.resize(1400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QRect r = view.visualRect(m.index(0, VCOL("quote_sheet")));
        // The middle of the first thumbnail: the 2 px margin plus half of 32 across, and half of
        // 24 below its top. The second thumbnail lies one 34 px step to the right.
        const QPoint small_at(r.left() + 2 + 16, r.top() + (r.height() - 24) / 2 + 12);
        const QPoint big_at = small_at + QPoint(34, 0);
        // grab() renders the viewport anew, so calling it causes a paint. That would hide a
        // missing repaint, which is why the first checks read the screen.
        const auto colour_at = [&](QPoint at) { return view.viewport()->grab().toImage().pixelColor(at); };
        // What the window shows, painted by itself: the view repaints once the picture is there.
        const auto shown_at = [&](QPoint at) {
            const QPoint p = view.viewport()->mapTo(&view, at);
            return view.screen()->grabWindow(view.winId(), p.x(), p.y(), 1, 1).toImage().pixelColor(0, 0);
        };
        QCOMPARE(shown_at(small_at), QColor(Qt::red));
        // Polls while the event loop runs, so the finished decoding can reach the view and trigger
        // its repaint.
        QTRY_COMPARE(shown_at(big_at), QColor(Qt::green));
        QCOMPARE(colour_at(big_at), QColor(Qt::green));
        const PaintThumb done = sheet_thumb_now(m_dir, doc["rows"][0]["quote_images"][1]);
        QVERIFY(!done.pending);
        // The picture decoded in the background must match the one decoded directly, pixel for
        // pixel.
        QCOMPARE(done.pixmap.toImage(), sheet_thumb(m_dir, doc["rows"][0]["quote_images"][1]).toImage());

        save_png(big, Qt::blue, QSize(1080, 1920));
        QFile f(big);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        f.close();
        view.viewport()->update();
        // Each retry grabs, and so paints, again until the new picture has replaced the green one.
        QTRY_COMPARE(colour_at(big_at), QColor(Qt::blue));
    }

    // Pictures fill the whole place with the overhang cut off: 400x100 becomes 288x72 and is
    // trimmed to 96x72, so even the corner pixel is green. Other files get an icon on white in the
    // requested size.
    void thumb_pixmaps_cover_or_show_an_icon()
    {
        const QString png = m_tmp->path(QStringLiteral("wide.png"));
        save_png(png, Qt::green, QSize(400, 100));
        const QPixmap image = thumb_pixmap(png);
        QCOMPARE(image.size(), QSize(96, 72));
        QCOMPARE(image.toImage().pixelColor(0, 0), QColor(Qt::green));
        const QString pdf = m_tmp->path(QStringLiteral("a.pdf"));
        test_support::write_file(pdf, "%PDF");
        const QPixmap file = thumb_pixmap(pdf, 160, 120);
        QCOMPARE(file.size(), QSize(160, 120));
        QCOMPARE(file.toImage().pixelColor(0, 0), QColor(u8("#ffffff")));
    }

    void swatches_and_clipboard()
    {
        // 14x14 at a pixel ratio of 2 gives 28x28 real pixels, so (14, 14) is the middle.
        const QPixmap swatch = color_swatch(u8("#fde2e2")).pixmap(QSize(14, 14), 2.0);
        QCOMPARE(swatch.size(), QSize(28, 28));
        QCOMPARE(swatch.toImage().pixelColor(14, 14), QColor(u8("#fde2e2")));
        // The corner stays transparent, so the swatch does not fill its square.
        QCOMPARE(swatch.toImage().pixelColor(0, 0).alpha(), 0);
        const QImage none = color_swatch(QString()).pixmap(QSize(14, 14), 2.0).toImage();
        QCOMPARE(none.pixelColor(10, 10), QColor(u8("#ffffff")));
        QVERIFY(none.pixelColor(14, 14) != QColor(u8("#ffffff"))); // the stroke of "no colour"

        const QString big = m_tmp->path(QStringLiteral("big.png"));
        save_png(big, Qt::yellow, QSize(2000, 1000));
        QVERIFY(copy_image_to_clipboard(big));
        // Large pictures are scaled down before copying, with the longer side at 1024 and the
        // proportions kept: 2000x1000 becomes 1024x512.
        QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(1024, 512));
        QVERIFY(!copy_image_to_clipboard(m_tmp->path(QStringLiteral("missing.png"))));
        // The file exists but cannot be decoded, which must be reported as a failure just like a
        // missing file.
        test_support::write_file(m_tmp->path(QStringLiteral("broken.png")), "not a png");
        QVERIFY(!copy_image_to_clipboard(m_tmp->path(QStringLiteral("broken.png"))));
    }

    // Ten pictures in a column 40 px wide leave room for one thumbnail, and the "+9" after it runs
    // over the edge. The test reads pixels in the neighbouring cell to prove that painting is
    // clipped.
    void thumbnails_paint_inside_their_cell()
    {
        QuoteDocument doc = doc_with_rows(2);
        QuoteModel m(m_dir, doc);
        QList<QColor> ten;
        for (int i = 0; i < 10; ++i)
            ten << QColor(Qt::red);
        give_images(m, 0, ten);
        QuoteView view;
        view.setModel(&m);
        view.setItemDelegate(new SheetDelegate(&m, &view, &view));
        view.resize(1400, 300);
        const int sheet_col = VCOL("quote_sheet");
        view.apply_defaults(ordered_json::parse(R"({"quote_sheet": 40})"));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QImage shot = view.viewport()->grab().toImage();
        const QRect r = view.visualRect(m.index(0, sheet_col));
        QCOMPARE(view.columnWidth(sheet_col), 40);
        QCOMPARE(shot.pixelColor(r.left() + 2 + 16, r.top() + 17), QColor(Qt::red));
        // The "+9" place runs past the cell; nothing of it lands in the next one.
        const QRect next = view.visualRect(m.index(0, sheet_col + 1));
        // Samples 19 pixels just inside the next cell. Either plain background colour passes;
        // anything else would be paint from the overflowing "+9".
        for (int x = next.left() + 1; x < next.left() + 20; ++x)
            QVERIFY2(shot.pixelColor(x, next.top() + 17) == QColor(u8("#d6e6ff")) || shot.pixelColor(x, next.top() + 17) == QColor(Qt::white),
                     qPrintable(shot.pixelColor(x, next.top() + 17).name()));
        // A row without images shows its hint text, no thumbnails.
        QCOMPARE(m.data(m.index(1, sheet_col)).toString(), u8("拖图到此行"));
    }
};

// Needs a full QApplication, because the tests create widgets, pixmaps and clipboard content.
QTEST_MAIN(TestQuoteModel)
#include "test_quote_model.moc"
