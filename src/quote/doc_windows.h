#pragma once
// The open quote windows of the process and how one is made.
//
// A quote window derives from DocWindow, which holds what the registry, the
// launcher sync and the desktop watch need of it. The window itself is made
// by the factory in doc_window_factory.cpp.

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace quote {

class DocWindow : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // The document folder, current across renames.
    virtual QString doc_path() const = 0;
    // The short name that the document's launcher already bears.
    virtual void set_last_link_name(const QString& name) = 0;
    // From now on the window writes nothing: its folder is about to go to the trash.
    virtual void mark_discarded() = 0;

signals:
    // Emitted as the window closes.
    void closed(quote::DocWindow* window);
};

using DocWindowFactory = std::function<DocWindow*(const QString& folder, QWidget* owner)>;

// The quote window's own factory; empty while the program has no quote window.
DocWindowFactory default_doc_window_factory();
const DocWindowFactory& doc_window_factory();

// Open windows in the order they were opened (GUI thread only).
QList<DocWindow*> open_windows();
DocWindow* window_for(const QString& doc_path);

namespace detail {
// Tests open stand-in windows.
void _set_doc_window_factory(DocWindowFactory factory);
// Counts a window as open until it emits closed().
void _add_window(DocWindow* window);
} // namespace detail

} // namespace quote
