// Paging only hides the rows of other pages; the model keeps the whole sheet.

#include "mainwin/columns.h"
#include "mainwin/main_window.h"
#include "mainwin/records_model.h"
#include "mainwin/records_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace mainwin {

// Needs m_page_size to be loaded already. The label and buttons start with neutral values, which
// _sync_pager replaces once the model has been counted.
QWidget* MainWindow::_build_pager()
{
    auto* pager = new QWidget(this);
    auto* row = new QHBoxLayout(pager);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new SelectableLabel(QStringLiteral("每页"), pager));
    m_size_box = new QComboBox(pager);
    m_size_box->setObjectName(QStringLiteral("page_size"));
    m_size_box->setEditable(true);
    // A typed number is taken as typed: no completion from the list, and the
    // list keeps exactly its own items.
    m_size_box->setInsertPolicy(QComboBox::NoInsert);
    m_size_box->setCompleter(nullptr);
    for (int n : PAGE_SIZES)
        m_size_box->addItem(QString::number(n));
    // Set as text because the kept size need not be in the list: 35 is valid but has no item.
    m_size_box->setEditText(QString::number(m_page_size));
    m_size_box->setFixedWidth(68);
    m_size_box->setToolTip(QStringLiteral("每页显示几行：从下拉里选一个，或者自己敲一个数按回车（%1～%2）\n"
                                        "改完回到第 1 页；这个数记在 界面设置.ini 里，下次打开还是它")
                             .arg(PAGE_SIZE_MIN)
                             .arg(PAGE_SIZE_MAX));
    row->addWidget(m_size_box);
    row->addWidget(new SelectableLabel(QStringLiteral("条"), pager));
    row->addSpacing(8);
    m_btn_prev = new QPushButton(QStringLiteral("上一页"), pager);
    m_btn_prev->setToolTip(QStringLiteral("翻到上一页（翻页只换显示，不改任何数据）"));
    m_page_label = new SelectableLabel(QStringLiteral("第 1 / 1 页"), pager);
    m_page_label->setObjectName(QStringLiteral("page_label"));
    m_page_label->setMinimumWidth(84);
    m_page_label->setAlignment(Qt::AlignCenter);
    m_btn_next = new QPushButton(QStringLiteral("下一页"), pager);
    m_btn_next->setToolTip(QStringLiteral("翻到下一页（翻页只换显示，不改任何数据）"));
    row->addWidget(m_btn_prev);
    row->addWidget(m_page_label);
    row->addWidget(m_btn_next);

    // Picking an item and finishing typed text are separate signals and may both arrive for one
    // change. The second finds the size already in force, and _on_page_size then just updates the
    // pager.
    connect(m_size_box, &QComboBox::activated, this, [this](int) { _on_page_size(); });
    connect(m_size_box->lineEdit(), &QLineEdit::editingFinished, this, &MainWindow::_on_page_size);
    connect(m_btn_prev, &QPushButton::clicked, this, [this] { _page_step(-1); });
    connect(m_btn_next, &QPushButton::clicked, this, [this] { _page_step(1); });
    return pager;
}

int MainWindow::_page_count() const
{
    const int total = m_model ? m_model->record_count() : 0;
    // Rounds up: 101 records at 50 a page give 150 / 50 = 3. An empty sheet still has one page,
    // which holds the blank row. The page size must be above zero.
    return std::max(1, (total + m_page_size - 1) / m_page_size);
}

int MainWindow::_load_page_size() const
{
    return read_int(QString::fromUtf8(PAGE_SIZE_KEY), PAGE_SIZE_DEFAULT, PAGE_SIZE_MIN, PAGE_SIZE_MAX);
}

int MainWindow::_load_page(std::optional<qint64> sheet) const
{
    if (!sheet)
        return 0;
    // No real upper limit is applied, as the sheet's page count is not known here; _apply_paging
    // clamps the number later.
    return read_int(QString::fromUtf8(PAGE_NO_KEY) + QString::number(*sheet), 0, 0, std::numeric_limits<int>::max());
}

void MainWindow::_save_page()
{
    if (!m_sheet_id)
        return;
    // Stored per sheet and counted from zero, unlike the label. Without a sheet there is no key to
    // store under.
    keep_position(QString::fromUtf8(PAGE_NO_KEY) + QString::number(*m_sheet_id), QString::number(m_page));
}

void MainWindow::_apply_paging()
{
    if (!m_model || !m_table)
        return;
    const int total = m_model->record_count();
    // Records may have gone since the page was set, so it is clamped before the row range is
    // worked out.
    m_page = std::clamp(m_page, 0, _page_count() - 1);
    const qint64 start = qint64(m_page) * m_page_size;
    const qint64 end = std::min<qint64>(start + m_page_size, total);
    const bool last = m_page == _page_count() - 1;
    m_table->change_rows([&] {
        // Only rows whose state changes are touched: hiding a header section is not free.
        bool changed = false;
        // Runs one past the records because the blank row stands at index total; it is visible on
        // the last page alone. With 120 records at 50 a page, page index 2 shows rows 100 to 119
        // and blank row 120.
        for (int row = 0; row <= total; ++row) {
            const bool show = (row >= start && row < end) || (row == total && last);
            // Hidden equal to wanted means the row is in the wrong state and has to be switched.
            if (m_table->isRowHidden(row) == show) {
                m_table->setRowHidden(row, !show);
                changed = true;
            }
        }
        return changed;
    });
    _sync_pager();
}

void MainWindow::_sync_pager()
{
    if (!m_page_label || !m_model)
        return;
    const int count = _page_count();
    // Clamped here as well, since a change of the count can reach this without passing through
    // _apply_paging.
    m_page = std::clamp(m_page, 0, count - 1);
    const int total = m_model->record_count();
    m_page_label->setText(QStringLiteral("第 %1 / %2 页").arg(m_page + 1).arg(count));
    qint64 head = 0;
    qint64 tail = 0;
    qint64 n = 0;
    if (total > 0) {
        // Counted from one for the reader: page index 2 of 120 records at 50 gives 101 to 120, so
        // 20 on this page. An empty sheet leaves all three at zero.
        head = qint64(m_page) * m_page_size + 1;
        tail = std::min<qint64>(qint64(m_page + 1) * m_page_size, total);
        n = tail - head + 1;
    }
    m_page_label->setToolTip(QStringLiteral("这一页第 %1～%2 条，本页 %3 条，全部 %4 条").arg(head).arg(tail).arg(n).arg(total));
    m_btn_prev->setEnabled(m_page > 0);
    m_btn_next->setEnabled(m_page < count - 1);
    // A number being typed is left alone while the box has the focus.
    if (!m_size_box->hasFocus() && m_size_box->currentText().trimmed() != QString::number(m_page_size))
        m_size_box->setEditText(QString::number(m_page_size));
}

void MainWindow::_goto_page(int target)
{
    // A refused edit keeps the page, so the editor and its row stay in view.
    if (!_commit_editor()) {
        _sync_pager();
        return;
    }
    target = std::clamp(target, 0, _page_count() - 1);
    // After clamping, a step beyond either end lands on the current page and moves nothing.
    if (target == m_page) {
        _sync_pager();
        return;
    }
    m_page = target;
    _save_page();
    _apply_paging();
    // Clears the selection, so rows on the page now hidden do not stay selected for later row
    // commands.
    m_table->select_rows({}, -1);
    const int first = m_page * m_page_size;
    if (m_model->record_count() > 0)
        m_table->set_current_cell(first, view_col(COL_DATE));
    m_table->scrollToTop();
}

void MainWindow::_page_step(int delta)
{
    _goto_page(m_page + delta);
}

void MainWindow::_on_page_size()
{
    if (!_commit_editor()) {
        // The new size is dropped and the box returns to the one in force.
        m_size_box->setEditText(QString::number(m_page_size));
        return;
    }
    const QString text = m_size_box->currentText().trimmed();
    bool ok = false;
    const qlonglong typed = text.toLongLong(&ok);
    // Out-of-range numbers are drawn to the nearest limit, so 3 becomes 5 and 9999 becomes 2000.
    // Text that is not a number keeps the present size.
    const int size = ok ? int(std::clamp<qlonglong>(typed, PAGE_SIZE_MIN, PAGE_SIZE_MAX)) : m_page_size;
    if (size == m_page_size && text == QString::number(size)) {
        _sync_pager();
        return;
    }
    m_page_size = size;
    // The old page number would point to other records under the new size, so paging starts again
    // from the first page.
    m_page = 0;
    _save_page();
    get_settings().setValue(QString::fromUtf8(PAGE_SIZE_KEY), QString::number(m_page_size));
    flush_settings();
    m_size_box->setEditText(QString::number(m_page_size));
    _apply_paging();
    m_table->scrollToTop();
}

void MainWindow::_on_rows_inserted(const QModelIndex&, int first, int last)
{
    // The model turns the blank row into the new record and appends a blank
    // row, so the record stands one row above the inserted one.
    const int row = first - 1;
    // The signal comes after the insertion, so the inserted rows are taken off to get the earlier
    // count.
    const int before = m_model->record_count() - (last - first + 1);
    const int pages_before = std::max(1, (before + m_page_size - 1) / m_page_size);
    const bool was_last = m_page >= pages_before - 1;
    // With 50 records at 50 a page, typing in blank row 50 inserts row 51; the record is row 50,
    // past the end of page index 0, so page index 1 is shown. With 49 records the new one is row
    // 49 and still fits.
    if (was_last && row >= before && row >= (m_page + 1) * m_page_size) {
        _show_row(row);
        return;
    }
    _apply_paging();
}

void MainWindow::_show_row(int row)
{
    if (row < 0)
        return;
    _commit_editor();
    // The clamp matters for the blank row: with 100 records at 50 a page, row 100 divides to 2 but
    // is shown on page index 1.
    const int target = std::clamp(row / m_page_size, 0, _page_count() - 1);
    if (target != m_page) {
        m_page = target;
        _save_page();
    }
    // Needed even on the same page, because rows just added may not have the right hidden state
    // yet.
    _apply_paging();
}

} // namespace mainwin
