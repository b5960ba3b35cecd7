/*
 * Joins the quote model, its view and its delegate in one widget and adds the row actions around
 * them. Edits reach the document through the model, which sends money input it refuses back to the
 * view as a message. The row menu calls the model itself for the done mark, colours and moves, but
 * only emits signals for images and deletion; delete_row() is the call that asks and removes. Menu
 * actions keep the row number they were built with, so a menu must be used before the rows change.
 */
#include "quote/offers_table.h"

#include "quote/quote_look.h"
#include "quote/quote_model.h"
#include "quote/quote_values.h"
#include "quote/quote_view.h"

#include <QActionGroup>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QVBoxLayout>

#include <algorithm>

namespace quote {

namespace {

// Empty when the row has no colour for the key. Lower case makes colours that differ only in
// letter case equal in the comparisons of the row menu.
QString picked_colour(const QuoteRow& row, const QString& key)
{
    const auto colors = row.find("colors");
    if (colors == row.end() || !colors->is_object())
        return QString();
    const auto c = colors->find(key.toStdString());
    return c == colors->end() ? QString() : storage::from_json_string(*c).toLower();
}

} // namespace

OffersTable::OffersTable(const QString& doc_dir, QuoteDocument& doc, std::function<void()> changed, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("quoteWrap"));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 8);
    layout->setSpacing(0);

    m_view = new QuoteView;
    m_view->setObjectName(QStringLiteral("quoteTable"));
    m_model = new QuoteModel(doc_dir, doc, std::move(changed), this);
    m_model->setObjectName(QStringLiteral("quoteModel"));
    m_view->setModel(m_model);
    connect(m_model, &QuoteModel::money_refused, m_view,
            [this](const QString& text) { m_view->refuse_input(QStringLiteral("输入错误"), text); });
    // Qt's setModel and setItemDelegate take no ownership: the model belongs to this widget, the
    // delegate to the view.
    m_view->setItemDelegate(new SheetDelegate(m_model, m_view, m_view));
    m_view->apply_defaults();
    layout->addWidget(m_view, 1);
}

void OffersTable::commit_editor()
{
    // Leaving the current cell makes the view hand an open editor's text to the model.
    const QModelIndex current = m_view->currentIndex();
    // Without an open editor the current cell is kept. NoUpdate leaves the selection as it was.
    if (current.isValid() && m_view->indexWidget(current))
        m_view->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

void OffersTable::set_read_only()
{
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void OffersTable::add_line()
{
    const int row = m_model->add_blank();
    const QModelIndex cell = m_model->index(row, VCOL(COL_KEYS[0]));
    m_view->setCurrentIndex(cell);
    m_view->scrollTo(cell);
    m_view->setFocus(Qt::OtherFocusReason);
    // Comes last, because the editor takes the keyboard focus and a later setFocus on the view
    // would take it back.
    m_view->edit(cell);
}

bool OffersTable::delete_row(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return false;
    if (m_model->rowCount() == 1) {
        QMessageBox::information(window(), QStringLiteral("删除"), QStringLiteral("最后一行留着填，不能删。"));
        return false;
    }
    const int n = row + 1;
    if (!ask_ok_cancel(window(), QStringLiteral("删除第 %1 行").arg(n),
                       QStringLiteral("确定删掉第 %1 行？\n（这一行的报价表图片文件不删，还在单据夹里）").arg(n)))
        return false;
    return m_model->delete_row(row);
}

QMenu* OffersTable::build_row_menu(int row, int column, QWidget* parent)
{
    if (row < 0 || row >= m_model->rowCount())
        return nullptr;
    const QString key = col_key(column);
    const QString done_key = QLatin1String(COL_KEYS[8]);
    // The cells a colour choice applies to: the whole selection when the clicked cell is part of
    // it, else the clicked cell alone. With three cells selected, a click on one of them gives
    // three, a click elsewhere one. The done column is left out, and for it or a column without a
    // key the list stays empty, which disables the colour menu.
    std::vector<QuoteModel::Cell> cells;
    if (!key.isEmpty() && key != done_key) {
        std::vector<QuoteView::Cell> selected = m_view->selected_cells();
        std::erase_if(selected, [&done_key](const QuoteView::Cell& c) { return c.second == done_key; });
        const QuoteView::Cell clicked { row, key };
        const bool in_selection = std::find(selected.begin(), selected.end(), clicked) != selected.end();
        if (in_selection && selected.size() > 1)
            cells.assign(selected.begin(), selected.end());
        else
            cells.push_back(clicked);
    }

    auto* menu = new QMenu(parent);
    const bool done = truthy(m_model->row_at(row).value("done", ordered_json(false)));
    menu->addAction(done ? QStringLiteral("取消已成单") : QStringLiteral("已成单"), this,
                    [this, row, done] { m_model->set_done(row, !done); });
    menu->addSeparator();
    if (column == NUM_COL || key == QLatin1String(COL_KEYS[7])) {
        menu->addAction(QStringLiteral("添加报价表图片…"), this, [this, row] { emit add_images_requested(row); });
        menu->addAction(QStringLiteral("管理报价表图片…"), this, [this, row] { emit manage_images_requested(row); });
        menu->addSeparator();
    }

    QMenu* colours = menu->addMenu(cells.size() > 1 ? QStringLiteral("设置所选 %1 个格的颜色").arg(cells.size())
                                                    : QStringLiteral("这一格的颜色"));
    // The colour all concerned cells share ("" for none); nothing when they differ.
    std::optional<QString> common;
    if (!cells.empty()) {
        common = picked_colour(m_model->row_at(cells.front().first), cells.front().second);
        for (const auto& [r, k] : cells)
            if (picked_colour(m_model->row_at(r), k) != *common) {
                common.reset();
                break;
            }
    }
    auto* group = new QActionGroup(colours);
    group->setExclusive(true);
    for (const CellColor& c : CELL_COLORS) {
        const QString colour = QLatin1String(c.color);
        QAction* action = colours->addAction(color_swatch(colour), QString::fromUtf8(c.label));
        action->setCheckable(true);
        action->setActionGroup(group);
        action->setChecked(common && *common == colour);
        // triggered, unlike toggled, is not emitted by setChecked() above, so building the menu
        // colours nothing. The lambda copies the cells, as the local list is gone when the user
        // chooses.
        connect(action, &QAction::triggered, this, [this, cells, colour] { m_model->set_cells_color(cells, colour); });
    }
    colours->setEnabled(!cells.empty());

    menu->addSeparator();
    menu->addAction(QStringLiteral("上移一行"), this, [this, row] { m_model->move_row(row, -1); });
    menu->addAction(QStringLiteral("下移一行"), this, [this, row] { m_model->move_row(row, 1); });
    menu->addSeparator();
    // The label counts rows from 1, the signal from 0.
    menu->addAction(QStringLiteral("删除第 %1 行").arg(row + 1), this, [this, row] { emit delete_requested(row); });
    return menu;
}

} // namespace quote
