#pragma once
// The report over all quote documents: every document with its header on the
// left, the offers of the selected one on the right. One window per process;
// its document order, column widths and divider are kept in the quote index.

#include "quote/quote_store.h"

#include <QMap>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>

#include <array>
#include <optional>
#include <utility>
#include <vector>

class QSplitter;
class QTableWidget;

namespace quote {

struct ReportColumn {
    const char* key;
    const char* title;
    int width;
};
// The left list: one column per header field.
inline constexpr std::array<ReportColumn, 5> REPORT_COLS = { {
    { HEADER_FIELDS[0], "日期", 96 },
    { HEADER_FIELDS[1], "客户", 82 },
    { HEADER_FIELDS[2], "车主", 82 },
    { HEADER_FIELDS[3], "车型", 100 },
    { HEADER_FIELDS[4], "车牌号", 112 },
} };
inline constexpr int REPORT_ROW_H = 26;
inline constexpr int REPORT_LEFT_W = 480;
inline constexpr int REPORT_SPLIT_W = 6;
inline constexpr int REPORT_SPLIT_MIN = 260;
inline constexpr int REPORT_SPLIT_MAX = 2000;
inline constexpr int REPORT_KEEP_RIGHT = 420;
inline constexpr int REPORT_DRAG_SLOP = 4;
inline constexpr int REPORT_SAVE_DELAY = 300;
inline constexpr int REPORT_COL_MIN = 24;
inline constexpr int REPORT_COL_MAX = 2000;
inline constexpr int REPORT_MIN_W = 760;
inline constexpr int REPORT_MIN_H = 420;

// One offer of a document as the report shows it.
struct ReportRow {
    std::array<QString, ROW_FIELDS.size()> fields; // trimmed, in ROW_FIELDS order
    bool done = false;
    QString quote_sheet; // "N 张", or "" without images

    QString field(const char* key) const;
};

// One document: its folder name, id, trimmed header and the rows with content.
struct ReportEntry {
    QString name;
    QString id;
    std::array<QString, HEADER_FIELDS.size()> header; // in HEADER_FIELDS order
    std::vector<ReportRow> rows;

    QString head(const char* key) const;
};

// Every document that can be read, sorted: those with an owner first, then by
// owner, date text and folder name. Unreadable ones are logged and left out.
std::vector<ReportEntry> collect_doc_report();
ReportEntry report_entry(const QString& name, const QuoteDocument& doc);

// "2026-11-09" -> "11-09"; anything else unchanged.
QString short_date(const QString& text);
QString report_qss();

using ReportWidths = QMap<QString, int>; // column key -> width
std::pair<ReportWidths, ReportWidths> load_report_cols(); // left, right
void save_report_cols(const ReportWidths& left, const ReportWidths& right);
int load_report_split();
void save_report_split(int width);
QStringList load_report_order();
void save_report_order(const QStringList& keys);
QString report_order_key(const ReportEntry& entry); // its id, else its folder name

// Lets the selection colour show over a done row's colour.
class ReportDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

class ReportWindow : public QWidget {
    Q_OBJECT

public:
    // Reloads and raises the one report window, made at the first call. The
    // host (a quote window's owner) is not its parent: the report keeps its look.
    static ReportWindow* show_report(QWidget* host);
    static ReportWindow* instance();

    void reload();

    const std::vector<ReportEntry>& docs() const { return m_docs; }
    QTableWidget* doc_list() const { return m_left; }
    QTableWidget* row_list() const { return m_right; }
    QSplitter* splitter() const { return m_split; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ReportWindow();

    void _fill_docs(int keep);
    void _show_current();
    void prepare(QTableWidget* list, const ReportWidths& stored, const std::vector<std::pair<QString, int>>& columns);
    ReportWidths widths_of(const QTableWidget* list, bool left) const;
    void store_cols();
    void store_split();
    void store_order();
    void move_doc(int from, int to);
    void place_on_screen();

    std::vector<ReportEntry> m_docs;
    QTableWidget* m_left = nullptr;
    QTableWidget* m_right = nullptr;
    QSplitter* m_split = nullptr;
    ReportWidths m_stored_left;
    ReportWidths m_stored_right;
    int m_stored_split = REPORT_LEFT_W;
    bool m_shown_once = false;
    QTimer m_cols_timer;
    QTimer m_split_timer;
    int m_drag_row = -1;
    int m_press_y = 0;
    bool m_drag_moved = false;
};

} // namespace quote
