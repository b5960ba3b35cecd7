#include "mainwin/calc_link.h"

#include "storage/info_file.h"

namespace mainwin {

// The calculator has no states to render, restore or forget yet.
void install_calc_hooks()
{
    storage::set_calc_hooks({}, {}, {});
}

// Until the calculator arrives there is nothing to open, move, forget or close.
void open_calc_at(MainWindow&, int, int, int) { }
void shift_calc_states(qint64, const std::map<int, int>&, std::optional<int>) { }
void forget_calc_states(const std::vector<qint64>&) { }
void close_calculator() { }

} // namespace mainwin
