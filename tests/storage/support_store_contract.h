#pragma once
// What every DataStore promises its callers, whatever road leads to the
// ledger: failures come only as the StoreError family, with a text in Chinese,
// and leave the books as they were. A road's test provides a StoreRoad and
// runs the cases as rows of one data-driven test:
//
//     void contract_data() { test_support::add_contract_rows(); }
//     void contract() { test_support::run_contract_row(*m_road); }

#include "storage/store.h"

#include "support_locks.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace test_support {

// A store under test with the master's program folder behind it.
class StoreRoad {
public:
    virtual ~StoreRoad() = default;
    virtual storage::DataStore& store() = 0;
    // The ledger file the store ends up writing, for a second writer to lock.
    virtual QString ledger_file() const = 0;
    // Where the master makes record folders.
    virtual QString own_root() const = 0;
};

namespace contract {

using storage::Value;

inline std::vector<Value> record(const QString& customer)
{
    std::vector<Value> values(storage::FIELD_COUNT);
    values[size_t(storage::column_index(std::string_view("record_date")))] = Value("2026-03-04");
    values[size_t(storage::column_index(std::string_view("customer")))] = Value(customer);
    values[size_t(storage::column_index(std::string_view("channel_settle")))] = Value(300.0);
    return values;
}

inline bool has_chinese(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff)
            return true;
    return false;
}

// Runs the call, which must fail with a StoreError whose text a user can read.
inline bool fails_as_store_error(const char* what, const std::function<void()>& call, QString* text = nullptr)
{
    try {
        call();
    } catch (const storage::StoreError& e) {
        if (text)
            *text = e.text();
        if (!has_chinese(e.text())) {
            qWarning("%s: not a text for the user: %s", what, e.what());
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        qWarning("%s: failed outside the StoreError family: %s", what, e.what());
        return false;
    }
    qWarning("%s: did not fail", what);
    return false;
}

#define CONTRACT_FAILS(call) QVERIFY(fails_as_store_error(#call, [&] { call; }))

// The books as the store shows them: sheets, then each sheet's rows, folders,
// colours and lines.
inline QString books(storage::DataStore& store)
{
    QString out;
    QDebug d(&out);
    for (const storage::SheetRow& sheet : store.fetch_sheets()) {
        d << sheet.id << sheet.name << sheet.count;
        const storage::RecordsFetch fetched = store.fetch_records(sheet.id);
        for (const storage::RecordRow& row : fetched.rows)
            for (const Value& v : row)
                d << v.to_text();
        for (const auto& [id, dir] : fetched.dirs)
            d << id << dir;
        for (const auto& [id, colors] : fetched.cell_colors)
            for (const auto& [key, color] : colors)
                d << id << key << color;
        for (const auto& [id, lines] : fetched.lines)
            d << id << int(lines.size());
    }
    return out;
}

struct Seeded {
    qint64 sheet = 0;
    qint64 id = 0;
    qint64 missing_id = 0;
    qint64 missing_sheet = 0;
};

inline Seeded seed(storage::DataStore& store)
{
    Seeded s;
    s.sheet = store.fetch_sheets().front().id;
    s.id = store.insert_row(record(QStringLiteral("孙浩")), s.sheet).id;
    store.insert_row(record(QStringLiteral("李雷")), s.sheet);
    qint64 top_sheet = 0;
    for (const storage::SheetRow& sheet : store.fetch_sheets())
        top_sheet = std::max(top_sheet, sheet.id);
    s.missing_id = s.id + 1000;
    s.missing_sheet = top_sheet + 1000;
    return s;
}

inline void missing_record(StoreRoad& road)
{
    storage::DataStore& store = road.store();
    const Seeded s = seed(store);
    const QString before = books(store);
    const qint64 gone = s.missing_id;

    // A record deleted elsewhere in between is no failure: nothing happens.
    QVERIFY(store.update_row(gone, QStringLiteral("customer"), Value("x")).is_null());
    QVERIFY(store.update_row(gone, QStringLiteral("attachment"), Value("[]")).is_null());
    QVERIFY(!store.set_lines(gone, {}).has_value());
    QVERIFY(store.set_cell_colors({ { gone, QStringLiteral("customer") } }, QStringLiteral("#ffcdd2")).empty());
    store.set_row_colors({ gone }, QStringLiteral("#ffcdd2"));
    QVERIFY(!store.rename_record_dir(gone).moved);
    store.reorder_rows({ gone });
    store.move_to_sheet({ gone }, s.sheet);
    store.delete_row(gone);
    QCOMPARE(books(store), before);
}

inline void missing_sheet(StoreRoad& road)
{
    storage::DataStore& store = road.store();
    const Seeded s = seed(store);
    const QString before = books(store);

    QVERIFY(store.fetch_records(s.missing_sheet).rows.empty());
    CONTRACT_FAILS(store.insert_row(record(QStringLiteral("王五")), s.missing_sheet));
    QCOMPARE(store.move_to_sheet({ s.id }, s.missing_sheet), 0);
    store.rename_sheet(s.missing_sheet, QStringLiteral("不在了"));
    store.delete_sheet(s.missing_sheet);
    QCOMPARE(books(store), before);
}

inline void bad_values(StoreRoad& road)
{
    storage::DataStore& store = road.store();
    const Seeded s = seed(store);
    const QString before = books(store);

    CONTRACT_FAILS(store.update_row(s.id, QStringLiteral("no_such_field"), Value("x")));
    CONTRACT_FAILS(store.update_row(s.id, QStringLiteral("channel_settle"), Value(std::nan(""))));
    CONTRACT_FAILS(store.update_row(s.id, QStringLiteral("customer_settle"), Value(HUGE_VAL)));
    CONTRACT_FAILS(store.update_row(s.id, QStringLiteral("row_color"), Value("orange")));
    CONTRACT_FAILS(store.set_row_colors({ s.id }, QStringLiteral("orange")));
    CONTRACT_FAILS(store.set_attach_dir(s.id, QStringLiteral("../外面")));
    CONTRACT_FAILS(store.set_attach_dir(s.id, QStringLiteral("2026-03月")));
    std::vector<Value> too_many = record(QStringLiteral("王五"));
    too_many.push_back(Value("多出来的"));
    CONTRACT_FAILS(store.insert_row(too_many, s.sheet));
    CONTRACT_FAILS(store.delete_sheet(s.sheet)); // it still has records
    QCOMPARE(books(store), before);
}

inline void locked_ledger(StoreRoad& road)
{
    storage::DataStore& store = road.store();
    const Seeded s = seed(store);
    const QString before = books(store);

    {
        // A writer that finishes within the wait is waited for.
        WriteLock lock(road.ledger_file());
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            lock.release();
        });
        try {
            store.update_row(s.id, QStringLiteral("remark"), Value("等到了"));
        } catch (...) {
            release.join();
            throw;
        }
        release.join();
    }
    const std::optional<storage::RecordRow> waited = [&]() -> std::optional<storage::RecordRow> {
        for (const storage::RecordRow& row : store.fetch_records(s.sheet).rows)
            if (row[storage::ROW_ID_IDX].as_int() == s.id)
                return row;
        return std::nullopt;
    }();
    QVERIFY(waited);
    QCOMPARE((*waited)[size_t(storage::field_pos(storage::column_index(std::string_view("remark"))))],
             Value("等到了"));
    store.update_row(s.id, QStringLiteral("remark"), Value());
    QCOMPARE(books(store), before);

    // One that holds on past the wait makes the call fail, in Chinese.
    WriteLock lock(road.ledger_file());
    QElapsedTimer timer;
    timer.start();
    QString text;
    QVERIFY(fails_as_store_error("update_row while locked",
                                 [&] { store.update_row(s.id, QStringLiteral("customer"), Value("x")); }, &text));
    QVERIFY2(timer.elapsed() >= storage::BUSY_TIMEOUT_MS / 2, qPrintable(QString::number(timer.elapsed())));
    QVERIFY2(text.contains(QStringLiteral("另一个程序")), qPrintable(text));
    // Reads go on while another program writes.
    QCOMPARE(books(store), before);
    lock.release();
    QCOMPARE(books(store), before);
}

inline void unwritable_folder(StoreRoad& road)
{
    storage::DataStore& store = road.store();
    const Seeded s = seed(store);

    // The folder root replaced by a plain file: no folder can be made or
    // written there, whoever runs the test.
    const QString root = road.own_root();
    const QString aside = root + QStringLiteral(".aside");
    QVERIFY(!QFileInfo::exists(root) || QDir().rename(root, aside));
    {
        QFile blocker(root);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    QTemporaryDir outside;
    const QString picture = outside.filePath(QStringLiteral("行驶证.jpg"));
    {
        QFile f(picture);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("jpeg");
    }

    // Each call either does what it can and says so in its result, or fails
    // as a store failure; nothing else reaches the caller.
    const auto within_contract = [](const char* what, const std::function<void()>& call) {
        try {
            call();
        } catch (const storage::StoreError& e) {
            if (!has_chinese(e.text())) {
                qWarning("%s: not a text for the user: %s", what, e.what());
                return false;
            }
        } catch (const std::exception& e) {
            qWarning("%s: failed outside the StoreError family: %s", what, e.what());
            return false;
        }
        return true;
    };
    QVERIFY(within_contract("upload_files", [&] { QVERIFY(store.upload_files(s.id, { picture }).empty()); }));
    QVERIFY(within_contract("write_note", [&] { QVERIFY(!store.write_note(s.id, QStringLiteral("便条")).has_value()); }));
    QVERIFY(within_contract("insert_row", [&] { store.insert_row(record(QStringLiteral("王五")), s.sheet); }));
    QVERIFY(within_contract("update_row", [&] { store.update_row(s.id, QStringLiteral("plate_no"), Value("浙A1")); }));
    QVERIFY(within_contract("rename_record_dir", [&] { store.rename_record_dir(s.id); }));
    QVERIFY(within_contract("sync_sheet_info", [&] { store.sync_sheet_info(s.sheet); }));
    QVERIFY(within_contract("remove_file", [&] { store.remove_file(QStringLiteral("2026-03月/孙浩/x.jpg")); }));

    QVERIFY(QFile::remove(root));
    QVERIFY(!QFileInfo::exists(aside) || QDir().rename(aside, root));
    QVERIFY(QFileInfo(picture).isFile());
}

struct Case {
    const char* name;
    void (*run)(StoreRoad&);
};

inline const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        { "missing record", missing_record },
        { "missing sheet", missing_sheet },
        { "bad values", bad_values },
        { "locked ledger", locked_ledger },
        { "unwritable folder", unwritable_folder },
    };
    return all;
}

#undef CONTRACT_FAILS

} // namespace contract

inline void add_contract_rows()
{
    QTest::addColumn<int>("contract_case");
    for (size_t i = 0; i < contract::cases().size(); ++i)
        QTest::newRow(contract::cases()[i].name) << int(i);
}

inline void run_contract_row(StoreRoad& road)
{
    QFETCH(int, contract_case);
    contract::cases()[size_t(contract_case)].run(road);
}

} // namespace test_support
