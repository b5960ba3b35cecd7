// The first start on a heavy user's ledger whose records have no folders yet
// (20 sheets, calculator states on every tenth record, order lines on every
// twentieth): the start's listing of the folders and its snapshot refresh
// with the folder migration in it, against the
// plain form of the same work: the same folders and files made with plain
// system calls and the same ledger updates in one transaction of raw SQLite.
// Each side runs on a fresh copy of the same program folder, the two
// alternating round by round; medians are printed, also of the ratio within
// each round (the machine is shared). The plain form runs three times a
// round: as it is; made durable as a pass is, by one batch of fsyncs of the
// files and folders it wrote, from 64 threads at once (the floor the start is
// held to); and, for comparison, made durable by one syncfs of the file
// system. Run at several sizes, the cost per record shows whether the start
// grows linearly with the ledger.
//
// first_start_bench [records ..., default 1000 10000] (50000 for the large check)

#include "bench_ledger.h"
#include "bench_timing.h"
#include "mainwin/calc_link.h"
#include "mainwin/settings.h"
#include "storage/attach_dirs.h"
#include "storage/columns.h"
#include "storage/files.h"
#include "storage/folder_walk.h"
#include "storage/info_file.h"
#include "storage/ledger_file.h"
#include "storage/paths.h"
#include "storage/records.h"
#include "storage/schema.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

using namespace storage;

namespace {

using bench::median;
using bench::seconds;

constexpr int ROUNDS = 7;

// A program folder holding a copy of the generated ledger and settings file
// (the calculator states), and an empty root.
struct Folder {
    QTemporaryDir dir;
    explicit Folder(const QString& source)
    {
        for (const QString& name : QDir(source).entryList(QDir::Files))
            QFile::copy(source + u'/' + name, QDir(dir.path()).filePath(name));
        override_app_dir(dir.path());
        mainwin::reset_settings();
        set_ledger(QString::fromUtf8(LEDGER_DEFAULT));
        set_account(QStringLiteral("基准"));
    }
};

// What the first start wrote for one record, for the plain side to write again.
struct Written {
    qint64 id = 0;
    QByteArray dir; // the record folder, absolute
    QByteArray file; // its snapshot
    QByteArray snapshot;
    std::string rel;
    std::string attachment;
};

bool make_dir(const QByteArray& path)
{
    if (::mkdir(path.constData(), 0777) == 0 || errno == EEXIST)
        return true;
    // The month folder first.
    const QByteArray parent = path.left(path.lastIndexOf('/'));
    return errno == ENOENT && ::mkdir(parent.constData(), 0777) == 0 && ::mkdir(path.constData(), 0777) == 0;
}

enum class Durable { No, Fsyncs, Syncfs };

// fsyncs every descriptor from 64 threads, files before folders, and closes them.
void fsync_all(std::vector<int>& fds)
{
    std::atomic<size_t> next { 0 };
    const auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < fds.size();)
            if (::fsync(fds[i]) != 0)
                std::exit(6);
    };
    std::vector<std::thread> threads;
    for (int k = 0; k < 63; ++k)
        threads.emplace_back(work);
    work();
    for (std::thread& t : threads)
        t.join();
    for (const int fd : fds)
        ::close(fd);
}

// Made durable before the transaction: by fsyncs of what it wrote, or by one
// syncfs of the program folder's file system.
void plain_first_start(const std::vector<Written>& files, Durable durable)
{
    std::vector<int> written;
    std::vector<int> folders;
    QSet<QByteArray> months;
    // Within the descriptors the process may hold, as the pass keeps to them:
    // a batch is put on the disk early when it grows to a quarter of them.
    rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const size_t budget = std::clamp<size_t>(size_t(std::min<rlim_t>(limit.rlim_cur, 1u << 20)) / 4, 64, 8192);
    for (const Written& w : files) {
        if (written.size() + folders.size() + 2 >= budget) {
            written.insert(written.end(), folders.begin(), folders.end());
            fsync_all(written);
            written.clear();
            folders.clear();
            months.clear();
        }
        if (!make_dir(w.dir))
            std::exit(4);
        const int fd = ::open(w.file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 || ::write(fd, w.snapshot.constData(), size_t(w.snapshot.size())) != w.snapshot.size())
            std::exit(5);
        if (durable != Durable::Fsyncs) {
            ::close(fd);
            continue;
        }
        written.push_back(fd);
        folders.push_back(::open(w.dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const QByteArray month = w.dir.left(w.dir.lastIndexOf('/'));
        if (!months.contains(month)) {
            months.insert(month);
            folders.push_back(::open(month.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
    }
    if (durable == Durable::Fsyncs) {
        written.insert(written.end(), folders.begin(), folders.end());
        fsync_all(written);
    } else if (durable == Durable::Syncfs) {
        const int dir = ::open(QFile::encodeName(APP_DIR()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 || ::syncfs(dir) != 0)
            std::exit(6);
        ::close(dir);
    }
    SQLite::Database db = get_conn();
    SQLite::Transaction tx(db);
    SQLite::Statement st(db, "UPDATE records SET attach_dir = ?, attachment = ? WHERE id = ?");
    for (const Written& w : files) {
        st.bind(1, w.rel);
        st.bind(2, w.attachment);
        st.bind(3, int64_t(w.id));
        st.exec();
        st.reset();
    }
    tx.commit();
}

struct Figures {
    int records = 0;
    double ours = 0;
    double plain = 0;
    double fsyncs = 0; // the plain form with the fsyncs of what it wrote: the floor
    double syncfs = 0; // the plain form with one syncfs
    double ratio = 0; // medians of the round ratios: against the plain form,
    double fsyncs_ratio = 0; // against its floor,
    double syncfs_ratio = 0; // against the one with syncfs
};

Figures measure(int records)
{
    QTemporaryDir source;
    override_app_dir(source.path());
    mainwin::reset_settings();
    set_ledger(QString::fromUtf8(LEDGER_DEFAULT));
    init_db();
    bench::generate_records_without_folders(records, bench::HEAVY_SHEETS);
    bench::generate_states(records);
    mainwin::flush_settings();

    // What the start-up writes, taken once, for the plain loop to write again.
    std::vector<Written> files;
    QString first_root;
    {
        Folder f(source.path());
        init_db();
        migrate_attach_dirs();
        sync_all_info();
        const QString own = root();
        first_root = own;
        const DirNames dirs = fetch_attach_dirs();
        for (const RecordRow& row : fetch_all()) {
            const qint64 id = row[ROW_ID_IDX].as_int();
            const QString rel = dirs.at(id);
            const QString dir = rel_to_path(rel, own);
            QFile file(dir + u'/' + QString::fromUtf8(INFO_FILE));
            file.open(QIODevice::ReadOnly);
            files.push_back({ id, QFile::encodeName(dir), QFile::encodeName(file.fileName()), file.readAll(),
                              rel.toStdString(), row[field_pos(COL_ATTACHMENT)].to_text().toStdString() });
        }
    }
    std::printf("%d records without folders, %zu folders and snapshots written\n", records, files.size());

    std::vector<double> ours;
    std::vector<double> plain;
    std::vector<double> fsyncs;
    std::vector<double> syncfs;
    const auto plain_side = [&](Durable durable) {
        Folder f(source.path());
        // The paths were taken in another copy; this one's folders lie alike.
        std::vector<Written> here = files;
        const QByteArray from = QFile::encodeName(QDir::cleanPath(first_root));
        const QByteArray to = QFile::encodeName(QDir::cleanPath(root()));
        for (Written& w : here) {
            w.dir.replace(0, from.size(), to);
            w.file.replace(0, from.size(), to);
        }
        ::sync(); // not timed: no side pays for the copy or for what the side before left unwritten
        return seconds([&] { plain_first_start(here, durable); });
    };
    constexpr int SIDES = 4;
    for (int round = 0; round < ROUNDS; ++round) {
        // Which side goes first changes every round.
        for (int step = 0; step < SIDES; ++step) {
            const int side = (round + step) % SIDES;
            if (side == 0) {
                Folder f(source.path());
                init_db(); // the login's part, not timed
                ::sync();
                double parts[2] = {};
                // The start's own road: one listing of the tree, then the
                // refresh that runs the migration first should it be due.
                ours.push_back(seconds([&] {
                    std::optional<FolderWalk> walk;
                    parts[0] = seconds([&] { walk.emplace(root()); });
                    QSet<QString> strays;
                    parts[1] = seconds([&] { sync_all_info(&strays, &*walk); });
                }));
                std::printf("  (listing %.3f s, migration and snapshot refresh %.3f s)\n", parts[0], parts[1]);
            } else if (side == 1) {
                plain.push_back(plain_side(Durable::No));
            } else if (side == 2) {
                fsyncs.push_back(plain_side(Durable::Fsyncs));
            } else {
                syncfs.push_back(plain_side(Durable::Syncfs));
            }
        }
        std::printf("  round %d: start-up %.3f s, plain loop %.3f s, with its fsyncs %.3f s, with a syncfs %.3f s, "
                    "load %s\n",
                    round + 1, ours.back(), plain.back(), fsyncs.back(), syncfs.back(), qPrintable(bench::load_average()));
        std::fflush(stdout);
    }
    const auto ratio_to = [&](const std::vector<double>& other) {
        std::vector<double> ratios;
        for (int i = 0; i < ROUNDS; ++i)
            ratios.push_back(ours[size_t(i)] / other[size_t(i)]);
        return median(ratios);
    };
    const Figures out { records,           median(ours),       median(plain),     median(fsyncs), median(syncfs),
                        ratio_to(plain),   ratio_to(fsyncs),   ratio_to(syncfs) };
    std::printf("%d records: listing, migration and snapshot refresh %.3f s; plain folders, files and one transaction "
                "%.3f s, the same with the fsyncs of what it wrote %.3f s, with one syncfs %.3f s (medians of %d)\n",
                records, out.ours, out.plain, out.fsyncs, out.syncfs, ROUNDS);
    std::printf("  against the plain form with its fsyncs, the floor: ratio of the medians %.2fx; median of the round "
                "ratios %.2fx (target <= 2x), load %s\n",
                out.ours / out.fsyncs, out.fsyncs_ratio, qPrintable(bench::load_average()));
    std::printf("  against the plain form without a sync %.2fx, with one syncfs %.2fx (medians of the round ratios)\n",
                out.ratio, out.syncfs_ratio);
    std::fflush(stdout);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::max(1, std::atoi(argv[i])));
    if (sizes.empty())
        sizes = { 1000, 10000 };
    mainwin::install_calc_hooks();
    std::vector<Figures> all;
    for (const int records : sizes)
        all.push_back(measure(records));
    std::printf("per record (target: linear, <= 2x the plain form with its fsyncs):\n");
    for (const Figures& f : all)
        std::printf("  %6d records: start-up %.1f us; plain %.1f us, with its fsyncs %.1f us, with a syncfs %.1f us; "
                    "ratios %.2fx to the floor, %.2fx to the plain form, %.2fx to the one with a syncfs\n",
                    f.records, f.ours / f.records * 1e6, f.plain / f.records * 1e6, f.fsyncs / f.records * 1e6,
                    f.syncfs / f.records * 1e6, f.fsyncs_ratio, f.ratio, f.syncfs_ratio);
    std::printf("load average: %s\n", qPrintable(bench::load_average()));
    return 0;
}
