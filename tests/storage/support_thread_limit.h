#pragma once
// A machine that gives this process no more threads (the user's thread limit
// reached), while a test asks for it: every new thread fails the way the
// system fails it, with EAGAIN. Included by the one source file of a test
// program, where it stands in for the system's pthread_create.

#include <atomic>
#include <cerrno>

#include <dlfcn.h>
#include <pthread.h>

namespace test_support {

inline std::atomic<bool> g_refuse_threads = false;
inline std::atomic<int> g_refused_threads = 0;

// While one lives, no thread starts; how many were asked for.
class NoThreads {
public:
    NoThreads()
    {
        g_refused_threads = 0;
        g_refuse_threads = true;
    }
    ~NoThreads() { g_refuse_threads = false; }
    NoThreads(const NoThreads&) = delete;
    NoThreads& operator=(const NoThreads&) = delete;
    int refused() const { return g_refused_threads; }
};

} // namespace test_support

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) noexcept
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (test_support::g_refuse_threads) {
        ++test_support::g_refused_threads;
        return EAGAIN;
    }
    return real(thread, attr, start, arg);
}
