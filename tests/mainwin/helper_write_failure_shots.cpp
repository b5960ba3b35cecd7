// Renders the warnings of writes that fail on a full or read-only disk into
// the folder named on the command line, with the texts the real store gives
// on a small disk of its own (skipped where no disk can be mounted).

#include "mainwin/messages.h"
#include "storage/info_sync.h"
#include "storage/store.h"

#include "support_table.h"
#include "../storage/support_small_disk.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>

#include <cstdio>

using namespace test_support;

namespace {

// The box is shown without exec(), so control comes back here and grab() can render it. The result
// of the save goes only into the printed line, so a picture that can't be written does not change
// the exit code.
void save_box(const QString& text, const QString& dir, const char* name)
{
    QMessageBox* box = mainwin::make_warn_box(nullptr, QStringLiteral("操作没成功"), text);
    box->show();
    // Lets the show and layout events run before the picture is taken.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const QString path = QDir(dir).filePath(QString::fromLatin1(name));
    std::printf("%s %s\n", box->grab().save(path) ? "wrote" : "FAILED", qPrintable(path));
    delete box;
}

// Catches only StoreError; a write that goes through gives the marker text below, which then
// stands in the picture where the warning should be.
QString failure_of(storage::LocalStore& store, qint64 id, const QString& text)
{
    try {
        store.update_row(id, QStringLiteral("remark"), storage::Value(text));
    } catch (const storage::StoreError& e) {
        return e.text();
    }
    return QStringLiteral("<no failure>");
}

} // namespace

int main(int argc, char** argv)
{
    // Has to happen before the QApplication is built, which picks the platform plugin. A value set
    // by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    SmallDisk disk;
    if (!disk.ok()) {
        std::printf("no small disk can be mounted here\n");
        return 0;
    }
    storage::override_app_dir(disk.path());
    storage::set_ledger(QString::fromUtf8(storage::LEDGER_DEFAULT));
    storage::init_db();
    storage::set_account(QStringLiteral("测试"));
    storage::LocalStore store;
    // Inserted while the disk still has room, so the later failures come from the update alone.
    const qint64 id = store.insert_row(fields({ { "customer", "张三" } }), storage::fetch_sheets().front().id).id;

    disk.fill();
    save_box(failure_of(store, id, QStringLiteral("满")), out, "write_failure_full.png");
    // Room is given back first, so the next failure is about the read-only disk and not the full
    // one.
    disk.free_space();
    disk.set_read_only(true);
    save_box(failure_of(store, id, QStringLiteral("只读")), out, "write_failure_read_only.png");
    disk.set_read_only(false);

    SmallDisk folders(512, storage::root());
    folders.set_read_only(true);
    QString told;
    storage::set_snapshot_failure_hook([&](const QString& text) { told = text; });
    // Called without failure_of: the row itself is expected to be written, and only the snapshot's
    // failure reaches the hook.
    store.update_row(id, QStringLiteral("remark"), storage::Value(QStringLiteral("快照写不进")));
    // The hook holds a reference to the local `told`, so it is taken out before that goes.
    storage::set_snapshot_failure_hook({});
    save_box(told, out, "write_failure_snapshot.png");
    return 0;
}
