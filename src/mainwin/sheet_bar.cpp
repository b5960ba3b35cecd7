/*
 * Shows sheets as a strip of tabs, with a popup list of all pages and a context menu, and turns
 * the user's actions into signals for the owner. SheetBar maps tab positions to sheet ids through
 * _ids, and a position is translated before it leaves as a signal. SheetTabBar holds its own copy
 * of the ids, which keys the dragged tab widths. The two copies must agree: set_sheets rebuilds
 * the tabs and then calls set_ids, and a moved tab goes through sync_ids. Switches from the popup
 * and the menu pass through the tab strip, so they take the same route as a click.
 */
#include "mainwin/sheet_bar.h"

#include "mainwin/lines_delegate.h"
#include "mainwin/records_view.h"
#include "mainwin/settings.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace mainwin {

namespace {

constexpr int SCREEN_SPARE = 60;

// The available area less 60 pixels is the tallest a popup may be.
QSize cut_to_area(const QSize& size, const QRect& area)
{
    // An area 1080 high allows 1020. The width is passed through unchanged.
    return { size.width(), std::min(size.height(), area.height() - SCREEN_SPARE) };
}

// QTabBar takes "&" for a mnemonic marker.
QString tab_text(const QString& name)
{
    QString text = name;
    return text.replace(u'&', QStringLiteral("&&"));
}

QString record_tip(const QString& name, qint64 count)
{
    return QStringLiteral("%1：%2 条记录").arg(name).arg(count);
}

} // namespace

// An unknown id gives a null string, which a caller can tell from a sheet with an empty name by
// isNull().
QString sheet_name_in(const std::vector<storage::SheetRow>& sheets, qint64 id)
{
    for (const storage::SheetRow& s : sheets)
        if (s.id == id)
            return s.name;
    return QString();
}

// Opens below the button and flips above it when the space below is too short: in an area from 0
// to 1080, a button at 1000 with height 30 and a popup 300 high would end at 1330, so y becomes
// 700. The closing max calls keep the top left corner inside the area even if the popup is too
// wide or the flip goes past the top.
QRect popup_rect_at_button(const QRect& button, const QSize& size, const QRect& area)
{
    const QSize s = cut_to_area(size, area);
    const int area_right = area.x() + area.width();
    const int area_bottom = area.y() + area.height();
    const int x = std::min(button.x(), area_right - s.width());
    int y = button.y() + button.height();
    if (y + s.height() > area_bottom)
        y = button.y() - s.height();
    return { QPoint(std::max(x, area.x()), std::max(y, area.y())), s };
}

// Unlike the button case the popup is pushed up just far enough instead of flipped: with the
// pointer at 1000, a height of 300 and an area ending at 1080, y becomes 780.
QRect popup_rect_at_pointer(const QPoint& pointer, const QSize& size, const QRect& area)
{
    const QSize s = cut_to_area(size, area);
    const int area_right = area.x() + area.width();
    const int area_bottom = area.y() + area.height();
    const int x = std::min(pointer.x(), area_right - s.width());
    int y = pointer.y();
    if (y + s.height() > area_bottom)
        y = std::max(area.y(), area_bottom - s.height());
    return { QPoint(std::max(x, area.x()), y), s };
}

// ---------------------------------------------------------------------------

PageListPopup::PageListPopup(QWidget* parent, std::function<void(int)> on_pick)
    : QWidget(parent, Qt::Popup)
    , _on_pick(std::move(on_pick))
    , _list(new QListWidget(this))
{
    _list->setTextElideMode(Qt::ElideNone);
    // Lets the view measure one row for all of them, which suits rows that are each a single line
    // of text.
    _list->setUniformItemSizes(true);
    // The popup's size is computed from its rows; the list must not hold it larger.
    _list->setMinimumSize(1, 1);
    // Scrolling by whole items keeps a scroll bar for rows that fit exactly.
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(_list);

    // Styles that activate on a single click send both signals for one click;
    // the first pick hides the popup and the second finds it hidden.
    connect(_list, &QListWidget::clicked, this, [this](const QModelIndex& index) { _pick(index.row()); });
    connect(_list, &QListWidget::activated, this, [this](const QModelIndex& index) { _pick(index.row()); });
}

// Also fixes the popup's size, so it must run before show_at_button, which places the popup by
// size().
void PageListPopup::set_sheets(const std::vector<std::pair<QString, qint64>>& sheets, int current_row)
{
    _list->clear();
    int i = 0;
    for (const auto& [name, count] : sheets) {
        ++i;
        _list->addItem(QStringLiteral("%1. %2（%3 条）").arg(i).arg(name).arg(count));
    }
    // With a row out of range nothing is selected here, and showEvent then stays at the top.
    if (current_row >= 0 && current_row < _list->count()) {
        _list->setCurrentRow(current_row);
        _list->scrollToItem(_list->item(current_row));
    }

    const int count = _list->count();
    // An empty list still gets one row of 24, so the popup is 1 * 24 + 8 = 32 high. Beyond
    // VISIBLE_ROWS the height stops growing and the list scrolls.
    const int rows = std::min(std::max(count, 1), VISIBLE_ROWS);
    const int row_height = std::max(count > 0 ? _list->sizeHintForRow(0) : 24, 18);
    // std::clamp wants three arguments of one type, hence the casts to int.
    const int width = std::clamp(_list->sizeHintForColumn(0) + 26, int(MIN_WIDTH), int(MAX_WIDTH));
    resize(width, rows * row_height + 8);
}

void PageListPopup::show_in(const QRect& rect)
{
    resize(rect.size());
    move(rect.topLeft());
    show();
}

// The button's rectangle is taken to global coordinates because the screen area is given in them.
// The result may be lower than size(), and show_in then shrinks the popup to it.
void PageListPopup::show_at_button(const QWidget* button)
{
    const QRect global(button->mapToGlobal(QPoint(0, 0)), button->size());
    const QScreen* screen = button->screen();
    const QRect area = screen ? screen->availableGeometry() : global;
    show_in(popup_rect_at_button(global, size(), area));
}

void PageListPopup::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Scrolled while hidden, the list measured itself at its old size.
    _list->scrollToTop();
    // Going to the top first and then to the current item scrolls no further than needed to bring
    // that item into view.
    if (QListWidgetItem* item = _list->currentItem())
        _list->scrollToItem(item);
    // With the focus on the list the arrow keys and Enter work at once.
    _list->setFocus(Qt::PopupFocusReason);
}

// The list has the focus, so what arrives here are keys that it left unhandled.
void PageListPopup::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PageListPopup::_pick(int row)
{
    if (!isVisible() || row < 0 || row >= _list->count())
        return;
    // Hidden before the callback runs, so the page switch it starts happens with the popup out of
    // the way and a repeated signal fails the visibility test above.
    close();
    if (_on_pick)
        _on_pick(row);
}

// ---------------------------------------------------------------------------

SheetTabBar::SheetTabBar(QWidget* parent)
    : QTabBar(parent)
{
    setAcceptDrops(true);
    // Without tracking, move events arrive only with a button held, and the cursor could not
    // change over an edge beforehand.
    setMouseTracking(true);
    setMovable(false);
}

// The tabs must already be in place, since the layout asks for widths by tab index. Ids without a
// stored width are left out of the map and keep QTabBar's natural width.
void SheetTabBar::set_ids(const std::vector<qint64>& ids)
{
    std::map<qint64, int> widths;
    for (const qint64 id : ids) {
        // 0 lies outside the range, so it stands for "no usable width".
        const int w = read_int(QString::fromUtf8(TAB_WIDTH_KEY) + QString::number(id), 0, TAB_MIN_WIDTH,
                               TAB_MAX_WIDTH);
        if (w > 0)
            widths[id] = w;
    }
    // The same tabs at the same widths stand laid out already; laying them
    // out again would lay out the whole window.
    if (ids == _ids && widths == _widths)
        return;
    _ids = ids;
    _widths = std::move(widths);
    _relayout();
}

// After a move QTabBar has already rearranged its tabs, and widths are keyed by id, so going from
// 1, 2, 3 to 2, 3, 1 needs only the new order. A different set of ids takes the full path through
// set_ids.
void SheetTabBar::sync_ids(const std::vector<qint64>& ids)
{
    if (!std::is_permutation(ids.begin(), ids.end(), _ids.begin(), _ids.end())) {
        set_ids(ids);
        return;
    }
    _ids = ids;
}

void SheetTabBar::set_movable_allowed(bool ok)
{
    _movable_ok = ok;
    // Moving stays off during a width drag even if it is allowed meanwhile; the release of the
    // button then applies _movable_ok.
    setMovable(_movable_ok && !_resize);
}

// Out of range includes the -1 that tabAt returns for a point beside the tabs.
std::optional<qint64> SheetTabBar::id_at(int index) const
{
    if (index < 0 || index >= int(_ids.size()))
        return std::nullopt;
    return _ids[size_t(index)];
}

std::optional<int> SheetTabBar::tab_width_of(int index) const
{
    const auto id = id_at(index);
    if (!id)
        return std::nullopt;
    const auto it = _widths.find(*id);
    if (it == _widths.end())
        return std::nullopt;
    return it->second;
}

// Finds the tab whose right edge lies within TAB_EDGE_GRAB of the pointer. Just past the last tab
// tabAt finds nothing, so a second look a little to the left catches that edge from outside.
// Between two tabs a pointer right of the border is over the next tab and is measured against that
// one's right edge.
std::optional<int> SheetTabBar::edge_at(const QPoint& pos) const
{
    int index = tabAt(pos);
    if (index < 0)
        index = tabAt(pos - QPoint(TAB_EDGE_GRAB, 0));
    if (index < 0)
        return std::nullopt;
    const QRect r = tabRect(index);
    const int edge = r.x() + r.width();
    if (std::abs(pos.x() - edge) > TAB_EDGE_GRAB)
        return std::nullopt;
    return index;
}

QSize SheetTabBar::tabSizeHint(int index) const
{
    QSize size = QTabBar::tabSizeHint(index);
    if (const auto w = tab_width_of(index))
        size.setWidth(*w);
    return size;
}

// QTabBar may shrink a tab to this hint when space is short, so it must give the chosen width as
// well or the width would not hold.
QSize SheetTabBar::minimumTabSizeHint(int index) const
{
    QSize size = QTabBar::minimumTabSizeHint(index);
    if (const auto w = tab_width_of(index))
        size.setWidth(*w);
    return size;
}

void SheetTabBar::_relayout()
{
    // QTabBar lays out lazily. Marking the layout stale through a property and
    // asking for a rectangle lays it out now, without scrolling the strip to the
    // current tab (which would pull the dragged edge away from the pointer).
    setIconSize(iconSize());
    if (count() > 0)
        (void)tabRect(0);
    update();
}

void SheetTabBar::_set_hover(bool on)
{
    // Mouse moves come in a stream; the cursor is touched only when the state changes.
    if (on == _hover_edge)
        return;
    _hover_edge = on;
    if (on)
        setCursor(Qt::SizeHorCursor);
    else
        unsetCursor();
}

void SheetTabBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && !_resize) {
        const QPoint pos = event->position().toPoint();
        // A press on an edge starts a width drag and is kept from QTabBar, so it does not select
        // the tab. Moving is switched off for the duration, or the tab itself would follow the
        // pointer.
        if (const auto index = edge_at(pos)) {
            if (const auto id = id_at(*index)) {
                _resize = Resize{ *index, *id, pos.x(), tabRect(*index).width() };
                setMovable(false);
                // The drag owns the cursor from here on, so the hover state is dropped and leaving
                // the strip does not reset the cursor.
                _hover_edge = false;
                setCursor(Qt::SizeHorCursor);
                event->accept();
                return;
            }
        }
    }
    QTabBar::mousePressEvent(event);
}

void SheetTabBar::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (_resize) {
        // Measured from the press and not from the last event: a tab 120 wide pressed at x 300 is
        // 160 wide at x 340. Overshooting a limit therefore adds up no error, and the edge meets
        // the pointer again on the way back.
        const int w = std::clamp(_resize->start_width + (pos.x() - _resize->press_x), TAB_MIN_WIDTH, TAB_MAX_WIDTH);
        const auto it = _widths.find(_resize->id);
        // Pointer moves that leave the width unchanged, for instance beyond a limit, cause no new
        // layout.
        if (it == _widths.end() || it->second != w) {
            _widths[_resize->id] = w;
            _relayout();
        }
        event->accept();
        return;
    }
    if (event->buttons() == Qt::NoButton)
        _set_hover(edge_at(pos).has_value());
    QTabBar::mouseMoveEvent(event);
}

void SheetTabBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (_resize && event->button() == Qt::LeftButton) {
        // Copied first, because the reset destroys the value and the id is still needed to store
        // the width.
        const Resize done = *_resize;
        _resize.reset();
        _hover_edge = false;
        unsetCursor();
        setMovable(_movable_ok);
        // A press without a move leaves no width to keep.
        if (const auto it = _widths.find(done.id); it != _widths.end())
            keep_position(QString::fromUtf8(TAB_WIDTH_KEY) + QString::number(done.id), QString::number(it->second));
        event->accept();
        return;
    }
    // Another button released during the drag is swallowed, so QTabBar sees no release without its
    // press.
    if (_resize) {
        event->accept();
        return;
    }
    QTabBar::mouseReleaseEvent(event);
}

void SheetTabBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click on an edge belongs to the width drag; passed on, it would reach SheetBar as a
    // request to rename.
    if (_resize || edge_at(event->position().toPoint())) {
        event->accept();
        return;
    }
    QTabBar::mouseDoubleClickEvent(event);
}

void SheetTabBar::leaveEvent(QEvent* event)
{
    // During a drag the pointer may leave the strip, and the resize cursor has to stay until the
    // release.
    if (!_resize)
        _set_hover(false);
    QTabBar::leaveEvent(event);
}

void SheetTabBar::dragEnterEvent(QDragEnterEvent* event)
{
    if (!decode_rows_mime(event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void SheetTabBar::dragMoveEvent(QDragMoveEvent* event)
{
    // The payload was checked on entry; here only the place counts, so the gap beside the tabs
    // shows as no target.
    if (tabAt(event->position().toPoint()) >= 0)
        event->acceptProposedAction();
    else
        event->ignore();
}

void SheetTabBar::dropEvent(QDropEvent* event)
{
    // Decoded again, as nothing is kept from the drag's entry. An empty list or a place off the
    // tabs sends no signal.
    const std::vector<int> rows = decode_rows_mime(event->mimeData());
    const int index = tabAt(event->position().toPoint());
    if (rows.empty() || index < 0) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit rows_dropped(rows, index);
}

// ---------------------------------------------------------------------------

SheetBar::SheetBar(QWidget* parent)
    : QWidget(parent)
    , tabs(new SheetTabBar(this))
    , _btn_all(new QPushButton(QStringLiteral("所有页面"), this))
{
    // Expanding tabs would be stretched to fill the strip and lose their chosen widths.
    tabs->setExpanding(false);
    tabs->setDrawBase(false);
    tabs->setElideMode(Qt::ElideNone);
    tabs->setUsesScrollButtons(true);
    _btn_all->setToolTip(QStringLiteral("按页序列出全部页面，点一条就切过去（当前页打钩）"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(tabs);
    row->addStretch(1);
    row->addWidget(_btn_all);

    connect(tabs, &QTabBar::currentChanged, this, &SheetBar::_on_current_changed);
    connect(tabs, &QTabBar::tabMoved, this, &SheetBar::_on_tab_moved);
    connect(tabs, &QTabBar::tabBarDoubleClicked, this, &SheetBar::_on_double_click);
    connect(tabs, &SheetTabBar::rows_dropped, this, &SheetBar::_on_rows_dropped);
    connect(_btn_all, &QPushButton::clicked, this, &SheetBar::_show_all_pages);

    // Without a session everything is allowed, so the bar starts unrestricted until permissions
    // are applied.
    apply_permissions(nullptr);
}

void SheetBar::apply_permissions(const storage::Session* s)
{
    // The session is copied, so the caller's object need not live on. Null clears it, which lifts
    // the limits.
    if (s)
        session = *s;
    else
        session.reset();
    tabs->set_movable_allowed(_can(storage::P_SHEET_REORDER));
}

bool SheetBar::_can(const char* perm) const
{
    return !session || session->can(QString::fromLatin1(perm));
}

void SheetBar::set_sheets(const std::vector<storage::SheetRow>& sheets, std::optional<qint64> keep_id)
{
    {
        // The rebuild must not look like the user switching pages, so the signals of the strip are
        // held back. That also silences _on_current_changed, which is why _current_id is set by
        // hand below.
        const QSignalBlocker blocker(tabs);
        // The same sheets in the same order keep their tabs: each tab that is
        // taken away or added lays the whole strip out again.
        const bool same = tabs->count() == int(sheets.size())
            && std::equal(sheets.begin(), sheets.end(), _ids.begin(), _ids.end(),
                          [](const storage::SheetRow& sheet, qint64 id) { return sheet.id == id; });
        if (!same)
            while (tabs->count() > 0)
                tabs->removeTab(tabs->count() - 1);
        _ids.clear();
        _counts.clear();
        for (const storage::SheetRow& sheet : sheets) {
            _ids.push_back(sheet.id);
            _counts[sheet.id] = sheet.count;
            const QString text = tab_text(sheet.name);
            const int i = same ? int(_ids.size()) - 1 : tabs->addTab(text);
            // With the tabs kept, a renamed sheet shows up only here; unchanged texts are left
            // alone to spare a layout.
            if (tabs->tabText(i) != text)
                tabs->setTabText(i, text);
            // The plain name is stored beside the text, where "&" is doubled, and _name_at reads
            // it back from here.
            tabs->setTabData(i, sheet.name);
            tabs->setTabToolTip(
                i, plain_tooltip(record_tip(sheet.name, sheet.count)
                                 + QStringLiteral("\n拖标签右边那条边线可调宽（下次打开还在这个宽）")));
        }
        // A sheet that is gone, or no wish at all, selects the first tab. Without tabs the current
        // index stays -1 and _current_id becomes empty.
        const int keep = keep_id ? index_of(*keep_id) : -1;
        tabs->setCurrentIndex(keep >= 0 ? keep : 0);
        _current_id = id_at(tabs->currentIndex());
    }
    tabs->set_ids(_ids);
}

std::optional<qint64> SheetBar::id_at(int index) const
{
    if (index < 0 || index >= int(_ids.size()))
        return std::nullopt;
    return _ids[size_t(index)];
}

int SheetBar::index_of(qint64 id) const
{
    const auto it = std::find(_ids.begin(), _ids.end(), id);
    return it == _ids.end() ? -1 : int(it - _ids.begin());
}

QString SheetBar::_name_at(int index) const
{
    return tabs->tabData(index).toString();
}

void SheetBar::set_current_count(qint64 count)
{
    const int index = tabs->currentIndex();
    const auto id = id_at(index);
    if (!id)
        return;
    // The stored count also feeds the page list and decides whether the menu offers to delete the
    // sheet.
    _counts[*id] = count;
    tabs->setTabToolTip(index, plain_tooltip(record_tip(_name_at(index), count)));
}

void SheetBar::_on_current_changed(int index)
{
    // Moving the current tab changes its index, not the sheet.
    const auto id = id_at(index);
    if (!id || id == _current_id)
        return;
    // Updated before the signal goes out, so a listener that calls back into the bar finds the new
    // sheet as current.
    _current_id = id;
    emit sheet_switched(*id);
}

// Repeats on _ids what QTabBar has done to its tabs: moving 0 to 2 in 10, 20, 30 erases 10 and
// inserts it at index 2 of 20, 30, giving 20, 30, 10. The strip gets the new order before
// sheet_moved, so listeners see both in step.
void SheetBar::_on_tab_moved(int from, int to)
{
    const int n = int(_ids.size());
    if (from < 0 || from >= n || to < 0 || to >= n || from == to)
        return;
    const qint64 id = _ids[size_t(from)];
    _ids.erase(_ids.begin() + from);
    _ids.insert(_ids.begin() + to, id);
    tabs->sync_ids(_ids);
    emit sheet_moved();
}

void SheetBar::_on_double_click(int index)
{
    const auto id = id_at(index);
    if (id && _can(storage::P_SHEET_RENAME))
        emit sheet_rename(*id);
}

void SheetBar::_on_rows_dropped(const std::vector<int>& rows, int index)
{
    const auto id = id_at(index);
    // A drop on the page already shown has nowhere to move the rows, so it ends here.
    if (!id || id == id_at(tabs->currentIndex()))
        return;
    emit rows_to_sheet(rows, *id);
}

void SheetBar::_show_all_pages()
{
    if (tabs->count() == 0)
        return;
    // Created once and reused. The list is filled anew on each opening, so names, order and counts
    // are current.
    if (!_popup)
        _popup = new PageListPopup(this, [this](int position) {
            if (position >= 0 && position < tabs->count())
                tabs->setCurrentIndex(position);
        });
    std::vector<std::pair<QString, qint64>> items;
    for (int i = 0; i < tabs->count(); ++i) {
        const auto id = id_at(i);
        const auto it = id ? _counts.find(*id) : _counts.end();
        items.emplace_back(_name_at(i), it == _counts.end() ? 0 : it->second);
    }
    _popup->set_sheets(items, tabs->currentIndex());
    _popup->show_at_button(_btn_all);
}

void SheetBar::contextMenuEvent(QContextMenuEvent* event)
{
    // The event's position is relative to the bar, while tabAt expects coordinates of the strip.
    _show_menu(tabs->mapFrom(this, event->pos()), event->globalPos());
    event->accept();
}

void SheetBar::_show_menu(const QPoint& tab_pos, const QPoint& global_pos)
{
    QMenu menu(this);
    // A QMenu hides the tooltips of its actions by default, and here they carry the reason why an
    // entry is greyed out.
    menu.setToolTipsVisible(true);
    const QString no_perm = QString::fromUtf8(NO_PERM_TIP);
    const auto gate = [&](QAction* action, const char* perm) {
        if (!_can(perm)) {
            action->setEnabled(false);
            action->setToolTip(no_perm);
        }
    };

    const std::optional<qint64> clicked = id_at(tabs->tabAt(tab_pos));
    // The 0 is a mere filler: id is used for a sheet only while on_tab is true.
    const qint64 id = clicked.value_or(0);
    bool on_tab = clicked.has_value();
    if (on_tab) {
        // The clicked page becomes current before the menu opens, so the user sees which page the
        // entries will act on.
        tabs->setCurrentIndex(index_of(id));
        // The switch may have rebuilt the strip, or dropped the sheet.
        on_tab = index_of(id) >= 0;
    }

    QAction* add = menu.addAction(QStringLiteral("新增页面"));
    gate(add, storage::P_SHEET_ADD);

    QAction* rename = nullptr;
    QAction* remove = nullptr;
    QAction* to_first = nullptr;
    QAction* to_last = nullptr;
    if (on_tab) {
        rename = menu.addAction(QStringLiteral("重命名"));
        gate(rename, storage::P_SHEET_RENAME);
        remove = menu.addAction(QStringLiteral("删除页面"));
        // A missing permission takes precedence over the record count, so the tooltip gives the
        // reason that emptying the page would not remove.
        if (!_can(storage::P_SHEET_DEL)) {
            gate(remove, storage::P_SHEET_DEL);
        } else if (const auto it = _counts.find(id); it != _counts.end() && it->second != 0) {
            remove->setEnabled(false);
            remove->setToolTip(QStringLiteral("这一页还有 %1 条记录，先把这一页删空").arg(it->second));
        }
        // With a single tab there is nowhere to move, and without the permission the entries are
        // left out rather than greyed.
        if (tabs->count() > 1 && _can(storage::P_SHEET_REORDER)) {
            menu.addSeparator();
            to_first = menu.addAction(QStringLiteral("移到最左边"));
            to_last = menu.addAction(QStringLiteral("移到最右边"));
        }
    }

    QAction* chosen = menu.exec(global_pos);
    if (!chosen || !chosen->isEnabled())
        return;
    if (chosen == add) {
        emit sheet_add();
        return;
    }
    // What the menu acted on may have moved while it was open.
    const int index = on_tab ? index_of(id) : -1;
    if (index < 0)
        return;
    // Entries that were not added are still null and cannot match, because chosen is not null
    // here.
    if (chosen == rename)
        emit sheet_rename(id);
    else if (chosen == remove)
        emit sheet_remove(id);
    else if (chosen == to_first)
        tabs->moveTab(index, 0);
    else if (chosen == to_last)
        tabs->moveTab(index, tabs->count() - 1);
}

} // namespace mainwin
