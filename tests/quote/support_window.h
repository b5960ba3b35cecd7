#pragma once
// Quote windows under test: answering their modal questions, finding their
// non-modal notices, and documents written as a user would have them.

#include "quote/quote_store.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

// Answers the next modal message box by clicking the button with that text,
// or with Esc when the text is empty, after the box has been open for
// `after_ms`; keeps what the box said. `before` runs just before the answer,
// while the box is still open.
class BoxAnswer {
public:
    explicit BoxAnswer(const QString& button, int after_ms = 0, std::function<void()> before = {})
        : m_state(std::make_shared<State>())
    {
        auto state = m_state;
        auto* timer = new QTimer(qApp);
        timer->setInterval(20);
        auto seen = std::make_shared<QElapsedTimer>();
        QObject::connect(timer, &QTimer::timeout, timer, [state, button, timer, after_ms, before, seen] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            if (!seen->isValid())
                seen->start();
            if (seen->elapsed() < after_ms)
                return;
            if (before)
                before();
            state->title = box->windowTitle();
            state->text = box->text();
            ++state->count;
            timer->stop();
            timer->deleteLater();
            if (button.isEmpty()) {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            for (QAbstractButton* b : box->buttons())
                if (b->text() == button) {
                    b->click();
                    return;
                }
            state->missing = true;
            box->reject();
        });
        timer->start();
        m_timer = timer;
    }
    // A box that never came is not answered by a later test.
    ~BoxAnswer() { delete m_timer.data(); }
    BoxAnswer(const BoxAnswer&) = delete;
    BoxAnswer& operator=(const BoxAnswer&) = delete;

    int count() const { return m_state->count; }
    QString title() const { return m_state->title; }
    QString text() const { return m_state->text; }
    bool missing() const { return m_state->missing; }

private:
    struct State {
        int count = 0;
        QString title;
        QString text;
        bool missing = false;
    };
    std::shared_ptr<State> m_state;
    QPointer<QTimer> m_timer;
};

// Visible top-level widgets of that object name (the window's notices).
inline int visible_named(const QString& name)
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            ++n;
    return n;
}

inline void close_named(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name)
            w->close();
}

// A document of `rows` offers dated `date`, in the folder its header asks for.
inline quote::QuoteDocument offers_doc(int rows, const char* date = "2026-11-10")
{
    quote::QuoteDocument doc = quote::new_doc();
    doc["date"] = date;
    doc["folder"] = date;
    doc["rows"] = storage::ordered_json::array();
    for (int i = 0; i < rows; ++i) {
        quote::QuoteRow row = quote::new_line();
        row["channel"] = "c" + std::to_string(i + 1);
        doc["rows"].push_back(row);
    }
    return doc;
}
