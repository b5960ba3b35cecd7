#pragma once
// Builders of the main window's companion windows. Each is called at most once
// per main window (it keeps the window and shows it again); a builder returns
// the new window with the context's parent as parent, or nullptr while that
// window does not exist yet.

#include "mainwin/window_context.h"

class QWidget;

namespace mainwin {

QWidget* make_search_dialog(const WindowContext& context);
QWidget* make_profit_dialog(const WindowContext& context);
QWidget* make_settings_dialog(const WindowContext& context);

} // namespace mainwin
