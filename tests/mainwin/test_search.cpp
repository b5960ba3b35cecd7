/*
 * Runs SearchDialog against a small real ledger and checks which records a keyword hits, the count
 * text, the cell formatting, the jump signal, the scope list and what happens when the store
 * fails. The tests build Folder, then Ledger2, then Window, and that order matters: Ledger2 writes
 * its sheets and records through storage, and Window reads the sheet list while it constructs the
 * dialog. Keywords go in through the input box and the Return key, and results are read back from
 * the table's model, where the sheet name and row number come before the record's own columns.
 */
#include "support_main.h"
#include "../storage/support_sql.h"

#include "mainwin/columns.h"
#include "mainwin/search.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>

using namespace test_support;
using mainwin::SearchDialog;
using storage::Value;

namespace {

// Two sheets: 车险 with three records, 团单 with one.
struct Ledger2 {
    // The first sheet already exists and is only renamed; the second is created. Percent sign,
    // underscore and backslash each occur in exactly one remark, so the literal-character cases in
    // keywords_data can expect exactly one hit. Only record a gets a row colour.
    Ledger2()
    {
        car = first_sheet();
        storage::rename_sheet(car, QStringLiteral("车险"));
        group = storage::create_sheet(QStringLiteral("团单"));
        a = add_record(car, { { "customer", "张三" }, { "profit", -1250.5 }, { "remark", "付了 50% 定金" } });
        b = add_record(car, { { "customer", "李四" }, { "channel_settle", 300 }, { "remark", "a_b" } });
        c = add_record(car, { { "customer", "王五" }, { "remark", "路径 c\\d" } });
        d = add_record(group, { { "customer", "张飞" }, { "profit", 88 } });
        storage::set_row_colors({ a }, QStringLiteral("#ffe4e1"));
    }
    qint64 car = 0, group = 0, a = 0, b = 0, c = 0, d = 0;
};

// No sheet means the search covers all sheets. With with_handler false the dialog gets an empty
// OnError, which store_failure_keeps_results uses to reach the message box instead of the errors
// list.
struct Window {
    explicit Window(std::shared_ptr<storage::DataStore> store = std::make_shared<storage::LocalStore>(),
                    std::optional<qint64> sheet = std::nullopt, bool with_handler = true)
        : dialog(store, storage::fetch_sheets(), sheet,
                 with_handler ? SearchDialog::OnError([this](const storage::StoreError& e) { errors << e.text(); })
                              : SearchDialog::OnError())
    {
    }
    // Return in the input box starts the search, so trimming and the blank check run as they do
    // for a user.
    void search(const QString& keyword)
    {
        dialog.keyword_input()->setText(keyword);
        QTest::keyClick(dialog.keyword_input(), Qt::Key_Return);
    }
    QModelIndex at(int row, int column) const { return dialog.table()->model()->index(row, column); }
    QString cell(int row, int column) const { return at(row, column).data().toString(); }
    // A missing brush casts to a default QBrush, whose colour is black, so this cannot tell "no
    // colour" from black. Check the brush style for that, as the 'red' case below does.
    QColor color(int row, int column, int role) const { return qvariant_cast<QBrush>(at(row, column).data(role)).color(); }
    int rows() const { return dialog.table()->model()->rowCount(); }
    // The 2 skips the sheet name and row number columns; the 1 is the customer's place among the
    // record columns.
    QStringList customers() const
    {
        QStringList out;
        for (int r = 0; r < rows(); ++r)
            out << cell(r, 2 + 1);
        return out;
    }
    // Must stay declared before dialog: the error handler writes to it through this, so it has to
    // be built first and destroyed last. The captured this also means a Window must not be copied
    // or moved.
    QStringList errors;
    SearchDialog dialog;
};

} // namespace

// QTest runs the private slots in the order declared; keywords_data is not a test itself but feeds
// its rows to keywords.
class TestSearch : public QObject {
    Q_OBJECT
private slots:
    void keywords_data();
    void keywords();
    void blank_keyword_asks_for_text();
    void hit_shows_page_row_colour_money();
    void double_click_jumps();
    void scope_kept_when_opened_again();
    void store_failure_keeps_results();
    void restore_clears_results();
};

void TestSearch::keywords_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<bool>("all_sheets");
    QTest::addColumn<QStringList>("customers");
    QTest::addColumn<QString>("count");
    QTest::newRow("two sheets") << "张" << true << QStringList { "张三", "张飞" } << "“张”在全部页面里命中 2 行";
    QTest::newRow("one sheet") << "张" << false << QStringList { "张三" } << "“张”在车险里命中 1 行";
    // As an SQL LIKE wildcard, % or _ would match all four records, so one hit proves the
    // character was taken literally.
    QTest::newRow("percent is literal") << "%" << true << QStringList { "张三" } << "“%”在全部页面里命中 1 行";
    QTest::newRow("underscore is literal") << "_" << true << QStringList { "李四" } << "“_”在全部页面里命中 1 行";
    QTest::newRow("backslash is literal") << "\\" << true << QStringList { "王五" } << "“\\”在全部页面里命中 1 行";
    QTest::newRow("trimmed") << "  李四 " << true << QStringList { "李四" } << "“李四”在全部页面里命中 1 行";
    // The 300 stands in channel_settle of record b, so number fields are searched as well as text.
    QTest::newRow("money as stored") << "300" << true << QStringList { "李四" } << "“300”在全部页面里命中 1 行";
    QTest::newRow("nothing") << "赵六" << true << QStringList {}
                             << "“赵六”在全部页面里命中 0 行；换几个字或改成全部页面再试试";
    // If the count text were filled by chained arg() calls, the %1 inside the keyword would be
    // replaced by a later value; the keyword has to come out unchanged.
    QTest::newRow("format-like keyword") << "%1%3" << true << QStringList {}
                                         << "“%1%3”在全部页面里命中 0 行；换几个字或改成全部页面再试试";
}

void TestSearch::keywords()
{
    QFETCH(QString, keyword);
    QFETCH(bool, all_sheets);
    QFETCH(QStringList, customers);
    QFETCH(QString, count);
    Folder folder;
    Ledger2 l;
    Window w(std::make_shared<storage::LocalStore>(), all_sheets ? std::nullopt : std::optional<qint64>(l.car));
    w.search(keyword);
    QStringList got = w.customers();
    // Both lists are sorted, so the order of the hits is not part of this check.
    got.sort();
    customers.sort();
    QCOMPARE(got, customers);
    QCOMPARE(w.dialog.count_label()->text(), count);
}

void TestSearch::blank_keyword_asks_for_text()
{
    Folder folder;
    Ledger2 l;
    auto store = std::make_shared<StoreDouble>(false);
    Window w(store);
    BoxCatcher boxes;
    w.search(QStringLiteral("   "));
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("提示") });
    QCOMPARE(boxes.boxes.front().text, QStringLiteral("先打几个字再查"));
    // Blank text is stopped in the dialog, before the store is asked.
    QCOMPARE(store->calls_of("search_records"), 0);
}

void TestSearch::hit_shows_page_row_colour_money()
{
    Folder folder;
    Ledger2 l;
    storage::update_row(l.b, "attachment", storage::dump_attachments({ { "txt", "一" }, { "txt", "二" } }));
    // Not a colour form the program writes, only one a damaged file could hold.
    storage::get_conn().exec("UPDATE records SET row_color = 'red' WHERE id = " + std::to_string(l.b));
    storage::update_row(l.c, "customer_settle", QStringLiteral("一千")); // text kept by a restore
    Window w;
    // Attached before the first search, so it watches the model's row changes through all four
    // searches and reports broken ones as test failures.
    QAbstractItemModelTester tester(w.dialog.table()->model());
    w.search(QStringLiteral("定金"));
    QCOMPARE(w.cell(0, 0), QStringLiteral("车险"));
    QCOMPARE(w.cell(0, 1), QStringLiteral("1"));
    QCOMPARE(w.cell(0, 2 + mainwin::COL_PROFIT), QStringLiteral("-1250.50"));
    QCOMPARE(w.color(0, 2 + mainwin::COL_PROFIT, Qt::ForegroundRole), QColor(QStringLiteral("#c0392b")));
    for (int c = 0; c < w.dialog.table()->model()->columnCount(); ++c) {
        QCOMPARE(w.color(0, c, Qt::BackgroundRole), QColor(QStringLiteral("#ffe4e1")));
        QCOMPARE(w.at(0, c).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    }
    QCOMPARE(w.at(0, 2 + mainwin::COL_REMARK).data(Qt::ToolTipRole).toString(), QStringLiteral("付了 50% 定金"));
    QVERIFY(w.at(0, 2 + mainwin::COL_CUSTOMER).data(Qt::ToolTipRole).isNull());

    w.search(QStringLiteral("李四"));
    // The hit is the first result, yet the number is 2: it is the record's position in its own
    // sheet, not in the result list.
    QCOMPARE(w.cell(0, 1), QStringLiteral("2"));
    QCOMPARE(w.cell(0, 2 + mainwin::COL_CHANNEL_SETTLE), QStringLiteral("300.00"));
    QCOMPARE(w.cell(0, 2 + mainwin::COL_ATTACHMENT), QStringLiteral("2 个资料"));
    // No profit was entered for this record; the cell stays empty instead of showing 0.00.
    QCOMPARE(w.cell(0, 2 + mainwin::COL_PROFIT), QString());
    // QColor itself accepts the name "red", so a row colour in this form is left unpainted only
    // because its form is checked. The style is compared because color() would give black here.
    QCOMPARE(qvariant_cast<QBrush>(w.at(0, 0).data(Qt::BackgroundRole)).style(), Qt::NoBrush);

    w.search(QStringLiteral("王五"));
    QCOMPARE(w.cell(0, 2 + mainwin::COL_CUSTOMER_SETTLE), QStringLiteral("一千"));
    QCOMPARE(w.cell(0, 2 + mainwin::COL_ATTACHMENT), QString());

    w.search(QStringLiteral("张飞"));
    QCOMPARE(w.cell(0, 0), QStringLiteral("团单"));
    QCOMPARE(w.color(0, 2 + mainwin::COL_PROFIT, Qt::ForegroundRole), QColor(QStringLiteral("#0a7d3c")));
}

void TestSearch::double_click_jumps()
{
    Folder folder;
    Ledger2 l;
    Window w;
    w.search(QStringLiteral("张"));
    QSignalSpy jumps(&w.dialog, &SearchDialog::jump);
    // The row is looked up by name because the order of hits is not fixed. The signal carries the
    // record id first, then the sheet id.
    emit w.dialog.table()->doubleClicked(w.at(int(w.customers().indexOf(QStringLiteral("张飞"))), 5));
    QCOMPARE(jumps.size(), 1);
    QCOMPARE(jumps.front().at(0).toLongLong(), l.d);
    QCOMPARE(jumps.front().at(1).toLongLong(), l.group);
}

void TestSearch::scope_kept_when_opened_again()
{
    Folder folder;
    Ledger2 l;
    Window w(std::make_shared<storage::LocalStore>(), l.car);
    w.dialog.sheet_list = [] { return storage::fetch_sheets(); };
    QCOMPARE(w.dialog.sheet_id(), std::optional<qint64>(l.car));
    w.dialog.scope_list()->setCurrentIndex(w.dialog.scope_list()->findText(QStringLiteral("团单")));
    // Created after the dialog was built, so it can only appear in the list if showing the dialog
    // asks sheet_list again. The choice of 团单 has to survive that refresh.
    const qint64 added = storage::create_sheet(QStringLiteral("新页"));
    w.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.dialog));
    QVERIFY(w.dialog.scope_list()->findText(QStringLiteral("新页")) > 0);
    QCOMPARE(w.dialog.sheet_id(), std::optional<qint64>(l.group));
    // A sheet passed to set_sheets replaces the current choice; without one, the choice is kept as
    // long as the sheet exists.
    w.dialog.set_sheets(storage::fetch_sheets(), added);
    QCOMPARE(w.dialog.sheet_id(), std::optional<qint64>(added));
    // A chosen sheet that is gone falls back to all sheets.
    storage::delete_sheet(added);
    w.dialog.set_sheets(storage::fetch_sheets());
    QCOMPARE(w.dialog.sheet_id(), std::nullopt);
    QCOMPARE(w.dialog.scope_list()->currentText(), QStringLiteral("全部页面"));
}

void TestSearch::store_failure_keeps_results()
{
    Folder folder;
    Ledger2 l;
    auto store = flaky_store();
    {
        Window w(store);
        w.search(QStringLiteral("张"));
        store->fail = { "search_records" };
        w.search(QStringLiteral("李"));
        QCOMPARE(w.errors, QStringList { QStringLiteral("测试让 search_records 失败") });
        // The two hits for 张 are still there; a search for 李 that worked would have left one.
        QCOMPARE(w.customers().size(), 2);
    }
    // The store is shared and still set to fail, so this search fails too, now with no handler to
    // take the error.
    Window bare(store, std::nullopt, false);
    BoxCatcher boxes;
    bare.search(QStringLiteral("李"));
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("搜不了") });
}

void TestSearch::restore_clears_results()
{
    Folder folder;
    Ledger2 l;
    Window w;
    w.search(QStringLiteral("张"));
    // Old hits may name records that a rebuilt ledger no longer has, so the rows go and the label
    // asks for a new search.
    w.dialog.clear_results();
    QCOMPARE(w.rows(), 0);
    QCOMPARE(w.dialog.count_label()->text(), QStringLiteral("这本账刚重建过，重新搜一次"));
}

// Q_OBJECT is used in a .cpp, so the generated .moc has to be included after the class.
QTEST_MAIN(TestSearch)
#include "test_search.moc"
