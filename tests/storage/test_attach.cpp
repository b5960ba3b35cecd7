/*
 * Runs the storage functions for attachments through QtTest: pure text rules first (types, stored
 * lists, names, dates, relative paths), then work on a real disk (safe paths, links, renames,
 * imports, notes). A slot ending in _data fills a table, and the slot of the same name without
 * that ending runs once per row and reads its columns with QFETCH. The tests share a temporary
 * folder and a root path inside it; init empties that root before each run, so no test may count
 * on files another one left there. Much of the expected behaviour is written as table rows, so a
 * changed rule usually means a changed row.
 */
#include "storage/attach.h"

#include "storage/json_text.h"
#include "storage/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace storage;

// The tables keep their cells as QVariant, so these types must be known to the meta type system
// before addColumn and QFETCH name them. The macro has to stand at global scope, which is why the
// types are written with their namespace.
Q_DECLARE_METATYPE(storage::Value)
Q_DECLARE_METATYPE(storage::AttachmentList)
Q_DECLARE_METATYPE(std::vector<storage::Value>)

namespace {

// Creates the parent folders first, so tests can name deep paths freely, and replaces an existing
// file. A failing QVERIFY leaves just this helper: the test is marked as failed, but its body goes
// on.
void write_file(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// An unreadable file gives a marker text instead of empty bytes, so a comparison can tell a file
// that is gone from one that is empty.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

// A count of zero or less gives an empty string. An emoji takes two QChars, so 60 of them make a
// string of size 120.
QString repeat(const QString& text, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

} // namespace

// The private slots are what QtTest finds and runs, in the order they are declared. As the class
// lives in a source file, its moc output has to be included at the end of this same file.
class TestAttach : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_root;

private slots:
    // Called by QtTest before each test function and again before each row of a table. The
    // temporary folder itself lives as long as the test object, so files written beside the root
    // stay until the end.
    void init()
    {
        QVERIFY(m_tmp.isValid());
        override_app_dir(m_tmp.path());
        m_root = m_tmp.path() + QStringLiteral("/甲-资料");
        // Without this, the second row of the safe path test would fail while setting up, because
        // QFile::link does not replace an existing name.
        QDir(m_root).removeRecursively();
        QVERIFY(QDir().mkpath(m_root));
    }

    // The label column counts for rows of kind "file"; picture rows leave it empty and it is not
    // compared for them.
    void kinds_and_type_labels_follow_the_extension_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("label");
        QTest::newRow("jpeg upper") << "a/B.JPEG" << "img" << "";
        QTest::newRow("webp") << "x.webp" << "img" << "";
        QTest::newRow("video") << "clip.MOV" << "file" << "视频";
        QTest::newRow("pdf") << "合同.pdf" << "file" << "PDF 文档";
        QTest::newRow("wps") << "a.wps" << "file" << "Word 文档";
        QTest::newRow("et") << "a.et" << "file" << "电子表格";
        QTest::newRow("md") << "记录信息.md" << "file" << "文本文件";
        QTest::newRow("pptx") << "a.pptx" << "file" << "演示文稿";
        QTest::newRow("other") << "a.zip" << "file" << "ZIP 文件";
        // A name that is nothing but a dot and letters has no extension here, so ".png" is a plain
        // file and not a picture. The tail extension test below expects the opposite for ".pdf":
        // the two functions differ on purpose-made input and cannot replace each other.
        QTest::newRow("dotfile has no extension") << ".png" << "file" << "文件";
        QTest::newRow("dot in folder only") << "a.jpg/readme" << "file" << "文件";
    }
    void kinds_and_type_labels_follow_the_extension()
    {
        QFETCH(QString, path);
        QFETCH(QString, kind);
        QFETCH(QString, label);
        QCOMPARE(classify_entry(path), kind);
        if (kind == QLatin1String("file"))
            QCOMPARE(file_type_label(path), label);
    }

    void allowed_types_are_the_three_sets()
    {
        // Adding or removing an extension in one of the sets must change this total as well.
        // Moving one from set to set leaves the sum alone, so the classification rows have to
        // catch that.
        QCOMPARE(IMAGE_EXTS.size() + DOCUMENT_EXTS.size() + VIDEO_EXTS.size(), std::size_t(31));
        QVERIFY(is_allowed_ext(".PDF"));
        QVERIFY(is_allowed_ext(".3gp"));
        QVERIFY(!is_allowed_ext(".exe"));
        QVERIFY(!is_allowed_ext(""));
    }

    void parses_stored_attachment_values_data()
    {
        QTest::addColumn<Value>("stored");
        QTest::addColumn<AttachmentList>("entries");
        QTest::newRow("null") << Value() << AttachmentList {};
        QTest::newRow("blank") << Value("  ") << AttachmentList {};
        // The older stored form has no kinds: pieces between bars are taken as pictures.
        QTest::newRow("old bar form") << Value("a.jpg|b.png")
                                      << AttachmentList { { "img", "a.jpg" }, { "img", "b.png" } };
        QTest::newRow("old form skips empty pieces") << Value("|a.jpg||")
                                                     << AttachmentList { { "img", "a.jpg" } };
        // Text that begins with a bracket counts as JSON. When it does not parse, the result is an
        // empty list; it does not fall back to the bar form, which would give a picture named "[".
        QTest::newRow("lone bracket") << Value("[") << AttachmentList {};
        QTest::newRow("json not an array") << Value("[1, 2") << AttachmentList {};
        QTest::newRow("json") << Value(" [{\"t\": \"file\", \"v\": \"2026-10月/李/合同.pdf\"}, {\"t\": \"txt\", \"v\": \"备注\"}] ")
                              << AttachmentList { { "file", "2026-10月/李/合同.pdf" }, { "txt", "备注" } };
        // The two keys are not equal: an entry without a value is dropped, while one without a
        // kind is kept as a picture, as the next row shows.
        QTest::newRow("object without v dropped") << Value("[{\"t\": \"img\"}, {\"t\": \"img\", \"v\": \"a.png\"}]")
                                                  << AttachmentList { { "img", "a.png" } };
        QTest::newRow("object without t is a picture") << Value("[{\"v\": \"a.png\"}]")
                                                       << AttachmentList { { "img", "a.png" } };
        QTest::newRow("non-objects skipped") << Value("[1, \"x\", null, {\"t\": \"file\", \"v\": \"b.pdf\"}]")
                                             << AttachmentList { { "file", "b.pdf" } };
    }
    void parses_stored_attachment_values()
    {
        QFETCH(Value, stored);
        QFETCH(AttachmentList, entries);
        QCOMPARE(parse_attachments(stored), entries);
    }

    // The list is written as the JSON library writes the same structure.
    void dumps_entries_as_the_library_does_data()
    {
        QTest::addColumn<AttachmentList>("entries");
        const auto entry = [](const char* kind, const QString& value) { return AttachmentEntry { kind, value }; };
        QTest::newRow("paths") << AttachmentList { entry("img", "2026-10月/李/照片.jpg"), entry("file", "a/b.pdf") };
        QTest::newRow("quotes and backslashes") << AttachmentList { entry("txt", "他说\"好\"\\下一个") };
        QTest::newRow("control characters") << AttachmentList { entry("txt", QString::fromUtf8("a\tb\x01c\x1f\x7f\r\n")) };
        QTest::newRow("beyond the basic plane") << AttachmentList { entry("txt", QString::fromUtf8("\xF0\x9F\x98\x80 \xE2\x80\xA8")) };
        // Half a surrogate pair has no valid UTF-8 form. Expected and actual text both start from
        // the same entry, so the row demands that the two writers agree, without fixing here what
        // the character turns into.
        QTest::newRow("a lone surrogate") << AttachmentList { entry("txt", QString(QChar(0xD800)) + "x") };
        QTest::newRow("an empty value between") << AttachmentList { entry("img", "a.png"), entry("file", ""), entry("img", "b.png") };
    }
    void dumps_entries_as_the_library_does()
    {
        QFETCH(AttachmentList, entries);
        // The expected text is built by the library with t before v, skipping empty values as
        // dump_attachments does. A row where nothing has a value does not fit this table: the
        // array would be written as an empty list, while dump_attachments gives null.
        ordered_json array = ordered_json::array();
        for (const AttachmentEntry& e : entries)
            if (!e.value.isEmpty())
                array.push_back({ { "t", to_json(e.kind) }, { "v", to_json(e.value) } });
        QCOMPARE(dump_attachments(entries).as_text(), compact_json_text(array));
    }

    void dumps_entries_as_one_json_line()
    {
        // The empty middle entry is lost on writing, so reading back gives entries 0 and 2. The
        // line break in the note is escaped, which keeps the stored text on one line.
        const AttachmentList entries { { "img", "2026-10月/李/照片.jpg" }, { "file", "" }, { "txt", "第一行\n第二行" } };
        const Value stored = dump_attachments(entries);
        QCOMPARE(stored.as_text(),
                 QStringLiteral("[{\"t\": \"img\", \"v\": \"2026-10月/李/照片.jpg\"}, {\"t\": \"txt\", \"v\": \"第一行\\n第二行\"}]"));
        QCOMPARE(parse_attachments(stored), (AttachmentList { entries[0], entries[2] }));
        // Nothing worth storing becomes null, not "[]". The parser turns null back into an empty
        // list, so both directions agree.
        QVERIFY(dump_attachments({}).is_null());
        QVERIFY(dump_attachments({ { "img", "" } }).is_null());
    }

    void cleans_name_parts_data()
    {
        QTest::addColumn<Value>("text");
        QTest::addColumn<QString>("clean");
        QTest::newRow("null") << Value() << "";
        // Three rules meet here: the colon becomes "_", the space between the digits stays, and
        // the blanks and the dot at the ends go.
        QTest::newRow("plate") << Value("  鲁B:12 345. ") << "鲁B_12 345";
        QTest::newRow("forbidden") << Value("a\\b/c:d*e?f\"g<h>i|j") << "a_b_c_d_e_f_g_h_i_j";
        // A tab is replaced as a control character, not folded as white space. The literal is
        // split because c is a hex digit: "\x01c" would be read as one single escape.
        QTest::newRow("control inside") << Value("a\tb\x01" "c") << "a_b_c";
        QTest::newRow("white space runs") << Value("张\u3000\u3000三  丰") << "张 三 丰";
        QTest::newRow("dots and spaces at ends") << Value(". . 李四 . .") << "李四";
        QTest::newRow("only dots") << Value("...") << "";
        QTest::newRow("number") << Value(12.5) << "12.5";
    }
    void cleans_name_parts()
    {
        QFETCH(Value, text);
        QFETCH(QString, clean);
        QCOMPARE(clean_name_part(text), clean);
    }

    void parses_record_dates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("ymd"); // "" for none
        QTest::newRow("dash") << "2026-1-1" << "2026 1 1";
        QTest::newRow("slash padded") << " 2026/01/01 " << "2026 1 1";
        QTest::newRow("dots") << "2026.1.1" << "2026 1 1";
        // Month and day are checked against 1 to 12 and 1 to 31 separately, not against a
        // calendar. Callers can therefore receive 31 February and must not take the result for a
        // real date.
        QTest::newRow("day 31 of any month") << "2026-2-31" << "2026 2 31";
        QTest::newRow("month 13") << "2026-13-1" << "";
        QTest::newRow("day 0") << "2026-1-0" << "";
        QTest::newRow("two parts") << "2026-1" << "";
        QTest::newRow("four parts") << "2026-1-1-1" << "";
        QTest::newRow("letters") << "2026-a-1" << "";
        QTest::newRow("empty piece") << "2026--1" << "";
        QTest::newRow("text") << "明天" << "";
    }
    void parses_record_dates()
    {
        QFETCH(QString, text);
        QFETCH(QString, ymd);
        const auto date = parse_record_date(text);
        // Whether a date came back is compared before its numbers, so a wrong refusal fails here
        // and does not slip past the condition below. The numbers are printed without padding, so
        // "2026/01/01" must match "2026 1 1".
        QCOMPARE(date.has_value(), !ymd.isEmpty());
        if (date)
            QCOMPARE(QStringLiteral("%1 %2 %3").arg(date->year).arg(date->month).arg(date->day), ymd);
    }

    // The first part is the date, rewritten with padded month and day; the others are cleaned and
    // joined with dashes. Blank parts leave no double dash, so the position of a field cannot be
    // read back from the name.
    void names_record_folders_data()
    {
        QTest::addColumn<std::vector<Value>>("parts");
        QTest::addColumn<QString>("name");
        QTest::newRow("blank customer skipped")
            << std::vector<Value> { "2026-1-5", "", "王五", "鲁B12345", Value(), Value() }
            << "2026-01-05-王五-鲁B12345";
        QTest::newRow("all fields")
            << std::vector<Value> { "2026-10-31", "李", Value(), "鲁B12345", "家用车", "平安" }
            << "2026-10-31-李-鲁B12345-家用车-平安";
        QTest::newRow("date that does not parse is cleaned")
            << std::vector<Value> { " 下周/一 ", "李", Value(), Value(), Value(), Value() } << "下周_一-李";
        // Blank is judged after cleaning: ".." and an ideographic space end up empty too. With
        // nothing left, a fixed name is used, so a folder name is never empty.
        QTest::newRow("every blank") << std::vector<Value> { "", " ", Value(), "..", "\u3000", Value() }
                                     << "未命名记录";
        QTest::newRow("no parts") << std::vector<Value> {} << "未命名记录";
    }
    void names_record_folders()
    {
        QFETCH(std::vector<Value>, parts);
        QFETCH(QString, name);
        QCOMPARE(folder_name_from(parts), name);
    }

    void long_names_are_cut_to_fit_the_file_system()
    {
        // 100 Chinese characters take 300 bytes: more than one ext4 name holds.
        const QString customer = repeat(QStringLiteral("张"), 100);
        const QString name = folder_name_from({ "2026-1-5", customer, Value(), Value(), Value(), Value() });
        QVERIFY(name.toUtf8().size() <= NAME_BYTES_MAX);
        QVERIFY(name.startsWith(QStringLiteral("2026-01-05-张")));
        // The date and its dash take 11 bytes and 63 characters take 189, together 200. A 64th
        // character would make 203.
        QCOMPARE(name.toUtf8().size(), 11 + 63 * 3); // cut at a character, never inside one
        // Making the folder on the real disk shows that a name cut to the limit still has room for
        // a number suffix.
        QVERIFY(QDir().mkpath(m_root + QStringLiteral("/2026-01月/") + name + QStringLiteral("-99")));

        // The limit for notes counts whole characters, not QChars: 60 emoji are cut to
        // NOTE_NAME_LIMIT emoji, although each takes two QChars.
        const QString note = note_file_name(repeat(QStringLiteral("😀"), 60));
        QCOMPARE(note, repeat(QStringLiteral("😀"), NOTE_NAME_LIMIT));
        // The third argument limits UTF-8 bytes. "ab" takes 2 and the emoji 4 more, which makes 6
        // and exceeds 5, so the cut falls before the emoji even though 10 characters would be
        // allowed.
        QCOMPARE(shorten_name(QStringLiteral("ab😀c"), 10, 5), QStringLiteral("ab")); // no half emoji
        // Cutting to 5 leaves "abc. ", and the dot and space now at the end are stripped as well.
        QCOMPARE(shorten_name(QStringLiteral("abc. .de"), 5), QStringLiteral("abc"));
    }

    void names_month_folders_data()
    {
        QTest::addColumn<Value>("date");
        QTest::addColumn<QString>("month");
        QTest::newRow("slash") << Value("2026/10/31") << "2026-10月";
        QTest::newRow("padded") << Value("2026-1-5") << "2026-01月";
        // A short year is padded with zeros and not moved into this century: 26 becomes 0026.
        // Longer years pass unchanged, as the next row shows.
        QTest::newRow("short year") << Value("26-1-5") << "0026-01月";
        QTest::newRow("year of nine digits") << Value("123456789-12-31") << "123456789-12月";
        QTest::newRow("zero year") << Value("0-1-1") << "0000-01月";
        QTest::newRow("month 13") << Value("2026-13-1") << "未定日期";
        QTest::newRow("no date") << Value("上个月") << "未定日期";
        QTest::newRow("null") << Value() << "未定日期";
    }
    void names_month_folders()
    {
        QFETCH(Value, date);
        QFETCH(QString, month);
        QCOMPARE(month_part(date), month);
    }

    void names_note_files_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stem");
        QTest::newRow("third line after blanks") << "\n   \r\n  续保提醒:下月  \n其他" << "续保提醒_下月";
        QTest::newRow("cut to limit") << repeat(QStringLiteral("字"), 40) << repeat(QStringLiteral("字"), 30);
        // Stripping has to come after cutting. The 34 characters are cut to 30, which leaves 28
        // letters and two dots, and those dots were not at the end before the cut.
        QTest::newRow("cut then trailing dots stripped") << repeat(QStringLiteral("a"), 28) + "...xyz"
                                                         << repeat(QStringLiteral("a"), 28);
        QTest::newRow("empty") << "" << "文字备注";
        QTest::newRow("only blank lines") << "\n \n\t" << "文字备注";
        QTest::newRow("dots only") << "..." << "文字备注";
    }
    void names_note_files()
    {
        QFETCH(QString, text);
        QFETCH(QString, stem);
        QCOMPARE(note_file_name(text), stem);
    }

    void finds_allowed_tail_extensions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ext");
        QTest::newRow("docx") << "报价.DOCX" << ".docx";
        QTest::newRow("only extension") << ".pdf" << ".pdf";
        QTest::newRow("tiff not tif") << "a.tiff" << ".tiff";
        QTest::newRow("not allowed") << "a.exe" << "";
        QTest::newRow("no dot") << "pdf" << "";
    }
    void finds_allowed_tail_extensions()
    {
        QFETCH(QString, name);
        QFETCH(QString, ext);
        QCOMPARE(tail_ext(name), ext);
    }

    void converts_attachment_paths()
    {
        const QString root = QStringLiteral("/data/甲-资料");
        QCOMPARE(path_to_rel(root + "/2026-10月/李/a.jpg", root), QStringLiteral("2026-10月/李/a.jpg"));
        QCOMPARE(path_to_rel(QStringLiteral("2026-10月\\李\\a.jpg"), root), QStringLiteral("2026-10月/李/a.jpg"));
        QCOMPARE(path_to_rel(QStringLiteral("/data/乙-资料/x/a.jpg"), root), QStringLiteral("/data/乙-资料/x/a.jpg"));
        // The root must match as whole path components. This folder merely begins with the same
        // characters, so its path counts as outside and stays absolute.
        QCOMPARE(path_to_rel(QStringLiteral("/data/甲-资料evil/a.jpg"), root), QStringLiteral("/data/甲-资料evil/a.jpg"));
        QCOMPARE(path_to_rel(QString(), root), QString());
        QCOMPARE(rel_to_path(QStringLiteral("2026-10月\\李\\a.jpg"), root), root + "/2026-10月/李/a.jpg");
    }

    void moves_paths_along_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("old_rel");
        QTest::addColumn<QString>("result");
        QTest::newRow("file inside") << "2026-10月/李/a.jpg" << "2026-10月/李" << "2026-11月/李-2/a.jpg";
        QTest::newRow("backslashes") << "2026-10月\\李\\a.jpg" << "2026-10月/李" << "2026-11月/李-2/a.jpg";
        QTest::newRow("the folder itself") << "2026-10月/李" << "2026-10月/李" << "2026-11月/李-2";
        QTest::newRow("prefix of a longer name") << "2026-10月/李四/a.jpg" << "2026-10月/李" << "2026-10月/李四/a.jpg";
        // An empty old path changes nothing. Taken as a prefix it would match every relative path
        // and move them all.
        QTest::newRow("empty old path") << "2026-10月/李/a.jpg" << "" << "2026-10月/李/a.jpg";
        QTest::newRow("oldest layout") << "17/a.jpg" << "17" << "2026-11月/李-2/a.jpg";
    }
    void moves_paths_along()
    {
        QFETCH(QString, value);
        QFETCH(QString, old_rel);
        QFETCH(QString, result);
        QCOMPARE(rebase_rel(value, old_rel, QStringLiteral("2026-11月/李-2")), result);
    }

    void moves_entries_along_but_not_inline_notes()
    {
        // The same text "17/a.jpg" appears as a picture and as an inline note. The picture's value
        // is a path and moves; the note's value is what somebody typed and must survive unchanged.
        const AttachmentList entries { { "img", "17/a.jpg" }, { "txt", "17/a.jpg" }, { "file", "17" } };
        const AttachmentList moved { { "img", "m/n/a.jpg" }, { "txt", "17/a.jpg" }, { "file", "m/n" } };
        QCOMPARE(rebase_entries(entries, QStringLiteral("17"), QStringLiteral("m/n")), moved);
    }

    // The month must match exactly, and the name may be followed by a dash and digits, the form
    // used when a folder name is already taken.
    void recognises_folder_paths_that_follow_the_rules_data()
    {
        QTest::addColumn<QString>("rel");
        QTest::addColumn<bool>("ok");
        QTest::newRow("exact") << "2026-10月/李-鲁B" << true;
        QTest::newRow("number suffix") << "2026-10月/李-鲁B-2" << true;
        QTest::newRow("long number") << "2026-10月/李-鲁B-123" << true;
        QTest::newRow("letter suffix") << "2026-10月/李-鲁B-a" << false;
        QTest::newRow("dash only") << "2026-10月/李-鲁B-" << false;
        QTest::newRow("other month") << "2026-11月/李-鲁B" << false;
        QTest::newRow("no slash") << "李-鲁B" << false;
        QTest::newRow("deeper") << "2026-10月/李-鲁B/x" << false;
    }
    void recognises_folder_paths_that_follow_the_rules()
    {
        QFETCH(QString, rel);
        QFETCH(bool, ok);
        QCOMPARE(rel_ok(rel, QStringLiteral("2026-10月"), QStringLiteral("李-鲁B")), ok);
    }

    void safe_paths_stay_inside_their_root_data()
    {
        QTest::addColumn<QString>("rel");
        QTest::addColumn<QString>("result"); // relative to the root, "" for refused
        QTest::newRow("record file") << "2026-10月/李/a.jpg" << "2026-10月/李/a.jpg";
        QTest::newRow("backslashes and dots") << " 2026-10月\\.\\李//a.jpg " << "2026-10月/李/a.jpg";
        // A path may be approved before its file exists, so a missing file alone is no reason to
        // refuse.
        QTest::newRow("not yet there") << "2026-12月/新/b.pdf" << "2026-12月/新/b.pdf";
        QTest::newRow("dot dot") << "2026-10月/../../x" << "";
        QTest::newRow("dot dot alone") << ".." << "";
        QTest::newRow("leading slash") << "/etc/passwd" << "";
        QTest::newRow("drive letter") << "C:/Windows/x.txt" << "";
        QTest::newRow("network path") << "\\\\server\\share\\x" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("dots only") << "./." << "";
        QTest::newRow("link out of the root") << "2026-10月/出口/secret.txt" << "";
        // Links are followed to decide, but the result keeps the path as it was spelled and does
        // not become the link's target.
        QTest::newRow("link inside the root") << "2026-10月/近路/a.jpg" << "2026-10月/近路/a.jpg";
        // Unlike a path that is simply not there yet, one that passes through a link with no
        // target is refused.
        QTest::newRow("dangling link") << "2026-10月/断了/x" << "";
    }
    void safe_paths_stay_inside_their_root()
    {
        QFETCH(QString, rel);
        QFETCH(QString, result);
        write_file(m_root + "/2026-10月/李/a.jpg", "jpg");
        write_file(m_tmp.path() + "/outside/secret.txt", "secret");
        QVERIFY(QFile::link(m_tmp.path() + "/outside", m_root + "/2026-10月/出口"));
        QVERIFY(QFile::link(m_root + "/2026-10月/李", m_root + "/2026-10月/近路"));
        QVERIFY(QFile::link(m_tmp.path() + "/nowhere", m_root + "/2026-10月/断了"));
        const auto path = safe_rel(m_root, rel);
        // A refusal is an empty optional; both sides turn it into an empty string so that one
        // comparison covers both outcomes.
        QCOMPARE(path.value_or(QString()), result.isEmpty() ? QString() : m_root + u'/' + result);
    }

    void the_root_gate_compares_components_and_resolves_links()
    {
        write_file(m_tmp.path() + "/outside/secret.txt", "secret");
        QVERIFY(QFile::link(m_tmp.path() + "/outside", m_root + "/出口"));
        QVERIFY(QFile::link(m_root, m_root + "/自己"));
        QVERIFY(is_inside(m_root, m_root + "/a/b"));
        // The root does not count as inside itself, with or without a trailing slash, nor through
        // a link that leads back to it.
        QVERIFY(!is_inside(m_root, m_root));
        QVERIFY(!is_inside(m_root, m_root + "/"));
        QVERIFY(!is_inside(m_root, m_root + "x/a"));
        QVERIFY(!is_inside(m_root, m_root + "/a/../../x"));
        QVERIFY(!is_inside(m_root, QStringLiteral("甲-资料/a")));
        QVERIFY(!is_inside(m_root, m_root + "/出口/secret.txt"));
        QVERIFY(!is_inside(m_root, m_root + "/出口"));
        QVERIFY(!is_inside(m_root, m_root + "/自己")); // resolves to the root itself
    }

    void renames_entry_files_with_the_rules_messages_data()
    {
        QTest::addColumn<QString>("file"); // relative to the root; "" for one outside
        QTest::addColumn<QString>("new_name");
        QTest::addColumn<QString>("new_file"); // "" when refused
        QTest::addColumn<QString>("reason");
        const QString r = QStringLiteral("2026-10月/李/");
        QTest::newRow("keeps its extension") << r + "合同.pdf" << "保单.docx" << r + "保单.pdf" << "";
        QTest::newRow("typed name cleaned") << r + "合同.pdf" << " 保单:A. " << r + "保单_A.pdf" << "";
        // The trailing dot has to go before the typed extension is looked for; otherwise the
        // result would be "保单.pdf.pdf".
        QTest::newRow("typed extension with dot after") << r + "合同.pdf" << "保单.pdf." << r + "保单.pdf" << "";
        QTest::newRow("only the extension") << r + "合同.pdf" << ".pdf"
                                            << "" << "名字不能是空的（扩展名不用敲，本来就保持不变）";
        QTest::newRow("blank") << r + "合同.pdf" << "  " << "" << "名字不能是空的（扩展名不用敲，本来就保持不变）";
        QTest::newRow("case of the extension only") << r + "合同.pdf" << "合同.PDF" << r + "合同.pdf" << "";
        // A change of case alone is reported as success, yet the file keeps its old spelling: the
        // returned path is still "Ab.pdf".
        QTest::newRow("case of the name only") << r + "Ab.pdf" << "aB" << r + "Ab.pdf" << "";
        QTest::newRow("upper extension on disk kept") << r + "图.JPG" << "新图.png" << r + "新图.JPG" << "";
        QTest::newRow("never overwrites") << r + "合同.pdf" << "已有" << ""
                                          << "同一个夹子里已经有个「已有.pdf」，换个名字再试";
        QTest::newRow("missing file") << r + "没了.pdf" << "新" << ""
                                      << "文件不在盘上（可能已经删掉了），改不了名";
        QTest::newRow("outside the root") << "" << "新" << "" << "这个资料不在资料夹里，改不了名";
    }
    void renames_entry_files_with_the_rules_messages()
    {
        QFETCH(QString, file);
        QFETCH(QString, new_name);
        QFETCH(QString, new_file);
        QFETCH(QString, reason);
        const QString dir = m_root + "/2026-10月/李/";
        // Each file holds its own name as content, so after a rename the content shows which file
        // really arrived.
        for (const char* name : { "合同.pdf", "Ab.pdf", "图.JPG" })
            write_file(dir + QString::fromUtf8(name), name);
        write_file(dir + "已有.pdf", "keep me");
        const QString outside = m_tmp.path() + "/外面.pdf";
        write_file(outside, "outside");

        const QString path = file.isEmpty() ? outside : m_root + u'/' + file;
        // Read before the rename, because the old path is gone afterwards. In the row with the
        // missing file this is the marker text, which is not compared since no path comes back.
        const QByteArray before = read_file(path);
        const RenameResult result = rename_entry_file(m_root, path, new_name);
        QCOMPARE(result.reason, reason);
        QCOMPARE(result.path.value_or(QString()), new_file.isEmpty() ? QString() : m_root + u'/' + new_file);
        QCOMPARE(read_file(dir + "已有.pdf"), QByteArray("keep me"));
        QCOMPARE(read_file(outside), QByteArray("outside"));
        if (result.path)
            QCOMPARE(read_file(*result.path), before);
    }

    void importing_the_same_file_twice_keeps_both()
    {
        const QString source = m_tmp.path() + "/拍照/车.jpg";
        write_file(source, "photo");
        // The source is dated 30 days back so that a copy stamped with the present time would be
        // noticed. The comparison is in whole seconds.
        const QDateTime old_time = QDateTime::currentDateTime().addDays(-30);
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(old_time, QFileDevice::FileModificationTime));
        }
        const QString target = m_root + "/2026-10月/李";
        const auto first = import_files(m_root, target, { source });
        QCOMPARE(first.size(), std::size_t(1));
        QCOMPARE(first[0], std::make_pair(QStringLiteral("img"), target + "/车.jpg"));
        QCOMPARE(QFileInfo(first[0].second).lastModified().toSecsSinceEpoch(), old_time.toSecsSinceEpoch());

        const auto second = import_files(m_root, target, { source });
        QCOMPARE(second.size(), std::size_t(1));
        // The plain name is taken by the first copy, so the second gets a 14 digit time stamp. No
        // counter is allowed for here, since that stamp is still free.
        QVERIFY2(QFileInfo(second[0].second).fileName().contains(QRegularExpression("^车_\\d{14}\\.jpg$")),
                 qPrintable(second[0].second));
        QCOMPARE(read_file(first[0].second), QByteArray("photo"));
        QCOMPARE(read_file(second[0].second), QByteArray("photo"));
        // No half-written copy is left behind under a hidden name.
        QCOMPARE(QDir(target).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    void import_counts_up_after_the_time_stamp()
    {
        const QString source = m_tmp.path() + "/报价.pdf";
        write_file(source, "new");
        const QString target = m_root + "/2026-10月/李";
        write_file(target + "/报价.pdf", "old");
        QStringList taken_stamps;
        const QDateTime now = QDateTime::currentDateTime();
        // The import picks its stamp from the clock, so the test occupies this second and the next
        // four. Whichever of them the import falls in, the stamped name is taken and the counter
        // has to start, at 2.
        for (int s = 0; s < 5; ++s) {
            const QString stamp = now.addSecs(s).toString(QString::fromLatin1(TIME_STAMP));
            write_file(target + "/报价_" + stamp + ".pdf", "old");
            taken_stamps << stamp;
        }
        const auto copies = import_files(m_root, target, { source });
        QCOMPARE(copies.size(), std::size_t(1));
        const QString name = QFileInfo(copies[0].second).fileName();
        // The stem and its underscore are three characters, so the stamp is the 14 characters from
        // index 3.
        QVERIFY2(name.endsWith("_2.pdf") && taken_stamps.contains(name.mid(3, 14)), qPrintable(name));
        QCOMPARE(read_file(copies[0].second), QByteArray("new"));
        QCOMPARE(read_file(target + "/报价.pdf"), QByteArray("old"));
    }

    void import_skips_types_a_record_cannot_hold()
    {
        write_file(m_tmp.path() + "/a.exe", "x");
        write_file(m_tmp.path() + "/b.PNG", "x");
        QDir().mkpath(m_tmp.path() + "/folder.pdf");
        // Of the four sources one is copied: a wrong type, a missing file and a folder with an
        // allowed extension are passed over without an error. The copy keeps the upper case
        // extension.
        const auto copies = import_files(m_root, m_root + "/m/r",
                                         { m_tmp.path() + "/a.exe", m_tmp.path() + "/missing.jpg",
                                           m_tmp.path() + "/folder.pdf", m_tmp.path() + "/b.PNG" });
        QCOMPARE(copies.size(), std::size_t(1));
        QCOMPARE(copies[0], std::make_pair(QStringLiteral("img"), m_root + "/m/r/b.PNG"));
    }

    void imported_names_stay_readable_as_attachment_paths()
    {
        // A colon is fine on this file system but would fail the safe path rule.
        write_file(m_tmp.path() + "/截图 12:30.png", "x");
        const auto copies = import_files(m_root, m_root + "/m/r", { m_tmp.path() + "/截图 12:30.png" });
        QCOMPARE(copies.size(), std::size_t(1));
        QCOMPARE(copies[0].second, m_root + "/m/r/截图 12_30.png");
        QVERIFY(safe_rel(m_root, QStringLiteral("m/r/截图 12_30.png")).has_value());
    }

    void import_raises_when_the_folder_cannot_be_made()
    {
        write_file(m_root + "/m/file", "x");
        // A regular file stands where a parent folder is needed. The source has no allowed
        // extension and would be skipped anyway, so the exception comes from making the folder.
        QVERIFY_THROWS_EXCEPTION(FileError, import_files(m_root, m_root + "/m/file/r", { m_root + "/m/file" }));
    }

    void notes_are_utf8_with_windows_line_ends()
    {
        const QString dir = m_root + "/2026-10月/李";
        // The text mixes both line ends. A lone \n gains a \r, while an existing \r\n must not be
        // doubled.
        const auto path = write_note_file(m_root, dir, QStringLiteral("续保\n电话：138\r\n完"));
        QVERIFY(path);
        QCOMPARE(*path, dir + "/续保.txt");
        QCOMPARE(read_file(*path), QStringLiteral("续保\r\n电话：138\r\n完").toUtf8());

        // A lone \r ends a line as well, so the first line, and with it the file name, is the same
        // as before. The second note gets a stamped name and the first file stays untouched.
        const auto again = write_note_file(m_root, dir, QStringLiteral("续保\r其他"));
        QVERIFY(again);
        QVERIFY2(QFileInfo(*again).fileName().contains(QRegularExpression("^续保_\\d{14}(_\\d+)?\\.txt$")),
                 qPrintable(*again));
        QCOMPARE(read_file(*again), QByteArray("\xe7\xbb\xad\xe4\xbf\x9d\r\n\xe5\x85\xb6\xe4\xbb\x96"));
        QCOMPARE(read_file(*path), QStringLiteral("续保\r\n电话：138\r\n完").toUtf8());
    }

    void a_note_that_cannot_be_written_gives_nothing()
    {
        write_file(m_root + "/m/file", "x");
        // Here the target folder is a regular file. The failure comes back as an empty result, not
        // as an exception as with import_files, so callers must check it.
        QVERIFY(!write_note_file(m_root, m_root + "/m/file", QStringLiteral("a")));
    }
};

// Builds a main with a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestAttach)
#include "test_attach.moc"
