#pragma once
// "记录信息.txt": the plain-text snapshot of a record in its folder, the three
// calculator hooks, and the restore of a whole ledger from the snapshots.

#include "storage/attach.h"
#include "storage/files.h"
#include "storage/lines.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace storage {

inline constexpr const char* INFO_FILE = "记录信息.txt";
inline constexpr const char* LINE_LABEL = "明细";
inline constexpr const char* LINE_SEP = "｜";
inline constexpr const char* CALC_LABEL = "结算";

// Calculator hooks; all three run under the caller's thread (the render hook
// also on the LAN service's threads) while the storage lock is held, so they
// must not wait for another thread that writes the ledger. A hook that throws
// counts as giving nothing.
using RenderHook = std::function<QStringList(qint64 rid, int line_no)>;
using RestoreHook = std::function<int(qint64 rid, const std::map<int, QStringList>& lines)>;
using ForgetHook = std::function<void(const std::vector<qint64>& rids)>;
void set_calc_hooks(RenderHook render, RestoreHook restore, ForgetHook forget);

// The ready settlement lines of a record, by line number from 1.
using CalcLines = std::map<int, QStringList>;

QString info_text(const std::vector<Value>& values, const Value& page, const Value& row_no,
                  const Value& color, const std::vector<OrderLine>& lines, const QStringList& calc);
bool has_content(const std::vector<Value>& values);

struct InfoOptions {
    std::optional<RecordRow> row;
    std::optional<Value> page; // with row_no: both known
    std::optional<Value> row_no;
    std::optional<std::vector<OrderLine>> lines;
    std::optional<QStringList> calc;
};
// Writes one record's snapshot where its text changed and lists it among the
// record's attachments; returns the new attachment value when that list changed.
std::optional<Value> sync_info_file(qint64 rid, DirNames* dir_names = nullptr, const InfoOptions& options = {});
void sync_sheet_info(std::optional<qint64> sheet_id);
void sync_all_info();

// Whether the folder's snapshot describes the record: every field it holds
// reads as the record's own.
bool snapshot_names(const QString& dir, const RecordRow& row);
// Takes the snapshot out of the folder of a record about to be merged away
// (the folder and its other files stay), so that no restore brings the record
// back. Only in the own root, only when no other record stores that folder.
bool remove_info_file(qint64 rid, const DirNames& dir_names);
bool remove_info_file_at(const QString& root, const QString& dir);
// Removes what a killed run left in the own root: snapshot files being written
// and copies in progress. Returns how many went.
int remove_left_temps();

struct InfoFields {
    std::vector<Value> values; // 13 fields, NULL where absent
    Value page;
    Value row_no;
    Value color;
};
InfoFields parse_info_text(const QString& text);
std::vector<OrderLine> parse_info_lines(const QString& text);
CalcLines parse_info_calc(const QString& text);

struct InfoFileRef {
    QString rel; // record folder path
    QString path; // the snapshot file
};
std::vector<InfoFileRef> scan_info_files();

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

std::pair<std::vector<RestorePlanItem>, QStringList> restore_plan();
QStringList restore_pages_needed(const std::vector<RestorePlanItem>& plan);
RestoreStats restore_from_info();

} // namespace storage
