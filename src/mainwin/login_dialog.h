#pragma once
// The login window: local accounts, account creation and sub-account login.

#include "mainwin/settings.h"
#include "storage/auth.h"
#include "storage/registry.h"
#include "storage/store_error.h"

#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace mainwin {

struct LocalLogin;

// Login memory in the settings file; written at each login and flushed at once.
inline constexpr const char* KEY_LAST_MODE = "账号/上次登录方式";
inline constexpr const char* KEY_LAST_USER = "账号/上次用户名";
inline constexpr const char* KEY_LAST_SUB = "账号/上次子账号名";
inline constexpr const char* KEY_LAST_SERVER = "账号/上次服务器";
inline constexpr const char* KEY_REMEMBER_PWD = "账号/记住密码";
inline constexpr const char* KEY_AUTO_LOGIN = "账号/自动登录";
inline constexpr const char* KEY_SUB_PWD = "账号/子账号密码";
inline constexpr const char* KEY_OLD_MASTER_PWD = "账号/主账号密码";
inline constexpr const char* MODE_MASTER = "主账号";
inline constexpr const char* MODE_SUB = "子账号";

// The key of a local account's remembered password ("admin" for an empty name).
QString master_pwd_key(const QString& name);

// The look of the login window, shared with the sub-accounts window. Widgets
// pick their part with the dynamic property "look": "title", "hint", "tip",
// "rule" or "primary".
const QString& login_style_sheet();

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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build_ui();
    void fit_height();
    bool sub_mode() const;
    void _sync_mode();
    void _sync_buttons();
    void refill_names(bool local);
    void set_password(const QString& pwd);
    void on_name_changed(const QString& name);
    QString remembered_master_pwd(const QString& name);
    void _on_create();
    void _on_back();
    void _on_login();
    void _confirm_create();
    void _create_account(const QString& name, const QString& pwd);
    bool _login_master(const QString& name, const QString& pwd, bool quiet);
    // Says that the ledger was damaged and moved aside, then opens the
    // restore window on the new one.
    void offer_rebuild(const LocalLogin& got);
    bool _login_sub(const QString& name, const QString& pwd, bool quiet);
    void _finish(const storage::Session& session, std::shared_ptr<storage::DataStore> store, const QString& pwd,
                 const QString& address = QString());
    void warn(bool quiet, const QString& title, const QString& text);
    void warn(bool quiet, const char* title, const QString& text);

    std::optional<storage::Session> m_session;
    std::shared_ptr<storage::DataStore> m_store;

    std::vector<storage::AccountListRow> m_accounts;
    bool m_creating = false;
    bool m_first_run = false;
    bool m_done = false;
    bool m_filling = false;
    QString m_last_local;
    QString m_last_sub;
    QString m_filled_pwd; // what the window itself put into the password field

    QRadioButton* m_local_radio = nullptr;
    QRadioButton* m_sub_radio = nullptr;
    QFormLayout* m_form = nullptr;
    QComboBox* m_name = nullptr;
    QLineEdit* m_pwd = nullptr;
    QPushButton* m_show = nullptr;
    QLineEdit* m_confirm = nullptr;
    QLineEdit* m_address = nullptr;
    QCheckBox* m_remember = nullptr;
    SelectableLabel* m_tip = nullptr;
    QPushButton* m_login_btn = nullptr;
    QPushButton* m_create_btn = nullptr;
    QPushButton* m_ok_btn = nullptr;
    QPushButton* m_back_btn = nullptr;
    QPushButton* m_quit_btn = nullptr;
};

} // namespace mainwin
