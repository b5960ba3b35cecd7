// Quote documents dropped on the records table become records of the sheet.

#include "mainwin/calc_link.h"
#include "mainwin/columns.h"
#include "mainwin/main_window.h"
#include "mainwin/messages.h"
#include "mainwin/merge_commands.h"
#include "mainwin/records_model.h"
#include "mainwin/records_view.h"
#include "quote/quote_import.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <nlohmann/json.hpp>

namespace mainwin {

namespace {

// What one drop did, for its report.
struct DropTally {
    QStringList unreadable;
    QStringList refused; // documents whose money the ledger refuses, each with the reason
    // Counted in documents, not rows: one that was read but has no item to import.
    int skipped = 0;
    int records = 0;
    // Order lines over all records made. Each record has at least one, so this exceeds records
    // just when rows were stacked.
    int done_rows = 0;
};

// Shows at most one box, the first case that fits: a warning about unread or refused documents
// hides the skipped count. When each done row became its own record and nothing was left out, it
// stays silent, as the selected rows already show the result.
void report(QWidget* parent, const DropTally& tally)
{
    if (!tally.unreadable.isEmpty() || !tally.refused.isEmpty()) {
        QStringList text;
        if (!tally.unreadable.isEmpty())
            text << QStringLiteral("这几张单的 table_records.json 读不出来：\n") + tally.unreadable.join(QLatin1Char('\n'));
        if (!tally.refused.isEmpty())
            text << QStringLiteral("这几张单里已成单的行有金额写得不对，没导入（在报价单里改好再拖过来）：\n")
                    + tally.refused.join(QLatin1Char('\n'));
        msg_warn(parent, tally.unreadable.isEmpty() ? QStringLiteral("有单据没导入") : QStringLiteral("有单据没读成"),
                 text.join(QStringLiteral("\n\n")));
    } else if (tally.records == 0 && tally.skipped > 0) {
        msg_info(parent, QStringLiteral("没有可导入的行"),
                 QStringLiteral("这张单里还没有标「已成单」的行。\n先在Mirobel里把要记账的那一行标成「已成单」，再拖过来。"));
    } else if (tally.skipped > 0) {
        msg_info(parent, QStringLiteral("已导入，另有没收的"),
                 QStringLiteral("已导入 %1 条；另有 %2 张单还没有「已成单」的行，没收。").arg(tally.records).arg(tally.skipped));
    } else if (tally.done_rows > tally.records) {
        // Three done rows stacked into one record give records 1 and done_rows 3, so the user
        // learns why fewer records appeared than rows were marked.
        msg_info(parent, QStringLiteral("已导入"),
                 QStringLiteral("已导入 %1 条记录（一共 %2 行已成单，同一张单的合成一条）。")
                     .arg(tally.records)
                     .arg(tally.done_rows));
    }
}

// The dragging program waits until the drop returns: a box is shown after it.
template <class Show>
void after_the_drop(QWidget* window, Show show)
{
    // A zero timer fires once control is back in the event loop. With the window as context, the
    // call is dropped if the window is destroyed first. The callable outlives the caller's frame,
    // so it must own what it shows.
    QTimer::singleShot(0, window, std::move(show));
}

} // namespace

void MainWindow::_on_quote_dropped(const QStringList& paths)
{
    // A record still being typed goes in ahead of the imported ones, which keeps the imports
    // together at the end for _select_tail.
    _commit_editor();
    const QStringList folders = quote::quote_docs(paths);
    if (folders.isEmpty()) {
        after_the_drop(this, [this] {
            msg_info(this, QStringLiteral("这不是报价单图标"),
                     QStringLiteral("拖进来的东西里没有能读的Mirobel单据。\n\n"
                                    "可以拖：桌面上的单据图标（…-客户甲-车主乙-奥迪）、单据文件夹本身，\n"
                                    "或者装着这些单据的「资料」文件夹。"));
        });
        return;
    }
    DropTally tally;
    std::vector<CalcSeed> seeds;
    MergeCommands imports(*m_model, m_context.attachments);
    for (const QString& folder : folders) {
        const auto doc = quote::read_quote(folder);
        if (!doc) {
            tally.unreadable << QFileInfo(QDir::cleanPath(folder)).fileName();
            continue;
        }
        if (doc->items.empty()) {
            ++tally.skipped;
            continue;
        }
        if (!doc->refused.isEmpty()) {
            // Only the first reason is reported, and the whole document stays out, including rows
            // whose amounts are fine.
            tally.refused << doc->name + QStringLiteral("：") + doc->refused.front();
            continue;
        }
        // The snapshots are rewritten once for the whole drop, below. A
        // document the store refused counts nowhere: its failure was shown
        // already, and no report may read as if its rows were booked.
        const auto made = imports.add_quote_rows(doc->items, doc->files, MergeCommands::Snapshots::later);
        tally.records += int(made.size());
        for (const QuoteRecord& record : made) {
            tally.done_rows += int(record.positions.size());
            for (size_t line = 0; line < record.positions.size(); ++line) {
                const auto& pair = doc->calcs[size_t(record.positions[line])];
                if (pair)
                    seeds.push_back({ record.record_id, int(line), *pair });
            }
        }
    }
    if (tally.records > 0)
        m_model->folders().sync_sheet_snapshots(m_model->sheet_id());
    if (!seeds.empty())
        _seed_calc(seeds);
    _refresh_sheet_count();
    // New records are appended, so the last tally.records rows are the ones this drop made.
    if (tally.records > 0)
        _select_tail(tally.records);
    after_the_drop(this, [this, tally] { report(this, tally); });
}

void MainWindow::_seed_calc(const std::vector<CalcSeed>& seeds)
{
    m_calc->seed_states(seeds);
}

void MainWindow::_select_tail(int count)
{
    const int total = m_model->record_count();
    if (count <= 0 || total == 0)
        return;
    // With 10 records and a count of 3, rows 7 to 9 are selected. A count above the total starts
    // at row 0.
    const int first = std::max(0, total - count);
    const int last = total - 1;
    _show_row(last);
    std::vector<int> rows;
    for (int row = first; row <= last; ++row)
        rows.push_back(row);
    m_table->select_rows(rows, last);
    m_table->scrollTo(m_model->index(last, view_col(COL_DATE)));
}

} // namespace mainwin
