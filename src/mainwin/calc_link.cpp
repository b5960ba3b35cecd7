#include "mainwin/calc_link.h"

#include "calc/calc_dialog.h"
#include "calc/ocr_extract.h"
#include "mainwin/columns.h"
#include "mainwin/messages.h"
#include "mainwin/records_model.h"
#include "mainwin/records_view.h"
#include "mainwin/row_commands.h"
#include "mainwin/settings.h"
#include "mainwin/settings_ini.h"
#include "platform/threads.h"
#include "storage/database.h"
#include "storage/info_file.h"
#include "storage/json_text.h"
#include "storage/paths.h"
#include "storage/state_store.h"
#include "storage/store.h"
#include "storage/work_share.h"

#include <QHash>
#include <QSettings>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <system_error>
#include <utility>

namespace mainwin {

namespace {

constexpr std::array<const char*, 2> SIDES = { calc::CUSTOMER, calc::COMPANY };

QString calc_prefix()
{
    QString prefix = QStringLiteral("计算器/");
    const QString ledger = storage::ledger_name();
    if (ledger != QLatin1String(storage::LEDGER_DEFAULT))
        prefix += ledger + QLatin1Char('/');
    return prefix + QStringLiteral("行/");
}

QString state_text(const calc::CalcState& state)
{
    return storage::compact_json_text(state);
}

// A hand-edited file may hold the JSON unquoted, which the INI reader splits at its commas.
QString stored_text(const QSettings& settings, const QString& key)
{
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

bool row_is_blank(const storage::RecordRow& row)
{
    for (int col = 0; col < storage::FIELD_COUNT; ++col) {
        const storage::Value& v = row[size_t(storage::field_pos(col))];
        if (!v.is_null() && !(v.is_text() && v.as_text().isEmpty()))
            return false;
    }
    return true;
}

QString target_text(const std::vector<int>& rows, int line)
{
    if (rows.size() != 1)
        return QStringLiteral("填入 %1 行").arg(rows.size());
    QString text = QStringLiteral("填入第 %1 行").arg(rows.front() + 1);
    if (line > 0)
        text += QStringLiteral("第 %1 条").arg(line + 1);
    return text;
}

struct IdentityChange {
    int col;
    QString label;
    QString old_value;
    QString new_value;
};

// What the bound line shows of an identity field: the line's own insurance
// company on a record of several lines, else the record's cell.
QString identity_value(const RecordModel& model, int row, int line, int col)
{
    const storage::Value value = col == COL_COMPANY && model.line_count(row) >= 2
        ? model.line_value(row, line, col)
        : model.row_at(row)[size_t(storage::field_pos(col))];
    return value.to_text().trimmed();
}

// Whether the line's money field now holds `wanted` (to the cent).
bool money_landed(const RecordModel& model, int row, int line, int col, double wanted)
{
    const int count = std::max(1, model.line_count(row));
    const auto now = model.line_value(row, std::clamp(line, 0, count - 1), col).number();
    return now && std::fabs(*now - wanted) < 0.005;
}

// The identity fields of the payload that differ from what the bound line holds.
std::vector<IdentityChange> identity_changes(const RecordModel& model, int row, int line,
                                             const calc::FillPayload& payload)
{
    const std::array<std::pair<int, QString>, 3> given = { {
        { COL_COMPANY, payload.company },
        { COL_OWNER, payload.owner },
        { COL_PLATE, payload.plate },
    } };
    std::vector<IdentityChange> out;
    for (size_t i = 0; i < given.size(); ++i) {
        const auto& [col, value] = given[i];
        const QString now = value.trimmed();
        if (now.isEmpty())
            continue;
        const QString before = identity_value(model, row, line, col);
        if (before != now)
            out.push_back({ col, QString::fromUtf8(calc::META_LABELS[i].label), before, now });
    }
    return out;
}

// A record's group and keys below the ledger's prefix, which a pass over many
// records reads once.
QString group_below(const QString& prefix, qint64 record_id)
{
    return prefix + QString::number(record_id);
}

QString key_below(const QString& prefix, qint64 record_id, int line, const QString& side)
{
    const QString group = group_below(prefix, record_id) + QLatin1Char('/');
    return line > 0 ? group + QString::number(line) + QLatin1Char('/') + side : group + side;
}

} // namespace

QString calc_group(qint64 record_id)
{
    return group_below(calc_prefix(), record_id);
}

QString calc_key(qint64 record_id, int line, const QString& side)
{
    return key_below(calc_prefix(), record_id, line, side);
}

namespace {

storage::StateStore calc_store()
{
    return storage::StateStore(storage::app_file(QString::fromUtf8(CALC_STATES_FILE)));
}

// The key prefixes of these records' states.
std::vector<QString> state_groups(const std::vector<qint64>& record_ids)
{
    const QString prefix = calc_prefix();
    std::vector<QString> groups;
    groups.reserve(record_ids.size());
    for (const qint64 id : record_ids)
        groups.push_back(group_below(prefix, id) + QLatin1Char('/'));
    return groups;
}

// Where a state's key below its ledger's group points: "<id>/<side>" or
// "<id>/<line>/<side>", as calc_key writes them; none for any other text.
struct StatePlace {
    qint64 record_id = 0;
    int line = 0;
    size_t side = 0;
};

std::optional<qint64> key_number(std::string_view text)
{
    qint64 n = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, n);
    // As QString::number writes it: no sign but a minus, no leading zero.
    if (error != std::errc() || stop != end || text.starts_with('+')
        || (text.size() > 1 && (text.starts_with('0') || text.starts_with("-0"))))
        return std::nullopt;
    return n;
}

std::optional<StatePlace> state_place(std::string_view rest)
{
    const size_t first = rest.find('/');
    const size_t last = rest.rfind('/');
    if (first == std::string_view::npos)
        return std::nullopt;
    StatePlace out;
    const std::optional<qint64> id = key_number(rest.substr(0, first));
    if (!id)
        return std::nullopt;
    out.record_id = *id;
    if (last != first) {
        const std::string_view middle = rest.substr(first + 1, last - first - 1);
        const std::optional<qint64> line = key_number(middle);
        // Line 0 has the shorter key.
        if (!line || *line <= 0 || *line > std::numeric_limits<int>::max())
            return std::nullopt;
        out.line = int(*line);
    }
    const std::string_view side = rest.substr(last + 1);
    for (out.side = 0; out.side < SIDES.size(); ++out.side)
        if (side == SIDES[out.side])
            return out;
    return std::nullopt;
}

const QString& side_name(size_t side)
{
    static const std::array<QString, SIDES.size()> names = { QString::fromLatin1(SIDES[0]), QString::fromLatin1(SIDES[1]) };
    return names[side];
}

void put_utf8(const QStringList& texts, const storage::TextSink& put)
{
    for (const QString& text : texts) {
        const QByteArray bytes = text.toUtf8();
        put(std::string_view(bytes.constData(), size_t(bytes.size())));
    }
}

} // namespace

QStringList calc_info_render(qint64 record_id, int line)
{
    // One read of the record's keys serves both sides.
    const qsizetype stem = calc_prefix().size();
    calc::SideStates kept;
    for (const auto& [key, text] : calc_store().below(calc_group(record_id) + QLatin1Char('/'))) {
        const QByteArray rest = QStringView(key).mid(stem).toUtf8();
        const std::optional<StatePlace> place = state_place(std::string_view(rest.constData(), size_t(rest.size())));
        if (!place || place->record_id != record_id || place->line != line)
            continue;
        const calc::CalcState state = calc::load_state_text(text);
        if (!state.empty())
            kept[side_name(place->side)] = state;
    }
    return calc::info_state_lines(kept);
}

namespace {

// The ledger's stored states as they were when a pass began, read in one go:
// the pass asks for every line of every record, and most have no state.
// Read-only once made, so any thread may render from it.
// The table is read in many small ranges, by the first two characters of the
// record's id (or its first and the slash after it), which a few threads take
// as each comes free: ranges by the first alone left one thread two of them.
inline constexpr std::array<char, 11> FIRST = { '-', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9' };
inline constexpr std::array<char, 11> SECOND = { '/', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9' };
inline constexpr size_t RANGES = FIRST.size() * SECOND.size();

// One reading of the store per thread that reads it, all made at one moment.
std::vector<storage::StateReading> pass_readings()
{
    const size_t threads = storage::pass_threads();
    std::vector<storage::StateReading> readings;
    readings.reserve(threads);
    const QString path = calc_store().path();
    for (size_t i = 0; i < threads; ++i)
        readings.emplace_back(path);
    return readings;
}

class PassStates {
public:
    explicit PassStates(const std::vector<storage::StateReading>& readings)
    {
        const QString prefix = calc_prefix();
        const size_t stem = size_t(prefix.toUtf8().size());
        // Each range's texts one after another in a buffer.
        struct Part {
            std::string texts;
            std::vector<std::pair<StatePlace, std::pair<size_t, size_t>>> found;
        };
        std::vector<Part> parts(RANGES);
        storage::share_out(RANGES, readings.size(), [&](size_t worker, size_t i) {
            Part& part = parts[i];
            const QString range = prefix + QLatin1Char(FIRST[i / SECOND.size()]) + QLatin1Char(SECOND[i % SECOND.size()]);
            readings[worker].each_below(range, [&](std::string_view key, std::string_view text) {
                if (const std::optional<StatePlace> place = state_place(key.substr(stem))) {
                    part.found.push_back({ *place, { part.texts.size(), text.size() } });
                    part.texts.append(text);
                }
            });
        });
        size_t count = 0;
        for (const Part& part : parts)
            count += part.found.size();
        m_states.reserve(count);
        for (size_t i = 0; i < parts.size(); ++i)
            for (const auto& [place, span] : parts[i].found)
                m_states[Key { place.record_id, place.line }][place.side] = Text { i, span.first, span.second };
        for (Part& part : parts)
            m_texts.push_back(std::move(part.texts));
    }

    QStringList render(qint64 record_id, int line) const
    {
        QStringList out;
        render_utf8(record_id, line, [&](std::string_view text) { out << QString::fromUtf8(text); });
        return out;
    }

    // Customer first, as info_state_lines puts them.
    void render_utf8(qint64 record_id, int line, const storage::TextSink& put) const
    {
        const auto it = m_states.find(Key { record_id, line });
        if (it == m_states.end())
            return;
        thread_local std::string rendered;
        for (size_t side = 0; side < SIDES.size(); ++side) {
            const std::optional<Text>& at = it->second[side];
            if (at && calc::info_state_line(side_name(side), std::string_view(m_texts[at->part]).substr(at->from, at->size), rendered))
                put(rendered);
        }
    }

private:
    struct Key {
        qint64 record_id;
        int line;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const
        {
            return std::hash<qint64>()(key.record_id * 31 + key.line);
        }
    };
    // Where a side's text lies in m_texts.
    struct Text {
        size_t part;
        size_t from;
        size_t size;
    };
    std::vector<std::string> m_texts;
    std::unordered_map<Key, std::array<std::optional<Text>, SIDES.size()>, KeyHash> m_states;
};

// The states read on a thread of their own while the pass reads the ledger;
// the first line rendered waits for them. Should they not be read, every
// line is rendered as a single record's would be.
class StatesAhead {
public:
    StatesAhead()
    {
        // The readings are made here, so the pass sees the states as they
        // are now, however late the thread reads them.
        std::shared_ptr<const std::vector<storage::StateReading>> readings;
        try {
            readings = std::make_shared<const std::vector<storage::StateReading>>(pass_readings());
        } catch (...) {
            // Every line is rendered as a single record's would be.
        }
        // The first line waits on a promise: the thread's own future would
        // also wait for the thread to end, which costs that line a
        // millisecond. The pass waits for the thread only as it ends.
        auto promised = std::make_shared<std::promise<std::shared_ptr<const PassStates>>>();
        m_reading = promised->get_future();
        auto read = [promised, readings]() mutable {
            try {
                promised->set_value(readings ? std::make_shared<const PassStates>(*readings) : nullptr);
            } catch (...) {
                promised->set_exception(std::current_exception());
            }
            readings.reset(); // their read transactions end here, not with the pass
        };
        if (auto thread = platform::start_thread("calc-states", read, platform::RUN_HERE))
            m_thread = std::move(*thread);
    }

    ~StatesAhead()
    {
        // The pass is through with the states: their many small pieces are
        // freed while the caller goes on, once the thread is done with them.
        if (m_thread.joinable())
            m_thread.join();
        storage::free_aside(std::pair(std::move(m_reading), std::move(m_states)));
    }
    StatesAhead(const StatesAhead&) = delete;
    StatesAhead& operator=(const StatesAhead&) = delete;

    QStringList render(qint64 record_id, int line) const
    {
        return states() ? m_states->render(record_id, line) : calc_info_render(record_id, line);
    }

    void render_utf8(qint64 record_id, int line, const storage::TextSink& put) const
    {
        if (states())
            m_states->render_utf8(record_id, line, put);
        else
            put_utf8(calc_info_render(record_id, line), put);
    }

private:
    const PassStates* states() const
    {
        std::call_once(m_once, [this] {
            try {
                m_states = m_reading.get();
            } catch (...) {
                m_states = nullptr;
            }
        });
        return m_states.get();
    }

    mutable std::future<std::shared_ptr<const PassStates>> m_reading;
    std::thread m_thread;
    mutable std::once_flag m_once;
    mutable std::shared_ptr<const PassStates> m_states;
};

} // namespace

storage::PassRender calc_pass_render()
{
    // A pass renders the states as they were when it began; a save during it
    // is caught up by the record's next snapshot write.
    auto states = std::make_shared<const StatesAhead>();
    return { [states](qint64 record_id, int line) { return states->render(record_id, line); },
             [states](qint64 record_id, int line, const storage::TextSink& put) {
                 states->render_utf8(record_id, line, put);
             } };
}

// Records with states per thread of a restore, at least.
constexpr std::size_t RESTORE_SHARE = 32;

int calc_info_restore(const std::vector<std::pair<qint64, std::map<int, QStringList>>>& states,
                      const std::vector<qint64>& cleared)
{
    // Each record's lines read on their own, a large restore's on a few
    // threads; the keys are made here, in the records' order.
    struct LineState {
        int line;
        QString side;
        QString text;
    };
    std::vector<std::vector<LineState>> read(states.size());
    const std::size_t workers = std::min(storage::pass_threads(), states.size() / RESTORE_SHARE + 1);
    storage::share_out(states.size(), workers, [&](std::size_t, std::size_t i) {
        for (const auto& [number, line_texts] : states[i].second) {
            QStringList bodies;
            for (const QString& text : line_texts)
                bodies << text.mid(text.indexOf(QLatin1Char('-')) + 1).trimmed();
            for (const auto& [side, state] : calc::parse_info_state(bodies))
                read[i].push_back({ std::max(0, number - 1), side, state_text(state) });
        }
    });
    const QString prefix = calc_prefix();
    storage::KeyTexts texts;
    for (std::size_t i = 0; i < states.size(); ++i)
        for (LineState& one : read[i])
            texts.emplace_back(key_below(prefix, states[i].first, one.line, one.side), std::move(one.text));
    const std::vector<QString> groups = state_groups(cleared);
    try {
        calc_store().write(groups, texts);
    } catch (...) {
        // Without its new states a restored record shows none; with the old
        // ones it would show another record's.
        calc_store().write(groups, {});
        throw;
    }
    return int(texts.size());
}

void calc_info_forget(const std::vector<qint64>& record_ids)
{
    calc_store().write(state_groups(record_ids), {});
}

void move_calc_states()
{
    QSettings& settings = get_settings();
    const QString top = QStringLiteral("计算器");
    settings.beginGroup(top);
    QStringList keys = settings.allKeys();
    settings.endGroup();
    // The single state of older versions is neither read nor moved.
    keys.removeAll(QString::fromLatin1(calc::CUSTOMER));
    keys.removeAll(QString::fromLatin1(calc::COMPANY));
    if (keys.isEmpty())
        return;

    // The file as QSettings holds it is on disk already: nothing was written
    // before this. Its states are read straight from it, one ledger's group at
    // a time, where the quick reader vouches for a text; QSettings reads the rest.
    const QString path = settings_path();
    std::map<QString, std::optional<IniStates>> files;
    storage::KeyTexts texts;
    texts.reserve(size_t(keys.size()));
    std::string scratch;
    for (const QString& key : std::as_const(keys)) {
        const QString full = top + QLatin1Char('/') + key;
        const qsizetype row = key.startsWith(QStringLiteral("行/")) ? 0 : key.indexOf(QStringLiteral("/行/"));
        std::optional<QString> text;
        if (row >= 0) {
            const qsizetype rest_at = row == 0 ? 2 : row + 3;
            const QString stem = top + QLatin1Char('/') + key.left(rest_at);
            auto found = files.find(stem);
            if (found == files.end())
                found = files.emplace(stem, IniStates::read(path, stem, SIDES)).first;
            const QByteArray rest = QStringView(key).mid(rest_at).toUtf8();
            const std::optional<StatePlace> place = state_place(std::string_view(rest.constData(), size_t(rest.size())));
            std::string_view quick;
            if (found->second && place
                && found->second->text(place->record_id, place->line, place->side, scratch, quick) == IniStates::Found::Text)
                text = QString::fromUtf8(quick.data(), qsizetype(quick.size()));
        }
        texts.emplace_back(full, text ? *text : stored_text(settings, full));
    }
    // Copied before anything leaves the settings file, and taken in only
    // where the store has nothing yet: a move cut short and begun again
    // neither loses a state nor overwrites a newer one.
    calc_store().take_in(texts);
    for (const auto& [key, text] : texts)
        settings.remove(key);
    flush_settings();
}

void install_calc_hooks()
{
    storage::set_calc_hooks(calc_info_render, calc_info_restore, calc_pass_render);
}

void load_recognition()
{
    calc::load_ocr_module();
    if (const QString why = calc::ocr_load_failure(); !why.isEmpty())
        write_run_log(QStringLiteral("载入识别模块（图文识别关闭）"), why);
}

CalcLink::CalcLink(WindowContext context, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
{
}

CalcLink::~CalcLink()
{
    // Whatever the window still reports while it goes has no line to land on.
    m_pairs.clear();
}

void CalcLink::open_at(int row, int view_column, int line)
{
    const QString side = QString::fromLatin1(field_col(view_column) == COL_CUSTOMER_SETTLE ? calc::CUSTOMER : calc::COMPANY);
    const int used = _ensure_calc_row(row);
    std::set<int> rows;
    for (const CellRef& cell : menu_cells(*m_context.table, used, view_column))
        rows.insert(cell.first);
    const std::vector<int> ordered(rows.begin(), rows.end());
    open_calc(side, ordered, std::vector<int>(ordered.size(), line));
}

int CalcLink::_ensure_calc_row(int row)
{
    RecordModel& model = *m_context.model;
    if (row != model.record_count())
        return row;
    // Repeated double-clicks on an empty table make one empty record, not several.
    const int last = model.record_count() - 1;
    if (last >= 0 && row_is_blank(model.row_at(last)))
        return last;
    const int added = model.add_blank();
    if (added < 0)
        return row;
    emit record_added();
    return added;
}

void CalcLink::open_calc(const QString& side, const std::vector<int>& rows, std::vector<int> lines)
{
    const RecordModel& model = *m_context.model;
    std::vector<int> kept;
    for (const int row : rows)
        if (model.is_record(row))
            kept.push_back(row);
    if (kept.empty()) {
        msg_info(m_context.parent, QStringLiteral("提示"), QStringLiteral("请先选中要填的那一行（点序号列，或点那个格子）"));
        return;
    }
    for (int& line : lines)
        line = std::max(0, line);
    const int pad = lines.empty() ? 0 : lines.front();
    lines.resize(kept.size(), pad);

    std::vector<CalcPair> pairs;
    for (size_t i = 0; i < kept.size(); ++i)
        pairs.push_back({ model.record_id(kept[i]), lines[i] });
    const bool changed = pairs != m_pairs;

    if (!m_calc) {
        m_pairs = std::move(pairs);
        m_calc = std::make_unique<calc::CalcDialog>(
            m_context.parent, side, [this](const QString& s) { return _calc_load(s); },
            [this](const QString& s, const calc::CalcState& state) { _calc_save(s, state); });
        connect(m_calc.get(), &calc::CalcDialog::filled, this, &CalcLink::_fill_from_calc);
        set_read_only(m_read_only);
    } else {
        // The screen's values belong to the lines it was bound to.
        if (changed)
            m_calc->flush();
        m_pairs = std::move(pairs);
        m_calc->set_mode(side, !changed);
    }
    m_calc->set_target(target_text(kept, lines.front()));
    m_calc->show();
    m_calc->raise();
    m_calc->activateWindow();
}

calc::CalcState CalcLink::_calc_load(const QString& side) const
{
    if (m_pairs.empty())
        return calc::CalcState::object();
    const CalcPair& first = m_pairs.front();
    QString text;
    guarded(QStringLiteral("读计算器存的数"), [&] { text = calc_store().text(calc_key(first.record_id, first.line, side)); });
    return calc::load_state_text(text);
}

void CalcLink::_calc_save(const QString& side, const calc::CalcState& state)
{
    if (m_pairs.empty())
        return;
    const QString text = state_text(state);
    storage::StateStore store = calc_store();
    const CalcPair& first = m_pairs.front();
    bool written = false;
    guarded(QStringLiteral("存计算器的数"), [&] {
        if (m_pairs.size() > 1 && store.text(calc_key(first.record_id, first.line, side)) == text)
            return;
        storage::KeyTexts texts;
        for (const CalcPair& pair : m_pairs)
            texts.emplace_back(calc_key(pair.record_id, pair.line, side), text);
        // Written through at once: a crash or power cut must not take the states with it.
        store.put(texts);
        written = true;
    });
    if (written)
        sync_info();
}

void CalcLink::sync_info(std::optional<std::vector<qint64>> record_ids)
{
    // A sub-account's states stay in its own settings file.
    if (m_context.store.is_remote())
        return;
    std::vector<qint64> ids;
    if (record_ids) {
        ids = std::move(*record_ids);
    } else {
        for (const CalcPair& pair : m_pairs)
            ids.push_back(pair.record_id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.empty())
        return;

    storage::StorageLock lock(storage::storage_mutex());
    storage::DirNames dirs = storage::folder_map_for(ids);
    for (const qint64 id : ids) {
        try {
            // Saves follow each other while the user types; the sheet's row
            // numbers are counted once for all of them.
            const storage::RowPlace place = storage::fetch_row_place_kept(id);
            storage::InfoOptions options;
            options.page = storage::Value(place.sheet);
            options.row_no = storage::Value(place.row_no);
            const auto attachment = storage::sync_info_file(id, &dirs, options);
            if (attachment) {
                const int row = m_context.model->row_of_id(id);
                if (row >= 0)
                    m_context.model->set_attachment_cell(row, *attachment);
            }
        } catch (const std::exception&) {
            // The snapshot catches up on the record's next change.
            write_run_log(QStringLiteral("存计算器后写记录信息（记录 %1）").arg(id), failure_text(std::current_exception()));
        }
    }
}

void CalcLink::_fill_from_calc(const QString& side, const calc::FillPayload& payload)
{
    RecordModel& model = *m_context.model;
    const int col = side == QLatin1String(calc::CUSTOMER) ? COL_CUSTOMER_SETTLE : COL_CHANNEL_SETTLE;
    std::vector<std::pair<int, int>> located; // (row, line)
    for (const CalcPair& pair : m_pairs) {
        const int row = model.row_of_id(pair.record_id);
        if (row >= 0)
            located.emplace_back(row, pair.line);
    }
    if (located.empty() || !m_calc)
        return;
    if (m_read_only) {
        m_calc->refuse_fill(read_only_text());
        return;
    }
    if (!std::isfinite(payload.total_commission)) {
        m_calc->refuse_fill(QStringLiteral("总佣金算不出来"));
        return;
    }

    std::vector<IdentityChange> changes;
    if (m_pairs.size() == 1 && located.size() == 1)
        changes = identity_changes(model, located.front().first, located.front().second, payload);
    if (!changes.empty()) {
        QStringList text;
        for (const IdentityChange& c : changes)
            text << QStringLiteral("%1 由 %2 变为 %3")
                        .arg(c.label, c.old_value.isEmpty() ? QStringLiteral("（空）") : c.old_value, c.new_value);
        QWidget* over = m_calc ? static_cast<QWidget*>(m_calc.get()) : m_context.parent;
        if (!msg_confirm(over, QStringLiteral("把图上的信息写进这一行？"),
                         text.join(QLatin1Char('\n'))
                             + QStringLiteral("\n\n点「确定」才写入，点「取消」这一行一个格子都不动。"))) {
            m_calc->unflash();
            return;
        }
    }

    // Adding 0 turns a negative zero into "0.00".
    const QString money = QString::asprintf("%.2f", payload.total_commission + 0.0);
    const double wanted = money.toDouble();
    // Read back rather than trusted: a write the store refused leaves the
    // old value, and the calculator must not look as if it had filled.
    bool landed = true;
    for (const auto& [row, line] : located) {
        model.set_line_value(row, line, col, money);
        landed = landed && money_landed(model, row, line, col, wanted);
    }
    for (const IdentityChange& c : changes) {
        const auto [row, line] = located.front();
        if (c.col == COL_COMPANY && model.line_count(row) >= 2)
            model.set_line_value(row, line, c.col, c.new_value);
        else
            model.setData(model.index(row, view_col(c.col)), c.new_value, Qt::EditRole);
        landed = landed && identity_value(model, row, line, c.col) == c.new_value;
    }
    if (!landed)
        m_calc->refuse_fill(m_read_only ? read_only_text()
                                        : QStringLiteral("有的格子没写进表格（原因见刚才弹出的提示），请再填一次"));
}

QString CalcLink::read_only_text()
{
    return QStringLiteral("和主账号断开了，只能看：算好的数填不进表格，先在主窗口点「刷新」接上");
}

void CalcLink::set_read_only(bool read_only)
{
    m_read_only = read_only;
    if (m_calc)
        m_calc->set_fill_block(read_only ? read_only_text() : QString());
}

bool CalcLink::_bound_to(qint64 record_id) const
{
    return std::any_of(m_pairs.begin(), m_pairs.end(), [&](const CalcPair& p) { return p.record_id == record_id; });
}

void CalcLink::_unbind_and_close()
{
    // Emptied first, so the closing save has nowhere to write.
    m_pairs.clear();
    if (m_calc)
        m_calc->close();
}

void CalcLink::forget_states(const std::vector<qint64>& record_ids)
{
    if (record_ids.empty())
        return;
    if (std::any_of(record_ids.begin(), record_ids.end(), [&](qint64 id) { return _bound_to(id); }))
        _unbind_and_close();
    calc_info_forget(record_ids);
}

void CalcLink::shift_states(qint64 record_id, const LineMoves& moves, std::optional<int> dropped)
{
    const bool bound = _bound_to(record_id);
    // What is typed but not yet saved goes to the old line, then moves with it.
    if (bound && m_calc)
        m_calc->flush();

    const QString group = calc_group(record_id) + QLatin1Char('/');
    storage::StateStore store = calc_store();
    storage::KeyTexts stored;
    guarded(QStringLiteral("挪计算器存的数"), [&] { stored = store.below(group); });

    auto moved_line = [&](int line) {
        const auto it = moves.find(line);
        return it == moves.end() ? line : it->second;
    };
    if (!stored.empty()) {
        storage::KeyTexts shifted;
        for (const auto& [key, value] : stored) {
            const QStringList parts = QStringView(key).mid(group.size()).toString().split(QLatin1Char('/'));
            int line = 0;
            QString side = parts.last();
            if (parts.size() > 1) {
                bool ok = false;
                const int n = parts.front().toInt(&ok);
                line = ok && n >= 0 ? n : 0;
                side = parts.mid(1).join(QLatin1Char('/'));
            }
            if (dropped && line == *dropped)
                continue;
            shifted.emplace_back(calc_key(record_id, moved_line(line), side), value);
        }
        guarded(QStringLiteral("挪计算器存的数"), [&] { store.write({ group }, shifted); });
    }

    if (!bound)
        return;
    const bool drops_bound = dropped && std::any_of(m_pairs.begin(), m_pairs.end(), [&](const CalcPair& p) {
                                 return p.record_id == record_id && p.line == *dropped;
                             });
    if (drops_bound) {
        _unbind_and_close();
        return;
    }
    for (CalcPair& pair : m_pairs)
        if (pair.record_id == record_id)
            pair.line = moved_line(pair.line);
    if (m_calc) {
        if (!stored.empty())
            m_calc->reload();
        if (m_pairs.size() == 1) {
            const int row = m_context.model->row_of_id(record_id);
            if (row >= 0)
                m_calc->set_target(target_text({ row }, m_pairs.front().line));
        }
    }
}

void CalcLink::seed_states(const std::vector<CalcSeed>& seeds)
{
    storage::KeyTexts texts;
    std::vector<qint64> ids;
    for (const CalcSeed& seed : seeds) {
        for (const char* side : SIDES) {
            const auto it = seed.states.find(QString::fromLatin1(side));
            if (it != seed.states.end() && it->second.is_object())
                texts.emplace_back(calc_key(seed.record_id, std::max(0, seed.line), it->first), state_text(it->second));
        }
        ids.push_back(seed.record_id);
    }
    if (ids.empty())
        return;
    guarded(QStringLiteral("存报价单带来的计算器的数"), [&] { calc_store().put(texts); });
    if (m_calc && std::any_of(ids.begin(), ids.end(), [&](qint64 id) { return _bound_to(id); }))
        m_calc->reload();
    sync_info(ids);
}

void CalcLink::unbind()
{
    _unbind_and_close();
}

void CalcLink::close()
{
    if (m_calc)
        m_calc->close();
}

} // namespace mainwin
