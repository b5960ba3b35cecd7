// The attachment panel's part of the quote window: its cards, buttons and
// menus, and files dropped anywhere on the window.

#include "quote/quote_window.h"

#include "quote/attach_panel.h"

#include <QDropEvent>

namespace quote {

void QuoteWindow::refresh_attachments()
{
    m_attach->refresh_attachments();
}

int QuoteWindow::add_attachments(const QStringList& paths)
{
    return m_attach->add_attachments(paths);
}

void QuoteWindow::pick_attachments()
{
    m_attach->pick_attachments();
}

void QuoteWindow::add_text_attachment()
{
    m_attach->add_text_attachment();
}

void QuoteWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (!writes_allowed() || !m_attach->accept_drag(event))
        DocWindow::dragEnterEvent(event);
}

void QuoteWindow::dragMoveEvent(QDragMoveEvent* event)
{
    if (!writes_allowed() || !m_attach->accept_drag(event))
        DocWindow::dragMoveEvent(event);
}

void QuoteWindow::dropEvent(QDropEvent* event)
{
    if (!writes_allowed() || !m_attach->take_drop(event))
        DocWindow::dropEvent(event);
}

} // namespace quote
