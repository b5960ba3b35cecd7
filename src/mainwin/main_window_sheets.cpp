// The main window's sheet operations; the strip only shows and reports.

#include "mainwin/main_window.h"
#include "mainwin/messages.h"
#include "mainwin/records_model.h"
#include "mainwin/records_view.h"
#include "mainwin/sheet_bar.h"

#include <algorithm>

namespace mainwin {

namespace {

constexpr int SHEET_NAME_MAX = 24;

bool listed(const std::vector<storage::SheetRow>& list, std::optional<qint64> id)
{
    return id && std::any_of(list.begin(), list.end(), [&](const storage::SheetRow& s) { return s.id == *id; });
}

// The first characters of a text, an astral character counting once.
QString first_chars(const QString& text, int n)
{
    const QList<uint> points = text.toUcs4();
    if (points.size() <= n)
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), n);
}

} // namespace

std::optional<std::vector<storage::SheetRow>> MainWindow::_fetch_sheets()
{
    return m_store_call([](storage::DataStore& s) { return s.fetch_sheets(); });
}

std::optional<qint64> MainWindow::_startup_sheet_id()
{
    const auto got = _fetch_sheets();
    if (got)
        m_sheets = *got;
    if (m_sheets.empty())
        return std::nullopt;
    bool ok = false;
    const qint64 stored = setting_text(QString::fromUtf8(CURRENT_SHEET_KEY)).trimmed().toLongLong(&ok);
    if (ok && listed(m_sheets, stored))
        return stored;
    return m_sheets.front().id;
}

void MainWindow::_reload_sheets()
{
    const auto got = _fetch_sheets();
    if (!got)
        return;
    m_sheets = *got;
    if (!m_sheets.empty() && !listed(m_sheets, m_sheet_id)) {
        _goto_sheet(m_sheets.front().id);
        return;
    }
    m_sheet_bar->set_sheets(m_sheets, m_sheet_id);
}

QString MainWindow::_sheet_name(qint64 id) const
{
    return sheet_name_in(m_sheets, id);
}

void MainWindow::_goto_sheet(qint64 id)
{
    // Before anything changes: a record typed into the blank row belongs to the sheet it was typed on.
    if (!_commit_editor()) {
        m_sheet_bar->set_sheets(m_sheets, m_sheet_id);
        return;
    }
    m_sheet_id = id;
    m_page = _load_page(id);
    // On disk before the switch is done with, as a kill right after it must
    // not lose it; the disk is waited for while the sheet is read.
    const WriteBeside current(QString::fromUtf8(CURRENT_SHEET_KEY), QString::number(id));
    _reload_sheets();
    // A sheet that is no longer listed made the reload land on the first one, wholly.
    if (m_sheet_id != id)
        return;
    m_model->set_sheet(m_sheet_id);
    // The view's own layout is done now, so that the first paint shows it.
    m_table->lay_out_now();
}

void MainWindow::_on_sheet_switched(qint64 id)
{
    if (m_sheet_id == id)
        return;
    _goto_sheet(id);
}

QString MainWindow::_next_sheet_name() const
{
    int i = int(m_sheets.size()) + 1;
    auto taken = [&](const QString& name) {
        return std::any_of(m_sheets.begin(), m_sheets.end(), [&](const storage::SheetRow& s) { return s.name == name; });
    };
    while (taken(QStringLiteral("页面%1").arg(i)))
        ++i;
    return QStringLiteral("页面%1").arg(i);
}

void MainWindow::_on_sheet_add()
{
    if (!_can(storage::P_SHEET_ADD))
        return;
    const QString name = _next_sheet_name();
    const auto id = m_store_call([&](storage::DataStore& s) { return s.create_sheet(name); });
    if (!id)
        return;
    _goto_sheet(*id);
}

void MainWindow::_on_sheet_rename(qint64 id)
{
    if (!_can(storage::P_SHEET_RENAME))
        return;
    m_rename_sid = id;
    if (!m_rename_dlg)
        m_rename_dlg = new TextDialog(this, QStringLiteral("重命名页面"), QStringLiteral("页面名称（写一行）："),
                                     QString(), QStringLiteral("保存"),
                                     [this](const QString& text) { _do_sheet_rename(text); });
    m_rename_dlg->set_text(_sheet_name(id));
    m_rename_dlg->show();
    m_rename_dlg->raise();
}

void MainWindow::_do_sheet_rename(const QString& text)
{
    const std::optional<qint64> id = std::exchange(m_rename_sid, std::nullopt);
    if (!id)
        return;
    QString name = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (name.isEmpty()) {
        msg_warn(this, QStringLiteral("提示"), QStringLiteral("页面名称不能空的"));
        return;
    }
    name = first_chars(name, SHEET_NAME_MAX);
    if (std::any_of(m_sheets.begin(), m_sheets.end(),
                    [&](const storage::SheetRow& s) { return s.id != *id && s.name == name; })) {
        msg_warn(this, QStringLiteral("提示"), QStringLiteral("已经有叫「%1」的页面了，换一个名字").arg(name));
        return;
    }
    m_store_call([&](storage::DataStore& s) { s.rename_sheet(*id, name); });
    _reload_sheets();
}

void MainWindow::_on_sheet_remove(qint64 id)
{
    if (!_can(storage::P_SHEET_DEL))
        return;
    // The count comes from the store now, not from what was fetched earlier:
    // another login may have added records meanwhile.
    const auto fresh = _fetch_sheets();
    if (!fresh)
        return;
    m_sheets = *fresh;
    const auto it = std::find_if(m_sheets.begin(), m_sheets.end(), [&](const storage::SheetRow& s) { return s.id == id; });
    if (it == m_sheets.end()) {
        _reload_sheets();
        return;
    }
    const QString name = it->name;
    qint64 count = it->count;
    if (id == m_sheet_id)
        count = std::max<qint64>(count, m_model->record_count());
    if (count > 0) {
        msg_warn(this, QStringLiteral("提示"),
                 QStringLiteral("「%1」上还有 %2 条记录，先把这一页删空才能删页面").arg(name).arg(count));
        return;
    }
    if (m_sheets.size() == 1) {
        msg_warn(this, QStringLiteral("提示"), QStringLiteral("至少要留一个页面，最后一个页面删不了"));
        return;
    }
    if (!msg_confirm(this, QStringLiteral("确认删除"), QStringLiteral("确定删除页面「%1」吗？").arg(name),
                     QStringLiteral("确定删除")))
        return;
    const int position = int(it - m_sheets.begin());
    m_store_call([&](storage::DataStore& s) { s.delete_sheet(id); });
    const auto after = _fetch_sheets();
    if (!after || listed(*after, id))
        return;
    m_sheets = *after;
    if (m_sheets.empty())
        return;
    const size_t target = std::min(size_t(position), m_sheets.size() - 1);
    _goto_sheet(m_sheets[target].id);
}

void MainWindow::_on_sheet_moved()
{
    if (!_can(storage::P_SHEET_REORDER))
        return;
    const std::vector<qint64> ids = m_sheet_bar->sheet_ids();
    m_store_call([&](storage::DataStore& s) { s.reorder_sheets(ids); });
    if (const auto got = _fetch_sheets())
        m_sheets = *got;
}

} // namespace mainwin
