#pragma once
// The ledger's sheets (the tabs of the records table), in tab order:
// COALESCE(page_no, id), id.

#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace SQLite {
class Database;
}

namespace storage {

inline constexpr const char* DEFAULT_SHEET = "页面1";

struct SheetRow {
    qint64 id = 0;
    QString name;
    qint64 count = 0;
    friend bool operator==(const SheetRow&, const SheetRow&) = default;
};

// Counted once and kept while the file has not changed since.
std::vector<SheetRow> fetch_sheets();
qint64 create_sheet(const QString& name);
void rename_sheet(qint64 sheet_id, const QString& name);
std::optional<QString> fetch_sheet_name(qint64 sheet_id);
void delete_sheet(qint64 sheet_id); // refused (DbRefused) while the sheet still has records
void reorder_sheets(const std::vector<qint64>& sheet_ids);
// Clears every user's list of sheets; returns the number of users changed.
int remap_user_sheets();

// Over the caller's connection, for a write that must name a sheet that is there.
bool sheet_exists(SQLite::Database& db, qint64 sheet_id);

} // namespace storage
