#pragma once
// Each record's folder path as the ledger stores it (attach_dir), read and
// written apart from the other fields: the folder tree's passes read all of
// them at once and write many in one commit.

#include "storage/value.h"

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace SQLite {
class Database;
}

namespace storage {

std::map<qint64, QString> fetch_attach_dirs();
std::map<qint64, QString> fetch_attach_dirs(SQLite::Database& db);
// Every record folder path as the ledger holds it (UTF-8), in id order, with
// the record's sheet: a reply that names the folders of 100,000 records
// writes them without a QString and a map node each.
struct LedgerDirs {
    struct Entry {
        qint64 id = 0;
        std::optional<qint64> sheet;
        std::uint32_t block = 0; // the path's bytes in blocks
        std::uint32_t at = 0;
        std::size_t size = 0;
    };
    std::vector<Entry> entries;
    // Filled one after the other and never grown: megabytes of paths are not copied as they come.
    std::vector<std::string> blocks;
    std::size_t bytes = 0; // of all paths
    void add(qint64 id, std::optional<qint64> sheet, std::string_view path);
    std::string_view path(const Entry& entry) const
    {
        return std::string_view(blocks[entry.block]).substr(entry.at, entry.size);
    }
};
LedgerDirs fetch_ledger_dirs(SQLite::Database& db);
// How often fetch_ledger_dirs read them: the one way to tell folders left
// unread from folders read again that came out the same.
std::uint64_t ledger_dir_reads();
// Only a record folder path "<month>/<name>" passing the safe path rule is
// stored (DbError otherwise); NULL or empty clears it.
void set_attach_dir(qint64 row_id, const QString& name);
// The folder path and the attachment list in one commit, so that a record
// whose folder moved never has its entries and its folder disagree.
void set_attach_dir(qint64 row_id, const QString& name, const Value& attachment);
// Folder paths and attachment lists of many records, kept and then stored in
// one transaction: a pass over the whole ledger commits once per batch instead
// of once per record.
class RecordWrites {
public:
    void set_attach_dir(qint64 row_id, const QString& name); // checked as by set_attach_dir
    void drop_attach_dir(qint64 row_id); // the row's folder stays as stored
    void set_attachment(qint64 row_id, const Value& attachment);
    std::size_t size() const { return m_rows.size(); }
    void commit(); // one transaction; empties the batch
    void drop() { m_rows.clear(); } // writes nothing of the batch

private:
    struct Pending {
        std::optional<QString> dir;
        std::optional<Value> attachment;
    };
    std::map<qint64, Pending> m_rows;
};

} // namespace storage
