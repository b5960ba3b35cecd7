#include "mainwin/sheet_bar.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace mainwin {

QRect popup_rect_at_pointer(const QPoint& pointer, const QSize& size, const QRect& area)
{
    QSize s = size;
    if (s.height() > area.height() - 60)
        s.setHeight(area.height() - 60);
    const int x = std::min(pointer.x(), area.right() - s.width());
    int y = pointer.y();
    if (y + s.height() > area.bottom())
        y = std::max(area.top(), area.bottom() - s.height());
    return QRect(QPoint(std::max(x, area.left()), y), s);
}

PageListPopup::PageListPopup(QWidget* parent, std::function<void(int)> on_pick)
    : QWidget(parent, Qt::Popup)
    , _on_pick(std::move(on_pick))
    , _list(new QListWidget(this))
{
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(2, 2, 2, 2);
    lay->addWidget(_list);
    connect(_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int row = _list->row(item);
        close();
        if (_on_pick)
            _on_pick(row);
    });
}

void PageListPopup::set_sheets(const std::vector<std::pair<QString, qint64>>& sheets, int current_row)
{
    _list->clear();
    int i = 0;
    for (const auto& [name, count] : sheets)
        _list->addItem(QStringLiteral("%1. %2（%3 条）").arg(++i).arg(name).arg(count));
    if (current_row >= 0 && current_row < _list->count())
        _list->setCurrentRow(current_row);
    resize(300, std::min(std::max(int(sheets.size()), 1), 30) * 24 + 8);
}

void PageListPopup::show_in(const QRect& rect)
{
    setGeometry(rect);
    show();
}

SheetBar::SheetBar(QWidget* parent)
    : QWidget(parent)
    , tabs(new QTabBar(this))
    , _btn_all(new QPushButton(QStringLiteral("所有页面"), this))
{
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(6);
    lay->addWidget(tabs);
    lay->addStretch(1);
    lay->addWidget(_btn_all);
    tabs->setExpanding(false);
    tabs->setDrawBase(false);
    tabs->setElideMode(Qt::ElideNone);
    connect(tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (const auto id = id_at(index))
            emit sheet_switched(*id);
    });
    connect(tabs, &QTabBar::tabMoved, this, [this](int from, int to) {
        if (from < 0 || to < 0 || size_t(from) >= _ids.size() || size_t(to) >= _ids.size())
            return;
        const qint64 id = _ids[size_t(from)];
        _ids.erase(_ids.begin() + from);
        _ids.insert(_ids.begin() + to, id);
        emit sheet_moved();
    });
}

void SheetBar::apply_permissions(const storage::Session* s)
{
    session = s ? std::optional(*s) : std::nullopt;
    tabs->setMovable(!session || session->can(QString::fromLatin1(storage::P_SHEET_REORDER)));
}

void SheetBar::set_sheets(const std::vector<storage::SheetRow>& sheets, std::optional<qint64> keep_id)
{
    const QSignalBlocker block(tabs);
    while (tabs->count())
        tabs->removeTab(0);
    _ids.clear();
    int keep = 0;
    for (const storage::SheetRow& s : sheets) {
        if (keep_id && s.id == *keep_id)
            keep = int(_ids.size());
        _ids.push_back(s.id);
        const int i = tabs->addTab(s.name);
        tabs->setTabToolTip(i, QStringLiteral("%1：%2 条记录").arg(s.name).arg(s.count));
    }
    if (tabs->count())
        tabs->setCurrentIndex(keep);
}

std::optional<qint64> SheetBar::id_at(int index) const
{
    if (index < 0 || size_t(index) >= _ids.size())
        return std::nullopt;
    return _ids[size_t(index)];
}

int SheetBar::index_of(qint64 id) const
{
    const auto it = std::find(_ids.begin(), _ids.end(), id);
    return it == _ids.end() ? -1 : int(it - _ids.begin());
}

void SheetBar::set_current_count(qint64 count)
{
    const int i = tabs->currentIndex();
    if (i >= 0)
        tabs->setTabToolTip(i, QStringLiteral("%1：%2 条记录").arg(tabs->tabText(i)).arg(count));
}

} // namespace mainwin
