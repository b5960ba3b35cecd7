/*
 * Searches the ledger for a keyword and lists the hits in a table whose cell texts are made on
 * demand. run() reads the keyword and scope, asks the store, and hands the rows to SearchResults
 * in one model reset; the view then calls data() for what it shows. A double-click goes the other
 * way: the record and sheet ids are read back from the first column and emitted as jump. The scope
 * list carries sheet ids as item data, and its first item has none, which sheet_id() turns into
 * "no sheet", a search over all of them.
 */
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
#include <QTableView>
#include <QVBoxLayout>

namespace mainwin {

namespace {

constexpr const char* ALL_SHEETS = "全部页面";
// The dialog's constructor removes this key; the size itself is kept under the name that
// size_key() gives.
constexpr const char* OLD_SIZE_KEY = "窗口尺寸/SearchDialog";
constexpr int SHEET_COL = 0;
constexpr int ROW_NO_COL = 1;
// Record fields start here, after the sheet and row number columns. Column 5 is field 3, so its
// title is COLUMNS[3] and its value is hit[BASE + 3].
constexpr int FIELD_COL0 = 2;
const QColor LOSS_COLOR(QStringLiteral("#c0392b"));
const QColor GAIN_COLOR(QStringLiteral("#0a7d3c"));

// Attachments show as a count, and none at all as an empty cell rather than a zero. The attachment
// test comes first, before the column's money flag is looked at.
QString field_text(const storage::Value& value, int field)
{
    if (field == COL_ATTACHMENT) {
        const int n = int(storage::parse_attachments(value).size());
        return n > 0 ? QStringLiteral("%1 个资料").arg(n) : QString();
    }
    if (COLUMNS[size_t(field)].money)
        return money_text(value);
    return value.to_text();
}

} // namespace

// ---------------------------------------------------------------------------
// SearchResults

void SearchResults::set_rows(std::vector<storage::SearchRow> rows)
{
    // The swap has to happen between the two reset calls: they make the view drop its selection
    // and every index into the old rows.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int SearchResults::rowCount(const QModelIndex& parent) const
{
    // The table is flat, so a valid parent, being a cell, has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int SearchResults::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : FIELD_COL0 + storage::FIELD_COUNT;
}

QVariant SearchResults::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const storage::SearchRow& hit = m_rows[size_t(index.row())];
    const int column = index.column();
    // Negative for the two leading columns: -2 for the sheet, -1 for the row number. Below, each
    // use of hit[BASE + field] comes after those columns were handled or after a comparison with a
    // real field, so a negative field never picks a value.
    const int field = column - FIELD_COL0;
    switch (role) {
    case Qt::DisplayRole:
        if (column == SHEET_COL)
            return hit[storage::SEARCH_SHEET_NAME_IDX].to_text();
        if (column == ROW_NO_COL)
            return hit[storage::SEARCH_ROW_NO_IDX].to_text();
        return field_text(hit[size_t(BASE + field)], field);
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    case Qt::BackgroundRole: {
        const QString color = hit[storage::SEARCH_COLOR_IDX].to_text();
        // Otherwise the table's alternating colours show.
        return storage::is_row_color(color) ? QVariant(QBrush(QColor(color))) : QVariant();
    }
    case Qt::ForegroundRole:
        // Only a numeric profit is coloured; an empty or textual one keeps the default colour.
        // Zero counts as a gain: -5 is red, 0 and 5 are green.
        if (field == COL_PROFIT && hit[size_t(BASE + field)].is_number())
            return QBrush(hit[size_t(BASE + field)].as_double() < 0 ? LOSS_COLOR : GAIN_COLOR);
        return {};
    case Qt::ToolTipRole:
        if (field == COL_REMARK)
            return plain_tooltip(hit[size_t(BASE + field)].to_text());
        return {};
    case ID_ROLE:
        // Other columns give an invalid variant, which would read as id 0, so callers must ask the
        // first column.
        return column == SHEET_COL ? QVariant(hit[storage::ROW_ID_IDX].as_int()) : QVariant();
    case SHEET_ROLE:
        return column == SHEET_COL ? QVariant(hit[storage::SEARCH_SHEET_ID_IDX].as_int()) : QVariant();
    default:
        return {};
    }
}

QVariant SearchResults::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The range check also guards the COLUMNS lookup below. Vertical headers and other roles get
    // Qt's defaults.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section == SHEET_COL)
        return QStringLiteral("页面");
    if (section == ROW_NO_COL)
        return QStringLiteral("行号");
    return QString::fromUtf8(COLUMNS[size_t(section - FIELD_COL0)].title);
}

// ---------------------------------------------------------------------------
// SearchDialog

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
    // Buttons in a QDialog are auto-default unless told otherwise. Return in the keyword field
    // already calls run(), and would click a default button as well: a second search here, or a
    // closed dialog with the other button.
    go->setAutoDefault(false);
    top->addWidget(go);
    layout->addLayout(top);

    m_count = new SelectableLabel(QStringLiteral("打几个字，点「搜索」或按回车"), this);
    m_count->setStyleSheet(QStringLiteral("color: gray;"));
    layout->addWidget(m_count);

    m_results = new SearchResults(this);
    m_table = new QTableView(this);
    m_table->setModel(m_results);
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
    // Any cell of the row may be hit, so the index is first moved to the column that carries the
    // ids.
    connect(m_table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        const QModelIndex first = m_results->index(index.row(), SHEET_COL);
        if (first.isValid())
            emit jump(first.data(SearchResults::ID_ROLE).toLongLong(), first.data(SearchResults::SHEET_ROLE).toLongLong());
    });

    set_sheets(sheets, sheet_id);
}

void SearchDialog::set_sheets(const std::vector<storage::SheetRow>& sheets, std::optional<qint64> sheet_id)
{
    // Read before clear(), which would lose the current choice. On the constructor's first call
    // the list is still empty, so a missing id means all sheets.
    const std::optional<qint64> keep = sheet_id ? sheet_id : this->sheet_id();
    // Emptying and refilling would otherwise signal scope changes that the user did not make.
    const QSignalBlocker quiet(m_scope);
    m_scope->clear();
    m_scope->addItem(QString::fromUtf8(ALL_SHEETS));
    // Item 0 is all sheets, and also where the scope lands when the kept sheet is no longer
    // listed. With sheets 7 and 9 and 9 kept, the list has three items once 9 is added, so index 2
    // is chosen.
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
    // No id is passed, so the scope chosen earlier survives the refresh. Without a provider the
    // list stays as it was last filled.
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

// Empties the table so that no row from before the rebuild can still be double-clicked. Keyword
// and scope stay, ready for another run.
void SearchDialog::clear_results()
{
    m_results->set_rows({});
    m_count->setText(QStringLiteral("这本账刚重建过，重新搜一次"));
}

void SearchDialog::run()
{
    // A keyword of blanks counts as empty: the user is warned and the earlier hits stay.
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
        // A failed search leaves the table and the count line as they were, since both change only
        // after the store has answered. A handler, when given, takes the place of the message box.
        if (m_on_error)
            m_on_error(error);
        else
            msg_warn(this, QStringLiteral("搜不了"), error.text());
        return;
    }
    // Counted before the move, after which rows no longer holds the hits.
    const size_t hits = rows.size();
    m_results->set_rows(std::move(rows));
    // Joined, not formatted: the keyword may hold "%1".
    QString text = QStringLiteral("“") + keyword + QStringLiteral("”在")
        + (scope ? m_scope->currentText() : QString::fromUtf8(ALL_SHEETS)) + QStringLiteral("里命中 ")
        + QString::number(hits) + QStringLiteral(" 行");
    if (hits == 0)
        text += QStringLiteral("；换几个字或改成全部页面再试试");
    m_count->setText(text);
}

} // namespace mainwin
