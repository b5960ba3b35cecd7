#pragma once
// The sub-accounts of the current ledger: names, passwords, the seven rights
// and the readable sheets, written straight into the ledger's users table.

#include "mainwin/settings.h"
#include "storage/auth.h"
#include "storage/registry.h"

#include <QListWidget>

#include <array>
#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace mainwin {

class SelectableLabel;

// A list whose checkable items toggle once on a left click anywhere on them;
// the click is not handed on, so the box under it does not toggle them back.
class CheckListWidget : public QListWidget {
    Q_OBJECT
public:
    using QListWidget::QListWidget;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QListWidgetItem* _checkable_at(const QMouseEvent* event) const;

    // A press toggled the item under the pointer and its release has not come yet.
    bool m_pressed = false;
};

class SubUserDialog : public RememberSizeDialog {
    Q_OBJECT
public:
    explicit SubUserDialog(QWidget* parent);

    QString size_key() const override { return QStringLiteral("SubUserDialog.v4"); }

signals:
    // The window was hidden: the sub-account summary may have changed.
    void hidden();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Inputs {
        QString name;
        std::optional<QString> pwd; // none: keep the old password
    };

    std::optional<qint64> _selected_id() const;
    void _reload_users(const QString& select_name = QString());
    void _fill_sub(const std::optional<storage::UserRow>& user);
    void _on_selected();
    void _sync_form_state();
    void _refresh_status();
    void _refresh_sheet_hint();
    void _set_all_sheets(bool checked);
    void _on_sub_add();
    std::optional<Inputs> _check_pwd_inputs(const QString& title);
    QString _perms_text() const;
    QString _sheets_text() const;
    void _on_sub_save();
    void _create_sub(const QString& name, const QString& pwd);
    void _on_sub_del();

    QComboBox* m_users = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_del = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_pwd = nullptr;
    QLineEdit* m_again = nullptr;
    std::array<QCheckBox*, storage::PERM_LABELS.size()> m_perms {};
    CheckListWidget* m_sheets = nullptr;
    SelectableLabel* m_sheet_hint = nullptr;
    SelectableLabel* m_status = nullptr;
    QPushButton* m_save = nullptr;
};

} // namespace mainwin
