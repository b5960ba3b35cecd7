#include "mainwin/lan_switch.h"

namespace mainwin {

// The service cannot be started from here yet.
void auto_start_lan() { }

} // namespace mainwin
