#pragma once
// Quote windows opened on documents written for the test, dialogs answered
// while they are open, and files dropped the way a file manager drops them.

#include "quote/quote_window.h"
#include "quote/sync_worker.h"
#include "support_desktop.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

// A quote root, desktop and trash, and the windows opened on it (deleted with it).
struct WindowBench : DesktopFixture {
    QList<QPointer<quote::QuoteWindow>> windows;

    ~WindowBench()
    {
        for (const QPointer<quote::QuoteWindow>& w : windows)
            delete w.data();
        // Launcher work of the last saves still reads the folders.
        if (!quote::wait_serial_idle(10000))
            qWarning("launcher work did not finish");
    }

    // Saves the document in its `folder` and opens a shown, active window on it.
    quote::QuoteWindow* open(const quote::QuoteDocument& doc)
    {
        const QString dir = doc_path(QString::fromStdString(doc["folder"].get<std::string>()));
        quote::save_doc(dir, doc);
        return open_dir(dir);
    }

    quote::QuoteWindow* open_dir(const QString& dir)
    {
        auto* w = new quote::QuoteWindow(dir);
        windows << w;
        w->show();
        w->activateWindow();
        if (!QTest::qWaitForWindowActive(w))
            qWarning("window not active");
        return w;
    }
};

// Runs `act` on the next modal widget of type T once it is open.
template <class T>
void when_modal(std::function<void(T*)> act, int timeout_ms = 5000)
{
    auto* timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, clock, timeout_ms] {
        if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(w);
        } else if (clock->elapsed() > timeout_ms) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

inline QMimeData* url_mime(const QStringList& paths)
{
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    mime->setUrls(urls);
    return mime;
}

// Enter, move and drop at `pos` of `target`; the drop's accepted action, or
// Qt::IgnoreAction when the drop was not taken.
inline Qt::DropAction drop_files(QWidget* target, const QPoint& pos, const QStringList& paths)
{
    std::unique_ptr<QMimeData> mime(url_mime(paths));
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(pos, offered, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(pos, offered, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(pos), offered, mime.get(), Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

// Right-clicks the item and picks `action` from the menu it opens; false when
// no menu came or it held no such action enabled.
inline bool choose_from_item_menu(QListWidget* list, const QListWidgetItem* item, const QString& action)
{
    bool chosen = false;
    QTimer::singleShot(0, list, [&chosen, action] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* a : menu->actions())
            if (a->text() == action && a->isEnabled()) {
                chosen = true;
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        menu->close();
    });
    const QPoint pos = list->visualItemRect(item).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, list->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(list->viewport(), &event);
    return chosen;
}
