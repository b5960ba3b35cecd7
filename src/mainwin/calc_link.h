#pragma once
// The link between the main window and the calculator.

namespace mainwin {

// Hands the three calculator hooks to the ledger storage (a master's start-up).
void install_calc_hooks();

} // namespace mainwin
