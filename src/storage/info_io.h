#pragma once
// Raw Linux I/O of the record folders: snapshots written through a temporary
// name, snapshots of a pass read through folders opened once, and what a
// killed run left behind removed.

#include "platform/fd.h"
#include "storage/value.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace storage {

// Writes through a temporary name in the same folder and renames it over the
// target, so a reader sees either the old file or the new one, never a part.
bool write_replacing(const QString& path, const QByteArray& bytes);

// The snapshots of a pass written by a few threads while the pass goes on,
// each by write_replacing, its wait for the disk left to the pass's
// DurablePass. A file is handed in once its folder is there, or with the
// record's folder value from before the pass gave it a new folder, which the
// writer then makes first (its month folder too, when missing). The files
// come in batches: done_through() returns once every file of the batches up
// to one is in place or failed, with their failures; done() for all so far.
class PassWriters {
public:
    struct Failed {
        qint64 rid = 0;
        int error = 0;
        QString path;
        Value before; // the record's attachment value without the snapshot's entry
        std::optional<QString> dir_before; // given when the folder was the writer's to make
    };

    explicit PassWriters(platform::DurablePass& durable);
    ~PassWriters(); // the files handed in are written all the same
    PassWriters(const PassWriters&) = delete;
    PassWriters& operator=(const PassWriters&) = delete;

    void write(qint64 rid, QString path, QByteArray bytes, Value before, std::optional<QString> dir_before = {});
    // Ends the batch being handed in; its number. On the pass's thread.
    std::size_t seal();
    // On any thread, the batch sealed.
    std::vector<Failed> done_through(std::size_t batch);
    std::vector<Failed> done() { return done_through(seal()); }

private:
    struct Job {
        qint64 rid;
        QString path;
        QByteArray bytes;
        Value before;
        std::optional<QString> dir_before;
        std::size_t batch;
    };
    void start();
    void run(Job& job);
    void hand_over(); // the files gathered so far, to the writers
    void work();

    platform::DurablePass& m_durable;
    std::vector<Job> m_group; // gathered by the pass's thread alone, of one batch
    std::size_t m_batch = 0; // the batch being handed in, known to the pass's thread
    std::mutex m_mutex;
    std::condition_variable m_wake; // a group came, or the end
    std::condition_variable m_room; // the queue has room, or a group is done
    std::deque<std::vector<Job>> m_groups;
    std::map<std::size_t, std::size_t> m_open; // batch -> its files handed over and not yet written
    bool m_stop = false;
    bool m_started = false;
    std::vector<std::pair<std::size_t, Failed>> m_failed; // with their batch
    std::vector<std::thread> m_threads;
};

// Record folders of one pass over many records. A stored path "<month>/<name>"
// that is a plain folder (no link) in a plain month folder of the own root is
// where the general search would land too, so it is taken as it is, and its
// snapshot is read through the open folders; anything else goes the general
// way through the folder tree.
class PassFolders {
public:
    struct Found {
        QString dir;
        std::optional<QByteArray> snapshot; // nothing when missing, a link or unreadable
    };

    PassFolders();
    std::optional<Found> direct(const QString& rel);

private:
    QString m_own;
    platform::Fd m_own_fd;
    bool m_beneath = true;
    std::map<QString, platform::Fd> m_months;
};

// Removes what a killed run left in the own root: snapshot files being written
// and copies in progress. Returns how many went. With strays given, the same
// walk lists the folders (below the own root) holding a snapshot that no
// record stores, for set_aside_stray_snapshots once the start-up has adopted
// what it adopts.
int remove_left_temps(QStringList* strays = nullptr);

// A mark in the own root for as long as a run works there. Marks the root and
// says whether the mark was there already: the last run was then killed and
// may have left temporary files, and only then is the whole tree worth a walk.
bool mark_root_in_use();
// Clears the mark at the end of a run that ended normally.
void clear_root_mark();

} // namespace storage
