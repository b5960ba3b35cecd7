// Writes that fail because the disk is full or read-only: the store's error
// names the cause in Chinese, and nothing is half done.

#include "storage/store.h"

#include "support_ledger.h"
#include "support_small_disk.h"

#include <QtTest>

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
        set_calc_hooks({}, {}, {});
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
};

QTEST_GUILESS_MAIN(TestWriteFailures)
#include "test_write_failures.moc"
