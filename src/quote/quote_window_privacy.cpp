// The hold-Alt part of the quote window: while Alt is held the ticked header
// field and columns are hidden, and so are the ticks themselves.

#include "quote/quote_window.h"

#include "quote/alt_view.h"
#include "quote/header_strip.h"
#include "quote/quote_model.h"
#include "quote/quote_view.h"

#include <QCheckBox>

namespace quote {

void QuoteWindow::take_privacy_ticks()
{
    m_privacy_cols.clear();
    m_privacy_head.clear();
    for (const char* key : PRIVACY_COLS)
        if (const QCheckBox* tick = m_ticks.value(QLatin1String(key)); tick && tick->isChecked())
            m_privacy_cols.insert(QLatin1String(key));
    for (const char* key : PRIVACY_HEAD)
        if (const QCheckBox* tick = m_ticks.value(QLatin1String(key)); tick && tick->isChecked())
            m_privacy_head.insert(QLatin1String(key));
}

void QuoteWindow::_on_privacy_toggled()
{
    take_privacy_ticks();
    _apply_privacy();
    if (!m_loading)
        mark_dirty();
}

bool QuoteWindow::alt_hidden() const
{
    return m_alt && m_alt->hidden();
}

void QuoteWindow::_apply_privacy()
{
    const bool hidden = alt_hidden();
    for (const char* key : PRIVACY_COLS)
        m_view->setColumnHidden(VCOL(key), hidden && m_privacy_cols.contains(QLatin1String(key)));
    for (const char* key : PRIVACY_HEAD)
        if (QWidget* block = m_header->blocks().value(QLatin1String(key)).block)
            block->setVisible(!(hidden && m_privacy_head.contains(QLatin1String(key))));
    for (QCheckBox* tick : std::as_const(m_ticks))
        tick->setVisible(!hidden);
    // 备注 takes the room of hidden columns; the document and stored widths stay.
    m_view->fit_columns();
}

void QuoteWindow::_unhook_alt()
{
    if (m_alt)
        m_alt->stop();
}

void QuoteWindow::showEvent(QShowEvent* event)
{
    DocWindow::showEvent(event);
    if (m_alt && !m_closed)
        m_alt->start();
}

} // namespace quote
