#pragma once
// The calculator's three hooks into the snapshots and the restore: set by the
// calculator, so that storage never links it.

#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace storage {

// All three run under the caller's thread (the render hook also on the LAN
// service's threads and on the start-up refresh's helper threads) while the
// storage lock is held, so they must not wait for another thread that writes
// the ledger. A hook that throws counts as
// giving nothing.
using RenderHook = std::function<QStringList(qint64 rid, int line_no)>;
using RestoreHook = std::function<int(qint64 rid, const std::map<int, QStringList>& lines)>;
using ForgetHook = std::function<void(const std::vector<qint64>& rids)>;
// Makes a render hook for one pass over many records, which may read what it
// needs once for the whole pass; the hook may run on several threads at once.
using PassRenderHook = std::function<RenderHook()>;
void set_calc_hooks(RenderHook render, RestoreHook restore, ForgetHook forget, PassRenderHook pass_render = {});

struct CalcHooks {
    RenderHook render;
    RestoreHook restore;
    ForgetHook forget;
    PassRenderHook pass_render;
};
// The hooks as set now; a pass keeps the ones it began with.
std::shared_ptr<const CalcHooks> current_calc_hooks();
// The hooks a pass over many records uses: the render hook made for the pass
// when there is a maker, else the hooks as they are.
std::shared_ptr<const CalcHooks> pass_calc_hooks(std::shared_ptr<const CalcHooks> hooks);
// Settlement lines "结算n-<text>" of order lines 0 .. count-1.
QStringList render_calc(const CalcHooks& hooks, qint64 rid, int count);

} // namespace storage
