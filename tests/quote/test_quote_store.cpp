/*
 * Exercises the quote store on real files in a temporary folder, from finding the root folder to
 * saving and loading with a backup, normalising stored JSON, building names, reading typed text,
 * copying files into a document and writing the index and log. init gives each test and each data
 * row a new app folder and clears the settled root, so no files carry over. A _data method fills a
 * table that the method of the same name reads by column. Many checks read the bytes or the folder
 * listing directly, so that what a save left on disk is judged apart from what load_doc makes of
 * it.
 */
#include "quote/quote_store.h"

#include "storage/paths.h"

#include "support_quote.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

using namespace quote;
using test_support::dq;
using test_support::read_file;
using test_support::u8;
using test_support::write_file;

namespace {

// Weaker than the test load_doc applies: a "rows" key is enough, whatever it holds, so {"rows": 3}
// passes here although load_doc turns it down. The parse result is checked first because broken
// bytes give no value.
bool bytes_are_document(const QByteArray& bytes)
{
    const auto value = storage::parse_json_bytes(bytes);
    return value && value->is_object() && value->contains("rows");
}

// Keeps the keys in the order written, which matters where a whole object is compared. Bad JSON
// throws and so fails the test.
ordered_json parsed(const char* text)
{
    return ordered_json::parse(text);
}

// Lists hidden entries as well, so a leftover temporary file or marker makes a comparison fail.
// Sorted by name, so the result can be compared with a fixed list; a folder that does not exist
// gives an empty one.
QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// The example document of the format, with its ids and times fixed.
QuoteDocument example_doc()
{
    // There is no "saved" key here. save_doc adds it to the file, and load_doc leaves it out
    // again, which is why a loaded document can equal this one.
    return parsed(R"({
      "version": 2, "id": "0123456789abcdef0123456789abcdef", "folder": "2026-11-10-张",
      "attachments": [ { "name": "合同.pdf", "file": "合同.pdf", "size": 1536, "added": "2026-11-10 09:30" } ],
      "created": "2026-11-10T09:00:00",
      "rows": [ { "id": "fedcba9876543210fedcba9876543210", "colors": { "quote": "#fde2e2" },
                  "channel": "平安", "company": "人保", "quote": "1,000.00", "company_discount": "300.00",
                  "discount": "100.00", "net": "900.00", "profit": "200.00", "remark": "含\"车船税\"",
                  "done": true,
                  "quote_images": [ { "name": "a.png", "file": "fedcba9876543210fedcba9876543210/a.png", "size": 10, "added": "2026-11-10 09:31" } ],
                  "calc": { "rows": { "qiang": { "amount": "950", "rate": "", "commission": "", "manual": false } },
                            "red_packet": "", "note": "", "mode": "不扣税", "meta": {} } } ],
      "date": "2026-11-10", "customer": "张", "owner": "", "car_model": "", "car_plate": ""
    })");
}

// Fixes the layout on disk: CRLF line ends, two blanks per level, Chinese text unescaped, an empty
// object on one line, "saved" as the last key and no line end after the closing brace. The keys
// come in the order of example_doc.
const char* const EXAMPLE_BYTES =
    "{\r\n"
    "  \"version\": 2,\r\n"
    "  \"id\": \"0123456789abcdef0123456789abcdef\",\r\n"
    "  \"folder\": \"2026-11-10-张\",\r\n"
    "  \"attachments\": [\r\n"
    "    {\r\n"
    "      \"name\": \"合同.pdf\",\r\n"
    "      \"file\": \"合同.pdf\",\r\n"
    "      \"size\": 1536,\r\n"
    "      \"added\": \"2026-11-10 09:30\"\r\n"
    "    }\r\n"
    "  ],\r\n"
    "  \"created\": \"2026-11-10T09:00:00\",\r\n"
    "  \"rows\": [\r\n"
    "    {\r\n"
    "      \"id\": \"fedcba9876543210fedcba9876543210\",\r\n"
    "      \"colors\": {\r\n"
    "        \"quote\": \"#fde2e2\"\r\n"
    "      },\r\n"
    "      \"channel\": \"平安\",\r\n"
    "      \"company\": \"人保\",\r\n"
    "      \"quote\": \"1,000.00\",\r\n"
    "      \"company_discount\": \"300.00\",\r\n"
    "      \"discount\": \"100.00\",\r\n"
    "      \"net\": \"900.00\",\r\n"
    "      \"profit\": \"200.00\",\r\n"
    "      \"remark\": \"含\\\"车船税\\\"\",\r\n"
    "      \"done\": true,\r\n"
    "      \"quote_images\": [\r\n"
    "        {\r\n"
    "          \"name\": \"a.png\",\r\n"
    "          \"file\": \"fedcba9876543210fedcba9876543210/a.png\",\r\n"
    "          \"size\": 10,\r\n"
    "          \"added\": \"2026-11-10 09:31\"\r\n"
    "        }\r\n"
    "      ],\r\n"
    "      \"calc\": {\r\n"
    "        \"rows\": {\r\n"
    "          \"qiang\": {\r\n"
    "            \"amount\": \"950\",\r\n"
    "            \"rate\": \"\",\r\n"
    "            \"commission\": \"\",\r\n"
    "            \"manual\": false\r\n"
    "          }\r\n"
    "        },\r\n"
    "        \"red_packet\": \"\",\r\n"
    "        \"note\": \"\",\r\n"
    "        \"mode\": \"不扣税\",\r\n"
    "        \"meta\": {}\r\n"
    "      }\r\n"
    "    }\r\n"
    "  ],\r\n"
    "  \"date\": \"2026-11-10\",\r\n"
    "  \"customer\": \"张\",\r\n"
    "  \"owner\": \"\",\r\n"
    "  \"car_model\": \"\",\r\n"
    "  \"car_plate\": \"\",\r\n"
    "  \"saved\": \"SAVED\"\r\n"
    "}";

// The time of saving differs from run to run, so it is replaced by a fixed word before bytes are
// compared. The pattern also checks the form, such as 2026-11-10T09:00:00: a stamp with a zone or
// fractions of a second would not match and the comparison would fail.
QByteArray with_fixed_saved(QByteArray bytes)
{
    static const QRegularExpression stamp(QStringLiteral("\"saved\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\""));
    QString text = QString::fromUtf8(bytes);
    text.replace(stamp, QStringLiteral("\"saved\": \"SAVED\""));
    return text.toUtf8();
}

// Tells an id made by the store from one that was kept: it needs exactly 32 lower-case hex digits,
// so "abc" or "17" fails. The type is tested before the text is taken out.
bool is_fresh_id(const ordered_json& id)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    return id.is_string() && hex.match(storage::from_json_string(id)).hasMatch();
}

} // namespace

// Qt Test runs the slots on one object and calls init before each data row, so nothing kept in a
// member or in the store may be relied on from one row to the next.
class TestQuoteStore : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    // A folder inside m_tmp rather than m_tmp itself, which leaves room beside the app folder for
    // source files and for places that a document must not reach.
    QString m_app;

private slots:
    void init()
    {
        // The assignment deletes the previous test's folder with its contents, so no cleanup slot
        // is needed.
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        m_app = m_tmp->filePath(QStringLiteral("app"));
        QVERIFY(QDir().mkpath(m_app));
        // The app folder has to be in place before anything asks for the root, because the root
        // falls back to it.
        storage::override_app_dir(m_app);
        qunsetenv(QUOTE_ROOT_ENV);
        // quote_root() keeps its first answer. Without this call the root settled in one test
        // would stay in force for the next, pointing into a folder already deleted.
        override_quote_root(QString());
    }

    void root_follows_an_existing_env_folder_only_data()
    {
        QTest::addColumn<QString>("env"); // relative to the temporary folder; "" leaves it unset
        QTest::addColumn<bool>("taken");
        // The "unset" row relies on init having removed the variable; the test body sets it only
        // for a non-empty "env".
        QTest::newRow("unset") << QString() << false;
        QTest::newRow("missing folder") << QStringLiteral("nowhere") << false;
        QTest::newRow("existing") << QStringLiteral("quotes") << true;
    }
    void root_follows_an_existing_env_folder_only()
    {
        QFETCH(QString, env);
        QFETCH(bool, taken);
        const QString folder = m_tmp->filePath(QStringLiteral("quotes"));
        // Made in each row, also in those that expect the app folder: a folder named "quotes"
        // lying there must not be taken unless the variable names it.
        QVERIFY(QDir().mkpath(folder));
        // The path is written with two blanks before it and a tab after it, so the "existing" row
        // passes only if the value is trimmed.
        if (!env.isEmpty())
            qputenv(QUOTE_ROOT_ENV, (QStringLiteral("  ") + m_tmp->filePath(env) + QStringLiteral("\t")).toUtf8());
        // A variable that names a missing folder is passed over; the folder is not created.
        QCOMPARE(quote_root(), taken ? folder : storage::APP_DIR());
        // Settled once: a later change of the variable does not move it.
        qputenv(QUOTE_ROOT_ENV, m_tmp->path().toUtf8());
        QCOMPARE(quote_root(), taken ? folder : storage::APP_DIR());
        // The index lies directly in the root, not in the documents folder.
        QCOMPARE(index_file(), QDir(quote_root()).filePath(u8("单据索引.json")));
    }

    void documents_folder_prefers_the_new_name()
    {
        const QDir root(quote_root());
        // Neither folder exists at this point, so this is just the name that a first save will
        // create.
        QCOMPARE(docs_dir(), root.filePath(u8("临时资料")));
        QVERIFY(root.mkdir(u8("资料")));
        // docs_dir() looks at the disk on each call, unlike quote_root(): the older folder 资料 is
        // used as soon as it exists alone.
        QCOMPARE(docs_dir(), root.filePath(u8("资料")));
        QVERIFY(root.mkdir(u8("临时资料")));
        // With both present the new name wins, and documents under 资料 are no longer the ones
        // listed.
        QCOMPARE(docs_dir(), root.filePath(u8("临时资料")));
        QCOMPARE(doc_dir_of_folder(u8("甲")), root.filePath(u8("临时资料/甲")));
    }

    void lists_only_folders_with_a_document_in_code_point_order()
    {
        // The documents folder itself is still missing; that gives an empty list and no error.
        QCOMPARE(list_doc_names(), QStringList());
        const QDir docs(docs_dir());
        // The last two names tell code point order from QString's own order. U+1F600 is stored as
        // a surrogate pair starting with 0xD83D, which is below 0xFF21, so comparing UTF-16 units
        // would put the emoji before U+FF21.
        const QStringList with_doc = { u8("b"), u8("张"), u8("a"), u8("\U0001F600"), u8("\uFF21") };
        for (const QString& name : with_doc)
            write_file(docs.filePath(name + u8("/table_records.json")), "{}");
        // A folder with other contents and a loose file in the documents folder are both no
        // documents and must be left out.
        QVERIFY(docs.mkpath(u8("2026-10月")));
        write_file(docs.filePath(u8("2026-10月/x.txt")), "x");
        write_file(docs.filePath(u8("loose.json")), "{}");
        QVERIFY(docs.mkpath(u8("odd/table_records.json"))); // a folder, not a file
        // By code point: 0x61, 0x62, 0x5F20, 0xFF21, 0x1F600.
        QCOMPARE(list_doc_names(), (QStringList { u8("a"), u8("b"), u8("张"), u8("\uFF21"), u8("\U0001F600") }));
    }

    // ---- saving and loading

    void saves_the_format_byte_for_byte()
    {
        // The folder does not exist yet; save_doc has to make it.
        const QString dir = doc_dir_of_folder(u8("2026-11-10-张"));
        const QuoteDocument doc = example_doc();
        save_doc(dir, doc);
        QCOMPARE(with_fixed_saved(read_file(doc_data_file(dir))), QByteArray(EXAMPLE_BYTES));
        QCOMPARE_JSON(doc, example_doc()); // the document in memory is not changed
        // A first save leaves the main file alone in the folder: no temporary file stays, and
        // there is no earlier version to back up.
        QCOMPARE(entries(dir), QStringList { u8("table_records.json") });

        // Reading it back gives the same document.
        DocSource source {};
        QuoteDocument loaded = load_doc(dir, &source);
        QCOMPARE(int(source), int(DocSource::Main));
        QCOMPARE_JSON(loaded, example_doc());
    }

    void save_keeps_the_version_before_as_backup()
    {
        const QString dir = doc_dir_of_folder(u8("甲"));
        QuoteDocument doc = new_doc();
        doc["customer"] = "一";
        save_doc(dir, doc);
        // A backup appears with the second save, since only then is there a version before.
        QVERIFY(!QFileInfo::exists(doc_backup_file(dir)));
        const QByteArray first = read_file(doc_data_file(dir));
        doc["customer"] = "二";
        save_doc(dir, doc);
        // The backup has the same bytes as the earlier main file, including its old "saved" time;
        // it is not written anew from the document in memory.
        QCOMPARE(read_file(doc_backup_file(dir)), first);
        QCOMPARE_JSON(load_doc(dir)["customer"], ordered_json("二"));
        // The two files share no data: writing one in place leaves the other.
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(doc_backup_file(dir)).constData(), &st), 0);
        // A backup made as a hard link would show 2 here, and the write in place below would then
        // change both names at once.
        QCOMPARE(st.st_nlink, nlink_t(1));
        write_file(doc_data_file(dir), "edited by hand");
        QCOMPARE(read_file(doc_backup_file(dir)), first);
        QCOMPARE(entries(dir), (QStringList { u8("table_records.backup.json"), u8("table_records.json") }));
    }

    void save_failure_reaches_the_caller_and_keeps_the_old_file()
    {
        const QString dir = doc_dir_of_folder(u8("甲"));
        save_doc(dir, new_doc());
        const QByteArray before = read_file(doc_data_file(dir));
        // Puts a folder at the temporary name and something inside it, so the name can neither be
        // opened as a file nor cleared by a simple remove. That makes the write fail without
        // touching permissions.
        QVERIFY(QDir().mkpath(doc_data_file(dir) + QStringLiteral(".tmp/blocker")));
        QVERIFY_THROWS_EXCEPTION(QuoteStoreError, save_doc(dir, new_doc()));
        // The failure comes before the main file is replaced, so its bytes must be the ones of the
        // last good save.
        QCOMPARE(read_file(doc_data_file(dir)), before);
        // A file where the folder should be.
        write_file(m_tmp->filePath(QStringLiteral("plain")), "x");
        // A folder cannot be made below a plain file. The caller must get the same error type as
        // for a failed write, so one handler covers both.
        QVERIFY_THROWS_EXCEPTION(QuoteStoreError, save_doc(m_tmp->filePath(QStringLiteral("plain/doc")), new_doc()));
    }

    void load_falls_back_data()
    {
        QTest::addColumn<QByteArray>("main"); // "-" for no file
        QTest::addColumn<QByteArray>("backup");
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("customer");
        QTest::addColumn<bool>("logged");
        const QByteArray good = R"({"rows": [{}], "customer": "备份里的"})";
        const QByteArray main_good = R"({"rows": [{}], "customer": "主文件的"})";
        // "logged" is true where a file exists but gives no document. A file that is merely absent
        // is a normal state and leaves no log entry.
        QTest::newRow("main") << main_good << good << int(DocSource::Main) << u8("主文件的") << false;
        // The first 20 characters are {"rows": [{}], "cust, so the rows are complete and still
        // nothing is rescued: a main file counts whole or not at all.
        QTest::newRow("main cut short") << main_good.left(20) << good << int(DocSource::Backup) << u8("备份里的") << true;
        QTest::newRow("main not JSON") << QByteArray("hello") << good << int(DocSource::Backup) << u8("备份里的") << true;
        // An empty value makes a file of zero bytes, which is damage and is logged; "-" makes no
        // file.
        QTest::newRow("main empty") << QByteArray() << good << int(DocSource::Backup) << u8("备份里的") << true;
        QTest::newRow("main a list") << QByteArray("[1]") << good << int(DocSource::Backup) << u8("备份里的") << true;
        QTest::newRow("only backup") << QByteArray("-") << good << int(DocSource::Backup) << u8("备份里的") << false;
        // Parsing is not enough. "rows" must be a list, or the file is passed over for the backup
        // just as broken JSON is.
        QTest::newRow("rows not a list") << QByteArray(R"({"rows": {"0": {"channel": "x"}}, "customer": "x"})") << good
                                         << int(DocSource::Backup) << u8("备份里的") << true;
        QTest::newRow("rows missing") << QByteArray(R"({"customer": "x"})") << good << int(DocSource::Backup)
                                      << u8("备份里的") << true;
        // Unreadable and Fresh both give a blank document, but the caller can tell them apart:
        // here files exist whose contents could not be used.
        QTest::newRow("neither a document") << QByteArray(R"({"rows": 3})") << QByteArray(R"({"rows": {}})")
                                            << int(DocSource::Unreadable) << QString() << true;
        QTest::newRow("both broken") << QByteArray("{") << QByteArray("nul") << int(DocSource::Unreadable) << QString() << true;
        // Fresh is reported when neither file exists.
        QTest::newRow("neither") << QByteArray("-") << QByteArray("-") << int(DocSource::Fresh) << QString() << false;
    }
    void load_falls_back()
    {
        QFETCH(QByteArray, main);
        QFETCH(QByteArray, backup);
        QFETCH(int, source);
        QFETCH(QString, customer);
        QFETCH(bool, logged);
        const QString dir = doc_dir_of_folder(u8("2026-1-5-李"));
        QVERIFY(QDir().mkpath(dir));
        if (main != "-")
            write_file(doc_data_file(dir), main);
        if (backup != "-")
            write_file(doc_backup_file(dir), backup);
        // Taken before loading, so that the later listing shows whether load_doc moved, repaired
        // or added anything. Setting damaged files aside is left to save_doc.
        const QStringList before = entries(dir);

        DocSource found {};
        const QuoteDocument doc = load_doc(dir, &found);
        QCOMPARE(int(found), source);
        // For the unreadable and fresh rows the expected customer is empty, as in a blank
        // document.
        QCOMPARE_JSON(doc["customer"], storage::to_json(customer));
        // One row in each case: the good files hold one, and a blank document starts with one.
        QCOMPARE(doc["rows"].size(), size_t(1));
        QCOMPARE(entries(dir), before); // loading writes nothing
        if (main != "-")
            QCOMPARE(read_file(doc_data_file(dir)), main);
        // The stored files have no "folder" key, so a document read from them reports an empty
        // folder. A blank document made in their place takes the name of the folder it was asked
        // for.
        const QString folder = source == int(DocSource::Unreadable) || source == int(DocSource::Fresh) ? u8("2026-1-5-李") : QString();
        QCOMPARE_JSON(doc["folder"], storage::to_json(folder));
        // The root is new in each row, so the log file exists only if this load wrote to it.
        QCOMPARE(QFileInfo::exists(error_log_file()), logged);
        if (logged)
            QVERIFY(read_file(error_log_file()).contains(u8("读单据 ").toUtf8() + QFile::encodeName(dir)));
    }

    void unreadable_main_file_is_kept_aside_once_before_it_is_replaced_data()
    {
        // Both rows must fail as documents in different ways, one by broken JSON and one by the
        // wrong type of "rows", and be kept the same way.
        QTest::addColumn<QByteArray>("broken");
        QTest::newRow("cut short") << QByteArray("{\"rows\": [{\"channel\": \"cut");
        QTest::newRow("rows an object") << QByteArray(R"({"rows": {"0": {"channel": "人保"}}})");
    }
    void unreadable_main_file_is_kept_aside_once_before_it_is_replaced()
    {
        QFETCH(QByteArray, broken);
        const QString dir = doc_dir_of_folder(u8("甲"));
        QVERIFY(QDir().mkpath(dir));
        const QByteArray good = R"({"rows": [{"channel": "平安"}]})";
        write_file(doc_data_file(dir), broken);
        write_file(doc_backup_file(dir), good);
        DocSource source {};
        // The broken main file is left where it is; what comes back is the document from the
        // backup.
        QuoteDocument doc = load_doc(dir, &source);
        QCOMPARE(int(source), int(DocSource::Backup));

        // The first save has to move the broken file aside before writing the new main file. The
        // second then finds a good main file, turns that into the backup and must not set anything
        // aside again.
        save_doc(dir, doc);
        save_doc(dir, doc);
        const QStringList aside = QDir(dir).entryList({ QStringLiteral("table_records.unreadable-*.json") });
        QCOMPARE(aside.size(), 1);
        // The bytes must be the original ones, so that somebody can still repair the file by hand.
        QCOMPARE(read_file(QDir(dir).filePath(aside.first())), broken);
        QCOMPARE_JSON(load_doc(dir)["rows"][0]["channel"], ordered_json("平安"));
        // The broken file never became the backup.
        QVERIFY(bytes_are_document(read_file(doc_backup_file(dir))));
        QCOMPARE_JSON(load_doc(dir, &source)["rows"][0]["channel"], ordered_json("平安"));
    }

    void backup_saved_later_than_its_main_file_is_kept_aside_data()
    {
        // The main file in the test was saved on 2026-03-01 at 09:00:00. The rows put the backup
        // one day after, one day before, or give it no time at all; only the first is kept.
        QTest::addColumn<QByteArray>("backup_saved");
        QTest::addColumn<bool>("kept");
        QTest::newRow("saved later") << QByteArray("2026-03-02T09:00:00") << true;
        QTest::newRow("saved before") << QByteArray("2026-02-28T09:00:00") << false;
        QTest::newRow("never saved") << QByteArray() << false;
    }
    // The backup is the version before the last save; one saved later than
    // the main file is not the user's older work and is not replaced unseen.
    void backup_saved_later_than_its_main_file_is_kept_aside()
    {
        QFETCH(QByteArray, backup_saved);
        QFETCH(bool, kept);
        const QString dir = doc_dir_of_folder(u8("甲"));
        QVERIFY(QDir().mkpath(dir));
        const QByteArray main = R"({"rows": [{"channel": "主"}], "saved": "2026-03-01T09:00:00"})";
        // The "saved" key is added only when the row has a time, so "never saved" means a missing
        // key rather than an empty text.
        const QByteArray backup = R"({"rows": [{"channel": "备"}])"
            + (backup_saved.isEmpty() ? QByteArray() : R"(, "saved": ")" + backup_saved + '"') + "}";
        write_file(doc_data_file(dir), main);
        write_file(doc_backup_file(dir), backup);
        DocSource source {};
        QuoteDocument doc = load_doc(dir, &source);
        QCOMPARE(int(source), int(DocSource::Main));
        doc["customer"] = "李";
        // The first save replaces the backup with the old main file, whose time lies before the
        // new one, so the second save has nothing unusual left to keep.
        save_doc(dir, doc);
        save_doc(dir, doc);

        const QStringList aside = QDir(dir).entryList({ QStringLiteral("table_records.unreadable-*.json") });
        // The pattern says "unreadable", yet this backup can be read: both kinds of kept files
        // share one naming scheme, and the name does not prove damage.
        QCOMPARE(aside.size(), kept ? 1 : 0);
        if (kept)
            QCOMPARE(read_file(QDir(dir).filePath(aside.first())), backup);
        QCOMPARE_JSON(load_doc(dir)["customer"], ordered_json("李"));
        // The customer was set before the first save, so the backup can hold 李 only after the
        // second save has copied the first one's result.
        QCOMPARE_JSON(read_json_object(doc_backup_file(dir))->at("customer"), ordered_json("李"));
    }

    void main_file_that_gives_no_document_is_kept_aside_data()
    {
        // Each value here is valid JSON. A check that only asked whether the file parses would
        // miss these cases.
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("rows an object") << QByteArray(R"({"rows": {"0": {"channel": "平安"}}, "customer": "张"})");
        QTest::newRow("rows a number") << QByteArray(R"({"rows": 3, "customer": "张"})");
        QTest::newRow("rows missing") << QByteArray(R"({"customer": "张"})");
        QTest::newRow("top level a list") << QByteArray(R"([{"channel": "平安"}])");
        QTest::newRow("top level a text") << QByteArray(R"("张")");
    }
    // Valid JSON that opens blank: the first edit used to replace it and leave
    // the original only in the backup, until the next save.
    void main_file_that_gives_no_document_is_kept_aside()
    {
        QFETCH(QByteArray, stored);
        const QString dir = doc_dir_of_folder(u8("甲"));
        QVERIFY(QDir().mkpath(dir));
        write_file(doc_data_file(dir), stored);

        // There is no backup either, so the user starts from a blank document while the original
        // still lies at the main file's name.
        QuoteDocument doc = load_doc(dir);
        doc["customer"] = "李";
        save_doc(dir, doc);
        doc["owner"] = "王";
        save_doc(dir, doc);

        const QStringList aside = QDir(dir).entryList({ QStringLiteral("table_records.unreadable-*.json") });
        // One copy after two saves: when the second runs, the main file is already a proper
        // document.
        QCOMPARE(aside.size(), 1);
        QCOMPARE(read_file(QDir(dir).filePath(aside.first())), stored);
        QCOMPARE_JSON(load_doc(dir)["owner"], ordered_json("王"));
    }

    void whole_numbers_beyond_64_bits_keep_their_digits_data()
    {
        // "number" goes into the file without quotes; "text" is what must come out, digit for
        // digit. The first row has 30 digits, while a double carries about 17, so a detour through
        // floating point would change the end of the number.
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<QString>("text");
        QTest::newRow("beyond unsigned 64 bits") << QByteArray("123456789012345678901234567890")
                                                 << u8("123456789012345678901234567890");
        QTest::newRow("negative beyond 64 bits") << QByteArray("-98765432109876543210987654321")
                                                 << u8("-98765432109876543210987654321");
        // 18446744073709551615 is 2^64 - 1, the last value an unsigned 64-bit integer can hold, so
        // it needs no special treatment; one more would.
        QTest::newRow("largest unsigned") << QByteArray("18446744073709551615") << u8("18446744073709551615");
        QTest::newRow("a fraction stays a fraction") << QByteArray("1234.5") << u8("1234.5");
    }
    void whole_numbers_beyond_64_bits_keep_their_digits()
    {
        QFETCH(QByteArray, number);
        QFETCH(QString, text);
        const QString dir = doc_dir_of_folder(u8("甲"));
        QVERIFY(QDir().mkpath(dir));
        // The same number stands in five places: two row cells, an image size, a calculator amount
        // and a header field.
        write_file(doc_data_file(dir), R"({"rows": [{"channel": )" + number + R"(, "quote": )" + number
                       + R"(, "quote_images": [{"file": "r/a.png", "size": )" + number + R"(}],
                          "calc": {"rows": {"qiang": {"amount": )" + number + R"(}}}}], "car_plate": )" + number + "}");

        const QuoteDocument doc = load_doc(dir);
        const ordered_json& row = doc["rows"][0];
        // Cells and header fields are texts in a loaded document, so the number is expected as a
        // JSON string.
        const ordered_json want = storage::to_json(text);
        QCOMPARE_JSON(row["channel"], want);
        QCOMPARE_JSON(row["quote"], want);
        QCOMPARE_JSON(doc["car_plate"], want);
        // Compared through value_text because a calculator state is not turned into texts the way
        // the row cells are; with 1234.5 the amount may still be a number.
        QCOMPARE(value_text(row["calc"]["rows"]["qiang"]["amount"]), text);
        // A size is a whole number of bytes or nothing, never a text.
        QVERIFY(row["quote_images"][0]["size"].is_number_integer());
        QVERIFY(read_json_object(doc_data_file(dir)).has_value());
        // Reads the file without normalisation: the digits must already survive the parsing, as
        // later steps could not bring them back.
        QCOMPARE(value_text((*read_json_object(doc_data_file(dir)))["rows"][0]["channel"]), text);
    }

    void main_file_damaged_after_our_save_is_still_kept_aside()
    {
        const QString dir = doc_dir_of_folder(u8("甲"));
        QuoteDocument doc = new_doc();
        // Two saves give a good main file and a good backup, so the damage that follows is the
        // only fault in the folder.
        save_doc(dir, doc);
        save_doc(dir, doc);
        write_file(doc_data_file(dir), "{\"rows\": [");
        // save_doc must judge the bytes now on disk. If it relied on having written the file
        // itself a moment ago, the damaged text would become the backup.
        save_doc(dir, doc);
        QCOMPARE(QDir(dir).entryList({ QStringLiteral("table_records.unreadable-*.json") }).size(), 1);
        QVERIFY(bytes_are_document(read_file(doc_backup_file(dir))));
    }

    void planted_link_at_the_temporary_name_is_not_written_through()
    {
        const QString dir = doc_dir_of_folder(u8("甲"));
        QVERIFY(QDir().mkpath(dir));
        const QString outside = m_tmp->filePath(QStringLiteral("outside.txt"));
        write_file(outside, "keep");
        // Opening this name for writing would follow the link and empty outside.txt. The link has
        // to go before the temporary file is written.
        QVERIFY(QFile::link(outside, doc_data_file(dir) + QStringLiteral(".tmp")));
        save_doc(dir, new_doc());
        QCOMPARE(read_file(outside), QByteArray("keep"));
        // The save itself must still succeed and leave a regular document at the main name.
        QVERIFY(bytes_are_document(read_file(doc_data_file(dir))));
    }

    // ---- normalisation

    void normalisation_data()
    {
        QTest::addColumn<QByteArray>("stored"); // a row unless it has "rows"
        // A JSON pointer to the part of the result that is compared; an empty one means the whole
        // result.
        QTest::addColumn<QString>("pointer");
        // The text "ID" asks for a fresh id at that place, and "ROWS" takes the rows out of the
        // comparison. An empty value means that the calculator keys must be absent.
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("upper-case colour") << dq("{'colors': {'quote': '#ABCDEF'}}") << "/colors" << dq("{'quote': '#abcdef'}");
        // A colour stays if its key is known and its value is a text of # and six hex digits.
        // "red" is a name, xyz is not a known key, "#aaaaaa " has a blank too many and 1 is no
        // text, which leaves "done".
        QTest::newRow("colour names and foreign keys dropped")
            << dq("{'colors': {'quote': 'red', 'xyz': '#aaaaaa', 'done': '#aaaaaa', 'net': '#aaaaaa ', 'profit': 1}}")
            << "/colors" << dq("{'done': '#aaaaaa'}");
        QTest::newRow("colours not an object") << dq("{'colors': ['#aaaaaa']}") << "/colors" << QByteArray("{}");
        // A stored id need not look like one made by the store; any text that can name a folder is
        // kept, so image folders already named after it stay valid.
        QTest::newRow("plain id kept") << QByteArray(R"({"id": "abc"})") << "/id" << QByteArray(R"("abc")");
        QTest::newRow("number id as text") << QByteArray(R"({"id": 17})") << "/id" << QByteArray(R"("17")");
        // 1000 and 1000.0 stay apart as "1000" and "1000.0", and null becomes an empty text. Only
        // these four keys are compared, because the expected object has no "id".
        QTest::newRow("numbers keep their decimal text")
            << QByteArray(R"({"quote": 1000, "discount": 1234.5, "net": 1000.0, "remark": null})") << ""
            << QByteArray(R"({"quote": "1000", "discount": "1234.5", "net": "1000.0", "remark": ""})");
        // Texts that are no usable amount are not cleaned here. What the user typed stays, and
        // money is parsed elsewhere.
        QTest::newRow("texts kept as they are") << QByteArray("{\"quote\": \"1e999\", \"profit\": \"(500)\"}") << ""
                                                << QByteArray("{\"quote\": \"1e999\", \"profit\": \"(500)\"}");
        // "done" follows plain truthiness: 2 and the text "no" count as true, while 0, an empty
        // list and null count as false.
        QTest::newRow("done from a number") << QByteArray(R"({"done": 2})") << "/done" << QByteArray("true");
        QTest::newRow("done from zero") << QByteArray(R"({"done": 0})") << "/done" << QByteArray("false");
        QTest::newRow("done from text") << QByteArray(R"({"done": "no"})") << "/done" << QByteArray("true");
        QTest::newRow("done from empty list") << QByteArray(R"({"done": []})") << "/done" << QByteArray("false");
        QTest::newRow("done from null") << QByteArray(R"({"done": null})") << "/done" << QByteArray("false");
        // The first two entries go: a blank file name and a value that is no object. In the third,
        // backslashes become slashes and the missing name is taken from the last part, a.png. In
        // the fourth, " 12 " is read as 12 and the unknown key is dropped.
        QTest::newRow("image entries")
            << QByteArray(R"({"quote_images": [ {"file": "  "}, 5, {"file": "r1\\sub\\a.png"},
                 {"name": "甲", "file": "r1/b.png", "size": " 12 ", "added": "2026-01-01 10:00", "extra": 1} ]})")
            << "/quote_images"
            << QByteArray(R"([{"name": "a.png", "file": "r1/sub/a.png", "size": 0, "added": ""},
                              {"name": "甲", "file": "r1/b.png", "size": 12, "added": "2026-01-01 10:00"}])");
        // A number is cut to its whole part, 3.9 to 3, but a text must be a whole number, so "1.5"
        // gives 0. Negative values, true and null give 0 too, as does 1e300, which fits no integer
        // type.
        QTest::newRow("image sizes")
            << QByteArray(R"({"quote_images": [ {"file": "a", "size": 3.9}, {"file": "b", "size": "abc"},
                 {"file": "c", "size": true}, {"file": "d", "size": null}, {"file": "e", "size": -4},
                 {"file": "f", "size": 1e300}, {"file": "g", "size": "1.5"} ]})")
            << "/quote_images"
            << QByteArray(R"([{"name": "a", "file": "a", "size": 3, "added": ""}, {"name": "b", "file": "b", "size": 0, "added": ""},
                              {"name": "c", "file": "c", "size": 0, "added": ""}, {"name": "d", "file": "d", "size": 0, "added": ""},
                              {"name": "e", "file": "e", "size": 0, "added": ""}, {"name": "f", "file": "f", "size": 0, "added": ""},
                              {"name": "g", "file": "g", "size": 0, "added": ""}])");
        QTest::newRow("images not a list") << QByteArray(R"({"quote_images": 1})") << "/quote_images" << QByteArray("[]");
        // The fixed keys come first in a fixed order, then the calculator states in the order they
        // were stored, here calc_company before calc. An unknown key of the row, "x", is dropped;
        // one inside a state, "odd", is kept.
        QTest::newRow("calculator states in their own order")
            << QByteArray(R"({"calc_company": {"rows": {}}, "x": 1, "calc": {"rows": {"qiang": {"amount": "1"}}, "odd": true}})")
            << ""
            << QByteArray(R"({"id": "ID", "colors": {}, "channel": "", "company": "", "quote": "", "company_discount": "",
                              "discount": "", "net": "", "profit": "", "remark": "", "done": false, "quote_images": [],
                              "calc_company": {"rows": {}}, "calc": {"rows": {"qiang": {"amount": "1"}}, "odd": true}})");
        // A state counts only if it is an object whose "rows" is an object. A list or a plain
        // number removes the key instead of leaving an empty state.
        QTest::newRow("calculator state without rows dropped")
            << QByteArray(R"({"calc": {"rows": []}, "calc_company": 3})") << "" << QByteArray();

        // The version is raised to 2, an empty id is replaced, the folder name is trimmed and
        // "created" stays even as a number. "saved" and unknown keys are dropped. A missing date
        // gives an empty text here, whereas a null date gives today, as header_null_date_is_today
        // shows.
        QTest::newRow("document keys")
            << QByteArray(R"({"rows": [], "id": "", "folder": "  甲 ", "created": 5, "version": 1, "saved": "x", "extra": 1,
                              "customer": 7, "owner": null, "car_plate": "沪A"})")
            << ""
            << QByteArray(R"({"version": 2, "id": "ID", "folder": "甲", "attachments": [], "created": 5, "rows": "ROWS",
                              "date": "", "customer": "7", "owner": "", "car_model": "", "car_plate": "沪A"})");
        // Unlike image entries, attachment entries keep unknown keys such as "x"; they only need a
        // non-empty "file". The row that is no object, 1, is dropped as well, leaving one row.
        QTest::newRow("attachments kept whole, others dropped")
            << QByteArray(R"({"rows": [1, {}], "attachments": [{"file": "a.pdf", "x": [1]}, {"file": ""}, {"name": "b"}, "c"]})")
            << "/attachments" << QByteArray(R"([{"file": "a.pdf", "x": [1]}])");
        QTest::newRow("attachments not a list") << QByteArray(R"({"rows": [], "attachments": 1})") << "/attachments" << QByteArray("[]");
    }
    void normalisation()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, pointer);
        QFETCH(QByteArray, expected);
        const ordered_json in = ordered_json::parse(stored.toStdString());
        // The same key decides here which function is called, so a table entry for a single row
        // must not contain "rows".
        const bool is_doc = in.contains("rows");
        ordered_json out = is_doc ? normalize_doc(in) : normalize_line(in);
        if (is_doc) {
            // The document entries hold no usable row or just an empty one, so each must come out
            // with one row and a fresh id, also when "rows" was an empty list.
            QVERIFY(is_fresh_id(out["rows"][0]["id"]));
            QCOMPARE(out["rows"].size(), size_t(1));
            if (expected.contains("\"ROWS\""))
                out["rows"] = "ROWS";
        }
        // The id is random, so its form is checked first and it is then overwritten to let the
        // rest be compared.
        if (expected.contains("\"ID\"")) {
            QVERIFY(is_fresh_id(out["id"]));
            out["id"] = "ID";
        }
        if (expected.isEmpty()) {
            QVERIFY(!out.contains("calc") && !out.contains("calc_company"));
            return;
        }
        // at() throws when the pointer leads nowhere, so a missing key fails the test instead of
        // comparing as null.
        const ordered_json part = out.at(ordered_json::json_pointer(pointer.toStdString()));
        const ordered_json want = ordered_json::parse(expected.toStdString());
        // A whole row without an expected "id" is compared only by the keys named. With an "id" in
        // the expectation the complete row is compared further down.
        if (pointer.isEmpty() && !is_doc && !want.contains("id")) {
            for (const auto& [key, value] : want.items())
                QCOMPARE(QString::fromStdString(part[key].dump()), QString::fromStdString(value.dump()));
            return;
        }
        // Comparing the dumped text also covers the order of the keys and the difference between 1
        // and 1.0.
        QCOMPARE(QString::fromStdString(part.dump()), QString::fromStdString(want.dump()));
    }

    void row_ids_that_cannot_name_a_folder_are_replaced_data()
    {
        // A row id names the folder of that row's images. These ids would lead out of the image
        // folder, mean the folder itself (empty or a dot), or be read as an absolute path or a
        // drive on some platform.
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("climbs out") << QByteArray(R"({"id": "../../x"})");
        QTest::newRow("dot") << QByteArray(R"({"id": "."})");
        QTest::newRow("missing") << QByteArray(R"({})");
        QTest::newRow("empty") << QByteArray(R"({"id": ""})");
        QTest::newRow("absolute") << QByteArray(R"({"id": "/etc"})");
        QTest::newRow("backslash") << QByteArray(R"({"id": "a\\b"})");
        QTest::newRow("drive") << QByteArray(R"({"id": "C:x"})");
    }
    void row_ids_that_cannot_name_a_folder_are_replaced()
    {
        QFETCH(QByteArray, stored);
        QVERIFY(is_fresh_id(normalize_line(ordered_json::parse(stored.toStdString()))["id"]));
    }

    void header_null_date_is_today()
    {
        // null is treated differently by field: the date becomes today, the customer an empty
        // text.
        const QuoteDocument doc = normalize_doc(parsed(R"({"rows": [{}], "date": null, "customer": null})"));
        QCOMPARE_JSON(doc["date"], storage::to_json(today_str()));
        QCOMPARE_JSON(doc["customer"], ordered_json(""));
        // With "rows" an object the input is no document at all, so a blank one is made and
        // nothing is carried over, not even the id or the customer.
        const QuoteDocument blank = normalize_doc(parsed(R"({"rows": {}, "customer": "x", "id": "keep"})"));
        QCOMPARE_JSON(blank["date"], storage::to_json(today_str()));
        QVERIFY(blank["id"] != ordered_json("keep"));
        QVERIFY(!blank.contains("saved"));
    }

    // ---- names

    void folder_name_from_the_header_data()
    {
        QTest::addColumn<QStringList>("fields"); // date, customer, owner, car_model, car_plate
        QTest::addColumn<QString>("name");
        // 70 characters, ten more than a folder name may have.
        const QString head70 = QString(70, u'头');
        const QString astral = QString::fromUtf8("🚗");
        QTest::newRow("date and customer") << QStringList { u8("2026-11-10"), u8("张"), "", "", "" } << u8("2026-11-10-张");
        QTest::newRow("plate last") << QStringList { u8("2026-11-10"), u8("张"), "", "", u8("沪A12345") } << u8("2026-11-10-张-沪A12345");
        // The single blank counts as empty too, so no field is left and the fixed name is used.
        QTest::newRow("all empty") << QStringList { "", " ", "", "", "" } << u8("未命名单据");
        // The header is not empty here, but cleaning a name of dots leaves nothing, so the result
        // is "file" and not the name for an empty header.
        QTest::newRow("customer of dots") << QStringList { "", u8("..."), "", "", "" } << u8("file");
        QTest::newRow("slash and colon") << QStringList { "", u8("a/b:c"), "", "", "" } << u8("a_b_c");
        // The filled fields are joined with dashes to "--x-", and the dashes at both ends are then
        // trimmed.
        QTest::newRow("outer dashes trimmed") << QStringList { u8("-"), "", "", u8("x-"), "" } << u8("x");
        // The plate is kept whole and the rest gives way: 60 code points less 7 for the plate and
        // 1 for the dash leave 52.
        QTest::newRow("long head, plate of 7") << QStringList { "", head70, "", "", u8("沪A12345") }
                                               << QString(52, u'头') + u8("-沪A12345");
        // 60 - 59 - 1 leaves nothing for the date, so the plate stands alone, without a dash.
        QTest::newRow("plate of 59") << QStringList { u8("2026-1-1"), "", "", "", QString(59, u'P') } << QString(59, u'P');
        // A plate longer than the limit is cut itself, to 60.
        QTest::newRow("plate of 70") << QStringList { u8("2026-1-1"), "", "", "", QString(70, u'P') } << QString(60, u'P');
        // Each car takes two QChars, so the result is 120 QChars long. Cutting by QChars would
        // leave 30 cars, or half of a surrogate pair with an odd limit.
        QTest::newRow("cut counts code points") << QStringList { "", QString(70, QChar()).fill(u'x').replace(u'x', astral), "", "", "" }
                                                << astral.repeated(60);
        // Cutting 62 characters to 60 leaves 59 letters and a dot. The dot at the end must then
        // go, so trimming has to come after the cut.
        QTest::newRow("cut then trimmed") << QStringList { "", QString(59, u'a') + u8(". b"), "", "", "" } << QString(59, u'a');
    }
    void folder_name_from_the_header()
    {
        QFETCH(QStringList, fields);
        QFETCH(QString, name);
        QuoteDocument doc = new_doc();
        // The order of HEADER_FIELDS must match the order of the texts in the table: date,
        // customer, owner, car_model, car_plate.
        for (int i = 0; i < 5; ++i)
            doc[HEADER_FIELDS[size_t(i)]] = storage::to_json(fields[i]);
        QCOMPARE(doc_folder_base(doc), name);
    }

    void free_folder_names_skip_taken_ones()
    {
        const QDir docs(docs_dir());
        QVERIFY(docs.mkpath(u8("2026-11-10")));
        // Numbering starts at 2; the name without a number counts as the first.
        QCOMPARE(unique_folder_name(u8("2026-11-10")), u8("2026-11-10-2"));
        // A plain file blocks the name just as a folder does, since no folder could be made there.
        write_file(docs.filePath(u8("2026-11-10-2")), "a file takes the name too");
        QCOMPARE(unique_folder_name(u8("2026-11-10")), u8("2026-11-10-3"));
        QCOMPARE(unique_folder_name(u8("2026-11-11")), u8("2026-11-11"));
        // The document's own folder never counts as taken, but only in the documents folder.
        QCOMPARE(unique_folder_name(u8("2026-11-10"), docs.filePath(u8("2026-11-10"))), u8("2026-11-10"));
        const QString elsewhere = m_tmp->filePath(QStringLiteral("desk/2026-11-10"));
        QVERIFY(QDir().mkpath(elsewhere));
        // This folder has the same last part but lies outside the documents folder, so it is not
        // the document's own place there. The name and -2 are both taken, which leaves -3.
        QCOMPARE(unique_folder_name(u8("2026-11-10"), elsewhere), u8("2026-11-10-3"));
    }

    void short_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("short_name");
        // The year goes if the name starts with a date in dashes; what follows the day stays, as
        // in the next row.
        QTest::newRow("date") << u8("2026-11-10") << u8("11-10");
        QTest::newRow("date and customer") << u8("2026-11-10-张") << u8("11-10-张");
        QTest::newRow("short month") << u8("2026-1-5") << u8("1-5");
        QTest::newRow("digits together") << u8("20261110") << u8("20261110");
        // The day must be followed by a dash or the end of the name. A letter or a third digit
        // means that this is no date, and the name is left whole.
        QTest::newRow("letter after day") << u8("2026-11-10a") << u8("2026-11-10a");
        QTest::newRow("three-digit day") << u8("2026-11-100") << u8("2026-11-100");
        QTest::newRow("no date") << u8("张三") << u8("张三");
    }
    void short_names()
    {
        QFETCH(QString, name);
        QFETCH(QString, short_name);
        QCOMPARE(link_display_name(name), short_name);
    }

    void doc_folder_falls_back_to_id_then_unnamed()
    {
        // The order of choice is the folder, then the id, then the fixed name, so there is a
        // result even for a document with neither.
        QuoteDocument doc = new_doc();
        doc["folder"] = "甲";
        QCOMPARE(doc_folder(doc), u8("甲"));
        doc["folder"] = "";
        QCOMPARE(doc_folder(doc), storage::from_json_string(doc["id"]));
        doc["id"] = "";
        QCOMPARE(doc_folder(doc), u8("未命名单据"));
    }

    // ---- text functions

    void money_texts_data()
    {
        QTest::addColumn<QString>("typed");
        // An empty value means that the typed text is refused. parse_money must refuse it as well,
        // which the test checks along with the format.
        QTest::addColumn<QString>("formatted");
        QTest::newRow("plain") << u8("1234.5") << u8("1,234.50");
        QTest::newRow("negative") << u8("-1234.5") << u8("-1,234.50");
        QTest::newRow("millions") << u8("1234567") << u8("1,234,567.00");
        QTest::newRow("small negative") << u8("-20") << u8("-20.00");
        // Both the plain and the full-width comma are accepted, mixed in one amount, if the digits
        // are grouped in threes.
        QTest::newRow("yen and commas") << u8("¥1,234，567") << u8("1,234,567.00");
        // A single digit after the last comma is no group of three, so the text is refused rather
        // than read as 12,345.
        QTest::newRow("comma out of place") << u8("¥1,234，5") << QString();
        // Neither 12.5 nor 125 is guessed; the user has to type the amount again.
        QTest::newRow("decimal comma") << u8("12,5") << QString();
        QTest::newRow("outer blanks") << u8(" 1000 ") << u8("1,000.00");
        QTest::newRow("inner blanks") << u8("1 000") << QString();
        QTest::newRow("full-width yen") << u8("￥100") << u8("100.00");
        // Parentheses are the bookkeeping way to write a negative amount.
        QTest::newRow("parentheses") << u8("(500)") << u8("-500.00");
        QTest::newRow("infinity") << u8("inf") << QString();
        QTest::newRow("nan") << u8("nan") << QString();
        // The exponent has the right form, but the value does not fit a double; infinity must not
        // reach a sum.
        QTest::newRow("overflow") << u8("1e999") << QString();
        QTest::newRow("hex") << u8("0x10") << QString();
        QTest::newRow("letters") << u8("abc") << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("exponent") << u8("1e3") << u8("1,000.00");
        // 0.125 has an exact binary form, so this is a true tie, and it goes to the even digit:
        // 0.12, not 0.13.
        QTest::newRow("half cent") << u8("0.125") << u8("0.12");
        QTest::newRow("twelve whole digits") << u8("999999999999.99") << u8("999,999,999,999.99");
        // 1000000000000 has 13 digits before the point, one more than is allowed.
        QTest::newRow("thirteen whole digits") << u8("1000000000000") << QString();
        // Refused although it has just 11 digits before the point: 11 and 5 make 16 digits in all,
        // close to where a double can no longer keep each of them. The 14 digits of
        // 999999999999.99 still pass.
        QTest::newRow("sixteen digits") << u8("12345678901.23456") << QString();
    }
    void money_texts()
    {
        QFETCH(QString, typed);
        QFETCH(QString, formatted);
        QCOMPARE(format_money_text(typed), formatted);
        // Both functions must agree on what counts as an amount, so that no text can be parsed but
        // not formatted, or the other way round.
        QCOMPARE(parse_money(typed).has_value(), !formatted.isEmpty());
    }

    void dates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("date"); // "" for none
        QTest::newRow("dashes") << u8(" 2026-1-5 ") << u8("2026-01-05");
        QTest::newRow("slashes") << u8("2026/11/10") << u8("2026-11-10");
        QTest::newRow("dots") << u8("2026.11.10") << u8("2026-11-10");
        QTest::newRow("together") << u8("20261110") << u8("2026-11-10");
        // Six digits leave one each for month and day: 2026, 1, 5.
        QTest::newRow("together, short") << u8("202615") << u8("2026-01-05");
        // This could be the 1st of November or the 11th of January. A month of two digits is tried
        // first, which gives 11 and 1.
        QTest::newRow("together, month first") << u8("2026111") << u8("2026-11-01");
        // Month 13 does not exist, so the second reading is used: month 1, day 31.
        QTest::newRow("together, falls back to short month") << u8("2026131") << u8("2026-01-31");
        QTest::newRow("chinese") << u8("2026年1月5日") << u8("2026-01-05");
        // The form is right, but February has no 30th; the day must exist and is not moved into
        // March.
        QTest::newRow("not a real day") << u8("2026-2-30") << QString();
        // The same separator has to stand in both places.
        QTest::newRow("mixed separators") << u8("2026-1/5") << QString();
        QTest::newRow("short year") << u8("26-1-5") << QString();
        QTest::newRow("text") << u8("明天") << QString();
    }
    void dates()
    {
        QFETCH(QString, text);
        QFETCH(QString, date);
        const auto parsed_date = parse_date(text);
        QCOMPARE(parsed_date ? parsed_date->toString(QStringLiteral("yyyy-MM-dd")) : QString(), date);
    }

    void sizes_and_images()
    {
        // An unknown size is shown like an empty one.
        QCOMPARE(human_size(std::nullopt), u8("0.0 B"));
        QCOMPARE(human_size(1023), u8("1023.0 B"));
        // Units go by 1024: 1536 / 1024 = 1.5.
        QCOMPARE(human_size(1536), u8("1.5 KB"));
        QCOMPARE(human_size(qint64(3) << 30), u8("3.0 GB"));
        // GB is the largest unit, so 2048 GB is not turned into a larger one. The qint64 is needed
        // because the shift would overflow a 32-bit int.
        QCOMPARE(human_size(qint64(2048) << 30), u8("2048.0 GB"));
        // The ending is compared without regard to case.
        QVERIFY(is_image_path(u8("a/B.JPEG")));
        QVERIFY(is_image_path(u8("x.webp")));
        QVERIFY(!is_image_path(u8("x.tif")));
        // Without a dot "png" is a whole file name, not an ending.
        QVERIFY(!is_image_path(u8("png")));
    }

    void text_note_names_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        // A line break with the blanks around it becomes one blank, so the name stays on one line.
        QTest::newRow("two lines") << u8("第一行\n  第二行") << u8("第一行 第二行.txt");
        // The last character is the full-width blank U+3000, which counts as blank too; a text of
        // blanks falls back to a fixed name.
        QTest::newRow("blank") << u8(" \n\t　") << u8("文字.txt");
        // The text has 17 characters, and the first 15 are used. The ending .txt is not counted.
        QTest::newRow("cut to 15") << u8("一二三四五六七八九十甲乙丙丁戊己庚") << u8("一二三四五六七八九十甲乙丙丁戊.txt");
        QTest::newRow("slashes cleaned") << u8("a/b") << u8("a_b.txt");
        QTest::newRow("only dots") << u8("...") << u8("file.txt");
    }
    void text_note_names()
    {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QCOMPARE(text_attachment_name(text), name);
    }

    // ---- copies into a document

    void adding_files_never_overwrites()
    {
        const QString dir = doc_dir_of_folder(u8("甲"));
        QuoteDocument doc = new_doc();
        save_doc(dir, doc);
        const QString source = m_tmp->filePath(QStringLiteral("src/报价 单.pdf"));
        write_file(source, "pdf bytes");
        const QDateTime old = QDateTime::currentDateTime().addDays(-30);
        {
            QFile f(source);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // The source is made 30 days old, so that a copy that keeps the time can be told from
            // one stamped with the time of copying. setFileTime needs an open file, and the block
            // closes it before the copy.
            QVERIFY(f.setFileTime(old, QFileDevice::FileModificationTime));
        }
        // Named like the document's own main file. Copying it under that name would replace the
        // document.
        const QString reserved = m_tmp->filePath(QStringLiteral("src/table_records.json"));
        write_file(reserved, "user's own json");
        const QString folder = m_tmp->filePath(QStringLiteral("src"));

        // Five paths are given and three are copied: the file twice and the reserved name. The
        // folder and the missing path are passed over without stopping the rest.
        QCOMPARE(add_files(dir, doc, { source, source, reserved, folder, m_tmp->filePath(QStringLiteral("missing")) }), 3);
        const ordered_json& list = doc["attachments"];
        QCOMPARE(list.size(), size_t(3));
        QCOMPARE_JSON(list[0]["name"], ordered_json("报价 单.pdf"));
        QCOMPARE_JSON(list[0]["file"], ordered_json("报价 单.pdf"));
        // "name" keeps what the user called the file; "file" is the name it really has in the
        // folder, with _1 when the first was taken.
        QCOMPARE_JSON(list[1]["name"], ordered_json("报价 单.pdf"));
        QCOMPARE_JSON(list[1]["file"], ordered_json("报价 单_1.pdf"));
        QCOMPARE_JSON(list[1]["size"], ordered_json(9));
        QCOMPARE_JSON(list[2]["file"], ordered_json("table_records_1.json"));
        static const QRegularExpression added(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$"));
        QVERIFY(added.match(storage::from_json_string(list[0]["added"])).hasMatch());
        QCOMPARE(read_file(QDir(dir).filePath(u8("报价 单_1.pdf"))), QByteArray("pdf bytes"));
        // Compared in whole seconds, because not every file system keeps finer times.
        QCOMPARE(QFileInfo(QDir(dir).filePath(u8("报价 单.pdf"))).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
        QVERIFY(bytes_are_document(read_file(doc_data_file(dir))));
        QCOMPARE(attach_path(dir, list[1]), QDir(dir).filePath(u8("报价 单_1.pdf")));
    }

    void adding_text_writes_a_bom_and_crlf_file()
    {
        const QString dir = doc_dir_of_folder(u8("甲"));
        QVERIFY(QDir().mkpath(dir));
        QuoteDocument doc = new_doc();
        // A text of blanks and line breaks gives no file and no entry, and the caller is told by
        // the empty result.
        QCOMPARE(add_text(dir, doc, u8("\n \n\n")), std::nullopt);
        QCOMPARE(entries(dir), QStringList());
        const auto name = add_text(dir, doc, u8("\n\n车主 张三\n 电话 123 \n\n"));
        QCOMPARE(name, std::optional<QString>(u8("车主 张三 电话 123.txt")));
        // The file starts with a UTF-8 byte order mark and ends with one CRLF. Line breaks at both
        // ends of the text are cut, but blanks within it stay, such as those before 电话 and after
        // 123.
        QCOMPARE(read_file(QDir(dir).filePath(*name)), QByteArray("\xEF\xBB\xBF") + u8("车主 张三\r\n 电话 123 \r\n").toUtf8());
        // The earlier text has a line break where this one has a blank, yet both give the same
        // name, so the second file gets _1.
        QCOMPARE(add_text(dir, doc, u8("车主 张三 电话 123")), std::optional<QString>(u8("车主 张三 电话 123_1.txt")));
        QCOMPARE(doc["attachments"].size(), size_t(2));
        QCOMPARE_JSON(doc["attachments"][0]["name"], doc["attachments"][0]["file"]);
    }

    void adding_row_images_takes_images_only()
    {
        const QString dir = doc_dir_of_folder(u8("甲"));
        QVERIFY(QDir().mkpath(dir));
        QuoteRow row = new_line();
        const QString id = storage::from_json_string(row["id"]);
        const QString png = m_tmp->filePath(QStringLiteral("src/a.png"));
        const QString pdf = m_tmp->filePath(QStringLiteral("src/a.pdf"));
        write_file(png, "png");
        write_file(pdf, "pdf");
        // The PDF is left out of the count. The same picture given twice is copied twice, as a.png
        // and a_1.png.
        QCOMPARE(add_row_images(dir, row, { png, pdf, png }), 2);
        // An image path is stored relative to the image folder and begins with the row id, while
        // an attachment's is relative to the document folder. row_image_path puts the image folder
        // back in front.
        QCOMPARE_JSON(row["quote_images"][1]["file"], storage::to_json(id + u8("/a_1.png")));
        QCOMPARE_JSON(row["quote_images"][1]["name"], ordered_json("a.png"));
        QCOMPARE(row_image_path(dir, row["quote_images"][1]), doc_image_dir(dir) + u'/' + id + u8("/a_1.png"));
        QVERIFY(QFileInfo(doc_image_dir(dir) + u'/' + id + u8("/a.png")).isFile());
        ordered_json not_a_row = "x";
        // A value that is no object has no id to name a folder, so nothing is copied.
        QCOMPARE(add_row_images(dir, not_a_row, { png }), 0);
    }

    void row_images_stay_inside_the_document_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("link_out"); // "报价表" is a link to a folder outside
        QTest::newRow("climbing id") << u8("../../x") << false;
        QTest::newRow("absolute id") << m_tmp->filePath(QStringLiteral("outside")) << false;
        QTest::newRow("image folder links out") << u8("abc") << true;
    }
    void row_images_stay_inside_the_document()
    {
        QFETCH(QString, id);
        QFETCH(bool, link_out);
        const QString dir = doc_dir_of_folder(u8("甲"));
        const QString outside = m_tmp->filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(QDir().mkpath(outside));
        // The id is harmless in this case. The image folder itself leads elsewhere, so checking
        // the text of the path is not enough; the links in it have to be followed.
        if (link_out)
            QVERIFY(QFile::link(outside, doc_image_dir(dir)));
        const QString png = m_tmp->filePath(QStringLiteral("src/a.png"));
        write_file(png, "png");
        QuoteRow row = new_line();
        // Set after new_line, without normalize_line, which would replace a climbing id.
        // add_row_images must therefore check the id itself and not rely on a normalised row.
        row["id"] = storage::to_json(id);
        QCOMPARE(add_row_images(dir, row, { png }), 0);
        QCOMPARE(entries(outside), QStringList());
        QCOMPARE(entries(m_tmp->path()).contains(QStringLiteral("x")), false);
    }

    void stored_names_obey_the_safe_path_rule_data()
    {
        // The same stored name is judged twice: as an attachment, which must lie directly in the
        // document folder and not be one of the store's own names, and as an image, which may lie
        // in a subfolder of the image folder.
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("attachment_ok");
        QTest::addColumn<bool>("image_ok");
        QTest::newRow("plain") << u8("合同.pdf") << true << true;
        QTest::newRow("row image") << u8("r1/a.png") << false << true;
        QTest::newRow("climbs") << u8("../x") << false << false;
        // One step down and two steps up ends above the start, so looking at the beginning of the
        // path alone would miss it.
        QTest::newRow("climbs later") << u8("r1/../../x") << false << false;
        QTest::newRow("absolute") << u8("/etc/passwd") << false << false;
        QTest::newRow("drive") << u8("C:/x") << false << false;
        // Backslashes count as separators here too, although they are ordinary characters in file
        // names on Linux.
        QTest::newRow("backslash climb") << u8("..\\x") << false << false;
        // The store's own names are barred for attachments, or opening or removing one could hit
        // the document itself. In the image folder the same name means a different file and does
        // no harm.
        QTest::newRow("the document itself") << u8("table_records.json") << false << true;
        // Case is ignored, since some file systems treat both spellings as one file.
        QTest::newRow("its backup, other case") << u8("Table_Records.Backup.json") << false << true;
        QTest::newRow("window state") << u8("ui_state.json") << false << true;
        QTest::newRow("marker") << u8(".icon_ok") << false << true;
        QTest::newRow("image folder") << u8("报价表") << false << true;
        QTest::newRow("empty") << QString() << false << false;
        QTest::newRow("dot") << u8(".") << false << false;
    }
    void stored_names_obey_the_safe_path_rule()
    {
        QFETCH(QString, file);
        QFETCH(bool, attachment_ok);
        QFETCH(bool, image_ok);
        const QString dir = doc_dir_of_folder(u8("甲"));
        QVERIFY(QDir().mkpath(dir));
        const ordered_json entry = ordered_json::object({ { "name", "x" }, { "file", file.toStdString() } });
        // None of these files exists. An allowed name still gives a path, so a non-empty result
        // does not mean that the file is there.
        QCOMPARE(attach_path(dir, entry).isEmpty(), !attachment_ok);
        QCOMPARE(row_image_path(dir, entry).isEmpty(), !image_ok);
        if (attachment_ok)
            QCOMPARE(attach_path(dir, entry), QDir(dir).filePath(file));
        // Entries that are no objects give an empty path instead of an exception, so a damaged
        // list can be walked without checks.
        QCOMPARE(attach_path(dir, ordered_json("x")), QString());
        QCOMPARE(row_image_path(dir, ordered_json::array()), QString());
    }

    void link_out_of_the_document_counts_as_missing()
    {
        const QString dir = doc_dir_of_folder(u8("甲"));
        QVERIFY(QDir().mkpath(dir));
        write_file(m_tmp->filePath(QStringLiteral("secret.pdf")), "x");
        // The stored name is plain and passes the rule for names; only following the link shows
        // that the file lies outside the document folder.
        QVERIFY(QFile::link(m_tmp->filePath(QStringLiteral("secret.pdf")), QDir(dir).filePath(QStringLiteral("a.pdf"))));
        QCOMPARE(attach_path(dir, parsed(R"({"file": "a.pdf"})")), QString());
    }

    // ---- calculator states

    void calculator_state_splits_into_shared_part_and_rates()
    {
        // Covers the damaged and incomplete parts as well: "cheshui" has no amount, "bad" is no
        // object, "manual" is a number, "red_packet" and "mode" are missing and "extra" is
        // unknown.
        const StoredCalcState state = parsed(R"({
            "rows": { "qiang": { "amount": "950", "rate": "4", "commission": "38", "manual": 1 },
                      "cheshui": { "rate": "2" }, "bad": 5 },
            "note": "备注", "meta": { "plate": "沪A" }, "extra": 1 })");
        const CalcSplit split = split_calc_state(state);
        // The shared part takes the amounts and the general fields, with defaults where something
        // is missing; "bad" and "extra" are dropped.
        QCOMPARE_JSON(split.shared, parsed(R"({ "rows": { "qiang": { "amount": "950" }, "cheshui": { "amount": "" } },
                                           "red_packet": "", "note": "备注", "mode": "不扣税", "meta": { "plate": "沪A" } })"));
        // The rest of each calculator row goes here, under the same key as its amount. 1 becomes
        // true, and a missing flag becomes false.
        QCOMPARE_JSON(split.rates, parsed(R"({ "qiang": { "rate": "4", "commission": "38", "manual": true },
                                          "cheshui": { "rate": "2", "commission": "", "manual": false } })"));
        // A state that is no object gives the same complete shape with defaults, so callers need
        // not check for missing keys.
        const CalcSplit empty = split_calc_state(ordered_json("x"));
        QCOMPARE_JSON(empty.shared, parsed(R"({ "rows": {}, "red_packet": "", "note": "", "mode": "不扣税", "meta": {} })"));
        QCOMPARE_JSON(empty.rates, ordered_json::object());
    }

    void shared_part_merges_into_a_state()
    {
        const StoredCalcState state = parsed(R"({
            "rows": { "qiang": { "amount": "1", "rate": "4" }, "shangye": { "amount": "7", "rate": "9" } },
            "red_packet": "5", "note": "旧", "mode": "扣税", "meta": { "owner": "旧" }, "keep": true })");
        // Leaves out "red_packet" and "mode" on purpose, to show what the merge does with fields
        // the shared part does not have.
        const StoredCalcState shared = parsed(R"({
            "rows": { "qiang": { "amount": "2" }, "feiche": { "amount": "3" } }, "note": "新", "meta": { "plate": "沪A" } })");
        // Amounts are replaced row by row, so "qiang" keeps its rate of 4, "shangye" stays
        // untouched and "feiche" is added. The general fields come from the shared part alone:
        // "red_packet" goes from 5 to empty, the mode returns to its default and "meta" is
        // replaced whole, losing "owner". Unknown keys such as "keep" stay.
        QCOMPARE_JSON(merge_calc_shared(state, shared), parsed(R"({
            "rows": { "qiang": { "amount": "2", "rate": "4" }, "shangye": { "amount": "7", "rate": "9" }, "feiche": { "amount": "3" } },
            "red_packet": "", "note": "新", "mode": "不扣税", "meta": { "plate": "沪A" }, "keep": true })"));
    }

    // ---- window state and index

    void window_state_and_index_read_damage_as_empty()
    {
        const QString dir = doc_dir_of_folder(u8("甲"));
        QVERIFY(QDir().mkpath(dir));
        // Three kinds of damage: valid JSON that is no object, JSON cut short, and the bytes FF
        // FE, which never occur in UTF-8. Each reads as an empty object, as losing a window size
        // must not stop a document from opening.
        for (const QByteArray& bad : { QByteArray("[1, 2]"), QByteArray("{\"a\""), QByteArray("\xff\xfe") }) {
            write_file(doc_ui_file(dir), bad);
            QCOMPARE_JSON(load_ui(dir), ordered_json::object());
            write_file(index_file(), bad);
            QCOMPARE_JSON(load_index(), ordered_json::object());
        }
        save_ui(dir, parsed(R"({"size": [800, 600], "other": "kept"})"));
        // The same layout as the document file: CRLF, two blanks per level and no line end at the
        // close, with each list item on its own line.
        QCOMPARE(read_file(doc_ui_file(dir)), QByteArray("{\r\n  \"size\": [\r\n    800,\r\n    600\r\n  ],\r\n  \"other\": \"kept\"\r\n}"));
        QVERIFY(!QFileInfo::exists(doc_ui_file(dir) + QStringLiteral(".tmp")));
    }

    void index_writers_keep_the_other_keys()
    {
        // "report_split" belongs to neither writer below and has to come through both. Each must
        // read the index, change its own key and write the whole back.
        write_file(index_file(), R"({"report_split": 500, "head_widths": {"customer": 90}})");
        remember_doc(u8("2026-11-10-张"));
        // 59 is below the least width of 60 and is dropped, while 60 itself is kept; "bogus" is no
        // header field.
        save_head_widths({ { u8("date"), 120 }, { u8("customer"), 59 }, { u8("car_plate"), 60 }, { u8("bogus"), 100 } });
        // "head_widths" is replaced as a whole: the stored 90 for the customer is gone, because
        // the new value of 59 was refused and the old one is not brought back.
        QCOMPARE_JSON(load_index(), parsed(R"({"report_split": 500, "head_widths": {"date": 120, "car_plate": 60}, "last": "2026-11-10-张"})"));
    }

    void head_widths_read_back_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("expected"); // key=width pairs
        // Fractions are cut, not rounded: 80.7 gives 80.
        QTest::newRow("whole and fraction") << QByteArray(R"({"date": 120, "owner": 80.7})") << u8("date=120 owner=80");
        QTest::newRow("too small") << QByteArray(R"({"date": 59, "owner": 60})") << u8("owner=60");
        // Texts, null and true are passed over. None of them is converted to a number.
        QTest::newRow("not numbers") << QByteArray(R"({"date": "120", "owner": null, "customer": true})") << QString();
        // A huge number is as useless as a negative one: 1e12 does not fit an int and is left out
        // rather than cut down.
        QTest::newRow("damage") << QByteArray(R"({"date": 1e12, "owner": -5})") << QString();
        QTest::newRow("not an object") << QByteArray(R"([120])") << QString();
    }
    void head_widths_read_back()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, expected);
        write_file(index_file(), "{\"head_widths\": " + stored + "}");
        QStringList pairs;
        // QMap runs through its keys in sorted order, so the joined text does not depend on the
        // order in the file.
        const QMap<QString, int> widths = load_head_widths();
        for (auto it = widths.cbegin(); it != widths.cend(); ++it)
            pairs << it.key() + u'=' + QString::number(it.value());
        QCOMPARE(pairs.join(u' '), expected);
    }

    void log_entries_are_appended_with_their_failure()
    {
        // Without an exception the entry is just its heading line; with one, a second line gives
        // the type and the message.
        log_error(u8("保存单据 /x"));
        log_error(u8("读单据 /y"), std::runtime_error("disk full"));
        const QString text = QString::fromUtf8(read_file(error_log_file()));
        // The anchors at both ends take in the whole file, so the second call must add to the
        // first entry and not replace it. A blank line closes each entry, and each starts with its
        // local stamp to the second.
        static const QRegularExpression shape(QStringLiteral(
            "^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] 报价表 保存单据 /x\n\n"
            "\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] 报价表 读单据 /y\nstd::runtime_error: disk full\n\n$"));
        QVERIFY2(shape.match(text).hasMatch(), qPrintable(text));
    }

    void log_failure_never_reaches_the_caller()
    {
        // The folder does not exist, so the log cannot be created there.
        override_quote_root(m_tmp->filePath(QStringLiteral("missing/root")));
        // Errors are logged while another failure is being handled, so a second exception from
        // here would hide the first. An exception would end this test.
        log_error(u8("无处可写"));
        // The missing folder must not be made just to hold the log.
        QVERIFY(!QFileInfo::exists(error_log_file()));
    }
};

// No widgets are used here, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestQuoteStore)
#include "test_quote_store.moc"
