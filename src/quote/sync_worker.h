#pragma once
// The one background worker of the quote sheets: every launcher sync job and
// every desktop scan runs on it, one after another in the order queued, so a
// scan never sees a sync job half done and two jobs of one document never race.
//
// Beside it, the pending-rename map: a document folder renamed by its window
// keeps, until the sync job queued after the rename has run, the folders it was
// renamed from, so that launchers still naming those are neither taken for
// stale nor make the document look deleted.

#include <QString>
#include <QList>
#include <QStringList>

#include <functional>

namespace quote {

// Queues a job; it runs on the worker thread and must touch no widget.
void run_serial(std::function<void()> job);
// Waits until every job queued so far has run; false on time-out.
bool wait_serial_idle(int timeout_ms);

// Noted before the folder is renamed; dropped when the rename fails.
quint64 note_pending_rename(const QString& from, const QString& to);
void drop_pending_rename(quint64 id);
struct PendingChain {
    QStringList olds; // the folders `folder` was renamed from, and theirs in turn
    QList<quint64> ids;
};
PendingChain pending_chain(const QString& folder);
// Every folder whose launchers are still waiting for their sync.
QStringList all_pending_olds();
// A sync has brought the launchers of these renames in line.
void settle_pending(const QList<quint64>& ids);

} // namespace quote
