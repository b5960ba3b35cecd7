#pragma once
// The threads that serve the service's connections: one per connection as it
// comes, started on demand up to a ceiling, and handed work most recently idle
// first (platform::WorkThreads). Under a light load one warm thread serves the
// requests in turn, and the memory it used for the last large reply is still
// mapped for the next; spread over a rotating pool, each big read paid for
// fresh pages again.

#include "platform/threads.h"

#include <httplib.h>

#include <functional>
#include <string>

namespace lan {

class ConnectionThreads : public httplib::TaskQueue {
public:
    // Beyond the ceiling, work waits for the next thread that is done.
    ConnectionThreads(size_t ceiling, std::string thread_name);
    ~ConnectionThreads() override;

    // The library's connections: when no thread can start, one waits for a
    // busy thread, or is served here when there is none, so the service goes on.
    void enqueue(std::function<void()> job) override;
    // False, with the job left as it was, when no thread is idle and none can
    // start: the caller answers the connection itself.
    bool try_enqueue(std::function<void()>& job);
    // Runs what is queued, then ends every thread.
    void shutdown() override;

private:
    platform::WorkThreads m_threads;
};

} // namespace lan
