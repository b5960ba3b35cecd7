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

} // namespace

std::vector<SearchRow> search_records(const QString& keyword, std::optional<qint64> sheet_id)
{
    const QString kw = keyword.trimmed();
    if (kw.isEmpty())
        return {};
    return db_call([&] {
        SQLite::Database db = get_conn();
        SQLite::Transaction tx(db); // the hits and their row numbers see one state of the file

        // The hits come from one plain scan; their row numbers and their order
        // from one walk of the sheet index over the sheets that have hits.
        // SQLite numbering, joining and sorting whole rows costs more than the
        // scan itself.
        std::string sql = "SELECT id, sheet_id, " + field_list("") + ", row_color FROM records WHERE (";
        for (size_t i = 0; i < COLUMNS.size(); ++i) {
            if (i)
                sql += " OR ";
            sql += std::string("COALESCE(CAST(") + COLUMNS[i].key + " AS TEXT), '') LIKE ?1 ESCAPE '\\'";
        }
        sql += ")";
        if (sheet_id)
            sql += " AND sheet_id = ?2";
        constexpr int KEPT_FIRST = 2;
        constexpr int KEPT_COUNT = FIELD_COUNT + 1;
        RowReader st(db, sql);
        st.bind(1, like_pattern(kw).toStdString());
        if (sheet_id)
            st.bind(2, *sheet_id);
        // The hits' columns are kept as SQLite gives them, and the rows built
        // only once their order is known, each written once: a third of a big
        // ledger is tens of megabytes of rows, and every extra pass over them
        // costs as much as the scan. The kept bytes stay for the next search.
        thread_local std::string kept;
        kept.clear();
        std::vector<qint64> ids;
        std::vector<Value> sheet_ids;
        std::vector<std::size_t> offsets;
        while (st.step()) {
            ids.push_back(sqlite3_column_int64(st.statement(), 0));
            sheet_ids.push_back(st.value(1));
            offsets.push_back(kept.size());
            st.keep(kept, KEPT_FIRST, KEPT_COUNT);
        }
        if (ids.empty())
            return std::vector<SearchRow>();

        // Hit id -> its place among the hits, sorted for lookups during the walk.
        std::vector<std::pair<qint64, size_t>> by_id;
        by_id.reserve(ids.size());
        for (size_t i = 0; i < ids.size(); ++i)
            by_id.emplace_back(ids[i], i);
        if (!std::is_sorted(by_id.begin(), by_id.end()))
            std::sort(by_id.begin(), by_id.end());
        const auto hit_of = [&](qint64 id) -> const size_t* {
            const auto it = std::lower_bound(by_id.begin(), by_id.end(), std::pair(id, size_t(0)));
            return it != by_id.end() && it->first == id ? &it->second : nullptr;
        };

        // Where each hit goes: records without a sheet first, then those of
        // sheets that are gone (by sheet id), then the sheets in tab order;
        // within each, display order, which the walks below give.
        struct Place {
            int group = 0;
            qint64 tab = 0;
            size_t step = 0;
            qint64 row_no = 0; // 0: none
        };
        std::vector<Place> places(ids.size());
        std::map<qint64, std::pair<Value, qint64>> sheets; // id -> (name, tab position)
        {
            SQLite::Statement names(db, "SELECT id, name FROM sheets ORDER BY COALESCE(page_no, id), id");
            for (qint64 tab = 0; names.executeStep(); ++tab)
                sheets.emplace(names.getColumn(0).getInt64(), std::pair(column_value(names.getColumn(1)), tab));
        }
        ordered_json hit_sheets = ordered_json::array();
        bool sheetless = false;
        {
            std::set<qint64> seen;
            std::vector<Value> odd; // a sheet id that is no whole number, as an old ledger may hold
            for (const Value& sheet : sheet_ids) {
                if (sheet.is_null()) {
                    sheetless = true;
                } else if (sheet.is_int()) {
                    if (seen.insert(sheet.as_int()).second)
                        hit_sheets.push_back(value_json(sheet));
                } else if (std::find(odd.begin(), odd.end(), sheet) == odd.end()) {
                    odd.push_back(sheet);
                    hit_sheets.push_back(value_json(sheet));
                }
            }
        }
        size_t step = 0;
        if (sheetless) {
            RowReader walk(db, "SELECT id FROM records WHERE sheet_id IS NULL ORDER BY COALESCE(sort_no, id), id");
            while (walk.step())
                if (const size_t* at = hit_of(sqlite3_column_int64(walk.statement(), 0)))
                    places[*at] = { 0, 0, step++, 0 };
        }
        if (!hit_sheets.empty()) {
            RowReader walk(db, "SELECT sheet_id, id FROM records WHERE sheet_id IN (SELECT value FROM json_each(?)) "
                               "ORDER BY sheet_id, COALESCE(sort_no, id), id");
            walk.bind(1, compact_json(hit_sheets));
            Value sheet;
            qint64 row_no = 0;
            while (walk.step()) {
                if (Value now = walk.value(0); !(now == sheet)) {
                    sheet = std::move(now);
                    row_no = 0;
                }
                ++row_no;
                const size_t* at = hit_of(sqlite3_column_int64(walk.statement(), 1));
                if (!at)
                    continue;
                const auto known = sheet.is_int() ? sheets.find(sheet.as_int()) : sheets.end();
                places[*at] = known == sheets.end() ? Place { 1, 0, step, row_no }
                                                    : Place { 2, known->second.second, step, row_no };
                ++step;
            }
        }
        tx.commit();

        std::vector<size_t> order(ids.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const Place& pa = places[a];
            const Place& pb = places[b];
            return std::tie(pa.group, pa.tab, pa.step) < std::tie(pb.group, pb.tab, pb.step);
        });
        std::vector<SearchRow> out;
        out.reserve(ids.size());
        platform::populate_pages(out.data(), out.capacity() * sizeof(SearchRow));
        SearchRow hit;
        for (const size_t i : order) {
            hit[0] = Value(ids[i]);
            hit[SEARCH_SHEET_ID_IDX] = std::move(sheet_ids[i]);
            const Value& sheet = hit[SEARCH_SHEET_ID_IDX];
            const auto known = sheet.is_int() ? sheets.find(sheet.as_int()) : sheets.end();
            hit[SEARCH_SHEET_NAME_IDX] = known == sheets.end() ? Value() : known->second.first;
            hit[SEARCH_ROW_NO_IDX] = places[i].row_no ? Value(places[i].row_no) : Value();
            std::size_t at = offsets[i];
            for (int k = 0; k < KEPT_COUNT; ++k)
                hit[size_t(SEARCH_FIELD0_IDX + k)] = st.kept_value(kept, at, KEPT_FIRST + k);
            out.push_back(std::move(hit));
        }
        // A search of the whole ledger would hold its megabytes for good.
        constexpr std::size_t KEEP_AT_MOST = std::size_t(16) << 20;
        if (kept.capacity() > KEEP_AT_MOST)
            std::string().swap(kept);
        return out;
    });
}

} // namespace storage
