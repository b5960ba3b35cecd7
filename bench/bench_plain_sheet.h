#pragma once
// The plain form of a sheet switch as the user sees it, written apart from
// the program: the raw fetch of the sheet (bench_sheets.h) handed to a plain
// table model and shown in a plain QTableView, timed until its first rows are
// painted.

#include "bench_sheets.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QTableView>

#include <string>
#include <utility>
#include <vector>

namespace bench {

// The fetched rows as a table: a row number, then the 13 fields the window
// shows, each turned into text when the view asks for it.
class PlainRows : public QAbstractTableModel {
public:
    static constexpr int FIELDS = 13;

    void set_rows(std::vector<RawRow> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : FIELDS + 1; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        const RawRow& row = m_rows[size_t(index.row())];
        const int field = index.column();
        if (field == 0)
            return QString::number(index.row() + 1);
        if (field >= 8 && field <= 11)
            return QString::number(row.money[size_t(field - 8)], 'f', 2);
        const std::string& text = row.text[size_t(field - 1)];
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }

private:
    std::vector<RawRow> m_rows;
};

// A plain window of a table's size and column widths.
class PlainSheet {
public:
    explicit PlainSheet(const QTableView& like)
    {
        m_view.setModel(&m_model);
        m_view.verticalHeader()->hide();
        m_view.verticalHeader()->setDefaultSectionSize(like.verticalHeader()->defaultSectionSize());
        m_view.horizontalHeader()->setStretchLastSection(true);
        m_view.resize(like.size());
        m_view.show();
        m_model.set_rows({});
        QApplication::processEvents();
        for (int c = 0; c < m_model.columnCount() && c < like.horizontalHeader()->count(); ++c)
            m_view.horizontalHeader()->resizeSection(c, like.horizontalHeader()->sectionSize(c));
    }

    // The sheet fetched raw and shown from its first row; its count.
    size_t show(const std::string& ledger, qint64 sheet)
    {
        std::vector<RawRow> rows = raw_rows(ledger, sheet);
        const size_t n = rows.size();
        m_model.set_rows(std::move(rows));
        m_view.scrollToTop();
        return n;
    }

    QTableView& view() { return m_view; }

private:
    PlainRows m_model;
    QTableView m_view;
};

} // namespace bench
