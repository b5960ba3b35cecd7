// Ledger database figures on a heavy user's ledger of 100,000 records in 20
// sheets (sheet 1 holds 20,000 of them; calculator states, order lines,
// photos, row and cell colours, every folder and snapshot made by the
// program's first start): a sheet switch and a search as the window asks the store for them, and
// fetch_all, each against the same rows and columns read straight through the
// sqlite3 C API, the two sides alternating; and single-call inserts.
// Targets: fetch_records and fetch_all of the 20,000-record sheet, and the
// search for "续保" (a remark on about a quarter of the records), at most 2x
// their raw side.

#include "storage/columns.h"
#include "storage/db_sql.h"
#include "storage/ledger_file.h"
#include "storage/lines.h"
#include "storage/paths.h"
#include "storage/records.h"
#include "storage/search.h"
#include "storage/sheets.h"
#include "storage/store.h"

#include "bench_ledger.h"
#include "bench_timing.h"

#include <QTemporaryDir>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace storage;

namespace {

constexpr int RECORDS = bench::HEAVY_RECORDS;
constexpr int SHEETS = bench::HEAVY_SHEETS;
constexpr int BIG_SHEET_RECORDS = bench::BIG_SHEET_RECORDS;
constexpr int RUNS = 9;

using Clock = std::chrono::steady_clock;

struct Pair {
    double ours = 0;
    double raw = 0;
    double ours_cpu = 0;
    double raw_cpu = 0;
};

// Both sides of a ratio, run in turn so that a load on the machine falls on
// both alike; the medians of wall time and of processor time. `release`, run
// untimed after each of ours, frees what ours returned: the raw side builds
// nothing to free, and the caller of a read keeps what it read.
Pair alternate(const std::function<void()>& ours, const std::function<void()>& raw,
               const std::function<void()>& release = {})
{
    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> a_cpu;
    std::vector<double> b_cpu;
    const auto timed = [](const std::function<void()>& work, std::vector<double>& wall, std::vector<double>& cpu) {
        const double start = bench::thread_cpu_ms();
        wall.push_back(bench::ms(work));
        cpu.push_back(bench::thread_cpu_ms() - start);
    };
    for (int i = 0; i < RUNS; ++i) {
        timed(ours, a, a_cpu);
        if (release)
            release();
        timed(raw, b, b_cpu);
    }
    return { bench::median(a), bench::median(b), bench::median(a_cpu), bench::median(b_cpu) };
}

// The heavy ledger, sheet 1 its big sheet; the ids of its sheets.
std::vector<qint64> build_ledger(const QString& dir)
{
    bench::open_ledger(dir);
    bench::generate_heavy_ledger(RECORDS, BIG_SHEET_RECORDS);
    std::vector<qint64> out;
    for (const SheetRow& sheet : fetch_sheets())
        out.push_back(sheet.id);
    return out;
}

// The same rows read through the C API, values read but not kept.
size_t raw_query(const std::string& sql, const std::vector<std::string>& text_params, const std::vector<qint64>& int_params)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(db_file().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    int p = 1;
    for (const std::string& t : text_params)
        sqlite3_bind_text(st, p++, t.c_str(), int(t.size()), SQLITE_TRANSIENT);
    for (const qint64 v : int_params)
        sqlite3_bind_int64(st, p++, v);
    size_t rows = 0;
    size_t bytes = 0;
    const int cols = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++rows;
        for (int c = 0; c < cols; ++c) {
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_INTEGER:
                bytes += size_t(sqlite3_column_int64(st, c) & 1);
                break;
            case SQLITE_FLOAT:
                bytes += sqlite3_column_double(st, c) > 0;
                break;
            case SQLITE_TEXT:
                sqlite3_column_text(st, c);
                bytes += size_t(sqlite3_column_bytes(st, c));
                break;
            default:
                break;
            }
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows + (bytes & 0);
}

std::string fields()
{
    std::string out;
    for (const Column& c : COLUMNS)
        out += std::string(c.key) + ", ";
    return out;
}

std::string like_where()
{
    std::string out;
    for (const Column& c : COLUMNS) {
        if (!out.empty())
            out += " OR ";
        out += std::string("COALESCE(CAST(") + c.key + " AS TEXT), '') LIKE ?1 ESCAPE '\\'";
    }
    return out;
}

void compare(const char* what, const Pair& p, size_t rows)
{
    std::printf("%-34s %9.2f ms   raw %9.2f ms   ratio %5.2f   (processor %.2f / %.2f ms, %.2f)   (%zu rows)\n", what,
                p.ours, p.raw, p.ours / p.raw, p.ours_cpu, p.raw_cpu, p.ours_cpu / p.raw_cpu, rows);
}

// A sheet switch as the window asks for it (the rows with their folders,
// colours and lines), and plain sheet reads.
void fetch_figures(LocalStore& store, const std::vector<qint64>& sheets)
{
    const qint64 big = sheets[0];
    size_t rows = 0;
    size_t raw_rows = 0;
    const std::string switch_sql = "SELECT id, " + fields()
        + "row_color, attach_dir, cell_colors, lines FROM records WHERE sheet_id = ? ORDER BY COALESCE(sort_no, id), id";
    RecordsFetch fetched;
    std::vector<RecordRow> read;
    const auto release = [&] {
        fetched = {};
        read = {};
    };
    const Pair switched = alternate(
        [&] {
            fetched = store.fetch_records(big);
            rows = fetched.rows.size();
        },
        [&] { raw_rows = raw_query(switch_sql, {}, { big }); }, release);
    compare("fetch_records of one sheet", switched, rows);
    if (rows != raw_rows)
        std::printf("  row counts differ: %zu vs %zu\n", rows, raw_rows);

    const std::string fetch_sql
        = "SELECT id, " + fields() + "row_color FROM records WHERE sheet_id = ? ORDER BY COALESCE(sort_no, id), id";
    const Pair fetch = alternate(
        [&] {
            read = fetch_all(big);
            rows = read.size();
        },
        [&] { raw_rows = raw_query(fetch_sql, {}, { big }); }, release);
    compare("fetch_all of one sheet", fetch, rows);
    if (rows != raw_rows)
        std::printf("  row counts differ: %zu vs %zu\n", rows, raw_rows);

    const Pair small = alternate(
        [&] {
            read = fetch_all(sheets[5]);
            rows = read.size();
        },
        [&] { raw_rows = raw_query(fetch_sql, {}, { sheets[5] }); }, release);
    compare("fetch_all of a smaller sheet", small, rows);

    const std::string all_sql = "SELECT id, " + fields() + "row_color FROM records ORDER BY COALESCE(sort_no, id), id";
    const Pair whole = alternate(
        [&] {
            read = fetch_all();
            rows = read.size();
        },
        [&] { raw_rows = raw_query(all_sql, {}, {}); }, release);
    compare("fetch_all of the whole ledger", whole, rows);

    std::vector<double> sheet_runs;
    for (int i = 0; i < RUNS; ++i)
        sheet_runs.push_back(bench::ms([&] { rows = fetch_sheets().size(); }));
    std::printf("%-34s %9.2f ms   (%zu sheets with counts)\n", "fetch_sheets", bench::median(sheet_runs), rows);
}

// The search window's call; the raw side scans for the same hits and neither
// numbers nor orders them.
void search_figures(LocalStore& store)
{
    size_t rows = 0;
    size_t raw_rows = 0;
    const std::string search_sql = "SELECT id, sheet_id, " + fields() + "row_color FROM records WHERE " + like_where();
    for (const char* keyword : { "客户1234", "鲁B1234", "续保" }) {
        const std::string pattern = std::string("%") + keyword + "%";
        const Pair found = alternate([&] { rows = store.search_records(QString::fromUtf8(keyword)).size(); },
                                     [&] { raw_rows = raw_query(search_sql, { pattern }, {}); });
        const std::string label = std::string("search \"") + keyword + "\" in all sheets";
        compare(label.c_str(), found, rows);
        if (rows != raw_rows)
            std::printf("  row counts differ: %zu vs %zu\n", rows, raw_rows);
    }
}

void insert_figures(const std::vector<qint64>& sheets)
{
    std::vector<Value> values(FIELD_COUNT);
    values[0] = "2026-12-15";
    values[1] = "新客户";
    values[7] = 1200.0;
    values[8] = 1000.0;
    const auto i0 = Clock::now();
    for (int i = 0; i < 1000; ++i)
        insert_row(values, sheets[1]);
    const double insert_ms = std::chrono::duration<double, std::milli>(Clock::now() - i0).count();
    std::printf("%-34s %9.2f ms   (%.3f ms per call)\n", "insert_row x 1000, one call each", insert_ms,
                insert_ms / 1000);
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // An argument "fetch", "search" or "insert" runs only that part.
    const std::string only = argc > 1 ? argv[1] : "";
    QTemporaryDir dir;
    std::vector<qint64> sheets;
    const auto t0 = Clock::now();
    sheets = build_ledger(dir.path());
    std::printf("ledger of %d records in %d sheets built in %.0f ms\n", RECORDS, SHEETS,
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    std::printf("load average before: %s\n\n", qPrintable(bench::load_average()));

    LocalStore store;
    if (only.empty() || only == "fetch")
        fetch_figures(store, sheets);
    if (only.empty() || only == "search")
        search_figures(store);
    if (only.empty() || only == "insert")
        insert_figures(sheets);
    std::printf("\nload average after: %s\n", qPrintable(bench::load_average()));
    return 0;
}
