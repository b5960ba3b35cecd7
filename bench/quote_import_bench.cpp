// Quote import onto the 20,000-record sheet of a heavy user's ledger (100,000
// records in 20 sheets, calculator states, order lines, photos, every folder
// and snapshot made by the program's first start): 100 documents of 3 done
// rows (and one open row) each, read and booked through the store, and dropped
// on the main window's records table, against booking the same records through
// the store alone. Every side makes the same records, lines and copies and ends
// with one snapshot pass over the sheet; the ledger is put back to its 100,000
// records between runs, which alternate; medians, with the load average.

#include "bench_ledger.h"
#include "bench_timing.h"
#include "mainwin/calc_link.h"
#include "storage/calc_states.h"
#include "mainwin/main_window.h"
#include "mainwin/records_view.h"
#include "quote/quote_import.h"
#include "quote/quote_store.h"
#include "storage/attach_dirs.h"
#include "storage/columns.h"
#include "storage/files.h"
#include "storage/info_file.h"
#include "storage/ledger_file.h"
#include "storage/paths.h"
#include "storage/records.h"
#include "storage/store.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QApplication>
#include <QColor>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace storage;

namespace {

using bench::median;
using bench::seconds;

constexpr int RECORDS = bench::HEAVY_RECORDS;
constexpr qint64 BIG_SHEET = 1;
// Each document becomes one record with its lines, so a run books 100 new records on top of the
// generated ones.
constexpr int DOCS = 100;
constexpr int DONE_ROWS = 3;
constexpr int RUNS = 7;

// Makes the parent folder first, because QFile creates a missing file but not a missing directory.
void write_bytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// Writes the documents that every side imports. The day is d % 28 + 1, so it stays within 1 to 28,
// and the number at the end keeps folder names apart: d = 30 gives "2026-3-3-客户30".
void generate_docs()
{
    QImage image(320, 240, QImage::Format_RGB32);
    // Filler bytes, not a real PDF: the loose files only have to have a size, 40 KiB for the .pdf
    // and the first 8 KiB of the same bytes for the .jpg.
    const QByteArray pdf(40 * 1024, 'p');
    for (int d = 0; d < DOCS; ++d) {
        const QString folder = QDir(quote::docs_dir()).filePath(QStringLiteral("2026-3-%1-客户%2").arg(d % 28 + 1).arg(d));
        quote::QuoteDocument doc = quote::new_doc();
        doc["date"] = QStringLiteral("2026-3-%1").arg(d % 28 + 1).toStdString();
        doc["customer"] = QStringLiteral("客户%1").arg(d).toStdString();
        doc["owner"] = "车主";
        doc["car_plate"] = QStringLiteral("鲁A%1").arg(d).toStdString();
        doc["car_model"] = "奥迪";
        doc["rows"] = ordered_json::array();
        // Runs to DONE_ROWS inclusive, so there are four rows: r = 0 to 2 are marked done, and r =
        // 3 stays open.
        for (int r = 0; r <= DONE_ROWS; ++r) {
            quote::QuoteRow row = quote::new_line();
            const std::string id = row["id"].get<std::string>();
            row["channel"] = "渠道" + std::to_string(r);
            row["company"] = "人保";
            row["company_discount"] = "1,234.00";
            row["discount"] = "(500.00)";
            row["done"] = r < DONE_ROWS;
            // The row's id serves as a subfolder, so the four pictures of a document can all be
            // called 报价.png without overwriting each other. The row stores this relative path,
            // while the picture itself is saved below doc_image_dir.
            const QString file = QString::fromStdString(id) + QStringLiteral("/报价.png");
            const QString path = QDir(quote::doc_image_dir(folder)).filePath(file);
            QDir().mkpath(QFileInfo(path).path());
            // One image buffer is refilled for every row. The modulo keeps the hue within the 0 to
            // 359 that fromHsv accepts, and the step of 40 gives the rows of a document different
            // colours: d = 10, r = 2 gives hue 150.
            image.fill(QColor::fromHsv((d * 7 + r * 40) % 360, 120, 230));
            image.save(path, "PNG");
            row["quote_images"] = ordered_json::array({ { { "name", "报价.png" }, { "file", file.toStdString() } } });
            // nlohmann-json turns nested pairs that start with a string into objects, so this
            // becomes {"rows": {"qiang": {"amount": "950", "rate": "4"}}, "mode": "不扣税"}.
            row["calc"] = { { "rows", { { "qiang", { { "amount", "950" }, { "rate", "4" } } } } }, { "mode", "不扣税" } };
            doc["rows"].push_back(row);
        }
        quote::save_doc(folder, doc);
        write_bytes(QDir(folder).filePath(QStringLiteral("投保单.pdf")), pdf);
        write_bytes(QDir(folder).filePath(QStringLiteral("行驶证.jpg")), pdf.left(8192));
    }
}

// What one document books: the head's values, one line per done row, and the files.
struct Booking {
    // In the order of COLUMNS, which is how insert_row receives them.
    std::vector<Value> values;
    std::vector<OrderLine> lines;
    QStringList files;
};

// Turns a read document into what book needs. The record's own values come from the first item,
// and each item, the first included, also gives a line. There must be at least one item, since
// front() has no meaning on an empty list; the timed import checks this before calling.
Booking booking_of(const quote::QuoteImportResult& result)
{
    Booking out;
    const quote::QuoteImportItem& head = result.items.front();
    for (const Column& column : COLUMNS)
        out.values.push_back(head.field(column.key));
    out.files = result.files;
    for (const quote::QuoteImportItem& item : result.items) {
        OrderLine line;
        line[0] = item.channel;
        line[1] = item.insurance_company;
        line[2] = item.channel_settle;
        line[3] = item.customer_settle;
        out.lines.push_back(line);
        // A path already in the list, from the document's files or from an earlier item, is not
        // added again, so book uploads each file once.
        for (const QString& image : item.quote_images)
            if (!out.files.contains(image))
                out.files << image;
    }
    return out;
}

// Books one document as one record. The insert comes first because the lines, the uploads and the
// attachment update all need the new id. The folder map is passed on by pointer to the store calls
// that take it, so one map serves a whole run.
void book(LocalStore& store, qint64 sheet, DirNames& dirs, const Booking& booking)
{
    const InsertResult made = store.insert_row(booking.values, sheet, &dirs);
    // With a single item the head's values have already gone in through insert_row, so lines are
    // set only from two items on; the generated documents have three done rows.
    if (booking.lines.size() >= 2)
        store.set_lines(made.id, booking.lines, &dirs);
    // Starts from the attachment text that insert_row returned, so the uploaded files are added to
    // what it holds instead of replacing it. The full list is then written back in one update.
    AttachmentList entries = parse_attachments(made.attachment);
    for (const auto& [kind, rel] : store.upload_files(made.id, booking.files))
        entries.push_back({ kind, rel });
    store.update_row(made.id, QStringLiteral("attachment"), dump_attachments(entries), &dirs);
}

// A session in the master role that holds every key of PERM_LABELS.
storage::Session master()
{
    PermSet all;
    for (const auto& p : PERM_LABELS)
        all.insert(QString::fromLatin1(p.key));
    return Session(QStringLiteral("基准"), QString::fromLatin1(ROLE_MASTER), all);
}

// The documents folder dropped on a window that already shows the sheet; the
// window is built outside the timing.
double window_drop()
{
    mainwin::MainWindow window(std::make_shared<LocalStore>(), master());
    QWidget* viewport = window.context().table->viewport();
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(quote::docs_dir()) });
    const QPoint pos(10, 10);
    // sendEvent returns only after the event has been handled, so whatever the drop handler does
    // before returning is timed. The enter event goes first, as in a real drag, and both events
    // only point to data, which therefore has to outlive them.
    return seconds([&] {
        QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDropEvent drop(QPointF(pos), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
    });
}

// Back to the generated records: later records, their folders and their
// calculator states go.
void reset_ledger()
{
    const QString own = root();
    std::vector<qint64> later;
    // Generated records have ids up to RECORDS, so a higher id marks a record made by a run.
    // Folders are removed here, outside the transaction below, because a rollback could not bring
    // files back.
    for (const auto& [id, rel] : fetch_attach_dirs())
        if (id > RECORDS) {
            QDir(rel_to_path(rel, own)).removeRecursively();
            later.push_back(id);
        }
    SQLite::Database db = get_conn();
    // States and records go together: if something throws before commit, the transaction's
    // destructor rolls both back.
    SQLite::Transaction tx(db);
    forget_calc_states(db, later);
    SQLite::Statement drop(db, "DELETE FROM records WHERE id > ?");
    drop.bind(1, RECORDS);
    drop.exec();
    tx.commit();
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before QApplication, which picks its platform plugin when constructed. A value
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The drop's report box is put away as soon as it shows.
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->accept();
    });
    // A message box run with exec() holds its caller in a nested event loop, where this timer
    // still fires. Without it the drop would wait for a click; with it, the box can add roughly
    // one 5 ms tick to the drop's figure.
    boxes.start(5);
    QTemporaryDir dir;
    bench::open_ledger(dir.path(), QStringLiteral("基准"));
    quote::override_quote_root(dir.path());
    const qint64 sheet = BIG_SHEET;
    std::printf("generating a heavy ledger of %d records (%d in the sheet imported to) and %d documents ...\n", RECORDS,
                bench::BIG_SHEET_RECORDS, DOCS);
    std::fflush(stdout);
    std::printf("  generated in %.2f s\n", seconds([&] {
        bench::generate_heavy_ledger(RECORDS, bench::BIG_SHEET_RECORDS);
        generate_docs();
    }));

    LocalStore store;
    // The folders of the generated records only. Each booking run works on a fresh copy, so it
    // never starts with entries for records that reset_ledger has removed.
    const DirNames base_dirs = fetch_attach_dirs();
    std::vector<Booking> prepared;
    // Read once outside the timing, so the store-alone side pays for booking only, while the
    // import side reads the same folders again in every run.
    for (const QString& folder : quote::quote_docs({ quote::docs_dir() }))
        prepared.push_back(booking_of(*quote::read_quote(folder)));
    std::printf("documents found: %zu\n", prepared.size());

    std::vector<double> alone, imported, reading, dropped, pass;
    // The three sides that add records are each followed by a reset, so all of them start from the
    // same ledger. Reading and the lone snapshot pass add no records and need none.
    for (int run = 0; run < RUNS; ++run) {
        DirNames dirs = base_dirs;
        alone.push_back(seconds([&] {
            for (const Booking& b : prepared)
                book(store, sheet, dirs, b);
            store.sync_sheet_info(sheet);
        }));
        reset_ledger();
        dirs = base_dirs;
        imported.push_back(seconds([&] {
            for (const QString& folder : quote::quote_docs({ quote::docs_dir() }))
                if (const auto result = quote::read_quote(folder); result && !result->items.empty())
                    book(store, sheet, dirs, booking_of(*result));
            store.sync_sheet_info(sheet);
        }));
        reset_ledger();
        dropped.push_back(window_drop());
        reset_ledger();
        reading.push_back(seconds([&] {
            for (const QString& folder : quote::quote_docs({ quote::docs_dir() }))
                (void)quote::read_quote(folder);
        }));
        pass.push_back(seconds([&] { store.sync_sheet_info(sheet); }));
    }
    const double a = median(alone);
    const double b = median(imported);
    std::printf("medians of %d alternating runs:\n", RUNS);
    std::printf("  quote_docs + read_quote of %d documents:       %.1f ms\n", DOCS, median(reading) * 1e3);
    std::printf("  the same records through the store alone:      %.1f ms\n", a * 1e3);
    // Timed as a separate call on the ledger after its reset, not measured inside the store-alone
    // run.
    std::printf("    of which one snapshot pass over the sheet:   %.1f ms\n", median(pass) * 1e3);
    std::printf("  read and booked through the store:             %.1f ms\n", b * 1e3);
    const double c = median(dropped);
    std::printf("  dropped on the main window:                    %.1f ms\n", c * 1e3);
    // Both ratios divide medians by the store-alone median: 0.5 s alone and 0.9 s for the drop
    // would print 1.80x.
    std::printf("  ratio read and booked / store alone:  %.2fx\n", b / a);
    std::printf("  ratio window drop / store alone:      %.2fx (target <= 2x)\n", c / a);
    std::printf("load average: %s\n", qPrintable(bench::load_average()));
    return 0;
}
