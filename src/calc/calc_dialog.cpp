#include "calc/calc_dialog.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

#include <nlohmann/json.hpp>

namespace calc {

namespace {

const char* const FLASH_SUFFIX = " · 已填入";
const char* const TITLE_SEP = " — ";
const char* const MODE_PREFIX = "当前模式：";
const char* const FORMULA_NONE = "返佣 = 金额 × 费率%";
const char* const FORMULA_DEDUCT = "返佣 = (金额 ÷ 1.06) × 费率%，车船税除外";
const char* const COMM_TIP = "可以手改：改了之后按 返佣÷金额 反推费率";
const char* const RED_TIP = "整笔计入总佣金，不参与扣税";
const char* const CHIP_TIP = "点一下清空这一行";
const char* const CLEAR_TEXT = "清 除";
const char* const FILL_TEXT = "填 入";
const char* const LINK_TEXT = "识别规则";
const char* const SPINNER_BUSY = "正在识别报价表......";
const char* const SPINNER_DONE = "识别完成，用时 %1 秒";
const char* const WIDEST_BUTTON = "已按不扣税计算";
const char* const FILL_REFUSED_TITLE = "填不进去";
const char* const FILL_REFUSED_PREFIX = "没有填进去：";
const char* const OUT_OF_RANGE = "金额太大，算不出来：请检查金额，改小了才能填入";
const char* const OUT_OF_RANGE_BOX = "有金额大得超出了能算的范围，总数算不出来。\n\n请检查金额（是不是多打了几位），改小了再填入。";
const char* const NOT_COMPUTED = "算不出";
const char* const REFUSED_BOX = "有格子里的数读不出来，没有填入：\n\n%1\n\n改好了再点「填 入」。";
const char* const COLUMN_NAMES[] = { "金额", "费率", "返佣" };
// A box whose text cannot be read.
const char* const REFUSED_BG = "#fdecea";
const char* const REFUSED_RING = "#e53935";
// Warnings in the status line.
const char* const WARN_FG = "#e65100";
// The smallest point size a total or the status line shrinks to before it is shortened.
constexpr int TOTAL_MIN_POINTS = 10;

constexpr int SPINNER_TURN_MS = 70;
constexpr int SPINNER_STEP = 20;
constexpr int SPINNER_CLOSE_MS = 1400;

// Zeros in the widest text a box is sized for (followed by ".00").
constexpr int AMOUNT_ZEROS = 6;
constexpr int RATE_ZEROS = 2;
constexpr int COMM_ZEROS = 5;
constexpr int RED_ZEROS = 5;

QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

// Changes the dialog makes itself must not look like typing.
class Mute {
public:
    explicit Mute(bool& flag) : m_flag(flag), m_old(flag) { m_flag = true; }
    ~Mute() { m_flag = m_old; }
    Mute(const Mute&) = delete;
    Mute& operator=(const Mute&) = delete;

private:
    bool& m_flag;
    bool m_old;
};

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

// A transparent cell holding one widget, centred unless it fills the cell.
QWidget* cell(QWidget* content, const QMargins& margins, bool fill = false)
{
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    if (fill)
        layout->addWidget(content);
    else
        layout->addWidget(content, 0, Qt::AlignCenter);
    return holder;
}

} // namespace

QFont font_of(int point_size, bool bold)
{
    QFont font;
    font.setFamilies({ QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"),
                       QStringLiteral("Noto Color Emoji") });
    font.setPointSize(point_size);
    font.setBold(bold);
    return font;
}

namespace {

// Until the window system has framed a window its frame is its client area.
// Once the frame is known the whole frame is put on the screen, then this
// goes. A window manager that frames a window where it stands sends no move
// at all (the client keeps its place, the title bar lands above it), so the
// frame is also looked for a while after the window is shown.
class FramePlacer : public QObject {
public:
    explicit FramePlacer(QWidget& window)
        : QObject(&window), m_window(window)
    {
        window.installEventFilter(this);
        m_poll.setInterval(POLL_MS);
        QObject::connect(&m_poll, &QTimer::timeout, this, [this] {
            if (++m_polls > POLLS)
                deleteLater();
            else
                place_if_framed();
        });
        // Made while the window is being shown, so its show is already under way.
        m_poll.start();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != &m_window)
            return false;
        switch (event->type()) {
        case QEvent::Show:
            m_polls = 0;
            m_poll.start();
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowActivate:
            place_if_framed();
            break;
        default:
            break;
        }
        return false;
    }

private:
    static constexpr int POLL_MS = 50;
    static constexpr int POLLS = 100;

    void place_if_framed()
    {
        if (!m_window.isVisible() || m_window.frameGeometry() == m_window.geometry())
            return;
        m_poll.stop();
        m_window.removeEventFilter(this);
        keep_on_screen(m_window);
        deleteLater();
    }

    QWidget& m_window;
    QTimer m_poll;
    int m_polls = 0;
};

} // namespace

void centre_on_owner(QWidget& window, const QWidget* owner)
{
    if (window.frameGeometry() == window.geometry())
        new FramePlacer(window);
    QRect area;
    if (owner)
        area = owner->window()->frameGeometry();
    else if (QScreen* s = window.screen())
        area = s->availableGeometry();
    else
        return;
    const QSize size = window.frameGeometry().size();
    window.move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    keep_on_screen(window);
}

void keep_on_screen(QWidget& window)
{
    const QRect frame = window.frameGeometry();
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = window.screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QPoint at = frame.topLeft();
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - frame.width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - frame.height())));
    if (at != frame.topLeft())
        window.move(window.pos() + (at - frame.topLeft()));
}

// ---- FitLabel ----

FitLabel::FitLabel(const QFont& font, int min_points, QWidget* parent)
    : QLabel(parent), m_font(font), m_min_points(min_points)
{
    setFont(font);
    setTextFormat(Qt::PlainText);
    // Its text asks for no width: the window keeps the width of its boxes.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void FitLabel::set_full_text(const QString& text)
{
    if (text == m_full && !text.isEmpty())
        return;
    m_full = text;
    fit();
}

void FitLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit();
}

void FitLabel::fit()
{
    const int room = contentsRect().width();
    QFont font = m_font;
    // Before the first layout there is no room to measure against.
    if (room > 0) {
        while (QFontMetrics(font).horizontalAdvance(m_full) > room && font.pointSize() > m_min_points)
            font.setPointSize(font.pointSize() - 1);
    }
    setFont(font);
    const QFontMetrics metrics(font);
    const bool fits = room <= 0 || metrics.horizontalAdvance(m_full) <= room;
    setText(fits ? m_full : metrics.elidedText(m_full, Qt::ElideMiddle, room));
    setToolTip(fits ? QString() : m_full);
}

// ---- ChipButton ----

ChipButton::ChipButton(const QString& text, const ChipColors& colors, QWidget* parent)
    : QPushButton(text, parent), m_colors(colors)
{
    setFlat(true);
    setFixedSize(CHIP_WIDTH, CHIP_HEIGHT);
    setCursor(Qt::PointingHandCursor);
    setFont(font_of(14, true));
    setToolTip(utf8(CHIP_TIP));
    setAutoDefault(false);
    setFocusPolicy(Qt::NoFocus);
}

void ChipButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(QLatin1String(m_colors.background)));
    p.fillRect(QRect(0, 4, 4, height() - 8), QColor(QLatin1String(m_colors.accent)));
    p.setPen(QColor(QLatin1String(m_colors.text)));
    p.setFont(font());
    p.drawText(QRect(10, 0, width() - 12, height()), Qt::AlignCenter, text());
}

// ---- OcrSpinner ----

OcrSpinner::OcrSpinner(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(SPINNER_WIDTH, SPINNER_HEIGHT);
    m_turn.setInterval(SPINNER_TURN_MS);
    connect(&m_turn, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + SPINNER_STEP) % 360;
        update();
    });
}

void OcrSpinner::start()
{
    m_clock.start();
    m_angle = 0;
    m_finished = false;
    m_turn.start();
    show();
}

void OcrSpinner::finish()
{
    if (m_finished)
        return;
    m_frozen = seconds();
    m_finished = true;
    m_turn.stop();
    update();
    QTimer::singleShot(SPINNER_CLOSE_MS, this, &QWidget::close);
}

double OcrSpinner::seconds() const
{
    if (m_finished)
        return m_frozen;
    return m_clock.isValid() ? double(m_clock.elapsed()) / 1000.0 : 0.0;
}

void OcrSpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Qt::white);
    p.setPen(QPen(QColor(QLatin1String(LINE)), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(0.5, 0.5, SPINNER_WIDTH - 1, SPINNER_HEIGHT - 1));

    QPen arc(QColor(QLatin1String(BLUE)), 6);
    arc.setCapStyle(Qt::FlatCap);
    p.setPen(arc);
    const QRect square(78, 18, 64, 64);
    p.drawArc(square, (90 - m_angle) * 16, -270 * 16); // negative span: clockwise

    p.setFont(font_of(12, true));
    p.drawText(square, Qt::AlignCenter, QString::number(seconds(), 'f', 1));

    p.setFont(font_of(11));
    p.setPen(QColor(QLatin1String(FG_MAIN)));
    const QString text = m_finished ? utf8(SPINNER_DONE).arg(m_frozen, 0, 'f', 1) : utf8(SPINNER_BUSY);
    p.drawText(QRect(0, 96, width(), 40), Qt::AlignHCenter | Qt::AlignTop, text);
}

// ---- CalcDialog ----

CalcDialog::CalcDialog(QWidget* owner, const QString& mode, LoadState load_state, SaveState save_state)
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                  | Qt::WindowCloseButtonHint),
      m_owner(owner), m_mode(side_key(mode)), m_tax(utf8(TAX_NONE)), m_load(std::move(load_state)),
      m_save(std::move(save_state))
{
    setObjectName(QStringLiteral("calc_dialog"));
    setFocusPolicy(Qt::ClickFocus);
    setAcceptDrops(true);
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(SAVE_DEBOUNCE_MS);
    connect(&m_debounce, &QTimer::timeout, this, &CalcDialog::save_if_changed);
    m_flash.setSingleShot(true);
    m_flash.setInterval(FILL_FLASH_MS);
    connect(&m_flash, &QTimer::timeout, this, &CalcDialog::update_caption);

    build();
    install_filters();
    apply_side_look();
    update_title();
    m_recognition = make_recognition(*this);
    load_side();
}

CalcDialog::~CalcDialog()
{
    // A focused box reports its editing finished while the window's widgets
    // die, when this object's members are already gone.
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
}

QLineEdit* CalcDialog::make_box(const QString& name, int zeros)
{
    auto* box = new QLineEdit;
    box->setObjectName(name);
    box->setFont(font_of(14));
    box->setAlignment(Qt::AlignCenter);
    const QFontMetrics metrics(box->font());
    box->setFixedSize(metrics.horizontalAdvance(QString(zeros, QLatin1Char('0')) + QStringLiteral(".00")) + 2 * 14,
                      BOX_HEIGHT);
    box->setStyleSheet(box_style(false));
    connect(box, &QLineEdit::editingFinished, this, [this, box] {
        tidy(box);
        show_start(box);
    });
    return box;
}

void CalcDialog::build()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(QLatin1String(AREA_BG)));
    setPalette(pal);
    setAutoFillBackground(true);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->setSizeConstraint(QLayout::SetFixedSize);

    // Header band: the caption centred over the whole band, the link at its right end.
    m_header = new QFrame;
    m_header->setObjectName(QStringLiteral("header"));
    m_header->setFixedHeight(HEADER_HEIGHT);
    auto* header = new QGridLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    m_caption = new QLabel;
    m_caption->setObjectName(QStringLiteral("caption"));
    m_caption->setFont(font_of(14, true));
    m_caption->setAlignment(Qt::AlignCenter);
    m_caption->setStyleSheet(QStringLiteral("color: #ffffff; background: transparent;"));
    header->addWidget(m_caption, 0, 0);
    m_link = new QPushButton(utf8(LINK_TEXT));
    m_link->setObjectName(QStringLiteral("rules_link"));
    m_link->setFont(font_of(11, true));
    m_link->setFixedHeight(LINK_HEIGHT);
    m_link->setCursor(Qt::PointingHandCursor);
    m_link->setAutoDefault(false);
    m_link->setFocusPolicy(Qt::NoFocus);
    connect(m_link, &QPushButton::clicked, this, [this] { m_recognition->open_rules(); });
    header->addWidget(cell(m_link, QMargins(0, 0, 14, 0)), 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    root->addWidget(m_header);

    m_separator = new QFrame;
    m_separator->setObjectName(QStringLiteral("separator"));
    m_separator->setFixedHeight(SEPARATOR_HEIGHT);
    root->addWidget(m_separator);

    auto* body = new QWidget;
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(18, 12, 18, 8);
    grid->setSpacing(0);
    grid->setColumnMinimumWidth(2, RATE_COLUMN_MIN);
    grid->setColumnMinimumWidth(3, REBATE_COLUMN_MIN);

    const char* headings[] = { "金额（元）", "费率（%）", "返佣（元）" };
    for (int col = 0; col < 3; ++col) {
        auto* heading = new QLabel(utf8(headings[col]));
        heading->setFont(font_of(12, true));
        heading->setFixedHeight(HEADING_HEIGHT);
        heading->setAlignment(Qt::AlignCenter);
        heading->setStyleSheet(QStringLiteral("color: %1;").arg(utf8(HEAD_FG)));
        grid->addWidget(cell(heading, QMargins(8, 6, 8, 6)), 0, col + 1);
    }

    const QMargins chip_margins(8, 11, 8, 11);
    const QMargins box_margins(14, 12, 14, 12);
    for (size_t i = 0; i < ALL_ROWS.size(); ++i) {
        Row& row = m_rows[i];
        row.info = &ALL_ROWS[i];
        const QString key = QLatin1String(row.info->key);
        row.chip = new ChipButton(utf8(row.info->label), ROW_CHIP);
        row.chip->setObjectName(QStringLiteral("chip_") + key);
        row.amount = make_box(QStringLiteral("amount_") + key, AMOUNT_ZEROS);
        row.rate = make_box(QStringLiteral("rate_") + key, RATE_ZEROS);
        row.comm = make_box(QStringLiteral("comm_") + key, COMM_ZEROS);
        row.comm->setToolTip(utf8(COMM_TIP));
        connect(row.chip, &QPushButton::clicked, this, [this, key] { clear_row(key); });
        connect(row.amount, &QLineEdit::textChanged, this, [this, i] { on_amount_or_rate_typed(m_rows[i]); });
        connect(row.rate, &QLineEdit::textChanged, this, [this, i] { on_amount_or_rate_typed(m_rows[i]); });
        connect(row.comm, &QLineEdit::textChanged, this, [this, i] { on_comm_typed(m_rows[i]); });

        row.cells = { cell(row.chip, chip_margins), cell(row.amount, box_margins), cell(row.rate, box_margins),
                      cell(row.comm, box_margins) };
        const bool extra = i >= ALL_ROWS.size() - EXTRA_ROWS.size();
        for (int col = 0; col < 4; ++col) {
            grid->addWidget(row.cells[size_t(col)], int(i) + 1, col);
            if (extra)
                row.cells[size_t(col)]->setVisible(false);
        }
    }

    const int red_row = int(ALL_ROWS.size()) + 1;
    m_red_chip = new ChipButton(utf8(RED_LABEL), RED_CHIP);
    m_red_chip->setObjectName(QStringLiteral("chip_red"));
    connect(m_red_chip, &QPushButton::clicked, this, [this] { clear_row(QString::fromLatin1(RED_KEY)); });
    m_red = make_box(QStringLiteral("amount_red"), RED_ZEROS);
    m_red->setToolTip(utf8(RED_TIP));
    connect(m_red, &QLineEdit::textChanged, this, [this] {
        if (!m_muted)
            on_typed();
    });
    grid->addWidget(cell(m_red_chip, chip_margins), red_row, 0);
    grid->addWidget(cell(m_red, box_margins), red_row, 3);

    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("totals"));
    panel->setFixedHeight(TOTALS_HEIGHT);
    panel->setStyleSheet(QStringLiteral("QFrame#totals { background: %1; border: 1px solid %2; }")
                             .arg(utf8(RESULT_BG), utf8(LINE)));
    auto* lines = new QVBoxLayout(panel);
    lines->setContentsMargins(12, 7, 12, 14);
    lines->setSpacing(14);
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
        m_total_labels[i] = value;
        line->addWidget(tag);
        line->addWidget(value, 1);
        lines->addLayout(line);
    }
    grid->addWidget(cell(panel, QMargins(0, 4, 12, 4), true), red_row + 1, 0, 1, 2);

    m_note = new QPlainTextEdit;
    m_note->setObjectName(QStringLiteral("note"));
    m_note->setFont(font_of(14));
    m_note->setFixedSize(NOTE_WIDTH, NOTE_HEIGHT);
    m_note->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_note->setTabChangesFocus(true);
    m_note->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border: 1px solid %2; color: %3;"
                                         " padding: 6px 8px; }"
                                         "QPlainTextEdit:focus { border: 1px solid #2196f3; }")
                              .arg(utf8(ENTRY_BG), utf8(LINE), utf8(FG_MAIN)));
    connect(m_note, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_muted)
            m_debounce.start();
    });
    grid->addWidget(cell(m_note, QMargins(6, 7, 6, 7)), red_row + 1, 2, 1, 2);

    const int tax_width = QFontMetrics(font_of(12, true)).horizontalAdvance(utf8(WIDEST_BUTTON)) + 28;
    auto* clear = make_button(utf8(CLEAR_TEXT), tax_width);
    clear->setObjectName(QStringLiteral("clear_all"));
    clear->setStyleSheet(button_style(CLEAR_COLORS));
    connect(clear, &QPushButton::clicked, this, &CalcDialog::clear_all);
    for (size_t i = 0; i < TAX_MODES.size(); ++i) {
        m_tax_buttons[i] = make_button(utf8(TAX_MODES[i]), tax_width);
        m_tax_buttons[i]->setObjectName(i == 0 ? QStringLiteral("tax_none") : QStringLiteral("tax_deduct"));
        const QString mode = utf8(TAX_MODES[i]);
        connect(m_tax_buttons[i], &QPushButton::clicked, this, [this, mode] { set_tax_mode(mode); });
    }
    auto* fill = make_button(utf8(FILL_TEXT), QFontMetrics(font_of(12, true)).horizontalAdvance(utf8(FILL_TEXT)) + 30);
    fill->setObjectName(QStringLiteral("fill"));
    fill->setStyleSheet(button_style(FILL_COLORS));
    connect(fill, &QPushButton::clicked, this, &CalcDialog::fill_in);
    auto* bar = new QWidget;
    auto* buttons = new QHBoxLayout(bar);
    buttons->setContentsMargins(0, 13, 0, 6);
    buttons->setSpacing(24);
    buttons->addStretch(1);
    buttons->addWidget(clear);
    buttons->addWidget(m_tax_buttons[0]);
    buttons->addWidget(m_tax_buttons[1]);
    buttons->addWidget(fill);
    buttons->addStretch(1);
    grid->addWidget(bar, red_row + 2, 0, 1, 4);
    root->addWidget(body);

    auto* status_bar = new QFrame;
    status_bar->setObjectName(QStringLiteral("status_bar"));
    status_bar->setFixedHeight(STATUS_HEIGHT);
    status_bar->setStyleSheet(QStringLiteral("QFrame#status_bar { background: %1; }").arg(utf8(STATUS_BG)));
    auto* status_layout = new QHBoxLayout(status_bar);
    status_layout->setContentsMargins(12, 3, 12, 3);
    m_status = new FitLabel(font_of(9), 9);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(utf8(HINT_FG)));
    status_layout->addWidget(m_status);
    root->addWidget(status_bar);
}

bool CalcDialog::is_input(const QObject* object) const
{
    if (object == m_note || object == m_note->viewport() || object == m_red)
        return true;
    for (const Row& row : m_rows)
        if (object == row.amount || object == row.rate || object == row.comm)
            return true;
    return false;
}

bool CalcDialog::input_has_focus() const
{
    const QWidget* focus = focusWidget();
    return focus && focus->hasFocus() && is_input(focus);
}

void CalcDialog::install_filters()
{
    // Boxes see drags first (they would insert a dropped path as text); every
    // other widget reports presses so the window can take the focus.
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);
}

bool CalcDialog::is_number_box(const QObject* object) const
{
    return is_input(object) && object != m_note && object != m_note->viewport();
}

bool CalcDialog::paste_into_box(QObject* box, QKeyEvent* event)
{
    if (!is_number_box(box) || !event->matches(QKeySequence::Paste))
        return false;
    // A number goes into the box; anything else, a quote text above all, is
    // read as a quote, and never lands in the box whole.
    const QString text = QGuiApplication::clipboard()->text().trimmed();
    const bool one_line = !text.contains(u'\n') && !text.contains(u'\r');
    if (one_line && (text.isEmpty() || number(text)))
        return false;
    m_recognition->paste();
    return true;
}

bool CalcDialog::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        if (paste_into_box(watched, static_cast<QKeyEvent*>(event)))
            return true;
        break;
    case QEvent::MouseButtonPress:
        if (!is_input(watched))
            setFocus(Qt::MouseFocusReason);
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        if (is_input(watched))
            return drag_event(event, false);
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

bool CalcDialog::drag_event(QEvent* event, bool on_window)
{
    if (event->type() == QEvent::DragLeave) {
        restore_status();
        return true;
    }
    auto* drag = static_cast<QDropEvent*>(event);
    const QMimeData* data = drag->mimeData();
    bool taken = false;
    if (event->type() == QEvent::Drop) {
        restore_status();
        taken = m_recognition->drop(data, on_window);
    } else {
        const bool entering = event->type() == QEvent::DragEnter;
        taken = m_recognition->accept_drag(data, entering, on_window);
        if (taken && entering)
            set_status_text(utf8(DROP_HINT));
    }
    if (taken) {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
    }
    // Plain text dragged onto a box goes in as usual.
    if (!on_window && !(data && data->hasUrls()))
        return false;
    drag->ignore();
    return true;
}

void CalcDialog::dragEnterEvent(QDragEnterEvent* event)
{
    drag_event(event, true);
}

void CalcDialog::dragMoveEvent(QDragMoveEvent* event)
{
    drag_event(event, true);
}

void CalcDialog::dragLeaveEvent(QDragLeaveEvent* event)
{
    drag_event(event, true);
}

void CalcDialog::dropEvent(QDropEvent* event)
{
    drag_event(event, true);
}

void CalcDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Paste) && !input_has_focus() && m_recognition->paste()) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CalcDialog::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    QDialog::mousePressEvent(event);
}

void CalcDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_placed)
        return;
    m_placed = true;
    centre_on_owner(*this, m_owner);
}

void CalcDialog::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    save_if_changed();
}

void CalcDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Not every window system reports minimising as hiding.
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        save_if_changed();
}

void CalcDialog::closeEvent(QCloseEvent* event)
{
    unflash();
    save_if_changed();
    QDialog::closeEvent(event);
}

// ---- sides, target and caption ----

void CalcDialog::set_mode(const QString& side, bool save)
{
    if (save && m_loaded)
        save_if_changed();
    // Without a save the host has bound another target: a reading made for
    // the old one (its owner, its plate) must not reach the new one.
    if (!save) {
        m_last_result.reset();
        ++m_generation;
    }
    m_mode = side_key(side);
    apply_side_look();
    update_title();
    load_side();
}

void CalcDialog::reload()
{
    load_side();
}

void CalcDialog::set_target(const QString& text)
{
    m_target = text.trimmed();
    update_title();
}

QString CalcDialog::mode_text() const
{
    return side_caption(m_mode);
}

void CalcDialog::flush()
{
    save_if_changed();
}

void CalcDialog::unflash()
{
    m_flash.stop();
    update_caption();
}

void CalcDialog::set_fill_block(const QString& reason)
{
    const QString trimmed = reason.trimmed();
    if (trimmed == m_fill_block)
        return;
    m_fill_block = trimmed;
    restore_status();
}

void CalcDialog::refuse_fill(const QString& reason)
{
    unflash();
    set_status_text(utf8(FILL_REFUSED_PREFIX) + reason.trimmed(), true);
}

void CalcDialog::apply_side_look()
{
    const SideInfo& side = side_info(m_mode);
    m_header->setStyleSheet(QStringLiteral("QFrame#header { background: %1; }").arg(utf8(side.header)));
    m_separator->setStyleSheet(QStringLiteral("QFrame#separator { background: %1; }").arg(utf8(side.dark)));
    m_link->setStyleSheet(QStringLiteral("QPushButton { color: #ffffff; background: %1; border: none; border-radius: 0;"
                                         " padding: 3px 10px; }"
                                         "QPushButton:hover { background: %2; }")
                              .arg(utf8(side.dark), utf8(side.hover)));
    update_caption();
}

void CalcDialog::update_caption()
{
    m_caption->setText(mode_text() + (m_flash.isActive() ? utf8(FLASH_SUFFIX) : QString()));
}

void CalcDialog::update_title()
{
    setWindowTitle(m_target.isEmpty() ? mode_text() : mode_text() + utf8(TITLE_SEP) + m_target);
}

void CalcDialog::set_status_text(const QString& text, bool warning)
{
    m_status->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(utf8(warning ? WARN_FG : HINT_FG)));
    m_status->set_full_text(text);
}

void CalcDialog::restore_status()
{
    // What holds the fill-in back comes before the tax mode, which the buttons show too.
    if (m_out_of_range) {
        set_status_text(utf8(OUT_OF_RANGE), true);
        return;
    }
    if (const QStringList refused = refusals(); !refused.isEmpty()) {
        set_status_text(refused.front(), true);
        return;
    }
    if (!m_fill_block.isEmpty()) {
        set_status_text(m_fill_block, true);
        return;
    }
    const bool deduct = m_tax == utf8(TAX_DEDUCT);
    set_status_text(utf8(MODE_PREFIX) + m_tax + QStringLiteral("（") + utf8(deduct ? FORMULA_DEDUCT : FORMULA_NONE)
                    + QStringLiteral("）"));
}

// ---- loading and the state ----

void CalcDialog::load_side()
{
    const CalcState shown = shown_state(m_mode, m_load);
    m_tax = read_tax(shown.contains("tax") ? shown["tax"] : CalcState());
    {
        Mute mute(m_muted);
        const CalcState rows = object_member(shown, "rows");
        for (Row& row : m_rows) {
            const CalcState stored = object_member(rows, row.info->key);
            row.amount->setText(member_text(stored, "amount"));
            row.rate->setText(member_text(stored, "rate"));
            const bool manual = stored.contains("manual") && flag_of(stored["manual"]);
            set_manual(row, manual);
            if (manual)
                row.comm->setText(member_text(stored, "comm"));
            else
                comm_from_rate(row);
            for (QLineEdit* box : { row.amount, row.rate, row.comm })
                show_start(box);
        }
        m_red->setText(member_text(object_member(rows, RED_KEY), "amount"));
        m_note->setPlainText(member_text(shown, "note"));
    }
    // A saved text that cannot be read comes back marked as it was left.
    m_refused.clear();
    for (QLineEdit* box : number_boxes())
        apply_box_look(box);
    check_boxes(false);
    update_tax_look();
    recompute_totals();
    m_loaded = true;
    m_clean = state();
}

CalcState CalcDialog::state() const
{
    CalcState rows = CalcState::object();
    for (const Row& row : m_rows) {
        CalcState r = CalcState::object();
        r["amount"] = storage::to_json(row.amount->text());
        r["rate"] = storage::to_json(row.rate->text());
        r["comm"] = storage::to_json(row.comm->text());
        r["manual"] = row.manual;
        rows[row.info->key] = r;
    }
    CalcState red = CalcState::object();
    red["amount"] = storage::to_json(m_red->text());
    rows[RED_KEY] = red;
    CalcState out = CalcState::object();
    out["tax"] = storage::to_json(m_tax);
    out["rows"] = rows;
    out["note"] = storage::to_json(m_note->toPlainText());
    return out;
}

// ---- typing, tidying and the arithmetic ----

void CalcDialog::on_typed()
{
    recompute_totals();
    m_debounce.start();
}

void CalcDialog::on_amount_or_rate_typed(Row& row)
{
    if (m_muted)
        return;
    // A hand-typed rebate gives way as soon as amount or rate change.
    if (row.manual)
        set_manual(row, false);
    comm_from_rate(row);
    on_typed();
}

void CalcDialog::on_comm_typed(Row& row)
{
    if (m_muted)
        return;
    set_manual(row, !row.comm->text().trimmed().isEmpty());
    if (row.manual)
        rate_from_comm(row);
    else
        comm_from_rate(row);
    on_typed();
}

void CalcDialog::tidy(QLineEdit* box)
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
        Mute mute(m_muted);
        box->setText(text);
    }
    recompute_totals();
    // Leaving a box unchanged is no edit: only a rewritten text is saved.
    if (changed)
        m_debounce.start();
}

double CalcDialog::base_of(const Row& row, double amount) const
{
    return m_tax == utf8(TAX_DEDUCT) && row.info->taxed ? amount / TAX_DIVISOR : amount;
}

void CalcDialog::comm_from_rate(Row& row)
{
    const auto amount = number(row.amount->text());
    const auto rate = number(row.rate->text());
    QString text;
    if ((amount && *amount != 0.0) || rate) {
        const double a = amount.value_or(0.0);
        const double r = rate.value_or(0.0);
        // Beyond what a double holds there is no rebate to show (fmt_money gives none).
        if (a != 0.0 || r != 0.0)
            text = fmt_money(base_of(row, a) * r / 100.0);
    }
    Mute mute(m_muted);
    row.comm->setText(text);
    show_start(row.comm);
}

void CalcDialog::rate_from_comm(Row& row)
{
    const auto amount = number(row.amount->text());
    const auto comm = number(row.comm->text());
    if (!amount || *amount == 0.0 || !comm)
        return;
    const double base = base_of(row, *amount);
    if (base == 0.0)
        return;
    const double rate = *comm / base * 100.0;
    if (!std::isfinite(rate))
        return;
    Mute mute(m_muted);
    row.rate->setText(fmt_money(rate));
    show_start(row.rate);
}

void CalcDialog::set_manual(Row& row, bool manual)
{
    if (row.manual == manual)
        return;
    row.manual = manual;
    apply_box_look(row.rate);
    apply_box_look(row.comm);
}

std::vector<QLineEdit*> CalcDialog::number_boxes() const
{
    std::vector<QLineEdit*> out;
    for (const Row& row : m_rows)
        out.insert(out.end(), { row.amount, row.rate, row.comm });
    out.push_back(m_red);
    return out;
}

QString CalcDialog::box_name(const QLineEdit* box) const
{
    if (box == m_red)
        return utf8(RED_LABEL).remove(u' ');
    for (const Row& row : m_rows) {
        const QLineEdit* boxes[] = { row.amount, row.rate, row.comm };
        for (int i = 0; i < 3; ++i)
            if (boxes[i] == box)
                return utf8(row.info->label).remove(u' ') + utf8(COLUMN_NAMES[i]);
    }
    return QString();
}

void CalcDialog::apply_box_look(QLineEdit* box)
{
    bool manual = false;
    for (const Row& row : m_rows)
        if (box == row.rate || box == row.comm)
            manual = row.manual;
    const auto refused = m_refused.constFind(box);
    box->setStyleSheet(box_style(manual, refused != m_refused.cend()));
    QString tip = box == m_red ? utf8(RED_TIP) : QString();
    for (const Row& row : m_rows)
        if (box == row.comm)
            tip = utf8(COMM_TIP);
    box->setToolTip(refused != m_refused.cend() ? *refused : tip);
}

void CalcDialog::check_box(QLineEdit* box, bool known_only)
{
    if (known_only && !m_refused.contains(box))
        return;
    const QString text = box->text().trimmed();
    const storage::ParsedNumber read = read_number(text);
    QString reason;
    if (!text.isEmpty() && !read.value)
        reason = box_name(box) + QStringLiteral("：")
            + (read.error.isEmpty() ? QStringLiteral("「") + text + QStringLiteral("」不是有效数字") : read.error);
    const auto was = m_refused.constFind(box);
    if (reason.isEmpty() ? was == m_refused.cend() : (was != m_refused.cend() && *was == reason))
        return;
    if (reason.isEmpty())
        m_refused.remove(box);
    else
        m_refused.insert(box, reason);
    apply_box_look(box);
    restore_status();
}

void CalcDialog::check_boxes(bool known_only)
{
    for (QLineEdit* box : number_boxes())
        check_box(box, known_only);
}

QStringList CalcDialog::refusals() const
{
    QStringList out;
    for (QLineEdit* box : number_boxes())
        if (const auto it = m_refused.constFind(box); it != m_refused.cend())
            out << *it;
    return out;
}

void CalcDialog::empty_row(Row& row)
{
    Mute mute(m_muted);
    row.amount->clear();
    row.rate->clear();
    row.comm->clear();
    set_manual(row, false);
}

void CalcDialog::recompute_totals()
{
    // A marked box that was corrected or emptied loses its mark at once.
    check_boxes(true);
    update_extra_rows();
    double premium = 0;
    double commission = 0;
    bool out_of_range = false;
    for (const Row& row : m_rows) {
        const auto amount = number(row.amount->text());
        premium += amount.value_or(0.0);
        commission += number(row.comm->text()).value_or(0.0);
        // A rebate the rate gives but no double holds left its box empty.
        const auto rate = number(row.rate->text());
        if (!row.manual && amount && rate && !std::isfinite(base_of(row, *amount) * *rate / 100.0))
            out_of_range = true;
    }
    commission += number(m_red->text()).value_or(0.0);
    m_totals = { premium, commission, premium - commission };
    const std::array<double, 3> shown = { m_totals.premium, m_totals.commission, m_totals.net };
    for (size_t i = 0; i < shown.size(); ++i) {
        out_of_range = out_of_range || !std::isfinite(shown[i]);
        m_total_labels[i]->set_full_text(std::isfinite(shown[i]) ? money(shown[i]) : utf8(NOT_COMPUTED));
    }
    if (out_of_range != m_out_of_range) {
        m_out_of_range = out_of_range;
        restore_status();
    }
}

void CalcDialog::update_extra_rows()
{
    bool changed = false;
    for (size_t i = 0; i < EXTRA_ROWS.size(); ++i) {
        const Row& row = m_rows[ALL_ROWS.size() - EXTRA_ROWS.size() + i];
        const bool shown = !row.amount->text().trimmed().isEmpty() || !row.rate->text().trimmed().isEmpty()
            || !row.comm->text().trimmed().isEmpty();
        if (shown == m_extra_shown[i])
            continue;
        m_extra_shown[i] = shown;
        for (QWidget* c : row.cells)
            c->setVisible(shown);
        changed = true;
    }
    // Fit now, not at the next layout event, so the size is right when this returns.
    if (changed && layout()) {
        QWidget* body = m_rows[0].cells[0]->parentWidget();
        body->layout()->invalidate();
        body->updateGeometry();
        layout()->activate();
        if (isVisible())
            keep_on_screen(*this);
    }
}

void CalcDialog::set_tax_mode(const QString& mode)
{
    const QString tax = mode == utf8(TAX_DEDUCT) ? utf8(TAX_DEDUCT) : utf8(TAX_NONE);
    if (tax != m_tax) {
        m_tax = tax;
        for (Row& row : m_rows)
            if (!row.manual)
                comm_from_rate(row);
    }
    update_tax_look();
    on_typed();
}

void CalcDialog::update_tax_look()
{
    for (size_t i = 0; i < TAX_MODES.size(); ++i) {
        const QString mode = utf8(TAX_MODES[i]);
        const bool on = mode == m_tax;
        m_tax_buttons[i]->setText(on ? QStringLiteral("已按") + mode + QStringLiteral("计算") : mode);
        m_tax_buttons[i]->setStyleSheet(button_style(on ? TAX_ON_COLORS : TAX_OFF_COLORS));
    }
    restore_status();
}

void CalcDialog::clear_row(const QString& key)
{
    if (key == QLatin1String(RED_KEY)) {
        Mute mute(m_muted);
        m_red->clear();
    } else {
        for (Row& row : m_rows)
            if (key == QLatin1String(row.info->key))
                empty_row(row);
    }
    on_typed();
}

void CalcDialog::clear_all()
{
    for (Row& row : m_rows)
        empty_row(row);
    {
        Mute mute(m_muted);
        m_red->clear();
        m_note->clear();
    }
    m_last_result.reset();
    recompute_totals();
    save_now();
    m_rows[0].amount->setFocus(Qt::OtherFocusReason);
}

// ---- identity and the fill-in ----

Identity CalcDialog::identity() const
{
    std::array<std::optional<QString>, META_LABELS.size()> found;
    const QString colon = QStringLiteral("：");
    for (const QString& raw : m_note->toPlainText().split(QLatin1Char('\n'))) {
        QString line = raw.trimmed();
        line.replace(QLatin1Char(':'), colon);
        for (size_t i = 0; i < META_LABELS.size(); ++i) {
            const QString head = utf8(META_LABELS[i].label) + colon;
            if (!found[i] && line.startsWith(head)) {
                found[i] = line.mid(head.size()).trimmed();
                break;
            }
        }
    }
    if (!found[0] && !found[1] && !found[2]) {
        if (!m_last_result)
            return {};
        return { member_text(*m_last_result, "company").trimmed(), member_text(*m_last_result, "owner").trimmed(),
                 member_text(*m_last_result, "plate").trimmed() };
    }
    return { found[0].value_or(QString()), found[1].value_or(QString()), found[2].value_or(QString()) };
}

void CalcDialog::fill_in()
{
    // The box being typed in has not been left: it is read as it stands.
    check_boxes(false);
    recompute_totals();
    save_now();
    // Refused before the host hears of it: no flash, and the reason in words.
    const QStringList refused = refusals();
    if (m_out_of_range || !refused.isEmpty() || !m_fill_block.isEmpty()) {
        unflash();
        QMessageBox::warning(this, utf8(FILL_REFUSED_TITLE),
                             m_out_of_range      ? utf8(OUT_OF_RANGE_BOX)
                                 : !refused.isEmpty() ? utf8(REFUSED_BOX).arg(refused.join(QLatin1Char('\n')))
                                                      : m_fill_block);
        // The keyboard goes to the first box to correct, its text selected.
        for (QLineEdit* box : number_boxes())
            if (m_refused.contains(box)) {
                box->setFocus(Qt::OtherFocusReason);
                box->selectAll();
                break;
            }
        return;
    }
    const Identity who = identity();
    const FillPayload payload { m_totals.premium, m_totals.commission, m_totals.net, who.company, who.owner,
                                who.plate };
    // The flash starts first: a host that refuses the fill calls unflash() from its slot.
    m_flash.start();
    update_caption();
    emit filled(m_mode, payload);
}

// ---- recognition ----

bool CalcDialog::apply_fill(const QuoteFill& fill)
{
    std::map<QString, QString> amounts;
    for (const auto& [key, text] : fill.amounts) {
        const QString t = text.trimmed();
        const bool known = key == QLatin1String(RED_KEY) || row_info(key);
        if (known && !t.isEmpty())
            amounts[key] = t;
    }
    QStringList extras;
    for (const QString& text : fill.extras)
        if (!text.trimmed().isEmpty() && extras.size() < qsizetype(EXTRA_ROWS.size()))
            extras << text.trimmed();
    const QString doubts = fill.doubts.join(QStringLiteral("；"));
    if (amounts.empty() && extras.isEmpty()) {
        if (!doubts.isEmpty())
            set_status_text(doubts, true);
        return false;
    }

    clear_all();
    {
        Mute mute(m_muted);
        for (const auto& [key, text] : amounts) {
            if (key == QLatin1String(RED_KEY))
                m_red->setText(text);
            for (Row& row : m_rows)
                if (key == QLatin1String(row.info->key))
                    row.amount->setText(text);
        }
        for (qsizetype i = 0; i < extras.size(); ++i)
            m_rows[ALL_ROWS.size() - EXTRA_ROWS.size() + size_t(i)].amount->setText(extras[i]);
        const QString colon = QStringLiteral("：");
        m_note->setPlainText(QStringList { utf8(META_LABELS[0].label) + colon + fill.company.trimmed(),
                                           utf8(META_LABELS[1].label) + colon + fill.owner.trimmed(),
                                           utf8(META_LABELS[2].label) + colon + fill.plate.trimmed() }
                                 .join(QLatin1Char('\n')));
        for (Row& row : m_rows) {
            const QString key = QLatin1String(row.info->key);
            const auto rate = fill.rates.find(key);
            if (rate != fill.rates.end() && !fill.rebates.count(key)) {
                row.rate->setText(rate->second);
                set_manual(row, false);
                comm_from_rate(row);
            }
        }
        for (Row& row : m_rows) {
            const auto rebate = fill.rebates.find(QLatin1String(row.info->key));
            if (rebate != fill.rebates.end()) {
                row.comm->setText(rebate->second);
                set_manual(row, true);
                rate_from_comm(row);
            }
        }
    }
    check_boxes(false);
    recompute_totals();
    save_now();
    m_last_result = fill.result;
    // What was left empty is said first: a total that does not add up follows from it.
    QStringList said;
    if (!doubts.isEmpty())
        said << doubts;
    if (fill.total.trimmed().isEmpty())
        said << utf8(TOTAL_UNREAD);
    else if (check_total(fill.total))
        said << utf8(TOTAL_MISMATCH);
    if (!said.isEmpty())
        set_status_text(said.join(QStringLiteral("；")), true);
    return true;
}

bool CalcDialog::check_total(const QString& total) const
{
    const auto sum = number(total);
    if (!sum || m_out_of_range)
        return false;
    // Quotes give their total with or without the vehicle tax (the one untaxed row).
    const double filled = m_totals.premium;
    double tax = 0;
    for (const Row& row : m_rows)
        if (!row.info->taxed)
            tax += number(row.amount->text()).value_or(0.0);
    const auto same = [](double a, double b) { return std::fabs(a - b) < 0.005; };
    return !same(filled, *sum) && !same(filled - tax, *sum);
}

void CalcDialog::start_spinner()
{
    close_spinner();
    m_spinner = new OcrSpinner(this);
    m_spinner->move(frameGeometry().center() - QPoint(SPINNER_WIDTH / 2, SPINNER_HEIGHT / 2));
    keep_on_screen(*m_spinner);
    m_spinner->start();
}

void CalcDialog::finish_spinner()
{
    if (m_spinner)
        m_spinner->finish();
}

void CalcDialog::close_spinner()
{
    if (m_spinner)
        m_spinner->close();
    m_spinner = nullptr;
}

// ---- saving ----

void CalcDialog::save_now()
{
    m_debounce.stop();
    if (!m_loaded)
        return;
    const CalcState current = state();
    save_both_sides(m_mode, current, m_load, m_save);
    m_clean = current;
}

void CalcDialog::save_if_changed()
{
    if (!m_loaded)
        return;
    if (state() == m_clean) {
        m_debounce.stop();
        return;
    }
    save_now();
}

} // namespace calc
