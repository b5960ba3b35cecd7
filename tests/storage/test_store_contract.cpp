// The store contract on the master's own road: LocalStore over a ledger in a
// temporary program folder.

#include "support_ledger.h"
#include "support_store_contract.h"

#include "storage/store.h"

#include <QtTest>

#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace storage;
using namespace test_support;

namespace {

class LocalRoad : public StoreRoad {
public:
    DataStore& store() override { return m_store; }
    QString ledger_file() const override { return db_file(); }
    QString own_root() const override { return m_ledger.own(); }

private:
    Ledger m_ledger;
    LocalStore m_store;
};

} // namespace

class TestStoreContract : public QObject {
    Q_OBJECT

private slots:
    void init() { m_road = std::make_unique<LocalRoad>(); }
    void cleanup() { m_road.reset(); }

    void contract_data() { add_contract_rows(); }
    void contract() { run_contract_row(*m_road); }

    // The four parts of a fetch come from one moment of the ledger, even with
    // a writer busy on another thread.
    void fetch_records_reads_one_moment();

private:
    std::unique_ptr<LocalRoad> m_road;
};

void TestStoreContract::fetch_records_reads_one_moment()
{
    DataStore& store = m_road->store();
    const qint64 sheet = store.fetch_sheets().front().id;
    std::vector<qint64> ids;
    for (int i = 0; i < 40; ++i)
        ids.push_back(store.insert_row(contract::record(QStringLiteral("客户%1").arg(i)), sheet).id);

    {
        SQLite::Database db(db_file().toStdString(), SQLite::OPEN_READWRITE);
        db.exec("UPDATE records SET attach_dir = NULL, cell_colors = NULL");
    }
    // The writer gives every record a folder and a colour in one commit per
    // step, then takes them away again. It takes its next step only once a
    // fetch has ended since its last one, so on a busy machine neither side
    // starves the other past the busy timeout; a writer that still meets a
    // lock tries that step again, and anything else it meets ends the test.
    std::atomic<bool> stop = false;
    std::atomic<int> fetches = 0;
    QString writer_error;
    std::thread writer_thread([&] {
        try {
            SQLite::Database db(db_file().toStdString(), SQLite::OPEN_READWRITE, BUSY_TIMEOUT_MS);
            for (int step = 0, seen = -1; !stop;) {
                if (fetches == seen) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    continue;
                }
                try {
                    SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
                    if (step % 2 == 0) {
                        db.exec("UPDATE records SET attach_dir = '2026-03月/' || id, "
                                "cell_colors = '{\"customer\":\"#ffcdd2\"}'");
                    } else {
                        db.exec("UPDATE records SET attach_dir = NULL, cell_colors = NULL");
                    }
                    tx.commit();
                } catch (const SQLite::Exception& e) {
                    if (e.getErrorCode() != SQLITE_BUSY)
                        throw;
                    continue;
                }
                ++step;
                seen = fetches;
            }
        } catch (const std::exception& e) {
            writer_error = QString::fromUtf8(e.what());
        }
    });
    const auto writer = qScopeGuard([&] {
        stop = true;
        if (writer_thread.joinable())
            writer_thread.join();
    });
    int mixed = 0;
    for (int round = 0; round < 40; ++round) {
        const RecordsFetch fetched = store.fetch_records(sheet);
        ++fetches;
        const bool with_dirs = !fetched.dirs.empty();
        if (fetched.rows.size() != ids.size() || fetched.dirs.size() != (with_dirs ? ids.size() : 0)
            || fetched.cell_colors.size() != fetched.dirs.size())
            ++mixed;
    }
    stop = true;
    writer_thread.join();
    QVERIFY2(writer_error.isEmpty(), qPrintable(QStringLiteral("the writer thread: ") + writer_error));
    QCOMPARE(mixed, 0);
}

QTEST_GUILESS_MAIN(TestStoreContract)
#include "test_store_contract.moc"
