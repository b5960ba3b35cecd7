#pragma once
// Builders of the main window's companion windows. Each is called at most once
// per main window (it keeps the window and shows it again); a builder returns
// the new window with the main window as parent, or nullptr while that window
// does not exist yet.

class QWidget;

namespace mainwin {

class MainWindow;

QWidget* make_search_dialog(MainWindow& window);
QWidget* make_profit_dialog(MainWindow& window);
QWidget* make_settings_dialog(MainWindow& window);

} // namespace mainwin
