#pragma once
// The calculator of a quote window: conversions between the calculator's
// state and the form a quote row stores, loading and saving each settlement
// side of the target row, keeping the target on its row while rows move or go,
// placing the calculator beside the window, and writing a fill-in into the row
// and the header.

#include "calc/calc_dialog.h"
#include "quote/quote_store.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <functional>
#include <optional>

namespace quote {

class HeaderStrip;
class QuoteModel;
class QuoteView;

struct SideField {
    const char* side;
    const char* field;
};
// The settlement field of a row that each side's fill-in writes.
inline constexpr std::array<SideField, 2> CALC_ROW_FIELD = { {
    { calc::CUSTOMER, COL_KEYS[4] }, // 客户结算
    { calc::COMPANY, COL_KEYS[3] }, // 公司结算
} };
QString calc_row_field(const QString& side);

struct MetaNote {
    ordered_json meta; // company, owner, plate: the non-empty ones
    QString note; // the free note
};
// Identity lines at the top of a note, and the rest of it.
MetaNote split_meta_note(const QString& note);

// One side as stored in a row -> the calculator's state.
calc::CalcState tk_calc_to_qt(const StoredCalcState& stored);
// The calculator's state -> the stored form; `old` is the row's current `calc`.
StoredCalcState qt_calc_to_tk(const calc::CalcState& state, const StoredCalcState& old);

// One side of a row in the stored form: the customer side is `calc`, the
// company side the shared part of `calc` with the rates of `calc_company`.
StoredCalcState row_calc_state(const QuoteDocument& doc, int row, const QString& side);
// Stores one side's saved state into the row, the other side's rates untouched.
void store_calc_side(QuoteRow& row, const QString& side, const calc::CalcState& state);

class CalcBridge : public QObject {
    Q_OBJECT
public:
    struct Target {
        int row = 0;
        QString side;
        friend bool operator==(const Target&, const Target&) = default;
    };
    // What the bridge reaches of its window.
    struct Host {
        QuoteDocument* doc = nullptr;
        QuoteModel* model = nullptr;
        QuoteView* view = nullptr;
        HeaderStrip* header = nullptr;
        QWidget* window = nullptr;
        QPointer<QWidget> owner; // hosts the calculator; never its Qt parent
        std::function<void()> mark_dirty;
        std::function<void()> save_now;
        std::function<bool()> writes_allowed;
    };

    explicit CalcBridge(Host host, QObject* parent = nullptr);
    ~CalcBridge() override;

    // Opens the calculator on that row and side, or retargets it.
    void open_calc(int row, const QString& side);
    calc::CalcDialog* dialog() const { return m_dialog; }
    std::optional<Target> target() const { return m_target; }

    // Has the calculator hand what it holds to its row now.
    void flush();
    // From now on the calculator's saves reach no row.
    void drop_target();
    // Closes and destroys the calculator.
    void close_calc();
    // The row was deleted from the table.
    void row_removed(int row);

    // Writes a fill-in; false when it was refused and nothing was written.
    bool apply_fill(const QString& side, const calc::FillPayload& payload);
    // The window's rows moved: the target follows its row.
    void _on_rows_moved(int start, int end, int dest);

private:
    StoredCalcState _row_calc_state(int row, const QString& side) const;
    void _calc_state_changed(const QString& side, const calc::CalcState& state);
    void _on_filled(const QString& side, const calc::FillPayload& payload);
    bool valid_row(int row) const;
    void retitle();
    void place();

    Host m_host;
    QPointer<calc::CalcDialog> m_dialog;
    std::optional<Target> m_target;
};

} // namespace quote
