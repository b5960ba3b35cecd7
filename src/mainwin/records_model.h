#pragma once
// The records table's model: the records of the sheet shown plus a blank last
// row for typing a new record. Every edit is validated and stored at once
// through the DataStore; profit, the record's folder and its attachment cell
// follow the edited fields. Records may stack two or more order lines. The
// model opens no message box: refused input leaves setData through
// input_refused, store failures through the store calls' handler.

#include "mainwin/store_calls.h"
#include "storage/attach.h"
#include "storage/files.h"
#include "storage/lines.h"
#include "storage/store.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quote {
struct QuoteImportItem;
}

namespace mainwin {

class CalcLink;
struct WindowContext;

using storage::ParsedNumber;
using storage::parse_number;

// Two decimals for a number, "" for NULL, a text value as it is.
QString money_text(const storage::Value& value);

QString attach_summary(const storage::AttachmentList& entries);
QStringList entry_images(const storage::AttachmentList& entries);
QStringList entry_files(const storage::AttachmentList& entries);
QStringList entry_notes(const storage::AttachmentList& entries);

// What the records model needs of an open attachment window. The window
// registers itself with register_attachment_view and is forgotten when it is
// destroyed.
class AttachmentView {
public:
    virtual void reload_entries(const storage::AttachmentList& entries) = 0;
    virtual void close_view() = 0;

protected:
    ~AttachmentView() = default;
};

// One line of one per-line cell: row, COLUMNS index, line number.
struct LineCell {
    int row = 0;
    int col = 0;
    int line = 0;
    friend auto operator<=>(const LineCell&, const LineCell&) = default;
};

// A cell as (row, COLUMNS index).
using CellRef = std::pair<int, int>;

// A record made from done rows of a quote document: its id and the positions
// of the rows, in the list given, that became its order lines, in line order.
struct QuoteRecord {
    qint64 record_id = 0;
    std::vector<int> positions;
};
// Done rows of one document with their positions in the list given.
using QuoteGroup = std::vector<std::pair<int, const quote::QuoteImportItem*>>;

// Document text of a value: as text, ideographic spaces made ordinary, trimmed.
QString _same_text(const storage::Value& value);
// The document key of a map of field values (missing fields count as empty).
std::vector<QString> _same_sheet_key(const std::map<QString, storage::Value>& item);

class RecordModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Fetches the sheet at once.
    RecordModel(std::optional<qint64> sheet_id, StoreCalls store, QObject* parent = nullptr);
    ~RecordModel() override;

    // Both return whether the records arrived (a failure keeps the old ones).
    bool reload();
    bool set_sheet(std::optional<qint64> sheet_id);

    std::optional<qint64> sheet_id() const { return m_sheet_id; }
    const std::shared_ptr<storage::DataStore>& store() const { return _store.store(); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    // The view handles every drop itself.
    bool canDropMimeData(const QMimeData*, Qt::DropAction, int, int, const QModelIndex&) const override
    {
        return false;
    }

    // Records, without the blank last row.
    int record_count() const { return int(m_rows.size()); }
    bool is_record(int row) const { return row >= 0 && row < record_count(); }
    const storage::RecordRow& row_at(int row) const { return m_rows[size_t(row)]; }
    const std::vector<storage::RecordRow>& records() const { return m_rows; }
    qint64 record_id(int row) const { return m_rows[size_t(row)][storage::ROW_ID_IDX].as_int(); }
    // The parsed attachment entries of a record row (empty for any other row).
    const storage::AttachmentList& entries_at(int row) const;

    QString num_head() const { return m_num_head; }
    // Takes the number column's header text, announcing the header when it changed.
    void set_num_head(const QString& text);

    // The column titles and then each of these rows' display texts, joined by
    // tabs, lines joined by "\n"; a text holding a tab, a line break or a
    // quote is quoted as spreadsheets quote it, so it reads back as one cell.
    QString rows_text(const std::vector<int>& rows) const;

    int add_blank();
    bool delete_at(int row);
    bool move_rows(const std::vector<int>& rows, int target);
    int row_of_id(qint64 record_id) const;

    std::optional<QString> row_color(int row) const;
    void set_row_colors(const std::vector<int>& rows, const std::optional<QString>& color);
    std::optional<QString> cell_color(int row, int col) const;
    void set_cell_colors(const std::vector<CellRef>& cells, const std::optional<QString>& color);

    void sync_sheet_info();

    // Stacks the order lines of rows of one quote document on the topmost row
    // and removes the others, keeping every folder on disk. (rows now merged,
    // error text; "" on success.)
    std::pair<int, QString> merge_rows(const std::vector<int>& rows);

    // One record at the end of the sheet per document among the done rows,
    // with the document's files and the rows' images copied into its folder.
    // Stops at the first record the store refuses. The sheet's snapshots are
    // rewritten afterwards unless the caller does that once for many calls.
    enum class Snapshots { now, later };
    std::vector<QuoteRecord> add_quote_rows(const std::vector<quote::QuoteImportItem>& items, const QStringList& files,
                                            Snapshots snapshots = Snapshots::now);

    // The window is forgotten when it is destroyed or calls forget_attachment_view.
    void register_attachment_view(qint64 record_id, QObject* window, AttachmentView* view);
    void forget_attachment_view(qint64 record_id);
    AttachmentView* attachment_view(qint64 record_id) const;
    void close_attachment_dialogs(const std::vector<qint64>& record_ids);

    // Shows a record's new attachment value (already stored) in its cell.
    void set_attachment_cell(int row, const storage::Value& value);
    std::optional<QString> dir_path(qint64 record_id) const;
    // Master only: removes a deleted record's folders; the folders left behind.
    QStringList remove_record_dir(qint64 record_id);
    const storage::DirNames& dir_names() const { return _dir_names; }

    // Copies files into a record's folder and appends them to its list, as a
    // drop on its row does; files inside the record's own folder are left out
    // and an open window of the record takes the new list. Needs no window.
    // The number of entries added.
    int add_files(int row, const QStringList& paths);
    // Stores the list as the record's attachment value; false when the record
    // is gone or the store failed (reported). An open window is not told.
    bool save_entries(qint64 record_id, const storage::AttachmentList& entries);

    // Order lines
    std::vector<storage::OrderLine> lines_of(int row) const;
    int line_count(int row) const;
    static storage::Value line_profit(const storage::OrderLine& line);
    storage::Value line_value(int row, int line_no, int col) const;
    void set_edit_target(int row, int col, int line_no);
    std::optional<CellRef> edit_cell() const;
    int edit_line(int row, int col) const;
    void clear_edit_target();
    bool set_line_value(int row, int line_no, int col, const QString& value);
    static QString line_color_key(int col, int line_no = 0);
    std::optional<QString> line_cell_color(int row, int line_no, int col) const;
    std::optional<QColor> line_bg(int row, int line_no, int col) const;
    void set_line_colors(const std::vector<LineCell>& cells, const std::optional<QString>& color);
    // (the line's index, the line count before), or nothing when nothing was stored.
    std::optional<std::pair<int, int>> add_line(int row, std::optional<int> at = std::nullopt);
    std::optional<std::pair<int, int>> delete_line(int row, int line_no);

signals:
    void lines_changed(int row);
    // A reset follows at once: whatever is still being typed must be handed in now.
    void about_to_reload();
    // Typed text was refused (a bad date or amount); nothing was stored.
    void input_refused(const QString& title, const QString& text);

private:
    // The window needs the record's own folder to leave out files dragged back in.
    friend void open_attachment_dialog(const WindowContext& context, int row);
    // A calculator save rewrites snapshots, which may register one in the list.
    friend class CalcLink;

    // Steps shared by the model's operations in their own files (merge,
    // attachments, quote drop).
    bool _fetch();
    void _rename_record_dir(qint64 record_id);
    std::optional<QString> _local_dir(qint64 record_id);
    void _new_row(qint64 record_id, const std::vector<storage::Value>& values);
    void _recalc_profit(int row, qint64 record_id);
    std::optional<QColor> _row_bg(int row) const;
    std::optional<QColor> _cell_bg(int row, int col) const;
    void _apply_lines(int row, qint64 record_id, const std::vector<storage::OrderLine>& lines,
                      const storage::DerivedColumns& cols);
    void _take_colors(const std::map<qint64, storage::CellColorMap>& got);
    std::optional<QuoteRecord> _add_quote_group(const QuoteGroup& group, const QStringList& files);
    void _shift_line_colors(qint64 record_id, const std::map<int, int>& moves, std::optional<int> drop, bool single);

    bool reset_and_fetch();
    void rebuild_index();
    // The value that typed text stands for, or nothing when it was refused.
    std::optional<storage::Value> typed_value(int col, const QString& text);
    bool edit_record_field(int row, int col, const QString& text);
    bool insert_from_blank(int col, const QString& text);
    void announce_row(int row);
    void announce_cell(int row, int col);
    void set_field(int row, int col, const storage::Value& value);
    void reload_attachment_view(qint64 record_id, const storage::AttachmentList& entries);

    std::optional<qint64> m_sheet_id;
    // Every ledger operation of the model goes through it.
    StoreCalls _store;
    std::vector<storage::RecordRow> m_rows;
    QHash<qint64, int> m_row_of_id;
    storage::DirNames _dir_names;
    std::map<qint64, storage::CellColorMap> _cell_colors;
    std::map<qint64, std::vector<storage::OrderLine>> _lines;
    std::optional<LineCell> _edit_cell;
    struct AttachSlot {
        QPointer<QObject> window;
        AttachmentView* view = nullptr;
    };
    std::map<qint64, AttachSlot> _attach_dialogs;
    QString m_num_head;
    std::atomic<bool> m_snapshot_warning { false }; // a snapshot failure waiting to be shown
    // Parsed attachment entries by record id, filled on first use and dropped
    // when the record's attachment value changes.
    mutable std::unordered_map<qint64, storage::AttachmentList> m_entries;
};

} // namespace mainwin
