#pragma once
// The parts of a quote window a test drives, found the way Qt finds any
// child: by type and object name.

#include "quote/alt_view.h"
#include "quote/attach_panel.h"
#include "quote/calc_bridge.h"
#include "quote/header_strip.h"
#include "quote/quote_model.h"
#include "quote/quote_view.h"
#include "quote/quote_window.h"
#include "quote/row_images.h"

#include <QCheckBox>
#include <QLabel>
#include <QSplitter>
#include <QTest>

class QuoteWindowTesting {
public:
    explicit QuoteWindowTesting(const quote::QuoteWindow* window)
        : m_window(window)
    {
    }

    quote::QuoteModel* model() const { return part<quote::QuoteModel>("quoteModel"); }
    quote::QuoteDocument& doc() const { return model()->doc; }
    quote::QuoteView* view() const { return part<quote::QuoteView>("quoteTable"); }
    // Its object name is taken by the style sheet; it is the only one.
    quote::HeaderStrip* header() const { return part<quote::HeaderStrip>(nullptr); }
    quote::CalcBridge* calc_bridge() const { return part<quote::CalcBridge>("quoteCalcBridge"); }
    QLabel* saved_label() const { return part<QLabel>("quoteSaved"); }
    QCheckBox* privacy_tick(const QString& key) const
    {
        return m_window->findChild<QCheckBox*>(QStringLiteral("quoteTick_") + key);
    }
    QSplitter* splitter() const { return part<QSplitter>("quoteSplitter"); }
    QFrame* attach_panel() const { return part<QFrame>("quoteAttach"); }
    quote::AttachList* attach_list() const { return part<quote::AttachList>("quoteAttachList"); }
    quote::AttachPanel* attachments() const { return part<quote::AttachPanel>("quoteAttachments"); }
    quote::RowImages* row_images() const { return part<quote::RowImages>("quoteRowImages"); }
    quote::AltWatch* alt_watch() const { return part<quote::AltWatch>("quoteAltWatch"); }

private:
    // A missing part fails the test where it is asked for, not in a null dereference later.
    template <class T>
    T* part(const char* name) const
    {
        T* found = name ? m_window->findChild<T*>(QLatin1String(name)) : m_window->findChild<T*>();
        if (!found)
            qFatal("quote window part %s not found", name ? name : T::staticMetaObject.className());
        return found;
    }

    const quote::QuoteWindow* m_window;
};

inline QuoteWindowTesting inside(const quote::QuoteWindow* window)
{
    return QuoteWindowTesting(window);
}
