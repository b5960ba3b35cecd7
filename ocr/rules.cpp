/*
 * Finds the rules file, reads it as JSON and turns it into the word lists the matching uses, with
 * a built-in rule set behind it. The folder comes from set_home or, failing that, from where this
 * code was loaded; load_rules reads the file there and compile_rules turns the result into Rules.
 * Fallback works at two levels: load_rules swaps the whole document for the defaults, while
 * compile_rules swaps single members. Words are normalised and trimmed here, so text compared with
 * them needs the same normalisation.
 */
#include "rules.h"

#include <dlfcn.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

namespace ocrx {

namespace {

// Empty means no folder was set, and home_folder then uses own_folder. It is read anew on each
// call, so set_home has to run before load_rules to affect it.
std::string g_home;

// Longer words that contain shorter ones come first: the list order is the
// matching priority. "车舶税" is how recognition often reads 车船税.
const char* const DEFAULT_RULES_TEXT = R"json({
  "fields": [
    {"key": "qiang", "name": "交强险",
     "synonyms": ["交强险", "机动车交通事故责任强制保险", "交通事故责任强制保险", "强制保险", "强制险", "交强", "强险"]},
    {"key": "cheshui", "name": "车船税",
     "synonyms": ["车船税", "代收车船税", "车船使用税", "车舶税", "车船"]},
    {"key": "shangye", "name": "商业险",
     "synonyms": ["商业险合计", "商业险保费", "商业险总保费", "商业保险费", "商业保险", "商业险", "商业"]},
    {"key": "feiche", "name": "非车险",
     "synonyms": ["非车险", "驾乘意外险", "驾乘人员意外险", "驾乘意外", "驾意险", "驾乘险", "意外险", "非车"]},
    {"key": "red", "name": "红包",
     "synonyms": ["红包", "现金红包"]}
  ],
  "owner_synonyms": ["被保险人", "被保人", "行驶证车主", "车主姓名", "车主", "投保人"],
  "brand_list": ["人保", "平安", "太平洋", "人寿", "中华", "大地", "阳光", "安盛天平", "太平", "天安", "华安",
                 "永安", "永诚", "英大", "紫金", "渤海", "众安", "鼎和", "国任", "亚太", "华泰", "利宝", "都邦",
                 "安华", "锦泰", "浙商", "诚泰", "泰山", "众诚", "北部湾", "燕赵", "中煤", "恒邦", "安诚", "中银",
                 "史带", "黄河", "鑫安", "富德", "东京海上", "美亚"],
  "brand_alias": {
    "PICC": "人保", "中国人民财产保险": "人保", "中国人民保险": "人保", "人民保险": "人保",
    "PING AN": "平安", "PINGAN": "平安", "中国平安": "平安",
    "CPIC": "太平洋", "中国太平洋": "太平洋", "太保": "太平洋",
    "中国人寿": "人寿", "国寿": "人寿", "CHINA LIFE": "人寿",
    "中华联合": "中华", "中国大地": "大地", "中国太平": "太平",
    "AXA": "安盛天平", "LIBERTY": "利宝", "AIG": "美亚"
  }
})json";

// Asks the dynamic loader which binary contains this very function, so inside a shared library the
// result is the library's folder, not the host program's. A path of "/opt/a/x.so" gives "/opt/a";
// a path without a slash gives ".".
std::string own_folder()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&own_folder), &info) == 0 || !info.dli_fname)
        return ".";
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Keeps the list order, since that is the matching priority. Duplicates are checked after
// normalising, so two spellings that normalise alike leave only the first.
std::vector<text32> words_of(const json& list)
{
    std::vector<text32> words;
    if (!list.is_array())
        return words;
    for (const auto& entry : list) {
        if (!entry.is_string())
            continue;
        text32 word = trim(normalise(from_utf8(entry.get<std::string>())));
        if (!word.empty() && std::find(words.begin(), words.end(), word) == words.end())
            words.push_back(std::move(word));
    }
    return words;
}

// A member counts only if it has the same JSON shape as its default: an object where an array
// belongs is ignored. `name` must exist in the defaults, because a const lookup cannot add it. The
// reference points into `rules` or the static defaults, so `rules` must outlive it.
const json& member_or_default(const json& rules, const char* name)
{
    if (rules.is_object()) {
        const auto it = rules.find(name);
        if (it != rules.end() && it->is_array() == default_rules()[name].is_array()
            && it->is_object() == default_rules()[name].is_object())
            return *it;
    }
    return default_rules()[name];
}

} // namespace

void set_home(const std::string& folder)
{
    g_home = folder;
}

std::string home_folder()
{
    return g_home.empty() ? own_folder() : g_home;
}

std::string rules_file()
{
    return home_folder() + "/" + RULES_NAME;
}

// Parsed once, on the first call; the references handed out stay valid until static destruction.
const json& default_rules()
{
    static const json rules = json::parse(DEFAULT_RULES_TEXT);
    return rules;
}

json load_rules()
{
    std::ifstream in(rules_file(), std::ios::binary);
    if (!in)
        return default_rules();
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A UTF-8 byte order mark is dropped; on a file under three bytes the comparison simply fails.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.erase(0, 3);
    // With exceptions off, malformed JSON comes back as a discarded value and leads to the
    // defaults, as does a document without a "fields" array.
    json rules = json::parse(bytes, nullptr, false);
    if (rules.is_discarded() || !rules.is_object() || !rules.contains("fields") || !rules["fields"].is_array())
        return default_rules();
    return rules;
}

Rules compile_rules(const json& rules)
{
    Rules out;
    for (const auto& entry : member_or_default(rules, "fields")) {
        if (!entry.is_object() || !entry.contains("key") || !entry["key"].is_string())
            continue;
        Field field;
        field.key = entry["key"].get<std::string>();
        if (field.key.empty())
            continue;
        field.words = words_of(entry.value("synonyms", json::array()));
        if (entry.contains("name") && entry["name"].is_string()) {
            text32 name = trim(normalise(from_utf8(entry["name"].get<std::string>())));
            // The display name also serves as a synonym, but goes last and so has the lowest
            // priority.
            if (!name.empty() && std::find(field.words.begin(), field.words.end(), name) == field.words.end())
                field.words.push_back(std::move(name));
        }
        if (field.words.empty())
            continue;
        // Without a usable "name", the first synonym is shown instead.
        field.name = field.words.front();
        if (entry.contains("name") && entry["name"].is_string())
            if (text32 name = trim(normalise(from_utf8(entry["name"].get<std::string>()))); !name.empty())
                field.name = std::move(name);
        out.fields.push_back(std::move(field));
    }
    out.owner_labels = words_of(member_or_default(rules, "owner_synonyms"));
    out.brands = words_of(member_or_default(rules, "brand_list"));

    const json& alias = member_or_default(rules, "brand_alias");
    // An empty alias object brings back the built-in aliases, whereas an empty "brand_list" stays
    // empty.
    const json& table = alias.empty() ? default_rules()["brand_alias"] : alias;
    for (const auto& [from, to] : table.items()) {
        if (!to.is_string())
            continue;
        text32 a = trim(normalise(from_utf8(from)));
        text32 b = trim(normalise(from_utf8(to.get<std::string>())));
        if (!a.empty() && !b.empty())
            out.aliases.emplace_back(std::move(a), std::move(b));
    }
    // Longest source text first, so "中国人民保险" (6 characters) precedes "人民保险" (4), which it
    // contains. Equal lengths keep their order.
    std::stable_sort(out.aliases.begin(), out.aliases.end(),
                     [](const auto& l, const auto& r) { return l.first.size() > r.first.size(); });
    return out;
}

} // namespace ocrx
