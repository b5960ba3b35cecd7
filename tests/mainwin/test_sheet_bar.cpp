/*
 * Qt Test cases that drive a strip of sheet tabs and its page-list popup with synthetic mouse,
 * key, context-menu and drag events, then check the emitted signals, geometry, texts and saved
 * settings. Each case runs inside a fresh temporary application directory with a new host widget,
 * and the strip under test is a child of that widget. A case first writes the settings it needs,
 * then builds the strip, and attaches its signal spies last, so that the initial fill is not
 * counted. Shared helpers replay whole gestures: a double-click, a drag with its drop, or a
 * context menu that is read and closed while it is open.
 */
#include "mainwin/records_view.h"
#include "mainwin/settings.h"
#include "mainwin/sheet_bar.h"
#include "storage/auth.h"
#include "storage/paths.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace mainwin;
using storage::SheetRow;

// Data-driven cases carry these optionals in their table columns, and addColumn and QFETCH need
// the types registered as metatypes. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<storage::Session>)

namespace {

// Ids differ from tab positions, so a mix-up of the two shows up. Tabs 0 and 1 share a name and
// hence a natural width. The counts 0 and 7 give a tab that may be deleted and one that may not.
const std::vector<SheetRow> FOUR = {
    { 11, "页面", 0 },
    { 12, "页面", 3 },
    { 13, "车险", 0 },
    { 14, "非车", 7 },
};

// The payload goes in as raw bytes, so a case can pass malformed data too. Drag events hold just a
// pointer to the result, so the caller must keep it alive until they have been delivered.
std::unique_ptr<QMimeData> rows_mime(const QByteArray& payload)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(ROW_NUM_MIME), payload);
    return data;
}

// Gives a point at mid-height, dx pixels from the first pixel beyond the tab. For a tab at x 0
// with width 100, dx 0 gives x 100, -2 gives 98 (still inside) and 3 gives 103 (outside).
// QRect::right() would give 99, hence the sum.
QPoint edge_point(const SheetTabBar* tabs, int index, int dx = 0)
{
    const QRect r = tabs->tabRect(index);
    return { r.x() + r.width() + dx, r.center().y() };
}

// What the platform delivers for a double-click: press, release, double-click, release.
void double_click(QWidget* widget, const QPoint& pos)
{
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, pos);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, pos);
    QTest::mouseDClick(widget, Qt::LeftButton, Qt::NoModifier, pos);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, pos);
}

// Records for each of the three drag events whether it came back accepted.
struct DragResult {
    bool entered;
    bool over;
    bool dropped;
};

// Enters the tab bar with the data, moves to pos and drops there.
DragResult drag_to(SheetTabBar* tabs, const QPoint& pos, const QMimeData* data)
{
    // Entry happens over tab 0 whatever pos is, so `entered` tells about the payload, while `over`
    // and `dropped` also depend on the position.
    const QPoint entry = tabs->tabRect(0).center();
    QDragEnterEvent enter(entry, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    // Each event starts out unaccepted, so a true result can only come from a handler that
    // accepted it.
    enter.setAccepted(false);
    QApplication::sendEvent(tabs, &enter);
    QDragMoveEvent move(pos, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    move.setAccepted(false);
    QApplication::sendEvent(tabs, &move);
    // The drop is sent even when the move was refused, so the refusal of the drop itself gets
    // tested as well.
    QDropEvent drop(QPointF(pos), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    drop.setAccepted(false);
    QApplication::sendEvent(tabs, &drop);
    return { enter.isAccepted(), move.isAccepted(), drop.isAccepted() };
}

// One menu entry as the user sees it; `tip` is empty when the action has no tooltip of its own.
struct MenuItem {
    QString text;
    bool enabled;
    QString tip;
};

// A sub-account session holding exactly the given permissions, so a case can show that one right
// does not bring another with it.
storage::Session sub_with(const storage::PermSet& perms)
{
    return storage::Session(QStringLiteral("小王"), QString::fromLatin1(storage::ROLE_SUB), perms);
}

} // namespace

// Qt Test runs the private slots as test cases. A slot ending in _data fills the table for the
// slot of the same name, which then runs once per row. init and cleanup surround every such run,
// so rows share no settings or widgets.
class TestSheetBar : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rebuild_sends_no_switch_or_move();
    void rebuild_keeps_sheet_or_takes_first();
    void stored_width_used_only_when_whole_and_in_range_data();
    void stored_width_used_only_when_whole_and_in_range();
    void edge_drag_clamps_width_and_saves_on_release();
    void edge_drag_does_not_switch_or_move_tabs();
    void press_just_past_last_tab_grabs_its_edge_and_double_click_does_not_rename();
    void hover_over_edge_shows_resize_cursor();
    void double_click_renames_only_with_permission_data();
    void double_click_renames_only_with_permission();
    void menu_gates_follow_permissions_data();
    void menu_gates_follow_permissions();
    void menu_on_empty_space_offers_only_add();
    void menu_refuses_deleting_sheet_with_records();
    void menu_moves_tab_to_ends_through_tab_move();
    void tab_move_reorders_ids_and_keeps_widths();
    void current_count_updates_tooltip();
    void malformed_row_payload_refused_on_entry_data();
    void malformed_row_payload_refused_on_entry();
    void rows_dropped_beside_tabs_refused();
    void rows_dropped_on_current_tab_ignored();
    void rows_dropped_on_other_tab_go_to_its_sheet();
    void ampersand_shown_as_typed();
    void click_survives_rebuild_from_switch_handler();
    void popup_lists_hundred_sheets_with_thirty_rows_and_scroll_bar();
    void popup_with_few_sheets_shows_all_without_scroll_bar();
    void popup_placement_data();
    void popup_placement();
    void pointer_placement_data();
    void pointer_placement();
    void popup_pick_closes_then_reports_data();
    void popup_pick_closes_then_reports();
    void all_pages_pick_switches_sheet();

private:
    // Opens the strip's context menu at pos (strip coordinates), reads it and
    // chooses the item with the text `choose` (none: closes it).
    std::vector<MenuItem> run_menu(const QPoint& pos, const QString& choose = QString());
    // Call it once per test: run_menu looks the bar up with findChild, which returns a single
    // match. Without `keep`, no particular sheet is asked for as the current one.
    SheetBar* make_bar(const std::vector<SheetRow>& sheets = FOUR, std::optional<qint64> keep = std::nullopt);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QWidget> host;
};

void TestSheetBar::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // The directory is redirected before the settings are reset and before any widget exists, so
    // that a test starts without widths saved by an earlier one.
    storage::override_app_dir(dir->path());
    reset_settings();
    host = std::make_unique<QWidget>();
    host->resize(900, 40);
}

void TestSheetBar::cleanup()
{
    // Teardown runs in reverse: the widgets go first, then the settings, and last the directory,
    // because destroying QTemporaryDir deletes the folder from disk.
    host.reset();
    reset_settings();
    dir.reset();
}

SheetBar* TestSheetBar::make_bar(const std::vector<SheetRow>& sheets, std::optional<qint64> keep)
{
    // The host owns the bar, so tests use the raw pointer without deleting it; it stays valid
    // until cleanup resets the host.
    auto* bar = new SheetBar(host.get());
    // The host is given no layout here, so the bar needs its size set by hand.
    bar->resize(host->size());
    bar->set_sheets(sheets, keep);
    host->show();
    // A window that is not exposed only gives a warning; the test goes on and its own checks
    // decide.
    if (!QTest::qWaitForWindowExposed(host.get()))
        qWarning("window not exposed");
    return bar;
}

std::vector<MenuItem> TestSheetBar::run_menu(const QPoint& pos, const QString& choose)
{
    auto* bar = host->findChild<SheetBar*>();
    std::vector<MenuItem> items;
    bool seen = false;
    // The timer is queued before the event is sent, because the open menu runs its own event loop
    // inside sendEvent. The lambda fires in that loop, reads the entries and ends the menu, after
    // which sendEvent returns and `items` is filled.
    QTimer::singleShot(0, this, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // Without an open popup `seen` stays false, so the caller gets a warning and an empty
        // list.
        if (!menu)
            return;
        seen = true;
        QAction* pick = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator())
                continue;
            // QAction::toolTip() falls back to the action's text when no tooltip was set. A tip
            // equal to the text is therefore recorded as empty.
            items.push_back({ a->text(), a->isEnabled(), a->toolTip() == a->text() ? QString() : a->toolTip() });
            // A disabled entry is not chosen even when its text matches; the menu is then just
            // closed. Tests use this to show that a refused action sends no signal.
            if (!choose.isEmpty() && a->text() == choose && a->isEnabled())
                pick = a;
        }
        if (pick) {
            // Return triggers the highlighted entry, so the wanted one is made active first.
            menu->setActiveAction(pick);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            menu->close();
        }
    });
    // The event goes straight to the bar, not to the tab bar inside it. Callers with a point on a
    // tab must convert it with mapTo(bar, ...) first.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, bar->mapToGlobal(pos));
    QApplication::sendEvent(bar, &event);
    if (!seen)
        qWarning("no menu opened");
    return items;
}

void TestSheetBar::rebuild_sends_no_switch_or_move()
{
    SheetBar* bar = make_bar(FOUR, 13);
    QSignalSpy switched(bar, &SheetBar::sheet_switched);
    QSignalSpy moved(bar, &SheetBar::sheet_moved);

    // Fewer tabs, another order, another current tab, then none at all.
    bar->set_sheets({ FOUR[3], FOUR[0] }, 11);
    bar->set_sheets(FOUR, 14);
    bar->set_sheets({}, std::nullopt);
    // Filling an empty QTabBar makes it select its first tab and emit currentChanged by itself.
    // The bar must not pass that on as a switch made by the user.
    bar->set_sheets(FOUR, std::nullopt);

    QCOMPARE(switched.count(), 0);
    QCOMPARE(moved.count(), 0);
}

void TestSheetBar::rebuild_keeps_sheet_or_takes_first()
{
    SheetBar* bar = make_bar(FOUR, 13);
    QCOMPARE(bar->tab_bar()->currentIndex(), 2);
    QCOMPARE(bar->sheet_ids(), (std::vector<qint64>{ 11, 12, 13, 14 }));
    // Lookups in both directions tolerate misses: an unknown id gives -1, and index 4, one past
    // the last tab, gives an empty optional.
    QCOMPARE(bar->index_of(14), 3);
    QCOMPARE(bar->index_of(99), -1);
    QCOMPARE(bar->id_at(1), std::optional<qint64>(12));
    QCOMPARE(bar->id_at(4), std::optional<qint64>());
    QCOMPARE(bar->tab_bar()->tabToolTip(3),
             QStringLiteral("非车：7 条记录\n拖标签右边那条边线可调宽（下次打开还在这个宽）"));

    // Sheet 99 is not in the list, as after a deletion, so the first tab becomes current.
    bar->set_sheets(FOUR, 99);
    QCOMPARE(bar->tab_bar()->currentIndex(), 0);
}

// Both limits, 40 and 600, are valid. Values outside them are dropped, not clamped: 700 gives no
// stored width rather than 600. Likewise "120.5" is refused, not rounded.
void TestSheetBar::stored_width_used_only_when_whole_and_in_range_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<std::optional<int>>("width");
    QTest::newRow("in range") << "120" << std::optional<int>(120);
    QTest::newRow("lowest") << "40" << std::optional<int>(40);
    QTest::newRow("highest") << "600" << std::optional<int>(600);
    QTest::newRow("too wide") << "700" << std::optional<int>();
    QTest::newRow("too narrow") << "39" << std::optional<int>();
    QTest::newRow("not a number") << "x" << std::optional<int>();
    QTest::newRow("not whole") << "120.5" << std::optional<int>();
    QTest::newRow("empty") << "" << std::optional<int>();
}

void TestSheetBar::stored_width_used_only_when_whole_and_in_range()
{
    QFETCH(QString, stored);
    QFETCH(std::optional<int>, width);
    // Tabs 11 and 12 bear the same name, so 12 shows the text width of 11.
    get_settings().setValue(QStringLiteral("标签宽/11"), stored);
    SheetBar* bar = make_bar();
    SheetTabBar* tabs = bar->tab_bar();

    // tab_width_of gives the fixed width, or nothing when the tab is sized by its text. With "120"
    // tab 0 must measure 120; with "700" it must be as wide as tab 1, which has the same name and
    // no stored width.
    QCOMPARE(tabs->tab_width_of(0), width);
    QCOMPARE(tabs->tabRect(0).width(), width.value_or(tabs->tabRect(1).width()));
    QCOMPARE(tabs->tab_width_of(1), std::optional<int>());
}

void TestSheetBar::edge_drag_clamps_width_and_saves_on_release()
{
    SheetBar* bar = make_bar();
    SheetTabBar* tabs = bar->tab_bar();
    const QString key = QStringLiteral("标签宽/12");
    // Two pixels inside the right edge still counts as on it.
    const QPoint press = edge_point(tabs, 1, -2);
    const int start = tabs->tabRect(1).width();

    QTest::mousePress(tabs, Qt::LeftButton, Qt::NoModifier, press);
    QVERIFY(tabs->edge_drag_active());
    // Moving tabs is switched off for the length of the edge drag, as QTabBar would otherwise take
    // the same mouse moves for dragging the tab. The release turns it on again.
    QVERIFY(!tabs->isMovable());

    // The new width is the starting width plus the distance from the press point.
    QTest::mouseMove(tabs, press + QPoint(30, 0));
    // Laid out at once, not at the next paint.
    QCOMPARE(tabs->tabRect(1).width(), start + 30);
    QCOMPARE(tabs->tabRect(2).x(), tabs->tabRect(1).x() + start + 30);

    // Unclamped, this would give start - (start + 200) = -200 pixels, so the width stops at the
    // minimum. The move to +800 below exceeds the maximum in the same way.
    QTest::mouseMove(tabs, press - QPoint(start + 200, 0));
    QCOMPARE(tabs->tabRect(1).width(), TAB_MIN_WIDTH);
    QTest::mouseMove(tabs, press + QPoint(800, 0));
    QCOMPARE(tabs->tabRect(1).width(), TAB_MAX_WIDTH);
    // Dragging alone writes nothing; the width is stored once, on release.
    QVERIFY(!get_settings().contains(key));

    QTest::mouseRelease(tabs, Qt::LeftButton, Qt::NoModifier, press + QPoint(800, 0));
    QVERIFY(!tabs->edge_drag_active());
    QVERIFY(tabs->isMovable());
    // The key holds sheet id 12, not tab position 1, so the width stays with the sheet when tabs
    // change places.
    QCOMPARE(setting_text(key), QStringLiteral("600"));
    QCOMPARE(tabs->tab_width_of(1), std::optional<int>(600));

    // The next strip reads it back.
    bar->set_sheets(FOUR, 11);
    QCOMPARE(tabs->tabRect(1).width(), 600);
}

void TestSheetBar::edge_drag_does_not_switch_or_move_tabs()
{
    SheetBar* bar = make_bar(FOUR, 11);
    SheetTabBar* tabs = bar->tab_bar();
    QSignalSpy switched(bar, &SheetBar::sheet_switched);
    QSignalSpy moved(bar, &SheetBar::sheet_moved);

    // The edge of tab 2 lies inside it, 2 px left of tab 3.
    const QPoint press = edge_point(tabs, 2, -2);
    QTest::mousePress(tabs, Qt::LeftButton, Qt::NoModifier, press);
    // On an ordinary part of the tab, the press would select tab 2 and a 150 px move would drag it
    // along. An edge drag must do neither, so sheet 11 stays current and the order is unchanged.
    QTest::mouseMove(tabs, press + QPoint(150, 0));
    QTest::mouseRelease(tabs, Qt::LeftButton, Qt::NoModifier, press + QPoint(150, 0));

    QCOMPARE(switched.count(), 0);
    QCOMPARE(moved.count(), 0);
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(bar->sheet_ids(), (std::vector<qint64>{ 11, 12, 13, 14 }));
}

void TestSheetBar::press_just_past_last_tab_grabs_its_edge_and_double_click_does_not_rename()
{
    SheetBar* bar = make_bar(FOUR, 11);
    SheetTabBar* tabs = bar->tab_bar();
    QSignalSpy rename(bar, &SheetBar::sheet_rename);
    QSignalSpy switched(bar, &SheetBar::sheet_switched);
    // Three pixels beyond the last tab no tab lies under the pointer, yet the press must still
    // grab the edge. The last tab has no right neighbour on which that outer half of the grip
    // could lie.
    const QPoint past = edge_point(tabs, 3, 3);
    QCOMPARE(tabs->tabAt(past), -1);
    const int start = tabs->tabRect(3).width();
    const QString key = QStringLiteral("标签宽/14");

    QTest::mousePress(tabs, Qt::LeftButton, Qt::NoModifier, past);
    QVERIFY(tabs->edge_drag_active());
    QTest::mouseMove(tabs, past + QPoint(20, 0));
    QTest::mouseRelease(tabs, Qt::LeftButton, Qt::NoModifier, past + QPoint(20, 0));
    QCOMPARE(tabs->tabRect(3).width(), start + 20);

    // The edge point is computed afresh, because the drag has moved the edge 20 px to the right.
    double_click(tabs, edge_point(tabs, 3, 3));
    QCOMPARE(rename.count(), 0);
    QCOMPARE(switched.count(), 0);
    // The double-click's own press and release change no width.
    QCOMPARE(tabs->tabRect(3).width(), start + 20);
    QCOMPARE(setting_text(key), QString::number(start + 20));

    // 5 px past the edge is no longer on it.
    QVERIFY(!tabs->edge_at(edge_point(tabs, 3, 5)));
}

void TestSheetBar::hover_over_edge_shows_resize_cursor()
{
    SheetBar* bar = make_bar();
    SheetTabBar* tabs = bar->tab_bar();
    // No button is held here, so this exercises the hover path and not a drag.
    QTest::mouseMove(tabs, edge_point(tabs, 0, -1));
    QCOMPARE(tabs->cursor().shape(), Qt::SizeHorCursor);
    QTest::mouseMove(tabs, tabs->tabRect(0).center());
    QCOMPARE(tabs->cursor().shape(), Qt::ArrowCursor);
}

// No session at all counts as full rights, like the master account. A sub-account needs the rename
// right itself; the rights to add and delete do not stand in for it.
void TestSheetBar::double_click_renames_only_with_permission_data()
{
    QTest::addColumn<std::optional<storage::Session>>("session");
    QTest::addColumn<bool>("renames");
    QTest::newRow("no identity") << std::optional<storage::Session>() << true;
    QTest::newRow("master") << std::optional<storage::Session>(storage::Session(QStringLiteral("主"))) << true;
    QTest::newRow("sub with rename")
        << std::optional<storage::Session>(sub_with({ QString::fromLatin1(storage::P_SHEET_RENAME) })) << true;
    QTest::newRow("sub without rename")
        << std::optional<storage::Session>(sub_with({ QString::fromLatin1(storage::P_SHEET_ADD),
                                                      QString::fromLatin1(storage::P_SHEET_DEL) }))
        << false;
}

void TestSheetBar::double_click_renames_only_with_permission()
{
    QFETCH(std::optional<storage::Session>, session);
    QFETCH(bool, renames);
    SheetBar* bar = make_bar(FOUR, 11);
    // An empty optional is passed on as a null pointer, which is how the bar is told that there is
    // no identity.
    bar->apply_permissions(session ? &*session : nullptr);
    QSignalSpy rename(bar, &SheetBar::sheet_rename);

    double_click(bar->tab_bar(), bar->tab_bar()->tabRect(2).center());

    QCOMPARE(rename.count(), renames ? 1 : 0);
    // The signal carries the sheet id: tab 2 is sheet 13.
    if (renames)
        QCOMPARE(rename.at(0).at(0).value<qint64>(), qint64(13));
}

// The reorder column governs two things at once: whether tabs can be dragged and whether the menu
// has its two move entries.
void TestSheetBar::menu_gates_follow_permissions_data()
{
    using storage::Session;
    const auto p = [](const char* key) { return QString::fromLatin1(key); };
    QTest::addColumn<std::optional<Session>>("session");
    QTest::addColumn<bool>("add");
    QTest::addColumn<bool>("rename");
    QTest::addColumn<bool>("remove");
    QTest::addColumn<bool>("reorder");

    QTest::newRow("master") << std::optional<Session>(Session(QStringLiteral("主"))) << true << true << true << true;
    QTest::newRow("sub without sheet rights")
        << std::optional<Session>(sub_with({ p(storage::P_MOVE_ROW), p(storage::P_VIEW_PROFIT) })) << false << false
        << false << false;
    QTest::newRow("sub with add and reorder")
        << std::optional<Session>(sub_with({ p(storage::P_SHEET_ADD), p(storage::P_SHEET_REORDER) })) << true
        << false << false << true;
    QTest::newRow("sub with rename and delete")
        << std::optional<Session>(sub_with({ p(storage::P_SHEET_RENAME), p(storage::P_SHEET_DEL) })) << false
        << true << true << false;
}

void TestSheetBar::menu_gates_follow_permissions()
{
    QFETCH(std::optional<storage::Session>, session);
    QFETCH(bool, add);
    QFETCH(bool, rename);
    QFETCH(bool, remove);
    QFETCH(bool, reorder);
    SheetBar* bar = make_bar(FOUR, 11);
    bar->apply_permissions(session ? &*session : nullptr);
    QCOMPARE(bar->tab_bar()->isMovable(), reorder);
    QSignalSpy switched(bar, &SheetBar::sheet_switched);
    const QString no = QString::fromUtf8(NO_PERM_TIP);

    // Tab 2 holds no records, so only the permission decides about deleting it.
    const QPoint on_tab = bar->tab_bar()->mapTo(bar, bar->tab_bar()->tabRect(2).center());
    const auto items = run_menu(on_tab);

    // Opening the menu on a tab that is not current first switches to it, so the entries act on
    // the sheet the user pointed at. Here that is one switch, from 11 to 13.
    QCOMPARE(switched.count(), 1);
    QCOMPARE(switched.at(0).at(0).value<qint64>(), qint64(13));
    // A missing reorder right removes the two move entries, while the other three stay visible but
    // disabled. The size is compared first, since a failed QCOMPARE leaves the test before `check`
    // indexes past the end.
    QCOMPARE(int(items.size()), reorder ? 5 : 3);
    // QCOMPARE inside a lambda returns from the lambda alone, so after a mismatch the remaining
    // entries are still checked.
    const auto check = [&](int i, const char* text, bool allowed) {
        QCOMPARE(items[size_t(i)].text, QString::fromUtf8(text));
        QCOMPARE(items[size_t(i)].enabled, allowed);
        QCOMPARE(items[size_t(i)].tip, allowed ? QString() : no);
    };
    check(0, "新增页面", add);
    check(1, "重命名", rename);
    check(2, "删除页面", remove);
    if (reorder) {
        check(3, "移到最左边", true);
        check(4, "移到最右边", true);
    }
}

void TestSheetBar::menu_on_empty_space_offers_only_add()
{
    SheetBar* bar = make_bar(FOUR, 11);
    QSignalSpy switched(bar, &SheetBar::sheet_switched);
    QSignalSpy add(bar, &SheetBar::sheet_add);
    const QRect last = bar->tab_bar()->tabRect(3);
    // 40 px to the right of the last tab and 5 px below its top, so the point is on the strip but
    // on no tab.
    const QPoint beside = bar->tab_bar()->mapTo(bar, last.topRight() + QPoint(40, 5));

    const auto items = run_menu(beside, QStringLiteral("新增页面"));

    QCOMPARE(int(items.size()), 1);
    QCOMPARE(items[0].text, QStringLiteral("新增页面"));
    QCOMPARE(add.count(), 1);
    // With no tab under the pointer there is nothing to switch to, so the current sheet stays.
    QCOMPARE(switched.count(), 0);
}

void TestSheetBar::menu_refuses_deleting_sheet_with_records()
{
    SheetBar* bar = make_bar(FOUR, 11);
    QSignalSpy remove(bar, &SheetBar::sheet_remove);
    SheetTabBar* tabs = bar->tab_bar();

    // Opening the menu here makes tab 3 the current one, which the later set_current_count calls
    // rely on. The entry to choose is disabled, so run_menu closes the menu and no removal may be
    // reported.
    const auto items = run_menu(tabs->mapTo(bar, tabs->tabRect(3).center()), QStringLiteral("删除页面"));
    QCOMPARE(items[2].text, QStringLiteral("删除页面"));
    QVERIFY(!items[2].enabled);
    QCOMPARE(items[2].tip, QStringLiteral("这一页还有 7 条记录，先把这一页删空"));
    QCOMPARE(remove.count(), 0);

    // The current sheet was emptied meanwhile: now it can go.
    bar->set_current_count(0);
    run_menu(tabs->mapTo(bar, tabs->tabRect(3).center()), QStringLiteral("删除页面"));
    QCOMPARE(remove.count(), 1);
    QCOMPARE(remove.at(0).at(0).value<qint64>(), qint64(14));

    // And records that arrive refuse it again.
    bar->set_current_count(2);
    const auto again = run_menu(tabs->mapTo(bar, tabs->tabRect(3).center()));
    // The tip names the updated count, 2, and not the 7 the strip was filled with.
    QCOMPARE(again[2].tip, QStringLiteral("这一页还有 2 条记录，先把这一页删空"));
}

void TestSheetBar::menu_moves_tab_to_ends_through_tab_move()
{
    SheetBar* bar = make_bar(FOUR, 11);
    SheetTabBar* tabs = bar->tab_bar();
    QSignalSpy moved(bar, &SheetBar::sheet_moved);

    // Tab 2 goes to the front: 11, 12, 13, 14 becomes 13, 11, 12, 14.
    run_menu(tabs->mapTo(bar, tabs->tabRect(2).center()), QStringLiteral("移到最左边"));
    QCOMPARE(bar->sheet_ids(), (std::vector<qint64>{ 13, 11, 12, 14 }));
    QCOMPARE(tabs->tabText(0), QStringLiteral("车险"));
    // The tab bar keeps an id with each tab besides the bar's own list, and both must follow the
    // move.
    QCOMPARE(tabs->id_at(0), std::optional<qint64>(13));
    QCOMPARE(moved.count(), 1);

    // Sheet 11 now sits at position 1. Sent to the end, it turns 13, 11, 12, 14 into 13, 12, 14,
    // 11.
    run_menu(tabs->mapTo(bar, tabs->tabRect(1).center()), QStringLiteral("移到最右边"));
    QCOMPARE(bar->sheet_ids(), (std::vector<qint64>{ 13, 12, 14, 11 }));
    QCOMPARE(tabs->id_at(3), std::optional<qint64>(11));
    QCOMPARE(moved.count(), 2);

    // A single tab has nowhere to go.
    bar->set_sheets({ FOUR[0] }, 11);
    const auto items = run_menu(tabs->mapTo(bar, tabs->tabRect(0).center()));
    // Reordering is allowed here, yet both move entries are left out because there is just one
    // tab.
    QCOMPARE(int(items.size()), 3);
}

void TestSheetBar::tab_move_reorders_ids_and_keeps_widths()
{
    get_settings().setValue(QStringLiteral("标签宽/11"), QStringLiteral("150"));
    SheetBar* bar = make_bar(FOUR, 11);
    SheetTabBar* tabs = bar->tab_bar();
    QSignalSpy moved(bar, &SheetBar::sheet_moved);
    QSignalSpy switched(bar, &SheetBar::sheet_switched);

    // Moving through QTabBar itself must update the ids as well: 11, 12, 13, 14 becomes 12, 13,
    // 11, 14.
    tabs->moveTab(0, 2);

    QCOMPARE(moved.count(), 1);
    QCOMPARE(bar->sheet_ids(), (std::vector<qint64>{ 12, 13, 11, 14 }));
    QCOMPARE(bar->id_at(tabs->currentIndex()), std::optional<qint64>(11));
    // The fixed width of 150 travels with sheet 11 to position 2, and the tab now at position 0
    // does not inherit it.
    QCOMPARE(tabs->tab_width_of(2), std::optional<int>(150));
    QCOMPARE(tabs->tab_width_of(0), std::optional<int>());
    QCOMPARE(tabs->tabRect(2).width(), 150);
    // The current index changed from 0 to 2, but the current sheet is still 11, so this is no
    // switch.
    QCOMPARE(switched.count(), 0);
}

void TestSheetBar::current_count_updates_tooltip()
{
    SheetBar* bar = make_bar(FOUR, 12);
    // The new count goes to the current tab alone, here sheet 12; tab 0 keeps its own count. The
    // rewritten tooltip holds just the name and the count.
    bar->set_current_count(42);
    QCOMPARE(bar->tab_bar()->tabToolTip(1), QStringLiteral("页面：42 条记录"));
    QCOMPARE(bar->tab_bar()->tabToolTip(0),
             QStringLiteral("页面：0 条记录\n拖标签右边那条边线可调宽（下次打开还在这个宽）"));
}

// A payload is accepted when it is a JSON array with at least one number in it. An array of other
// values is refused just like an empty one, since no row is left to move.
void TestSheetBar::malformed_row_payload_refused_on_entry_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("not json") << QByteArray("xx") << false;
    QTest::newRow("object") << QByteArray(R"({"a":1})") << false;
    QTest::newRow("no numbers") << QByteArray(R"(["x",true])") << false;
    QTest::newRow("empty list") << QByteArray("[]") << false;
    QTest::newRow("rows") << QByteArray("[1, 4]") << true;
}

void TestSheetBar::malformed_row_payload_refused_on_entry()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, accepted);
    SheetBar* bar = make_bar();
    SheetTabBar* tabs = bar->tab_bar();
    const auto data = rows_mime(payload);

    QDragEnterEvent enter(tabs->tabRect(1).center(), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QApplication::sendEvent(tabs, &enter);
    QCOMPARE(enter.isAccepted(), accepted);

    // Files or text without the row type are refused as well.
    QMimeData text;
    // The text would be a valid row list under the row type, so only the missing type can be the
    // reason for refusal.
    text.setText(QStringLiteral("[1]"));
    QDragEnterEvent other(tabs->tabRect(1).center(), Qt::MoveAction, &text, Qt::LeftButton, Qt::NoModifier);
    other.setAccepted(false);
    QApplication::sendEvent(tabs, &other);
    QVERIFY(!other.isAccepted());
}

void TestSheetBar::rows_dropped_beside_tabs_refused()
{
    SheetBar* bar = make_bar(FOUR, 11);
    SheetTabBar* tabs = bar->tab_bar();
    // A bar wider than its tabs has empty space of its own.
    tabs->setMinimumWidth(tabs->tabRect(3).right() + 100);
    // The wider minimum takes effect through pending layout events, which must run before
    // positions are measured.
    QApplication::processEvents();
    QSignalSpy to_sheet(bar, &SheetBar::rows_to_sheet);
    const auto data = rows_mime("[0]");
    const QPoint beside = tabs->tabRect(3).topRight() + QPoint(30, 5);
    QCOMPARE(tabs->tabAt(beside), -1);
    QVERIFY(tabs->rect().contains(beside));

    // Tab 2 is not the current one, so this drop goes through and shows that the payload is good.
    // The refusal below can then only be due to the position.
    const DragResult over_tab = drag_to(tabs, tabs->tabRect(2).center(), data.get());
    QVERIFY(over_tab.entered && over_tab.over && over_tab.dropped);
    QCOMPARE(to_sheet.count(), 1);

    const DragResult off_tab = drag_to(tabs, beside, data.get());
    // Entry is still accepted because it takes place over tab 0; only the move and the drop see
    // the empty spot.
    QVERIFY(off_tab.entered);
    QVERIFY(!off_tab.over);
    QVERIFY(!off_tab.dropped);
    QCOMPARE(to_sheet.count(), 1);
}

void TestSheetBar::rows_dropped_on_current_tab_ignored()
{
    SheetBar* bar = make_bar(FOUR, 12);
    SheetTabBar* tabs = bar->tab_bar();
    QSignalSpy dropped(tabs, &SheetTabBar::rows_dropped);
    QSignalSpy to_sheet(bar, &SheetBar::rows_to_sheet);
    const auto data = rows_mime("[2, 3]");

    drag_to(tabs, tabs->tabRect(1).center(), data.get());

    // The tab bar reports the drop without knowing about sheets; the bar then discards it, because
    // the rows already are on the sheet that is current.
    QCOMPARE(dropped.count(), 1);
    QCOMPARE(to_sheet.count(), 0);
}

void TestSheetBar::rows_dropped_on_other_tab_go_to_its_sheet()
{
    SheetBar* bar = make_bar(FOUR, 12);
    SheetTabBar* tabs = bar->tab_bar();
    QSignalSpy to_sheet(bar, &SheetBar::rows_to_sheet);
    QSignalSpy switched(bar, &SheetBar::sheet_switched);
    const auto data = rows_mime("[5, 2.0, \"x\", 7]");

    QVERIFY(drag_to(tabs, tabs->tabRect(3).center(), data.get()).dropped);
    QCOMPARE(to_sheet.count(), 1);
    // Entries that are not numbers are skipped and the rest keep their order, with 2.0 read as row
    // 2: [5, 2.0, "x", 7] becomes 5, 2, 7.
    QCOMPARE(to_sheet.at(0).at(0).value<std::vector<int>>(), (std::vector<int>{ 5, 2, 7 }));
    QCOMPARE(to_sheet.at(0).at(1).value<qint64>(), qint64(14));
    // Dropping rows on a tab does not open its sheet.
    QCOMPARE(switched.count(), 0);
}

void TestSheetBar::ampersand_shown_as_typed()
{
    SheetBar* bar = make_bar({ { 1, "A&B", 2 }, { 2, "&&", 0 }, { 3, "AB", 0 } }, 1);
    SheetTabBar* tabs = bar->tab_bar();

    // The tab bar takes "&&" for a shown "&"; the real name stays elsewhere.
    QCOMPARE(tabs->tabText(0), QStringLiteral("A&&B"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("&&&&"));
    // The visible "&" takes up room, so "A&B" must be wider than "AB". If it were taken for a
    // shortcut mark, both would show the same letters.
    QVERIFY(tabs->tabRect(0).width() > tabs->tabRect(2).width());
    QVERIFY(tabs->tabToolTip(0).startsWith(QStringLiteral("A&B：2 条记录")));
    bar->set_current_count(5);
    QCOMPARE(tabs->tabToolTip(0), QStringLiteral("A&B：5 条记录"));

    QTest::mouseClick(bar->all_pages_button(), Qt::LeftButton);
    QVERIFY(bar->all_pages_popup());
    // List items do not treat "&" specially, so names appear here undoubled. The number counts
    // from 1, and the 5 comes from set_current_count, not from the 2 the strip was filled with.
    QCOMPARE(bar->all_pages_popup()->list()->item(0)->text(), QStringLiteral("1. A&B（5 条）"));
    QCOMPARE(bar->all_pages_popup()->list()->item(1)->text(), QStringLiteral("2. &&（0 条）"));
    bar->all_pages_popup()->close();
}

void TestSheetBar::click_survives_rebuild_from_switch_handler()
{
    // The main window rebuilds the strip from inside the switch signal.
    SheetBar* bar = make_bar(FOUR, 11);
    std::vector<qint64> seen;
    connect(bar, &SheetBar::sheet_switched, bar, [&](qint64 id) {
        seen.push_back(id);
        // This replaces the tabs while the tab bar is still handling the mouse press. The rebuild
        // must not report a switch itself, or the handler would call itself again.
        bar->set_sheets(FOUR, id);
    });
    SheetTabBar* tabs = bar->tab_bar();

    QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(2).center());
    // A press with a small drag, so the move and the release arrive after the rebuild that the
    // press set off.
    QTest::mousePress(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(1).center());
    QTest::mouseMove(tabs, tabs->tabRect(1).center() + QPoint(15, 0));
    QTest::mouseRelease(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(1).center() + QPoint(15, 0));

    // One report per gesture: sheet 13 for the click, then 12 for the press with the drag.
    QCOMPARE(seen, (std::vector<qint64>{ 13, 12 }));
    QCOMPARE(tabs->currentIndex(), 1);
    QCOMPARE(tabs->count(), 4);
}

void TestSheetBar::popup_lists_hundred_sheets_with_thirty_rows_and_scroll_bar()
{
    // Pairs of name and record count; page i holds i records, so the row at position 79 reads 80
    // three times over.
    std::vector<std::pair<QString, qint64>> sheets;
    for (int i = 1; i <= 100; ++i)
        sheets.emplace_back(QStringLiteral("页面%1").arg(i), i);
    // The popup lives on the stack although it has a parent. It is destroyed at the end of this
    // test, before the host, and so is not deleted a second time.
    PageListPopup popup(host.get(), [](int) {});
    popup.set_sheets(sheets, 79);

    QListWidget* list = popup.list();
    QCOMPARE(list->count(), 100);
    QCOMPARE(list->item(79)->text(), QStringLiteral("80. 页面80（80 条）"));
    QCOMPARE(list->currentRow(), 79);
    const int row_height = std::max(list->sizeHintForRow(0), 18);
    // The height stops at 30 rows plus 8 px, with a row counting at least 18 px. With 20 px rows
    // that gives 30 * 20 + 8 = 608.
    QCOMPARE(popup.height(), 30 * row_height + 8);
    QVERIFY(popup.width() >= PageListPopup::MIN_WIDTH && popup.width() <= PageListPopup::MAX_WIDTH);

    popup.show_in(QRect(QPoint(10, 10), popup.size()));
    QVERIFY(QTest::qWaitForWindowExposed(&popup));
    QVERIFY(list->verticalScrollBar()->isVisible());
    QVERIFY(list->hasFocus());
    const QRect shown = list->visualItemRect(list->item(79));
    QVERIFY(list->viewport()->rect().contains(shown));
    // The top visible row is not the first one, so the list really has scrolled to bring the
    // current row into view.
    QVERIFY(list->indexAt(QPoint(5, 5)).row() > 0);

    // A long name widens the popup no further than 520 and is not cut.
    popup.set_sheets({ { QString(200, u'长'), 1 } }, -1);
    QCOMPARE(popup.width(), int(PageListPopup::MAX_WIDTH));
    QCOMPARE(list->textElideMode(), Qt::ElideNone);
    // Position -1 marks no row as current.
    QCOMPARE(list->currentRow(), -1);
    popup.set_sheets({}, 0);
    // An empty list has no row to measure, so a height of 24 is taken for one row: 24 + 8 = 32 px,
    // at the minimum width.
    QCOMPARE(popup.height(), std::max(24, 18) + 8);
    QCOMPARE(popup.width(), int(PageListPopup::MIN_WIDTH));
}

void TestSheetBar::popup_with_few_sheets_shows_all_without_scroll_bar()
{
    // Filled and scrolled while hidden, then placed and shown.
    SheetBar* bar = make_bar({ { 1, "页面1", 12 }, { 2, "车险", 3 }, { 3, "非车", 0 }, { 4, "很长的一个页面名字不要省略", 8 } }, 2);
    QTest::mouseClick(bar->all_pages_button(), Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowExposed(bar->all_pages_popup()));
    QListWidget* list = bar->all_pages_popup()->list();

    // The popup must come out large enough for all its rows; a few missing pixels would bring up a
    // scroll bar or cut off the last row.
    QVERIFY(!list->verticalScrollBar()->isVisible());
    QVERIFY(!list->horizontalScrollBar()->isVisible());
    for (int i = 0; i < 4; ++i)
        QVERIFY2(list->viewport()->rect().contains(list->visualItemRect(list->item(i))), qPrintable(QString::number(i)));
    bar->all_pages_popup()->close();
}

void TestSheetBar::popup_placement_data()
{
    QTest::addColumn<QRect>("button");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("placed");
    const QRect screen(0, 0, 1920, 1040);
    // The popup's top is the button's lower edge, 100 + 30 = 130, with the left edges aligned.
    QTest::newRow("under the button") << QRect(1500, 100, 80, 30) << QSize(300, 400) << screen
                                      << QRect(1500, 130, 300, 400);
    // At x 1800 the popup would reach 2100, so it shifts left to 1920 - 300 = 1620.
    QTest::newRow("kept inside the right edge")
        << QRect(1800, 100, 80, 30) << QSize(300, 400) << screen << QRect(1620, 130, 300, 400);
    // Below, it would end at 990 + 30 + 728 = 1748, past 1040. It therefore goes above the button,
    // with its top at 990 - 728 = 262.
    QTest::newRow("above near the bottom")
        << QRect(1500, 990, 80, 30) << QSize(300, 728) << screen << QRect(1500, 262, 300, 728);
    // The height is limited to 1040 - 60 = 980 first, and only then is the popup placed above: 990
    // - 980 = 10.
    QTest::newRow("cut to the area less 60")
        << QRect(1500, 990, 80, 30) << QSize(300, 2000) << screen << QRect(1500, 10, 300, 980);
    // Neither side has room: below would end at 1230 of 800, and above would start at 500 - 700 =
    // -200. The top is held at 0, and the popup may cover the button.
    QTest::newRow("above would leave the top")
        << QRect(100, 500, 80, 30) << QSize(260, 700) << QRect(0, 0, 800, 800) << QRect(100, 0, 260, 700);
    // The area starts at x 1920, so the clamping has to use the area's own origin and not 0.
    QTest::newRow("second screen") << QRect(2100, 1000, 80, 30) << QSize(300, 200)
                                   << QRect(1920, 0, 1280, 1040) << QRect(2100, 800, 300, 200);
    // The width is not cut. When the popup cannot fit, its left edge is held at the area's edge
    // and the excess runs out on the right.
    QTest::newRow("wider than the area") << QRect(50, 10, 80, 30) << QSize(520, 100) << QRect(0, 0, 400, 600)
                                         << QRect(0, 40, 520, 100);
}

void TestSheetBar::popup_placement()
{
    QFETCH(QRect, button);
    QFETCH(QSize, size);
    QFETCH(QRect, area);
    QFETCH(QRect, placed);
    QCOMPARE(popup_rect_at_button(button, size, area), placed);
}

void TestSheetBar::pointer_placement_data()
{
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("placed");
    QTest::newRow("at the pointer") << QPoint(300, 200) << QSize(260, 300) << QRect(300, 200, 260, 300);
    // There is no button to flip above here: the popup is simply raised until it ends at the
    // bottom edge, 1040 - 300 = 740.
    QTest::newRow("lifted to fit the bottom") << QPoint(300, 900) << QSize(260, 300) << QRect(300, 740, 260, 300);
    QTest::newRow("pulled in from the right") << QPoint(1800, 100) << QSize(260, 300) << QRect(1660, 100, 260, 300);
    // The height is cut to 1040 - 60 = 980, then the popup is raised to 1040 - 980 = 60.
    QTest::newRow("cut and kept on screen") << QPoint(5, 900) << QSize(260, 5000) << QRect(5, 60, 260, 980);
}

void TestSheetBar::pointer_placement()
{
    QFETCH(QPoint, pointer);
    QFETCH(QSize, size);
    QFETCH(QRect, placed);
    QCOMPARE(popup_rect_at_pointer(pointer, size, QRect(0, 0, 1920, 1040)), placed);
}

// `picked` is the expected position, or -1 when nothing may be reported. Enter takes the row that
// was current on opening, 1, while the mouse rows aim at 2.
void TestSheetBar::popup_pick_closes_then_reports_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("picked");
    QTest::newRow("click") << "click" << 2;
    QTest::newRow("double-click") << "dclick" << 2;
    QTest::newRow("enter") << "enter" << 1;
    QTest::newRow("escape") << "escape" << -1;
}

void TestSheetBar::popup_pick_closes_then_reports()
{
    QFETCH(QString, how);
    QFETCH(int, picked);
    std::vector<int> picks;
    // Starts as true, so the check below passes only if the callback ran and found the popup
    // hidden.
    bool visible_at_pick = true;
    // Declared before the popup is created, because the callback captures the variable by
    // reference and reads it when a row is picked.
    PageListPopup* popup = nullptr;
    popup = new PageListPopup(host.get(), [&](int position) {
        picks.push_back(position);
        visible_at_pick = popup->isVisible();
    });
    popup->set_sheets({ { "甲", 1 }, { "乙", 2 }, { "丙", 3 } }, 1);
    popup->show_in(QRect(QPoint(20, 20), popup->size()));
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    QListWidget* list = popup->list();
    // Item rectangles are in viewport coordinates, so the mouse events go to the viewport, while
    // the keys go to the list itself. The point is taken while the popup is still open.
    const QPoint third = list->visualItemRect(list->item(2)).center();

    if (how == "click")
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, third);
    else if (how == "dclick")
        double_click(list->viewport(), third);
    else if (how == "enter")
        QTest::keyClick(list, Qt::Key_Return);
    else
        QTest::keyClick(list, Qt::Key_Escape);

    QVERIFY(!popup->isVisible());
    if (picked < 0) {
        QVERIFY(picks.empty());
    } else {
        // A double-click must report once too, although it contains two presses and two releases.
        QCOMPARE(picks, std::vector<int>{ picked });
        QVERIFY(!visible_at_pick);
    }
}

void TestSheetBar::all_pages_pick_switches_sheet()
{
    SheetBar* bar = make_bar(FOUR, 12);
    QSignalSpy switched(bar, &SheetBar::sheet_switched);
    QTest::mouseClick(bar->all_pages_button(), Qt::LeftButton);
    PageListPopup* popup = bar->all_pages_popup();
    QVERIFY(popup && popup->isVisible());
    QCOMPARE(popup->list()->count(), 4);
    // The list opens with the row of the current sheet selected: sheet 12 is at position 1.
    QCOMPARE(popup->list()->currentRow(), 1);
    QCOMPARE(popup->list()->item(3)->text(), QStringLiteral("4. 非车（7 条）"));

    QListWidget* list = popup->list();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(list->item(3)).center());
    QCOMPARE(switched.count(), 1);
    QCOMPARE(switched.at(0).at(0).value<qint64>(), qint64(14));

    // The popup is made once and reused.
    QTest::mouseClick(bar->all_pages_button(), Qt::LeftButton);
    QCOMPARE(bar->all_pages_popup(), popup);
    // On reopening, the selected row follows the switch to sheet 14, so the contents are refreshed
    // although the widget is the same.
    QCOMPARE(popup->list()->currentRow(), 3);
    popup->close();

    // No tabs, no popup.
    bar->set_sheets({}, std::nullopt);
    QTest::mouseClick(bar->all_pages_button(), Qt::LeftButton);
    QVERIFY(!popup->isVisible());
}

// Expands to a main() that creates the application object and runs the class. The .moc include
// after it is needed because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestSheetBar)
#include "test_sheet_bar.moc"
