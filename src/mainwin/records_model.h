#pragma once
// The records table's model: the records of the sheet shown plus a blank last
// row for typing a new record. Every edit is validated and stored at once
// through the DataStore; profit, the record's folder and its attachment cell
// follow the edited fields. The order lines, the colours and the attachment
// cells have owners of their own, which the model holds. The model opens no
// message box: refused input leaves setData through input_refused, store
// failures through the store calls' handler.

#include "mainwin/attachment_cells.h"
#include "mainwin/record_colors.h"
#include "mainwin/record_folders.h"
#include "mainwin/record_lines.h"
#include "mainwin/store_calls.h"
#include "storage/attach.h"
#include "storage/files.h"
#include "storage/lines.h"
#include "storage/store.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>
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
    const storage::AttachmentList& entries_at(int row) const { return m_attachments.entries_at(row); }

    QString num_head() const { return m_num_head; }
    // Takes the number column's header text, announcing the header when it changed.
    void set_num_head(const QString& text);

    int add_blank();
    // The record with its folders; the folders that stayed on disk are added to `left`.
    bool delete_at(int row, QStringList* left = nullptr);
    bool move_rows(const std::vector<int>& rows, int target);
    int row_of_id(qint64 record_id) const;

    // What commands that call the store themselves hand it and tell the model.
    const StoreCalls& store_calls() const { return _store; }
    // The records' folders; store calls on them keep it current.
    const RecordFolders& folders() const { return m_folders; }
    RecordFolders& folders() { return m_folders; }
    const RecordLines& lines() const { return m_lines; }
    RecordLines& lines() { return m_lines; }
    const RecordColors& colors() const { return m_colors; }
    RecordColors& colors() { return m_colors; }
    AttachmentCells& attachment_cells() { return m_attachments; }
    // A record the store has just made, shown before the blank row.
    void record_added(qint64 record_id, const std::vector<storage::Value>& values);
    // Stores and shows the profit of a record's own cells (stacked lines keep theirs).
    void refresh_profit(qint64 record_id);
    // Records the store no longer has: their rows and everything kept of them go.
    void records_removed(const std::vector<qint64>& record_ids);

signals:
    // A record's order lines changed: its row's height follows them.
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
    friend class AttachmentCells;
    friend class RecordColors;
    friend class RecordLines;

    bool _fetch();
    // The sheet's read, nothing when the store failed; the rows shown stay until _take.
    std::optional<storage::RecordsFetch> _read();
    bool _take(std::optional<storage::RecordsFetch> got);
    bool reset_and_fetch();
    void rebuild_index();
    // Typed text as it is stored (trimmed, pasted tabs and line breaks
    // cleaned), so an unchanged paste is seen as no change.
    static QString typed_text(int col, const QString& text);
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
    RecordLines m_lines { *this };
    RecordColors m_colors { *this };
    AttachmentCells m_attachments { *this };
    QString m_num_head;
    std::atomic<bool> m_snapshot_warning { false }; // a snapshot failure waiting to be shown
};

} // namespace mainwin
