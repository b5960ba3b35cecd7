#include "mainwin/local_login.h"

#include "storage/database.h"
#include "storage/files.h"

#include <QFileInfo>

namespace mainwin {

namespace {

LocalLogin refused(const char* title, const QString& text)
{
    return { std::nullopt, nullptr, QString::fromUtf8(title), text };
}

LocalLogin logged_in(const QString& name)
{
    return { storage::Session(name, QString::fromLatin1(storage::ROLE_MASTER)), std::make_shared<storage::LocalStore>(),
             QString(), QString() };
}

} // namespace

std::vector<storage::AccountListRow> local_accounts(QString* aside)
{
    if (!QFileInfo(storage::reg_file()).isFile() && storage::ledger_files().isEmpty())
        return {};
    try {
        return storage::init_reg(aside);
    } catch (const std::exception&) {
        return {};
    }
}

LocalLogin login_local(const QString& name, const QString& pwd)
{
    std::optional<storage::AccountRow> account;
    QString first_account;
    try {
        account = storage::reg_get(name);
        const auto accounts = storage::reg_list();
        if (!accounts.empty())
            first_account = accounts.front().name;
    } catch (const std::exception& e) {
        return refused(TITLE_LOGIN_FAIL, QStringLiteral("本机账号登记簿打不开：") + QString::fromUtf8(e.what()));
    }
    if (!account)
        return refused(TITLE_LOGIN_FAIL,
                       QStringLiteral("这台电脑上没有「") + name
                           + QStringLiteral("」这个账号。\n用户名区分大小写；另一个人请点「新建账号」建他自己那本账；\n"
                                            "子账号请选「连主账号」。"));
    if (!storage::verify_password(pwd, account->pwd))
        return refused("密码不对", QStringLiteral("再输一次试试（密码区分大小写）"));
    try {
        storage::set_ledger(account->ledger);
        storage::init_db();
        storage::sync_master_row(account->name, account->pwd);
    } catch (const std::exception& e) {
        return refused(TITLE_LOGIN_FAIL, QStringLiteral("这本账打不开：") + QString::fromUtf8(e.what()));
    }
    storage::migrate_legacy(first_account);
    storage::set_account(account->name);
    return logged_in(account->name);
}

LocalLogin create_local_account(const QString& name, const QString& pwd)
{
    std::vector<storage::AccountListRow> accounts;
    std::optional<QString> clash;
    try {
        accounts = storage::init_reg();
        clash = storage::root_clash(name);
    } catch (const std::exception& e) {
        return refused(TITLE_CREATE_FAIL, QStringLiteral("本机账号登记簿打不开：") + QString::fromUtf8(e.what()));
    }
    for (const auto& account : accounts)
        if (account.name == name)
            return refused("用户名重复",
                           QStringLiteral("这台电脑上已经有叫「") + name + QStringLiteral("」的账号了，换名字或直接登录"));
    if (clash)
        return refused(TITLE_CREATE_FAIL, QStringLiteral("这台电脑上的账号「") + *clash + QStringLiteral("」用的资料夹也叫「")
                                              + storage::dir_name(name) + QStringLiteral("」，换一个名字"));

    const bool first = accounts.empty();
    // The older shared folder belongs to the first registered account.
    const QString owner = first ? name : accounts.front().name;
    try {
        const QString ledger = storage::unique_ledger_for(name, first);
        const QString hash = storage::hash_password(pwd);
        storage::set_ledger(ledger);
        storage::init_db();
        if (!storage::sync_master_row(name, hash))
            return refused(TITLE_CREATE_FAIL,
                           QStringLiteral("那本账里已经有叫「") + name + QStringLiteral("」的子账号了，换一个名字"));
        storage::reg_add(name, hash, ledger);
    } catch (const std::exception& e) {
        return refused(TITLE_CREATE_FAIL, QStringLiteral("建账本时存不下：") + QString::fromUtf8(e.what()));
    }
    storage::migrate_legacy(owner);
    storage::set_account(name);
    return logged_in(name);
}

} // namespace mainwin
