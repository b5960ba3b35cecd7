#include "lan/connection_threads.h"

#include <pthread.h>

#include <algorithm>

namespace lan {

ConnectionThreads::ConnectionThreads(size_t ceiling, std::string thread_name)
    : m_ceiling(std::max<size_t>(ceiling, 1))
    , m_name(std::move(thread_name))
{
}

ConnectionThreads::~ConnectionThreads()
{
    shutdown();
}

void ConnectionThreads::enqueue(std::function<void()> job)
{
    std::lock_guard lock(m_mutex);
    if (m_shutdown)
        return;
    m_jobs.push_back(std::move(job));
    if (!m_idle.empty()) {
        Worker* next = m_idle.back();
        m_idle.pop_back();
        next->called = true;
        next->wake.notify_one();
        return;
    }
    if (m_workers.size() >= m_ceiling)
        return; // a busy thread takes it when it is done
    m_workers.push_back(std::make_unique<Worker>());
    Worker& worker = *m_workers.back();
    worker.thread = std::thread([this, &worker] {
        pthread_setname_np(pthread_self(), m_name.c_str());
        run(worker);
    });
}

void ConnectionThreads::shutdown()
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

void ConnectionThreads::run(Worker& self)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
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
        std::erase(m_idle, &self);
    }
}

} // namespace lan
