// A stand-in OCR module for the loader and batch tests. An "image" is a text
// file holding the answer to give: a JSON reply ({"ok": …} or {"error": …}),
// optionally after a first line "wait <ms>" that makes the call take longer.

#include <ocr_extract_api.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

std::string g_home;

char* copy(const std::string& text)
{
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

char* ok(const nlohmann::ordered_json& value)
{
    return copy(nlohmann::ordered_json {{"ok", value}}.dump());
}

std::string rules_path()
{
    return g_home + "/ocr_rules.json";
}

} // namespace

extern "C" {

int ocr_api_version(void)
{
    return OCR_EXTRACT_API_VERSION;
}

char* ocr_set_home(const char* folder)
{
    g_home = folder;
    return ok(true);
}

char* ocr_warm_up(void)
{
    return ok(true);
}

char* ocr_load_rules(void)
{
    std::ifstream in(rules_path());
    const auto rules = nlohmann::ordered_json::parse(std::istreambuf_iterator<char>(in), {}, nullptr, false);
    if (!in || rules.is_discarded())
        return ok({{"fields", nlohmann::ordered_json::array()}});
    return ok(rules);
}

char* ocr_extract_from_image(const char* path, const char*)
{
    std::ifstream in(path);
    if (!in)
        return copy(R"({"error": "打不开这个文件"})");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.rfind("wait ", 0) == 0) {
        const auto eol = text.find('\n');
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(text.c_str() + 5)));
        text.erase(0, eol == std::string::npos ? text.size() : eol + 1);
    }
    return copy(text);
}

char* ocr_looks_like_quote_text(const char* text)
{
    return ok(text[0] == '{');
}

#ifndef FAKE_OCR_WITHOUT_TEXT
char* ocr_extract_from_text(const char* text)
{
    const auto result = nlohmann::ordered_json::parse(text, nullptr, false);
    if (result.is_discarded())
        return copy(R"({"error": "不是报价"})");
    return ok(result);
}
#endif

// With FAKE_OCR_RULES_FAIL set, the module cannot tell where its rules are, nor give its defaults.
bool rules_fail()
{
    return std::getenv("FAKE_OCR_RULES_FAIL") != nullptr;
}

char* ocr_rules_file(void)
{
    if (rules_fail())
        return copy(R"({"error": "规则文件夹读不出来"})");
    return ok(rules_path());
}

char* ocr_default_rules(void)
{
    if (rules_fail())
        return copy(R"({"error": "默认规则坏了"})");
    return ok({{"fields", nlohmann::ordered_json::array()}, {"brand_alias", {{"PICC", "人保"}}}});
}

void ocr_free(char* answer)
{
    std::free(answer);
}

} // extern "C"
