#include "storage/calc_hooks.h"

#include "storage/info_text.h"
#include "storage/run_log.h"

#include <algorithm>
#include <mutex>

namespace storage {

namespace {

std::mutex g_hooks_mutex;
std::shared_ptr<const CalcHooks> g_hooks = std::make_shared<const CalcHooks>();

// A fault of the calculator's settings fails every record of a pass alike:
// the same report as the last one logged is not written again.
void log_render_failure(qint64 rid)
{
    static std::mutex mutex;
    static QString last;
    const QString report = failure_report(std::current_exception());
    {
        const std::lock_guard lock(mutex);
        if (report == last)
            return;
        last = report;
    }
    log_run_error(QStringLiteral("写记录信息的结算文字（记录 %1）").arg(rid), report);
}

} // namespace

void set_calc_hooks(RenderHook render, RestoreHook restore, PassRenderHook pass_render)
{
    auto hooks = std::make_shared<const CalcHooks>(
        CalcHooks { std::move(render), std::move(restore), std::move(pass_render), {} });
    std::lock_guard lock(g_hooks_mutex);
    g_hooks = std::move(hooks);
}

std::shared_ptr<const CalcHooks> current_calc_hooks()
{
    std::lock_guard lock(g_hooks_mutex);
    return g_hooks;
}

std::shared_ptr<const CalcHooks> pass_calc_hooks(std::shared_ptr<const CalcHooks> hooks)
{
    if (!hooks || !hooks->pass_render || !hooks->render)
        return hooks;
    PassRender made;
    try {
        made = hooks->pass_render();
    } catch (...) {
        return hooks; // the plain hook still serves
    }
    if (!made.render)
        return hooks;
    return std::make_shared<const CalcHooks>(
        CalcHooks { std::move(made.render), hooks->restore, {}, std::move(made.utf8) });
}

QStringList render_calc(const CalcHooks& hooks, qint64 rid, int count)
{
    QStringList out;
    if (!hooks.render)
        return out;
    for (int i = 0; i < std::max(1, count); ++i) {
        QStringList texts;
        try {
            texts = hooks.render(rid, i);
        } catch (...) {
            // The snapshot is still written, without this line's calculator text.
            log_render_failure(rid);
            continue;
        }
        for (const QString& text : texts)
            out << calc_line_text(i + 1, text);
    }
    return out;
}

void append_calc_utf8(const CalcHooks& hooks, qint64 rid, int count, QByteArray& out)
{
    for (int i = 0; i < std::max(1, count); ++i) {
        const qsizetype mark = out.size();
        try {
            hooks.render_utf8(rid, i, [&](std::string_view text) { append_calc_line(out, i + 1, text); });
        } catch (...) {
            // As render_calc: the line's calculator text is left out, and none of it half.
            out.truncate(mark);
            log_render_failure(rid);
        }
    }
}

} // namespace storage
