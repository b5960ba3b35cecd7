#pragma once
// A sub-account's road to its master: the login over the LAN.

#include "storage/auth.h"
#include "storage/store.h"

#include <QString>

#include <memory>

namespace lan {

inline constexpr int DEFAULT_PORT = 8765;

struct RemoteLoginResult {
    storage::Session session;
    std::shared_ptr<storage::DataStore> store;
    QString server; // the master's address as completed, host:port
};

class RemoteLogin {
public:
    // Raises storage::StoreError, or storage::StoreOffline when the master cannot be reached.
    static RemoteLoginResult login(const QString& address, const QString& name, const QString& pwd);
};

} // namespace lan
