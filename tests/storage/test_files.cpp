/*
 * Runs the folder code on a real directory tree under a temporary app folder, with a fresh ledger
 * for each test, and then compares what the ledger stores with what lies on the disk. init()
 * points the program's process-wide settings (app folder, ledger, account, working directory) at
 * that tree, so these tests depend on one another's cleanup and cannot share a process in
 * parallel. A typical test inserts records, lays files by hand, calls one operation with a
 * DirNames cache, and checks the returned path, the cache, the stored path and the tree together.
 * tree() turns a folder into a map, so that "nothing changed" is one comparison of a map taken
 * before with one taken after.
 */
#include "storage/files.h"

#include "storage/folder_walk.h"
#include "storage/info_sync.h"
#include "storage/paths.h"
#include "support_ledger.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace storage;

namespace {

// A failed open ends only this helper: QVERIFY2 marks the test as failed and returns from here,
// while the calling test runs on. The file is closed when the helper returns, so its bytes can be
// read by the next statement.
void write_file(const QString& path, const QByteArray& data = "x")
{
    // QFile does not create folders, so the parent path is made first; callers can name a file in
    // a month and record folder that do not exist yet.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(data);
}

// Every entry below a folder (links listed, never followed) with the contents of its files.
QMap<QString, QByteArray> tree(const QString& dir)
{
    QMap<QString, QByteArray> out;
    // Hidden and System are asked for so that dot files and links whose target is gone are listed
    // too; without them a stray entry could escape a before and after comparison.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo fi = it.fileInfo();
        // The marker stays for whatever is neither a link nor a plain file, so a folder and a file
        // of the same name never compare equal by accident of being empty.
        QByteArray content = "<dir>";
        // Links are tested first because isFile() follows a link: a link to a file would otherwise
        // be read as that file's contents, and swapping one for the other would go unnoticed.
        if (fi.isSymLink()) {
            content = "-> " + fi.symLinkTarget().toUtf8();
        } else if (fi.isFile()) {
            QFile file(path);
            // An unreadable file gets its own marker, since an empty value would make it look like
            // an empty file.
            content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
        }
        // Keys are relative to the folder asked for, so trees under two different app folders can
        // be compared with each other. The folder itself is not a key, and an absent folder gives
        // an empty map.
        out.insert(QDir(dir).relativeFilePath(path), content);
    }
    return out;
}

// The 13 fields of a record with the six folder fields given.
std::vector<Value> fields(const Value& date, const Value& customer, const Value& owner = Value(),
                          const Value& plate = Value(), const Value& type = Value(), const Value& channel = Value())
{
    // All FIELD_COUNT slots exist, and those not given stay default Values. For example
    // fields("2026-10-31", "李", Value(), "鲁B1") fills slots 0, 1 and 3 and leaves the owner in
    // slot 2 blank.
    std::vector<Value> values(FIELD_COUNT);
    values[0] = date;
    values[1] = customer;
    values[2] = owner;
    values[3] = plate;
    values[4] = type;
    values[5] = channel;
    return values;
}

// The tree without the snapshot files, and the folders that hold one.
QMap<QString, QByteArray> without_snapshots(QMap<QString, QByteArray> entries)
{
    // The map was taken by value, so the caller keeps its full tree for later checks. The suffix
    // starts with a slash: a snapshot lying directly in the listed folder would not match and
    // would stay in.
    entries.removeIf([](const auto& it) { return it.key().endsWith(QStringLiteral("/记录信息.txt")); });
    return entries;
}

// Gives each path with the slash and the snapshot's name cut off, so "2026-10月/x/记录信息.txt" becomes
// "2026-10月/x". The keys of a QMap come sorted, hence the result is in ascending order and can be
// compared with a literal list.
QStringList snapshot_folders(const QMap<QString, QByteArray>& entries)
{
    QStringList out;
    for (const QString& path : entries.keys())
        if (path.endsWith(QStringLiteral("/记录信息.txt")))
            out << path.chopped(int(QStringLiteral("/记录信息.txt").size()));
    return out;
}

// Looks the column up by name, so the tests do not depend on where the column stands in the table.
int attachment_col()
{
    return column_index(std::string_view("attachment"));
}

// Reads the row afresh from the ledger on each call, so it shows what was stored and not what an
// operation returned. A record that does not exist gives a default Value, not an error.
Value attachment_of(qint64 rid)
{
    const auto row = fetch_row(rid);
    return row ? (*row)[std::size_t(field_pos(attachment_col()))] : Value();
}

// Copies the stored paths into the type the operations take as their cache. It serves both as a
// starting cache and as the expected value when a test checks that the cache and the ledger still
// agree; records without a stored folder have no entry.
DirNames dirs_of_ledger()
{
    DirNames out;
    for (const auto& [id, path] : fetch_attach_dirs())
        out[id] = path;
    return out;
}

} // namespace

// Everything the tests share is rebuilt by init(), so a test may plant any damage in the ledger or
// the tree. The optional holds the temporary folder because QTemporaryDir deletes its tree when
// destroyed, which lets cleanup() choose that moment.
class TestFiles : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> m_tmp;
    // The app folder, one level below the temporary one, so that a test has room for things that
    // lie outside the app.
    QString m_app;
    // The root of account 甲, the account logged in by init(); set_account() returns this path and
    // the folder exists from then on.
    QString m_own;
    // The root of account 乙. init() only computes the path: the tests that need the folder make it
    // themselves, since its mere presence changes account_roots().
    QString m_other;
    // The root without an account name. It is not made by init() either, because some tests depend
    // on its being absent.
    QString m_legacy;
    // The sheet new records go into, taken from the fresh ledger.
    qint64 m_sheet = 0;

    // The folder value is written as a ledger may hold it, also one that the
    // program itself would refuse to store.
    qint64 add_record(const std::vector<Value>& values, const QString& attach_dir = QString())
    {
        // The row has to be inserted first, because planting the folder value needs its id. With
        // no folder given the record is left without a stored path, as a record is before it needs
        // a folder.
        const qint64 id = insert_row(values, m_sheet);
        if (!attach_dir.isEmpty())
            test_support::plant_attach_dir(id, attach_dir);
        return id;
    }

private slots:
    // The order matters: the app folder is set before the ledger is named, the ledger is
    // initialised before its sheets are read, and the account comes last because its root is made
    // below the app folder.
    void init()
    {
        // Replaces any folder left from an earlier run, so no test sees the files of another.
        m_tmp.emplace();
        QVERIFY(m_tmp->isValid());
        m_app = m_tmp->path() + QStringLiteral("/app");
        QVERIFY(QDir().mkpath(m_app));
        override_app_dir(m_app);
        set_ledger(QStringLiteral("Tovalen.db"));
        init_db();
        // Relies on a newly initialised ledger already having at least one sheet; front() on an
        // empty list would be undefined.
        m_sheet = fetch_sheets().front().id;
        m_own = set_account(QStringLiteral("甲"));
        m_other = m_app + QStringLiteral("/乙-资料");
        m_legacy = m_app + QStringLiteral("/资料");
        // Relative paths now resolve inside the temporary folder. The "drive" cases further down
        // need this: "C:/outside" is a relative path here and has to land where the test can watch
        // it.
        QDir::setCurrent(m_tmp->path());
    }

    // The settings made by init() are not put back; the next init() overwrites them.
    void cleanup()
    {
        // The process leaves the temporary folder before it is deleted, so that its working
        // directory does not end up pointing at a folder that is gone.
        QDir::setCurrent(QDir::tempPath());
        m_tmp.reset();
    }

    // Only real folders count as roots: the plain file 丁-资料 and the link 戊-资料 both carry the right
    // ending and are still expected to be left out. 乙 is made before 丙 but listed after it, so the
    // order of creation does not decide.
    void the_own_root_comes_first_then_other_roots_then_the_legacy_one()
    {
        QCOMPARE(m_own, m_app + QStringLiteral("/甲-资料"));
        QCOMPARE(root(), m_own);
        QCOMPARE(account_name(), QStringLiteral("甲"));
        QVERIFY(QFileInfo(m_own).isDir());
        QDir().mkpath(m_other);
        QDir().mkpath(m_app + QStringLiteral("/丙-资料"));
        QDir().mkpath(m_legacy);
        write_file(m_app + QStringLiteral("/丁-资料"));
        QDir().mkpath(m_tmp->path() + QStringLiteral("/elsewhere"));
        QVERIFY(QFile::link(m_tmp->path() + QStringLiteral("/elsewhere"), m_app + QStringLiteral("/戊-资料")));
        QCOMPARE(account_roots(),
                 (QStringList { m_own, m_app + QStringLiteral("/丙-资料"), m_other, m_legacy }));
    }

    // Cleaning turns the colon into an underscore and drops the outer spaces and the final dot, so
    // " 张:三. " gives 张_三. A name with nothing left after cleaning, such as "...", gets the
    // fallback name.
    void account_roots_are_named_from_the_cleaned_account()
    {
        QCOMPARE(dir_name(QStringLiteral(" 张:三. ")), QStringLiteral("张_三-资料"));
        QCOMPARE(dir_name(QStringLiteral("...")), QStringLiteral("未命名账号-资料"));
        // Ten characters repeated four times give a name of 40, of which the first
        // ACCOUNT_PART_MAX are expected to be kept.
        const QString long_name = QStringLiteral("一二三四五六七八九十").repeated(4);
        QCOMPARE(clean_account(long_name), long_name.left(ACCOUNT_PART_MAX));
        // A blank account is not an error: it selects the legacy root, and account_name() is then
        // empty. Logging in again returns to the own root with the same path as before.
        QCOMPARE(set_account(QStringLiteral("  ")), m_legacy);
        QCOMPARE(account_name(), QString());
        QCOMPARE(account_roots().first(), m_legacy);
        QCOMPARE(set_account(QStringLiteral("甲")), m_own);
    }

    // Reading searches the roots for a path that exists and falls back to the own root; writing
    // has a narrower choice. The results are only paths: the calls for locating are also given
    // paths where nothing exists.
    void paths_are_found_in_every_root_and_written_only_in_the_own_one()
    {
        write_file(m_other + QStringLiteral("/2026-09月/别人/a.jpg"), "other");
        write_file(m_legacy + QStringLiteral("/2026-08月/旧/b.jpg"), "legacy");
        const QString other_file = m_other + QStringLiteral("/2026-09月/别人/a.jpg");
        // The leading backslash, the backslashes between the parts and the trailing space are all
        // tidied away before the search, so a path in the old Windows form still finds the file in
        // 乙's root.
        QCOMPARE(locate(QStringLiteral("\\2026-09月\\别人\\a.jpg ")), other_file);
        // Nothing exists at this path in any root, so the answer is where it would lie in the own
        // one.
        QCOMPARE(locate(QStringLiteral("2026-07月/新/c.jpg")), m_own + QStringLiteral("/2026-07月/新/c.jpg"));
        QCOMPARE(locate(QString()), m_own);
        QCOMPARE(safe_locate(QStringLiteral("2026-09月/别人/a.jpg")).value_or(QString()), other_file);
        // Worked out by hand, this path climbs from the own root to the app folder and down to a
        // file that does exist. It is refused all the same, as are a drive letter and an empty
        // path.
        QVERIFY(!safe_locate(QStringLiteral("2026-09月/../../乙-资料/2026-09月/别人/a.jpg")));
        QVERIFY(!safe_locate(QStringLiteral("C:/2026-09月/别人/a.jpg")));
        QVERIFY(!safe_locate(QString()));
        QCOMPARE(base_of(other_file).value_or(QString()), m_other);
        QCOMPARE(base_of(m_own).value_or(QString()), m_own);
        QVERIFY(!base_of(m_tmp->path() + QStringLiteral("/x")));

        // A folder that already lies in the legacy root may be written where it is. One that
        // exists only in another account's root may not: the answer is the same relative path
        // under the own root instead.
        QCOMPARE(safe_locate_for_write(QStringLiteral("2026-08月/旧")).value_or(QString()),
                 m_legacy + QStringLiteral("/2026-08月/旧"));
        QCOMPARE(safe_locate_for_write(QStringLiteral("2026-09月/别人")).value_or(QString()),
                 m_own + QStringLiteral("/2026-09月/别人"));
        QVERIFY(!safe_locate_for_write(QStringLiteral("../乙-资料/2026-09月/别人")));
    }

    // The root is cut off whichever account it belongs to, and the file need not exist: c.jpg was
    // never written. A path that is already relative only has its slashes turned, and an absolute
    // path outside the roots is kept whole so that it still points at its file.
    void absolute_paths_become_attachment_paths()
    {
        write_file(m_other + QStringLiteral("/2026-09月/别人/a.jpg"));
        QCOMPARE(rel_of(m_other + QStringLiteral("/2026-09月/别人/a.jpg")), QStringLiteral("2026-09月/别人/a.jpg"));
        QCOMPARE(rel_of(m_own + QStringLiteral("/2026-07月/新/c.jpg")), QStringLiteral("2026-07月/新/c.jpg"));
        QCOMPARE(rel_of(QStringLiteral("2026-07月\\新\\c.jpg")), QStringLiteral("2026-07月/新/c.jpg"));
        QCOMPARE(rel_of(QStringLiteral("/photos/d.jpg")), QStringLiteral("/photos/d.jpg"));
    }

    // The month folder comes from the date and the record folder from the fields joined by dashes.
    // The blank owner is skipped and leaves no double dash between 李 and the plate.
    void record_folders_are_named_from_the_six_fields()
    {
        QVERIFY(is_folder_col(QStringLiteral("plate_no")));
        QVERIFY(!is_folder_col(QStringLiteral("remark")));
        const auto values = fields("2026-10-31", "李", Value(), "鲁B12345", "家用车", "平安");
        const DirRel rel = dir_rel_from(values);
        QCOMPARE(rel.month, QStringLiteral("2026-10月"));
        QCOMPARE(rel.name, QStringLiteral("2026-10-31-李-鲁B12345-家用车-平安"));

        const qint64 first = add_record(values);
        const qint64 second = add_record(values);
        // Starts empty on purpose: record_dir() has to fill the cache as well as the ledger, and
        // the two are compared below.
        DirNames dirs;
        QCOMPARE(record_dir(first, dirs), QStringLiteral("2026-10月/2026-10-31-李-鲁B12345-家用车-平安"));
        // Both records have the same fields. The first has taken the plain name by now, so the
        // second gets the first free number, which starts at 2.
        QCOMPARE(record_dir(second, dirs), QStringLiteral("2026-10月/2026-10-31-李-鲁B12345-家用车-平安-2"));
        QVERIFY(QFileInfo(m_own + u'/' + dirs[second]).isDir());
        QCOMPARE(dirs_of_ledger(), dirs);
        // Found again, not made again.
        QCOMPARE(record_dir(second, dirs), dirs[second]);
        // There is no record 4242 in this ledger; the id itself then serves as the name.
        QCOMPARE(record_dir(4242, dirs), QStringLiteral("4242"));
    }

    // A stored path is relative and is searched for in several roots, so one name used in two
    // roots would be ambiguous. With the plain name in 乙's root and "-2" in the legacy one, the
    // first free name is "-3".
    void names_used_in_other_roots_are_skipped()
    {
        QDir().mkpath(m_other + QStringLiteral("/2026-10月/2026-10-31-李"));
        QDir().mkpath(m_legacy + QStringLiteral("/2026-10月/2026-10-31-李-2"));
        const qint64 rid = add_record(fields("2026-10-31", "李"));
        DirNames dirs;
        QCOMPARE(record_dir(rid, dirs), QStringLiteral("2026-10月/2026-10-31-李-3"));
        QSet<QString> taken { QStringLiteral("2026-10月/2026-10-31-李-3") };
        // The name ending in "-3" is now in use as well, so the count goes on to 4.
        QCOMPARE(unique_rel(QStringLiteral("2026-10月"), QStringLiteral("2026-10-31-李"), taken, QString()),
                 QStringLiteral("2026-10月/2026-10-31-李-4"));
        // The last argument is the path the record already has. It is accepted although a folder
        // of that name exists, because otherwise a record would be moved away from its own folder
        // on every check.
        QCOMPARE(unique_rel(QStringLiteral("2026-10月"), QStringLiteral("2026-10-31-李"), taken,
                            QStringLiteral("2026-10月/2026-10-31-李-2")),
                 QStringLiteral("2026-10月/2026-10-31-李-2"));
    }

    // Being found is enough: record_dir() neither copies nor recreates a folder that lies in
    // another root, and so no month folder appears in the own one.
    void existing_folders_are_used_where_they_lie()
    {
        QDir().mkpath(m_other + QStringLiteral("/2026-09月/别人"));
        const qint64 in_other = add_record(fields("2026-10-31", "李"), QStringLiteral("2026-09月/别人"));
        DirNames dirs = dirs_of_ledger();
        QCOMPARE(record_dir(in_other, dirs), QStringLiteral("2026-09月/别人"));
        QVERIFY(!QFileInfo::exists(m_own + QStringLiteral("/2026-09月")));

        // Oldest layout: a folder named by the record id is used as it is.
        for (int i = 0; i < 20; ++i)
            add_record(fields(Value(), Value()));
        // The record above has id 1 and the loop added 20 more, ids 2 to 21, so 17 is a real
        // record without a stored folder.
        QDir().mkpath(m_own + QStringLiteral("/17"));
        QCOMPARE(record_dir(17, dirs), QStringLiteral("17"));
        QVERIFY(QFileInfo(m_own + QStringLiteral("/17")).isDir());
        // The folder named by the id is found by that name alone; using it does not write a path
        // into the ledger.
        QVERIFY(!fetch_attach_dirs().count(17));
    }

    // Follows one rename through the places that have to agree afterwards: the value returned, the
    // attachments in the ledger, the cache, the stored path and the tree.
    void a_date_change_moves_the_folder_to_the_new_month()
    {
        const qint64 rid = add_record(fields("2026-10-31", "李", Value(), "鲁B1"));
        DirNames dirs;
        const QString old_rel = record_dir(rid, dirs);
        write_file(m_own + u'/' + old_rel + QStringLiteral("/a.jpg"), "photo");
        // The second entry is a text whose content happens to equal the folder's path. Text is the
        // user's own and must come through unchanged, while the image's path has to follow the
        // folder.
        const AttachmentList entries { { "img", old_rel + QStringLiteral("/a.jpg") }, { "txt", old_rel } };
        update_row(rid, "attachment", dump_attachments(entries));

        // The day has one digit here and two in the folder name: 2026-11-2 gives 2026-11-02 under
        // 2026-11月.
        update_row(rid, "record_date", Value("2026-11-2"));
        const auto moved = rename_record_dir(rid, dirs);
        QVERIFY(moved);
        const QString new_rel = QStringLiteral("2026-11月/2026-11-02-李-鲁B1");
        QCOMPARE(moved->old_rel, old_rel);
        QCOMPARE(moved->new_rel, new_rel);
        // The folder took a snapshot naming the record along, so a move cut short is found again.
        const AttachmentList rebased { { "img", new_rel + QStringLiteral("/a.jpg") },
                                       { "txt", old_rel },
                                       { "file", new_rel + QStringLiteral("/记录信息.txt") } };
        QCOMPARE(parse_attachments(moved->attachment), rebased);
        QCOMPARE(parse_attachments(attachment_of(rid)), rebased);
        QCOMPARE(dirs[rid], new_rel);
        QCOMPARE(dirs_of_ledger(), dirs);
        // The full list of keys is compared, which also proves that the October folder, empty
        // after the move, was removed.
        const auto after = tree(m_own);
        QCOMPARE(after.keys(), (QStringList { QStringLiteral("2026-11月"), new_rel, new_rel + QStringLiteral("/a.jpg"),
                                             new_rel + QStringLiteral("/记录信息.txt") }));
        QCOMPARE(after.value(new_rel + QStringLiteral("/a.jpg")), QByteArray("photo"));
        // Nothing left to move.
        QVERIFY(!rename_record_dir(rid, dirs));
    }

    // The folder of 王 belongs to no record, so only a look at the disk shows that the name is
    // taken. Moving onto it would mix the record's files with keep.txt.
    void a_rename_never_lands_on_an_existing_folder()
    {
        const qint64 rid = add_record(fields("2026-10-31", "李"));
        DirNames dirs;
        record_dir(rid, dirs);
        write_file(m_own + QStringLiteral("/2026-10月/2026-10-31-王/keep.txt"), "keep");
        update_row(rid, "customer", Value("王"));
        const auto moved = rename_record_dir(rid, dirs);
        QVERIFY(moved);
        QCOMPARE(moved->new_rel, QStringLiteral("2026-10月/2026-10-31-王-2"));
        // The record had no attachments before; the one entry is the snapshot that was written for
        // the move.
        QCOMPARE(parse_attachments(moved->attachment),
                 (AttachmentList { { "file", QStringLiteral("2026-10月/2026-10-31-王-2/记录信息.txt") } }));
        QCOMPARE(tree(m_own + QStringLiteral("/2026-10月/2026-10-31-王")).value(QStringLiteral("keep.txt")),
                 QByteArray("keep"));
    }

    // All three records are dated December while the two folders lie in October, so by their
    // fields a move would be due. It is refused for a folder in the legacy root, for one in
    // another account's root and for a record with no folder at all.
    void folders_outside_the_own_root_stay_put()
    {
        QDir().mkpath(m_legacy + QStringLiteral("/2026-10月/2026-10-31-李"));
        QDir().mkpath(m_other + QStringLiteral("/2026-10月/2026-10-31-王"));
        const qint64 legacy = add_record(fields("2026-12-1", "李"), QStringLiteral("2026-10月/2026-10-31-李"));
        const qint64 other = add_record(fields("2026-12-1", "王"), QStringLiteral("2026-10月/2026-10-31-王"));
        const qint64 none = add_record(fields("2026-12-1", "赵"));
        DirNames dirs = dirs_of_ledger();
        // Taken over the whole app folder, so a change in any of the roots would show and not only
        // one in the own root.
        const auto before = tree(m_app);
        QVERIFY(!rename_record_dir(legacy, dirs));
        QVERIFY(!rename_record_dir(other, dirs));
        QVERIFY(!rename_record_dir(none, dirs));
        QCOMPARE(tree(m_app), before);
        QCOMPARE(dirs, dirs_of_ledger());
    }

    // The cache is empty and the ledger stores no path for record 17, so the rename has to
    // discover the folder by the record's id. The loop makes 17 records to bring the ids that far.
    void an_oldest_layout_folder_moves_on_a_field_edit()
    {
        for (int i = 0; i < 17; ++i)
            add_record(fields(Value(), Value()));
        // A record whose fields are all blank wants "未定日期/未命名记录"; its folder 17 is moved there.
        QDir().mkpath(m_own + QStringLiteral("/17"));
        DirNames dirs;
        const auto moved = rename_record_dir(17, dirs);
        QVERIFY(moved);
        QCOMPARE(moved->old_rel, QStringLiteral("17"));
        QCOMPARE(moved->new_rel, QStringLiteral("未定日期/未命名记录"));
        QVERIFY(QFileInfo(m_own + QStringLiteral("/未定日期/未命名记录")).isDir());
        QVERIFY(QFileInfo(m_own).isDir()); // the root itself is never dropped
    }

    // Four records cover the cases: one alone in its month, two with the same fields, and one
    // whose folder lies in another account's root.
    void removing_a_record_deletes_only_its_own_folders()
    {
        const qint64 gone = add_record(fields("2026-10-31", "李"));
        const qint64 keeper = add_record(fields("2026-11-1", "王"));
        // Its folder is asked for after the keeper's below, so the keeper holds the plain name and
        // the twin the one ending in "-2".
        const qint64 twin = add_record(fields("2026-11-1", "王"));
        const qint64 abroad = add_record(fields("2026-12-1", "赵"), QStringLiteral("2026-12月/2026-12-01-赵"));
        DirNames dirs;
        record_dir(gone, dirs);
        write_file(m_own + u'/' + dirs[gone] + QStringLiteral("/a.jpg"));
        record_dir(keeper, dirs);
        write_file(m_own + u'/' + dirs[keeper] + QStringLiteral("/keep.jpg"), "keep");
        record_dir(twin, dirs);
        QDir().mkpath(m_other + QStringLiteral("/2026-12月/2026-12-01-赵"));
        // Entered by hand because this cache started empty; the path planted in the ledger is not
        // in it.
        dirs[abroad] = QStringLiteral("2026-12月/2026-12-01-赵");

        QCOMPARE(delete_record_with_dirs(gone, dirs), QStringList());
        // The month folder goes too once its last record folder is gone.
        QVERIFY(!QFileInfo::exists(m_own + QStringLiteral("/2026-10月")));

        // The twin's fields name the keeper's folder: that one is the keeper's.
        QCOMPARE(delete_record_with_dirs(twin, dirs), QStringList());
        QVERIFY(!QFileInfo::exists(m_own + u'/' + dirs[twin]));
        QCOMPARE(tree(m_own + u'/' + dirs[keeper]).value(QStringLiteral("keep.jpg")), QByteArray("keep"));

        // The returned list names the folders that were left behind. The record is deleted, but
        // the folder in 乙's root stays and is reported by its absolute path.
        QCOMPARE(delete_record_with_dirs(abroad, dirs), QStringList { m_other + QStringLiteral("/2026-12月/2026-12-01-赵") });
        QVERIFY(QFileInfo(m_other + QStringLiteral("/2026-12月/2026-12-01-赵")).isDir());
    }

    // Adoption renames the legacy root to the account's name, so it is only possible while that
    // name is free on the disk.
    void the_legacy_root_is_adopted_only_when_the_account_has_none()
    {
        write_file(m_legacy + QStringLiteral("/2026-10月/李/a.jpg"), "legacy");
        // A blank name has no root of its own to rename the legacy one to.
        QVERIFY(!migrate_legacy(QStringLiteral(" ")));
        // The current account already has its root: never merged.
        QVERIFY(!migrate_legacy(QStringLiteral("甲")));
        QVERIFY(QFileInfo(m_legacy).isDir());
        QCOMPARE(account_roots().last(), m_legacy);

        // 乙 has no root yet, so the whole tree becomes 乙-资料 and the legacy root is gone; a second
        // call then finds nothing to adopt.
        QCOMPARE(migrate_legacy(QStringLiteral("乙")).value_or(QString()), QStringLiteral("乙-资料"));
        QVERIFY(!QFileInfo::exists(m_legacy));
        QCOMPARE(tree(m_other).value(QStringLiteral("2026-10月/李/a.jpg")), QByteArray("legacy"));
        QVERIFY(!migrate_legacy(QStringLiteral("乙")));

        // Adopted by the account that logs in next.
        write_file(m_legacy + QStringLiteral("/x.jpg"));
        // Logging in makes the root of 丙, and even an empty root is enough to stop the adoption.
        // Removing it, as done below, is what lets the next call succeed, which is why adoption
        // has to come before the login to have any effect.
        QCOMPARE(set_account(QStringLiteral("丙")), m_app + QStringLiteral("/丙-资料"));
        QVERIFY(!migrate_legacy(QStringLiteral("丙")));
        QDir(m_app + QStringLiteral("/丙-资料")).removeRecursively();
        QCOMPARE(migrate_legacy(QStringLiteral("丙")).value_or(QString()), QStringLiteral("丙-资料"));
        // The current account was not set again: root() still gives the same path, which now holds
        // the adopted files.
        QCOMPARE(root(), m_app + QStringLiteral("/丙-资料"));
        QVERIFY(QFileInfo::exists(root() + QStringLiteral("/x.jpg")));
    }

    // One ledger holds a record for each state the migration has to tell apart, and the whole
    // result is compared, so a fix for one record cannot disturb another unnoticed.
    void the_start_up_migration_brings_an_old_tree_into_the_month_layout()
    {
        // Record 1, oldest layout, attachments in the old "|" form with an absolute path.
        const qint64 oldest = add_record(fields("2026-10-31", "李", Value(), "鲁B1"));
        write_file(m_own + QStringLiteral("/1/a.jpg"), "a");
        write_file(m_own + QStringLiteral("/1/b.png"), "b");
        // One value holds two paths: an absolute one and a relative one with a backslash, split at
        // the bar. Both have to end as image entries below the new folder.
        update_row(oldest, "attachment", Value(m_own + QStringLiteral("/1/a.jpg|1\\b.png")));
        // Record 2 already follows the rules (with a number).
        const qint64 fine = add_record(fields("2026-11-1", "王"), QStringLiteral("2026-11月/2026-11-01-王-2"));
        write_file(m_own + QStringLiteral("/2026-11月/2026-11-01-王-2/c.pdf"), "c");
        update_row(fine, "attachment",
                   dump_attachments({ { "file", QStringLiteral("2026-11月/2026-11-01-王-2/c.pdf") } }));
        // Record 3 has an outdated name, and its wanted name is taken by a stray folder.
        const qint64 renamed = add_record(fields("2026-12-5", "赵"), QStringLiteral("2026-10月/旧名字"));
        write_file(m_own + QStringLiteral("/2026-10月/旧名字/d.pdf"), "d");
        write_file(m_own + QStringLiteral("/2026-12月/2026-12-05-赵/stray.txt"), "stray");
        update_row(renamed, "attachment",
                   dump_attachments({ { "file", m_own + QStringLiteral("/2026-10月/旧名字/d.pdf") },
                                      { "txt", m_own + QStringLiteral("/2026-10月/旧名字/d.pdf") } }));
        // Record 4's folder lies in another account's root; one entry points outside every root.
        const qint64 abroad = add_record(fields("2026-9-1", "钱"), QStringLiteral("2026-09月/别人的"));
        write_file(m_other + QStringLiteral("/2026-09月/别人的/e.jpg"), "e");
        update_row(abroad, "attachment",
                   dump_attachments({ { "img", m_other + QStringLiteral("/2026-09月/别人的/e.jpg") },
                                      { "img", QStringLiteral("/photos/f.jpg") } }));

        // No walk is passed here, unlike on the combined road tested further down.
        migrate_attach_dirs();

        const QString r1 = QStringLiteral("2026-10月/2026-10-31-李-鲁B1");
        const QString r3 = QStringLiteral("2026-12月/2026-12-05-赵-2");
        // Each folder that moved took a snapshot naming its record along.
        QCOMPARE(attachment_of(oldest).as_text(),
                 QStringLiteral("[{\"t\": \"img\", \"v\": \"%1/a.jpg\"}, {\"t\": \"img\", \"v\": \"%1/b.png\"}, "
                                "{\"t\": \"file\", \"v\": \"%1/记录信息.txt\"}]")
                     .arg(r1));
        QCOMPARE(parse_attachments(attachment_of(fine)),
                 (AttachmentList { { "file", QStringLiteral("2026-11月/2026-11-01-王-2/c.pdf") } }));
        // The file entry and the text entry held the same absolute path. Only the file's became
        // relative and followed the folder; the text still shows the old one.
        QCOMPARE(parse_attachments(attachment_of(renamed)),
                 (AttachmentList { { "file", r3 + QStringLiteral("/d.pdf") },
                                   { "txt", m_own + QStringLiteral("/2026-10月/旧名字/d.pdf") },
                                   { "file", r3 + QStringLiteral("/记录信息.txt") } }));
        // The path inside 乙's root loses its root although the folder itself did not move; the
        // photo outside the roots keeps its absolute path.
        QCOMPARE(parse_attachments(attachment_of(abroad)),
                 (AttachmentList { { "img", QStringLiteral("2026-09月/别人的/e.jpg") },
                                   { "img", QStringLiteral("/photos/f.jpg") } }));
        const DirNames expected_dirs { { oldest, r1 },
                                       { fine, QStringLiteral("2026-11月/2026-11-01-王-2") },
                                       { renamed, r3 },
                                       { abroad, QStringLiteral("2026-09月/别人的") } };
        QCOMPARE(dirs_of_ledger(), expected_dirs);
        // Neither the folder "1" nor 旧名字 is in the list: a moved folder leaves nothing behind.
        // 2026-10月 remains only because the first record now lies in it, and the stray folder is
        // untouched.
        const QMap<QString, QByteArray> expected_tree {
            { QStringLiteral("2026-10月"), "<dir>" },
            { r1, "<dir>" },
            { r1 + QStringLiteral("/a.jpg"), "a" },
            { r1 + QStringLiteral("/b.png"), "b" },
            { QStringLiteral("2026-11月"), "<dir>" },
            { QStringLiteral("2026-11月/2026-11-01-王-2"), "<dir>" },
            { QStringLiteral("2026-11月/2026-11-01-王-2/c.pdf"), "c" },
            { QStringLiteral("2026-12月"), "<dir>" },
            { QStringLiteral("2026-12月/2026-12-05-赵"), "<dir>" },
            { QStringLiteral("2026-12月/2026-12-05-赵/stray.txt"), "stray" },
            { r3, "<dir>" },
            { r3 + QStringLiteral("/d.pdf"), "d" },
        };
        const auto migrated = tree(m_own);
        QCOMPARE(without_snapshots(migrated), expected_tree);
        // The second record's folder was already right, did not move and therefore has no
        // snapshot; the migration writes one only for what it moves.
        QCOMPARE(snapshot_folders(migrated), (QStringList { r1, r3 }));
        QCOMPARE(tree(m_other).value(QStringLiteral("2026-09月/别人的/e.jpg")), QByteArray("e"));

        // A ledger that follows the rules is left as it is.
        std::vector<RecordRow> rows = fetch_all();
        migrate_attach_dirs();
        QCOMPARE(fetch_all(), rows);
        QCOMPARE(tree(m_own), migrated);
    }

    // The 16 records without a folder gain neither a folder nor a stored path: the migration moves
    // what exists and does not make folders in advance.
    void the_start_up_migration_moves_the_oldest_layout()
    {
        for (int i = 0; i < 17; ++i)
            add_record(fields("2026-3-8", QStringLiteral("客户%1").arg(i + 1)));
        write_file(m_own + QStringLiteral("/17/a.jpg"), "a");
        migrate_attach_dirs();
        QCOMPARE(dirs_of_ledger(), (DirNames { { 17, QStringLiteral("2026-03月/2026-03-08-客户17") } }));
        QCOMPARE(without_snapshots(tree(m_own)), (QMap<QString, QByteArray> {
                                                     { QStringLiteral("2026-03月"), "<dir>" },
                                                     { QStringLiteral("2026-03月/2026-03-08-客户17"), "<dir>" },
                                                     { QStringLiteral("2026-03月/2026-03-08-客户17/a.jpg"), "a" } }));
    }

    // Ids far apart are read in several pieces, on several threads: every
    // record is still looked at, and the moves go in display order, so the
    // record shown first keeps the plain name.
    void the_start_up_migration_works_a_wide_ledger_in_display_order()
    {
        const qint64 shown_second = add_record(fields("2026-12-5", "赵"), QStringLiteral("2026-10月/旧一"));
        const qint64 shown_first = add_record(fields("2026-12-5", "赵"), QStringLiteral("2026-10月/旧二"));
        const qint64 edge_low = add_record(fields("2026-3-8", "边一"));
        const qint64 edge_high = add_record(fields("2026-3-8", "边二"));
        {
            // The connection lives only in this block, so it is closed before the migration opens
            // the ledger.
            SQLite::Database db = get_conn();
            // Both records dated 2026-12-5 want the same name. Display order now runs against the
            // order of ids: 9000 is shown first and has to get the plain name, and id 1 the one
            // with "-2".
            db.exec("UPDATE records SET sort_no = 2 WHERE id = " + std::to_string(shown_second));
            db.exec("UPDATE records SET id = 9000, sort_no = 1 WHERE id = " + std::to_string(shown_first));
            // The two neighbouring ids also name the folders written below, since these records
            // use the oldest layout.
            db.exec("UPDATE records SET id = 4096 WHERE id = " + std::to_string(edge_low));
            db.exec("UPDATE records SET id = 4097 WHERE id = " + std::to_string(edge_high));
        }
        write_file(m_own + QStringLiteral("/2026-10月/旧一/a.pdf"), "a");
        write_file(m_own + QStringLiteral("/2026-10月/旧二/b.pdf"), "b");
        write_file(m_own + QStringLiteral("/4096/c.jpg"), "c");
        write_file(m_own + QStringLiteral("/4097/d.jpg"), "d");

        migrate_attach_dirs();

        // Literal ids are used where the block above changed them; the variables still hold the
        // ids from the insert, and only shown_second still names a row.
        const DirNames expected { { shown_second, QStringLiteral("2026-12月/2026-12-05-赵-2") },
                                  { 4096, QStringLiteral("2026-03月/2026-03-08-边一") },
                                  { 4097, QStringLiteral("2026-03月/2026-03-08-边二") },
                                  { 9000, QStringLiteral("2026-12月/2026-12-05-赵") } };
        QCOMPARE(dirs_of_ledger(), expected);
        const auto moved = tree(m_own);
        QCOMPARE(moved.value(QStringLiteral("2026-12月/2026-12-05-赵/b.pdf")), QByteArray("b"));
        QCOMPARE(moved.value(QStringLiteral("2026-12月/2026-12-05-赵-2/a.pdf")), QByteArray("a"));
        QCOMPARE(moved.value(QStringLiteral("2026-03月/2026-03-08-边一/c.jpg")), QByteArray("c"));
        QCOMPARE(moved.value(QStringLiteral("2026-03月/2026-03-08-边二/d.jpg")), QByteArray("d"));
    }

    // Ids far apart (a ledger edited elsewhere): the read is shared out by
    // the records there are, not by every id between them.
    void the_start_up_migration_reads_ids_far_apart_at_once()
    {
        const qint64 low = add_record(fields("2026-3-8", "远一"));
        const qint64 far = add_record(fields("2026-3-9", "远二"));
        {
            SQLite::Database db = get_conn();
            // The id is 2 to the power 62, which still fits a qint64. Counting through the ids
            // between the two records would never finish, so a migration that did so would hang
            // here.
            db.exec("UPDATE records SET id = 4611686018427387904 WHERE id = " + std::to_string(far));
        }
        // The slash is put before the number, giving "/1/c.jpg" below the own root for id 1.
        write_file(m_own + QString::number(low).prepend(u'/') + QStringLiteral("/c.jpg"), "c");
        write_file(m_own + QStringLiteral("/4611686018427387904/d.jpg"), "d");

        migrate_attach_dirs();

        const DirNames expected { { low, QStringLiteral("2026-03月/2026-03-08-远一") },
                                  { 4611686018427387904, QStringLiteral("2026-03月/2026-03-09-远二") } };
        QCOMPARE(dirs_of_ledger(), expected);
        const auto moved = tree(m_own);
        QCOMPARE(moved.value(QStringLiteral("2026-03月/2026-03-08-远一/c.jpg")), QByteArray("c"));
        QCOMPARE(moved.value(QStringLiteral("2026-03月/2026-03-09-远二/d.jpg")), QByteArray("d"));
    }

    // The start's refresh reads the ledger once for itself and the migration:
    // whatever the migration finds to do, first or last in the ledger, alone
    // or after a snapshot to rewrite, ends as the migration and a refresh
    // after it end, in the ledger, on the disk and in the strays left.
    void the_start_up_refresh_migrates_as_the_migration_does_data()
    {
        // The text is searched for key words by the test, so a name can ask for several changes at
        // once: "snapshot then old name" takes both branches.
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("at"); // which record, from 0
        QTest::newRow("nothing to do") << "none" << 0;
        QTest::newRow("a snapshot to rewrite") << "snapshot" << 100;
        QTest::newRow("a folder of an old name, first") << "old name" << 0;
        QTest::newRow("a folder of an old name, last") << "old name" << 199;
        QTest::newRow("a folder of an old name its record lists, first") << "listed old name" << 0;
        QTest::newRow("a folder of an old name its record lists, last") << "listed old name" << 199;
        QTest::newRow("a folder gone") << "gone" << 80;
        QTest::newRow("the oldest layout") << "oldest" << 199;
        QTest::newRow("entries in the old form") << "old entries" << 150;
        QTest::newRow("a snapshot to rewrite, then an old name") << "snapshot then old name" << 199;
    }
    void the_start_up_refresh_migrates_as_the_migration_does()
    {
        QFETCH(QString, change);
        QFETCH(int, at);
        // What a start leaves behind in its three parts: the ledger's rows, the files and the
        // folders still counted as strays.
        struct Outcome {
            std::vector<RecordRow> rows;
            QMap<QString, QByteArray> tree;
            QStringList strays;
        };
        // fused: the start's road; false: the migration, then the refresh; none: the refresh alone.
        QStringList failed; // steps of the set-up that did not take
        // Builds the same ledger from nothing in an app folder of its own, applies the change and
        // takes one of the roads. Equal inserts into fresh ledgers give equal ids, without which
        // the rows and the folders named by an id could not be compared between runs.
        const auto run = [&](const QString& app, std::optional<bool> fused) -> Outcome {
            QDir().mkpath(app);
            override_app_dir(app);
            set_ledger(QStringLiteral("Tovalen.db"));
            init_db();
            const QString own = set_account(QStringLiteral("甲"));
            const qint64 sheet = fetch_sheets().front().id;
            std::vector<qint64> ids;
            // The dates spread the records over all twelve months: i = 0 gives 2026-1-1 and i =
            // 199 gives 2026-8-4. Days stop at 28 so that every month has them.
            for (int i = 0; i < 200; ++i)
                ids.push_back(insert_row(fields(QStringLiteral("2026-%1-%2").arg(i % 12 + 1).arg(i % 28 + 1),
                                                QStringLiteral("客户%1").arg(i)),
                                         sheet));
            // Gives the records their folders and snapshots first, so that the change made below
            // is the only thing left to do.
            sync_all_info();
            const qint64 rid = ids[std::size_t(at)];
            const QString rel = dirs_of_ledger().at(rid);
            // The snapshot spoiled is that of the eleventh record and not of the one chosen by
            // "at", so in the combined case the two jobs concern different records.
            if (change.contains(QStringLiteral("snapshot")))
                write_file(own + u'/' + dirs_of_ledger().at(ids[10]) + QStringLiteral("/记录信息.txt"), "改过");
            if (change.endsWith(QStringLiteral("old name"))) {
                // Only the last part changes: the month is kept, so the folder is wrong by its
                // name alone.
                const QString old = rel.section(u'/', 0, 0) + QStringLiteral("/旧名字");
                if (!QDir().rename(own + u'/' + rel, own + u'/' + old))
                    failed << app;
                test_support::plant_attach_dir(rid, old);
                // As a kill between an edit and its folder's rename leaves it: nothing for the refresh to do.
                if (change.startsWith(QStringLiteral("listed")))
                    update_row(rid, "attachment", dump_attachments({ { "file", old + QStringLiteral("/记录信息.txt") } }));
            } else if (change == QLatin1String("gone")) {
                if (!QDir(own + u'/' + rel).removeRecursively())
                    failed << app;
            } else if (change == QLatin1String("oldest")) {
                // Puts the record back into the oldest layout: the folder carries the id, and the
                // two calls below clear the stored path and the attachments that would still name
                // the old place.
                if (!QDir().rename(own + u'/' + rel, own + u'/' + QString::number(rid)))
                    failed << app;
                test_support::plant_attach_dir(rid, QString());
                update_row(rid, "attachment", Value());
            } else if (change == QLatin1String("old entries")) {
                write_file(own + u'/' + rel + QStringLiteral("/a.jpg"), "a");
                // Writes the value in the form used before entries had types, a bare absolute
                // path.
                update_row(rid, "attachment", Value(own + u'/' + rel + QStringLiteral("/a.jpg")));
            }
            // Made after the change, so that it sees the altered tree; a walk taken earlier would
            // still list the folder under its former name.
            const FolderWalk walk(own);
            // Starts with every record folder the walk found. The passes are handed this set, and
            // what is left in it afterwards is part of the outcome.
            QSet<QString> strays = walk.record_folders();
            // An empty optional equals neither true nor false, so the third kind of run skips the
            // migration below and only refreshes.
            if (fused == true) {
                sync_all_info(&strays, &walk);
            } else {
                if (fused == false)
                    migrate_attach_dirs(&walk);
                // The walk is not handed on here: it was taken before the migration, which may
                // have moved folders since.
                sync_all_info(&strays);
            }
            Outcome out { fetch_all(), tree(own), strays.values() };
            // A QSet has no fixed order, so two equal sets could give lists in different order.
            out.strays.sort();
            return out;
        };
        const Outcome apart = run(m_tmp->path() + QStringLiteral("/apart"), false);
        const Outcome fused = run(m_tmp->path() + QStringLiteral("/fused"), true);
        // The set-up steps report through a list because QVERIFY returns without a value and so
        // cannot stand in a lambda that returns an Outcome. Without this check a rename that
        // failed in both runs would let them agree on nothing.
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(u' ')));
        QCOMPARE(fused.rows, apart.rows);
        QCOMPARE(fused.tree, apart.tree);
        QCOMPARE(fused.strays, apart.strays);
        // Where the migration moves something, a refresh alone would not end so.
        if (change.contains(QStringLiteral("old")))
            QVERIFY(run(m_tmp->path() + QStringLiteral("/refresh only"), std::nullopt).rows != apart.rows);
    }

    // A crafted or damaged ledger: one record's folder value names a whole month.
    void a_month_folder_given_as_a_records_folder_is_never_moved_or_deleted()
    {
        const qint64 b = add_record(fields("2026-10-1", "乙"), QStringLiteral("2026-10月/2026-10-01-乙"));
        const qint64 c = add_record(fields("2026-10-2", "丙"), QStringLiteral("2026-10月/2026-10-02-丙"));
        write_file(m_own + QStringLiteral("/2026-10月/2026-10-01-乙/保单.pdf"), "b");
        write_file(m_own + QStringLiteral("/2026-10月/2026-10-02-丙/保单.pdf"), "c");
        // The value is a real folder on the disk that holds the folders of both other records;
        // moving or deleting it for this record would take theirs along.
        const qint64 a = add_record(fields("2026-12-5", "甲"), QStringLiteral("2026-10月"));
        const auto before = tree(m_own);

        migrate_attach_dirs();
        QCOMPARE(tree(m_own), before);
        DirNames dirs = dirs_of_ledger();
        QVERIFY(!rename_record_dir(a, dirs));
        QCOMPARE(tree(m_own), before);

        // The record gets a folder of its own the next time one is needed.
        QCOMPARE(record_dir(a, dirs), QStringLiteral("2026-12月/2026-12-05-甲"));
        QCOMPARE(dirs_of_ledger().at(a), QStringLiteral("2026-12月/2026-12-05-甲"));
        QCOMPARE(dirs_of_ledger().at(b), QStringLiteral("2026-10月/2026-10-01-乙"));
        QCOMPARE(dirs_of_ledger().at(c), QStringLiteral("2026-10月/2026-10-02-丙"));

        // Deleting it takes that folder only.
        QCOMPARE(delete_record_with_dirs(a, dirs), QStringList());
        // The tree equals the one from the start, so the new folder and its December month are
        // gone and the October month is whole.
        QCOMPARE(tree(m_own), before);
    }

    // Another record's stored folder lies inside this one's: this folder stays
    // where it is whatever happens to this record; only its snapshot goes.
    void a_folder_holding_another_records_folder_stays()
    {
        const qint64 outer = add_record(fields("2026-10-1", "外"), QStringLiteral("2026-10月/2026-10-01-外"));
        // The stored path runs through the first record's folder, so any move of the outer folder
        // would leave this record pointing at nothing.
        const qint64 inner = add_record(fields("2026-10-1", "内"), QStringLiteral("2026-10月/2026-10-01-外/内"));
        write_file(m_own + QStringLiteral("/2026-10月/2026-10-01-外/内/保单.pdf"), "inner");
        write_file(m_own + QStringLiteral("/2026-10月/2026-10-01-外/记录信息.txt"), "客户-外\r\n");
        DirNames dirs = dirs_of_ledger();
        // Makes a rename due, as the folder's name no longer fits the fields; the refusal
        // therefore comes from the folder inside.
        update_row(outer, "customer", Value("改了"));
        QVERIFY(!rename_record_dir(outer, dirs));
        QVERIFY(QFileInfo(m_own + QStringLiteral("/2026-10月/2026-10-01-外/内/保单.pdf")).isFile());

        const QStringList left = delete_record_with_dirs(outer, dirs);
        // The record goes, and the folder is reported as left behind. Its snapshot has to go,
        // while the inner record's file stays.
        QCOMPARE(left, QStringList { m_own + QStringLiteral("/2026-10月/2026-10-01-外") });
        QCOMPARE(tree(m_own).value(QStringLiteral("2026-10月/2026-10-01-外/内/保单.pdf")), QByteArray("inner"));
        QVERIFY(!QFileInfo::exists(m_own + QStringLiteral("/2026-10月/2026-10-01-外/记录信息.txt")));
        QVERIFY(dirs.count(inner));
    }

    // Every operation that writes, renames or deletes, against every way out of the
    // root: nothing outside the own root changes.
    void nothing_outside_the_own_root_is_ever_touched_data()
    {
        // Ten operations against six ways out give 60 rows, each named "operation/way". Every row
        // runs in a fresh tree from init().
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("attack");
        const QStringList ops { "remove_dir", "drop_dir_if_empty", "remove_entry_file", "rename_entry_file",
                                "import_files", "write_note_file", "record_dir", "rename_record_dir",
                                "delete_record_with_dirs", "migrate_attach_dirs" };
        const QStringList attacks { "dotdot", "absolute", "drive", "symlink", "link_inside", "other_root" };
        for (const QString& op : ops)
            for (const QString& attack : attacks)
                QTest::newRow(qPrintable(op + u'/' + attack)) << op << attack;
    }
    void nothing_outside_the_own_root_is_ever_touched()
    {
        QFETCH(QString, op);
        QFETCH(QString, attack);
        const QString outside = m_tmp->path() + QStringLiteral("/outside");
        const QString drive = m_tmp->path() + QStringLiteral("/C:/outside"); // what "C:/outside" reaches from here
        // Both places get the same contents. The photo lies under the month and name that the
        // record's fields give, so an operation that joined that name to the way out would hit it;
        // the empty folder is bait for the removal of empty folders.
        for (const QString& dir : { outside, drive }) {
            write_file(dir + QStringLiteral("/sentinel.txt"), "sentinel");
            write_file(dir + QStringLiteral("/2026-10月/2026-10-31-李/photo.jpg"), "sentinel photo");
            QDir().mkpath(dir + QStringLiteral("/empty"));
        }
        write_file(m_other + QStringLiteral("/2026-10月/别人/sentinel.txt"), "other sentinel");
        QDir().mkpath(m_other + QStringLiteral("/2026-10月/空"));
        QDir().mkpath(m_own + QStringLiteral("/2026-10月/rec"));
        // Three links lead out: one among the record folders, one to a folder from inside a record
        // folder, and one to a single file there. Following any of them would change the
        // sentinels.
        QVERIFY(QFile::link(outside, m_own + QStringLiteral("/2026-10月/出口")));
        QVERIFY(QFile::link(outside, m_own + QStringLiteral("/2026-10月/rec/出口")));
        QVERIFY(QFile::link(outside + QStringLiteral("/sentinel.txt"), m_own + QStringLiteral("/2026-10月/rec/链接.txt")));
        const QString source = m_tmp->path() + QStringLiteral("/import/新.jpg");
        write_file(source, "new");

        // The same way out, as a path on disk (dir or file) and as a value planted in the ledger.
        struct Way {
            // The folder and the file are handed directly to operations that take paths; the
            // planted value reaches those that read the ledger.
            QString dir;
            QString file;
            QString planted;
        };
        // The climbs differ by where they start: three steps up from the month folder reach the
        // temporary folder, by way of the own root and the app folder, while the planted value
        // starts at the own root and needs two.
        const std::map<QString, Way> ways {
            { "dotdot", { m_own + QStringLiteral("/2026-10月/../../../outside"),
                          m_own + QStringLiteral("/2026-10月/../../../outside/sentinel.txt"),
                          QStringLiteral("../../outside") } },
            { "absolute", { outside, outside + QStringLiteral("/sentinel.txt"), outside } },
            { "drive", { QStringLiteral("C:/outside"), QStringLiteral("C:/outside/sentinel.txt"),
                         QStringLiteral("C:\\outside") } },
            { "symlink", { m_own + QStringLiteral("/2026-10月/出口"),
                           m_own + QStringLiteral("/2026-10月/出口/sentinel.txt"),
                           QStringLiteral("2026-10月/出口") } },
            { "link_inside", { m_own + QStringLiteral("/2026-10月/rec"),
                               m_own + QStringLiteral("/2026-10月/rec/链接.txt"),
                               QStringLiteral("2026-10月/rec") } },
            { "other_root", { m_other + QStringLiteral("/2026-10月/别人"),
                              m_other + QStringLiteral("/2026-10月/别人/sentinel.txt"),
                              QStringLiteral("2026-10月/别人") } },
        };
        const Way& way = ways.at(attack);
        // The folder has to be truly empty, or the call would decline for that reason and prove
        // nothing. For "link_inside" the link itself is given instead.
        const QString empty_dir = attack == QLatin1String("other_root") ? m_other + QStringLiteral("/2026-10月/空")
            : attack == QLatin1String("link_inside")                  ? m_own + QStringLiteral("/2026-10月/rec/出口")
                                                                      : way.dir + QStringLiteral("/empty");

        // A record whose fields name the same folder as the one outside, pointing at the way out.
        const qint64 rid = add_record(fields("2026-10-31", "李"), way.planted);
        update_row(rid, "attachment", dump_attachments({ { "img", way.planted + QStringLiteral("/sentinel.txt") } }));

        // Taken after all the planting, so that any difference found later was made by the
        // operation.
        const auto before_outside = tree(outside);
        const auto before_drive = tree(drive);
        const auto before_other = tree(m_other);

        // Loaded from the ledger, so the cache carries the planted value just as a running
        // program's would.
        DirNames dirs = dirs_of_ledger();
        try {
            if (op == QLatin1String("remove_dir")) {
                remove_dir(m_own, way.dir);
            } else if (op == QLatin1String("drop_dir_if_empty")) {
                drop_dir_if_empty(m_own, empty_dir);
                // A second try on the way out itself, which holds files in most cases and must not
                // be emptied or unlinked from the outside.
                drop_dir_if_empty(m_own, way.dir);
            } else if (op == QLatin1String("remove_entry_file")) {
                remove_entry_file(m_own, way.file);
            } else if (op == QLatin1String("rename_entry_file")) {
                rename_entry_file(m_own, way.file, QStringLiteral("改名"));
            } else if (op == QLatin1String("import_files")) {
                import_files(m_own, way.dir, { source });
            } else if (op == QLatin1String("write_note_file")) {
                write_note_file(m_own, way.dir, QStringLiteral("备注"));
            } else if (op == QLatin1String("record_dir")) {
                record_dir(rid, dirs);
            } else if (op == QLatin1String("rename_record_dir")) {
                // Without a changed field no rename would be due, and the operation would end
                // before it met the planted path.
                update_row(rid, "record_date", Value("2026-11-1"));
                rename_record_dir(rid, dirs);
            } else if (op == QLatin1String("delete_record_with_dirs")) {
                delete_record_with_dirs(rid, dirs);
            } else if (op == QLatin1String("migrate_attach_dirs")) {
                // Makes the stored folder's name outdated, so that the migration has a reason to
                // move it.
                update_row(rid, "customer", Value("王"));
                migrate_attach_dirs();
            } else {
                // An operation added to the table without a branch here fails, and does not pass
                // by doing nothing.
                QFAIL("unknown operation");
            }
        } catch (const FileError&) {
            // A refusal is fine; only a change outside would not be.
        }

        QCOMPARE(tree(outside), before_outside);
        QCOMPARE(tree(drive), before_drive);
        QCOMPARE(tree(m_other), before_other);
        // Changes within the own root are allowed and not compared; only the root itself has to be
        // there still.
        QVERIFY(QFileInfo(m_own).isDir());
    }
};

// The class is declared in this source file, so the moc output has to be included after it. The
// main function needs no display and runs the private slots as tests, with init() and cleanup()
// around each.
QTEST_GUILESS_MAIN(TestFiles)
#include "test_files.moc"
