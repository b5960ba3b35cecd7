/*
 * Sends real HTTP requests to the master account's service over a small fixture ledger and checks
 * the answer together with what ledger and folders hold afterwards. A test usually builds a Books,
 * takes a token from b.boss or b.sub, and sends requests with Books::call, which fills $names in
 * paths and bodies from b.vars. Refusals are proved by comparing capture() from before and after
 * the request, so logins and other setup must come before the first capture. Table-driven tests
 * get their rows from the slot of the same name ending in _data. The last test runs the same edits
 * through LocalStore and through the service and compares the two results.
 */
#include "support_books.h"

#include "storage/db_sql.h"
#include "storage/info_restore.h"
#include "storage/lines_json.h"

#include <QtEndian>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdio>
#include <functional>
#include <thread>

using namespace test_support;
using storage::ordered_json;
using storage::Value;

namespace {

// These texts are compared word for word with the service's answers, so a change of wording there
// needs the same change here. A sheet refusal comes with an empty perm, while a permission refusal
// names the missing one.
const QString NO_SHEET = QStringLiteral("这一页主账号没开放给这个账号");
const QString NO_PERM = QStringLiteral("主账号没有开通这个权限");
// Just the start of the answer: the text of the error follows the colon and varies, so tests
// compare it with startsWith.
const QString FAILED = QStringLiteral("主账号那边出错了：");
const QString BAD_PATH = QStringLiteral("资料路径不合法");

// An index into the columns, not into a fetched row. A row needs storage::field_pos(PROFIT_COL),
// and a search hit needs SEARCH_FIELD0_IDX + PROFIT_COL, because the two begin with different
// leading cells.
const int PROFIT_COL = storage::column_index(std::string_view("profit"));

QString folder_of(qint64 rid)
{
    // The record must have an entry in the map, as at() does not add a missing one. Callers that
    // delete the record have to ask for the folder first.
    return storage::fetch_attach_dirs().at(rid);
}

// The compact text as the library writes each scalar and key, joined with
// ", " and ": ": the form the master's peers read.
std::string library_text(const ordered_json& v)
{
    // Numbers, texts, booleans and null go through the library's own dump. The replace handler
    // matters for bytes that are not UTF-8: the default handler would throw on them, this one
    // writes the replacement character.
    if (!v.is_structured())
        return v.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    std::string out(1, v.is_array() ? '[' : '{');
    bool first = true;
    // For an array items() gives the index as the key, which is why the key is written for objects
    // alone.
    for (const auto& [key, item] : v.items()) {
        if (!first)
            out += ", ";
        first = false;
        // Wrapping the key in a JSON value makes dump() add the quotes and escape what is inside
        // them.
        if (v.is_object())
            out += ordered_json(key).dump() + ": ";
        // Recursion gives nested values the same separators: {"a":[1,2]} comes out as {"a": [1,
        // 2]}. An empty array or object skips the loop and ends as [] or {}.
        out += library_text(item);
    }
    out += v.is_array() ? ']' : '}';
    return out;
}

void add_request_columns()
{
    // The names must match the QFETCH names in the tests, and the order here is the order of the
    // << values in a row. A _data slot calls this before adding columns of its own, so those come
    // after the body.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
}

} // namespace

// QtTest runs the private slots in the order declared. A slot whose name ends in _data is not a
// test itself: it is called first to fill the rows, and the test of the same name then runs once
// for each row.
class TestEndpoints : public QObject {
    Q_OBJECT

private slots:
    void records_reply_has_the_shapes_of_the_ledger();
    void records_reply_bytes_are_the_librarys();
    void records_folders_sent_once_per_login_then_changes();
    void records_folders_unread_while_the_ledger_stands();
    void records_folder_changes_reach_a_held_map_data();
    void records_folder_changes_reach_a_held_map();
    void reads_follow_readable_sheets();
    void created_sheet_joins_the_login_sheets();
    void profit_hidden_without_view_profit();
    void permission_gates_data();
    void permission_gates();
    void sheet_gates_data();
    void sheet_gates();
    void bad_input_changes_nothing_data();
    void bad_input_changes_nothing();
    void uploads_store_complete_named_copies();
    void upload_cut_short_stores_nothing();
    void upload_refused_when_its_login_ends_midway_data();
    void upload_refused_when_its_login_ends_midway();
    void money_text_is_read_as_the_window_reads_it_data();
    void money_text_is_read_as_the_window_reads_it();
    void money_beyond_the_limit_refused_data();
    void money_beyond_the_limit_refused();
    void inserted_money_stored_as_typed_data();
    void inserted_money_stored_as_typed();
    void files_by_root();
    void merge_keeps_the_folder_taken_over();
    void delete_lists_folders_left_behind();
    void edits_land_as_local_edits();
};

void TestEndpoints::records_reply_has_the_shapes_of_the_ledger()
{
    Books b;
    // A row colour and a cell colour are set on the same record to show that they travel apart:
    // the row colour as the last cell of the row, the cell colour in the "colors" member.
    storage::set_row_colors({ b.r1 }, QStringLiteral("#ffcdd2"));
    storage::set_cell_colors({ { b.r1, QStringLiteral("customer") } }, QStringLiteral("#BBDEFB"));
    storage::set_lines(b.r2, { line("甲渠道", 100.0, 90.0), line("乙渠道", 50.5, 40.0) });
    const Reply r = b.call("GET", "/api/records?sheet_id=$s1", {}, b.boss);
    QCOMPARE(r.status, 200);
    const int attachment_col = storage::column_index(std::string_view("attachment"));
    // The attachment column holds JSON as plain text. The expected row therefore needs it encoded
    // once more as a JSON string, with its inner quotes escaped, which to_json and compact_json do
    // below.
    const QString attachment1 = storage::fetch_row(b.r1)->at(size_t(storage::field_pos(attachment_col))).to_text();
    // A row is the record id, the fields in column order and the row colour, with null for an
    // empty field. Profit 200.0 is the 1000.0 of channel_settle less the 800.0 of customer_settle.
    // The text stops after the second id, so it also fixes that r2 follows r1.
    const QString expected
        = QStringLiteral("{\"rows\": [[%1, \"2026-1-5\", \"张三\", null, null, null, \"平安\", null, 1000.0, 800.0, null, 200.0, "
                         "%2, null, \"#ffcdd2\"], [%3, ")
              .arg(b.r1)
              .arg(QString::fromStdString(storage::compact_json(storage::to_json(attachment1))))
              .arg(b.r2);
    QVERIFY2(QString::fromStdString(r.body).startsWith(expected), r.body.c_str());
    // r3 stands on sheet s2 although s1 was asked for: "dirs" covers the sheets the login may
    // read, not just the requested one.
    QCOMPARE(r.json["dirs"][b.vars["r3"].toStdString()], b.vars["d3"].toStdString());
    QCOMPARE(storage::compact_json(r.json["colors"]),
             QStringLiteral("{\"%1\": {\"customer\": \"#BBDEFB\"}}").arg(b.r1).toStdString());
    // Index 1 is the second order line, so the lines keep the order they were set in. Money not
    // given is null, while a text not given is an empty string.
    QCOMPARE(storage::compact_json(r.json["lines"][b.vars["r2"].toStdString()][1]),
             std::string("{\"channel\": \"乙渠道\", \"insurance_company\": \"\", \"channel_settle\": 50.5, "
                         "\"customer_settle\": 40.0, \"other_fee\": null}"));

    // Without a sheet_id the search covers more than one sheet: the hit comes from sheet 乙. A hit
    // is longer than a row of the records reply because it carries the sheet as well, with its
    // name at index 2.
    const Reply hits = b.call("GET", "/api/records/search?kw=%E7%8E%8B%E4%BA%94", {}, b.boss); // 王五
    QCOMPARE(hits.status, 200);
    QCOMPARE(hits.json.size(), size_t(1));
    QCOMPARE(hits.json[0].size(), size_t(18));
    QCOMPARE(hits.json[0][0], b.r3);
    QCOMPARE(hits.json[0][2], "乙");
    QCOMPARE(hits.json[0][3], 1);
}

// Byte for byte the text the library gives for the sheet's values, also for
// long texts with escapes and non-ASCII, and floats of every form.
void TestEndpoints::records_reply_bytes_are_the_librarys()
{
    Books b;
    const QString remark = QStringLiteral("备注很长的一段 \"引号\" 反斜杠\\ 换行\n制表\t控制\x01 结尾 abcdefghijklmnop");
    // The amounts need different number forms: 0.1 + 0.2 needs 17 digits (0.30000000000000004),
    // 1e-7 needs an exponent, and 123456789012.5 is long but plain. They go in through storage
    // directly, as does the 1e21 below, which has far more than the 12 digits before the point
    // that the service accepts.
    const qint64 rid = storage::insert_row(fields({ { "customer", remark }, { "channel_settle", 0.1 + 0.2 },
                                                    { "customer_settle", 123456789012.5 }, { "other_fee", 1e-7 } }),
                                           b.s1);
    storage::set_row_colors({ rid }, QStringLiteral("#ffcdd2"));
    storage::set_cell_colors({ { rid, QStringLiteral("customer") }, { b.r2, QStringLiteral("remark") } },
                             QStringLiteral("#BBDEFB"));
    storage::set_lines(rid, { line("甲渠道\"一\"", 100.0, 90.25), line("乙渠道", 50.5, 1e21) });
    // Values the ledger may hold though the program writes none of them: bytes
    // that are not UTF-8, a BLOB, a text in a money column, an integer.
    {
        // The inner block closes the statement and the connection before the service reads the
        // ledger. An ordinary SQLite column does not refuse a value of another type, so such
        // values can be stored with plain SQL.
        SQLite::Database db = storage::get_conn();
        SQLite::Statement st(db, "UPDATE records SET car_owner = CAST(X'E4B8AD' || X'C3FF' || X'E69687' AS TEXT), "
                                 "plate_no = X'41C3A942', channel_settle = '十元', remark = 7, profit = 5 WHERE id = ?");
        st.bind(1, static_cast<int64_t>(b.r2));
        // Exactly one row must have been changed; otherwise the comparison below would pass
        // without the odd values in it.
        QCOMPARE(st.exec(), 1);
    }
    const Reply r = b.call("GET", "/api/records?sheet_id=$s1", {}, b.boss);
    QCOMPARE(r.status, 200);

    // The expected reply is rebuilt from a local read of the same sheet. ordered_json keeps the
    // order of insertion, so rows, dirs, colors and lines have to be added in the order the
    // service writes them.
    const storage::RecordsFetch local = storage::fetch_records(b.s1);
    ordered_json expected = ordered_json::object();
    ordered_json rows = ordered_json::array();
    for (const storage::RecordRow& row : local.rows) {
        ordered_json items = ordered_json::array();
        // The conversion goes value by value through value_json, so the type actually stored
        // decides the form, not the type the column is meant to have.
        for (const Value& v : row)
            items.push_back(storage::value_json(v));
        rows.push_back(items);
    }
    expected["rows"] = rows;
    expected["dirs"] = ordered_json::object();
    // JSON keys are texts, so record ids become strings here. An empty map leaves the member in
    // place as {}.
    for (const auto& [id, dir] : local.dirs)
        expected["dirs"][std::to_string(id)] = storage::to_json(dir);
    expected["colors"] = ordered_json::object();
    // The double index creates the record's inner object with its first colour, so a record
    // without cell colours gets no entry at all.
    for (const auto& [id, map] : local.cell_colors)
        for (const auto& [key, color] : map)
            expected["colors"][std::to_string(id)][key.toStdString()] = storage::to_json(color);
    expected["lines"] = ordered_json::object();
    for (const auto& [id, list] : local.lines)
        expected["lines"][std::to_string(id)] = storage::lines_json(list);
    // Both sides of the final comparison draw on the same storage code. These lines pin some
    // results down independently: escaped quotes, the BLOB read as text, and a text kept in a
    // money column.
    QVERIFY(r.body.find("\\\"引号\\\"") != std::string::npos);
    QVERIFY(r.body.find("\"AéB\"") != std::string::npos && r.body.find("\"十元\"") != std::string::npos);
    QCOMPARE(r.body, library_text(expected));
}

// The members of a reply's "dirs", as (id, folder or null) texts.
std::map<std::string, std::string> dirs_of(const Reply& r)
{
    // The std::map sorts by id, so two replies compare equal whatever order their members have.
    // Each folder is kept as dumped JSON, so a null stays null and cannot be mixed up with a
    // folder of that name, which would carry quotes. The reply must have a "dirs" member, as the
    // const operator[] does not add one.
    std::map<std::string, std::string> out;
    for (const auto& [id, dir] : r.json["dirs"].items())
        out[id] = dir.dump();
    return out;
}

// A client that names the folder version it holds gets the changes only; one
// that names none (every sub-account before) gets every folder each time.
void TestEndpoints::records_folders_sent_once_per_login_then_changes()
{
    Books b;
    const QString token = b.sub(QStringLiteral("view_profit"));
    const Reply older = b.call("GET", "/api/records?sheet_id=$s1", {}, token);
    QCOMPARE(older.status, 200);
    // The fixture's five records have a folder each, and this login has no sheet limit, so asking
    // for s1 still brings all five.
    QCOMPARE(dirs_of(older).size(), size_t(5));
    QVERIFY(!older.json.contains("dirs_version") && !older.json.contains("dirs_since"));

    // Zero means the client knows about versions but holds none yet. The reply is then the whole
    // map plus a dirs_version to name next time. The absence of dirs_since tells the client to
    // replace its map; its presence means "dirs" holds just the changes since that version.
    const Reply first = b.call("GET", "/api/records?sheet_id=$s1&dirs_since=0", {}, token);
    QCOMPARE(dirs_of(first), dirs_of(older));
    QVERIFY(!first.json.contains("dirs_since"));
    const std::string v1 = first.json.value("dirs_version", std::string());
    QVERIFY(!v1.empty());
    // Stored among the vars so that later paths can say $v1.
    b.vars["v1"] = QString::fromStdString(v1);

    // Nothing changed: no folder again, on another sheet as well.
    const Reply same = b.call("GET", "/api/records?sheet_id=$s2&dirs_since=$v1", {}, token);
    QCOMPARE(same.status, 200);
    QCOMPARE(same.json["dirs"], ordered_json::object());
    QCOMPARE(same.json["dirs_since"], v1);
    // With no change the version stays the same, so a client can go on naming it.
    QCOMPARE(same.json["dirs_version"], v1);
    QCOMPARE(same.json["rows"].size(), size_t(2));
    // The older client still gets them all.
    QCOMPARE(dirs_of(b.call("GET", "/api/records?sheet_id=$s1", {}, token)), dirs_of(older));

    const QString moved = QStringLiteral("2026-01月/搬过的");
    storage::set_attach_dir(b.r2, moved);
    // An empty path takes the record's folder away. The changes must say so with a null, or a
    // client that merges them would keep the old folder for good.
    storage::set_attach_dir(b.r5, QString());
    const Reply changed = b.call("GET", "/api/records?sheet_id=$s1&dirs_since=$v1", {}, token);
    // Just the two touched records are listed; r1, r3 and r4 are left out because the client
    // already has them.
    const std::map<std::string, std::string> expected { { b.vars["r2"].toStdString(), ordered_json(moved.toStdString()).dump() },
                                                        { b.vars["r5"].toStdString(), "null" } };
    QCOMPARE(dirs_of(changed), expected);
    QCOMPARE(changed.json["dirs_since"], v1);
    const std::string v2 = changed.json.value("dirs_version", std::string());
    QVERIFY(!v2.empty() && v2 != v1);
    b.vars["v2"] = QString::fromStdString(v2);

    // A version the login no longer holds, one it never held, or another login's: every folder.
    const Reply stale = b.call("GET", "/api/records?sheet_id=$s1&dirs_since=$v1", {}, token);
    // Four of the five are left, since r5 lost its folder above. Version v1 went stale when the
    // reply carrying v2 was sent, so the service falls back to the whole map instead of working
    // out older changes.
    QCOMPARE(dirs_of(stale).size(), size_t(4));
    QVERIFY(!stale.json.contains("dirs_since"));
    QCOMPARE(dirs_of(b.call("GET", "/api/records?sheet_id=$s1&dirs_since=%22x%22", {}, token)).size(), size_t(4));
    const QString other = b.sub(QStringLiteral("view_profit"));
    // $v2 is current, but for the first login. Versions belong to one login, because two logins
    // may read different sheets and so hold different maps.
    const Reply other_login = b.call("GET", "/api/records?sheet_id=$s1&dirs_since=$v2", {}, other);
    QCOMPARE(dirs_of(other_login).size(), size_t(4));
    QVERIFY(!other_login.json.contains("dirs_since"));

    // A login with a sheet limit hears of the folders of its sheets only.
    const QString limited = b.sub(QStringLiteral("view_profit"), b.vars["s2"]);
    const Reply mine = b.call("GET", "/api/records?sheet_id=$s2&dirs_since=0", {}, limited);
    // Sheet s2 holds r3 and r4, so these two folders are all this login gets to see.
    QCOMPARE(dirs_of(mine).size(), size_t(2));
    b.vars["v3"] = QString::fromStdString(mine.json.value("dirs_version", std::string()));
    // r1 is on s1, outside this login's sheets. Its new folder must not show up in the changes,
    // not even as a null.
    storage::set_attach_dir(b.r1, QStringLiteral("2026-01月/别页的"));
    QCOMPARE(b.call("GET", "/api/records?sheet_id=$s2&dirs_since=$v3", {}, limited).json["dirs"], ordered_json::object());
}

// The held folders are not read again while nothing was committed since;
// an older client, another login, or a change makes them be read.
void TestEndpoints::records_folders_unread_while_the_ledger_stands()
{
    Books b;
    const QString token = b.sub(QStringLiteral("view_profit"));
    const Reply first = b.call("GET", "/api/records?sheet_id=$s1&dirs_since=0", {}, token);
    b.vars["v1"] = QString::fromStdString(first.json.value("dirs_version", std::string()));
    // The counter runs on through the whole process, so its start value is kept and only
    // differences from it are compared.
    const std::uint64_t reads = storage::ledger_dir_reads();
    // Asking for both sheets shows that the held version counts for the login and not for one
    // sheet: changing the page in the window must not cause another read either.
    for (const char* sheet : { "$s1", "$s2" }) {
        const Reply same = b.call("GET", QByteArray("/api/records?dirs_since=$v1&sheet_id=") + sheet, {}, token);
        QCOMPARE(same.status, 200);
        QCOMPARE(same.json["dirs"], ordered_json::object());
        QCOMPARE(same.json["dirs_version"], same.json["dirs_since"]);
        // The rows are still sent each time; what is saved is the reading of the folders.
        QVERIFY(!same.json["rows"].empty());
    }
    QCOMPARE(storage::ledger_dir_reads(), reads);

    QCOMPARE(dirs_of(b.call("GET", "/api/records?sheet_id=$s1", {}, token)), dirs_of(first));
    // The client without a version needs the full map, which costs one read. The next steps add
    // one each, so the expected number grows by one per request.
    QCOMPARE(storage::ledger_dir_reads(), reads + 1);
    const QString other = b.sub(QStringLiteral("view_profit"));
    QCOMPARE(dirs_of(b.call("GET", "/api/records?sheet_id=$s1&dirs_since=$v1", {}, other)), dirs_of(first));
    QCOMPARE(storage::ledger_dir_reads(), reads + 2);
    // A remark has nothing to do with folders, yet the next request reads them again: any commit
    // makes the held state doubtful. The comparison then finds no difference, so "dirs" is empty
    // while the counter still rises.
    storage::update_row(b.r1, "remark", Value(QStringLiteral("改")));
    QCOMPARE(b.call("GET", "/api/records?sheet_id=$s1&dirs_since=$v1", {}, token).json["dirs"], ordered_json::object());
    QCOMPARE(storage::ledger_dir_reads(), reads + 3);
}

namespace {

// One way the folders a login may read can change after it took them: what
// is done before it takes them, then the change itself.
struct FolderRoad {
    // Used as the name of the test row, so it should be unique and say what happened.
    const char* name;
    QString sheets; // the login's readable sheets, "" for every one
    // May be left empty, and the test checks for that, because calling an empty std::function
    // throws.
    std::function<void(Books&)> before;
    // Must be set. A QCOMPARE that fails in here returns from the lambda only, so the test has to
    // ask afterwards whether it failed.
    std::function<void(Books&)> change;
};

// Reads the file change counter that SQLite keeps as a big-endian number in bytes 24 to 27 of the
// database header, hence the 28 bytes read. A file that cannot be opened or is too short gives -1,
// which is lower than a usual count.
int header_counter(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray head = f.read(28);
    return head.size() < 28 ? -1 : int(qFromBigEndian<quint32>(head.constData() + 24));
}

// The list is built once and then shared by the _data slot, which passes an index on, and the
// test, which looks the entry up by it.
const std::vector<FolderRoad>& folder_roads()
{
    static const std::vector<FolderRoad> roads {
        { "a file uploaded into a record without a folder", {},
          [](Books& b) { storage::set_attach_dir(b.r2, QString()); },
          [](Books& b) { QCOMPARE(b.call("UPLOAD", "/api/upload?rid=$r2&name=a.pdf", "PDF", b.boss).status, 200); } },
        { "a record renamed with its folder", {}, {},
          [](Books& b) {
              // The customer is changed first, because the folder is named anew from the record;
              // without a changed field rename_dir would have nothing to move.
              QCOMPARE(b.call("POST", "/api/records/update", R"({"id": $r1, "col": "customer", "value": "张三丰"})", b.boss).status, 200);
              QCOMPARE(b.call("POST", "/api/records/rename_dir", R"({"id": $r1})", b.boss).status, 200);
          } },
        { "a record moved into a readable sheet", QStringLiteral("$s2"), {},
          [](Books& b) { QCOMPARE(b.call("POST", "/api/records/move", R"({"ids": [$r1], "sheet_id": $s2})", b.boss).status, 200); } },
        { "a record moved out of a readable sheet", QStringLiteral("$s2"), {},
          [](Books& b) { QCOMPARE(b.call("POST", "/api/records/move", R"({"ids": [$r3], "sheet_id": $s1})", b.boss).status, 200); } },
        { "a record deleted", {}, {},
          [](Books& b) { QCOMPARE(b.call("POST", "/api/records/delete", R"({"id": $r2})", b.boss).status, 200); } },
        // The ledger lost a record whose folder and snapshot stayed.
        { "a lost record restored from its snapshot", {},
          [](Books& b) { storage::delete_row(b.r2); },
          [](Books&) { QCOMPARE(storage::restore_from_info().records, 5); } },
        { "another sub-account's folder setting", {}, {},
          [](Books& b) {
              // Made without permissions and without a sheet limit, which is enough to set a
              // folder. The login under test must hear of a change made by somebody else.
              const QString other = b.sub(QString());
              QCOMPARE(b.call("POST", "/api/dirs/set", R"({"id": $r1, "rel": "2026-01月/别人改的"})", other).status, 200);
          } },
        { "the master's own folder setting", {}, {},
          [](Books& b) { storage::set_attach_dir(b.r2, QStringLiteral("2026-01月/主账号改的")); } },
        // Another file in the ledger's place whose change counter came as far.
        { "the ledger file replaced by one of the same count", {},
          [](Books& b) {
              // QFile::copy does not overwrite, so a leftover copy is removed first. The copy is
              // taken before the commit to r4, which leaves the live ledger ahead in its counter;
              // the change below makes the copy catch up.
              QFile::remove(storage::db_file() + ".aside");
              QVERIFY(QFile::copy(storage::db_file(), storage::db_file() + ".aside"));
              storage::set_attach_dir(b.r4, QStringLiteral("2026-02月/这边的"));
          },
          [](Books& b) {
              const QString aside = storage::db_file() + ".aside";
              // One commit each, until the counts meet.
              for (int i = 0; i < 20 && header_counter(aside) < header_counter(storage::db_file()); ++i) {
                  // A connection is opened for each round so that its single update is committed
                  // and written to the file before header_counter reads it again. The folder text
                  // contains i, so each round really changes the row. The limit of 20 keeps the
                  // loop from running on if the counter does not move.
                  SQLite::Database db(QFile::encodeName(aside).toStdString(), SQLite::OPEN_READWRITE);
                  SQLite::Statement st(db, "UPDATE records SET attach_dir = ? WHERE id = ?");
                  st.bind(1, QStringLiteral("2026-01月/那边的%1").arg(i).toStdString());
                  st.bind(2, int64_t(b.r2));
                  st.exec();
              }
              // Equal counts are the point of this case: a service that judged by the counter
              // alone would take the new file for the old one and miss that r2 and r4 now have
              // other folders.
              QCOMPARE(header_counter(aside), header_counter(storage::db_file()));
              // std::rename puts the copy over the existing ledger in one step, which
              // QFile::rename would refuse because the target exists.
              QVERIFY(std::rename(QFile::encodeName(aside).constData(), QFile::encodeName(storage::db_file()).constData()) == 0);
          } },
    };
    return roads;
}

} // namespace

void TestEndpoints::records_folder_changes_reach_a_held_map_data()
{
    // The row carries an index, since QFETCH can only take types known to Qt's meta-type system
    // and FolderRoad is not one of them.
    QTest::addColumn<int>("road");
    for (size_t i = 0; i < folder_roads().size(); ++i)
        QTest::newRow(folder_roads()[i].name) << int(i);
}

// A login that holds the folders hears of every change to them, whichever
// road it came by: the held map with the changes applied is the whole map as
// a client that names no version gets it.
void TestEndpoints::records_folder_changes_reach_a_held_map()
{
    QFETCH(int, road);
    const FolderRoad& r = folder_roads()[size_t(road)];
    Books b;
    // Runs before the login takes the folders, so its effect is part of the first map and does not
    // count as a change.
    if (r.before)
        r.before(b);
    // The sheets of a road may hold a placeholder such as $s2. An account needs the real id, so it
    // is filled in here; request paths are filled by call itself.
    const QString token = b.sub(QStringLiteral("view_profit"), QString::fromStdString(b.fill(r.sheets.toUtf8())));
    const QByteArray sheet = r.sheets.isEmpty() ? QByteArray("$s1") : r.sheets.toUtf8();
    const Reply first = b.call("GET", "/api/records?dirs_since=0&sheet_id=" + sheet, {}, token);
    QCOMPARE(first.status, 200);
    b.vars["v1"] = QString::fromStdString(first.json.value("dirs_version", std::string()));
    // Taken again unchanged, so that the login holds the ledger's state as well.
    QCOMPARE(b.call("GET", "/api/records?dirs_since=$v1&sheet_id=" + sheet, {}, token).json["dirs"], ordered_json::object());
    std::map<std::string, std::string> held = dirs_of(first);

    r.change(b);
    // A failed check inside the change has ended just the lambda. Without this line the test would
    // go on over a ledger in an unknown state.
    if (QTest::currentTestFailed())
        return;
    const Reply changed = b.call("GET", "/api/records?dirs_since=$v1&sheet_id=" + sheet, {}, token);
    QCOMPARE(changed.status, 200);
    // Makes sure the answer really is a list of changes. A whole map sent instead would leave
    // records that went away in the held map, and the merge below would be the wrong way to read
    // it.
    QCOMPARE(changed.json["dirs_since"], first.json["dirs_version"]);
    // Merges as a client would: null drops the record, anything else sets its folder. When r3
    // moves out of s2, for example, its id comes with null and r3 leaves the map.
    for (const auto& [id, dir] : dirs_of(changed)) {
        if (dir == "null")
            held.erase(id);
        else
            held[id] = dir;
    }
    const std::map<std::string, std::string> whole = dirs_of(b.call("GET", "/api/records?sheet_id=" + sheet, {}, token));
    // Guards the test itself: a road that changed nothing would pass the last comparison without
    // proving anything.
    QVERIFY(whole != dirs_of(first));
    QCOMPARE(held, whole);
}

void TestEndpoints::reads_follow_readable_sheets()
{
    Books b;
    const QString token = b.sub(QStringLiteral("view_profit"), b.vars["s2"]);
    const Reply sheets = b.call("GET", "/api/sheets", {}, token);
    // A sheet is sent as id, name and number of records. Just the readable one is listed; the
    // others are not hinted at.
    QCOMPARE(storage::compact_json(sheets.json), QStringLiteral("[[%1, \"乙\", 2]]").arg(b.s2).toStdString());

    const Reply refused = b.call("GET", "/api/records?sheet_id=$s3", {}, token);
    QCOMPARE(refused.status, 403);
    QCOMPARE(refused.error(), NO_SHEET);
    // An empty perm sets this refusal apart from a missing permission, although both answer 403.
    QCOMPARE(refused.perm(), QString());

    const Reply records = b.call("GET", "/api/records?sheet_id=$s2", {}, token);
    QCOMPARE(records.status, 200);
    // The rows follow the requested sheet, but the folders need a check of their own: they cover
    // all readable sheets and could reveal records of a closed one.
    QStringList dir_ids;
    for (const auto& [id, dir] : records.json["dirs"].items())
        dir_ids << QString::fromStdString(id);
    QCOMPARE(dir_ids, (QStringList { b.vars["r3"], b.vars["r4"] }));

    // 2026 is in every record's date.
    const Reply hits = b.call("GET", "/api/records/search?kw=2026&sheet_id=", {}, token);
    // An empty sheet_id means every sheet the login may read, so the date common to all records
    // still finds no more than the two on s2.
    QCOMPARE(hits.json.size(), size_t(2));
    for (const ordered_json& hit : hits.json)
        QCOMPARE(hit[1], b.s2);
}

void TestEndpoints::created_sheet_joins_the_login_sheets()
{
    Books b;
    // The account starts with s2 alone. Without the new sheet being added to its list, it could
    // not read the page it has just made.
    const QString token = b.sub(QStringLiteral("sheet_add"), b.vars["s2"]);
    const Reply created = b.call("POST", "/api/sheets/create", R"({"name": "新页"})", token);
    QCOMPARE(created.status, 200);
    const qint64 id = created.json.get<qint64>();
    QCOMPARE(created.body, std::to_string(id)); // the bare id
    QCOMPARE(b.call("GET", "/api/sheets", {}, token).json.size(), size_t(2));
    // 子1 is the first account that b.sub makes. The new id is appended to the stored list as well
    // as to the running login, so it is still there after the next login.
    QCOMPARE(storage::get_user(QStringLiteral("子1"))->sheets, QStringLiteral("%1,%2").arg(b.s2).arg(id));

    // A row opened to every sheet meanwhile stays so.
    storage::update_user_sheets(storage::get_user(QStringLiteral("子1"))->id, QString());
    // An empty list in the account row stands for every sheet. Appending the new id to it would
    // turn that into a limit to one sheet, so the row has to stay empty. The body has no name,
    // which leads to the default name checked below.
    QCOMPARE(b.call("POST", "/api/sheets/create", "{}", token).status, 200);
    QCOMPARE(storage::get_user(QStringLiteral("子1"))->sheets, QString());
    QCOMPARE(storage::fetch_sheets().front().name, QStringLiteral("页面"));
}

void TestEndpoints::profit_hidden_without_view_profit()
{
    Books b;
    const QString token = b.sub(QString());
    const Reply rows = b.call("GET", "/api/records?sheet_id=$s1", {}, token);
    // The cell is kept and set to null, so the positions of the other fields do not shift for a
    // login without view_profit.
    QVERIFY(rows.json["rows"][0][storage::field_pos(PROFIT_COL)].is_null());
    QCOMPARE(rows.json["rows"][0][storage::field_pos(storage::column_index(std::string_view("customer_settle")))], 800.0);
    const Reply hits = b.call("GET", "/api/records/search?kw=%E5%BC%A0%E4%B8%89", {}, token); // 张三
    QVERIFY(hits.json[0][storage::SEARCH_FIELD0_IDX + PROFIT_COL].is_null());

    const Reply profit = b.call("POST", "/api/records/profit",
                                R"({"id": $r1, "customer_settle": 700, "channel_settle": 1000.5, "other_fee": 0.25})", token);
    QCOMPARE(profit.body, std::string("{\"profit\": null}"));
    // The reply hides the figure, but the ledger must still get it: 1000.5 - 700 - 0.25 = 300.25.
    QCOMPARE(storage::fetch_row(b.r1)->at(size_t(storage::field_pos(PROFIT_COL))), Value(300.25));

    const Reply lines = b.call("POST", "/api/records/lines",
                               R"({"id": $r1, "lines": [{"channel": "甲", "channel_settle": 10, "customer_settle": 4}]})", token);
    QCOMPARE(lines.status, 200);
    QVERIFY(lines.json["cols"]["profit"].is_null());
    QCOMPARE(lines.json["cols"]["channel_settle"], 10.0);
    // The order lines set the record's money columns from their sums: 10 from the channel less 4
    // to the customer gives a profit of 6. The earlier other_fee of 0.25 no longer counts.
    QCOMPARE(storage::fetch_row(b.r1)->at(size_t(storage::field_pos(PROFIT_COL))), Value(6.0));

    const QString seeing = b.sub(QStringLiteral("view_profit"));
    // A login with the permission reads the figure that the other one caused but could not see.
    QCOMPARE(b.call("GET", "/api/records?sheet_id=$s1", {}, seeing).json["rows"][0][storage::field_pos(PROFIT_COL)], 6.0);
}

void TestEndpoints::permission_gates_data()
{
    add_request_columns();
    // Holds the one permission the request needs; the test uses it both as the permission left out
    // and as the only one granted.
    QTest::addColumn<QString>("perm");
    QTest::newRow("create sheet") << QByteArray("POST") << QByteArray("/api/sheets/create") << QByteArray(R"({"name": "新"})")
                                  << "sheet_add";
    QTest::newRow("rename sheet") << QByteArray("POST") << QByteArray("/api/sheets/rename")
                                  << QByteArray(R"({"id": $s3, "name": "改"})") << "sheet_rename";
    // An empty sheet is used because one with records is refused for another reason, with a 409,
    // even when the permission is there.
    QTest::newRow("delete sheet") << QByteArray("POST") << QByteArray("/api/sheets/delete") << QByteArray(R"({"id": $empty})")
                                  << "sheet_del";
    QTest::newRow("reorder sheets") << QByteArray("POST") << QByteArray("/api/sheets/reorder")
                                    << QByteArray(R"({"ids": [$s3, $s1]})") << "sheet_reorder";
    QTest::newRow("delete record") << QByteArray("POST") << QByteArray("/api/records/delete") << QByteArray(R"({"id": $r2})")
                                   << "del_row";
    QTest::newRow("move records") << QByteArray("POST") << QByteArray("/api/records/move")
                                  << QByteArray(R"({"ids": [$r2], "sheet_id": $s3})") << "move_row";
    // The test gives r4 three lines and this body has two. Sending fewer lines than are stored
    // deletes some, so it needs the permission for deleting.
    QTest::newRow("fewer order lines") << QByteArray("POST") << QByteArray("/api/records/lines")
                                       << QByteArray(R"({"id": $r4, "lines": [{"channel": "甲"}, {"channel": "乙"}]})")
                                       << "del_row";
}

// Without the permission: 403 naming it, and nothing changes; with it alone the request goes through.
void TestEndpoints::permission_gates()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(QString, perm);
    Books b;
    storage::set_lines(b.r4, { line("甲", 1.0, 0.0), line("乙", 2.0, 0.0), line("丙", 3.0, 0.0) });
    QStringList others;
    // The refused login gets every permission but the one under test. That shows no other
    // permission stands in for it.
    for (const storage::PermLabel& p : storage::PERM_LABELS)
        if (perm != QLatin1String(p.key))
            others << QString::fromLatin1(p.key);
    // Both accounts are made before the first capture, since each adds a row to the users table
    // and would otherwise count as a change.
    const QString without = b.sub(others.join(u','));
    const QString with = b.sub(perm);
    const State before = capture();
    const Reply refused = b.call(method, path, body, without);
    QCOMPARE(refused.status, 403);
    QCOMPARE(refused.error(), NO_PERM);
    QCOMPARE(refused.perm(), perm);
    QVERIFY(capture() == before);

    const Reply allowed = b.call(method, path, body, with);
    QVERIFY2(allowed.status == 200, allowed.body.c_str());
    // A 200 alone could come from a request that did nothing, so the books must differ now.
    QVERIFY(!(capture() == before));
}

void TestEndpoints::sheet_gates_data()
{
    add_request_columns();
    const auto row = [](const char* name, const char* method, const char* path, const char* body = "{}") {
        QTest::newRow(name) << QByteArray(method) << QByteArray(path) << QByteArray(body);
    };
    row("records of a closed sheet", "GET", "/api/records?sheet_id=$s2");
    row("search in a closed sheet", "GET", "/api/records/search?kw=x&sheet_id=$s2");
    row("download", "GET", "/api/file?rel=$f3");
    // The text snapshot in a record's folder holds the record's data, so it has to be closed along
    // with the sheet. The path is percent-encoded by hand because it stands in a query.
    row("download of a snapshot", "GET", "/api/file?rel=$d3%2F%E8%AE%B0%E5%BD%95%E4%BF%A1%E6%81%AF.txt");
    row("rename sheet", "POST", "/api/sheets/rename", R"({"id": $s2, "name": "x"})");
    row("delete sheet", "POST", "/api/sheets/delete", R"({"id": $empty})");
    row("reorder sheets", "POST", "/api/sheets/reorder", R"({"ids": [$s1, $s2]})");
    row("insert", "POST", "/api/records/insert", R"({"sheet_id": $s2, "values": ["2026-3-1", "新"]})");
    // A limited login has to name the sheet; the service does not choose one for it.
    row("insert without a sheet", "POST", "/api/records/insert", R"({"values": ["2026-3-1", "新"]})");
    row("update", "POST", "/api/records/update", R"({"id": $r3, "col": "customer", "value": "改"})");
    row("rename folder", "POST", "/api/records/rename_dir", R"({"id": $r3})");
    row("order lines", "POST", "/api/records/lines", R"({"id": $r3, "lines": [{"channel": "甲"}]})");
    row("profit", "POST", "/api/records/profit", R"({"id": $r3, "customer_settle": 1, "channel_settle": 2})");
    row("delete", "POST", "/api/records/delete", R"({"id": $r3})");
    // Here and in the colour rows one id is open and the other closed. The request must be refused
    // as a whole: dealing with r1 and leaving out r3 would show up in the capture.
    row("reorder", "POST", "/api/records/reorder", R"({"ids": [$r1, $r3]})");
    row("snapshots of a closed sheet", "POST", "/api/records/sync_info", R"({"sheet_id": $s2})");
    row("row colours", "POST", "/api/records/colors", R"({"ids": [$r1, $r3], "color": "#ffcdd2"})");
    row("cell colours", "POST", "/api/records/cell_colors", R"({"items": [[$r1, "customer"], [$r3, "customer"]], "color": "#ffcdd2"})");
    // A move is checked at both ends. This row starts in a closed sheet, the next one ends in one.
    row("move out of a closed sheet", "POST", "/api/records/move", R"({"ids": [$r3], "sheet_id": $s1})");
    row("move into a closed sheet", "POST", "/api/records/move", R"({"ids": [$r1], "sheet_id": $s2})");
    row("folder setting", "POST", "/api/dirs/set", R"({"id": $r3, "rel": "2026-02月/新的"})");
    row("upload", "UPLOAD", "/api/upload?rid=$r3&name=a.pdf", "PDF");
    row("note", "POST", "/api/note", R"({"rid": $r3, "text": "备忘"})");
    row("delete file", "POST", "/api/delete_file", R"({"rel": "$f3"})");
    row("rename file", "POST", "/api/rename_file", R"({"rel": "$f3", "name": "新名"})");
    // The file lies in the legacy root and in no record's folder, so no readable sheet vouches for
    // it. A login without a sheet limit does get it, as files_by_root shows.
    row("file in no record's folder", "GET", "/api/file?rel=$legacy");
}

// A login opened to sheet 甲 alone, with every permission, touches sheet 乙.
void TestEndpoints::sheet_gates()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    Books b;
    QStringList all;
    // With every permission granted, a 403 can come from the sheet limit alone.
    for (const char* key : storage::ALL_PERMS)
        all << QString::fromLatin1(key);
    const QString token = b.sub(all.join(u','), b.vars["s1"]);
    const State before = capture();
    const Reply r = b.call(method, path, body, token);
    QCOMPARE(r.status, 403);
    QCOMPARE(r.error(), NO_SHEET);
    QCOMPARE(r.perm(), QString());
    QVERIFY(capture() == before);
}

void TestEndpoints::bad_input_changes_nothing_data()
{
    add_request_columns();
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error"); // a 500 compares its start only
    const auto row = [](const char* name, const char* method, const char* path, const char* body, int status,
                        const QString& error) {
        QTest::newRow(name) << QByteArray(method) << QByteArray(path) << QByteArray(body) << status << error;
    };
    const char* update = "/api/records/update";
    // Values of the wrong JSON type end in a general error with status 500. What counts is that
    // the error comes before anything is written.
    row("id as text", "POST", update, R"({"id": "abc", "col": "customer", "value": "x"})", 500, FAILED);
    row("id 1e99", "POST", update, R"({"id": 1e99, "col": "customer", "value": "x"})", 500, FAILED);
    row("id as a list", "POST", update, R"({"id": [1], "col": "customer", "value": "x"})", 500, FAILED);
    row("id as an object", "POST", update, R"({"id": {"a": 1}, "col": "customer", "value": "x"})", 500, FAILED);
    // A number that matches no record, and null as well, is answered with 200: the update finds no
    // row and leaves the ledger alone.
    row("id -1", "POST", update, R"({"id": -1, "col": "customer", "value": "x"})", 200, QString());
    row("id null", "POST", update, R"({"id": null, "col": "customer", "value": "x"})", 200, QString());
    row("value as a list", "POST", update, R"({"id": $r1, "col": "customer", "value": [1]})", 500, FAILED);
    row("unknown column", "POST", update, R"({"id": $r1, "col": "row_color", "value": "#ffffff"})", 400,
        QStringLiteral("没有这一列"));
    row("profit", "POST", update, R"({"id": $r1, "col": "profit", "value": 1})", 400,
        QStringLiteral("利润是算出来的，不能直接改"));
    // The value is JSON inside a JSON text, hence the escaped quotes. The path within it must stay
    // in the root just like a path given directly.
    row("attachment leading out", "POST", update, R"({"id": $r1, "col": "attachment", "value": "[{\"t\": \"file\", \"v\": \"../x.pdf\"}]"})",
        400, BAD_PATH);
    row("ids not a list", "POST", "/api/records/reorder", R"({"ids": 5})", 500, FAILED);
    row("row colour red", "POST", "/api/records/colors", R"({"ids": [$r1], "color": "red"})", 400,
        QStringLiteral("颜色格式不对"));
    row("row colour #12345", "POST", "/api/records/colors", R"({"ids": [$r1], "color": "#12345"})", 400,
        QStringLiteral("颜色格式不对"));
    row("cell colour red", "POST", "/api/records/cell_colors", R"({"items": [[$r1, "customer"]], "color": "red"})", 400,
        QStringLiteral("颜色格式不对"));
    row("cell without key", "POST", "/api/records/cell_colors", R"({"items": [[$r1]], "color": "#ffffff"})", 400,
        QStringLiteral("格子位置不对"));
    row("cell id as text", "POST", "/api/records/cell_colors", R"({"items": [["x", "customer"]]})", 400,
        QStringLiteral("格子位置不对"));
    // The first cell is valid and the second is not. All cells are checked before any is coloured,
    // so the first must stay uncoloured too.
    row("cell of no column", "POST", "/api/records/cell_colors", R"({"items": [[$r1, "customer"], [$r1, "nope|1"]], "color": "#ffffff"})",
        400, QStringLiteral("列名不对"));
    row("lines not a list", "POST", "/api/records/lines", R"({"id": $r1, "lines": {"channel": "甲"}})", 400,
        QStringLiteral("明细格式不对"));
    row("lines without an object", "POST", "/api/records/lines", R"({"id": $r1, "lines": [1, "x"]})", 400,
        QStringLiteral("明细不能是空的"));
    row("lines of a gone record", "POST", "/api/records/lines", R"({"id": 999, "lines": [{"channel": "甲"}]})", 404,
        QStringLiteral("这条记录已经不存在了"));
    row("values not a list", "POST", "/api/records/insert", R"({"sheet_id": $s1, "values": "x"})", 400,
        QStringLiteral("记录字段格式不对"));
    // Values are sent by position, so a sub-account may send its column order along in cols. A
    // different order is refused, because the values would land in the wrong columns.
    row("columns in another order", "POST", "/api/records/insert",
        R"({"sheet_id": $s1, "values": [], "cols": ["customer", "record_date"]})", 409,
        QStringLiteral("两台电脑的程序版本不一致（列顺序已变），请把主账号和子账号都换成同一个版本的「Tovalen」再新建记录"));
    row("insert into a missing sheet", "POST", "/api/records/insert", R"({"sheet_id": 999, "values": ["2026-1-1"]})", 409,
        QStringLiteral("这个页面已经不在了，刷新一下再试"));
    // Unlike the insert above, a move to a sheet that does not exist answers 200 and simply moves
    // nothing.
    row("move into a missing sheet", "POST", "/api/records/move", R"({"ids": [$r1], "sheet_id": 999})", 200, QString());
    row("delete a sheet with records", "POST", "/api/sheets/delete", R"({"id": $s2})", 409,
        QStringLiteral("「乙」上还有 2 条记录，先把这一页删空才能删页面"));
    row("sheet id as text", "GET", "/api/records?sheet_id=abc", "", 400, QStringLiteral("页面编号不对"));
    row("no sheet id", "GET", "/api/records", "", 400, QStringLiteral("页面编号不对"));
    row("search sheet 1.5", "GET", "/api/records/search?kw=a&sheet_id=1.5", "", 400, QStringLiteral("页面编号不对"));
    // Each path goes through download, delete, rename and folder setting. They cover the parent
    // folder, absolute paths in both styles, a path that climbs out only once resolved
    // ("a/../../b" ends at "../b"), and empty or blank text.
    for (const char* rel : { "..", "/etc/passwd", "C:/x", "a/../../b", "", "  " }) {
        const QByteArray tag(rel);
        // Plain quotes are enough to make this a JSON text, since none of the paths contains a
        // quote or a backslash. One that did would need proper encoding.
        const QByteArray quoted = QByteArray("\"") + rel + "\"";
        QTest::newRow(("download " + tag).constData())
            << QByteArray("GET") << ("/api/file?rel=" + QUrl::toPercentEncoding(QString::fromUtf8(rel))) << QByteArray()
            << 400 << BAD_PATH;
        QTest::newRow(("delete " + tag).constData()) << QByteArray("POST") << QByteArray("/api/delete_file")
                                                     << ("{\"rel\": " + quoted + "}") << 400 << BAD_PATH;
        QTest::newRow(("rename " + tag).constData()) << QByteArray("POST") << QByteArray("/api/rename_file")
                                                     << ("{\"rel\": " + quoted + ", \"name\": \"x\"}") << 400 << BAD_PATH;
        QTest::newRow(("folder " + tag).constData()) << QByteArray("POST") << QByteArray("/api/dirs/set")
                                                     << ("{\"id\": $r1, \"rel\": " + quoted + "}") << 400 << BAD_PATH;
    }
    // A month folder holds the folders of many records, and a folder inside another record's would
    // belong to two. Either would let the deletion of one record take files of others along.
    row("folder of a whole month", "POST", "/api/dirs/set", R"({"id": $r1, "rel": "2026-01月"})", 400, BAD_PATH);
    row("folder inside a record's", "POST", "/api/dirs/set", R"({"id": $r1, "rel": "$d3/里面"})", 400, BAD_PATH);
    row("download through a link out", "GET", "/api/file?rel=$d1%2Fout%2Fsecret.pdf", "", 400, BAD_PATH);
    row("download missing", "GET", "/api/file?rel=$d1%2Fnone.pdf", "", 404, QStringLiteral("文件不存在（可能已被删除）"));
    row("delete snapshot", "POST", "/api/delete_file", R"({"rel": "$info1"})", 400,
        QStringLiteral("「记录信息.txt」是程序自动生成的记录快照，不能删"));
    row("rename snapshot", "POST", "/api/rename_file", R"({"rel": "$info1", "name": "记录信息"})", 400,
        QStringLiteral("「记录信息.txt」是程序自动生成的记录快照，名字不能改"));
    row("rename onto a taken name", "POST", "/api/rename_file", R"({"rel": "$f1", "name": "发票"})", 400,
        QStringLiteral("同一个夹子里已经有个「发票.pdf」，换个名字再试"));
    row("delete in the legacy root", "POST", "/api/delete_file", R"({"rel": "$legacy"})", 403,
        QStringLiteral("这个资料不在这本账的资料夹里，删不了"));
    row("rename in another account's root", "POST", "/api/rename_file", R"({"rel": "$other", "name": "x"})", 403,
        QStringLiteral("这个资料不在这本账的资料夹里，改不了名"));
    row("upload .exe", "UPLOAD", "/api/upload?rid=$r1&name=a.exe", "MZ", 400, QStringLiteral("这种文件类型不支持"));
    // Nothing stands before the dot here, so the name counts as having no extension. The next row
    // has a blank before the dot: the extension is accepted and the empty name is what fails.
    row("upload without extension", "UPLOAD", "/api/upload?rid=$r1&name=.pdf", "x", 400, QStringLiteral("这种文件类型不支持"));
    row("upload of a bare extension", "UPLOAD", "/api/upload?rid=$r1&name=%20.pdf", "x", 400, QStringLiteral("文件名不对"));
    row("upload rid as text", "UPLOAD", "/api/upload?rid=abc&name=a.pdf", "x", 400, QStringLiteral("记录编号不对"));
    row("upload to a gone record", "UPLOAD", "/api/upload?rid=999&name=a.pdf", "x", 404, QStringLiteral("这条记录已经不存在了"));
    row("upload of nothing", "UPLOAD", "/api/upload?rid=$r1&name=a.pdf", "", 400, QStringLiteral("没有收到文件内容"));
    row("note of blanks", "POST", "/api/note", R"({"rid": $r1, "text": "  \n "})", 400, QStringLiteral("内容不能是空的"));
    row("note to a gone record", "POST", "/api/note", R"({"rid": 999, "text": "x"})", 404, QStringLiteral("这条记录已经不存在了"));
    row("download from another account's root", "GET", "/api/file?rel=$other", "", 404,
        QStringLiteral("文件不存在（可能已被删除）"));
    row("delete a record's folder", "POST", "/api/delete_file", R"({"rel": "$d1"})", 400, BAD_PATH);
    row("delete a month folder", "POST", "/api/delete_file", R"({"rel": "2026-01月"})", 400, BAD_PATH);
    // Money the records window refuses, in its words.
    const auto money = [&](const char* name, const char* path, const char* body, const char* typed) {
        // The message quotes the text as it was typed, so the caller passes it a second time next
        // to the body.
        row(name, "POST", path, body, 400, QStringLiteral("「%1」不是有效数字，请检查客户结算/公司结算/其他费用列").arg(QString::fromUtf8(typed)));
    };
    const char* edit = "/api/records/update";
    money("money nan", edit, R"({"id": $r1, "col": "channel_settle", "value": "nan"})", "nan");
    money("money inf", edit, R"({"id": $r1, "col": "customer_settle", "value": "-inf"})", "-inf");
    money("money hex", edit, R"({"id": $r1, "col": "other_fee", "value": "0x1A"})", "0x1A");
    // This is written like a number but too large for a double, so it gets the message about the
    // range and not the one about an invalid number.
    row("money overflowing", "POST", edit, R"({"id": $r1, "col": "channel_settle", "value": "1e400"})", 400,
        QStringLiteral("「1e400」超出金额范围：最多15位有效数字，小数点前最多12位"));
    money("money as words", edit, R"({"id": $r1, "col": "channel_settle", "value": "一百"})", "一百");
    // The values go by column position: after the date and the customer come five empty fields,
    // and the eighth is channel_settle.
    money("money nan inserted", "/api/records/insert", R"({"sheet_id": $s1, "values": [null, "新", null, null, null, null, null, "nan"]})",
          "nan");
    const char* profit = "/api/records/profit";
    money("profit nan", profit, R"({"id": $r1, "customer_settle": "nan", "channel_settle": 1000, "other_fee": null})", "nan");
    money("profit inf", profit, R"({"id": $r1, "customer_settle": 800, "channel_settle": "inf", "other_fee": null})", "inf");
    money("profit as letters", profit, R"({"id": $r1, "customer_settle": 800, "channel_settle": 1000, "other_fee": "abc"})",
          "abc");
    money("line money as words", "/api/records/lines", R"({"id": $r1, "lines": [{"channel": "平安", "channel_settle": "一百"}]})",
          "一百");
    // The first line is valid. Both must be read before the stored lines are replaced, or the
    // record would end up with half of the request.
    money("second line money nan", "/api/records/lines",
          R"({"id": $r1, "lines": [{"channel": "平安", "channel_settle": 5}, {"channel": "人保", "other_fee": "nan"}]})", "nan");
}

// Each refusal answers its status and text, and the ledger and the folders stay as they were.
void TestEndpoints::bad_input_changes_nothing()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    Books b;
    // A link inside a record folder that leads out of the root.
    QTemporaryDir outside;
    write_bytes(outside.path() + "/secret.pdf", "secret");
    // Puts a link named "out" into the folder of r1, so that a path which looks as if it lay
    // inside the root leads outside. It is made before the capture and is thus part of both
    // states.
    QVERIFY(QFile::link(outside.path(), storage::root() + "/" + b.vars["d1"] + "/out"));
    const State before = capture();
    const Reply r = b.call(method, path, body, b.boss);
    QVERIFY2(r.status == status, r.body.c_str());
    // The end of a 500 text depends on the error, so only its start is fixed. A 200 has no error
    // text to compare.
    if (status == 500)
        QVERIFY2(r.error().startsWith(error), qPrintable(r.error()));
    else if (status != 200)
        QCOMPARE(r.error(), error);
    QVERIFY(capture() == before);
}

void TestEndpoints::uploads_store_complete_named_copies()
{
    Books b;
    QTemporaryDir temp;
    // The service runs in this process, so its temporary files follow this variable. An empty
    // directory of its own lets the test see whether an upload left something behind.
    qputenv("TMPDIR", temp.path().toUtf8());
    const QString folder = folder_of(b.r1);
    // The name decodes to C:\scans\保单.PDF, a full path as some clients send it.
    const Reply first = b.call("UPLOAD", "/api/upload?rid=$r1&name=C%3A%5Cscans%5C%E4%BF%9D%E5%8D%95.PDF", "PDF-1", b.boss);
    QCOMPARE(first.status, 200);
    QCOMPARE(first.json["rel"], (folder + "/保单.PDF").toStdString()); // last path part, case kept
    QCOMPARE(first.json["kind"], "file");
    QCOMPARE(read_bytes(storage::root() + "/" + folder + "/保单.PDF"), QByteArray("PDF-1"));

    // The name is taken by now. The second file gets a stamp of 14 digits before its extension and
    // the first stays as it is.
    const Reply second = b.call("UPLOAD", "/api/upload?rid=$r1&name=%E4%BF%9D%E5%8D%95.PDF", "PDF-2", b.boss);
    static const QRegularExpression stamped(QStringLiteral("/保单_\\d{14}\\.PDF$"));
    QVERIFY2(stamped.match(storage::from_json_string(second.json["rel"])).hasMatch(), second.body.c_str());

    const Reply odd = b.call("UPLOAD", "/api/upload?rid=$r1&name=a%3Ab.jpg", "JPG", b.boss);
    // A colon is not allowed in file names on Windows, so it is stored as an underscore.
    QCOMPARE(odd.json["rel"], (folder + "/a_b.jpg").toStdString());
    QCOMPARE(odd.json["kind"], "img");

    // Declared too large: refused before a byte of the body is read.
    const std::string head = "POST /api/upload?rid=" + b.vars["r1"].toStdString()
        + "&name=big.mp4 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + b.boss.toStdString()
        + "\r\nContent-Length: 314572801\r\n\r\n";
    const std::string big = b.m.raw(head, 5);
    QVERIFY2(big.starts_with("HTTP/1.1 413 "), big.c_str());
    QVERIFY(QString::fromStdString(big).contains(QStringLiteral("文件太大，超过 300MB")));
    QCOMPARE(QDir(temp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
    // The directory goes away with this test, so the variable must not point to it any longer.
    qunsetenv("TMPDIR");
}

void TestEndpoints::upload_cut_short_stores_nothing()
{
    Books b;
    QTemporaryDir temp;
    qputenv("TMPDIR", temp.path().toUtf8());
    const State before = capture();
    // Declares 1000 bytes, sends 10 and closes its side.
    const int sock = connect_local(b.m.port);
    QVERIFY(sock >= 0);
    // The head and ten bytes go out in one piece. MSG_NOSIGNAL turns a broken connection into an
    // error code where a SIGPIPE would end the test program. Shutting down just the sending side
    // tells the service that nothing more comes, while an answer can still be read.
    const std::string head = "POST /api/upload?rid=" + b.vars["r1"].toStdString()
        + "&name=cut.pdf HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + b.boss.toStdString()
        + "\r\nContent-Length: 1000\r\n\r\n0123456789";
    ::send(sock, head.data(), head.size(), MSG_NOSIGNAL);
    ::shutdown(sock, SHUT_WR);
    char buf[4096];
    // Receiving gives up after ten seconds, so a service that keeps waiting for the other 990
    // bytes makes the test fail and not hang.
    timeval tv { 10, 0 };
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (::recv(sock, buf, sizeof buf, 0) > 0) {
    }
    ::close(sock);
    // The service answers the next request only after the cut one is done with.
    QCOMPARE(b.call("GET", "/api/sheets", {}, b.boss).status, 200);
    QVERIFY(capture() == before);
    // The received part must be gone from the temporary directory too, not only missing from the
    // record's folder.
    QCOMPARE(QDir(temp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
    qunsetenv("TMPDIR");
}

void TestEndpoints::upload_refused_when_its_login_ends_midway_data()
{
    // The word chooses the branch in the test; "stop" is the one left for the final else.
    QTest::addColumn<QString>("ending");
    QTest::newRow("logout") << "logout";
    QTest::newRow("sub-account deleted") << "deleted";
    QTest::newRow("readable sheets changed") << "rights";
    QTest::newRow("service stopped") << "stop";
}

// The body comes in two halves; between them the login ends. Nothing is
// stored, the temporary file goes too, and the answer is no success.
void TestEndpoints::upload_refused_when_its_login_ends_midway()
{
    QFETCH(QString, ending);
    Books b;
    QTemporaryDir temp;
    qputenv("TMPDIR", temp.path().toUtf8());
    // Uploading needs no permission of its own, just a readable sheet, so the upload would succeed
    // if the login lasted.
    const QString token = b.sub(QString(), b.vars["s1"]);
    const State before = capture();
    const int sock = connect_local(b.m.port);
    QVERIFY(sock >= 0);
    // Ten bytes are declared and five are sent, so the service has accepted the login and is
    // waiting for the rest when the login ends.
    const std::string head = "POST /api/upload?rid=" + b.vars["r1"].toStdString()
        + "&name=late.pdf HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token.toStdString()
        + "\r\nContent-Length: 10\r\n\r\n01234";
    ::send(sock, head.data(), head.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the first half is streaming in

    // Copied before the account is touched, because its id and name are still needed after the row
    // is deleted.
    const storage::UserRow row = *storage::get_user(QStringLiteral("子1"));
    if (ending == QLatin1String("logout")) {
        QCOMPARE(b.m.post("/api/logout", ordered_json::object(), token).status, 200);
    } else if (ending == QLatin1String("deleted")) {
        storage::delete_user(row.id);
        // The row goes first and the logins after it. The other way round, a new login could still
        // be made from the old row in between. The branch for changed sheets keeps the same order.
        lan::drop_tokens(row.name);
    } else if (ending == QLatin1String("rights")) {
        storage::save_user(row.id, row.name, std::nullopt, row.perms, b.vars["s2"]);
        lan::drop_tokens(row.name);
    } else {
        lan::stop();
    }
    ::send(sock, "56789", 5, MSG_NOSIGNAL);
    std::string reply;
    char buf[4096];
    timeval tv { 10, 0 };
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n = 0;
    // Collects the answer until the service closes the connection or the timeout strikes. An empty
    // reply therefore means that no status was sent at all.
    while ((n = ::recv(sock, buf, sizeof buf, 0)) > 0)
        reply.append(buf, size_t(n));
    ::close(sock);
    // A logout refuses the rest; an account that goes, or a stop, shuts its connection at once.
    if (ending == QLatin1String("logout"))
        QVERIFY2(reply.starts_with("HTTP/1.1 401"), reply.c_str());
    else
        QVERIFY2(reply.empty(), reply.c_str());

    State after = capture();
    // Deleting the account or changing its sheets alters the users table as intended, so those
    // rows are left out on both sides.
    std::erase_if(after.rows, [](const std::string& r) { return r.starts_with("users|"); });
    State expected = before;
    std::erase_if(expected.rows, [](const std::string& r) { return r.starts_with("users|"); });
    QVERIFY(after == expected);
    // A shut connection ends the upload on the service's side a moment later.
    const auto left = [&] { return QDir(temp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden); };
    // Looks again every 50 ms for up to five seconds, listing the directory anew each time, and
    // goes on as soon as it is empty.
    for (int i = 0; i < 100 && !left().isEmpty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QCOMPARE(left(), QStringList());
    qunsetenv("TMPDIR");
}

void TestEndpoints::money_text_is_read_as_the_window_reads_it_data()
{
    // A piece of JSON that is pasted into the body as it stands, so texts bring their own quotes.
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<double>("amount");
    QTest::newRow("number") << QByteArray("1200.5") << false << 1200.5;
    QTest::newRow("text with yuan sign and commas") << QByteArray(R"("￥1,200.50")") << false << 1200.5;
    // The raw string needs the extra x in its delimiter: the value contains )" itself, which would
    // end a plain one too early.
    QTest::newRow("parentheses for a minus") << QByteArray(R"x("(35)")x") << false << -35.0;
    QTest::newRow("blank text empties") << QByteArray(R"("  ")") << true << 0.0;
    QTest::newRow("null empties") << QByteArray("null") << true << 0.0;
}

void TestEndpoints::money_text_is_read_as_the_window_reads_it()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, empty);
    QFETCH(double, amount);
    Books b;
    const Reply r = b.call("POST", "/api/records/update", R"({"id": $r1, "col": "channel_settle", "value": )" + value + "}",
                           b.boss);
    QVERIFY2(r.status == 200, r.body.c_str());
    const int col = storage::column_index(std::string_view("channel_settle"));
    // An emptied field must be stored as no value, not as 0, since the two mean different things
    // in the ledger.
    QCOMPARE(storage::fetch_row(b.r1)->at(size_t(storage::field_pos(col))), empty ? Value() : Value(amount));
}

void TestEndpoints::money_beyond_the_limit_refused_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("typed"); // the text the records window would read
    const struct {
        const char* name;
        const char* json;
        QString typed;
    } values[] = {
        { "1e308", "1e308", storage::float_text(1e308) },
        { "1e308 as text", "\"1e308\"", QStringLiteral("1e308") },
        { "20 digits as text", "\"12345678901234567890\"", QStringLiteral("12345678901234567890") },
        { "13 digits before the point", "\"1234567890123.5\"", QStringLiteral("1234567890123.5") },
        { "16 significant digits", "\"1234.567890123456\"", QStringLiteral("1234.567890123456") },
    };
    const struct {
        const char* name;
        const char* path;
        const char* body; // V stands for the value
    } roads[] = {
        { "update", "/api/records/update", R"({"id": $r1, "col": "channel_settle", "value": V})" },
        { "insert", "/api/records/insert", R"({"sheet_id": $s1, "values": [null, "新", null, null, null, null, null, V]})" },
        { "profit", "/api/records/profit", R"({"id": $r1, "customer_settle": 800, "channel_settle": V, "other_fee": null})" },
        { "lines", "/api/records/lines", R"({"id": $r1, "lines": [{"channel": "平安", "other_fee": V}]})" },
    };
    // Every value is sent on every road, 5 times 4 rows. replace() changes each capital V in the
    // body, so a new road must not use that letter anywhere else.
    for (const auto& road : roads)
        for (const auto& value : values)
            QTest::newRow(QByteArray(road.name).append(", ").append(value.name).constData())
                << QByteArray(road.path) << QByteArray(road.body).replace("V", value.json) << value.typed;
}

// Money the records window refuses as too large or too precise is refused on
// every road in the window's words; nothing is stored, and every later
// request over the records still answers.
void TestEndpoints::money_beyond_the_limit_refused()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(QString, typed);
    // The expected text is taken from the parser the window uses, so the two cannot drift apart
    // when the wording changes.
    const QString refusal = storage::parse_number(typed).error;
    QVERIFY2(!refusal.isEmpty(), qPrintable(typed)); // the window refuses it
    Books b;
    const State before = capture();
    const Reply r = b.call("POST", path, body, b.boss);
    QCOMPARE(r.status, 400);
    QCOMPARE(r.error(), refusal);
    QVERIFY(capture() == before);
    for (const char* later : { "/api/records?sheet_id=$s1", "/api/records/search?kw=%E5%BC%A0&sheet_id=" })
        QCOMPARE(b.call("GET", later, {}, b.boss).status, 200);
    // Computes the profit of r1 once more with good amounts, to show that the refused request left
    // the record usable.
    QCOMPARE(b.call("POST", "/api/records/profit", R"({"id": $r1, "customer_settle": 800, "channel_settle": 1000})", b.boss)
                 .status,
             200);
}

void TestEndpoints::inserted_money_stored_as_typed_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<double>("stored");
    QTest::newRow("a half cent") << QByteArray(R"("0.125")") << 0.125;
    // The closest double lies slightly below 2.675, so rounding to the cent would give 2.67.
    // Storing the amount as typed avoids the question.
    QTest::newRow("below the half cent in binary") << QByteArray(R"("2.675")") << 2.675;
    QTest::newRow("text with yuan sign and commas") << QByteArray(R"("￥1,200.506")") << 1200.506;
    QTest::newRow("a number") << QByteArray("0.375") << 0.375;
    QTest::newRow("whole yuan") << QByteArray("300") << 300.0;
}

// A record inserted over the service holds its money as the records window
// stores it: as typed, not rounded to the cent.
void TestEndpoints::inserted_money_stored_as_typed()
{
    QFETCH(QByteArray, value);
    QFETCH(double, stored);
    Books b;
    const Reply r = b.call("POST", "/api/records/insert",
                           R"({"sheet_id": $s1, "values": [null, "新", null, null, null, null, null, )" + value + "]}", b.boss);
    QVERIFY2(r.status == 200, r.body.c_str());
    const int col = storage::column_index(std::string_view("channel_settle"));
    // The reply's id leads to the new record, and the stored double must equal the expected one
    // exactly, without tolerance.
    QCOMPARE(storage::fetch_row(r.json["id"].get<qint64>())->at(size_t(storage::field_pos(col))), Value(stored));
}

void TestEndpoints::files_by_root()
{
    Books b;
    const Reply own = b.call("GET", "/api/file?rel=$f1", {}, b.boss);
    QCOMPARE(own.status, 200);
    QCOMPARE(own.body, std::string("contract"));
    QCOMPARE(own.headers.find("Content-Type")->second, std::string("application/octet-stream"));
    // The length of "contract".
    QCOMPARE(own.headers.find("Content-Length")->second, std::string("8"));
    // The legacy root is open for reading only: deleting a file there is refused with a 403 in the
    // table of bad input.
    QCOMPARE(b.call("GET", "/api/file?rel=$legacy", {}, b.boss).body, std::string("legacy"));

    // The given .doc is dropped and the file keeps .pdf, so a rename cannot change the type that
    // was checked on upload.
    const Reply renamed = b.call("POST", "/api/rename_file", R"({"rel": "$f1", "name": "新合同.doc"})", b.boss);
    QCOMPARE(renamed.json["rel"], (b.vars["d1"] + "/新合同.pdf").toStdString()); // the extension stays
    const Reply deleted = b.call("POST", "/api/delete_file", R"({"rel": "$d1/新合同.pdf"})", b.boss);
    QCOMPARE(deleted.body, std::string("{\"ok\": true}"));
    QVERIFY(!QFileInfo::exists(storage::root() + "/" + b.vars["d1"] + "/新合同.pdf"));
    QVERIFY(QFileInfo::exists(storage::root() + "/" + b.vars["info1"])); // the folder keeps its snapshot

    // A file of a readable record is served to a limited login.
    const QString limited = b.sub(QString(), b.vars["s2"]);
    QCOMPARE(b.call("GET", "/api/file?rel=$f3", {}, limited).body, std::string("policy"));
}

void TestEndpoints::merge_keeps_the_folder_taken_over()
{
    Books b;
    // Both r3 and r4 are on s2, so this limited login may merge them; del_row is needed for the
    // deletion at the end.
    const QString token = b.sub(QStringLiteral("del_row"), b.vars["s2"]);
    // The head record takes over the merged record's folder, then the merged one goes.
    QCOMPARE(b.call("POST", "/api/dirs/set", R"({"id": $r4, "rel": "$d3"})", token).status, 200);
    // By now r3 and r4 name the same folder. keep_dirs makes the deletion leave it on disk, and
    // "left" stays empty because nothing was left behind by failure.
    const Reply gone = b.call("POST", "/api/records/delete", R"({"id": $r3, "keep_dirs": true})", token);
    QCOMPARE(gone.body, std::string("{\"left\": []}"));
    QVERIFY(!storage::fetch_row(b.r3));
    QCOMPARE(read_bytes(storage::root() + "/" + b.vars["f3"]), QByteArray("policy"));
    QCOMPARE(folder_of(b.r4), b.vars["d3"]);

    // A folder only an unreadable record stores is not handed over; a new path is.
    const State before = capture();
    // $d1 belongs to r1 on a closed sheet. Taking it over would give this login access to the
    // files in it, so it is refused as a bad path.
    const Reply refused = b.call("POST", "/api/dirs/set", R"({"id": $r4, "rel": "$d1"})", token);
    QCOMPARE(refused.status, 400);
    QCOMPARE(refused.error(), BAD_PATH);
    QVERIFY(capture() == before);
    // The folder need not exist yet: a path no record uses can be stored and created later.
    QCOMPARE(b.call("POST", "/api/dirs/set", R"({"id": $r4, "rel": "2026-02月/以后再建"})", token).status, 200);

    // The folder taken over keeps its snapshot; one that nobody took over keeps
    // its files only, or a restore would bring the merged record back.
    QVERIFY(QFileInfo::exists(storage::root() + "/" + b.vars["d3"] + "/记录信息.txt"));
    // Asked for before the deletion, since the record's entry is gone afterwards.
    const QString d5 = storage::root() + "/" + folder_of(b.r5);
    write_bytes(d5 + "/照片.jpg", "photo");
    QCOMPARE(b.call("POST", "/api/records/delete", R"({"id": $r5, "keep_dirs": true})", b.boss).body,
             std::string("{\"left\": []}"));
    QCOMPARE(read_bytes(d5 + "/照片.jpg"), QByteArray("photo"));
    QVERIFY(!QFileInfo::exists(d5 + "/记录信息.txt"));
}

void TestEndpoints::delete_lists_folders_left_behind()
{
    Books b;
    // A record whose folder lies in the legacy root: the folder stays and is named.
    storage::set_attach_dir(b.r2, QStringLiteral("2026-01月/旧记录"));
    const Reply r = b.call("POST", "/api/records/delete", R"({"id": $r2})", b.boss);
    QCOMPARE(r.status, 200);
    QCOMPARE(storage::compact_json(r.json["left"]), std::string("[\"2026-01月/旧记录\"]"));
    QVERIFY(!storage::fetch_row(b.r2));
    QVERIFY(QFileInfo::exists(storage::app_file(QStringLiteral("资料/2026-01月/旧记录/旧.pdf"))));

    // The usual case for comparison: a folder in the ledger's own root goes along with its record,
    // and "left" is empty.
    const QString folder = storage::root() + "/" + b.vars["d1"];
    QCOMPARE(b.call("POST", "/api/records/delete", R"({"id": $r1})", b.boss).body, std::string("{\"left\": []}"));
    QVERIFY(!QFileInfo::exists(folder));
}

namespace {

// One run of edits: through LocalStore, or through the service as a sub-account would send them.
State books_after_edits(bool over_lan)
{
    // Each run starts on a fresh ledger, so both hand out the same ids in the same order. That is
    // what makes rows and folders comparable.
    Master m;
    storage::LocalStore local;
    const QString token = m.login(QStringLiteral("老板"));
    // Ends the program on any failed step. QCOMPARE is no use here, because it returns without a
    // value and this function has to return a State.
    const auto post = [&](const char* path, const ordered_json& body) {
        const Reply r = m.post(path, body, token);
        if (r.status != 200)
            qFatal("%s: %s", path, r.body.c_str());
        return r.json;
    };
    QTemporaryDir outside;
    const QString photo = outside.path() + "/照片.jpg";
    // The upload over the service sends the same four bytes, so both runs must end with the same
    // file hash.
    write_bytes(photo, "JPEG");
    const std::vector<Value> first = fields({ { "record_date", "2026-3-1" }, { "customer", "甲客户" }, { "channel_settle", 300.0 } });
    const std::vector<Value> second = fields({ { "customer", "乙客户" } });
    const auto row_json = [](const std::vector<Value>& values) {
        ordered_json out = ordered_json::array();
        for (const Value& v : values)
            out.push_back(storage::value_json(v));
        return out;
    };

    // The two branches must list the same edits in the same order. Ids, sheet positions and folder
    // names depend on what came before, so a new step has to be added to both at the same place.
    if (!over_lan) {
        const qint64 sid = local.create_sheet(QStringLiteral("新页"));
        const qint64 a = local.insert_row(first, sid).id;
        const qint64 b = local.insert_row(second, sid).id;
        local.update_row(a, QStringLiteral("plate_no"), QStringLiteral("浙A12345"));
        local.rename_record_dir(a);
        local.update_profit(a, 100.0, 300.0, 20.0);
        local.set_lines(b, { line("渠道一", 100.0, 60.0), line("渠道二", 50.0, 30.0) });
        local.set_row_colors({ a }, QStringLiteral("#c8e6c9"));
        local.set_cell_colors({ { b, QStringLiteral("customer") } }, QStringLiteral("#ffe0b2"));
        local.reorder_rows({ b, a });
        local.rename_sheet(sid, QStringLiteral("改名页"));
        local.write_note(a, QStringLiteral("保单号 123\n第二行"));
        local.upload_files(b, { photo });
        local.move_to_sheet({ a }, m.sheet1);
        const qint64 c = local.insert_row(fields({ { "customer", "丙客户" } }), m.sheet1).id;
        // Loaded just before the deletion, so the map handed over matches the ledger at that
        // moment.
        storage::DirNames dirs = storage::fetch_attach_dirs();
        local.delete_record(c, &dirs);
        local.sync_sheet_info(m.sheet1);
    } else {
        // This reply is the bare id, while an insert answers with an object that has an "id"
        // member.
        const qint64 sid = post("/api/sheets/create", { { "name", "新页" } }).get<qint64>();
        const qint64 a = post("/api/records/insert", { { "sheet_id", sid }, { "values", row_json(first) } })["id"].get<qint64>();
        const qint64 b = post("/api/records/insert", { { "sheet_id", sid }, { "values", row_json(second) } })["id"].get<qint64>();
        post("/api/records/update", { { "id", a }, { "col", "plate_no" }, { "value", "浙A12345" } });
        post("/api/records/rename_dir", { { "id", a } });
        post("/api/records/profit", { { "id", a }, { "customer_settle", 100.0 }, { "channel_settle", 300.0 }, { "other_fee", 20.0 } });
        post("/api/records/lines", { { "id", b }, { "lines", storage::lines_json({ line("渠道一", 100.0, 60.0), line("渠道二", 50.0, 30.0) }) } });
        post("/api/records/colors", { { "ids", { a } }, { "color", "#c8e6c9" } });
        // The library reads nested braces as an object only if every inner list is a pair
        // beginning with a text. Here b is a number, so the result is the array [[b, "customer"]]
        // the service expects.
        post("/api/records/cell_colors", { { "items", { { b, "customer" } } }, { "color", "#ffe0b2" } });
        post("/api/records/reorder", { { "ids", { b, a } } });
        post("/api/sheets/rename", { { "id", sid }, { "name", "改名页" } });
        post("/api/note", { { "rid", a }, { "text", "保单号 123\n第二行" } });
        // An upload sends raw bytes and not JSON, so it cannot go through post. The record and the
        // file name travel in the query, the name percent-encoded.
        const std::string query = "/api/upload?rid=" + std::to_string(b) + "&name=" + QUrl::toPercentEncoding(QStringLiteral("照片.jpg")).toStdString();
        if (reply_of(m.client().Post(query.c_str(), Master::auth(token), "JPEG", "application/octet-stream")).status != 200)
            qFatal("upload");
        post("/api/records/move", { { "ids", { a } }, { "sheet_id", m.sheet1 } });
        const qint64 c = post("/api/records/insert", { { "sheet_id", m.sheet1 }, { "values", row_json(fields({ { "customer", "丙客户" } })) } })["id"].get<qint64>();
        post("/api/records/delete", { { "id", c } });
        post("/api/records/sync_info", { { "sheet_id", m.sheet1 } });
    }
    // Taken while the Master still exists, since ledger and folders belong to it.
    State out = capture();
    // Password hashes differ by their salt; the books are the rest.
    std::erase_if(out.rows, [](const std::string& row) { return row.starts_with("users|"); });
    return out;
}

} // namespace

// The same edits through the service and through the local store leave the
// same ledger rows, the same folders and the same snapshot bytes.
void TestEndpoints::edits_land_as_local_edits()
{
    // The runs go one after the other, and each State is a finished copy, so the second ledger
    // cannot affect the first result.
    const State local = books_after_edits(false);
    const State lan = books_after_edits(true);
    QCOMPARE(lan.rows, local.rows);
    QCOMPARE(lan.files.size(), local.files.size());
    // With equal numbers of files and every local path found on the other side, both sets of paths
    // are the same. Comparing one by one names the path that differs.
    for (const auto& [path, hash] : local.files) {
        QVERIFY2(lan.files.count(path), qPrintable(path));
        QVERIFY2(lan.files.at(path) == hash, qPrintable(path));
    }
    // Guards against an empty capture, for which everything above would hold as well.
    QVERIFY(local.files.size() > 6);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestEndpoints)
#include "test_endpoints.moc"
