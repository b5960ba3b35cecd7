#pragma once
// The master's LAN service.

namespace lan {

// Stops the service and waits for its thread; nothing when it is not running.
void stop();
bool running();

} // namespace lan
