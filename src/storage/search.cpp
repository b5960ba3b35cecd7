#include "storage/search.h"

#include "platform/memory.h"
#include "storage/db_sql.h"
#include "storage/json_text.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

namespace storage {

namespace {

// LIKE's pattern for the keyword anywhere in a text, its own % _ and \ taken as they are.
QString like_pattern(const QString& keyword)
{
    QString escaped;
    escaped.reserve(keyword.size() + 8);
    for (const QChar ch : keyword) {
        if (ch == u'\\' || ch == u'%' || ch == u'_')
            escaped += u'\\';
        escaped += ch;
    }
    return u'%' + escaped + u'%';
}

// The hits come from one plain scan; their row numbers and their order from
// one walk of the sheet index over the sheets that have hits. SQLite
// numbering, joining and sorting whole rows costs more than the scan itself.

// The columns of a hit kept from the scan: the 13 fields and the row colour.
constexpr int KEPT_FIRST = 2;
constexpr int KEPT_COUNT = FIELD_COUNT + 1;

// The scan: id, sheet id, then the kept columns of every record with the
// pattern ?1 in some field (within sheet ?2 when one_sheet).
std::string hits_sql(bool one_sheet)
{
    std::string sql = "SELECT id, sheet_id, " + field_list("") + ", row_color FROM records WHERE (";
    for (size_t i = 0; i < COLUMNS.size(); ++i) {
        if (i)
            sql += " OR ";
        sql += std::string("COALESCE(CAST(") + COLUMNS[i].key + " AS TEXT), '') LIKE ?1 ESCAPE '\\'";
    }
    sql += ")";
    if (one_sheet)
        sql += " AND sheet_id = ?2";
    return sql;
}

// The hits in the order of the scan. Their columns are kept as SQLite gives
// them, and the rows built only once their order is known, each written
// once: a third of a big ledger is tens of megabytes of rows, and every extra
// pass over them costs as much as the scan.
struct Hits {
    std::vector<qint64> ids;
    std::vector<Value> sheet_ids;
    std::vector<std::size_t> offsets; // of each hit's columns in the kept bytes
    bool empty() const { return ids.empty(); }
    std::size_t size() const { return ids.size(); }
};

Hits scan_hits(RowReader& scan, std::string& kept)
{
    Hits hits;
    while (scan.step()) {
        hits.ids.push_back(sqlite3_column_int64(scan.statement(), 0));
        hits.sheet_ids.push_back(scan.value(1));
        hits.offsets.push_back(kept.size());
        scan.keep(kept, KEPT_FIRST, KEPT_COUNT);
    }
    return hits;
}

// Hit id -> its place among the hits, sorted for lookups during the walks.
class HitIndex {
public:
    explicit HitIndex(const std::vector<qint64>& ids)
    {
        m_by_id.reserve(ids.size());
        for (size_t i = 0; i < ids.size(); ++i)
            m_by_id.emplace_back(ids[i], i);
        if (!std::is_sorted(m_by_id.begin(), m_by_id.end()))
            std::sort(m_by_id.begin(), m_by_id.end());
    }
    const size_t* find(qint64 id) const
    {
        const auto it = std::lower_bound(m_by_id.begin(), m_by_id.end(), std::pair(id, size_t(0)));
        return it != m_by_id.end() && it->first == id ? &it->second : nullptr;
    }

private:
    std::vector<std::pair<qint64, size_t>> m_by_id;
};

// Sheet id -> (name, tab position).
using SheetTabs = std::map<qint64, std::pair<Value, qint64>>;

SheetTabs sheet_tabs(SQLite::Database& db)
{
    SheetTabs sheets;
    SQLite::Statement names(db, "SELECT id, name FROM sheets ORDER BY COALESCE(page_no, id), id");
    for (qint64 tab = 0; names.executeStep(); ++tab)
        sheets.emplace(names.getColumn(0).getInt64(), std::pair(column_value(names.getColumn(1)), tab));
    return sheets;
}

// The sheets that have hits, each once, as one JSON array for the walk; and
// whether some hit has no sheet.
struct HitSheets {
    ordered_json ids = ordered_json::array();
    bool sheetless = false;
};

HitSheets hit_sheets(const std::vector<Value>& sheet_ids)
{
    HitSheets out;
    std::set<qint64> seen;
    std::vector<Value> odd; // a sheet id that is no whole number, as an old ledger may hold
    for (const Value& sheet : sheet_ids) {
        if (sheet.is_null()) {
            out.sheetless = true;
        } else if (sheet.is_int()) {
            if (seen.insert(sheet.as_int()).second)
                out.ids.push_back(value_json(sheet));
        } else if (std::find(odd.begin(), odd.end(), sheet) == odd.end()) {
            odd.push_back(sheet);
            out.ids.push_back(value_json(sheet));
        }
    }
    return out;
}

// Where a hit goes: records without a sheet first (group 0), then those of
// sheets that are gone (1, by sheet id), then the sheets in tab order (2);
// within each, display order, which the walks give as `step`.
struct Place {
    int group = 0;
    qint64 tab = 0;
    size_t step = 0;
    qint64 row_no = 0; // 0: none
};

std::vector<Place> place_hits(SQLite::Database& db, const Hits& hits, const SheetTabs& sheets)
{
    const HitIndex index(hits.ids);
    const HitSheets with_hits = hit_sheets(hits.sheet_ids);
    std::vector<Place> places(hits.size());
    size_t step = 0;
    if (with_hits.sheetless) {
        RowReader walk(db, "SELECT id FROM records WHERE sheet_id IS NULL ORDER BY COALESCE(sort_no, id), id");
        while (walk.step())
            if (const size_t* at = index.find(sqlite3_column_int64(walk.statement(), 0)))
                places[*at] = { 0, 0, step++, 0 };
    }
    if (!with_hits.ids.empty()) {
        RowReader walk(db, "SELECT sheet_id, id FROM records WHERE sheet_id IN (SELECT value FROM json_each(?)) "
                           "ORDER BY sheet_id, COALESCE(sort_no, id), id");
        walk.bind(1, compact_json(with_hits.ids));
        Value sheet;
        qint64 row_no = 0;
        while (walk.step()) {
            if (Value now = walk.value(0); !(now == sheet)) {
                sheet = std::move(now);
                row_no = 0;
            }
            ++row_no;
            const size_t* at = index.find(sqlite3_column_int64(walk.statement(), 1));
            if (!at)
                continue;
            const auto known = sheet.is_int() ? sheets.find(sheet.as_int()) : sheets.end();
            places[*at] = known == sheets.end() ? Place { 1, 0, step, row_no }
                                                : Place { 2, known->second.second, step, row_no };
            ++step;
        }
    }
    return places;
}

// The hits' indices in the order they are shown.
std::vector<size_t> shown_order(const std::vector<Place>& places)
{
    std::vector<size_t> order(places.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const Place& pa = places[a];
        const Place& pb = places[b];
        return std::tie(pa.group, pa.tab, pa.step) < std::tie(pb.group, pb.tab, pb.step);
    });
    return order;
}

// The rows, built once each in the order shown, from the columns the scan kept.
std::vector<SearchRow> hit_rows(Hits& hits, const std::vector<Place>& places, const SheetTabs& sheets,
                                RowReader& scan, const std::string& kept)
{
    std::vector<SearchRow> out;
    out.reserve(hits.size());
    platform::populate_pages(out.data(), out.capacity() * sizeof(SearchRow));
    SearchRow hit;
    for (const size_t i : shown_order(places)) {
        hit[0] = Value(hits.ids[i]);
        hit[SEARCH_SHEET_ID_IDX] = std::move(hits.sheet_ids[i]);
        const Value& sheet = hit[SEARCH_SHEET_ID_IDX];
        const auto known = sheet.is_int() ? sheets.find(sheet.as_int()) : sheets.end();
        hit[SEARCH_SHEET_NAME_IDX] = known == sheets.end() ? Value() : known->second.first;
        hit[SEARCH_ROW_NO_IDX] = places[i].row_no ? Value(places[i].row_no) : Value();
        std::size_t at = hits.offsets[i];
        for (int k = 0; k < KEPT_COUNT; ++k)
            hit[size_t(SEARCH_FIELD0_IDX + k)] = scan.kept_value(kept, at, KEPT_FIRST + k);
        out.push_back(std::move(hit));
    }
    return out;
}

} // namespace

std::vector<SearchRow> search_records(const QString& keyword, std::optional<qint64> sheet_id)
{
    const QString kw = keyword.trimmed();
    if (kw.isEmpty())
        return {};
    return db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Transaction tx(db); // the hits and their row numbers see one state of the file
        RowReader scan(db, hits_sql(sheet_id.has_value()));
        scan.bind(1, like_pattern(kw).toStdString());
        if (sheet_id)
            scan.bind(2, *sheet_id);
        // The kept bytes stay for the next search.
        thread_local std::string kept;
        kept.clear();
        Hits hits = scan_hits(scan, kept);
        if (hits.empty())
            return std::vector<SearchRow>();
        const SheetTabs sheets = sheet_tabs(db);
        const std::vector<Place> places = place_hits(db, hits, sheets);
        tx.commit();
        std::vector<SearchRow> out = hit_rows(hits, places, sheets, scan, kept);
        // A search of the whole ledger would hold its megabytes for good.
        constexpr std::size_t KEEP_AT_MOST = std::size_t(16) << 20;
        if (kept.capacity() > KEEP_AT_MOST)
            std::string().swap(kept);
        return out;
    });
}

} // namespace storage
