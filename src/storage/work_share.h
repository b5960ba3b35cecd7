#pragma once
// Read-only passes over a large ledger shared out among a few threads.

#include "platform/threads.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

namespace storage {

// How many threads a pass over the whole ledger uses, the caller's included:
// one per core, up to eight. Such a pass is mostly reading files and the
// ledger, which spreads well over the cores a machine has.
inline std::size_t pass_threads()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

// Runs task(worker, i) for every i in [0, count) on the caller's thread
// (worker 0) and on workers - 1 others. Each thread takes the next i as it
// comes free, so a thread the machine holds back delays only the piece it
// holds. The first failure is rethrown once every thread has stopped; the
// pieces not yet taken are then left undone.
template <typename Task>
void share_out(std::size_t count, std::size_t workers, Task&& task)
{
    workers = std::max<std::size_t>(1, std::min(workers, count));
    std::atomic<std::size_t> next { 0 };
    std::atomic<bool> stop { false };
    std::vector<std::exception_ptr> failed(workers);
    const auto run = [&](std::size_t worker) {
        try {
            for (std::size_t i; !stop.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < count;)
                task(worker, i);
        } catch (...) {
            failed[worker] = std::current_exception();
            stop = true;
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    for (std::size_t k = 1; k < workers; ++k) {
        auto thread = platform::start_thread("tovalen-share", [&run, k] { run(k); });
        if (!thread)
            break; // fewer threads, the same work
        threads.push_back(std::move(*thread));
    }
    run(0);
    for (std::thread& t : threads)
        t.join();
    for (const std::exception_ptr& e : failed)
        if (e)
            std::rethrow_exception(e);
}

// Lets go of what a pass is through with on a thread of its own, so that the
// caller goes on while its many small pieces are freed; freed at once when no
// thread is to be had. Only for what no other thread still uses.
template <typename Done>
void free_aside(Done&& done)
{
    auto held = std::make_unique<std::decay_t<Done>>(std::forward<Done>(done));
    // No thread to be had: freed here, as the work goes with the fallback.
    if (auto thread = platform::start_thread("tovalen-free", [held = std::move(held)]() mutable { held.reset(); }))
        thread->detach();
}

} // namespace storage
