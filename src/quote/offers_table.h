#pragma once
// The quote window's offers table: the model over the document's rows, the
// view and its delegate, adding and deleting rows and the row menu.

#include "quote/quote_store.h"

#include <QWidget>

#include <functional>

class QMenu;

namespace quote {

class QuoteModel;
class QuoteView;

class OffersTable : public QWidget {
    Q_OBJECT
public:
    // `changed` runs after every edit of the document through the table.
    OffersTable(const QString& doc_dir, QuoteDocument& doc, std::function<void()> changed, QWidget* parent = nullptr);

    QuoteModel* model() const { return m_model; }
    QuoteView* view() const { return m_view; }

    // A new blank row with the cursor in its first cell.
    void add_line();
    // Asks first; the last row stays. True when the row went.
    bool delete_row(int row);
    // Hands an open cell editor's text to the model.
    void commit_editor();
    void set_read_only();

    // The menu for the row and view column under the pointer; none outside the rows.
    QMenu* build_row_menu(int row, int column, QWidget* parent);

signals:
    // Asked for from the row menu.
    void add_images_requested(int row);
    void manage_images_requested(int row);
    void delete_requested(int row);

private:
    QuoteModel* m_model = nullptr;
    QuoteView* m_view = nullptr;
};

} // namespace quote
