#include "mainwin/calc_link.h"

#include "storage/info_file.h"

namespace mainwin {

// The calculator has no states to render, restore or forget yet.
void install_calc_hooks()
{
    storage::set_calc_hooks({}, {}, {});
}

} // namespace mainwin
