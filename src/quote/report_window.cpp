/*
 * Reads the quote documents into plain ReportEntry values and shows them in two tables, where the
 * current row on the left picks the entry whose rows fill the right. A row number on the left is
 * also an index into m_docs, so the two must change together: reload and move_doc alter m_docs and
 * then refill through _fill_docs, which ends in _show_current. Column widths, divider and document
 * order live in the index; each save loads it, replaces one key and writes it back. Width and
 * divider changes wait on single-shot timers, and closing stores whatever is still pending.
 */
#include "quote/report_window.h"

#include "quote/doc_icons.h"
#include "quote/quote_look.h"
#include "quote/quote_model.h"
#include "quote/quote_sheet.h"
#include "quote/quote_view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QIcon>
#include <QMouseEvent>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <unordered_map>

namespace quote {

namespace {

QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

constexpr int REPORT_REMARK_W = 180;
constexpr int RIGHT_PANE_FLOOR = 686;
const QRect NO_SCREEN_AREA(0, 0, 1600, 900);
constexpr const char* DONE_MARK = "✓";
constexpr const char* LEFT_KEY = "left";
constexpr const char* RIGHT_KEY = "right";

// A missing key or a value that is no object gives an empty string, so a damaged document costs
// blank cells and no exception.
QString text_of(const ordered_json& object, const char* key)
{
    if (!object.is_object())
        return QString();
    const auto it = object.find(key);
    return it == object.end() ? QString() : value_text(*it);
}

// Compares the characters and not the pointers, so a literal from another file matches too.
// Callers have to deal with -1 before they use the result as an array index.
template <size_t N>
int index_in(const std::array<const char*, N>& keys, const char* key)
{
    for (size_t i = 0; i < N; ++i)
        if (std::strcmp(keys[i], key) == 0)
            return int(i);
    return -1;
}

// A column without an entry in COL_W gets REPORT_REMARK_W. These are starting widths only; prepare
// prefers a stored one.
int default_right_width(const char* key)
{
    for (const ColumnWidth& c : COL_W)
        if (std::strcmp(c.key, key) == 0)
            return c.width;
    return REPORT_REMARK_W;
}

std::vector<std::pair<QString, int>> left_columns()
{
    std::vector<std::pair<QString, int>> out;
    for (const ReportColumn& c : REPORT_COLS)
        out.emplace_back(u8(c.title), c.width);
    return out;
}

std::vector<std::pair<QString, int>> right_columns()
{
    std::vector<std::pair<QString, int>> out;
    for (const QuoteColumn& c : COLUMNS)
        out.emplace_back(u8(c.title), default_right_width(c.key));
    return out;
}

QString left_key(int column)
{
    return QLatin1String(REPORT_COLS[size_t(column)].key);
}

QString right_key(int column)
{
    return QLatin1String(COLUMNS[size_t(column)].key);
}

// Entries that are not whole numbers from REPORT_COL_MIN to REPORT_COL_MAX are dropped, not
// clamped: a stored 10 does not become 24, the column goes back to its default width in prepare.
// The range check also keeps the cast to int from overflowing.
ReportWidths read_widths(const ordered_json& side)
{
    ReportWidths out;
    if (!side.is_object())
        return out;
    for (auto it = side.begin(); it != side.end(); ++it) {
        const auto n = whole_number(it.value());
        if (n && *n >= REPORT_COL_MIN && *n <= REPORT_COL_MAX)
            out.insert(QString::fromStdString(it.key()), int(*n));
    }
    return out;
}

ordered_json widths_json(const ReportWidths& widths)
{
    ordered_json out = ordered_json::object();
    for (auto it = widths.cbegin(); it != widths.cend(); ++it)
        out[it.key().toStdString()] = it.value();
    return out;
}

// The item has no owner yet; the caller must pass it to setItem, where the table takes ownership
// and deletes it on clearContents.
QTableWidgetItem* centred(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

// QPointer turns null by itself when the window is deleted, so show_report can tell a hidden
// window, which it reuses, from one that is gone.
QPointer<ReportWindow>& the_window()
{
    static QPointer<ReportWindow> window;
    return window;
}

} // namespace

// ---- entries

QString ReportRow::field(const char* key) const
{
    // A key outside ROW_FIELDS gives an empty string instead of reading the array at -1.
    const int i = index_in(ROW_FIELDS, key);
    return i < 0 ? QString() : fields[size_t(i)];
}

QString ReportEntry::head(const char* key) const
{
    const int i = index_in(HEADER_FIELDS, key);
    return i < 0 ? QString() : header[size_t(i)];
}

// Accepts a document of any shape: without a "rows" array the entry still carries its name, id and
// header, so it is listed on the left with nothing on the right.
ReportEntry report_entry(const QString& name, const QuoteDocument& doc)
{
    ReportEntry entry;
    entry.name = name;
    entry.id = text_of(doc, "id");
    for (size_t i = 0; i < HEADER_FIELDS.size(); ++i)
        entry.header[i] = text_of(doc, HEADER_FIELDS[i]).trimmed();
    if (!doc.is_object() || !doc.contains("rows") || !doc["rows"].is_array())
        return entry;
    entry.rows.reserve(doc["rows"].size());
    for (const QuoteRow& row : doc["rows"]) {
        ReportRow r;
        bool content = false;
        for (size_t i = 0; i < ROW_FIELDS.size(); ++i) {
            r.fields[i] = text_of(row, ROW_FIELDS[i]).trimmed();
            content = content || !r.fields[i].isEmpty();
        }
        r.done = row.is_object() && row.contains("done") && truthy(row["done"]);
        // Images are counted only when the value is an array; anything else counts as none. Three
        // images read "3 张", while zero leaves the text empty.
        const bool has_images = row.is_object() && row.contains("quote_images") && row["quote_images"].is_array();
        const size_t images = has_images ? row["quote_images"].size() : 0;
        if (images > 0)
            r.quote_sheet = QStringLiteral("%1 张").arg(images);
        // A row counts when a field has text after trimming or when it has an image. The done flag
        // alone does not keep it, so a blank row that was ticked stays out.
        if (content || images > 0)
            entry.rows.push_back(std::move(r));
    }
    return entry;
}

std::vector<ReportEntry> collect_doc_report()
{
    std::vector<ReportEntry> out;
    // The try block sits inside the loop, so a document that throws is logged and skipped while
    // the rest are still collected.
    for (const QString& name : list_doc_names()) {
        try {
            DocSource source = DocSource::Main;
            const QuoteDocument doc = load_doc(doc_dir_of_folder(name), &source);
            // A document neither of whose files gives one is not listed as a blank.
            if (source == DocSource::Unreadable || source == DocSource::Fresh) {
                log_error(QStringLiteral("读报表 ") + name);
                continue;
            }
            out.push_back(report_entry(name, doc));
        } catch (const std::exception& e) {
            log_error(QStringLiteral("读报表 ") + name, e);
        }
    }
    // The comparator uses both positions unchecked, so "owner" and "date" must stay in
    // HEADER_FIELDS.
    const int owner = index_in(HEADER_FIELDS, "owner");
    const int date = index_in(HEADER_FIELDS, "date");
    // Dates compare as text, which follows the calendar only when they are written alike:
    // "2026-11-09" comes before "2026-12-01", but "2026-9-1" after both. An empty date comes first
    // within its owner. The folder name breaks ties, so equal headers keep a steady order between
    // reloads.
    std::stable_sort(out.begin(), out.end(), [owner, date](const ReportEntry& a, const ReportEntry& b) {
        const QString& oa = a.header[size_t(owner)];
        const QString& ob = b.header[size_t(owner)];
        if (oa.isEmpty() != ob.isEmpty())
            return !oa.isEmpty();
        if (oa != ob)
            return oa < ob;
        if (a.header[size_t(date)] != b.header[size_t(date)])
            return a.header[size_t(date)] < b.header[size_t(date)];
        return a.name < b.name;
    });
    return out;
}

QString short_date(const QString& text)
{
    // The same rule as the short names of documents.
    return link_display_name(text);
}

// ---- index keys

std::pair<ReportWidths, ReportWidths> load_report_cols()
{
    // A missing or malformed side comes back as an empty map, which makes prepare use the default
    // width for each of its columns.
    const ordered_json index = load_index();
    if (!index.contains("report_cols") || !index["report_cols"].is_object())
        return {};
    const ordered_json& cols = index["report_cols"];
    return { cols.contains(LEFT_KEY) ? read_widths(cols[LEFT_KEY]) : ReportWidths(),
             cols.contains(RIGHT_KEY) ? read_widths(cols[RIGHT_KEY]) : ReportWidths() };
}

void save_report_cols(const ReportWidths& left, const ReportWidths& right)
{
    // Both sides are written as one object that replaces the old one, so a caller has to pass the
    // widths of both tables even if only one changed.
    ordered_json index = load_index();
    ordered_json cols = ordered_json::object();
    cols[LEFT_KEY] = widths_json(left);
    cols[RIGHT_KEY] = widths_json(right);
    index["report_cols"] = std::move(cols);
    save_index(index);
}

int load_report_split()
{
    const ordered_json index = load_index();
    // A missing key stands in as 0, which fails the range check below just like a bad value.
    // Out-of-range widths are not clamped: a stored 100 gives REPORT_LEFT_W (480), not the minimum
    // of 260.
    const auto n = index.contains("report_split") ? whole_number(index["report_split"]) : std::optional<qint64>(0);
    if (!n || *n < REPORT_SPLIT_MIN || *n > REPORT_SPLIT_MAX)
        return REPORT_LEFT_W;
    return int(*n);
}

void save_report_split(int width)
{
    ordered_json index = load_index();
    index["report_split"] = width;
    save_index(index);
}

QStringList load_report_order()
{
    const ordered_json index = load_index();
    QStringList out;
    if (!index.contains("report_order") || !index["report_order"].is_array())
        return out;
    // Nulls, arrays and objects cannot be keys and are skipped. The rest are kept untrimmed,
    // because reload looks them up by exact match.
    for (const ordered_json& key : index["report_order"]) {
        if (key.is_null() || key.is_structured())
            continue;
        const QString text = value_text(key);
        if (!text.trimmed().isEmpty())
            out << text;
    }
    return out;
}

void save_report_order(const QStringList& keys)
{
    ordered_json index = load_index();
    ordered_json list = ordered_json::array();
    for (const QString& key : keys)
        list.push_back(key.toStdString());
    index["report_order"] = std::move(list);
    save_index(index);
}

// store_order writes these keys and reload looks them up through this same function. A change in
// how the key is formed would lose the places already stored.
QString report_order_key(const ReportEntry& entry)
{
    return entry.id.isEmpty() ? entry.name : entry.id;
}

QString report_qss()
{
    const auto [select, select_fg] = select_colors();
    QString qss = QStringLiteral(R"(
QWidget#reportRoot { background: C_BG; }
QTableWidget { background: C_PANEL; border: none; gridline-color: C_BORDER; font-size: 9pt;
    selection-background-color: C_SELECT; selection-color: C_SELECT_FG; }
QTableWidget::item { padding: 0px; }
QTableWidget::item:selected { background: C_SELECT; color: C_SELECT_FG; }
QHeaderView::section { background: C_HEAD; color: C_LABEL_FG; font-weight: bold; padding: 0px; border: none;
    border-right: 1px solid C_BORDER; border-bottom: 1px solid C_BORDER; }
QSplitter#reportSplit::handle { background: C_BORDER; }
QScrollBar:vertical { background: C_PANEL; width: 12px; margin: 0px; border: none; }
QScrollBar::handle:vertical { background: C_HANDLE_LINE; border-radius: 6px; min-height: 28px; }
QScrollBar:horizontal { background: C_PANEL; height: 12px; margin: 0px; border: none; }
QScrollBar::handle:horizontal { background: C_HANDLE_LINE; border-radius: 6px; min-width: 28px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
)")
                      .trimmed();
    // Longest names first, so that no name is replaced inside a longer one.
    const std::pair<const char*, QString> fills[] = {
        { "C_HANDLE_LINE", QLatin1String(C_HANDLE_LINE) },
        { "C_SELECT_FG", select_fg },
        { "C_LABEL_FG", QLatin1String(C_LABEL_FG) },
        { "C_BORDER", QLatin1String(C_BORDER) },
        { "C_SELECT", select },
        { "C_PANEL", QLatin1String(C_PANEL) },
        { "C_HEAD", QLatin1String(C_HEAD) },
        { "C_BG", QLatin1String(C_BG) },
    };
    // Plain text replacement, which is why the order matters: were C_SELECT filled in before
    // C_SELECT_FG, the longer name would be left as a colour followed by "_FG". A new name that
    // contains a shorter one must go above it.
    for (const auto& [name, value] : fills)
        qss.replace(QLatin1String(name), value);
    return qss;
}

// The base call copies the item's background into the option, so the brush can only be cleared
// after it. The text colour is left as the base set it.
void ReportDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (option->state & QStyle::State_Selected)
        option->backgroundBrush = QBrush();
}

// ---- the window

ReportWindow* ReportWindow::instance()
{
    // Null until the first show_report.
    return the_window();
}

ReportWindow* ReportWindow::show_report(QWidget*)
{
    QPointer<ReportWindow>& window = the_window();
    // An existing window, hidden or visible, is reloaded here; a new one has already loaded in its
    // constructor. showNormal is called only on a minimized window, so a maximized one keeps its
    // size.
    if (window) {
        window->reload();
        if (window->isMinimized())
            window->showNormal();
    } else {
        window = new ReportWindow;
        // The window is the connection's context object, so the connection disappears with it and
        // the raw pointer in the lambda is not used after a deletion.
        if (qApp) {
            // Closing stores the order; at the end of the run the window is closed the same way.
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, window, [w = window.data()] {
                w->close();
                w->deleteLater();
            });
        }
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void show_report(QWidget* host)
{
    ReportWindow::show_report(host);
}

ReportWindow::ReportWindow()
    : QWidget(nullptr)
{
    setObjectName(QStringLiteral("reportRoot"));
    setWindowTitle(QStringLiteral("查看报表"));
    setMinimumSize(REPORT_MIN_W, REPORT_MIN_H);
    setStyleSheet(report_qss());
    if (const QString icon = icon_file(); !icon.isEmpty())
        setWindowIcon(QIcon(icon));

    const auto [stored_left, stored_right] = load_report_cols();
    m_stored_split = load_report_split();

    m_left = new QTableWidget(0, int(REPORT_COLS.size()));
    m_right = new QTableWidget(0, int(COLUMNS.size()));
    prepare(m_left, stored_left, left_columns());
    prepare(m_right, stored_right, right_columns());
    m_left->setMinimumWidth(REPORT_SPLIT_MIN);
    m_right->setMinimumWidth(REPORT_KEEP_RIGHT);
    m_right->setItemDelegate(new ReportDelegate(m_right));

    m_split = new QSplitter(Qt::Horizontal);
    m_split->setObjectName(QStringLiteral("reportSplit"));
    m_split->setHandleWidth(REPORT_SPLIT_W);
    m_split->addWidget(m_left);
    m_split->addWidget(m_right);
    // Together with the minimum widths above, this stops the divider from folding either table
    // away.
    m_split->setChildrenCollapsible(false);
    // When the window grows, the extra width goes to the right table and the left one keeps the
    // width the user gave it.
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_split);

    // Read back from the tables, not taken from the index, so that store_cols compares like with
    // like: untouched defaults count as already stored and cause no write.
    m_stored_left = widths_of(m_left, true);
    m_stored_right = widths_of(m_right, false);

    // Starting a running timer restarts it, so a drag that sends many resize signals ends in one
    // write, REPORT_SAVE_DELAY milliseconds after the last. The signals are connected only after
    // prepare has set the widths, otherwise opening the window would start the timer too.
    for (QTimer* timer : { &m_cols_timer, &m_split_timer }) {
        timer->setSingleShot(true);
        timer->setInterval(REPORT_SAVE_DELAY);
    }
    connect(&m_cols_timer, &QTimer::timeout, this, &ReportWindow::store_cols);
    connect(&m_split_timer, &QTimer::timeout, this, &ReportWindow::store_split);
    for (QTableWidget* list : { m_left, m_right })
        connect(list->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { m_cols_timer.start(); });
    connect(m_split, &QSplitter::splitterMoved, this, [this] { m_split_timer.start(); });
    connect(m_left, &QTableWidget::currentCellChanged, this, &ReportWindow::_show_current);
    // Mouse events of a scroll area go to its viewport, so the filter belongs there and not on the
    // table; their positions are then the ones rowAt expects.
    m_left->viewport()->installEventFilter(this);

    auto* close_key = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(close_key, &QShortcut::activated, this, &QWidget::close);
    auto* reload_key = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(reload_key, &QShortcut::activated, this, &ReportWindow::reload);

    reload();
    place_on_screen();
}

void ReportWindow::prepare(QTableWidget* list, const ReportWidths& stored,
                           const std::vector<std::pair<QString, int>>& columns)
{
    // The side is recognised by pointer, so m_left must be assigned before the first call.
    const bool left = list == m_left;
    QStringList titles;
    for (const auto& c : columns)
        titles << c.first;
    list->setHorizontalHeaderLabels(titles);
    list->verticalHeader()->hide();
    list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list->verticalHeader()->setMinimumSectionSize(REPORT_ROW_H);
    list->verticalHeader()->setDefaultSectionSize(REPORT_ROW_H);
    QHeaderView* head = list->horizontalHeader();
    head->setFixedHeight(REPORT_ROW_H);
    head->setDefaultAlignment(Qt::AlignCenter);
    head->setHighlightSections(false);
    head->setSectionResizeMode(QHeaderView::Interactive);
    head->setStretchLastSection(false);
    // The same lower bound as in read_widths, so a column dragged as narrow as it goes is still
    // accepted at the next load.
    head->setMinimumSectionSize(REPORT_COL_MIN);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setShowGrid(true);
    list->setGridStyle(Qt::SolidLine);
    list->setWordWrap(false);
    list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    for (int c = 0; c < int(columns.size()); ++c) {
        // Widths are looked up by column key, not by position, so reordering the columns does not
        // mix up stored widths.
        const QString key = left ? left_key(c) : right_key(c);
        list->setColumnWidth(c, stored.value(key, columns[size_t(c)].second));
    }
}

ReportWidths ReportWindow::widths_of(const QTableWidget* list, bool left) const
{
    ReportWidths out;
    for (int c = 0; c < list->columnCount(); ++c)
        out.insert(left ? left_key(c) : right_key(c), list->columnWidth(c));
    return out;
}

// On a free area of 1920 by 1040 this gives 1400 by 800, placed 260 from the left and 60 from the
// top. On an area smaller than the 900 by 520 floor the max(0, ...) keeps the top left corner
// inside and lets the other edges run over.
void ReportWindow::place_on_screen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : NO_SCREEN_AREA;
    const int w = std::clamp(area.width() - 160, 900, 1400);
    const int h = std::clamp(area.height() - 240, 520, 860);
    resize(w, h);
    move(area.left() + std::max(0, (area.width() - w) / 2), area.top() + std::max(0, (area.height() - h) / 4));
}

void ReportWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The divider is set at the first show, when the window has its real width. Later shows leave
    // it where the user put it.
    if (m_shown_once)
        return;
    m_shown_once = true;
    // With a width of 1400 and a stored 480, the right pane gets 1400 - 480 - 6 = 914.
    const int left = m_stored_split;
    // The divider's own width comes off the right pane, else the splitter
    // would squeeze the stored left width too.
    const int right = std::max(width(), RIGHT_PANE_FLOOR) - left - REPORT_SPLIT_W;
    m_split->setSizes({ left, std::max(REPORT_KEEP_RIGHT, right) });
}

void ReportWindow::reload()
{
    // The selected document is remembered by name because its row may differ after the reload.
    // This has to happen before m_docs is replaced.
    const int current = m_left->currentRow();
    const QString noted = current >= 0 && current < int(m_docs.size()) ? m_docs[size_t(current)].name : QString();

    std::vector<ReportEntry> docs = collect_doc_report();
    const QStringList order = load_report_order();
    std::unordered_map<std::string, int> place;
    for (int i = 0; i < order.size(); ++i)
        place.emplace(order[i].toStdString(), i);
    // Documents without a stored place all rank INT_MAX, and the stable sort leaves them at the
    // end in the order collect_doc_report gave. With A, B, C collected and C, A stored, the list
    // reads C, A, B. If a key is stored twice, emplace keeps its first place.
    const auto rank = [&place](const ReportEntry& e) {
        const auto it = place.find(report_order_key(e).toStdString());
        return it == place.end() ? INT_MAX : it->second;
    };
    std::stable_sort(docs.begin(), docs.end(), [&rank](const ReportEntry& a, const ReportEntry& b) { return rank(a) < rank(b); });
    m_docs = std::move(docs);

    // Falls back to the first row when nothing was selected or the document is gone.
    int keep = 0;
    for (size_t i = 0; i < m_docs.size(); ++i)
        if (!noted.isEmpty() && m_docs[i].name == noted)
            keep = int(i);
    _fill_docs(keep);
}

void ReportWindow::_fill_docs(int keep)
{
    {
        // Without the blocker, changing the row count and the current cell would run _show_current
        // on a half-filled list. It is called once after the block instead, also for an empty
        // list, so that the right table is cleared.
        const QSignalBlocker block(m_left);
        m_left->clearContents();
        m_left->setRowCount(int(m_docs.size()));
        for (int r = 0; r < int(m_docs.size()); ++r) {
            const ReportEntry& e = m_docs[size_t(r)];
            // The column number indexes the header directly, which holds as long as REPORT_COLS
            // follows the order of HEADER_FIELDS. Column 0 is the date and is shown shortened.
            for (int c = 0; c < int(REPORT_COLS.size()); ++c) {
                const QString text = e.header[size_t(c)];
                m_left->setItem(r, c, centred(c == 0 ? short_date(text) : text));
            }
        }
        // std::clamp needs a lower bound no greater than the upper one; with no documents the
        // bounds would be 0 and -1.
        if (!m_docs.empty()) {
            const int row = std::clamp(keep, 0, int(m_docs.size()) - 1);
            m_left->setCurrentCell(row, 0);
            m_left->selectRow(row);
        }
    }
    _show_current();
}

void ReportWindow::_show_current()
{
    const int current = m_left->currentRow();
    m_right->clearContents();
    // The current row is -1 when the list is empty.
    if (current < 0 || current >= int(m_docs.size())) {
        m_right->setRowCount(0);
        return;
    }
    const std::vector<ReportRow>& rows = m_docs[size_t(current)].rows;
    m_right->setRowCount(int(rows.size()));
    const QColor done_bg = colour_of(C_DONE_BG);
    const QColor done_fg = colour_of(C_DONE_FG);
    const QColor negative = colour_of(C_NEG_FG);
    for (int r = 0; r < int(rows.size()); ++r) {
        const ReportRow& row = rows[size_t(r)];
        for (int c = 0; c < int(COLUMNS.size()); ++c) {
            const char* key = COLUMNS[size_t(c)].key;
            QString text;
            // The tick and the image count are members of their own in ReportRow, so these two
            // columns bypass field().
            if (std::strcmp(key, "done") == 0)
                text = row.done ? u8(DONE_MARK) : QString();
            else if (std::strcmp(key, "quote_sheet") == 0)
                text = row.quote_sheet;
            else
                text = row.field(key);
            QTableWidgetItem* item = centred(text);
            // The done colours win: a loss such as "-120" gets the negative colour only while its
            // row is not done.
            if (row.done) {
                item->setBackground(done_bg);
                item->setForeground(done_fg);
            } else if (std::strcmp(key, "profit") == 0 && text.trimmed().startsWith(u'-')) {
                item->setForeground(negative);
            }
            m_right->setItem(r, c, item);
        }
    }
}

// `to` is the final position in both directions, since the entry is removed before it is inserted.
// In A, B, C, D a move from 0 to 2 gives B, C, A, D, and one from 3 to 1 gives A, D, B, C. Nothing
// is stored here; the mouse release or closing does that.
void ReportWindow::move_doc(int from, int to)
{
    if (from == to || from < 0 || to < 0 || from >= int(m_docs.size()) || to >= int(m_docs.size()))
        return;
    ReportEntry moved = std::move(m_docs[size_t(from)]);
    m_docs.erase(m_docs.begin() + from);
    m_docs.insert(m_docs.begin() + to, std::move(moved));
    _fill_docs(to);
}

// Dragging a row reorders the list live. A press notes the row, moves carry it along and the
// release stores the order. Moves during a drag are swallowed, so the table does not change its
// selection by itself as the pointer passes other rows.
bool ReportWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_left->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
            const int y = e->position().toPoint().y();
            m_drag_row = m_left->rowAt(y);
            m_press_y = y;
            m_drag_moved = false;
        }
        return false; // the press still selects
    }
    case QEvent::MouseMove: {
        const auto* e = static_cast<QMouseEvent*>(event);
        if (m_drag_row < 0 || !(e->buttons() & Qt::LeftButton))
            return false;
        const int y = e->position().toPoint().y();
        // With a slop of 4, a press at y 100 is still a click at 103 and becomes a drag at 104.
        // After that m_drag_moved stays set, so going back near the start continues the drag.
        if (!m_drag_moved && std::abs(y - m_press_y) < REPORT_DRAG_SLOP)
            return true;
        m_drag_moved = true;
        const int target = m_left->rowAt(y);
        // rowAt gives -1 below the last row, and the document then stays where it is. After a move
        // m_drag_row follows to the new row, because the next step starts from there.
        if (target >= 0 && target != m_drag_row) {
            move_doc(m_drag_row, target);
            m_drag_row = target;
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
            if (m_drag_moved)
                store_order();
            m_drag_row = -1;
            m_drag_moved = false;
        }
        return false;
    }
    default:
        return false;
    }
}

void ReportWindow::store_cols()
{
    const ReportWidths left = widths_of(m_left, true);
    const ReportWidths right = widths_of(m_right, false);
    if (left == m_stored_left && right == m_stored_right)
        return;
    save_report_cols(left, right);
    m_stored_left = left;
    m_stored_right = right;
}

void ReportWindow::store_split()
{
    const QList<int> sizes = m_split->sizes();
    // Clamped to the range load_report_split accepts, so what is written is also read back. An
    // empty size list falls back to the stored width and writes nothing.
    const int width = std::clamp(sizes.isEmpty() ? m_stored_split : sizes.first(), REPORT_SPLIT_MIN, REPORT_SPLIT_MAX);
    if (width == m_stored_split)
        return;
    save_report_split(width);
    m_stored_split = width;
}

void ReportWindow::store_order()
{
    QStringList keys;
    for (const ReportEntry& e : m_docs)
        keys << report_order_key(e);
    // An empty list is not saved, so a report that found no documents does not wipe the stored
    // order. Otherwise the new list replaces the old one whole, and a document absent from m_docs
    // loses its place.
    if (!keys.isEmpty() && keys != load_report_order())
        save_report_order(keys);
}

void ReportWindow::closeEvent(QCloseEvent* event)
{
    // Stopped first, since the calls below store at once whatever the timers were waiting to
    // write. Each store skips the write when nothing differs from what is stored.
    m_cols_timer.stop();
    m_split_timer.stop();
    store_cols();
    store_split();
    store_order();
    // Only hidden: the next show_report reuses the window.
    event->accept();
}

} // namespace quote
