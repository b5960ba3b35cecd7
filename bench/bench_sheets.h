#pragma once
// Sheets of the sizes a heavy user's ledger has, and the plain form of a
// sheet's read written apart from the program: one raw SQLite connection and
// statement, every column the window shows and keeps read into plain strings
// and numbers.

#include "bench_ledger.h"
#include "storage/ledger_file.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <array>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Each sheet cut to its size; what it had goes to the last sheet.
inline void cut_sheets(const std::vector<std::pair<qint64, int>>& sizes)
{
    SQLite::Database db = storage::get_conn();
    SQLite::Transaction tx(db);
    for (const auto& [sheet, size] : sizes) {
        SQLite::Statement move(db, "UPDATE records SET sheet_id = ? WHERE sheet_id = ? AND id NOT IN "
                                   "(SELECT id FROM records WHERE sheet_id = ? ORDER BY id LIMIT ?)");
        move.bind(1, int64_t(HEAVY_SHEETS));
        move.bind(2, int64_t(sheet));
        move.bind(3, int64_t(sheet));
        move.bind(4, size);
        move.exec();
    }
    tx.commit();
}

struct RawRow {
    sqlite3_int64 id = 0;
    std::array<std::string, 17> text;
    std::array<double, 4> money {};
};

// The sheet's rows read raw from the ledger file, in the order shown.
inline std::vector<RawRow> raw_rows(const std::string& ledger, qint64 sheet)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(ledger.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        std::exit(3);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT id, record_date, customer, car_owner, plate_no, vehicle_type, channel, "
                       "insurance_company, channel_settle, customer_settle, other_fee, profit, attachment, remark, "
                       "row_color, attach_dir, cell_colors, lines FROM records WHERE sheet_id = ? "
                       "ORDER BY COALESCE(sort_no, id), id",
                       -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, sheet);
    std::vector<RawRow> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        RawRow& row = rows.emplace_back();
        row.id = sqlite3_column_int64(st, 0);
        for (int i = 1; i < 18; ++i) {
            if (i >= 8 && i <= 11) {
                row.money[size_t(i - 8)] = sqlite3_column_double(st, i);
                continue;
            }
            if (const auto* text = sqlite3_column_text(st, i))
                row.text[size_t(i - 1)].assign(reinterpret_cast<const char*>(text), size_t(sqlite3_column_bytes(st, i)));
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// The same read; its count.
inline size_t raw_fetch(const std::string& ledger, qint64 sheet)
{
    return raw_rows(ledger, sheet).size();
}

} // namespace bench
