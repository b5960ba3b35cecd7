// The attachment panel's part of the quote window: cards, their buttons and
// menus, and files dropped on the window. Until the cards are built here the
// panel stays empty and adds nothing.

#include "quote/quote_window.h"

#include <QListWidget>
#include <QMenu>

#include <memory>

namespace quote {

void QuoteWindow::refresh_attachments() { }

int QuoteWindow::add_attachments(const QStringList&)
{
    return 0;
}

void QuoteWindow::pick_attachments() { }

void QuoteWindow::add_text_attachment() { }

void QuoteWindow::_attach_menu(const QPoint& pos)
{
    // Empty space of the card list offers what the panel offers.
    if (m_attach_list->itemAt(pos))
        return;
    const std::unique_ptr<QMenu> menu(build_panel_menu(this));
    menu->exec(m_attach_list->viewport()->mapToGlobal(pos));
}

} // namespace quote
