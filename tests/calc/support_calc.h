#pragma once
// What the calculator's window tests share: the core's fixtures, a catcher of
// message boxes and drag data made of links.

#include "support_calc_state.h"

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QDropEvent>
#include <QMimeData>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace test_support {

// Closes every message box that shows up and remembers "title|text".
class BoxCatcher : public QObject {
public:
    BoxCatcher()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (box && box->isVisible()) {
                    seen << box->windowTitle() + QLatin1Char('|') + box->text();
                    // The static boxes read the button that was clicked.
                    if (QAbstractButton* button = box->button(answer))
                        button->click();
                    else
                        box->done(answer);
                }
            }
        });
        m_timer.start(20);
    }
    QStringList seen;
    // What a question is answered with.
    QMessageBox::StandardButton answer = QMessageBox::Ok;

private:
    QTimer m_timer;
};

inline QString file_url(const QString& path)
{
    return QUrl::fromLocalFile(path).toString();
}

inline std::unique_ptr<QMimeData> urls_data(const QStringList& urls)
{
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> list;
    for (const QString& url : urls)
        list << QUrl(url);
    data->setUrls(list);
    return data;
}

// A drag entering `target` and dropped at its centre, as sent events.
inline void drag_and_drop(QWidget* target, const QMimeData* data, bool* entered = nullptr, bool* dropped = nullptr)
{
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (entered)
        *entered = enter.isAccepted();
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    if (dropped)
        *dropped = drop.isAccepted();
}

} // namespace test_support
