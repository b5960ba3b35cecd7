/*
 * Keeps the process-wide list of open document windows and the replaceable factory that makes
 * them. _add_window lists a window and ties its closed() signal to its removal, and the lookups
 * walk that list in order of opening.
 */
#include "quote/doc_windows.h"

#include "quote/shortcuts.h"

namespace quote {

namespace {

QList<QPointer<DocWindow>>& windows()
{
    static QList<QPointer<DocWindow>> list;
    return list;
}

DocWindowFactory& factory()
{
    static DocWindowFactory f = default_doc_window_factory();
    return f;
}

void _forget_window(DocWindow* window)
{
    // Entries whose window is already destroyed go too, so they do not pile up.
    windows().removeIf([window](const QPointer<DocWindow>& w) { return !w || w.data() == window; });
}

} // namespace

namespace detail {

void _set_doc_window_factory(DocWindowFactory f)
{
    factory() = std::move(f);
}

void _add_window(DocWindow* window)
{
    windows().append(window);
    QObject::connect(window, &DocWindow::closed, window, [](DocWindow* w) { _forget_window(w); });
}

} // namespace detail

const DocWindowFactory& doc_window_factory()
{
    return factory();
}

QList<DocWindow*> open_windows()
{
    QList<DocWindow*> out;
    for (const QPointer<DocWindow>& w : windows()) {
        if (w)
            out.append(w.data());
    }
    return out;
}

DocWindow* window_for(const QString& doc_path)
{
    // Both sides pass through norm_folder, so the paths are compared in one form.
    const QString wanted = norm_folder(doc_path);
    for (DocWindow* w : open_windows()) {
        if (norm_folder(w->doc_path()) == wanted)
            return w;
    }
    return nullptr;
}

} // namespace quote
