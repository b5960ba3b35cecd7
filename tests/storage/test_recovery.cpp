// What the next start finds after a master's process was killed at the worst
// moment: the storage work runs in a helper process that the test kills with
// SIGKILL while SQLite's locks hold it between its disk and its ledger writes.

#include "storage/attach_dirs.h"
#include "storage/columns.h"
#include "storage/folder_walk.h"
#include "storage/info_file.h"
#include "storage/info_io.h"
#include "storage/ledger_file.h"
#include "storage/records.h"
#include "storage/schema.h"
#include "storage/sheets.h"
#include "storage/store.h"

#include "support_kill_vfs.h"
#include "support_ledger.h"
#include "support_locks.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>

using namespace storage;
using namespace test_support;

namespace {

bool wait_until(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QTest::qSleep(5);
    }
    return true;
}

// Whether another connection holds the ledger's write lock now.
bool writer_inside()
{
    SQLite::Database probe(db_file().toStdString(), SQLite::OPEN_READWRITE, 0);
    try {
        probe.exec("BEGIN IMMEDIATE");
    } catch (const SQLite::Exception&) {
        return true;
    }
    probe.exec("ROLLBACK");
    return false;
}

QStringList record_folders(const QString& own)
{
    QStringList out;
    for (const QString& month : QDir(own).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        for (const QString& name : QDir(own + u'/' + month).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            out << month + u'/' + name;
    return out;
}

// The folders in the own root and its month folders whose names start with a dot.
QStringList hidden_folders(const QString& own)
{
    QStringList out;
    const auto dirs = QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot;
    for (const QString& top : QDir(own).entryList(dirs, QDir::Name)) {
        if (top.startsWith(u'.'))
            out << top;
        for (const QString& name : QDir(own + u'/' + top).entryList(dirs, QDir::Name))
            if (name.startsWith(u'.'))
                out << top + u'/' + name;
    }
    return out;
}

int snapshot_count(const QString& own)
{
    int n = 0;
    QDirIterator it(own, { QString::fromUtf8(INFO_FILE) }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

} // namespace

class TestRecovery : public QObject {
    Q_OBJECT

    std::unique_ptr<Ledger> m_ledger;
    std::unique_ptr<QProcess> m_helper;

    void start_helper(const QStringList& args)
    {
        m_helper = std::make_unique<QProcess>();
        m_helper->setProcessChannelMode(QProcess::SeparateChannels);
        const QString program = QDir(qEnvironmentVariable("TOVALEN_TEST_BIN")).filePath(QStringLiteral("storage_helper_kill"));
        m_helper->start(program, QStringList { m_ledger->dir.path(), QStringLiteral("测试") } + args);
        QVERIFY2(m_helper->waitForStarted(10000), qPrintable(program));
    }

    QByteArray read_line()
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_helper->canReadLine() && clock.elapsed() < 20000)
            m_helper->waitForReadyRead(100);
        return m_helper->readLine().trimmed();
    }

    QString helper_output()
    {
        return QString::fromUtf8(m_helper->readAllStandardOutput() + m_helper->readAllStandardError());
    }

    void kill_helper()
    {
        m_helper->kill(); // SIGKILL: nothing of the helper runs any more
        QVERIFY(m_helper->waitForFinished(10000));
        QCOMPARE(m_helper->exitStatus(), QProcess::CrashExit);
    }

private slots:
    void init() { m_ledger = std::make_unique<Ledger>(); }
    void cleanup()
    {
        if (m_helper && m_helper->state() != QProcess::NotRunning) {
            m_helper->kill();
            m_helper->waitForFinished(10000);
        }
        m_helper.reset();
        m_ledger.reset();
    }

    void folder_move_cut_by_a_kill_is_adopted_at_the_next_start()
    {
        LocalStore store;
        DirNames dirs;
        const qint64 rid = store.insert_row(fields({ { "record_date", "2026-10-31" }, { "customer", "李" } }),
                                            m_ledger->first_sheet(), &dirs).id;
        const QString old_rel = dirs.at(rid);
        const QString own = m_ledger->own();
        write_bytes(own + u'/' + old_rel + QStringLiteral("/保单.pdf"), "policy");
        AttachmentList entries = parse_attachments(fetch_row(rid)->at(field_pos(column_index(std::string_view("attachment")))));
        entries.push_back({ KIND_FILE, old_rel + QStringLiteral("/保单.pdf") });
        store.update_row(rid, QStringLiteral("attachment"), dump_attachments(entries), &dirs);

        start_helper({ QStringLiteral("move"), QString::number(rid), QStringLiteral("customer"), QStringLiteral("王") });
        QCOMPARE(read_line(), QByteArray("edited"));
        WriteLock lock(db_file());
        m_helper->write("go\n");
        QVERIFY(m_helper->waitForBytesWritten(10000));
        const QString new_rel = QStringLiteral("2026-10月/2026-10-31-王");
        // The folder has moved on disk; the ledger write that follows waits for the lock.
        QVERIFY2(wait_until([&] { return QFileInfo(own + u'/' + new_rel).isDir() && !QFileInfo::exists(own + u'/' + old_rel); }),
                 qPrintable(helper_output()));
        kill_helper();
        lock.release();
        QCOMPARE(fetch_attach_dirs().at(rid), old_rel);

        // The next start.
        migrate_attach_dirs();
        sync_all_info();
        QCOMPARE(fetch_attach_dirs().at(rid), new_rel);
        QCOMPARE(record_folders(own), QStringList { new_rel });
        QCOMPARE(read_bytes(own + u'/' + new_rel + QStringLiteral("/保单.pdf")), QByteArray("policy"));
        const AttachmentList now = parse_attachments(fetch_row(rid)->at(field_pos(column_index(std::string_view("attachment")))));
        QCOMPARE(now, (AttachmentList { { KIND_FILE, new_rel + QStringLiteral("/记录信息.txt") },
                                        { KIND_FILE, new_rel + QStringLiteral("/保单.pdf") } }));
    }

    // A delete that a kill cuts short keeps the record with its files or
    // takes both: killed while the row's delete waits for the ledger, and in
    // the state a kill just after the row's commit leaves.
    void delete_cut_by_a_kill_keeps_the_record_and_its_files_together_data()
    {
        QTest::addColumn<bool>("row_gone");
        QTest::newRow("before the row goes") << false;
        QTest::newRow("after the row went") << true;
    }
    void delete_cut_by_a_kill_keeps_the_record_and_its_files_together()
    {
        QFETCH(bool, row_gone);
        LocalStore store;
        DirNames dirs;
        const qint64 sheet = m_ledger->first_sheet();
        store.insert_row(fields({ { "customer", "留下" }, { "channel_settle", 300.0 } }), sheet, &dirs);
        const qint64 gone = store.insert_row(fields({ { "customer", "删掉" }, { "channel_settle", 42.0 } }), sheet, &dirs).id;
        const QString own = m_ledger->own();
        const QString gone_rel = dirs.at(gone);
        const QString gone_dir = own + u'/' + gone_rel;
        write_bytes(gone_dir + QStringLiteral("/保单.pdf"), "policy");
        QVERIFY(QFileInfo::exists(gone_dir + QStringLiteral("/记录信息.txt")));

        {
            WriteLock lock(db_file());
            start_helper({ QStringLiteral("delete"), QString::number(gone) });
            // The folder has left its name; the row's delete waits for the lock.
            QVERIFY2(wait_until([&] { return !QFileInfo::exists(gone_dir) && hidden_folders(own).size() == 1; }),
                     qPrintable(helper_output()));
            kill_helper();
        }
        QVERIFY(fetch_row(gone));
        if (row_gone)
            delete_row(gone);

        // The next start, as the program takes it.
        FolderWalk walk(root());
        QCOMPARE(finish_interrupted_deletes(walk), 1);
        QCOMPARE(hidden_folders(own), QStringList());
        QStringList strays;
        remove_left_temps(&strays);
        migrate_attach_dirs();
        sync_all_info();
        set_aside_stray_snapshots(strays);
        if (row_gone) {
            QVERIFY(!QFileInfo::exists(gone_dir));
            const RestoreStats stats = restore_from_info();
            QCOMPARE(stats.records, 1);
            const auto rows = fetch_all();
            QCOMPARE(int(rows.size()), 1);
            QCOMPARE(rows[0][size_t(field_pos(column_index(std::string_view("customer"))))], Value(QStringLiteral("留下")));
        } else {
            QCOMPARE(fetch_attach_dirs().at(gone), gone_rel);
            QCOMPARE(read_bytes(gone_dir + QStringLiteral("/保单.pdf")), QByteArray("policy"));
            QVERIFY(QFileInfo::exists(gone_dir + QStringLiteral("/记录信息.txt")));
            QCOMPARE(int(fetch_all().size()), 2);
        }
        // A second start finds nothing left to settle.
        QCOMPARE(finish_interrupted_deletes(FolderWalk(root())), 0);
    }

    // A snapshot an older run left in a folder that no record stores (its
    // record deleted, the folder kept) goes at the next start; every folder a
    // record still has a claim on keeps its own.
    void start_sets_aside_snapshots_of_folders_no_record_stores()
    {
        LocalStore store;
        DirNames dirs;
        const qint64 sheet = m_ledger->first_sheet();
        const qint64 a = store.insert_row(fields({ { "record_date", "2026-3-1" }, { "customer", "甲" } }), sheet, &dirs).id;
        const qint64 b = store.insert_row(fields({ { "record_date", "2026-3-2" }, { "customer", "乙" } }), sheet, &dirs).id;
        const qint64 c = store.insert_row(fields({ { "customer", "丙" } }), sheet, &dirs).id;
        const QString own = m_ledger->own();
        const QString info = QStringLiteral("/记录信息.txt");
        const QString snapshot_text = QStringLiteral("客户-已删除的\r\n页面-页面1\r\n行数-9\r\n颜色-空\r\n");
        // Left by deletes of an older run: a plain folder, one nested in a record's.
        const QString stray = own + QStringLiteral("/2026-02月/2026-02-01-已删除的");
        const QString nested = own + u'/' + dirs.at(a) + QStringLiteral("/旧的");
        // Still claimed: the month folder holding a's and b's folders, and c's
        // folder of the oldest layout, named by its id.
        const QString holder = own + QStringLiteral("/2026-03月");
        QVERIFY(QDir(own).rename(dirs.at(c), QString::number(c)));
        storage::set_attach_dir(c, QString());
        for (const QString& dir : { stray, nested, holder })
            write_bytes(dir + info, snapshot_text.toUtf8());

        QStringList strays;
        QCOMPARE(remove_left_temps(&strays), 0);
        migrate_attach_dirs();
        sync_all_info();
        QCOMPARE(set_aside_stray_snapshots(strays), 2);
        for (const QString& dir : { stray, nested }) {
            QVERIFY2(!QFileInfo::exists(dir + info), qPrintable(dir));
            QCOMPARE(read_bytes(dir + QStringLiteral("/记录信息.已删除.txt")), snapshot_text.toUtf8());
        }
        QVERIFY(QFileInfo::exists(holder + info));
        for (const qint64 id : { a, b, c })
            QVERIFY(QFileInfo::exists(own + u'/' + fetch_attach_dirs().at(id) + info));
        QCOMPARE(restore_from_info().records, 3);
    }

    // The start-up's pass hands on only the listed folders no record stores
    // once it is done: one whose snapshot is in place, one it rewrites and one
    // it gives back to a record that had lost it all drop out.
    void pass_leaves_only_the_folders_no_record_stores()
    {
        LocalStore store;
        DirNames dirs;
        const qint64 sheet = m_ledger->first_sheet();
        const qint64 kept = store.insert_row(fields({ { "record_date", "2026-3-1" }, { "customer", "甲" } }), sheet, &dirs).id;
        const qint64 stale = store.insert_row(fields({ { "record_date", "2026-3-2" }, { "customer", "乙" } }), sheet, &dirs).id;
        const qint64 lost = store.insert_row(fields({ { "record_date", "2026-3-3" }, { "customer", "丙" } }), sheet, &dirs).id;
        sync_all_info();
        const QString own = m_ledger->own();
        const QString info = QStringLiteral("/记录信息.txt");
        QVERIFY(QFile::remove(own + u'/' + dirs.at(stale) + info));
        storage::set_attach_dir(lost, QString());
        const QString stray = QStringLiteral("2026-02月/2026-02-01-已删除的");
        write_bytes(own + u'/' + stray + info, "客户-已删除的\r\n");

        QSet<QString> unstored = FolderWalk(own).record_folders();
        QVERIFY(unstored.contains(dirs.at(lost)));
        sync_all_info(&unstored);
        const DirNames after = fetch_attach_dirs();
        for (const qint64 id : { kept, stale, lost })
            QVERIFY2(!unstored.contains(after.at(id)), qPrintable(after.at(id)));
        QCOMPARE(unstored, QSet<QString>({ stray }));
    }

    // A ledger made anew (after a loss) says nothing about which snapshots
    // are stale: every one stays for the restore.
    void start_on_an_empty_ledger_keeps_every_snapshot()
    {
        const QString own = m_ledger->own();
        const QString dir = own + QStringLiteral("/2026-02月/2026-02-01-张三");
        write_bytes(dir + QStringLiteral("/记录信息.txt"), "客户-张三\r\n页面-页面1\r\n行数-1\r\n颜色-空\r\n");
        QStringList strays;
        remove_left_temps(&strays);
        migrate_attach_dirs();
        sync_all_info();
        QCOMPARE(set_aside_stray_snapshots(strays), 0);
        QCOMPARE(restore_from_info().records, 1);
    }

    void snapshot_refresh_cut_by_a_kill_keeps_the_folders_it_made()
    {
        const int records = 1500;
        {
            SQLite::Database db = get_conn();
            SQLite::Transaction tx(db);
            SQLite::Statement st(db, "INSERT INTO records (record_date, customer, sheet_id) VALUES (?, ?, ?)");
            for (int i = 0; i < records; ++i) {
                st.bind(1, QStringLiteral("2026-%1-1").arg(i % 12 + 1).toStdString());
                st.bind(2, QStringLiteral("客户%1").arg(i).toStdString());
                st.bind(3, int64_t(m_ledger->first_sheet()));
                st.exec();
                st.reset();
            }
            tx.commit();
        }
        const QString own = m_ledger->own();
        WriteLock lock(db_file());
        start_helper({ QStringLiteral("refresh") });
        // A batch of folders and snapshots is on disk; its ledger commit waits.
        QVERIFY(wait_until([&] { return snapshot_count(own) >= 1000; }));
        kill_helper();
        lock.release();
        QVERIFY(fetch_attach_dirs().empty());
        const QStringList made = record_folders(own);
        QVERIFY(made.size() >= 1000);

        // The next start finds the cut run's mark and sweeps what its
        // writers left half-written, as the program's start does.
        QVERIFY(mark_root_in_use());
        remove_left_temps();
        migrate_attach_dirs();
        sync_all_info();
        const DirNames dirs = fetch_attach_dirs();
        QCOMPARE(int(dirs.size()), records);
        QStringList stored;
        for (const auto& [id, rel] : dirs)
            stored << rel;
        stored.sort();
        // Every folder on disk is a record's: the ones made before the kill were taken over.
        QCOMPARE(record_folders(own), stored);
        QCOMPARE(snapshot_count(own), records);
    }

    void restore_cut_by_a_kill_leaves_the_ledger_as_it_was()
    {
        LocalStore store;
        DirNames dirs;
        for (const char* who : { "甲", "乙", "丙" })
            store.insert_row(fields({ { "customer", who } }), m_ledger->first_sheet(), &dirs);
        const qint64 other = store.create_sheet(QStringLiteral("第二页"));
        store.insert_row(fields({ { "customer", "丁" } }), other, &dirs);
        const auto rows = fetch_all();
        const auto sheets = fetch_sheets();

        ReadLock reader(db_file());
        start_helper({ QStringLiteral("restore") });
        // Cleared and filled, waiting to commit.
        const QString journal = db_file() + QStringLiteral("-journal");
        QVERIFY(wait_until([&] { return writer_inside() && QFileInfo(journal).size() > 0; }));
        QTest::qSleep(300);
        kill_helper();
        reader.release();

        QCOMPARE(fetch_all(), rows);
        QCOMPARE(fetch_sheets(), sheets);
    }

    // Killed at each write SQLite makes while the restore rebuilds the ledger:
    // the next start finds the records and their calculator states either
    // all as they were or all restored, and the states with the records
    // whose snapshots carried them, never with another record of the same id.
    void restore_killed_at_each_write_keeps_states_with_their_records()
    {
        // customer -> its states, (line, side, text) each.
        using Picture = std::map<QString, std::set<std::tuple<int, QString, QString>>>;
        const auto picture = [] {
            Picture out;
            for (const CalcStateRow& state : all_states())
                out[fetch_row(state.record_id)->at(size_t(field_pos(COL_CUSTOMER))).to_text()].insert(
                    { state.line, state.side, state.text });
            return out;
        };
        // Four records, the first without a snapshot: the restore gives the
        // others the ids 1 to 3, each its neighbour's id of before.
        const auto build = [&] {
            m_ledger = std::make_unique<Ledger>();
            echo_calc_hooks();
            LocalStore store;
            DirNames dirs;
            std::vector<qint64> ids;
            for (const char* who : { "甲", "乙", "丙", "丁" })
                ids.push_back(store.insert_row(fields({ { "customer", who } }), m_ledger->first_sheet(), &dirs).id);
            store.set_lines(ids[2], { line(QStringLiteral("渠道甲"), 1.0, 2.0), line(QStringLiteral("渠道乙"), 3.0, 4.0) }, &dirs);
            put_state(ids[0], 0, "customer", QStringLiteral("甲的"));
            put_state(ids[1], 0, "customer", QStringLiteral("乙的"));
            // The echoing hooks read a line's first state back as the customer's.
            put_state(ids[2], 0, "customer", QStringLiteral("丙一"));
            put_state(ids[2], 0, "company", QStringLiteral("丙一公司"));
            put_state(ids[2], 1, "customer", QStringLiteral("丙二"));
            put_state(ids[3], 0, "customer", QStringLiteral("丁的"));
            sync_all_info();
            QVERIFY(QFile::remove(snapshot_of(ids[0])));
        };
        const auto run = [&](long kill_at) {
            return kill_vfs::run_killed_at(QStringLiteral("storage_helper_kill"),
                                           { m_ledger->dir.path(), QStringLiteral("测试"), QStringLiteral("restore") }, kill_at);
        };

        build();
        const auto rows = fetch_all();
        const Picture before = picture();
        Picture after = before;
        after.erase(QStringLiteral("甲"));
        const long writes = run(0);
        QVERIFY2(writes > 0, "the helper's restore did not end");
        QCOMPARE(picture(), after);
        QCOMPARE(int(fetch_all().size()), 3);

        // Every write where there are few, else the first, the last and some between.
        std::set<long> points;
        for (long n = 1; n <= writes; n += std::max(1L, writes / 16))
            points.insert(n);
        for (long n = std::max(1L, writes - 3); n <= writes; ++n)
            points.insert(n);
        for (const long n : points) {
            build();
            QCOMPARE(run(n), -1L);
            init_db();
            const auto now = fetch_all();
            if (now == rows) {
                QVERIFY2(picture() == before, qPrintable(QStringLiteral("killed at write %1 of %2").arg(n).arg(writes)));
            } else {
                QCOMPARE(int(now.size()), 3);
                QVERIFY2(picture() == after, qPrintable(QStringLiteral("killed at write %1 of %2").arg(n).arg(writes)));
            }
        }
    }

    void temporary_files_a_kill_leaves_are_removed_at_start()
    {
        const QString own = m_ledger->own();
        // A record's folder made before the run that is killed, with a folder
        // of its own below it: that run writes only in the folder below.
        const QString older = own + QStringLiteral("/2026-09月/2026-09-01-王");
        QVERIFY(QDir().mkpath(older + QStringLiteral("/附件")));
        write_bytes(older + QStringLiteral("/记录信息.txt"), "x");
        QTest::qSleep(20);

        // Only a run that did not clear its mark gives the next start a reason
        // to sweep; the sweep of a start keeps the mark of the run it begins.
        const QString mark = own + QStringLiteral("/.tovalen-running");
        QVERIFY(!mark_root_in_use());
        clear_root_mark();
        QVERIFY(!QFileInfo::exists(mark));
        QVERIFY(!mark_root_in_use());

        // What the run that is killed leaves.
        const QString folder = own + QStringLiteral("/2026-10月/2026-10-31-李");
        const QStringList left {
            folder + QStringLiteral("/.tovalen-0123456789abcdef0123456789abcdef.part"),
            folder + QStringLiteral("/记录信息.txt.1a2b3c.tmp"),
            own + QStringLiteral("/17/sub/.tovalen-ffffffffffffffffffffffffffffffff.part"),
            older + QStringLiteral("/附件/.tovalen-00000000000000000000000000000000.part"),
        };
        const QStringList kept {
            folder + QStringLiteral("/记录信息.txt"),
            folder + QStringLiteral("/记录信息.txt.tmp"),
            folder + QStringLiteral("/照片.part"),
            folder + QStringLiteral("/.tovalen-xyz.part"),
            folder + QStringLiteral("/记录信息.txt.zz.tmp"),
            folder + QStringLiteral("/备份.tmp"),
        };
        for (const QString& path : left + kept)
            write_bytes(path, "x");
        // Nothing is removed through a link out of the root.
        QTemporaryDir outside;
        const QString foreign = outside.path() + QStringLiteral("/.tovalen-0123456789abcdef0123456789abcdef.part");
        write_bytes(foreign, "foreign");
        QVERIFY(QFile::link(outside.path(), own + QStringLiteral("/出口")));

        QVERIFY(mark_root_in_use());
        QCOMPARE(remove_left_temps(), 4);
        QVERIFY(QFileInfo::exists(mark));
        for (const QString& path : left)
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        for (const QString& path : kept)
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        QVERIFY(QFileInfo::exists(foreign));
    }
};

QTEST_GUILESS_MAIN(TestRecovery)
#include "test_recovery.moc"
