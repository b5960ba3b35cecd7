#include "mainwin/login_dialog.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace mainwin {

// Stands in until the real login window arrives: accepting leaves no store.
LoginDialog::LoginDialog(QWidget* parent)
    : RememberSizeDialog(parent)
{
    setWindowTitle(QStringLiteral("登录"));
    auto* layout = new QVBoxLayout(this);
    auto* button = new QPushButton(QStringLiteral("登录"), this);
    layout->addWidget(button);
    connect(button, &QPushButton::clicked, this, &QDialog::accept);
}

bool LoginDialog::auto_login()
{
    return false;
}

} // namespace mainwin
