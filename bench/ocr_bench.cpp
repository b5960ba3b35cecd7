// Recognition speed, printed for a person:
//   ocr_bench [rounds] [ocr_extract.so]
// extract_from_image per picture against the tesseract command on the same
// picture with the same language (chi_sim), both timed in one run, alternating,
// medians; and extract_from_text on a quote text of 5,000 characters. The
// module runs its engine on the calling thread alone, so the fair comparison
// is the command limited to one thread too; the command with its default
// thread team is printed beside it.

#include "../tests/calc/support_quote_images.h"
#include "calc/ocr_extract.h"
#include "storage/paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double time_ms(const std::function<void()>& body)
{
    QElapsedTimer clock;
    clock.start();
    body();
    return double(clock.nsecsElapsed()) / 1e6;
}

constexpr int COMMAND_LIMIT_MS = 60000;

// The command as a person runs it; `single` limits its thread team to one
// thread, as the module runs its engine. A run cut off at the limit counts
// as the limit.
double run_command(const QString& image, bool single)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (single)
        env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    return time_ms([&] {
        process.start(QStringLiteral("tesseract"), { image, QStringLiteral("stdout"), QStringLiteral("-l"), QStringLiteral("chi_sim") });
        if (!process.waitForFinished(COMMAND_LIMIT_MS)) {
            std::fprintf(stderr, "tesseract cut off after %d s\n", COMMAND_LIMIT_MS / 1000);
            process.kill();
            process.waitForFinished();
        }
    });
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
    QTemporaryDir program;
    storage::override_app_dir(program.path());
    QDir(program.path()).mkdir(QStringLiteral("_ocr_shared"));
    if (!QFile::copy(module, program.filePath(QStringLiteral("_ocr_shared/ocr_extract.so")))) {
        std::fprintf(stderr, "no module at %s\n", qPrintable(module));
        return 1;
    }
    calc::load_ocr_module();
    if (!calc::ocr_available()) {
        std::fprintf(stderr, "module not loaded: %s\n", qPrintable(calc::ocr_load_failure()));
        return 1;
    }
    // The command loads its language data on every run; the module once per process.
    const double start = time_ms([] { calc::ocr::warm_up(); });
    const storage::ordered_json rules = calc::ocr::load_rules();

    const QDir dir(program.path());
    const QStringList rows = test_support::quote_rows();
    const std::vector<std::pair<const char*, QString>> pictures = {
        { "plain", test_support::save_quote(dir, QStringLiteral("plain.png"), test_support::draw_quote(rows, 18)) },
        { "noisy", test_support::save_quote(dir, QStringLiteral("noisy.jpg"), test_support::draw_quote(rows, 18, true), true) },
    };

    std::printf("extract_from_image against `tesseract <picture> stdout -l chi_sim`, %d rounds, medians\n", rounds);
    std::printf("  engine start (warm_up, once per process) %.1f ms\n", start);
    for (const auto& [name, path] : pictures) {
        std::vector<double> ours, command, command_single;
        for (int i = 0; i < rounds; ++i) {
            ours.push_back(time_ms([&] { calc::ocr::extract_from_image(path, rules); }));
            command_single.push_back(run_command(path, true));
            // Its own thread team makes it slow and erratic on a busy machine
            // (minutes per picture beside a build): one round tells.
            if (i == 0)
                command.push_back(run_command(path, false));
        }
        const double m = median(ours);
        const double s = median(command_single);
        const double c = median(command);
        std::printf("  %-5s module %7.1f ms | command, one thread %7.1f ms: ratio %.2fx | command, default threads %7.1f ms: ratio %.2fx\n",
                    name, m, s, m / s, c, m / c);
    }

    const QString text = quote_text(5000);
    std::vector<double> parse;
    for (int i = 0; i < 50; ++i)
        parse.push_back(time_ms([&] { calc::ocr::extract_from_text(text); }));
    std::vector<double> judge;
    for (int i = 0; i < 50; ++i)
        judge.push_back(time_ms([&] { calc::ocr::looks_like_quote_text(text); }));
    std::printf("extract_from_text, %lld characters: median %.2f ms (max %.2f ms)\n", qlonglong(text.size()),
                median(parse), *std::max_element(parse.begin(), parse.end()));
    std::printf("looks_like_quote_text, same text: median %.2f ms\n", median(judge));
    return 0;
}
