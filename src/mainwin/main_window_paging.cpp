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

namespace {

// Repainting resumes on every way out.
class UpdatesSuspended {
public:
    explicit UpdatesSuspended(QWidget* w)
        : m_w(w)
        , m_was(w->updatesEnabled())
    {
        m_w->setUpdatesEnabled(false);
    }
    ~UpdatesSuspended() { m_w->setUpdatesEnabled(m_was); }
    UpdatesSuspended(const UpdatesSuspended&) = delete;
    UpdatesSuspended& operator=(const UpdatesSuspended&) = delete;

private:
    QWidget* m_w;
    bool m_was;
};

} // namespace

QWidget* MainWindow::_build_pager()
{
    auto* pager = new QWidget(this);
    auto* row = new QHBoxLayout(pager);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new SelectableLabel(QStringLiteral("每页"), pager));
    size_box = new QComboBox(pager);
    size_box->setObjectName(QStringLiteral("page_size"));
    size_box->setEditable(true);
    // A typed number is taken as typed: no completion from the list, and the
    // list keeps exactly its own items.
    size_box->setInsertPolicy(QComboBox::NoInsert);
    size_box->setCompleter(nullptr);
    for (int n : PAGE_SIZES)
        size_box->addItem(QString::number(n));
    size_box->setEditText(QString::number(page_size));
    size_box->setFixedWidth(68);
    size_box->setToolTip(QStringLiteral("每页显示几行：从下拉里选一个，或者自己敲一个数按回车（%1～%2）\n"
                                        "改完回到第 1 页；这个数记在 界面设置.ini 里，下次打开还是它")
                             .arg(PAGE_SIZE_MIN)
                             .arg(PAGE_SIZE_MAX));
    row->addWidget(size_box);
    row->addWidget(new SelectableLabel(QStringLiteral("条"), pager));
    row->addSpacing(8);
    btn_prev = new QPushButton(QStringLiteral("上一页"), pager);
    btn_prev->setToolTip(QStringLiteral("翻到上一页（翻页只换显示，不改任何数据）"));
    page_label = new SelectableLabel(QStringLiteral("第 1 / 1 页"), pager);
    page_label->setObjectName(QStringLiteral("page_label"));
    page_label->setMinimumWidth(84);
    page_label->setAlignment(Qt::AlignCenter);
    btn_next = new QPushButton(QStringLiteral("下一页"), pager);
    btn_next->setToolTip(QStringLiteral("翻到下一页（翻页只换显示，不改任何数据）"));
    row->addWidget(btn_prev);
    row->addWidget(page_label);
    row->addWidget(btn_next);

    connect(size_box, &QComboBox::activated, this, [this](int) { _on_page_size(); });
    connect(size_box->lineEdit(), &QLineEdit::editingFinished, this, &MainWindow::_on_page_size);
    connect(btn_prev, &QPushButton::clicked, this, [this] { _page_step(-1); });
    connect(btn_next, &QPushButton::clicked, this, [this] { _page_step(1); });
    return pager;
}

int MainWindow::_page_count() const
{
    const int total = model ? model->record_count() : 0;
    return std::max(1, (total + page_size - 1) / page_size);
}

int MainWindow::_load_page_size() const
{
    return read_int(QString::fromUtf8(PAGE_SIZE_KEY), PAGE_SIZE_DEFAULT, PAGE_SIZE_MIN, PAGE_SIZE_MAX);
}

int MainWindow::_load_page(std::optional<qint64> sheet) const
{
    if (!sheet)
        return 0;
    return read_int(QString::fromUtf8(PAGE_NO_KEY) + QString::number(*sheet), 0, 0, std::numeric_limits<int>::max());
}

void MainWindow::_save_page()
{
    if (!sheet_id)
        return;
    get_settings().setValue(QString::fromUtf8(PAGE_NO_KEY) + QString::number(*sheet_id), QString::number(page));
    flush_settings();
}

void MainWindow::_apply_paging()
{
    if (!model || !table)
        return;
    const int total = model->record_count();
    page = std::clamp(page, 0, _page_count() - 1);
    const qint64 start = qint64(page) * page_size;
    const qint64 end = std::min<qint64>(start + page_size, total);
    const bool last = page == _page_count() - 1;
    {
        const UpdatesSuspended pause(table);
        // Only rows whose state changes are touched: hiding a header section is not free.
        for (int row = 0; row <= total; ++row) {
            const bool show = (row >= start && row < end) || (row == total && last);
            if (table->isRowHidden(row) == show)
                table->setRowHidden(row, !show);
        }
    }
    _sync_pager();
}

void MainWindow::_sync_pager()
{
    if (!page_label || !model)
        return;
    const int count = _page_count();
    page = std::clamp(page, 0, count - 1);
    const int total = model->record_count();
    page_label->setText(QStringLiteral("第 %1 / %2 页").arg(page + 1).arg(count));
    qint64 head = 0;
    qint64 tail = 0;
    qint64 n = 0;
    if (total > 0) {
        head = qint64(page) * page_size + 1;
        tail = std::min<qint64>(qint64(page + 1) * page_size, total);
        n = tail - head + 1;
    }
    page_label->setToolTip(QStringLiteral("这一页第 %1～%2 条，本页 %3 条，全部 %4 条").arg(head).arg(tail).arg(n).arg(total));
    btn_prev->setEnabled(page > 0);
    btn_next->setEnabled(page < count - 1);
    if (!size_box->hasFocus() && size_box->currentText().trimmed() != QString::number(page_size))
        size_box->setEditText(QString::number(page_size));
}

void MainWindow::_goto_page(int target)
{
    _commit_editor();
    target = std::clamp(target, 0, _page_count() - 1);
    if (target == page) {
        _sync_pager();
        return;
    }
    page = target;
    _save_page();
    _apply_paging();
    table->select_rows({}, -1);
    const int first = page * page_size;
    if (model->record_count() > 0)
        table->set_current_cell(first, view_col(COL_DATE));
    table->scrollToTop();
}

void MainWindow::_page_step(int delta)
{
    _goto_page(page + delta);
}

void MainWindow::_on_page_size()
{
    _commit_editor();
    const QString text = size_box->currentText().trimmed();
    bool ok = false;
    const qlonglong typed = text.toLongLong(&ok);
    const int size = ok ? int(std::clamp<qlonglong>(typed, PAGE_SIZE_MIN, PAGE_SIZE_MAX)) : page_size;
    if (size == page_size && text == QString::number(size)) {
        _sync_pager();
        return;
    }
    page_size = size;
    page = 0;
    _save_page();
    get_settings().setValue(QString::fromUtf8(PAGE_SIZE_KEY), QString::number(page_size));
    flush_settings();
    size_box->setEditText(QString::number(page_size));
    _apply_paging();
    table->scrollToTop();
}

void MainWindow::_on_rows_inserted(const QModelIndex&, int first, int last)
{
    // The model turns the blank row into the new record and appends a blank
    // row, so the record stands one row above the inserted one.
    const int row = first - 1;
    const int before = model->record_count() - (last - first + 1);
    const int pages_before = std::max(1, (before + page_size - 1) / page_size);
    const bool was_last = page >= pages_before - 1;
    if (was_last && row >= before && row >= (page + 1) * page_size) {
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
    const int target = std::clamp(row / page_size, 0, _page_count() - 1);
    if (target != page) {
        page = target;
        _save_page();
    }
    _apply_paging();
}

} // namespace mainwin
