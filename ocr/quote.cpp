#include "quote.h"

#include <algorithm>
#include <optional>

namespace ocrx {

namespace {

constexpr size_t npos = text32::npos;

const std::vector<text32> SUMMARY = {U"合计", U"总计", U"小计"};
// A number after one of these is a coverage, a rate or a date, not a premium.
const std::vector<text32> NOT_PREMIUM_LABELS = {
    U"保额", U"限额", U"费率", U"费点", U"返点", U"佣金", U"返佣", U"返费", U"提成", U"奖励", U"折扣",
    U"系数", U"比例", U"排量", U"日期", U"时间", U"电话", U"手机", U"号码", U"证件", U"车龄", U"率", U"折", U"座"};
const std::vector<text32> PREMIUM_LABELS = {U"保费", U"金额", U"应缴", U"实缴", U"应收", U"报价", U"价格"};
const std::vector<text32> NOT_PREMIUM_UNITS = {
    U"%", U"折", U"个点", U"点", U"万", U"年", U"月", U"日", U"天", U"座", U"吨", U"岁", U"次", U"个", U"公里", U"-", U"/", U":"};
// A longer number is a policy or phone number.
constexpr size_t MAX_AMOUNT_DIGITS = 8;
// Insurers' names are looked for only near the top of a quote.
constexpr size_t BRAND_LINES = 10;
constexpr size_t MAX_NAME = 30;

const std::vector<text32> NAME_STOPS = {
    U"车牌", U"号牌", U"保险公司", U"身份证", U"证件", U"电话", U"手机", U"联系", U"地址", U"车型", U"品牌",
    U"车架", U"发动机", U"性别", U"年龄", U"险种", U"投保", U"被保", U"车主"};
const std::vector<text32> NOT_NAMES = {U"信息", U"资料", U"证件", U"类型", U"性质", U"签字", U"签名", U"名称", U"姓名"};
// What stands between a label and its value, recognition's stray marks included.
const text32 LABEL_MARKS = U":：;；,，.。'\"“”‘’|";
const text32 PROVINCES = U"京津沪渝冀豫云辽黑湘皖鲁新苏浙赣鄂桂甘晋蒙陕吉闽贵粤青藏川宁琼";

bool starts_at(const text32& s, size_t pos, const text32& word)
{
    return pos <= s.size() && s.compare(pos, word.size(), word) == 0;
}

bool starts_with_any(const text32& s, size_t pos, const std::vector<text32>& words)
{
    return std::any_of(words.begin(), words.end(), [&](const text32& w) { return starts_at(s, pos, w); });
}

bool has_any(const text32& s, const std::vector<text32>& words)
{
    return std::any_of(words.begin(), words.end(), [&](const text32& w) { return contains(s, w); });
}

size_t skip_blanks(const text32& s, size_t pos)
{
    while (pos < s.size() && is_blank(s[pos]))
        ++pos;
    return pos;
}

// The first place in s[from, …) where one of the words starts.
size_t first_of(const text32& s, size_t from, const std::vector<text32>& words)
{
    size_t best = npos;
    for (const auto& w : words) {
        const size_t at = s.find(w, from);
        if (at < best)
            best = at;
    }
    return best;
}

bool is_wordy(char32_t c)
{
    return is_cjk(c) || is_ascii_alpha(c);
}

bool premium_candidate(const text32& s, const Number& n, const text32& lead)
{
    if (has_any(lead, NOT_PREMIUM_LABELS))
        return false;
    const size_t dot = n.text.find(U'.');
    if ((dot == npos ? n.text.size() : dot) > MAX_AMOUNT_DIGITS)
        return false;
    const size_t after = skip_blanks(s, n.end);
    if (starts_with_any(s, after, NOT_PREMIUM_UNITS) || (starts_at(s, after, U"人") && !starts_at(s, after, U"人民币")))
        return false;
    // The later parts of a date or a time.
    if (n.begin >= 2 && (s[n.begin - 1] == U'-' || s[n.begin - 1] == U'/' || s[n.begin - 1] == U':')
        && is_digit(s[n.begin - 2]))
        return false;
    return true;
}

struct Segment {
    std::optional<text32> amount;
    bool bare = true; // neither a number nor a word in it
};

// The premium among the numbers of s[from, to): one that a premium label
// introduces, else the last plain one (a coverage column comes before the
// premium column).
Segment premium_in(const text32& s, size_t from, size_t to)
{
    Segment seg;
    to = std::min(to, s.size());
    std::optional<text32> labelled;
    size_t lead_from = from;
    for (const Number& n : numbers_in(s, from, to)) {
        seg.bare = false;
        const text32 lead = s.substr(lead_from, n.begin - lead_from);
        lead_from = n.end;
        if (!premium_candidate(s, n, lead))
            continue;
        if (!labelled && has_any(lead, PREMIUM_LABELS))
            labelled = n.text;
        seg.amount = n.text;
    }
    if (labelled)
        seg.amount = labelled;
    for (size_t i = from; seg.bare && i < to; ++i)
        seg.bare = !is_wordy(s[i]);
    return seg;
}

struct Hit {
    size_t line = 0;
    text32 value;
};

class QuoteReader {
public:
    QuoteReader(const std::vector<text32>& lines, const Rules& rules)
        : m_lines(lines)
        , m_rules(rules)
    {
        for (const auto& f : rules.fields)
            m_all_words.insert(m_all_words.end(), f.words.begin(), f.words.end());
    }

    json read() const
    {
        json fields = json::object();
        json extras = json::array();
        for (const Field& field : m_rules.fields) {
            if (fields.contains(field.key))
                continue;
            const auto others = words_of_others(field);
            if (field.key == "feiche") {
                const auto hits = line_hits(field, others);
                if (hits.empty())
                    continue;
                fields[field.key] = {{"value", to_utf8(hits.front().value)}};
                const bool summed = std::any_of(hits.begin(), hits.end(),
                                                [&](const Hit& h) { return has_any(m_lines[h.line], SUMMARY); });
                for (size_t i = 1; !summed && i < hits.size(); ++i)
                    extras.push_back(to_utf8(hits[i].value));
                continue;
            }
            if (const auto hit = first_hit(field, others))
                fields[field.key] = {{"value", to_utf8(hit->value)}};
        }
        json result = json::object();
        result["fields"] = std::move(fields);
        result["extras"] = {{"feiche", std::move(extras)}};
        result["company"] = to_utf8(company());
        result["owner"] = to_utf8(owner());
        result["plate"] = to_utf8(plate());
        return result;
    }

private:
    std::vector<text32> words_of_others(const Field& field) const
    {
        std::vector<text32> others = SUMMARY;
        for (const auto& f : m_rules.fields)
            if (f.key != field.key)
                others.insert(others.end(), f.words.begin(), f.words.end());
        return others;
    }

    // The amount that `word` at some place in line `li` introduces: on its own
    // line up to the next kind, else on the next line when the word stands alone.
    std::optional<Hit> hit_in_line(size_t li, const text32& word, const std::vector<text32>& others) const
    {
        const text32& s = m_lines[li];
        for (size_t pos = s.find(word); pos != npos; pos = s.find(word, pos + 1)) {
            size_t from = pos + word.size();
            // "合计" right after the word is this kind's own total.
            const size_t after = skip_blanks(s, from);
            for (const auto& sum : SUMMARY)
                if (starts_at(s, after, sum))
                    from = after + sum.size();
            const size_t to = std::min(first_of(s, from, others), s.size());
            const Segment seg = premium_in(s, from, to);
            if (seg.amount)
                return Hit {li, *seg.amount};
            if (seg.bare && to == s.size() && li + 1 < m_lines.size()) {
                const text32& next = m_lines[li + 1];
                if (first_of(next, 0, m_all_words) == npos && first_of(next, 0, SUMMARY) == npos) {
                    const Segment below = premium_in(next, 0, next.size());
                    if (below.amount)
                        return Hit {li + 1, *below.amount};
                }
            }
        }
        return std::nullopt;
    }

    // Words in priority order, each over all lines from the top.
    std::optional<Hit> first_hit(const Field& field, const std::vector<text32>& others) const
    {
        for (const auto& word : field.words)
            for (size_t li = 0; li < m_lines.size(); ++li)
                if (auto hit = hit_in_line(li, word, others))
                    return hit;
        return std::nullopt;
    }

    // One amount per line, top to bottom: each further non-vehicle product.
    std::vector<Hit> line_hits(const Field& field, const std::vector<text32>& others) const
    {
        std::vector<Hit> hits;
        size_t used_to = 0;
        for (size_t li = 0; li < m_lines.size(); ++li) {
            if (li < used_to)
                continue;
            for (const auto& word : field.words) {
                if (auto hit = hit_in_line(li, word, others)) {
                    used_to = hit->line + 1;
                    hits.push_back(std::move(*hit));
                    break;
                }
            }
        }
        return hits;
    }

    text32 company() const
    {
        text32 top;
        for (size_t li = 0; li < m_lines.size() && li < BRAND_LINES; ++li)
            top += m_lines[li] + U'\n';
        for (const auto& [alias, name] : m_rules.aliases) {
            for (size_t at = find_nocase(top, alias); at != npos; at = find_nocase(top, alias, at + name.size()))
                top.replace(at, alias.size(), name);
        }
        for (const auto& brand : m_rules.brands)
            if (find_nocase(top, brand) != npos)
                return brand;
        return {};
    }

    static bool name_char(char32_t c)
    {
        return is_cjk(c) || is_ascii_alpha(c) || c == U'*' || c == U'·' || c == U'•';
    }

    bool plate_at(const text32& s, size_t i) const;

    text32 name_at(const text32& s, size_t pos) const
    {
        text32 name;
        while (pos < s.size() && name_char(s[pos]) && name.size() < MAX_NAME) {
            if (!name.empty() && (starts_with_any(s, pos, NAME_STOPS) || starts_with_any(s, pos, m_all_words)
                                  || plate_at(s, pos)))
                break;
            name.push_back(s[pos++]);
        }
        return name;
    }

    text32 owner() const
    {
        for (const auto& label : m_rules.owner_labels) {
            for (size_t li = 0; li < m_lines.size(); ++li) {
                const text32& s = m_lines[li];
                for (size_t pos = s.find(label); pos != npos; pos = s.find(label, pos + 1)) {
                    size_t at = pos + label.size();
                    for (int round = 0; round < 2; ++round) {
                        while (at < s.size() && (is_blank(s[at]) || LABEL_MARKS.find(s[at]) != npos))
                            ++at;
                        if (starts_at(s, at, U"姓名") || starts_at(s, at, U"名称"))
                            at += 2;
                    }
                    text32 name = at < s.size() ? name_at(s, at) : text32();
                    // A label alone at the end of its line: the name heads the next line.
                    if (at >= s.size() && li + 1 < m_lines.size())
                        name = name_at(m_lines[li + 1], 0);
                    if (!name.empty() && std::find(NOT_NAMES.begin(), NOT_NAMES.end(), name) == NOT_NAMES.end())
                        return name;
                }
            }
        }
        return {};
    }

    // The plate at s[i…]: province, letter, then five or six letters or digits.
    text32 plate_text(const text32& s, size_t i) const
    {
        if (i >= s.size() || PROVINCES.find(s[i]) == npos)
            return {};
        text32 plate(1, s[i]);
        size_t k = i + 1;
        const auto skip_marks = [&] {
            while (k < s.size() && (s[k] == U' ' || s[k] == U'·' || s[k] == U'•' || s[k] == U'-'))
                ++k;
        };
        skip_marks();
        if (k >= s.size() || !is_ascii_alpha(s[k]))
            return {};
        plate.push_back(ascii_upper(s[k++]));
        skip_marks();
        size_t count = 0;
        while (k < s.size() && (is_digit(s[k]) || is_ascii_alpha(s[k])) && count < 7) {
            // Plates use neither I nor O: read as letters they are misread digits.
            char32_t c = s[k++];
            if (c == U'l' || c == U'I' || c == U'i')
                c = U'1';
            else if (c == U'O' || c == U'o')
                c = U'0';
            plate.push_back(ascii_upper(c));
            ++count;
        }
        if (count < 5 || count > 6)
            return {};
        return plate;
    }

    text32 plate() const
    {
        text32 first;
        for (const auto& s : m_lines) {
            for (size_t i = 0; i < s.size(); ++i) {
                text32 found = plate_text(s, i);
                if (found.empty())
                    continue;
                if (contains(s, U"车牌") || contains(s, U"号牌"))
                    return found;
                if (first.empty())
                    first = found;
                break;
            }
        }
        return first;
    }

    const std::vector<text32>& m_lines;
    const Rules& m_rules;
    std::vector<text32> m_all_words;
};

bool QuoteReader::plate_at(const text32& s, size_t i) const
{
    return !plate_text(s, i).empty();
}

} // namespace

json read_quote(const std::vector<text32>& lines, const Rules& rules)
{
    return QuoteReader(lines, rules).read();
}

bool has_amount(const json& result)
{
    return !result.value("fields", json::object()).empty();
}

} // namespace ocrx
