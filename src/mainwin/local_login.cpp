/*
 * Logs a master account in from this computer's registry, or registers a new one together with its
 * ledger. Both ways choose the ledger with set_ledger before opening it, bring its master row in
 * step, and only then call migrate_legacy and set_account. The chosen ledger and account live in
 * storage as shared state, so that order has to hold. Either way the caller gets a LocalLogin:
 * with a session on success, or without one and with a title and text that say why.
 */
#include "mainwin/local_login.h"

#include "storage/db_error.h"
#include "storage/files.h"
#include "storage/info_restore.h"
#include "storage/ledger_file.h"
#include "storage/schema.h"
#include "storage/store.h"

#include <QFileInfo>

namespace mainwin {

namespace {

// The empty session and null store mark the refusal; the two last fields stay empty, as they only
// describe a ledger that was set aside.
LocalLogin refused(const char* title, const QString& text)
{
    return { std::nullopt, nullptr, QString::fromUtf8(title), text, QString(), QString() };
}

LocalLogin logged_in(const QString& name)
{
    return { storage::Session(name, QString::fromLatin1(storage::ROLE_MASTER)), std::make_shared<storage::LocalStore>(),
             QString(), QString(), QString(), QString() };
}

// The current ledger ready for the account, its master row in step with the registry.
void open_account_ledger(const storage::AccountRow& account)
{
    storage::open_ledger();
    storage::sync_master_row(account.name, account.pwd);
}

// Why the ledger cannot be used, in the owner's words; SQLite's own text
// only as the detail behind it.
QString ledger_refusal(const storage::DbError& e)
{
    const QString file = storage::ledger_name();
    // Each known fault returns its own text; Other leaves the switch for the general one at the
    // end. The wait is shown in whole seconds, so a timeout of 5000 ms reads as 5.
    switch (storage::ledger_fault(e)) {
    case storage::LedgerFault::Locked:
        return QStringLiteral("另一个程序正在用这本账（%1），等了 %2 秒还没让出来。\n"
                              "关掉正在用它的程序（比如别的用户开着的 Tovalen，或数据库工具）再登录。")
            .arg(file)
            .arg(storage::BUSY_TIMEOUT_MS / 1000);
    case storage::LedgerFault::ReadOnly:
        return QStringLiteral("这本账是只读的，写不进去（%1）。\n"
                              "请检查这个文件和程序文件夹能否写入：文件的只读属性、权限，或 U 盘的写保护。")
            .arg(file);
    case storage::LedgerFault::Damaged:
        return QStringLiteral("这本账坏了，打不开（%1：%2）。").arg(file, e.text());
    case storage::LedgerFault::Other:
        break;
    }
    return QStringLiteral("这本账打不开：") + storage::failure_text(e);
}

} // namespace

std::vector<storage::AccountListRow> local_accounts(QString* aside)
{
    // With neither a registry nor a ledger file there is nothing to list, and init_reg is not
    // called at all.
    if (!QFileInfo(storage::reg_file()).isFile() && storage::ledger_files().isEmpty())
        return {};
    try {
        return storage::init_reg(aside);
    } catch (const std::exception&) {
        // A registry that fails to open also gives an empty list; login_local and
        // create_local_account put such a failure into words.
        return {};
    }
}

LocalLogin login_local(const QString& name, const QString& pwd, bool set_aside_damaged)
{
    std::optional<storage::AccountRow> account;
    QString first_account;
    try {
        account = storage::reg_get(name);
        const auto accounts = storage::reg_list();
        // The first account in the list is remembered for migrate_legacy, which runs after the
        // ledger is open.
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
    // Checked before set_ledger, so a wrong password leaves the chosen ledger as it was and
    // touches no ledger file.
    if (!storage::verify_password(pwd, account->pwd))
        return refused("密码不对", QStringLiteral("再输一次试试（密码区分大小写）"));
    storage::set_ledger(account->ledger);
    // Has to stand between set_ledger, which decides the file meant, and the opening, after which
    // the file may exist in any case.
    const bool had_ledger = QFileInfo::exists(storage::db_file());
    QString aside;
    QString damage;
    try {
        open_account_ledger(*account);
    } catch (const storage::DbError& e) {
        // Only a damaged ledger may be set aside, and only with the caller's consent; a locked or
        // read-only one is refused and keeps its name.
        if (storage::ledger_fault(e) != storage::LedgerFault::Damaged || !set_aside_damaged)
            return refused(TITLE_LOGIN_FAIL, ledger_refusal(e));
        // Kept for the messages below and for the result, where it tells the caller why the ledger
        // was replaced.
        damage = e.text();
        try {
            aside = storage::move_damaged_aside(storage::ledger_name());
        } catch (const storage::DbError& moved) {
            return refused(TITLE_LOGIN_FAIL,
                           QStringLiteral("这本账坏了，打不开（%1），也没能把它改名挪开：%2\n请把「%3」挪到别处再登录。")
                               .arg(damage, moved.text(), storage::ledger_name()));
        }
        try {
            // The damaged file has been renamed, so the same call now starts a new ledger under
            // the old name. If that fails, the text names the renamed file so the owner can find
            // it.
            open_account_ledger(*account);
        } catch (const storage::DbError& fresh) {
            return refused(TITLE_LOGIN_FAIL,
                           QStringLiteral("坏了的账本已改名为「%1」留着，可新账本建不起来：%2").arg(aside, ledger_refusal(fresh)));
        }
    } catch (const std::exception& e) {
        return refused(TITLE_LOGIN_FAIL, QStringLiteral("这本账打不开：") + storage::failure_text(e));
    }
    storage::migrate_legacy(first_account);
    storage::set_account(account->name);
    // A ledger made anew beside folders of the lost one: their snapshots are
    // the books until the owner restores them.
    if (!had_ledger || !aside.isEmpty()) {
        try {
            if (storage::any_snapshot())
                storage::mark_restore_owed();
        } catch (const std::exception& e) {
            return refused(TITLE_LOGIN_FAIL, QStringLiteral("这本账打不开：") + storage::failure_text(e));
        }
    }
    // damaged_aside and damage are filled only when a ledger was set aside; after an ordinary
    // login both are empty.
    LocalLogin done = logged_in(account->name);
    done.damaged_aside = aside;
    done.damage = damage;
    return done;
}

LocalLogin create_local_account(const QString& name, const QString& pwd)
{
    std::vector<storage::AccountListRow> accounts;
    std::optional<QString> clash;
    try {
        accounts = storage::init_reg();
        // Looked up here, where a storage failure is caught, but reported only after the check for
        // an equal name, which has the plainer message.
        clash = storage::root_clash(name);
    } catch (const std::exception& e) {
        return refused(TITLE_CREATE_FAIL, QStringLiteral("本机账号登记簿打不开：") + QString::fromUtf8(e.what()));
    }
    // The comparison is exact, so names that differ only in case get past this check.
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
        // The registry entry comes last, so a failure in any earlier step leaves no account that
        // points to an unfinished ledger.
        const QString ledger = storage::unique_ledger_for(name, first);
        const QString hash = storage::hash_password(pwd);
        storage::set_ledger(ledger);
        storage::init_db();
        // False means that the name already belongs to a sub-account in that ledger; returning
        // here keeps it out of the registry.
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
