#pragma once
// The login window: local accounts, account creation and sub-account login.

#include "mainwin/settings.h"
#include "storage/auth.h"
#include "storage/store.h"

#include <memory>
#include <optional>

namespace mainwin {

class LoginDialog : public RememberSizeDialog {
    Q_OBJECT
public:
    explicit LoginDialog(QWidget* parent = nullptr);

    QString size_key() const override { return QStringLiteral("LoginDialog.v2"); }

    // Tries the automatic login without showing the window.
    bool auto_login();

    // The results, empty until a login succeeded.
    const std::optional<storage::Session>& session() const { return m_session; }
    std::shared_ptr<storage::DataStore> store() const { return m_store; }

private:
    std::optional<storage::Session> m_session;
    std::shared_ptr<storage::DataStore> m_store;
};

} // namespace mainwin
