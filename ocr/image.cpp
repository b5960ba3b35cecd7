#include "image.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <optional>

namespace ocrx {

namespace {

constexpr off_t MAX_FILE_BYTES = 64 * 1024 * 1024;
// Beyond this a picture is no screenshot, and decoding it would take gigabytes.
constexpr double MAX_PIXELS = 40e6;
constexpr int MIN_SIDE = 8;

struct Descriptor {
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

std::string read_bytes(const std::string& path)
{
    // Without blocking: a pipe or a device named like a picture must not hold the reader.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const int fd = file.fd;
    if (fd < 0)
        throw Failure("打不开这个文件（不存在或没有读取权限）");
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw Failure("打不开这个文件（不存在或没有读取权限）");
    if (!S_ISREG(st.st_mode))
        throw Failure(S_ISDIR(st.st_mode) ? "这是个文件夹，不是图片文件" : "这不是图片文件");
    if (st.st_size <= 0)
        throw Failure("文件是空的");
    if (st.st_size > MAX_FILE_BYTES)
        throw Failure("文件太大，不像一张报价截图");
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Failure("文件读不全");
        got += size_t(n);
    }
    return bytes;
}

// ---- the picture's size from its header, before anything is decoded ----

uint32_t be(const std::string& b, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | uint8_t(b[at + size_t(i)]);
    return v;
}

uint32_t le(const std::string& b, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | uint8_t(b[at + size_t(i)]);
    return v;
}

bool starts(const std::string& b, const char* magic, size_t at = 0)
{
    const std::string m(magic);
    return b.size() >= at + m.size() && b.compare(at, m.size(), m) == 0;
}

std::optional<cv::Size> jpeg_size(const std::string& b)
{
    size_t at = 2;
    while (at + 9 < b.size()) {
        if (uint8_t(b[at]) != 0xFF)
            return std::nullopt;
        const uint8_t marker = uint8_t(b[at + 1]);
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame)
            return cv::Size(int(be(b, at + 7, 2)), int(be(b, at + 5, 2)));
        at += 2 + be(b, at + 2, 2);
    }
    return std::nullopt;
}

std::optional<cv::Size> tiff_size(const std::string& b)
{
    const bool little = b[0] == 'I';
    const auto num = [&](size_t at, int n) { return little ? le(b, at, n) : be(b, at, n); };
    const size_t ifd = num(4, 4);
    if (ifd + 2 > b.size())
        return std::nullopt;
    const size_t count = num(ifd, 2);
    int w = 0, h = 0;
    for (size_t i = 0; i < count && ifd + 2 + i * 12 + 12 <= b.size(); ++i) {
        const size_t e = ifd + 2 + i * 12;
        const uint32_t tag = num(e, 2);
        const uint32_t type = num(e + 2, 2);
        const int value = int(type == 3 ? num(e + 8, 2) : num(e + 8, 4));
        if (tag == 256)
            w = value;
        else if (tag == 257)
            h = value;
    }
    return w > 0 && h > 0 ? std::optional<cv::Size>(cv::Size(w, h)) : std::nullopt;
}

std::optional<cv::Size> picture_size(const std::string& b)
{
    if (b.size() < 32)
        return std::nullopt;
    if (starts(b, "\x89PNG\r\n\x1a\n"))
        return cv::Size(int(be(b, 16, 4)), int(be(b, 20, 4)));
    if (starts(b, "\xFF\xD8"))
        return jpeg_size(b);
    if (starts(b, "BM"))
        return cv::Size(int(le(b, 18, 4)), std::abs(int(le(b, 22, 4))));
    if (starts(b, "II*") || starts(b, "MM\0*"))
        return tiff_size(b);
    if (starts(b, "RIFF") && starts(b, "WEBP", 8)) {
        if (starts(b, "VP8 ", 12))
            return cv::Size(int(le(b, 26, 2) & 0x3FFF), int(le(b, 28, 2) & 0x3FFF));
        if (starts(b, "VP8L", 12)) {
            const uint32_t bits = le(b, 21, 4);
            return cv::Size(int(bits & 0x3FFF) + 1, int((bits >> 14) & 0x3FFF) + 1);
        }
        if (starts(b, "VP8X", 12))
            return cv::Size(int(le(b, 24, 3)) + 1, int(le(b, 27, 3)) + 1);
    }
    return std::nullopt;
}

// Any depth and channels to 8-bit BGR; a transparent background counts as white.
cv::Mat decode(const std::string& bytes)
{
    if (starts(bytes, "GIF8"))
        throw Failure("GIF 图读不了：请存成 PNG 或 JPG 再拖进来");
    const auto size = picture_size(bytes);
    if (!size)
        throw Failure("读不了这张图片：文件坏了，或者不是图片");
    if (double(size->width) * double(size->height) > MAX_PIXELS)
        throw Failure("图片太大（" + std::to_string(size->width) + "×" + std::to_string(size->height) + " 像素），裁小一点再拖");
    if (size->width < MIN_SIDE || size->height < MIN_SIDE)
        throw Failure("图片太小，认不出字");
    cv::Mat raw;
    try {
        const cv::Mat data(1, int(bytes.size()), CV_8U, const_cast<char*>(bytes.data()));
        raw = cv::imdecode(data, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
        raw.release();
    }
    if (raw.empty())
        throw Failure("读不了这张图片：文件坏了，或者不是图片");
    if (raw.depth() != CV_8U) {
        cv::Mat eight;
        double max = 0;
        cv::minMaxLoc(raw.reshape(1), nullptr, &max);
        raw.convertTo(eight, CV_8U, raw.depth() == CV_16U ? 1.0 / 257 : (max > 0 ? 255.0 / max : 1));
        raw = eight;
    }
    cv::Mat bgr;
    if (raw.channels() == 1) {
        cv::cvtColor(raw, bgr, cv::COLOR_GRAY2BGR);
    } else if (raw.channels() == 4) {
        bgr.create(raw.size(), CV_8UC3);
        for (int y = 0; y < raw.rows; ++y) {
            const auto* in = raw.ptr<cv::Vec4b>(y);
            auto* out = bgr.ptr<cv::Vec3b>(y);
            for (int x = 0; x < raw.cols; ++x) {
                const int a = in[x][3];
                for (int c = 0; c < 3; ++c)
                    out[x][c] = uint8_t((in[x][c] * a + 255 * (255 - a)) / 255);
            }
        }
    } else {
        bgr = raw;
    }
    return bgr;
}

// ---- reading the regions ----

// A page or a line of light text on a dark ground (a dark-mode screenshot, a
// white-on-blue heading) is read as dark on light: both nets learnt that.
constexpr int DARK = 110;

bool is_dark(const cv::Mat& bgr)
{
    cv::Mat gray;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    cv::Mat small;
    if (gray.total() > 250000)
        cv::resize(gray, small, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
    else
        small = gray;
    std::vector<uchar> v(small.begin<uchar>(), small.end<uchar>());
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2] < DARK;
}

// The line in the region, turned level: its width along the text.
cv::Mat crop(const cv::Mat& bgr, const cv::RotatedRect& rect)
{
    const double a = rect.angle * CV_PI / 180.0;
    const cv::Point2f u(float(std::cos(a)), float(std::sin(a)));
    const cv::Point2f v(-u.y, u.x);
    const float w = rect.size.width;
    const float h = rect.size.height;
    const cv::Point2f tl = rect.center - u * (w / 2) - v * (h / 2);
    const cv::Point2f from[3] = {tl, tl + u * w, tl + v * h};
    const int cw = std::max(1, int(std::lround(w)));
    const int ch = std::max(1, int(std::lround(h)));
    const cv::Point2f to[3] = {{0, 0}, {float(cw), 0}, {0, float(ch)}};
    cv::Mat line;
    cv::warpAffine(bgr, line, cv::getAffineTransform(from, to), cv::Size(cw, ch), cv::INTER_LINEAR,
                   cv::BORDER_REPLICATE);
    if (is_dark(line))
        cv::bitwise_not(line, line);
    return line;
}

// How far the page is turned: the middle angle of its long regions, which
// are lines of text. A level page measures within a few tenths of a degree.
constexpr double LEVEL_DEGREES = 0.3;

double page_angle(const std::vector<TextBox>& boxes)
{
    std::vector<double> angles;
    for (const TextBox& box : boxes)
        if (box.rect.size.width >= 3 * box.rect.size.height)
            angles.push_back(box.rect.angle);
    if (angles.empty())
        return 0;
    std::nth_element(angles.begin(), angles.begin() + long(angles.size() / 2), angles.end());
    const double angle = angles[angles.size() / 2];
    return std::fabs(angle) < LEVEL_DEGREES ? 0 : angle;
}

// Lines read below this confidence are marks (a stamp's rim, a logo), not text.
constexpr float MIN_CONFIDENCE = 0.5f;

} // namespace

std::vector<TextLine> rows_of(std::vector<Cell>& cells)
{
    std::vector<TextLine> rows;
    if (cells.empty())
        return rows;
    std::vector<double> heights;
    for (const auto& c : cells)
        heights.push_back(c.height);
    std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
    const double tolerance = std::max(4.0, heights[heights.size() / 2] / 2);

    std::vector<size_t> order(cells.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cells[a].y < cells[b].y; });
    size_t start = 0;
    while (start < order.size()) {
        size_t end = start + 1;
        while (end < order.size() && cells[order[end]].y - cells[order[start]].y < tolerance)
            ++end;
        std::stable_sort(order.begin() + long(start), order.begin() + long(end),
                         [&](size_t a, size_t b) { return cells[a].x < cells[b].x; });
        TextLine row;
        for (size_t i = start; i < end; ++i) {
            Cell& cell = cells[order[i]];
            cell.row = rows.size();
            if (!row.text.empty()) {
                row.cell_lefts.push_back(float(cell.x));
                row.text.push_back(U' ');
                row.x.push_back((row.x.back() + cell.xs.front()) / 2);
            }
            row.text += cell.text;
            row.x.insert(row.x.end(), cell.xs.begin(), cell.xs.end());
        }
        row.text = normalise(row.text, row.x);
        rows.push_back(std::move(row));
        start = end;
    }
    return rows;
}

Page read_image(const std::string& path)
{
    cv::Mat bgr = decode(read_bytes(path));
    if (is_dark(bgr))
        cv::bitwise_not(bgr, bgr);
    const std::vector<TextBox> boxes = detect(bgr);
    std::vector<cv::Mat> lines;
    lines.reserve(boxes.size());
    for (const TextBox& box : boxes)
        lines.push_back(crop(bgr, box.rect));
    const std::vector<LineText> texts = recognise(lines);

    // Rows and columns are read on the page turned level.
    const double angle = page_angle(boxes) * CV_PI / 180.0;
    const cv::Point2f middle(float(bgr.cols) / 2, float(bgr.rows) / 2);
    const auto level = [&](cv::Point2f p) {
        const cv::Point2f d = p - middle;
        return cv::Point2f(float(d.x * std::cos(angle) + d.y * std::sin(angle)),
                           float(-d.x * std::sin(angle) + d.y * std::cos(angle))) + middle;
    };
    Page page;
    for (size_t i = 0; i < boxes.size(); ++i) {
        const LineText& read = texts[i];
        if (read.text.empty() || read.confidence < MIN_CONFIDENCE)
            continue;
        const cv::RotatedRect& rect = boxes[i].rect;
        const cv::Point2f centre = level(rect.center);
        const double left = centre.x - rect.size.width / 2;
        std::vector<float> xs;
        for (float at : read.at)
            xs.push_back(float(left + at * rect.size.width));
        text32 text = trim_with(normalise(read.text, xs), xs);
        if (text.empty() || xs.size() != text.size())
            continue;
        page.cells.push_back({std::move(text), centre.y, left, rect.size.height, std::move(xs), 0});
    }
    page.lines = rows_of(page.cells);
    return page;
}

} // namespace ocrx
