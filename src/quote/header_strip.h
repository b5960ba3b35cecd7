#pragma once
// The header strip of a quote window: date, customer, owner, vehicle model
// and plate, each a label, an input and a grip that drags the input's width.
// Every keystroke writes the document's header in memory and announces it;
// dragged widths are remembered once for all documents in the quote index.

#include "quote/quote_store.h"

#include <QCalendarWidget>
#include <QDate>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QTimer>

#include <array>
#include <functional>
#include <optional>

namespace quote {

struct HeaderLabel {
    const char* key;
    const char* label;
};
inline constexpr std::array<HeaderLabel, 5> HEADER_LABELS = { {
    { HEADER_FIELDS[0], "日期" },
    { HEADER_FIELDS[1], "客户" },
    { HEADER_FIELDS[2], "车主" },
    { HEADER_FIELDS[3], "车型" },
    { HEADER_FIELDS[4], "车牌号" },
} };
QString header_label(const QString& key);

inline constexpr int HEADER_LABEL_W = 56;
inline constexpr int HEAD_GRIP_W = 5;
inline constexpr int HEAD_MAX_W = 900;
// Label and grip beside every input.
inline constexpr int HEAD_BLOCK_EXTRA = HEADER_LABEL_W + HEAD_GRIP_W;
struct HeaderWidth {
    const char* key;
    int width;
};
inline constexpr std::array<HeaderWidth, 4> HEADER_W = { {
    { "date", 150 },
    { "customer", 170 },
    { "owner", 170 },
    { "car_plate", 170 },
} };
inline constexpr int MODEL_MIN_W = 120; // 车型 without a remembered width is elastic
inline constexpr int MODEL_MAX_W = 620;
inline constexpr int HEADER_FRAME_H = 36;
inline constexpr int DATE_CLICK_MS = 300;

// A label that runs its callback on a left press.
class HeadTag : public QLabel {
    Q_OBJECT
public:
    HeadTag(const QString& text, std::function<void()> on_press, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_on_press;
};

// The thin line right of an input; dragging it sets the input's width.
class HeadGrip : public QFrame {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> press;
        std::function<void(int distance)> drag;
        std::function<void()> release;
    };
    HeadGrip(Callbacks callbacks, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Callbacks m_callbacks;
    std::optional<double> m_press_x;
    bool m_hover = false;
};

// The date input: a single click (held back 300 ms so that a double click
// can cancel it) and a double click of its own.
class DateEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit DateEdit(QWidget* parent = nullptr);
    bool click_pending() const { return m_click.isActive(); }

signals:
    void clicked();
    void double_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QTimer m_click;
};

// A small modal month calendar.
class CalendarDialog : public QDialog {
    Q_OBJECT
public:
    CalendarDialog(const QDate& day, QWidget* parent = nullptr);
    std::optional<QDate> value() const { return m_value; }
    QCalendarWidget* calendar() const { return m_calendar; }

    void accept() override;

private:
    QCalendarWidget* m_calendar = nullptr;
    std::optional<QDate> m_value;
};

class HeaderStrip : public QWidget {
    Q_OBJECT
public:
    struct Block {
        QWidget* block = nullptr; // label, input and grip together
        HeadTag* tag = nullptr;
        QLineEdit* edit = nullptr;
        HeadGrip* grip = nullptr;
    };

    // Shows the document's header; `doc` must outlive the strip.
    HeaderStrip(QuoteDocument& doc, QWidget* parent = nullptr);

    QLineEdit* edit(const QString& key) const { return m_blocks.value(key).edit; }
    DateEdit* date_edit() const { return m_date; }
    const QMap<QString, Block>& blocks() const { return m_blocks; }
    QFrame* frame() const { return m_frame; }
    const QMap<QString, int>& head_widths() const { return m_head_w; }

    // Lets the inputs give way when the window is too narrow for their widths
    // (remembered or default); the window calls it on every resize.
    void _fit_head_widths();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The widest a grip may drag that field's input.
    int drag_limit(const QString& key) const;

    void pick_date();

signals:
    // The document's header changed in memory.
    void changed();
    // The "today" question is open (true) or answered (false).
    void question_open(bool open);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    void place_frame();
    void _date_to_today();
    void _header_changed(const QString& key, const QString& text);
    void grip_press(const QString& key);
    void grip_drag(const QString& key, int distance);
    void grip_release(const QString& key);
    int width_wanted(const QString& key) const; // remembered, else its default (car model: 120)
    int strip_width() const;

    QuoteDocument& m_doc;
    QFrame* m_frame = nullptr;
    DateEdit* m_date = nullptr;
    QMap<QString, Block> m_blocks;
    QMap<QString, int> m_head_w;
    std::optional<int> m_drag_origin;
    int m_drag_width = 0;
    bool m_moved = false;
};

} // namespace quote
