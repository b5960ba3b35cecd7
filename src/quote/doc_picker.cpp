/*
 * Lists the documents under their display names and gives back the folder name of the chosen one.
 * The constructor fills the list and selects the document already open; the open button or a
 * double click accepts the dialog, and picked then reads the selection.
 */
#include "quote/doc_picker.h"

#include "quote/quote_look.h"
#include "quote/quote_names.h"
#include "quote/quote_paths.h"
#include "quote/shortcuts.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace quote {

DocPickerDialog::DocPickerDialog(QWidget* parent, const QString& current_doc_dir)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("打开其它单据"));
    resize(460, 520);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 10);
    layout->setSpacing(8);
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("docPickerList"));
    const QString current = norm_folder(current_doc_dir);
    for (const QString& name : list_doc_names()) {
        auto* item = new QListWidgetItem(link_display_name(name), m_list);
        item->setToolTip(name);
        // The folder name travels with the entry, since the text shown is a display name and
        // picked has to return the real one.
        item->setData(Qt::UserRole, name);
        // Both paths go through norm_folder before they are compared; without a match this loop
        // selects nothing.
        if (norm_folder(doc_dir_of_folder(name)) == current)
            m_list->setCurrentItem(item);
    }
    connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    layout->addWidget(m_list, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    buttons->addWidget(make_button(QStringLiteral("打开"), true, [this] { accept(); }));
    buttons->addWidget(make_button(QStringLiteral("取消"), false, [this] { reject(); }));
    layout->addLayout(buttons);
}

QString DocPickerDialog::picked() const
{
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->data(Qt::UserRole).toString();
}

} // namespace quote
