#pragma once
// The restore of a whole ledger from the snapshots in the record folders.

#include "storage/attach.h"
#include "storage/info_text.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

namespace storage {

// Where a long pass over the snapshots has got to, for the window to show:
// the count so far and of how many (0 while the total is not yet known).
enum class RestoreStep { finding, reading, storing, writing };
using RestoreProgress = std::function<void(RestoreStep step, int done, int total)>;

struct InfoFileRef {
    QString rel; // record folder path
    QString path; // the snapshot file
};
std::vector<InfoFileRef> scan_info_files(const RestoreProgress& progress = {});

struct RestorePlanItem {
    QString rel;
    QString path;
    std::vector<Value> values;
    Value page;
    Value row_no;
    Value color;
    std::vector<OrderLine> lines;
    CalcLines calc;
    AttachmentList entries;
};

struct RestoreStats {
    int records = 0;
    QStringList pages;
    QStringList skipped;
    std::pair<int, int> cleared { 0, 0 };
    int users = 0;
    int calc = 0;
};

std::pair<std::vector<RestorePlanItem>, QStringList> restore_plan(const RestoreProgress& progress = {});
QStringList restore_pages_needed(const std::vector<RestorePlanItem>& plan);
RestoreStats restore_from_info(const RestoreProgress& progress = {});

// A ledger made anew while the own root still holds snapshots owes a restore:
// until one runs, those snapshots are the books, not leftovers of deleted
// records, and the start-up sets none of them aside. The mark is a table of
// the ledger (RESTORE_OWED_TABLE), so it goes with the file; the restore
// clears it.
void mark_restore_owed();
// Whether the own root holds any snapshot; stops at the first.
bool any_snapshot();

} // namespace storage
