#pragma once
// Records made of several order lines by command: rows of one quote document
// merged into one record, and quote documents booked as records. Each step
// calls the store and then tells the records model what changed.

#include "calc/calc_state.h"

#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace quote {
struct QuoteImportItem;
}

namespace mainwin {

class AttachmentWindows;
class RecordModel;

// A record made from done rows of a quote document: its id and the positions
// of the rows, in the list given, that became its order lines, in line order.
struct QuoteRecord {
    qint64 record_id = 0;
    std::vector<int> positions;
};

class MergeCommands {
public:
    // Windows, when given, lose the windows of records merged away.
    explicit MergeCommands(RecordModel& model, AttachmentWindows* windows = nullptr);

    // The head took the lines of the records merged away: (record id, its
    // first line on the head) each, told before those records go.
    using LinesTaken = std::function<void(qint64 head, const std::vector<std::pair<qint64, int>>& sources)>;

    // Stacks the order lines of rows of one quote document on the topmost row
    // and removes the others, keeping every folder on disk. (rows now merged,
    // error text; "" on success.)
    std::pair<int, QString> merge_rows(const std::vector<int>& rows, const LinesTaken& taken = {});

    // One record at the end of the sheet per document among the done rows,
    // with the document's files and the rows' images copied into its folder.
    // Stops at the first record the store refuses. The sheet's snapshots are
    // rewritten afterwards unless the caller does that once for many calls.
    enum class Snapshots { now, later };
    // calcs: the calculator states of the items, at their positions, stored
    // with the records they become.
    std::vector<QuoteRecord> add_quote_rows(const std::vector<quote::QuoteImportItem>& items, const QStringList& files,
                                            Snapshots snapshots = Snapshots::now,
                                            const std::vector<std::optional<calc::SideStates>>& calcs = {});

private:
    using QuoteGroup = std::vector<std::pair<int, const quote::QuoteImportItem*>>;
    std::optional<QuoteRecord> _add_quote_group(const QuoteGroup& group, const QStringList& files,
                                                const std::vector<std::optional<calc::SideStates>>& calcs);

    RecordModel& m_model;
    AttachmentWindows* m_windows;
};

} // namespace mainwin
