// Quote documents dropped on the main window's records table, through real
// ledgers, folders and settings files.

#include "support_main.h"

#include "lan/remote_store.h"
#include "mainwin/calc_link.h"
#include "mainwin/columns.h"
#include "mainwin/messages.h"
#include "platform/shortcuts.h"
#include "storage/attach.h"
#include "storage/db_sql.h"
#include "storage/paths.h"
#include "storage/store.h"

#include <QMimeData>
#include <QProcess>
#include <QUrl>
#include <QtTest>

using namespace mainwin;
using namespace test_support;
using storage::Value;

// Needed for the Value columns in bad_values_book_as_blanks_data.
Q_DECLARE_METATYPE(storage::Value)

namespace {

// Lets the JSON in this file be written without escaped quotes. Every apostrophe is replaced, so
// none may appear inside a text.
QByteArray dq(const char* text)
{
    return QByteArray(text).replace('\'', '"');
}

// Returns the folder, because the folder is what gets dropped; the JSON file inside it makes it a
// quote document.
QString write_doc(const QString& folder, const QByteArray& json)
{
    write_bytes(QDir(folder).filePath(QStringLiteral("table_records.json")), json);
    return folder;
}

// Three done rows around an open one; the first and the last done rows list
// the same image and carry calculator states.
const char* const THREE_ROWS = R"({
  'date': '2026-03-05', 'customer': '客户甲', 'owner': '车主乙', 'car_plate': '鲁B12345', 'car_model': '奥迪',
  'rows': [
    {'id': 'r1', 'channel': '渠道一', 'company': '人保', 'company_discount': '¥1,234.00', 'discount': '(500.00)',
     'remark': '第一行备注', 'done': true, 'quote_images': [{'file': 'r1/报价.png'}],
     'calc': {'rows': {'qiang': {'amount': '950', 'rate': '4', 'commission': '38.00', 'manual': false}}}},
    {'id': 'r2', 'channel': '渠道二', 'company': '平安', 'done': false},
    {'id': 'r3', 'channel': '渠道三', 'company': '太保', 'company_discount': 800, 'discount': '2,000',
     'remark': '不带过去', 'done': true},
    {'id': 'r4', 'channel': '渠道四', 'company': '国寿', 'company_discount': '2,500', 'discount': '￥3,000',
     'done': true, 'quote_images': [{'file': 'r1/报价.png'}],
     'calc': {'rows': {'shangye': {'amount': '2,000', 'rate': '30', 'commission': '560', 'manual': true}},
              'mode': '扣税'}}
  ]
})";

// The done flag is put in by a second arg() call, so a customer name must not contain %2 itself.
// The amounts are texts on purpose: "1,000" has a thousands comma, and "(200)" means minus 200.
QString one_row(const char* customer, bool done = true)
{
    return QString::fromUtf8(dq("{'customer': '%1', 'owner': '车主', 'rows': [{'id': 'r1', 'channel': '渠道', "
                                "'company': '人保', 'company_discount': '1,000', 'discount': '(200)', 'done': %2}]}"))
        .arg(QString::fromUtf8(customer), done ? QStringLiteral("true") : QStringLiteral("false"));
}

// Drops the paths on the table's blank row as a file manager would; with
// `settle`, what the window does after the drop has returned runs too.
bool drop_paths(AttachTableView* table, const QStringList& paths, bool settle = true)
{
    // Lives only until this function returns. A report shown later can't go back to the dropped
    // data and has to work from what was read during the drop.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    data.setUrls(urls);
    const QPoint pos(table->viewport()->width() / 2, 4);
    // A view expects enter and move before a drop, and it gets all three through its viewport, so
    // they are sent there in that order.
    QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table->viewport(), &enter);
    QDragMoveEvent move(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table->viewport(), &move);
    QDropEvent dropped(QPointF(pos), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent returns only when the drop has been handled, so anything booked inside the handler
    // is in the ledger by now.
    QApplication::sendEvent(table->viewport(), &dropped);
    if (settle)
        QCoreApplication::processEvents();
    // Tells whether the window took the drop, which is also what the program that dragged would be
    // told.
    return dropped.isAccepted();
}

// One stored record as SQLite holds it, by column name.
std::map<QString, Value> stored(qint64 id)
{
    // Reads the ledger itself and not the model, so a record shown in the table but never stored
    // would be missed here.
    SQLite::Database db = storage::get_conn();
    SQLite::Statement st(db, "SELECT * FROM records WHERE id = ?");
    st.bind(1, int64_t(id));
    // Stays empty for an unknown id. Looking up a name that is no column adds an empty Value, so a
    // check for null would pass on a misspelled name.
    std::map<QString, Value> out;
    if (st.executeStep())
        for (int i = 0; i < st.getColumnCount(); ++i)
            out[QString::fromUtf8(st.getColumnName(i))] = storage::column_value(st.getColumn(i));
    return out;
}

// Sorted by id, so the tests take back() as the newest record and read the customers in the order
// they were booked.
std::vector<qint64> record_ids()
{
    SQLite::Database db = storage::get_conn();
    SQLite::Statement st(db, "SELECT id FROM records ORDER BY id");
    std::vector<qint64> ids;
    while (st.executeStep())
        ids.push_back(st.getColumn(0).getInt64());
    return ids;
}

// The places are fixed: channel, company, channel amount, customer amount.
storage::OrderLine order_line(const char* channel, const char* company, Value channel_settle, Value customer_settle)
{
    storage::OrderLine l;
    l[0] = QString::fromUtf8(channel);
    l[1] = QString::fromUtf8(company);
    l[2] = channel_settle;
    l[3] = customer_settle;
    return l;
}

// One text per box, title and message joined by a bar, in the order the boxes came. A catcher has
// to exist before the drop whose boxes it is to collect.
QStringList box_texts(const BoxCatcher& boxes)
{
    QStringList out;
    for (const Box& b : boxes.boxes)
        out << b.title + QLatin1Char('|') + b.text;
    return out;
}

} // namespace

// What a drop did is read from the boxes it showed, from the ledger by SQL and, where rows matter,
// from the table's model. Each test has its own Folder and window, so they can run in any order.
class TestQuoteDrop : public QObject {
    Q_OBJECT

private slots:
    void three_done_rows_become_one_stacked_record();
    void the_report_box_comes_after_the_drop();
    void reports_data();
    void reports();
    void bad_values_book_as_blanks_data();
    void bad_values_book_as_blanks();
    void links_out_of_a_document_are_not_copied();
    void many_documents_in_one_drop();
    void a_store_failure_is_no_import();
    void new_rows_are_selected_on_the_last_page();
    void a_sub_account_books_on_its_master();
};

// The box used to open inside the drop: the program that dragged waited
// until it was closed.
void TestQuoteDrop::the_report_box_comes_after_the_drop()
{
    Folder f;
    const QString doc = write_doc(f.dir.filePath(QStringLiteral("单据/0305-客户甲-车主乙-奥迪")), dq(THREE_ROWS));
    // Its only row is not done, so this document gives no record and the drop has something to
    // report.
    const QString none = write_doc(f.dir.filePath(QStringLiteral("单据/0306-客户丙")), one_row("客户丙", false).toUtf8());
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    const Parts parts(w);
    BoxCatcher boxes;
    // With settle off no queued work runs, so the checks below see the state at the moment the
    // drop returned.
    QVERIFY(drop_paths(parts.table, { doc, none }, false));
    // The drop has returned: the records are in, no box yet.
    QCOMPARE(boxes.boxes.size(), 0);
    // The three done rows of the first document make one record, and the second document makes
    // none.
    QCOMPARE(record_ids().size(), size_t(1));
    // The retry runs the event loop, and that is when the box may appear.
    QTRY_COMPARE(box_texts(boxes), QStringList { QStringLiteral("已导入，另有没收的|已导入 1 条；另有 1 张单还没有「已成单」的行，没收。") });
}

void TestQuoteDrop::three_done_rows_become_one_stacked_record()
{
    Folder f;
    const qint64 sheet = first_sheet();
    // With one record already there, the new one lands on row 1, so a mix-up with row 0 would
    // show.
    add_record(sheet, { { "customer", QStringLiteral("早有的") } });
    const QString doc = write_doc(f.dir.filePath(QStringLiteral("单据/0305-客户甲-车主乙-奥迪")), dq(THREE_ROWS));
    // A path listed under quote_images starts from this subfolder, so r1/报价.png is found here. The
    // PDF below lies in the document folder itself and is listed nowhere in the JSON.
    write_bytes(QDir(doc).filePath(QStringLiteral("报价表/r1/报价.png")), "png");
    write_bytes(QDir(doc).filePath(QStringLiteral("投保单.pdf")), "pdf");
    // Kept to compare at the end of the test.
    const QByteArray doc_bytes = read_bytes(QDir(doc).filePath(QStringLiteral("table_records.json")));

    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    const Parts parts(w);
    BoxCatcher boxes;
    QVERIFY(drop_paths(parts.table, { doc }));

    // The box tells records and done rows apart: three rows, one record.
    QCOMPARE(box_texts(boxes), QStringList { QStringLiteral("已导入|已导入 1 条记录（一共 3 行已成单，同一张单的合成一条）。") });
    const auto ids = record_ids();
    QCOMPARE(ids.size(), size_t(2));
    const qint64 id = ids.back();
    auto rec = stored(id);
    QCOMPARE(rec[QStringLiteral("record_date")], Value(QStringLiteral("2026-03-05")));
    QCOMPARE(rec[QStringLiteral("customer")], Value(QStringLiteral("客户甲")));
    QCOMPARE(rec[QStringLiteral("car_owner")], Value(QStringLiteral("车主乙")));
    QCOMPARE(rec[QStringLiteral("plate_no")], Value(QStringLiteral("鲁B12345")));
    QCOMPARE(rec[QStringLiteral("vehicle_type")], Value(QStringLiteral("奥迪")));
    // Comes from the first done row. The second done row has a remark too, and that one is not
    // carried over.
    QCOMPARE(rec[QStringLiteral("remark")], Value(QStringLiteral("第一行备注")));
    // The record holds the sums of its lines: 1234 + 800 + 2500 = 4534 from the channels and -500
    // + 2000 + 3000 = 4500 for the customer, which leaves a profit of 34.
    QCOMPARE(rec[QStringLiteral("channel_settle")], Value(4534.0));
    QCOMPARE(rec[QStringLiteral("customer_settle")], Value(4500.0));
    QVERIFY(rec[QStringLiteral("other_fee")].is_null());
    QCOMPARE(rec[QStringLiteral("profit")], Value(34.0));
    const std::vector<storage::OrderLine> want = {
        order_line("渠道一", "人保", Value(1234.0), Value(-500.0)),
        order_line("渠道三", "太保", Value(800.0), Value(2000.0)),
        order_line("渠道四", "国寿", Value(2500.0), Value(3000.0)),
    };
    QVERIFY(storage::fetch_lines_of(id) == want);

    // The row the table shows is the stored one.
    const int row = parts.model->row_of_id(id);
    // row_of_id leads from the stored id to the table row, so the checks below look at the same
    // record as the SQL above.
    QCOMPARE(row, 1);
    QCOMPARE(parts.model->lines().line_count(row), 3);
    QCOMPARE(parts.model->row_at(row)[storage::field_pos(COL_PROFIT)], Value(34.0));

    // States of the first and the third done row, on lines 0 and 2, in the ledger at once.
    const auto on_disk = [&](int line, const char* side) { return storage::calc_state_text(id, line, QString::fromLatin1(side)); };
    // One calc entry gives a state to both sides of its line. The amount goes to both, but the
    // rate only to the customer side; the company side gets an empty rate.
    QVERIFY(on_disk(0, "customer").contains(QStringLiteral("\"qiang\": {\"amount\": \"950\", \"rate\": \"4\"")));
    QVERIFY(on_disk(0, "company").contains(QStringLiteral("\"qiang\": {\"amount\": \"950\", \"rate\": \"\"")));
    QVERIFY(on_disk(1, "customer").isEmpty());
    QVERIFY(on_disk(1, "company").isEmpty());
    // The document's mode value is kept under the key "tax".
    QVERIFY(on_disk(2, "customer").contains(QStringLiteral("\"tax\": \"扣税\"")));

    // The document's file and the row image, copied into the record's folder once.
    const QDir folder(storage::root() + u'/' + storage::fetch_attach_dirs().at(id));
    // Folders of records are stored relative to the storage root, so the root has to go in front.
    QCOMPARE(read_bytes(folder.filePath(QStringLiteral("投保单.pdf"))), QByteArray("pdf"));
    QCOMPARE(read_bytes(folder.filePath(QStringLiteral("报价.png"))), QByteArray("png"));
    // Two rows list the same image, and the record still gets a single copy.
    QCOMPARE(folder.entryList({ QStringLiteral("*.png") }, QDir::Files).size(), 1);

    // The document is only read.
    QCOMPARE(read_bytes(QDir(doc).filePath(QStringLiteral("table_records.json"))), doc_bytes);
}

void TestQuoteDrop::reports_data()
{
    // In `docs`: "" for a broken document, "-" for a launcher naming nothing,
    // "/" for a folder without a document, "*" for a loose photo.
    QTest::addColumn<QStringList>("docs");
    QTest::addColumn<bool>("in_one_folder"); // dropped as the folder that holds them
    // What drop_paths must return. It can be true with nothing booked, as in the row without done
    // rows, where the window took the drop and explained itself.
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QStringList>("want_boxes");
    // In the order of booking, because record_ids() sorts by id.
    QTest::addColumn<QStringList>("want_customers");

    const QString none = QStringLiteral(
        "没有可导入的行|这张单里还没有标「已成单」的行。\n先在Mirobel里把要记账的那一行标成「已成单」，再拖过来。");
    // Names 单据2 because the folders are numbered from 1 and the broken document is the second in
    // both rows that use this text.
    const QString broken = QStringLiteral("有单据没读成|这几张单的 table_records.json 读不出来：\n单据2");
    QTest::newRow("two documents, one done row each: no box")
        << QStringList { one_row("甲"), one_row("乙") } << false << true << QStringList() << QStringList { "甲", "乙" };
    QTest::newRow("no done rows") << QStringList { one_row("甲", false) } << false << true << QStringList { none }
                                  << QStringList();
    QTest::newRow("one without done rows beside one with")
        << QStringList { one_row("甲"), one_row("乙", false) } << false << true
        << QStringList { QStringLiteral("已导入，另有没收的|已导入 1 条；另有 1 张单还没有「已成单」的行，没收。") }
        << QStringList { "甲" };
    // A broken document holds nothing else back: the good one is booked, and the box lists only
    // the one that could not be read.
    QTest::newRow("a broken document beside a good one")
        << QStringList { one_row("甲"), QString() } << false << true << QStringList { broken } << QStringList { "甲" };
    // The holder is dropped as a single path, and the documents in it are still found one by one
    // and booked in the order of their names.
    QTest::newRow("a broken document in the folder of a good one")
        << QStringList { one_row("甲"), QString(), one_row("丙") } << true << true
        << QStringList { broken } << QStringList { "甲", "丙" };
    // A decimal comma is no amount to book by guess: that document stays out, in the reader's words.
    QTest::newRow("a decimal comma beside a good one")
        << QStringList { one_row("甲"), one_row("乙").replace(QStringLiteral("1,000"), QStringLiteral("1000,5")) } << false
        << true
        << QStringList { QStringLiteral("有单据没导入|这几张单里已成单的行有金额写得不对，没导入（在报价单里改好再拖过来）：\n"
                                        "单据2：「1000,5」里的逗号只能用来分千位（如 1,234.50），小数点要用「.」") }
        << QStringList { "甲" };
    // Beside a real document the plain folder is passed over without a box, whereas the next row
    // shows that alone it is not taken at all.
    QTest::newRow("a folder without a document beside a good one")
        << QStringList { QStringLiteral("/"), one_row("乙") } << false << true << QStringList() << QStringList { "乙" };
    // Not a quote document, and no record under the pointer to take it.
    QTest::newRow("a folder without a document alone")
        << QStringList { QStringLiteral("/") } << false << false << QStringList() << QStringList();
    // The photo was dropped on the blank row, not on the record made there.
    QTest::newRow("a photo beside a good one")
        << QStringList { one_row("甲"), QStringLiteral("*") } << false << true << QStringList() << QStringList { "甲" };
    // The drop is taken, since the launcher has to be answered with an explanation, but nothing is
    // booked.
    QTest::newRow("a launcher naming no document")
        << QStringList { QStringLiteral("-") } << false << true
        << QStringList { QStringLiteral("这不是报价单图标|拖进来的东西里没有能读的Mirobel单据。\n\n"
                                        "可以拖：桌面上的单据图标（…-客户甲-车主乙-奥迪）、单据文件夹本身，\n"
                                        "或者装着这些单据的「资料」文件夹。") }
        << QStringList();
}

void TestQuoteDrop::reports()
{
    QFETCH(QStringList, docs);
    QFETCH(bool, in_one_folder);
    QFETCH(bool, taken);
    QFETCH(QStringList, want_boxes);
    QFETCH(QStringList, want_customers);
    Folder f;
    const QString holder = f.dir.filePath(QStringLiteral("资料"));
    QStringList paths;
    for (int i = 0; i < docs.size(); ++i) {
        // Numbered from 1, so docs[1] becomes 单据2, the name the expected texts use.
        const QString folder = QDir(holder).filePath(QStringLiteral("单据%1").arg(i + 1));
        if (docs[i] == QLatin1String("-")) {
            const QString launcher = f.dir.filePath(QStringLiteral("桌面/单据.desktop"));
            // The launcher gets a folder of its own outside the holder, and that folder has to
            // exist before the file is written.
            QDir().mkpath(QFileInfo(launcher).path());
            // The launcher points at a document folder that this branch never creates, so
            // following it leads to nothing.
            platform::write_launcher(launcher,
                                     { QStringLiteral("单据"), QStringLiteral("单据"),
                                       { QStringLiteral("tovalen"), QStringLiteral("--quote-doc"), folder },
                                       QStringLiteral("/"), QString() },
                                     platform::WriteMode::Replace);
            paths << launcher;
        } else if (docs[i] == QLatin1String("/")) {
            // The folder exists and has a file in it, but no table_records.json.
            write_bytes(QDir(folder).filePath(QStringLiteral("照片.jpg")), "jpg");
            paths << folder;
        } else if (docs[i] == QLatin1String("*")) {
            // The loose photo lies outside the holder and is dropped as a path of its own.
            paths << f.dir.filePath(QStringLiteral("照片.jpg"));
            write_bytes(paths.back(), "jpg");
        } else {
            // An empty entry is written as "{broken", which no JSON parser accepts; the file
            // exists but can't be read as a document.
            paths << write_doc(folder, docs[i].isEmpty() ? QByteArray("{broken") : docs[i].toUtf8());
        }
    }
    // Dropping the holder replaces the single paths, so the window itself has to find the
    // documents inside.
    if (in_one_folder)
        paths = QStringList { holder };

    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    const Parts parts(w);
    BoxCatcher boxes;
    QCOMPARE(drop_paths(parts.table, paths), taken);

    QCOMPARE(box_texts(boxes), want_boxes);
    QStringList customers;
    for (const qint64 id : record_ids()) {
        auto rec = stored(id);
        customers << rec[QStringLiteral("customer")].to_text();
        // Holds for each record made: the photo was neither attached nor named in the attachment
        // text.
        QVERIFY(!rec[QStringLiteral("attachment")].to_text().contains(QStringLiteral("照片")));
    }
    QCOMPARE(customers, want_customers);
    // The table must agree with the ledger, with no row for a document that stayed out.
    QCOMPARE(parts.model->record_count(), int(want_customers.size()));
}

void TestQuoteDrop::bad_values_book_as_blanks_data()
{
    // The first three columns are pieces of raw JSON, still in single quotes, so a row can give a
    // text, a bare number or null.
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<QByteArray>("discount");
    QTest::addColumn<QByteArray>("company_discount");
    QTest::addColumn<Value>("want_date");
    QTest::addColumn<Value>("want_customer_settle");
    QTest::addColumn<Value>("want_channel_settle");
    QTest::addColumn<Value>("want_profit");
    // The date is kept as written, with no zeros added. The customer amount is minus 200, so the
    // profit is 1000 - (-200) = 1200.
    QTest::newRow("good values") << QByteArray("'2026-2-28'") << QByteArray("'(200)'") << QByteArray("'1,000'")
                                 << Value(QStringLiteral("2026-2-28")) << Value(-200.0) << Value(1000.0) << Value(1200.0);
    // A date that doesn't exist becomes an empty text, while the amounts beside it are booked as
    // usual: 1000 - 200 = 800.
    QTest::newRow("no such date") << QByteArray("'2026-13-45'") << QByteArray("200") << QByteArray("1000")
                                  << Value(QString()) << Value(200.0) << Value(1000.0) << Value(800.0);
    // Texts that some number readers would take as infinity or not-a-number must become nulls.
    // Without both amounts there is no profit either.
    QTest::newRow("inf and nan") << QByteArray("'2026-1-1'") << QByteArray("'inf'") << QByteArray("'(nan)'")
                                 << Value(QStringLiteral("2026-1-1")) << Value() << Value() << Value();
    // 1e999 is beyond the range of a double and would turn into infinity, so it is booked as a
    // blank as well.
    QTest::newRow("overflow") << QByteArray("null") << QByteArray("'1e999'") << QByteArray("'-inf'") << Value(QString())
                              << Value() << Value() << Value();
}

void TestQuoteDrop::bad_values_book_as_blanks()
{
    QFETCH(QByteArray, date);
    QFETCH(QByteArray, discount);
    QFETCH(QByteArray, company_discount);
    QFETCH(Value, want_date);
    QFETCH(Value, want_customer_settle);
    QFETCH(Value, want_channel_settle);
    QFETCH(Value, want_profit);
    Folder f;
    // The pieces go in before dq runs, so their single quotes become JSON quotes together with the
    // rest.
    const QString doc = write_doc(f.dir.filePath(QStringLiteral("单据")),
                                  dq("{'date': " + date + ", 'customer': '甲', 'rows': [{'done': true, 'discount': "
                                     + discount + ", 'company_discount': " + company_discount + "}]}"));
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    const Parts parts(w);
    BoxCatcher boxes;
    QVERIFY(drop_paths(parts.table, { doc }));

    // Values that became blanks are not reported; the document simply counts as imported.
    QVERIFY(boxes.boxes.isEmpty());
    const auto ids = record_ids();
    QCOMPARE(ids.size(), size_t(1));
    auto rec = stored(ids.front());
    QCOMPARE(rec[QStringLiteral("record_date")], want_date);
    QCOMPARE(rec[QStringLiteral("customer_settle")], want_customer_settle);
    QCOMPARE(rec[QStringLiteral("channel_settle")], want_channel_settle);
    QCOMPARE(rec[QStringLiteral("profit")], want_profit);
    // The table must show the same profit as the ledger, including the blank.
    QCOMPARE(parts.model->row_at(0)[storage::field_pos(COL_PROFIT)], want_profit);
}

void TestQuoteDrop::links_out_of_a_document_are_not_copied()
{
    Folder f;
    const QString outside = f.dir.filePath(QStringLiteral("外面"));
    write_bytes(outside + QStringLiteral("/机密.pdf"), "secret");
    write_bytes(outside + QStringLiteral("/偷看.png"), "peek");
    // Lists a real image, a link inside the image folder, and a path that climbs out: two steps up
    // from 报价表 is the folder that holds 外面, so the file it names does exist.
    const QString doc = write_doc(f.dir.filePath(QStringLiteral("单据")),
                                  dq("{'customer': '甲', 'rows': [{'done': true, 'quote_images': "
                                     "[{'file': 'r1/报价.png'}, {'file': 'r1/链接.png'}, {'file': '../../外面/偷看.png'}]}]}"));
    write_bytes(QDir(doc).filePath(QStringLiteral("投保单.pdf")), "pdf");
    write_bytes(QDir(doc).filePath(QStringLiteral("报价表/r1/报价.png")), "png");
    // Checked because without the links in place the test would pass and prove nothing. This one
    // lies beside the PDF, the next one among the images.
    QVERIFY(QFile::link(outside + QStringLiteral("/机密.pdf"), QDir(doc).filePath(QStringLiteral("机密.pdf"))));
    QVERIFY(QFile::link(outside + QStringLiteral("/偷看.png"), QDir(doc).filePath(QStringLiteral("报价表/r1/链接.png"))));

    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    const Parts parts(w);
    BoxCatcher boxes;
    QVERIFY(drop_paths(parts.table, { doc }));

    // The files left out don't stop the import and are not reported.
    QVERIFY(boxes.boxes.isEmpty());
    const auto ids = record_ids();
    QCOMPARE(ids.size(), size_t(1));
    const QDir folder(storage::root() + u'/' + storage::fetch_attach_dirs().at(ids.front()));
    QStringList names = folder.entryList(QDir::Files);
    names.sort();
    // Only the two real files came across; 记录信息.txt is the text the program writes for the record.
    // The names stand in the order sort() gives them, by character code.
    QCOMPARE(names, (QStringList { QStringLiteral("投保单.pdf"), QStringLiteral("报价.png"), QStringLiteral("记录信息.txt") }));
    // The files must not be named in the record either, even though they were not copied.
    const QString attachment = stored(ids.front())[QStringLiteral("attachment")].to_text();
    QVERIFY2(!attachment.contains(QStringLiteral("机密")) && !attachment.contains(QStringLiteral("偷看")),
             qPrintable(attachment));
}

void TestQuoteDrop::many_documents_in_one_drop()
{
    Folder f;
    const QString holder = f.dir.filePath(QStringLiteral("资料"));
    QStringList want;
    for (int i = 0; i < 300; ++i) {
        // Three digits with leading zeros make the order of the names the order of the numbers;
        // without them 10 would come before 2. The order of booking below depends on it.
        want << QStringLiteral("客户%1").arg(i, 3, 10, QChar(u'0'));
        write_doc(QDir(holder).filePath(QStringLiteral("单据%1").arg(i, 3, 10, QChar(u'0'))),
                  one_row(want.back().toUtf8().constData()).toUtf8());
    }
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    const Parts parts(w);
    BoxCatcher boxes;
    // One path stands for all 300 documents.
    QVERIFY(drop_paths(parts.table, { holder }));

    QVERIFY(boxes.boxes.isEmpty());
    QStringList customers;
    for (const qint64 id : record_ids())
        customers << stored(id)[QStringLiteral("customer")].to_text();
    QCOMPARE(customers, want);
    QCOMPARE(parts.model->record_count(), 300);
    // The pager shows the last page of them, all selected.
    std::vector<int> shown;
    for (int row = 0; row < 300; ++row)
        if (!parts.table->isRowHidden(row))
            shown.push_back(row);
    // A first visible row above 0 means that earlier pages are hidden, so the selection compared
    // next is that of the last page only.
    QVERIFY(!shown.empty() && shown.front() > 0);
    QCOMPARE(parts.table->selected_rows(), shown);
    // The last new record is the current one, at row 299 of 300.
    QCOMPARE(parts.table->currentIndex().row(), 299);
    // The one snapshot pass numbered every new record by its row.
    const QString last = QString::fromUtf8(read_bytes(storage::root() + u'/'
                                                      + storage::fetch_attach_dirs().at(record_ids().back())
                                                      + QStringLiteral("/记录信息.txt")));
    // The number in the record's text counts from 1, so the record at row 299 reads 300.
    QVERIFY2(last.contains(QStringLiteral("行数-300")), qPrintable(last));
}

void TestQuoteDrop::a_store_failure_is_no_import()
{
    Folder f;
    const QString doc = write_doc(f.dir.filePath(QStringLiteral("单据")), dq(THREE_ROWS));
    auto store = flaky_store();
    MainWindow w(store, master_session());
    const Parts parts(w);
    // Set only after the window is built, so opening the sheet works and the failure meets the
    // import itself.
    store->fail.insert("insert_row");
    BoxCatcher boxes;
    // The drop still counts as taken: it was a quote document, and only booking it failed.
    QVERIFY(drop_paths(parts.table, { doc }));

    // The failure is told once, and nothing claims an import.
    QVERIFY2(boxes.boxes.size() == 1 && boxes.boxes.front().text.contains(QStringLiteral("insert_row")),
             qPrintable(box_texts(boxes).join(QLatin1Char('\n'))));
    // Neither the ledger nor the table may keep a half-made record.
    QVERIFY(record_ids().empty());
    QCOMPARE(parts.model->record_count(), 0);
}

void TestQuoteDrop::new_rows_are_selected_on_the_last_page()
{
    Folder f;
    const qint64 sheet = first_sheet();
    add_records(sheet, 24);
    // Stored before the window is built. At 20 a page the 24 records fill rows 0 to 19 and 20 to
    // 23.
    get_settings().setValue(QString::fromUtf8(PAGE_SIZE_KEY), QStringLiteral("20"));
    const QString a = write_doc(f.dir.filePath(QStringLiteral("资料/a")), one_row("甲").toUtf8());
    const QString b = write_doc(f.dir.filePath(QStringLiteral("资料/b")), one_row("乙").toUtf8());

    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    const Parts parts(w);
    // The window starts on the first page, so the drop has to turn the page to show the new rows.
    QCOMPARE(parts.page(), 0);
    BoxCatcher boxes;
    // The folder that holds both documents stands for them.
    QVERIFY(drop_paths(parts.table, { f.dir.filePath(QStringLiteral("资料")) }));

    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(parts.model->record_count(), 26);
    QCOMPARE(parts.page(), 1);
    // The two new records follow the 24 old ones as rows 24 and 25, and both are selected although
    // rows 20 to 23 share the page with them.
    QCOMPARE(parts.table->selected_rows(), (std::vector<int> { 24, 25 }));
    QCOMPARE(parts.table->currentIndex().row(), 25);
    QVERIFY(!parts.table->isRowHidden(25));
    QVERIFY(parts.table->isRowHidden(0));
    // Folder a is booked before folder b, so the last row belongs to b's customer.
    QCOMPARE(stored(parts.model->record_id(25))[QStringLiteral("customer")], Value(QStringLiteral("乙")));
}

void TestQuoteDrop::a_sub_account_books_on_its_master()
{
    Folder f(QStringLiteral("小李")); // the sub-account's own computer
    // The master's files lie in a folder apart from the sub-account's, so the test can tell which
    // side a record or a state was written to.
    QTemporaryDir master_dir;
    const QString pwd = QStringLiteral("secret123");
    // The master runs as a process of its own and reports its port as the first line of its
    // output.
    QProcess master;
    // A master with two sheets of records and the sub-account 小王.
    master.start(QDir(qEnvironmentVariable("TOVALEN_TEST_BIN")).filePath(QStringLiteral("mainwin_helper_master")),
                 { master_dir.path(), pwd, QString(), QString() });
    QVERIFY(master.waitForStarted());
    // Waits up to 600 times 100 ms, about a minute, for that line. If none comes, the check on the
    // words below fails.
    for (int i = 0; i < 600 && !master.canReadLine(); ++i)
        master.waitForReadyRead(100);
    // The line must have four words, the first being "port" and the second the number.
    const QStringList words = QString::fromLatin1(master.readLine()).split(u' ', Qt::SkipEmptyParts);
    QVERIFY2(words.size() == 4 && words[0] == QLatin1String("port"), master.readAllStandardError().constData());
    const int port = words[1].toInt();
    lan::RemoteLoginResult login;
    try {
        login = lan::RemoteLogin::login(QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("小王"), pwd);
    } catch (const storage::StoreError& e) {
        // The test ends here, so the helper is shut down first: closing its input is the sign for
        // it to finish. QFAIL returns from the test at once and has to come last.
        master.closeWriteChannel();
        master.waitForFinished(30000);
        QFAIL(e.what());
    }
    const QString doc = write_doc(f.dir.filePath(QStringLiteral("单据")), dq(THREE_ROWS));
    {
        // The block makes sure the window is gone before the store it works on is closed.
        MainWindow w(login.store, login.session);
        const Parts parts(w);
        // The master already has records, so the new one is found at the row equal to the old
        // count.
        const int before = parts.model->record_count();
        BoxCatcher boxes;
        QVERIFY(drop_paths(parts.table, { doc }));
        QCOMPARE(box_texts(boxes),
                 QStringList { QStringLiteral("已导入|已导入 1 条记录（一共 3 行已成单，同一张单的合成一条）。") });
        QCOMPARE(parts.model->record_count(), before + 1);
        QCOMPARE(parts.model->lines().line_count(before), 3);
        // The states live on this computer, under the identity the master gave its ledger.
        const qint64 id = parts.model->record_id(before);
        // The key of a state needs this identity, so it must be there and not empty before the two
        // lookups below.
        const std::optional<QString> ledger = login.store->master_ledger();
        QVERIFY(ledger && !ledger->isEmpty());
        QVERIFY(f.stored_state(sub_calc_key(*ledger, id, 0, QStringLiteral("customer"))).contains(QStringLiteral("\"qiang\"")));
        QVERIFY(f.stored_state(sub_calc_key(*ledger, id, 2, QStringLiteral("company"))).contains(QStringLiteral("\"shangye\"")));
    }
    // The order counts: the store lets go of the connection, then the master is told to end, and
    // only after it has finished are its files opened below.
    login.store->close();
    master.closeWriteChannel();
    QVERIFY(master.waitForFinished(30000));

    // Booked on the master; the sub-account's own ledger got nothing, and the
    // master's settings file no state.
    QVERIFY(record_ids().empty());
    // qiang is a key inside the first line's state, so finding it in this file would mean the
    // state had gone to the master.
    QVERIFY(!read_bytes(QDir(master_dir.path()).filePath(QString::fromUtf8(SETTINGS_FILE))).contains("qiang"));
    SQLite::Database db(QDir(master_dir.path()).filePath(QString::fromUtf8(storage::LEDGER_DEFAULT)).toStdString());
    // Opened directly by path, because storage::get_conn() leads to the sub-account's own ledger
    // here.
    SQLite::Statement st(db, "SELECT customer, remark, profit FROM records WHERE customer = '客户甲'");
    QVERIFY(st.executeStep());
    QCOMPARE(QString::fromStdString(st.getColumn(0).getString()), QStringLiteral("客户甲"));
    QCOMPARE(QString::fromStdString(st.getColumn(1).getString()), QStringLiteral("第一行备注"));
    QCOMPARE(st.getColumn(2).getDouble(), 34.0);
    // A second match would mean that the import was booked twice.
    QVERIFY(!st.executeStep());
    // The master's ledger keeps no state of the sub-account's.
    SQLite::Statement states(db, "SELECT count(*) FROM calc_states");
    // A count gives one row even for an empty table, so this step must succeed before the 0 is
    // read.
    QVERIFY(states.executeStep());
    QCOMPARE(states.getColumn(0).getInt(), 0);
}

QTEST_MAIN(TestQuoteDrop)
#include "test_quote_drop.moc"
