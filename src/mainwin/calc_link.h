#pragma once
// The link between the main window and the calculator: one per main window,
// bound to order lines of records, with the states kept per record, line and
// side in a store of their own beside the settings file.

#include "calc/calc_state.h"
#include "mainwin/window_context.h"
#include "storage/calc_hooks.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace calc {
class CalcDialog;
struct FillPayload;
}

namespace mainwin {

// Order-line numbers of one record before and after a change (line -> new line).
using LineMoves = std::map<int, int>;

// The calculator's states, one key of calc_key a state: a save writes its own
// state and no other.
inline constexpr const char* CALC_STATES_FILE = "计算器状态.db";

// The group of one record's states, and the key of one state. The
// group names the ledger unless it is "Tovalen.db", so accounts never share states.
QString calc_group(qint64 record_id);
QString calc_key(qint64 record_id, int line, const QString& side);

// The snapshot hooks. Each reads or writes the states' store through a
// connection of its own (the render hook also runs on the LAN service's threads).
QStringList calc_info_render(qint64 record_id, int line);
// The renders of a pass over many records (the start-up refresh): the
// ledger's states read from the file once, when the pass begins.
storage::PassRender calc_pass_render();
// Every restored record's states in and the cleared records' out, in one
// write of the store; should that fail, the cleared ones go all the same.
int calc_info_restore(const std::vector<std::pair<qint64, std::map<int, QStringList>>>& states,
                      const std::vector<qint64>& cleared = {});
void calc_info_forget(const std::vector<qint64>& record_ids);
// The states an older version kept in the settings file go to the states'
// store: copied in one transaction, and only then taken out of the file.
void move_calc_states();
// Hands the hooks to the ledger storage (a master's start-up).
void install_calc_hooks();

// Finds and loads the OCR module (before the application object exists);
// a module the loader refuses is written to the run-error log with the reason.
void load_recognition();

// States for one order line of a record, as a quote document gives them.
struct CalcSeed {
    qint64 record_id = 0;
    int line = 0;
    calc::SideStates states; // "customer" and/or "company"; non-objects are skipped
};

struct CalcPair {
    qint64 record_id = 0;
    int line = 0;
    friend bool operator==(const CalcPair&, const CalcPair&) = default;
};

class CalcLink : public QObject {
    Q_OBJECT
public:
    explicit CalcLink(WindowContext context, QObject* parent = nullptr);
    ~CalcLink() override;

    // A double-click on a settlement cell (the row may be the blank last row):
    // binds the calculator to the clicked line and shows it.
    void open_at(int row, int view_column, int line);
    // Binds the calculator to these rows' records, on the given lines, and shows it.
    void open_calc(const QString& side, const std::vector<int>& rows, std::vector<int> lines);
    // Order lines of a record moved; the dropped line's states go.
    void shift_states(qint64 record_id, const LineMoves& moves, std::optional<int> dropped);
    // Records deleted: their stored states go, and a calculator bound to one is unbound and closed.
    void forget_states(const std::vector<qint64>& record_ids);
    // Stores the given states of new records' lines; a calculator bound to one
    // of them shows them without saving its screen first.
    void seed_states(const std::vector<CalcSeed>& seeds);
    // A master rewrites these records' snapshots (the bound ones when none are given).
    void sync_info(std::optional<std::vector<qint64>> record_ids = std::nullopt);
    // The ledger was rebuilt: unbinds from every line and closes, storing nothing.
    void unbind();
    // Closes the calculator, saving what it shows first; the binding stays.
    void close();
    // A sub-account whose master is gone can change nothing: the calculator
    // says so from the start and fills nothing in.
    void set_read_only(bool read_only);
    static QString read_only_text();

    std::vector<CalcPair> pairs() const { return m_pairs; }
    calc::CalcDialog* dialog() const { return m_calc.get(); }

signals:
    // The blank last row became a record to bind to.
    void record_added();

private:
    int _ensure_calc_row(int row);
    calc::CalcState _calc_load(const QString& side) const;
    void _calc_save(const QString& side, const calc::CalcState& state);
    void _fill_from_calc(const QString& side, const calc::FillPayload& payload);
    void _unbind_and_close();
    bool _bound_to(qint64 record_id) const;

    WindowContext m_context;
    std::unique_ptr<calc::CalcDialog> m_calc;
    // Bound (record id, line) pairs, in ascending row order.
    std::vector<CalcPair> m_pairs;
    bool m_read_only = false;
};

} // namespace mainwin
