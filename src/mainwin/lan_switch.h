#pragma once
// The LAN service switch of a master.

namespace mainwin {

// Starts the LAN service at start-up when its switch is on.
void auto_start_lan();

} // namespace mainwin
