/*
 * Shows the document's header fields in one row and writes what is typed back into the document.
 * build() makes a label, an input and a grip for each field; later text changes, typed or set by a
 * date gesture, pass through _header_changed, which stores the value and emits changed(). A grip
 * reports press, drag and release to the strip, which resizes the input and saves the width at the
 * end. The frame is placed by hand from the inputs' minimum widths, so place_frame() must follow a
 * change to them.
 */
#include "quote/header_strip.h"

#include "quote/quote_look.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quote {

namespace {

constexpr const char* ISO_DATE = "yyyy-MM-dd";
constexpr const char* GRIP_HOVER = C_ACCENT;
constexpr const char* GRIP_LINE = C_BORDER;
// The strip's frame is drawn 1 pixel wide on either side.
constexpr int FRAME_SIDES = 2;
const QMargins WRAP_MARGINS(12, 10, 12, 8);

int default_width(const QString& key)
{
    for (const HeaderWidth& w : HEADER_W)
        if (key == QLatin1String(w.key))
            return w.width;
    return HEAD_MIN_W;
}

bool is_model(const QString& key)
{
    return key == QLatin1String(HEADER_FIELDS[3]);
}

} // namespace

QString header_label(const QString& key)
{
    for (const HeaderLabel& h : HEADER_LABELS)
        if (key == QLatin1String(h.key))
            return QString::fromUtf8(h.label);
    return QString();
}

// ---- HeadTag

HeadTag::HeadTag(const QString& text, std::function<void()> on_press, QWidget* parent)
    : QLabel(text, parent)
    , m_on_press(std::move(on_press))
{
    setCursor(Qt::PointingHandCursor);
}

void HeadTag::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_on_press)
        m_on_press();
    QLabel::mousePressEvent(event);
}

// ---- HeadGrip

HeadGrip::HeadGrip(Callbacks callbacks, QWidget* parent)
    : QFrame(parent)
    , m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("quoteHeadGrip"));
    setFixedWidth(HEAD_GRIP_W);
    setCursor(Qt::SizeHorCursor);
    setToolTip(QStringLiteral("左右拖动：调左边这一格输入框的宽（拖完就记住）"));
}

void HeadGrip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect((width() - 1) / 2, 0, 1, height(), QColor(QLatin1String(m_hover ? GRIP_HOVER : GRIP_LINE)));
}

void HeadGrip::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QFrame::enterEvent(event);
}

void HeadGrip::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QFrame::leaveEvent(event);
}

void HeadGrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Screen coordinates, because the grip moves along as the input grows and a position inside it
    // would shift under the pointer. A set optional marks a drag in progress, so 0 is a valid
    // start.
    m_press_x = event->globalPosition().x();
    if (m_callbacks.press)
        m_callbacks.press();
}

void HeadGrip::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_press_x || !(event->buttons() & Qt::LeftButton))
        return;
    // The distance is the total since the press, not the step since the last move.
    if (m_callbacks.drag)
        m_callbacks.drag(int(event->globalPosition().x() - *m_press_x));
}

void HeadGrip::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_press_x)
        return;
    m_press_x.reset();
    if (m_callbacks.release)
        m_callbacks.release();
}

// ---- DateEdit

DateEdit::DateEdit(QWidget* parent)
    : QLineEdit(parent)
{
    m_click.setSingleShot(true);
    m_click.setInterval(DATE_CLICK_MS);
    connect(&m_click, &QTimer::timeout, this, &DateEdit::clicked);
}

void DateEdit::mousePressEvent(QMouseEvent* event)
{
    // A press into selected text (after a click on the label) is a choice of
    // where to type, not a wish for today.
    if (event->button() == Qt::LeftButton && !hasSelectedText())
        m_click.start();
    QLineEdit::mousePressEvent(event);
}

void DateEdit::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends a double click in place of the second press, so the timer to stop is the one the
    // first press started.
    m_click.stop();
    if (event->button() == Qt::LeftButton) {
        emit double_clicked();
        return;
    }
    QLineEdit::mouseDoubleClickEvent(event);
}

void DateEdit::focusOutEvent(QFocusEvent* event)
{
    // A click still held back when the focus leaves is dropped, so no question about today comes
    // up afterwards.
    m_click.stop();
    QLineEdit::focusOutEvent(event);
}

// ---- CalendarDialog

CalendarDialog::CalendarDialog(const QDate& day, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("选日期"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    m_calendar = new QCalendarWidget;
    m_calendar->setGridVisible(true);
    m_calendar->setLocale(QLocale(QLocale::Chinese, QLocale::China));
    m_calendar->setSelectedDate(day);
    connect(m_calendar, &QCalendarWidget::activated, this, &CalendarDialog::accept);
    layout->addWidget(m_calendar);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    buttons->addWidget(make_button(QStringLiteral("确定"), true, [this] { accept(); }));
    buttons->addWidget(make_button(QStringLiteral("取消"), false, [this] { reject(); }));
    layout->addLayout(buttons);
}

void CalendarDialog::accept()
{
    // Stored before the dialog ends, so value() is ready when exec() returns; after a cancel it
    // stays empty.
    m_value = m_calendar->selectedDate();
    QDialog::accept();
}

// ---- HeaderStrip

HeaderStrip::HeaderStrip(QuoteDocument& doc, QWidget* parent)
    : QWidget(parent)
    , m_doc(doc)
    , m_head_w(load_head_widths())
{
    build();
}

void HeaderStrip::build()
{
    setObjectName(QStringLiteral("quoteWrap"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(WRAP_MARGINS.top() + HEADER_FRAME_H + WRAP_MARGINS.bottom());
    // Placed by hand: a layout squeezes the strip below its inputs' widths and
    // they overlap, where a strip too wide for the window should be cut off.
    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("quoteHeader"));
    auto* row = new QHBoxLayout(m_frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    for (const HeaderLabel& h : HEADER_LABELS) {
        const QString key = QLatin1String(h.key);
        const QString label = QString::fromUtf8(h.label);
        Block b;
        b.block = new QWidget;
        auto* inner = new QHBoxLayout(b.block);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->setSpacing(0);
        if (key == QLatin1String(HEADER_FIELDS[0])) {
            m_date = new DateEdit;
            b.edit = m_date;
            b.edit->setToolTip(QStringLiteral("单击 = 改成今天（可取消）；双击 = 开日历；也能直接敲\n"
                                              "右边那条竖线可以左右拖，调这一格多宽"));
        } else {
            b.edit = new QLineEdit;
            b.edit->setToolTip(QStringLiteral("点这里填%1；右边那条竖线可以左右拖，调这一格多宽").arg(label));
        }
        b.edit->setObjectName(QStringLiteral("quoteHeadEdit"));
        b.edit->setAlignment(Qt::AlignCenter);
        // Set before textChanged is connected below, so showing a document neither writes to it
        // nor emits changed().
        b.edit->setText(value_text(m_doc.value(h.key, ordered_json(""))));
        QLineEdit* edit = b.edit;
        b.tag = new HeadTag(label, [edit] {
            edit->setFocus(Qt::MouseFocusReason);
            edit->selectAll();
        });
        b.tag->setObjectName(QStringLiteral("quoteTag"));
        b.tag->setFixedWidth(HEADER_LABEL_W);
        b.tag->setAlignment(Qt::AlignCenter);
        b.grip = new HeadGrip({ [this, key] { grip_press(key); }, [this, key](int d) { grip_drag(key, d); },
                                [this, key] { grip_release(key); } });

        // A remembered width fixes any input, the car model's too. Without one the model may range
        // from 120 to 620, and its stretch of 1 gives it the spare room; the others are fixed at
        // their defaults.
        int stretch = 0;
        if (const auto it = m_head_w.constFind(key); it != m_head_w.cend()) {
            edit->setFixedWidth(*it);
        } else if (is_model(key)) {
            edit->setMinimumWidth(MODEL_MIN_W);
            edit->setMaximumWidth(MODEL_MAX_W);
            stretch = 1;
        } else {
            edit->setFixedWidth(default_width(key));
        }
        inner->addWidget(b.tag);
        inner->addWidget(edit);
        inner->addWidget(b.grip);
        row->addWidget(b.block, stretch);
        m_blocks.insert(key, b);
    }
    // Fixed inputs stay at the left; the rest of the strip stays empty.
    row->addStretch();

    for (auto it = m_blocks.cbegin(); it != m_blocks.cend(); ++it) {
        const QString key = it.key();
        connect(it->edit, &QLineEdit::textChanged, this, [this, key](const QString& text) { _header_changed(key, text); });
    }
    connect(m_date, &DateEdit::clicked, this, &HeaderStrip::_date_to_today);
    connect(m_date, &DateEdit::double_clicked, this, &HeaderStrip::pick_date);
}

// Stores the trimmed text; a date that parse_date understands is stored as yyyy-MM-dd, other date
// text as typed. The input itself is not rewritten, so typing goes on undisturbed.
void HeaderStrip::_header_changed(const QString& key, const QString& text)
{
    QString value = text.trimmed();
    if (key == QLatin1String(HEADER_FIELDS[0]) && !value.isEmpty())
        if (const auto day = parse_date(value))
            value = day->toString(QLatin1String(ISO_DATE));
    const std::string k = key.toStdString();
    // Equal values stop here: a space typed after the text changes nothing in the document and
    // emits nothing. A value that is missing or not a string is written even when the text is
    // empty.
    if (m_doc.contains(k) && m_doc[k].is_string() && storage::from_json_string(m_doc[k]) == value)
        return;
    m_doc[k] = storage::to_json(value);
    emit changed();
}

// ---- the date gestures

void HeaderStrip::_date_to_today()
{
    if (!m_date->hasFocus())
        return;
    const QString today = today_str();
    const QString old_text = m_date->text();
    const QString old = old_text.trimmed();
    if (old == today)
        return;
    // Goes through _header_changed at once, so the document holds today's date while the question
    // is open. Any changed() comes out before question_open(true), and on cancel the old text is
    // written back before question_open(false).
    m_date->setText(today);
    emit question_open(true);
    const QString was = old.isEmpty() ? QStringLiteral("（原来是空的）") : QStringLiteral("（原来是 %1）").arg(old);
    const bool keep = ask_ok_cancel(window(), QStringLiteral("日期已改成今天"),
                                    QStringLiteral("日期不是今天，已先改成今天：%1\n%2\n\n"
                                                   "点「取消」恢复原来那个日期；这一格照样可以改成任意日期。")
                                        .arg(today, was));
    if (!keep)
        m_date->setText(old_text);
    emit question_open(false);
}

void HeaderStrip::pick_date()
{
    const QDate day = parse_date(m_date->text().trimmed()).value_or(QDate::currentDate());
    CalendarDialog dialog(day, window());
    if (dialog.exec() == QDialog::Accepted && dialog.value())
        m_date->setText(dialog.value()->toString(QLatin1String(ISO_DATE)));
}

// ---- widths

int HeaderStrip::width_wanted(const QString& key) const
{
    if (const auto it = m_head_w.constFind(key); it != m_head_w.cend())
        return *it;
    return std::max(HEAD_MIN_W, is_model(key) ? MODEL_MIN_W : default_width(key));
}

int HeaderStrip::strip_width() const
{
    return width() - WRAP_MARGINS.left() - WRAP_MARGINS.right();
}

QSize HeaderStrip::sizeHint() const
{
    const int inner = m_frame->layout() ? m_frame->layout()->sizeHint().width() : 0;
    return { WRAP_MARGINS.left() + inner + WRAP_MARGINS.right(), height() };
}

QSize HeaderStrip::minimumSizeHint() const
{
    // No minimum width: the window may become narrower than the inputs, and the strip is then cut
    // off at its edge.
    return { 0, height() };
}

void HeaderStrip::place_frame()
{
    // Summed here: the layouts of the blocks take in new input widths only later.
    int inner = FRAME_SIDES;
    // minimumWidth() is the set width of a fixed input and the least width of an elastic one.
    // Inputs of 150, 170, 170, 170 and 120 give 780 + 5 × 61 + 2 = 1087; with a strip_width() of
    // 1000 the frame stays 1087 wide and its right end is cut off.
    for (const Block& b : m_blocks)
        if (!b.block->isHidden())
            inner += b.edit->minimumWidth() + HEAD_BLOCK_EXTRA;
    m_frame->setGeometry(WRAP_MARGINS.left(), WRAP_MARGINS.top(), std::max(strip_width(), inner), HEADER_FRAME_H);
}

void HeaderStrip::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place_frame();
}

int HeaderStrip::drag_limit(const QString& key) const
{
    // What is left once the other fields have their wanted widths. With a strip_width() of 1200
    // and others at 150, 170, 170 and 120, those take 610 + 4 × 61 = 854; less 61 for this block
    // and 2 for the frame, 283 remain.
    int limit = strip_width();
    for (const HeaderLabel& h : HEADER_LABELS)
        if (key != QLatin1String(h.key))
            limit -= width_wanted(QLatin1String(h.key)) + HEAD_BLOCK_EXTRA;
    limit -= HEAD_BLOCK_EXTRA + FRAME_SIDES;
    return std::clamp(limit, HEAD_MIN_W, HEAD_MAX_W);
}

void HeaderStrip::grip_press(const QString& key)
{
    // The width on screen, not the wanted one: an elastic or squeezed input starts the drag from
    // where its grip is seen.
    m_drag_origin = m_blocks.value(key).edit->width();
    m_drag_width = *m_drag_origin;
    m_moved = false;
}

void HeaderStrip::grip_drag(const QString& key, int distance)
{
    if (!m_drag_origin)
        return;
    m_moved = true;
    // Counted from the width at the press, so going past a limit and back loses no distance. From
    // 170, a distance of 40 gives 210.
    const int width = std::clamp(*m_drag_origin + distance, HEAD_MIN_W, std::max(HEAD_MIN_W, drag_limit(key)));
    QLineEdit* edit = m_blocks.value(key).edit;
    // An elastic or squeezed input can already be this wide without being fixed, so both bounds
    // are tested too.
    if (width == m_drag_width && edit->minimumWidth() == width && edit->maximumWidth() == width)
        return;
    m_drag_width = width;
    edit->setFixedWidth(width);
    place_frame();
}

void HeaderStrip::grip_release(const QString& key)
{
    const bool moved = m_moved;
    m_drag_origin.reset();
    m_moved = false;
    // A mere click on a grip saves nothing, so an elastic car model stays elastic. The -1 stands
    // for no remembered width and equals no dragged one.
    if (!moved || m_head_w.value(key, -1) == m_drag_width)
        return;
    m_head_w.insert(key, m_drag_width);
    save_head_widths(m_head_w);
}

void HeaderStrip::_fit_head_widths()
{
    int need = 0;
    for (const HeaderLabel& h : HEADER_LABELS)
        need += width_wanted(QLatin1String(h.key)) + HEAD_BLOCK_EXTRA;
    // Short of room, every input may give way down to 60, so all five fields
    // stay in the strip; with room, each is back at its own width.
    const bool short_of_room = need > strip_width() - FRAME_SIDES;
    for (const HeaderLabel& h : HEADER_LABELS) {
        const QString key = QLatin1String(h.key);
        QLineEdit* edit = m_blocks.value(key).edit;
        const bool elastic = is_model(key) && !m_head_w.contains(key);
        const int wanted = width_wanted(key);
        // Inputs wanting 780 in all need 780 + 5 × 61 = 1085. With a strip_width() of 1000 each
        // may shrink to 60, and the least frame is 300 + 305 + 2 = 607, so it fits the strip
        // again. With room, only a car model without a remembered width keeps a range, 120 to 620.
        const int low = short_of_room ? HEAD_MIN_W : wanted;
        const int high = short_of_room || !elastic ? wanted : MODEL_MAX_W;
        if (edit->minimumWidth() != low)
            edit->setMinimumWidth(low);
        if (edit->maximumWidth() != high)
            edit->setMaximumWidth(high);
    }
    place_frame();
}

} // namespace quote
