// Quote document figures on a document of 500 rows with 3 row images each:
// load_doc and save_doc against reading and writing the same JSON bytes with
// nlohmann-json alone (alternating runs, medians), and the table's first paint
// with thumbnails of phone screenshots (PNG and JPEG), a repaint from the
// thumbnail cache and a scroll to rows not yet seen: how long the GUI thread
// is busy painting (target at most 50 ms), and how long until every
// thumbnail of the page has come in from the loader and is painted.

#include "bench_timing.h"
#include "quote/quote_model.h"
#include "quote/quote_store.h"
#include "quote/quote_view.h"
#include "storage/paths.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <functional>
#include <vector>

using namespace quote;

namespace {

using bench::median;
using bench::ms;

constexpr int ROWS = 500;
constexpr int IMAGES_PER_ROW = 3;
constexpr int RUNS = 31;

// Runs both sides alternately so that noise from other work hits both alike.
std::pair<double, double> alternate(const std::function<void()>& ours, const std::function<void()>& raw)
{
    std::vector<double> a;
    std::vector<double> b;
    for (int i = 0; i < RUNS; ++i) {
        a.push_back(ms(ours));
        b.push_back(ms(raw));
    }
    return { median(a), median(b) };
}

QuoteDocument build(const QString& dir, const QString& picture)
{
    QuoteDocument doc = new_doc();
    doc["folder"] = "2026-11-10-张三-沪A12345";
    doc["customer"] = "张三";
    doc["car_plate"] = "沪A12345";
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
        row["done"] = r % 5 == 0;
        add_row_images(dir, row, QStringList(IMAGES_PER_ROW, picture));
        row["calc"] = ordered_json::parse(R"({"rows": {"qiang": {"amount": "950", "rate": "4", "commission": "38", "manual": false},
            "shangye": {"amount": "3910", "rate": "12", "commission": "469.2", "manual": true}},
            "red_packet": "", "note": "", "mode": "不扣税", "meta": {"company": "平安"}})");
        doc["rows"].push_back(std::move(row));
    }
    return doc;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setStyle(QStringLiteral("Fusion"));
    QTemporaryDir tmp;
    storage::override_app_dir(tmp.path());
    override_quote_root(tmp.path());
    const QString dir = doc_dir_of_folder(QStringLiteral("2026-11-10-张三-沪A12345"));
    QDir().mkpath(dir);

    QImage image(1080, 1920, QImage::Format_RGB32); // a phone screenshot
    image.fill(QColor("#64b5f6"));
    const QString picture = tmp.filePath(QStringLiteral("报价.png"));
    image.save(picture);

    const QuoteDocument doc = build(dir, picture);
    QString dir_for_paint = dir;
    save_doc(dir, doc);
    const QString main = doc_data_file(dir);
    const QString raw_path = tmp.filePath(QStringLiteral("raw.json"));
    QFile::copy(main, raw_path);
    std::printf("document: %d rows, %d images, %lld bytes\n", ROWS, ROWS * IMAGES_PER_ROW,
                static_cast<long long>(QFileInfo(main).size()));

    size_t sink = 0;
    const auto [load_ours, load_raw] = alternate(
        [&] { sink += load_doc(dir)["rows"].size(); },
        [&] {
            QFile f(raw_path);
            f.open(QIODevice::ReadOnly);
            const QByteArray bytes = f.readAll();
            sink += ordered_json::parse(bytes.constBegin(), bytes.constEnd())["rows"].size();
        });
    std::printf("load_doc %.2f ms, read + parse %.2f ms: %.2fx\n", load_ours, load_raw, load_ours / load_raw);

    const auto [save_ours, save_raw] = alternate(
        [&] { save_doc(dir, doc); },
        [&] {
            const std::string text = doc.dump(2, ' ', false);
            QFile f(raw_path);
            f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            f.write(text.data(), qint64(text.size()));
        });
    std::printf("save_doc %.2f ms, dump + write %.2f ms: %.2fx\n", save_ours, save_raw, save_ours / save_raw);

    // Painting: one table over the PNG screenshots, one over JPEG copies, each
    // from a cold thumbnail cache.
    for (const char* format : { "PNG", "JPEG" }) {
        QuoteDocument shown = load_doc(dir);
        if (std::strcmp(format, "JPEG") == 0) {
            const QString jpeg = tmp.filePath(QStringLiteral("报价.jpg"));
            image.save(jpeg, "JPEG");
            const QString other = doc_dir_of_folder(QStringLiteral("jpeg"));
            shown = build(other, jpeg);
            save_doc(other, shown);
            shown = load_doc(other);
            dir_for_paint = other;
        }
        QuoteModel model(dir_for_paint, shown);
        QuoteView view;
        view.setModel(&model);
        view.setItemDelegate(new SheetDelegate(&model, &view, &view));
        view.resize(1180, 700);
        // The loader's thumbnails arrive through the event loop; the page is
        // complete when nothing is on its way any more.
        const auto page_complete = [&] {
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < 30000) {
                QApplication::processEvents(QEventLoop::AllEvents, 5);
                bool pending = false;
                for (int row = view.rowAt(0); row >= 0 && row <= view.rowAt(view.viewport()->height() - 1); ++row)
                    for (const QuoteAttachment* image : model.images(row))
                        pending = pending || sheet_thumb_now(dir_for_paint, *image).pending;
                if (!pending)
                    break;
            }
            view.viewport()->grab();
        };
        const double first = ms([&] {
            view.show();
            view.viewport()->grab();
        });
        const double first_complete = first + ms(page_complete);
        const double again = ms([&] { view.viewport()->grab(); });
        std::vector<double> pages;
        std::vector<double> completes;
        for (int step = 1; step <= 10; ++step) {
            pages.push_back(ms([&] {
                view.verticalScrollBar()->setValue(step * 700);
                view.viewport()->grab();
            }));
            completes.push_back(pages.back() + ms(page_complete));
        }
        std::printf("%s thumbnails: first paint %.1f ms (all in after %.1f ms), repaint from the cache %.1f ms,\n"
                    "  a page scrolled to new rows: painted in %.1f ms (target at most 50 ms), all in after %.1f ms (medians)\n",
                    format, first, first_complete, again, median(pages), median(completes));
    }
    std::printf("load average: %s\n", qPrintable(bench::load_average()));
    return sink == 0;
}
