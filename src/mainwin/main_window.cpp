#include "mainwin/main_window.h"

namespace mainwin {

// Stands in until the real main window arrives.
MainWindow::MainWindow(std::shared_ptr<storage::DataStore>, const storage::Session&, QWidget* parent)
    : RememberSizeMixin<QMainWindow>(parent)
{
    setWindowTitle(QStringLiteral("Tovalen系统"));
    resize(1400, 640);
}

void MainWindow::_show_from_tray()
{
    showNormal();
    raise();
    activateWindow();
}

} // namespace mainwin
