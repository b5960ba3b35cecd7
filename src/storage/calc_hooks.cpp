/*
 * Keeps the calculator's render and restore functions and uses the render one to turn a record's
 * stored states into numbered settlement lines. Both writers share render_line, which takes one
 * order line's states at a time and hands back where the next begin; they differ only in whether
 * the lines go to a list or to UTF-8 bytes.
 */
#include "storage/calc_hooks.h"

#include "storage/info_text.h"
#include "storage/paths.h"
#include "storage/run_log.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace storage {

namespace {

std::mutex g_hooks_mutex;
std::shared_ptr<const CalcHooks> g_hooks = std::make_shared<const CalcHooks>();

const char* const NO_RENDER_TEXT = "程序还没准备好读计算器存的数";

// Renders line i's states, which begin at rows[at]; returns where the next line's begin.
template <class Put>
std::size_t render_line(const CalcHooks& hooks, const StoredStates& states, int i, std::size_t at, Put&& put)
{
    const std::vector<StoredState>& rows = states.rows;
    while (at < rows.size() && rows[at].line < i)
        ++at;
    std::size_t end = at;
    while (end < rows.size() && rows[end].line == i)
        ++end;
    if (end == at)
        return end;
    // Checked only once a line has states, so a record without any needs no hook.
    if (!hooks.render)
        throw CalcUnreadable(QString::fromUtf8(NO_RENDER_TEXT));
    std::vector<SideText> sides;
    sides.reserve(end - at);
    for (std::size_t k = at; k < end; ++k)
        sides.push_back({ rows[k].side, rows[k].text });
    hooks.render(sides, put);
    return end;
}

} // namespace

void set_calc_hooks(RenderHook render, RestoreHook restore)
{
    auto hooks = std::make_shared<const CalcHooks>(CalcHooks { std::move(render), std::move(restore) });
    // The finished object is swapped in whole; whoever already holds the old pointer keeps a
    // matching pair of hooks.
    std::lock_guard lock(g_hooks_mutex);
    g_hooks = std::move(hooks);
}

std::shared_ptr<const CalcHooks> current_calc_hooks()
{
    std::lock_guard lock(g_hooks_mutex);
    return g_hooks;
}

QStringList render_calc(const CalcHooks& hooks, const StoredStates& states, int count)
{
    if (!states.readable)
        throw CalcUnreadable(states.why);
    QStringList out;
    std::size_t at = 0;
    for (int i = 0; i < std::max(1, count) && at < states.rows.size(); ++i)
        at = render_line(hooks, states, i, at,
                         [&](std::string_view text) { out << calc_line_text(i + 1, QString::fromUtf8(text)); });
    return out;
}

void append_calc_utf8(const CalcHooks& hooks, const StoredStates& states, int count, QByteArray& out)
{
    if (!states.readable)
        throw CalcUnreadable(states.why);
    std::size_t at = 0;
    for (int i = 0; i < std::max(1, count) && at < states.rows.size(); ++i)
        at = render_line(hooks, states, i, at, [&](std::string_view text) { append_calc_line(out, i + 1, text); });
}

void log_snapshot_kept(qint64 rid, const QString& why)
{
    static std::mutex mutex;
    static std::set<std::pair<QString, QString>> told; // per program folder, as its log
    {
        // The lock covers only the set and is released before the log is written.
        const std::lock_guard lock(mutex);
        if (!told.insert({ APP_DIR(), why }).second)
            return;
    }
    log_run_error(QStringLiteral("记录信息.txt 没有重写（记录 %1，别的记录同样原因的不再记）").arg(rid),
                  QStringLiteral("快照要带的东西读不出来，快照原样留着：") + why);
}

} // namespace storage
