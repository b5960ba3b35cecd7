// The store contract on a sub-account's road: RemoteStore logged in to a real
// master service on 127.0.0.1, with a folder of its own standing for the
// sub-account's computer.

#include "support_lan.h"

#include "../storage/support_store_contract.h"

#include "lan/remote_store.h"

#include <QtTest>

#include <memory>

using namespace test_support;

namespace {

class RemoteRoad : public StoreRoad {
public:
    RemoteRoad()
    {
        m_master.add_sub(QStringLiteral("小王"), all_perms());
        const lan::RemoteLoginResult login = lan::RemoteLogin::login(
            QStringLiteral("127.0.0.1:%1").arg(m_master.port), QStringLiteral("小王"), PWD);
        m_store = std::make_unique<lan::RemoteStore>(login.server, login.session.token, m_computer.path());
    }
    ~RemoteRoad() override { m_store->close(); }

    storage::DataStore& store() override { return *m_store; }
    QString ledger_file() const override { return storage::db_file(); }
    QString own_root() const override { return m_master.ledger.own(); }

private:
    Master m_master;
    QTemporaryDir m_computer; // the sub-account's own program folder, where its cache lives
    std::unique_ptr<lan::RemoteStore> m_store;
};

} // namespace

class TestRemoteStoreContract : public QObject {
    Q_OBJECT

private slots:
    void init() { m_road = std::make_unique<RemoteRoad>(); }
    void cleanup() { m_road.reset(); }

    void contract_data() { add_contract_rows(); }
    void contract() { run_contract_row(*m_road); }

private:
    std::unique_ptr<RemoteRoad> m_road;
};

QTEST_GUILESS_MAIN(TestRemoteStoreContract)
#include "test_remote_store_contract.moc"
