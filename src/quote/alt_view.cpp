/*
 * Paints the toolbar's tick boxes and turns a held Alt key into a window's hidden state. A
 * repeating timer polls the modifiers and feeds a single setter, which reacts to changes and
 * passes them to the window's callback. Between ticks an application-wide event filter swallows
 * Alt presses and characters typed at the window's inputs. start() and stop() switch timer and
 * filter together, and the modifier reading can be replaced for the whole process.
 */
#include "quote/alt_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <utility>

namespace quote {

namespace {

// Built on first use and shared by every watch in the process; while it is empty,
// current_modifiers() asks the keyboard.
ModifierSource& modifier_source()
{
    static ModifierSource source;
    return source;
}

constexpr double TICK_WIDTH = 1.6;
// Fractions of the box side: with SIDE 13 the first point lies at x 3.12 and 6.76 below the box
// top.
constexpr QPointF TICK_POINTS[] = { { 0.24, 0.52 }, { 0.44, 0.74 }, { 0.80, 0.28 } };
constexpr int BAR_POINT_SIZE = 9;
constexpr int TRAILING = 2;

bool is_text_input(const QObject* object)
{
    return qobject_cast<const QLineEdit*>(object) || qobject_cast<const QTextEdit*>(object)
        || qobject_cast<const QPlainTextEdit*>(object);
}

bool is_alt_key(int key)
{
    return key == Qt::Key_Alt || key == Qt::Key_AltGr;
}

// Arrow keys carry no text and Return carries a control character, so both count as not printable
// and still reach an input while hidden.
bool printable(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar ch : text)
        if (!ch.isPrint())
            return false;
    return true;
}

} // namespace

void set_modifier_source(ModifierSource source)
{
    modifier_source() = std::move(source);
}

Qt::KeyboardModifiers current_modifiers()
{
    if (const ModifierSource& source = modifier_source())
        return source();
    // Asks the window system, not the last event: Alt held over another
    // program must count too.
    return QGuiApplication::queryKeyboardModifiers();
}

// ---- BarCheck

BarCheck::BarCheck(const QString& text, QWidget* parent)
    : QCheckBox(text, parent)
{
    QFont f = font();
    f.setPointSize(BAR_POINT_SIZE);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

QSize BarCheck::sizeHint() const
{
    const int width = SIDE + GAP + fontMetrics().horizontalAdvance(text()) + TRAILING;
    return { width, QCheckBox::sizeHint().height() };
}

QSize BarCheck::minimumSizeHint() const
{
    return sizeHint();
}

bool BarCheck::hitButton(const QPoint& pos) const
{
    return rect().contains(pos);
}

void BarCheck::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int top = (height() - SIDE) / 2;
    p.setPen(QPen(QColor(QLatin1String(BAR_BOX_LINE)), 1));
    p.setBrush(QColor(QLatin1String(BAR_BOX_FILL)));
    p.drawRect(0, top, SIDE - 1, SIDE - 1);

    if (isChecked()) {
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(QLatin1String(BAR_TICK)), TICK_WIDTH);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        QPainterPath tick;
        tick.moveTo(TICK_POINTS[0].x() * SIDE, top + TICK_POINTS[0].y() * SIDE);
        for (int i = 1; i < 3; ++i)
            tick.lineTo(TICK_POINTS[i].x() * SIDE, top + TICK_POINTS[i].y() * SIDE);
        p.drawPath(tick);
        p.setRenderHint(QPainter::Antialiasing, false);
    }

    p.setPen(QColor(QLatin1String(BAR_TEXT)));
    p.setFont(font());
    // The text starts at 12 + 5 = 17, the same as SIDE + GAP in sizeHint(); the max keeps the
    // width from going negative in a very narrow widget.
    const QRect text_rect(SIDE - 1 + 5, 0, std::max(0, width() - (SIDE - 1 + 5)), height());
    p.drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- the Alt state

AltWatch::AltWatch(QWidget* window, Apply apply)
    : QObject(window)
    , m_window(window)
    , m_apply(std::move(apply))
{
    m_timer.setInterval(ALT_POLL_MS);
    connect(&m_timer, &QTimer::timeout, this, &AltWatch::_watch_alt);
}

AltWatch::~AltWatch()
{
    stop();
}

void AltWatch::start()
{
    if (!m_filter_installed && qApp) {
        qApp->installEventFilter(this);
        m_filter_installed = true;
    }
    m_timer.start();
}

// Because the state survives, a window closed while hidden gets apply(false) on the first tick
// after the next start() if Alt is up by then.
void AltWatch::stop()
{
    m_timer.stop();
    if (m_filter_installed && qApp)
        qApp->removeEventFilter(this);
    m_filter_installed = false;
}

void AltWatch::_watch_alt()
{
    _set_alt(current_modifiers().testFlag(Qt::AltModifier));
}

void AltWatch::_set_alt(bool held)
{
    if (held == m_alt_hidden)
        return;
    // Stored before the callback runs, so hidden() already agrees with the argument that `apply`
    // receives.
    m_alt_hidden = held;
    if (held)
        _take_focus_back();
    if (m_apply)
        m_apply(held);
}

void AltWatch::_take_focus_back()
{
    QWidget* focus = QApplication::focusWidget();
    if (m_window && focus && focus != m_window && _belongs(focus))
        m_window->setFocus(Qt::OtherFocusReason);
}

bool AltWatch::_belongs(const QWidget* widget) const
{
    if (!widget || !m_window)
        return false;
    // Climbs from top-level window to parent, so an input in a dialog opened over the quote window
    // counts too.
    for (const QWidget* w = widget->window(); w; w = w->parentWidget())
        if (w == m_window)
            return true;
    return false;
}

bool AltWatch::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees the events of every object in the application; the widget test also makes
    // the cast below valid.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const auto* widget = static_cast<const QWidget*>(watched);
    if (!_belongs(widget))
        return false;
    if (is_alt_key(key->key()))
        return true;
    // The watch sees Alt only at its next tick; a key that comes with Alt is
    // kept out at once.
    if (!m_alt_hidden && !key->modifiers().testFlag(Qt::AltModifier))
        return false;
    return is_text_input(watched) && printable(key->text());
}

} // namespace quote
