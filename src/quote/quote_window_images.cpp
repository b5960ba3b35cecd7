// The row-image part of the quote window: the thumbnail preview, the per-row
// image dialog and pictures dropped onto a row.

#include "quote/quote_window.h"

#include "quote/row_images.h"

namespace quote {

int QuoteWindow::add_sheet_images(int row)
{
    return m_images->add_sheet_images(row);
}

void QuoteWindow::manage_sheet(int row)
{
    m_images->manage_sheet(row);
}

void QuoteWindow::_images_to_row(int row, const QStringList& paths)
{
    m_images->_images_to_row(row, paths);
}

void QuoteWindow::_show_sheet_preview(int row, int image)
{
    m_images->_show_sheet_preview(row, image);
}

void QuoteWindow::_hide_sheet_preview()
{
    m_images->_hide_sheet_preview();
}

void QuoteWindow::_close_sheet_dialog()
{
    m_images->close_dialog();
}

} // namespace quote
