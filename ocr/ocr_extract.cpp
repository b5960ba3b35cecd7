// The C entry points: JSON text in and out, every failure caught here.

#include "ocr_extract_api.h"

#include "image.h"
#include "quote.h"
#include "rules.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

using ocrx::json;

namespace {

// The answer is a fresh heap copy that the caller owns until it goes to ocr_free; a failed malloc
// gives NULL.
char* answer(const json& reply)
{
    // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
    // would throw here and lose the whole answer.
    const std::string text = reply.dump(-1, ' ', false, json::error_handler_t::replace);
    // Must stay malloc, since ocr_free releases with std::free; the extra byte holds the
    // terminator, which memcpy copies along.
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out)
        std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

char* failure(const std::string& message)
{
    return answer(json {{"error", message}});
}

// Runs `body` and wraps what it gives; nothing may leave the module as an exception.
template<typename Body>
char* guarded(Body&& body) noexcept
{
    try {
        // The serialising stands inside the try as well, so an exception from it is answered like
        // one from the body.
        return answer(json {{"ok", body()}});
    } catch (const ocrx::Failure& e) {
        return failure(e.what());
    } catch (const std::bad_alloc&) {
        // Has to precede the std::exception handler, which would otherwise catch bad_alloc as its
        // base class.
        return failure("内存不够");
    } catch (const std::exception& e) {
        return failure(std::string("识别模块出错：") + e.what());
    } catch (...) {
        return failure("识别模块出错");
    }
}

// NULL, the text "null" and text that does not parse all come back as JSON null; parsing runs with
// exceptions off and marks bad input as discarded.
json rules_from(const char* rules_json)
{
    if (!rules_json)
        return nullptr;
    json rules = json::parse(rules_json, nullptr, false);
    return rules.is_discarded() ? json(nullptr) : rules;
}

std::vector<ocrx::text32> lines_of_text(const char* text)
{
    const ocrx::text32 wide = ocrx::from_utf8(text ? text : "");
    // The limit counts decoded characters, not UTF-8 bytes.
    if (wide.size() > ocrx::MAX_QUOTE_TEXT)
        throw ocrx::Failure("文字太长（超过 " + std::to_string(ocrx::MAX_QUOTE_TEXT) + " 个字），不像一份报价");
    return ocrx::text_lines(wide);
}

json with_lines(json result, const std::vector<ocrx::text32>& lines)
{
    json list = json::array();
    for (const auto& line : lines)
        list.push_back(ocrx::to_utf8(line));
    result["lines"] = std::move(list);
    return result;
}

// For rows of a picture: only the text goes into the answer, the character positions stay behind.
json with_lines(json result, const std::vector<ocrx::TextLine>& lines)
{
    json list = json::array();
    for (const auto& line : lines)
        list.push_back(ocrx::to_utf8(line.text));
    result["lines"] = std::move(list);
    return result;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int ocr_api_version(void)
{
    return OCR_EXTRACT_API_VERSION;
}

__attribute__((visibility("default"))) char* ocr_set_home(const char* folder)
{
    return guarded([&] {
        ocrx::set_home(folder ? folder : "");
        return true;
    });
}

__attribute__((visibility("default"))) char* ocr_warm_up(void)
{
    return guarded([] {
        ocrx::warm_up_engine();
        return true;
    });
}

__attribute__((visibility("default"))) char* ocr_load_rules(void)
{
    return guarded([] { return ocrx::load_rules(); });
}

__attribute__((visibility("default"))) char* ocr_extract_from_image(const char* path, const char* rules_json)
{
    return guarded([&] {
        if (!path || !*path)
            throw ocrx::Failure("没有给出图片路径");
        const json given = rules_from(rules_json);
        // Anything but an object, such as null or an array, selects the built-in rules; unlike the
        // text calls, this one does not consult the rules file.
        const ocrx::Rules rules = ocrx::compile_rules(given.is_object() ? given : ocrx::default_rules());
        const ocrx::Page page = ocrx::read_image(path);
        json result = with_lines(ocrx::read_quote(page.lines, rules), page.lines);
        // Each cell with the heading of its column, so that a rate or a
        // rebate under its heading reaches its own box.
        std::vector<ocrx::Place> places;
        // The midpoint of the first and last character centres: 100 and 140 give 120. A cell needs
        // at least one character, as front() and back() of an empty vector are undefined.
        for (const auto& cell : page.cells)
            places.push_back({cell.row, (cell.xs.front() + cell.xs.back()) / 2});
        // One heading per place in the same order, so index i below serves both cells and
        // headings; it is empty where no heading with a position applies.
        const std::vector<std::string> headings = ocrx::column_headings(page.lines, rules, places);
        json cells = json::array();
        for (size_t i = 0; i < page.cells.size(); ++i) {
            const auto& cell = page.cells[i];
            // Order is text, y, x, heading; positions keep one decimal, so 123.456 becomes 123.5.
            cells.push_back(json::array({ocrx::to_utf8(cell.text), std::round(cell.y * 10) / 10,
                                         std::round(cell.x * 10) / 10, headings[i]}));
        }
        result["cells"] = std::move(cells);
        return result;
    });
}

__attribute__((visibility("default"))) char* ocr_looks_like_quote_text(const char* text)
{
    return guarded([&] {
        const ocrx::text32 wide = ocrx::from_utf8(text ? text : "");
        // Overlong text is simply no quote here, whereas ocr_extract_from_text reports it as an
        // error.
        if (wide.size() > ocrx::MAX_QUOTE_TEXT)
            return false;
        const ocrx::Rules rules = ocrx::compile_rules(ocrx::load_rules());
        // A kind named without a readable amount gets an empty value and does not count.
        return ocrx::has_amount(ocrx::read_quote(ocrx::text_lines(wide), rules));
    });
}

__attribute__((visibility("default"))) char* ocr_extract_from_text(const char* text)
{
    return guarded([&] {
        // Plain lines carry no positions, so read_quote matches numbers to table columns by their
        // order.
        const auto lines = lines_of_text(text);
        const ocrx::Rules rules = ocrx::compile_rules(ocrx::load_rules());
        return with_lines(ocrx::read_quote(lines, rules), lines);
    });
}

__attribute__((visibility("default"))) char* ocr_rules_file(void)
{
    return guarded([] { return ocrx::rules_file(); });
}

__attribute__((visibility("default"))) char* ocr_default_rules(void)
{
    return guarded([] { return ocrx::default_rules(); });
}

// Takes each answer once; NULL is allowed, since std::free ignores it.
__attribute__((visibility("default"))) void ocr_free(char* answer)
{
    std::free(answer);
}

} // extern "C"
