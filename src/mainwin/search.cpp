#include "mainwin/search.h"

#include "mainwin/columns.h"
#include "mainwin/lines_delegate.h"
#include "mainwin/messages.h"
#include "mainwin/records_model.h"
#include "storage/attach.h"
#include "storage/lines.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace mainwin {

namespace {

constexpr const char* ALL_SHEETS = "全部页面";
constexpr const char* OLD_SIZE_KEY = "窗口尺寸/SearchDialog";
constexpr int SHEET_COL = 0;
constexpr int ROW_NO_COL = 1;
constexpr int FIELD_COL0 = 2;
constexpr int ID_ROLE = Qt::UserRole;
constexpr int SHEET_ROLE = Qt::UserRole + 1;

} // namespace

SearchDialog::SearchDialog(std::shared_ptr<storage::DataStore> store, const std::vector<storage::SheetRow>& sheets,
                           std::optional<qint64> sheet_id, OnError on_error, QWidget* parent)
    : RememberSizeDialog(parent)
    , m_store(std::move(store))
    , m_on_error(std::move(on_error))
{
    get_settings().remove(QString::fromUtf8(OLD_SIZE_KEY));
    setWindowTitle(QStringLiteral("搜索"));
    resize(1280, 540);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new SelectableLabel(QStringLiteral("关键字"), this));
    m_keyword = new QLineEdit(this);
    m_keyword->setPlaceholderText(QStringLiteral("日期、客户、车主、车牌号、车型、渠道、保险公司、金额、备注都行；命中任何一个格子就列出来"));
    m_keyword->setClearButtonEnabled(true);
    top->addWidget(m_keyword, 1);
    top->addWidget(new SelectableLabel(QStringLiteral("范围"), this));
    m_scope = new QComboBox(this);
    m_scope->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    top->addWidget(m_scope);
    auto* go = new QPushButton(QStringLiteral("搜索"), this);
    go->setAutoDefault(false);
    top->addWidget(go);
    layout->addLayout(top);

    m_count = new SelectableLabel(QStringLiteral("打几个字，点「搜索」或按回车"), this);
    m_count->setStyleSheet(QStringLiteral("color: gray;"));
    layout->addWidget(m_count);

    m_table = new QTableWidget(0, 2 + storage::FIELD_COUNT, this);
    QStringList heads { QStringLiteral("页面"), QStringLiteral("行号") };
    for (const ViewColumn& c : COLUMNS)
        heads << QString::fromUtf8(c.title);
    m_table->setHorizontalHeaderLabels(heads);
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(SHEET_COL, 90);
    m_table->setColumnWidth(ROW_NO_COL, 56);
    for (size_t i = 0; i < COLUMNS.size(); ++i)
        m_table->setColumnWidth(FIELD_COL0 + int(i), COLUMNS[i].width);
    layout->addWidget(m_table, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* close_button = new QPushButton(QStringLiteral("关闭"), this);
    close_button->setAutoDefault(false);
    bottom->addWidget(close_button);
    layout->addLayout(bottom);

    connect(go, &QPushButton::clicked, this, &SearchDialog::run);
    connect(m_keyword, &QLineEdit::returnPressed, this, &SearchDialog::run);
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        const QTableWidgetItem* first = m_table->item(row, SHEET_COL);
        if (first)
            emit jump(first->data(ID_ROLE).toLongLong(), first->data(SHEET_ROLE).toLongLong());
    });

    set_sheets(sheets, sheet_id);
}

void SearchDialog::set_sheets(const std::vector<storage::SheetRow>& sheets, std::optional<qint64> sheet_id)
{
    const std::optional<qint64> keep = sheet_id ? sheet_id : this->sheet_id();
    const QSignalBlocker quiet(m_scope);
    m_scope->clear();
    m_scope->addItem(QString::fromUtf8(ALL_SHEETS));
    int chosen = 0;
    for (const storage::SheetRow& s : sheets) {
        m_scope->addItem(s.name, s.id);
        if (keep && s.id == *keep)
            chosen = m_scope->count() - 1;
    }
    m_scope->setCurrentIndex(chosen);
}

void SearchDialog::showEvent(QShowEvent* event)
{
    if (sheet_list)
        set_sheets(sheet_list());
    RememberSizeDialog::showEvent(event);
}

std::optional<qint64> SearchDialog::sheet_id() const
{
    const QVariant id = m_scope->currentData();
    if (!id.isValid())
        return std::nullopt;
    return id.toLongLong();
}

void SearchDialog::clear_results()
{
    m_table->setRowCount(0);
    m_count->setText(QStringLiteral("这本账刚重建过，重新搜一次"));
}

void SearchDialog::run()
{
    const QString keyword = m_keyword->text().trimmed();
    if (keyword.isEmpty()) {
        msg_warn(this, QStringLiteral("提示"), QStringLiteral("先打几个字再查"));
        return;
    }
    const std::optional<qint64> scope = sheet_id();
    std::vector<storage::SearchRow> rows;
    try {
        rows = m_store->search_records(keyword, scope);
    } catch (const storage::StoreError& error) {
        if (m_on_error)
            m_on_error(error);
        else
            msg_warn(this, QStringLiteral("搜不了"), error.text());
        return;
    }
    fill(rows);
    // Joined, not formatted: the keyword may hold "%1".
    QString text = QStringLiteral("“") + keyword + QStringLiteral("”在")
        + (scope ? m_scope->currentText() : QString::fromUtf8(ALL_SHEETS)) + QStringLiteral("里命中 ")
        + QString::number(rows.size()) + QStringLiteral(" 行");
    if (rows.empty())
        text += QStringLiteral("；换几个字或改成全部页面再试试");
    m_count->setText(text);
}

void SearchDialog::fill(const std::vector<storage::SearchRow>& rows)
{
    m_table->setUpdatesEnabled(false);
    m_table->clearContents();
    m_table->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        const storage::SearchRow& hit = rows[size_t(r)];
        const QString color = hit[storage::SEARCH_COLOR_IDX].to_text();
        const bool colored = storage::is_row_color(color);
        auto put = [&](int column, const QString& text) {
            auto* item = new QTableWidgetItem(text);
            item->setTextAlignment(Qt::AlignCenter);
            if (colored)
                item->setBackground(QColor(color));
            m_table->setItem(r, column, item);
            return item;
        };
        QTableWidgetItem* first = put(SHEET_COL, hit[storage::SEARCH_SHEET_NAME_IDX].to_text());
        first->setData(ID_ROLE, hit[storage::ROW_ID_IDX].as_int());
        first->setData(SHEET_ROLE, hit[storage::SEARCH_SHEET_ID_IDX].as_int());
        put(ROW_NO_COL, hit[storage::SEARCH_ROW_NO_IDX].to_text());
        for (int c = 0; c < storage::FIELD_COUNT; ++c) {
            const storage::Value& value = hit[size_t(BASE + c)];
            QString text;
            if (c == COL_ATTACHMENT) {
                const int n = int(storage::parse_attachments(value).size());
                text = n > 0 ? QStringLiteral("%1 个资料").arg(n) : QString();
            } else if (COLUMNS[size_t(c)].money) {
                text = money_text(value);
            } else {
                text = value.to_text();
            }
            QTableWidgetItem* item = put(FIELD_COL0 + c, text);
            if (c == COL_PROFIT && value.is_number())
                item->setForeground(QColor(value.as_double() < 0 ? QStringLiteral("#c0392b") : QStringLiteral("#0a7d3c")));
            if (c == COL_REMARK)
                item->setToolTip(plain_tooltip(text));
        }
    }
    m_table->setUpdatesEnabled(true);
}

} // namespace mainwin
