#include "mainwin/companions.h"

namespace mainwin {

// Search, profit and settings windows are not built yet: nothing opens.
QWidget* make_search_dialog(const WindowContext&)
{
    return nullptr;
}

QWidget* make_profit_dialog(const WindowContext&)
{
    return nullptr;
}

QWidget* make_settings_dialog(const WindowContext&)
{
    return nullptr;
}

} // namespace mainwin
