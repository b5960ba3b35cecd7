// A master on another computer: its own program folder and ledger, a
// sub-account, and the LAN service on 127.0.0.1 at a port the system picks.
// Prints the port, serves until its standard input closes.
//
// helper_master <program folder> <sub-account name> <password>

#include "lan/server.h"
#include "storage/auth.h"
#include "storage/database.h"
#include "storage/files.h"
#include "storage/paths.h"
#include "storage/registry.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 2;
    storage::override_app_dir(QString::fromLocal8Bit(argv[1]));
    storage::set_ledger(QString::fromUtf8(storage::LEDGER_DEFAULT));
    storage::init_db();
    storage::set_account(QStringLiteral("老板"));
    const QString pwd = QString::fromLocal8Bit(argv[3]);
    storage::add_user(QStringLiteral("老板"), storage::hash_password(pwd), QString::fromLatin1(storage::ROLE_MASTER));
    storage::add_user(QString::fromLocal8Bit(argv[2]), storage::hash_password(pwd), QString::fromLatin1(storage::ROLE_SUB));
    const auto [ok, text] = lan::start(QStringLiteral("127.0.0.1"), 0);
    if (!ok) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        return 1;
    }
    std::printf("%s\n", qPrintable(lan::bind_addr().section(u':', 1)));
    std::fflush(stdout);
    while (std::cin.get() != EOF) {
    }
    lan::stop();
    return 0;
}
