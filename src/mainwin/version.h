#pragma once
// The program's version, shown in the main window's title, the tray tooltip,
// the settings window and the login window.

namespace mainwin {

inline constexpr const char* APP_VERSION = "1.20.7";

} // namespace mainwin
