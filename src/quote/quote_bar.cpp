/*
 * Builds the toolbar of the quote window and passes its clicks, tick changes and menu requests on
 * as signals. m_ticks, filled in the constructor with one tick per privacy key, is the shared
 * state: privacy_cols() and privacy_head() read the ticked keys from it, ticks_state() turns it
 * into JSON and take_ticks_state() puts such JSON back. The saved message is cleared by a timer,
 * while notices add up and stay.
 */
#include "quote/quote_bar.h"

#include "quote/alt_view.h"
#include "quote/header_strip.h"
#include "quote/quote_look.h"
#include "quote/quote_model.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTime>

#include <string_view>
#include <vector>

namespace quote {

namespace {

const char* const TICK_TIP = "勾上：按住 Alt 时把这一块收起来（松开 Alt 自动恢复）";
const char* const SUB_TEXT_STYLE = "color: %1; font-size: 9pt;";

QString column_title(const char* key)
{
    // string_view compares the characters; the bare pointers could differ for equal keys.
    for (const QuoteColumn& c : COLUMNS)
        if (std::string_view(c.key) == key)
            return QString::fromUtf8(c.title);
    return QString();
}

// The privacy keys in the order of the toolbar's ticks.
std::vector<const char*> privacy_keys()
{
    std::vector<const char*> keys(PRIVACY_HEAD.begin(), PRIVACY_HEAD.end());
    keys.insert(keys.end(), PRIVACY_COLS.begin(), PRIVACY_COLS.end());
    return keys;
}

} // namespace

QuoteBar::QuoteBar(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("quoteBar"));
    setFixedHeight(BAR_H);
    m_flash.setSingleShot(true);
    m_flash.setInterval(SAVED_FLASH_MS);
    auto* bar = new QHBoxLayout(this);
    bar->setContentsMargins(16, 0, 16, 0);
    bar->setSpacing(0);

    auto* title = new QLabel(QStringLiteral("报价单"));
    title->setObjectName(QStringLiteral("quoteTitle"));
    bar->addWidget(title);
    bar->addSpacing(16);
    m_add_button = make_button(QStringLiteral("新增一行"), true, [this] { emit add_line_clicked(); });
    bar->addWidget(m_add_button);
    bar->addSpacing(8);
    bar->addWidget(make_button(QStringLiteral("查看报表"), false, [this] { emit report_clicked(); }));
    bar->addStretch();

    const QString sub_style = QString::fromLatin1(SUB_TEXT_STYLE).arg(QLatin1String(C_SUB));
    auto* alt = new QLabel(QStringLiteral("Alt 隐藏："));
    alt->setStyleSheet(sub_style);
    bar->addWidget(alt);
    bar->addSpacing(3);
    for (const char* key : privacy_keys()) {
        const QString k = QLatin1String(key);
        // The first header key is labelled as in the header strip, the others by their column
        // titles.
        const QString label = k == QLatin1String(PRIVACY_HEAD[0]) ? header_label(k) : column_title(key);
        auto* tick = new BarCheck(label);
        tick->setObjectName(QStringLiteral("quoteTick_") + k);
        tick->setToolTip(QString::fromUtf8(TICK_TIP));
        {
            // The ticks start on, and before ticks_changed is connected, so building the bar
            // announces nothing.
            const QSignalBlocker quiet(tick);
            tick->setChecked(true);
        }
        connect(tick, &QCheckBox::toggled, this, &QuoteBar::ticks_changed);
        m_ticks.insert(k, tick);
        bar->addWidget(tick);
        bar->addSpacing(5);
    }
    bar->addSpacing(8);
    m_saved = new QLabel;
    m_saved->setObjectName(QStringLiteral("quoteSaved"));
    m_saved->setStyleSheet(sub_style);
    bar->addWidget(m_saved);
    connect(&m_flash, &QTimer::timeout, m_saved, &QLabel::clear);
    m_notice = new QLabel;
    m_notice->setObjectName(QStringLiteral("quoteNotice"));
    m_notice->setStyleSheet(QStringLiteral("color: #e65100;"));
    // Keeps Qt from reading markup into a notice.
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_notice->hide();
    bar->addSpacing(8);
    bar->addWidget(m_notice);

    for (QWidget* w : { static_cast<QWidget*>(this), static_cast<QWidget*>(m_saved) }) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        // The position is relative to the widget clicked, so the widget goes along with it for the
        // receiver to map.
        connect(w, &QWidget::customContextMenuRequested, this, [this, w](const QPoint& pos) { emit menu_requested(w, pos); });
    }
}

void QuoteBar::set_writable(bool writable)
{
    m_add_button->setEnabled(writable);
}

void QuoteBar::flash_saved()
{
    m_saved->setText(QStringLiteral("已保存 ") + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    // Starting again while it runs gives the newer message its full time.
    m_flash.start();
}

void QuoteBar::stop_flash()
{
    // Only the timeout clears the label, so a message on show stays there.
    m_flash.stop();
}

void QuoteBar::add_notice(const QString& text)
{
    const QString shown = m_notice->text();
    // Notices are joined: A and then B show as A；B.
    m_notice->setText(shown.isEmpty() ? text : shown + QStringLiteral("；") + text);
    m_notice->setToolTip(m_notice->text());
    m_notice->show();
}

QSet<QString> QuoteBar::ticked(const char* const* begin, const char* const* end) const
{
    QSet<QString> keys;
    // A key without a tick is skipped: value() gives null for it.
    for (auto key = begin; key != end; ++key)
        if (const QCheckBox* tick = m_ticks.value(QLatin1String(*key)); tick && tick->isChecked())
            keys.insert(QLatin1String(*key));
    return keys;
}

QSet<QString> QuoteBar::privacy_cols() const
{
    return ticked(PRIVACY_COLS.data(), PRIVACY_COLS.data() + PRIVACY_COLS.size());
}

QSet<QString> QuoteBar::privacy_head() const
{
    return ticked(PRIVACY_HEAD.data(), PRIVACY_HEAD.data() + PRIVACY_HEAD.size());
}

void QuoteBar::set_ticks_visible(bool visible)
{
    // Hiding leaves the checked state alone, so hidden ticks still count in the sets and in the
    // JSON.
    for (QCheckBox* tick : std::as_const(m_ticks))
        tick->setVisible(visible);
}

ordered_json QuoteBar::ticks_state() const
{
    ordered_json privacy = ordered_json::object();
    // Each of these keys got its tick in the constructor, so value() is not null here.
    for (const char* key : privacy_keys())
        privacy[key] = m_ticks.value(QLatin1String(key))->isChecked();
    return privacy;
}

void QuoteBar::take_ticks_state(const ordered_json& privacy)
{
    for (auto it = m_ticks.cbegin(); it != m_ticks.cend(); ++it) {
        // A key that is absent or not a boolean leaves its tick as it is. setChecked() emits
        // toggled for a tick that really changes, so ticks_changed can come out once per tick.
        const auto v = privacy.find(it.key().toStdString());
        if (v != privacy.end() && v->is_boolean())
            it.value()->setChecked(v->get<bool>());
    }
}

} // namespace quote
