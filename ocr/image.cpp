#include "image.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>

namespace ocrx {

namespace {

constexpr const char* LANGUAGE = "chi_sim";
constexpr std::streamoff MAX_FILE_BYTES = 64 * 1024 * 1024;
// Beyond this a picture is no screenshot, and decoding it would take gigabytes.
constexpr double MAX_PIXELS = 40e6;
constexpr int MIN_SIDE = 8;
// Screenshots of a desktop quote have text of 12-16 pixels; the engine reads
// such text far better at twice the size.
constexpr int SMALL_WIDTH = 1200;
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

std::string read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw Failure("打不开这个文件（不存在或没有读取权限）");
    const std::streamoff size = in.tellg();
    if (size <= 0)
        throw Failure("文件是空的");
    if (size > MAX_FILE_BYTES)
        throw Failure("文件太大，不像一张报价截图");
    in.seekg(0);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!in.read(bytes.data(), size))
        throw Failure("文件读不全");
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
        int left, top, right, bottom;
    };
    std::optional<Open> open;
    const auto close = [&] {
        if (!open)
            return;
        const text32 text = trim(normalise(open->text));
        if (!text.empty())
            cells.push_back({text, (open->top + open->bottom) / 2.0 / scale, open->left / scale,
                             (open->bottom - open->top) / scale});
        open.reset();
    };
    for (const Word& w : words) {
        if (open) {
            const int height = std::max(open->bottom - open->top, w.bottom - w.top);
            const bool near = w.left - open->right <= height;
            if (w.line_start || !near)
                close();
        }
        if (!open) {
            open = Open {w.text, w.left, w.top, w.right, w.bottom};
            continue;
        }
        if (!joins_without_blank(open->text, w.text))
            open->text.push_back(U' ');
        open->text += w.text;
        open->right = std::max(open->right, w.right);
        open->top = std::min(open->top, w.top);
        open->bottom = std::max(open->bottom, w.bottom);
    }
    close();
    return cells;
}

// Cells whose centres lie within half a text height form one visual row,
// even when the layout analysis cut a table into columns.
std::vector<text32> rows_of(std::vector<Cell> cells)
{
    std::vector<text32> rows;
    if (cells.empty())
        return rows;
    std::vector<double> heights;
    for (const auto& c : cells)
        heights.push_back(c.height);
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const double tolerance = std::max(4.0, heights[heights.size() / 2] / 2);

    std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.y < b.y; });
    size_t start = 0;
    while (start < cells.size()) {
        size_t end = start + 1;
        while (end < cells.size() && cells[end].y - cells[start].y < tolerance)
            ++end;
        std::stable_sort(cells.begin() + start, cells.begin() + end,
                         [](const Cell& a, const Cell& b) { return a.x < b.x; });
        text32 row;
        for (size_t i = start; i < end; ++i) {
            if (!row.empty())
                row.push_back(U' ');
            row += cells[i].text;
        }
        rows.push_back(normalise(row));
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
    double scale = 1;
    if (pixGetWidth(img.get()) < SMALL_WIDTH) {
        PixPtr big(pixScaleGrayLI(img.get(), 2.0f, 2.0f));
        if (big) {
            scale = 2;
            PixPtr smooth(pixRankFilterGray(big.get(), 3, 3, 0.5f));
            img = smooth && is_grainy(big.get(), smooth.get()) ? std::move(smooth) : std::move(big);
        }
    }
    // One threshold for the whole page: a screenshot has one background, and
    // the engine's own local threshold turns noise into strokes.
    Pix* binary = nullptr;
    const int w = pixGetWidth(img.get());
    const int h = pixGetHeight(img.get());
    if (pixOtsuAdaptiveThreshold(img.get(), w, h, 0, 0, 0.1f, nullptr, &binary) == 0 && binary)
        img.reset(binary);
    Page page;
    page.cells = cells_of(recognise(img.get()), scale);
    page.lines = rows_of(page.cells);
    return page;
}

} // namespace ocrx
