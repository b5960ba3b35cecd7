#include "engine.h"
#include "rules.h"

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/core/utils/logger.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace ocrx {

namespace {

// ---- the models ----

bool is_file(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string model_path(const std::string& name)
{
    const std::string path = models_folder() + "/" + name;
    if (!is_file(path))
        throw Failure("识别模型没装好：缺少 " + path + "（用 tools/tovalen.sh build 重新准备）");
    return path;
}

// The characters the recognition net's classes stand for: class 0 is the
// CTC blank, 1… the lines of keys.txt, and the last one a blank space.
const std::vector<text32>& keys()
{
    static std::once_flag once;
    static std::vector<text32> list;
    static std::string failure;
    std::call_once(once, [] {
        std::ifstream in(model_path("keys.txt"), std::ios::binary);
        std::string line;
        list.emplace_back();
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            list.push_back(from_utf8(line));
        }
        list.push_back(U" ");
        if (list.size() < 3)
            failure = "识别模型没装好：字符表是空的";
    });
    if (!failure.empty())
        throw Failure(failure);
    return list;
}

cv::dnn::Net load_net(const std::string& name)
{
    // OpenCV's own threads serve one layer of a net at a time; the module's
    // threads run several nets at once. Its messages would go to stderr.
    static const bool once = (cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT),
                              cv::setNumThreads(MAX_THREADS), true);
    (void)once;
    const std::string path = model_path(name);
    try {
        cv::dnn::Net net = cv::dnn::readNetFromONNX(path);
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        return net;
    } catch (const cv::Exception& e) {
        throw Failure("识别模型读不了（" + path + "）：" + e.what());
    }
}

// A net serves one thread at a time; a call borrows one, and idle ones are
// kept for the next call (loading one takes a few hundred milliseconds).
class NetPool {
public:
    NetPool(std::string name, size_t keep)
        : m_name(std::move(name))
        , m_keep(keep)
    {
    }

    cv::dnn::Net take()
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_idle.empty()) {
                cv::dnn::Net net = std::move(m_idle.back());
                m_idle.pop_back();
                return net;
            }
        }
        return load_net(m_name);
    }

    void give_back(cv::dnn::Net net)
    {
        std::lock_guard lock(m_mutex);
        if (m_idle.size() < m_keep)
            m_idle.push_back(std::move(net));
    }

private:
    std::string m_name;
    size_t m_keep;
    std::mutex m_mutex;
    std::vector<cv::dnn::Net> m_idle;
};

// Never destroyed: a recognition thread may still run while the process exits.
NetPool& det_pool()
{
    static auto* pool = new NetPool("det.onnx", 1);
    return *pool;
}

NetPool& rec_pool()
{
    static auto* pool = new NetPool("rec-" + std::to_string(REC_WIDTH) + ".onnx", REC_THREADS);
    return *pool;
}

class Borrowed {
public:
    explicit Borrowed(NetPool& pool)
        : m_pool(pool)
        , m_net(pool.take())
    {
    }
    ~Borrowed() { m_pool.give_back(std::move(m_net)); }
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;

    void no_fusion() { m_net.enableFusion(false); }

    cv::Mat run(const cv::Mat& blob)
    {
        m_net.setInput(blob);
        return m_net.forward();
    }

private:
    NetPool& m_pool;
    cv::dnn::Net m_net;
};

// Runs work(i) for every i < count on up to REC_THREADS threads, the calling
// one among them. A thread that cannot be started leaves its share to the
// others. The first failure is thrown once all have stopped.
template<typename Work>
void run_parallel(size_t count, Work&& work)
{
    std::atomic<size_t> next {0};
    std::mutex failed_mutex;
    std::exception_ptr failed;
    const auto loop = [&] {
        try {
            for (size_t i = next++; i < count; i = next++)
                work(i);
        } catch (...) {
            std::lock_guard lock(failed_mutex);
            if (!failed)
                failed = std::current_exception();
            next = count;
        }
    };
    std::vector<std::thread> helpers;
    const size_t wanted = std::min<size_t>(count, REC_THREADS) - (count > 0 ? 1 : 0);
    for (size_t i = 0; i < wanted; ++i) {
        try {
            helpers.emplace_back(loop);
        } catch (const std::system_error&) {
            break;
        }
    }
    loop();
    for (auto& t : helpers)
        t.join();
    if (failed)
        std::rethrow_exception(failed);
}

// ---- detection ----

// A page whose scaled area is at most this is read in one run; a larger one
// in tiles of DET_TILE, each overlapping its neighbours by a margin whose map
// is thrown away. The net's memory grows with its input's area.
constexpr int DET_MAX_AREA = 512 * 512;
constexpr int DET_TILE = 512;
constexpr int DET_MARGIN = 32;
// The net takes sides in multiples of this.
constexpr int DET_STEP = 32;
// Text is found well from about this height; much larger text is shrunk
// first (the work grows with the square of the scale), small text enlarged.
constexpr double DET_TEXT_HEIGHT = 14;
constexpr double DET_SMALL_TEXT = 8;
constexpr double DET_MIN_SCALE = 0.2;
constexpr double DET_MAX_SCALE = 1.5;
// Shrinking the picture this much more is worth reading it in one run.
constexpr double DET_FIT_SHRINK = 0.8;
// The published post-processing of the DB detector: a pixel is text above
// 0.3, a region counts when its mean is 0.6 or more, and a region grows by
// its area × 1.5 / its perimeter on every side.
constexpr float DET_PIXEL = 0.3f;
constexpr float DET_BOX = 0.6f;
constexpr double DET_UNCLIP = 1.5;
constexpr float DET_MIN_SIDE = 3;
constexpr float SQUARE = 1.5f;

// The usual height of the dark marks of a page: most of them are characters.
double text_height(const cv::Mat& gray)
{
    cv::Mat small;
    double factor = 1;
    const int side = std::max(gray.cols, gray.rows);
    if (side > 1600) {
        factor = 1600.0 / side;
        cv::resize(gray, small, cv::Size(), factor, factor, cv::INTER_AREA);
    } else {
        small = gray;
    }
    cv::Mat ink;
    cv::threshold(small, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
    std::vector<int> heights;
    for (int i = 1; i < n; ++i) {
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH);
        const int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        if (h >= 4 && w < 4 * h && h < small.rows / 4)
            heights.push_back(h);
    }
    if (heights.size() < 5)
        return 0;
    std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
    return heights[heights.size() / 2] / factor;
}

double detection_scale(const cv::Mat& bgr)
{
    cv::Mat gray;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    const double text = text_height(gray);
    double scale = 1;
    if (text > DET_TEXT_HEIGHT)
        scale = DET_TEXT_HEIGHT / text;
    else if (text > 0 && text < DET_SMALL_TEXT)
        scale = DET_SMALL_TEXT / text;
    scale = std::clamp(scale, DET_MIN_SCALE, DET_MAX_SCALE);
    const double area = double(bgr.cols) * bgr.rows;
    const double fit = std::sqrt(DET_MAX_AREA / area);
    if (fit < scale && fit >= scale * DET_FIT_SHRINK)
        scale = fit;
    return scale;
}

// The net's input: BGR scaled to 0…1, less the mean, over the spread, per channel.
cv::Mat det_blob(const cv::Mat& tile)
{
    static const cv::Scalar mean(0.485 * 255, 0.456 * 255, 0.406 * 255);
    static const cv::Scalar spread(0.229, 0.224, 0.225);
    cv::Mat blob = cv::dnn::blobFromImage(tile, 1.0, cv::Size(), mean, false, false, CV_32F);
    const int area = tile.rows * tile.cols;
    auto* data = blob.ptr<float>();
    for (int c = 0; c < 3; ++c) {
        const float k = float(1.0 / (255.0 * spread[c]));
        for (int i = 0; i < area; ++i)
            data[c * area + i] *= k;
    }
    return blob;
}

// Where tiles start along a side of `length`: each covers DET_TILE, and
// together their cores (without the margins) cover the whole side.
std::vector<int> tile_starts(int length)
{
    std::vector<int> starts {0};
    const int core = DET_TILE - 2 * DET_MARGIN;
    while (starts.back() + DET_TILE < length)
        starts.push_back(std::min(starts.back() + core, length - DET_TILE));
    return starts;
}

int step_up(int n)
{
    return (n + DET_STEP - 1) / DET_STEP * DET_STEP;
}

// The probability map of the whole (scaled) page.
cv::Mat text_map(const cv::Mat& page)
{
    const bool whole = page.cols * page.rows <= DET_MAX_AREA;
    // The page padded with white to the sides the net takes.
    const int width = whole ? step_up(page.cols) : std::max(DET_TILE, page.cols);
    const int height = whole ? step_up(page.rows) : std::max(DET_TILE, page.rows);
    cv::Mat padded = page;
    if (width != page.cols || height != page.rows)
        cv::copyMakeBorder(page, padded, 0, height - page.rows, 0, width - page.cols, cv::BORDER_CONSTANT,
                           cv::Scalar(255, 255, 255));
    Borrowed net(det_pool());
    // Its layers fused, the net gives wrong (empty) maps once its input size
    // changes from one run to the next; unfused it costs a third more.
    net.no_fusion();
    const auto run = [&](const cv::Rect& area) {
        const cv::Mat out = net.run(det_blob(padded(area)));
        return cv::Mat(area.height, area.width, CV_32F, const_cast<float*>(out.ptr<float>())).clone();
    };
    // Run once on a tiny input, the net gives back the memory of its layers
    // (a hundred megabytes at the largest input) until the next page.
    struct Shrink {
        Borrowed& net;
        ~Shrink()
        {
            try {
                net.run(det_blob(cv::Mat(DET_STEP, DET_STEP, CV_8UC3, cv::Scalar(255, 255, 255))));
            } catch (const cv::Exception&) {
            }
        }
    } shrink {net};
    if (whole)
        return run(cv::Rect(0, 0, width, height))(cv::Rect(0, 0, page.cols, page.rows)).clone();
    cv::Mat map(padded.size(), CV_32F, cv::Scalar(0));
    const std::vector<int> xs = tile_starts(padded.cols);
    const std::vector<int> ys = tile_starts(padded.rows);
    for (size_t yi = 0; yi < ys.size(); ++yi) {
        for (size_t xi = 0; xi < xs.size(); ++xi) {
            const cv::Rect tile(xs[xi], ys[yi], DET_TILE, DET_TILE);
            const cv::Mat prob = run(tile);
            // The core of this tile: its margins where a neighbour covers them.
            const int left = xi == 0 ? 0 : DET_MARGIN;
            const int top = yi == 0 ? 0 : DET_MARGIN;
            const int right = xi + 1 == xs.size() ? DET_TILE : DET_TILE - DET_MARGIN;
            const int bottom = yi + 1 == ys.size() ? DET_TILE : DET_TILE - DET_MARGIN;
            const cv::Rect core(left, top, right - left, bottom - top);
            cv::Mat target = map(cv::Rect(tile.x + left, tile.y + top, core.width, core.height));
            cv::max(target, prob(core), target);
        }
    }
    return map(cv::Rect(0, 0, page.cols, page.rows)).clone();
}

std::vector<TextBox> boxes_of(const cv::Mat& map, double scale)
{
    cv::Mat binary = map > DET_PIXEL;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(binary, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    std::vector<TextBox> boxes;
    for (const auto& contour : contours) {
        const cv::Rect bounds = cv::boundingRect(contour) & cv::Rect(0, 0, map.cols, map.rows);
        if (bounds.width < DET_MIN_SIDE || bounds.height < DET_MIN_SIDE)
            continue;
        cv::Mat mask(bounds.size(), CV_8U, cv::Scalar(0));
        std::vector<std::vector<cv::Point>> shifted {contour};
        for (auto& p : shifted[0])
            p -= bounds.tl();
        cv::fillPoly(mask, shifted, cv::Scalar(1));
        const float score = float(cv::mean(map(bounds), mask)[0]);
        if (score < DET_BOX)
            continue;
        const double area = cv::contourArea(contour);
        const double perimeter = cv::arcLength(contour, true);
        if (perimeter <= 0)
            continue;
        const double grow = area * DET_UNCLIP / perimeter;
        cv::RotatedRect rect = cv::minAreaRect(contour);
        if (rect.size.width < rect.size.height) {
            std::swap(rect.size.width, rect.size.height);
            rect.angle -= 90;
        }
        // A short region (a character or two) gives no direction: read it upright.
        if (rect.size.width < SQUARE * rect.size.height)
            rect = cv::RotatedRect(cv::Point2f(float(bounds.x + bounds.width / 2.0), float(bounds.y + bounds.height / 2.0)),
                                   cv::Size2f(float(bounds.width), float(bounds.height)), 0);
        rect.size.width += float(2 * grow);
        rect.size.height += float(2 * grow);
        if (std::min(rect.size.width, rect.size.height) < DET_MIN_SIDE + 2)
            continue;
        rect.center.x = float(rect.center.x / scale);
        rect.center.y = float(rect.center.y / scale);
        rect.size.width = float(rect.size.width / scale);
        rect.size.height = float(rect.size.height / scale);
        boxes.push_back({rect, score});
    }
    return boxes;
}

// ---- recognition ----

// Lines are narrowed by this much as they are scaled to REC_HEIGHT: the net
// still gives each character steps enough, and its work grows with the width.
constexpr double REC_SQUASH = 0.8;

// A line scaled to REC_HEIGHT, or a piece of a longer one.
struct Piece {
    cv::Mat image; // 8-bit BGR, REC_HEIGHT high, at most REC_WIDTH wide
    size_t line = 0;
    float from = 0, to = 1; // which part of the line, 0…1
};

// Where a line too long for one strip is cut: the column with the least
// ink in the last two fifths before the limit, so that no character is cut.
int cut_at(const cv::Mat& gray, int limit)
{
    int best = limit;
    double least = 1e18;
    for (int x = limit * 3 / 5; x < limit; ++x) {
        const double ink = double(gray.rows) * 255 - cv::sum(gray.col(x))[0];
        if (ink < least) {
            least = ink;
            best = x;
        }
    }
    return std::max(1, best);
}

std::vector<Piece> pieces_of(const std::vector<cv::Mat>& lines)
{
    std::vector<Piece> pieces;
    for (size_t i = 0; i < lines.size(); ++i) {
        const cv::Mat& line = lines[i];
        if (line.empty())
            continue;
        const int width = std::max(8, int(std::lround(REC_SQUASH * double(line.cols) * REC_HEIGHT / line.rows)));
        cv::Mat scaled;
        cv::resize(line, scaled, cv::Size(width, REC_HEIGHT), 0, 0,
                   line.rows > 2 * REC_HEIGHT ? cv::INTER_AREA : cv::INTER_LINEAR);
        cv::Mat gray;
        cv::cvtColor(scaled, gray, cv::COLOR_BGR2GRAY);
        int x = 0;
        while (x < width) {
            const int end = width - x <= REC_WIDTH ? width : x + cut_at(gray.colRange(x, x + REC_WIDTH), REC_WIDTH);
            pieces.push_back({scaled.colRange(x, end).clone(), i, float(x) / float(width), float(end) / float(width)});
            x = end;
        }
    }
    return pieces;
}

// Pieces side by side in strips of REC_WIDTH, this far apart.
constexpr int STRIP_GAP = 12;

struct Strip {
    std::vector<size_t> pieces;
    std::vector<int> lefts;
};

std::vector<Strip> strips_of(const std::vector<Piece>& pieces)
{
    // Longest first, each into the first strip it fits.
    std::vector<size_t> order(pieces.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return pieces[a].image.cols > pieces[b].image.cols; });
    std::vector<Strip> strips;
    std::vector<int> used;
    for (size_t p : order) {
        const int w = pieces[p].image.cols;
        size_t s = 0;
        while (s < strips.size() && used[s] + STRIP_GAP + w > REC_WIDTH)
            ++s;
        if (s == strips.size()) {
            strips.emplace_back();
            used.push_back(-STRIP_GAP);
        }
        strips[s].pieces.push_back(p);
        strips[s].lefts.push_back(used[s] + STRIP_GAP);
        used[s] += STRIP_GAP + w;
    }
    return strips;
}

// The net's input: (x / 255 - 0.5) / 0.5, empty places 0.
cv::Mat rec_blob(const std::vector<Piece>& pieces, const Strip& strip)
{
    cv::Mat canvas(REC_HEIGHT, REC_WIDTH, CV_32FC3, cv::Scalar(0, 0, 0));
    for (size_t k = 0; k < strip.pieces.size(); ++k) {
        const cv::Mat& image = pieces[strip.pieces[k]].image;
        cv::Mat target = canvas(cv::Rect(strip.lefts[k], 0, image.cols, REC_HEIGHT));
        image.convertTo(target, CV_32FC3, 2.0 / 255.0, -1.0);
    }
    return cv::dnn::blobFromImage(canvas, 1.0, cv::Size(), cv::Scalar(), false, false, CV_32F);
}

struct Glyph {
    size_t cls = 0;
    float x = 0; // centre in the strip, pixels
    float p = 0;
};

// Greedy CTC: the best class at each step, repeats merged, blanks dropped.
std::vector<Glyph> decode(const cv::Mat& out)
{
    const int steps = out.size[1];
    const int classes = out.size[2];
    const float step_px = float(REC_WIDTH) / float(steps);
    std::vector<Glyph> glyphs;
    size_t previous = 0;
    int run = 0;
    for (int t = 0; t < steps; ++t) {
        const float* row = out.ptr<float>(0, t);
        const auto best = size_t(std::max_element(row, row + classes) - row);
        if (best != 0 && best == previous && !glyphs.empty()) {
            Glyph& g = glyphs.back();
            g.x = (g.x * float(run) + (float(t) + 0.5f) * step_px) / float(run + 1);
            g.p = std::max(g.p, row[best]);
            ++run;
        } else if (best != 0) {
            glyphs.push_back({best, (float(t) + 0.5f) * step_px, row[best]});
            run = 1;
        }
        previous = best;
    }
    return glyphs;
}

} // namespace

std::string models_folder()
{
    return home_folder() + "/" + MODELS_FOLDER;
}

std::vector<TextBox> detect(const cv::Mat& bgr)
{
    const double scale = detection_scale(bgr);
    cv::Mat page;
    cv::resize(bgr, page, cv::Size(std::max(1, int(std::lround(bgr.cols * scale))), std::max(1, int(std::lround(bgr.rows * scale)))),
               0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    return boxes_of(text_map(page), scale);
}

std::vector<LineText> recognise(const std::vector<cv::Mat>& lines)
{
    const std::vector<text32>& classes = keys();
    const std::vector<Piece> pieces = pieces_of(lines);
    const std::vector<Strip> strips = strips_of(pieces);
    // Per piece, its glyphs with positions 0…1 along its line.
    std::vector<std::vector<Glyph>> read(pieces.size());
    run_parallel(strips.size(), [&](size_t s) {
        const Strip& strip = strips[s];
        Borrowed net(rec_pool());
        const cv::Mat out = net.run(rec_blob(pieces, strip));
        if (out.dims != 3 || size_t(out.size[2]) != classes.size())
            throw Failure("识别模型和字符表对不上（重新准备模型）");
        for (const Glyph& g : decode(out)) {
            // The piece whose place, with half the gap on each side, holds the glyph.
            for (size_t k = 0; k < strip.pieces.size(); ++k) {
                const Piece& piece = pieces[strip.pieces[k]];
                const float left = float(strip.lefts[k]);
                const float right = left + float(piece.image.cols);
                if (g.x < left - STRIP_GAP / 2.0f || g.x >= right + STRIP_GAP / 2.0f)
                    continue;
                const float along = std::clamp((g.x - left) / float(piece.image.cols), 0.0f, 1.0f);
                read[strip.pieces[k]].push_back({g.cls, piece.from + along * (piece.to - piece.from), g.p});
                break;
            }
        }
    });
    std::vector<LineText> texts(lines.size());
    std::vector<float> sums(lines.size(), 0);
    std::vector<size_t> counts(lines.size(), 0);
    for (size_t p = 0; p < pieces.size(); ++p) {
        LineText& line = texts[pieces[p].line];
        for (const Glyph& g : read[p]) {
            for (char32_t c : classes[g.cls]) {
                line.text.push_back(c);
                line.at.push_back(g.x);
            }
            sums[pieces[p].line] += g.p;
            counts[pieces[p].line] += 1;
        }
    }
    for (size_t i = 0; i < texts.size(); ++i)
        texts[i].confidence = counts[i] == 0 ? 0 : sums[i] / float(counts[i]);
    return texts;
}

void warm_up_engine()
{
    keys();
    // Each net's first run sets up its layers; afterwards they start warm.
    {
        Borrowed det(det_pool());
        det.run(det_blob(cv::Mat(DET_STEP * 8, DET_STEP * 8, CV_8UC3, cv::Scalar(255, 255, 255))));
    }
    const std::vector<Piece> blank {{cv::Mat(REC_HEIGHT, REC_WIDTH, CV_8UC3, cv::Scalar(255, 255, 255)), 0, 0, 1}};
    std::vector<std::unique_ptr<Borrowed>> nets;
    for (int i = 0; i < REC_THREADS; ++i)
        nets.push_back(std::make_unique<Borrowed>(rec_pool()));
    run_parallel(nets.size(), [&](size_t i) { nets[i]->run(rec_blob(blank, Strip {{0}, {0}})); });
}

} // namespace ocrx
