#include "mainwin/calc_link.h"

#include "calc/calc_dialog.h"
#include "calc/ocr_extract.h"
#include "mainwin/columns.h"
#include "mainwin/messages.h"
#include "mainwin/records_model.h"
#include "mainwin/records_view.h"
#include "mainwin/row_commands.h"
#include "mainwin/settings.h"
#include "storage/calc_states.h"
#include "storage/columns.h"
#include "storage/db_error.h"
#include "storage/db_sql.h"
#include "storage/info_file.h"
#include "storage/json_text.h"
#include "storage/kept_counts.h"
#include "storage/ledger_file.h"
#include "storage/paths.h"
#include "storage/records.h"
#include "storage/state_store.h"
#include "storage/store.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

namespace mainwin {

namespace {

constexpr std::array<const char*, 2> SIDES = { calc::CUSTOMER, calc::COMPANY };
const QString READ_FAILED = QStringLiteral("计算器存的数读不出来");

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
    const storage::Value value = col == COL_COMPANY && model.lines().line_count(row) >= 2
        ? model.lines().line_value(row, line, col)
        : model.row_at(row)[size_t(storage::field_pos(col))];
    return value.to_text().trimmed();
}

// Whether the line's money field now holds `wanted` (to the cent).
bool money_landed(const RecordModel& model, int row, int line, int col, double wanted)
{
    const int count = std::max(1, model.lines().line_count(row));
    const auto now = model.lines().line_value(row, std::clamp(line, 0, count - 1), col).number();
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

storage::StateStore old_store()
{
    return storage::StateStore(storage::app_file(QString::fromUtf8(CALC_STATES_FILE)));
}

QString sub_prefix(const QString& ledger)
{
    return QStringLiteral("计算器/子账号/") + ledger + QStringLiteral("/行/");
}

// The (record, line, side) of a key below `prefix`; none for a key of no form a save writes.
std::optional<StatePlace> place_below(const QString& prefix, const QString& key)
{
    if (!key.startsWith(prefix))
        return std::nullopt;
    const QByteArray rest = QStringView(key).mid(prefix.size()).toUtf8();
    return state_place(std::string_view(rest.constData(), size_t(rest.size())));
}

} // namespace

QString sub_calc_key(const QString& ledger, qint64 record_id, int line, const QString& side)
{
    return key_below(sub_prefix(ledger), record_id, line, side);
}

// Where this login's states are kept: a master's in its ledger, where every
// road that changes records moves them along; a sub-account's on this
// computer, under the master's ledger, moved here by the window's own roads.
class CalcLink::Keeper {
public:
    virtual ~Keeper() = default;
    // Names the keeping: states bound under one are never saved under another.
    virtual QString name() const = 0;
    virtual QString text(qint64 record_id, int line, const QString& side) = 0;
    virtual void save(const storage::CalcStateRows& states) = 0;
    // The master's ledger moved its own with the records and lines already.
    virtual void forget(const std::vector<qint64>&) { }
    virtual void shift(qint64, const storage::LineChange&) { }
    virtual void carry(qint64, const std::vector<std::pair<qint64, int>>&) { }
    virtual storage::CalcStateRows of(qint64 record_id) = 0;
    virtual void seed(const storage::CalcStateRows& states) = 0;
};

namespace {

// The states of the merged-away records onto the head's lines, theirs then dropped.
void carry_to(CalcLink::Keeper& keeper, qint64 head, const std::vector<std::pair<qint64, int>>& sources)
{
    storage::CalcStateRows rows;
    std::vector<qint64> moved;
    for (const auto& [record_id, offset] : sources) {
        for (const storage::CalcStateRow& state : keeper.of(record_id))
            rows.push_back({ head, offset + state.line, state.side, state.text });
        moved.push_back(record_id);
    }
    keeper.seed(rows);
    keeper.forget(moved);
}

class LedgerKeeper : public CalcLink::Keeper {
public:
    QString name() const override { return QStringLiteral("账本"); }
    QString text(qint64 record_id, int line, const QString& side) override
    {
        return storage::calc_state_text(record_id, line, side);
    }
    void save(const storage::CalcStateRows& states) override { storage::save_calc_states(states); }
    storage::CalcStateRows of(qint64 record_id) override { return storage::record_state_rows(record_id); }
    // The ledger stored them with their records.
    void seed(const storage::CalcStateRows&) override { }
};

// A sub-account's states, in the file of their own on this computer, under
// the identity the master gave its ledger.
class LocalKeeper : public CalcLink::Keeper {
public:
    explicit LocalKeeper(QString ledger)
        : m_ledger(std::move(ledger))
        , m_prefix(sub_prefix(m_ledger))
    {
    }
    QString name() const override { return m_ledger; }
    QString text(qint64 record_id, int line, const QString& side) override
    {
        return old_store().text(key_below(m_prefix, record_id, line, side));
    }
    void save(const storage::CalcStateRows& states) override
    {
        storage::KeyTexts texts;
        for (const storage::CalcStateRow& state : states)
            texts.emplace_back(key_below(m_prefix, state.record_id, state.line, state.side), state.text);
        old_store().put(texts);
    }
    void forget(const std::vector<qint64>& record_ids) override
    {
        std::vector<QString> groups;
        for (const qint64 id : record_ids)
            groups.push_back(group_below(m_prefix, id) + QLatin1Char('/'));
        old_store().write(groups, {});
    }
    void shift(qint64 record_id, const storage::LineChange& change) override
    {
        replace(record_id, storage::follow_lines(of(record_id), change));
    }
    storage::CalcStateRows of(qint64 record_id) override
    {
        storage::CalcStateRows out;
        for (const auto& [key, text] : old_store().below(group_below(m_prefix, record_id) + QLatin1Char('/')))
            if (const std::optional<StatePlace> place = place_below(m_prefix, key); place && place->record_id == record_id)
                out.push_back({ record_id, place->line, side_name(place->side), text });
        return out;
    }
    void seed(const storage::CalcStateRows& states) override { save(states); }
    void carry(qint64 head, const std::vector<std::pair<qint64, int>>& sources) override { carry_to(*this, head, sources); }

private:
    void replace(qint64 record_id, const storage::CalcStateRows& states)
    {
        storage::KeyTexts texts;
        for (const storage::CalcStateRow& state : states)
            texts.emplace_back(key_below(m_prefix, state.record_id, state.line, state.side), state.text);
        old_store().write({ group_below(m_prefix, record_id) + QLatin1Char('/') }, texts);
    }

    QString m_ledger;
    QString m_prefix;
};

// A master that names no ledger (an older version): kept for this login only,
// since nothing tells that a later login reaches the same ledger.
class SessionKeeper : public CalcLink::Keeper {
public:
    QString name() const override { return QStringLiteral("这次登录"); }
    QString text(qint64 record_id, int line, const QString& side) override
    {
        const auto it = m_states.find({ record_id, line, side });
        return it == m_states.end() ? QString() : it->second;
    }
    void save(const storage::CalcStateRows& states) override
    {
        for (const storage::CalcStateRow& state : states)
            m_states[{ state.record_id, state.line, state.side }] = state.text;
    }
    void forget(const std::vector<qint64>& record_ids) override
    {
        for (const qint64 id : record_ids)
            drop(id);
    }
    void shift(qint64 record_id, const storage::LineChange& change) override
    {
        const storage::CalcStateRows moved = storage::follow_lines(of(record_id), change);
        drop(record_id);
        save(moved);
    }
    storage::CalcStateRows of(qint64 record_id) override
    {
        storage::CalcStateRows out;
        for (auto it = m_states.lower_bound({ record_id, std::numeric_limits<int>::min(), QString() });
             it != m_states.end() && std::get<0>(it->first) == record_id; ++it)
            out.push_back({ record_id, std::get<1>(it->first), std::get<2>(it->first), it->second });
        return out;
    }
    void seed(const storage::CalcStateRows& states) override { save(states); }
    void carry(qint64 head, const std::vector<std::pair<qint64, int>>& sources) override { carry_to(*this, head, sources); }
private:
    void drop(qint64 record_id)
    {
        std::erase_if(m_states, [&](const auto& entry) { return std::get<0>(entry.first) == record_id; });
    }

    std::map<std::tuple<qint64, int, QString>, QString> m_states;
};

} // namespace

void calc_info_render(std::span<const storage::SideText> sides, const storage::TextSink& put)
{
    // One buffer per thread: a pass renders many lines on a few threads.
    thread_local std::string rendered;
    for (size_t side = 0; side < SIDES.size(); ++side) {
        for (const storage::SideText& stored : sides) {
            if (stored.side != SIDES[side])
                continue;
            const std::optional<bool> adds = calc::read_state_line(side_name(side), stored.text, rendered);
            if (!adds)
                throw storage::CalcUnreadable(QStringLiteral("有一条计算器存的数（%1）读不出来").arg(side_name(side)));
            if (*adds)
                put(rendered);
        }
    }
}

QStringList calc_info_render_lines(std::span<const storage::SideText> sides)
{
    QStringList out;
    calc_info_render(sides, [&](std::string_view text) { out << QString::fromUtf8(text.data(), qsizetype(text.size())); });
    return out;
}

std::vector<std::pair<QString, QString>> calc_info_restore(const QStringList& lines)
{
    QStringList bodies;
    for (const QString& text : lines)
        bodies << text.mid(text.indexOf(QLatin1Char('-')) + 1).trimmed();
    std::vector<std::pair<QString, QString>> out;
    for (const auto& [side, state] : calc::parse_info_state(bodies))
        out.emplace_back(side, state_text(state));
    return out;
}

namespace {

// The current ledger's states as an older version kept them in the settings
// file, by key.
std::map<QString, QString> older_settings_states(const QString& group)
{
    std::map<QString, QString> out;
    QSettings& settings = get_settings();
    settings.beginGroup(group.chopped(1));
    const QStringList keys = settings.allKeys();
    settings.endGroup();
    for (const QString& key : keys)
        out.emplace(group + key, stored_text(settings, group + key));
    return out;
}

// Whether a failure to read the older store says the file is damaged (its
// texts are gone), not that it is locked or out of reach.
bool damage_of(const std::exception& error)
{
    if (const auto* db = dynamic_cast<const storage::DbError*>(&error))
        return storage::is_damage_code(db->code());
    if (const auto* sql = dynamic_cast<const SQLite::Exception*>(&error))
        return storage::is_damage_code(sql->getErrorCode());
    return false;
}

// The older store's states below `group`; none when it is damaged (an empty
// file counts so: it was the only copy), which `damaged` then says.
std::map<QString, QString> older_store_states(const QString& group, bool& damaged)
{
    std::map<QString, QString> out;
    damaged = false;
    const QFileInfo file(old_store().path());
    if (!file.exists())
        return out;
    if (file.isFile() && file.size() == 0) {
        damaged = true;
        return out;
    }
    try {
        for (auto& [key, text] : old_store().below(group))
            out.emplace(key, std::move(text));
    } catch (const std::exception& e) {
        if (!damage_of(e))
            throw;
        write_run_log(QStringLiteral("读「计算器状态.db」"), failure_text(std::current_exception()));
        damaged = true;
        out.clear();
    }
    return out;
}

// The copies an older version left of this ledger's states go: the store's
// in one transaction (a damaged store is set aside whole, never deleted),
// then the settings file's. Failures are only logged: the states are in the
// ledger, and the next start tries again. Returns the name a damaged store
// was set aside under.
std::optional<QString> drop_older_copies(const QString& group, const std::map<QString, QString>& in_settings, bool damaged)
{
    std::optional<QString> aside;
    try {
        const QString path = old_store().path();
        if (damaged) {
            aside = storage::move_damaged_aside(QString::fromUtf8(CALC_STATES_FILE));
        } else if (QFileInfo::exists(path)) {
            storage::StateStore(path).write({ group }, {});
            // Nothing of anyone's left (every key a state's): the file goes too.
            if (storage::StateStore(path).below(QStringLiteral("计算器/")).empty())
                for (const QString& tail : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal") })
                    QFile::remove(path + tail);
        }
    } catch (...) {
        write_run_log(QStringLiteral("计算器存的数挪进账本以后，清「计算器状态.db」里的旧份"), failure_text(std::current_exception()));
    }
    if (in_settings.empty())
        return aside;
    QSettings& settings = get_settings();
    for (const auto& [key, text] : in_settings)
        settings.remove(key);
    flush_settings();
    if (settings.status() != QSettings::NoError)
        write_run_log(QStringLiteral("计算器存的数挪进账本以后，清界面设置里的旧份"), QStringLiteral("界面设置.ini 没写成"));
    return aside;
}

StatesMoveNote move_failed(const std::exception_ptr& error, bool reading_old_store)
{
    write_run_log(QStringLiteral("把计算器存的数挪进账本"), failure_text(error));
    QString why;
    if (reading_old_store) {
        why = QStringLiteral("原来存计算器数的「%1」读不出来，可能是程序没有读它的权限，或者它的位置上是个文件夹。")
                  .arg(QString::fromUtf8(CALC_STATES_FILE));
    } else {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            why = storage::calc_states_failure_text(e);
        } catch (...) {
            why = QStringLiteral("原因不明。");
        }
    }
    return { QStringLiteral("计算器存的数没挪成"),
             QStringLiteral("计算器存的数没能挪进账本：%1\n\n"
                            "原来的「%2」和界面设置都原样留着，一个数也没丢。这次先不读也不存计算器的数，"
                            "各条记录的 记录信息.txt 也原样留着。\n"
                            "请先腾出磁盘空间、确认程序文件夹能读能写，再关掉程序重新打开，程序会再挪一次。"
                            "详情记在 运行错误.log 里。")
                 .arg(why, QString::fromUtf8(CALC_STATES_FILE)) };
}

} // namespace

std::optional<StatesMoveNote> move_calc_states()
{
    const QString group = calc_prefix();
    // Which copy failed, for the user's words.
    bool reading_old_store = false;
    try {
        if (storage::calc_states_ready()) {
            // Moved before: what a move cut short left of the copies goes.
            const QStringList keys = [&] {
                QSettings& settings = get_settings();
                settings.beginGroup(group.chopped(1));
                QStringList out = settings.allKeys();
                settings.endGroup();
                return out;
            }();
            std::map<QString, QString> in_settings;
            for (const QString& key : keys)
                in_settings.emplace(group + key, QString());
            bool damaged = false;
            try {
                older_store_states(group, damaged);
            } catch (...) {
                // Left for the next start.
            }
            drop_older_copies(group, in_settings, damaged);
            return std::nullopt;
        }
        const std::map<QString, QString> in_settings = older_settings_states(group);
        reading_old_store = true;
        bool damaged = false;
        const std::map<QString, QString> in_store = older_store_states(group, damaged);
        reading_old_store = false;

        // Each place takes the newest text there is: the store's, then the
        // settings file's, then what the snapshot renders of it (written from
        // those states by the older version: the copy left where they were
        // lost). With the store damaged, its snapshots are newer than the
        // settings file.
        std::map<std::tuple<qint64, int, QString>, QString> placed;
        const auto take = [&](const std::map<QString, QString>& texts) {
            for (const auto& [key, text] : texts)
                if (const std::optional<StatePlace> place = place_below(group, key))
                    placed[{ place->record_id, place->line, side_name(place->side) }] = text;
        };
        const auto take_snapshots = [&] {
            for (const storage::CalcStateRow& state : storage::snapshot_calc_states(calc_info_restore))
                placed[{ state.record_id, state.line, state.side }] = state.text;
        };
        if (damaged) {
            take(in_settings);
            take_snapshots();
        } else {
            take_snapshots();
            take(in_settings);
            take(in_store);
        }
        storage::CalcStateRows rows;
        for (const auto& [place, text] : placed)
            rows.push_back({ std::get<0>(place), std::get<1>(place), std::get<2>(place), text });
        storage::take_in_calc_states(rows);
        const std::optional<QString> aside = drop_older_copies(group, in_settings, damaged);
        if (!damaged)
            return std::nullopt;
        return StatesMoveNote { QStringLiteral("计算器存的数找回来了"),
                                QStringLiteral("原来存计算器数的「%1」坏了，读不出来。%2\n\n"
                                               "计算器的数已经按各条记录的 记录信息.txt 找回来，放进了账本，以后跟着记录走。"
                                               "只存在计算器里、没写进 记录信息.txt 的数（比如一个金额都没填的）找不回来。"
                                               "详情记在 运行错误.log 里。")
                                    .arg(QString::fromUtf8(CALC_STATES_FILE),
                                         aside ? QStringLiteral("它已改名为「%1」留在程序文件夹里，没有删。").arg(*aside)
                                               : QStringLiteral("它还留在原处，没有删。")) };
    } catch (...) {
        return move_failed(std::current_exception(), reading_old_store);
    }
}

void install_calc_hooks()
{
    storage::set_calc_hooks(calc_info_render, calc_info_restore);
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
    QString keeping;
    try {
        keeping = _keeper().name();
    } catch (...) {
        // Told when the states are read.
    }

    if (!m_calc) {
        m_pairs = std::move(pairs);
        m_bound_keeping = keeping;
        m_calc = std::make_unique<calc::CalcDialog>(
            m_context.parent, side, [this](const QString& s) { return _calc_load(s); },
            [this](const QString& s, const calc::CalcState& state) { _calc_save(s, state); });
        m_calc->set_save_group([this](const std::function<void()>& saves) { _save_group(saves); });
        connect(m_calc.get(), &calc::CalcDialog::filled, this, &CalcLink::_fill_from_calc);
        set_read_only(m_read_only);
    } else {
        // The screen's values belong to the lines it was bound to.
        if (changed)
            m_calc->flush();
        m_pairs = std::move(pairs);
        m_bound_keeping = keeping;
        m_calc->set_mode(side, !changed);
    }
    m_calc->set_target(target_text(kept, lines.front()));
    m_calc->show();
    m_calc->raise();
    m_calc->activateWindow();
}

CalcLink::Keeper& CalcLink::_keeper()
{
    const storage::DataStore* store = m_context.store.store().get();
    if (!store || !store->is_remote()) {
        if (!m_keeper || m_keeper->name() != QStringLiteral("账本"))
            m_keeper = std::make_unique<LedgerKeeper>();
        return *m_keeper;
    }
    const std::optional<QString> ledger = store->master_ledger();
    if (!ledger) {
        // Kept across a login again only while the master still names none.
        if (!m_keeper || m_keeper->name() != QStringLiteral("这次登录"))
            m_keeper = std::make_unique<SessionKeeper>();
        return *m_keeper;
    }
    if (!m_keeper || m_keeper->name() != *ledger)
        m_keeper = std::make_unique<LocalKeeper>(*ledger);
    return *m_keeper;
}

void CalcLink::_report(const QString& title, const std::exception_ptr& error)
{
    QString why;
    // States the ledger does not hold yet fail every read and save alike: told once.
    bool not_moved = false;
    try {
        std::rethrow_exception(error);
    } catch (const storage::CalcStatesUnavailable& e) {
        why = storage::calc_states_failure_text(e);
        not_moved = true;
    } catch (const std::exception& e) {
        why = storage::calc_states_failure_text(e);
    } catch (...) {
        why = QStringLiteral("原因不明。");
    }
    write_run_log(title, failure_text(error));
    // Told once while the same failure lasts: the calculator saves as the user types.
    const QString seen = not_moved ? why : title + why;
    if (seen == m_last_failure)
        return;
    m_last_failure = seen;
    QWidget* over = m_calc && m_calc->isVisible() ? static_cast<QWidget*>(m_calc.get()) : m_context.parent;
    msg_warn(over, title,
             why + QStringLiteral("\n\n计算器里显示的数还在，没有丢；能存以后再改一下任意一格，就会重新存一次。"
                                  "详情记在 运行错误.log 里。"));
}

calc::CalcState CalcLink::_calc_load(const QString& side)
{
    if (m_pairs.empty())
        return calc::CalcState::object();
    const CalcPair& first = m_pairs.front();
    if (m_gathered) {
        // The first side of a save is not stored yet: the second reads it as saved.
        for (const storage::CalcStateRow& row : *m_gathered)
            if (row.record_id == first.record_id && row.line == first.line && row.side == side)
                return calc::load_state_text(row.text);
    }
    QString text;
    try {
        Keeper& keeper = _keeper();
        if (keeper.name() != m_bound_keeping) {
            // The master's ledger changed under the binding: its lines name other records now.
            _unbind_and_close();
            return calc::CalcState::object();
        }
        text = keeper.text(first.record_id, first.line, side);
        // A read that works again ends a failed read, not a failed save.
        if (m_last_failure.startsWith(READ_FAILED))
            m_last_failure.clear();
    } catch (...) {
        _report(READ_FAILED, std::current_exception());
    }
    return calc::load_state_text(text);
}

void CalcLink::_calc_save(const QString& side, const calc::CalcState& state)
{
    if (m_pairs.empty())
        return;
    const QString text = state_text(state);
    storage::CalcStateRows rows;
    for (const CalcPair& pair : m_pairs)
        rows.push_back({ pair.record_id, pair.line, side, text });
    if (m_gathered) {
        m_gathered->insert(m_gathered->end(), rows.begin(), rows.end());
        return;
    }
    _save_group([&] { m_gathered->insert(m_gathered->end(), rows.begin(), rows.end()); });
}

void CalcLink::_save_group(const std::function<void()>& saves)
{
    if (m_gathered) {
        saves();
        return;
    }
    m_gathered.emplace();
    saves();
    storage::CalcStateRows rows = std::move(*m_gathered);
    m_gathered.reset();
    if (rows.empty() || m_pairs.empty())
        return;
    bool written = false;
    try {
        Keeper& keeper = _keeper();
        if (keeper.name() != m_bound_keeping) {
            _unbind_and_close();
            return;
        }
        // Several records bound: a text the first holds already is held by all.
        if (m_pairs.size() > 1) {
            std::erase_if(rows, [&](const storage::CalcStateRow& row) {
                const CalcPair& first = m_pairs.front();
                return keeper.text(first.record_id, first.line, row.side) == row.text;
            });
            if (rows.empty())
                return;
        }
        // Written through at once: a crash or power cut must not take the states with it.
        keeper.save(rows);
        written = true;
        m_last_failure.clear();
    } catch (...) {
        _report(QStringLiteral("计算器的数没存进去"), std::current_exception());
    }
    if (written)
        sync_info();
}

void CalcLink::sync_info(std::optional<std::vector<qint64>> record_ids)
{
    // A sub-account's states stay on its own computer.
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
                    m_context.model->attachment_cells().set_attachment_cell(row, *attachment);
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
        model.lines().set_line_value(row, line, col, money);
        landed = landed && money_landed(model, row, line, col, wanted);
    }
    for (const IdentityChange& c : changes) {
        const auto [row, line] = located.front();
        if (c.col == COL_COMPANY && model.lines().line_count(row) >= 2)
            model.lines().set_line_value(row, line, c.col, c.new_value);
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
    try {
        _keeper().forget(record_ids);
    } catch (...) {
        _report(QStringLiteral("删掉的记录的计算器的数没清掉"), std::current_exception());
    }
}

void CalcLink::flush_for(qint64 record_id)
{
    if (m_calc && _bound_to(record_id))
        m_calc->flush();
}

void CalcLink::shift_states(qint64 record_id, const LineMoves& moves, std::optional<int> dropped)
{
    const bool bound = _bound_to(record_id);
    // What was typed but not yet saved went to the old line (flush_for) before the lines changed.
    auto moved_line = [&](int line) {
        const auto it = moves.find(line);
        return it == moves.end() ? line : it->second;
    };
    // A master's ledger moved them with the lines; a sub-account moves its own here.
    bool moved = !m_context.store.is_remote();
    if (!moved) {
        try {
            Keeper& keeper = _keeper();
            const storage::CalcStateRows before = keeper.of(record_id);
            if (!before.empty()) {
                storage::LineChange change;
                int top = 0;
                for (const storage::CalcStateRow& row : before)
                    top = std::max(top, row.line + 1);
                for (const auto& [from, to] : moves)
                    top = std::max(top, from + 1);
                for (int line = 0; line < top; ++line)
                    change.to.push_back(dropped && line == *dropped ? std::nullopt : std::optional<int>(moved_line(line)));
                keeper.shift(record_id, change);
                moved = true;
            }
        } catch (...) {
            _report(QStringLiteral("计算器的数没跟着明细挪"), std::current_exception());
        }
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
        if (moved)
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
    storage::CalcStateRows rows;
    std::vector<qint64> ids;
    for (const CalcSeed& seed : seeds) {
        for (const char* side : SIDES) {
            const auto it = seed.states.find(QString::fromLatin1(side));
            if (it != seed.states.end() && it->second.is_object())
                rows.push_back({ seed.record_id, std::max(0, seed.line), it->first, state_text(it->second) });
        }
        ids.push_back(seed.record_id);
    }
    if (ids.empty())
        return;
    try {
        _keeper().seed(rows);
    } catch (...) {
        _report(QStringLiteral("报价单带来的计算器的数没存进去"), std::current_exception());
    }
    if (m_calc && std::any_of(ids.begin(), ids.end(), [&](qint64 id) { return _bound_to(id); }))
        m_calc->reload();
}

void CalcLink::carry_states(qint64 head, const std::vector<std::pair<qint64, int>>& sources)
{
    if (sources.empty())
        return;
    // A master's came along with the head's lines; a sub-account carries its own.
    try {
        _keeper().carry(head, sources);
    } catch (...) {
        _report(QStringLiteral("合并的行的计算器的数没跟过来"), std::current_exception());
    }
    if (m_calc && _bound_to(head))
        m_calc->reload();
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
