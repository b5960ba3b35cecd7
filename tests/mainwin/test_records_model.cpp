/*
 * Checks that what RecordModel shows, what the ledger stores and what lies in a record's folder
 * stay in step after edits, moves, deletes and colour changes. Most tests build a Table, prepare
 * records straight through storage, reload the model, then act through the model and read both
 * sides back. Writes made by the model pass through the store double, which logs calls by name and
 * fails the ones listed in its fail member, while direct storage calls go round it. Store failures
 * arrive in errors, refused input in refused. Call counts and signal spies are therefore taken
 * after the setup and just before the step under test.
 */
#include "mainwin/attachments.h"
#include "mainwin/columns.h"
#include "mainwin/lines_delegate.h"
#include "mainwin/records_model.h"

#include "support_table.h"
#include "../storage/support_small_disk.h"

#include <QAbstractItemModelTester>
#include <QIdentityProxyModel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

using namespace mainwin;
using namespace test_support;
using storage::Value;

// Qt Test keeps table columns as QVariant, so types used with addColumn and QFETCH have to be
// known to the meta-type system first.
Q_DECLARE_METATYPE(storage::Value)
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// One ledger, one store that can fail on demand, one model over the first
// sheet; its store failures and refused input are noted, never shown.
struct Table {
    // Members are destroyed in reverse order, so the model goes first and the string lists its
    // callbacks append to, the store and the ledger are still alive at that moment. Keep the model
    // last.
    TableLedger ledger;
    std::shared_ptr<StoreDouble> store = flaky_store();
    // Texts of the store errors, in the order the handler got them; tests compare its size to
    // prove that one failure gives one report.
    QStringList errors;
    QStringList refused; // titles of the refusals
    qint64 sheet = 0;
    std::unique_ptr<RecordModel> model;

    // With false the handler stays empty, which is how a test sees a StoreError come out of the
    // model call itself.
    explicit Table(bool with_handler = true)
    {
        // The model's constructor takes the sheet and the handler, so both are settled here before
        // it is made.
        sheet = ledger.first_sheet();
        StoreCalls::ErrorHandler handler;
        if (with_handler)
            handler = [this](const storage::StoreError& e) { errors << e.text(); };
        // The handler and the connection below capture this, so a Table has to stay at the address
        // where it was built; tests hold it as a local variable.
        model = std::make_unique<RecordModel>(sheet, StoreCalls(store, handler));
        QObject::connect(model.get(), &RecordModel::input_refused,
                         [this](const QString& title, const QString&) { refused << title; });
    }

    // Inserts behind the model's back and then reloads, so the new record is on screen without an
    // insert_row in the double's log. The reload itself does go through the store.
    qint64 add(std::initializer_list<std::pair<const char*, Value>> given)
    {
        const qint64 id = storage::insert_row(fields(given), sheet);
        model->reload();
        return id;
    }
    // The COL_ constants number the fields, while the model's columns also include NUM_COL, so
    // view_col has to translate before index() is asked.
    QModelIndex cell(int row, int col) const { return model->index(row, view_col(col)); }
    // Returns what setData returns: false stands for refused input, a failed store and an
    // unchanged value alike, so tests look at refused, errors and the call log to tell these
    // apart.
    bool type(int row, int col, const QString& text) { return model->setData(cell(row, col), text, Qt::EditRole); }
    QString shown(int row, int col) const { return cell(row, col).data(Qt::DisplayRole).toString(); }
    // Reads the ledger, not the model. The result of fetch_row is dereferenced unchecked, so the
    // id must belong to a record that still exists. field_pos is needed because a fetched row
    // starts with the id and not with the first field.
    Value stored(qint64 id, int col) const { return (*storage::fetch_row(id))[size_t(storage::field_pos(col))]; }
    // Ids in the order the ledger returns them; position 0 of a fetched row is the id. Compared
    // with the model's ids to prove that a move was stored as well as shown.
    std::vector<qint64> db_order() const
    {
        std::vector<qint64> ids;
        for (const auto& r : storage::fetch_all(sheet))
            ids.push_back(r[0].as_int());
        return ids;
    }
};

// A record with stacked lines, stored through the database layer.
qint64 add_stacked(Table& t, const std::vector<storage::OrderLine>& lines)
{
    // The lines need the id of an existing record, and the reload has to come after both writes or
    // the model would show the record without its lines.
    const qint64 id = storage::insert_row(fields({ { "record_date", "2026-2-1" }, { "customer", "多条" } }), t.sheet);
    storage::set_lines(id, lines);
    t.model->reload();
    return id;
}

// The model with its number column blank. That column counts positions, so
// the neighbours of every insert and removal change their number by design;
// the tester, watching through this proxy, checks everything else.
class NumberlessProxy : public QIdentityProxyModel {
public:
    // The proxy does not own the source, so the model has to outlive it.
    explicit NumberlessProxy(QAbstractItemModel* source)
    {
        setSourceModel(source);
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // An invalid value for whatever role is asked, so a changed number cannot be seen through
        // the proxy; the other columns pass through untouched.
        if (index.column() == NUM_COL)
            return {};
        return QIdentityProxyModel::data(index, role);
    }
};

// Stands in for an attachment window and notes what it is told. It is a QObject as well as a view
// because register_view takes both: the object gives the lifetime, the view gets the calls.
class FakeAttachmentWindow : public QObject, public AttachmentView {
public:
    // Lists pushed to the window, oldest first. Empty means that nothing was sent, which is what a
    // window's own save must lead to.
    std::vector<storage::AttachmentList> reloads;
    int closes = 0;
    void reload_entries(const storage::AttachmentList& entries) override { reloads.push_back(entries); }
    void close_view() override { ++closes; }
};

} // namespace

// Qt Test runs the private slots as tests; a slot with the same name plus _data fills the rows for
// its partner and is not run as a test itself. A new test has to be declared here to be run.
class TestRecordsModel : public QObject {
    Q_OBJECT

private slots:
    void survives_the_model_tester();
    void parse_number_reads_finite_decimals_only_data();
    void parse_number_reads_finite_decimals_only();
    void typed_into_blank_row_data();
    void typed_into_blank_row();
    void typed_into_record_data();
    void typed_into_record();
    void blank_row_number_and_tooltip();
    void profit_follows_the_settlements();
    void profit_colour_data();
    void profit_colour();
    void unchanged_editor_stores_nothing_data();
    void unchanged_editor_stores_nothing();
    void money_kept_as_text_is_shown_and_counts_as_no_number();
    void move_rows_data();
    void move_rows();
    void move_keeps_persistent_indexes_on_their_record();
    void plate_edit_moves_folder_and_rewrites_attachment_cell();
    void own_window_save_is_shown_but_not_sent_back();
    void failed_update_leaves_cell_and_reports_once();
    void failure_without_handler_reaches_the_caller();
    void write_on_a_full_or_read_only_disk_says_why_data();
    void write_on_a_full_or_read_only_disk_says_why();
    void snapshot_that_cannot_be_written_is_told_and_the_edit_stays();
    void failed_fetch_keeps_old_rows();
    void delete_removes_folder_unless_another_record_stores_it();
    void delete_takes_the_folder_with_the_row();
    void sheet_switch_brings_that_sheets_folders();
    void attachment_cell_summary_and_tooltip();
    void row_and_cell_colours_layer();
    void attachment_window_registration_follows_its_lifetime();

    // Order lines
    void line_profit_data();
    void line_profit();
    void add_line_turns_own_values_into_line_zero();
    void line_edit_updates_derived_columns();
    void line_money_refused_data();
    void line_money_refused();
    void same_line_value_stores_nothing();
    void cell_edit_of_stacked_record_goes_to_target_line();
    void single_line_edit_equals_cell_edit();
    void line_colour_keys_move_on_insert();
    void delete_leaving_one_line_makes_line_colours_whole_cell();
    void delete_line_of_single_line_record_refused();
    void line_colours_of_one_colour_take_one_call();
    void failed_set_lines_changes_nothing();
};

// Runs the structural operations one after another while Qt's model tester checks the signals and
// indexes around them. A begin/end pair that does not match the real change fails here, even where
// the final data looks right.
void TestRecordsModel::survives_the_model_tester()
{
    // The order of these three locals matters: the tester goes first at the end, then the proxy,
    // then the model they both watch.
    Table t;
    NumberlessProxy watched(t.model.get());
    QAbstractItemModelTester tester(&watched, QAbstractItemModelTester::FailureReportingMode::QtTest);
    t.add({ { "record_date", "2026-1-1" }, { "customer", "甲" } });
    add_stacked(t, { line("A", 100.0, 80.0), line("B", 50.0, 20.0) });
    // Row 2 is the blank row after two records, so typing there makes a third record and a new
    // blank row at 3.
    QVERIFY(t.type(2, COL_CUSTOMER, "新的"));
    QVERIFY(t.model->delete_at(1));
    // One of three records was just deleted, so the new record lands at row 2, and add_blank
    // returns that row.
    QVERIFY(t.model->add_blank() == 2);
    QVERIFY(t.type(0, COL_CHANNEL_SETTLE, "300"));
    QVERIFY(t.model->move_rows({ 2 }, 0));
    // Row 0 is now the record moved up from row 2. It grows to two lines and goes back to one,
    // which takes it through both changes between a plain and a stacked record.
    QVERIFY(t.model->lines().add_line(0));
    QVERIFY(t.model->lines().delete_line(0, 1));
    t.model->colors().set_row_colors({ 0, 1 }, QStringLiteral("#ffcdd2"));
    t.model->set_num_head(QStringLiteral("全"));
    QVERIFY(t.model->reload());
    // Three records were added, one was deleted and one blank record was added: 3 records plus the
    // blank row make 4.
    QCOMPARE(t.model->rowCount(), 4);
}

// The value column counts only where ok is true; refused rows carry 0.0 as a filler.
void TestRecordsModel::parse_number_reads_finite_decimals_only_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    QTest::newRow("yen and commas") << "¥1,234.50" << true << 1234.5;
    QTest::newRow("fullwidth yen") << "￥1234.5" << true << 1234.5;
    // Parentheses are the bookkeeping way to write a negative amount, so (100) reads as -100.
    QTest::newRow("parentheses") << "(100)" << true << -100.0;
    QTest::newRow("parentheses with commas") << "(1,000.5)" << true << -1000.5;
    QTest::newRow("exponent") << "1e3" << true << 1000.0;
    QTest::newRow("leading point") << ".5" << true << 0.5;
    QTest::newRow("letters") << "abc" << false << 0.0;
    QTest::newRow("inf") << "inf" << false << 0.0;
    QTest::newRow("nan") << "nan" << false << 0.0;
    // Well formed but too large, which is reported as over the limit and not as an invalid number.
    QTest::newRow("overflow") << "1e999" << false << 0.0;
    QTest::newRow("hex") << "0x10" << false << 0.0;
    // A fullwidth yen sign is accepted above, yet fullwidth digits are not.
    QTest::newRow("fullwidth digits") << "１２" << false << 0.0;
    // Differs from blank text: blank input parses without a value, while parentheses around
    // nothing are an error.
    QTest::newRow("empty parentheses") << "()" << false << 0.0;
    // Two ways of saying minus at once are refused; the text is not read as 5 or -5.
    QTest::newRow("double minus") << "(-5)" << false << 0.0;
    // A double can hold this size, but 20 digits before the point break the limit of 12, so being
    // finite is not enough.
    QTest::newRow("twenty nines") << "99,999,999,999,999,999,999" << false << 0.0;
}

// parse_number has three outcomes: a number, an error with its text, and ok without a value for
// blank input. A caller must look at value as well as ok(), since blank text passes ok().
void TestRecordsModel::parse_number_reads_finite_decimals_only()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);
    const ParsedNumber got = parse_number(text);
    QCOMPARE(got.ok(), ok);
    if (ok) {
        QVERIFY(got.value);
        QCOMPARE(*got.value, value);
    } else {
        // The row names decide which kind of error is expected. A new row for an amount over the
        // limit has to be added to this comparison by name, or it is expected to give the
        // invalid-number text.
        const QByteArray tag = QTest::currentDataTag();
        QCOMPARE(got.over_limit, tag == "overflow" || tag == "twenty nines");
        QVERIFY(got.error.startsWith(QStringLiteral("「")));
        QVERIFY(got.error.endsWith(got.over_limit ? QStringLiteral("」超出金额范围：最多15位有效数字，小数点前最多12位")
                                                  : QStringLiteral("」不是有效数字，请检查客户结算/公司结算/其他费用列")));
    }
    QVERIFY(parse_number(QStringLiteral("   ")).ok());
    QVERIFY(!parse_number(QStringLiteral("   ")).value);
}

// Shared by the blank-row and the record test, so both face the same input. ok tells whether the
// text becomes a value, shown is the cell text afterwards, and box is the title of the refusal,
// empty when nothing is refused.
static void typed_rows()
{
    QTest::addColumn<int>("col");
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("box");
    const QString date_box = QStringLiteral("日期格式错误");
    const QString input_box = QStringLiteral("输入错误");
    QTest::newRow("date") << COL_DATE << "2026-1-1" << true << "2026-1-1" << "";
    // Month 13 and day 45 pass: the check looks at the digits and dashes, not at the calendar.
    QTest::newRow("date checked by shape only") << COL_DATE << "2026-13-45" << true << "2026-13-45" << "";
    QTest::newRow("date with slashes") << COL_DATE << "2026/1/1" << false << "" << date_box;
    QTest::newRow("date with short year") << COL_DATE << "26-1-1" << false << "" << date_box;
    QTest::newRow("yen and commas") << COL_CHANNEL_SETTLE << "¥1,234.50" << true << "1234.50" << "";
    QTest::newRow("fullwidth yen") << COL_CUSTOMER_SETTLE << "￥1234.5" << true << "1234.50" << "";
    QTest::newRow("parentheses") << COL_OTHER_FEE << "(100)" << true << "-100.00" << "";
    QTest::newRow("letters") << COL_CHANNEL_SETTLE << "abc" << false << "" << input_box;
    QTest::newRow("inf") << COL_CHANNEL_SETTLE << "inf" << false << "" << input_box;
    QTest::newRow("nan") << COL_CUSTOMER_SETTLE << "nan" << false << "" << input_box;
    QTest::newRow("overflow") << COL_OTHER_FEE << "1e999" << false << "" << input_box;
    // Neither stored nor refused: with an empty box title the blank row simply stays blank. On an
    // existing record the same input clears the field, which typed_into_record handles apart from
    // ok.
    QTest::newRow("blank money") << COL_CHANNEL_SETTLE << "   " << false << "" << "";
    QTest::newRow("blank text") << COL_CUSTOMER << "   " << false << "" << "";
    QTest::newRow("text trimmed") << COL_CUSTOMER << "  王五 " << true << "王五" << "";
}

void TestRecordsModel::typed_into_blank_row_data()
{
    typed_rows();
}

// An accepted value in the blank row creates a record in the model and in the ledger; a refused or
// blank one must leave both empty, with no half-made record behind.
void TestRecordsModel::typed_into_blank_row()
{
    QFETCH(int, col);
    QFETCH(QString, input);
    QFETCH(bool, ok);
    QFETCH(QString, shown);
    QFETCH(QString, box);
    Table t;
    // Catches message boxes while it lives. The model has to report a refusal through
    // input_refused and open no box of its own.
    BoxCatcher boxes;
    QCOMPARE(t.type(0, col, input), ok);
    QCOMPARE(t.model->record_count(), ok ? 1 : 0);
    QCOMPARE(int(storage::fetch_all(t.sheet).size()), ok ? 1 : 0);
    QCOMPARE(t.refused, box.isEmpty() ? QStringList() : QStringList { box });
    QVERIFY(boxes.boxes.isEmpty());
    if (ok) {
        QCOMPARE(t.shown(0, col), shown);
        // Money is stored as a number and formatted for the screen, so the stored 1234.5 has to
        // pass through money_text before it equals the shown 1234.50. Other fields are stored as
        // the text that is shown.
        if (COLUMNS[size_t(col)].money)
            QCOMPARE(money_text(t.stored(t.model->record_id(0), col)), shown);
        else
            QCOMPARE(t.stored(t.model->record_id(0), col).to_text(), shown);
    }
    // Holds on both paths: a used blank row is replaced by a new one, an unused one stays.
    QCOMPARE(t.model->rowCount(), t.model->record_count() + 1);
}

void TestRecordsModel::typed_into_record_data()
{
    typed_rows();
}

// The record starts with values in the fields under test, so a cleared field and a field left
// alone after a refusal can be told apart.
void TestRecordsModel::typed_into_record()
{
    QFETCH(int, col);
    QFETCH(QString, input);
    QFETCH(bool, ok);
    QFETCH(QString, shown);
    QFETCH(QString, box);
    Table t;
    const qint64 id = t.add({ { "record_date", "2025-5-5" }, { "customer", "甲" }, { "channel_settle", 5.0 },
                              { "customer_settle", 4.0 }, { "other_fee", 1.0 } });
    // Read before typing, as the reference for the refused rows.
    const Value before = t.stored(id, col);
    BoxCatcher boxes;
    const bool blank = input.trimmed().isEmpty();
    // On a record, blanks empty the field.
    QCOMPARE(t.type(0, col, input), ok || blank);
    QCOMPARE(t.refused, box.isEmpty() ? QStringList() : QStringList { box });
    QVERIFY(boxes.boxes.isEmpty());
    if (ok) {
        QCOMPARE(t.shown(0, col), shown);
    } else if (blank) {
        QCOMPARE(t.shown(0, col), QString());
        QVERIFY(t.stored(id, col).is_blank());
    } else {
        // A refusal must not reach the ledger; the old amount or date is still there.
        QCOMPARE(t.stored(id, col), before);
    }
    // Refused input is no store failure, so it goes to refused and not to the error handler as
    // well.
    QVERIFY(t.errors.isEmpty());
}

// The row after the last record takes part in numbering and editing but holds no data. With two
// records it is row 2 and shows the number 3.
void TestRecordsModel::blank_row_number_and_tooltip()
{
    Table t;
    t.add({ { "customer", "甲" } });
    t.add({ { "customer", "乙" } });
    const QModelIndex blank = t.model->index(2, NUM_COL);
    QCOMPARE(blank.data().toString(), QStringLiteral("3"));
    QVERIFY(!blank.data(Qt::ToolTipRole).isValid());
    QVERIFY(t.model->index(1, NUM_COL).data(Qt::ToolTipRole).toString().startsWith(QStringLiteral("点一下选中这一行")));
    // An invalid value, not an empty string: there is no record behind these cells to read from.
    QVERIFY(!t.cell(2, COL_CUSTOMER).data().isValid());
    QVERIFY(t.cell(2, COL_CUSTOMER).flags() & Qt::ItemIsEditable);
    // Profit is computed and attachments are changed by other means, so neither opens an editor,
    // and nor does the number column.
    QVERIFY(!(t.cell(0, COL_PROFIT).flags() & Qt::ItemIsEditable));
    QVERIFY(!(t.cell(0, COL_ATTACHMENT).flags() & Qt::ItemIsEditable));
    QVERIFY(!(t.model->index(0, NUM_COL).flags() & Qt::ItemIsEditable));
    // Flags only guide the views; a direct setData call gets past them, so setData has to turn the
    // profit column down itself.
    QVERIFY(!t.model->setData(t.cell(0, COL_PROFIT), "5"));
}

// Profit is channel settlement minus customer settlement minus other fee. It needs both
// settlements, while a missing fee counts as zero: 1000 - 800 = 200, with a fee of 50.5 it is
// 149.50, and with the fee cleared it is 200 again.
void TestRecordsModel::profit_follows_the_settlements()
{
    Table t;
    const qint64 id = t.add({ { "customer", "甲" } });
    QVERIFY(t.type(0, COL_CHANNEL_SETTLE, "1000"));
    // One settlement is not enough. Profit stays null and is not shown as 1000, which would treat
    // the missing amount as zero.
    QVERIFY(t.stored(id, COL_PROFIT).is_null());
    QCOMPARE(t.shown(0, COL_PROFIT), QString());
    QVERIFY(t.type(0, COL_CUSTOMER_SETTLE, "800"));
    QCOMPARE(t.stored(id, COL_PROFIT), Value(200.0));
    QVERIFY(t.type(0, COL_OTHER_FEE, "50.5"));
    QCOMPARE(t.shown(0, COL_PROFIT), QStringLiteral("149.50"));
    QVERIFY(t.type(0, COL_OTHER_FEE, ""));
    QCOMPARE(t.shown(0, COL_PROFIT), QStringLiteral("200.00"));
    QCOMPARE(t.stored(id, COL_PROFIT), Value(200.0));
    // A remark edit asks for no profit.
    const int profit_calls = t.store->calls_of("update_profit");
    QVERIFY(t.type(0, COL_REMARK, "备注"));
    QCOMPARE(t.store->calls_of("update_profit"), profit_calls);
}

// The red starts strictly below zero, with -0.01 as the nearest amount; zero and a missing profit
// share the colour of a gain.
void TestRecordsModel::profit_colour_data()
{
    QTest::addColumn<Value>("profit");
    QTest::addColumn<QString>("colour");
    QTest::newRow("below zero") << Value(-0.01) << "#c0392b";
    QTest::newRow("zero") << Value(0.0) << "#0a7d3c";
    QTest::newRow("empty") << Value() << "#0a7d3c";
    QTest::newRow("positive") << Value(3.0) << "#0a7d3c";
}

void TestRecordsModel::profit_colour()
{
    QFETCH(Value, profit);
    QFETCH(QString, colour);
    Table t;
    // Profit is written straight into the record, without settlements, because the model offers no
    // way to type it.
    t.add({ { "profit", profit } });
    QCOMPARE(t.cell(0, COL_PROFIT).data(Qt::ForegroundRole).value<QColor>(), QColor(colour));
    QCOMPARE(t.cell(0, COL_PROFIT).data(Qt::ToolTipRole).toString(),
             QStringLiteral("自动计算，不可修改：\n利润 = 公司结算 \u2212 客户结算 \u2212 其他费用"));
}

// Closing an editor without a change must not count as an edit. The rows cover text equal to what
// the editor began with as well as other spellings of the same value.
void TestRecordsModel::unchanged_editor_stores_nothing_data()
{
    QTest::addColumn<int>("col");
    QTest::addColumn<Value>("stored");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("editor_text"); // the typed text is what the editor starts with
    QTest::newRow("money shown with two decimals") << COL_CHANNEL_SETTLE << Value(1234.5) << "1234.50" << true;
    QTest::newRow("money typed as stored") << COL_CHANNEL_SETTLE << Value(1234.5) << "1234.5" << false;
    // The editor shows 1234.57 for a stored 1234.567. Compared as numbers the two differ, so the
    // typed text has to be compared with the edit text too; otherwise opening and closing the
    // editor would round the stored amount.
    QTest::newRow("unrounded money left in editor") << COL_CUSTOMER_SETTLE << Value(1234.567) << "1234.57" << true;
    // This text is no number, so parsing it first would refuse it. An untouched editor has to be
    // recognised before the money check.
    QTest::newRow("money kept as text") << COL_OTHER_FEE << Value("待定") << "待定" << true;
    QTest::newRow("same text") << COL_REMARK << Value("备注") << " 备注 " << false;
    QTest::newRow("same plate") << COL_PLATE << Value("粤A12345") << "粤A12345" << true;
    QTest::newRow("empty stays empty") << COL_CHANNEL << Value() << "" << true;
}

// Looks for side effects in the places an edit can reach: the store log, the ledger row, the
// snapshot file, the folder names and the two ways of telling the user.
void TestRecordsModel::unchanged_editor_stores_nothing()
{
    QFETCH(int, col);
    QFETCH(Value, stored);
    QFETCH(QString, typed);
    QFETCH(bool, editor_text);
    Table t;
    const qint64 id = t.add({ { "record_date", "2026-4-1" }, { "customer", "甲" } });
    // Written past the model because some of these values, such as text in a money field, could
    // not be typed. The info files are synced next so that a snapshot of this state exists, and
    // the reload brings it to the screen.
    storage::update_row(id, COLUMNS[size_t(col)].key, stored);
    storage::sync_all_info();
    t.model->reload();
    const QString snapshot = snapshot_of(id);
    QVERIFY(QFileInfo::exists(snapshot));
    const QByteArray bytes = read_bytes(snapshot);
    // Bytes alone would miss a file replaced by an equal copy, and the inode alone would miss a
    // rewrite in place, so both are kept.
    const ino_t inode = inode_of(snapshot);
    const auto dirs = t.model->folders().names();
    // The whole log and not one call name, so a needless profit, rename or snapshot request is
    // noticed as well. Taken after the reload, which uses the store itself.
    const auto calls = t.store->calls.size();
    BoxCatcher boxes;
    // The editor starts with the edit text, so Enter hands back that text.
    if (editor_text)
        QCOMPARE(t.cell(0, col).data(Qt::EditRole).toString(), typed);
    // False here means no change; the checks on refused and boxes below make sure it was not a
    // refusal.
    QVERIFY(!t.type(0, col, typed));
    QCOMPARE(t.store->calls.size(), calls);
    QCOMPARE(t.stored(id, col), stored);
    QCOMPARE(inode_of(snapshot), inode);
    QCOMPARE(read_bytes(snapshot), bytes);
    QCOMPARE(t.model->folders().names(), dirs);
    QVERIFY(boxes.boxes.empty());
    QVERIFY(t.refused.isEmpty());
}

// A money field may hold text from elsewhere. It is shown as it stands, and for the profit it
// counts as missing: the profit is null until 1000 replaces it, then 1000 - 800 - 10 = 190.
void TestRecordsModel::money_kept_as_text_is_shown_and_counts_as_no_number()
{
    Table t;
    const qint64 id = t.add({ { "customer", "甲" }, { "other_fee", 10.0 } });
    // Has to go round the model, which refuses such text in a money column.
    storage::update_row(id, "channel_settle", Value("约一千"));
    t.model->reload();
    QCOMPARE(t.shown(0, COL_CHANNEL_SETTLE), QStringLiteral("约一千"));
    QVERIFY(t.type(0, COL_CUSTOMER_SETTLE, "800"));
    QVERIFY(t.stored(id, COL_PROFIT).is_null());
    QVERIFY(t.type(0, COL_CHANNEL_SETTLE, "1000"));
    QCOMPARE(t.stored(id, COL_PROFIT), Value(190.0));
}

// The target is a gap counted in the old numbering, before the moved rows are taken out. Target 0
// is above the first row, and target 7 would be below the last of the seven records.
void TestRecordsModel::move_rows_data()
{
    QTest::addColumn<std::vector<int>>("rows");
    QTest::addColumn<int>("target");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<std::vector<int>>("order"); // old rows in their new order
    QTest::newRow("two rows to the top") << std::vector<int> { 3, 5 } << 0 << true
                                         << std::vector<int> { 3, 5, 0, 1, 2, 4, 6 };
    // Gaps 1, 2 and 3 touch the block of rows 1 and 2, so a drop on its upper or lower edge leaves
    // the order as it was and must not count as a change.
    QTest::newRow("onto own place") << std::vector<int> { 1, 2 } << 1 << false << std::vector<int> { 0, 1, 2, 3, 4, 5, 6 };
    QTest::newRow("just below own place") << std::vector<int> { 1, 2 } << 3 << false
                                          << std::vector<int> { 0, 1, 2, 3, 4, 5, 6 };
    // A target past the end is cut to the end of the records, so the moved row never lands below
    // the blank row.
    QTest::newRow("past the end") << std::vector<int> { 0 } << 99 << true << std::vector<int> { 1, 2, 3, 4, 5, 6, 0 };
    // To move row 2 down by one the target is 4, not 3: gap 4 lies below old row 3, and once row 2
    // is taken out the row ends up at position 3.
    QTest::newRow("down by one") << std::vector<int> { 2 } << 4 << true << std::vector<int> { 0, 1, 3, 2, 4, 5, 6 };
    // The rows are sorted and the repeat dropped, so 6, 4, 6 moves as 4, 6 and keeps the old
    // relative order of the two.
    QTest::newRow("unsorted duplicates") << std::vector<int> { 6, 4, 6 } << 1 << true
                                         << std::vector<int> { 0, 4, 6, 1, 2, 3, 5 };
    // With seven records, 7 is the blank row and -1 and 50 do not exist. Nothing is left to move,
    // so the result is no change.
    QTest::newRow("outside the records") << std::vector<int> { -1, 7, 50 } << 0 << false
                                         << std::vector<int> { 0, 1, 2, 3, 4, 5, 6 };
}

void TestRecordsModel::move_rows()
{
    QFETCH(std::vector<int>, rows);
    QFETCH(int, target);
    QFETCH(bool, changed);
    QFETCH(std::vector<int>, order);
    Table t;
    std::vector<qint64> ids;
    for (int i = 0; i < 7; ++i)
        ids.push_back(storage::insert_row(fields({ { "customer", QString::number(i) } }), t.sheet));
    t.model->reload();
    const int reorders = t.store->calls_of("reorder_rows");
    QCOMPARE(t.model->move_rows(rows, target), changed);
    // One store call for a real move and none for a drop in place.
    QCOMPARE(t.store->calls_of("reorder_rows"), reorders + (changed ? 1 : 0));
    std::vector<qint64> want;
    for (int old : order)
        want.push_back(ids[size_t(old)]);
    std::vector<qint64> shown;
    for (int r = 0; r < t.model->record_count(); ++r) {
        shown.push_back(t.model->record_id(r));
        // The lookup from id to row has to be rebuilt along with the order; a stale one would send
        // later edits to another record.
        QCOMPARE(t.model->row_of_id(t.model->record_id(r)), r);
    }
    QCOMPARE(shown, want);
    QCOMPARE(t.db_order(), want);
}

// Views hold selections and open editors as persistent indexes, so a move has to carry them along
// with the record and not leave them at the row number.
void TestRecordsModel::move_keeps_persistent_indexes_on_their_record()
{
    Table t;
    for (int i = 0; i < 5; ++i)
        storage::insert_row(fields({ { "customer", QString::number(i) } }), t.sheet);
    t.model->reload();
    const qint64 id3 = t.model->record_id(3);
    const QPersistentModelIndex p3(t.cell(3, COL_CUSTOMER));
    // Row 5 is the blank row below five records. It is no part of the reordering, so this index
    // has to stay where it is.
    const QPersistentModelIndex blank(t.cell(5, COL_CUSTOMER));
    QVERIFY(t.model->move_rows({ 3 }, 0));
    QCOMPARE(p3.row(), 0);
    QCOMPARE(p3.column(), view_col(COL_CUSTOMER));
    QCOMPARE(t.model->record_id(p3.row()), id3);
    QCOMPARE(blank.row(), 5);
    // A failed store keeps the new order on screen and reports once.
    t.store->fail = { "reorder_rows" };
    // Row 0 goes to gap 5 and so ends at row 4. The return value is true although the store
    // failed, unlike that of a cell edit; the failure shows in the error handler alone.
    QVERIFY(t.model->move_rows({ 0 }, 5));
    QCOMPARE(t.model->record_id(4), id3);
    QCOMPARE(t.errors.size(), 1);
}

// The plate is part of the folder name. Changing it has to rename the folder, rewrite the paths in
// the attachment cell and pass the new list to an open window, or the stored paths would point to
// a folder that is gone.
void TestRecordsModel::plate_edit_moves_folder_and_rewrites_attachment_cell()
{
    Table t;
    QVERIFY(t.type(0, COL_DATE, "2026-3-1"));
    QVERIFY(t.type(0, COL_CUSTOMER, "张三"));
    QVERIFY(t.type(0, COL_PLATE, "粤A11111"));
    const qint64 id = t.model->record_id(0);
    // at() throws when the record has no folder name, so this also proves that the earlier edits
    // gave it one.
    const QString old_rel = t.model->folders().names().at(id);
    const QString old_path = *t.model->folders().path(id);
    QVERIFY(old_rel.contains(QStringLiteral("粤A11111")));
    QVERIFY(QFileInfo(old_path).isDir());
    // Declared before the registry, so the window outlives it at the end of the test.
    FakeAttachmentWindow window;
    AttachmentWindows windows(*t.model);
    windows.register_view(id, &window, &window);

    QVERIFY(t.type(0, COL_PLATE, "粤B22222"));
    const QString new_rel = t.model->folders().names().at(id);
    QVERIFY(new_rel.contains(QStringLiteral("粤B22222")));
    // The old path must be gone: the folder was moved, not copied.
    QVERIFY(!QFileInfo::exists(old_path));
    QVERIFY(QFileInfo(*t.model->folders().path(id)).isDir());
    const auto& entries = t.model->entries_at(0);
    QVERIFY(!entries.empty());
    // The slash is part of the check. Without it a sibling folder whose name merely begins with
    // the same text, such as one ending in -2, would pass.
    for (const auto& e : entries)
        QVERIFY2(e.value.startsWith(new_rel + QLatin1Char('/')), qPrintable(e.value));
    // The rewritten list has to be in the ledger as well as in the model's row, or the next reload
    // would bring the old paths back.
    QCOMPARE(t.stored(id, COL_ATTACHMENT), t.model->row_at(0)[size_t(storage::field_pos(COL_ATTACHMENT))]);
    QVERIFY(!window.reloads.empty());
    QCOMPARE(window.reloads.back(), entries);

    // The remark is no part of the folder name, so editing it must not even ask for a rename.
    const int renames = t.store->calls_of("rename_record_dir");
    QVERIFY(t.type(0, COL_REMARK, "只是备注"));
    QCOMPARE(t.store->calls_of("rename_record_dir"), renames);
    QCOMPARE(t.model->folders().names().at(id), new_rel);
}

// A window that saves already shows its own list. The table has to repaint, but sending the list
// back would reload the window over the user's work, so only a differing list from elsewhere is
// passed on.
void TestRecordsModel::own_window_save_is_shown_but_not_sent_back()
{
    Table t;
    QVERIFY(t.type(0, COL_DATE, "2026-3-1"));
    const qint64 id = t.model->record_id(0);
    FakeAttachmentWindow window;
    AttachmentWindows windows(*t.model);
    windows.register_view(id, &window, &window);
    // Made after the record and the registration, so the signals it counts come from the save.
    QSignalSpy changed(t.model.get(), &QAbstractItemModel::dataChanged);

    const storage::AttachmentList mine { { QStringLiteral("txt"), QStringLiteral("窗口里写的") } };
    QVERIFY(mainwin::save_entries(*t.model, id, mine));
    QCOMPARE(t.model->entries_at(0), mine);
    QCOMPARE(storage::parse_attachments(t.stored(id, COL_ATTACHMENT)), mine);
    QVERIFY(!changed.isEmpty());
    QVERIFY(window.reloads.empty());

    // The same list shown from elsewhere is no change; another one reaches the window.
    t.model->attachment_cells().set_attachment_cell(0, storage::dump_attachments(mine));
    QVERIFY(window.reloads.empty());
    const storage::AttachmentList other { { QStringLiteral("txt"), QStringLiteral("别处来的") } };
    t.model->attachment_cells().set_attachment_cell(0, storage::dump_attachments(other));
    // Compared with a list of exactly one, which also proves that the two steps before added no
    // reload.
    QCOMPARE(window.reloads, std::vector<storage::AttachmentList> { other });

    // An id without a record in the model saves nothing and says so by returning false.
    QVERIFY(!mainwin::save_entries(*t.model, id + 1000, mine));
}

// The store has to accept a value before the model shows it. A failed write therefore leaves the
// cell, the folder name and the views as they were, and the handler hears of it once.
void TestRecordsModel::failed_update_leaves_cell_and_reports_once()
{
    Table t;
    QVERIFY(t.type(0, COL_DATE, "2026-3-1"));
    QVERIFY(t.type(0, COL_PLATE, "粤A11111"));
    const qint64 id = t.model->record_id(0);
    const QString rel = t.model->folders().names().at(id);
    QSignalSpy changed(t.model.get(), &QAbstractItemModel::dataChanged);
    t.store->fail = { "update_row" };
    QVERIFY(!t.type(0, COL_PLATE, "粤B22222"));
    QCOMPARE(t.errors, QStringList { QStringLiteral("测试让 update_row 失败") });
    QCOMPARE(t.shown(0, COL_PLATE), QStringLiteral("粤A11111"));
    // The folder follows the plate only after the update went through; renaming first would leave
    // a folder that does not match its record.
    QCOMPARE(t.model->folders().names().at(id), rel);
    QCOMPARE(changed.count(), 0);
    QVERIFY(!t.type(0, COL_CHANNEL_SETTLE, "100"));
    QCOMPARE(t.shown(0, COL_CHANNEL_SETTLE), QString());
    QCOMPARE(t.errors.size(), 2);
    // Inserting from the blank row fails the same way: no row appears.
    t.store->fail = { "insert_row" };
    // Assigning fail replaced the earlier list, so insert_row alone fails now. This attempt and
    // add_blank below bring the error count from 2 to 4.
    QVERIFY(!t.type(1, COL_CUSTOMER, "新"));
    QCOMPARE(t.model->record_count(), 1);
    QCOMPARE(t.model->add_blank(), -1);
    QCOMPARE(t.errors.size(), 4);
}

// Nothing may swallow a failure: without a handler it goes on to the caller
// (in the program, the last net of the event loop), and the row stays.
void TestRecordsModel::failure_without_handler_reaches_the_caller()
{
    // No handler is installed, so the failure has nobody to report to inside the model.
    Table t(false);
    t.add({ { "customer", "甲" } });
    t.store->fail = { "update_row" };
    BoxCatcher boxes;
    // setData is called directly here, so the exception comes straight up through it to this macro
    // without crossing the event loop.
    QVERIFY_THROWS_EXCEPTION(storage::StoreError, t.type(0, COL_CUSTOMER, "乙"));
    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(t.shown(0, COL_CUSTOMER), QStringLiteral("甲"));
    QCOMPARE(t.stored(t.model->record_id(0), COL_CUSTOMER).to_text(), QStringLiteral("甲"));
}

void TestRecordsModel::write_on_a_full_or_read_only_disk_says_why_data()
{
    QTest::addColumn<bool>("read_only");
    QTest::addColumn<QString>("cause");
    QTest::newRow("full") << false << QStringLiteral("磁盘满了");
    QTest::newRow("read-only") << true << QStringLiteral("只读");
}

// The real local store on a disk of its own: the edit is refused with the
// cause in Chinese, the cell keeps the stored value, and the same edit goes
// through once the disk takes writes again.
void TestRecordsModel::write_on_a_full_or_read_only_disk_says_why()
{
    QFETCH(bool, read_only);
    QFETCH(QString, cause);
    // This test uses no Table, because its ledger has to lie on a disk that can be filled or
    // locked. Declared first, the disk outlives the model.
    SmallDisk disk;
    if (!disk.ok())
        QSKIP("no small disk can be mounted here");
    // The folder has to be redirected before the ledger is chosen and created, or the ledger would
    // be made outside the small disk. The record is inserted while the disk still takes writes.
    storage::override_app_dir(disk.path());
    storage::set_ledger(QString::fromUtf8(storage::LEDGER_DEFAULT));
    storage::init_db();
    storage::set_account(QStringLiteral("测试"));
    const qint64 sheet = storage::fetch_sheets().front().id;
    const qint64 id = storage::insert_row(fields({ { "customer", "甲" }, { "channel_settle", 100.0 } }), sheet);
    QStringList errors;
    // The real LocalStore and no double, since the error text under test has to come from a real
    // failed write.
    RecordModel model(sheet, StoreCalls(std::make_shared<storage::LocalStore>(),
                                        [&](const storage::StoreError& e) { errors << e.text(); }));
    const auto shown = [&](int col) { return model.index(0, view_col(col)).data(Qt::DisplayRole).toString(); };
    const auto type = [&](int col, const QString& text) { return model.setData(model.index(0, view_col(col)), text, Qt::EditRole); };

    if (read_only)
        QVERIFY(disk.set_read_only(true));
    else
        disk.fill();
    QVERIFY(!type(COL_CUSTOMER, "乙"));
    QVERIFY(!type(COL_CHANNEL_SETTLE, "250"));
    QCOMPARE(errors.size(), 2);
    // Both the text edit and the money edit have to name the cause, not merely fail.
    for (const QString& text : errors)
        QVERIFY2(text.contains(cause), qPrintable(text));
    QCOMPARE(shown(COL_CUSTOMER), QStringLiteral("甲"));
    QCOMPARE(shown(COL_CHANNEL_SETTLE), QStringLiteral("100.00"));
    // Reading still works on such a disk, so the ledger itself can confirm the old value.
    QCOMPARE((*storage::fetch_row(id))[size_t(storage::field_pos(COL_CUSTOMER))], Value("甲"));

    if (read_only)
        QVERIFY(disk.set_read_only(false));
    else
        disk.free_space();
    QVERIFY(type(COL_CUSTOMER, "乙"));
    QCOMPARE(shown(COL_CUSTOMER), QStringLiteral("乙"));
    QCOMPARE((*storage::fetch_row(id))[size_t(storage::field_pos(COL_CUSTOMER))], Value("乙"));
    // Still the two errors from before: the edit that went through added none.
    QCOMPARE(errors.size(), 2);
}

// The ledger takes the edit, the record's folder does not: the cell shows the
// saved value and the user hears that the snapshot is behind.
void TestRecordsModel::snapshot_that_cannot_be_written_is_told_and_the_edit_stays()
{
    Table t;
    // Typing in the blank row creates the record along with its folder and snapshot, which has to
    // happen while the folder can still be written.
    QVERIFY(t.type(0, COL_CUSTOMER, "甲"));
    const qint64 id = t.model->record_id(0);
    const QString snapshot = *t.model->folders().path(id) + QStringLiteral("/记录信息.txt");
    const QByteArray before = read_bytes(snapshot);
    // The disk takes the place of the folder that holds the record folders. Making it read-only
    // stops the snapshot while the ledger goes on taking edits.
    SmallDisk disk(512, t.ledger.own());
    if (!disk.ok())
        QSKIP("no small disk can be mounted here");
    QVERIFY(disk.set_read_only(true));
    QVERIFY(t.type(0, COL_REMARK, "新备注"));
    QCOMPARE(t.shown(0, COL_REMARK), QStringLiteral("新备注"));
    QCOMPARE(t.stored(id, COL_REMARK), Value("新备注"));
    // The report may come after setData has returned, so this waits with the event loop running
    // and does not compare at once.
    QTRY_COMPARE(t.errors.size(), 1);
    // The text has to say both that the value is in the ledger and that the disk is read-only;
    // with the cause alone the user would think the edit was lost.
    QVERIFY2(t.errors[0].contains(QStringLiteral("已存进账本")) && t.errors[0].contains(QStringLiteral("只读")),
             qPrintable(t.errors[0]));
    QVERIFY(t.type(0, COL_REMARK, "再改"));
    // The warning comes again for the next edit that leaves the snapshot behind, not just the
    // first time.
    QTRY_COMPARE(t.errors.size(), 2);
}

void TestRecordsModel::failed_fetch_keeps_old_rows()
{
    Table t;
    t.add({ { "customer", "甲" } });
    // Inserted without a reload, so the ledger has two records and the model one; the row count
    // then tells whether a fetch took effect.
    storage::insert_row(fields({ { "customer", "乙" } }), t.sheet);
    t.store->fail = { "fetch_records" };
    // A failed fetch returns false and must not clear the table, which would look as if the
    // records were gone.
    QVERIFY(!t.model->reload());
    QCOMPARE(t.model->record_count(), 1);
    QCOMPARE(t.errors.size(), 1);
    t.store->fail.clear();
    QVERIFY(t.model->reload());
    QCOMPARE(t.model->record_count(), 2);
}

// A folder is deleted with its record only if no other record stores it. Record a is made to name
// b's folder: deleting a must spare it, deleting b must remove it.
void TestRecordsModel::delete_removes_folder_unless_another_record_stores_it()
{
    Table t;
    QVERIFY(t.type(0, COL_DATE, "2026-3-1"));
    QVERIFY(t.type(0, COL_CUSTOMER, "甲"));
    QVERIFY(t.type(1, COL_DATE, "2026-3-2"));
    QVERIFY(t.type(1, COL_CUSTOMER, "乙"));
    const qint64 a = t.model->record_id(0);
    const qint64 b = t.model->record_id(1);
    // Taken while a still has its own folder; after the next change the model can no longer give
    // this path.
    const QString a_path = *t.model->folders().path(a);
    const QString b_rel = t.model->folders().names().at(b);
    const QString b_path = *t.model->folders().path(b);
    // Record a is told that b's folder is its own too.
    storage::set_attach_dir(a, b_rel);
    // The change was made in the ledger alone, and the model's folder names follow on reload.
    t.model->reload();
    QVERIFY(t.model->delete_at(t.model->row_of_id(a)));
    QVERIFY(QFileInfo(b_path).isDir());
    QVERIFY(QFileInfo(a_path).isDir()); // a no longer names it: not a candidate
    QCOMPARE(t.model->row_of_id(a), -1);
    // Row lookups and folder names have to close the gap: b moves up to row 0, and a is known to
    // neither.
    QCOMPARE(t.model->row_of_id(b), 0);
    QVERIFY(!t.model->folders().names().count(a));
    // Now b is the last record that stores this folder, so it goes too.
    QVERIFY(t.model->delete_at(0));
    QVERIFY(!QFileInfo::exists(b_path));
    QCOMPARE(t.model->record_count(), 0);
    QVERIFY(!t.model->delete_at(0)); // the blank row
    QVERIFY(storage::fetch_all(t.sheet).empty());
}

// The record goes with its folder; nothing marked for the delete stays, and
// the month folder it emptied goes too.
void TestRecordsModel::delete_takes_the_folder_with_the_row()
{
    Table t;
    QVERIFY(t.type(0, COL_DATE, "2026-3-1"));
    QVERIFY(t.type(0, COL_CUSTOMER, "甲"));
    const qint64 id = t.model->record_id(0);
    const QString folder = *t.model->folders().path(id);
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/记录信息.txt")));
    QStringList left;
    QVERIFY(t.model->delete_at(0, &left));
    QCOMPARE(left, QStringList());
    QVERIFY(!storage::fetch_row(id));
    // path() of the folder is its parent, the month folder. Its only record is gone, so the
    // directory itself has to be gone too.
    QVERIFY(!QFileInfo::exists(QFileInfo(folder).path()));
}

// The model knows its own sheet's folders; a folder that a record of another
// sheet stores is still that record's when one here is deleted.
void TestRecordsModel::sheet_switch_brings_that_sheets_folders()
{
    Table t;
    const qint64 other = storage::create_sheet(QStringLiteral("乙页"));
    // The same date and customer as the record typed below, on purpose: both would get the same
    // folder name, so the later one receives the ending -2.
    const qint64 there = storage::insert_row(fields({ { "record_date", "2026-3-1" }, { "customer", "甲" } }), other);
    storage::sync_info_file(there);
    const QString there_rel = storage::fetch_attach_dirs().at(there);
    const QString there_file = t.ledger.own() + u'/' + there_rel + QStringLiteral("/合同.pdf");
    // A file with known content in the other record's folder; it shows at the end whether that
    // folder was touched.
    write_bytes(there_file, "keep");

    QVERIFY(t.type(0, COL_DATE, "2026-3-1"));
    QVERIFY(t.type(0, COL_CUSTOMER, "甲"));
    const qint64 here = t.model->record_id(0);
    QCOMPARE(t.model->folders().names(), (storage::DirNames { { here, there_rel + QStringLiteral("-2") } }));

    // The map is replaced and not merged: after the switch the first sheet's record is no longer
    // in it, and it is back after the return.
    t.model->set_sheet(other);
    QCOMPARE(t.model->folders().names(), (storage::DirNames { { there, there_rel } }));
    t.model->set_sheet(t.sheet);
    QCOMPARE(t.model->folders().names(), (storage::DirNames { { here, there_rel + QStringLiteral("-2") } }));

    // The deleted record's fields name the other sheet's folder too.
    QVERIFY(t.model->delete_at(0));
    QVERIFY(!QFileInfo::exists(t.ledger.own() + u'/' + there_rel + QStringLiteral("-2")));
    // The folder without -2 belongs to the other sheet's record. Deletion has to ask about records
    // outside the current sheet, or this file would be lost.
    QCOMPARE(read_bytes(there_file), QByteArray("keep"));
}

// The cell shows a count, or an invitation when the list is empty, and changes its colour with it.
// The tooltip lists images first, then files, then notes, whatever the stored order.
void TestRecordsModel::attachment_cell_summary_and_tooltip()
{
    Table t;
    // Inserted past the model, so no snapshot has been listed yet and the cell starts out empty.
    const qint64 id = t.add({ { "customer", "甲" } });
    QCOMPARE(t.shown(0, COL_ATTACHMENT), QStringLiteral("📎 双击上传"));
    QCOMPARE(t.cell(0, COL_ATTACHMENT).data(Qt::ForegroundRole).value<QColor>(), QColor("#888888"));
    QCOMPARE(t.cell(0, COL_ATTACHMENT).data(Qt::ToolTipRole).toString(), QStringLiteral("双击或拖文件到此处上传"));
    const storage::AttachmentList entries { { "file", "2026-03/甲/保单.pdf" },
                                            { "img", "2026-03/甲/照片.jpg" },
                                            { "txt", "付款约定\n第二行" } };
    storage::update_row(id, "attachment", storage::dump_attachments(entries));
    t.model->reload();
    QCOMPARE(t.shown(0, COL_ATTACHMENT), QStringLiteral("📎 3 个资料"));
    QCOMPARE(t.cell(0, COL_ATTACHMENT).data(Qt::ForegroundRole).value<QColor>(), QColor("#0a7d3c"));
    // Paths are cut to the file name, files get their type label, and a note shows its first line
    // alone; the second line of the note must not appear.
    QCOMPARE(t.cell(0, COL_ATTACHMENT).data(Qt::ToolTipRole).toString(),
             QStringLiteral("照片.jpg\n") + storage::file_type_label("2026-03/甲/保单.pdf")
                 + QStringLiteral("：保单.pdf\n文字：付款约定"));
    QCOMPARE(entry_images(entries), QStringList { "2026-03/甲/照片.jpg" });
    QCOMPARE(entry_files(entries), QStringList { "2026-03/甲/保单.pdf" });
    // Unlike the tooltip, entry_notes hands back the whole text with its line break.
    QCOMPARE(entry_notes(entries), QStringList { "付款约定\n第二行" });
    // The parsed entries follow a new attachment value: the first edit lists the snapshot.
    QVERIFY(t.type(0, COL_REMARK, QStringLiteral("老客户")));
    // Three stored entries plus the snapshot make 4. A parsed list kept from before the edit would
    // still say 3.
    QCOMPARE(t.shown(0, COL_ATTACHMENT), QStringLiteral("📎 4 个资料"));
}

// A cell's own colour lies over the row's colour. Clearing the cell colour uncovers the row
// colour, and clearing that leaves no background.
void TestRecordsModel::row_and_cell_colours_layer()
{
    Table t;
    t.add({ { "customer", "甲" } });
    t.add({ { "customer", "乙" } });
    // Row 9 has no record; it is passed over and the valid rows still get their colour.
    t.model->colors().set_row_colors({ 0, 1, 9 }, QStringLiteral("#ffcdd2"));
    QCOMPARE(*t.model->colors().row_color(1), QStringLiteral("#ffcdd2"));
    QCOMPARE(t.model->index(0, NUM_COL).data(Qt::BackgroundRole).value<QColor>(), QColor("#ffcdd2"));
    // The list holds a repeated cell and a row without a record; neither may keep the valid cell
    // from being coloured.
    t.model->colors().set_cell_colors({ { 0, COL_CUSTOMER }, { 0, COL_CUSTOMER }, { 5, 0 }, { 0, 13 } }, QStringLiteral("#bbdefb"));
    QCOMPARE(t.cell(0, COL_CUSTOMER).data(Qt::BackgroundRole).value<QColor>(), QColor("#bbdefb"));
    QCOMPARE(t.cell(0, COL_REMARK).data(Qt::BackgroundRole).value<QColor>(), QColor("#ffcdd2"));
    t.model->colors().set_cell_colors({ { 0, COL_CUSTOMER } }, std::nullopt);
    QCOMPARE(t.cell(0, COL_CUSTOMER).data(Qt::BackgroundRole).value<QColor>(), QColor("#ffcdd2"));
    t.model->colors().set_row_colors({ 0 }, std::nullopt);
    QVERIFY(!t.cell(0, COL_CUSTOMER).data(Qt::BackgroundRole).isValid());
    QVERIFY(!t.model->colors().row_color(0));
    // What the store did not take stays off the screen.
    t.store->fail = { "set_row_colors" };
    t.model->colors().set_row_colors({ 0 }, QStringLiteral("#c8e6c9"));
    QVERIFY(!t.model->colors().row_color(0));
    QCOMPARE(t.errors.size(), 1);
}

// Registration ends when the window object is destroyed, without a call to unregister it.
void TestRecordsModel::attachment_window_registration_follows_its_lifetime()
{
    Table t;
    const qint64 id = t.add({ { "customer", "甲" } });
    AttachmentWindows windows(*t.model);
    // Held by pointer so that the test can destroy the window while the registry lives on.
    auto window = std::make_unique<FakeAttachmentWindow>();
    windows.register_view(id, window.get(), window.get());
    QCOMPARE(windows.view_of(id), window.get());
    // 999 has no window. Unknown ids are skipped, so a caller may pass the ids of deleted records
    // without asking first.
    windows.close_views({ id, 999 });
    QCOMPARE(window->closes, 1);
    window.reset();
    QCOMPARE(windows.view_of(id), nullptr);
    windows.close_views({ id }); // nothing left to call
}

// ---------------------------------------------------------------------------
// Order lines

void TestRecordsModel::line_profit_data()
{
    QTest::addColumn<Value>("company");
    QTest::addColumn<Value>("customer");
    QTest::addColumn<Value>("fee");
    QTest::addColumn<Value>("profit");
    QTest::newRow("both settlements") << Value(1000.0) << Value(800.0) << Value() << Value(200.0);
    QTest::newRow("with fee") << Value(1000.0) << Value(800.0) << Value(50.25) << Value(149.75);
    QTest::newRow("no customer settlement") << Value(1000.0) << Value() << Value(5.0) << Value();
    QTest::newRow("no company settlement") << Value() << Value(800.0) << Value() << Value();
    // In doubles 0.3 - 0.1 is 0.19999999999999998, so without rounding to cents this would not
    // equal 0.2.
    QTest::newRow("rounded to cents") << Value(0.3) << Value(0.1) << Value() << Value(0.2);
}

void TestRecordsModel::line_profit()
{
    QFETCH(Value, company);
    QFETCH(Value, customer);
    QFETCH(Value, fee);
    QFETCH(Value, profit);
    // The namespace is spelled out because inside this class the plain name finds the test method
    // of the same name.
    QCOMPARE(mainwin::line_profit(line("A", company, customer, fee)), profit);
}

void TestRecordsModel::add_line_turns_own_values_into_line_zero()
{
    Table t;
    const qint64 id = t.add({ { "record_date", "2026-1-1" }, { "channel", "渠道甲" }, { "channel_settle", 1000.0 },
                              { "customer_settle", 800.0 }, { "profit", 200.0 } });
    QSignalSpy lines_changed(t.model.get(), &RecordModel::lines_changed);
    QCOMPARE(t.model->lines().line_count(0), 1);
    QCOMPARE(t.model->lines().line_count(1), 1); // the blank row
    QCOMPARE(t.model->lines().lines_of(1).size(), size_t(0));
    const auto got = t.model->lines().add_line(0);
    QVERIFY(got);
    QCOMPARE(*got, std::pair(1, 1));
    QCOMPARE(lines_changed.count(), 1);
    QCOMPARE(t.model->lines().line_count(0), 2);
    QCOMPARE(t.model->lines().line_value(0, 0, COL_CHANNEL), Value("渠道甲"));
    QCOMPARE(t.model->lines().line_value(0, 0, COL_PROFIT), Value(200.0));
    QVERIFY(t.model->lines().line_value(0, 1, COL_CHANNEL_SETTLE).is_null());
    // Reading past the last line gives null, while writing past it goes to the last line, as
    // line_edit_updates_derived_columns shows.
    QVERIFY(t.model->lines().line_value(0, 2, COL_CHANNEL).is_null());
    // Line 1 has no settlements, so neither have the derived columns.
    QCOMPARE(t.shown(0, COL_CHANNEL), QStringLiteral("渠道甲"));
    QCOMPARE(t.shown(0, COL_CHANNEL_SETTLE), QString());
    QCOMPARE(t.shown(0, COL_PROFIT), QString());
    QVERIFY(t.stored(id, COL_PROFIT).is_null());
    QCOMPARE(storage::fetch_lines_of(id).size(), size_t(2));
}

// The record's money columns are sums over its lines, shown once the lines have both settlements:
// 1000 + 500 = 1500, 800 + 300 = 1100, profit 1500 - 1100 = 400.
void TestRecordsModel::line_edit_updates_derived_columns()
{
    Table t;
    const qint64 id = add_stacked(t, { line("A", 1000.0, 800.0), line("B", Value(), Value()) });
    QVERIFY(t.model->lines().set_line_value(0, 1, COL_CHANNEL_SETTLE, "500"));
    QCOMPARE(t.shown(0, COL_CHANNEL_SETTLE), QString()); // line 1 still lacks its customer settlement
    QVERIFY(t.model->lines().set_line_value(0, 1, COL_CUSTOMER_SETTLE, "¥300"));
    QCOMPARE(t.shown(0, COL_CHANNEL_SETTLE), QStringLiteral("1500.00"));
    QCOMPARE(t.shown(0, COL_CUSTOMER_SETTLE), QStringLiteral("1100.00"));
    QCOMPARE(t.shown(0, COL_PROFIT), QStringLiteral("400.00"));
    QVERIFY(t.model->lines().set_line_value(0, 1, COL_OTHER_FEE, "10.005"));
    // Line money is rounded to cents on entry. The expected value comes from round_money because
    // 10.005 has no exact double, so a literal would guess at the direction.
    QCOMPARE(t.model->lines().line_value(0, 1, COL_OTHER_FEE), Value(storage::round_money(10.005)));
    // The fee is rounded before it is subtracted from the line's 500 - 300 = 200, so the stored
    // parts add up to the stored profit.
    QCOMPARE(t.model->lines().line_value(0, 1, COL_PROFIT), Value(storage::round_money(200 - storage::round_money(10.005))));
    QCOMPARE(t.stored(id, COL_PROFIT), t.model->row_at(0)[size_t(storage::field_pos(COL_PROFIT))]);
    // A line number past the end lands on the last line.
    QVERIFY(t.model->lines().set_line_value(0, 7, COL_COMPANY, "人保"));
    QCOMPARE(t.model->lines().line_value(0, 1, COL_COMPANY), Value("人保"));
    QCOMPARE(storage::fetch_lines_of(id)[1][1], Value("人保"));
    // Channel is a folder field: the folder is asked to follow.
    const int renames = t.store->calls_of("rename_record_dir");
    QVERIFY(t.model->lines().set_line_value(0, 0, COL_CHANNEL, "A2"));
    QCOMPARE(t.store->calls_of("rename_record_dir"), renames + 1);
    QCOMPARE(t.shown(0, COL_CHANNEL), QStringLiteral("A2"));
    // Profit is derived for lines too and cannot be set. The next check tries row 1, the blank
    // row, which has no record to hold a line.
    QVERIFY(!t.model->lines().set_line_value(0, 0, COL_PROFIT, "1"));
    QVERIFY(!t.model->lines().set_line_value(1, 0, COL_CHANNEL, "X"));
}

void TestRecordsModel::line_money_refused_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("letters") << "abc";
    QTest::newRow("inf") << "inf";
    QTest::newRow("nan") << "nan";
    QTest::newRow("overflow") << "1e999";
}

// Line amounts pass the same check as cells: the refusal carries the same title, set_lines is not
// called, and the old 50 stays on screen and in the ledger.
void TestRecordsModel::line_money_refused()
{
    QFETCH(QString, typed);
    Table t;
    const qint64 id = add_stacked(t, { line("A", 1000.0, 800.0), line("B", 50.0, 20.0) });
    const int calls = t.store->calls_of("set_lines");
    BoxCatcher boxes;
    QVERIFY(!t.model->lines().set_line_value(0, 1, COL_CHANNEL_SETTLE, typed));
    QCOMPARE(t.refused, QStringList { QStringLiteral("输入错误") });
    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(t.store->calls_of("set_lines"), calls);
    QCOMPARE(t.model->lines().line_value(0, 1, COL_CHANNEL_SETTLE), Value(50.0));
    QCOMPARE(storage::fetch_lines_of(id)[1][2], Value(50.0));
}

// The comparison comes after trimming and parsing: 50.00 and 50 are both the stored 50, and an A
// with spaces is still A. An empty fee typed as empty is no change either.
void TestRecordsModel::same_line_value_stores_nothing()
{
    Table t;
    add_stacked(t, { line("A", 1000.0, 800.0), line("B", 50.0, 20.0) });
    const auto calls = t.store->calls.size();
    QVERIFY(!t.model->lines().set_line_value(0, 1, COL_CHANNEL_SETTLE, "50.00"));
    QVERIFY(!t.model->lines().set_line_value(0, 1, COL_CHANNEL_SETTLE, "50"));
    QVERIFY(!t.model->lines().set_line_value(0, 0, COL_CHANNEL, " A "));
    QVERIFY(!t.model->lines().set_line_value(0, 0, COL_OTHER_FEE, ""));
    QCOMPARE(t.store->calls.size(), calls);
}

void TestRecordsModel::cell_edit_of_stacked_record_goes_to_target_line()
{
    Table t;
    const qint64 id = add_stacked(t, { line("A", 1.0, 1.0), line("B", 2.0, 2.0), line("C", 3.0, 3.0) });
    LinesDelegate delegate;
    delegate.set_edit_target(0, COL_CHANNEL, 2);
    QCOMPARE(delegate.edit_line(0, COL_CHANNEL), 2);
    QCOMPARE(delegate.edit_line(0, COL_COMPANY), 0);
    QLineEdit editor(QStringLiteral("C2"));
    delegate.setModelData(&editor, t.model.get(), t.cell(0, COL_CHANNEL));
    QVERIFY(!delegate.edit_cell());
    const auto lines = storage::fetch_lines_of(id);
    QCOMPARE(lines[2][0], Value("C2"));
    QCOMPARE(lines[0][0], Value("A"));
    // Without a target the edit goes to line 0.
    QVERIFY(t.type(0, COL_CHANNEL, "A2"));
    QCOMPARE(storage::fetch_lines_of(id)[0][0], Value("A2"));
    QCOMPARE(storage::fetch_lines_of(id).size(), size_t(3));
}

void TestRecordsModel::single_line_edit_equals_cell_edit()
{
    Table t;
    // The twins differ in the customer name, which keeps their folders apart.
    for (int i = 0; i < 2; ++i)
        storage::insert_row(fields({ { "record_date", "2026-5-1" }, { "customer", QString("同%1").arg(i) },
                                     { "customer_settle", 100.0 }, { "channel", "旧" } }),
                            t.sheet);
    t.model->reload();
    const qint64 a = t.model->record_id(0);
    const qint64 b = t.model->record_id(1);
    QVERIFY(t.type(0, COL_CHANNEL_SETTLE, "1234.567"));
    QVERIFY(t.model->lines().set_line_value(1, 0, COL_CHANNEL_SETTLE, "1234.567"));
    QVERIFY(t.type(0, COL_CHANNEL, ""));
    QVERIFY(t.model->lines().set_line_value(1, 0, COL_CHANNEL, ""));
    for (int col : { COL_CHANNEL, COL_CHANNEL_SETTLE, COL_PROFIT }) {
        QCOMPARE(t.stored(b, col), t.stored(a, col));
        // The kind is compared too, so a value that is null on one route cannot pass for text or a
        // number on the other.
        QCOMPARE(t.stored(b, col).kind(), t.stored(a, col).kind());
        QCOMPARE(t.shown(1, col), t.shown(0, col));
    }
    QCOMPARE(t.stored(b, COL_CHANNEL_SETTLE), Value(1234.567)); // own cells are not rounded
    // A line edit on a plain record must not turn it into a stacked one.
    QCOMPARE(t.model->lines().line_count(1), 1);
    QVERIFY(storage::fetch_lines_of(b).size() <= 1);
    QCOMPARE(t.model->folders().names().at(a).contains(QStringLiteral("旧")), false);
    QCOMPARE(t.model->folders().names().at(b).contains(QStringLiteral("旧")), false);
    QCOMPARE(t.stored(b, COL_ATTACHMENT).is_null(), t.stored(a, COL_ATTACHMENT).is_null());
    QCOMPARE(t.model->entries_at(1).size(), t.model->entries_at(0).size());
}

// Line colours are stored under the field key, a bar and the line number. Inserting a line
// therefore has to renumber the keys from that position on, or the colours would stay on the wrong
// lines.
void TestRecordsModel::line_colour_keys_move_on_insert()
{
    Table t;
    const qint64 id = add_stacked(t, { line("A", 1.0, 1.0), line("B", 2.0, 2.0), line("C", 3.0, 3.0) });
    t.model->colors().set_line_colors({ { 0, COL_CHANNEL_SETTLE, 0 }, { 0, COL_CHANNEL_SETTLE, 1 } }, "#ffcdd2");
    t.model->colors().set_line_colors({ { 0, COL_CHANNEL_SETTLE, 2 } }, "#bbdefb");
    // The colour of the whole cell has the bare field key without a line number, so the
    // renumbering has to leave it alone.
    t.model->colors().set_cell_colors({ { 0, COL_CHANNEL_SETTLE } }, "#c8e6c9");
    QCOMPARE(*t.model->colors().line_cell_color(0, 1, COL_CHANNEL_SETTLE), QStringLiteral("#ffcdd2"));
    QCOMPARE(line_color_key(COL_CHANNEL_SETTLE, 2), QStringLiteral("channel_settle|2"));
    QCOMPARE(line_color_key(COL_CHANNEL_SETTLE, -3), QStringLiteral("channel_settle|0"));

    const int calls = t.store->calls_of("set_cell_colors");
    QCOMPARE(*t.model->lines().add_line(0, 1), std::pair(1, 3));
    // One clearing call, then one call per colour.
    QCOMPARE(t.store->calls_of("set_cell_colors"), calls + 3);
    const storage::CellColorMap want { { "channel_settle", "#c8e6c9" },
                                       { "channel_settle|0", "#ffcdd2" },
                                       { "channel_settle|2", "#ffcdd2" },
                                       { "channel_settle|3", "#bbdefb" } };
    QCOMPARE(storage::fetch_cell_colors(t.sheet).at(id), want);
    // The new line starts without a colour of its own and does not inherit the one that was at its
    // number.
    QVERIFY(!t.model->colors().line_cell_color(0, 1, COL_CHANNEL_SETTLE));
    QCOMPARE(t.model->colors().line_bg(0, 3, COL_CHANNEL_SETTLE), std::optional<QColor>(QColor("#bbdefb")));
    QCOMPARE(t.model->lines().line_count(0), 4);
    QVERIFY(t.model->lines().line_value(0, 1, COL_CHANNEL).is_blank());
    QCOMPARE(t.model->lines().line_value(0, 2, COL_CHANNEL), Value("B"));
    // Appending moves nothing.
    QCOMPARE(*t.model->lines().add_line(0), std::pair(4, 4));
    QCOMPARE(storage::fetch_cell_colors(t.sheet).at(id), want);
}

// With one line left the record is plain again and line keys lose their meaning, so the surviving
// line's colours become cell colours.
void TestRecordsModel::delete_leaving_one_line_makes_line_colours_whole_cell()
{
    Table t;
    const qint64 id = add_stacked(t, { line("A", 10.0, 8.0), line("B", 20.0, 5.0) });
    t.model->colors().set_line_colors({ { 0, COL_CHANNEL, 0 } }, "#ffe0b2");
    t.model->colors().set_line_colors({ { 0, COL_CHANNEL, 1 } }, "#ffcdd2");
    t.model->colors().set_cell_colors({ { 0, COL_CHANNEL }, { 0, COL_COMPANY } }, "#bbdefb");
    QSignalSpy lines_changed(t.model.get(), &RecordModel::lines_changed);
    QCOMPARE(*t.model->lines().delete_line(0, 0), std::pair(0, 2));
    QCOMPARE(lines_changed.count(), 1);
    const storage::CellColorMap want { { "channel", "#ffcdd2" }, { "insurance_company", "#bbdefb" } };
    QCOMPARE(storage::fetch_cell_colors(t.sheet).at(id), want);
    QCOMPARE(*t.model->colors().cell_color(0, COL_CHANNEL), QStringLiteral("#ffcdd2"));
    QCOMPARE(t.model->lines().line_count(0), 1);
    // The fields are B's own values again, with profit 20 - 5 = 15.
    QCOMPARE(t.shown(0, COL_CHANNEL), QStringLiteral("B"));
    QCOMPARE(t.shown(0, COL_CHANNEL_SETTLE), QStringLiteral("20.00"));
    QCOMPARE(t.shown(0, COL_PROFIT), QStringLiteral("15.00"));
    QCOMPARE(t.stored(id, COL_CUSTOMER_SETTLE), Value(5.0));
}

// Requests that make no sense are turned down before the store is asked: the last line of a
// record, a line past the end, a negative line, and the blank row at 2. The whole call log has to
// stay the same length.
void TestRecordsModel::delete_line_of_single_line_record_refused()
{
    Table t;
    t.add({ { "channel", "A" } });
    add_stacked(t, { line("A", 1.0, 1.0), line("B", 2.0, 2.0) });
    const auto calls = t.store->calls.size();
    QVERIFY(!t.model->lines().delete_line(0, 0));
    QVERIFY(!t.model->lines().delete_line(1, 2));
    QVERIFY(!t.model->lines().delete_line(1, -1));
    QVERIFY(!t.model->lines().delete_line(2, 0));
    QVERIFY(!t.model->lines().add_line(2));
    QCOMPARE(t.store->calls.size(), calls);
}

// Cells are gathered by colour, so painting many lines at once costs one store call and not one
// per line.
void TestRecordsModel::line_colours_of_one_colour_take_one_call()
{
    Table t;
    const qint64 id = add_stacked(t, { line("A", 1.0, 1.0), line("B", 2.0, 2.0), line("C", 3.0, 3.0) });
    const int calls = t.store->calls_of("set_cell_colors");
    t.model->colors().set_line_colors({ { 0, COL_CHANNEL, 2 }, { 0, COL_OTHER_FEE, -1 }, { 0, COL_CHANNEL, 2 }, { 5, COL_CHANNEL, 0 } },
                             "#e1bee7");
    QCOMPARE(t.store->calls_of("set_cell_colors"), calls + 1);
    const storage::CellColorMap want { { "channel|2", "#e1bee7" }, { "other_fee|0", "#e1bee7" } };
    QCOMPARE(storage::fetch_cell_colors(t.sheet).at(id), want);
    t.model->colors().set_line_colors({ { 0, COL_CHANNEL, 2 }, { 0, COL_OTHER_FEE, 0 } }, std::nullopt);
    // When the last colour is cleared the record drops out of the map; it does not stay with an
    // empty entry.
    QVERIFY(!storage::fetch_cell_colors(t.sheet).count(id));
    QVERIFY(!t.model->colors().line_cell_color(0, 2, COL_CHANNEL));
}

// The lines are stored first, and the model's rows and colour keys change only after that worked.
// A failure in set_lines must leave them as they were.
void TestRecordsModel::failed_set_lines_changes_nothing()
{
    Table t;
    const qint64 id = add_stacked(t, { line("A", 1.0, 1.0), line("B", 2.0, 2.0) });
    t.model->colors().set_line_colors({ { 0, COL_CHANNEL, 1 } }, "#ffcdd2");
    t.store->fail = { "set_lines" };
    QVERIFY(!t.model->lines().add_line(0, 0));
    QVERIFY(!t.model->lines().delete_line(0, 0));
    QVERIFY(!t.model->lines().set_line_value(0, 1, COL_CHANNEL, "X"));
    QCOMPARE(t.errors.size(), 3);
    QCOMPARE(t.model->lines().line_count(0), 2);
    QCOMPARE(t.model->lines().line_value(0, 1, COL_CHANNEL), Value("B"));
    QCOMPARE(storage::fetch_cell_colors(t.sheet).at(id), (storage::CellColorMap { { "channel|1", "#ffcdd2" } }));
    // A record deleted elsewhere: the store answers nothing and nothing changes.
    t.store->fail.clear();
    // Deleted past the model, which still shows the record with its two lines.
    storage::delete_row(id);
    QVERIFY(!t.model->lines().add_line(0));
    QCOMPARE(t.model->lines().line_count(0), 2);
    // The three earlier failures and no more: a record that is gone makes the call return nothing,
    // but it is not reported as a store error.
    QCOMPARE(t.errors.size(), 3);
}

// Supplies main() with the application object that the line editor and the models need. The moc
// output is included below because the test class is declared in this source file and not in a
// header.
QTEST_MAIN(TestRecordsModel)
#include "test_records_model.moc"
