#pragma once
// The link between the main window and the calculator: one per main window,
// bound to order lines of records, with the states kept per record, line and
// side: a master's in its ledger, with the records; a sub-account's on its own
// computer, under the identity of the master's ledger.

#include "calc/calc_state.h"
#include "mainwin/window_context.h"
#include "storage/calc_hooks.h"
#include "storage/calc_states.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace calc {
class CalcDialog;
struct FillPayload;
}

namespace mainwin {

// Order-line numbers of one record before and after a change (line -> new line).
using LineMoves = std::map<int, int>;

// Where an older version kept the calculator's states, one key of calc_key a
// state; a sub-account keeps the states it saves there still, under the
// identity of the master's ledger.
inline constexpr const char* CALC_STATES_FILE = "计算器状态.db";

// The group of one record's states, and the key of one state, as an older
// version kept them for the current ledger: the group names the ledger unless
// it is "Tovalen.db".
QString calc_group(qint64 record_id);
QString calc_key(qint64 record_id, int line, const QString& side);
// The key of one state a sub-account saved on a master's ledger.
QString sub_calc_key(const QString& ledger, qint64 record_id, int line, const QString& side);

// The snapshot hooks: a line's states rendered as settlement lines (customer
// first), and settlement lines read back as states. Both run on any thread.
void calc_info_render(std::span<const storage::SideText> sides, const storage::TextSink& put);
QStringList calc_info_render_lines(std::span<const storage::SideText> sides);
std::vector<std::pair<QString, QString>> calc_info_restore(const QStringList& lines);
// What a start tells the user of the move below.
struct StatesMoveNote {
    QString title;
    QString text;
};
// The first start of this version on a ledger: the states an older version
// kept for it (in "计算器状态.db", and in an older settings file, else as
// the snapshots render them) go into the ledger in one transaction, and only
// then leave those copies. A move made before only takes away copies it
// left. Tells of a move that failed (nothing is moved, the copies stay), or
// of a damaged store set aside (its states taken from the snapshots).
std::optional<StatesMoveNote> move_calc_states();
// Hands the hooks to the ledger storage (a master's start-up).
void install_calc_hooks();

// Finds and loads the OCR module (before the application object exists);
// a module the loader refuses is written to the run-error log with the reason.
void load_recognition();

// States for one order line of a record, as a quote document gives them.
struct CalcSeed {
    qint64 record_id = 0;
    int line = 0;
    calc::SideStates states; // "customer" and/or "company"; non-objects are skipped
};

struct CalcPair {
    qint64 record_id = 0;
    int line = 0;
    friend bool operator==(const CalcPair&, const CalcPair&) = default;
};

class CalcLink : public QObject {
    Q_OBJECT
public:
    explicit CalcLink(WindowContext context, QObject* parent = nullptr);
    ~CalcLink() override;

    // A double-click on a settlement cell (the row may be the blank last row):
    // binds the calculator to the clicked line and shows it.
    void open_at(int row, int view_column, int line);
    // Binds the calculator to these rows' records, on the given lines, and shows it.
    void open_calc(const QString& side, const std::vector<int>& rows, std::vector<int> lines);
    // Saves what the calculator shows when it is bound to the record, whose
    // lines are about to move.
    void flush_for(qint64 record_id);
    // Order lines of a record moved; the dropped line's states go (a master's
    // went with the lines already) and the binding follows.
    void shift_states(qint64 record_id, const LineMoves& moves, std::optional<int> dropped);
    // Records deleted: their stored states go (a master's went with them),
    // and a calculator bound to one is unbound and closed.
    void forget_states(const std::vector<qint64>& record_ids);
    // New records' lines came with these states: a master's ledger stored
    // them with the records, a sub-account keeps them here. A calculator bound
    // to one of them shows them without saving its screen first.
    void seed_states(const std::vector<CalcSeed>& seeds);
    // A merge: each merged-away record's states go to the head's lines from
    // its offset on (sources: record id, first line on the head).
    void carry_states(qint64 head, const std::vector<std::pair<qint64, int>>& sources);
    // A master rewrites these records' snapshots (the bound ones when none are given).
    void sync_info(std::optional<std::vector<qint64>> record_ids = std::nullopt);
    // The ledger was rebuilt: unbinds from every line and closes, storing nothing.
    void unbind();
    // Closes the calculator, saving what it shows first; the binding stays.
    void close();
    // A sub-account whose master is gone can change nothing: the calculator
    // says so from the start and fills nothing in.
    void set_read_only(bool read_only);
    static QString read_only_text();

    std::vector<CalcPair> pairs() const { return m_pairs; }
    calc::CalcDialog* dialog() const { return m_calc.get(); }

    // Where the states of a login are kept (calc_link.cpp).
    class Keeper;

signals:
    // The blank last row became a record to bind to.
    void record_added();

private:
    int _ensure_calc_row(int row);
    calc::CalcState _calc_load(const QString& side);
    void _calc_save(const QString& side, const calc::CalcState& state);
    // Runs the saves of one calculator save (both sides) as one write, with
    // one snapshot rewrite after it.
    void _save_group(const std::function<void()>& saves);
    // Where the states are kept for this login, as it stands now.
    Keeper& _keeper();
    // A failure of the states' read or write, told once until the next success.
    void _report(const QString& title, const std::exception_ptr& error);
    void _fill_from_calc(const QString& side, const calc::FillPayload& payload);
    void _unbind_and_close();
    bool _bound_to(qint64 record_id) const;

    WindowContext m_context;
    std::unique_ptr<calc::CalcDialog> m_calc;
    // Bound (record id, line) pairs, in ascending row order.
    std::vector<CalcPair> m_pairs;
    bool m_read_only = false;
    std::unique_ptr<Keeper> m_keeper;
    // The keeping the pairs were bound under: states saved under another
    // (the master's ledger rebuilt meanwhile) would land on other records.
    QString m_bound_keeping;
    // The saves of one calculator save, gathered while _save_group runs.
    std::optional<storage::CalcStateRows> m_gathered;
    QString m_last_failure;
};

} // namespace mainwin
