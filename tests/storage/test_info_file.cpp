/*
 * Checks the text snapshot kept in a record's folder, 记录信息.txt, in both directions: ledger rows
 * become text and files, and those files are parsed back or used to rebuild the ledger. Pure text
 * tests hand values to info_text and read the result with the parse functions. Tests that touch
 * the database or folders construct a local Ledger first, change rows or files, run a sync or a
 * restore, then compare bytes, inodes, attachment lists and rows. Some changes are made behind the
 * storage functions' back, by direct SQL or file writes, and have to be in place before the pass
 * under test starts. Settlement texts come from hooks set with set_calc_hooks, so a test that
 * needs them installs its hook before syncing.
 */
#include "platform/fd.h"
#include "storage/folder_walk.h"
#include "storage/info_file.h"
#include "storage/run_log.h"
#include "storage/store.h"

#include "support_ledger.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDateTime>
#include <QDirIterator>
#include <QtTest>

#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

using namespace storage;
using namespace test_support;

namespace {

// Index into a list of field values such as InfoFields::values. A row read from the ledger also
// carries the id, so it is indexed through field_pos: the customer is values[1], while the tests
// read it at row[2].
const int ATTACHMENT = column_index(std::string_view("attachment"));
const int REMARK = column_index(std::string_view("remark"));

// Fills the five slots in the order channel, insurer, company amount, customer amount, other fee.
// The two names are assigned as text even when they are "", so comparisons with parsed lines pass
// the expected side through normalize_lines. The three amounts are Values, which lets a test give
// a number, words or Value() for nothing.
OrderLine line_of(const char* channel, const char* insurer, Value company, Value customer, Value fee)
{
    OrderLine l;
    l[0] = QString::fromUtf8(channel);
    l[1] = QString::fromUtf8(insurer);
    l[2] = company;
    l[3] = customer;
    l[4] = fee;
    return l;
}

// Converts through iconv and returns an empty array when some character has no GBK form, so a test
// can tell a failed conversion from a planted file. For Chinese text the result is shorter than
// the input: three UTF-8 bytes become two.
QByteArray to_gbk(const QString& text)
{
    iconv_t cd = iconv_open("GBK", "UTF-8");
    QByteArray in = text.toUtf8();
    // Twice the input plus 8 bytes is more than GBK needs, since one UTF-8 byte never becomes more
    // than one GBK byte here; the extra 8 keep the buffer non-empty for an empty text.
    QByteArray out(in.size() * 2 + 8, '\0');
    char* src = in.data();
    size_t src_left = size_t(in.size());
    char* dst = out.data();
    size_t dst_left = size_t(out.size());
    const size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    // The descriptor is closed before this test, so the failing way out releases it too.
    if (rc == size_t(-1))
        return QByteArray();
    // iconv moves dst forward as it writes, so its distance from the start is the number of bytes
    // produced; the zero filling behind it is cut off.
    out.resize(dst - out.data());
    return out;
}

// Reads the list from the ledger on each call, so it shows what was stored and not what a sync
// returned. The record must exist, because the result of fetch_row is dereferenced unchecked.
AttachmentList attachments_of(qint64 rid)
{
    return parse_attachments((*fetch_row(rid))[size_t(field_pos(ATTACHMENT))]);
}

// A new QFileInfo per call matters: one object caches what it read about the file, and would go on
// reporting the time from before a rewrite.
QDateTime mtime_of(const QString& path)
{
    return QFileInfo(path).fileTime(QFileDevice::FileModificationTime);
}

// Opening with ReadWrite keeps the content, and setFileTime needs an open file. A failing QVERIFY
// leaves only this helper: the test is marked as failed, but its next statements still run.
void set_old_mtime(const QString& path, const QDateTime& when)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// Runs the whole-ledger pass, failing the run outright should it never end:
// a pass that hangs cannot be cut short from outside.
void sync_all_or_abort(QSet<QString>* unstored)
{
    // The pointer is captured, not the set, so the pass edits the caller's own set from the other
    // thread. The caller must leave it alone until this function returns.
    auto run = std::async(std::launch::async, [unstored] { sync_all_info(unstored); });
    // Returning early would not help: the future of std::async waits in its destructor until the
    // task ends, so a hanging pass would hang the test as well. qFatal ends the process instead.
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        qFatal("the snapshot pass over the ledger did not finish within 60 s");
    // Throws again, in the test's own thread, whatever exception the pass ended with.
    run.get();
}

// Moves a record to another id by plain SQL. The statement names the records table alone, and the
// one test using it has records without order lines. The affected row count must be 1, so a wrong
// source id fails here and not later as a puzzling result of the pass.
void set_record_id(qint64 from, qint64 to)
{
    SQLite::Database db = get_conn();
    SQLite::Statement st(db, "UPDATE records SET id = ? WHERE id = ?");
    st.bind(1, int64_t(to));
    st.bind(2, int64_t(from));
    QCOMPARE(st.exec(), 1);
}

// Hidden and system entries are included so that a temporary file left by a rewrite shows up even
// under a dotted name. Sorting by name makes the list comparable with a fixed one. Subfolders are
// not reported.
QStringList folder_files(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

// Qt Test finds the tests through these private slots. A slot named like a test with _data added
// is no test of its own: it fills a table, and the test then runs once per row, reading the row
// with QFETCH. The two names must therefore be changed together. There is no init or cleanup slot,
// so what a test needs is set up in its own body.
class TestInfoFile : public QObject {
    Q_OBJECT

private slots:
    void refresh_rewrites_only_the_records_that_changed();
    void remark_only_record_gets_folder_and_snapshot();
    void blank_record_without_folder_gets_nothing();
    void info_text_writes_money_lines_and_settlements();
    void colour_line_data();
    void colour_line();
    void render_hook_asked_per_order_line_data();
    void render_hook_asked_per_order_line();
    void failing_render_hook_adds_nothing();
    void pass_check_compares_settlement_bytes_data();
    void pass_check_compares_settlement_bytes();
    void existing_file_rewritten_only_when_text_differs_data();
    void existing_file_rewritten_only_when_text_differs();
    void rewrite_goes_through_a_new_file();
    void concurrent_reader_never_sees_a_torn_file();
    void snapshot_entry_listed_once_data();
    void snapshot_entry_listed_once();
    void snapshot_never_written_outside_own_root_data();
    void snapshot_never_written_outside_own_root();
    void sheet_sync_numbers_rows_in_display_order();
    void sync_all_repairs_missing_and_cut_files();
    void folder_a_killed_run_left_is_taken_only_when_it_is_the_records_data();
    void folder_a_killed_run_left_is_taken_only_when_it_is_the_records();
    void sync_all_handles_ids_far_apart_as_dense_ones_data();
    void sync_all_handles_ids_far_apart_as_dense_ones();
    void sync_all_takes_every_record_across_slices_data();
    void sync_all_takes_every_record_across_slices();
    void bulk_passes_wait_for_the_disk_once_per_batch();

    void parse_single_lines_data();
    void parse_single_lines();
    void parse_order_lines_and_settlements();
    void numbered_labels_data();
    void numbered_labels();
    void remark_survives_write_and_read_data();
    void remark_survives_write_and_read();
    void remark_of_cut_file_stops_at_next_label();
    void one_line_fields_stay_on_their_line();
    void tab_is_stored_as_a_space_on_every_road_data();
    void tab_is_stored_as_a_space_on_every_road();
    void separator_inside_a_line_value_survives_data();
    void separator_inside_a_line_value_survives();

    void restore_rebuilds_ledger_field_by_field();
    void restore_gives_back_the_empty_mark_as_stored_data();
    void restore_gives_back_the_empty_mark_as_stored();
    void restore_without_snapshots_changes_nothing();
    void restore_reads_gbk_and_cut_utf8();
    void restore_skips_bad_snapshots_and_other_roots();
    void restore_lifts_sub_account_sheet_limits();
    void restore_skips_an_item_it_cannot_store_and_keeps_the_rest();
    void restore_writes_the_snapshots_its_stored_rows_give_data();
    void restore_writes_the_snapshots_its_stored_rows_give();
    void restore_skips_snapshots_of_no_record_of_their_own();
    void restore_lists_a_folders_files_and_links_that_stay_inside();
    void restore_of_many_folders_keeps_each_records_own();
    void folder_left_behind_loses_only_its_snapshot();
};

// A pass over many snapshots (the first start, a rewrite of them all, the
// restore) waits for the disk once per batch of its ledger writes, before the
// batch is committed, not twice per file; a single edit waits for its own.
void TestInfoFile::bulk_passes_wait_for_the_disk_once_per_batch()
{
    Ledger ledger;
    constexpr int RECORDS = 1200; // two batches of the pass's ledger writes
    {
        // The rows go in by SQL in one transaction, before the disk watcher is set, so the waits
        // of this set-up are not counted. They start without a folder name, which makes the first
        // pass below create all 1200 folders.
        SQLite::Database db = get_conn();
        SQLite::Transaction tx(db);
        SQLite::Statement st(db, "INSERT INTO records (record_date, customer, plate_no, sheet_id) VALUES (?, ?, ?, ?)");
        for (int i = 1; i <= RECORDS; ++i) {
            st.bind(1, QStringLiteral("2026-%1-03").arg(i % 12 + 1, 2, 10, QLatin1Char('0')).toStdString());
            st.bind(2, QStringLiteral("客户%1").arg(i).toStdString());
            st.bind(3, QStringLiteral("鲁B%1").arg(10000 + i).toStdString());
            st.bind(4, int64_t(ledger.first_sheet()));
            st.exec();
            // SQLite refuses new bindings on a statement that was stepped and not reset, so the
            // second round would fail without this.
            st.reset();
        }
        tx.commit();
    }
    // At each wait: how many records the ledger names a folder for.
    const std::string ledger_path = QFile::encodeName(db_file()).toStdString();
    // One number per wait for the disk. The size gives how many waits there were, the values how
    // far the ledger's commits had come at each of them.
    std::vector<int> named;
    // The callback opens its own read-only connection, which sees committed data only. A batch
    // still open in the pass is therefore not in the count, and that is what lets the test tell
    // "waited, then committed" from the reverse.
    platform::watch_disk_syncs([&] {
        SQLite::Database db(ledger_path, SQLite::OPEN_READONLY);
        named.push_back(db.execAndGet("SELECT COUNT(*) FROM records WHERE attach_dir IS NOT NULL").getInt());
    });
    // Counts files, not occurrences: contains() adds 0 or 1 per record, so a text found twice in
    // one snapshot still counts once. Records without a folder name are not looked at, which is
    // why the total is compared with RECORDS.
    const auto every_snapshot_says = [&](const QString& text) {
        int found = 0;
        for (const auto& [id, rel] : fetch_attach_dirs())
            found += read_bytes(rel_to_path(rel, ledger.own()) + QStringLiteral("/记录信息.txt")).contains(text.toUtf8());
        return found;
    };

    sync_all_info();
    QCOMPARE(int(fetch_attach_dirs().size()), RECORDS);
    QCOMPARE(every_snapshot_says(QStringLiteral("客户")), RECORDS);
    // At least one wait proves that the watcher is called at all; without that the upper limit
    // would also hold for a pass that never waits.
    QVERIFY2(!named.empty() && named.size() <= 3, qPrintable(QString::number(named.size())));
    // The last batch was on the disk before the ledger named its folders.
    QVERIFY(named.back() < RECORDS);

    // Renaming the sheet changes the 页面 line of all 1200 snapshots while their folders stay. The
    // pass has files to rewrite but no folder names to store, and the limit is one wait lower than
    // in the first round.
    named.clear();
    rename_sheet(ledger.first_sheet(), QStringLiteral("改名的页"));
    sync_all_info();
    QCOMPARE(every_snapshot_says(QStringLiteral("页面-改名的页")), RECORDS);
    QVERIFY2(!named.empty() && named.size() <= 2, qPrintable(QString::number(named.size())));

    // Snapshots of records without a sheet, which the restore puts in the default one.
    get_conn().exec("UPDATE records SET sheet_id = NULL");
    // The restore works from the files, not from the rows, so the missing sheet has to reach the
    // snapshots before it means anything to the restore. The waits of this pass are dropped by the
    // clear() below.
    sync_all_info();
    QCOMPARE(every_snapshot_says(QStringLiteral("页面-改名的页")), 0);
    named.clear();
    const RestoreStats restored = restore_from_info();
    QCOMPARE(restored.records, RECORDS);
    QCOMPARE(every_snapshot_says(QStringLiteral("页面-") + QString::fromUtf8(DEFAULT_SHEET)), RECORDS);
    QVERIFY2(!named.empty() && named.size() <= 3, qPrintable(QString::number(named.size())));

    // The other half of the rule: a single edit may not skip its wait. The restore has handed out
    // new ids, so the id is looked up again, and update_row is followed by sync_info_file because
    // the snapshot does not change until then.
    named.clear();
    const qint64 one = fetch_attach_dirs().begin()->first;
    update_row(one, "remark", Value(QStringLiteral("改过的备注")));
    sync_info_file(one);
    // The callback holds references to locals of this test, so it is taken away while they still
    // exist. It also keeps the check below from adding to the count.
    platform::watch_disk_syncs({});
    QVERIFY(!named.empty());
    QCOMPARE(every_snapshot_says(QStringLiteral("改过的备注")), 1);
}

// A remark is enough content to earn a folder. The test follows one sync through all its results:
// the name in the passed map, the same name in the ledger, the file's exact bytes, the new
// attachment entry and the returned value.
void TestInfoFile::remark_only_record_gets_folder_and_snapshot()
{
    Ledger ledger;
    const qint64 rid = insert_row(fields({ { "remark", "只有备注" } }), ledger.first_sheet());
    DirNames dirs;
    const std::optional<Value> value = sync_info_file(rid, &dirs);
    QVERIFY(value);
    QVERIFY(dirs.count(rid));
    QCOMPARE(fetch_attach_dirs().at(rid), dirs.at(rid));

    // The whole file is compared, which fixes the order of the labels, the mark 空 for an empty
    // field, the CR LF line ends and the place of the remark: after the money lines and before the
    // closing 页面, 行数 and 颜色 lines.
    QCOMPARE(read_bytes(snapshot_of(rid)),
             QByteArray("日期-空\r\n客户-空\r\n车主-空\r\n车牌号-空\r\n车型-空\r\n渠道-空\r\n保险公司-空\r\n"
                        "公司结算-空\r\n客户结算-空\r\n其他费用-空\r\n利润-空\r\n备注-只有备注\r\n"
                        "页面-页面1\r\n行数-1\r\n颜色-空\r\n"));
    const AttachmentList expected { { "file", dirs.at(rid) + "/记录信息.txt" } };
    QCOMPARE(attachments_of(rid), expected);
    // The returned value is the attachment cell as it now stands in the ledger. The second call
    // below returns nothing, because the entry is listed already and the cell did not change.
    QCOMPARE(*value, (*fetch_row(rid))[size_t(field_pos(ATTACHMENT))]);

    // Listed already: nothing more to report.
    QVERIFY(!sync_info_file(rid, &dirs));
}

// A profit alone does not count as content, although the field is not empty. Such a record must
// leave no trace: no map entry, no stored name, and not even a month folder on the disk.
void TestInfoFile::blank_record_without_folder_gets_nothing()
{
    Ledger ledger;
    const qint64 rid = insert_row(fields({ { "profit", 5.0 } }), ledger.first_sheet());
    DirNames dirs;
    QVERIFY(!sync_info_file(rid, &dirs));
    QVERIFY(dirs.empty());
    QVERIFY(fetch_attach_dirs().empty());
    QCOMPARE(QDir(ledger.own()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

// Fixes the full text for a record with two order lines and two settlement texts. Numbers get two
// decimals, so 312.5 is written 312.50, while words in a money field stay as typed. The attachment
// list is given here but has no line in the text, and so comes back as null.
void TestInfoFile::info_text_writes_money_lines_and_settlements()
{
    const auto values = fields({ { "record_date", "2026-1-5" }, { "customer", "李" }, { "plate_no", "鲁B12345" },
                                 { "vehicle_type", "家用车" }, { "channel", "平安" }, { "insurance_company", "人保" },
                                 { "channel_settle", 300.0 }, { "customer_settle", -12.5 }, { "other_fee", "三百" },
                                 { "profit", 312.5 }, { "attachment", "[{\"t\": \"img\", \"v\": \"a/b.jpg\"}]" },
                                 { "remark", "  备注  " } });
    const std::vector<OrderLine> lines { line_of("A", "B", 100.0, 80.0, Value()), line_of("", "C", 50.0, 30.0, 5.0) };
    const QString text = info_text(values, Value("页面2"), Value(7), Value("#FFF9C4"), lines,
                                   { QStringLiteral("结算1-强险 100"), QStringLiteral("结算2-商业") });
    // In 客户结算--12.50 the first dash ends the label and the second is the minus sign; the reading
    // below must give -12.5 again. The remark keeps its two blanks on both sides, which other
    // fields lose when read.
    QCOMPARE(text.toUtf8(),
             QByteArray("日期-2026-1-5\r\n客户-李\r\n车主-空\r\n车牌号-鲁B12345\r\n车型-家用车\r\n渠道-平安\r\n"
                        "保险公司-人保\r\n公司结算-300.00\r\n客户结算--12.50\r\n其他费用-三百\r\n利润-312.50\r\n"
                        "备注-  备注  \r\n页面-页面2\r\n行数-7\r\n颜色-浅黄 #FFF9C4\r\n"
                        "明细1-渠道=A｜保险公司=B｜公司结算=100.00｜客户结算=80.00｜其他费用=空\r\n"
                        "明细2-渠道=空｜保险公司=C｜公司结算=50.00｜客户结算=30.00｜其他费用=5.00\r\n"
                        "结算1-强险 100\r\n结算2-商业\r\n"));

    // Reads the same text back, so writer and reader are held to each other and not merely to the
    // fixed bytes above.
    const InfoFields back = parse_info_text(text);
    QCOMPARE(back.values[size_t(column_index(std::string_view("customer_settle")))], Value(-12.5));
    QCOMPARE(back.values[size_t(column_index(std::string_view("other_fee")))], Value("三百"));
    QVERIFY(back.values[size_t(ATTACHMENT)].is_null());
    QCOMPARE(normalize_lines(parse_info_lines(text)), normalize_lines(lines));
}

// What is written and what is read back are separate columns because they differ. Palette colours
// get their name in front and return in lower case, so #FFF9C4 comes back as #fff9c4. A colour
// outside the palette is written bare and reads back as nothing.
void TestInfoFile::colour_line_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("read_back");
    QTest::newRow("palette in capitals") << "#FFF9C4" << "颜色-浅黄 #FFF9C4" << "#fff9c4";
    QTest::newRow("palette") << "#e1bee7" << "颜色-浅紫 #e1bee7" << "#e1bee7";
    QTest::newRow("outside palette") << "#123456" << "颜色-#123456" << "";
    QTest::newRow("none") << "" << "颜色-空" << "";
}

void TestInfoFile::colour_line()
{
    QFETCH(QString, stored);
    QFETCH(QString, line);
    QFETCH(QString, read_back);
    // An empty text in the table stands for "no colour" and has to become a null Value; the same
    // translation is made for the expected result at the end.
    const Value color = stored.isEmpty() ? Value() : Value(stored);
    const QString text = info_text(fields({ { "customer", "甲" } }), Value("页面1"), Value(1), color, {}, {});
    // The line breaks on both sides are part of the search, so a longer line that merely contains
    // the expected text does not pass.
    QVERIFY2(text.contains("\r\n" + line + "\r\n"), qPrintable(text));
    const Value parsed = parse_info_text(text).color;
    QCOMPARE(parsed, read_back.isEmpty() ? Value() : Value(read_back));
}

// One order line or none gives the same answer: the hook is asked once, for index 0, and no 明细
// line is written. Detail lines appear from two order lines on; the table uses three.
void TestInfoFile::render_hook_asked_per_order_line_data()
{
    QTest::addColumn<int>("line_count");
    QTest::addColumn<QList<int>>("asked");
    QTest::addColumn<int>("detail_lines");
    QTest::newRow("three lines") << 3 << QList<int> { 0, 1, 2 } << 3;
    QTest::newRow("one line") << 1 << QList<int> { 0 } << 0;
    QTest::newRow("no lines") << 0 << QList<int> { 0 } << 0;
}

void TestInfoFile::render_hook_asked_per_order_line()
{
    QFETCH(int, line_count);
    QFETCH(QList<int>, asked);
    QFETCH(int, detail_lines);
    Ledger ledger;
    const qint64 rid = insert_row(fields({ { "customer", "甲" } }), ledger.first_sheet());
    std::vector<OrderLine> lines;
    for (int i = 0; i < line_count; ++i)
        lines.push_back(line_of("渠", "保", 10.0 * (i + 1), 5.0, Value()));
    // The record with no lines skips set_lines, so it is tested as insert_row left it.
    if (!lines.empty())
        QVERIFY(set_lines(rid, lines));

    QList<int> calls;
    // Records which indexes are asked for, in order. The returned text carries the index, so the
    // check on the file can tell whether each answer ended up under its own number.
    set_calc_hooks([&](qint64 id, int line) {
        if (id == rid)
            calls << line;
        return QStringList { QStringLiteral("t%1").arg(line) };
    }, {}, {});
    QVERIFY(sync_info_file(rid));
    QCOMPARE(calls, asked);

    // The hook counts from 0 and the labels from 1: the answer to index 1 is t1 and must stand in
    // the file as 结算2-t1.
    const QString text = QString::fromUtf8(read_bytes(snapshot_of(rid)));
    QCOMPARE(text.count(QStringLiteral("\r\n明细")), detail_lines);
    for (int line : asked)
        QVERIFY(text.contains(QStringLiteral("\r\n结算%1-t%2\r\n").arg(line + 1).arg(line)));
}

// An exception from the hook must cost the record its settlement lines and nothing more. The
// snapshot is still written and ends with the colour line, and the error goes to the run log.
void TestInfoFile::failing_render_hook_adds_nothing()
{
    Ledger ledger;
    const qint64 rid = insert_row(fields({ { "customer", "甲" } }), ledger.first_sheet());
    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // as returning void, which does not convert to the hook type.
    set_calc_hooks([](qint64, int) -> QStringList { throw std::runtime_error("settings unreadable"); }, {}, {});
    QVERIFY(sync_info_file(rid));
    const QString text = QString::fromUtf8(read_bytes(snapshot_of(rid)));
    QVERIFY(text.endsWith(QStringLiteral("颜色-空\r\n")));
    QVERIFY(!text.contains(QStringLiteral("结算1-")));
    // Not swallowed: the run log of the program folder says what failed where.
    const QString log = QString::fromUtf8(read_bytes(storage::app_file(QString::fromUtf8(storage::RUN_LOG))));
    // The log entry is a heading that names the step and the record, followed on the next line by
    // the exception's type and message.
    QVERIFY2(log.contains(QStringLiteral("] 写记录信息的结算文字（记录 %1）\nstd::runtime_error: settings unreadable\n").arg(rid)),
             qPrintable(log));
}

// Settlement texts holding the different characters that count as line breaks, plus bytes that
// look like them. The test runs each text through both rendering roads, which have to fold the
// breaks into the line in the same way.
void TestInfoFile::pass_check_compares_settlement_bytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << "强险=950.00｜商业=3000";
    QTest::newRow("empty") << "";
    QTest::newRow("LF") << "甲\n乙";
    QTest::newRow("CR LF") << "甲\r\n乙";
    QTest::newRow("CR alone, CR CR LF") << "a\rb\r\r\nc";
    QTest::newRow("VT, FF") << "1\v2\f3";
    QTest::newRow("NEL") << QString::fromUtf8("甲\xC2\x85乙");
    // The literal is split after \xA8 because a hex escape takes as many hex digits as follow:
    // joined together, the a of abcdefgh would become part of it.
    QTest::newRow("LS, PS") << QString::fromUtf8("12345678\xE2\x80\xA8" "abcdefgh\xE2\x80\xA9");
    // Near misses: C2 A9 shares its first byte with NEL, and E2 80 AA and E2 80 94 share two bytes
    // with LS and PS. None of them is a line break, so a check on the leading bytes alone would
    // fold too much.
    QTest::newRow("near breaks only") << QString::fromUtf8("\xC2\xA9\xE2\x80\xAA\xE2\x80\x94\t end");
    // The breaks fall at bytes 1, 9, 16, 22, 27, 31, 34, 36 and 37. Modulo 8 these are 1, 1, 0, 6,
    // 3, 7, 2, 4 and 5, so each position within an eight-byte word is covered.
    QTest::newRow("break at each place of a word") << "x\n1234567\n123456\n12345\n1234\n123\n12\n1\n\n";
    QTest::newRow("ends in CR") << "abcdefghijklmnop\r";
}

// The start-up pass checks a snapshot against its settlement lines rendered
// as bytes; they must be the very bytes the whole road writes, for every
// record of a piece, so that what is in place is left as it is and what
// changed is written.
void TestInfoFile::pass_check_compares_settlement_bytes()
{
    QFETCH(QString, text);
    Ledger ledger;
    std::vector<qint64> ids;
    for (int i = 0; i < 40; ++i) { // more than one piece of the check
        ids.push_back(insert_row(fields({ { "customer", "客户" } }), ledger.first_sheet()));
        // Every third record gets two order lines, so the hook is also asked for index 1 and the
        // snapshot holds detail lines as well.
        if (i % 3 == 0)
            QVERIFY(set_lines(ids.back(), { line_of("渠", "保", 10.0, 5.0, Value()), line_of("渠", "保", 20.0, 5.0, Value()) }));
    }
    // The hooks may be called from several threads at once. The lookup uses operator[], which can
    // insert into the map, so even reading has to hold the lock.
    std::mutex mutex;
    std::map<std::pair<qint64, int>, QStringList> texts;
    for (const qint64 id : ids) {
        // Ids divisible by 4 have no settlement text for index 0. The others have two: the first
        // ends in the id, so a text mixed up between records would be noticed.
        texts[{ id, 0 }] = id % 4 == 0 ? QStringList() : QStringList { text + QString::number(id), text };
        texts[{ id, 1 }] = { QStringLiteral("第二行") + text };
    }
    // Counts calls of the QString hook alone. The byte hook does not touch it, so a value of 0
    // after a pass means that the comparison of bytes was enough for all records.
    std::atomic<int> whole_road { 0 };
    const auto texts_of = [&](qint64 id, int line) {
        const std::lock_guard lock(mutex);
        return texts[{ id, line }];
    };
    const RenderHook render = [&](qint64 id, int line) {
        ++whole_road;
        return texts_of(id, line);
    };
    // Hands the texts over as they are, with their line breaks still inside. Folding them is left
    // to the receiving side, and the result has to equal what one_line gives on the other road.
    const Utf8RenderHook utf8 = [&](qint64 id, int line, const TextSink& put) {
        for (const QString& t : texts_of(id, line))
            put(t.toStdString());
    };
    // The first hook answers for single records and is not counted. The third is asked for the
    // pass's own pair of renderers, and only those lead to the counter.
    set_calc_hooks(texts_of, {}, [&] { return PassRender { render, utf8 }; });
    sync_all_info();
    std::map<qint64, QByteArray> written;
    for (const qint64 id : ids) {
        written[id] = read_bytes(snapshot_of(id));
        // Keeping the bytes of this first pass gives the later passes something to be compared
        // with. The id behind the folded text proves that the right record was rendered.
        if (id % 4 != 0)
            QVERIFY(written[id].contains((QStringLiteral("\r\n结算1-") + one_line(text) + QString::number(id) + QStringLiteral("\r\n")).toUtf8()));
    }

    // The first pass had files to create, so counting starts afresh here. With nothing changed,
    // the second pass must not call the QString hook even once.
    whole_road = 0;
    sync_all_info();
    QCOMPARE(whole_road.load(), 0);
    for (const qint64 id : ids)
        QCOMPARE(read_bytes(snapshot_of(id)), written[id]);

    // A changed line, of a record inside a piece, takes the whole road.
    const qint64 changed = ids[33];
    {
        // The lock ends with this block, before the next pass starts. The hooks take the same
        // non-recursive mutex, so holding it across sync_all_info would deadlock.
        const std::lock_guard lock(mutex);
        texts[{ changed, 0 }] = { text + QStringLiteral("改") };
    }
    sync_all_info();
    // Now the counter must have moved, since the changed record has to be rendered for writing.
    // The loop at the end checks that its neighbours kept their bytes.
    QVERIFY(whole_road.load() > 0);
    QVERIFY(read_bytes(snapshot_of(changed)).contains((QStringLiteral("结算1-") + one_line(text) + QStringLiteral("改\r\n")).toUtf8()));
    for (const qint64 id : ids)
        if (id != changed)
            QCOMPARE(read_bytes(snapshot_of(id)), written[id]);
}

// Two of the three differing files hold the same characters as the good one, yet are treated
// differently. LF line ends are accepted and left alone; GBK bytes are not, because the snapshot
// has to be UTF-8.
void TestInfoFile::existing_file_rewritten_only_when_text_differs_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("rewritten");
    QTest::newRow("same bytes") << "same" << false;
    QTest::newRow("same text, LF line ends") << "lf" << false;
    QTest::newRow("same text saved as GBK") << "gbk" << true;
    QTest::newRow("other text") << "other" << true;
    QTest::newRow("cut short") << "cut" << true;
}

void TestInfoFile::existing_file_rewritten_only_when_text_differs()
{
    QFETCH(QString, kind);
    QFETCH(bool, rewritten);
    Ledger ledger;
    const qint64 rid = insert_row(fields({ { "customer", "张三" }, { "channel_settle", 300.0 } }), ledger.first_sheet());
    DirNames dirs;
    QVERIFY(sync_info_file(rid, &dirs));
    const QString path = snapshot_of(rid);
    const QByteArray good = read_bytes(path);
    const QString text = QString::fromUtf8(good);

    // The kind "same" matches no branch, so the file stays as the sync wrote it.
    if (kind == "lf")
        write_bytes(path, QString(text).replace("\r\n", "\n").toUtf8());
    else if (kind == "gbk")
        write_bytes(path, to_gbk(text));
    else if (kind == "other")
        write_bytes(path, QString(text).replace("张三", "李四").toUtf8());
    else if (kind == "cut")
        write_bytes(path, good.left(good.size() / 2));
    // Read again after the change, because for LF line ends the untouched file must keep these
    // bytes and not the original ones. The time is set last, since writing the file would move it;
    // thirty days back cannot be confused with a rewrite made now.
    const QByteArray before = read_bytes(path);
    const QDateTime old = QDateTime::currentDateTime().addDays(-30);
    set_old_mtime(path, old);
    const ino_t inode = inode_of(path);

    // The return value speaks about the attachment list and not about the file, so it is empty
    // even in the rows where the file gets rewritten.
    QVERIFY(!sync_info_file(rid, &dirs)); // already listed
    if (rewritten) {
        QCOMPARE(read_bytes(path), good);
        QVERIFY(mtime_of(path) != old);
    } else {
        // Time and inode are checked besides the bytes: a rewrite with equal content would pass a
        // comparison of bytes alone.
        QCOMPARE(read_bytes(path), before);
        QCOMPARE(mtime_of(path), old);
        QCOMPARE(inode_of(path), inode);
    }
}

// Replacing the file, instead of writing into it, is what protects a program that has it open. The
// test holds a reader open across the rewrite and then reads through it.
void TestInfoFile::rewrite_goes_through_a_new_file()
{
    Ledger ledger;
    const qint64 rid = insert_row(fields({ { "customer", "张三" }, { "remark", "旧" } }), ledger.first_sheet());
    DirNames dirs;
    sync_info_file(rid, &dirs);
    const QString path = snapshot_of(rid);
    const QByteArray old_bytes = read_bytes(path);
    const ino_t old_inode = inode_of(path);

    // Opened before the change and read after it. The handle belongs to the old file, so it must
    // still deliver the old text in full.
    QFile reader(path);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    update_row(rid, "remark", Value("新"));
    sync_info_file(rid, &dirs);

    // The open reader keeps the old inode in use, so the new file cannot be given the same number
    // by chance.
    QVERIFY(inode_of(path) != old_inode);
    QCOMPARE(reader.readAll(), old_bytes); // the reader keeps the whole old file
    QVERIFY(QString::fromUtf8(read_bytes(path)).contains(QStringLiteral("\r\n备注-新\r\n")));
    // The new file was moved over the old name: nothing temporary stays behind in the folder.
    QCOMPARE(folder_files(QFileInfo(path).path()), QStringList { "记录信息.txt" });
}

// One thread rewrites the snapshot 40 times while another keeps reading it. The remarks are long,
// 200000 and 300000 letters, and of different length, so a write in progress or a mix of two
// versions would be visible.
void TestInfoFile::concurrent_reader_never_sees_a_torn_file()
{
    Ledger ledger;
    const QString big_a(200000, QLatin1Char('a'));
    const QString big_b(300000, QLatin1Char('b'));
    const qint64 rid = insert_row(fields({ { "customer", "张三" }, { "remark", big_a } }), ledger.first_sheet());
    DirNames dirs;
    sync_info_file(rid, &dirs);
    const QString path = snapshot_of(rid);

    // The reading thread reports through atomics, since a failing QVERIFY there would merely
    // return from the lambda. The checks are made after the join.
    std::atomic<bool> done { false };
    std::atomic<int> reads { 0 };
    std::atomic<int> torn { 0 };
    std::thread reader([&] {
        while (!done) {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) {
                ++torn; // the file must exist at every moment
                continue;
            }
            const QByteArray bytes = f.readAll();
            // The version with a must hold no b at all, otherwise a file overwritten halfway could
            // pass. The labels are Chinese and bring no letter b of their own.
            const bool whole_a = bytes.contains(big_a.toLatin1()) && !bytes.contains('b');
            const bool whole_b = bytes.contains(big_b.toLatin1());
            // The colour line is the last one written here, so a file not ending in it was cut,
            // even when the remark is complete.
            if (!bytes.endsWith("颜色-空\r\n") || !(whole_a || whole_b))
                ++torn;
            ++reads;
        }
    });
    for (int i = 0; i < 40; ++i) {
        // The file starts with the a text and round 0 stores the b text, so each round changes the
        // remark and has something to write.
        update_row(rid, "remark", Value(i % 2 ? big_a : big_b));
        sync_info_file(rid, &dirs);
    }
    // Must come before join(), or the reader's loop would not end.
    done = true;
    reader.join();
    // Without a completed read the count of torn files would be 0 for no reason.
    QVERIFY(reads > 0);
    QCOMPARE(torn.load(), 0);
    QCOMPARE(folder_files(QFileInfo(path).path()), QStringList { "记录信息.txt" });
}

// The lists a record may hold before a sync. What matters is whether an entry's value is the
// snapshot's path, whatever its kind and whichever way its slashes lean. A note that merely quotes
// the path is not such an entry.
void TestInfoFile::snapshot_entry_listed_once_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("value"); // "@" stands for the record folder
    QTest::addColumn<bool>("added");
    QTest::newRow("removed by the user") << "img" << "@/a.jpg" << true;
    QTest::newRow("only named inside a note") << "txt" << "{\"t\": \"file\", \"v\": \"@/记录信息.txt\"}" << true;
    QTest::newRow("listed as a file") << "file" << "@/记录信息.txt" << false;
    QTest::newRow("listed with backslashes") << "file" << "@\\记录信息.txt" << false;
    QTest::newRow("listed under another kind") << "img" << "@/记录信息.txt" << false;
}

void TestInfoFile::snapshot_entry_listed_once()
{
    QFETCH(QString, kind);
    QFETCH(QString, value);
    QFETCH(bool, added);
    Ledger ledger;
    const qint64 rid = insert_row(fields({ { "customer", "张三" } }), ledger.first_sheet());
    DirNames dirs;
    sync_info_file(rid, &dirs);
    const QString rel = dirs.at(rid);
    // The folder name is known only after the first sync, so the table writes @ for it and the
    // name is put in here.
    const AttachmentList before { { kind, QString(value).replace("@", rel) } };
    update_row(rid, "attachment", dump_attachments(before));

    // Checks both roads in turn: one record, then the whole ledger. The attachment list is put
    // back between them, so the second road starts from the same state and does not profit from
    // the entry added by the first.
    for (const bool whole : { false, true }) {
        // sync_all_info returns nothing, so the comma supplies an empty result to give both
        // branches one type. Only the single-record road has a returned value to check.
        const std::optional<Value> result = whole ? (sync_all_info(), std::optional<Value>()) : sync_info_file(rid, &dirs);
        AttachmentList expected = before;
        if (added)
            expected.push_back({ "file", rel + "/记录信息.txt" });
        QCOMPARE(attachments_of(rid), expected);
        if (!whole) {
            QCOMPARE(bool(result), added);
            update_row(rid, "attachment", dump_attachments(before));
        }
    }
}

// Stored folder names that lead out of the account's own root, each tried on both roads. The last
// column is filled where the final folder is known: the path is then made, or kept, inside the own
// root 测试-资料 or the legacy root 资料.
void TestInfoFile::snapshot_never_written_outside_own_root_data()
{
    QTest::addColumn<QString>("case_name");
    QTest::addColumn<bool>("whole_ledger"); // through sync_all_info, else sync_info_file
    QTest::addColumn<QString>("written"); // folder relative to the program folder, "" when not fixed
    for (const bool whole : { false, true }) {
        const char* road = whole ? ", whole ledger" : ", one record";
        QTest::addRow("traversal value%s", road) << "traversal" << whole << "";
        QTest::addRow("record folder is a link out%s", road) << "link" << whole << "";
        QTest::addRow("month folder is a link out%s", road) << "month link" << whole << "";
        QTest::addRow("snapshot file is a link out%s", road) << "file link" << whole << "测试-资料/2026-01月/甲";
        QTest::addRow("folder in another account's root%s", road) << "other" << whole << "测试-资料/2026-01月/外面的";
        QTest::addRow("folder in the legacy root%s", road) << "legacy" << whole << "资料/2026-01月/老的";
    }
}

void TestInfoFile::snapshot_never_written_outside_own_root()
{
    QFETCH(QString, case_name);
    QFETCH(bool, whole_ledger);
    QFETCH(QString, written);
    Ledger ledger;
    const QDir app(APP_DIR());
    const QDir own(ledger.own());
    QTemporaryDir outside;
    const QByteArray foreign = "别人的文件";
    // Two targets are needed: the links to the folder or the file would reach the first, and the
    // linked month folder with its 记录 below would reach the second. Their bytes must be unchanged
    // at the end.
    write_bytes(QDir(outside.path()).filePath("记录信息.txt"), foreign);
    write_bytes(QDir(outside.path()).filePath("记录/记录信息.txt"), foreign);
    const qint64 rid = insert_row(fields({ { "customer", "张三" } }), ledger.first_sheet());
    QString rel;
    // Seen from the own root, ../逃出去 is a folder beside it in the program folder. It is created so
    // that a careless write would succeed and be noticed, instead of failing for lack of a folder.
    if (case_name == "traversal") {
        rel = "../逃出去";
        app.mkpath("逃出去");
    } else if (case_name == "link") {
        rel = "2026-01月/链接";
        own.mkpath("2026-01月");
        QVERIFY(QFile::link(outside.path(), own.filePath(rel)));
    } else if (case_name == "month link") {
        rel = "外链月/记录";
        QVERIFY(QFile::link(outside.path(), own.filePath("外链月")));
    } else if (case_name == "file link") {
        rel = "2026-01月/甲";
        own.mkpath(rel);
        QVERIFY(QFile::link(QDir(outside.path()).filePath("记录信息.txt"), own.filePath(rel + "/记录信息.txt")));
    } else if (case_name == "other") {
        // The folder exists in the other account's root alone, under a name that is perfectly
        // valid in the own root. The snapshot is then expected in the own root, with the other one
        // left untouched.
        rel = "2026-01月/外面的";
        app.mkpath("别人-资料/" + rel);
    } else {
        rel = "2026-01月/老的";
        app.mkpath(QStringLiteral("资料/") + rel);
    }
    // Puts the name into the ledger directly, since the normal road would choose a folder of its
    // own.
    plant_attach_dir(rid, rel);
    if (whole_ledger) {
        sync_all_info();
    } else {
        // The map is loaded with the planted name. An empty map would not show the sync the value
        // this test is about.
        DirNames dirs = fetch_attach_dirs();
        sync_info_file(rid, &dirs);
    }

    QVERIFY(!QFileInfo::exists(app.filePath("逃出去/记录信息.txt")));
    QVERIFY(!QFileInfo::exists(app.filePath("别人-资料/2026-01月/外面的/记录信息.txt")));
    QCOMPARE(read_bytes(QDir(outside.path()).filePath("记录信息.txt")), foreign);
    QCOMPARE(read_bytes(QDir(outside.path()).filePath("记录/记录信息.txt")), foreign);
    // Also rules out a file added under some other name, such as a temporary one.
    QCOMPARE(QDir(outside.path()).entryList(QDir::Files), QStringList { "记录信息.txt" });
    if (!written.isEmpty()) {
        const QFileInfo snapshot(app.filePath(written + "/记录信息.txt"));
        // isFile() follows links, so it would be true for the planted link as well. Together with
        // the second condition it demands that a real file took the link's place.
        QVERIFY(snapshot.isFile() && !snapshot.isSymLink());
        QVERIFY(QString::fromUtf8(read_bytes(snapshot.filePath())).startsWith("日期-空\r\n客户-张三\r\n"));
    }
    // Whatever got listed lies in the own root or the legacy root.
    for (const AttachmentEntry& e : attachments_of(rid))
        QVERIFY2(own.exists(e.value) || app.exists(QStringLiteral("资料/") + e.value), qPrintable(e.value));
}

// The row number in a snapshot is the position on the sheet and not the order of creation: after
// the reordering, the record created third has 行数 1.
void TestInfoFile::sheet_sync_numbers_rows_in_display_order()
{
    Ledger ledger;
    const qint64 sheet = ledger.first_sheet();
    rename_sheet(sheet, "一月");
    const qint64 a = insert_row(fields({ { "customer", "甲" } }), sheet);
    const qint64 b = insert_row(fields({ { "customer", "乙" } }), sheet);
    const qint64 c = insert_row(fields({ { "customer", "丙" } }), sheet);
    reorder({ c, a, b });
    sync_sheet_info(sheet);
    const std::vector<std::pair<qint64, int>> expected { { c, 1 }, { a, 2 }, { b, 3 } };
    for (const auto& [rid, n] : expected) {
        const InfoFields f = parse_info_text(QString::fromUtf8(read_bytes(snapshot_of(rid))));
        QCOMPARE(f.page, Value("一月"));
        QCOMPARE(f.row_no, Value(n));
    }
    sync_sheet_info(std::nullopt); // no sheet: nothing, no failure
}

// A missing file and one cut to 20 bytes must both be repaired. Row numbers count per sheet, so
// the first record of the second sheet has 1 again, and the blank record gets no folder from the
// whole pass either.
void TestInfoFile::sync_all_repairs_missing_and_cut_files()
{
    Ledger ledger;
    const qint64 first = ledger.first_sheet();
    const qint64 second = create_sheet("第二页");
    const qint64 a = insert_row(fields({ { "customer", "甲" } }), first);
    const qint64 b = insert_row(fields({ { "customer", "乙" } }), second);
    const qint64 c = insert_row(fields({ { "customer", "丙" } }), second);
    const qint64 blank = insert_row({}, second);
    sync_all_info();
    const QByteArray c_good = read_bytes(snapshot_of(c));
    QFile::remove(snapshot_of(a));
    write_bytes(snapshot_of(c), c_good.left(20));

    sync_all_info();
    QVERIFY(QFileInfo::exists(snapshot_of(a)));
    QCOMPARE(read_bytes(snapshot_of(c)), c_good);
    const InfoFields fb = parse_info_text(QString::fromUtf8(read_bytes(snapshot_of(b))));
    QCOMPARE(fb.page, Value("第二页"));
    QCOMPARE(fb.row_no, Value(1));
    QCOMPARE(parse_info_text(QString::fromUtf8(c_good)).row_no, Value(2));
    QVERIFY(!fetch_attach_dirs().count(blank));
}

// The last column is the ending added to the record's usual folder name: "" when the folder found
// there is taken, -2 when the record has to go to the next name.
void TestInfoFile::folder_a_killed_run_left_is_taken_only_when_it_is_the_records_data()
{
    QTest::addColumn<QString>("first"); // what lies at the record's folder name
    QTest::addColumn<bool>("second_named"); // "-2" holds a snapshot naming the record
    QTest::addColumn<bool>("whole_ledger");
    QTest::addColumn<QString>("taken"); // the folder the record ends up with
    // A kill after the folder was made, before its snapshot was written.
    QTest::newRow("empty") << "empty" << false << false << "";
    QTest::newRow("empty, start-up pass") << "empty" << false << true << "";
    // A kill after a move or a batch of snapshots, before the ledger commit.
    QTest::newRow("its snapshot") << "named" << false << false << "";
    QTest::newRow("its snapshot, start-up pass") << "named" << false << true << "";
    QTest::newRow("empty before its snapshot") << "empty" << true << false << "-2";
    QTest::newRow("nothing there") << "" << false << false << "";
    // Somebody else's: never taken.
    QTest::newRow("another record's snapshot") << "foreign" << false << false << "-2";
    QTest::newRow("files without a snapshot") << "files" << false << true << "-2";
    QTest::newRow("empty, stored by another record") << "stored" << false << false << "-2";
    QTest::newRow("link to an empty folder") << "link" << false << false << "-2";
}

void TestInfoFile::folder_a_killed_run_left_is_taken_only_when_it_is_the_records()
{
    QFETCH(QString, first);
    QFETCH(bool, second_named);
    QFETCH(bool, whole_ledger);
    QFETCH(QString, taken);
    Ledger ledger;
    const qint64 rid = insert_row(fields({ { "record_date", "2026-10-31" }, { "customer", "李" } }), ledger.first_sheet());
    // Built from the record's date and customer, so this is the name the record will ask for
    // first. Whatever the table wants is planted exactly there.
    const QString base = QStringLiteral("2026-10月/2026-10-31-李");
    const QDir own(ledger.own());
    // Gives the date and the customer and leaves out the empty fields, which is enough to name
    // this record. The foreign snapshot has the same two values but adds an owner the record does
    // not have, and so belongs to somebody else.
    const QByteArray named = "日期-2026-10-31\r\n客户-李\r\n页面-页面1\r\n行数-1\r\n";
    QTemporaryDir outside;
    QVERIFY(own.mkpath(QStringLiteral("2026-10月")));
    if (first == "empty" || first == "stored")
        QVERIFY(own.mkpath(base));
    if (first == "named")
        write_bytes(own.filePath(base + "/记录信息.txt"), named);
    if (first == "foreign")
        write_bytes(own.filePath(base + "/记录信息.txt"), "日期-2026-10-31\r\n客户-李\r\n车主-王\r\n");
    if (first == "files")
        write_bytes(own.filePath(base + "/照片.jpg"), "photo");
    if (first == "link")
        QVERIFY(QFile::link(outside.path(), own.filePath(base)));
    // Here the folder is empty too, but another record's row already claims it, so being empty is
    // not reason enough to take it.
    if (first == "stored")
        plant_attach_dir(insert_row(fields({ { "customer", "王" } }), ledger.first_sheet()), base);
    if (second_named)
        write_bytes(own.filePath(base + "-2/记录信息.txt"), named);
    // Keeps the files lying in the first folder with their bytes, to compare them if that folder
    // is passed over.
    QMap<QString, QByteArray> before;
    for (QDirIterator it(own.filePath(base), QDir::Files | QDir::Hidden); it.hasNext();) {
        const QString path = it.next();
        before[path] = read_bytes(path);
    }

    if (whole_ledger) {
        // The start-up order: folder names are settled first, then the pass writes the snapshots.
        migrate_attach_dirs();
        sync_all_info();
    } else {
        DirNames dirs = fetch_attach_dirs();
        sync_info_file(rid, &dirs);
    }
    const QString rel = base + taken;
    QCOMPARE(fetch_attach_dirs().at(rid), rel);
    // The snapshot in the chosen folder must be recognised as this record's, so a further run
    // would find its own folder again.
    QVERIFY(snapshot_names(own.filePath(rel), *fetch_row(rid)));
    QCOMPARE(attachments_of(rid), (AttachmentList { { KIND_FILE, rel + "/记录信息.txt" } }));
    // When the record went on to -2, the folder passed over must hold the same files as before.
    // The row where another record owns the folder is left out of this comparison.
    if (!taken.isEmpty() && first != "stored") {
        QMap<QString, QByteArray> after;
        for (QDirIterator it(own.filePath(base), QDir::Files | QDir::Hidden); it.hasNext();) {
            const QString path = it.next();
            after[path] = read_bytes(path);
        }
        QCOMPARE(after, before);
    }
    // For the linked folder this shows that nothing was written through the link.
    QVERIFY(QDir(outside.path()).isEmpty());
}

// A ledger edited elsewhere may hold ids far apart, at either end of the
// range: the pass treats its records exactly as it would with ids 1 … 4.
void TestInfoFile::sync_all_handles_ids_far_apart_as_dense_ones_data()
{
    QTest::addColumn<QList<qint64>>("ids"); // kept, stale, missing, lost; in the order of the dense ids
    // The ends of the range matter because arithmetic on ids breaks there: the largest id has no
    // successor, and the distance from the smallest to 5 does not fit in a qint64.
    constexpr qint64 top = std::numeric_limits<qint64>::max();
    constexpr qint64 bottom = std::numeric_limits<qint64>::min();
    QTest::newRow("dense") << QList<qint64> { 1, 2, 3, 4 };
    // The second value is 2 to the power of 62. Steps of a fixed size through the gaps between
    // these ids would practically never end, which is why the test uses the call with a time
    // limit.
    QTest::newRow("far apart") << QList<qint64> { 1, qint64(1) << 62, 9000000000000000000, top };
    QTest::newRow("at the top") << QList<qint64> { top - 3, top - 2, top - 1, top };
    QTest::newRow("negative") << QList<qint64> { bottom, -1, 0, 5 };
}

// Each of the four records plays one part: the first is left alone, the second has a wrong file,
// the third has none, and the fourth has lost its folder name in the ledger. A folder without any
// record is added as a fifth case.
void TestInfoFile::sync_all_handles_ids_far_apart_as_dense_ones()
{
    QFETCH(QList<qint64>, ids);
    Ledger ledger;
    std::vector<qint64> dense;
    for (const char* who : { "甲", "乙", "丙", "丁" })
        dense.push_back(insert_row(fields({ { "record_date", "2026-3-1" }, { "customer", who } }), ledger.first_sheet()));
    sync_all_info();
    std::vector<QByteArray> good;
    for (const qint64 rid : dense)
        good.push_back(read_bytes(snapshot_of(rid)));
    // The ids change after the files were written. A snapshot does not contain the id, so the
    // saved bytes remain the expected result under the new ids.
    for (int i = 0; i < 4; ++i)
        set_record_id(dense[size_t(i)], ids[i]);
    const qint64 kept = ids[0], stale = ids[1], missing = ids[2], lost = ids[3];

    const QString kept_snapshot = snapshot_of(kept);
    const ino_t kept_inode = inode_of(kept_snapshot);
    write_bytes(snapshot_of(stale), "客户-别人\r\n");
    QVERIFY(QFile::remove(snapshot_of(missing)));
    // Read before the name is cleared, because afterwards the ledger no longer knows it. The
    // folder and its snapshot stay on the disk, and the pass must find its way back to them.
    const QString lost_dir = fetch_attach_dirs().at(lost);
    storage::set_attach_dir(lost, QString());
    const QString stray = QStringLiteral("2026-02月/2026-02-01-已删除的");
    write_bytes(ledger.own() + u'/' + stray + QStringLiteral("/记录信息.txt"), "客户-已删除的\r\n");

    // Starts as the set of all record folders on the disk. The pass takes out those that belong to
    // a record, including the one whose name it has to recover, so the stray folder alone is left.
    QSet<QString> unstored = FolderWalk(ledger.own()).record_folders();
    sync_all_or_abort(&unstored);

    QCOMPARE(unstored, QSet<QString>({ stray }));
    QCOMPARE(inode_of(kept_snapshot), kept_inode); // left as it was
    QCOMPARE(fetch_attach_dirs().at(lost), lost_dir);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(read_bytes(snapshot_of(ids[i])), good[size_t(i)]);
    // Uses the remaining set for its purpose: the stray snapshot is renamed to 记录信息.已删除.txt, under
    // which it is kept but no longer carries a snapshot's name.
    QCOMPARE(set_aside_stray_snapshots(unstored.values()), 1);
    QVERIFY(QFileInfo::exists(ledger.own() + u'/' + stray + QStringLiteral("/记录信息.已删除.txt")));
}

// Slices of the pass end wherever the records fall: the records on either
// side of each end, one full slice and one more record, are all taken once.
void TestInfoFile::sync_all_takes_every_record_across_slices_data()
{
    // The two sizes put the end of the ledger on a slice's end and just past one: 4097 is twice
    // 2048 plus one, so the last slice holds a single record.
    QTest::addColumn<int>("records");
    QTest::newRow("one full slice") << 2048;
    QTest::newRow("one record past two slices") << 4097;
}

void TestInfoFile::sync_all_takes_every_record_across_slices()
{
    QFETCH(int, records);
    Ledger ledger;
    std::vector<qint64> ids;
    {
        // Gaps, so that no slice ends on a round id.
        SQLite::Database db = get_conn();
        SQLite::Transaction tx(db);
        SQLite::Statement st(db, "INSERT INTO records (id, record_date, customer, sheet_id) VALUES (?, ?, ?, ?)");
        for (int i = 0; i < records; ++i) {
            // Skips every fourth id: positions 0, 1, 2, 3 get the ids 1, 2, 3, 5, and position 6
            // gets 9.
            ids.push_back(qint64(i) + i / 3 + 1);
            st.bind(1, int64_t(ids.back()));
            st.bind(2, QStringLiteral("2026-%1-1").arg(i % 12 + 1).toStdString());
            st.bind(3, QStringLiteral("客户%1").arg(i).toStdString());
            st.bind(4, int64_t(ledger.first_sheet()));
            st.exec();
            st.reset();
        }
        tx.commit();
    }
    sync_all_info();
    QCOMPARE(int(fetch_attach_dirs().size()), records);
    // Those at and around the slices' ends take the road that writes.
    std::vector<QByteArray> good;
    std::vector<qint64> rewritten;
    // Positions 2047 and 2048 lie on either side of the first slice's end, 4095 and 4096 on either
    // side of the second. With 2048 records the last three do not exist and are skipped.
    for (const int at : { 0, 2046, 2047, 2048, 4095, 4096 }) {
        if (at >= records)
            continue;
        rewritten.push_back(ids[size_t(at)]);
        good.push_back(read_bytes(snapshot_of(rewritten.back())));
        // A deleted file forces the pass to write it again, so a record that was passed over is
        // noticed by its missing snapshot.
        QVERIFY(QFile::remove(snapshot_of(rewritten.back())));
    }
    const QString stray = QStringLiteral("2026-02月/2026-02-01-已删除的");
    write_bytes(ledger.own() + u'/' + stray + QStringLiteral("/记录信息.txt"), "客户-已删除的\r\n");

    QSet<QString> unstored = FolderWalk(ledger.own()).record_folders();
    sync_all_or_abort(&unstored);

    // If a slice were left out, the folders of its records would still be in this set beside the
    // stray one.
    QCOMPARE(unstored, QSet<QString>({ stray }));
    for (size_t i = 0; i < rewritten.size(); ++i)
        QCOMPARE(read_bytes(snapshot_of(rewritten[i])), good[i]);
}

// One label per row, with the kind of value the reader must make of it. Money accepts a yen sign
// and commas, so ￥1,234.50 gives 1234.5. What is no plain number, nan included, stays text. The
// mark 空 and an empty value both give null.
void TestInfoFile::parse_single_lines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("what"); // a field key, "page", "row" or "color"
    QTest::addColumn<QString>("kind"); // "number", "text" or "null"
    QTest::addColumn<QString>("expected");
    QTest::newRow("money with yuan sign and commas") << "公司结算-￥1,234.50" << "channel_settle" << "number" << "1234.5";
    QTest::newRow("money with half-width yen") << "客户结算-¥-5" << "customer_settle" << "number" << "-5";
    QTest::newRow("money in words kept as text") << "其他费用-三百" << "other_fee" << "text" << "三百";
    QTest::newRow("money nan kept as text") << "利润-nan" << "profit" << "text" << "nan";
    QTest::newRow("blank mark") << "日期-空" << "record_date" << "null" << "";
    QTest::newRow("spaces around the dash") << "  客户 - 张三  " << "customer" << "text" << "张三";
    QTest::newRow("dash inside the value") << "车牌号-鲁B-123" << "plate_no" << "text" << "鲁B-123";
    QTest::newRow("row number in words") << "行数-第 3 行" << "row" << "number" << "3";
    QTest::newRow("row without digits") << "行数-末尾" << "row" << "null" << "";
    QTest::newRow("palette text in capitals") << "颜色-#FFF9C4" << "color" << "text" << "#fff9c4";
    QTest::newRow("palette name in a text") << "颜色-好像是浅蓝吧" << "color" << "text" << "#bbdefb";
    QTest::newRow("colour outside the palette") << "颜色-#123456" << "color" << "null" << "";
    QTest::newRow("page") << "页面-页面 3" << "page" << "text" << "页面 3";
    // A row number may use full-width digits. The numbers in 明细 and 结算 labels may not, as the
    // table of numbered labels shows.
    QTest::newRow("row number in full-width digits") << "行数-第１２行" << "row" << "number" << "12";
    QTest::newRow("palette name before its code") << "颜色-浅红 #ffcdd2" << "color" << "text" << "#ffcdd2";
    QTest::newRow("label with a space inside is none") << "客 户-张三" << "customer" << "null" << "";
    QTest::newRow("blanks and tabs around the value") << "客户-\t 张三 \t" << "customer" << "text" << "张三";
    QTest::newRow("nothing after the dash") << "客户-" << "customer" << "null" << "";
    QTest::newRow("repeated label, the last one counts") << "客户-甲\r\n客户-乙" << "customer" << "text" << "乙";
    QTest::newRow("line ends of one CR") << "客户-甲\r车牌号-鲁A" << "plate_no" << "text" << "鲁A";
}

void TestInfoFile::parse_single_lines()
{
    QFETCH(QString, line);
    QFETCH(QString, what);
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    // The line under test stands behind a line without a label and one with an unknown label, so
    // both have to be passed over without disturbing what follows.
    const InfoFields f = parse_info_text("随便写的一行\r\n备忘-不认识\r\n" + line + "\r\n");
    Value got;
    if (what == "page")
        got = f.page;
    else if (what == "row")
        got = f.row_no;
    else if (what == "color")
        got = f.color;
    else
        got = f.values[size_t(column_index(what))];
    if (kind == "null")
        QVERIFY(got.is_null());
    else if (kind == "number")
        QCOMPARE(got, Value(expected.toDouble()));
    else
        QCOMPARE(got, Value(expected));
    // Unknown or missing labels do not change the size: there is one place per column whatever the
    // text holds, so indexing by column is valid even for a nearly empty snapshot.
    QCOMPARE(int(f.values.size()), FIELD_COUNT);
}

// Mixes good and unusable numbered lines. Order lines without a number or without a known field
// are dropped, and so are settlements without a numeric label or without text.
void TestInfoFile::parse_order_lines_and_settlements()
{
    const QString text = QStringLiteral(
        "客户-张三\r\n"
        "明细1-渠道=平安｜保险公司=人保｜公司结算=￥1,000｜客户结算=空｜其他费用=三百\r\n"
        "明细-渠道=不算\r\n"
        "明细7-备注=不是明细字段\r\n"
        "明细3-保险公司=太保\r\n"
        "结算1-强险=100\r\n"
        "结算 2 -商业=200\r\n"
        "结算1-交强=50\r\n"
        "结算3-   \r\n"
        "结算x-不算\r\n");
    const std::vector<OrderLine> lines = parse_info_lines(text);
    QCOMPARE(int(lines.size()), 2);
    QCOMPARE(lines[0][0], Value("平安"));
    QCOMPARE(lines[0][2], Value(1000.0));
    QVERIFY(lines[0][3].is_null());
    QCOMPARE(lines[0][4], Value("三百"));
    QVERIFY(lines[1][0].is_null());
    QCOMPARE(lines[1][1], Value("太保"));

    const CalcLines calc = parse_info_calc(text);
    // Settlements do keep their number as key, and both texts under 1 stay in file order. The
    // texts include their label, with the blank in front of the dash removed: 结算 2 -商业=200 becomes
    // 结算 2-商业=200.
    const CalcLines expected { { 1, { "结算1-强险=100", "结算1-交强=50" } }, { 2, { "结算 2-商业=200" } } };
    QCOMPARE(calc, expected);
    QVERIFY(parse_info_calc("客户-老快照\r\n").empty());
}

// The two numbered labels follow different rules: a settlement number may have blanks or tabs
// around it, an order line's number may not. Leading zeros are read as the plain number, so 007 is
// 7, and a byte order mark in front of the first label is ignored.
void TestInfoFile::numbered_labels_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("order_lines");
    QTest::addColumn<QList<int>>("calc_lines");
    QTest::newRow("full-width digits number nothing") << "明细１-渠道=甲\r\n结算１-乙\r\n" << 0 << QList<int>();
    QTest::newRow("order line number with a space") << "明细 1-渠道=甲\r\n" << 0 << QList<int>();
    QTest::newRow("settlement number between tabs") << "结算\t3\t-乙\r\n" << 0 << QList<int> { 3 };
    QTest::newRow("leading zeros") << "明细01-渠道=甲\r\n结算007-乙\r\n" << 1 << QList<int> { 7 };
    // 99999999999 is far beyond 2147483647, the largest 32-bit int, and so is no usable line
    // number.
    QTest::newRow("number too large") << "结算99999999999-乙\r\n" << 0 << QList<int>();
    QTest::newRow("byte order mark first") << "\uFEFF结算1-乙\r\n明细2-渠道=甲\r\n" << 1 << QList<int> { 1 };
    QTest::newRow("LF and CR line ends") << "明细1-渠道=甲\n明细2-保险公司=乙\r结算2-丙" << 2 << QList<int> { 2 };
    QTest::newRow("doubled separator in a value") << "明细1-渠道=甲｜｜保险公司=乙\r\n" << 1 << QList<int>();
    QTest::newRow("no known field in the line") << "明细1-备注=甲｜车牌=乙\r\n" << 0 << QList<int>();
}

void TestInfoFile::numbered_labels()
{
    QFETCH(QString, text);
    QFETCH(int, order_lines);
    QFETCH(QList<int>, calc_lines);
    QCOMPARE(int(parse_info_lines(text).size()), order_lines);
    QList<int> numbers;
    for (const auto& [n, texts] : parse_info_calc(text))
        numbers << n;
    QCOMPARE(numbers, calc_lines);
    // parse_info reads everything in one go and must agree with the functions that each read a
    // part.
    const InfoSnapshot whole = parse_info(text);
    QCOMPARE(int(whole.lines.size()), order_lines);
    QCOMPARE(whole.calc, parse_info_calc(text));
}

// The remark is the one field that may span lines, so its text can imitate anything else in the
// file. Each row has to come back character for character, including the kind of line break and
// the blanks at both ends.
void TestInfoFile::remark_survives_write_and_read_data()
{
    QTest::addColumn<QString>("remark");
    QTest::newRow("one line") << "普通备注";
    QTest::newRow("several lines") << "第一行\n第二行\n  缩进的第三行";
    QTest::newRow("blank lines inside") << "上面\n\n\n下面";
    QTest::newRow("lines that look like fields") << "看这里\n客户-王五\n公司结算-999\n日期-2020-1-1";
    // A complete copy of the closing lines inside the remark. The real 页面, 行数 and 颜色 lines after
    // it are the ones that count, so the page must read 页面2 and not 页面99.
    QTest::newRow("a trailer inside") << "抄了一段\n页面-页面99\n行数-5\n颜色-浅紫\n后面还有";
    QTest::newRow("order and settlement lines inside") << "明细1-渠道=假｜保险公司=假\n结算1-假的\n备注-又一个";
    QTest::newRow("windows line ends") << "甲\r\n乙\r\n丙";
    QTest::newRow("mixed line ends") << "甲\r\n乙\n丙\r丁";
    QTest::newRow("blank windows lines inside") << "上\r\n\r\n下";
    QTest::newRow("leading blanks") << "  缩进开头";
    QTest::newRow("blanks at both ends") << " 甲 \t";
    QTest::newRow("only blanks") << "   ";
    QTest::newRow("trailing line break") << "末尾换行\n";
    QTest::newRow("trailing windows break") << "末尾\r\n";
    QTest::newRow("blank lines first and last") << "\n\n中间\n\n";
}

void TestInfoFile::remark_survives_write_and_read()
{
    QFETCH(QString, remark);
    const auto values = fields({ { "customer", "张三" }, { "channel_settle", 300.0 }, { "remark", remark } });
    // Two order lines and a settlement are added so that real 明细 and 结算 lines stand in the same
    // file as the imitated ones in the remark.
    const std::vector<OrderLine> lines { line_of("A", "B", 1.0, 2.0, Value()), line_of("C", "D", 3.0, 4.0, Value()) };
    const QString text = info_text(values, Value("页面2"), Value(4), Value("#ffcdd2"), lines, { "结算1-真的" });
    const InfoFields back = parse_info_text(text);
    QCOMPARE(back.values[size_t(REMARK)], Value(remark));
    QCOMPARE(back.values[size_t(column_index(std::string_view("customer")))], Value("张三"));
    QCOMPARE(back.values[size_t(column_index(std::string_view("channel_settle")))], Value(300.0));
    // The record has no date, but one of the remarks contains a line 日期-2020-1-1. Null here proves
    // that nothing from the remark leaked into a field.
    QVERIFY(back.values[size_t(column_index(std::string_view("record_date")))].is_null());
    QCOMPARE(back.page, Value("页面2"));
    QCOMPARE(back.row_no, Value(4));
    QCOMPARE(back.color, Value("#ffcdd2"));
    QCOMPARE(parse_info_lines(text), normalize_lines(lines));
    const CalcLines calc { { 1, { "结算1-真的" } } };
    QCOMPARE(parse_info_calc(text), calc);
}

void TestInfoFile::remark_of_cut_file_stops_at_next_label()
{
    // Cut before the trailer: the further remark lines still belong to it,
    // up to a line that is a label of the snapshot.
    const InfoFields f = parse_info_text(QStringLiteral("客户-张三\r\n备注-第一行\r\n第二行\r\n页面-页面5\r\n"));
    // The line break inside the remark comes back as the CR LF of the file, while the one in front
    // of the next label is not part of it.
    QCOMPARE(f.values[size_t(REMARK)], Value("第一行\r\n第二行"));
    QCOMPARE(f.page, Value("页面5"));
    QCOMPARE(f.values[1], Value("张三"));
}

// 空 is what the writer puts for an empty field, so a field that really contains 空 needs another
// form in the file. The bracketed rows check that such a form, when typed by the user, is not
// mistaken for it.
void TestInfoFile::restore_gives_back_the_empty_mark_as_stored_data()
{
    QTest::addColumn<QString>("text"); // the 渠道 of line 1, 客户, 车型 and 备注 alike
    QTest::newRow("the mark itself") << "空";
    QTest::newRow("the mark in brackets") << "「空」";
    QTest::newRow("the mark in two brackets") << "「「空」」";
    QTest::newRow("brackets only on one side") << "「空";
    QTest::newRow("a word starting with it") << "空调车";
    QTest::newRow("nothing") << "";
}

// 渠道 "空" was written "渠道=空", which the restore reads as no channel.
void TestInfoFile::restore_gives_back_the_empty_mark_as_stored()
{
    QFETCH(QString, text);
    Ledger ledger;
    // The empty row tests the opposite direction: no value at all must come back as nothing, and
    // not as the mark.
    const Value given = text.isEmpty() ? Value() : Value(text);
    const qint64 rid = insert_row_synced(fields({ { "customer", given }, { "vehicle_type", given }, { "remark", given },
                                                 { "plate_no", "鲁B1" } }),
                                         ledger.first_sheet())
                           .id;
    // The text is placed as the channel of one line and the insurer of the other, each next to an
    // ordinary value, so both fields are tried inside a 明细 line.
    std::vector<OrderLine> lines { line_of("", "人保", 100.0, 80.0, Value()), line_of("太保渠道", "", 50.0, 30.0, Value()) };
    lines[0][0] = given;
    lines[1][1] = given;
    QVERIFY(set_lines_synced(rid, lines));
    // Read once the lines are stored too, so it is the final state, the same one the snapshot was
    // written from. The restore gives out new ids, hence the new lookup after it.
    const RecordRow before = *fetch_row(rid);
    const std::vector<OrderLine> lines_before = fetch_lines_of(rid);

    QCOMPARE(restore_from_info().records, 1);
    const qint64 back = fetch_all().front()[ROW_ID_IDX].as_int();
    const RecordRow after = *fetch_row(back);
    for (const char* key : { "customer", "vehicle_type", "remark", "channel", "insurance_company", "plate_no" }) {
        const size_t at = size_t(field_pos(column_index(std::string_view(key))));
        // Compared as text, so an empty text and a null count as the same value.
        QCOMPARE(after[at].to_text(), before[at].to_text());
    }
    const std::vector<OrderLine> lines_after = fetch_lines_of(back);
    QCOMPARE(lines_after.size(), lines_before.size());
    for (size_t n = 0; n < lines_before.size(); ++n)
        for (int f = 0; f < LINE_FIELD_COUNT; ++f)
            QCOMPARE(lines_after[n][f].to_text(), lines_before[n][f].to_text());
    QCOMPARE(lines_after[0][0].to_text(), text);
}

// The full round trip: a ledger with two sheets, colours, order lines, settlements and extra files
// is written to snapshots, rebuilt from them alone and compared with the rows saved before.
void TestInfoFile::restore_rebuilds_ledger_field_by_field()
{
    Ledger ledger;
    // Created and deleted so that the old ids do not start at 1. The id 1 found after the restore
    // can then only mean that counting began anew.
    const qint64 dummy = insert_row(fields({ { "customer", "删掉的" } }), ledger.first_sheet());
    delete_row(dummy);
    const qint64 sheet10 = ledger.first_sheet();
    // Sorted as text, 页面10 would come before 页面2. The names and their reversed order of creation
    // check that the restore orders sheets by the number in the name.
    rename_sheet(sheet10, "页面10");
    const qint64 sheet2 = create_sheet("页面2");

    const qint64 r1 = insert_row(fields({ { "record_date", "2026-3-1" }, { "customer", "张三" }, { "channel_settle", 300.0 },
                                          { "customer_settle", 200.0 }, { "remark", "第一行\r\n第二行\n  第三行缩进" } }),
                                 sheet10);
    update_profit(r1, 200.0, 300.0);
    set_row_colors({ r1 }, QStringLiteral("#ffcdd2"));
    // The remark copies the closing lines of a snapshot. If the restore believed them, the record
    // would land on 页面99 in row 5.
    const qint64 r2 = insert_row(fields({ { "customer", "李四" },
                                          { "remark", "看这里\n客户-王五\n页面-页面99\n行数-5\n颜色-浅紫" } }),
                                 sheet10);
    const std::vector<OrderLine> r2_lines { line_of("平安", "人保", 100.0, 80.0, Value()), line_of("", "太保", 50.5, 30.0, 5.0) };
    QVERIFY(set_lines(r2, r2_lines));
    const qint64 r3 = insert_row(fields({ { "plate_no", "鲁B1" }, { "other_fee", "三百" } }), sheet2);
    set_row_colors({ r3 }, QStringLiteral("#123456"));
    // Puts the second record in front, so that row numbers and ids disagree and the restore has to
    // follow the row numbers.
    reorder({ r2, r1 });

    set_calc_hooks([&](qint64 rid, int line) {
        return rid == r1 && line == 0 ? QStringList { "强险=100", "商业=200" } : QStringList();
    }, {}, {});
    sync_all_info();
    DirNames dirs = fetch_attach_dirs();
    const QString r1_dir = locate(dirs.at(r1));
    write_bytes(QDir(r1_dir).filePath("b.pdf"), "pdf");
    write_bytes(QDir(r1_dir).filePath("a.jpg"), "jpg");
    // The three extra files check how a folder is listed again: the jpg becomes an img entry, the
    // pdf a file entry, and the exe is not expected in the list at all.
    write_bytes(QDir(r1_dir).filePath("x.exe"), "exe");
    // Written by hand without page or row. It becomes the fourth record and goes to the default
    // sheet 页面1, which has to be created for it.
    write_bytes(QDir(ledger.own()).filePath("2026-05月/手写/记录信息.txt"), "客户-赵六\r\n页面-空\r\n行数-空\r\n");
    const RecordRow old_r1 = *fetch_row(r1);
    const RecordRow old_r2 = *fetch_row(r2);
    const RecordRow old_r3 = *fetch_row(r3);

    std::vector<qint64> forgotten;
    std::vector<std::pair<qint64, CalcLines>> restored_calc;
    // Takes the place of the code that stores settlements. The first hook is left empty here, so
    // after this point settlement lines can come from the old snapshots only, not from rendering.
    // For the one record with one settled line it returns 1 + 1 = 2.
    set_calc_hooks({}, [&](const std::vector<std::pair<qint64, CalcLines>>& states, const std::vector<qint64>& ids) {
        forgotten = ids;
        restored_calc.insert(restored_calc.end(), states.begin(), states.end());
        int written = 0;
        for (const auto& [rid, calc] : states)
            written += int(calc.size()) + 1;
        return written;
    });

    // The window shows each step's count: found so far, then done of how many.
    using Steps = std::vector<std::tuple<RestoreStep, int, int>>;
    // Builds the expected progress calls for n items. While finding, the total is unknown: (1, 0),
    // (2, 0) and so on. Later steps report the items already done before each one: (0, 4) up to
    // (3, 4).
    const auto counted = [](RestoreStep step, int n) {
        Steps out;
        for (int i = 0; i < n; ++i)
            out.emplace_back(step, step == RestoreStep::finding ? i + 1 : i, step == RestoreStep::finding ? 0 : n);
        return out;
    };
    Steps seen;
    const RestoreProgress record = [&](RestoreStep step, int done, int total) { seen.emplace_back(step, done, total); };
    // The plan is made on its own first: it reports finding and reading, but neither storing nor
    // writing.
    const auto [plan, notes] = restore_plan(record);
    QCOMPARE(restore_pages_needed(plan), (QStringList { "页面2", "页面10", "页面1" }));
    QCOMPARE(notes, QStringList());
    Steps scan = counted(RestoreStep::finding, 4);
    for (const auto& step : counted(RestoreStep::reading, 4))
        scan.push_back(step);
    QCOMPARE(seen, scan);

    seen.clear();
    // The restore scans again itself, so its calls begin with the same sequence as the plan's,
    // followed by four each for storing and writing.
    const RestoreStats stats = restore_from_info(record);
    Steps rebuild = scan;
    for (const RestoreStep step : { RestoreStep::storing, RestoreStep::writing })
        for (const auto& one : counted(step, 4))
            rebuild.push_back(one);
    QCOMPARE(seen, rebuild);
    QCOMPARE(stats.records, 4);
    QCOMPARE(stats.pages, (QStringList { "页面2", "页面10", "页面1" }));
    QCOMPARE(stats.skipped, QStringList());
    // Three records and two sheets were there before. The fourth record existed only as a
    // hand-written file, so it is not among those cleared or forgotten.
    QCOMPARE(stats.cleared, std::make_pair(3, 2));
    QCOMPARE(stats.calc, 2);
    // Sorted first because the order in which the old ids are handed over is not part of what is
    // checked.
    std::sort(forgotten.begin(), forgotten.end());
    QCOMPARE(forgotten, (std::vector<qint64> { r1, r2, r3 }));

    const std::vector<SheetRow> sheets = fetch_sheets();
    QCOMPARE(int(sheets.size()), 3);
    QCOMPARE(sheets[0].name, QString("页面2"));
    QCOMPARE(sheets[1].name, QString("页面10"));
    QCOMPARE(sheets[2].name, QString("页面1"));

    const std::vector<RecordRow> in2 = fetch_all(sheets[0].id);
    const std::vector<RecordRow> in10 = fetch_all(sheets[1].id);
    const std::vector<RecordRow> in1 = fetch_all(sheets[2].id);
    QCOMPARE(int(in2.size()), 1);
    QCOMPARE(int(in10.size()), 2);
    QCOMPARE(int(in1.size()), 1);
    QCOMPARE(in2[0][0], Value(1)); // ids start again at 1

    // Leaves out the attachment list, since the restore builds it anew from the files in the
    // folder; it is compared separately below.
    const auto same_fields = [&](const RecordRow& now, const RecordRow& before) {
        for (int i = 0; i < FIELD_COUNT; ++i)
            if (i != ATTACHMENT)
                QVERIFY2(now[size_t(field_pos(i))] == before[size_t(field_pos(i))], COLUMNS[size_t(i)].key);
    };
    same_fields(in2[0], old_r3);
    QVERIFY(in2[0][ROW_COLOR_IDX].is_null()); // outside the palette
    const RecordRow& new_r2 = in10[0];
    const RecordRow& new_r1 = in10[1];
    same_fields(new_r2, old_r2);
    same_fields(new_r1, old_r1);
    QCOMPARE(new_r1[ROW_COLOR_IDX], Value("#ffcdd2"));
    QCOMPARE(in2[0][size_t(field_pos(column_index(std::string_view("other_fee"))))], Value("三百"));
    QCOMPARE(fetch_lines_of(new_r2[0].as_int()), normalize_lines(r2_lines));
    QCOMPARE(in1[0][2], Value("赵六"));

    const QString rel1 = dirs.at(r1);
    // The order is that of the file names, with the snapshot itself as the last entry. The folder
    // keeps its name, so the paths are the old ones.
    const AttachmentList r1_entries { { "img", rel1 + "/a.jpg" }, { "file", rel1 + "/b.pdf" }, { "file", rel1 + "/记录信息.txt" } };
    QCOMPARE(parse_attachments(new_r1[size_t(field_pos(ATTACHMENT))]), r1_entries);
    QCOMPARE(fetch_attach_dirs().at(new_r1[0].as_int()), rel1);

    QCOMPARE(int(restored_calc.size()), 1);
    QCOMPARE(restored_calc[0].first, new_r1[0].as_int());
    const CalcLines r1_calc { { 1, { "结算1-强险=100", "结算1-商业=200" } } };
    QCOMPARE(restored_calc[0].second, r1_calc);

    // Every snapshot now names its new sheet and row; the settlement lines stay.
    const QString r1_text = QString::fromUtf8(read_bytes(QDir(r1_dir).filePath("记录信息.txt")));
    QCOMPARE(parse_info_text(r1_text).row_no, Value(2));
    // No render hook is installed any more, so these lines survived because the restore carried
    // them over from the old text.
    QCOMPARE(parse_info_calc(r1_text), r1_calc);
    const InfoFields hand = parse_info_text(QString::fromUtf8(read_bytes(QDir(ledger.own()).filePath("2026-05月/手写/记录信息.txt"))));
    QCOMPARE(hand.page, Value("页面1"));
    QCOMPARE(hand.row_no, Value(1));
}

// Without a single snapshot the restore must stop before it clears anything. The record has a
// profit only and so never gets a snapshot; emptying the ledger first would lose it for good.
void TestInfoFile::restore_without_snapshots_changes_nothing()
{
    Ledger ledger;
    const qint64 rid = insert_row(fields({ { "profit", 3.0 } }), ledger.first_sheet());
    bool forgot = false;
    set_calc_hooks({}, [&](const std::vector<std::pair<qint64, CalcLines>>&, const std::vector<qint64>&) {
        forgot = true;
        return 0;
    });
    const RestoreStats stats = restore_from_info();
    QCOMPARE(stats.records, 0);
    QCOMPARE(stats.skipped, QStringList { "没找到任何 记录信息.txt" });
    QCOMPARE(stats.cleared, std::make_pair(0, 0));
    QVERIFY(stats.pages.isEmpty());
    QVERIFY(!forgot);
    QVERIFY(fetch_row(rid));
    QCOMPARE(int(fetch_sheets().size()), 1);
}

// Two encodings in one restore. The GBK file has row 2 and the UTF-8 file row 1, so the order on
// the sheet also proves that the 行数 line was understood in both.
void TestInfoFile::restore_reads_gbk_and_cut_utf8()
{
    Ledger ledger;
    const QDir own(ledger.own());
    const QByteArray gbk = to_gbk(QStringLiteral("客户-钱七\r\n备注-中文备注\r\n页面-页面3\r\n行数-2\r\n颜色-浅蓝\r\n"));
    QVERIFY(!gbk.isEmpty());
    write_bytes(own.filePath("2026-01月/钱七/记录信息.txt"), gbk);
    // Cut in the middle of the last character of the remark.
    const QByteArray utf8 = QByteArray("客户-孙八\r\n页面-页面3\r\n行数-1\r\n备注-没写完的备注");
    // Takes away the last of the three bytes of the final character. The broken character is
    // dropped and the remark ends one character earlier; the file must still be read as UTF-8 and
    // not be tried as something else.
    write_bytes(own.filePath("2026-01月/孙八/记录信息.txt"), utf8.left(utf8.size() - 1));

    const RestoreStats stats = restore_from_info();
    QCOMPARE(stats.records, 2);
    QCOMPARE(stats.skipped, QStringList());
    const std::vector<RecordRow> rows = fetch_all(fetch_sheets().front().id);
    QCOMPARE(int(rows.size()), 2);
    QCOMPARE(rows[0][2], Value("孙八"));
    QCOMPARE(rows[0][size_t(field_pos(REMARK))], Value("没写完的备"));
    QCOMPARE(rows[1][2], Value("钱七"));
    QCOMPARE(rows[1][size_t(field_pos(REMARK))], Value("中文备注"));
    QCOMPARE(rows[1][ROW_COLOR_IDX], Value("#bbdefb"));
    // The snapshot is written anew in UTF-8.
    QVERIFY(QString::fromUtf8(read_bytes(own.filePath("2026-01月/钱七/记录信息.txt"))).contains(QStringLiteral("客户-钱七\r\n")));
}

// Six places that must give no record, beside one good snapshot. Two are reported as skipped, the
// unreadable one and the blank one. The file directly in the root, the other roots and the linked
// folder are passed over without a message.
void TestInfoFile::restore_skips_bad_snapshots_and_other_roots()
{
    Ledger ledger;
    const QDir own(ledger.own());
    const QDir app(APP_DIR());
    write_bytes(own.filePath("2026-01月/好的/记录信息.txt"), "客户-好的\r\n");
    // The byte 0xff occurs in neither UTF-8 nor GBK, so no reading of the file succeeds.
    write_bytes(own.filePath("2026-01月/乱码/记录信息.txt"), QByteArray("\xff\xfe\x80\x81\xff", 5));
    // Page, row and colour say where a record stands and how it looks, not what it holds. With all
    // other fields empty they do not make a record.
    write_bytes(own.filePath("2026-01月/全空/记录信息.txt"), "日期-空\r\n客户-\r\n页面-页面1\r\n行数-3\r\n颜色-浅红\r\n");
    write_bytes(own.filePath("记录信息.txt"), "客户-在根上\r\n");
    const QByteArray foreign = "客户-别人的\r\n页面-别人\r\n";
    write_bytes(app.filePath("别人-资料/2026-01月/别人/记录信息.txt"), foreign);
    write_bytes(app.filePath("资料/2026-01月/老的/记录信息.txt"), foreign);
    QTemporaryDir outside;
    write_bytes(QDir(outside.path()).filePath("记录信息.txt"), foreign);
    QVERIFY(QFile::link(outside.path(), own.filePath("2026-01月/链接")));

    const RestoreStats stats = restore_from_info();
    QCOMPARE(stats.records, 1);
    QCOMPARE(stats.skipped, (QStringList { "2026-01月/乱码/记录信息.txt：看不懂编码，跳过了",
                                           "2026-01月/全空：这份快照每个字段都是空，没建记录" }));
    QCOMPARE(fetch_all().size(), size_t(1));
    QCOMPARE(fetch_all()[0][2], Value("好的"));
    QCOMPARE(read_bytes(app.filePath("别人-资料/2026-01月/别人/记录信息.txt")), foreign);
    QCOMPARE(read_bytes(app.filePath("资料/2026-01月/老的/记录信息.txt")), foreign);
    QCOMPARE(read_bytes(QDir(outside.path()).filePath("记录信息.txt")), foreign);
    QCOMPARE(folder_files(outside.path()), QStringList { "记录信息.txt" });
}

// A sub account's list holds sheet ids, and the restore replaces the sheets, so the old numbers
// would point at the wrong ones or at none. The list is cleared and the account is counted in
// stats.users; the master account had no list and is not counted.
void TestInfoFile::restore_lifts_sub_account_sheet_limits()
{
    Ledger ledger;
    {
        SQLite::Database db = get_conn();
        db.exec("INSERT INTO users (name, pwd, role, perms, sheets) VALUES ('主', 'x', 'master', '', '')");
        db.exec("INSERT INTO users (name, pwd, role, perms, sheets) VALUES ('小王', 'x', 'sub', '', '1,2')");
    }
    write_bytes(QDir(ledger.own()).filePath("2026-01月/甲/记录信息.txt"), "客户-甲\r\n页面-新页\r\n");
    const RestoreStats stats = restore_from_info();
    QCOMPARE(stats.records, 1);
    QCOMPARE(stats.users, 1);
    SQLite::Database db = get_conn();
    SQLite::Statement q(db, "SELECT sheets FROM users WHERE name = '小王'");
    QVERIFY(q.executeStep());
    QCOMPARE(QString::fromStdString(q.getColumn(0).getString()), QString());
}

// A pasted line break in a one-line field: stored as a space, and even a
// value that still holds one (an older ledger) never starts a line of its own.
void TestInfoFile::one_line_fields_stay_on_their_line()
{
    Ledger ledger;
    const qint64 rid = insert_row(fields({ { "customer", "孙浩\n车牌号-浙A99999" }, { "remark", "第一行\n第二行" } }),
                                  ledger.first_sheet());
    // Two kinds of break in one value: the CR LF inside becomes a single space and not two, and
    // the U+2028 at the end disappears.
    update_row(rid, "plate_no", Value("浙A\r\n12345\u2028"));
    QVERIFY(set_lines(rid, { line_of("平安\n人保", "太保", 1.0, 0.5, Value()), line_of("甲", "乙", 2.0, 1.0, Value()) }));
    const RecordRow row = *fetch_row(rid);
    QCOMPARE(row[size_t(field_pos(1))], Value("孙浩 车牌号-浙A99999"));
    // A break at the end is no trailing blank.
    QCOMPARE(row[size_t(field_pos(3))], Value("浙A 12345"));
    // The remark may span lines, so its break stays as it was typed.
    QCOMPARE(row[size_t(field_pos(12))], Value("第一行\n第二行"));
    QCOMPARE(fetch_lines_of(rid)[0][0], Value("平安 人保"));

    // A ledger written before: the breaks are still there.
    plant_attach_dir(rid, QString());
    SQLite::Database db = get_conn();
    // Written by SQL because update_row would replace the breaks. char(10) is LF and char(13) is
    // CR.
    db.exec("UPDATE records SET customer = '孙浩' || char(10) || '车牌号-浙A99999', vehicle_type = 'a' || char(13) || 'b'");
    DirNames dirs;
    sync_info_file(rid, &dirs);
    const QString text = QString::fromUtf8(read_bytes(snapshot_of(rid)));
    // The customer's text contains what looks like a plate line. If its break reached the file,
    // two lines would begin with 车牌号-, and a reader would take the wrong plate.
    QCOMPARE(text.split(QStringLiteral("\r\n")).filter(QRegularExpression(QStringLiteral("^车牌号-"))).size(), 1);
    QVERIFY(text.contains(QStringLiteral("\r\n客户-孙浩 车牌号-浙A99999\r\n")));
    QVERIFY(text.contains(QStringLiteral("\r\n车型-a b\r\n")));
    QVERIFY(text.contains(QStringLiteral("\r\n备注-第一行\n第二行\r\n")));
    const InfoFields read = parse_info_text(text);
    QCOMPARE(read.values[3], Value("浙A 12345"));
    QCOMPARE(read.values[1], Value("孙浩 车牌号-浙A99999"));

    // A snapshot edited by hand can hold a break that ends no line of the file.
    write_bytes(QDir(ledger.own()).filePath("2026-01月/手写/记录信息.txt"),
                QStringLiteral("客户-孙\u2028浩\r\n备注-甲\u2028乙\r\n").toUtf8());
    QCOMPARE(restore_from_info().records, 2);
    const auto restored = fetch_all();
    // The restore gave out new ids, so the hand-written record is found by its remark. That also
    // shows that U+2028 stays in a remark while it becomes a space in the customer.
    const auto by_hand = std::find_if(restored.begin(), restored.end(), [](const RecordRow& r) {
        return r[size_t(field_pos(REMARK))] == Value(QStringLiteral("甲\u2028乙"));
    });
    QVERIFY(by_hand != restored.end());
    QCOMPARE((*by_hand)[size_t(field_pos(1))], Value("孙 浩"));
}

// One pasted value per row and the road it takes into the ledger. A tab becomes a space wherever
// it stands, even at the ends. A line break becomes a space only inside the text and is dropped at
// either end.
void TestInfoFile::tab_is_stored_as_a_space_on_every_road_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::newRow("new record, plate") << "insert" << "plate_no" << "沪B 678\t9" << "沪B 678 9";
    QTest::newRow("new record, remark keeps its line break") << "insert" << "remark" << "甲\t乙\n丙" << "甲 乙\n丙";
    QTest::newRow("edit, plate") << "update" << "plate_no" << "沪B 678\t9" << "沪B 678 9";
    QTest::newRow("edit, vehicle, tabs at both ends") << "update" << "vehicle_type" << "\t轿车\t" << " 轿车 ";
    QTest::newRow("order line, channel") << "lines" << "channel" << "平安\t渠道" << "平安 渠道";
    QTest::newRow("restore, plate") << "restore" << "plate_no" << "沪B 678\t9" << "沪B 678 9";
    // A break at the end was stored as a trailing blank, which no snapshot holds.
    QTest::newRow("new record, customer ending in a line break") << "insert" << "customer" << "张三\n" << "张三";
    QTest::newRow("edit, customer ending in a windows break") << "update" << "customer" << "张三\r\n" << "张三";
    QTest::newRow("edit, owner starting with a break") << "update" << "car_owner" << "\n李四 五" << "李四 五";
    QTest::newRow("edit, break inside stays a space") << "update" << "car_owner" << "李\n四" << "李 四";
}

// A pasted tab was stored as it was: the folder was named "沪B 678_9" and the
// snapshot line, like a copied row, held the tab.
void TestInfoFile::tab_is_stored_as_a_space_on_every_road()
{
    QFETCH(QString, road);
    QFETCH(QString, key);
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    Ledger ledger;
    const int col = column_index(key);
    std::vector<Value> values = fields({ { "customer", "孙浩" } });
    qint64 rid = 0;
    if (road == u"insert") {
        values[size_t(col)] = typed;
        rid = insert_row_synced(values, ledger.first_sheet()).id;
    } else if (road == u"update") {
        rid = insert_row_synced(values, ledger.first_sheet()).id;
        update_row_synced(rid, key, Value(typed));
        rename_record_folder(rid, nullptr); // what an edit of a folder field goes on to
    } else if (road == u"lines") {
        rid = insert_row_synced(values, ledger.first_sheet()).id;
        // Storing order lines also fills the record's own channel field, so the check shared by
        // all roads further down works here although the record itself was never given a channel.
        QVERIFY(set_lines_synced(rid, { line_of("", "太保", 1.0, 0.5, Value()), line_of("", "人保", 2.0, 1.0, Value()) }));
        std::vector<OrderLine> lines = fetch_lines_of(rid);
        lines[0][0] = typed;
        QVERIFY(set_lines_synced(rid, lines));
        QCOMPARE(fetch_lines_of(rid)[0][0], Value(kept));
    } else {
        // The label is taken from the column table, so the line is built for whichever field the
        // row names.
        write_bytes(QDir(ledger.own()).filePath("2026-01月/手写/记录信息.txt"),
                    (QStringLiteral("客户-孙浩\r\n") + QString::fromUtf8(COLUMNS[size_t(col)].label) + u'-' + typed
                     + QStringLiteral("\r\n"))
                        .toUtf8());
        QCOMPARE(restore_from_info().records, 1);
        rid = fetch_all().front()[ROW_ID_IDX].as_int();
    }
    QCOMPARE((*fetch_row(rid))[size_t(field_pos(col))], Value(kept));
    if (road != u"restore") {
        QVERIFY(!read_bytes(snapshot_of(rid)).contains('\t'));
        // The plate is part of the folder name, so the name has to show the space too. For the
        // edit this depends on the rename_record_folder call above.
        if (key == u"plate_no")
            QVERIFY2(fetch_attach_dirs().at(rid).endsWith(QStringLiteral("沪B 678 9")), qPrintable(fetch_attach_dirs().at(rid)));
    }

    // A tab an older ledger holds stays until the field is written again.
    const qint64 old = insert_row(fields({ { "customer", "旧" } }), ledger.first_sheet());
    {
        // Stored by SQL, since the normal roads would clean the value.
        SQLite::Database db = get_conn();
        SQLite::Statement st(db, "UPDATE records SET plate_no = 'A' || char(9) || 'B' WHERE id = ?");
        st.bind(1, int64_t(old));
        st.exec();
    }
    sync_all_info();
    const QString folder = fetch_attach_dirs().at(old);
    // A second pass, to show that the folder name found after the first one is stable: the stored
    // tab must not make the folder move on each start. The field itself is left as it is.
    sync_all_info();
    QCOMPARE((*fetch_row(old))[size_t(field_pos(column_index(std::string_view("plate_no"))))], Value("A\tB"));
    QCOMPARE(fetch_attach_dirs().at(old), folder);
}

// ｜ separates the fields of a 明细 line, so a value containing it is ambiguous in some places only.
// The last column is true where the value can be written as it is, and false where the separator
// has to be doubled.
void TestInfoFile::separator_inside_a_line_value_survives_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("insurer");
    QTest::addColumn<bool>("same_bytes"); // written exactly as before
    QTest::newRow("inside") << "平安" << "太平洋｜财险" << true;
    QTest::newRow("several") << "a｜b｜c" << "｜x" << true;
    QTest::newRow("at the end") << "平安｜" << "人保" << false;
    QTest::newRow("doubled") << "a｜｜b" << "c" << false;
    QTest::newRow("only one") << "｜" << "｜" << false;
    // Here the values contain a separator followed by a field label and =, exactly the form in
    // which the next field starts. Undoubled, the channel would be cut to its first character and
    // the insurer would change.
    QTest::newRow("before a label") << "甲｜保险公司=乙" << "丙 ｜ 公司结算 = 1" << false;
}

// A line field's own "｜" comes back from a snapshot whole; only where it would
// read as a separator is it written doubled.
void TestInfoFile::separator_inside_a_line_value_survives()
{
    QFETCH(QString, channel);
    QFETCH(QString, insurer);
    QFETCH(bool, same_bytes);
    const std::vector<OrderLine> lines { line_of("", "", 100.0, 80.0, Value()), line_of("", "", 50.0, 30.0, 5.0) };
    std::vector<OrderLine> with = lines;
    with[0][0] = channel;
    with[0][1] = insurer;
    // The insurer is used in the second line as well, so a misread separator in one line cannot be
    // hidden by the other. The amounts behind it show that the following fields were found.
    with[1][1] = insurer;
    const QString text = info_text(fields({ { "customer", "李" } }), Value("页面1"), Value(1), Value(), with, {});
    const std::vector<OrderLine> read = parse_info_lines(text);
    QCOMPARE(int(read.size()), 2);
    QCOMPARE(read[0][0], Value(channel));
    QCOMPARE(read[0][1], Value(insurer));
    QCOMPARE(read[0][2], Value(100.0));
    QCOMPARE(read[1][1], Value(insurer));
    QCOMPARE(read[1][4], Value(5.0));
    // The beginning of the line as it looks without any doubling. Finding it in the text means
    // that the value was written unchanged, which must agree with the table.
    const QString plain = QStringLiteral("明细1-渠道=%1｜保险公司=%2｜公司结算=100.00").arg(channel, insurer);
    QCOMPARE(text.contains(plain), same_bytes);
}

// Line amounts of 1e308 are beyond what the ledger holds: that one snapshot
// cannot be stored. The others are, and the ledger is never left empty.
void TestInfoFile::restore_skips_an_item_it_cannot_store_and_keeps_the_rest()
{
    Ledger ledger;
    const QDir own(ledger.own());
    write_bytes(own.filePath("2026-01月/甲/记录信息.txt"), "客户-甲\r\n公司结算-300\r\n客户结算-200\r\n页面-页面1\r\n行数-1\r\n");
    // Two amounts of 1e308 add up to more than a double can hold, about 1.8e308, so the sum is
    // infinite although each amount alone is a valid number.
    write_bytes(own.filePath("2026-01月/溢出/记录信息.txt"),
                "客户-溢出\r\n页面-页面1\r\n行数-2\r\n"
                "明细1-渠道=a｜保险公司=b｜公司结算=1e308｜客户结算=0｜其他费用=空\r\n"
                "明细2-渠道=a｜保险公司=b｜公司结算=1e308｜客户结算=0｜其他费用=空\r\n");
    write_bytes(own.filePath("2026-01月/丙/记录信息.txt"), "客户-丙\r\n页面-第二页\r\n行数-1\r\n");
    // The same, but on a sheet no other snapshot names. It shows whether a sheet is left behind
    // for a record that was not stored.
    write_bytes(own.filePath("2026-01月/只在坏页/记录信息.txt"),
                "客户-丁\r\n页面-坏页\r\n行数-1\r\n"
                "明细1-渠道=a｜保险公司=b｜公司结算=1e308｜客户结算=0｜其他费用=空\r\n"
                "明细2-渠道=a｜保险公司=b｜公司结算=1e308｜客户结算=0｜其他费用=空\r\n");

    const RestoreStats stats = restore_from_info();
    QCOMPARE(stats.records, 2);
    QCOMPARE(stats.pages, (QStringList { "第二页", "页面1" }));
    QCOMPARE(stats.skipped.size(), 2);
    // Only the beginning is compared, because the reason in the brackets is the text of the error.
    QVERIFY2(stats.skipped[0].startsWith(QStringLiteral("2026-01月/只在坏页：这份快照存不进账本（")), qPrintable(stats.skipped[0]));
    QVERIFY2(stats.skipped[1].startsWith(QStringLiteral("2026-01月/溢出：这份快照存不进账本（")), qPrintable(stats.skipped[1]));
    QStringList customers;
    for (const RecordRow& row : fetch_all())
        customers << row[2].to_text();
    QCOMPARE(customers, (QStringList { "丙", "甲" }));
    QStringList sheets;
    for (const SheetRow& sheet : fetch_sheets())
        sheets << sheet.name;
    QCOMPARE(sheets, (QStringList { "第二页", "页面1" })); // no sheet for the skipped one alone
    // The snapshots rewritten after a skipped one still describe their own records.
    const size_t customer = size_t(column_index(std::string_view("customer")));
    for (const auto& [folder, name, page] : { std::tuple("丙", "丙", "第二页"), std::tuple("甲", "甲", "页面1") }) {
        const InfoFields written = parse_info_text(
            QString::fromUtf8(read_bytes(own.filePath(QStringLiteral("2026-01月/%1/记录信息.txt").arg(QString::fromUtf8(folder))))));
        QCOMPARE(written.values[customer], Value(name));
        QCOMPARE(written.page, Value(page));
        // The skipped snapshot had row 2 of its sheet, so the record before it keeps row 1, and
        // its file must not have received the neighbour's text.
        QCOMPARE(written.row_no, Value(1));
    }
}

// What SQLite converts on the way in, and a ledger whose columns an older
// program typed otherwise, show in the restored snapshots as they do in the
// stored rows: a later pass over the ledger finds nothing to rewrite.
void TestInfoFile::restore_writes_the_snapshots_its_stored_rows_give_data()
{
    // The fields are raw snapshot lines, planted as they are. The two flags change the table they
    // are stored into.
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<bool>("older_types");
    QTest::addColumn<bool>("trigger");
    // Values at the border between text and number. 9007199254740993 is 2 to the power of 53 plus
    // 1, which a double cannot represent, and 12345678901234567890 is too large for a signed
    // 64-bit integer, so both may change on their way through the ledger.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        { "money as numbers", "公司结算-300\r\n客户结算-200.5\r\n其他费用-0.1\r\n" },
        { "money as text", "公司结算-待定\r\n客户结算-1e3\r\n其他费用-0x10\r\n" },
        { "money SQLite reads as a number", "公司结算-+5\r\n客户结算-.5\r\n其他费用-1e400\r\n" },
        { "money almost a number", "公司结算-1.\r\n客户结算-5e\r\n其他费用--.5e1\r\n" },
        { "negative zeros", "公司结算--0\r\n客户结算--0.00\r\n利润--0.0\r\n" },
        { "numbers in text fields", "日期-2026\r\n车牌号-1.50\r\n备注-  -0\r\n" },
        { "large money", "公司结算-12345678901234567890\r\n客户结算-9007199254740993\r\n" },
    };
    for (const auto& [name, fields] : cases) {
        QTest::newRow(name) << fields << false << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, older types").arg(QString::fromUtf8(name)))) << fields << true
                                                                                                  << false;
    }
    QTest::newRow("a trigger of an older program") << QByteArray("公司结算-300\r\n") << false << true;
}

void TestInfoFile::restore_writes_the_snapshots_its_stored_rows_give()
{
    QFETCH(QByteArray, fields);
    QFETCH(bool, older_types);
    QFETCH(bool, trigger);
    Ledger ledger;
    // The trigger alters the remark as soon as a row is inserted. A snapshot written from the
    // values just read would miss it; one written from the stored row has it.
    if (trigger) {
        SQLite::Database db(db_file().toStdString(), SQLite::OPEN_READWRITE);
        db.exec("CREATE TRIGGER mark AFTER INSERT ON records BEGIN "
                "UPDATE records SET remark = 'marked' WHERE id = new.id; END");
    }
    if (older_types) {
        // The same columns, the money ones TEXT and the others untyped.
        SQLite::Database db(db_file().toStdString(), SQLite::OPEN_READWRITE);
        // Collects the existing column names so that the new table has the same ones in the same
        // order. Without a type, SQLite keeps a value as it was given; with TEXT it turns numbers
        // into text. Both differ from what the usual table does.
        std::string columns;
        SQLite::Statement info(db, "SELECT name FROM pragma_table_info('records') WHERE name <> 'id'");
        while (info.executeStep()) {
            const std::string name = info.getColumn(0).getString();
            const int at = column_index(std::string_view(name));
            columns += ", " + name + (is_money_column(at) ? " TEXT" : "");
        }
        db.exec("DROP TABLE records");
        db.exec("CREATE TABLE records (id INTEGER PRIMARY KEY AUTOINCREMENT" + columns + ")");
    }
    const QDir own(ledger.own());
    const QString path = own.filePath("2026-01月/甲/记录信息.txt");
    // Row 7 is deliberately wrong for a single record. Row 1 in the file afterwards proves that
    // the restore wrote it anew, so the comparison below is not made with the planted text.
    write_bytes(path, "客户-甲\r\n页面-页面1\r\n行数-7\r\n" + fields);

    QCOMPARE(restore_from_info().records, 1);
    const QByteArray restored = read_bytes(path);
    QCOMPARE(parse_info_text(QString::fromUtf8(restored)).row_no, Value(1)); // rewritten by the restore
    // The pass writes what the stored rows give. Equal text before and after means that the
    // restore had written the same.
    sync_all_info();
    QCOMPARE(QString::fromUtf8(read_bytes(path)), QString::fromUtf8(restored));
}

// Only a snapshot exactly two levels down, month and then record, makes a record. The others are
// too high, too deep or inside another record's folder, and each is reported with its own reason,
// in the order of the paths.
void TestInfoFile::restore_skips_snapshots_of_no_record_of_their_own()
{
    Ledger ledger;
    const QDir own(ledger.own());
    write_bytes(own.filePath("2026-01月/记录信息.txt"), "客户-月份里\r\n");
    write_bytes(own.filePath("2026-01月/甲/记录信息.txt"), "客户-甲\r\n");
    write_bytes(own.filePath("2026-01月/甲/旧的拷贝/记录信息.txt"), "客户-甲的拷贝\r\n");
    write_bytes(own.filePath("17/记录信息.txt"), "客户-最老的\r\n");
    write_bytes(own.filePath("2026-02月/乙/更深/记录信息.txt"), "客户-更深\r\n");

    const RestoreStats stats = restore_from_info();
    QCOMPARE(stats.records, 1);
    QCOMPARE(fetch_all()[0][2], Value("甲"));
    QCOMPARE(stats.skipped,
             (QStringList { "17/记录信息.txt：不在「月份/记录」这一层的记录文件夹里，跳过了",
                            "2026-01月/甲/旧的拷贝/记录信息.txt：在另一份快照（2026-01月/甲/记录信息.txt）的文件夹里面，跳过了",
                            "2026-01月/记录信息.txt：在月份文件夹里，不是哪一条记录的，跳过了",
                            "2026-02月/乙/更深/记录信息.txt：不在「月份/记录」这一层的记录文件夹里，跳过了" }));
    QCOMPARE(fetch_attach_dirs().begin()->second, QStringLiteral("2026-01月/甲"));
}

// What a restored attachment list takes from a folder: its own files, hidden ones included, and a
// link whose target lies within the root. A file in a subfolder, a link leading out and a link to
// a folder are left out.
void TestInfoFile::restore_lists_a_folders_files_and_links_that_stay_inside()
{
    Ledger ledger;
    const QDir own(ledger.own());
    write_bytes(own.filePath("2026-01月/甲/记录信息.txt"), "客户-甲\r\n");
    write_bytes(own.filePath("2026-01月/甲/保单.pdf"), "pdf");
    write_bytes(own.filePath("2026-01月/甲/.藏.jpg"), "jpg");
    write_bytes(own.filePath("2026-01月/甲/子/图.jpg"), "jpg");
    write_bytes(own.filePath("2026-01月/乙/记录信息.txt"), "客户-乙\r\n");
    write_bytes(own.filePath("2026-01月/乙/图.jpg"), "jpg");
    QTemporaryDir outside;
    write_bytes(QDir(outside.path()).filePath("外.jpg"), "jpg");
    // Points to another record's folder, which is still inside the own root, so the link is listed
    // under its own path and not under its target's.
    QVERIFY(QFile::link(own.filePath("2026-01月/乙/图.jpg"), own.filePath("2026-01月/甲/内链.jpg")));
    QVERIFY(QFile::link(QDir(outside.path()).filePath("外.jpg"), own.filePath("2026-01月/甲/外链.jpg")));
    QVERIFY(QFile::link(outside.path(), own.filePath("2026-01月/甲/目录链.jpg")));
    // A hidden folder is walked too; its snapshot is no record's.
    write_bytes(own.filePath("2026-01月/.旧/丙/记录信息.txt"), "客户-丙\r\n");

    const RestoreStats stats = restore_from_info();
    QCOMPARE(stats.records, 2);
    QCOMPARE(stats.skipped,
             QStringList { "2026-01月/.旧/丙/记录信息.txt：不在「月份/记录」这一层的记录文件夹里，跳过了" });
    const auto rows = fetch_all();
    const auto first = std::find_if(rows.begin(), rows.end(), [](const RecordRow& r) { return r[2] == Value("甲"); });
    QVERIFY(first != rows.end());
    QStringList listed;
    for (const AttachmentEntry& entry : parse_attachments((*first)[field_pos(COL_ATTACHMENT)]))
        listed << entry.value;
    QCOMPARE(listed, (QStringList { "2026-01月/甲/.藏.jpg", "2026-01月/甲/保单.pdf", "2026-01月/甲/内链.jpg",
                                    "2026-01月/甲/记录信息.txt" }));
}

// Enough folders for the walk and the reading to be shared out among threads:
// each record gets its own fields, files and row, in the order of the sheets.
void TestInfoFile::restore_of_many_folders_keeps_each_records_own()
{
    constexpr int FOLDERS = 300;
    Ledger ledger;
    const QDir own(ledger.own());
    for (int i = 0; i < FOLDERS; ++i) {
        // Month, sheet and row are all derived from i in different ways, so neighbouring numbers
        // land in different folders and sheets. The row number falls as i rises: customer 298 gets
        // row 2, customer 0 gets row 300.
        const QString dir = QStringLiteral("2026-%1月/客户%2").arg(i % 3 + 1, 2, 10, QLatin1Char('0')).arg(i);
        write_bytes(own.filePath(dir + "/记录信息.txt"),
                    QStringLiteral("客户-客户%1\r\n页面-页面%2\r\n行数-%3\r\n").arg(i).arg(i % 2 + 1).arg(FOLDERS - i).toUtf8());
        // Every fifth folder holds a photo, so an attachment list given to the wrong record would
        // be noticed.
        if (i % 5 == 0)
            write_bytes(own.filePath(dir + "/照片.jpg"), "jpg");
    }

    const RestoreStats stats = restore_from_info();
    QCOMPARE(stats.records, FOLDERS);
    QCOMPARE(stats.skipped, QStringList());
    QCOMPARE(stats.pages, (QStringList { "页面1", "页面2" }));
    const auto rows = fetch_all();
    QCOMPARE(int(rows.size()), FOLDERS);
    // 页面1 holds the even ones, by row number: the largest first; then 页面2 the odd ones.
    int expected = FOLDERS - 2;
    for (const RecordRow& row : rows) {
        QCOMPARE(row[2], Value(QStringLiteral("客户%1").arg(expected)));
        const QString dir = QStringLiteral("2026-%1月/客户%2").arg(expected % 3 + 1, 2, 10, QLatin1Char('0')).arg(expected);
        QStringList listed;
        for (const AttachmentEntry& entry : parse_attachments(row[field_pos(COL_ATTACHMENT)]))
            listed << entry.value;
        QStringList wanted;
        if (expected % 5 == 0)
            wanted << dir + "/照片.jpg";
        wanted << dir + "/记录信息.txt";
        QCOMPARE(listed, wanted);
        // Walks 298, 296 and so on down to 0. The next step gives -2, which marks the end of the
        // first sheet, and the count goes on with 299 down to 1.
        expected -= 2;
        if (expected == -2)
            expected = FOLDERS - 1;
    }
}

// When a record leaves a folder, the snapshot has to go, or a later restore would bring the record
// back. The user's own files in the folder stay.
void TestInfoFile::folder_left_behind_loses_only_its_snapshot()
{
    Ledger ledger;
    const qint64 kept = insert_row(fields({ { "customer", "留着" } }), ledger.first_sheet());
    const qint64 gone = insert_row(fields({ { "customer", "走了" } }), ledger.first_sheet());
    sync_sheet_info(ledger.first_sheet());
    DirNames dirs = fetch_attach_dirs();
    const QString gone_rel = dirs.at(gone);
    write_bytes(locate(gone_rel) + "/保单.pdf", "pdf");
    // Taken over by the record that stays: left alone.
    DirNames taken = dirs;
    // Only this copy of the map says that the other record has moved into the folder. Removing the
    // snapshot would then hit a record that stays, so the call must refuse and leave the file.
    taken[kept] = gone_rel;
    QVERIFY(!remove_info_file(gone, taken));
    QVERIFY(QFileInfo::exists(locate(gone_rel) + "/记录信息.txt"));
    QVERIFY(remove_info_file(gone, dirs));
    QVERIFY(QFileInfo::exists(snapshot_of(kept)));
    delete_row(gone);
    QVERIFY(!QFileInfo::exists(locate(gone_rel) + "/记录信息.txt"));
    QCOMPARE(read_bytes(locate(gone_rel) + "/保单.pdf"), QByteArray("pdf"));
    // The folder with the pdf still exists but has no snapshot, so the deleted record does not
    // return.
    QCOMPARE(restore_from_info().records, 1);
}

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestInfoFile)
// Enough records for the unchanged-check to be shared out among threads:
// the few changed behind the program's back are found, written in place,
// and no other snapshot is touched.
void TestInfoFile::refresh_rewrites_only_the_records_that_changed()
{
    Ledger ledger;
    std::vector<qint64> ids;
    for (int i = 0; i < 700; ++i)
        ids.push_back(insert_row(fields({ { "customer", QStringLiteral("客户%1").arg(i) } }), ledger.first_sheet()));
    sync_all_info();
    // Gives -1 for a file that cannot be found instead of failing, so a vanished snapshot shows up
    // as a difference in the comparison.
    const auto inode = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_ino) : qint64(-1);
    };
    std::vector<QString> paths;
    std::vector<qint64> before;
    for (const qint64 id : ids) {
        paths.push_back(snapshot_of(id));
        before.push_back(inode(paths.back()));
    }
    // One record near the start, one in the middle and the very last, each changed in another way:
    // wrong bytes in the file, no file, and a new value in the ledger without a sync.
    const std::set<size_t> changed { 5, 333, 699 };
    write_bytes(paths[5], "客户-别人\r\n");
    QFile::remove(paths[333]);
    update_row(ids[699], "customer", Value(QStringLiteral("改过的客户")));

    sync_all_info();
    // A rewrite replaces the file and so changes its inode. Equal inodes therefore show that the
    // other 697 snapshots were not written, even with the same bytes.
    for (size_t i = 0; i < ids.size(); ++i)
        if (!changed.count(i))
            QCOMPARE(inode(paths[i]), before[i]);
    QVERIFY(read_bytes(paths[5]).contains("客户-客户5\r\n"));
    QVERIFY(read_bytes(paths[333]).contains("客户-客户333\r\n"));
    QVERIFY(read_bytes(paths[699]).contains("客户-改过的客户\r\n"));
}

#include "test_info_file.moc"
