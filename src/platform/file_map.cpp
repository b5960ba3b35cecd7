#include "platform/file_map.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace platform {

// A mapping the bus-error handler looks out for. The handler may run on any
// thread at any moment, so it reads only these atomics.
struct MapWatch {
    std::atomic<std::uintptr_t> begin { 0 };
    std::atomic<std::uintptr_t> end { 0 };
    std::atomic<bool> cut { false };
    std::atomic<bool> taken { false };
};

namespace {

// More mappings at once than any pass holds; one more is simply not mapped.
std::array<MapWatch, 16> g_watches;
struct sigaction g_previous {};
std::uintptr_t g_page = 4096;

void on_bus_error(int signal, siginfo_t* info, void* context)
{
    // A fault the system raised (not a signal sent) at an address of ours.
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (MapWatch& w : g_watches) {
        if (info->si_code <= 0 || !w.taken.load() || at < w.begin.load() || at >= w.end.load())
            continue;
        // The file ended before the page: a page of zeros in its place.
        w.cut.store(true);
        ::mmap(reinterpret_cast<void*>(at - at % g_page), g_page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        return;
    }
    // Not ours: as it would have been without this handler.
    if (g_previous.sa_flags & SA_SIGINFO) {
        g_previous.sa_sigaction(signal, info, context);
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
    } else {
        // Back to the default: a fault is made again, a signal sent comes again.
        ::sigaction(SIGBUS, &g_previous, nullptr);
        if (info->si_code <= 0)
            ::raise(signal);
    }
}

bool watch_bus_errors()
{
    static const bool installed = [] {
        g_page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &g_previous) == 0;
    }();
    return installed;
}

MapWatch* take_watch(std::uintptr_t begin, std::uintptr_t end)
{
    for (MapWatch& w : g_watches) {
        bool free = false;
        if (!w.taken.compare_exchange_strong(free, true)) // claimed, its range not yet set: never matched
            continue;
        w.cut.store(false);
        w.begin.store(begin);
        w.end.store(end);
        return &w;
    }
    return nullptr;
}

} // namespace

std::optional<FileMap> FileMap::map(int fd, std::size_t size)
{
    if (size == 0 || !watch_bus_errors())
        return std::nullopt;
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED)
        return std::nullopt;
    const auto begin = reinterpret_cast<std::uintptr_t>(at);
    MapWatch* watch = take_watch(begin, begin + size);
    if (!watch) {
        ::munmap(at, size);
        return std::nullopt;
    }
    FileMap out;
    out.m_data = static_cast<const char*>(at);
    out.m_size = size;
    out.m_watch = watch;
    return out;
}

FileMap::~FileMap()
{
    unmap();
}

FileMap::FileMap(FileMap&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_watch(std::exchange(other.m_watch, nullptr))
{
}

FileMap& FileMap::operator=(FileMap&& other) noexcept
{
    if (this != &other) {
        unmap();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_watch = std::exchange(other.m_watch, nullptr);
    }
    return *this;
}

bool FileMap::cut() const
{
    return m_watch && m_watch->cut.load();
}

void FileMap::unmap()
{
    if (!m_data)
        return;
    // No longer looked out for before the range can be mapped to anything else.
    m_watch->begin.store(0);
    m_watch->end.store(0);
    m_watch->taken.store(false);
    ::munmap(const_cast<char*>(m_data), m_size);
    m_data = nullptr;
    m_watch = nullptr;
}

} // namespace platform
