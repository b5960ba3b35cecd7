// Figures of the records table over a heavy user's ledger (100,000 records in
// 20 sheets, calculator states, order lines, photos; sheet 1 holds 20,000 of
// them) with two more sheets of stacked records:
//  - the sheet of 20,000 records: first paint after set_sheet (model reset, row
//    heights and a grab of the view) against the store's fetch of the same
//    rows, alternating (target: first paint at most twice the fetch);
//  - selecting all rows; a drag-move (move_rows) of 1,000 rows;
//  - painting a page of 200 records with 3 lines each;
//  - band_cells over a box of 2,000 stacked rows.
// Every figure is the median of ROUNDS runs; the load average is printed.

#include "bench_ledger.h"
#include "bench_timing.h"
#include "mainwin/columns.h"
#include "mainwin/records_model.h"
#include "mainwin/records_view.h"
#include "storage/columns.h"
#include "storage/files.h"
#include "storage/ledger_file.h"
#include "storage/lines.h"
#include "storage/paths.h"
#include "storage/records.h"
#include "storage/sheets.h"
#include "storage/store.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace mainwin;

namespace {

using bench::ms;

constexpr int ROUNDS = 7;
constexpr qint64 BIG_SHEET = 1;

double median_of(int n, const std::function<void()>& fn)
{
    std::vector<double> runs;
    for (int i = 0; i < n; ++i)
        runs.push_back(ms(fn));
    return bench::median(runs);
}

// Bulk rows straight into the ledger, each carrying three lines.
void fill_sheet(qint64 sheet, int count)
{
    std::vector<storage::OrderLine> lines;
    for (int n = 0; n < 3; ++n) {
        storage::OrderLine l;
        l[0] = QStringLiteral("渠道%1").arg(n);
        l[1] = QStringLiteral("保险%1").arg(n);
        l[2] = 1000.0 + n;
        l[3] = 800.0 + n;
        l[4] = 10.0;
        lines.push_back(l);
    }
    const std::string lines_text = storage::lines_text(lines).to_text().toStdString();
    SQLite::Database db = storage::get_conn();
    SQLite::Transaction tx(db);
    SQLite::Statement st(db,
                         "INSERT INTO records (record_date, customer, car_owner, plate_no, vehicle_type, channel, "
                         "insurance_company, channel_settle, customer_settle, other_fee, profit, remark, sheet_id, lines) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (int i = 0; i < count; ++i) {
        st.bind(1, "2026-1-" + std::to_string(1 + i % 28));
        st.bind(2, "客户" + std::to_string(i));
        st.bind(3, "车主" + std::to_string(i));
        st.bind(4, "粤A" + std::to_string(10000 + i));
        st.bind(5, "轿车");
        st.bind(6, "渠道0");
        st.bind(7, "保险0");
        st.bind(8, 3003.0);
        st.bind(9, 2403.0);
        st.bind(10, 30.0);
        st.bind(11, 570.0);
        st.bind(12, "备注" + std::to_string(i));
        st.bind(13, static_cast<int64_t>(sheet));
        st.bind(14, lines_text);
        st.exec();
        st.reset();
    }
    db.exec("UPDATE records SET sort_no = id WHERE sort_no IS NULL");
    tx.commit();
}

void mouse(QWidget* vp, QEvent::Type type, const QPoint& pos, Qt::MouseButton b, Qt::MouseButtons bs)
{
    QMouseEvent e(type, QPointF(pos), QPointF(vp->mapToGlobal(pos)), b, bs, Qt::NoModifier);
    QApplication::sendEvent(vp, &e);
}

// The database write of a reorder only: the snapshot refresh of the sheet that
// LocalStore adds belongs to the store's own figures.
class BenchStore : public storage::LocalStore {
public:
    double reorder_ms = 0;
    void reorder_rows(const std::vector<qint64>& row_ids) override
    {
        reorder_ms = ms([&] { storage::reorder(row_ids); });
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setStyle(QStringLiteral("Fusion"));
    QTemporaryDir dir;
    bench::open_ledger(dir.path());
    std::printf("generating a heavy ledger of %d records ...\n", bench::HEAVY_RECORDS);
    std::fflush(stdout);
    bench::generate_heavy_ledger(bench::HEAVY_RECORDS, bench::BIG_SHEET_RECORDS);

    const qint64 big = BIG_SHEET;
    const qint64 page = storage::create_sheet(QStringLiteral("摞三条"));
    const qint64 boxes = storage::create_sheet(QStringLiteral("框选"));
    fill_sheet(page, 200);
    fill_sheet(boxes, 2000);

    auto store = std::make_shared<BenchStore>();

    RecordModel model(std::nullopt, StoreCalls(store, [](const storage::StoreError& e) {
                          std::fprintf(stderr, "store error: %s\n", qPrintable(e.text()));
                      }));
    AttachTableView view;
    configure_records_table(&view, &model);
    view.resize(1500, 900);
    view.show();
    QApplication::processEvents();

    std::vector<double> fetches;
    std::vector<double> paints;
    for (int i = 0; i < ROUNDS; ++i) {
        fetches.push_back(ms([&] { store->fetch_records(big); }));
        model.set_sheet(page); // away first, so each run is a real switch
        QApplication::processEvents();
        paints.push_back(ms([&] {
            model.set_sheet(big);
            view.grab();
        }));
    }
    const double fetch = bench::median(fetches);
    const double first_paint = bench::median(paints);
    std::printf("sheet of %d records (of %d in the ledger), medians of %d alternating rounds\n", model.record_count(),
                bench::HEAVY_RECORDS + 2200, ROUNDS);
    std::printf("  raw fetch_records            %9.1f ms\n", fetch);
    std::printf("  set_sheet to first paint     %9.1f ms  (%.2fx raw fetch, target <= 2x)\n", first_paint,
                first_paint / fetch);
    std::printf("  load average %s\n", qPrintable(bench::load_average()));

    const double select_all = median_of(ROUNDS, [&] {
        view.select_rows({}, -1);
        view.toggle_select_all();
    });
    const double selected = median_of(ROUNDS, [&] { view.selected_rows(); });
    std::printf("  select all rows              %9.1f ms\n", select_all);
    std::printf("  selected_rows of all         %9.1f ms\n", selected);

    std::vector<int> moving;
    for (int r = 0; r < model.record_count() && moving.size() < 1000; r += 20)
        moving.push_back(r);
    view.select_rows(moving, moving.front());
    const double move = ms([&] { model.move_rows(moving, 0); });
    std::printf("  move_rows of %zu rows         %9.1f ms (of which the database write %.1f ms)\n", moving.size(), move,
                store->reorder_ms);

    // The same height of plain rows, for comparison: 600 one-line records.
    view.resize(1500, 200 * 3 * BASE_ROW_HEIGHT + 40);
    view.scrollToTop();
    QApplication::processEvents();
    const double plain = median_of(ROUNDS, [&] { view.viewport()->grab(); });

    // A page of 200 records with three lines each, every row on screen.
    model.set_sheet(page);
    view.resize(1500, 200 * 3 * BASE_ROW_HEIGHT + 40);
    QApplication::processEvents();
    const double paint = median_of(ROUNDS, [&] { view.viewport()->grab(); });
    std::printf("page of %d records with 3 lines each\n", model.record_count());
    std::printf("  paint of the whole page      %9.1f ms (600 plain rows, same height: %.1f ms)\n", paint, plain);

    // A box from line 0 of the first record's company settlement to line 2 of
    // the last record's profit, 2,000 rows down.
    model.set_sheet(boxes);
    view.resize(1500, 900);
    QApplication::processEvents();
    QWidget* vp = view.viewport();
    view.scrollToTop();
    auto line_point = [&](int row, int col, int line) {
        const QRect r = view.visualRect(model.index(row, view_col(col)));
        return QPoint(r.center().x(), r.top() + r.height() * (2 * line + 1) / 6);
    };
    mouse(vp, QEvent::MouseButtonPress, line_point(0, COL_CHANNEL_SETTLE, 0), Qt::LeftButton, Qt::LeftButton);
    mouse(vp, QEvent::MouseMove, line_point(1, COL_CHANNEL_SETTLE, 0), Qt::NoButton, Qt::LeftButton);
    view.scrollTo(model.index(model.record_count() - 1, view_col(COL_PROFIT)));
    QApplication::processEvents();
    const QPoint end = line_point(model.record_count() - 1, COL_PROFIT, 2);
    mouse(vp, QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
    mouse(vp, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
    size_t covered = 0;
    const double band = median_of(ROUNDS, [&] {
        const auto cells = view.band_cells();
        covered = cells ? cells->size() : 0;
    });
    std::printf("box over %d stacked records\n", model.record_count());
    std::printf("  band_cells (%zu items)     %9.1f ms\n", covered, band);
    std::printf("load average: %s\n", qPrintable(bench::load_average()));
    return 0;
}
