/*
 * Turns stored calculator states into settlement lines and back, and settles which amounts, rates
 * and rebates the two sides share. For a line, a stored text goes first to a quick reader that
 * accepts only the usual written form, then to a SAX reader for any other JSON; both fill a
 * LineState, which is also built from an already parsed state, so one writer makes the line for
 * all three roads. The three roads must read tax, texts, flags and duplicate keys alike, or the
 * same state would give different lines. LineState holds views, so the stored text or the reader
 * that keeps the texts must outlive it. The way back splits a line on its separator and builds a
 * state with the members that were written.
 */
#include "calc/calc_state.h"

#include "storage/value.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace calc {

namespace {

// These words are both written into lines and looked for when lines are read back, so changing one
// makes lines already written unreadable in that part.
const char* const INFO_SEP = "｜";
const char* const BLANK_PIECE = "空";
const char* const RATE_SUFFIX = "费率";
const char* const COMM_SUFFIX = "返佣";
const char* const MANUAL_SUFFIX = "手改";
const char* const MANUAL_YES = "是";

storage::ordered_json json_text(const QString& text)
{
    return storage::to_json(text);
}

// Looks in objects only, and a missing member counts as no.
bool member_flag(const CalcState& object, const char* key)
{
    if (!object.is_object())
        return false;
    const auto it = object.find(key);
    return it != object.end() && flag_of(*it);
}

// The money of a settlement line: commas that group thousands dropped, then
// read as money; a text with any other comma is no number.
std::optional<double> line_number(const QString& text)
{
    const std::optional<QString> plain = storage::without_grouping(text);
    return plain ? storage::read_money(*plain).value : std::nullopt;
}

// The text of one piece: a blank gives the blank word, a readable amount gives two decimals with
// its grouping commas gone, and anything else is kept trimmed as typed, so that an unreadable
// entry still shows in the line.
QString line_piece_number(const QString& text)
{
    static const QString blank = utf8(BLANK_PIECE);
    const QString t = text.trimmed();
    if (t.isEmpty())
        return blank;
    if (const auto v = line_number(t))
        return storage::money_2dp(*v);
    return t;
}

// The stored texts of a line are UTF-8. Plain ASCII text, the common case, is
// read here; any other goes the QString road, which trims as Qt does.
bool ascii_space(char c)
{
    // The range from tab to carriage return takes in line feed, vertical tab and form feed, codes
    // 9 to 13.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool all_ascii(std::string_view t)
{
    // The cast matters where char is signed: a byte from 0x80 up would be negative there and pass
    // as ASCII.
    return std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Narrows the view without copying, so the result lives only as long as the text it was given.
std::string_view ascii_trimmed(std::string_view t)
{
    while (!t.empty() && ascii_space(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && ascii_space(t.back()))
        t.remove_suffix(1);
    return t;
}

bool blank_text(std::string_view text)
{
    const std::string_view t = ascii_trimmed(text);
    // Text outside ASCII can still be blank, for example a lone ideographic space, which Qt trims
    // and the ASCII loop does not.
    return t.empty() || (!all_ascii(t) && QString::fromUtf8(t.data(), qsizetype(t.size())).trimmed().isEmpty());
}

// Adds the piece line_piece_number gives for `text` and returns what
// line_number reads of it: a line reads each amount and rate once.
std::optional<double> add_piece(std::string_view text, std::string& out)
{
    const std::string_view t = ascii_trimmed(text);
    if (all_ascii(t)) {
        if (t.empty()) {
            out += BLANK_PIECE;
            return std::nullopt;
        }
        // Commas are rare: only then is the text copied without them.
        std::string ungrouped;
        // The comma test decides which text is read below: the trimmed view itself, or the copy
        // whose grouping has been checked and removed.
        const bool commas = t.find(',') != std::string_view::npos;
        double v = 0;
        if (!commas || storage::without_grouping(t, ungrouped)) {
            const std::string_view plain = commas ? std::string_view(ungrouped) : t;
            if (storage::read_plain_money(plain, v)) {
                // The piece is appended from the text itself where that can be done; when it
                // returns false the value already read is formatted instead, so a number that was
                // read gets its piece either way.
                if (!storage::append_plain_money(plain, out))
                    out += storage::money_2dp(v).toStdString();
                return v;
            }
        }
    }
    // Reached by text outside ASCII and by ASCII text that did not read as a plain number. The
    // piece and the returned value come from the same QString, so the two cannot disagree.
    const QString q = QString::fromUtf8(text.data(), qsizetype(text.size()));
    out += line_piece_number(q).toStdString();
    return line_number(q);
}

// Member `key` of an object when that is an object too, read in place: a
// pass over the ledger renders every stored state.
const CalcState& object_in(const CalcState& value, const char* key)
{
    // One shared empty object stands in for a missing or wrongly typed member, so the function can
    // return a reference that stays valid after it ends.
    static const CalcState empty = CalcState::object();
    if (value.is_object()) {
        const auto it = value.find(key);
        if (it != value.end() && it->is_object())
            return *it;
    }
    return empty;
}

// What a settlement line reads of a state: the tax mode, and per row (the
// red packet last) whether it is an object with members, its texts (UTF-8)
// and flag. The texts are views: of the stored text, or of texts its
// reader keeps.
struct LineState {
    // One row as the line needs it. A row is present once its object has a member of whatever
    // name, which each reader has to reproduce.
    struct Row {
        bool present = false;
        std::string_view amount, rate, comm;
        bool manual = false;
    };
    bool deduct = false;
    std::array<Row, ALL_ROWS.size() + 1> rows;
};

// The two exact comparisons settle the usual texts without making a QString; only other texts are
// decoded and trimmed before the comparison.
bool is_deduct(std::string_view tax)
{
    return tax == TAX_DEDUCT
        || (tax != TAX_NONE && QString::fromUtf8(tax.data(), qsizetype(tax.size())).trimmed() == utf8(TAX_DEDUCT));
}

LineState line_state(const CalcState& state, std::deque<std::string>& kept)
{
    // A deque leaves its elements in place when it grows at the end. In a vector the strings would
    // move, and the characters of a short string move with it, leaving earlier views dangling.
    const auto keep = [&](const QString& text) { return std::string_view(kept.emplace_back(text.toStdString())); };
    LineState out;
    const auto tax_it = state.find("tax");
    // A state without a tax member is read as a null value, through the same read_tax that serves
    // the rest of the program's parsed states.
    out.deduct = read_tax(tax_it != state.end() ? *tax_it : CalcState()) == utf8(TAX_DEDUCT);
    const CalcState& rows = object_in(state, "rows");
    for (size_t i = 0; i < out.rows.size(); ++i) {
        const CalcState& row = object_in(rows, i < ALL_ROWS.size() ? ALL_ROWS[i].key : RED_KEY);
        LineState::Row& r = out.rows[i];
        // An empty object counts as no row, just like a missing one.
        r.present = !row.empty();
        r.amount = keep(member_text(row, "amount"));
        r.rate = keep(member_text(row, "rate"));
        r.comm = keep(member_text(row, "comm"));
        r.manual = member_flag(row, "manual");
    }
    return out;
}

// Adds the rebate the dialog would show for a row of a stored state, its
// amount and rate read as they were.
void add_rebate(const RowInfo& info, const LineState::Row& row, bool deduct, std::optional<double> amount,
                std::optional<double> rate, std::string& out)
{
    // A rebate changed by hand is written as stored, and no amount, rate or tax mode alters it.
    if (row.manual) {
        add_piece(row.comm, out);
        return;
    }
    std::string text;
    // One filled box is enough to compute, the other counting as 0. Amount 1000 with rate 15 and
    // no deduction gives 1000 * 15 / 100 = 150; amount 1000 with a blank rate gives 0, not a
    // blank.
    if (!blank_text(row.amount) || !blank_text(row.rate)) {
        double base = amount.value_or(0.0);
        if (deduct && info.taxed)
            base /= TAX_DIVISOR;
        // A rebate beyond what a double holds is written as none, never as "inf".
        const double rebate = base * rate.value_or(0.0) / 100.0;
        if (std::isfinite(rebate)) {
            if (storage::append_money_2dp(rebate, out))
                return; // money_2dp's text is its own piece
            text = storage::money_2dp(rebate).toStdString();
        }
    }
    // An empty text here, from two blank boxes or a rebate out of range, becomes the blank word.
    add_piece(text, out);
}

// The fixed pieces of a line (UTF-8), made once: a pass over the ledger
// writes a line for every stored state.
struct LinePieces {
    // Declared first because members are initialised in order of declaration: the two texts below
    // and the constructor all build on it.
    std::string sep = INFO_SEP;
    std::string deduct_is = sep + TAX_DEDUCT + '=';
    std::array<std::array<std::string, 4>, ALL_ROWS.size()> rows; // amount, rate, rebate, hand-edited
    std::string red_is = sep + RED_INFO_NAME + '=';

    LinePieces()
    {
        // A row named 非车险 gets ｜非车险=, ｜非车险费率=, ｜非车险返佣= and ｜非车险手改=是. The first three wait for a
        // value, while the last is complete and is added only for a rebate changed by hand.
        for (size_t i = 0; i < ALL_ROWS.size(); ++i) {
            const std::string name = sep + ALL_ROWS[i].info_name;
            rows[i] = { name + '=', name + RATE_SUFFIX + '=', name + COMM_SUFFIX + '=',
                        name + MANUAL_SUFFIX + '=' + MANUAL_YES };
        }
    }
};

// The line of a side put in `out`, cleared first; false when the state adds nothing.
bool info_line(const SideInfo& side, const LineState& state, std::string& out)
{
    // Amount 1000 and rate 15 on a row named 非车险 add ｜非车险=1000.00｜非车险费率=15.00｜非车险返佣=150.00 after
    // the caption and the tax piece. The order of the pieces is fixed here, and amount and rate
    // are added first because the rebate is computed from the values they return.
    static const LinePieces pieces;
    // The caption and tax piece go in before it is known whether a row follows, so after a false
    // result the buffer holds an unfinished line that callers must not use.
    out.clear();
    out += side.caption;
    out += pieces.deduct_is;
    out += state.deduct ? TAX_DEDUCT : TAX_NONE;
    bool any = false;
    for (size_t i = 0; i < ALL_ROWS.size(); ++i) {
        const LineState::Row& row = state.rows[i];
        if (!row.present)
            continue;
        // A row whose three texts are blank is left out even when it is marked as changed by hand.
        if (blank_text(row.amount) && blank_text(row.rate) && blank_text(row.comm))
            continue;
        const std::array<std::string, 4>& names = pieces.rows[i];
        out += names[0];
        const std::optional<double> amount = add_piece(row.amount, out);
        out += names[1];
        const std::optional<double> rate = add_piece(row.rate, out);
        out += names[2];
        add_rebate(ALL_ROWS[i], row, state.deduct, amount, rate, out);
        if (row.manual)
            out += names[3];
        any = true;
    }
    // The red packet is the last row and only its amount is written, with no rate or rebate.
    const std::string_view red = state.rows.back().amount;
    if (!blank_text(red)) {
        out += pieces.red_is;
        add_piece(red, out);
        any = true;
    }
    return any;
}

// Wraps the UTF-8 line as a QString, or gives none when the state adds nothing.
std::optional<QString> line_of(const SideInfo& side, const LineState& state)
{
    std::string out;
    if (!info_line(side, state, out))
        return std::nullopt;
    return QString::fromStdString(out);
}

// Reads the line's parts straight off a stored text in the form the calculator
// writes: texts without escapes where they are read, no numbers. Whatever else
// the text holds, or any fault in it, gives none, and the full parser reads it.
// As there, a later duplicate key replaces the earlier value and only objects
// hold members.
class QuickLineReader {
    // The rows' keys in the order of LineState's rows.
    static constexpr std::array<std::string_view, ALL_ROWS.size() + 1> ROW_KEYS = [] {
        std::array<std::string_view, ALL_ROWS.size() + 1> out;
        for (size_t i = 0; i < ALL_ROWS.size(); ++i)
            out[i] = ALL_ROWS[i].key;
        out.back() = RED_KEY;
        return out;
    }();
    // ASCII bytes that stand for themselves inside a string.
    static constexpr std::array<bool, 256> PLAIN = [] {
        // Quotes, backslashes, control characters and bytes from 0x80 up stay false, which makes
        // string() stop and look at them one by one.
        std::array<bool, 256> out {};
        for (int c = 0x20; c < 0x80; ++c)
            out[size_t(c)] = c != '"' && c != '\\';
        return out;
    }();

public:
    // Keeps pointers into the caller's text and copies nothing, so that text must outlive the
    // views left in the state.
    explicit QuickLineReader(std::string_view text)
        : m_at(text.data())
        , m_end(text.data() + text.size())
    {
    }

    // Succeeds only when one object and white space make up the whole text. After a failure the
    // state may be partly filled and must be thrown away.
    bool read(LineState& state)
    {
        space();
        if (!object([&](std::string_view key) { return top_member(key, state); }))
            return false;
        space();
        return m_at == m_end;
    }

private:
    // Bounds the recursion of value(). Deeper nesting fails here and is left to the full parser.
    static constexpr int MAX_DEPTH = 64;

    bool top_member(std::string_view key, LineState& state)
    {
        if (key == "tax") {
            // Reset before the value is looked at, so that a second tax member with false or null
            // undoes an earlier one.
            state.deduct = false;
            std::string_view tax;
            if (peek('"')) {
                if (!string(&tax))
                    return false;
                state.deduct = is_deduct(tax);
                return true;
            }
            if (literal("true")) {
                state.deduct = true;
                return true;
            }
            return value(1);
        }
        if (key == "rows") {
            // Emptied before the value is looked at: a later rows member replaces the whole
            // earlier one, even when it is null or a list.
            state.rows = {};
            if (!peek('{'))
                return value(1);
            return object([&](std::string_view name) { return row_member(name, state); });
        }
        return value(1);
    }

    bool row_member(std::string_view name, LineState& state)
    {
        for (size_t i = 0; i < state.rows.size(); ++i) {
            if (name != ROW_KEYS[i])
                continue;
            LineState::Row& row = state.rows[i];
            // A repeated row starts from nothing and is not merged with the earlier one of the
            // same name.
            row = {};
            if (!peek('{'))
                return value(2);
            return object([&](std::string_view key) { return row_field(key, row); });
        }
        return value(2);
    }

    bool row_field(std::string_view key, LineState::Row& row)
    {
        // Set for an unknown key too, since a row read from a parsed state is present as soon as
        // its object is not empty.
        row.present = true;
        if (key == "manual") {
            row.manual = false;
            if (literal("true")) {
                row.manual = true;
                return true;
            }
            // A number other than 0 also means yes, so numbers are handed to the full parser,
            // which knows their value.
            return !number_ahead() && value(3); // any other value is no
        }
        std::string_view* text = key == "amount" ? &row.amount
            : key == "rate"                         ? &row.rate
            : key == "comm"                         ? &row.comm
                                                    : nullptr;
        if (!text)
            return value(3);
        *text = {};
        if (peek('"'))
            return string(text);
        // Gives the text that text_of gives for true. The view is of a string literal, so it needs
        // no keeper.
        if (literal("true")) {
            *text = "true";
            return true;
        }
        return !number_ahead() && value(3); // false, null or a container: no text
    }

    bool number_ahead() const { return m_at < m_end && (*m_at == '-' || (*m_at >= '0' && *m_at <= '9')); }

    // One comparison settles the common case of no space. A control character that JSON does not
    // count as space also enters, but is not skipped and so fails at the next step.
    void space()
    {
        if (m_at < m_end && static_cast<unsigned char>(*m_at) <= ' ')
            skip_space(); // the compact form has none
    }

    void skip_space()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r'))
            ++m_at;
    }

    bool peek(char c) const { return m_at < m_end && *m_at == c; }

    bool take(char c)
    {
        if (!peek(c))
            return false;
        ++m_at;
        return true;
    }

    // Moves on only after a full match, so several words can be tried in turn from the same place.
    // The length is compared first to keep the view inside the text.
    bool literal(std::string_view word)
    {
        if (size_t(m_end - m_at) < word.size() || std::string_view(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }

    // "{" members "}", each member's value read by `member` from after its
    // colon; the caller's space before the brace is skipped already.
    template <class Member>
    bool object(Member&& member)
    {
        return take('{') && items('}', [&] {
            std::string_view key;
            // A key with an escape fails the read: undecoded it might be one of the known names
            // and would be missed.
            if (!string(&key))
                return false;
            space();
            if (!take(':'))
                return false;
            space();
            return member(key);
        });
    }

    // Items read by `item`, split by commas, up to `close`; the opening
    // bracket is taken already.
    template <class Item>
    bool items(char close, Item&& item)
    {
        space();
        if (take(close))
            return true;
        for (;;) {
            if (!item())
                return false;
            space();
            if (take(close))
                return true;
            if (!take(','))
                return false;
            // After a comma the loop goes straight to the next item without looking for the
            // closing bracket, so a trailing comma fails the read.
            space();
        }
    }

    // Any value, read for its shape only; numbers are left to the full parser.
    bool value(int depth)
    {
        // Callers pass the level they stand at, 1 for a member of the top object, 2 inside rows
        // and 3 inside a row, and each nested container adds one.
        if (depth > MAX_DEPTH || m_at == m_end)
            return false;
        if (peek('"'))
            return string(nullptr);
        switch (*m_at) {
        case '{':
            return object([&](std::string_view) { return value(depth + 1); });
        case '[':
            // items() expects the bracket to be taken already, whereas object() takes its own
            // brace.
            ++m_at;
            return items(']', [&] { return value(depth + 1); });
        default:
            return literal("true") || literal("false") || literal("null");
        }
    }

    // A string of valid UTF-8. Where its text is read (`text` given) it must
    // hold no escapes; elsewhere escapes are checked but not decoded.
    bool string(std::string_view* text)
    {
        if (!take('"'))
            return false;
        const char* from = m_at;
        while (m_at < m_end) {
            // Runs over ordinary ASCII without further tests; only a byte that needs a decision
            // reaches the checks below.
            while (m_at < m_end && PLAIN[static_cast<unsigned char>(*m_at)])
                ++m_at;
            if (m_at == m_end)
                break;
            const unsigned char c = static_cast<unsigned char>(*m_at);
            if (c == '"') {
                // The view lies between the quotes and is raw text, which is correct because a
                // string with escapes never gets this far when its text is wanted.
                if (text)
                    *text = std::string_view(from, size_t(m_at - from));
                ++m_at;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                // A wanted text with an escape would need decoding into new storage, which this
                // reader has not got, so the read is given up.
                if (text || !escape())
                    return false;
            } else if (c < 0x80) {
                ++m_at;
            } else if (!utf8_sequence()) {
                return false;
            }
        }
        return false;
    }

    bool escape()
    {
        if (!take('\\') || m_at == m_end)
            return false;
        const char c = *m_at++;
        if (c != 'u')
            return std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos;
        // Reads exactly four hexadecimal digits. For 0041 the value goes 0, 0, 4, 4 * 16 + 1 = 65,
        // the letter A.
        const auto unit = [&](unsigned& out) {
            if (m_end - m_at < 4)
                return false;
            out = 0;
            for (int i = 0; i < 4; ++i) {
                const char h = *m_at++;
                const int d = h >= '0' && h <= '9' ? h - '0'
                    : h >= 'a' && h <= 'f'         ? h - 'a' + 10
                    : h >= 'A' && h <= 'F'         ? h - 'A' + 10
                                                   : -1;
                if (d < 0)
                    return false;
                out = out * 16 + unsigned(d);
            }
            return true;
        };
        unsigned u = 0;
        // The low half of a surrogate pair may not come first.
        if (!unit(u) || (u >= 0xDC00 && u <= 0xDFFF))
            return false;
        if (u < 0xD800 || u > 0xDBFF)
            return true;
        // A high surrogate must have its low half next.
        unsigned low = 0;
        // For example D83D followed by DE00 is accepted, while D83D followed by a letter or by
        // 0041 is not.
        return take('\\') && take('u') && unit(low) && low >= 0xDC00 && low <= 0xDFFF;
    }

    // One well-formed UTF-8 sequence of two to four bytes, by the one check of UTF-8.
    bool utf8_sequence()
    {
        // Called at a byte from 0x80 up. The length tells how far to move on, and a result below 2
        // fails the read.
        const size_t n = storage::utf8_length(std::string_view(m_at, size_t(m_end - m_at)), 0);
        if (n < 2)
            return false;
        m_at += n;
        return true;
    }

    const char* m_at;
    const char* m_end;
};

// Reads the line's parts of a stored state straight off the parser, with no
// state built: as in the parsed state, a later duplicate key replaces the
// earlier value, and only objects hold members.
class LineStateReader {
public:
    using json = CalcState;
    using string_t = json::string_t;

    // Its rows view texts held in m_kept, so the state can be used only while this reader lives.
    LineState state;
    // Stays false when the text is a list or a single value, which is valid JSON but no state.
    bool top_object = false;

    bool null() { return scalar(Scalar {}); }
    bool boolean(bool v) { return scalar(Scalar { Scalar::Bool, v, {} }); }
    // Numbers carry both meanings: the decimal text for amount, rate and comm, and whether they
    // differ from 0 for the manual flag.
    bool number_integer(json::number_integer_t v) { return scalar(Scalar { Scalar::Text, v != 0, std::to_string(v) }); }
    bool number_unsigned(json::number_unsigned_t v) { return scalar(Scalar { Scalar::Text, v != 0, std::to_string(v) }); }
    bool number_float(json::number_float_t v, const string_t&)
    {
        // Formatted from the value, not taken from the token as written, so that it equals what
        // text_of gives for the same number.
        return scalar(Scalar { Scalar::Text, v != 0.0, storage::float_text(v).toStdString() });
    }
    bool string(string_t& v) { return scalar(Scalar { Scalar::String, false, std::move(v) }); }
    bool binary(json::binary_t&) { return scalar(Scalar {}); }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t& key)
    {
        // Cleared for each key, so the value of an unknown name is not stored under the name
        // before it.
        m_member = Member::None;
        if (m_skip > 0 || !m_objects.back())
            return true;
        // The depth names the place: 1 is the state itself, 2 the rows object, 3 a single row.
        // Everything else is counted in m_skip and does not get here.
        const size_t depth = m_objects.size();
        if (depth == 1) {
            if (key == "tax") {
                m_member = Member::Tax;
                // What a member held is dropped at its key, before its value is seen. A later
                // duplicate therefore replaces the earlier one even when its value turns out to be
                // of a type that is ignored.
                state.deduct = false;
            } else if (key == "rows") {
                m_member = Member::Rows;
                m_in_rows = false;
                state.rows = {};
            }
        } else if (depth == 2 && m_in_rows) {
            for (size_t i = 0; i < state.rows.size(); ++i) {
                if (key == (i < ALL_ROWS.size() ? ALL_ROWS[i].key : RED_KEY)) {
                    m_member = Member::Row;
                    m_row = i;
                    m_row_open = false;
                    state.rows[i] = {};
                }
            }
        } else if (depth == 3 && m_row_open) {
            LineState::Row& row = state.rows[m_row];
            row.present = true;
            if (key == "amount") {
                m_member = Member::Amount;
                row.amount = {};
            } else if (key == "rate") {
                m_member = Member::Rate;
                row.rate = {};
            } else if (key == "comm") {
                m_member = Member::Comm;
                row.comm = {};
            } else if (key == "manual") {
                m_member = Member::Manual;
                row.manual = false;
            }
        }
        return true;
    }
    // Returning false ends the parse, and sax_parse then reports failure to read_state_line.
    bool parse_error(std::size_t, const std::string&, const storage::ordered_json::exception&) { return false; }

private:
    // Other stands for null and binary, Text for a number in decimal. A string has a kind of its
    // own because it can name the tax mode but cannot set the manual flag.
    struct Scalar {
        enum Kind { Other, Bool, Text, String } kind = Other;
        bool flag = false; // true, or a number other than 0
        std::string text;
    };
    // The order matters: scalar() takes everything from Amount on as a field of a row, so a new
    // row field belongs after Amount and any other member before it.
    enum class Member { None, Tax, Rows, Row, Amount, Rate, Comm, Manual };

    bool scalar(const Scalar& v)
    {
        if (m_skip > 0)
            return true;
        // Taken and cleared in one step, so a key's meaning applies to one value only.
        const Member member = std::exchange(m_member, Member::None);
        if (member == Member::Tax) {
            // Null and numbers match neither case and leave the mode at no deduction, as key() set
            // it.
            if (v.kind == Scalar::Bool)
                state.deduct = v.flag;
            else if (v.kind == Scalar::String)
                state.deduct = is_deduct(v.text);
            return true;
        }
        // A single value in place of the rows or of a row holds nothing to read, and key() has
        // emptied the target already.
        if (member < Member::Amount)
            return true;
        LineState::Row& row = state.rows[m_row];
        // Null and false read as blank, true as "true", numbers in decimal.
        const std::string text = v.kind == Scalar::String || v.kind == Scalar::Text ? v.text
            : v.kind == Scalar::Bool && v.flag                                      ? std::string("true")
                                                                                    : std::string();
        // Each text is stored in the deque before the row views it. For the manual flag a string
        // counts as no, even one that says true, as flag_of has it.
        if (member == Member::Amount)
            row.amount = m_kept.emplace_back(text);
        else if (member == Member::Rate)
            row.rate = m_kept.emplace_back(text);
        else if (member == Member::Comm)
            row.comm = m_kept.emplace_back(text);
        else
            row.manual = (v.kind == Scalar::Bool || v.kind == Scalar::Text) && v.flag;
        return true;
    }
    bool open(bool object)
    {
        // Containers inside a skipped one are only counted. An unknown member holding [1, {"a":
        // 2}] takes the count to 1 and then 2, and the two closings bring it back to 0.
        if (m_skip > 0) {
            ++m_skip;
            return true;
        }
        // Only three kinds of container are entered: the outermost, an object under rows, and an
        // object under a known row key.
        const Member member = std::exchange(m_member, Member::None);
        if (m_objects.empty()) {
            top_object = object;
        } else if (object && member == Member::Rows) {
            m_in_rows = true;
        } else if (object && member == Member::Row) {
            m_row_open = true;
        } else {
            ++m_skip; // what it holds is never read
            return true;
        }
        m_objects.push_back(object);
        return true;
    }
    bool close()
    {
        if (m_skip > 0) {
            --m_skip;
            return true;
        }
        m_objects.pop_back();
        // The size after removal tells what was closed: 1 left means the rows object, 2 left means
        // a row. Without these resets later keys at that depth would be taken for members of the
        // closed one.
        if (m_objects.size() == 1)
            m_in_rows = false;
        else if (m_objects.size() == 2)
            m_row_open = false;
        return true;
    }

    // A deque for the same reason as in line_state: the views must survive further texts being
    // added.
    std::deque<std::string> m_kept; // the texts the state's rows view
    std::vector<bool> m_objects; // the open containers read, outermost first
    int m_skip = 0; // depth inside a container that is never read
    Member m_member = Member::None;
    bool m_in_rows = false;
    bool m_row_open = false;
    size_t m_row = 0;
};

// What one settlement line says of one row, in the dialog's member order.
struct ParsedRow {
    // An unset value means that the line had no such piece or that it was blank; neither is
    // written into the rebuilt state.
    std::optional<QString> amount, rate, comm;
    bool manual = false;
    bool any() const { return amount || rate || comm || manual; }
};

// The names a settlement line is read by, made once: a restore reads the
// lines of thousands of records.
struct InfoNames {
    QString sep = utf8(INFO_SEP);
    QString tax_none = utf8(TAX_NONE);
    QString tax_deduct = utf8(TAX_DEDUCT);
    QString blank = utf8(BLANK_PIECE);
    QString red_name = utf8(RED_INFO_NAME);
    QString rate = utf8(RATE_SUFFIX);
    QString comm = utf8(COMM_SUFFIX);
    QString manual = utf8(MANUAL_SUFFIX);
    QString manual_yes = utf8(MANUAL_YES);
    std::array<QString, MODES.size()> captions;
    std::array<QString, ALL_ROWS.size()> row_names;

    InfoNames()
    {
        for (std::size_t i = 0; i < MODES.size(); ++i)
            captions[i] = utf8(MODES[i].caption);
        for (std::size_t i = 0; i < ALL_ROWS.size(); ++i)
            row_names[i] = utf8(ALL_ROWS[i].info_name);
    }
};

const InfoNames& info_names()
{
    // Built on the first call and shared from then on. C++ makes the initialisation of a local
    // static safe between threads.
    static const InfoNames names;
    return names;
}

} // namespace

QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

storage::ParsedNumber read_number(const QString& text)
{
    // A rate may carry its percent sign; the rest is money as every road reads it.
    QString t = text;
    // Takes out every percent sign wherever it stands, so "15%" is read as 15 and not as 0.15; the
    // division by 100 belongs to the rebate.
    t.remove(QLatin1Char('%'));
    return storage::parse_number(t, false);
}

std::optional<double> number(const QString& text)
{
    return read_number(text).value;
}

QString fmt_money(double value)
{
    if (!std::isfinite(value))
        return QString();
    // A value within 1e-9 of a whole number loses its decimals: 1200.0 gives 1200, while 12.5 goes
    // on to the two-decimal form.
    const double whole = std::round(value);
    // Minus zero equals 0.0, so it is swapped for plain zero and the text never reads "-0".
    if (std::fabs(value - whole) < 1e-9)
        return QString::number(whole == 0.0 ? 0.0 : whole, 'f', 0);
    return storage::money_2dp(value);
}

// A missing or infinite value shows as ¥0 and not as an empty amount.
QString money(std::optional<double> value)
{
    const double v = value && std::isfinite(*value) ? *value : 0.0;
    return QStringLiteral("¥") + fmt_money(v);
}

// Gives a null pointer for a key that is not in ALL_ROWS, so the result needs a test before use.
const RowInfo* row_info(const QString& key)
{
    for (const RowInfo& info : ALL_ROWS)
        if (key == QLatin1String(info.key))
            return &info;
    return nullptr;
}

// Every text other than the company key means the customer, so the functions built on this one
// always have a side to work with.
QString side_key(const QString& side)
{
    return side == QLatin1String(COMPANY) ? utf8(COMPANY) : utf8(CUSTOMER);
}

QString other_side(const QString& side)
{
    return side_key(side) == QLatin1String(COMPANY) ? utf8(CUSTOMER) : utf8(COMPANY);
}

const SideInfo& side_info(const QString& side)
{
    // Depends on the order of MODES, customer first and company second; reordering the table would
    // swap the captions.
    return side_key(side) == QLatin1String(COMPANY) ? MODES[1] : MODES[0];
}

QString side_caption(const QString& side)
{
    return utf8(side_info(side).caption);
}

// Takes a stored true or false as well as the mode's name. Any text that is not the deduction's
// name, trimmed, means no deduction.
QString read_tax(const CalcState& tax)
{
    if (tax.is_boolean())
        return utf8(tax.get<bool>() ? TAX_DEDUCT : TAX_NONE);
    const QString t = storage::from_json_string(tax).trimmed();
    return t == utf8(TAX_DEDUCT) ? utf8(TAX_DEDUCT) : utf8(TAX_NONE);
}

QString text_of(const CalcState& value)
{
    if (value.is_string())
        return storage::from_json_string(value);
    // JSON integers count as integers whether signed or not, so the unsigned kind is asked for
    // first. A value above the signed 64-bit range would otherwise come out wrong.
    if (value.is_number_integer())
        return value.is_number_unsigned() ? QString::number(value.get<quint64>())
                                          : QString::number(value.get<qint64>());
    if (value.is_number_float())
        return storage::float_text(value.get<double>());
    if (value.is_boolean() && value.get<bool>())
        return QStringLiteral("true");
    // Null, false, lists and objects have no text, and the two line readers treat them the same
    // way.
    return QString();
}

// Only true and numbers other than 0 mean yes; a string never does, whatever it says.
bool flag_of(const CalcState& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0.0;
    return false;
}

QString member_text(const CalcState& object, const char* key)
{
    if (!object.is_object())
        return QString();
    const auto it = object.find(key);
    return it == object.end() ? QString() : text_of(*it);
}

// Returns a copy that the caller may keep, unlike object_in, which returns a reference into the
// state.
CalcState object_member(const CalcState& value, const char* key)
{
    if (value.is_object()) {
        const auto it = value.find(key);
        if (it != value.end() && it->is_object())
            return *it;
    }
    return CalcState::object();
}

// Amounts, tax mode and note come from the new state, while rates and hand-edited rebates stay
// with the old one. The rows of the result are those of the new state; a row found only in the old
// one is not carried over.
CalcState merge_shared_state(const CalcState& old_state, const CalcState& new_state)
{
    const CalcState old_rows = object_member(old_state, "rows");
    const CalcState new_rows = object_member(new_state, "rows");
    CalcState rows = CalcState::object();
    for (const auto& [key, value] : new_rows.items()) {
        const CalcState row = value.is_object() ? value : CalcState::object();
        CalcState merged = CalcState::object();
        merged["amount"] = json_text(member_text(row, "amount"));
        // The rate member in the new row marks a row that has rates at all; a row without it
        // passes on its amount alone.
        if (row.contains("rate")) {
            const CalcState old_row = object_member(old_rows, key.c_str());
            const bool manual = member_flag(old_row, "manual");
            merged["rate"] = json_text(member_text(old_row, "rate"));
            // A computed rebate belonged to the old amount and is dropped. With old rate 15,
            // rebate 150 not changed by hand and new amount 2000, the row becomes amount 2000,
            // rate 15 and an empty rebate.
            merged["comm"] = json_text(manual ? member_text(old_row, "comm") : QString());
            merged["manual"] = manual;
        }
        rows[key] = merged;
    }
    CalcState out = CalcState::object();
    // The member is tested first because operator[] on a constant JSON object requires the key to
    // exist.
    out["tax"] = new_state.is_object() && new_state.contains("tax") ? new_state["tax"] : CalcState(TAX_NONE);
    out["rows"] = rows;
    out["note"] = json_text(member_text(new_state, "note"));
    return out;
}

bool has_any_amount(const CalcState& state)
{
    if (!state.is_object() || !state.contains("rows") || !state["rows"].is_object())
        return false;
    // Every row counts, a red packet included. Spaces alone are no amount, but a written 0 is one.
    for (const auto& row : state["rows"])
        if (row.is_object() && !member_text(row, "amount").trimmed().isEmpty())
            return true;
    return false;
}

namespace {

// Gives an object whatever the host returns, so callers need no test for a missing loader or a
// state of another type.
CalcState load_or_empty(const LoadState& load, const QString& side)
{
    if (!load)
        return CalcState::object();
    CalcState state = load(side);
    return state.is_object() ? state : CalcState::object();
}

} // namespace

CalcState shown_state(const QString& side, const LoadState& load)
{
    const CalcState own = load_or_empty(load, side);
    // A side with an amount of its own is shown untouched. Otherwise it takes the other side's
    // amounts, tax mode and note and keeps its own rates.
    if (has_any_amount(own))
        return own;
    return merge_shared_state(own, load_or_empty(load, other_side(side)));
}

void save_both_sides(const QString& side, const CalcState& state, const LoadState& load, const SaveState& save)
{
    if (!save)
        return;
    // The edited side is saved whole under its normalised key; the other side receives only what
    // the two share.
    save(side_key(side), state);
    // Read only now: the first save may have changed what the host holds.
    const QString other = other_side(side);
    save(other, merge_shared_state(load_or_empty(load, other), state));
}

CalcState load_state_text(const QString& raw)
{
    if (raw.isEmpty())
        return CalcState::object();
    auto parsed = storage::parse_json(raw);
    // Text that does not parse and JSON that is no object both give an empty state, so a caller
    // cannot tell them from an empty one here.
    if (parsed && parsed->is_object())
        return std::move(*parsed);
    return CalcState::object();
}

// Has three results: true with the line in the buffer, false when the state can be read but adds
// nothing, and none when the text is no readable state.
std::optional<bool> read_state_line(const QString& side, std::string_view stored, std::string& out)
{
    // The quick state lives only inside this statement. If its reader gives up halfway, the full
    // parser starts again with a fresh state and nothing half read remains.
    if (LineState quick; QuickLineReader(stored).read(quick))
        return info_line(side_info(side), quick, out);
    // Empty text fails the quick reader and would fail the parser too; it is caught here to count
    // as nothing to add and not as unreadable.
    if (stored.empty())
        return false;
    LineStateReader reader;
    if (!CalcState::sax_parse(stored.begin(), stored.end(), &reader) || !reader.top_object)
        return std::nullopt;
    // The line is written while the reader still exists, because the state's texts are held by it.
    return info_line(side_info(side), reader.state, out);
}

bool info_state_line(const QString& side, std::string_view stored, std::string& out)
{
    // Treats an unreadable state like one that adds nothing; read_state_line is the one to call
    // where the difference matters.
    return read_state_line(side, stored, out).value_or(false);
}

std::optional<QString> info_state_line(const QString& side, std::string_view stored)
{
    std::string out;
    if (!info_state_line(side, stored, out))
        return std::nullopt;
    return QString::fromStdString(out);
}

QStringList info_state_lines(const SideStates& states)
{
    QStringList lines;
    // Goes by MODES and not by the map, so the lines come in the order of that table whatever the
    // keys sort to.
    for (const SideInfo& side : MODES) {
        const auto it = states.find(utf8(side.key));
        if (it == states.end() || !it->second.is_object())
            continue;
        // Declared before the line is made because the LineState views these texts until the line
        // is finished.
        std::deque<std::string> kept;
        if (const auto line = line_of(side, line_state(it->second, kept)))
            lines << *line;
    }
    return lines;
}

// Rebuilds states from lines found by their caption. A text with an unknown caption is passed
// over, and when two lines of one side hold rows the later replaces the earlier.
SideStates parse_info_state(const QStringList& texts)
{
    const InfoNames& names = info_names();
    SideStates out;
    for (const QString& text : texts) {
        const QStringList pieces = text.split(names.sep);
        const QString caption = pieces.value(0).trimmed();
        const SideInfo* side = nullptr;
        for (std::size_t s = 0; s < MODES.size(); ++s)
            if (caption == names.captions[s])
                side = &MODES[s];
        if (!side)
            continue;

        QString tax = names.tax_none;
        std::map<QString, ParsedRow> rows;
        for (qsizetype i = 1; i < pieces.size(); ++i) {
            // Only the first equals sign divides name from value, so a value may contain more of
            // them. A piece without one is a name with an empty value.
            const qsizetype eq = pieces[i].indexOf(QLatin1Char('='));
            const QString name = (eq < 0 ? pieces[i] : pieces[i].left(eq)).trimmed();
            const QString value = eq < 0 ? QString() : pieces[i].mid(eq + 1).trimmed();
            if (name == names.tax_deduct) {
                tax = value == names.tax_deduct ? names.tax_deduct : names.tax_none;
                continue;
            }
            // The blank word is what the writer puts for an empty box, so it comes back as no
            // value and not as text.
            const bool has_value = !value.isEmpty() && value != names.blank;
            if (name == names.red_name) {
                if (has_value)
                    rows[utf8(RED_KEY)].amount = value;
                continue;
            }
            for (std::size_t r = 0; r < ALL_ROWS.size(); ++r) {
                const QString& base = names.row_names[r];
                if (!name.startsWith(base))
                    continue;
                // "非车险2…" also starts with "非车险"; only an exact suffix counts.
                const QStringView suffix = QStringView(name).mid(base.size());
                // Made as soon as the beginning of the name fits, even if the rest does not:
                // 非车险2费率 against 非车险 leaves 2费率, which matches nothing. Such an entry stays empty
                // and is dropped by any() below.
                ParsedRow& row = rows[utf8(ALL_ROWS[r].key)];
                if (suffix.isEmpty() && has_value)
                    row.amount = value;
                else if (suffix == names.rate && has_value)
                    row.rate = value;
                else if (suffix == names.comm && has_value)
                    row.comm = value;
                else if (suffix == names.manual
                         && (value == names.manual_yes || value == QLatin1String("1")
                             || value == QLatin1String("true") || value == QLatin1String("True")))
                    row.manual = true;
            }
        }

        CalcState state_rows = CalcState::object();
        // Writes one row into the state, with only the members the line gave. Called in table
        // order and for the red packet last, it sets the order of the rows, which the map would
        // otherwise sort by key.
        auto put = [&](const char* key) {
            const auto it = rows.find(utf8(key));
            if (it == rows.end() || !it->second.any())
                return;
            const ParsedRow& row = it->second;
            CalcState r = CalcState::object();
            if (row.amount)
                r["amount"] = json_text(*row.amount);
            if (row.rate)
                r["rate"] = json_text(*row.rate);
            if (row.comm)
                r["comm"] = json_text(*row.comm);
            if (row.manual)
                r["manual"] = true;
            state_rows[key] = r;
        };
        for (const RowInfo& info : ALL_ROWS)
            put(info.key);
        put(RED_KEY);
        // A line with nothing but a caption and a tax mode gives no state for its side.
        if (state_rows.empty())
            continue;
        CalcState state = CalcState::object();
        state["tax"] = json_text(tax);
        state["rows"] = state_rows;
        // A line carries no note, so the rebuilt state has an empty one.
        state["note"] = "";
        out[utf8(side->key)] = state;
    }
    return out;
}

} // namespace calc
