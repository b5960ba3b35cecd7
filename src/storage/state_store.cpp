#include "storage/state_store.h"

#include "storage/columns.h"
#include "storage/db_sql.h"
#include "storage/ledger_file.h"

#include <QFile>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>

namespace storage {

namespace {

constexpr const char* CREATE_SQL = "CREATE TABLE IF NOT EXISTS states (key TEXT PRIMARY KEY, text TEXT NOT NULL) WITHOUT ROWID";

// None when there is no file yet: reading creates nothing.
std::optional<SQLite::Database> open_read(const QString& path)
{
    if (!QFile::exists(path))
        return std::nullopt;
    // Read-write all the same: a reader of a write-ahead log may have to make its index.
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_NOMUTEX, BUSY_TIMEOUT_MS);
    if (!db.tableExists("states"))
        return std::nullopt;
    return db;
}

SQLite::Database open_write(const QString& path)
{
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX,
                        BUSY_TIMEOUT_MS);
    // A write-ahead log: one sync per write, and readers on other threads never wait for it.
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("PRAGMA synchronous=FULL");
    db.exec(CREATE_SQL);
    return db;
}

// The keys beginning with `prefix` are those from it up to (not with) its
// last byte raised by one; a prefix ending in 0xFF never occurs in UTF-8 keys.
std::string prefix_end(const std::string& prefix)
{
    std::string end = prefix;
    while (!end.empty() && static_cast<unsigned char>(end.back()) == 0xFF)
        end.pop_back();
    if (!end.empty())
        end.back() = char(static_cast<unsigned char>(end.back()) + 1);
    return end;
}

// The keys below any of the prefixes, with their texts, in one pass over the
// keys from the lowest prefix to the end of the highest: a store holds far
// fewer keys than a restore clears records, most of which had no state.
std::map<std::string, std::string> held_below(SQLite::Database& db, const std::vector<QString>& cleared)
{
    std::map<std::string, std::string> held;
    std::vector<std::string> prefixes;
    prefixes.reserve(cleared.size());
    for (const QString& prefix : cleared)
        if (!prefix.isEmpty()) // as a range, the empty prefix holds no key
            prefixes.push_back(prefix.toStdString());
    if (prefixes.empty())
        return held;
    std::sort(prefixes.begin(), prefixes.end());
    std::string end;
    for (const std::string& prefix : prefixes)
        end = std::max(end, prefix_end(prefix));
    // A prefix that another one begins covers nothing of its own: without
    // them, a key lies below a prefix only if it does below the highest one
    // not after it.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < prefixes.size(); ++i)
        if (kept == 0 || !prefixes[i].starts_with(prefixes[kept - 1]))
            std::swap(prefixes[kept++], prefixes[i]);
    prefixes.resize(kept);
    SQLite::Statement keys(db, "SELECT key, text FROM states WHERE key >= ?1 AND key < ?2");
    keys.bind(1, prefixes.front());
    keys.bind(2, end);
    while (keys.executeStep()) {
        const SQLite::Column column = keys.getColumn(0);
        const std::string_view key(column.getText(), std::size_t(column.getBytes()));
        const auto after = std::upper_bound(prefixes.begin(), prefixes.end(), key,
                                            [](std::string_view k, const std::string& p) { return k < p; });
        if (after != prefixes.begin() && key.starts_with(*std::prev(after))) {
            const SQLite::Column text = keys.getColumn(1);
            held.emplace_hint(held.end(), key, std::string(text.getText(), std::size_t(text.getBytes())));
        }
    }
    return held;
}

constexpr const char* BELOW_SQL = "SELECT key, text FROM states WHERE key >= ?1 AND key < ?2 ORDER BY key";

} // namespace

StateStore::StateStore(QString path)
    : m_path(std::move(path))
{
}

QString StateStore::text(const QString& key) const
{
    return db_call([&] {
        std::optional<SQLite::Database> db = open_read(m_path);
        if (!db)
            return QString();
        SQLite::Statement st(*db, "SELECT text FROM states WHERE key = ?1");
        st.bind(1, key.toStdString());
        return st.executeStep() ? QString::fromUtf8(st.getColumn(0).getText()) : QString();
    });
}

KeyTexts StateStore::below(const QString& prefix) const
{
    return db_call([&] {
        KeyTexts out;
        std::optional<SQLite::Database> db = open_read(m_path);
        if (!db)
            return out;
        const std::string from = prefix.toStdString();
        SQLite::Statement st(*db, BELOW_SQL);
        st.bind(1, from);
        st.bind(2, prefix_end(from));
        while (st.executeStep()) {
            const SQLite::Column key = st.getColumn(0);
            const SQLite::Column text = st.getColumn(1);
            out.emplace_back(QString::fromUtf8(key.getText(), key.getBytes()), QString::fromUtf8(text.getText(), text.getBytes()));
        }
        return out;
    });
}

void StateStore::write(const std::vector<QString>& cleared, const KeyTexts& texts)
{
    if (cleared.empty() && texts.empty())
        return;
    db_call([&] {
        SQLite::Database db = open_write(m_path);
        // The write lock first: what is read here decides what is written.
        SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
        // The cleared keys go and the texts come, the last of a key's texts
        // counting; a cleared key that gets its own text back again is left
        // as it is, so a restore over unchanged states writes nothing.
        std::map<std::string, std::string> held = held_below(db, cleared);
        std::map<std::string, std::string> wanted;
        for (const auto& [key, text] : texts)
            wanted.insert_or_assign(key.toStdString(), text.toStdString());
        SQLite::Statement remove(db, "DELETE FROM states WHERE key = ?1");
        for (const auto& [key, text] : held) {
            if (wanted.count(key))
                continue;
            remove.bind(1, key);
            remove.exec();
            remove.reset();
        }
        SQLite::Statement put(db, "INSERT INTO states (key, text) VALUES (?1, ?2) "
                                  "ON CONFLICT (key) DO UPDATE SET text = excluded.text");
        SQLite::Statement stored(db, "SELECT text FROM states WHERE key = ?1");
        for (const auto& [key, text] : wanted) {
            if (const auto it = held.find(key); it != held.end()) {
                if (it->second == text)
                    continue;
            } else {
                stored.bind(1, key);
                const bool same = stored.executeStep() && stored.getColumn(0).getString() == text;
                stored.reset();
                if (same)
                    continue;
            }
            put.bind(1, key);
            put.bind(2, text);
            put.exec();
            put.reset();
        }
        tx.commit();
    });
}

} // namespace storage
