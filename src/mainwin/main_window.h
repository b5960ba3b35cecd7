#pragma once
// The one main window of a login: toolbar, sheet tabs, records table, pager.

#include "mainwin/settings.h"
#include "storage/auth.h"
#include "storage/store.h"

#include <QMainWindow>

#include <memory>

namespace mainwin {

class MainWindow : public RememberSizeMixin<QMainWindow> {
    Q_OBJECT
public:
    MainWindow(std::shared_ptr<storage::DataStore> store, const storage::Session& session, QWidget* parent = nullptr);

    QString size_key() const override { return QStringLiteral("MainWindow"); }

    // Shown normally, raised and activated (the tray and the wake channel use it).
    void _show_from_tray();
};

} // namespace mainwin
