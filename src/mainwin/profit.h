#pragma once
// Profit added up over the records of the sheet shown: totals for a base
// day, its month, its year and all records, and the history of totals per
// month and per day. Records without a profit number are left out everywhere;
// those whose date cannot be read count only in the undated figures.

#include "mainwin/settings.h"
#include "storage/records.h"

#include <QDate>
#include <QString>

#include <array>
#include <vector>

class QDateEdit;
class QLabel;
class QPushButton;
class QTableWidget;

namespace mainwin {

class RecordModel;

struct ProfitSummary {
    double day = 0, month = 0, year = 0, total = 0;
    int n_day = 0, n_month = 0, n_year = 0, n_total = 0;
    int n_nodate = 0;
};

struct PeriodTotal {
    int year = 0, month = 0, day = 0; // day 0 in the monthly list
    double total = 0;
    int count = 0;
};
struct Undated {
    double total = 0;
    int count = 0;
};
struct PeriodSummary {
    std::vector<PeriodTotal> periods; // newest first
    Undated undated;
};

// A record's part in the sums, read once: its profit number and its date.
struct ProfitPart {
    bool counted = false; // it has a profit number
    double profit = 0;
    bool dated = false;
    int year = 0, month = 0, day = 0;
};
ProfitPart profit_part(const storage::RecordRow& row);

ProfitSummary profit_summary(const std::vector<storage::RecordRow>& rows, const QDate& base);
ProfitSummary profit_summary(const std::vector<ProfitPart>& parts, const QDate& base);
PeriodSummary monthly_profit_summary(const std::vector<storage::RecordRow>& rows);
PeriodSummary daily_profit_summary(const std::vector<storage::RecordRow>& rows);

// "￥" and the amount with thousands commas and two decimals ("￥-1,250.00").
QString yuan_text(double amount);

struct ProfitCard {
    const char* key;
    const char* title;
};
inline constexpr std::array<ProfitCard, 4> ITEMS = { {
    { "day", "📅 当日利润合计" },
    { "month", "🗓️ 当月利润合计" },
    { "year", "📊 当年利润合计" },
    { "total", "💰 累计利润总合计" },
} };

class PeriodProfitDialog;

// "利润查看": refreshes itself while shown, coalescing a burst of edits into one pass.
class ProfitDialog : public RememberSizeDialog {
    Q_OBJECT
public:
    ProfitDialog(RecordModel* model, QWidget* parent = nullptr);

    QDateEdit* date_input() const { return m_date; }
    // The amount and count labels of a card, in ITEMS order.
    QLabel* amount_label(int card) const { return m_amounts[size_t(card)]; }
    QLabel* count_label(int card) const { return m_counts[size_t(card)]; }
    QLabel* note_label() const { return m_note; }
    PeriodProfitDialog* day_window() const { return m_days; }
    PeriodProfitDialog* month_window() const { return m_months; }

    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void schedule_refresh();
    void rows_changed(int first, int last);
    void records_changed();
    void open_history(PeriodProfitDialog*& slot, bool daily);

    RecordModel* m_model;
    // The records' parts as last read, so that an edit re-reads its own row
    // only; anything that moves rows, or a change while hidden, has them read again.
    std::vector<ProfitPart> m_parts;
    bool m_parts_stale = true;
    std::array<QString, 4> m_colors;
    QDateEdit* m_date = nullptr;
    std::array<QLabel*, 4> m_amounts {};
    std::array<QLabel*, 4> m_counts {};
    QLabel* m_note = nullptr;
    PeriodProfitDialog* m_days = nullptr;
    PeriodProfitDialog* m_months = nullptr;
    bool m_pending = false;
};

// A history window: a total per period, newest first, a page at a time.
class PeriodProfitDialog : public RememberSizeDialog {
    Q_OBJECT
public:
    struct Row {
        QString label;
        double total = 0;
        int count = 0;
    };
    struct Rows {
        std::vector<Row> rows;
        Undated undated;
    };

    QTableWidget* table() const { return m_table; }
    QLabel* page_label() const { return m_page_label; }
    QLabel* count_label() const { return m_count; }
    QPushButton* prev_button() const { return m_prev; }
    QPushButton* next_button() const { return m_next; }
    int page() const { return m_page; }

    void rebuild();
    void step(int delta);

protected:
    PeriodProfitDialog(RecordModel* model, QWidget* parent, const QString& title, const QString& period_head,
                       const QString& value_head, const QString& unit, int page_size);
    virtual Rows summarize(const std::vector<storage::RecordRow>& rows) const = 0;
    void showEvent(QShowEvent* event) override;

private:
    RecordModel* m_model;
    QString m_unit;
    int m_page_size;
    int m_page = 0;
    QTableWidget* m_table = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_page_label = nullptr;
    QPushButton* m_prev = nullptr;
    QPushButton* m_next = nullptr;
};

class MonthProfitDialog : public PeriodProfitDialog {
    Q_OBJECT
public:
    MonthProfitDialog(RecordModel* model, QWidget* parent = nullptr);
    QString size_key() const override { return QStringLiteral("MonthProfitDialog"); }

protected:
    Rows summarize(const std::vector<storage::RecordRow>& rows) const override;
};

class DayProfitDialog : public PeriodProfitDialog {
    Q_OBJECT
public:
    DayProfitDialog(RecordModel* model, QWidget* parent = nullptr);
    QString size_key() const override { return QStringLiteral("DayProfitDialog"); }

protected:
    Rows summarize(const std::vector<storage::RecordRow>& rows) const override;
};

} // namespace mainwin
