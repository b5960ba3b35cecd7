/*
 * Runs the storage functions against real SQLite ledgers and compares what they return with what
 * the file holds. Qt Test calls init before each test and each data row, which makes a new program
 * folder and chooses the default ledger name; nearly all tests then call init_db to create or
 * upgrade the file. Writes go through the storage functions, while raw SQL on a connection of its
 * own builds old layouts and states those functions refuse, or plays another program writing to
 * the same ledger. Calling init_db a second time stands for the next login, which places records
 * without a sheet and recomputes profits. Row numbers and the sheet list are also kept in memory
 * between calls, so several tests compare the kept answer with a fresh count.
 */
#include "support_ledger.h"
#include "support_sql.h"

#include "storage/attach_dirs.h"
#include "storage/columns.h"
#include "storage/db_error.h"
#include "storage/db_sql.h"
#include "storage/files.h"
#include "storage/kept_counts.h"
#include "storage/ledger_file.h"
#include "storage/lines.h"
#include "storage/paths.h"
#include "storage/records.h"
#include "storage/schema.h"
#include "storage/search.h"
#include "storage/sheets.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <thread>
#include <tuple>

using namespace storage;
using test_support::query_value;
using test_support::read_bytes;

// Lets a Value be the type of a test data column and be read back with QFETCH.
Q_DECLARE_METATYPE(storage::Value)

namespace {

std::vector<std::string> column_names(const char* table)
{
    SQLite::Database db = get_conn();
    SQLite::Statement st(db, "SELECT name FROM pragma_table_info(?)");
    st.bind(1, table);
    std::vector<std::string> out;
    while (st.executeStep())
        out.push_back(st.getColumn(0).getString());
    return out;
}

// Opens a connection for this one statement and closes it on return. The storage functions are not
// told of the change, which is what the tests about another connection rely on.
void exec_sql(const std::string& sql)
{
    SQLite::Database db = get_conn();
    db.exec(sql);
}

// The sheet list counted afresh, the plain way.
std::vector<std::tuple<qint64, QString, qint64>> counted_sheets()
{
    SQLite::Database db = get_conn();
    // The order has to match that of fetch_sheets, since the two lists are compared place by
    // place: page number first, the id where there is none, and the id again for ties.
    SQLite::Statement st(db, "SELECT s.id, s.name, (SELECT COUNT(*) FROM records r WHERE r.sheet_id = s.id) "
                             "FROM sheets s ORDER BY COALESCE(s.page_no, s.id), s.id");
    std::vector<std::tuple<qint64, QString, qint64>> out;
    while (st.executeStep())
        out.emplace_back(st.getColumn(0).getInt64(), QString::fromStdString(st.getColumn(1).getString()),
                         st.getColumn(2).getInt64());
    return out;
}

// The kept list in the same shape as counted_sheets, so one comparison covers ids, names, counts
// and order.
std::vector<std::tuple<qint64, QString, qint64>> listed_sheets()
{
    std::vector<std::tuple<qint64, QString, qint64>> out;
    for (const SheetRow& s : fetch_sheets())
        out.emplace_back(s.id, s.name, s.count);
    return out;
}

std::vector<qint64> ids_of(const std::vector<RecordRow>& rows)
{
    std::vector<qint64> out;
    for (const RecordRow& r : rows)
        out.push_back(r[ROW_ID_IDX].as_int());
    return out;
}

// Values here are indexed by field number: 0 is the date, 1 the customer, 7 channel_settle, 8
// customer_settle. A row read back has other columns too, so the same field is found there through
// field_pos. Fields not set stay null.
std::vector<Value> record(const QString& customer, const Value& channel_settle = Value(),
                          const Value& customer_settle = Value())
{
    std::vector<Value> v(FIELD_COUNT);
    v[0] = "2026-01-05";
    v[1] = customer;
    v[7] = channel_settle;
    v[8] = customer_settle;
    return v;
}

} // namespace

class TestDatabase : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test_support::ProgramFolder> m_dir;

private slots:
    void init()
    {
        m_dir = std::make_unique<test_support::ProgramFolder>();
        QVERIFY(m_dir->isValid());
        // The ledger name outlives a test, and some tests leave another one chosen. Without this
        // the next test would work on that name.
        set_ledger(QString::fromUtf8(LEDGER_DEFAULT));
    }
    void cleanup() { m_dir.reset(); }

    void ledger_name_is_a_bare_file_name_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("plain") << "张三.db"
                               << "张三.db";
        QTest::newRow("trimmed") << "  Ledger.db \n"
                                 << "Ledger.db";
        QTest::newRow("path") << "/etc/other/Ledger.db"
                              << "Ledger.db";
        QTest::newRow("windows path") << "C:\\data\\Ledger.db"
                                      << "Ledger.db";
        QTest::newRow("empty") << ""
                               << "Tovalen.db";
        QTest::newRow("blank") << "   "
                               << "Tovalen.db";
        QTest::newRow("dir only") << "some/dir/"
                                  << "Tovalen.db";
        // ".." is the last piece of the path but names a folder, so it falls back to the default
        // like an empty name. The row below gets there after the leading folder is cut off.
        QTest::newRow("parent") << ".."
                                << "Tovalen.db";
        QTest::newRow("parent in path") << "a/.."
                                        << "Tovalen.db";
    }
    void ledger_name_is_a_bare_file_name()
    {
        QFETCH(QString, given);
        QFETCH(QString, chosen);
        // The name is returned cleaned, and the two lines below make sure that the stored name and
        // the file path use the cleaned form as well.
        QCOMPARE(set_ledger(given), chosen);
        QCOMPARE(ledger_name(), chosen);
        QCOMPARE(db_file(), QDir(m_dir->path()).filePath(chosen));
    }

    void new_ledger_has_schema_and_one_sheet()
    {
        init_db();
        // The expected layout is built from COLUMNS, so a new field there is expected here by
        // itself. The six bookkeeping columns come after the fields, in this order.
        std::vector<std::string> expected = { "id" };
        for (const Column& c : COLUMNS)
            expected.push_back(c.key);
        for (const char* c : { "sort_no", "row_color", "cell_colors", "attach_dir", "lines", "sheet_id" })
            expected.push_back(c);
        QCOMPARE(column_names("records"), expected);
        QCOMPARE(column_names("sheets"), (std::vector<std::string> { "id", "name", "page_no" }));
        QCOMPARE(column_names("users"),
                 (std::vector<std::string> { "id", "name", "pwd", "role", "perms", "sheets" }));
        const auto sheets = fetch_sheets();
        QCOMPARE(sheets.size(), size_t(1));
        QCOMPARE(sheets[0].name, QString::fromUtf8(DEFAULT_SHEET));
        QCOMPARE(sheets[0].count, qint64(0));
        QCOMPARE(query_value("SELECT page_no FROM sheets").as_int(), qint64(1));
    }

    void init_db_twice_changes_nothing()
    {
        init_db();
        const qint64 id = insert_row(record("甲", 300.0, 200.0), fetch_sheets()[0].id);
        // The second run finds a sheet and a record present: it must neither add another first
        // sheet nor touch the values.
        init_db();
        QCOMPARE(fetch_sheets().size(), size_t(1));
        QCOMPARE(fetch_sheets()[0].count, qint64(1));
        QCOMPARE(fetch_row(id)->at(field_pos(1)), Value("甲"));
    }

    void upgrade_of_older_file_keeps_values_and_order()
    {
        // The oldest layout: id and the 13 fields, nothing else.
        std::string create = "CREATE TABLE records (id INTEGER PRIMARY KEY AUTOINCREMENT";
        for (const Column& c : COLUMNS)
            create += std::string(", ") + c.key + " " + c.sql_type;
        create += ")";
        exec_sql(create);
        // The ids are inserted out of order, 5, 2, 9, and the dates follow yet another order. The
        // rows must come back as 2, 5, 9, by id alone.
        exec_sql("INSERT INTO records (id, record_date, customer, channel_settle, customer_settle, attachment, remark) "
                 "VALUES (5, '2025-03-01', '王五', 300.5, 200, '[{\"t\": \"file\", \"v\": \"a.pdf\"}]', 'x'),"
                 " (2, '2025-01-01', '李四', NULL, NULL, NULL, ''),"
                 " (9, '2025-02-01', '赵六', '坏数', 1, NULL, NULL)");
        init_db();

        QCOMPARE(column_names("records").back(), std::string("sheet_id"));
        const auto sheets = fetch_sheets();
        QCOMPARE(sheets.size(), size_t(1));
        QCOMPARE(sheets[0].name, QString::fromUtf8(DEFAULT_SHEET));
        QCOMPARE(sheets[0].count, qint64(3));
        const auto rows = fetch_all(sheets[0].id);
        QCOMPARE(ids_of(rows), (std::vector<qint64> { 2, 5, 9 }));
        // The upgrade gives an old record its id as sort key, which keeps the order the old file
        // had.
        QCOMPARE(query_value("SELECT sort_no FROM records WHERE id = 9").as_int(), qint64(9));
        const RecordRow& r5 = rows[1];
        QCOMPARE(r5[field_pos(0)], Value("2025-03-01"));
        QCOMPARE(r5[field_pos(1)], Value("王五"));
        QVERIFY(r5[field_pos(7)].is_real());
        QCOMPARE(r5[field_pos(7)].as_double(), 300.5);
        QCOMPARE(r5[field_pos(11)], Value("[{\"t\": \"file\", \"v\": \"a.pdf\"}]"));
        // No profit was in the file. The upgrade worked it out as 300.5 - 200, with the missing
        // fee taken as 0.
        QCOMPARE(r5[field_pos(10)].as_double(), 100.5);
        QCOMPARE(rows[0][field_pos(12)], Value(""));
        QVERIFY(rows[0][field_pos(11)].is_null());
        QVERIFY(rows[0][ROW_COLOR_IDX].is_null());
        // Text in a money column survives the upgrade as it is, neither cleared nor turned into a
        // number.
        QCOMPARE(rows[2][field_pos(7)], Value("坏数"));
    }

    void upgrade_adds_missing_fields_at_the_end()
    {
        exec_sql("CREATE TABLE records (id INTEGER PRIMARY KEY AUTOINCREMENT, record_date TEXT, customer TEXT)");
        exec_sql("INSERT INTO records (record_date, customer) VALUES ('2024-12-31', '老客户')");
        exec_sql("CREATE TABLE sheets (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL)");
        // A sheet exists already but has no page number column. The upgrade must use this sheet
        // for the loose record and not add a default one.
        exec_sql("INSERT INTO sheets (name) VALUES ('旧页')");
        exec_sql("CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, "
                 "pwd TEXT NOT NULL, role TEXT NOT NULL, perms TEXT)");
        init_db();
        const auto cols = column_names("records");
        // The id, the fields, and the six bookkeeping columns.
        QCOMPARE(cols.size(), size_t(1 + FIELD_COUNT + 6));
        // The old table had id, record_date and customer at 0 to 2. SQLite adds columns at the end
        // only, so the first missing field lands at 3, and reads must go by column name and not by
        // place.
        QCOMPARE(cols[3], std::string("car_owner"));
        QCOMPARE(column_names("users").back(), std::string("sheets"));
        const auto sheets = fetch_sheets();
        QCOMPARE(sheets.size(), size_t(1));
        QCOMPARE(sheets[0].name, QString("旧页"));
        QCOMPARE(sheets[0].count, qint64(1));
        QCOMPARE(fetch_all()[0][field_pos(1)], Value("老客户"));
    }

    void profit_recomputed_at_login_data()
    {
        QTest::addColumn<QString>("values"); // channel_settle, customer_settle, other_fee, profit as SQL
        QTest::addColumn<QString>("expected"); // profit afterwards, as SQL literal text via quote()
        QTest::newRow("both settlements") << "300, 200, NULL, NULL"
                                          << "100.0";
        // 300 - 200 - 10.5 = 89.5.
        QTest::newRow("with fee") << "300, 200, 10.5, NULL"
                                  << "89.5";
        QTest::newRow("integers") << "300, 250, 0, 7"
                                  << "50.0";
        QTest::newRow("right but stored as an integer") << "300, 250, 0, 50"
                                                        << "50.0";
        QTest::newRow("already right") << "300, 250, 0, 50.0"
                                       << "50.0";
        // With a settlement missing there is no profit, so the old 100 is cleared instead of being
        // left behind.
        QTest::newRow("customer missing") << "300, NULL, NULL, 100"
                                          << "NULL";
        QTest::newRow("company missing") << "NULL, 200, NULL, 100"
                                         << "NULL";
        // Blank text counts as missing, not as text that cannot be read.
        QTest::newRow("blank customer") << "300, '', NULL, 100"
                                        << "NULL";
        QTest::newRow("blank fee") << "300, 200, '  ', NULL"
                                   << "100.0";
        // Text that is not a number stops the recomputation for that record and the old profit
        // stays. It went in as 7 and reads 7.0 because the column holds reals.
        QTest::newRow("text company kept") << "'三百', 200, NULL, 7"
                                           << "7.0";
        QTest::newRow("text customer kept") << "300, 'n/a', NULL, 7.5"
                                            << "7.5";
        QTest::newRow("text fee kept") << "300, 200, 'abc', 7"
                                       << "7.0";
        // Unreadable text weighs more than a missing settlement: the profit is kept, where the
        // missing one alone would have cleared it.
        QTest::newRow("text and missing kept") << "'abc', NULL, NULL, 7"
                                               << "7.0";
    }
    void profit_recomputed_at_login()
    {
        QFETCH(QString, values);
        QFETCH(QString, expected);
        init_db();
        exec_sql("INSERT INTO records (channel_settle, customer_settle, other_fee, profit) VALUES ("
                 + values.toStdString() + ")");
        init_db();
        // quote() writes a value as an SQL literal, so NULL and "NULL" or 50 and 50.0 cannot be
        // confused in the comparison.
        QCOMPARE(query_value("SELECT quote(profit) FROM records").to_text(), expected);
    }

    // The recomputation at login against the same test spelt out in SQL, over
    // every mix of numbers, blanks, texts, blobs, infinities and overflowing
    // whole numbers: the same records change, to the same profits.
    void profit_recomputed_as_the_sql_form_has_it()
    {
        init_db();
        // 18 settlements on either side, 8 fees and 7 old profits give 18 * 18 * 8 * 7 = 18144
        // records. 1e400 is beyond a double and becomes infinity, and the X'..' values are blobs,
        // among them one that holds a single blank.
        const QStringList money { "NULL", "0", "300", "200.5", "-5", "0.005", "9223372036854775807",
                                  "-9223372036854775808", "1e400", "-1e400", "''", "'  '", "' x '", "X'20'",
                                  "X''", "X'00'", "'abc'", "1e308" };
        const QStringList fees { "NULL", "0", "10.5", "''", "'abc'", "1e400", "X'2020'", "-9223372036854775808" };
        const QStringList profits { "NULL", "100.0", "-5", "'x'", "X'00'", "0.0", "295.0" };
        {
            SQLite::Database db = get_conn();
            // One transaction for the 18144 inserts; a commit for each would make the test very
            // slow. The block also closes the connection before the file is copied.
            SQLite::Transaction tx(db);
            for (const QString& channel : money)
                for (const QString& customer : money)
                    for (const QString& fee : fees)
                        for (const QString& profit : profits)
                            db.exec(QStringLiteral("INSERT INTO records (channel_settle, customer_settle, other_fee, profit) "
                                                   "VALUES (%1, %2, %3, %4)")
                                        .arg(channel, customer, fee, profit)
                                        .toStdString());
            tx.commit();
        }
        const QString copy = app_file(QStringLiteral("copy.db"));
        // Copied between the inserts and the login, so the copy still has the old profits. The
        // login then changes the ledger and the SQL below changes the copy.
        QVERIFY(QFile::copy(db_file(), copy));
        init_db();
        {
            SQLite::Database db(copy.toStdString(), SQLite::OPEN_READWRITE);
            // Gives the SQL form the program's own rounding, so a difference found below comes
            // from the choice of records or from the arithmetic. SQLite turns infinity minus
            // infinity into NULL, which goes through as NULL here.
            db.createFunction(
                "round_money", 1, true, nullptr, [](sqlite3_context* context, int, sqlite3_value** args) {
                    const int type = sqlite3_value_numeric_type(args[0]);
                    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT)
                        sqlite3_result_double(context, round_money(sqlite3_value_double(args[0])));
                    else
                        sqlite3_result_null(context);
                });
            // A record is recomputed only if each of its three amounts is a number, NULL or blank.
            // trim() reads a blob as text, so the blob holding one blank counts as blank too.
            const std::string clean = "(typeof(channel_settle) IN ('integer', 'real', 'null') OR trim(channel_settle) = '') "
                                      "AND (typeof(customer_settle) IN ('integer', 'real', 'null') OR trim(customer_settle) = '') "
                                      "AND (typeof(other_fee) IN ('integer', 'real', 'null') OR trim(other_fee) = '')";
            const std::string profit = "CASE WHEN typeof(customer_settle) IN ('integer', 'real') "
                                       "AND typeof(channel_settle) IN ('integer', 'real') "
                                       "THEN round_money(channel_settle - customer_settle - "
                                       "CASE WHEN typeof(other_fee) IN ('integer', 'real') THEN other_fee ELSE 0 END) END";
            // IS NOT also compares NULLs, where <> would give NULL and skip the record. The second
            // condition catches a profit of the right value stored as another type.
            db.exec("UPDATE records SET profit = " + profit + " WHERE " + clean + " AND (profit IS NOT " + profit
                    + " OR (profit IS NOT NULL AND typeof(profit) <> 'real'))");
            db.exec("ATTACH DATABASE '" + db_file().toStdString() + "' AS ours");
            // SQLite holds 1 and 1.0 equal, so the types are compared besides the values. Five
            // differences are enough for a readable failure message.
            SQLite::Statement differ(db, "SELECT a.id, quote(a.channel_settle), quote(a.customer_settle), "
                                         "quote(a.other_fee), quote(a.profit), quote(b.profit) "
                                         "FROM records a JOIN ours.records b ON a.id = b.id "
                                         "WHERE a.profit IS NOT b.profit OR typeof(a.profit) <> typeof(b.profit) LIMIT 5");
            QStringList found;
            while (differ.executeStep())
                found << QString::fromStdString(differ.getColumn(1).getString() + ", " + differ.getColumn(2).getString()
                                                + ", " + differ.getColumn(3).getString() + ": SQL "
                                                + differ.getColumn(4).getString() + ", login "
                                                + differ.getColumn(5).getString());
            QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral("; "))));
            // The join passes over a record missing on one side, so the total is checked as well.
            QCOMPARE(db.execAndGet("SELECT COUNT(*) FROM ours.records").getInt(),
                     int(money.size() * money.size() * fees.size() * profits.size()));
        }
    }

    void tab_order_and_create_sheet_renumbering()
    {
        init_db();
        const qint64 first = fetch_sheets()[0].id;
        // A new sheet takes page number 1 and the others move up by one, so the newest tab is the
        // leftmost.
        const qint64 b = create_sheet("B");
        const qint64 c = create_sheet("C");
        // page numbers now: C 1, B 2, 页面1 3
        std::vector<qint64> order;
        for (const SheetRow& s : fetch_sheets())
            order.push_back(s.id);
        QCOMPARE(order, (std::vector<qint64> { c, b, first }));
        const qint64 d = create_sheet("D");
        // By id the sheets are 页面1, B, C, D. With D added last they hold the pages 4, 3, 2, 1.
        QCOMPARE(query_value("SELECT group_concat(page_no, ',') FROM (SELECT page_no FROM sheets ORDER BY id)")
                     .to_text(),
                 QString("4,3,2,1"));
        // Only the sheets named are numbered, from 1 in the order given. The others keep their
        // numbers, so two sheets may share one.
        reorder_sheets({ first, d });
        order.clear();
        for (const SheetRow& s : fetch_sheets())
            order.push_back(s.id);
        // first 1, d 2, c 2 (kept), b 3: ties go by id
        QCOMPARE(order, (std::vector<qint64> { first, c, d, b }));
        rename_sheet(b, "乙");
        QCOMPARE(fetch_sheet_name(b), std::optional<QString>("乙"));
        QCOMPARE(fetch_sheet_name(999), std::nullopt);
    }

    void null_page_no_sorts_by_id()
    {
        init_db();
        exec_sql("INSERT INTO sheets (id, name, page_no) VALUES (5, 'x', NULL), (6, 'y', 2), (7, 'z', 9)");
        // keys: 页面1 1, y 2, x 5, z 9
        std::vector<QString> names;
        for (const SheetRow& s : fetch_sheets())
            names.push_back(s.name);
        QCOMPARE(names, (std::vector<QString> { "页面1", "y", "x", "z" }));
    }

    void delete_sheet_refused_while_it_has_records()
    {
        init_db();
        const qint64 sheet = create_sheet("客户A");
        const qint64 a = insert_row(record("a"), sheet);
        insert_row(record("b"), sheet);
        // The message is compared in full because it carries the sheet's name and the number of
        // records the user has to remove.
        try {
            delete_sheet(sheet);
            QFAIL("delete_sheet accepted a sheet with records");
        } catch (const DbError& e) {
            QCOMPARE(e.text(), QString("「客户A」上还有 2 条记录，先把这一页删空才能删页面"));
        }
        QVERIFY(fetch_sheet_name(sheet));
        // The count is taken afresh at each call.
        delete_row(a);
        try {
            delete_sheet(sheet);
            QFAIL("delete_sheet accepted a sheet with records");
        } catch (const DbError& e) {
            QVERIFY(e.text().contains(" 1 条记录"));
        }
        // Empties the table with raw SQL, so the sheet can go at the next call without a storage
        // function having removed the last record.
        exec_sql("DELETE FROM records");
        delete_sheet(sheet);
        QCOMPARE(fetch_sheet_name(sheet), std::nullopt);
        delete_sheet(sheet); // a missing sheet is no error
    }

    void insert_row_into_missing_sheet_refused()
    {
        init_db();
        try {
            insert_row(record("a"), 42);
            QFAIL("insert_row accepted a missing sheet");
        } catch (const DbError& e) {
            QCOMPARE(e.text(), QString("这个页面已经不在了，刷新一下再试"));
        }
        // A refused insert leaves no record behind.
        QCOMPARE(query_value("SELECT COUNT(*) FROM records").as_int(), qint64(0));
    }

    void insert_without_sheet_lands_in_first_tab_at_login()
    {
        init_db();
        // A list shorter than the fields is accepted, and the fields it does not reach become
        // null. Without a sheet the record belongs to none until the next login.
        const qint64 id = insert_row({ Value("2026-02-02") });
        QCOMPARE(fetch_sheet_of(id), std::nullopt);
        const RecordRow row = *fetch_row(id);
        QCOMPARE(row[field_pos(0)], Value("2026-02-02"));
        for (int i = 1; i < FIELD_COUNT; ++i)
            QVERIFY(row[field_pos(i)].is_null());
        // Created after the record and placed leftmost. The login must choose the first tab by
        // page number; the lowest sheet id would give 页面1.
        const qint64 left = create_sheet("左");
        init_db();
        QCOMPARE(fetch_sheet_of(id), std::optional<qint64>(left));
        QCOMPARE(fetch_sheet_of(12345), std::nullopt);
    }

    void values_keep_their_kind()
    {
        init_db();
        // One value of each kind goes in and the kind is checked on the way out, since a cell may
        // hold text where money is expected and that text must not be lost.
        std::vector<Value> v(FIELD_COUNT);
        v[7] = "不是数"; // text in a money column stays text
        v[8] = 0.1;
        v[9] = qint64(-3);
        v[12] = "备注\n第二行 😀";
        const qint64 id = insert_row(v, fetch_sheets()[0].id);
        const RecordRow row = *fetch_row(id);
        QCOMPARE(row[ROW_ID_IDX].as_int(), id);
        QVERIFY(row[ROW_ID_IDX].is_int());
        QVERIFY(row[field_pos(7)].is_text());
        QCOMPARE(row[field_pos(7)].as_text(), QString("不是数"));
        QVERIFY(row[field_pos(8)].is_real());
        // Compared exactly on purpose: SQLite stores a real as the same 8 byte double, so nothing
        // is rounded on the way.
        QCOMPARE(row[field_pos(8)].as_double(), 0.1);
        // REAL affinity turns an integer into a real
        QVERIFY(row[field_pos(9)].is_real());
        QCOMPARE(row[field_pos(9)].as_double(), -3.0);
        QCOMPARE(row[field_pos(12)].as_text(), QString("备注\n第二行 😀"));
        QVERIFY(row[field_pos(0)].is_null());
    }

    void rejects_non_finite_money()
    {
        init_db();
        const qint64 id = insert_row(record("a", 1.0), fetch_sheets()[0].id);
        // SQLite stores NaN as NULL, so without the refusal the amount would silently vanish. The
        // 1.0 stored before must still be there afterwards.
        QVERIFY_THROWS_EXCEPTION(DbError, update_row(id, "channel_settle", Value(std::nan(""))));
        QVERIFY_THROWS_EXCEPTION(DbError, update_row(id, "channel_settle", Value(HUGE_VAL)));
        QCOMPARE(fetch_row(id)->at(field_pos(7)).as_double(), 1.0);
    }

    // A column name cannot be bound like a value and becomes part of the SQL text, so update_row
    // accepts only names from a fixed list, compared exactly: even "Remark" is refused. The
    // bookkeeping columns are off limits here, as they have functions of their own.
    void update_row_refuses_unknown_columns_data()
    {
        QTest::addColumn<QString>("column");
        QTest::newRow("id") << "id";
        QTest::newRow("sheet_id") << "sheet_id";
        QTest::newRow("sort_no") << "sort_no";
        QTest::newRow("attach_dir") << "attach_dir";
        QTest::newRow("injection") << "remark = 'x', profit";
        QTest::newRow("case") << "Remark";
        QTest::newRow("empty") << "";
    }
    void update_row_refuses_unknown_columns()
    {
        QFETCH(QString, column);
        init_db();
        const qint64 id = insert_row(record("a"), fetch_sheets()[0].id);
        const RecordRow before = *fetch_row(id);
        QVERIFY_THROWS_EXCEPTION(DbError, update_row(id, column.toStdString(), Value("x")));
        QCOMPARE(*fetch_row(id), before);
        // Asked for separately, because one of the refused names is the column that ties the
        // record to its sheet.
        QCOMPARE(fetch_sheet_of(id), std::optional<qint64>(fetch_sheets()[0].id));
    }

    void update_row_sets_one_field()
    {
        init_db();
        const qint64 id = insert_row(record("a"), fetch_sheets()[0].id);
        const qint64 other = insert_row(record("b"), fetch_sheets()[0].id);
        update_row(id, "remark", Value("新备注"));
        update_row(id, "customer_settle", Value(12.5));
        QCOMPARE(fetch_row(id)->at(field_pos(12)), Value("新备注"));
        QCOMPARE(fetch_row(id)->at(field_pos(8)), Value(12.5));
        // The other record on the sheet must be untouched, which fails if the update is not
        // limited to one id.
        QVERIFY(fetch_row(other)->at(field_pos(12)).is_null());
        update_row(999, "remark", Value("x")); // a missing record changes nothing
    }

    void row_color_accepts_only_hex_colours_data()
    {
        QTest::addColumn<Value>("given");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<Value>("stored");
        QTest::newRow("palette") << Value("#ffcdd2") << true << Value("#ffcdd2");
        QTest::newRow("upper case") << Value("#ABCDEF") << true << Value("#ABCDEF");
        QTest::newRow("spaces trimmed") << Value(" #e1bee7 ") << true << Value("#e1bee7");
        // An empty text and a null both clear the colour, and what is stored is null, not an empty
        // text.
        QTest::newRow("empty clears") << Value("") << true << Value();
        QTest::newRow("null clears") << Value() << true << Value();
        QTest::newRow("name") << Value("red") << false << Value();
        // Five digits here and seven in the next row: exactly six are taken.
        QTest::newRow("short") << Value("#fffff") << false << Value();
        QTest::newRow("long") << Value("#fffffff") << false << Value();
        QTest::newRow("not hex") << Value("#gggggg") << false << Value();
        QTest::newRow("no hash") << Value("ffcdd2") << false << Value();
        // Begins like a colour, so the whole text has to be checked and not just its start.
        QTest::newRow("markup") << Value("#fff\"><b>") << false << Value();
        QTest::newRow("number") << Value(qint64(16777215)) << false << Value();
    }
    void row_color_accepts_only_hex_colours()
    {
        QFETCH(Value, given);
        QFETCH(bool, accepted);
        QFETCH(Value, stored);
        init_db();
        const qint64 id = insert_row(record("a"), fetch_sheets()[0].id);
        // Starts from a colour that is set, so that a cleared one and an unchanged one can be told
        // apart in both branches.
        update_row(id, ROW_COLOR_COL, Value("#c8e6c9"));
        if (accepted) {
            update_row(id, ROW_COLOR_COL, given);
            QCOMPARE(fetch_row(id)->at(ROW_COLOR_IDX), stored);
        } else {
            QVERIFY_THROWS_EXCEPTION(DbError, update_row(id, ROW_COLOR_COL, given));
            QCOMPARE(fetch_row(id)->at(ROW_COLOR_IDX), Value("#c8e6c9"));
        }
    }

    void record_order_and_reorder()
    {
        init_db();
        const qint64 sheet = fetch_sheets()[0].id;
        const qint64 a = insert_row(record("a"), sheet);
        const qint64 b = insert_row(record("b"), sheet);
        const qint64 c = insert_row(record("c"), sheet);
        QCOMPARE(ids_of(fetch_all(sheet)), (std::vector<qint64> { a, b, c }));
        // The keys are numbered from 1 in the order given: c 1, a 2, b 3. Read by id, a, b, c,
        // that is the "2,3,1" below.
        reorder({ c, a, b });
        QCOMPARE(ids_of(fetch_all(sheet)), (std::vector<qint64> { c, a, b }));
        QCOMPARE(query_value("SELECT group_concat(sort_no, ',') FROM (SELECT sort_no FROM records ORDER BY id)")
                     .to_text(),
                 QString("2,3,1"));
        // A new record has no key and sorts by its id, after keys 1..3.
        const qint64 d = insert_row(record("d"), sheet);
        QCOMPARE(ids_of(fetch_all(sheet)), (std::vector<qint64> { c, a, b, d }));
        // Equal keys go by id.
        exec_sql("UPDATE records SET sort_no = 1");
        QCOMPARE(ids_of(fetch_all(sheet)), (std::vector<qint64> { a, b, c, d }));
    }

    void fetch_all_without_sheet_orders_across_sheets()
    {
        init_db();
        const qint64 s1 = fetch_sheets()[0].id;
        const qint64 s2 = create_sheet("二");
        const qint64 a = insert_row(record("a"), s2);
        const qint64 b = insert_row(record("b"), s1);
        const qint64 c = insert_row(record("c"), s2);
        // Leaves b without a key, so its id 2 is used and meets the key 2 of a. The tie goes to
        // the lower id, and the sheets play no part in the order.
        reorder({ c, a });
        // keys: a 2, b 2 (its id), c 1
        QCOMPARE(ids_of(fetch_all()), (std::vector<qint64> { c, a, b }));
        QCOMPARE(ids_of(fetch_all(s2)), (std::vector<qint64> { c, a }));
        // An unknown sheet gives an empty list and an unknown record gives nothing; neither is an
        // error.
        QVERIFY(fetch_all(777).empty());
        QCOMPARE(fetch_row(555), std::nullopt);
    }

    void fetch_sheets_of_maps_existing_records()
    {
        init_db();
        const qint64 s1 = fetch_sheets()[0].id;
        const qint64 s2 = create_sheet("二");
        const qint64 a = insert_row(record("a"), s1);
        const qint64 b = insert_row(record("b"), s2);
        const qint64 loose = insert_row(record("c"));
        // A record without a sheet and an unknown id are left out, and the id given twice appears
        // once, so the result may be shorter than the request.
        const auto map = fetch_sheets_of({ a, b, loose, 9999, a });
        QCOMPARE(map, (std::map<qint64, qint64> { { a, s1 }, { b, s2 } }));
        QVERIFY(fetch_sheets_of({}).empty());
        const auto sheets = fetch_sheets();
        QCOMPARE(sheets.size(), size_t(2));
    }

    void move_to_sheet_appends_in_given_order()
    {
        init_db();
        const qint64 from = fetch_sheets()[0].id;
        const qint64 empty = create_sheet("空");
        const qint64 full = create_sheet("满");
        const qint64 a = insert_row(record("a"), from);
        const qint64 b = insert_row(record("b"), from);
        const qint64 c = insert_row(record("c"), from);
        const qint64 d = insert_row(record("d"), from);
        const qint64 x = insert_row(record("x"), full);
        // A key well above the number of records: what is appended has to continue from the
        // highest key, 57, and not from the count of 1.
        exec_sql("UPDATE records SET sort_no = 57 WHERE id = " + std::to_string(x));

        // The order given decides, not the ids or the order on the old sheet: b gets key 1 and a
        // key 2.
        QCOMPARE(move_to_sheet({ b, a }, empty), 2);
        QCOMPARE(ids_of(fetch_all(empty)), (std::vector<qint64> { b, a }));
        QCOMPARE(query_value("SELECT sort_no FROM records WHERE id = " + std::to_string(b)).as_int(), qint64(1));
        QCOMPARE(query_value("SELECT sort_no FROM records WHERE id = " + std::to_string(a)).as_int(), qint64(2));

        QCOMPARE(move_to_sheet({ d, c, 4242 }, full), 3); // an unknown id is counted
        QCOMPARE(ids_of(fetch_all(full)), (std::vector<qint64> { x, d, c }));
        // The keys continue as 57 + 1 and 57 + 2. Keeping the old keys, or none, could place the
        // moved records before x.
        QCOMPARE(query_value("SELECT sort_no FROM records WHERE id = " + std::to_string(d)).as_int(), qint64(58));
        QCOMPARE(query_value("SELECT sort_no FROM records WHERE id = " + std::to_string(c)).as_int(), qint64(59));
        QVERIFY(fetch_all(from).empty());
    }

    void move_to_missing_sheet_changes_nothing()
    {
        init_db();
        const qint64 sheet = fetch_sheets()[0].id;
        const qint64 a = insert_row(record("a"), sheet);
        QCOMPARE(move_to_sheet({ a }, 999), 0);
        QCOMPARE(move_to_sheet({ a }, std::nullopt), 0);
        QCOMPARE(move_to_sheet({}, sheet), 0);
        QCOMPARE(fetch_sheet_of(a), std::optional<qint64>(sheet));
        // The sort key is looked at too, since a move that went half way could renumber the record
        // without changing its sheet.
        QVERIFY(query_value("SELECT sort_no FROM records").is_null());
    }

    void row_place_counts_display_order()
    {
        init_db();
        const qint64 sheet = fetch_sheets()[0].id;
        const qint64 a = insert_row(record("a"), sheet);
        const qint64 b = insert_row(record("b"), sheet);
        const qint64 c = insert_row(record("c"), sheet);
        const qint64 other = insert_row(record("o"), create_sheet("别的"));
        // Puts a last, so its row number 3 shows that the displayed order is counted and not the
        // ids.
        reorder({ b, c, a });
        RowPlace place = fetch_row_place(a);
        QCOMPARE(place.sheet, std::optional<QString>("页面1"));
        QCOMPARE(place.row_no, std::optional<qint64>(3));
        QCOMPARE(fetch_row_place(b).row_no, std::optional<qint64>(1));
        // Numbering starts again at 1 on each sheet, although this record has the highest id.
        QCOMPARE(fetch_row_place(other).row_no, std::optional<qint64>(1));
        // A sheet removed behind the ledger's back (deleting refuses while
        // records remain): no name, the row number stays.
        exec_sql("DELETE FROM sheets WHERE id = " + std::to_string(sheet));
        place = fetch_row_place(a);
        QCOMPARE(place.sheet, std::nullopt);
        QCOMPARE(place.row_no, std::optional<qint64>(3));
        // No sheet at all: no row number.
        exec_sql("UPDATE records SET sheet_id = NULL WHERE id = " + std::to_string(c));
        place = fetch_row_place(c);
        QCOMPARE(place.sheet, std::nullopt);
        QCOMPARE(place.row_no, std::nullopt);
        place = fetch_row_place(31337);
        QCOMPARE(place.sheet, std::nullopt);
        QCOMPARE(place.row_no, std::nullopt);
    }

    // The numbers kept for a calculator being typed in must come out as a
    // fresh count after any write, by this program or another connection;
    // a write that cannot move a record keeps them without a count.
    void kept_row_numbers_follow_every_write_data()
    {
        QTest::addColumn<QString>("write");
        QTest::addColumn<bool>("kept");
        // These writes change no sheet, sort key or number of records, so the numbers must stay
        // without a new count.
        for (const char* write : { "field", "profit", "lines", "folder" })
            QTest::newRow(write) << QString::fromUtf8(write) << true;
        // The second group may cost a new count. The rename is in it because it moves no record
        // but the kept place carries the sheet's name, which is compared at the end.
        for (const char* write : { "reorder", "delete", "insert", "move in", "move out", "other connection",
                                   "other connection then field", "sheet renamed" })
            QTest::newRow(write) << QString::fromUtf8(write) << false;
    }
    void kept_row_numbers_follow_every_write()
    {
        QFETCH(QString, write);
        QFETCH(bool, kept);
        init_db();
        const qint64 sheet = fetch_sheets()[0].id;
        const qint64 other = create_sheet("别的");
        std::vector<qint64> ids;
        for (const char* name : { "a", "b", "c", "d", "e" })
            ids.push_back(insert_row(record(QString::fromUtf8(name)), sheet));
        const qint64 elsewhere = insert_row(record("o"), other);
        const qint64 a = ids[0];
        const qint64 b = ids[1];
        reorder({ ids[2], a, b, ids[3], ids[4] });
        // The order is now c, a, b, d, e, so b is third. This first call also fills the kept
        // numbers that the write below has to keep or make stale.
        QCOMPARE(fetch_row_place_kept(b).row_no, std::optional<qint64>(3));

        // The key 100 - id turns the order by id around, on a connection the storage functions
        // know nothing of.
        const auto reverse_elsewhere = [] { exec_sql("UPDATE records SET sort_no = 100 - id"); };
        OrderLine first;
        first[0] = "甲";
        first[2] = 100.0;
        OrderLine second = first;
        second[0] = "乙";
        if (write == "field")
            update_row(b, "remark", Value("备注"));
        else if (write == "profit")
            update_profit(b, Value(200.0), Value(300.0), Value());
        else if (write == "lines")
            set_lines(b, { first, second });
        else if (write == "folder")
            set_attach_dir(b, QStringLiteral("2026-01月/2026-01-05-b"));
        else if (write == "reorder")
            reorder({ ids[4], ids[3], b, a, ids[2] });
        else if (write == "delete")
            delete_row(ids[2]);
        else if (write == "insert")
            ids.push_back(insert_row(record("f"), sheet));
        else if (write == "move in")
            move_to_sheet({ elsewhere }, sheet);
        else if (write == "move out")
            move_to_sheet({ a }, other);
        else if (write == "other connection")
            reverse_elsewhere();
        else if (write == "other connection then field") {
            // The foreign write comes first and an own write that normally keeps the numbers
            // follows. The second must not cover up the first, or b would keep a row number from
            // before the reversal.
            reverse_elsewhere();
            update_row(b, "remark", Value("备注"));
        } else if (write == "sheet renamed")
            rename_sheet(sheet, "改名");
        // Read before the comparison below. If that read had to count again the counter would
        // rise, so an equal value afterwards means the kept numbers were used.
        const std::uint64_t counted = row_number_counts();
        QCOMPARE(fetch_row_place_kept(b).row_no, fetch_row_place(b).row_no);
        if (kept)
            QCOMPARE(row_number_counts(), counted);

        // The loop now covers both sheets. In the delete case the removed id is still in the list,
        // and the kept and the fresh answer must agree on it as well.
        ids.push_back(elsewhere);
        for (const qint64 id : ids) {
            const RowPlace kept = fetch_row_place_kept(id);
            const RowPlace fresh = fetch_row_place(id);
            QCOMPARE(kept.sheet, fresh.sheet);
            QCOMPARE(kept.row_no, fresh.row_no);
        }
    }

    // The sheet list kept between switches must come out as a fresh count
    // after any write, by this program or another connection, and for a
    // file put in the ledger's place.
    void kept_sheet_list_follows_every_write_data()
    {
        QTest::addColumn<QString>("write");
        for (const char* write : { "insert", "delete", "move", "sheet added", "sheet renamed", "sheets reordered",
                                   "other connection", "file put in its place" })
            QTest::newRow(write) << QString::fromUtf8(write);
    }
    void kept_sheet_list_follows_every_write()
    {
        QFETCH(QString, write);
        init_db();
        const qint64 sheet = fetch_sheets()[0].id;
        const qint64 other = create_sheet("别的");
        const qint64 a = insert_row(record("a"), sheet);
        insert_row(record("b"), sheet);
        insert_row(record("o"), other);
        const QString file = db_file();
        const QString copy = file + QStringLiteral(".copy");
        QFile::remove(copy);
        // Copied before the list is read for the first time, so the copy and the ledger start from
        // the same state. Only the last case uses it.
        QVERIFY(QFile::copy(file, copy));
        // This comparison also fills the kept list. Without it the write below would have nothing
        // to make stale.
        QCOMPARE(listed_sheets(), counted_sheets());

        if (write == "insert")
            insert_row(record("c"), other);
        else if (write == "delete")
            delete_row(a);
        else if (write == "move")
            move_to_sheet({ a }, other);
        else if (write == "sheet added")
            create_sheet("新的");
        else if (write == "sheet renamed")
            rename_sheet(sheet, "改名");
        else if (write == "sheets reordered")
            reorder_sheets({ sheet, other });
        else if (write == "other connection")
            exec_sql("UPDATE records SET sheet_id = " + std::to_string(other));
        else if (write == "file put in its place") {
            // Both files one commit on: the same counter, other counts.
            update_row(a, "remark", Value("备注"));
            // Read again so that the list is kept for the ledger as it stands after the update.
            // The exchanged file has the same number of commits but no records, so a change
            // counter alone could not tell the two apart.
            QCOMPARE(listed_sheets(), counted_sheets());
            {
                // The block closes this connection before the copy is renamed into place.
                SQLite::Database db(copy.toStdString(), SQLite::OPEN_READWRITE);
                db.exec("DELETE FROM records");
            }
            QVERIFY(QFile::remove(file));
            QVERIFY(QFile::rename(copy, file));
        }
        // In the last case the copy has been renamed and there is nothing to remove; the failed
        // removal is ignored.
        QFile::remove(copy);
        QCOMPARE(listed_sheets(), counted_sheets());
    }

    void search_matches_literally_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QStringList>("found"); // customers, in order
        QTest::newRow("percent") << "%" << QStringList { "50%" };
        // In an SQL LIKE pattern "_" matches any one character and "%" any run of them. Left as
        // they are, these keywords would find every record with text in it.
        QTest::newRow("underscore") << "_" << QStringList { "a_b" };
        QTest::newRow("backslash") << "\\" << QStringList { "c\\d" };
        // A backslash followed by a percent sign, which no record contains. If it were taken for
        // an escaped "%", the record "50%" would turn up.
        QTest::newRow("escaped pair") << "\\%" << QStringList {};
        QTest::newRow("ascii case") << "abc" << QStringList { "ABC", "abc" };
        QTest::newRow("trimmed") << "  abc  " << QStringList { "ABC", "abc" };
        // A keyword of blanks finds nothing rather than everything.
        QTest::newRow("blank") << "   " << QStringList {};
        QTest::newRow("chinese") << "张" << QStringList { "张三" };
        QTest::newRow("money plain") << "100" << QStringList { "ABC" };
        // Money is searched in the text form of the stored real, "100.0". That contains "100" and
        // "100.0" but not "100.00".
        QTest::newRow("money real text") << "100.0" << QStringList { "ABC" };
        QTest::newRow("money two decimals") << "100.00" << QStringList {};
        QTest::newRow("remark") << "备注里" << QStringList { "张三" };
        // The attachment list is searched as the JSON text it is stored as, so its keys can be
        // found as well as the file names.
        QTest::newRow("attachment json") << "\"t\"" << QStringList { "a_b" };
    }
    void search_matches_literally()
    {
        QFETCH(QString, keyword);
        QFETCH(QStringList, found);
        init_db();
        const qint64 sheet = fetch_sheets()[0].id;
        insert_row(record("50%"), sheet);
        std::vector<Value> ab = record("a_b");
        ab[11] = "[{\"t\": \"img\", \"v\": \"x.png\"}]";
        insert_row(ab, sheet);
        insert_row(record("c\\d"), sheet);
        insert_row(record("ABC", 100.0, 0.0), sheet);
        insert_row(record("abc"), sheet);
        std::vector<Value> z = record("张三");
        z[12] = "写在备注里的";
        insert_row(z, sheet);
        insert_row(record("aXb"), sheet);
        QStringList got;
        // Field 1, the customer, stands for the record in the expected lists.
        for (const SearchRow& r : search_records(keyword))
            got << r[SEARCH_FIELD0_IDX + 1].to_text();
        QCOMPARE(got, found);
    }

    void search_rows_carry_sheet_and_place()
    {
        init_db();
        const qint64 s1 = fetch_sheets()[0].id;
        const qint64 s2 = create_sheet("二"); // the leftmost tab
        // Added last and therefore leftmost, until its row is deleted below with a record still on
        // it.
        const qint64 gone = create_sheet("将删");
        const qint64 a = insert_row(record("hit a"), s1);
        insert_row(record("miss"), s1);
        const qint64 b = insert_row(record("hit b"), s1);
        const qint64 c = insert_row(record("hit c"), s2);
        const qint64 d = insert_row(record("hit d"), gone);
        update_row(b, ROW_COLOR_COL, Value("#bbdefb"));
        exec_sql("DELETE FROM sheets WHERE id = " + std::to_string(gone));

        const auto rows = search_records("HIT");
        std::vector<qint64> ids;
        for (const SearchRow& r : rows)
            ids.push_back(r[0].as_int());
        // The record whose sheet is gone comes first, then the tabs from the left: 二 with c, then
        // 页面1 with a and b.
        QCOMPARE(ids, (std::vector<qint64> { d, c, a, b }));
        QVERIFY(rows[0][SEARCH_SHEET_NAME_IDX].is_null());
        QCOMPARE(rows[0][SEARCH_SHEET_ID_IDX].as_int(), gone);
        QCOMPARE(rows[0][SEARCH_ROW_NO_IDX].as_int(), qint64(1));
        QCOMPARE(rows[1][SEARCH_SHEET_NAME_IDX], Value("二"));
        QCOMPARE(rows[3][SEARCH_SHEET_NAME_IDX], Value("页面1"));
        // The number is the place on the sheet and not among the hits: "miss" lies between a and b
        // and is counted, so b is 3.
        QCOMPARE(rows[3][SEARCH_ROW_NO_IDX].as_int(), qint64(3));
        QCOMPARE(rows[3][SEARCH_FIELD0_IDX], Value("2026-01-05"));
        QCOMPARE(rows[3][SEARCH_COLOR_IDX], Value("#bbdefb"));

        const auto in_s1 = search_records("hit", s1);
        QCOMPARE(in_s1.size(), size_t(2));
        QCOMPARE(in_s1[0][0].as_int(), a);
        QCOMPARE(in_s1[0][SEARCH_ROW_NO_IDX].as_int(), qint64(1));
    }

    void sheet_reads_keep_every_text()
    {
        init_db();
        const qint64 s1 = fetch_sheets()[0].id;
        // Channels that repeat, plates that all differ, remarks too long to share.
        exec_sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                 "INSERT INTO records (channel, plate_no, remark, sheet_id) "
                 "SELECT 'ch' || (i % 7), 'P' || i, printf('%0100d', i % 3), "
                 + std::to_string(s1) + " FROM n");
        const auto rows = fetch_all(s1);
        QCOMPARE(rows.size(), size_t(3000));
        for (size_t k = 0; k < rows.size(); ++k) {
            // The records go in with i from 1 to 3000 and come back in that order, so row k holds
            // i = k + 1 and the three texts can be worked out from it.
            const int i = int(k) + 1;
            QCOMPARE(rows[k][field_pos(COL_CHANNEL)], Value(QString("ch%1").arg(i % 7)));
            QCOMPARE(rows[k][field_pos(COL_PLATE)], Value(QString("P%1").arg(i)));
            QCOMPARE(rows[k][field_pos(COL_REMARK)], Value(QString("%1").arg(i % 3, 100, 10, QChar(u'0'))));
        }
        const auto hits = search_records("ch3");
        // i % 7 is 3 for 3, 10, and so on up to 2999. 3000 / 7 is 428 whole rounds, and the last
        // four numbers add one more hit, 429 in all.
        QCOMPARE(hits.size(), size_t(3000 / 7 + 1));
        QCOMPARE(hits.back()[SEARCH_FIELD0_IDX + COL_PLATE], Value("P2999"));
    }

    void sheet_reads_tell_near_texts_apart_data()
    {
        QTest::addColumn<int>("length");
        // The lengths sit at and next to 4, 8, 32 and 64 bytes, where code that compares text in
        // blocks is most likely to overlook a byte.
        for (const int length : { 1, 3, 4, 5, 7, 8, 9, 12, 16, 31, 32, 33, 40, 63, 64 })
            QTest::addRow("%d bytes", length) << length;
    }

    void sheet_reads_tell_near_texts_apart()
    {
        // Repeated texts of one length that differ in one byte only, at the
        // start, in the middle or at the end: each row keeps its own.
        QFETCH(int, length);
        init_db();
        const qint64 s1 = fetch_sheets()[0].id;
        const std::string base(size_t(length), 'a');
        std::vector<std::string> texts { base };
        // The plain text and two changes at three places make 7 texts. At a length of 1 the three
        // places are the same, so texts repeat there, which does no harm to the expected values.
        for (const int at : { 0, length / 2, length - 1 }) {
            for (const char c : { 'b', 'c' }) {
                std::string near = base;
                near[size_t(at)] = c;
                texts.push_back(near);
            }
        }
        std::vector<QString> expected;
        std::string insert = "INSERT INTO records (channel, remark, sheet_id) VALUES ";
        for (int i = 0; i < 200; ++i) {
            // Steps of 5 through 7 texts visit them as 0, 5, 3, 1, 6, 4, 2 and then start over, so
            // neighbouring rows differ by a byte or two and each text returns many times.
            const std::string& text = texts[size_t(i * 5 % int(texts.size()))];
            expected.push_back(QString::fromStdString(text));
            insert += (i ? ", ('" : "('") + text + "', '" + text + "', " + std::to_string(s1) + ")";
        }
        exec_sql(insert);
        const auto rows = fetch_all(s1);
        QCOMPARE(rows.size(), expected.size());
        for (size_t k = 0; k < rows.size(); ++k) {
            QCOMPARE(rows[k][field_pos(COL_CHANNEL)], Value(expected[k]));
            QCOMPARE(rows[k][field_pos(COL_REMARK)], Value(expected[k]));
        }
    }

    void search_row_numbers_match_row_places()
    {
        init_db();
        const qint64 s1 = fetch_sheets()[0].id;
        const qint64 s2 = create_sheet("二");
        std::vector<qint64> in_s1;
        for (int i = 0; i < 12; ++i) {
            // i = 0, 3, 6 and 9 go to s2 and the other eight to s1, so the records of the two
            // sheets are interleaved by id.
            const qint64 id = insert_row(record(QString("k%1").arg(i)), i % 3 ? s1 : s2);
            if (i % 3)
                in_s1.push_back(id);
        }
        // Shuffled keys with ties, plus records still without a key.
        reorder({ in_s1[5], in_s1[1], in_s1[6] });
        // in_s1[1] already has key 2 from the reorder, so two records tie. Those without a key
        // sort by their id among the keys.
        exec_sql("UPDATE records SET sort_no = 2 WHERE id = " + std::to_string(in_s1[3]));
        const qint64 loose = insert_row(record("k-loose"));

        const auto hits = search_records("k");
        QCOMPARE(hits.size(), size_t(13));
        // The record without a sheet comes before the tabs and has no row number, since numbers
        // are counted within a sheet.
        QCOMPARE(hits[0][0].as_int(), loose);
        QVERIFY(hits[0][SEARCH_ROW_NO_IDX].is_null());
        for (const SearchRow& hit : hits) {
            const RowPlace place = fetch_row_place(hit[0].as_int());
            QCOMPARE(hit[SEARCH_ROW_NO_IDX].is_null(), !place.row_no.has_value());
            if (place.row_no)
                QCOMPARE(hit[SEARCH_ROW_NO_IDX].as_int(), *place.row_no);
        }
        // And both agree with the display order, in which the hits come too:
        // the record without a sheet, then the tabs from the left.
        const auto rows = fetch_all(s1);
        for (size_t i = 0; i < rows.size(); ++i)
            QCOMPARE(fetch_row_place(rows[i][0].as_int()).row_no, std::optional<qint64>(qint64(i + 1)));
        std::vector<qint64> expected { loose };
        for (const qint64 sheet : { s2, s1 })
            for (const RecordRow& row : fetch_all(sheet))
                expected.push_back(row[0].as_int());
        std::vector<qint64> got;
        for (const SearchRow& hit : hits)
            got.push_back(hit[0].as_int());
        QCOMPARE(got, expected);
        const auto sheets = fetch_sheets();
        QCOMPARE(sheets[0].id, s2);
        // 4 and 8 make 12; the thirteenth record has no sheet and is in neither count.
        QCOMPARE(sheets[0].count, qint64(4));
        QCOMPARE(sheets[1].count, qint64(8));
    }

    // Records of a sheet that is gone (an old ledger) come after those
    // without a sheet and before the tabs, numbered within that sheet, unnamed.
    void search_places_records_of_a_gone_sheet()
    {
        init_db();
        const qint64 s1 = fetch_sheets()[0].id;
        const qint64 lost = create_sheet("没了");
        const qint64 in_tab = insert_row(record("k-tab"), s1);
        const qint64 lost_a = insert_row(record("k-lost-a"), lost);
        insert_row(record("other"), lost);
        const qint64 lost_b = insert_row(record("k-lost-b"), lost);
        // Sets the keys against the ids: lost_b gets 1 and lost_a 2. The record "other" has no key
        // and sorts by its id, 3, after both.
        reorder({ lost_b, lost_a });
        const qint64 loose = insert_row(record("k-loose"));
        exec_sql("DELETE FROM sheets WHERE id = " + std::to_string(lost));

        // "other" does not contain the keyword but still counts as a row of its sheet.
        const auto hits = search_records("k-");
        std::vector<qint64> got;
        for (const SearchRow& hit : hits)
            got.push_back(hit[0].as_int());
        QCOMPARE(got, (std::vector<qint64> { loose, lost_b, lost_a, in_tab }));
        const auto lost_rows = fetch_all(lost);
        // Works out the expected number from fetch_all, which still lists the records although the
        // sheet's own row is gone. Numbers start at 1, and an id not on the list gives null.
        const auto row_no_in_lost = [&](qint64 id) {
            for (size_t i = 0; i < lost_rows.size(); ++i)
                if (lost_rows[i][0].as_int() == id)
                    return Value(qint64(i + 1));
            return Value();
        };
        for (const int k : { 1, 2 }) {
            QVERIFY(hits[size_t(k)][SEARCH_SHEET_NAME_IDX].is_null());
            QCOMPARE(hits[size_t(k)][SEARCH_SHEET_ID_IDX], Value(lost));
            QCOMPARE(hits[size_t(k)][SEARCH_ROW_NO_IDX], row_no_in_lost(got[size_t(k)]));
        }
        QCOMPARE(hits[3][SEARCH_SHEET_NAME_IDX], Value(fetch_sheets()[0].name));
        QCOMPARE(hits[3][SEARCH_ROW_NO_IDX], Value(qint64(1)));
    }

    void backups_never_overwrite()
    {
        // Without a ledger file there is nothing to back up: no name is returned, and the next
        // line makes sure that the attempt has not created an empty file.
        QCOMPARE(backup_db_file(), std::nullopt);
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList());

        init_db();
        const qint64 id = insert_row(record("备份里的"), fetch_sheets()[0].id);
        const auto first = backup_db_file();
        // Usually falls within the same second as the first, so a name made from the time alone
        // would be the same twice.
        const auto second = backup_db_file();
        QVERIFY(first && second);
        QVERIFY(*first != *second);
        QVERIFY(QFileInfo(*first).fileName().startsWith("Tovalen.备份-"));
        QVERIFY(QFileInfo(*first).fileName().endsWith(".db"));
        QCOMPARE(QFileInfo(*first).absolutePath(), QDir(m_dir->path()).absolutePath());
        // The name has a dot before 备份 as well, and completeBaseName cuts at the last dot only.
        // baseName would give "Tovalen" for both.
        const QString stem1 = QFileInfo(*first).completeBaseName();
        const QString stem2 = QFileInfo(*second).completeBaseName();
        // If the clock moved on between the two copies, their names differ by the time and there
        // is no "-2" to check.
        if (stem2.startsWith(stem1)) // same second
            QCOMPARE(stem2, stem1 + "-2");

        // Each copy is a whole ledger.
        for (const QString& path : { *first, *second }) {
            // A backup lies in the program folder and can be chosen as a ledger by its name, which
            // lets the ordinary read functions prove that it is complete.
            set_ledger(QFileInfo(path).fileName());
            QCOMPARE(fetch_row(id)->at(field_pos(1)), Value("备份里的"));
        }
    }

    void backup_name_follows_the_ledger()
    {
        set_ledger("张三.db");
        init_db();
        const auto copy = backup_db_file();
        QVERIFY(copy);
        const QString name = QFileInfo(*copy).fileName();
        QVERIFY(name.startsWith("张三.备份-"));
        // The time of the copy is not known here, but its form has a fixed width, so comparing the
        // length with a sample checks it.
        QCOMPARE(name.size(), QString("张三.备份-20261215-101010.db").size());
    }

    void clear_records_and_sheets_restarts_ids()
    {
        init_db();
        const qint64 sheet = create_sheet("二");
        insert_row(record("a"), sheet);
        insert_row(record("b"), sheet);
        exec_sql("INSERT INTO users (name, pwd, role, perms, sheets) VALUES ('sub', 'h', 'sub', '', '1,2')");
        // Records first, then sheets: the sheet init_db made and the one added here.
        QCOMPARE(clear_records_and_sheets(), std::make_pair(2, 2));
        QVERIFY(fetch_sheets().empty());
        // An AUTOINCREMENT table normally never gives an id again, even after its rows are
        // deleted, because SQLite remembers the highest. Getting 1 here means that memory was
        // cleared too.
        QCOMPARE(create_sheet("新"), qint64(1));
        QCOMPARE(insert_row(record("c"), 1), qint64(1));
        // Accounts are not part of what is cleared. Their sheet lists may then name ids that go to
        // new sheets, which the next test is about.
        QCOMPARE(query_value("SELECT COUNT(*) FROM users").as_int(), qint64(1));
    }

    void remap_user_sheets_opens_every_sheet()
    {
        init_db();
        exec_sql("INSERT INTO users (name, pwd, role, perms, sheets) VALUES "
                 "('a', 'h', 'sub', '', '1,2'), ('b', 'h', 'sub', '', ''), ('c', 'h', 'sub', '', NULL), "
                 "('d', 'h', 'sub', '', '3')");
        // Only a and d had a list to empty. b was open already and c holds NULL, so neither is
        // counted; afterwards a, b and d have an empty text and c keeps its NULL.
        QCOMPARE(remap_user_sheets(), 2);
        QCOMPARE(query_value("SELECT COUNT(*) FROM users WHERE sheets = ''").as_int(), qint64(3));
        QCOMPARE(remap_user_sheets(), 0);
    }

    // The profit is channel - customer - fee, and the columns here follow the order of the
    // arguments of update_profit, with the customer first.
    void update_profit_rounds_half_even_data()
    {
        QTest::addColumn<Value>("customer");
        QTest::addColumn<Value>("channel");
        QTest::addColumn<Value>("fee");
        QTest::addColumn<Value>("profit");
        QTest::newRow("plain") << Value(200.0) << Value(300.0) << Value() << Value(100.0);
        QTest::newRow("fee") << Value(200.0) << Value(300.0) << Value(25.5) << Value(74.5);
        // 0.375 - 0.25 is exactly 0.125, halfway between 0.12 and 0.13. The tie goes to the even
        // last digit, 0.12, where rounding half up would give 0.13.
        QTest::newRow("tie to even") << Value(0.25) << Value(0.375) << Value() << Value(0.12);
        QTest::newRow("negative") << Value(300.0) << Value(200.0) << Value(qint64(1)) << Value(-101.0);
        QTest::newRow("no customer") << Value() << Value(300.0) << Value() << Value();
        QTest::newRow("no company") << Value(200.0) << Value() << Value(5.0) << Value();
        QTest::newRow("text settlement") << Value("两百") << Value(300.0) << Value() << Value();
        // A fee that is not a number is left out of the sum, but a settlement that is not a
        // number, as in the row above, leaves no profit at all.
        QTest::newRow("text fee counts as none") << Value(200.0) << Value(300.0) << Value("abc") << Value(100.0);
        QTest::newRow("exact tie") << Value(0.0) << Value(1.125) << Value() << Value(1.12);
        QTest::newRow("negative tie") << Value(1.125) << Value(0.0) << Value() << Value(-1.12);
        // The double nearest to 2.675 is slightly below it, so this is no tie and 2.67 is right.
        // Multiplying by 100 before rounding could turn it into one.
        QTest::newRow("just below a tie") << Value(0.0) << Value(2.675) << Value() << Value(2.67);
        // 200 - 100 - 0.625 = 99.375 is a tie again, and this time the even digit lies above:
        // 99.38.
        QTest::newRow("tie after the fee") << Value(100.0) << Value(200.0) << Value(0.625) << Value(99.38);
    }
    void update_profit_rounds_half_even()
    {
        QFETCH(Value, customer);
        QFETCH(Value, channel);
        QFETCH(Value, fee);
        QFETCH(Value, profit);
        init_db();
        const qint64 id = insert_row(record("a"), fetch_sheets()[0].id);
        // An old profit that matches no row, so a result of null shows that the field was really
        // cleared.
        update_row(id, "profit", Value(999.0));
        QCOMPARE(update_profit(id, customer, channel, fee), profit);
        QCOMPARE(fetch_row(id)->at(field_pos(10)), profit);
        // The recomputation at every login rounds the same way.
        update_row(id, "customer_settle", customer);
        update_row(id, "channel_settle", channel);
        update_row(id, "other_fee", fee);
        // In the two rows with text the login leaves the profit alone, so the value update_profit
        // wrote stays. In the others it is computed anew and must come out equal.
        init_db();
        QCOMPARE(fetch_row(id)->at(field_pos(10)), profit);
    }

    void attach_dir_takes_only_record_folder_paths_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("stored");
        // The accepted form is exactly two pieces, a month folder and a record folder, joined by
        // one forward slash. The rows below break it in one way each.
        QTest::newRow("month and name") << QStringLiteral("2026-10月/2026-10-31-李") << true;
        QTest::newRow("cleared") << QString() << true;
        QTest::newRow("a month folder") << QStringLiteral("2026-10月") << false;
        QTest::newRow("inside a record folder") << QStringLiteral("2026-10月/李/照片") << false;
        QTest::newRow("bare record id") << QStringLiteral("17") << false;
        QTest::newRow("dot dot") << QStringLiteral("../外面") << false;
        QTest::newRow("dot dot second") << QStringLiteral("2026-10月/..") << false;
        QTest::newRow("absolute") << QStringLiteral("/tmp/x") << false;
        QTest::newRow("drive") << QStringLiteral("C:/x") << false;
        QTest::newRow("backslash") << QStringLiteral("2026-10月\\李") << false;
        QTest::newRow("empty piece") << QStringLiteral("2026-10月//李") << false;
        QTest::newRow("trailing slash") << QStringLiteral("2026-10月/李/") << false;
        // Has the right form, but its first piece is the link made in the test. The path is
        // therefore checked on disk as well as by its text.
        QTest::newRow("link out of the root") << QStringLiteral("出口/李") << false;
    }
    void attach_dir_takes_only_record_folder_paths()
    {
        QFETCH(QString, value);
        QFETCH(bool, stored);
        init_db();
        const QString own = set_account(QStringLiteral("甲"));
        QTemporaryDir outside;
        // A link inside the account's attachment folder that leads to a folder elsewhere.
        QVERIFY(QFile::link(outside.path(), own + QStringLiteral("/出口")));
        const qint64 id = insert_row(record("a"), fetch_sheets()[0].id);
        // A valid value to start with, so a refused call can be seen to leave it and a cleared one
        // to remove it.
        set_attach_dir(id, QStringLiteral("2026-01月/旧"));
        if (stored) {
            set_attach_dir(id, value);
            // Same folder once more through the form that writes the attachment list along with
            // it.
            set_attach_dir(id, value, Value("[]"));
            QCOMPARE(fetch_attach_dirs().count(id), std::size_t(value.isEmpty() ? 0 : 1));
        } else {
            // The folder can be set in three ways, alone, with the attachment list or within a
            // RecordWrites. The same rule has to hold in each, and the old value must survive all
            // three refusals.
            QVERIFY_THROWS_EXCEPTION(DbError, set_attach_dir(id, value));
            QVERIFY_THROWS_EXCEPTION(DbError, set_attach_dir(id, value, Value("[]")));
            RecordWrites writes;
            QVERIFY_THROWS_EXCEPTION(DbError, writes.set_attach_dir(id, value));
            QCOMPARE(fetch_attach_dirs().at(id), QStringLiteral("2026-01月/旧"));
        }
    }

    void line_breaks_become_spaces_outside_the_remark_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("remark");
        QTest::newRow("LF") << QStringLiteral("孙浩\n浙A12345") << QStringLiteral("孙浩 浙A12345")
                            << QStringLiteral("孙浩\n浙A12345");
        // Carriage return and line feed together are one break and give one space. Two breaks in a
        // row, as further down, give two.
        QTest::newRow("CR LF is one break") << QStringLiteral("孙浩\r\n浙A12345") << QStringLiteral("孙浩 浙A12345")
                                            << QStringLiteral("孙浩\r\n浙A12345");
        QTest::newRow("CR") << QStringLiteral("a\rb") << QStringLiteral("a b") << QStringLiteral("a\rb");
        QTest::newRow("two breaks") << QStringLiteral("a\n\nb") << QStringLiteral("a  b") << QStringLiteral("a\n\nb");
        QTest::newRow("line separator") << QStringLiteral("a\u2028b\u2029c") << QStringLiteral("a b c")
                                        << QStringLiteral("a\u2028b\u2029c");
        // A tab would shift the columns of a tab-separated copy, the remark's too.
        QTest::newRow("tab") << QStringLiteral("a\tb") << QStringLiteral("a b") << QStringLiteral("a b");
        QTest::newRow("tab and a break") << QStringLiteral("a\tb\nc") << QStringLiteral("a b c") << QStringLiteral("a b\nc");
    }
    void line_breaks_become_spaces_outside_the_remark()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, remark);
        init_db();
        // The typed text goes into all fields at once, and those that cannot take it are emptied
        // below, so a text field added later is covered by itself.
        std::vector<Value> values(FIELD_COUNT, Value(typed));
        values[7] = values[8] = values[9] = values[10] = Value(); // money stays empty
        values[11] = Value(); // the attachment list is JSON, never typed
        const qint64 id = insert_row(values, fetch_sheets()[0].id);
        // Field 9. It is not among those skipped in the loop, so text in a money column is checked
        // for the same replacement.
        update_row(id, "other_fee", Value(typed)); // money kept as text
        const RecordRow row = *fetch_row(id);
        for (int i = 0; i < FIELD_COUNT; ++i) {
            if (i == 7 || i == 8 || i == 10 || i == 11)
                continue;
            const QString key = QString::fromLatin1(COLUMNS[size_t(i)].key);
            QCOMPARE(row[size_t(field_pos(i))], Value(key == u"remark" ? remark : stored));
        }
        // The insert above and the update here are separate ways into the table, and both must
        // clean the text.
        update_row(id, "customer", Value(typed));
        update_row(id, "remark", Value(typed));
        QCOMPARE(fetch_row(id)->at(field_pos(1)), Value(stored));
        QCOMPARE(fetch_row(id)->at(field_pos(12)), Value(remark));
    }

    void attach_dirs_set_and_cleared()
    {
        init_db();
        const qint64 sheet = fetch_sheets()[0].id;
        const qint64 a = insert_row(record("a"), sheet);
        const qint64 b = insert_row(record("b"), create_sheet("二"));
        insert_row(record("c"), sheet);
        set_attach_dir(a, "2026-01/a");
        set_attach_dir(b, "2026-01/b");
        QCOMPARE(fetch_attach_dirs(), (std::map<qint64, QString> { { a, "2026-01/a" }, { b, "2026-01/b" } }));
        set_attach_dir(a, "");
        QCOMPARE(fetch_attach_dirs(), (std::map<qint64, QString> { { b, "2026-01/b" } }));
        // Clearing stores null and not an empty text, so a record whose folder was cleared looks
        // like one that never had a folder.
        QVERIFY(query_value("SELECT attach_dir FROM records WHERE id = " + std::to_string(a)).is_null());
    }

    void not_a_database_is_refused_and_left_alone()
    {
        // Begins with plain text where an SQLite file has its header, followed by 200 bytes of
        // changing values.
        QByteArray junk = "This is my shopping list, not a ledger.\n";
        for (int i = 0; i < 200; ++i)
            junk += char(i * 37);
        {
            QFile f(db_file());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(junk);
        }
        // Reading, writing, clearing and copying are tried in turn. Each has to report an error,
        // and none may create tables in a file that belongs to something else.
        QVERIFY_THROWS_EXCEPTION(DbError, init_db());
        QVERIFY_THROWS_EXCEPTION(DbError, fetch_sheets());
        QVERIFY_THROWS_EXCEPTION(DbError, insert_row(record("a")));
        QVERIFY_THROWS_EXCEPTION(DbError, clear_records_and_sheets());
        QVERIFY_THROWS_EXCEPTION(DbError, backup_db_file());
        QCOMPARE(read_bytes(db_file()), junk);
        // No half-made backup stays behind.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList { "Tovalen.db" });
    }

    void truncated_ledger_is_refused_and_left_alone()
    {
        init_db();
        // Long names in 400 records spread the ledger over many pages, so that cutting it in half
        // loses pages in use.
        for (int i = 0; i < 400; ++i)
            insert_row(record(QString("客户%1").arg(i).repeated(20)), 1);
        QByteArray bytes = read_bytes(db_file());
        QVERIFY(bytes.size() > 8192);
        // The first half keeps a valid header, so the file still looks like a ledger when opened.
        // The extra 100 bytes leave a broken page at the end.
        bytes.truncate(bytes.size() / 2 + 100);
        {
            QFile f(db_file());
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }
        // Which call notices the damage depends on the pages it reads, so it is enough that one of
        // the three fails. What matters is that the file stays byte for byte as it was.
        bool failed = false;
        try {
            fetch_all();
            fetch_sheets();
            init_db();
        } catch (const DbError&) {
            failed = true;
        }
        QVERIFY(failed);
        QCOMPARE(read_bytes(db_file()), bytes);
    }

    void write_waits_for_a_short_lock()
    {
        init_db();
        const qint64 sheet = fetch_sheets()[0].id;
        SQLite::Database holder = get_conn();
        // Takes the write lock at once. A plain BEGIN would wait for the first write before
        // locking.
        holder.exec("BEGIN IMMEDIATE");
        holder.exec("UPDATE sheets SET name = 'held'");
        std::thread release([&holder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            holder.exec("COMMIT");
        });
        // Called while the lock is held, so it has to wait for about 300 ms instead of failing at
        // once. It writes after "held" is committed, so its own name is the one that remains.
        rename_sheet(sheet, "after");
        // The thread uses the connection through a reference, so it must end before that goes out
        // of scope.
        release.join();
        QCOMPARE(fetch_sheet_name(sheet), std::optional<QString>("after"));
    }
};

// Needs an event loop application but no window, so the tests also run where there is no display.
QTEST_GUILESS_MAIN(TestDatabase)
#include "test_database.moc"
