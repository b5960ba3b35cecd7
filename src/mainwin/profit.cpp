/*
 * Turns the profit and date fields of the records into sums, and shows them in a dialog of four
 * cards with two paged history windows. Each record is first read into a ProfitPart; the card
 * totals come from one pass over these parts, the histories from grouping them by date in a sorted
 * map. ProfitDialog caches the parts by row position, so the cache must match the model's records
 * row for row. Model signals either patch that cache or mark it stale, then a zero-delay timer
 * runs refresh. The history windows cache no sums: each show or page step groups the records
 * again.
 */
#include "mainwin/profit.h"

#include "mainwin/columns.h"
#include "mainwin/records_model.h"
#include "storage/attach.h"

#include <QDateEdit>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <map>
#include <optional>
#include <tuple>

namespace mainwin {

namespace {

// Shared by the date editor and the note under the cards, so both write the base day alike,
// without leading zeros: 2026-1-5.
constexpr const char* DATE_SHOWN = "yyyy-M-d";
const QString LOSS_COLOR = QStringLiteral("#c0392b");
const QString GAIN_COLOR = QStringLiteral("#0a7d3c");

// Sums and counts per day, or per month when daily is false. In the monthly case the day in the
// key is fixed at 0, so 2026-1-5 and 2026-1-20 both land in {2026, 1, 0}. Undated records go to
// their own figure and never open a period.
PeriodSummary _group_profit(const std::vector<storage::RecordRow>& rows, bool daily)
{
    std::map<std::tuple<int, int, int>, std::pair<double, int>> groups;
    PeriodSummary out;
    for (const storage::RecordRow& row : rows) {
        const ProfitPart got = profit_part(row);
        if (!got.counted)
            continue;
        if (!got.dated) {
            out.undated.total += got.profit;
            ++out.undated.count;
            continue;
        }
        // operator[] value-initializes a missing slot to {0.0, 0}, so the first record of a period
        // needs no separate insert.
        auto& slot = groups[{ got.year, got.month, daily ? got.day : 0 }];
        slot.first += got.profit;
        ++slot.second;
    }
    // The map sorts its keys ascending by year, month and day; walking it backwards gives the
    // newest-first order that PeriodSummary promises.
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
        const auto& [year, month, day] = it->first;
        out.periods.push_back({ year, month, day, it->second.first, it->second.second });
    }
    return out;
}

// Zero takes the gain colour, so a card with nothing in it is not drawn as a loss.
QString amount_color(double amount)
{
    return amount < 0 ? LOSS_COLOR : GAIN_COLOR;
}

QLabel* grey_label(QWidget* parent, const QString& text = QString())
{
    auto* label = new SelectableLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: #888888;"));
    return label;
}

} // namespace

// The profit is read first: without a number the part stays uncounted and the date is not parsed
// at all. A date that cannot be parsed leaves dated false and year, month and day at 0, so callers
// must test dated before they use them.
ProfitPart profit_part(const storage::RecordRow& row)
{
    ProfitPart part;
    const std::optional<double> profit = row[size_t(storage::field_pos(COL_PROFIT))].number();
    if (!profit)
        return part;
    part.counted = true;
    part.profit = *profit;
    if (const auto date = storage::parse_record_date(row[size_t(storage::field_pos(COL_DATE))].to_text())) {
        part.dated = true;
        part.year = date->year;
        part.month = date->month;
        part.day = date->day;
    }
    return part;
}

// For callers without cached parts: reads every record and hands the result to the overload below,
// which ProfitDialog calls directly with its cache.
ProfitSummary profit_summary(const std::vector<storage::RecordRow>& rows, const QDate& base)
{
    std::vector<ProfitPart> parts;
    parts.reserve(rows.size());
    for (const storage::RecordRow& row : rows)
        parts.push_back(profit_part(row));
    return profit_summary(parts, base);
}

// Each test narrows the one before, so a record reaches the month sum only when its year matched,
// and the day sum only when the month matched too. With base 2026-3-5, a record of 2026-3-9 adds
// to total, year and month, while one of 2025-3-5 adds to the total alone. Comparing the month
// without the year test would mix March of different years.
ProfitSummary profit_summary(const std::vector<ProfitPart>& parts, const QDate& base)
{
    ProfitSummary s;
    for (const ProfitPart& got : parts) {
        if (!got.counted)
            continue;
        s.total += got.profit;
        ++s.n_total;
        // An undated record is already in the total at this point; n_nodate lets the note explain
        // why the narrower sums do not contain it.
        if (!got.dated) {
            ++s.n_nodate;
            continue;
        }
        if (got.year != base.year())
            continue;
        s.year += got.profit;
        ++s.n_year;
        if (got.month != base.month())
            continue;
        s.month += got.profit;
        ++s.n_month;
        if (got.day != base.day())
            continue;
        s.day += got.profit;
        ++s.n_day;
    }
    return s;
}

PeriodSummary monthly_profit_summary(const std::vector<storage::RecordRow>& rows)
{
    return _group_profit(rows, false);
}

PeriodSummary daily_profit_summary(const std::vector<storage::RecordRow>& rows)
{
    return _group_profit(rows, true);
}

// The sign is taken off before grouping so that it does not count as a digit. From "-1234567.50"
// the rest has its point at index 7, commas go in at 4 and then at 1, and the result is
// "￥-1,234,567.50".
QString yuan_text(double amount)
{
    QString text = storage::money_2dp(amount);
    const bool negative = text.startsWith(QLatin1Char('-'));
    if (negative)
        text.remove(0, 1);
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    // Going from right to left, an insert does not shift the positions still to come. The test i >
    // 0 keeps a comma from leading the number: for "123.00" i starts at 0 and nothing is inserted.
    for (qsizetype i = (point < 0 ? text.size() : point) - 3; i > 0; i -= 3)
        text.insert(i, QLatin1Char(','));
    // "-0.00" is still nothing lost.
    if (negative && text != QLatin1String("0.00"))
        text.prepend(QLatin1Char('-'));
    return QStringLiteral("￥") + text;
}

// ---------------------------------------------------------------------------
// ProfitDialog

ProfitDialog::ProfitDialog(RecordModel* model, QWidget* parent)
    : RememberSizeDialog(parent)
    , m_model(model)
{
    setWindowTitle(QStringLiteral("利润查看"));
    resize(600, 400);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new SelectableLabel(QStringLiteral("统计基准日期："), this));
    m_date = new QDateEdit(QDate::currentDate(), this);
    m_date->setCalendarPopup(true);
    m_date->setDisplayFormat(QString::fromLatin1(DATE_SHOWN));
    top->addWidget(m_date);
    auto* today = new QPushButton(QStringLiteral("回到今天"), this);
    auto* days = new QPushButton(QStringLiteral("查看历史天利润"), this);
    auto* months = new QPushButton(QStringLiteral("查看历史月利润"), this);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter typed in the
    // date field could then press one of them.
    for (QPushButton* b : { today, days, months }) {
        b->setAutoDefault(false);
        top->addWidget(b);
    }
    top->addStretch(1);
    layout->addLayout(top);

    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(14);
    // The index fills a grid two cards wide: card 2 goes to row 1, column 0. The same index later
    // picks the labels in refresh.
    for (size_t i = 0; i < ITEMS.size(); ++i) {
        auto* card = new QFrame(this);
        card->setFrameShape(QFrame::StyledPanel);
        card->setObjectName(QString::fromLatin1(ITEMS[i].key));
        auto* inner = new QVBoxLayout(card);
        inner->setContentsMargins(16, 12, 16, 12);
        inner->addWidget(new SelectableLabel(QString::fromUtf8(ITEMS[i].title), card));
        m_amounts[i] = new SelectableLabel(yuan_text(0), card);
        m_counts[i] = grey_label(card);
        inner->addWidget(m_amounts[i]);
        inner->addWidget(m_counts[i]);
        grid->addWidget(card, int(i) / 2, int(i) % 2);
    }
    layout->addLayout(grid);

    m_note = grey_label(this);
    m_note->setWordWrap(true);
    layout->addWidget(m_note);
    layout->addStretch(1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* close_button = new QPushButton(QStringLiteral("关闭"), this);
    close_button->setAutoDefault(false);
    bottom->addWidget(close_button);
    layout->addLayout(bottom);

    // Setting the date is enough: when it differs from the current one, dateChanged runs refresh,
    // and when it does not there is nothing to recount.
    connect(today, &QPushButton::clicked, this, [this] { m_date->setDate(QDate::currentDate()); });
    connect(days, &QPushButton::clicked, this, [this] { open_history(m_days, true); });
    connect(months, &QPushButton::clicked, this, [this] { open_history(m_months, false); });
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
    connect(m_date, &QDateEdit::dateChanged, this, &ProfitDialog::refresh);
    // These signals can add, drop or reorder rows, which breaks the match by position, so the
    // whole cache is marked stale. dataChanged names its rows, and only those are read again.
    connect(model, &QAbstractItemModel::modelReset, this, &ProfitDialog::records_changed);
    connect(model, &QAbstractItemModel::layoutChanged, this, &ProfitDialog::records_changed);
    connect(model, &QAbstractItemModel::rowsInserted, this, &ProfitDialog::records_changed);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &ProfitDialog::records_changed);
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& top_left, const QModelIndex& bottom_right) {
                rows_changed(top_left.row(), bottom_right.row());
            });
    // Fills the counts and the note right away; until then they are blank labels.
    refresh();
}

// While hidden, the dialog schedules no refresh, so whatever changed in the meantime is caught up
// here.
void ProfitDialog::showEvent(QShowEvent* event)
{
    RememberSizeDialog::showEvent(event);
    refresh();
}

void ProfitDialog::schedule_refresh()
{
    // A burst of edits (a paste, a merge) is counted once, when it is over; a
    // hidden window counts when it is shown again.
    if (m_pending || !isVisible())
        return;
    m_pending = true;
    // A zero timeout fires once control is back in the event loop. The flag is cleared before
    // refresh so that a later change can schedule again, and visibility is tested anew because the
    // window may have been closed in between. Passing this as context cancels the call if the
    // dialog is destroyed first.
    QTimer::singleShot(0, this, [this] {
        m_pending = false;
        if (isVisible())
            refresh();
    });
}

// Patches the cache only when the window is visible and the cache lines up with the records;
// otherwise the next refresh reads everything. A cache already stale is left alone, since patching
// it would be wasted work.
void ProfitDialog::rows_changed(int first, int last)
{
    const std::vector<storage::RecordRow>& rows = m_model->records();
    if (!isVisible() || m_parts.size() != rows.size()) {
        m_parts_stale = true;
    } else if (!m_parts_stale) {
        // Both ends are inclusive, as dataChanged gives them, and are held to the existing
        // records: a range of 8 to 12 over 10 records re-reads rows 8 and 9.
        for (int row = std::max(0, first); row <= last && row < int(rows.size()); ++row)
            m_parts[size_t(row)] = profit_part(rows[size_t(row)]);
    }
    schedule_refresh();
}

// The flag is needed besides the size test in refresh, because a sort moves records without
// changing their number. It is set while hidden too, when schedule_refresh returns at once.
void ProfitDialog::records_changed()
{
    m_parts_stale = true;
    schedule_refresh();
}

// A new base date only sums the cached parts again; the records themselves are read when the cache
// is stale or its size is off.
void ProfitDialog::refresh()
{
    const QDate base = m_date->date();
    const std::vector<storage::RecordRow>& rows = m_model->records();
    if (m_parts_stale || m_parts.size() != rows.size()) {
        m_parts.clear();
        m_parts.reserve(rows.size());
        for (const storage::RecordRow& row : rows)
            m_parts.push_back(profit_part(row));
        m_parts_stale = false;
    }
    const ProfitSummary s = profit_summary(m_parts, base);
    // This order must stay that of ITEMS, or the figures would appear under the wrong titles.
    const std::array<std::pair<double, int>, 4> figures = { { { s.day, s.n_day },
                                                              { s.month, s.n_month },
                                                              { s.year, s.n_year },
                                                              { s.total, s.n_total } } };
    for (size_t i = 0; i < figures.size(); ++i) {
        const auto [amount, count] = figures[i];
        m_amounts[i]->setText(yuan_text(amount));
        // A style sheet set again re-polishes the label even when it is the same.
        if (const QString color = amount_color(amount); color != m_colors[i]) {
            // The remembered colours start as empty strings, so the first refresh sets a style on
            // each card.
            m_colors[i] = color;
            m_amounts[i]->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 22px; color: %1;").arg(color));
        }
        m_counts[i]->setText(QStringLiteral("%1 笔").arg(count));
    }
    QString note = QStringLiteral("以 %1 为基准统计；").arg(base.toString(QString::fromLatin1(DATE_SHOWN)));
    if (s.n_nodate > 0)
        note += QStringLiteral("其中 %1 笔记录的日期为空或不是 2026-1-1 这种格式，未能归入日/月/年，仅计入累计总合计。").arg(s.n_nodate);
    else
        note += QStringLiteral("所有记录的日期均已识别。");
    m_note->setText(note);
}

// slot refers to m_days or m_months, so the window created on the first click is stored there and
// reused by later clicks. It returns to the page it was on, as far as that page still exists.
void ProfitDialog::open_history(PeriodProfitDialog*& slot, bool daily)
{
    if (!slot) {
        if (daily)
            slot = new DayProfitDialog(m_model, this);
        else
            slot = new MonthProfitDialog(m_model, this);
    }
    // show does nothing for a window already open behind others; raise and activateWindow bring it
    // to the front.
    slot->show();
    slot->raise();
    slot->activateWindow();
}

// ---------------------------------------------------------------------------
// History windows

PeriodProfitDialog::PeriodProfitDialog(RecordModel* model, QWidget* parent, const QString& title,
                                       const QString& period_head, const QString& value_head, const QString& unit,
                                       int page_size)
    : RememberSizeDialog(parent)
    , m_model(model)
    , m_unit(unit)
    , m_page_size(page_size)
{
    // The table is left empty here: summarize is pure virtual and the derived object does not
    // exist yet during this constructor, so the first fill waits for showEvent.
    setWindowTitle(title);
    resize(480, 440);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addStretch(1);
    m_count = grey_label(this);
    top->addWidget(m_count);
    layout->addLayout(top);

    m_table = new QTableWidget(0, 3, this);
    m_table->setHorizontalHeaderLabels({ period_head, value_head, QStringLiteral("笔数") });
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(m_table, 1);

    auto* bottom = new QHBoxLayout;
    m_prev = new QPushButton(QStringLiteral("上一页"), this);
    m_page_label = grey_label(this);
    m_next = new QPushButton(QStringLiteral("下一页"), this);
    auto* close_button = new QPushButton(QStringLiteral("关闭"), this);
    for (QPushButton* b : { m_prev, m_next, close_button })
        b->setAutoDefault(false);
    bottom->addWidget(m_prev);
    bottom->addWidget(m_page_label);
    bottom->addWidget(m_next);
    bottom->addStretch(1);
    bottom->addWidget(close_button);
    layout->addLayout(bottom);

    connect(m_prev, &QPushButton::clicked, this, [this] { step(-1); });
    connect(m_next, &QPushButton::clicked, this, [this] { step(1); });
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
}

// This class connects to no signal of the model, so showing the window is what brings its figures
// up to date.
void PeriodProfitDialog::showEvent(QShowEvent* event)
{
    RememberSizeDialog::showEvent(event);
    rebuild();
}

// May push m_page past either end; rebuild clamps it before use.
void PeriodProfitDialog::step(int delta)
{
    m_page += delta;
    rebuild();
}

// Groups all records again even for a page step, so the number of periods may have changed since
// the last page. If it shrank, the clamp falls back to the last page left.
void PeriodProfitDialog::rebuild()
{
    const Rows got = summarize(m_model->records());
    const int periods = int(got.rows.size());
    // Division rounded up, with an empty history counted as one page: 25 months at 12 a page give
    // (25 + 11) / 12 = 3 pages, the last with one row, and 0 months give 1. The page size must be
    // above 0.
    const int pages = std::max(1, (periods + m_page_size - 1) / m_page_size);
    m_page = std::clamp(m_page, 0, pages - 1);
    const int first = m_page * m_page_size;
    const int last = std::min(periods, first + m_page_size);

    m_table->setRowCount(last - first);
    for (int i = first; i < last; ++i) {
        const Row& row = got.rows[size_t(i)];
        auto* label = new QTableWidgetItem(row.label);
        auto* total = new QTableWidgetItem(yuan_text(row.total));
        total->setForeground(QColor(amount_color(row.total)));
        auto* count = new QTableWidgetItem(QString::number(row.count));
        int column = 0;
        for (QTableWidgetItem* item : { label, total, count }) {
            item->setTextAlignment(Qt::AlignCenter);
            // The table takes ownership of the item and deletes the one it replaces, so refilling
            // needs no clearing first. Its rows count from 0 on each page, hence i - first.
            m_table->setItem(i - first, column++, item);
        }
    }
    m_table->setEnabled(periods > 0);
    m_prev->setEnabled(m_page > 0);
    m_next->setEnabled(m_page < pages - 1);

    // More than one page guarantees at least one row on this page, so first and last - 1 are
    // valid; in an empty history last - 1 would be -1. As the list is newest first, the range
    // reads from the newest period to the oldest, and a page of one row names its period once.
    if (pages > 1) {
        const QString& a = got.rows[size_t(first)].label;
        const QString& b = got.rows[size_t(last - 1)].label;
        m_page_label->setText(QStringLiteral("第 %1 / %2 页").arg(m_page + 1).arg(pages) + QChar(0x3000)
                              + (a == b ? a : a + QStringLiteral(" ~ ") + b));
    } else {
        m_page_label->setText(QStringLiteral("共 %1 行，一页放完").arg(periods));
    }
    m_count->setText(QStringLiteral("全部 %1 %2").arg(periods).arg(m_unit));
    // The tooltip is set in both cases, so one from an earlier rebuild does not linger once no
    // undated record is left.
    if (got.undated.count > 0)
        m_count->setToolTip(QStringLiteral("另有 %1 笔记录日期为空或格式不是 2026-1-1，合计 %2 未能归入任何期间。")
                                .arg(got.undated.count)
                                .arg(yuan_text(got.undated.total)));
    else
        m_count->setToolTip(QString());
}

// Months without a counted record get no row, so a page of 12 can span more than one calendar
// year.
MonthProfitDialog::MonthProfitDialog(RecordModel* model, QWidget* parent)
    : PeriodProfitDialog(model, parent, QStringLiteral("历史月利润"), QStringLiteral("月份"), QStringLiteral("当月利润合计"),
                         QStringLiteral("个月"), 12)
{
}

// The month is padded to two digits, so March 2026 reads "2026-03" and labels of four-digit years
// have equal length.
PeriodProfitDialog::Rows MonthProfitDialog::summarize(const std::vector<storage::RecordRow>& rows) const
{
    const PeriodSummary got = monthly_profit_summary(rows);
    Rows out { {}, got.undated };
    for (const PeriodTotal& p : got.periods)
        out.rows.push_back({ QStringLiteral("%1-%2").arg(p.year).arg(p.month, 2, 10, QLatin1Char('0')), p.total, p.count });
    return out;
}

// Days without a counted record are absent here too, so 31 rows can reach across several months.
DayProfitDialog::DayProfitDialog(RecordModel* model, QWidget* parent)
    : PeriodProfitDialog(model, parent, QStringLiteral("历史天利润"), QStringLiteral("日期"), QStringLiteral("当日利润合计"),
                         QStringLiteral("天"), 31)
{
}

// Pads month and day alike, giving "2026-03-05"; the undated figure is passed on unchanged for the
// tooltip.
PeriodProfitDialog::Rows DayProfitDialog::summarize(const std::vector<storage::RecordRow>& rows) const
{
    const PeriodSummary got = daily_profit_summary(rows);
    Rows out { {}, got.undated };
    for (const PeriodTotal& p : got.periods)
        out.rows.push_back({ QStringLiteral("%1-%2-%3")
                                 .arg(p.year)
                                 .arg(p.month, 2, 10, QLatin1Char('0'))
                                 .arg(p.day, 2, 10, QLatin1Char('0')),
                             p.total, p.count });
    return out;
}

} // namespace mainwin
