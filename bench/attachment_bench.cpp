// Figures of the attachment window over a record with 200 photos of
// 4000 × 3000 in a heavy user's ledger (100,000 records in 20 sheets,
// calculator states, order lines, a photo in every fourth folder): the time from the double-click's call until the icon list is
// first painted and until every thumbnail is shown, cold (no thumbnail decoded
// yet: every file's time was moved, so no cached thumbnail applies) and warm
// (opened again, thumbnails cached).
// Cold and warm runs alternate; medians are printed, with the load average. The files themselves sit
// in the system's file cache after the first run, so "cold" is the decoding.

#include "bench_ledger.h"
#include "bench_paint.h"
#include "bench_timing.h"
#include "mainwin/attachments.h"
#include "mainwin/records_model.h"
#include "mainwin/settings.h"
#include "storage/attach.h"
#include "storage/files.h"
#include "storage/ledger_file.h"
#include "storage/sheets.h"
#include "storage/store.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <utility>
#include <vector>

using namespace mainwin;

namespace {

constexpr int PICTURES = 200;
constexpr int ROUNDS = 7;

// A photo-like picture: a gradient under fine noise, so the JPEG is as large
// and as slow to decode as a camera's.
QByteArray photo_jpeg()
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator noise(7);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(noise.bounded(24));
            line[x] = qRgb((x / 16 + n) & 0xff, (y / 12 + n) & 0xff, ((x + y) / 28 + n) & 0xff);
        }
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return out;
}

// Every file's modification time moved, so no cached thumbnail matches.
void touch_all(const QStringList& paths, int round)
{
    const QDateTime when = QDateTime::currentDateTime().addSecs(-3600 + round);
    for (const QString& path : paths) {
        QFile file(path);
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(when, QFileDevice::FileModificationTime);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setStyle(QStringLiteral("Fusion"));
    QTemporaryDir dir;
    QTemporaryDir sources;
    bench::open_ledger(dir.path());
    reset_settings();
    get_settings();

    std::printf("generating a heavy ledger of %d records ...\n", bench::HEAVY_RECORDS);
    std::fflush(stdout);
    bench::generate_heavy_ledger();
    std::printf("writing %d photos of 4000 x 3000 ...\n", PICTURES);
    std::fflush(stdout);
    const QByteArray jpeg = photo_jpeg();
    const QString original = sources.filePath(QStringLiteral("photo.jpg"));
    {
        QFile file(original);
        file.open(QIODevice::WriteOnly);
        file.write(jpeg);
    }
    QStringList drops;
    for (int i = 0; i < PICTURES; ++i) {
        const QString link = sources.filePath(QStringLiteral("照片%1.jpg").arg(i + 1, 3, 10, QLatin1Char('0')));
        QFile::link(original, link);
        drops << link;
    }

    // The photos go to the first record of the first sheet, among its own files.
    const qint64 sheet = storage::fetch_sheets().front().id;

    const StoreCalls calls(std::make_shared<storage::LocalStore>(), [](const storage::StoreError& e) {
        std::fprintf(stderr, "store error: %s\n", qPrintable(e.text()));
    });
    QWidget host;
    host.resize(1000, 700);
    RecordModel model(sheet, calls);
    WindowContext context { calls, storage::Session(QStringLiteral("测速")), &model, nullptr, &host, {}, {} };
    AttachmentWindows windows(model);
    context.attachments = &windows;
    if (add_files(model, 0, drops) != PICTURES) {
        std::fprintf(stderr, "the photos did not all land\n");
        return 1;
    }
    QStringList stored;
    for (const storage::AttachmentEntry& e : model.entries_at(0))
        stored << storage::locate(e.value);
    host.show();
    QApplication::processEvents();

    const qint64 rid = model.record_id(0);
    // (to first paint, to every thumbnail shown) of one opening.
    auto open_ms = [&] {
        AttachmentDialog* dialog = nullptr;
        double painted = 0;
        const double filled = bench::ms([&] {
            QElapsedTimer timer;
            timer.start();
            open_attachment_dialog(context, 0);
            dialog = dynamic_cast<AttachmentDialog*>(windows.view_of(rid));
            bench::PaintWatch watch(dialog->list()->viewport());
            if (!watch.wait())
                std::fprintf(stderr, "the list was never painted\n");
            painted = double(timer.nsecsElapsed()) / 1e6;
            while (dialog->previews_pending())
                QApplication::processEvents(QEventLoop::AllEvents, 5);
        });
        bench::close_now(dialog);
        return std::pair(painted, filled);
    };

    std::printf("photo: %.1f MB as JPEG; %d of them in the record, %lld files in all; load average %s\n",
                double(jpeg.size()) / 1e6, PICTURES, static_cast<long long>(stored.size()), qPrintable(bench::load_average()));
    std::vector<double> cold, cold_filled, warm, warm_filled;
    for (int round = 0; round < ROUNDS; ++round) {
        touch_all(stored, round);
        const auto [c, cf] = open_ms();
        const auto [w, wf] = open_ms();
        cold.push_back(c);
        cold_filled.push_back(cf);
        warm.push_back(w);
        warm_filled.push_back(wf);
        std::printf("  round %d: cold %.0f ms (thumbnails %.0f ms), warm %.0f ms (thumbnails %.0f ms)\n", round + 1, c, cf,
                    w, wf);
        std::fflush(stdout);
    }
    std::printf("attachment window, %d photos (median of %d):\n", PICTURES, ROUNDS);
    std::printf("  cold, open to first paint:        %8.0f ms\n", bench::median(cold));
    std::printf("  cold, open to every thumbnail:    %8.0f ms  (%.1f ms a photo)\n", bench::median(cold_filled),
                bench::median(cold_filled) / PICTURES);
    std::printf("  warm, open to first paint:        %8.0f ms\n", bench::median(warm));
    std::printf("  warm, open to every thumbnail:    %8.0f ms\n", bench::median(warm_filled));
    std::printf("load average: %s\n", qPrintable(bench::load_average()));
    return 0;
}
