#include "calc/calc_look.h"

#include "calc/calc_state.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace calc {

namespace {

const char* const CHIP_TIP = "点一下清空这一行";
const char* const SPINNER_BUSY = "正在识别报价表......";
const char* const SPINNER_DONE = "识别完成，用时 %1 秒";

constexpr int SPINNER_TURN_MS = 70;
constexpr int SPINNER_STEP = 20;
constexpr int SPINNER_CLOSE_MS = 1400;

} // namespace

QWidget* holder_cell(QWidget* content, const QMargins& margins, bool fill)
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
    static constexpr int POLLS = 200;

    void place_if_framed()
    {
        if (!m_window.isVisible() || !frame_known(m_window))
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

// Where a frame lies on the available area of its screen (the top-left
// corner wins when the frame is the larger).
QPoint on_screen(const QRect& frame, QScreen* fallback)
{
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = fallback;
    if (!screen)
        return frame.topLeft();
    const QRect area = screen->availableGeometry();
    QPoint at = frame.topLeft();
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - frame.width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - frame.height())));
    return at;
}

// Moves the client as far as the frame must go: the widget's own position
// and move agree with each other even while its frame is stale.
void move_frame(QWidget& window, const QRect& frame, const QPoint& at)
{
    if (at != frame.topLeft())
        window.move(window.pos() + (at - frame.topLeft()));
}

} // namespace

void centre_on_owner(QWidget& window, const QWidget* owner)
{
    if (!frame_known(window))
        new FramePlacer(window);
    QRect area;
    if (owner)
        area = window_frame(*owner->window());
    else if (QScreen* s = window.screen())
        area = s->availableGeometry();
    else
        return;
    const QRect frame = window_frame(window);
    const QRect centred(area.center() - QPoint(frame.width() / 2, frame.height() / 2), frame.size());
    move_frame(window, frame, on_screen(centred, window.screen()));
}

QRect window_frame(const QWidget& window)
{
    // A shown widget keeps the frame it was last told of, which can stay
    // stale (even 1×1) while a busy window manager frames it; its window asks
    // the window system for the frame's margins.
    if (const QWindow* handle = window.isVisible() ? window.windowHandle() : nullptr)
        return window.geometry().marginsAdded(handle->frameMargins());
    return window.frameGeometry();
}

bool frame_known(const QWidget& window)
{
    const QWindow* handle = window.isVisible() ? window.windowHandle() : nullptr;
    if (!handle)
        return false;
    const QMargins m = handle->frameMargins();
    return !m.isNull() && m.left() >= 0 && m.top() >= 0 && m.right() >= 0 && m.bottom() >= 0;
}

void keep_on_screen(QWidget& window)
{
    const QRect frame = window_frame(window);
    move_frame(window, frame, on_screen(frame, window.screen()));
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

} // namespace calc
