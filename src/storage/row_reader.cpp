/*
 * Steps a prepared SQLite statement and turns its columns into Values, with equal short texts of a
 * column sharing one decoded QString. read() converts a run of columns of the current row, while
 * keep() packs them into a byte string that kept_value() can unpack later through the same
 * sharing. The lookups live in m_seen, one per column, and last across rows; a column whose texts
 * seldom repeat has its lookup switched off. Columns may be read only after step() has returned
 * true, and SQLite errors leave through fail() as DbError.
 */
#include "storage/row_reader.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace storage {

// The default case takes both TEXT and BLOB. The text is fetched before its size, as fetching may
// convert the data, and passing the size keeps zero bytes inside a text.
Value column_value(const SQLite::Column& column)
{
    switch (column.getType()) {
    case SQLITE_INTEGER:
        return Value(qint64(column.getInt64()));
    case SQLITE_FLOAT:
        return Value(column.getDouble());
    case SQLITE_NULL:
        return Value();
    default: {
        const char* text = column.getText();
        return Value(QString::fromUtf8(text, column.getBytes()));
    }
    }
}

Value column_value(sqlite3_stmt* statement, int i)
{
    switch (sqlite3_column_type(statement, i)) {
    case SQLITE_INTEGER:
        return Value(qint64(sqlite3_column_int64(statement, i)));
    case SQLITE_FLOAT:
        return Value(sqlite3_column_double(statement, i));
    case SQLITE_NULL:
        return Value();
    default: {
        // The text first, then its length: asking for the text may convert a BLOB.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        return Value(QString::fromUtf8(text, sqlite3_column_bytes(statement, i)));
    }
    }
}

// The reader borrows the connection, which must outlive it. If preparing fails, SQLite leaves the
// statement null, so throwing here leaks nothing even though the destructor does not run.
RowReader::RowReader(SQLite::Database& db, const std::string& sql)
    : m_db(db.getHandle())
{
    if (const int rc = sqlite3_prepare_v2(m_db, sql.c_str(), int(sql.size()), &m_statement, nullptr); rc != SQLITE_OK)
        fail(rc);
}

RowReader::~RowReader()
{
    sqlite3_finalize(m_statement);
}

void RowReader::bind(int index, qint64 value)
{
    if (const int rc = sqlite3_bind_int64(m_statement, index, value); rc != SQLITE_OK)
        fail(rc);
}

void RowReader::bind(int index, const std::string& text)
{
    // SQLITE_TRANSIENT has SQLite take its own copy, so the caller's string may go away before the
    // first step. Parameter indexes start at 1.
    if (const int rc = sqlite3_bind_text(m_statement, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
        rc != SQLITE_OK)
        fail(rc);
}

// A null pointer means SQL NULL, and size is then left as it was; an empty text is reported with
// size 0. The pointer belongs to SQLite and is good until the next step() or the end of the
// reader.
const char* RowReader::text(int i, int& size) const
{
    if (sqlite3_column_type(m_statement, i) == SQLITE_NULL)
        return nullptr;
    // The text first, then its length: asking for the text may convert a BLOB.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, i));
    size = sqlite3_column_bytes(m_statement, i);
    return text;
}

bool RowReader::step()
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(rc);
}

namespace {

// The last n < 8 bytes at p as one word, without a call for the copy.
std::uint64_t tail_word(const char* p, std::size_t n)
{
    std::uint64_t word = 0;
    // Two four-byte reads cover 4 to 7 bytes by overlapping. With n = 6 the second starts at byte
    // 2 and is shifted by 16 bits, so on a little-endian machine bytes 2 and 3 land on equal bits
    // and the OR changes nothing.
    if (n >= 4) {
        std::uint32_t low;
        std::uint32_t high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + n - 4, 4);
        return low | (std::uint64_t(high) << ((n - 4) * 8));
    }
    // Zero to three bytes are gathered singly; n = 0 gives 0 without touching p.
    for (std::size_t k = 0; k < n; ++k)
        word |= std::uint64_t(std::uint8_t(p[k])) << (k * 8);
    return word;
}

// A plain multiply-and-shift hash, eight bytes at a time: these texts are
// short, and a general hash costs more than the allocation it saves.
std::size_t short_hash(std::string_view text)
{
    // The length goes into the start value because tail_word() pads with zeros: without it, a text
    // and the same text plus a zero byte could hash alike.
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ text.size();
    const char* p = text.data();
    std::size_t n = text.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * 0xbf58476d1ce4e5b9ULL;
        h ^= h >> 31;
    }
    h = (h ^ tail_word(p, n)) * 0x94d049bb133111ebULL;
    // Folds high bits into the low ones, since the tables pick a slot by the low bits alone.
    return std::size_t(h ^ (h >> 29));
}

// memcmp() == 0 for the short texts here, inline.
bool same_bytes(const char* a, const char* b, std::size_t n)
{
    // Both texts must be n bytes long, so callers compare sizes first; the zero padding of the
    // tails then cannot make different texts equal.
    for (; n >= 8; a += 8, b += 8, n -= 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y)
            return false;
    }
    return tail_word(a, n) == tail_word(b, n);
}

// Texts longer than this are seldom repeated; a column whose texts mostly
// differ (plates, folders) stops being looked up.
constexpr std::size_t SHARED_LONGEST = 64;
// Lookups a column gets before look_up() may judge whether its texts repeat often enough.
constexpr int SHARED_TRIAL = 1024;
// Most texts remembered for one column. Beyond it the stored ones are still found, but new ones
// are no longer added.
constexpr std::size_t SHARED_MOST = 8192;

} // namespace

const QString* RowReader::SeenTexts::find(std::string_view text, std::size_t hash) const
{
    // Needed before the mask is formed: with no slots, size() - 1 would wrap around.
    if (table.empty())
        return nullptr;
    const std::size_t mask = table.size() - 1;
    const auto short_hash = std::uint32_t(hash);
    // Linear probing from the slot the hash picks. It ends because add() keeps at least half the
    // slots free, and an empty slot proves the text absent. The mask works because table sizes are
    // powers of two.
    for (std::size_t k = hash & mask;; k = (k + 1) & mask) {
        const Slot slot = table[k];
        if (!slot.entry)
            return nullptr;
        if (slot.hash != short_hash)
            continue;
        // Slots number the entries from 1, so that 0 can mark a free slot.
        const Entry& entry = entries[slot.entry - 1];
        if (entry.size == text.size()
            && same_bytes(entry.size <= INLINE ? entry.bytes : bytes.data() + entry.at, text.data(), text.size()))
            return &entry.value;
    }
}

// Does not check for a text already present; it is reached after look_up() has missed.
void RowReader::SeenTexts::add(std::string_view text, std::size_t hash, const QString& value)
{
    // A slot's hash keeps the low half, which picks the slot in any table
    // smaller than 2^32.
    if ((entries.size() + 1) * 2 > table.size()) {
        // The first add makes 256 slots. With 128 entries stored, the next one gives 129 * 2 = 258
        // > 256, so the table doubles to 512 and the old slots are placed anew under the wider
        // mask.
        std::vector<Slot> old(std::max<std::size_t>(256, table.size() * 2));
        old.swap(table);
        const std::size_t mask = table.size() - 1;
        for (const Slot& slot : old) {
            if (!slot.entry)
                continue;
            std::size_t k = slot.hash & mask;
            while (table[k].entry)
                k = (k + 1) & mask;
            table[k] = slot;
        }
    }
    const std::size_t mask = table.size() - 1;
    std::size_t k = hash & mask;
    while (table[k].entry)
        k = (k + 1) & mask;
    Entry& entry = entries.emplace_back();
    entry.value = value;
    entry.size = std::uint32_t(text.size());
    if (text.size() <= INLINE) {
        std::memcpy(entry.bytes, text.data(), text.size());
    } else {
        // Longer texts lie end to end in one buffer and are kept as offsets, which stay right when
        // the buffer grows and moves.
        entry.at = std::uint32_t(bytes.size());
        bytes.append(text);
    }
    table[k] = { std::uint32_t(hash), std::uint32_t(entries.size()) };
}

// Column first + k goes to out[k], so out must have room for count values and the statement must
// stand on a row.
void RowReader::read(Value* out, int first, int count)
{
    // A row's texts go through the lookup in steps, each step for all of them:
    // the hashes, then the slots, then the entries, then the copies. The cache
    // misses of one step then overlap, and no copy (a locked increment of the
    // string's count, which holds back the loads after it) lies between them.
    if (m_seen.empty())
        m_seen.resize(size_t(sqlite3_column_count(m_statement)));
    constexpr int BATCH = 16;
    struct Text {
        int at;
        std::string_view bytes;
        std::size_t hash;
        bool shared;
        const QString* known;
    };
    std::array<Text, BATCH> texts;
    // A run of 20 columns is handled as 16 and then 4.
    for (int from = 0; from < count; from += BATCH) {
        const int to = std::min(count, from + BATCH);
        int n = 0;
        for (int k = from; k < to; ++k) {
            const int i = first + k;
            switch (sqlite3_column_type(m_statement, i)) {
            case SQLITE_INTEGER:
                out[k] = Value(qint64(sqlite3_column_int64(m_statement, i)));
                continue;
            case SQLITE_FLOAT:
                out[k] = Value(sqlite3_column_double(m_statement, i));
                continue;
            case SQLITE_NULL:
                out[k] = Value();
                continue;
            case SQLITE_TEXT:
                break;
            default:
                out[k] = value(i);
                continue;
            }
            Text& text = texts[size_t(n++)];
            // This is the place in out, not the column number; the column is first + at in the
            // steps below.
            text.at = k;
            const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, i));
            // The view points into SQLite's own memory, so the texts of a batch must be finished
            // before the next step().
            text.bytes = std::string_view(data, size_t(sqlite3_column_bytes(m_statement, i)));
            const SeenTexts& seen = m_seen[size_t(i)];
            text.shared = !seen.off && text.bytes.size() <= SHARED_LONGEST;
            // The 0 is a mere filler: a text that is too long or whose column is off is refused by
            // fresh_text() as well, so this hash is not stored.
            text.hash = text.shared ? short_hash(text.bytes) : 0;
            if (text.shared && !seen.table.empty())
                __builtin_prefetch(&seen.table[text.hash & (seen.table.size() - 1)]);
        }
        for (int j = 0; j < n; ++j) {
            const Text& text = texts[size_t(j)];
            const SeenTexts& seen = m_seen[size_t(first + text.at)];
            if (!text.shared || seen.table.empty())
                continue;
            const SeenTexts::Slot slot = seen.table[text.hash & (seen.table.size() - 1)];
            if (slot.entry)
                __builtin_prefetch(&seen.entries[slot.entry - 1]);
        }
        for (int j = 0; j < n; ++j) {
            Text& text = texts[size_t(j)];
            text.known = text.shared ? look_up(first + text.at, text.bytes, text.hash) : nullptr;
        }
        // known points into the entries of its own column. Each column occurs once in a batch, so
        // a text added or a lookup dropped for another column cannot invalidate it.
        for (int j = 0; j < n; ++j) {
            const Text& text = texts[size_t(j)];
            if (text.known)
                out[text.at] = Value(*text.known);
            else
                out[text.at] = Value(fresh_text(first + text.at, text.bytes, text.hash));
        }
    }
}

namespace {

// The kinds of a kept column; a BLOB is kept as the text SQLite reads it as.
enum Kept : char { KEPT_NULL, KEPT_INTEGER, KEPT_FLOAT, KEPT_TEXT };

// Writes the bytes in the machine's own layout, so T must be a plain type and get_raw() must read
// the same types in the same order.
template <class T>
void put_raw(std::string& out, const T& v)
{
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

template <class T>
T get_raw(const std::string& in, std::size_t& at)
{
    T v;
    // Copied instead of read through a cast pointer, since a value may start at any offset.
    std::memcpy(&v, in.data() + at, sizeof v);
    at += sizeof v;
    return v;
}

} // namespace

// Appends to kept without clearing it. Each column is a kind byte, followed by eight bytes for a
// number, or by a four-byte length and the text; NULL is the kind byte alone. The integer 5, the
// text "ab" and a NULL take 9 + 7 + 1 = 17 bytes.
void RowReader::keep(std::string& kept, int first, int count) const
{
    for (int i = first; i < first + count; ++i) {
        switch (sqlite3_column_type(m_statement, i)) {
        case SQLITE_NULL:
            kept += char(KEPT_NULL);
            break;
        case SQLITE_INTEGER:
            kept += char(KEPT_INTEGER);
            put_raw(kept, std::int64_t(sqlite3_column_int64(m_statement, i)));
            break;
        case SQLITE_FLOAT:
            kept += char(KEPT_FLOAT);
            put_raw(kept, sqlite3_column_double(m_statement, i));
            break;
        default: {
            // The text first, then its length: asking for the text may convert a BLOB.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, i));
            const std::uint32_t size = std::uint32_t(sqlite3_column_bytes(m_statement, i));
            kept += char(KEPT_TEXT);
            put_raw(kept, size);
            kept.append(text, size);
            break;
        }
        }
    }
}

// at must stand on a kind byte and is moved past the value, so repeated calls walk through what
// keep() wrote, in the same order. i only chooses the column's lookup; the current row is not
// read, so the statement may have moved on.
Value RowReader::kept_value(const std::string& kept, std::size_t& at, int i)
{
    switch (kept[at++]) {
    case KEPT_INTEGER:
        return Value(qint64(get_raw<std::int64_t>(kept, at)));
    case KEPT_FLOAT:
        return Value(get_raw<double>(kept, at));
    case KEPT_TEXT: {
        const auto size = get_raw<std::uint32_t>(kept, at);
        const char* data = kept.data() + at;
        at += size;
        return shared_text(i, data, int(size));
    }
    default:
        return Value();
    }
}

const QString* RowReader::look_up(int i, std::string_view text, std::size_t hash)
{
    SeenTexts& seen = m_seen[size_t(i)];
    ++seen.looked;
    if (const QString* known = seen.find(text, hash)) {
        ++seen.found;
        return known;
    }
    // Judged on misses, from the 1024th lookup on: at that point fewer than 128 hits, below one in
    // eight, switch the column off. A later miss can do so too if the share drops. Nothing
    // switches it on again, so its memory is released at once.
    if (seen.looked >= SHARED_TRIAL && seen.found * 8 < seen.looked) {
        seen.off = true;
        seen.table = {};
        seen.entries = {};
        seen.bytes = {};
    }
    return nullptr;
}

QString RowReader::fresh_text(int i, std::string_view text, std::size_t hash)
{
    QString fresh = QString::fromUtf8(text.data(), qsizetype(text.size()));
    SeenTexts& seen = m_seen[size_t(i)];
    // off is tested again because the look_up() just before may have set it; adding now would
    // start a new table for a column already given up.
    if (!seen.off && text.size() <= SHARED_LONGEST && seen.entries.size() < SHARED_MOST)
        seen.add(text, hash, fresh);
    return fresh;
}

// The path of read() for a single text. It sizes m_seen itself, as kept_value() may come before
// any read().
Value RowReader::shared_text(int i, const char* data, int size)
{
    if (m_seen.empty())
        m_seen.resize(size_t(sqlite3_column_count(m_statement)));
    const std::string_view text(data, size_t(size));
    if (m_seen[size_t(i)].off || text.size() > SHARED_LONGEST)
        return Value(QString::fromUtf8(data, size));
    const std::size_t hash = short_hash(text);
    if (const QString* known = look_up(i, text, hash))
        return Value(*known);
    return Value(fresh_text(i, text, hash));
}

// The message is that of the connection's latest call, so this has to run directly after the
// failing one.
void RowReader::fail(int code) const
{
    throw DbError(sqlite3_errmsg(m_db), code & 0xff);
}

} // namespace storage
