#pragma once
// Stand-in for the sheet strip until the real one lands: the same interface,
// plain tabs, no edge drags, no menu.

#include "storage/auth.h"
#include "storage/database.h"

#include <QTabBar>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QListWidget;
class QPushButton;

namespace mainwin {

inline constexpr const char* NO_PERM_TIP = "这条权限没开通（由主账号在设置里勾选）";

QRect popup_rect_at_pointer(const QPoint& pointer, const QSize& size, const QRect& area);

class PageListPopup : public QWidget {
    Q_OBJECT
public:
    PageListPopup(QWidget* parent, std::function<void(int)> on_pick);
    void set_sheets(const std::vector<std::pair<QString, qint64>>& sheets, int current_row);
    void show_in(const QRect& rect);
    QListWidget* list() const { return _list; }

private:
    std::function<void(int)> _on_pick;
    QListWidget* _list;
};

class SheetBar : public QWidget {
    Q_OBJECT
public:
    explicit SheetBar(QWidget* parent = nullptr);

    void apply_permissions(const storage::Session* session);
    void set_sheets(const std::vector<storage::SheetRow>& sheets, std::optional<qint64> keep_id);
    std::optional<qint64> id_at(int index) const;
    int index_of(qint64 id) const;
    std::vector<qint64> sheet_ids() const { return _ids; }
    void set_current_count(qint64 count);
    QTabBar* tab_bar() const { return tabs; }

signals:
    void sheet_switched(qint64 id);
    void sheet_moved();
    void sheet_add();
    void sheet_remove(qint64 id);
    void sheet_rename(qint64 id);
    void rows_to_sheet(const std::vector<int>& rows, qint64 id);

private:
    std::vector<qint64> _ids;
    std::optional<storage::Session> session;
    QTabBar* tabs;
    QPushButton* _btn_all;
};

} // namespace mainwin
