#pragma once
// For helpers that a test kills: a SQLite file layer over the system's that
// counts every write, truncation and sync SQLite makes, and kills the process
// (SIGKILL, nothing of it runs on) at the one the test names. A test runs a
// road once to count them, then cuts it at each in turn.

#include <QDir>
#include <QProcess>
#include <QStringList>

#include <sqlite3.h>

#include <atomic>
#include <csignal>

namespace kill_vfs {

struct File {
    sqlite3_file base;
    sqlite3_file* real; // right behind this struct, in the memory SQLite gives
};

inline sqlite3_vfs*& real_vfs()
{
    static sqlite3_vfs* vfs = nullptr;
    return vfs;
}

inline std::atomic<long>& seen()
{
    static std::atomic<long> n { 0 };
    return n;
}

inline long& kill_at()
{
    static long n = 0;
    return n;
}

// One more write or sync; the process dies at the one named.
inline void step()
{
    const long n = ++seen();
    if (kill_at() > 0 && n >= kill_at())
        ::raise(SIGKILL);
}

inline sqlite3_file* real(sqlite3_file* f)
{
    return reinterpret_cast<File*>(f)->real;
}

inline int x_close(sqlite3_file* f)
{
    return real(f)->pMethods->xClose(real(f));
}
inline int x_read(sqlite3_file* f, void* out, int n, sqlite3_int64 at)
{
    return real(f)->pMethods->xRead(real(f), out, n, at);
}
inline int x_write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at)
{
    step();
    return real(f)->pMethods->xWrite(real(f), in, n, at);
}
inline int x_truncate(sqlite3_file* f, sqlite3_int64 size)
{
    step();
    return real(f)->pMethods->xTruncate(real(f), size);
}
inline int x_sync(sqlite3_file* f, int flags)
{
    step();
    return real(f)->pMethods->xSync(real(f), flags);
}
inline int x_file_size(sqlite3_file* f, sqlite3_int64* size)
{
    return real(f)->pMethods->xFileSize(real(f), size);
}
inline int x_lock(sqlite3_file* f, int level)
{
    return real(f)->pMethods->xLock(real(f), level);
}
inline int x_unlock(sqlite3_file* f, int level)
{
    return real(f)->pMethods->xUnlock(real(f), level);
}
inline int x_check_reserved(sqlite3_file* f, int* out)
{
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
inline int x_file_control(sqlite3_file* f, int op, void* arg)
{
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
inline int x_sector_size(sqlite3_file* f)
{
    return real(f)->pMethods->xSectorSize(real(f));
}
inline int x_device(sqlite3_file* f)
{
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
inline int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out)
{
    return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
}
inline int x_shm_lock(sqlite3_file* f, int offset, int n, int flags)
{
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
inline void x_shm_barrier(sqlite3_file* f)
{
    real(f)->pMethods->xShmBarrier(real(f));
}
inline int x_shm_unmap(sqlite3_file* f, int drop)
{
    return real(f)->pMethods->xShmUnmap(real(f), drop);
}
inline int x_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out)
{
    return real(f)->pMethods->xFetch(real(f), at, n, out);
}
inline int x_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p)
{
    return real(f)->pMethods->xUnfetch(real(f), at, p);
}

inline const sqlite3_io_methods* methods()
{
    static const sqlite3_io_methods m = { 3,         x_close,       x_read,        x_write,       x_truncate,
                                          x_sync,    x_file_size,   x_lock,        x_unlock,      x_check_reserved,
                                          x_file_control, x_sector_size, x_device, x_shm_map, x_shm_lock,
                                          x_shm_barrier, x_shm_unmap, x_fetch,     x_unfetch };
    return &m;
}

inline int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags)
{
    File* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    const int rc = real_vfs()->xOpen(real_vfs(), name, file->real, flags, out_flags);
    file->base.pMethods = rc == SQLITE_OK && file->real->pMethods ? methods() : nullptr;
    return rc;
}
inline int x_delete(sqlite3_vfs*, const char* name, int sync_dir)
{
    step();
    return real_vfs()->xDelete(real_vfs(), name, sync_dir);
}
inline int x_access(sqlite3_vfs*, const char* name, int flags, int* out)
{
    return real_vfs()->xAccess(real_vfs(), name, flags, out);
}
inline int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out)
{
    return real_vfs()->xFullPathname(real_vfs(), name, n, out);
}

// Made the default before any connection opens; kill_at 0 only counts.
inline void install(long kill_at_step)
{
    kill_at() = kill_at_step;
    real_vfs() = sqlite3_vfs_find(nullptr);
    static sqlite3_vfs vfs = *real_vfs();
    vfs.zName = "kill_vfs";
    vfs.szOsFile = int(sizeof(File)) + real_vfs()->szOsFile;
    vfs.pNext = nullptr;
    vfs.xOpen = x_open;
    vfs.xDelete = x_delete;
    vfs.xAccess = x_access;
    vfs.xFullPathname = x_full_pathname;
    sqlite3_vfs_register(&vfs, 1);
}

// The test's side: runs the helper of the test programs' folder with the
// kill at the given write (0: none), two minutes at most; the count of
// writes it says ("writes <n>") when it ends so, -1 when it was killed or
// said none.
inline long run_killed_at(const QString& helper, const QStringList& args, long kill_at)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOVALEN_KILL_AT_WRITE"), QString::number(kill_at));
    process.setProcessEnvironment(env);
    process.start(QDir(qEnvironmentVariable("TOVALEN_TEST_BIN")).filePath(helper), args);
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    const QByteArray out = process.readAllStandardOutput();
    const qsizetype at = out.indexOf("writes ");
    return at < 0 ? -1 : out.mid(at + 7).trimmed().toLong();
}

} // namespace kill_vfs
