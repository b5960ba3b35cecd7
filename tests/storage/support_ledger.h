#pragma once
// A fresh program folder with a ledger and a logged-in account, for tests that
// write records, folders and snapshot files.

#include "storage/attach_dirs.h"
#include "storage/calc_states.h"
#include "storage/columns.h"
#include "storage/db_sql.h"
#include "storage/files.h"
#include "storage/info_file.h"
#include "storage/ledger_file.h"
#include "storage/lines.h"
#include "storage/paths.h"
#include "storage/schema.h"
#include "storage/sheets.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace test_support {

// A fresh, empty program folder, the program's for as long as it lives.
struct ProgramFolder : QTemporaryDir {
    ProgramFolder() { storage::override_app_dir(path()); }
};

struct Ledger {
    ProgramFolder dir;

    explicit Ledger(const QString& account = QStringLiteral("测试"))
    {
        storage::set_ledger(QString::fromUtf8(storage::LEDGER_DEFAULT));
        storage::init_db();
        storage::set_account(account);
        storage::set_calc_hooks({}, {});
    }
    ~Ledger() { storage::set_calc_hooks({}, {}); }

    QString own() const { return storage::root(); }
    qint64 first_sheet() const { return storage::fetch_sheets().front().id; }
};

// Hooks that keep a state's text as its settlement text: the customer's,
// then the company's. A state "unreadable" cannot be read. The restore gives
// the first line of an order line to the customer, the second to the company.
inline void echo_calc_hooks()
{
    storage::set_calc_hooks(
        [](std::span<const storage::SideText> sides, const storage::TextSink& put) {
            for (const std::string_view side : { std::string_view("customer"), std::string_view("company") })
                for (const storage::SideText& s : sides)
                    if (s.side == side) {
                        if (s.text == "unreadable")
                            throw storage::CalcUnreadable(QStringLiteral("有一条计算器存的数读不出来"));
                        if (!s.text.empty())
                            put(s.text);
                    }
        },
        [](const QStringList& lines) {
            std::vector<std::pair<QString, QString>> out;
            for (const QString& line : lines)
                out.emplace_back(out.empty() ? QStringLiteral("customer") : QStringLiteral("company"),
                                 line.mid(line.indexOf(u'-') + 1));
            return out;
        });
}

inline void put_state(qint64 rid, int line, const char* side, const QString& text)
{
    storage::save_calc_states({ { rid, line, QString::fromLatin1(side), text } });
}

// Every state of the ledger as (record, line, side, text).
inline storage::CalcStateRows all_states()
{
    storage::CalcStateRows out;
    SQLite::Database db = storage::get_conn();
    storage::each_calc_state(db, std::nullopt, std::nullopt, [&](qint64 rid, int line, std::string_view side, std::string_view text) {
        out.push_back({ rid, line, QString::fromUtf8(side.data(), qsizetype(side.size())),
                        QString::fromUtf8(text.data(), qsizetype(text.size())) });
    });
    return out;
}

// Records of customers only (客户0, 客户1 …), dated, in the first sheet and
// without folders yet, in one transaction: a ledger a pass has much to do in.
inline void add_customers(const Ledger& ledger, int count)
{
    SQLite::Database db(storage::db_file().toStdString(), SQLite::OPEN_READWRITE);
    SQLite::Transaction tx(db);
    SQLite::Statement insert(db, "INSERT INTO records (sheet_id, record_date, customer) VALUES (?, '2026-3-1', ?)");
    for (int i = 0; i < count; ++i) {
        insert.bind(1, int64_t(ledger.first_sheet()));
        insert.bind(2, QStringLiteral("客户%1").arg(i).toStdString());
        insert.exec();
        insert.reset();
    }
    tx.commit();
}

inline std::vector<storage::Value> fields(std::initializer_list<std::pair<const char*, storage::Value>> given)
{
    std::vector<storage::Value> values(storage::FIELD_COUNT);
    for (const auto& [key, value] : given)
        values[size_t(storage::column_index(std::string_view(key)))] = value;
    return values;
}

// An order line with no insurance company.
inline storage::OrderLine line(const QString& channel, storage::Value channel_settle, storage::Value customer_settle,
                               storage::Value fee = storage::Value())
{
    storage::OrderLine l;
    l[0] = channel;
    l[1] = QString();
    l[2] = channel_settle;
    l[3] = customer_settle;
    l[4] = fee;
    return l;
}

// A folder value as a ledger may hold it, also one the program would refuse to store.
inline void plant_attach_dir(qint64 id, const QString& value)
{
    SQLite::Database db = storage::get_conn();
    SQLite::Statement st(db, "UPDATE records SET attach_dir = ? WHERE id = ?");
    st.bind(1, value.toStdString());
    st.bind(2, int64_t(id));
    st.exec();
}

inline QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

inline void write_bytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

inline QString snapshot_of(qint64 rid)
{
    const auto dirs = storage::fetch_attach_dirs();
    const auto it = dirs.find(rid);
    if (it == dirs.end())
        return QString();
    return QDir(storage::locate(it->second)).filePath(QString::fromUtf8(storage::INFO_FILE));
}

inline ino_t inode_of(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_ino;
}

} // namespace test_support
