#include "quote/sync_worker.h"

#include "platform/threads.h"
#include "storage/run_log.h"

#include <QDir>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace quote {

namespace {

class SerialWorker {
public:
    void push(std::function<void()> job)
    {
        std::unique_lock lock(m_mutex);
        // Not while jobs run here: the thread would run the next beside them.
        if (!m_thread_started && !m_busy) {
            // Never joined: the process may end while it waits for work.
            if (auto thread = platform::start_thread("quote-sync", [this] { loop(); }, [](auto&) {})) {
                thread->detach();
                m_thread_started = true;
            }
        }
        m_jobs.push_back(std::move(job));
        if (m_thread_started) {
            m_wake.notify_all();
            return;
        }
        // No thread to be had: the jobs run here, in the order queued; one
        // queued by a job that runs here waits for its turn.
        if (m_busy)
            return;
        while (!m_jobs.empty())
            run_next(lock);
        m_idle.notify_all();
    }

    bool wait_idle(int timeout_ms)
    {
        std::unique_lock lock(m_mutex);
        return m_idle.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                               [this] { return m_jobs.empty() && !m_busy; });
    }

private:
    void loop()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_jobs.empty(); });
            run_next(lock);
            if (m_jobs.empty())
                m_idle.notify_all();
        }
    }

    // The first job queued, run without the lock.
    void run_next(std::unique_lock<std::mutex>& lock)
    {
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // Jobs log their own failures; one that escapes must not stop the rest.
            storage::log_run_failure(QStringLiteral("报价表后台任务"));
        }
        job = nullptr;
        lock.lock();
        m_busy = false;
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_jobs;
    bool m_busy = false;
    bool m_thread_started = false;
};

SerialWorker& worker()
{
    // Left alive to the end of the process: its thread may still be waiting then.
    static auto* w = new SerialWorker;
    return *w;
}

struct PendingRename {
    quint64 id;
    QString from;
    QString to;
};

std::mutex g_pending_mutex;
std::vector<PendingRename> g_pending;
quint64 g_next_id = 1;

QString norm(const QString& path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

// Records leading to `folder`, newest first, following older renames back.
std::vector<PendingRename> chain_to(const QString& folder)
{
    std::vector<PendingRename> out;
    QStringList targets { norm(folder) };
    for (qsizetype t = 0; t < targets.size(); ++t) {
        for (const PendingRename& r : g_pending) {
            if (r.to == targets[t] && !targets.contains(r.from)) {
                out.push_back(r);
                targets.append(r.from);
            }
        }
    }
    return out;
}

} // namespace

void run_serial(std::function<void()> job)
{
    worker().push(std::move(job));
}

bool wait_serial_idle(int timeout_ms)
{
    return worker().wait_idle(timeout_ms);
}

quint64 note_pending_rename(const QString& from, const QString& to)
{
    std::lock_guard lock(g_pending_mutex);
    const quint64 id = g_next_id++;
    g_pending.push_back({ id, norm(from), norm(to) });
    return id;
}

void drop_pending_rename(quint64 id)
{
    std::lock_guard lock(g_pending_mutex);
    std::erase_if(g_pending, [id](const PendingRename& r) { return r.id == id; });
}

PendingChain pending_chain(const QString& folder)
{
    std::lock_guard lock(g_pending_mutex);
    PendingChain chain;
    for (const PendingRename& r : chain_to(folder)) {
        chain.olds.append(r.from);
        chain.ids.append(r.id);
    }
    return chain;
}

QStringList all_pending_olds()
{
    std::lock_guard lock(g_pending_mutex);
    QStringList olds;
    for (const PendingRename& r : g_pending)
        olds.append(r.from);
    return olds;
}

void settle_pending(const QList<quint64>& ids)
{
    std::lock_guard lock(g_pending_mutex);
    std::erase_if(g_pending, [&ids](const PendingRename& r) { return ids.contains(r.id); });
}

} // namespace quote
