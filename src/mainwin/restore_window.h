#pragma once
// The rebuild of the current ledger from the snapshot files of the account's
// own attachment folder: what it would make, then, once confirmed, a backup
// and the rebuild itself.

#include "mainwin/settings.h"
#include "storage/info_file.h"

#include <vector>

class QPlainTextEdit;
class QPushButton;

namespace mainwin {

class SelectableLabel;

class RestoreDialog : public RememberSizeDialog {
    Q_OBJECT
public:
    // Scans at once.
    explicit RestoreDialog(QWidget* parent);

    QString size_key() const override { return QStringLiteral("RestoreDialog"); }

signals:
    // The ledger was rebuilt.
    void restored();

private:
    void _scan();
    void _run();
    QString _folder_name() const;

    std::vector<storage::RestorePlanItem> m_plan;
    QStringList m_notes;
    QStringList m_pages;
    SelectableLabel* m_state = nullptr;
    QPlainTextEdit* m_details = nullptr;
    QPushButton* m_rescan = nullptr;
    QPushButton* m_start = nullptr;
};

} // namespace mainwin
