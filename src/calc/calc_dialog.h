#pragma once
// The premium and rebate calculator window (CalcDialog) with its look: the
// row-label chips, the colours and sizes, and the recognition spinner.

#include "calc/calc_state.h"
#include "calc/recognition_link.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class QFrame;
class QLineEdit;
class QPlainTextEdit;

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

inline constexpr int SAVE_DEBOUNCE_MS = 400;
inline constexpr int FILL_FLASH_MS = 1500;

// "Microsoft YaHei" (Noto CJK where it is absent) in points.
QFont font_of(int point_size, bool bold = false);

// A first show: centred on the owner's frame, else on the screen's available
// area; either way kept on the available area.
void centre_on_owner(QWidget& window, const QWidget* owner);
// Moves the window so that its frame lies on the available area of its
// screen (the top-left corner wins when the window is the larger).
void keep_on_screen(QWidget& window);

struct MetaLabel {
    const char* key;
    const char* label;
};
// Identity lines at the head of the note: label, "：", value.
inline constexpr std::array<MetaLabel, 3> META_LABELS = { {
    { "company", "保险公司" },
    { "owner", "车主" },
    { "plate", "车牌号" },
} };

struct Identity {
    QString company;
    QString owner;
    QString plate;
    friend bool operator==(const Identity&, const Identity&) = default;
};

// What the fill-in hands the host.
struct FillPayload {
    double total_premium = 0; // sum of the six insurance amounts
    double total_commission = 0; // sum of the six rebates plus the red packet
    double net_premium = 0; // total premium minus total commission
    QString company;
    QString owner;
    QString plate;
};

struct Totals {
    double premium = 0;
    double commission = 0;
    double net = 0;
};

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

class CalcDialog : public QDialog {
    Q_OBJECT
public:
    // owner only centres the first show; the window is a top-level of its own.
    // Loads `mode` at once and saves nothing.
    explicit CalcDialog(QWidget* owner = nullptr, const QString& mode = QString::fromLatin1(CUSTOMER),
                        LoadState load_state = {}, SaveState save_state = {});
    ~CalcDialog() override;

    // What hosts call.
    QString mode() const { return m_mode; }
    // Saves the shown side first when `save` (and something changed), then
    // shows `side` through the borrow rule. Without `save` the host has bound
    // another target: the last recognition is forgotten with the old one.
    void set_mode(const QString& side, bool save = true);
    // Loads the current side again without saving.
    void reload();
    void set_target(const QString& text);
    QString target() const { return m_target; }
    // Saves now when the window holds changes; before the host retargets.
    void flush();
    // The host runs the saves of one save (the shown side, then the other)
    // itself, so that it can store them as one.
    using SaveGroup = std::function<void(const std::function<void()>& saves)>;
    void set_save_group(SaveGroup group) { m_save_group = std::move(group); }
    void unflash();
    // The host cannot take a fill-in now (a read-only account, a document
    // that only shows): the status line says why from the start, and 填 入
    // shows the reason instead of filling. Empty: fill-ins go through.
    void set_fill_block(const QString& reason);
    const QString& fill_block() const { return m_fill_block; }
    // The host refused a fill-in or failed to write it: the flash ends and
    // the status line says why.
    void refuse_fill(const QString& reason);
    // What the next fill-in would carry as company, owner and plate.
    Identity identity() const;
    QString mode_text() const;

    // What the window's own controls do.
    QString tax_mode() const { return m_tax; }
    void set_tax_mode(const QString& mode);
    void clear_row(const QString& key);
    void clear_all();
    void fill_in();
    // The state the window shows, as it is saved.
    CalcState state() const;
    Totals totals() const { return m_totals; }
    // Some figure of the window is beyond what a number can hold (an amount
    // of 1e308 and a rate): nothing is filled in until it is corrected.
    bool out_of_range() const { return m_out_of_range; }
    // The number boxes whose text cannot be read, with the reason, in the
    // window's order: they keep that text, and nothing is filled in while any
    // holds one.
    QStringList refusals() const;
    bool is_flashing() const { return m_flash.isActive(); }

    // What recognition calls.
    // Writes a reading into the rows and the note (clearing everything first)
    // and saves; false, with nothing touched, when it holds no amount.
    bool apply_fill(const QuoteFill& fill);
    const std::optional<OcrResult>& last_result() const { return m_last_result; }
    // Counts the targets the dialog was bound to: a reading made for one is
    // never filled into another.
    int target_generation() const { return m_generation; }
    // `warning`: in the warning colour, until the status line is restored.
    void set_status_text(const QString& text, bool warning = false);
    // The tax mode and its formula.
    void restore_status();
    void start_spinner();
    void finish_spinner();
    void close_spinner();
    OcrSpinner* spinner() const { return m_spinner; }
    Recognition& recognition() { return *m_recognition; }

signals:
    void filled(const QString& side, const calc::FillPayload& payload);
    // Sent by the recognition worker; delivered on the GUI thread.
    void ocr_done(const calc::OcrResults& results, const QStringList& errors);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        const RowInfo* info = nullptr;
        ChipButton* chip = nullptr;
        QLineEdit* amount = nullptr;
        QLineEdit* rate = nullptr;
        QLineEdit* comm = nullptr;
        std::array<QWidget*, 4> cells {};
        bool manual = false;
    };

    void build();
    QLineEdit* make_box(const QString& name, int zeros);
    void install_filters();
    bool is_input(const QObject* object) const;
    bool is_number_box(const QObject* object) const;
    // Ctrl+V in a number box of text that is no number: read as a quote.
    bool paste_into_box(QObject* box, QKeyEvent* event);
    bool input_has_focus() const;
    bool drag_event(QEvent* event, bool on_window);

    void load_side();
    void on_amount_or_rate_typed(Row& row);
    void on_comm_typed(Row& row);
    void on_typed();
    void tidy(QLineEdit* box);
    // Marks the box refused, with the reason, while its text cannot be read;
    // `known_only` leaves a box that is not marked yet alone (typing on).
    void check_box(QLineEdit* box, bool known_only = false);
    void check_boxes(bool known_only);
    std::vector<QLineEdit*> number_boxes() const;
    QString box_name(const QLineEdit* box) const;
    void apply_box_look(QLineEdit* box);
    double base_of(const Row& row, double amount) const;
    void comm_from_rate(Row& row);
    void rate_from_comm(Row& row);
    void set_manual(Row& row, bool manual);
    void empty_row(Row& row);
    void recompute_totals();
    void update_extra_rows();
    void update_tax_look();
    void apply_side_look();
    void update_caption();
    void update_title();

    void save_now();
    void save_if_changed();
    // Whether the filled amounts differ from the quote's own total.
    bool check_total(const QString& total) const;

    QPointer<QWidget> m_owner;
    QString m_mode;
    bool m_loaded = false;
    QString m_target;
    QString m_tax;
    std::array<Row, ALL_ROWS.size()> m_rows;
    ChipButton* m_red_chip = nullptr;
    QLineEdit* m_red = nullptr;
    QPlainTextEdit* m_note = nullptr;
    bool m_muted = false;
    Totals m_totals;
    std::array<bool, EXTRA_ROWS.size()> m_extra_shown {};
    bool m_placed = false;
    QTimer m_debounce;
    QTimer m_flash;
    CalcState m_clean; // what the host holds for the shown side, as shown
    std::optional<OcrResult> m_last_result;
    int m_generation = 0;
    QString m_fill_block;
    bool m_out_of_range = false;
    QHash<const QLineEdit*, QString> m_refused; // box -> reason
    std::unique_ptr<Recognition> m_recognition;
    QPointer<OcrSpinner> m_spinner;

    LoadState m_load;
    SaveState m_save;
    SaveGroup m_save_group;

    QFrame* m_header = nullptr;
    QLabel* m_caption = nullptr;
    QPushButton* m_link = nullptr;
    QFrame* m_separator = nullptr;
    QPushButton* m_tax_buttons[2] = {};
    FitLabel* m_status = nullptr;
    std::array<FitLabel*, TOTALS.size()> m_total_labels {};
};

} // namespace calc
