#pragma once
// "搜索": records of the ledger whose fields contain a keyword, from all
// sheets or one, with the sheet and row number in front; a double-click asks
// for the record to be shown.

#include "mainwin/settings.h"
#include "storage/database.h"
#include "storage/store.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;

namespace mainwin {

inline constexpr int BASE = storage::SEARCH_FIELD0_IDX;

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
    QTableWidget* table() const { return m_table; }
    QLabel* count_label() const { return m_count; }

    void run();

signals:
    void jump(qint64 record_id, qint64 sheet_id);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fill(const std::vector<storage::SearchRow>& rows);

    std::shared_ptr<storage::DataStore> m_store;
    OnError m_on_error;
    QLineEdit* m_keyword = nullptr;
    QComboBox* m_scope = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_count = nullptr;
};

} // namespace mainwin
