// Writes that fail because the disk is full or read-only: the store's error
// names the cause in Chinese, and nothing is half done.

#include "storage/info_sync.h"
#include "storage/run_log.h"
#include "storage/store.h"

#include "support_ledger.h"
#include "support_small_disk.h"

#include <QRegularExpression>
#include <QtTest>

#include <cerrno>
#include <cstring>

using namespace storage;
using namespace test_support;

namespace {

// A program folder with its ledger and one record on a small disk of its own.
struct DiskLedger {
    SmallDisk disk;
    qint64 record = 0;
    DirNames dirs;
    LocalStore store;

    DiskLedger()
    {
        if (!disk.ok())
            return;
        override_app_dir(disk.path());
        set_ledger(QString::fromUtf8(LEDGER_DEFAULT));
        init_db();
        set_account(QStringLiteral("测试"));
        set_calc_hooks({}, {});
        record = store.insert_row(fields({ { "customer", "张三" }, { "remark", "旧" } }), fetch_sheets().front().id, &dirs).id;
    }
    QString snapshot() const { return snapshot_of(record); }
    Value remark() const { return fetch_row(record)->at(size_t(field_pos(COL_REMARK))); }
};

QString failure_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const StoreError& e) {
        return e.text();
    }
    return QStringLiteral("<no failure>");
}

} // namespace

class TestWriteFailures : public QObject {
    Q_OBJECT

private slots:
    void full_disk_names_the_cause_and_changes_nothing()
    {
        DiskLedger t;
        if (!t.disk.ok())
            QSKIP("no small disk can be mounted here");
        const QByteArray before = read_bytes(t.snapshot());
        t.disk.fill();
        const QString text = failure_of([&] { t.store.update_row(t.record, "remark", Value("新"), &t.dirs); });
        QVERIFY2(text.contains(QStringLiteral("磁盘满了")), qPrintable(text));
        QCOMPARE(t.remark(), Value("旧"));
        QCOMPARE(read_bytes(t.snapshot()), before);
        t.disk.free_space();
        t.store.update_row(t.record, "remark", Value("新"), &t.dirs);
        QCOMPARE(t.remark(), Value("新"));
        QVERIFY(read_bytes(t.snapshot()).contains("备注-新"));
    }

    void read_only_disk_names_the_cause_and_changes_nothing()
    {
        DiskLedger t;
        if (!t.disk.ok())
            QSKIP("no small disk can be mounted here");
        const QByteArray before = read_bytes(t.snapshot());
        QVERIFY(t.disk.set_read_only(true));
        const QString text = failure_of([&] { t.store.update_row(t.record, "remark", Value("新"), &t.dirs); });
        QVERIFY2(text.contains(QStringLiteral("只读")), qPrintable(text));
        QCOMPARE(t.remark(), Value("旧"));
        QCOMPARE(read_bytes(t.snapshot()), before);
        QVERIFY(t.disk.set_read_only(false));
    }

    // A cause that is neither a full nor a read-only disk: the box still says
    // it in Chinese, and the system's own words go to the run log only.
    void other_snapshot_failures_are_told_in_chinese()
    {
        Ledger ledger;
        LocalStore store;
        DirNames dirs;
        const qint64 rid = store.insert_row(fields({ { "customer", "张三" } }), ledger.first_sheet(), &dirs).id;
        const QString snapshot = snapshot_of(rid);
        QVERIFY(QFile::remove(snapshot));
        write_bytes(snapshot + QStringLiteral("/占位.txt"), "x"); // a folder where the snapshot goes
        QString told;
        set_snapshot_failure_hook([&](const QString& text) { told = text; });
        store.update_row(rid, "remark", Value("新"), &dirs);
        set_snapshot_failure_hook({});

        QVERIFY2(told.startsWith(QStringLiteral("这条记录已存进账本")), qPrintable(told));
        static const QRegularExpression latin(QStringLiteral("[A-Za-z]{2,}"));
        QString words = told;
        words.remove(QString::fromUtf8(INFO_FILE)).remove(QString::fromUtf8(RUN_LOG));
        QVERIFY2(!latin.match(words).hasMatch(), qPrintable(told));
        const QString log = QString::fromUtf8(read_bytes(app_file(QString::fromUtf8(RUN_LOG))));
        QVERIFY2(log.contains(snapshot), qPrintable(log));
        QVERIFY2(log.contains(QString::fromLocal8Bit(std::strerror(EISDIR))), qPrintable(log));
    }

    // A pass hands its files to writers of its own, and gives new folders out
    // for them to make: a snapshot or folder that cannot be put in place is
    // told, and its record stores neither the folder nor the snapshot's entry;
    // the others are written and listed.
    void a_pass_lists_only_the_snapshots_it_wrote_data()
    {
        QTest::addColumn<bool>("new_folders");
        QTest::newRow("a folder where the snapshot goes") << false;
        QTest::newRow("a file where the month folder goes") << true;
    }
    void a_pass_lists_only_the_snapshots_it_wrote()
    {
        QFETCH(bool, new_folders);
        Ledger ledger;
        LocalStore store;
        DirNames dirs;
        std::vector<qint64> rids;
        for (int i = 0; i < 40; ++i)
            rids.push_back(store.insert_row(fields({ { "customer", Value(QStringLiteral("客户%1").arg(i)) },
                                                     { "record_date", Value(i == 17 ? "2025-03-04" : "2026-05-06") } }),
                                            ledger.first_sheet(), &dirs).id);
        const qint64 broken = rids[17];
        // Nothing listed and every text stale: the pass writes them all again.
        get_conn().exec("UPDATE records SET attachment = NULL, remark = '新'");
        if (new_folders) {
            // As a ledger from before record folders: none stored, none on the disk.
            get_conn().exec("UPDATE records SET attach_dir = NULL");
            QVERIFY(QDir(root()).removeRecursively() && QDir().mkpath(root()));
            write_bytes(root() + QStringLiteral("/2025-03月"), "x");
        } else {
            QVERIFY(QFile::remove(snapshot_of(broken)));
            write_bytes(snapshot_of(broken) + QStringLiteral("/占位.txt"), "x");
        }
        QString told;
        set_snapshot_failure_hook([&](const QString& text) { told = text; });
        sync_all_info();
        set_snapshot_failure_hook({});

        QVERIFY2(told.startsWith(QStringLiteral("这条记录已存进账本")), qPrintable(told));
        const DirNames stored = fetch_attach_dirs();
        for (const qint64 rid : rids) {
            const Value attachment = fetch_row(rid)->at(size_t(field_pos(COL_ATTACHMENT)));
            if (rid == broken) {
                QVERIFY(attachment.is_null());
                QCOMPARE(stored.count(rid) && !stored.at(rid).isEmpty(), !new_folders);
                continue;
            }
            QVERIFY(stored.at(rid).startsWith(QStringLiteral("2026-05月/")));
            QVERIFY(attachment.to_text().contains(QString::fromUtf8(INFO_FILE)));
            QVERIFY(read_bytes(snapshot_of(rid)).contains("备注-新"));
        }
    }
};

QTEST_GUILESS_MAIN(TestWriteFailures)
#include "test_write_failures.moc"
