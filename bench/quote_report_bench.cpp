// The report window over 1,000 documents of 20 offers each: from asking for
// it to its first paint, against reading and parsing every
// "table_records.json" once with nlohmann-json alone (alternating runs,
// medians). Reading the bytes alone is printed as well.

#include "quote/quote_store.h"
#include "quote/report_window.h"
#include "storage/paths.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace quote;

namespace {

constexpr int DOCS = 1000;
constexpr int ROWS = 20;
// An odd number, so the median is a run that was really measured.
constexpr int RUNS = 11;

double ms(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Takes a copy because sorting reorders it. Of 11 values it returns index 5, the true middle; an
// even count would give the upper of the two middle values. The list must not be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Saves the documents that both sides read. Days run from 10 to 27 and the number keeps the
// folders apart: d = 40 gives "2026-11-14-客户40". Every fifth document has an empty owner.
void make_docs()
{
    const char* owners[] = { "张伟", "李娜", "王强", "赵敏", "" };
    for (int d = 0; d < DOCS; ++d) {
        QuoteDocument doc = new_doc();
        const std::string folder = "2026-11-" + std::to_string(10 + d % 18) + "-客户" + std::to_string(d);
        doc["folder"] = folder;
        doc["date"] = "2026-11-" + std::to_string(10 + d % 18);
        doc["customer"] = "客户" + std::to_string(d);
        doc["owner"] = owners[d % 5];
        doc["car_model"] = "丰田凯美瑞 2.5L";
        doc["car_plate"] = "粤B" + std::to_string(10000 + d);
        doc["rows"] = ordered_json::array();
        for (int r = 0; r < ROWS; ++r) {
            QuoteRow row = new_line();
            row["channel"] = "渠道" + std::to_string(r % 7);
            row["company"] = "中国平安财产保险股份有限公司";
            row["quote"] = "4,860.00";
            row["company_discount"] = "972.00";
            row["discount"] = "680.00";
            row["net"] = "4,180.00";
            row["profit"] = "292.00";
            row["remark"] = "含车损、三者 100 万，第 " + std::to_string(r + 1) + " 家";
            // One offer in each document, the fourth, is marked done.
            row["done"] = r == 3;
            // Only the entries are made; no picture is written to disk, so the name, size and time
            // are plain data for the JSON.
            for (int i = 0; i < 2; ++i)
                row["quote_images"].push_back({ { "name", "报价.png" },
                                                { "file", row["id"].get<std::string>() + "/报价_" + std::to_string(i) + ".png" },
                                                { "size", 182311 },
                                                { "added", "2026-11-10 09:30" } });
            row["calc"] = ordered_json::parse(R"({"rows": {"qiang": {"amount": "950", "rate": "4", "commission": "38", "manual": false}},
                "red_packet": "", "note": "", "mode": "不扣税", "meta": {}})");
            doc["rows"].push_back(row);
        }
        save_doc(doc_dir_of_folder(QString::fromStdString(folder)), doc);
    }
}

// Shows a fresh report window and waits for its first paint. The previous
// window is closed by the caller, outside the timing.
void open_report()
{
    bool painted = false;
    // Filters the events of the whole application and notes the first paint of any object.
    // Returning false lets each event go on to its receiver, so the window paints as usual.
    struct Watch : QObject {
        bool* flag;
        explicit Watch(bool* f) : flag(f) { }
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                *flag = true;
            return false;
        }
    } watch(&painted);
    // Installed before the window is asked for, so a paint that happens inside show_report is seen
    // too.
    qApp->installEventFilter(&watch);
    ReportWindow* w = ReportWindow::show_report(nullptr);
    // The filter sees a paint before the widget handles it, but the flag is tested only after
    // processEvents returns, so the time includes that painting.
    while (!painted)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    // The filter and its flag live on this function's stack, so it is taken off before they go.
    qApp->removeEventFilter(&watch);
    if (w->docs().size() != size_t(DOCS))
        std::fprintf(stderr, "listed %zu documents\n", w->docs().size());
}

// The comparison side: reads every document's data file and, if asked, parses it. The total is the
// bytes read plus one for each file that parsed to an object.
qint64 read_all(bool parse)
{
    qint64 total = 0;
    const QDir docs(docs_dir());
    // Without NoDotAndDotDot the list would also hold the documents folder itself and its parent.
    for (const QString& name : docs.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(doc_data_file(docs.filePath(name)));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = f.readAll();
        total += bytes.size();
        if (parse) {
            // With exceptions turned off, broken JSON gives a discarded value instead of throwing;
            // it is not an object, so it adds nothing to the count.
            const auto value = ordered_json::parse(bytes.begin(), bytes.end(), nullptr, false);
            total += value.is_object() ? 1 : 0;
        }
    }
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir root;
    // Both roots are moved to the temporary folder before make_docs, which saves its documents
    // there.
    storage::override_app_dir(root.path());
    override_quote_root(root.path());
    make_docs();
    std::printf("%d documents of %d offers\n", DOCS, ROWS);

    open_report(); // warms the caches of both sides
    read_all(true);
    std::vector<double> ours;
    std::vector<double> raw;
    std::vector<double> bytes;
    for (int i = 0; i < RUNS; ++i) {
        // Deleted at once rather than with deleteLater, so the old window's teardown is over
        // before the timer starts.
        delete ReportWindow::instance();
        ours.push_back(ms(open_report));
        raw.push_back(ms([] { read_all(true); }));
        bytes.push_back(ms([] { read_all(false); }));
    }
    const double o = median(ours);
    const double r = median(raw);
    std::printf("report open to first paint: %.1f ms\n", o);
    std::printf("read and parse every table_records.json: %.1f ms (bytes alone %.1f ms)\n", r, median(bytes));
    std::printf("ratio: %.2fx (target <= 2x)\n", o / r);
    // The last window has to go before the QApplication, which is destroyed when main returns.
    delete ReportWindow::instance();
    return 0;
}
