#include "lan/remote_store.h"

namespace lan {

RemoteLoginResult RemoteLogin::login(const QString& address, const QString& name, const QString& pwd)
{
    Q_UNUSED(name);
    Q_UNUSED(pwd);
    QString server = address.trimmed();
    if (server.isEmpty())
        throw storage::StoreError(QStringLiteral("请填主账号的 IP 和端口，例如 192.168.1.5:8765"));
    if (!server.contains(QLatin1Char(':')))
        server += QLatin1Char(':') + QString::number(DEFAULT_PORT);
    // The LAN client is not there yet: every attempt counts as the master being out of reach.
    throw storage::StoreOffline(QStringLiteral("局域网子账号登录还没有接上（") + server + QStringLiteral("）"));
}

} // namespace lan
