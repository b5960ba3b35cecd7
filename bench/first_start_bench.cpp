// The first start on a ledger whose records have no folders yet: the folder
// migration and the snapshot refresh of 10,000 records, against the plain form
// of the same work: the same folders and files made with plain system calls
// and the same ledger updates in one transaction of raw SQLite. Each side runs
// on a fresh copy of the same ledger, the two alternating round by round;
// medians are printed, also of the ratio within each round (the machine is
// shared).
//
// first_start_bench [records, default 10000]

#include "bench_ledger.h"
#include "bench_timing.h"
#include "storage/database.h"
#include "storage/files.h"
#include "storage/info_file.h"
#include "storage/paths.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace storage;

namespace {

using bench::median;
using bench::seconds;

int RECORDS = 10000; // or the first argument
constexpr int SHEETS = 5;
constexpr int ROUNDS = 9;

// A program folder holding a copy of the generated ledger and an empty root.
struct Folder {
    QTemporaryDir dir;
    explicit Folder(const QString& ledger)
    {
        QFile::copy(ledger, QDir(dir.path()).filePath(QString::fromUtf8(LEDGER_DEFAULT)));
        override_app_dir(dir.path());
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

void plain_first_start(const std::vector<Written>& files)
{
    for (const Written& w : files) {
        if (!make_dir(w.dir))
            std::exit(4);
        const int fd = ::open(w.file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 || ::write(fd, w.snapshot.constData(), size_t(w.snapshot.size())) != w.snapshot.size())
            std::exit(5);
        ::close(fd);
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

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        RECORDS = std::max(1, std::atoi(argv[1]));
    QTemporaryDir source;
    override_app_dir(source.path());
    set_ledger(QString::fromUtf8(LEDGER_DEFAULT));
    init_db();
    bench::generate_records_without_folders(RECORDS, SHEETS);
    const QString ledger = db_file();

    // What the start-up writes, taken once, for the plain loop to write again.
    std::vector<Written> files;
    QString first_root;
    {
        Folder f(ledger);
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
    std::printf("%d records without folders, %zu folders and snapshots written\n", RECORDS, files.size());

    std::vector<double> ours;
    std::vector<double> plain;
    for (int round = 0; round < ROUNDS; ++round) {
        // Which side goes first changes every round.
        for (int side = 0; side < 2; ++side) {
            if ((round + side) % 2 == 0) {
                Folder f(ledger);
                init_db(); // the login's part, not timed
                double parts[2] = {};
                ours.push_back(seconds([&] {
                    parts[0] = seconds([] { migrate_attach_dirs(); });
                    parts[1] = seconds([] { sync_all_info(); });
                }));
                std::printf("  (migration %.3f s, snapshot refresh %.3f s)\n", parts[0], parts[1]);
            } else {
                Folder f(ledger);
                // The paths were taken in another copy; this one's folders lie alike.
                std::vector<Written> here = files;
                const QByteArray from = QFile::encodeName(QDir::cleanPath(first_root));
                const QByteArray to = QFile::encodeName(QDir::cleanPath(root()));
                for (Written& w : here) {
                    w.dir.replace(0, from.size(), to);
                    w.file.replace(0, from.size(), to);
                }
                plain.push_back(seconds([&] { plain_first_start(here); }));
            }
        }
        std::printf("  round %d: start-up %.3f s, plain loop %.3f s, load %s\n", round + 1, ours.back(), plain.back(),
                    qPrintable(bench::load_average()));
        std::fflush(stdout);
    }
    std::vector<double> ratios;
    for (int i = 0; i < ROUNDS; ++i)
        ratios.push_back(ours[size_t(i)] / plain[size_t(i)]);
    const double a = median(ours);
    const double b = median(plain);
    std::printf("migration + snapshot refresh: %.3f s (median of %d)\n", a, ROUNDS);
    std::printf("plain folders, files and one transaction: %.3f s\n", b);
    std::printf("ratio of the medians: %.2fx; median of the round ratios: %.2fx (target <= 2x)\n", a / b,
                median(ratios));
    return 0;
}
