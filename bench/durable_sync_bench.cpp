// What making a bulk pass durable waits for: the pass's own batch of fsyncs
// (DurablePass: every file and folder it wrote, from a few threads at once)
// against one syncfs of the file system, each with the file system quiet and
// beside another process that has just written a large file it has not synced.
// Each round writes the same month and record folders with a snapshot in each
// (plain system calls, not timed), then times only the wait for the disk; the
// two ways alternate which goes first, and every round starts from a file
// system with nothing dirty. Medians are printed, with the load of the machine.
//
// durable_sync_bench [files, default 300] [MB the other process writes, default 1536] [rounds, default 7]

#include "bench_timing.h"
#include "platform/fd.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

using bench::median;
using bench::seconds;

// Another program's large write, left to the kernel: a child process writes
// the file and waits, its pages dirty, until it is ended.
class DirtyWriter {
public:
    DirtyWriter(const QString& path, int megabytes)
        : m_path(QFile::encodeName(path))
    {
        int ready[2];
        if (::pipe(ready) != 0)
            std::exit(2);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            const int fd = ::open(m_path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            std::vector<char> block(1 << 20, 'x');
            for (int i = 0; fd >= 0 && i < megabytes; ++i)
                if (!platform::write_all(fd, block.data(), block.size()))
                    ::_exit(3);
            const char done = 1;
            [[maybe_unused]] const ssize_t n = ::write(ready[1], &done, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char done = 0;
        if (::read(ready[0], &done, 1) != 1)
            std::exit(4);
        ::close(ready[0]);
    }
    ~DirtyWriter()
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        ::unlink(m_path.constData());
    }
    DirtyWriter(const DirtyWriter&) = delete;
    DirtyWriter& operator=(const DirtyWriter&) = delete;

private:
    QByteArray m_path;
    pid_t m_pid = -1;
};

// A pass's writes: month folders of 50 records, a folder and a snapshot of
// about 1.5 KB in each, replaced by rename as the pass replaces them.
struct Written {
    std::vector<QByteArray> dirs; // months first, then their records
    std::vector<QByteArray> files;
};

Written write_pass(const QString& root, int files, bool through_pass)
{
    Written out;
    const QByteArray base = QFile::encodeName(root);
    const QByteArray snapshot = QByteArray("客户-某某\r\n公司结算-1000.00\r\n客户结算-800.00\r\n").repeated(24);
    for (int i = 0; i < files; ++i) {
        const QByteArray month = base + "/2026-" + QByteArray::number(i / 50 + 1).rightJustified(2, '0') + "月";
        if (i % 50 == 0) {
            ::mkdir(month.constData(), 0777);
            out.dirs.push_back(month);
        }
        const QByteArray dir = month + "/记录" + QByteArray::number(i);
        ::mkdir(dir.constData(), 0777);
        out.dirs.push_back(dir);
        const QByteArray file = dir + "/记录信息.txt";
        const QByteArray temp = file + ".tmp";
        const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 || !platform::write_all(fd, snapshot))
            std::exit(5);
        if (through_pass)
            platform::sync_file(fd); // noted by the pass, not waited for here
        ::close(fd);
        if (::rename(temp.constData(), file.constData()) != 0)
            std::exit(6);
        out.files.push_back(file);
    }
    if (through_pass) {
        for (const QByteArray& dir : out.dirs)
            platform::sync_dir(QFile::decodeName(dir));
        platform::sync_dir(root);
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const int megabytes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1536;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
    QTemporaryDir place; // on the file system of the temporary folder, as the other program's file
    std::printf("%d snapshots in %d month folders; beside: %d MB written and not synced by another process; "
                "%d rounds, load %s\n",
                files, (files + 49) / 50, megabytes, rounds, qPrintable(bench::load_average()));
    std::fflush(stdout);

    // The wait of one way, with or without the other process's write.
    const auto wait_of = [&](bool fsyncs, bool beside, int round) {
        const QString root = place.filePath(QStringLiteral("r%1-%2-%3").arg(round).arg(int(fsyncs)).arg(int(beside)));
        QDir().mkpath(root);
        ::sync(); // not timed: nothing dirty from the round before
        double waited = 0;
        {
            std::optional<DirtyWriter> other;
            if (beside)
                other.emplace(place.filePath(QStringLiteral("other-program.bin")), megabytes);
            if (fsyncs) {
                platform::DurablePass pass;
                write_pass(root, files, true);
                waited = seconds([&] {
                    if (!pass.durable())
                        std::exit(7);
                });
            } else {
                write_pass(root, files, false);
                waited = seconds([&] {
                    const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                    if (fd < 0 || ::syncfs(fd) != 0)
                        std::exit(8);
                    ::close(fd);
                });
            }
        }
        QDir(root).removeRecursively();
        return waited;
    };

    for (const bool beside : { false, true }) {
        std::vector<double> batch;
        std::vector<double> whole;
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round) {
            // Which way goes first changes every round.
            double b = 0;
            double w = 0;
            if (round % 2) {
                w = wait_of(false, beside, round);
                b = wait_of(true, beside, round);
            } else {
                b = wait_of(true, beside, round);
                w = wait_of(false, beside, round);
            }
            batch.push_back(b);
            whole.push_back(w);
            ratios.push_back(w / b);
            std::printf("  %s round %d: the pass's fsyncs %.3f s, syncfs %.3f s, load %s\n", beside ? "beside" : "quiet",
                        round + 1, b, w, qPrintable(bench::load_average()));
            std::fflush(stdout);
        }
        std::printf("%s: the pass's own fsyncs %.3f s, one syncfs %.3f s (medians of %d); syncfs takes %.2fx the "
                    "fsyncs (median of the round ratios), load %s\n",
                    beside ? "beside the other process's write" : "quiet file system", median(batch), median(whole),
                    rounds, median(ratios), qPrintable(bench::load_average()));
        std::fflush(stdout);
    }
    return 0;
}
