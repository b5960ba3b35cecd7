/*
 * Drives a MainWindow through the signals of its sheet bar and checks what adding, renaming,
 * removing and moving sheets leaves behind in the store, in the tabs and as the current sheet. A
 * test sets up a Folder and its sheets through storage, then builds the window, sends the signal
 * and reads the result back from storage, so that stored state decides and not what the window
 * remembers. A BoxCatcher has to exist before the signal that opens a box, because it records and
 * answers it.
 */
#include "support_main.h"

#include "mainwin/settings.h"
#include "mainwin/sheet_bar.h"

#include <QFile>
#include <QPushButton>
#include <QTabBar>

using namespace test_support;
using mainwin::MainWindow;

namespace {

QStringList sheet_names()
{
    QStringList names;
    for (const auto& s : storage::fetch_sheets())
        names << s.name;
    return names;
}

void name_first_sheet(const QString& name)
{
    storage::rename_sheet(first_sheet(), name);
}

// As a double-click on the tab asks for it: the window's rename box, typed into and saved.
void rename_through_window(MainWindow& w, qint64 id, const QString& text)
{
    // The box must open without blocking: the lookup, typing and click below only run once this
    // emit has returned. The window must also own the box, or findChild would not reach it.
    emit Parts(w).sheet_bar->sheet_rename(id);
    auto* dlg = w.findChild<mainwin::TextDialog*>();
    QVERIFY(dlg);
    QVERIFY(dlg->isVisible());
    QCOMPARE(dlg->windowTitle(), QStringLiteral("重命名页面"));
    dlg->set_text(text);
    QPushButton* save = nullptr;
    for (QPushButton* b : dlg->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("保存"))
            save = b;
    QVERIFY(save);
    QTest::mouseClick(save, Qt::LeftButton);
    // Holds for a refused name too: rename() comes through here with names that end in a warning,
    // and the box is closed then as well.
    QVERIFY(!dlg->isVisible());
}

} // namespace

class TestSheetOps : public QObject {
    Q_OBJECT

private slots:
    void added_sheet_takes_next_free_number_and_leftmost_place();
    void rename_data();
    void rename();
    void rename_rewrites_snapshots_on_master();
    void remove_refused_with_records_counted_fresh();
    void remove_refused_for_the_last_sheet();
    void removing_third_of_five_lands_on_former_fourth();
    void tab_move_reorders_the_ledger();
    void sheet_actions_need_their_permission();
};

void TestSheetOps::added_sheet_takes_next_free_number_and_leftmost_place()
{
    Folder folder;
    name_first_sheet(QStringLiteral("页面1"));
    // Numbers 1 and 3 are taken and 2 is free; the new sheet still becomes 页面4, one past the
    // highest, and not 页面2.
    storage::create_sheet(QStringLiteral("页面3"));
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    const Parts p(w);
    emit p.sheet_bar->sheet_add();
    QCOMPARE(sheet_names(), (QStringList { "页面4", "页面3", "页面1" }));
    // first_sheet() is asked again here and now means the new sheet, so this checks that adding
    // also switches to it.
    QCOMPARE(p.sheet(), std::optional(first_sheet()));
    QCOMPARE(p.sheet_bar->tab_bar()->currentIndex(), 0);
    QCOMPARE(p.sheet_bar->tab_bar()->tabText(0), QStringLiteral("页面4"));
}

void TestSheetOps::rename_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored"); // the first sheet's name afterwards
    QTest::addColumn<QString>("warning");
    const QString thirty = QStringLiteral("一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十");
    QTest::newRow("plain") << "续保" << "续保" << "";
    QTest::newRow("empty") << "" << "本页" << "页面名称不能空的";
    QTest::newRow("only blanks") << "  \n \t" << "本页" << "页面名称不能空的";
    QTest::newRow("blank lines before the name") << "  \n第二行" << "第二行" << "";
    // Cut to the first 24 characters without a warning: 一 to 十 twice, then 一二三四.
    QTest::newRow("30 characters") << thirty << thirty.left(24) << "";
    QTest::newRow("several lines") << "  甲  \n乙\n丙" << "甲" << "";
    QTest::newRow("another sheet's name") << "别页" << "本页" << "已经有叫「别页」的页面了，换一个名字";
    // The check for a taken name leaves out the sheet being renamed, so saving it unchanged is no
    // clash.
    QTest::newRow("own name") << "本页" << "本页" << "";
}

void TestSheetOps::rename()
{
    QFETCH(QString, typed);
    QFETCH(QString, warning);
    Folder folder;
    storage::create_sheet(QStringLiteral("别页"));
    // create_sheet put 别页 in front, so the pair is swapped: the sheet the Folder began with comes
    // first again and is the one named 本页 next.
    storage::reorder_sheets({ storage::fetch_sheets().back().id, storage::fetch_sheets().front().id });
    name_first_sheet(QStringLiteral("本页"));
    const qint64 id = first_sheet();
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    BoxCatcher boxes;
    rename_through_window(w, id, typed);
    QTEST(storage::fetch_sheets().front().name, "stored");
    QCOMPARE(storage::fetch_sheets().front().id, id);
    QCOMPARE(boxes.boxes.isEmpty(), warning.isEmpty());
    if (!warning.isEmpty()) {
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("提示"));
        QCOMPARE(boxes.boxes[0].text, warning);
    }
    QTEST(Parts(w).sheet_bar->tab_bar()->tabText(0), "stored");
}

void TestSheetOps::rename_rewrites_snapshots_on_master()
{
    Folder folder;
    const qint64 sheet = first_sheet();
    const qint64 rid = add_record(sheet, { { "customer", "张三" }, { "record_date", "2026-1-1" } });
    // Writes the info files under the old sheet name, so that there is one for the rename to
    // rewrite.
    storage::sync_all_info();
    const auto dirs = storage::fetch_attach_dirs();
    QVERIFY(dirs.count(rid));
    const QString info = QDir(storage::locate(dirs.at(rid))).filePath(QString::fromUtf8(storage::INFO_FILE));
    QVERIFY(QFile::exists(info));
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    rename_through_window(w, sheet, QStringLiteral("新名字"));
    QFile f(info);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    QVERIFY2(text.contains(QStringLiteral("页面-新名字")), qPrintable(text));
}

void TestSheetOps::remove_refused_with_records_counted_fresh()
{
    Folder folder;
    const qint64 home = first_sheet();
    const qint64 other = storage::create_sheet(QStringLiteral("别页"));
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    const Parts p(w);
    p.switch_sheet(home);
    // Records arrive after the window last fetched the list (another login).
    add_records(other, 2);
    BoxCatcher boxes(QStringLiteral("确定删除"));
    emit p.sheet_bar->sheet_remove(other);
    // The catcher would have pressed 确定删除 had a confirmation come up; a single box shows that the
    // refusal came without one.
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("「别页」上还有 2 条记录，先把这一页删空才能删页面"));
    QCOMPARE(storage::fetch_sheets().size(), size_t(2));

    // The current sheet, too, is counted by the store.
    add_records(home, 1);
    emit p.sheet_bar->sheet_remove(home);
    QCOMPARE(boxes.boxes.size(), 2);
    QVERIFY(boxes.boxes[1].text.contains(QStringLiteral("上还有 1 条记录")));
    QCOMPARE(storage::fetch_sheets().size(), size_t(2));
}

void TestSheetOps::remove_refused_for_the_last_sheet()
{
    Folder folder;
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    BoxCatcher boxes(QStringLiteral("确定删除"));
    // A Folder starts with one sheet, so this is the last; the refusal takes the place of the
    // confirmation.
    emit Parts(w).sheet_bar->sheet_remove(first_sheet());
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("提示") });
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("至少要留一个页面，最后一个页面删不了"));
    QCOMPARE(storage::fetch_sheets().size(), size_t(1));
}

void TestSheetOps::removing_third_of_five_lands_on_former_fourth()
{
    Folder folder;
    name_first_sheet(QStringLiteral("五"));
    for (const char* n : { "四", "三", "二", "一" })
        storage::create_sheet(QString::fromUtf8(n));
    QCOMPARE(sheet_names(), (QStringList { "一", "二", "三", "四", "五" }));
    // Taken before the removal, so the ids keep their old places: list[3] is 四 whatever is deleted
    // later.
    const auto list = storage::fetch_sheets();
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    const Parts p(w);
    p.switch_sheet(list[2].id);
    {
        BoxCatcher cancel; // cancelling changes nothing
        emit p.sheet_bar->sheet_remove(list[2].id);
        QCOMPARE(cancel.titles(), QStringList { QStringLiteral("确认删除") });
        QCOMPARE(cancel.boxes[0].text, QStringLiteral("确定删除页面「三」吗？"));
    }
    QCOMPARE(storage::fetch_sheets().size(), size_t(5));
    BoxCatcher boxes(QStringLiteral("确定删除"));
    emit p.sheet_bar->sheet_remove(list[2].id);
    QCOMPARE(sheet_names(), (QStringList { "一", "二", "四", "五" }));
    QCOMPARE(p.sheet(), std::optional(list[3].id));
    // 三 leaves index 2 and 四 slides there from 3, so the index of the current tab stays while its
    // sheet changes.
    QCOMPARE(p.sheet_bar->tab_bar()->currentIndex(), 2);

    // The last tab removed: the new last one.
    p.switch_sheet(list[4].id);
    // The confirming catcher is still alive and answers this removal too. 五 was at index 3 with
    // nothing to its right, so 四 at index 2 takes over.
    emit p.sheet_bar->sheet_remove(list[4].id);
    QCOMPARE(p.sheet(), std::optional(list[3].id));
    QCOMPARE(p.sheet_bar->id_at(p.sheet_bar->tab_bar()->currentIndex()), std::optional(list[3].id));
}

void TestSheetOps::tab_move_reorders_the_ledger()
{
    Folder folder;
    name_first_sheet(QStringLiteral("丙"));
    storage::create_sheet(QStringLiteral("乙"));
    storage::create_sheet(QStringLiteral("甲"));
    MainWindow w(std::make_shared<storage::LocalStore>(), master_session());
    // Takes 甲 from index 0 to 2, giving 乙, 丙, 甲; the store and the window's own sheet list must
    // both follow.
    Parts(w).sheet_bar->tab_bar()->moveTab(0, 2);
    QCOMPARE(sheet_names(), (QStringList { "乙", "丙", "甲" }));
    QCOMPARE(w.context().sheets().front().name, QStringLiteral("乙"));
}

void TestSheetOps::sheet_actions_need_their_permission()
{
    Folder folder;
    storage::create_sheet(QStringLiteral("别页"));
    auto store = std::make_shared<StoreDouble>(true);
    MainWindow w(store, sub_session({ storage::P_MOVE_ROW, storage::P_DEL_ROW }));
    const Parts p(w);
    BoxCatcher boxes(QStringLiteral("确定删除"));
    // Drops the calls made while the window was built, so that only those caused by the gestures
    // below are searched.
    store->calls.clear();
    const auto ids = p.sheet_bar->sheet_ids();
    // What the strip would send if it offered the gestures at all.
    emit p.sheet_bar->sheet_add();
    emit p.sheet_bar->sheet_rename(ids.back());
    emit p.sheet_bar->sheet_remove(ids.back());
    // moveTab works from code even on a bar whose tabs cannot be dragged, so the permission has to
    // hold in the handler as well as in isMovable().
    p.sheet_bar->tab_bar()->moveTab(0, 1);
    QVERIFY(!w.findChild<mainwin::TextDialog*>());
    QCOMPARE(store->calls.filter(QRegularExpression(QStringLiteral("create|rename|delete|reorder"))), QStringList());
    QCOMPARE(storage::fetch_sheets().size(), size_t(2));
    QVERIFY(!p.sheet_bar->tab_bar()->isMovable());
    QVERIFY(boxes.boxes.isEmpty());
}

QTEST_MAIN(TestSheetOps)
#include "test_sheet_ops.moc"
