// The hold-Alt part of the quote window. The ticks are kept in the window
// state; hiding the ticked parts while Alt is held is built here.

#include "quote/quote_window.h"

namespace quote {

void QuoteWindow::_on_privacy_toggled()
{
    if (!m_loading)
        mark_dirty();
}

void QuoteWindow::_unhook_alt() { }

} // namespace quote
