#pragma once
// The records table's model: the records of the sheet shown plus a blank last
// row for typing a new record. Every edit is validated and stored at once
// through the DataStore; profit, the record's folder and its attachment cell
// follow the edited fields. Records may stack two or more order lines. The
// model opens no message box: refused input leaves setData through
// input_refused, store failures through the store calls' handler.

#include "mainwin/record_folders.h"
#include "mainwin/store_calls.h"
#include "storage/attach.h"
#include "storage/files.h"
#include "storage/lines.h"
#include "storage/store.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mainwin {

using storage::ParsedNumber;
using storage::parse_number;

// Two decimals for a number, "" for NULL, a text value as it is.
QString money_text(const storage::Value& value);

QString attach_summary(const storage::AttachmentList& entries);
QStringList entry_images(const storage::AttachmentList& entries);
QStringList entry_files(const storage::AttachmentList& entries);
QStringList entry_notes(const storage::AttachmentList& entries);

// One line of one per-line cell: row, COLUMNS index, line number.
struct LineCell {
    int row = 0;
    int col = 0;
    int line = 0;
    friend auto operator<=>(const LineCell&, const LineCell&) = default;
};

// A cell as (row, COLUMNS index).
using CellRef = std::pair<int, int>;

// The profit of one order line.
storage::Value line_profit(const storage::OrderLine& line);
// The cell colour key of one line of a per-line cell.
QString line_color_key(int col, int line_no = 0);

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

    int add_blank();
    // The record with its folders; the folders that stayed on disk are added to `left`.
    bool delete_at(int row, QStringList* left = nullptr);
    bool move_rows(const std::vector<int>& rows, int target);
    int row_of_id(qint64 record_id) const;

    std::optional<QString> row_color(int row) const;
    void set_row_colors(const std::vector<int>& rows, const std::optional<QString>& color);
    std::optional<QString> cell_color(int row, int col) const;
    void set_cell_colors(const std::vector<CellRef>& cells, const std::optional<QString>& color);

    // What commands that call the store themselves hand it and tell the model.
    const StoreCalls& store_calls() const { return _store; }
    // The records' folders; store calls on them keep it current.
    const RecordFolders& folders() const { return m_folders; }
    RecordFolders& folders() { return m_folders; }
    // A record the store has just made, shown before the blank row.
    void record_added(qint64 record_id, const std::vector<storage::Value>& values);
    // The record's order lines as stored, with the columns they derive.
    void lines_stored(qint64 record_id, const std::vector<storage::OrderLine>& lines,
                      const storage::DerivedColumns& cols);
    // Stores and shows the profit of a record's own cells (stacked lines keep theirs).
    void refresh_profit(qint64 record_id);
    // Records the store no longer has: their rows and everything kept of them go.
    void records_removed(const std::vector<qint64>& record_ids);

    // Who changed a record's attachment list: its own window needs no telling.
    enum class AttachmentSource { elsewhere, own_window };
    // Shows a record's new attachment value (already stored) in its cell; an
    // open window of the record is told through entries_changed unless it
    // made the change.
    void set_attachment_cell(int row, const storage::Value& value,
                             AttachmentSource source = AttachmentSource::elsewhere);

    // Order lines
    std::vector<storage::OrderLine> lines_of(int row) const;
    int line_count(int row) const;
    storage::Value line_value(int row, int line_no, int col) const;
    bool set_line_value(int row, int line_no, int col, const QString& value);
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
    // A record's attachment list changed other than through its own window,
    // which should show the new list.
    void entries_changed(qint64 record_id, const storage::AttachmentList& entries);
    // The record's row went: nothing is kept of it any more.
    void record_removed(qint64 record_id);

private:
    bool _fetch();
    // The sheet's read, nothing when the store failed; the rows shown stay until _take.
    std::optional<storage::RecordsFetch> _read();
    bool _take(std::optional<storage::RecordsFetch> got);
    void _rename_record_dir(qint64 record_id);
    std::optional<QColor> _row_bg(int row) const;
    std::optional<QColor> _cell_bg(int row, int col) const;
    void _take_colors(const std::map<qint64, storage::CellColorMap>& got);
    void _shift_line_colors(qint64 record_id, const std::map<int, int>& moves, std::optional<int> drop, bool single);

    bool reset_and_fetch();
    void rebuild_index();
    // The value that typed text stands for, or nothing when it was refused;
    // money of an order line is kept to the cent.
    std::optional<storage::Value> typed_value(int col, const QString& text, bool line = false);
    bool edit_record_field(int row, int col, const QString& text);
    bool insert_from_blank(int col, const QString& text);
    void announce_row(int row);
    void announce_cell(int row, int col);
    void set_field(int row, int col, const storage::Value& value);

    std::optional<qint64> m_sheet_id;
    // Every ledger operation of the model goes through it.
    StoreCalls _store;
    std::vector<storage::RecordRow> m_rows;
    QHash<qint64, int> m_row_of_id;
    RecordFolders m_folders;
    std::map<qint64, storage::CellColorMap> _cell_colors;
    std::map<qint64, std::vector<storage::OrderLine>> _lines;
    QString m_num_head;
    std::atomic<bool> m_snapshot_warning { false }; // a snapshot failure waiting to be shown
    // Parsed attachment entries by record id, filled on first use and dropped
    // when the record's attachment value changes.
    mutable std::unordered_map<qint64, storage::AttachmentList> m_entries;
};

} // namespace mainwin
