// Recognition accuracy, speed and memory, printed for a person:
//   ocr_bench [rounds] [ocr_extract.so]
// Quote pictures drawn here in many layouts and states (columns of rates and
// rebates, ruled tables, sections with 小计, last year's premium, a phone
// card, a 12-px screenshot, a photo-like sheet, shadow and JPEG, zebra rows,
// a tilt, half size, grain), each with known amounts, owner and plate. Per
// picture: the amounts read right, left empty and read wrong (an amount
// filled as if read), the amounts the tesseract command's own text holds,
// and extract_from_image against `tesseract <picture> - -l chi_sim` on the
// same picture, both timed in one run, alternating, medians. The module runs
// its engine on the calling thread alone, so the command runs on one thread
// too. Then extract_from_text on a quote text of 5,000 characters.
// OCR_BENCH_ONLY=<part of a name> runs only those pictures, OCR_BENCH_LINES
// prints the lines read, OCR_BENCH_KEEP keeps the pictures.

#include "bench_quote_pictures.h"
#include "bench_timing.h"
#include "../tests/calc/support_quote_images.h"
#include "calc/ocr_extract.h"
#include "storage/paths.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using bench::median;
using storage::ordered_json;
using test_support::QuoteLayout;

constexpr int COMMAND_LIMIT_MS = 60000;

// The command as a person runs it, its thread team limited to one thread as
// the module runs its engine: on a shared machine a team of four waits for
// each other and the command takes many times its own work. A run cut off at
// the limit counts as the limit.
double run_command(const QString& image, QByteArray* text = nullptr)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    return bench::ms([&] {
        process.start(QStringLiteral("tesseract"), { image, QStringLiteral("-"), QStringLiteral("-l"), QStringLiteral("chi_sim") });
        if (!process.waitForFinished(COMMAND_LIMIT_MS)) {
            std::fprintf(stderr, "tesseract cut off after %d s\n", COMMAND_LIMIT_MS / 1000);
            process.kill();
            process.waitForFinished();
        }
        if (text)
            *text = process.readAllStandardOutput();
    });
}

// How many of the true amounts the command's text holds, its blanks and
// thousands commas aside.
int amounts_in_text(const QString& text, const std::vector<QString>& amounts)
{
    QString plain = text;
    plain.remove(QLatin1Char(' ')).remove(QLatin1Char(','));
    int found = 0;
    for (const QString& amount : amounts)
        found += plain.contains(amount) ? 1 : 0;
    return found;
}

QString quote_text(int length)
{
    const QStringList lines = {
        QStringLiteral("人保财险 车险报价（仅供参考）"),
        QStringLiteral("被保险人：张三  车牌号：沪A12345  车型：大众朗逸 1.5L"),
        QStringLiteral("交强险：950.00 元，车船税：300.00 元"),
        QStringLiteral("车辆损失险 保额 150,000.00 保费 1,200.00"),
        QStringLiteral("第三者责任险 200万 800.00，车上人员责任险（司机）1万 30.00"),
        QStringLiteral("商业险合计 2,000.00 折扣 0.85 费率 30% 返佣 600"),
        QStringLiteral("驾乘意外险 10万 100.00；非车险 驾意险 60.00"),
        QStringLiteral("起保日期 2026-05-01 00:00，终保日期 2027-04-30 24:00"),
    };
    QString text;
    for (int i = 0; text.size() < length; ++i)
        text += lines[i % lines.size()] + QLatin1Char('\n');
    return text.left(length);
}

QString text_member(const ordered_json& result, const char* key)
{
    return result.contains(key) ? storage::from_json_string(result[key]) : QString();
}

QString amount_of(const ordered_json& result, const QString& key)
{
    const QByteArray k = key.toLatin1();
    if (!result.contains("fields") || !result["fields"].contains(k.constData()))
        return {};
    return storage::from_json_string(result["fields"][k.constData()]["value"]);
}

struct Picture {
    QString name;
    QuoteLayout layout; // owner and plate empty: not judged
    QString path;
    bool unseen = false; // drawn apart from the test pictures
};

// CPU time of this process (all its threads) and of its waited-for children, ms.
double cpu_ms(int who)
{
    rusage use {};
    getrusage(who, &use);
    return (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3 + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
}

// The largest resident size so far, MB.
double peak_mb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The pictures are drawn in memory; no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const QString module = argc > 2 ? QString::fromLocal8Bit(argv[2])
                                    : QDir(storage::APP_DIR()).filePath(QStringLiteral("../_ocr_shared/ocr_extract.so"));
    const QString command = QStandardPaths::findExecutable(QStringLiteral("tesseract"));
    if (command.isEmpty()) {
        std::fprintf(stderr, "the comparison needs the tesseract command: apt-get install tesseract-ocr tesseract-ocr-chi-sim\n");
        return 1;
    }
    QTemporaryDir program;
    // To look at the pictures afterwards.
    if (qEnvironmentVariableIsSet("OCR_BENCH_KEEP")) {
        program.setAutoRemove(false);
        std::printf("pictures in %s\n", qPrintable(program.path()));
    }
    storage::override_app_dir(program.path());
    if (!test_support::install_module(program.path(), module)) {
        std::fprintf(stderr, "no module at %s\n", qPrintable(module));
        return 1;
    }
    const QDir dir(program.path());
    const QuoteLayout rates = test_support::rate_and_rebate_layout();
    const QuoteLayout coverage = test_support::coverage_layout();
    const QuoteLayout classic = test_support::classic_layout();
    const QImage sheet = test_support::draw_quote(rates.rows, 18);
    using test_support::save_quote;
    std::vector<Picture> pictures = {
        { QStringLiteral("classic"), classic, save_quote(dir, QStringLiteral("classic.png"), test_support::draw_quote(classic.rows, 18)) },
        { QStringLiteral("classic noisy"), classic,
          save_quote(dir, QStringLiteral("classic-noisy.jpg"), test_support::draw_quote(classic.rows, 18, true), true) },
        { QStringLiteral("rates"), rates, save_quote(dir, QStringLiteral("rates.png"), sheet) },
        { QStringLiteral("coverage"), coverage, save_quote(dir, QStringLiteral("coverage.png"), test_support::draw_quote(coverage.rows, 18)) },
        { QStringLiteral("rates 2° tilt"), rates, save_quote(dir, QStringLiteral("tilt.png"), test_support::tilted(sheet, 2)) },
        { QStringLiteral("rates half size"), rates, save_quote(dir, QStringLiteral("half.png"), test_support::scaled(sheet, 0.5)) },
        { QStringLiteral("rates JPEG q15"), rates, save_quote(dir, QStringLiteral("jpeg.jpg"), sheet, true, 15) },
        { QStringLiteral("rates grey grain"), rates, save_quote(dir, QStringLiteral("grain.png"), test_support::grey_noise(sheet, 40)) },
    };
    int n = 0;
    for (const QuoteLayout& layout : test_support::more_layouts()) {
        const bool jpeg = layout.name.contains(QStringLiteral("JPEG"));
        pictures.push_back({ layout.name, layout,
                             save_quote(dir, QStringLiteral("layout-%1.%2").arg(++n).arg(jpeg ? "jpg" : "png"),
                                        test_support::picture_of(layout), jpeg, 30) });
    }

    for (const bench::Case& c : bench::unseen_cases())
        pictures.push_back({ c.truth.name, c.truth, save_quote(dir, QStringLiteral("unseen-%1.png").arg(++n), c.picture), true });

    // What the pictures took is the benchmark's own; the rest is recognition.
    const double peak_before = peak_mb();
    calc::load_ocr_module();
    if (!calc::ocr_available()) {
        std::fprintf(stderr, "module not loaded: %s\n", qPrintable(calc::ocr_load_failure()));
        return 1;
    }
    // The command loads its language data on every run; the module once per process.
    const double start = bench::ms([] { calc::ocr::warm_up(); });
    const double peak_warm = peak_mb();
    const ordered_json rules = calc::ocr::load_rules();


    std::printf("load average before: %s\n", qPrintable(bench::load_average()));
    std::printf("extract_from_image against `tesseract <picture> - -l chi_sim` (one thread), %d rounds each, alternating, "
                "medians\n",
                rounds);
    std::printf("  engine start (warm_up, once per process) %.1f ms\n", start);
    std::printf("  %-32s %5s %5s %5s %4s %-5s %-5s %-5s %9s %9s %6s %7s %7s %6s\n", "picture", "right", "empty", "wrong", "cmd",
                "total", "owner", "plate", "module ms", "cmd ms", "ratio", "mod cpu", "cmd cpu", "cpu x");
    struct Tally {
        int pictures = 0, right = 0, empty = 0, wrong = 0, in_command = 0, amounts = 0, owners = 0, plates = 0, totals = 0, judged = 0;
        std::vector<double> ratios, cpu_ratios;
    };
    Tally seen_tally, unseen_tally;
    const QString only = qEnvironmentVariable("OCR_BENCH_ONLY");
    for (const Picture& picture : pictures) {
        if (!only.isEmpty() && !picture.name.contains(only))
            continue;
        const ordered_json result = calc::ocr::extract_from_image(picture.path, rules);
        int r = 0, e = 0, w = 0;
        QStringList misses;
        std::vector<QString> truth;
        const auto judge = [&](const QString& name, const QString& got, const QString& value) {
            truth.push_back(value);
            if (got == value)
                ++r;
            else if (got.isEmpty())
                ++e, misses << name + QStringLiteral("=-");
            else
                ++w, misses << name + QLatin1Char('=') + got;
        };
        for (const auto& [key, value] : picture.layout.amounts)
            judge(key, amount_of(result, key), value);
        const ordered_json extras = result.contains("extras") && result["extras"].contains("feiche")
            ? result["extras"]["feiche"] : ordered_json::array();
        for (qsizetype i = 0; i < picture.layout.extras.size(); ++i)
            judge(QStringLiteral("extra%1").arg(i + 1),
                  size_t(i) < extras.size() ? storage::from_json_string(extras[size_t(i)]) : QString(),
                  picture.layout.extras[i]);
        const bool total = text_member(result, "total") == picture.layout.total;
        const bool judged = !picture.layout.owner.isEmpty();
        const bool owner = judged && text_member(result, "owner") == picture.layout.owner;
        const bool plate = judged && text_member(result, "plate") == picture.layout.plate;

        QByteArray command_text;
        run_command(picture.path, &command_text);
        const int by_command = amounts_in_text(QString::fromUtf8(command_text), truth);

        std::vector<double> ours, command, ours_cpu, command_cpu;
        for (int i = 0; i < rounds; ++i) {
            const double self = cpu_ms(RUSAGE_SELF);
            ours.push_back(bench::ms([&] { calc::ocr::extract_from_image(picture.path, rules); }));
            ours_cpu.push_back(cpu_ms(RUSAGE_SELF) - self);
            const double children = cpu_ms(RUSAGE_CHILDREN);
            command.push_back(run_command(picture.path));
            command_cpu.push_back(cpu_ms(RUSAGE_CHILDREN) - children);
        }
        const double m = median(ours);
        const double c = median(command);
        const double mc = median(ours_cpu);
        const double cc = median(command_cpu);
        Tally& t = picture.unseen ? unseen_tally : seen_tally;
        t.ratios.push_back(m / c);
        t.cpu_ratios.push_back(mc / cc);
        t.pictures += 1, t.right += r, t.empty += e, t.wrong += w, t.in_command += by_command, t.amounts += int(truth.size());
        t.owners += owner, t.plates += plate, t.totals += total, t.judged += judged;
        std::printf("  %-32s %5d %5d %5d %4d %-5s %-5s %-5s %9.1f %9.1f %5.2fx %7.0f %7.0f %5.2fx %s\n",
                    qPrintable(picture.name.leftJustified(32 - (picture.name.toUtf8().size() - picture.name.size()) / 2)),
                    r, e, w, by_command, total ? "yes" : "no", judged ? (owner ? "yes" : "no") : "-",
                    judged ? (plate ? "yes" : "no") : "-", m, c, m / c, mc, cc, mc / cc, qPrintable(misses.join(QLatin1Char(' '))));
        if (qEnvironmentVariableIsSet("OCR_BENCH_LINES"))
            std::printf("%s\n", result["lines"].dump().c_str());
        std::fflush(stdout);
    }
    for (const auto& [label, t] : { std::pair<const char*, const Tally&> { "test-like pictures", seen_tally },
                                    std::pair<const char*, const Tally&> { "unseen pictures", unseen_tally } }) {
        if (t.pictures == 0)
            continue;
        std::printf("  %s: %d pictures, %d amounts: %d right, %d empty, %d wrong; the command's text holds %d\n", label,
                    t.pictures, t.amounts, t.right, t.empty, t.wrong, t.in_command);
        std::printf("    owner %d/%d, plate %d/%d, total %d/%d\n", t.owners, t.judged, t.plates, t.judged, t.totals, t.pictures);
        std::printf("    time ratio median %.2fx, worst %.2fx; CPU time ratio median %.2fx, worst %.2fx\n", median(t.ratios),
                    *std::max_element(t.ratios.begin(), t.ratios.end()), median(t.cpu_ratios),
                    *std::max_element(t.cpu_ratios.begin(), t.cpu_ratios.end()));
    }
    std::vector<double> all = seen_tally.ratios;
    all.insert(all.end(), unseen_tally.ratios.begin(), unseen_tally.ratios.end());
    if (!all.empty())
        std::printf("  all pictures: time ratio median %.2fx, worst %.2fx\n", median(all), *std::max_element(all.begin(), all.end()));
    std::printf("  peak memory: %.0f MB before the module was loaded, %.0f MB after its warm-up, %.0f MB after reading every "
                "picture (+%.0f MB)\n",
                peak_before, peak_warm, peak_mb(), peak_mb() - peak_before);
    std::printf("load average after: %s\n", qPrintable(bench::load_average()));

    const QString text = quote_text(5000);
    std::vector<double> parse;
    for (int i = 0; i < 50; ++i)
        parse.push_back(bench::ms([&] { calc::ocr::extract_from_text(text); }));
    std::vector<double> judge;
    for (int i = 0; i < 50; ++i)
        judge.push_back(bench::ms([&] { calc::ocr::looks_like_quote_text(text); }));
    std::printf("extract_from_text, %lld characters: median %.2f ms (max %.2f ms)\n", qlonglong(text.size()),
                median(parse), *std::max_element(parse.begin(), parse.end()));
    std::printf("looks_like_quote_text, same text: median %.2f ms\n", median(judge));
    return 0;
}
