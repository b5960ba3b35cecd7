/*
 * Runs queued jobs on a bounded set of reusable threads. hand puts each job in the shared queue,
 * then wakes an idle worker or starts one; serve is the loop in which workers take jobs in queue
 * order. One mutex guards the queue, the idle list and the flags, and is released while a job
 * runs.
 */
#include "platform/threads.h"

#include <pthread.h>

#include <algorithm>

namespace platform {

void name_this_thread(const char* name) noexcept
{
    pthread_setname_np(pthread_self(), name);
}

WorkThreads::WorkThreads(std::size_t ceiling, std::string name)
    : m_ceiling(std::max<std::size_t>(ceiling, 1))
    , m_name(std::move(name))
{
}

WorkThreads::~WorkThreads()
{
    shutdown();
}

WorkThreads::Handed WorkThreads::hand(std::function<void()>& job, bool queue_when_busy)
{
    std::lock_guard lock(m_mutex);
    if (m_shutdown)
        return Handed::Closed;
    m_jobs.push_back(std::move(job));
    if (!m_idle.empty()) {
        Worker* next = m_idle.back();
        m_idle.pop_back();
        next->called = true;
        next->wake.notify_one();
        return Handed::Taken;
    }
    if (m_workers.size() >= m_ceiling)
        return Handed::Taken; // a busy thread takes it when it is done
    // Held by pointer so that the reference serve keeps survives growth of the vector. The new
    // thread waits on the mutex until hand returns.
    m_workers.push_back(std::make_unique<Worker>());
    Worker& worker = *m_workers.back();
    if (auto thread = start_thread(m_name.c_str(), [this, &worker] { serve(worker); })) {
        worker.thread = std::move(*thread);
        return Handed::Taken;
    }
    m_workers.pop_back();
    // No worker is idle here, so each one looks at the queue again before it sleeps.
    if (queue_when_busy && !m_workers.empty())
        return Handed::Taken;
    // Nobody took it meanwhile: the threads take jobs under the lock held here.
    job = std::move(m_jobs.back());
    m_jobs.pop_back();
    return Handed::NoThread;
}

bool WorkThreads::try_run(std::function<void()>& job)
{
    return hand(job, false) != Handed::NoThread;
}

void WorkThreads::run(std::function<void()> job)
{
    if (hand(job, true) == Handed::NoThread)
        job();
}

void WorkThreads::clear()
{
    // Declared outside the lock's scope so that the jobs are destroyed after the mutex is
    // released.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped.swap(m_jobs);
    }
}

void WorkThreads::shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_shutdown)
            return;
        m_shutdown = true;
        for (const auto& worker : m_workers)
            worker->wake.notify_one();
    }
    // No thread starts after the flag is up, so the list no longer changes.
    for (const auto& worker : m_workers)
        if (worker->thread.joinable())
            worker->thread.join();
}

void WorkThreads::serve(Worker& self)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Tested before the shutdown flag, which is why queued jobs still run.
        if (!m_jobs.empty()) {
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr; // what the job holds goes before the thread waits again
            lock.lock();
            continue;
        }
        if (m_shutdown)
            return;
        m_idle.push_back(&self);
        self.wake.wait(lock, [&] { return self.called || m_shutdown; });
        self.called = false;
        // hand has already removed a called worker; this matters for one woken by shutdown.
        std::erase(m_idle, &self);
    }
}

} // namespace platform
