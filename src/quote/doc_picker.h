#pragma once
// The list of documents to open another one from.

#include <QDialog>

class QListWidget;

namespace quote {

class DocPickerDialog : public QDialog {
    Q_OBJECT
public:
    DocPickerDialog(QWidget* parent, const QString& current_doc_dir);
    // The folder name of the selected entry; empty when none is selected.
    QString picked() const;

private:
    QListWidget* m_list = nullptr;
};

} // namespace quote
