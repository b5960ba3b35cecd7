#include "mainwin/companions.h"

namespace mainwin {

// Search, profit and settings windows are not built yet: nothing opens.
QWidget* make_search_dialog(MainWindow&)
{
    return nullptr;
}

QWidget* make_profit_dialog(MainWindow&)
{
    return nullptr;
}

QWidget* make_settings_dialog(MainWindow&)
{
    return nullptr;
}

} // namespace mainwin
