/*
 * Checks and stores the colours of records and cells, and turns a record's order lines into JSON
 * text and record columns and back. Lines pass through normalize_line before they are stored or
 * summed; two or more are kept as JSON in the lines column, while a single one lives in the
 * record's own columns and leaves that column NULL. Readers answer text they cannot parse with an
 * empty result, and lines_readable tells that case from having no lines. set_lines writes the
 * lines, the columns derived from them and the moved calculator states in one transaction, under
 * the storage lock.
 */
#include "storage/lines.h"

#include "storage/calc_states.h"
#include "storage/columns.h"
#include "storage/db_error.h"
#include "storage/db_sql.h"
#include "storage/kept_counts.h"
#include "storage/ledger_file.h"
#include "storage/lines_json.h"
#include "storage/records.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace storage {

namespace {

const char* const BAD_COLOR_TEXT = "颜色只能是 # 加六位十六进制数字";

// A line's texts are one-line fields: a tab or a line break becomes a space.
Value text_field(const Value& v)
{
    return Value(field_text(v.to_text(), false).trimmed());
}

// Lets record_from_line store an emptied field as NULL instead of an empty text.
Value blank_to_null(const Value& v)
{
    return v.is_blank() ? Value() : v;
}

// Decides by position alone whether a field is money or text, so the order of the fields matters
// here.
OrderLine normalize_line(const OrderLine& line)
{
    OrderLine out;
    for (int i = 0; i < LINE_FIELD_COUNT; ++i)
        out[i] = is_line_money(i) ? line_money(line[i]) : text_field(line[i]);
    return out;
}

// Positions in LINE_FIELDS, used for both OrderLine and DerivedColumns: record_from_line copies
// field i to column i. D_PROFIT exists only in DerivedColumns, behind the line fields. A change of
// order here must match LINE_FIELDS and DERIVED_KEYS, which name the SQL columns.
constexpr int L_CHANNEL = 0;
constexpr int L_COMPANY = 1;
constexpr int L_CHANNEL_SETTLE = 2;
constexpr int L_CUSTOMER_SETTLE = 3;
constexpr int L_OTHER_FEE = 4;
constexpr int D_PROFIT = 5;

} // namespace

// ---------------------------------------------------------------- row colours

bool is_row_color(const QString& text)
{
    // The digits are compared one by one so that only ASCII ones count: "#1a2B3c" passes, "#abc"
    // is too short.
    if (text.size() != 7 || text[0] != u'#')
        return false;
    for (int i = 1; i < 7; ++i) {
        const char16_t c = text[i].unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

Value row_color_value(const Value& color)
{
    if (color.is_blank())
        return Value();
    // A value that is not text, such as a number, turns into an empty text here and is refused
    // below.
    const QString text = color.is_text() ? color.as_text().trimmed() : QString();
    if (!is_row_color(text))
        throw DbError(BAD_COLOR_TEXT);
    return Value(text);
}

void set_row_colors(const std::vector<qint64>& row_ids, const std::optional<QString>& color)
{
    if (row_ids.empty())
        return;
    // Checked before the lock and the connection, so a bad colour throws with nothing touched.
    // Without a colour the stored value is NULL, which clears the rows.
    const Value stored = row_color_value(Value(color));
    StorageLock lock(storage_mutex());
    db_call([&] {
        SQLite::Database db = get_conn();
        // The ids travel as one JSON array in one parameter, so a single statement paints all the
        // rows or none. Duplicate ids do no harm, and an id without a record matches nothing.
        SQLite::Statement st(db, "UPDATE records SET row_color = ? WHERE id IN (SELECT value FROM json_each(?))");
        bind_value(st, 1, stored);
        st.bind(2, id_array(row_ids));
        st.exec();
    });
}

// ---------------------------------------------------------------- cell colours

QString cell_color_field(const QString& key)
{
    // "other_fee|2" gives "other_fee"; a key without a bar is returned whole.
    return key.section(u'|', 0, 0);
}

CellColorMap parse_cell_colors(const Value& raw)
{
    CellColorMap out;
    if (!raw.is_text() || raw.is_blank())
        return out;
    const auto parsed = parse_json(raw.as_text());
    if (!parsed || !parsed->is_object())
        return out;
    for (const auto& [key, item] : parsed->items()) {
        // A colour stored as a number is taken as its text. Null and blank entries are dropped, so
        // a key in the map has a colour.
        const QString color = json_value(item, false).to_text().trimmed();
        if (item.is_null() || color.isEmpty())
            continue;
        out[QString::fromStdString(key)] = color;
    }
    return out;
}

Value cell_colors_text(const CellColorMap& map)
{
    // NULL instead of "{}" keeps records without colours out of the query in parsed_column.
    if (map.empty())
        return Value();
    // Keys are field keys and line numbers, plain ASCII, so the map's order is
    // the sorted order.
    ordered_json obj = ordered_json::object();
    for (const auto& [key, color] : map)
        obj[key.toStdString()] = color.toStdString();
    return Value(compact_json_text(obj));
}

namespace {

// Record id -> the parsed value of one JSON column, for the records (of one sheet
// or all) whose value parses to something.
template <class T>
std::map<qint64, T> parsed_column(SQLite::Database& db, const char* column, std::optional<qint64> sheet_id,
                                  T (*parse)(const Value&))
{
    return db_call([&] {
        // A column name cannot be bound as a parameter, so it goes into the SQL text itself; the
        // callers here pass literals.
        std::string sql = std::string("SELECT id, ") + column + " FROM records WHERE " + column + " IS NOT NULL";
        if (sheet_id)
            sql += " AND sheet_id = ?";
        SQLite::Statement st(db, sql);
        if (sheet_id)
            st.bind(1, int64_t(*sheet_id));
        std::map<qint64, T> out;
        while (st.executeStep()) {
            T parsed = parse(column_value(st.getColumn(1)));
            // Text that does not parse gives an empty value too, so for the caller an absent id
            // covers both nothing stored and nothing readable.
            if (!parsed.empty())
                out[st.getColumn(0).getInt64()] = std::move(parsed);
        }
        return out;
    });
}

} // namespace

std::map<qint64, CellColorMap> fetch_cell_colors(std::optional<qint64> sheet_id)
{
    SQLite::Database db = get_conn();
    return fetch_cell_colors(db, sheet_id);
}

// Reads over the caller's connection, and so within its transaction when one is open.
std::map<qint64, CellColorMap> fetch_cell_colors(SQLite::Database& db, std::optional<qint64> sheet_id)
{
    return parsed_column<CellColorMap>(db, "cell_colors", sheet_id, parse_cell_colors);
}

// Paints or, with no colour or a blank one, clears the given cells, and returns the resulting map
// of each record it wrote. Colours on other cells of those records stay.
std::map<qint64, CellColorMap> set_cell_colors(const std::vector<std::pair<qint64, QString>>& cells,
                                               const std::optional<QString>& color)
{
    std::vector<qint64> ids;
    std::map<qint64, std::vector<QString>> keys;
    for (const auto& [id, key] : cells) {
        // A key whose part before the bar names no known column is skipped, so it cannot enter the
        // stored map.
        if (column_index(cell_color_field(key)) < 0)
            continue;
        // Cells are grouped by record so that each record is written once; ids keeps the order in
        // which records first appear.
        auto [it, fresh] = keys.try_emplace(id);
        if (fresh)
            ids.push_back(id);
        it->second.push_back(key);
    }
    std::map<qint64, CellColorMap> out;
    if (ids.empty())
        return out;
    const QString paint = color ? color->trimmed() : QString();

    StorageLock lock(storage_mutex());
    return db_call([&] {
        SQLite::Database db = get_conn();
        // The maps are read and written back within one transaction. The storage lock holds off
        // only this process; without the transaction, another process could change a map in
        // between and have its change overwritten.
        SQLite::Transaction tx(db);
        std::map<qint64, CellColorMap> current;
        {
            SQLite::Statement st(db,
                                 "SELECT id, cell_colors FROM records WHERE id IN (SELECT value FROM json_each(?))");
            st.bind(1, id_array(ids));
            while (st.executeStep())
                current[st.getColumn(0).getInt64()] = parse_cell_colors(column_value(st.getColumn(1)));
        }
        SQLite::Statement write(db, "UPDATE records SET cell_colors = ? WHERE id = ?");
        for (const qint64 id : ids) {
            const auto found = current.find(id);
            // A record that no longer exists is left out of the result too.
            if (found == current.end())
                continue;
            CellColorMap& map = found->second;
            for (const QString& key : keys[id]) {
                if (paint.isEmpty())
                    map.erase(key);
                else
                    map[key] = paint;
            }
            // Clearing the last cell makes the column NULL, yet the result still holds an empty
            // map for the record, so the caller learns that its colours are gone.
            bind_value(write, 1, cell_colors_text(map));
            write.bind(2, int64_t(id));
            write.exec();
            // A statement that has run must be reset before it can be bound for the next record.
            write.reset();
            out[id] = map;
        }
        tx.commit();
        return out;
    });
}

// ---------------------------------------------------------------- order lines

int line_field_index(std::string_view key)
{
    for (int i = 0; i < LINE_FIELD_COUNT; ++i)
        if (key == LINE_FIELDS[size_t(i)])
            return i;
    return -1;
}

bool is_line_money(int line_field)
{
    // Relies on the three money fields standing next to each other, positions 2 to 4.
    return line_field >= L_CHANNEL_SETTLE && line_field <= L_OTHER_FEE;
}

Value line_money(const Value& raw)
{
    if (raw.is_null())
        return Value();
    // Infinity and NaN are no amounts and become NULL, so they cannot spoil a sum in derive_lines.
    if (raw.is_number())
        return std::isfinite(raw.as_double()) ? Value(round_money(raw.as_double())) : Value();
    // Text as the one owner reads line money; what it refuses is no amount.
    const ParsedNumber read = read_line_money(Value(raw.to_text()));
    return read.value ? Value(*read.value) : Value();
}

// Blank lines are kept, so the line at position n before is still at n afterwards.
std::vector<OrderLine> normalize_lines(const std::vector<OrderLine>& lines)
{
    std::vector<OrderLine> out;
    out.reserve(lines.size());
    for (const OrderLine& line : lines)
        out.push_back(normalize_line(line));
    return out;
}

std::vector<OrderLine> normalize_lines(const ordered_json& items)
{
    std::vector<OrderLine> out;
    if (!items.is_array())
        return out;
    for (const auto& item : items) {
        // An item that is no object is dropped and the later lines move up: an array of object, 5,
        // object gives two lines.
        if (!item.is_object())
            continue;
        OrderLine line;
        for (int i = 0; i < LINE_FIELD_COUNT; ++i) {
            const auto found = item.find(LINE_FIELDS[size_t(i)]);
            // The money flag matters for true and false: in a money field they become NULL, in a
            // text field the word. A missing member leaves the field NULL before it is normalized.
            if (found != item.end())
                line[i] = json_value(*found, is_line_money(i));
        }
        out.push_back(normalize_line(line));
    }
    return out;
}

ordered_json lines_json(const std::vector<OrderLine>& lines)
{
    ordered_json out = ordered_json::array();
    for (const OrderLine& line : lines) {
        ordered_json obj = ordered_json::object();
        // Each field is written even when it is NULL, so the objects have the same members in the
        // order of LINE_FIELDS.
        for (int i = 0; i < LINE_FIELD_COUNT; ++i)
            obj[LINE_FIELDS[size_t(i)]] = value_json(line[i]);
        out.push_back(std::move(obj));
    }
    return out;
}

std::vector<OrderLine> parse_lines(const Value& raw)
{
    if (!raw.is_text() || raw.is_blank())
        return {};
    const auto parsed = parse_json(raw.as_text());
    if (!parsed)
        return {};
    std::vector<OrderLine> lines = normalize_lines(*parsed);
    // The counterpart of lines_text: fewer than two lines count as none, since a single line is
    // held in the record's own columns.
    if (lines.size() < 2)
        return {};
    return lines;
}

namespace {

// The lines in the form lines_text writes them: an array of objects whose
// members are line fields, each at most once, holding a string without
// escapes, a number without exponent, or null. Anything else (escapes, other
// keys, other values, bytes that are not UTF-8, bad JSON) is not read here:
// the full parser reads it, so that both give the same lines for every text.
class PlainLines {
public:
    explicit PlainLines(std::string_view text)
        : m_text(text)
    {
    }

    // Nothing means that the full parser must decide, not that the text is bad; an empty vector is
    // a real answer, for "[]".
    std::optional<std::vector<OrderLine>> read()
    {
        std::vector<OrderLine> out;
        if (!take('['))
            return std::nullopt;
        // The empty array is tested first because the loop demands an object. After a comma it
        // demands one again, so a trailing comma is refused.
        if (!take(']')) {
            do {
                OrderLine line;
                if (!read_line(line))
                    return std::nullopt;
                out.push_back(normalize_line(line));
            } while (take(','));
            if (!take(']'))
                return std::nullopt;
        }
        skip_space();
        // Anything but blanks behind the closing bracket makes the text no plain array.
        if (m_at != m_text.size())
            return std::nullopt;
        return out;
    }

private:
    void skip_space()
    {
        while (m_at < m_text.size()
               && (m_text[m_at] == ' ' || m_text[m_at] == '\n' || m_text[m_at] == '\r' || m_text[m_at] == '\t'))
            ++m_at;
    }
    // The next character after blanks, taken when it is c.
    bool take(char c)
    {
        skip_space();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool read_line(OrderLine& line)
    {
        if (!take('{'))
            return false;
        if (take('}'))
            return true;
        // With a repeated key the full parser settles which value counts, so such a text is left
        // to it.
        std::array<bool, LINE_FIELD_COUNT> seen {};
        do {
            std::string_view key;
            if (!take('"') || !read_string(key))
                return false;
            const int field = line_field_index(key);
            if (field < 0 || seen[size_t(field)] || !take(':'))
                return false;
            seen[size_t(field)] = true;
            if (!read_value(line[field]))
                return false;
        } while (take(','));
        return take('}');
    }
    // The rest of a string whose quote was taken.
    bool read_string(std::string_view& out)
    {
        const std::size_t start = m_at;
        for (; m_at < m_text.size(); ++m_at) {
            // Unsigned, because bytes of non-ASCII characters would be negative as a signed char
            // and be refused as control characters. Searching byte by byte is sound: in UTF-8 no
            // byte of a longer character equals a quote or a backslash.
            const auto c = static_cast<unsigned char>(m_text[m_at]);
            if (c == '"') {
                // A view into the text, not a copy; read_value makes the QString from it.
                out = m_text.substr(start, m_at - start);
                ++m_at;
                return valid_utf8(out);
            }
            if (c == '\\' || c < 0x20)
                return false;
        }
        return false;
    }
    bool read_value(Value& out)
    {
        skip_space();
        if (m_at >= m_text.size())
            return false;
        const char c = m_text[m_at];
        if (c == '"') {
            ++m_at;
            std::string_view text;
            if (!read_string(text))
                return false;
            out = Value(QString::fromUtf8(text.data(), qsizetype(text.size())));
            return true;
        }
        if (m_text.substr(m_at, 4) == "null") {
            m_at += 4;
            out = Value();
            // Refuses a longer word that merely begins with null.
            return ends_value();
        }
        return read_number(out);
    }
    // A number as the full parser gives it: a whole number as an integer,
    // one with a fraction as the nearest double.
    bool read_number(Value& out)
    {
        const std::size_t start = m_at;
        if (m_at < m_text.size() && m_text[m_at] == '-')
            ++m_at;
        const std::size_t whole = m_at;
        while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9')
            ++m_at;
        const std::size_t whole_digits = m_at - whole;
        // No leading zero; 18 digits always fit 64 bits.
        if (whole_digits == 0 || whole_digits > 18 || (whole_digits > 1 && m_text[whole] == '0'))
            return false;
        const char* first = m_text.data() + start;
        if (m_at < m_text.size() && m_text[m_at] == '.') {
            ++m_at;
            const std::size_t fraction = m_at;
            while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9')
                ++m_at;
            if (m_at == fraction)
                return false;
            double v = 0;
            // from_chars stays within the given range and ignores the locale, so the point is the
            // decimal sign on every system and the view needs no ending zero.
            const auto [stop, error] = std::from_chars(first, m_text.data() + m_at, v);
            if (error != std::errc() || stop != m_text.data() + m_at)
                return false;
            out = Value(v);
        } else {
            qint64 v = 0;
            const auto [stop, error] = std::from_chars(first, m_text.data() + m_at, v);
            if (error != std::errc() || stop != m_text.data() + m_at)
                return false;
            out = Value(v);
        }
        return ends_value();
    }
    // Whether what follows a number or null may follow a value (an exponent may not here).
    bool ends_value()
    {
        skip_space();
        // Values occur only inside an object, so "]" may not follow. The character is looked at
        // but not consumed; read_line takes it.
        return m_at < m_text.size() && (m_text[m_at] == ',' || m_text[m_at] == '}');
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

} // namespace

// Tries the quick reader first and falls back to the full parser. The rule of at least two lines
// holds on both ways, so a plain text with one line gives none without being parsed twice.
std::vector<OrderLine> parse_lines_utf8(std::string_view text)
{
    if (std::optional<std::vector<OrderLine>> lines = PlainLines(text).read())
        return lines->size() < 2 ? std::vector<OrderLine>() : std::move(*lines);
    return parse_lines(Value(QString::fromUtf8(text.data(), qsizetype(text.size()))));
}

bool lines_readable(const Value& raw)
{
    // NULL, blank text and "[]" are readable and simply hold no lines; a stored number, an object
    // or broken JSON is not readable. parse_lines gives an empty result for all of these.
    if (raw.is_null() || (raw.is_text() && raw.is_blank()))
        return true;
    if (!raw.is_text())
        return false;
    const auto parsed = parse_json(raw.as_text());
    return parsed && parsed->is_array();
}

Value lines_text(const std::vector<OrderLine>& lines)
{
    if (lines.size() < 2)
        return Value();
    return Value(compact_json_text(lines_json(lines)));
}

// Sums the lines into the record's columns. Lines of 100 and 80, then 50 and 30 with a fee of 5,
// give settles of 150 and 110 and a fee of 5, from which profit_of takes the profit. No lines give
// nothing.
std::optional<DerivedColumns> derive_lines(const std::vector<OrderLine>& lines)
{
    const std::vector<OrderLine> norm = normalize_lines(lines);
    if (norm.empty())
        return std::nullopt;
    DerivedColumns out;
    // Channel and company are looked up separately, so they may come from different lines; the
    // first one that is not blank wins.
    for (const int f : { L_CHANNEL, L_COMPANY }) {
        for (const OrderLine& line : norm) {
            if (!line[f].is_blank()) {
                out[f] = line[f];
                break;
            }
        }
    }
    bool complete = true;
    double channel_sum = 0.0;
    double customer_sum = 0.0;
    // Stays empty until some line has a fee, so that no fee at all remains NULL and does not
    // become 0.
    std::optional<double> fee_sum;
    for (const OrderLine& line : norm) {
        if (line[L_CHANNEL_SETTLE].is_number() && line[L_CUSTOMER_SETTLE].is_number()) {
            channel_sum += line[L_CHANNEL_SETTLE].as_double();
            customer_sum += line[L_CUSTOMER_SETTLE].as_double();
        } else {
            // One line without both settles withholds both totals, since a partial sum would look
            // like a finished one. The fees are still summed.
            complete = false;
        }
        if (const auto fee = line[L_OTHER_FEE].number())
            fee_sum = fee_sum.value_or(0.0) + *fee;
    }
    if (complete) {
        // The amounts were rounded line by line already; this removes what adding doubles leaves
        // behind, as 0.1 + 0.2 does.
        out[L_CHANNEL_SETTLE] = round_money(channel_sum);
        out[L_CUSTOMER_SETTLE] = round_money(customer_sum);
    }
    if (fee_sum)
        out[L_OTHER_FEE] = round_money(*fee_sum);
    out[D_PROFIT] = profit_of(out[L_CHANNEL_SETTLE], out[L_CUSTOMER_SETTLE], out[L_OTHER_FEE]);
    return out;
}

// Unlike derive_lines, keeps a settle whose partner is missing: a channel settle of 100 with no
// customer settle is stored as 100, where derive_lines would leave both empty.
DerivedColumns record_from_line(const OrderLine& line)
{
    const OrderLine norm = normalize_line(line);
    DerivedColumns out;
    for (int i = 0; i < LINE_FIELD_COUNT; ++i)
        out[i] = blank_to_null(norm[i]);
    out[D_PROFIT] = profit_of(norm[L_CHANNEL_SETTLE], norm[L_CUSTOMER_SETTLE], norm[L_OTHER_FEE]);
    return out;
}

std::map<qint64, std::vector<OrderLine>> fetch_lines(std::optional<qint64> sheet_id)
{
    SQLite::Database db = get_conn();
    return fetch_lines(db, sheet_id);
}

std::map<qint64, std::vector<OrderLine>> fetch_lines(SQLite::Database& db, std::optional<qint64> sheet_id)
{
    return parsed_column<std::vector<OrderLine>>(db, "lines", sheet_id, parse_lines);
}

// An empty result can mean no such record, no stored lines or unreadable ones.
std::vector<OrderLine> fetch_lines_of(qint64 row_id)
{
    return db_call([&]() -> std::vector<OrderLine> {
        SQLite::Database db = get_conn();
        SQLite::Statement st(db, "SELECT lines FROM records WHERE id = ?");
        st.bind(1, int64_t(row_id));
        if (!st.executeStep())
            return {};
        return parse_lines(column_value(st.getColumn(0)));
    });
}

namespace {

// The lines a record has now: its stored lines, else its own columns as its one line.
std::vector<OrderLine> held_lines(SQLite::Database& db, qint64 row_id)
{
    // The lines come as column 0, so line field i is read from column i + 1 below.
    std::string sql = "SELECT lines";
    for (const char* key : LINE_FIELDS)
        sql += std::string(", ") + key;
    sql += " FROM records WHERE id = ?";
    SQLite::Statement st(db, sql);
    st.bind(1, int64_t(row_id));
    if (!st.executeStep())
        return {};
    const Value raw = column_value(st.getColumn(0));
    // Lines that cannot be read tell nothing of where a state belongs.
    if (!lines_readable(raw))
        return {};
    std::vector<OrderLine> lines = parse_lines(raw);
    if (lines.empty()) {
        OrderLine own;
        for (int i = 0; i < LINE_FIELD_COUNT; ++i)
            own[i] = column_value(st.getColumn(i + 1));
        lines.push_back(own);
    }
    return lines;
}

} // namespace

// Stores the lines and returns the columns derived from them; nothing when there are no lines or
// the record does not exist. A caller that knows how the lines moved passes change; otherwise the
// move is inferred from the lines held before.
std::optional<DerivedColumns> set_lines(qint64 row_id, const std::vector<OrderLine>& lines, const LineChange* change)
{
    const std::vector<OrderLine> norm = normalize_lines(lines);
    if (norm.empty())
        return std::nullopt;
    // derive_lines returns nothing only for an empty list, which has been ruled out above, so its
    // result can be dereferenced.
    const DerivedColumns derived = norm.size() == 1 ? record_from_line(norm.front()) : *derive_lines(norm);
    StorageLock lock(storage_mutex());
    const bool found = db_call([&] {
        SQLite::Database db = get_conn();
        std::string sql = "UPDATE records SET lines = ?";
        // Lines and derived columns go into one UPDATE, so the record cannot hold sums of other
        // lines than it stores.
        for (const char* key : DERIVED_KEYS)
            sql += std::string(", ") + key + " = ?";
        sql += " WHERE id = ?";
        SQLite::Statement st(db, sql);
        // A single line makes this NULL; its content is then in the derived columns alone.
        bind_value(st, 1, lines_text(norm));
        for (int i = 0; i < int(DERIVED_KEYS.size()); ++i)
            bind_value(st, i + 2, derived[i]);
        // Parameter 1 is the lines text, the derived columns start at 2, and the id comes right
        // after the last of them.
        st.bind(int(DERIVED_KEYS.size()) + 2, int64_t(row_id));
        // Neither the sheet nor the sort number changes here, which exec_in_place requires to keep
        // the row numbers valid. The states are shifted before its commit, so an error there also
        // undoes the update.
        return exec_in_place(db, [&] {
            // The lines as they were, read under the write lock with the update.
            std::optional<LineChange> inferred;
            if (!change) {
                // Must run before st.exec(), which overwrites these lines. An empty result means
                // that the old lines are unknown, and then no state is moved.
                const std::vector<OrderLine> before = held_lines(db, row_id);
                if (!before.empty())
                    inferred = line_change_between(before, norm);
            }
            const int changed = st.exec();
            const LineChange* moves = change ? change : inferred ? &*inferred : nullptr;
            // Also where every line keeps its place: a state beyond the
            // lines it had belongs to none and must not come to light now.
            if (changed > 0 && moves)
                shift_calc_states(db, row_id, *moves);
            return changed;
        }) > 0;
    });
    if (!found)
        return std::nullopt;
    return derived;
}

} // namespace storage
