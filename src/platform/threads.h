#pragma once
// The one way the program starts a thread. A system that gives no more
// threads (the user's thread limit reached, pthread_create failing with
// EAGAIN) never ends the program: the work comes back to the caller, whose
// fallback runs it on its own thread, refuses it (a connection answered 503)
// or tells the user.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

// Names the calling thread (the system shows 15 bytes of it).
void name_this_thread(const char* name) noexcept;

// Starts `work` on a thread of its own named `name` (a std::thread, or a
// std::jthread when asked). When no thread can start, `shortfall(work)` is
// called here instead, with the work untouched, and nothing is returned.
template <class Thread = std::thread, class Work, class Shortfall>
std::optional<Thread> start_thread(const char* name, Work work, Shortfall&& shortfall)
{
    // Shared with the thread, so that the work is still here when no thread took it.
    auto held = std::make_shared<Work>(std::move(work));
    try {
        return Thread([name, held] {
            name_this_thread(name);
            (*held)();
        });
    } catch (const std::system_error&) {
        // The system gives no more threads (EAGAIN): the caller's fallback.
    }
    std::forward<Shortfall>(shortfall)(*held);
    return std::nullopt;
}

// For a caller whose fallback needs nothing of the work: it does the same
// work its own way (fewer helpers, a later step) once it sees no thread.
template <class Thread = std::thread, class Work>
std::optional<Thread> start_thread(const char* name, Work work)
{
    return start_thread<Thread>(name, std::move(work), [](Work&) {});
}

// The fallback of a pass or batch that waits for its work anyway: the work
// runs on the calling thread.
inline constexpr auto RUN_HERE = [](auto& work) { work(); };

// Jobs run by threads of one name, started as jobs come up to a ceiling and
// kept for the next job, handed work most recently idle first: under a light
// load one warm thread serves the jobs in turn, the memory it used for the
// last large one still mapped for the next. Beyond the ceiling, a job waits
// for the next thread that is done.
class WorkThreads {
public:
    WorkThreads(std::size_t ceiling, std::string name);
    ~WorkThreads(); // shutdown()
    WorkThreads(const WorkThreads&) = delete;
    WorkThreads& operator=(const WorkThreads&) = delete;

    // Hands the job to an idle thread or a new one, or queues it beyond the
    // ceiling. False, with the job left as it was, when no thread is idle and
    // none can start: the caller refuses it or runs it.
    bool try_run(std::function<void()>& job);
    // try_run, else the job waits for a busy thread; with none at all, it runs here now.
    void run(std::function<void()> job);
    // Drops the jobs no thread has taken yet.
    void clear();
    // Runs what is queued, then ends every thread; no job is taken after it.
    void shutdown();

private:
    struct Worker {
        std::thread thread;
        std::condition_variable wake;
        bool called = false;
    };
    enum class Handed { Taken, NoThread, Closed };
    Handed hand(std::function<void()>& job, bool queue_when_busy);
    void serve(Worker& self);

    const std::size_t m_ceiling;
    const std::string m_name;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
    std::vector<Worker*> m_idle; // the most recently idle last
    std::vector<std::unique_ptr<Worker>> m_workers;
    bool m_shutdown = false;
};

} // namespace platform
