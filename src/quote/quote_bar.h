#pragma once
// The quote window's toolbar: its title, the add-row and report buttons, the
// ticks of what the hold-Alt view hides, the "已保存" flash and the notices
// about where the document came from and what its saves kept aside.

#include "quote/quote_format.h"
#include "quote/quote_store.h"

#include <QFrame>
#include <QMap>
#include <QSet>
#include <QTimer>

#include <array>

class QCheckBox;
class QLabel;
class QPushButton;

namespace quote {

inline constexpr int SAVED_FLASH_MS = 1600;

// What the hold-Alt view can hide, in the order of the toolbar's ticks.
inline constexpr std::array<const char*, 1> PRIVACY_HEAD = { HEADER_FIELDS[1] };
inline constexpr std::array<const char*, 4> PRIVACY_COLS = { COL_KEYS[0], COL_KEYS[8], COL_KEYS[3], COL_KEYS[6] };

class QuoteBar : public QFrame {
    Q_OBJECT
public:
    explicit QuoteBar(QWidget* parent = nullptr);

    // A read-only document adds no rows.
    void set_writable(bool writable);
    // "已保存" with the time, for a moment.
    void flash_saved();
    void stop_flash();
    void add_notice(const QString& text);

    // The ticked columns and header fields.
    QSet<QString> privacy_cols() const;
    QSet<QString> privacy_head() const;
    void set_ticks_visible(bool visible);
    // The ticks as the window's layout file keeps them, and back.
    ordered_json ticks_state() const;
    void take_ticks_state(const ordered_json& privacy);

signals:
    void add_line_clicked();
    void report_clicked();
    void ticks_changed();
    // The bar or its flash was right-clicked at `pos` of `widget`.
    void menu_requested(QWidget* widget, const QPoint& pos);

private:
    QSet<QString> ticked(const char* const* begin, const char* const* end) const;

    QPushButton* m_add_button = nullptr;
    QLabel* m_saved = nullptr;
    QLabel* m_notice = nullptr;
    QMap<QString, QCheckBox*> m_ticks;
    QTimer m_flash;
};

} // namespace quote
