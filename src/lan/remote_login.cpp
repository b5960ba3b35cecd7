/*
 * Logs a sub-account in to its master: posts the name and password, checks the answer, and builds
 * a session with a RemoteStore that holds the token. No reply, an error status or an unreadable
 * body each end RemoteLogin::login before a store is made. The helpers that send the request and
 * read its reply also serve RemoteStore when it logs in again, so both logins hold a reply to the
 * same rules.
 */
#include "lan/remote_login.h"

#include "lan/remote_json.h"
#include "storage/auth.h"
#include "storage/ledger_mark.h"

namespace lan {

namespace remote {

Exchange login_exchange(const QString& server, const QString& name, const QString& pwd)
{
    // The token pointer is null because a login has no token to show yet.
    httplib::Request req = make_request("POST", "/api/login", nullptr);
    req.body = storage::compact_json(object({ { "name", storage::to_json(name) }, { "pwd", storage::to_json(pwd) } }), true);
    req.set_header("Content-Type", "application/json");
    return exchange(server, JSON_DEADLINE, std::move(req), MAX_LOGIN_REPLY);
}

ordered_json login_reply(const Exchange& got)
{
    // A body over the limit is not decoded at all and fails like one that holds no JSON object.
    std::optional<ordered_json> parsed = got.over_limit ? std::nullopt : decode(got.body);
    if (!parsed || !parsed->is_object())
        not_understood();
    return std::move(*parsed);
}

std::optional<QString> ledger_of(const ordered_json& reply)
{
    const QString ledger = text_member(reply, "ledger_id");
    // A peer's text becomes part of a key on this computer: only an identity's own shape.
    if (!storage::is_ledger_identity(ledger))
        return std::nullopt;
    return ledger;
}

QString token_of(const ordered_json& reply)
{
    const QString token = text_member(reply, "token");
    // The token goes back in a header line: anything but visible ASCII would change the request.
    if (!std::all_of(token.begin(), token.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; }))
        not_understood();
    return token;
}


} // namespace remote

using namespace remote;

// ---- the login

RemoteLoginResult RemoteLogin::login(const QString& address, const QString& name, const QString& pwd)
{
    if (address.trimmed().isEmpty())
        throw StoreError(QStringLiteral("请填主账号的 IP 和端口，例如 192.168.1.5:8765"));
    const QString server = complete_address(address);

    const Exchange got = login_exchange(server, name, pwd);
    if (!got.status)
        throw StoreOffline(
            QStringLiteral("连不上主账号（%1）\n\n%2\n\n到主账号那台电脑上按这三条对一遍：\n"
                           "1. 程序开着，并且已经登录进了主界面（停登录框时服务不会开）；\n"
                           "2. 「设置」→「局域网服务」点过「开启服务」，下面「状态」那一行写着\n"
                           "子账号该填的地址，照抄它 —— 端口可能不是 8765；\n"
                           "3. 如果这台电脑开着防火墙，要放行这个端口，否则子账号连不上。\n\n（原始信息：%3）")
                .arg(server, offline_reason(got.failure), got.failure.text));
    if (!got.ok()) {
        // The body need not be JSON: without readable words in it, a 403 shows as 登录失败（403）.
        const std::optional<ordered_json> body = decode(got.body);
        const QString error = body ? error_text(*body) : QString();
        throw StoreError(error.isEmpty() ? QStringLiteral("登录失败（%1）").arg(*got.status) : error);
    }
    const ordered_json reply = login_reply(got);
    const QString token = token_of(reply);
    // A null list of permissions or sheets reads as empty; any other value that is no array fails
    // the login.
    storage::PermSet perms;
    for (const ordered_json& perm : array_of(member(reply, "perms")))
        perms.insert(text_of(perm));
    storage::SheetSet sheets;
    for (const ordered_json& sheet : array_of(member(reply, "sheets")))
        sheets.insert(whole(sheet));
    const QString reply_name = text_member(reply, "name");
    const QString role = text_member(reply, "role");
    const storage::Session session(reply_name.isEmpty() ? name : reply_name,
                                   role.isEmpty() ? QString::fromLatin1(storage::ROLE_SUB) : role, perms, token, server,
                                   sheets);
    // With the cache argument empty, the store's folder comes from cache_root of session.name,
    // which is the master's spelling of the name when it sent one.
    auto store = std::make_shared<RemoteStore>(server, token, QString(), session.name);
    // A later login repeats the name as typed; got.run is the master's run this token belongs to.
    store->keep_login(name, pwd, got.run);
    store->set_master_ledger(ledger_of(reply));
    return { session, std::move(store), server };
}

} // namespace lan
