#include "lan/server.h"

namespace lan {

// The service itself is not built yet: nothing ever runs, so there is nothing to stop.
void stop() { }

bool running()
{
    return false;
}

} // namespace lan
