#pragma once
// "搜索": records of the ledger whose fields contain a keyword, from all
// sheets or one, with the sheet and row number in front; a double-click asks
// for the record to be shown.

#include "mainwin/settings.h"
#include "storage/search.h"
#include "storage/sheets.h"
#include "storage/store_error.h"

#include <QAbstractTableModel>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;

namespace mainwin {

inline constexpr int BASE = storage::SEARCH_FIELD0_IDX;

// The hits of a search as the result table shows them. Texts are made for the
// cells painted only, so tens of thousands of hits fill the table at once.
class SearchResults : public QAbstractTableModel {
    Q_OBJECT
public:
    // Carried by the first cell of a row.
    static constexpr int ID_ROLE = Qt::UserRole;
    static constexpr int SHEET_ROLE = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;

    void set_rows(std::vector<storage::SearchRow> rows);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<storage::SearchRow> m_rows;
};

class SearchDialog : public RememberSizeDialog {
    Q_OBJECT
public:
    using OnError = std::function<void(const storage::StoreError&)>;

    SearchDialog(std::shared_ptr<storage::DataStore> store, const std::vector<storage::SheetRow>& sheets,
                 std::optional<qint64> sheet_id, OnError on_error, QWidget* parent = nullptr);

    QString size_key() const override { return QStringLiteral("SearchDialog.v2"); }

    // Where every later showing takes the sheet list from, so new sheets can be chosen.
    std::function<std::vector<storage::SheetRow>()> sheet_list;

    // Refills the scope list; without a sheet id the scope chosen before stays.
    void set_sheets(const std::vector<storage::SheetRow>& sheets, std::optional<qint64> sheet_id = std::nullopt);
    std::optional<qint64> sheet_id() const;
    void clear_results();

    QLineEdit* keyword_input() const { return m_keyword; }
    QComboBox* scope_list() const { return m_scope; }
    QTableView* table() const { return m_table; }
    SearchResults* results() const { return m_results; }
    QLabel* count_label() const { return m_count; }

    void run();

signals:
    void jump(qint64 record_id, qint64 sheet_id);

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::shared_ptr<storage::DataStore> m_store;
    OnError m_on_error;
    QLineEdit* m_keyword = nullptr;
    QComboBox* m_scope = nullptr;
    SearchResults* m_results = nullptr;
    QTableView* m_table = nullptr;
    QLabel* m_count = nullptr;
};

} // namespace mainwin
