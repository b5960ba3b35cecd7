// A master on a computer of its own: a program folder with a ledger of two
// sheets ("甲" with 张三 and 李四, "乙" with 王五), a file in 张三's folder, the
// sub-account 小王 with the given rights and readable sheets, and the LAN
// service on 127.0.0.1 at a port the system picks. Prints "port <n> <sheet 甲>
// <sheet 乙>" once it serves, and stops when its standard input closes.
// A folder that holds a ledger already keeps it as it is, sheets and records
// (the sheet numbers printed are then 0), and gets only the sub-account.
// The calculator's hooks are in place, as in the program.
//
// helper_master <program folder> <password> <rights> [readable sheets: "甲", "乙" or ""]

#include "lan/server.h"
#include "mainwin/calc_link.h"
#include "storage/attach_dirs.h"
#include "storage/auth.h"
#include "storage/columns.h"
#include "storage/files.h"
#include "storage/info_file.h"
#include "storage/ledger_file.h"
#include "storage/paths.h"
#include "storage/records.h"
#include "storage/registry.h"
#include "storage/schema.h"
#include "storage/sheets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    storage::override_app_dir(args[1]);
    storage::set_ledger(QString::fromUtf8(storage::LEDGER_DEFAULT));
    const bool given = QFile::exists(storage::db_file());
    storage::init_db();
    storage::set_account(QStringLiteral("老板"));
    mainwin::install_calc_hooks();
    if (given) {
        storage::add_user(QStringLiteral("小王"), storage::hash_password(args[2]), QString::fromLatin1(storage::ROLE_SUB),
                          args[3], QString());
        if (!lan::start(QStringLiteral("127.0.0.1"), 0).first)
            return 4;
        std::cout << "port " << lan::bind_addr().section(u':', 1).toStdString() << " 0 0" << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        lan::stop();
        return 0;
    }

    const qint64 s1 = storage::fetch_sheets().front().id;
    storage::rename_sheet(s1, QStringLiteral("甲"));
    const qint64 s2 = storage::create_sheet(QStringLiteral("乙"));
    std::vector<storage::Value> values(storage::FIELD_COUNT);
    const auto customer = [&](const char* name) {
        values[size_t(storage::column_index(std::string_view("customer")))] = name;
        return values;
    };
    const qint64 r1 = storage::insert_row(customer("张三"), s1);
    storage::insert_row(customer("李四"), s1);
    storage::insert_row(customer("王五"), s2);
    storage::sync_all_info();
    QFile file(storage::root() + u'/' + storage::fetch_attach_dirs().at(r1) + QStringLiteral("/合同.pdf"));
    if (!file.open(QIODevice::WriteOnly) || file.write("contract") != 8)
        return 3;
    file.close();

    const QString sheets = args.size() > 4 ? (args[4] == QStringLiteral("甲") ? QString::number(s1)
                                                  : args[4] == QStringLiteral("乙") ? QString::number(s2)
                                                                                    : QString())
                                           : QString();
    storage::add_user(QStringLiteral("小王"), storage::hash_password(args[2]), QString::fromLatin1(storage::ROLE_SUB),
                      args[3], sheets);
    const auto [ok, text] = lan::start(QStringLiteral("127.0.0.1"), 0);
    if (!ok) {
        std::cerr << text.toStdString() << std::endl;
        return 4;
    }
    std::cout << "port " << lan::bind_addr().section(u':', 1).toStdString() << ' ' << s1 << ' ' << s2 << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    lan::stop();
    return 0;
}
