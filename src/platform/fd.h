#pragma once
// File descriptors of our Linux layers: one owner that closes them, and the
// loops that move a whole buffer through interrupted and short calls.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

class Fd {
public:
    explicit Fd(int fd = -1) noexcept
        : m_fd(fd)
    {
    }
    ~Fd() { close(); }
    Fd(Fd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    bool ok() const { return m_fd >= 0; }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    // Closes now; false when the system reports that written data may be lost.
    bool close();

private:
    int m_fd;
};

// Reads until size bytes came or the file ended: how many came, nothing on a
// read error.
std::optional<std::size_t> read_full(int fd, void* data, std::size_t size);
// A regular file from where the descriptor stands, as long as it was when
// opened; nothing for anything else or a read error.
std::optional<QByteArray> read_file(int fd);
// Calls visit(name, type) for each entry of the folder open at fd but "." and
// "..", with type a DT_ kind (an entry the listing gives no kind is looked at,
// never through a link; one that vanished meanwhile is left out). Read
// straight into a buffer of its own: no stream to allocate, no look at the
// folder first. False when the folder could not be read to its end.
bool each_entry(int fd, const std::function<void(const char* name, unsigned char type)>& visit);

// False on a write error, with errno telling why.
bool write_all(int fd, const void* data, std::size_t size);
bool write_all(int fd, const QByteArray& bytes);

// Puts the folder's entries (names made, renamed or removed in it) on the disk,
// so that a power cut after it cannot take them back.
bool sync_dir(const QString& path);
// Puts a written file's content on the disk, the same way.
bool sync_file(int fd);

// What making a pass's writes durable came to: the system's error of the
// first file or folder that could not be put on the disk, 0 when all were.
struct DurableResult {
    int error = 0;
    bool ok() const { return error == 0; }
    explicit operator bool() const { return ok(); }
};

// While one lives on this thread, sync_file and sync_dir leave their waits to
// it: a pass over many files renames each into place whole as before, and
// durable() then puts exactly those files and their folders on the disk, in
// one batch of fsyncs issued from a few threads so that their waits overlap,
// instead of two waits per file; nothing else that the file system holds
// (another program's writes) is waited for. Whatever the pass records in the
// ledger as done comes after a durable() that succeeded. The outermost one on
// a thread is the one that collects; inner ones only ask it.
class DurablePass {
public:
    DurablePass();
    ~DurablePass(); // durable() for whatever is left; a pass that records its work asks first
    DurablePass(const DurablePass&) = delete;
    DurablePass& operator=(const DurablePass&) = delete;

    // Puts what was noted so far on the disk; helper threads may note more
    // meanwhile. One thread at a time calls it. Failed when a file or folder
    // of it, or of a batch the pass had to put on the disk early to keep its
    // open descriptors within bounds, was not put there.
    DurableResult durable();
    // Whether one lives on this thread.
    static bool collecting();

    // While one lives on a helper thread, the pass collects that thread's
    // waits too: files a pass has written by other threads are made durable
    // with its own. The pass outlives it.
    class Joined {
    public:
        explicit Joined(DurablePass& pass);
        ~Joined();
        Joined(const Joined&) = delete;
        Joined& operator=(const Joined&) = delete;

    private:
        DurablePass* m_was;
    };

    // While one lives, this thread's syncs wait for themselves again, as
    // outside a pass: for a write inside a pass that the ledger records at
    // once, before the pass is durable.
    class OwnSyncs {
    public:
        OwnSyncs();
        ~OwnSyncs();
        OwnSyncs(const OwnSyncs&) = delete;
        OwnSyncs& operator=(const OwnSyncs&) = delete;

    private:
        DurablePass* m_was;
    };

private:
    friend bool sync_file(int fd);
    friend bool sync_dir(const QString& path);
    void note(int fd);
    bool noted_dir(const QString& path); // a folder noted already, still the same one
    void note_dir(const QString& path, int fd);
    void hold(Fd fd, const struct stat& st); // with m_mutex held

    DurablePass* m_outer;
    std::mutex m_mutex; // helper threads note files too
    std::vector<Fd> take_held(); // files first, then folders; with m_mutex held
    std::vector<Fd> m_held; // a descriptor of each file written, to sync through
    std::vector<Fd> m_held_dirs; // and of each folder
    std::set<std::pair<dev_t, ino_t>> m_seen; // what m_held holds
    std::map<QString, std::pair<dev_t, ino_t>> m_dir_paths; // folders noted, by path
    std::size_t m_budget; // descriptors held before a batch is put on the disk early
    int m_early_error = 0; // the first failure of such a batch
};

// Called at every wait for the disk that sync_file, sync_dir and DurablePass
// make, for a test to tell how often a road waits and what was stored by then.
void watch_disk_syncs(std::function<void()> watch);

} // namespace platform
