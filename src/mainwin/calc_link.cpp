#include "mainwin/calc_link.h"

#include "storage/info_file.h"

#include <utility>

namespace mainwin {

// The calculator has no states to render, restore or forget yet.
void install_calc_hooks()
{
    storage::set_calc_hooks({}, {}, {});
}

CalcLink::CalcLink(WindowContext context, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
{
}

// Until the calculator arrives there is nothing to open, move, forget or close.
void CalcLink::open_at(int, int, int) { }
void CalcLink::shift_states(qint64, const LineMoves&, std::optional<int>) { }
void CalcLink::forget_states(const std::vector<qint64>&) { }
void CalcLink::seed_states(const std::vector<CalcSeed>&) { }
void CalcLink::close() { }

} // namespace mainwin
