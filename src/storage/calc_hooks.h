#pragma once
// The calculator's hooks into the snapshots and the restore, set by the
// calculator so that storage never links it: the states themselves are the
// ledger's (calc_states.h); the hooks only turn a state's JSON text into the
// settlement lines a snapshot ends with, and those lines back into states.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace storage {

// One stored state of an order line.
struct SideText {
    std::string_view side;
    std::string_view text; // the state's JSON text
};
using TextSink = std::function<void(std::string_view text)>;
// The settlement texts of one order line from its states (the sides in any
// order), each handed to `put` in turn, as UTF-8. Throws when a state's text
// cannot be read: the snapshot is then left as it is. Runs on any thread
// (the LAN service's and a pass's helper threads too) while the storage lock
// may be held, so it must not wait for another thread that writes the ledger.
using RenderHook = std::function<void(std::span<const SideText> sides, const TextSink& put)>;
// The states (side, JSON text) that the settlement lines of one order line
// give, each line still with its "结算n-" prefix.
using RestoreHook = std::function<std::vector<std::pair<QString, QString>>(const QStringList& lines)>;
void set_calc_hooks(RenderHook render, RestoreHook restore);

struct CalcHooks {
    RenderHook render;
    RestoreHook restore;
};
// The hooks as set now; a pass keeps the ones it began with.
std::shared_ptr<const CalcHooks> current_calc_hooks();

// A snapshot's settlement lines could not be made: a state that cannot be
// read, states the ledger does not hold yet, or none to render them. The
// text, in the user's words, says which.
class CalcUnreadable : public std::runtime_error {
public:
    explicit CalcUnreadable(const QString& why)
        : std::runtime_error(why.toStdString())
    {
    }
};

// One record's states as a snapshot writer reads them, UTF-8 as the ledger
// holds them, in line order; or why they could not be read.
struct StoredState {
    int line = 0;
    std::string side;
    std::string text;
};
struct StoredStates {
    bool readable = true;
    QString why;
    std::vector<StoredState> rows;
};

// Settlement lines "结算n-<text>" of order lines 0 .. count-1 (at least line
// 0); CalcUnreadable when they cannot be made.
QStringList render_calc(const CalcHooks& hooks, const StoredStates& states, int count);
// The same lines as they end a snapshot, in UTF-8, added to `out`.
void append_calc_utf8(const CalcHooks& hooks, const StoredStates& states, int count, QByteArray& out);

// Logs, once per cause, that a snapshot was left as it was because what it
// carries could not be read.
void log_snapshot_kept(qint64 rid, const QString& why);

} // namespace storage
