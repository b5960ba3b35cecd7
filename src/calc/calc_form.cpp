/*
 * Builds the calculator's grid of number boxes, totals, note and buttons, and keeps rebates, rates
 * and sums in step with what is typed. The texts in the boxes hold the numbers and are parsed
 * afresh at each recomputation; beside them the form keeps the tax mode, a manual flag per row and
 * the refused marks. Typing runs a textChanged handler that derives the rebate from the rate or
 * the rate from the rebate, then recomputes the totals and emits edited(). Writes by the form
 * itself run under Mute and skip that path, so a recompute_totals() has to follow them.
 * write_fill() does not do so itself: until check_all() or another recomputation runs, totals()
 * still gives the earlier sums.
 */
#include "calc/calc_form.h"

#include "calc/calc_look.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

namespace calc {

namespace {

const char* const COMM_TIP = "可以手改：改了之后按 返佣÷金额 反推费率";
const char* const RED_TIP = "整笔计入总佣金，不参与扣税";
const char* const CLEAR_TEXT = "清 除";
const char* const FILL_TEXT = "填 入";
const char* const WIDEST_BUTTON = "已按不扣税计算";
const char* const NOT_COMPUTED = "算不出";
// In the order amount, rate, rebate; box_name() indexes it with the same order of a row's boxes.
const char* const COLUMN_NAMES[] = { "金额", "费率", "返佣" };
// A box whose text cannot be read.
const char* const REFUSED_BG = "#fdecea";
const char* const REFUSED_RING = "#e53935";
// The smallest point size a total shrinks to before it is shortened.
constexpr int TOTAL_MIN_POINTS = 10;

// Zeros in the widest text a box is sized for (followed by ".00").
constexpr int AMOUNT_ZEROS = 6;
constexpr int RATE_ZEROS = 2;
constexpr int COMM_ZEROS = 5;
constexpr int RED_ZEROS = 5;

// Changes the form makes itself must not look like typing.
class Mute {
public:
    // The earlier value is remembered instead of assumed false, so mutes can nest: show_state()
    // holds one while comm_from_rate() opens another, and the end of the inner one must leave the
    // outer in force.
    explicit Mute(bool& flag) : m_flag(flag), m_old(flag) { m_flag = true; }
    ~Mute() { m_flag = m_old; }
    // A copy would put the old value back a second time, possibly while another Mute still relies
    // on the flag.
    Mute(const Mute&) = delete;
    Mute& operator=(const Mute&) = delete;

private:
    bool& m_flag;
    bool m_old;
};

// Border and side padding add up to 11 px in each look (1 + 10 normally, 2 + 9 when focused or
// refused), so the text does not shift when the ring thickens. The refused look has no focus rule:
// its ring stays while the user corrects the text.
QString box_style(bool manual, bool refused = false)
{
    if (refused)
        return QStringLiteral("QLineEdit { background: %1; border: 2px solid %2; border-radius: %3px;"
                              " padding: 0 9px; color: %4; }")
            .arg(utf8(REFUSED_BG), utf8(REFUSED_RING), QString::number(BOX_RADIUS), utf8(FG_MAIN));
    return QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: %3px;"
                          " padding: 0 10px; color: %4; }"
                          "QLineEdit:focus { border: 2px solid %5; padding: 0 9px; }")
        .arg(utf8(manual ? MANUAL_BG : ENTRY_BG), utf8(RING), QString::number(BOX_RADIUS), utf8(FG_MAIN),
             utf8(FOCUS_RING));
}

QString button_style(const ButtonColors& c)
{
    return QStringLiteral("QPushButton { background: %1; color: %4; border: none; border-radius: 10px; }"
                          "QPushButton:hover { background: %2; }"
                          "QPushButton:pressed { background: %3; }")
        .arg(utf8(c.background), utf8(c.hover), utf8(c.pressed), utf8(c.text));
}

QPushButton* make_button(const QString& text, int width)
{
    auto* button = new QPushButton(text);
    button->setFont(font_of(12, true));
    button->setFixedSize(width, BUTTON_HEIGHT);
    button->setCursor(Qt::PointingHandCursor);
    // Enter in a box tidies it; it must not press a button.
    button->setAutoDefault(false);
    // A click leaves the focus in the box being typed into, so that box's editingFinished does not
    // fire and tidy() does not run. Code behind a button that needs the boxes checked has to call
    // check_all().
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// A number longer than its box shows its first digits, not its last; a box
// being typed into keeps its cursor.
void show_start(QLineEdit* box)
{
    if (!box->hasFocus() && box->fontMetrics().horizontalAdvance(box->text()) > box->contentsRect().width() - 20)
        box->setCursorPosition(0);
}

const QMargins CHIP_MARGINS(8, 11, 8, 11);
const QMargins BOX_MARGINS(14, 12, 14, 12);

} // namespace

// rows[i] belongs to ALL_ROWS[i], and the last EXTRA_ROWS.size() entries are the extra rows;
// several methods compute indexes from that layout. The raw pointers do not own their widgets,
// which die as children of the form, after this object.
class CalcForm::Private {
public:
    struct Row {
        const RowInfo* info = nullptr;
        ChipButton* chip = nullptr;
        QLineEdit* amount = nullptr;
        QLineEdit* rate = nullptr;
        QLineEdit* comm = nullptr;
        std::array<QWidget*, 4> cells {};
        // Which side of the row leads: when true the rebate was given and the rate follows from
        // it, when false the rebate is computed from amount and rate.
        bool manual = false;
    };

    explicit Private(CalcForm& form) : q(form), tax(utf8(TAX_NONE)) {}

    // The grid, row by row.
    void build(QGridLayout* grid);
    void add_headings(QGridLayout* grid);
    void add_rows(QGridLayout* grid);
    void add_red_row(QGridLayout* grid, int at);
    QWidget* make_totals();
    QWidget* make_note();
    QWidget* make_buttons();
    QLineEdit* make_box(const QString& name, int zeros);

    void on_amount_or_rate_typed(Row& row);
    void on_comm_typed(Row& row);
    void on_typed();
    void tidy(QLineEdit* box);
    // Marks the box refused, with the reason, while its text cannot be read;
    // `known_only` leaves a box that is not marked yet alone (typing on).
    void check_box(QLineEdit* box, bool known_only = false);
    void check_boxes(bool known_only);
    std::vector<QLineEdit*> number_boxes() const;
    QString box_name(const QLineEdit* box) const;
    void apply_box_look(QLineEdit* box);
    double base_of(const Row& row, double amount) const;
    void comm_from_rate(Row& row);
    void rate_from_comm(Row& row);
    void set_manual(Row& row, bool manual);
    void empty_row(Row& row);
    void recompute_totals();
    void update_extra_rows();
    void update_tax_look();

    CalcForm& q;
    QString tax;
    std::array<Row, ALL_ROWS.size()> rows;
    ChipButton* red_chip = nullptr;
    QLineEdit* red = nullptr;
    QPlainTextEdit* note = nullptr;
    QPushButton* tax_buttons[2] = {};
    std::array<FitLabel*, TOTALS.size()> total_labels {};
    // Set through Mute while the form writes its own boxes; the textChanged handlers return at
    // once when they see it.
    bool muted = false;
    Totals totals;
    // The last reported value, kept so that status_changed() goes out when it flips and not at
    // each keystroke.
    bool out_of_range = false;
    // Starts all false to match the cells add_rows() hides. A flag of its own is needed because
    // isVisible() is also false for a shown row while the window itself is hidden.
    std::array<bool, EXTRA_ROWS.size()> extra_shown {};
    QHash<const QLineEdit*, QString> refused; // box -> reason
};

// ---- building ----

CalcForm::CalcForm(QWidget* parent)
    : QWidget(parent), d(std::make_unique<Private>(*this))
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(18, 12, 18, 8);
    grid->setSpacing(0);
    grid->setColumnMinimumWidth(2, RATE_COLUMN_MIN);
    grid->setColumnMinimumWidth(3, REBATE_COLUMN_MIN);
    d->build(grid);
}

CalcForm::~CalcForm()
{
    // A focused box reports its editing finished while the form's widgets
    // die, when the form's parts are already gone.
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
}

// Grid row 0 takes the headings, the insurance rows start at 1, and the red packet follows at
// ALL_ROWS.size() + 1. Totals and note share the row after it, two columns each, and the buttons
// span all four columns below.
void CalcForm::Private::build(QGridLayout* grid)
{
    add_headings(grid);
    add_rows(grid);
    const int red_row = int(ALL_ROWS.size()) + 1;
    add_red_row(grid, red_row);
    grid->addWidget(holder_cell(make_totals(), QMargins(0, 4, 12, 4), true), red_row + 1, 0, 1, 2);
    grid->addWidget(holder_cell(make_note(), QMargins(6, 7, 6, 7)), red_row + 1, 2, 1, 2);
    grid->addWidget(make_buttons(), red_row + 2, 0, 1, 4);
}

QLineEdit* CalcForm::Private::make_box(const QString& name, int zeros)
{
    auto* box = new QLineEdit;
    box->setObjectName(name);
    box->setFont(font_of(14));
    box->setAlignment(Qt::AlignCenter);
    // Measured after setFont(), since the width depends on it: six zeros make the amount box as
    // wide as "000000.00" plus 14 px on each side. Longer numbers still fit as text, and
    // show_start() decides which end of them is seen.
    const QFontMetrics metrics(box->font());
    box->setFixedSize(metrics.horizontalAdvance(QString(zeros, QLatin1Char('0')) + QStringLiteral(".00")) + 2 * 14,
                      BOX_HEIGHT);
    box->setStyleSheet(box_style(false));
    // Fires on Enter and on losing the focus. After Enter the box still has the focus, so
    // show_start() leaves the cursor where it is.
    connect(box, &QLineEdit::editingFinished, &q, [this, box] {
        tidy(box);
        show_start(box);
    });
    return box;
}

void CalcForm::Private::add_headings(QGridLayout* grid)
{
    const char* headings[] = { "金额（元）", "费率（%）", "返佣（元）" };
    for (int col = 0; col < 3; ++col) {
        auto* heading = new QLabel(utf8(headings[col]));
        heading->setFont(font_of(12, true));
        heading->setFixedHeight(HEADING_HEIGHT);
        heading->setAlignment(Qt::AlignCenter);
        heading->setStyleSheet(QStringLiteral("color: %1;").arg(utf8(HEAD_FG)));
        grid->addWidget(holder_cell(heading, QMargins(8, 6, 8, 6)), 0, col + 1);
    }
}

void CalcForm::Private::add_rows(QGridLayout* grid)
{
    for (size_t i = 0; i < ALL_ROWS.size(); ++i) {
        Row& row = rows[i];
        row.info = &ALL_ROWS[i];
        const QString key = QLatin1String(row.info->key);
        row.chip = new ChipButton(utf8(row.info->label), ROW_CHIP);
        row.chip->setObjectName(QStringLiteral("chip_") + key);
        row.amount = make_box(QStringLiteral("amount_") + key, AMOUNT_ZEROS);
        row.rate = make_box(QStringLiteral("rate_") + key, RATE_ZEROS);
        row.comm = make_box(QStringLiteral("comm_") + key, COMM_ZEROS);
        row.comm->setToolTip(utf8(COMM_TIP));
        connect(row.chip, &QPushButton::clicked, &q, [this, key] { q.clear_row(key); });
        connect(row.amount, &QLineEdit::textChanged, &q, [this, i] { on_amount_or_rate_typed(rows[i]); });
        connect(row.rate, &QLineEdit::textChanged, &q, [this, i] { on_amount_or_rate_typed(rows[i]); });
        connect(row.comm, &QLineEdit::textChanged, &q, [this, i] { on_comm_typed(rows[i]); });

        row.cells = { holder_cell(row.chip, CHIP_MARGINS), holder_cell(row.amount, BOX_MARGINS),
                      holder_cell(row.rate, BOX_MARGINS), holder_cell(row.comm, BOX_MARGINS) };
        // Extra rows are the tail of ALL_ROWS. They start hidden, and update_extra_rows() shows
        // one once any of its boxes holds text.
        const bool extra = i >= ALL_ROWS.size() - EXTRA_ROWS.size();
        for (int col = 0; col < 4; ++col) {
            grid->addWidget(row.cells[size_t(col)], int(i) + 1, col);
            if (extra)
                row.cells[size_t(col)]->setVisible(false);
        }
    }
}

// The red packet has neither rate nor tax handling, so its single box sits in the rebate column,
// whose sum it joins in full. The handler tests muted itself because on_typed() does not.
void CalcForm::Private::add_red_row(QGridLayout* grid, int at)
{
    red_chip = new ChipButton(utf8(RED_LABEL), RED_CHIP);
    red_chip->setObjectName(QStringLiteral("chip_red"));
    connect(red_chip, &QPushButton::clicked, &q, [this] { q.clear_row(QString::fromLatin1(RED_KEY)); });
    red = make_box(QStringLiteral("amount_red"), RED_ZEROS);
    red->setToolTip(utf8(RED_TIP));
    connect(red, &QLineEdit::textChanged, &q, [this] {
        if (!muted)
            on_typed();
    });
    grid->addWidget(holder_cell(red_chip, CHIP_MARGINS), at, 0);
    grid->addWidget(holder_cell(red, BOX_MARGINS), at, 3);
}

QWidget* CalcForm::Private::make_totals()
{
    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("totals"));
    panel->setFixedHeight(TOTALS_HEIGHT);
    panel->setStyleSheet(QStringLiteral("QFrame#totals { background: %1; border: 1px solid %2; }")
                             .arg(utf8(RESULT_BG), utf8(LINE)));
    auto* lines = new QVBoxLayout(panel);
    lines->setContentsMargins(12, 7, 12, 14);
    lines->setSpacing(14);
    // total_labels follows the order of TOTALS, while recompute_totals() fills it as premium,
    // commission, net. Reordering one without the other would put sums under the wrong titles.
    for (size_t i = 0; i < TOTALS.size(); ++i) {
        const TotalInfo& total = TOTALS[i];
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* tag = new QLabel(utf8(total.title));
        tag->setFont(font_of(12, true));
        tag->setFixedHeight(TAG_HEIGHT);
        tag->setAlignment(Qt::AlignCenter);
        tag->setStyleSheet(QStringLiteral("color: #ffffff; background: %1; padding: 0 10px;").arg(utf8(total.tag_color)));
        auto* value = new FitLabel(font_of(16, true), TOTAL_MIN_POINTS);
        value->set_full_text(QStringLiteral("¥0"));
        value->setObjectName(QLatin1String(total.key));
        value->setFixedHeight(TAG_HEIGHT);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(utf8(total.value_color)));
        total_labels[i] = value;
        line->addWidget(tag);
        line->addWidget(value, 1);
        lines->addLayout(line);
    }
    return panel;
}

QWidget* CalcForm::Private::make_note()
{
    note = new QPlainTextEdit;
    note->setObjectName(QStringLiteral("note"));
    note->setFont(font_of(14));
    note->setFixedSize(NOTE_WIDTH, NOTE_HEIGHT);
    note->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves on to the next widget, as it does in the number boxes, instead of putting a tab
    // character into the note.
    note->setTabChangesFocus(true);
    note->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border: 1px solid %2; color: %3;"
                                       " padding: 6px 8px; }"
                                       "QPlainTextEdit:focus { border: 1px solid #2196f3; }")
                            .arg(utf8(ENTRY_BG), utf8(LINE), utf8(FG_MAIN)));
    // The note feeds no sum, so an edit is announced without recomputing the totals.
    connect(note, &QPlainTextEdit::textChanged, &q, [this] {
        if (!muted)
            emit q.edited();
    });
    return note;
}

QWidget* CalcForm::Private::make_buttons()
{
    // Sized for the long text a tax button gets when its mode is on. The size is fixed, so the bar
    // does not move when update_tax_look() swaps the texts.
    const int tax_width = QFontMetrics(font_of(12, true)).horizontalAdvance(utf8(WIDEST_BUTTON)) + 28;
    auto* clear = make_button(utf8(CLEAR_TEXT), tax_width);
    clear->setObjectName(QStringLiteral("clear_all"));
    clear->setStyleSheet(button_style(CLEAR_COLORS));
    connect(clear, &QPushButton::clicked, &q, &CalcForm::clear_all_clicked);
    // Index 0 has to be the mode without deduction, as the object names assume. The buttons get no
    // colours here; the first update_tax_look(), for instance from show_state(), supplies them.
    for (size_t i = 0; i < TAX_MODES.size(); ++i) {
        tax_buttons[i] = make_button(utf8(TAX_MODES[i]), tax_width);
        tax_buttons[i]->setObjectName(i == 0 ? QStringLiteral("tax_none") : QStringLiteral("tax_deduct"));
        const QString mode = utf8(TAX_MODES[i]);
        connect(tax_buttons[i], &QPushButton::clicked, &q, [this, mode] { q.set_tax_mode(mode); });
    }
    auto* fill = make_button(utf8(FILL_TEXT), QFontMetrics(font_of(12, true)).horizontalAdvance(utf8(FILL_TEXT)) + 30);
    fill->setObjectName(QStringLiteral("fill"));
    fill->setStyleSheet(button_style(FILL_COLORS));
    connect(fill, &QPushButton::clicked, &q, &CalcForm::fill_clicked);
    auto* bar = new QWidget;
    auto* buttons = new QHBoxLayout(bar);
    buttons->setContentsMargins(0, 13, 0, 6);
    buttons->setSpacing(24);
    buttons->addStretch(1);
    buttons->addWidget(clear);
    buttons->addWidget(tax_buttons[0]);
    buttons->addWidget(tax_buttons[1]);
    buttons->addWidget(fill);
    buttons->addStretch(1);
    return bar;
}

// ---- what the form holds ----

bool CalcForm::is_input(const QObject* object) const
{
    // A QPlainTextEdit receives mouse and drag events on its viewport, so an event filter may see
    // that object in place of the note.
    if (object == d->note || object == d->note->viewport() || object == d->red)
        return true;
    for (const Private::Row& row : d->rows)
        if (object == row.amount || object == row.rate || object == row.comm)
            return true;
    return false;
}

bool CalcForm::is_number_box(const QObject* object) const
{
    return is_input(object) && object != d->note && object != d->note->viewport();
}

// Loads a saved state without emitting edited(), so that showing a side does not look like a
// change to it. The tax mode comes first because comm_from_rate() needs it, and the totals come
// last because they read the finished boxes.
void CalcForm::show_state(const CalcState& shown)
{
    d->tax = read_tax(shown.contains("tax") ? shown["tax"] : CalcState());
    {
        Mute mute(d->muted);
        const CalcState rows = object_member(shown, "rows");
        for (Private::Row& row : d->rows) {
            const CalcState stored = object_member(rows, row.info->key);
            row.amount->setText(member_text(stored, "amount"));
            row.rate->setText(member_text(stored, "rate"));
            const bool manual = stored.contains("manual") && flag_of(stored["manual"]);
            // A manual row takes its stored rebate, and its rate stays as stored. For other rows
            // the stored rebate is ignored and computed again, so it always agrees with amount,
            // rate and tax mode.
            d->set_manual(row, manual);
            if (manual)
                row.comm->setText(member_text(stored, "comm"));
            else
                d->comm_from_rate(row);
            for (QLineEdit* box : { row.amount, row.rate, row.comm })
                show_start(box);
        }
        d->red->setText(member_text(object_member(rows, RED_KEY), "amount"));
        d->note->setPlainText(member_text(shown, "note"));
    }
    // The marks belong to the texts shown before. Dropping them here bypasses check_box(), which
    // restyles a box only when its reason changes, so each box's look is set again before the new
    // texts are checked.
    d->refused.clear();
    for (QLineEdit* box : d->number_boxes())
        d->apply_box_look(box);
    d->check_boxes(false);
    d->update_tax_look();
    d->recompute_totals();
}

// Stores the texts as they stand, not the parsed numbers, so an entry that cannot be read survives
// saving and loading and is marked again by show_state(). The red packet has just an amount.
CalcState CalcForm::state() const
{
    CalcState rows = CalcState::object();
    for (const Private::Row& row : d->rows) {
        CalcState r = CalcState::object();
        r["amount"] = storage::to_json(row.amount->text());
        r["rate"] = storage::to_json(row.rate->text());
        r["comm"] = storage::to_json(row.comm->text());
        r["manual"] = row.manual;
        rows[row.info->key] = r;
    }
    CalcState red = CalcState::object();
    red["amount"] = storage::to_json(d->red->text());
    rows[RED_KEY] = red;
    CalcState out = CalcState::object();
    out["tax"] = storage::to_json(d->tax);
    out["rows"] = rows;
    out["note"] = storage::to_json(d->note->toPlainText());
    return out;
}

QString CalcForm::tax_mode() const
{
    return d->tax;
}

Totals CalcForm::totals() const
{
    return d->totals;
}

bool CalcForm::out_of_range() const
{
    return d->out_of_range;
}

QString CalcForm::note() const
{
    return d->note->toPlainText();
}

QStringList CalcForm::refusals() const
{
    QStringList out;
    // Walks the boxes instead of the hash, whose order is arbitrary, so the reasons come out in
    // the window's order.
    for (QLineEdit* box : d->number_boxes())
        if (const auto it = d->refused.constFind(box); it != d->refused.cend())
            out << *it;
    return out;
}

void CalcForm::check_all()
{
    // The full check: it also marks boxes not marked before, which the recomputation below would
    // leave alone.
    d->check_boxes(false);
    d->recompute_totals();
}

void CalcForm::focus_first_box()
{
    d->rows[0].amount->setFocus(Qt::OtherFocusReason);
}

// Selects the whole text so that the next key replaces it. Without a refused box the focus stays
// where it is.
void CalcForm::focus_first_refused()
{
    for (QLineEdit* box : d->number_boxes())
        if (d->refused.contains(box)) {
            box->setFocus(Qt::OtherFocusReason);
            box->selectAll();
            break;
        }
}

// ---- typing, tidying and the arithmetic ----

void CalcForm::Private::on_typed()
{
    // Before the signal, so that a listener to edited() reads totals that already include the
    // change.
    recompute_totals();
    emit q.edited();
}

void CalcForm::Private::on_amount_or_rate_typed(Row& row)
{
    if (muted)
        return;
    // A hand-typed rebate gives way as soon as amount or rate change.
    if (row.manual)
        set_manual(row, false);
    // The rate that is now used may be one derived from the rebate. With no tax deducted, amount
    // 1000 and typed rebate 150 gave rate 15; changing the amount to 2000 ends manual mode and
    // computes the rebate as 300.
    comm_from_rate(row);
    on_typed();
}

void CalcForm::Private::on_comm_typed(Row& row)
{
    if (muted)
        return;
    // Emptying the rebate hands the row back to its rate: with amount 1000, rate 15 and no
    // deduction, a cleared rebate box shows 150 again at once.
    set_manual(row, !row.comm->text().trimmed().isEmpty());
    if (row.manual)
        rate_from_comm(row);
    else
        comm_from_rate(row);
    on_typed();
}

// Runs when editing ends, not while typing, so a half-typed number is neither rewritten nor newly
// marked under the user's hands.
void CalcForm::Private::tidy(QLineEdit* box)
{
    const storage::ParsedNumber read = read_number(box->text());
    const auto value = read.value;
    // Text that cannot be read stays as typed, marked: emptied, it would count
    // as 0, and a fill-in would store that over the amount the record holds.
    check_box(box);
    if (!value) {
        recompute_totals();
        return;
    }
    const QString text = fmt_money(*value);
    const bool changed = text != box->text();
    if (changed) {
        // Unmuted, this rewriting would pass for typing: in an amount or rate box it would drop a
        // manual rebate, and in a rebate box it would turn a computed one manual.
        Mute mute(muted);
        box->setText(text);
    }
    recompute_totals();
    // Leaving a box unchanged is no edit: only a rewritten text is saved.
    if (changed)
        emit q.edited();
}

// Only a taxed row in deduction mode is divided; otherwise the amount is the base as it is.
// comm_from_rate() and rate_from_comm() both go through here, which keeps them inverse to each
// other apart from rounding.
double CalcForm::Private::base_of(const Row& row, double amount) const
{
    return tax == utf8(TAX_DEDUCT) && row.info->taxed ? amount / TAX_DIVISOR : amount;
}

void CalcForm::Private::comm_from_rate(Row& row)
{
    const auto amount = number(row.amount->text());
    const auto rate = number(row.rate->text());
    QString text;
    // The box stays empty when amount and rate are both missing or zero. One of them alone gives a
    // rebate of zero: amount 1000 without a rate computes 1000 * 0 / 100. Both given, 1000 at 15
    // makes 150 when nothing is deducted.
    if ((amount && *amount != 0.0) || rate) {
        const double a = amount.value_or(0.0);
        const double r = rate.value_or(0.0);
        // Beyond what a double holds there is no rebate to show (fmt_money gives none).
        if (a != 0.0 || r != 0.0)
            text = fmt_money(base_of(row, a) * r / 100.0);
    }
    Mute mute(muted);
    row.comm->setText(text);
    show_start(row.comm);
}

void CalcForm::Private::rate_from_comm(Row& row)
{
    const auto amount = number(row.amount->text());
    const auto comm = number(row.comm->text());
    // Without an amount there is nothing to divide by: the rate keeps its text, and the typed
    // rebate still counts in the totals.
    if (!amount || *amount == 0.0 || !comm)
        return;
    const double base = base_of(row, *amount);
    if (base == 0.0)
        return;
    // Rebate 150 on a base of 1000 gives 15. A rebate of 1e308 on a base of 1 exceeds the range of
    // a double when multiplied by 100, and the rate is then left as it was.
    const double rate = *comm / base * 100.0;
    if (!std::isfinite(rate))
        return;
    Mute mute(muted);
    row.rate->setText(fmt_money(rate));
    show_start(row.rate);
}

// Both rate and rebate box carry the manual colour, so both are restyled. This changes only the
// flag and the look; the caller adjusts the texts.
void CalcForm::Private::set_manual(Row& row, bool manual)
{
    if (row.manual == manual)
        return;
    row.manual = manual;
    apply_box_look(row.rate);
    apply_box_look(row.comm);
}

// Row by row, amount, rate, rebate, then the red packet. refusals() and focus_first_refused() take
// their order from this.
std::vector<QLineEdit*> CalcForm::Private::number_boxes() const
{
    std::vector<QLineEdit*> out;
    for (const Row& row : rows)
        out.insert(out.end(), { row.amount, row.rate, row.comm });
    out.push_back(red);
    return out;
}

QString CalcForm::Private::box_name(const QLineEdit* box) const
{
    if (box == red)
        return utf8(RED_LABEL).remove(u' ');
    for (const Row& row : rows) {
        const QLineEdit* boxes[] = { row.amount, row.rate, row.comm };
        for (int i = 0; i < 3; ++i)
            if (boxes[i] == box)
                return utf8(row.info->label).remove(u' ') + utf8(COLUMN_NAMES[i]);
    }
    return QString();
}

// Derives style and tooltip from the manual flag and the refused mark, so it has to run after
// either changes. An amount box or the red packet box is never shown as manual, and a refusal's
// reason takes the place of the usual tip.
void CalcForm::Private::apply_box_look(QLineEdit* box)
{
    bool manual = false;
    for (const Row& row : rows)
        if (box == row.rate || box == row.comm)
            manual = row.manual;
    const auto mark = refused.constFind(box);
    box->setStyleSheet(box_style(manual, mark != refused.cend()));
    QString tip = box == red ? utf8(RED_TIP) : QString();
    for (const Row& row : rows)
        if (box == row.comm)
            tip = utf8(COMM_TIP);
    box->setToolTip(mark != refused.cend() ? *mark : tip);
}

void CalcForm::Private::check_box(QLineEdit* box, bool known_only)
{
    if (known_only && !refused.contains(box))
        return;
    const QString text = box->text().trimmed();
    const storage::ParsedNumber read = read_number(text);
    QString reason;
    // A blank box is no entry, not an error, so it gets no reason and loses any mark it had.
    if (!text.isEmpty() && !read.value)
        reason = box_name(box) + QStringLiteral("：")
            + (read.error.isEmpty() ? QStringLiteral("「") + text + QStringLiteral("」不是有效数字") : read.error);
    const auto was = refused.constFind(box);
    // Nothing to do when the box was fine and still is, or is refused for the same reason. The
    // fallback reason quotes the text, so going from one unreadable text to another can still
    // update the tooltip and the status.
    if (reason.isEmpty() ? was == refused.cend() : (was != refused.cend() && *was == reason))
        return;
    if (reason.isEmpty())
        refused.remove(box);
    else
        refused.insert(box, reason);
    apply_box_look(box);
    emit q.status_changed();
}

void CalcForm::Private::check_boxes(bool known_only)
{
    for (QLineEdit* box : number_boxes())
        check_box(box, known_only);
}

// Muted so that three cleared boxes do not report three edits. The caller recomputes the totals
// once it has emptied what it wants.
void CalcForm::Private::empty_row(Row& row)
{
    Mute mute(muted);
    row.amount->clear();
    row.rate->clear();
    row.comm->clear();
    set_manual(row, false);
}

// Brings marks, extra rows, sums and the out-of-range flag up to date from the box texts. It emits
// no edited(), so loading can use it too. A text that gives no number adds 0 to its sum.
void CalcForm::Private::recompute_totals()
{
    // A marked box that was corrected or emptied loses its mark at once.
    check_boxes(true);
    update_extra_rows();
    double premium = 0;
    double commission = 0;
    bool beyond = false;
    for (const Row& row : rows) {
        const auto amount = number(row.amount->text());
        premium += amount.value_or(0.0);
        commission += number(row.comm->text()).value_or(0.0);
        // A rebate the rate gives but no double holds left its box empty.
        const auto rate = number(row.rate->text());
        // Such an empty box would add 0 and the total would look valid, so the product is tested
        // again: 1e308 at 200 overflows before the division by 100. In a manual row the rebate
        // does not come from the rate, so the test is skipped.
        if (!row.manual && amount && rate && !std::isfinite(base_of(row, *amount) * *rate / 100.0))
            beyond = true;
    }
    commission += number(red->text()).value_or(0.0);
    // The net follows from the two sums: premium 3000 and commission 450 leave 2550. If both sums
    // overflow, the difference is not a number, which isfinite() below also catches.
    totals = { premium, commission, premium - commission };
    const std::array<double, 3> shown = { totals.premium, totals.commission, totals.net };
    for (size_t i = 0; i < shown.size(); ++i) {
        beyond = beyond || !std::isfinite(shown[i]);
        total_labels[i]->set_full_text(std::isfinite(shown[i]) ? money(shown[i]) : utf8(NOT_COMPUTED));
    }
    if (beyond != out_of_range) {
        out_of_range = beyond;
        emit q.status_changed();
    }
}

void CalcForm::Private::update_extra_rows()
{
    bool changed = false;
    for (size_t i = 0; i < EXTRA_ROWS.size(); ++i) {
        const Row& row = rows[ALL_ROWS.size() - EXTRA_ROWS.size() + i];
        // Any text keeps the row visible, even one that cannot be read, so an entry that counts or
        // blocks a fill-in is not hidden from the user.
        const bool shown = !row.amount->text().trimmed().isEmpty() || !row.rate->text().trimmed().isEmpty()
            || !row.comm->text().trimmed().isEmpty();
        if (shown == extra_shown[i])
            continue;
        extra_shown[i] = shown;
        for (QWidget* c : row.cells)
            c->setVisible(shown);
        changed = true;
    }
    // Fit now, not at the next layout event, so the size is right when this returns.
    if (changed) {
        q.layout()->invalidate();
        q.updateGeometry();
        // Sent once after the loop, however many rows changed, when the layout can already give
        // its new size.
        emit q.resized();
    }
}

void CalcForm::set_tax_mode(const QString& mode)
{
    // Any text other than the deduction mode counts as no deduction. Manual rows are left out of
    // the recomputation below, because their rebate was given and not derived from the base.
    const QString tax = mode == utf8(TAX_DEDUCT) ? utf8(TAX_DEDUCT) : utf8(TAX_NONE);
    if (tax != d->tax) {
        d->tax = tax;
        for (Private::Row& row : d->rows)
            if (!row.manual)
                d->comm_from_rate(row);
    }
    d->update_tax_look();
    d->on_typed();
}

// The active mode's button reads 已按, the mode, 计算, the other just its mode. status_changed() goes
// out on each call, also when the mode is the same.
void CalcForm::Private::update_tax_look()
{
    for (size_t i = 0; i < TAX_MODES.size(); ++i) {
        const QString mode = utf8(TAX_MODES[i]);
        const bool on = mode == tax;
        tax_buttons[i]->setText(on ? QStringLiteral("已按") + mode + QStringLiteral("计算") : mode);
        tax_buttons[i]->setStyleSheet(button_style(on ? TAX_ON_COLORS : TAX_OFF_COLORS));
    }
    emit q.status_changed();
}

// The boxes are emptied muted and on_typed() then reports one single edit. The red packet is not
// among the rows, hence its own branch.
void CalcForm::clear_row(const QString& key)
{
    if (key == QLatin1String(RED_KEY)) {
        Mute mute(d->muted);
        d->red->clear();
    } else {
        for (Private::Row& row : d->rows)
            if (key == QLatin1String(row.info->key))
                d->empty_row(row);
    }
    d->on_typed();
}

// Empties the rows, the red packet and the note but keeps the tax mode. Unlike clear_row() it
// emits no edited(), so saving is up to the caller.
void CalcForm::clear_all()
{
    for (Private::Row& row : d->rows)
        d->empty_row(row);
    {
        Mute mute(d->muted);
        d->red->clear();
        d->note->clear();
    }
    d->recompute_totals();
}

// Writes over what the boxes hold and clears nothing, so rows the reading does not name keep their
// texts. Amounts go in first because rates and rebates are both worked out from them. extras may
// hold at most EXTRA_ROWS.size() entries, since each goes to the extra row of its index.
void CalcForm::write_fill(const std::map<QString, QString>& amounts, const QStringList& extras, const QuoteFill& fill)
{
    Mute mute(d->muted);
    for (const auto& [key, text] : amounts) {
        if (key == QLatin1String(RED_KEY))
            d->red->setText(text);
        for (Private::Row& row : d->rows)
            if (key == QLatin1String(row.info->key))
                row.amount->setText(text);
    }
    for (qsizetype i = 0; i < extras.size(); ++i)
        d->rows[ALL_ROWS.size() - EXTRA_ROWS.size() + size_t(i)].amount->setText(extras[i]);
    const QString colon = QStringLiteral("：");
    // The same label, "：", value form that identity_of() reads back, so later corrections in the
    // note take effect. All three lines are written, even for an empty value.
    d->note->setPlainText(QStringList { utf8(META_LABELS[0].label) + colon + fill.company.trimmed(),
                                        utf8(META_LABELS[1].label) + colon + fill.owner.trimmed(),
                                        utf8(META_LABELS[2].label) + colon + fill.plate.trimmed() }
                              .join(QLatin1Char('\n')));
    for (Private::Row& row : d->rows) {
        const QString key = QLatin1String(row.info->key);
        const auto rate = fill.rates.find(key);
        // A rebate in the reading outranks its rate. With amount 1000 and no deduction, rate 15
        // alone gives rebate 150; if a rebate of 180 came along, the loop below makes the row
        // manual and sets the rate to 18.
        if (rate != fill.rates.end() && !fill.rebates.count(key)) {
            row.rate->setText(rate->second);
            d->set_manual(row, false);
            d->comm_from_rate(row);
        }
    }
    for (Private::Row& row : d->rows) {
        const auto rebate = fill.rebates.find(QLatin1String(row.info->key));
        if (rebate != fill.rebates.end()) {
            row.comm->setText(rebate->second);
            d->set_manual(row, true);
            d->rate_from_comm(row);
        }
    }
}

// Compares against the stored totals, so recompute_totals() must have run after the last write. A
// total that gives no number, or figures out of range, allow no comparison and count as no
// difference.
bool CalcForm::differs_from_total(const QString& total) const
{
    const auto sum = number(total);
    if (!sum || d->out_of_range)
        return false;
    // Quotes give their total with or without the vehicle tax (the one untaxed row).
    const double filled = d->totals.premium;
    double tax = 0;
    for (const Private::Row& row : d->rows)
        if (!row.info->taxed)
            tax += number(row.amount->text()).value_or(0.0);
    const auto same = [](double a, double b) { return std::fabs(a - b) < 0.005; };
    // With 2000 in taxed rows and 400 in the untaxed one, a quoted total of 2400 or 2000 agrees
    // and 2100 differs. The tolerance of half a cent absorbs the rounding of double sums.
    return !same(filled, *sum) && !same(filled - tax, *sum);
}

} // namespace calc
