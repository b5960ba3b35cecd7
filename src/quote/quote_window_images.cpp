// The row-image part of the quote window: the thumbnail preview, the per-row
// image dialog and pictures dropped onto a row. Until they are built here the
// 报价表 cells only show what the rows already hold.

#include "quote/quote_window.h"

namespace quote {

int QuoteWindow::add_sheet_images(int)
{
    return 0;
}

void QuoteWindow::manage_sheet(int) { }

void QuoteWindow::_images_to_row(int, const QStringList&) { }

void QuoteWindow::_show_sheet_preview(int, int) { }

void QuoteWindow::_hide_sheet_preview() { }

void QuoteWindow::_close_sheet_dialog() { }

} // namespace quote
