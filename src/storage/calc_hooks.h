#pragma once
// The calculator's hooks into the snapshots and the restore: set by the
// calculator, so that storage never links it.

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace storage {

// Both run while the storage lock is held: the render hook on the caller's
// thread (also on the LAN service's threads and on the start-up refresh's
// helper threads), the restore hook on a thread of the restore's own, which
// the restore waits for before it writes any snapshot. So they must not wait
// for another thread that writes the ledger. A hook that throws counts as
// giving nothing.
using RenderHook = std::function<QStringList(qint64 rid, int line_no)>;
// The restore hands every restored record's settlement lines (by order line
// number) and the ids of the records it cleared at once: the cleared records'
// states go and the restored ones are stored in one write, so that a
// kill leaves either the states as they were or the restored ones. Returns how
// many states were stored.
using RestoreHook = std::function<int(const std::vector<std::pair<qint64, std::map<int, QStringList>>>& states,
                                      const std::vector<qint64>& cleared)>;
// The render hook's texts as UTF-8, each handed to `put` in turn: the pass's
// check compares them with the snapshots' bytes and keeps none of them.
using TextSink = std::function<void(std::string_view text)>;
using Utf8RenderHook = std::function<void(qint64 rid, int line_no, const TextSink& put)>;
// What one pass over many records renders through: both forms read the same
// states, and may run on several threads at once.
struct PassRender {
    RenderHook render;
    Utf8RenderHook utf8;
};
// Makes the renders of one pass, which may read what they need once for the
// whole pass.
using PassRenderHook = std::function<PassRender()>;
void set_calc_hooks(RenderHook render, RestoreHook restore, PassRenderHook pass_render = {});

struct CalcHooks {
    RenderHook render;
    RestoreHook restore;
    PassRenderHook pass_render;
    Utf8RenderHook render_utf8; // a pass's only
};
// The hooks as set now; a pass keeps the ones it began with.
std::shared_ptr<const CalcHooks> current_calc_hooks();
// The hooks a pass over many records uses: the render hook made for the pass
// when there is a maker, else the hooks as they are.
std::shared_ptr<const CalcHooks> pass_calc_hooks(std::shared_ptr<const CalcHooks> hooks);
// Settlement lines "结算n-<text>" of order lines 0 .. count-1.
QStringList render_calc(const CalcHooks& hooks, qint64 rid, int count);
// The same lines as they end a snapshot, in UTF-8, added to `out`; only for
// hooks with a UTF-8 render.
void append_calc_utf8(const CalcHooks& hooks, qint64 rid, int count, QByteArray& out);

} // namespace storage
