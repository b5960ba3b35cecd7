#pragma once
// The link between the main window and the calculator.

#include <QtGlobal>

#include <map>
#include <optional>
#include <vector>

namespace mainwin {

class MainWindow;

// Hands the three calculator hooks to the ledger storage (a master's start-up).
void install_calc_hooks();

// A double-click on a settlement cell (the row may be the blank last row):
// binds the window's one calculator to the clicked line and shows it.
void open_calc_at(MainWindow& window, int row, int view_column, int line);
// Order lines of a record moved (line -> new line); the dropped line's states go.
void shift_calc_states(qint64 record_id, const std::map<int, int>& moves, std::optional<int> dropped);
// Records deleted: their stored states go, and a calculator bound to one is unbound and closed.
void forget_calc_states(const std::vector<qint64>& record_ids);
// Unbinds the calculator from every line and closes it, saving what it shows first.
void close_calculator();

} // namespace mainwin
