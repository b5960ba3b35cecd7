#pragma once
// The threads that serve the service's connections: one per connection as it
// comes, started on demand up to a ceiling, and handed work most recently idle
// first. Under a light load one warm thread serves the requests in turn, and
// the memory it used for the last large reply is still mapped for the next;
// spread over a rotating pool, each big read paid for fresh pages again.

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lan {

class ConnectionThreads : public httplib::TaskQueue {
public:
    // Beyond the ceiling, work waits for the next thread that is done.
    ConnectionThreads(size_t ceiling, std::string thread_name);
    ~ConnectionThreads() override;

    void enqueue(std::function<void()> job) override;
    // Runs what is queued, then ends every thread.
    void shutdown() override;

private:
    struct Worker {
        std::thread thread;
        std::condition_variable wake;
        bool called = false;
    };
    void run(Worker& self);

    const size_t m_ceiling;
    const std::string m_name;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
    std::vector<Worker*> m_idle; // the most recently idle last
    std::vector<std::unique_ptr<Worker>> m_workers;
    bool m_shutdown = false;
};

} // namespace lan
