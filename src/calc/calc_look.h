#pragma once
// The calculator windows' look: colours and sizes, the font, where a window
// first shows, and the small widgets of their own (the fitting label, the
// row-label chip and the recognition spinner).

#include <QElapsedTimer>
#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QPushButton>
#include <QTimer>

#include <array>

namespace calc {

// Colours of the window.
inline constexpr const char* AREA_BG = "#ffffff";
inline constexpr const char* FG_MAIN = "#2c3e50";
inline constexpr const char* HEAD_FG = "#34495e";
inline constexpr const char* LINE = "#dce3ea";
inline constexpr const char* ENTRY_BG = "#f5f7fa";
inline constexpr const char* MANUAL_BG = "#fff8e1";
inline constexpr const char* RING = "#e3e8ee";
inline constexpr const char* FOCUS_RING = "#2196f3";
inline constexpr const char* BLUE = FOCUS_RING;
inline constexpr const char* RESULT_BG = "#f3f7fb";
inline constexpr const char* STATUS_BG = "#f4f6f8";
inline constexpr const char* HINT_FG = "#98a4ae";

struct ButtonColors {
    const char* background;
    const char* hover;
    const char* pressed;
    const char* text;
};
inline constexpr ButtonColors CLEAR_COLORS = { "#2196f3", "#1976d2", "#1565c0", "#ffffff" };
inline constexpr ButtonColors TAX_ON_COLORS = { "#f57c00", "#e65100", "#c95300", "#ffffff" };
inline constexpr ButtonColors TAX_OFF_COLORS = { "#e9edf1", "#dde3e9", "#cfd6dd", "#7b8794" };
inline constexpr ButtonColors FILL_COLORS = { "#2fa34f", "#268643", "#1f7037", "#ffffff" };

struct ChipColors {
    const char* background;
    const char* text;
    const char* accent;
};
inline constexpr ChipColors ROW_CHIP = { "#e9f2fd", "#1e65b3", "#4a90d9" };
inline constexpr ChipColors RED_CHIP = { "#fdeeee", "#c62828", "#e57373" };

struct TotalInfo {
    const char* key;
    const char* title;
    const char* value_color;
    const char* tag_color;
};
inline constexpr std::array<TotalInfo, 3> TOTALS = { {
    { "total_premium", "总保费", "#1e65b3", "#4a90d9" },
    { "total_commission", "总佣金", "#e03131", "#f59f4a" },
    { "net_premium", "净保费", "#1e7d36", "#5cb86e" },
} };

// Sizes in pixels.
inline constexpr int HEADER_HEIGHT = 45;
inline constexpr int SEPARATOR_HEIGHT = 2;
inline constexpr int LINK_HEIGHT = 29;
inline constexpr int HEADING_HEIGHT = 28;
inline constexpr int BOX_HEIGHT = 34;
inline constexpr int BOX_RADIUS = 10;
inline constexpr int BUTTON_HEIGHT = 40;
inline constexpr int CHIP_WIDTH = 90;
inline constexpr int CHIP_HEIGHT = 36;
inline constexpr int NOTE_WIDTH = 310;
inline constexpr int NOTE_HEIGHT = 137;
inline constexpr int TOTALS_HEIGHT = 145;
inline constexpr int TAG_HEIGHT = 32;
inline constexpr int STATUS_HEIGHT = 29;
inline constexpr int RATE_COLUMN_MIN = 145;
inline constexpr int REBATE_COLUMN_MIN = 177;
inline constexpr int SPINNER_WIDTH = 220;
inline constexpr int SPINNER_HEIGHT = 150;

// A transparent cell holding one widget, centred unless it fills the cell.
QWidget* holder_cell(QWidget* content, const QMargins& margins, bool fill = false);

// "Microsoft YaHei" (Noto CJK where it is absent) in points.
QFont font_of(int point_size, bool bold = false);

// A first show: centred on the owner's frame, else on the screen's available
// area; either way kept on the available area.
void centre_on_owner(QWidget& window, const QWidget* owner);
// A window's frame as the window system has it.
QRect window_frame(const QWidget& window);
// The window system has put its frame around the window.
bool frame_known(const QWidget& window);
// Moves the window so that its frame lies on the available area of its
// screen (the top-left corner wins when the window is the larger).
void keep_on_screen(QWidget& window);

// A label that never widens its window: it takes the room its layout gives,
// and a text wider than that is shown in a smaller font, down to
// `min_points`, then shortened with "…" (the whole text in its tooltip).
class FitLabel : public QLabel {
    Q_OBJECT
public:
    explicit FitLabel(const QFont& font, int min_points, QWidget* parent = nullptr);

    void set_full_text(const QString& text);
    const QString& full_text() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();

    QFont m_font;
    int m_min_points;
    QString m_full;
};

// The row-label chip: a flat button painted in its row's colours with an accent bar.
class ChipButton : public QPushButton {
    Q_OBJECT
public:
    ChipButton(const QString& text, const ChipColors& colors, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ChipColors m_colors;
};

// The small always-on-top window that turns while a batch of quote images is read.
class OcrSpinner : public QWidget {
    Q_OBJECT
public:
    explicit OcrSpinner(QWidget* parent = nullptr);

    void start();
    // Freezes the seconds, says how long it took and closes 1400 ms later.
    void finish();
    bool finished() const { return m_finished; }
    int angle() const { return m_angle; }
    double seconds() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer m_turn;
    QElapsedTimer m_clock;
    int m_angle = 0;
    bool m_finished = false;
    double m_frozen = 0;
};

} // namespace calc
