/*
 * Tests LocalStore against a real ledger and real folders on disk, covering which snapshot files
 * an operation rewrites, what it returns about attachments, and where files may be read, renamed
 * or removed. A test builds a Ledger or the larger Sheets fixture, calls the store, then checks
 * the database through the free storage functions and the disk directly. Many calls take a map
 * from record id to folder name, which the caller read earlier and the store may bring up to date.
 * Changes made through the free functions leave that map as it was, and several tests rely on it
 * being stale.
 */
#include "storage/store.h"

#include "support_ledger.h"

#include <QtTest>

#include <functional>

using namespace storage;
using namespace test_support;

namespace {

// A column index, not a position in a fetched row; field_pos has to convert it before it is used
// to index the row.
const int ATTACHMENT = column_index(std::string_view("attachment"));

// Compared in full with the reason given to the user, so a change of wording in the store has to
// be made here too.
const QString NOT_HERE = QStringLiteral("这个资料不在本机资料夹里，改不了名");
const QString SNAPSHOT_NAME = QStringLiteral("「记录信息.txt」是程序自动生成的记录快照，名字不能改");

// Two sheets of records with snapshots, plus an empty sheet.
struct Sheets {
    // Declared first, so the ledger is in place before the other members and outlives them.
    Ledger ledger;
    qint64 a = 0;
    qint64 b = 0;
    qint64 c = 0;
    std::map<QString, qint64> ids;
    DirNames dirs;

    Sheets()
    {
        // The ledger already comes with one sheet. It is renamed, not added to, which keeps the
        // total at three.
        a = ledger.first_sheet();
        rename_sheet(a, "甲页");
        b = create_sheet("乙页");
        c = create_sheet("空页");
        for (const char* name : { "a1", "a2", "a3" })
            ids[name] = insert_row(fields({ { "customer", name } }), a);
        for (const char* name : { "b1", "b2" })
            ids[name] = insert_row(fields({ { "customer", name } }), b);
        // Inserting through the free function makes no folder. This call makes folders and
        // snapshots for all five records, so the map can be read only after it.
        sync_all_info();
        dirs = fetch_attach_dirs();
    }

    // Gives the form in which attachments are stored: relative to the root, with a forward slash.
    // An unknown record name throws.
    QString rel_in(const QString& name, const QString& file) const { return dirs.at(ids.at(name)) + "/" + file; }
};

} // namespace

class TestStore : public QObject {
    Q_OBJECT

private slots:
    void snapshots_rewritten_by_each_operation_data();
    void snapshots_rewritten_by_each_operation();
    void insert_of_blank_record_makes_no_folder();
    void update_reports_new_attachment_value_once();
    void fetch_records_gives_four_parts();
    void rename_record_dir_reports_the_move();
    void folder_made_behind_the_map_is_followed();
    void sheet_map_never_hands_out_another_sheets_folder_data();
    void sheet_map_never_hands_out_another_sheets_folder();
    void delete_sheet_with_records_is_refused();
    void folder_that_is_no_record_folder_is_a_store_error();
    void root_follows_current_account_unless_given();
    void remove_file_data();
    void remove_file();
    void rename_file_data();
    void rename_file();
    void uploads_and_notes_land_in_record_folder();
    void prefetch_lists_missing_and_unsafe_values();
};

// The first word of op picks the operation and a second word its variant, such as nomap for a call
// without the folder map. The rewritten names are listed in name order, with "new" for a record
// the operation itself adds.
void TestStore::snapshots_rewritten_by_each_operation_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("rewritten");
    const QStringList none;
    const QStringList sheet_a { "a1", "a2", "a3" };
    const QStringList sheet_b { "b1", "b2" };
    QTest::newRow("fetch_sheets") << "fetch_sheets" << none;
    QTest::newRow("create_sheet") << "create_sheet" << none;
    // A snapshot names its sheet, so a new sheet name makes those of all its records out of date,
    // but not those of other sheets.
    QTest::newRow("rename_sheet") << "rename_sheet" << sheet_a;
    QTest::newRow("delete_sheet") << "delete_sheet" << none;
    QTest::newRow("reorder_sheets") << "reorder_sheets" << none;
    QTest::newRow("fetch_records") << "fetch_records" << none;
    QTest::newRow("search_records") << "search_records" << none;
    QTest::newRow("insert_row") << "insert_row" << QStringList { "new" };
    QTest::newRow("insert_row without a map") << "insert_row nomap" << QStringList { "new" };
    QTest::newRow("update_row") << "update_row" << QStringList { "a2" };
    QTest::newRow("update_row without a map") << "update_row nomap" << QStringList { "a2" };
    QTest::newRow("update_row of attachment") << "update_row attachment" << none;
    // A folder moves with a snapshot that names its record.
    QTest::newRow("rename_record_dir") << "rename_record_dir" << QStringList { "a2" };
    QTest::newRow("update_profit") << "update_profit" << QStringList { "a2" };
    QTest::newRow("set_lines") << "set_lines" << QStringList { "a2" };
    QTest::newRow("set_lines with no valid line") << "set_lines none" << none;
    QTest::newRow("delete_row") << "delete_row" << none;
    QTest::newRow("sync_sheet_info") << "sync_sheet_info" << sheet_b;
    // A snapshot also holds the row number, so a new order concerns the whole sheet and not just
    // the rows that were dragged.
    QTest::newRow("reorder_rows") << "reorder_rows" << sheet_a;
    QTest::newRow("reorder_rows of nothing") << "reorder_rows empty" << none;
    QTest::newRow("set_row_colors") << "set_row_colors" << QStringList { "a1", "b1" };
    QTest::newRow("set_row_colors without a map") << "set_row_colors nomap" << QStringList { "a1", "b1" };
    QTest::newRow("set_row_colors of nothing") << "set_row_colors empty" << none;
    QTest::newRow("set_cell_colors") << "set_cell_colors" << none;
    // The record leaves one sheet and joins the other, which can shift row numbers in both. With
    // no ids there is no sheet of origin, and the target alone is rewritten.
    QTest::newRow("move_to_sheet") << "move_to_sheet" << (sheet_a + sheet_b);
    QTest::newRow("move_to_sheet of nothing") << "move_to_sheet empty" << sheet_b;
    QTest::newRow("set_attach_dir") << "set_attach_dir" << none;
    QTest::newRow("file operations") << "files" << none;
}

void TestStore::snapshots_rewritten_by_each_operation()
{
    QFETCH(QString, op);
    QFETCH(QStringList, rewritten);
    Sheets s;
    LocalStore store;
    // Spoil every snapshot: whatever the operation rewrites gets its true text back.
    const QByteArray spoiled = "spoiled";
    for (const auto& [name, rid] : s.ids)
        write_bytes(snapshot_of(rid), spoiled);
    const qint64 a1 = s.ids.at("a1");
    const qint64 a2 = s.ids.at("a2");
    const qint64 a3 = s.ids.at("a3");
    const qint64 b1 = s.ids.at("b1");
    // Kept apart from the fixture's ids, since the new record had no snapshot to spoil and is
    // judged by a different test below.
    std::optional<qint64> added;

    if (op == "fetch_sheets") {
        QCOMPARE(int(store.fetch_sheets().size()), 3);
    } else if (op == "create_sheet") {
        store.create_sheet("新页");
    } else if (op == "rename_sheet") {
        store.rename_sheet(s.a, "改名页");
    } else if (op == "delete_sheet") {
        store.delete_sheet(s.c);
    } else if (op == "reorder_sheets") {
        store.reorder_sheets({ s.b, s.a, s.c });
    } else if (op == "fetch_records") {
        QCOMPARE(int(store.fetch_records(s.a).rows.size()), 3);
    } else if (op == "search_records") {
        QCOMPARE(int(store.search_records("a1").size()), 1);
    } else if (op.startsWith("insert_row")) {
        const InsertResult r = store.insert_row(fields({ { "customer", "新" } }), s.a, op.endsWith("nomap") ? nullptr : &s.dirs);
        added = r.id;
        QVERIFY(!r.attachment.is_null());
    } else if (op == "update_row" || op == "update_row nomap") {
        store.update_row(a2, "remark", Value("改了"), op.endsWith("nomap") ? nullptr : &s.dirs);
    } else if (op == "update_row attachment") {
        QVERIFY(store.update_row(a2, "attachment", Value(), &s.dirs).is_null());
    } else if (op == "rename_record_dir") {
        // Changes the name through the free function, which leaves the spoiled snapshot alone. The
        // rewrite seen later is therefore the work of rename_record_dir, which would report no
        // move without a changed name.
        update_row(a2, "customer", Value("改名"));
        QVERIFY(store.rename_record_dir(a2, &s.dirs).moved);
    } else if (op == "update_profit") {
        // The profit is the second amount less the first: 3.5 - 1.0 = 2.5.
        QCOMPARE(store.update_profit(a2, 1.0, 3.5, Value(), &s.dirs), Value(2.5));
    } else if (op == "set_lines") {
        QVERIFY(store.set_lines(a2, { line("甲", 3.0, 1.0), line("乙", 2.0, 1.0) }, &s.dirs));
    } else if (op == "set_lines none") {
        QVERIFY(!store.set_lines(a2, {}, &s.dirs));
    } else if (op == "delete_row") {
        store.delete_row(a2);
        QVERIFY(!fetch_row(a2));
    } else if (op == "sync_sheet_info") {
        store.sync_sheet_info(s.b);
    } else if (op == "reorder_rows") {
        store.reorder_rows({ a3, a1, a2 });
    } else if (op == "reorder_rows empty") {
        store.reorder_rows({});
    } else if (op.startsWith("set_row_colors")) {
        // The two records lie on different sheets, so the expected a1 and b1 also show that their
        // neighbours are not rewritten.
        const std::vector<qint64> ids = op.endsWith("empty") ? std::vector<qint64>() : std::vector<qint64> { a1, b1 };
        store.set_row_colors(ids, QStringLiteral("#ffcdd2"), op.endsWith("nomap") ? nullptr : &s.dirs);
    } else if (op == "set_cell_colors") {
        QCOMPARE(int(store.set_cell_colors({ { a1, "customer" } }, QStringLiteral("#ffcdd2")).size()), 1);
    } else if (op == "move_to_sheet") {
        QCOMPARE(store.move_to_sheet({ a1 }, s.b), 1);
    } else if (op == "move_to_sheet empty") {
        QCOMPARE(store.move_to_sheet({}, s.b), 0);
    } else if (op == "set_attach_dir") {
        // Assigns the folder the record already has, so the snapshot's path stays put and a
        // rewrite would be noticed.
        store.set_attach_dir(a1, s.dirs.at(a1));
    } else if (op == "files") {
        // Takes one record through the file calls in a chain: the path returned by write_note is
        // the one renamed, and the uploaded picture is the one removed. The snapshot lies in the
        // same folder and must come through untouched.
        QTemporaryDir src;
        write_bytes(QDir(src.path()).filePath("照片.jpg"), "jpg");
        QCOMPARE(int(store.upload_files(a1, { QDir(src.path()).filePath("照片.jpg") }).size()), 1);
        const std::optional<QString> note = store.write_note(a1, "便条");
        QVERIFY(note);
        QVERIFY(store.rename_file(*note, "新便条").path);
        QVERIFY(store.remove_file(s.rel_in("a1", "照片.jpg")));
        QVERIFY(!store.local_path(s.dirs.at(a1)).isEmpty());
        QVERIFY(store.prefetch({ { "file", s.rel_in("a1", "记录信息.txt") } }).isEmpty());
    } else {
        QFAIL(qPrintable("unknown operation " + op));
    }

    QStringList got;
    // The map runs in name order, which is why the expected lists do too. A deleted record may
    // give an empty path or one without a file, and both count as not rewritten.
    for (const auto& [name, rid] : s.ids) {
        const QString path = snapshot_of(rid);
        if (!path.isEmpty() && QFileInfo::exists(path) && read_bytes(path) != spoiled)
            got << name;
    }
    // Nothing was spoiled for this record, so the mere existence of its snapshot shows that the
    // insert wrote it.
    if (added && QFileInfo::exists(snapshot_of(*added)))
        got << "new";
    QCOMPARE(got, rewritten);

    // What was rewritten is the true snapshot of the record as it is now.
    for (const auto& [name, rid] : s.ids) {
        if (!got.contains(name))
            continue;
        // The place is read after the operation, so a moved record must name its new sheet and row
        // number. A snapshot with fresh but outdated text would fail here.
        const InfoFields f = parse_info_text(QString::fromUtf8(read_bytes(snapshot_of(rid))));
        const RowPlace place = fetch_row_place(rid);
        QCOMPARE(f.page, Value(place.sheet));
        QCOMPARE(f.row_no, Value(place.row_no));
    }
}

void TestStore::insert_of_blank_record_makes_no_folder()
{
    Ledger ledger;
    LocalStore store;
    DirNames dirs;
    // All values are null. The record still gets an id, but the map, the attachment list and the
    // disk stay empty.
    const InsertResult blank = store.insert_row(std::vector<Value>(FIELD_COUNT), ledger.first_sheet(), &dirs);
    QVERIFY(blank.id > 0);
    QVERIFY(blank.attachment.is_null());
    QVERIFY(dirs.empty());
    QCOMPARE(QDir(ledger.own()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());

    // One filled field is enough for a folder. The insert adds it to the caller's map and returns
    // an attachment list with the snapshot as its single entry.
    const InsertResult filled = store.insert_row(fields({ { "plate_no", "鲁B12345" } }), ledger.first_sheet(), &dirs);
    QVERIFY(dirs.count(filled.id));
    const AttachmentList expected { { "file", dirs.at(filled.id) + "/记录信息.txt" } };
    QCOMPARE(parse_attachments(filled.attachment), expected);
    QVERIFY(QFileInfo::exists(snapshot_of(filled.id)));
}

void TestStore::update_reports_new_attachment_value_once()
{
    Ledger ledger;
    LocalStore store;
    DirNames dirs;
    const qint64 rid = store.insert_row(std::vector<Value>(FIELD_COUNT), ledger.first_sheet(), &dirs).id;
    // The first edit gives the blank record its folder and snapshot, which changes the attachment
    // column as well. The new value is returned so that the caller can show it without reading the
    // row again.
    const Value first = store.update_row(rid, "remark", Value("第一次"), &dirs);
    QVERIFY(!first.is_null());
    QCOMPARE((*fetch_row(rid))[size_t(field_pos(ATTACHMENT))], first);
    // Null means that the attachment column was not changed by the store, not that it is empty:
    // the snapshot is on the list already.
    QVERIFY(store.update_row(rid, "remark", Value("第二次"), &dirs).is_null());

    // The user takes the snapshot off the list: the list stays so until the next edit.
    QVERIFY(store.update_row(rid, "attachment", Value(), &dirs).is_null());
    QVERIFY((*fetch_row(rid))[size_t(field_pos(ATTACHMENT))].is_null());
    // An edit of another column puts the snapshot back on the list, and so there is a new value to
    // report again.
    QVERIFY(!store.update_row(rid, "customer", Value("王"), &dirs).is_null());
}

void TestStore::fetch_records_gives_four_parts()
{
    Sheets s;
    LocalStore store;
    const qint64 a1 = s.ids.at("a1");
    set_cell_colors({ { a1, "customer" } }, QStringLiteral("#ffcdd2"));
    set_lines(s.ids.at("a2"), { line("甲", 3.0, 1.0), line("乙", 2.0, 1.0) });
    // The same lines on a record of the other sheet; they must not turn up in what is fetched for
    // the first sheet.
    set_lines(s.ids.at("b1"), { line("甲", 3.0, 1.0), line("乙", 2.0, 1.0) });

    const RecordsFetch got = store.fetch_records(s.a);
    QCOMPARE(int(got.rows.size()), 3);
    QCOMPARE(got.rows[0][0], Value(a1));
    DirNames own;
    for (const char* name : { "a1", "a2", "a3" })
        own[s.ids.at(name)] = s.dirs.at(s.ids.at(name));
    QCOMPARE(got.dirs, own); // the sheet's own folders only
    // The wider scope returns the folders of all sheets, where the store's own fetch above gave
    // those of one.
    QCOMPARE(storage::fetch_records(s.a, FolderScope::Ledger).dirs, fetch_attach_dirs());
    QCOMPARE(int(got.cell_colors.size()), 1);
    QCOMPARE(got.cell_colors.at(a1).at("customer"), QString("#ffcdd2"));
    QCOMPARE(int(got.lines.size()), 1);
    QVERIFY(got.lines.count(s.ids.at("a2")));

    // Colourings and line sets met twice in one read, and ones met once.
    const qint64 a3 = s.ids.at("a3");
    // Now a1 and a3 share a colouring while a2 has its own, and a2 and a3 share a line set while
    // a1 has its own. Any reuse of repeated content while reading must still give each record its
    // full entry.
    set_cell_colors({ { a3, "customer" } }, QStringLiteral("#ffcdd2"));
    set_cell_colors({ { s.ids.at("a2"), "remark" } }, QStringLiteral("#bbdefb"));
    set_lines(a3, { line("甲", 3.0, 1.0), line("乙", 2.0, 1.0) });
    set_lines(a1, { line("丙", 5.0, 1.0), line("乙", 2.0, 1.0) });
    const RecordsFetch again = store.fetch_records(s.a);
    QCOMPARE(again.cell_colors, fetch_cell_colors(s.a));
    QCOMPARE(int(again.cell_colors.size()), 3);
    QCOMPARE(again.lines, fetch_lines(s.a));
    QCOMPARE(int(again.lines.size()), 3);
}

void TestStore::rename_record_dir_reports_the_move()
{
    Sheets s;
    LocalStore store;
    const qint64 a1 = s.ids.at("a1");
    const QString old_rel = s.dirs.at(a1);
    // The folder name still fits the record, so nothing is moved.
    QCOMPARE(store.rename_record_dir(a1, &s.dirs).moved, false);

    update_row(a1, "customer", Value("改名"));
    const RenameDirResult moved = store.rename_record_dir(a1); // reads its own map
    QVERIFY(moved.moved);
    // No map was passed in, so the fixture's map still holds the old folder and the new one has to
    // be read from the database.
    const QString new_rel = fetch_attach_dirs().at(a1);
    QVERIFY(new_rel != old_rel);
    // The stored attachment paths contain the folder name and have to follow the move, or they
    // would point into a folder that is gone.
    const AttachmentList expected { { "file", new_rel + "/记录信息.txt" } };
    QCOMPARE(parse_attachments(moved.attachment), expected);
}

// The window's map is read with its sheet; the LAN service may make a
// record's folder afterwards.
void TestStore::folder_made_behind_the_map_is_followed()
{
    Ledger ledger;
    LocalStore store;
    const qint64 rid = insert_row(fields({ { "customer", "张三" } }), ledger.first_sheet());
    DirNames dirs = fetch_attach_dirs();
    QVERIFY(!dirs.count(rid));
    // Makes the folder without touching the caller's map, which from here on lacks an entry the
    // database has.
    sync_info_file(rid);
    const QString made = fetch_attach_dirs().at(rid);

    store.update_row(rid, "remark", Value("备注"), &dirs);
    // Going by the map alone would have made a second folder. The store must find the existing one
    // and enter it in the map.
    QCOMPARE(dirs.at(rid), made);
    QCOMPARE(fetch_attach_dirs().at(rid), made);

    // Makes the map stale once more, this time for the rename, which must find the folder to move
    // although the map does not know it.
    dirs.erase(rid);
    update_row(rid, "customer", Value("李四"));
    const RenameDirResult moved = store.rename_record_dir(rid, &dirs);
    QVERIFY(moved.moved);
    QVERIFY(dirs.at(rid) != made);
    QVERIFY(dirs.at(rid).contains("李四"));
    QCOMPARE(fetch_attach_dirs().at(rid), dirs.at(rid));
}

void TestStore::sheet_map_never_hands_out_another_sheets_folder_data()
{
    QTest::addColumn<bool>("rename");
    QTest::newRow("new folder") << false;
    QTest::newRow("folder renamed") << true;
}

// A window knows the folders of its own sheet only; a record of another sheet
// whose folder is gone from the disk still owns the name.
void TestStore::sheet_map_never_hands_out_another_sheets_folder()
{
    QFETCH(bool, rename);
    Ledger ledger;
    LocalStore store;
    const qint64 other_sheet = create_sheet("乙页");
    const qint64 there = insert_row(fields({ { "record_date", "2026-3-1" }, { "customer", "张三" } }), other_sheet);
    sync_info_file(there);
    const QString taken = fetch_attach_dirs().at(there);
    // The database keeps the folder name while the disk no longer shows it, so looking at the disk
    // alone would find the name free.
    QVERIFY(QDir(ledger.own() + "/" + taken).removeRecursively());

    const qint64 sheet = ledger.first_sheet();
    qint64 here = 0;
    DirNames dirs;
    if (rename) {
        // The record starts under another customer and so gets another folder. The edit gives it
        // the same date and customer as the record on the other sheet, and the folder name clashes
        // only once rename_record_dir runs.
        here = insert_row(fields({ { "record_date", "2026-3-1" }, { "customer", "李四" } }), sheet);
        sync_info_file(here);
        dirs = store.fetch_records(sheet).dirs;
        store.update_row(here, "customer", Value("张三"), &dirs);
        QVERIFY(store.rename_record_dir(here, &dirs).moved);
    } else {
        dirs = store.fetch_records(sheet).dirs;
        here = store.insert_row(fields({ { "record_date", "2026-3-1" }, { "customer", "张三" } }), sheet, &dirs).id;
    }
    // Equal date and customer lead to the same name, so the later record gets the suffix -2, in
    // the caller's map and in the database alike. The first owner keeps its name although its
    // folder is gone.
    QCOMPARE(dirs.at(here), taken + "-2");
    QCOMPARE(fetch_attach_dirs().at(here), taken + "-2");
    QCOMPARE(fetch_attach_dirs().at(there), taken);
}

void TestStore::delete_sheet_with_records_is_refused()
{
    Sheets s;
    LocalStore store;
    QVERIFY_THROWS_EXCEPTION(StoreError, store.delete_sheet(s.a));
    // The refusal must leave all three sheets in place; the empty one can then be deleted, which
    // leaves two.
    QCOMPARE(int(fetch_sheets().size()), 3);
    store.delete_sheet(s.c);
    QCOMPARE(int(fetch_sheets().size()), 2);
}

// The windows hear of it as of any other refused store call.
void TestStore::folder_that_is_no_record_folder_is_a_store_error()
{
    Sheets s;
    LocalStore store;
    const qint64 a1 = s.ids.at("a1");
    // The part before the first slash is the folder that holds record folders, one level too high
    // to be a record's own.
    const QString month = s.dirs.at(a1).section(u'/', 0, 0);
    QVERIFY_THROWS_EXCEPTION(StoreError, store.set_attach_dir(a1, month));
    QCOMPARE(fetch_attach_dirs(), s.dirs);
    // The folder of another record is accepted, so two records may share one.
    store.set_attach_dir(a1, s.dirs.at(s.ids.at("a2")));
    QCOMPARE(fetch_attach_dirs().at(a1), s.dirs.at(s.ids.at("a2")));
}

void TestStore::root_follows_current_account_unless_given()
{
    Ledger ledger;
    LocalStore local;
    // A root given at construction stays fixed, while the store made without one works it out at
    // each call and so follows the change of account below.
    LocalStore fixed("/somewhere/else");
    QCOMPARE(local.root(), root());
    QVERIFY(!local.is_remote());
    set_account("另一个");
    QCOMPARE(local.root(), root());
    QVERIFY(local.root().endsWith("另一个-资料"));
    QCOMPARE(fixed.root(), QString("/somewhere/else"));
}

void TestStore::remove_file_data()
{
    // The result and the fate of the file are separate. A path that leads out of the roots, or
    // names the root itself, gives true with the file kept; a file found under the legacy or
    // another account's root gives false and is kept as well.
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("kept");
    QTest::newRow("own root") << "own" << true << false;
    QTest::newRow("own root, missing already") << "missing" << true << false;
    QTest::newRow("absolute path outside every root") << "absolute" << true << true;
    QTest::newRow("traversal to the program folder") << "traversal" << true << true;
    QTest::newRow("traversal into another root") << "traversal other" << true << true;
    QTest::newRow("legacy root") << "legacy" << false << true;
    QTest::newRow("another account's root") << "other" << false << true;
    QTest::newRow("link leading out of the own root") << "link" << true << true;
    QTest::newRow("the root itself") << "root" << true << true;
}

void TestStore::remove_file()
{
    QFETCH(QString, where);
    QFETCH(bool, result);
    QFETCH(bool, kept);
    Ledger ledger;
    LocalStore store;
    const QDir app(APP_DIR());
    const QDir own(ledger.own());
    QTemporaryDir outside;
    QString rel;
    QString file; // the file on disk that the value points at
    if (where == "own" || where == "missing") {
        rel = "2026-01月/甲/a.pdf";
        file = own.filePath(rel);
        if (where == "own")
            write_bytes(file, "pdf");
    } else if (where == "absolute") {
        file = QDir(outside.path()).filePath("a.pdf");
        write_bytes(file, "pdf");
        rel = file;
    } else if (where == "traversal") {
        file = app.filePath("外面.pdf");
        write_bytes(file, "pdf");
        // The account's root lies directly in the program folder, so one step up already leaves
        // it.
        rel = "../外面.pdf";
    } else if (where == "traversal other") {
        file = app.filePath("别人-资料/2026-01月/乙/a.pdf");
        write_bytes(file, "pdf");
        rel = "../别人-资料/2026-01月/乙/a.pdf";
    } else if (where == "legacy") {
        rel = "2026-01月/老/a.pdf";
        file = app.filePath(QStringLiteral("资料/") + rel);
        write_bytes(file, "pdf");
    } else if (where == "other") {
        rel = "2026-01月/乙/a.pdf";
        file = app.filePath("别人-资料/" + rel);
        write_bytes(file, "pdf");
    } else if (where == "link") {
        file = QDir(outside.path()).filePath("a.pdf");
        write_bytes(file, "pdf");
        // The path itself lies inside the own root and only the link's target is outside. The
        // later check looks at the target, which must survive.
        rel = "2026-01月/甲/a.pdf";
        own.mkpath("2026-01月/甲");
        QVERIFY(QFile::link(file, own.filePath(rel)));
    } else {
        rel = ".";
        file = own.path();
        // The root has to exist beforehand, or the check that it was kept would fail for the wrong
        // reason.
        own.mkpath(".");
    }

    QCOMPARE(store.remove_file(rel), result);
    QCOMPARE(QFileInfo::exists(file), kept);
    if (where == "own") // the emptied record and month folders go too
        QVERIFY(!own.exists("2026-01月"));
}

void TestStore::rename_file_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("new_name");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    // The file keeps its own extension whatever the user types: a.pdf renamed to 新名.docx becomes
    // 新名.pdf. An empty path in this table stands for a refusal, with the reason beside it.
    QTest::newRow("own root") << "own" << "新名.docx" << "2026-01月/甲/新名.pdf" << "";
    QTest::newRow("snapshot, same name") << "snapshot" << "记录信息" << "" << SNAPSHOT_NAME;
    QTest::newRow("snapshot, other name") << "snapshot" << "别的" << "" << SNAPSHOT_NAME;
    QTest::newRow("legacy root") << "legacy" << "新名" << "" << NOT_HERE;
    QTest::newRow("another account's root") << "other" << "新名" << "" << NOT_HERE;
    QTest::newRow("traversal") << "traversal" << "新名" << "" << NOT_HERE;
    // The clash is judged with the extension added: b becomes b.pdf, which is already in the
    // folder.
    QTest::newRow("name taken") << "own" << "b" << "" << "同一个夹子里已经有个「b.pdf」，换个名字再试";
    QTest::newRow("missing file") << "missing" << "新名" << "" << "文件不在盘上（可能已经删掉了），改不了名";
}

void TestStore::rename_file()
{
    QFETCH(QString, where);
    QFETCH(QString, new_name);
    QFETCH(QString, path);
    QFETCH(QString, reason);
    Ledger ledger;
    LocalStore store;
    const QDir app(APP_DIR());
    const QDir own(ledger.own());
    // Every row starts from the same files and differs only in the path it asks for, so the checks
    // at the end can look for all the bystanders each time.
    write_bytes(own.filePath("2026-01月/甲/a.pdf"), "a");
    write_bytes(own.filePath("2026-01月/甲/b.pdf"), "b");
    write_bytes(own.filePath("2026-01月/甲/记录信息.txt"), "客户-甲\r\n");
    write_bytes(app.filePath("资料/2026-01月/老/a.pdf"), "a");
    write_bytes(app.filePath("别人-资料/2026-01月/乙/a.pdf"), "a");
    write_bytes(app.filePath("外面.pdf"), "a");
    QString rel;
    if (where == "own")
        rel = "2026-01月/甲/a.pdf";
    else if (where == "snapshot")
        rel = "2026-01月/甲/记录信息.txt";
    else if (where == "legacy")
        rel = "2026-01月/老/a.pdf";
    else if (where == "other")
        rel = "2026-01月/乙/a.pdf";
    else if (where == "traversal")
        rel = "../外面.pdf";
    else
        rel = "2026-01月/甲/无.pdf";

    const RenameResult r = store.rename_file(rel, new_name);
    QCOMPARE(r.reason, reason);
    QCOMPARE(r.path.value_or(QString()), path);
    if (!path.isEmpty())
        QVERIFY(own.exists(path));
    // Holds for successful and refused renames alike: files outside the own root keep their names,
    // and so does the snapshot.
    for (const char* untouched : { "资料/2026-01月/老/a.pdf", "别人-资料/2026-01月/乙/a.pdf", "外面.pdf" })
        QVERIFY(app.exists(untouched));
    QVERIFY(own.exists("2026-01月/甲/记录信息.txt"));
}

void TestStore::uploads_and_notes_land_in_record_folder()
{
    Sheets s;
    LocalStore store;
    const qint64 a1 = s.ids.at("a1");
    QTemporaryDir src;
    const QDir from(src.path());
    write_bytes(from.filePath("照片.JPG"), "jpg");
    write_bytes(from.filePath("合同.pdf"), "pdf");
    write_bytes(from.filePath("程序.exe"), "exe");

    // The result keeps the order given and leaves out the program file. The picture is recognised
    // by its extension in capitals too.
    const UploadedFiles up = store.upload_files(a1, { from.filePath("照片.JPG"), from.filePath("程序.exe"), from.filePath("合同.pdf") });
    const UploadedFiles expected { { "img", s.rel_in("a1", "照片.JPG") }, { "file", s.rel_in("a1", "合同.pdf") } };
    QCOMPARE(up, expected);
    QVERIFY(QFileInfo::exists(locate(s.rel_in("a1", "合同.pdf"))));

    // A target outside every root is not written into: the record's own folder is used.
    QTemporaryDir elsewhere;
    const UploadedFiles again = store.upload_files(a1, { from.filePath("合同.pdf") }, elsewhere.path());
    QCOMPARE(int(again.size()), 1);
    // 合同.pdf is already in the folder from the first upload, so the second copy gets a suffix
    // after an underscore and does not overwrite it.
    QVERIFY(again[0].second.startsWith(s.dirs.at(a1) + "/合同_"));
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());

    // The file name comes from the first line that has text, trimmed. The content keeps the
    // leading blank line and the spaces, and only the line ends change to CRLF.
    const std::optional<QString> note = store.write_note(a1, "\n  第一行便条  \n第二行");
    QVERIFY(note);
    QCOMPARE(*note, s.rel_in("a1", "第一行便条.txt"));
    QCOMPARE(read_bytes(locate(*note)), QByteArray("\r\n  第一行便条  \r\n第二行"));

    // A record that has no folder yet gets one.
    const qint64 blank = insert_row(std::vector<Value>(FIELD_COUNT), s.a);
    const UploadedFiles first = store.upload_files(blank, { from.filePath("合同.pdf") });
    QCOMPARE(int(first.size()), 1);
    QVERIFY(fetch_attach_dirs().count(blank));
    QVERIFY(QFileInfo::exists(locate(first[0].second)));
}

void TestStore::prefetch_lists_missing_and_unsafe_values()
{
    Sheets s;
    LocalStore store;
    write_bytes(QDir(APP_DIR()).filePath("外面.jpg"), "jpg");
    write_bytes(QDir(APP_DIR()).filePath("别人-资料/2026-01月/乙/b.jpg"), "jpg");
    // One entry of each kind: a file that is there, one that is missing, a note held as plain
    // text, a path that climbs out of the root, and a file found under another account's root.
    // Only the second and fourth are reported, in the order given.
    const AttachmentList entries {
        { "file", s.rel_in("a1", "记录信息.txt") },
        { "img", s.rel_in("a1", "没有.jpg") },
        { "txt", "一段老备注" },
        { "img", "../外面.jpg" },
        { "img", "2026-01月/乙/b.jpg" },
    };
    QCOMPARE(store.prefetch(entries), (QStringList { s.rel_in("a1", "没有.jpg"), "../外面.jpg" }));
    QCOMPARE(store.local_path("../外面.jpg"), QString());
    // The own root has no such file, so the lookup goes on to the other account's folder. Reading
    // from there works, although removing and renaming are refused.
    QCOMPARE(store.local_path("2026-01月/乙/b.jpg"), QDir(APP_DIR()).filePath("别人-资料/2026-01月/乙/b.jpg"));
}

QTEST_GUILESS_MAIN(TestStore)
#include "test_store.moc"
