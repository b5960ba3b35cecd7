#pragma once
// Waiting for a widget's first paint, for the benchmarks that time a window
// from the gesture that opens or fills it until the user sees it.

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QObject>
#include <QWidget>

namespace bench {

class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* widget)
    {
        widget->installEventFilter(this);
    }
    bool painted = false;

    // Runs the event loop until the widget was painted; false after `limit_ms`.
    bool wait(int limit_ms = 60000)
    {
        const QDeadlineTimer deadline(limit_ms);
        while (!painted && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        return painted;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// Runs the event loop until it has nothing left to do: what a step queued,
// and what that queued in turn (a delayed layout, the repaint it asks for),
// up to `passes` rounds.
inline void settle(int passes = 100)
{
    QApplication::sendPostedEvents();
    for (int i = 0; i < passes; ++i) {
        const bool busy = QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents);
        QApplication::sendPostedEvents();
        if (!busy && !QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents))
            return;
    }
}

// Closes a window made with WA_DeleteOnClose and lets it go.
inline void close_now(QWidget* window)
{
    window->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

} // namespace bench
