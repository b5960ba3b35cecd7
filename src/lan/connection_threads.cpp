/*
 * Passes jobs straight to the WorkThreads pool it owns and ends that pool in shutdown(), which the
 * destructor also calls, so queued jobs run before destruction completes.
 */
#include "lan/connection_threads.h"

namespace lan {

ConnectionThreads::ConnectionThreads(size_t ceiling, std::string thread_name)
    : m_threads(ceiling, std::move(thread_name))
{
}

ConnectionThreads::~ConnectionThreads()
{
    shutdown();
}

void ConnectionThreads::enqueue(std::function<void()> job)
{
    m_threads.run(std::move(job));
}

bool ConnectionThreads::try_enqueue(std::function<void()>& job)
{
    return m_threads.try_run(job);
}

void ConnectionThreads::shutdown()
{
    m_threads.shutdown();
}

} // namespace lan
