#pragma once
// The master's settings window: which account, ledger and folder are in use,
// the password reset, the sub-accounts and restore windows, the automatic
// login and the LAN service switch with its address and port. "退出程序" and a
// rebuilt ledger reach the main window through the context.

#include "mainwin/settings.h"
#include "mainwin/window_context.h"
#include "storage/auth.h"

#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace mainwin {

class RestoreDialog;
class SelectableLabel;
class SubUserDialog;

inline constexpr const char* ADDRESS_ANY_TEXT = "自动（所有网卡）";

// The password reset of the logged-in local account: registry and the
// ledger's master row together.
class MasterPwdDialog : public RememberSizeDialog {
    Q_OBJECT
public:
    MasterPwdDialog(const storage::Session& session, QWidget* parent);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _clear();
    void _on_save();

    storage::Session m_session;
    QLineEdit* m_old = nullptr;
    QLineEdit* m_new = nullptr;
    QLineEdit* m_again = nullptr;
};

class SettingsDialog : public RememberSizeDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(const WindowContext& context);

    QString size_key() const override { return QStringLiteral("SettingsDialog.v5"); }

signals:
    // The restore window rebuilt the ledger; the main window reads it again.
    void restored();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* _build_account_group();
    QWidget* _build_lan_group();
    QString _selected_address() const;
    void _reload_ips(const std::optional<QString>& keep = std::nullopt);
    void _save_lan_prefs();
    void _update_lan_hint();
    void _refresh_lan();
    void _toggle_lan();
    void _refresh_sub_summary();
    void _save_auto_login(bool on);
    void _open_password();
    void _open_sub_users();
    void _open_restore();

    storage::Session m_session;
    SelectableLabel* m_sub_summary = nullptr;
    QCheckBox* m_auto_login = nullptr;
    QComboBox* m_address = nullptr;
    QSpinBox* m_port = nullptr;
    QCheckBox* m_auto_start = nullptr;
    SelectableLabel* m_state = nullptr;
    QPushButton* m_service = nullptr;
    SelectableLabel* m_hint = nullptr;
    MasterPwdDialog* m_pwd_dlg = nullptr;
    SubUserDialog* m_sub_dlg = nullptr;
    RestoreDialog* m_restore_dlg = nullptr;
    // Rebuilding the address list is no change to save.
    bool m_loading = false;
};

} // namespace mainwin
