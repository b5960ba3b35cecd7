#pragma once
// The link between the main window and the calculator: one per main window,
// bound to order lines of records, with the states kept per record, line and
// side in the settings file.

#include "calc/calc_state.h"
#include "mainwin/window_context.h"

#include <QObject>

#include <map>
#include <optional>
#include <vector>

namespace mainwin {

// Order-line numbers of one record before and after a change (line -> new line).
using LineMoves = std::map<int, int>;

// Hands the three calculator hooks to the ledger storage (a master's start-up).
void install_calc_hooks();

// States for one order line of a record, as a quote document gives them.
struct CalcSeed {
    qint64 record_id = 0;
    int line = 0;
    calc::SideStates states; // "customer" and/or "company"; non-objects are skipped
};

class CalcLink : public QObject {
    Q_OBJECT
public:
    // The calculator, once built, has the context's parent as its owner.
    explicit CalcLink(WindowContext context, QObject* parent = nullptr);

    // A double-click on a settlement cell (the row may be the blank last row):
    // binds the calculator to the clicked line and shows it.
    void open_at(int row, int view_column, int line);
    // Order lines of a record moved; the dropped line's states go.
    void shift_states(qint64 record_id, const LineMoves& moves, std::optional<int> dropped);
    // Records deleted: their stored states go, and a calculator bound to one is unbound and closed.
    void forget_states(const std::vector<qint64>& record_ids);
    // Stores the given states of new records' lines; a calculator bound to one
    // of them shows them without saving its screen first.
    void seed_states(const std::vector<CalcSeed>& seeds);
    // Unbinds the calculator from every line and closes it, saving what it shows first.
    void close();

private:
    WindowContext m_context;
};

} // namespace mainwin
