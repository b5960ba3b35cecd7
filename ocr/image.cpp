#include "image.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <omp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

namespace ocrx {

namespace {

constexpr const char* LANGUAGE = "chi_sim";
constexpr off_t MAX_FILE_BYTES = 64 * 1024 * 1024;
// Beyond this a picture is no screenshot, and decoding it would take gigabytes.
constexpr double MAX_PIXELS = 40e6;
constexpr int MIN_SIDE = 8;
// Idle engines kept for the next call; more are made when threads overlap.
constexpr size_t IDLE_ENGINES = 2;

struct PixDeleter {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

using Engine = std::unique_ptr<tesseract::TessBaseAPI>;

Engine make_engine()
{
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    engine->SetVariable("debug_file", "/dev/null");
    if (engine->Init(nullptr, LANGUAGE, tesseract::OEM_LSTM_ONLY) != 0)
        throw Failure("识别引擎没装好：缺少简体中文识别数据（tesseract-ocr-chi-sim）");
    // A quote is one table: reading it as one block keeps each row a line,
    // where the page layout analysis cuts the columns into blocks of their
    // own and loses narrow ones.
    engine->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    return engine;
}

// Each engine serves one thread at a time; a thread borrows one for a call.
class EnginePool {
public:
    Engine take()
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_idle.empty()) {
                Engine engine = std::move(m_idle.back());
                m_idle.pop_back();
                return engine;
            }
        }
        return make_engine();
    }

    void give_back(Engine engine)
    {
        engine->Clear();
        std::lock_guard lock(m_mutex);
        if (m_idle.size() < IDLE_ENGINES)
            m_idle.push_back(std::move(engine));
    }

private:
    std::mutex m_mutex;
    std::vector<Engine> m_idle;
};

// Never destroyed: a recognition thread may still run while the process exits.
EnginePool& pool()
{
    static auto* engines = new EnginePool;
    return *engines;
}

class BorrowedEngine {
public:
    BorrowedEngine()
        : m_engine(pool().take())
    {
        // The engine runs its layers on a team of four threads. Beside the
        // other threads of the program, and on a busy machine, that team spends
        // its time waiting for each other: one image took half a minute
        // instead of half a second. So each engine runs on its calling thread
        // alone (the setting belongs to the calling thread).
        omp_set_max_active_levels(0);
    }
    ~BorrowedEngine() { pool().give_back(std::move(m_engine)); }
    BorrowedEngine(const BorrowedEngine&) = delete;
    BorrowedEngine& operator=(const BorrowedEngine&) = delete;

    tesseract::TessBaseAPI* operator->() const { return m_engine.get(); }

private:
    Engine m_engine;
};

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

PixPtr decode(const std::string& bytes)
{
    const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
    l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
    if (pixReadHeaderMem(data, bytes.size(), &format, &w, &h, &bps, &spp, &cmap) != 0)
        throw Failure("读不了这张图片：文件坏了，或者不是图片");
    if (double(w) * double(h) > MAX_PIXELS)
        throw Failure("图片太大（" + std::to_string(w) + "×" + std::to_string(h) + " 像素），裁小一点再拖");
    if (w < MIN_SIDE || h < MIN_SIDE)
        throw Failure("图片太小，认不出字");
    PixPtr pix(pixReadMem(data, bytes.size()));
    if (!pix)
        throw Failure("读不了这张图片：文件坏了，或者不是图片");
    return pix;
}

struct Word {
    text32 text;
    int left, top, right, bottom;
    bool line_start;
};

// The characters of a word spread evenly over its box.
void spread(std::vector<float>& xs, size_t count, double left, double right)
{
    const double step = count ? (right - left) / double(count) : 0;
    for (size_t i = 0; i < count; ++i)
        xs.push_back(float(left + step * (double(i) + 0.5)));
}

std::vector<Word> recognise(Pix* gray)
{
    BorrowedEngine engine;
    engine->SetImage(gray);
    if (engine->Recognize(nullptr) != 0)
        throw Failure("识别引擎没能读这张图");
    std::vector<Word> words;
    std::unique_ptr<tesseract::ResultIterator> it(engine->GetIterator());
    if (!it)
        return words;
    constexpr auto level = tesseract::RIL_WORD;
    do {
        if (it->Empty(level))
            continue;
        const std::unique_ptr<char[]> utf8(it->GetUTF8Text(level));
        if (!utf8)
            continue;
        Word word {normalise(from_utf8(utf8.get())), 0, 0, 0, 0, it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)};
        it->BoundingBox(level, &word.left, &word.top, &word.right, &word.bottom);
        if (!word.text.empty())
            words.push_back(std::move(word));
    } while (it->Next(level));
    return words;
}

bool joins_without_blank(const text32& left, const text32& right)
{
    return left.empty() || right.empty() || !(is_ascii_alpha(left.back()) && is_ascii_alpha(right.front()));
}

// Words of one line whose gap is narrower than a character stay one cell.
std::vector<Cell> cells_of(const std::vector<Word>& words, double scale)
{
    std::vector<Cell> cells;
    struct Open {
        text32 text;
        std::vector<float> xs;
        int left, top, right, bottom;
    };
    std::optional<Open> open;
    const auto close = [&] {
        if (!open)
            return;
        std::vector<float> xs = open->xs;
        const text32 text = trim_with(normalise(open->text, xs), xs);
        if (!text.empty())
            cells.push_back({text, (open->top + open->bottom) / 2.0 / scale, open->left / scale,
                             (open->bottom - open->top) / scale, std::move(xs)});
        open.reset();
    };
    for (const Word& w : words) {
        if (open) {
            const int height = std::max(open->bottom - open->top, w.bottom - w.top);
            const bool near = w.left - open->right <= height;
            if (w.line_start || !near)
                close();
        }
        std::vector<float> xs;
        spread(xs, w.text.size(), w.left / scale, w.right / scale);
        if (!open) {
            open = Open {w.text, std::move(xs), w.left, w.top, w.right, w.bottom};
            continue;
        }
        if (!joins_without_blank(open->text, w.text)) {
            open->text.push_back(U' ');
            open->xs.push_back(float((open->right + w.left) / 2.0 / scale));
        }
        open->text += w.text;
        open->xs.insert(open->xs.end(), xs.begin(), xs.end());
        open->right = std::max(open->right, w.right);
        open->top = std::min(open->top, w.top);
        open->bottom = std::max(open->bottom, w.bottom);
    }
    close();
    return cells;
}

// Cells whose centres lie within half a text height form one visual row,
// even when the layout analysis cut a table into columns. Each cell learns
// its row.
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

// Grain (JPEG noise, a photographed screen) shows as many pixels that a 3×3
// median moves; on a clean screenshot only stroke edges move. The median
// takes such speckles out, but on a clean picture it eats the fine strokes
// of characters like 驾.
constexpr l_int32 GRAIN_STEP = 12;
constexpr double GRAINY_SHARE = 0.10;

bool is_grainy(Pix* image, Pix* median)
{
    PixPtr moved(pixAbsDifference(image, median));
    if (!moved)
        return false;
    PixPtr still(pixThresholdToBinary(moved.get(), GRAIN_STEP));
    l_int32 count = 0;
    if (!still || pixCountPixels(still.get(), &count, nullptr) != 0)
        return false;
    const double total = double(pixGetWidth(image)) * pixGetHeight(image);
    return total > 0 && 1.0 - count / total > GRAINY_SHARE;
}

// One threshold for the page once its background is flat: shadows, grey
// cards and zebra rows are levelled first, so that neither a dark corner
// turns black nor light text on a grey row drops out.
PixPtr threshold(Pix* gray)
{
    Pix* binary = nullptr;
    const int w = pixGetWidth(gray);
    const int h = pixGetHeight(gray);
    if (pixOtsuAdaptiveThreshold(gray, w, h, 0, 0, 0.1f, nullptr, &binary) != 0)
        return nullptr;
    return PixPtr(binary);
}

PixPtr level_background(Pix* gray)
{
    return PixPtr(pixBackgroundNormSimple(gray, nullptr, nullptr));
}

// Levelling stretches the contrast too, and on an even screenshot that turns
// the soft edges of a small "¥" into a digit; only a page whose background
// varies by more than a grey row does is levelled.
constexpr l_int32 UNEVEN_SPREAD = 40;

bool uneven(Pix* gray)
{
    Pix* map = nullptr;
    if (pixGetBackgroundGrayMap(gray, nullptr, 10, 15, 100, 50, &map) != 0 || !map)
        return false;
    const PixPtr owned(map);
    l_int32 low = 0, high = 0;
    if (pixGetRangeValues(map, 1, L_SELECT_RED, &low, &high) != 0)
        return false;
    return high - low > UNEVEN_SPREAD;
}

// The usual height of the marks on the page: most of them are characters.
int text_height(Pix* binary)
{
    std::unique_ptr<Boxa, void (*)(Boxa*)> boxes(pixConnCompBB(binary, 8), [](Boxa* b) { boxaDestroy(&b); });
    if (!boxes)
        return 0;
    std::vector<int> heights;
    for (l_int32 i = 0; i < boxaGetCount(boxes.get()); ++i) {
        l_int32 x = 0, y = 0, bw = 0, bh = 0;
        if (boxaGetBoxGeometry(boxes.get(), i, &x, &y, &bw, &bh) == 0 && bh >= 4 && bw < 4 * bh)
            heights.push_back(bh);
    }
    if (heights.empty())
        return 0;
    std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
    return heights[heights.size() / 2];
}

// A table's row and column lines: strokes far longer than any character's.
// The engine reads a line beside a digit as a digit or as a point lost.
// Whiter than the page, the lines leave the characters they cross whole
// enough to read.
constexpr int LINE_LENGTH_IN_TEXT = 4;
constexpr int MIN_LINE_LENGTH = 40;

PixPtr rules_of(Pix* binary)
{
    const int text = std::max(8, text_height(binary));
    const int length = std::max(MIN_LINE_LENGTH, LINE_LENGTH_IN_TEXT * text);
    PixPtr across(pixOpenBrick(nullptr, binary, length, 1));
    PixPtr down(pixOpenBrick(nullptr, binary, 1, length));
    if (!across || !down)
        return nullptr;
    PixPtr lines(pixOr(nullptr, across.get(), down.get()));
    l_int32 count = 0;
    if (!lines || pixCountPixels(lines.get(), &count, nullptr) != 0 || count == 0)
        return nullptr;
    return PixPtr(pixDilateBrick(nullptr, lines.get(), 3, 3));
}

// Text this small (the usual mark height, in pixels) the engine reads far
// better at twice the size; larger text it reads as well at its own.
constexpr int SMALL_TEXT = 15;

// A straight sheet measures within ±0.2°, and half a degree drifts a row
// by a few pixels only. The sparse text of a table gives the skew search a
// confidence near 2, below what it asks of a page of prose.
constexpr l_float32 MIN_SKEW_DEGREES = 0.5f;
constexpr l_float32 MIN_SKEW_CONFIDENCE = 1.5f;

} // namespace

void warm_up_engine()
{
    BorrowedEngine engine;
}

Page read_image(const std::string& path)
{
    // Leptonica writes every refused file to stderr otherwise.
    static const bool quiet = (setMsgSeverity(L_SEVERITY_NONE), true);
    (void)quiet;
    const PixPtr pix = decode(read_bytes(path));
    PixPtr img(pixConvertTo8(pix.get(), 0));
    if (!img)
        throw Failure("读不了这张图片的颜色格式");
    if (PixPtr flat = uneven(img.get()) ? level_background(img.get()) : nullptr)
        img = std::move(flat);
    double scale = 1;
    if (PixPtr first = threshold(img.get())) {
        const int text = text_height(first.get());
        if (text > 0 && text < SMALL_TEXT) {
            if (PixPtr big{pixScaleGrayLI(img.get(), 2.0f, 2.0f)}) {
                scale = 2;
                img = std::move(big);
            }
        }
    }
    if (PixPtr smooth(pixRankFilterGray(img.get(), 3, 3, 0.5f)); smooth && is_grainy(img.get(), smooth.get()))
        img = std::move(smooth);
    PixPtr binary = threshold(img.get());
    // A photographed or scanned sheet lies a little askew, and its rows then
    // drift across each other; straightened, each row reads as one line.
    l_float32 angle = 0;
    l_float32 confidence = 0;
    if (binary && pixFindSkew(binary.get(), &angle, &confidence) == 0 && confidence >= MIN_SKEW_CONFIDENCE
        && std::fabs(angle) >= MIN_SKEW_DEGREES) {
        PixPtr straight(pixRotate(img.get(), float(M_PI / 180.0) * angle, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0));
        if (straight) {
            if (PixPtr again = threshold(straight.get()))
                binary = std::move(again);
        }
    }
    if (binary) {
        if (PixPtr lines = rules_of(binary.get()))
            pixSubtract(binary.get(), binary.get(), lines.get());
        img = std::move(binary);
    }
    Page page;
    page.cells = cells_of(recognise(img.get()), scale);
    page.lines = rows_of(page.cells);
    return page;
}

} // namespace ocrx
