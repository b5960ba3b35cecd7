#pragma once
// The hold-Alt privacy view of the quote windows: the small painted tick boxes
// of the toolbar, and the watch that puts a window into its hidden state while
// Alt is held and keeps typing out of its inputs meanwhile.

#include <QCheckBox>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace quote {

inline constexpr int ALT_POLL_MS = 60;
inline constexpr const char* BAR_BOX_LINE = "#8a94a6";
inline constexpr const char* BAR_BOX_FILL = "#ffffff";
inline constexpr const char* BAR_TICK = "#1f2430";
inline constexpr const char* BAR_TEXT = "#8a94a6";

// Where the watch reads the keyboard's modifiers: the whole desktop's state,
// so Alt held over any program counts. Tests put in their own; an empty
// function puts back the keyboard.
using ModifierSource = std::function<Qt::KeyboardModifiers()>;
void set_modifier_source(ModifierSource source);
Qt::KeyboardModifiers current_modifiers();

// The tick box of the toolbar: a 13-pixel box with a drawn tick and grey
// 9-point text; it never takes the keyboard focus.
class BarCheck : public QCheckBox {
    Q_OBJECT

public:
    static constexpr int SIDE = 13;
    static constexpr int GAP = 4;

    explicit BarCheck(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

// The Alt state of one quote window. Every 60 ms while the window is shown it
// reads the modifiers; a change hands the new state to `apply` (true: hide the
// ticked parts). Going hidden first takes the focus out of the window's inputs.
// While hidden, or while a key comes with Alt, characters addressed to a text
// input of the window are swallowed; Alt presses never reach the window.
class AltWatch : public QObject {
    Q_OBJECT

public:
    using Apply = std::function<void(bool hidden)>;

    AltWatch(QWidget* window, Apply apply);
    ~AltWatch() override;

    // On every show: the application-wide filter and the 60 ms watch.
    void start();
    // On close: the watch stops and the filter goes; the state is left as it is.
    void stop();

    bool hidden() const { return m_alt_hidden; }
    bool running() const { return m_timer.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _set_alt(bool held);
    void _watch_alt();
    void _take_focus_back();
    // The widget's window is the quote window or has it among its parents.
    bool _belongs(const QWidget* widget) const;

    QPointer<QWidget> m_window;
    Apply m_apply;
    QTimer m_timer;
    bool m_alt_hidden = false;
    bool m_filter_installed = false;
};

} // namespace quote
