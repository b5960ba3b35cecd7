#include "quote.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

namespace ocrx {

namespace {

constexpr size_t npos = text32::npos;

const std::vector<text32> SUMMARY = {U"合计", U"总计", U"小计"};
// A section's own sum, under a line that holds only the kind's heading.
const std::vector<text32> SECTION_SUMS = {U"小计", U"合计"};
// Last year's premium, shown beside this year's for comparison.
const std::vector<text32> PREVIOUS_YEAR = {U"上年", U"去年", U"续保前"};
// A number after these is a factor of the premium, never a sum of money.
const std::vector<text32> FACTOR_WORDS = {U"系数", U"折扣", U"NCD", U"ncd", U"折"};
// A number joined to these is a rate, never a sum of money.
const std::vector<text32> RATE_UNITS = {U"%", U"个点", U"点"};
// Words after which a number is a rebate in yuan.
const std::vector<text32> REBATE_WORDS = {U"返佣", U"佣金", U"返费", U"提成", U"奖励", U"手续费"};
// A number after one of these is a coverage, a rate or a date, not a premium.
const std::vector<text32> NOT_PREMIUM_LABELS = {
    U"保额", U"限额", U"费率", U"费点", U"返点", U"佣金", U"返佣", U"返费", U"提成", U"奖励", U"手续费", U"折扣",
    U"系数", U"NCD", U"比例", U"排量", U"日期", U"时间", U"电话", U"手机", U"号码", U"证件", U"车龄", U"率", U"折", U"座",
    U"上年", U"去年", U"续保前"};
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
    U"车架", U"发动机", U"性别", U"年龄", U"险种", U"投保", U"被保", U"车主", U"车辆", U"日期", U"保单",
    U"起保", U"使用性质", U"初登", U"登记", U"号码", U"保费", U"金额", U"报价", U"业务员", U"出单", U"经办",
    U"渠道", U"座位", U"VIN"};
const std::vector<text32> NOT_NAMES = {U"信息", U"资料", U"证件", U"类型", U"性质", U"签字", U"签名", U"名称", U"姓名"};
// What stands between a label and its value, recognition's stray marks included.
const text32 LABEL_MARKS = U":：;；,，.。'\"“”‘’|";
// What stands between a plate's letter and its number: the middle dot as
// written, and as recognition reads it.
const text32 PLATE_MARKS = U" ·•・‧-.,。";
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
    // Below one it is a factor (0.85), never a premium.
    if (n.date || n.value < 1 || has_any(lead, NOT_PREMIUM_LABELS))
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

// What a column of a quote table holds, by its heading.
enum class Role { None, Label, Coverage, Premium, Rate, Discount, Rebate, Previous };

// Longer headings first: "保险金额" is a coverage, "返佣金额" a rebate,
// "佣金比例" a rate.
const std::vector<std::pair<text32, Role>>& column_words()
{
    static const std::vector<std::pair<text32, Role>> words = [] {
        std::vector<std::pair<text32, Role>> w = {
            {U"保险金额", Role::Coverage}, {U"责任限额", Role::Coverage}, {U"保额", Role::Coverage},
            {U"限额", Role::Coverage},
            {U"签单保费", Role::Premium}, {U"折后保费", Role::Premium}, {U"实缴保费", Role::Premium},
            {U"应缴保费", Role::Premium}, {U"标准保费", Role::Premium}, {U"保险费", Role::Premium},
            {U"保费", Role::Premium}, {U"金额", Role::Premium}, {U"应缴", Role::Premium}, {U"实缴", Role::Premium},
            {U"应收", Role::Premium}, {U"报价", Role::Premium}, {U"价格", Role::Premium},
            {U"代理费比例", Role::Rate}, {U"手续费比例", Role::Rate}, {U"佣金比例", Role::Rate},
            {U"返佣比例", Role::Rate}, {U"代理费率", Role::Rate}, {U"手续费率", Role::Rate},
            {U"返点率", Role::Rate}, {U"佣金率", Role::Rate}, {U"提成率", Role::Rate}, {U"返佣率", Role::Rate},
            {U"费率", Role::Rate}, {U"费点", Role::Rate}, {U"返点", Role::Rate}, {U"比例", Role::Rate},
            {U"系数", Role::Discount}, {U"折扣", Role::Discount},
            {U"返佣金额", Role::Rebate}, {U"手续费", Role::Rebate}, {U"返佣", Role::Rebate},
            {U"佣金", Role::Rebate}, {U"返费", Role::Rebate}, {U"提成", Role::Rebate}, {U"奖励", Role::Rebate},
            {U"上年保费", Role::Previous}, {U"去年保费", Role::Previous}, {U"续保前", Role::Previous},
            {U"上年", Role::Previous}, {U"去年", Role::Previous},
            {U"险种", Role::Label}, {U"险别", Role::Label}, {U"项目", Role::Label}, {U"名称", Role::Label},
        };
        std::stable_sort(w.begin(), w.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
        return w;
    }();
    return words;
}

struct Column {
    Role role = Role::None;
    float x = 0; // centre of the heading; meaningful when the header has positions
};

// The headings of a table, left to right.
struct Header {
    std::vector<Column> columns;
    bool placed = false;

    // Columns that hold numbers, in order.
    size_t number_columns() const
    {
        return size_t(std::count_if(columns.begin(), columns.end(), [](const Column& c) { return c.role != Role::Label; }));
    }
};

Role nearest_role(const Header& header, float x)
{
    Role role = Role::None;
    float best = std::numeric_limits<float>::max();
    for (const Column& col : header.columns) {
        if (std::fabs(col.x - x) < best) {
            best = std::fabs(col.x - x);
            role = col.role;
        }
    }
    return role;
}

const char* role_name(Role role)
{
    switch (role) {
    case Role::Label:
        return "label";
    case Role::Coverage:
        return "coverage";
    case Role::Premium:
        return "premium";
    case Role::Rate:
        return "rate";
    case Role::Discount:
        return "discount";
    case Role::Rebate:
        return "rebate";
    case Role::Previous:
        return "previous";
    case Role::None:
        break;
    }
    return "";
}

float centre_of(const TextLine& line, size_t begin, size_t end)
{
    return (line.x[begin] + line.x[end - 1]) / 2;
}

// A line of headings: at least two of them, one for a number, and no amount.
std::optional<Header> header_of(const TextLine& line, bool blank_groups)
{
    const text32& s = line.text;
    Header header;
    header.placed = !line.x.empty();
    for (size_t i = 0; i < s.size();) {
        bool hit = false;
        for (const auto& [word, role] : column_words()) {
            if (!starts_at(s, i, word))
                continue;
            header.columns.push_back({role, header.placed ? centre_of(line, i, i + word.size()) : 0.0f});
            i += word.size();
            hit = true;
            break;
        }
        if (!hit)
            ++i;
    }
    // "报价单 保费明细" names two premiums and is a title, not a table's headings.
    const bool premium = std::any_of(header.columns.begin(), header.columns.end(),
                                     [](const Column& c) { return c.role == Role::Premium; });
    const bool other = std::any_of(header.columns.begin(), header.columns.end(),
                                   [](const Column& c) { return c.role != Role::Premium; });
    if (!premium || !other)
        return std::nullopt;
    for (const Number& n : numbers_in(s, 0, npos, blank_groups))
        if (n.money || n.garbled)
            return std::nullopt;
    return header;
}

// What the premium position of a segment gives: an amount, nothing, or a
// number there that cannot be read for sure; and what the segment's other
// readings say of that amount.
struct Segment {
    std::optional<text32> amount;
    bool bare = true; // neither a number nor a word in it
    std::optional<double> rate_over; // a rate above 100 %
    std::optional<double> rate; // the row's rate in %, when one is written
    std::optional<double> rebate; // a rebate in yuan
    double others_max = 0; // the largest other premium-like sum of money
    bool others_pointed = false; // another sum of money written with cents
};

// A number far above the next one is the coverage in front of the premium
// (车损险 85,600.00 1,200.00); so is a round sum of ten thousand or more.
constexpr double COVERAGE_FLOOR = 10000;
constexpr double COVERAGE_RATIO = 30;
constexpr double MAX_RATE = 100;
// A premium this many times its row's other sums lost a decimal point.
constexpr double SUM_RATIO = 100;

std::string plain_number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, value == std::floor(value) ? "%.0f" : "%.2f", value);
    return text;
}

bool looks_like_coverage(const Number& n, const Number& next)
{
    if (n.garbled || next.garbled || n.value < COVERAGE_FLOOR)
        return false;
    return std::fmod(n.value, 1000) == 0 || n.value >= COVERAGE_RATIO * next.value;
}

bool has_point(const Number& n)
{
    return n.text.find(U'.') != npos;
}

// The premium among the numbers of s[from, to): one that a premium label
// introduces; else the one under the table's premium heading; else the first
// written as money (a count or a rebate without cents never is), a coverage
// before it skipped. Numbers joined to "%", rebates, rates and coverages
// under their headings never are. A garbled number in that place gives
// no amount rather than a neighbour's.
Segment premium_in(const TextLine& line, size_t from, size_t to, const Header* header)
{
    const text32& s = line.text;
    const bool blank_groups = line.x.empty();
    Segment seg;
    to = std::min(to, s.size());
    const std::vector<Number> numbers = numbers_in(s, from, to, blank_groups);
    for (size_t i = from; seg.bare && i < to; ++i)
        seg.bare = !is_wordy(s[i]);
    if (numbers.empty())
        return seg;
    seg.bare = false;

    struct Candidate {
        const Number* n;
        bool fit;
        bool labelled;
        Role role;
        bool rate; // joined to "%" or 点
        bool rebate; // after a rebate word
    };
    std::vector<Candidate> all;
    size_t lead_from = from;
    for (const Number& n : numbers) {
        const text32 lead = s.substr(lead_from, n.begin - lead_from);
        // The unit of a number (5座) labels no number after it.
        lead_from = n.end;
        const size_t after = skip_blanks(s, n.end);
        for (const text32& unit : NOT_PREMIUM_UNITS)
            if (starts_at(s, after, unit))
                lead_from = std::max(lead_from, after + unit.size());
        const bool rate = starts_with_any(s, after, RATE_UNITS);
        all.push_back({&n, premium_candidate(s, n, lead), has_any(lead, PREMIUM_LABELS), Role::None, rate,
                       !rate && has_any(lead, REBATE_WORDS)});
    }
    if (header && header->placed && !line.x.empty()) {
        for (Candidate& c : all)
            c.role = nearest_role(*header, centre_of(line, c.n->begin, c.n->end));
    } else if (header && all.size() == header->number_columns()) {
        size_t k = 0;
        for (const Column& col : header->columns)
            if (col.role != Role::Label)
                all[k++].role = col.role;
    }

    // nullptr: no amount here.
    const Number* chosen = [&]() -> const Number* {
        for (const Candidate& c : all)
            if (c.labelled && c.fit)
                return c.n;
        const bool by_heading = std::any_of(all.begin(), all.end(), [](const Candidate& c) { return c.role != Role::None; });
        if (by_heading) {
            // Of a standard and a discounted premium, the last column is what is paid.
            const Column* paid = nullptr;
            for (const Column& col : header->columns)
                if (col.role == Role::Premium)
                    paid = &col;
            const Candidate* premium = nullptr;
            float best = std::numeric_limits<float>::max();
            for (const Candidate& c : all) {
                if (c.role != Role::Premium)
                    continue;
                const float off = header->placed && !line.x.empty() ? std::fabs(centre_of(line, c.n->begin, c.n->end) - paid->x) : 0;
                if (!premium || !header->placed || off < best) {
                    premium = &c;
                    best = off;
                }
            }
            if (premium)
                return premium->fit ? premium->n : nullptr;
        }
        std::vector<const Number*> open;
        for (const Candidate& c : all)
            if (c.fit && c.role == Role::None)
                open.push_back(c.n);
        std::vector<const Number*> kept;
        for (size_t i = 0; i < open.size(); ++i)
            if (i + 1 == open.size() || !looks_like_coverage(*open[i], *open[i + 1]))
                kept.push_back(open[i]);
        for (const Number* n : kept)
            if (n->money || n->garbled)
                return n;
        return kept.empty() ? nullptr : kept.front();
    }();
    if (!chosen || chosen->garbled)
        return seg;
    seg.amount = chosen->text;

    // The row's other readings, for the check of the amount. A factor
    // (0.85, an NCD or 折扣 coefficient) and a rebate are no premium-like
    // sums: a 1 % rebate is a hundredth of its premium by right.
    for (const Candidate& c : all) {
        const Number& n = *c.n;
        if (&n == chosen || n.date || n.garbled)
            continue;
        if (c.rate || c.role == Role::Rate) {
            if (n.value > MAX_RATE)
                seg.rate_over = seg.rate_over.value_or(n.value);
            else if (n.value > 0 && !seg.rate)
                seg.rate = n.value;
            continue;
        }
        const bool rebate = c.rebate || c.role == Role::Rebate;
        if (rebate) {
            if (!seg.rebate && n.value > 0)
                seg.rebate = n.value;
            continue;
        }
        const bool factor = n.value < 1 || c.role == Role::Discount || has_any(s.substr(from, n.begin - from), FACTOR_WORDS);
        const bool sum = n.money && !factor && (c.fit || c.role == Role::Premium || c.role == Role::Previous);
        if (!sum || c.role == Role::Coverage || n.value > chosen->value)
            continue;
        seg.others_max = std::max(seg.others_max, n.value);
        seg.others_pointed = seg.others_pointed || has_point(n);
    }
    return seg;
}

struct Hit {
    size_t line = 0;
    text32 value;
    Segment seg;
};

// A line that holds nothing but an amount (and its currency marks).
bool amount_only(const text32& s)
{
    size_t letters = 0;
    for (char32_t c : s) {
        if (is_cjk(c) && c != U'元')
            return false;
        letters += is_ascii_alpha(c) ? 1 : 0;
    }
    return letters <= 1;
}

// Whether the kind named at `pos` is last year's: a previous-year word
// before it that no this-year word follows.
bool previous_year_at(const text32& s, size_t pos)
{
    static const std::vector<text32> this_year = {U"本年", U"今年", U"续保后", U"本次"};
    size_t last_previous = npos;
    for (const text32& w : PREVIOUS_YEAR)
        for (size_t at = s.find(w); at != npos && at < pos; at = s.find(w, at + 1))
            last_previous = last_previous == npos ? at : std::max(last_previous, at);
    if (last_previous == npos)
        return false;
    const size_t now = first_of(s, last_previous, this_year);
    return now == npos || now >= pos;
}

class QuoteReader {
public:
    QuoteReader(const std::vector<TextLine>& rows, const Rules& rules)
        : m_rows(rows)
        , m_rules(rules)
    {
        for (const auto& f : rules.fields)
            m_all_words.insert(m_all_words.end(), f.words.begin(), f.words.end());
        // Each line reads under the last table heading above it.
        std::optional<size_t> current;
        for (const TextLine& row : rows) {
            m_lines.push_back(row.text);
            m_header_of.push_back(current);
            if (first_of(row.text, 0, m_all_words) != npos)
                continue;
            if (auto header = header_of(row, row.x.empty())) {
                m_headers.push_back(std::move(*header));
                current = m_headers.size() - 1;
            }
        }
    }

    struct Reading {
        const Field* field;
        Hit hit;
        bool extra;
        std::string doubt = {}; // set beforehand: no amount for sure
    };

    json read() const
    {
        std::vector<Reading> readings;
        std::vector<std::string> done;
        // "交强险+车船税 … 855.00+420.00": each kind its own part; one sum for
        // both belongs to neither.
        for (const Combined& c : combined()) {
            for (int k = 0; k < 2; ++k) {
                const Field* field = c.fields[k];
                if (std::find(done.begin(), done.end(), field->key) != done.end())
                    continue;
                if (c.parts[k].empty() && first_hit(*field, words_of_others(*field)))
                    continue;
                done.push_back(field->key);
                const std::string why = c.parts[k].empty() ? to_utf8(c.fields[0]->name) + "和" + to_utf8(c.fields[1]->name)
                        + "合在一起写（" + to_utf8(c.sum) + "），分不开"
                                                           : std::string();
                readings.push_back({field, Hit {c.line, c.parts[k], Segment {}}, false, why});
            }
        }
        for (const Field& field : m_rules.fields) {
            if (std::find(done.begin(), done.end(), field.key) != done.end())
                continue;
            const auto others = words_of_others(field);
            if (field.key == "feiche") {
                const auto hits = line_hits(field, others);
                if (hits.empty())
                    continue;
                done.push_back(field.key);
                const bool summed = std::any_of(hits.begin(), hits.end(),
                                                [&](const Hit& h) { return has_any(m_lines[h.line], SUMMARY); });
                for (size_t i = 0; i < hits.size() && (i == 0 || !summed); ++i)
                    readings.push_back({&field, hits[i], i > 0});
                continue;
            }
            if (auto hit = first_hit(field, others)) {
                done.push_back(field.key);
                readings.push_back({&field, std::move(*hit), false});
            }
        }

        const text32 quote_total = total();
        std::vector<std::string> doubts(readings.size());
        for (size_t i = 0; i < readings.size(); ++i) {
            std::vector<const Hit*> neighbours;
            for (size_t k = 0; k < readings.size(); ++k)
                if (k != i)
                    neighbours.push_back(&readings[k].hit);
            doubts[i] = readings[i].doubt.empty() ? doubt(readings[i].hit, neighbours) : readings[i].doubt;
        }
        sign_read_as_digit(readings, doubts, quote_total);

        json fields = json::object();
        json extras = json::array();
        json reasons = json::array();
        for (size_t i = 0; i < readings.size(); ++i) {
            const Reading& r = readings[i];
            const std::string& why = doubts[i];
            if (!why.empty())
                reasons.push_back(to_utf8(r.field->name) + "没填：" + why);
            if (r.extra) {
                if (why.empty())
                    extras.push_back(to_utf8(r.hit.value));
            } else if (why.empty()) {
                fields[r.field->key] = {{"value", to_utf8(r.hit.value)}};
            } else {
                fields[r.field->key] = {{"value", ""}, {"reason", reasons.back()}};
            }
        }
        // A kind the quote names whose amount was not found is said too.
        for (const Field& field : m_rules.fields) {
            if (std::find(done.begin(), done.end(), field.key) != done.end() || fields.contains(field.key))
                continue;
            if (const auto word = named(field)) {
                reasons.push_back(to_utf8(field.name) + "没填：认出了「" + to_utf8(*word) + "」，没找到它的金额");
                fields[field.key] = {{"value", ""}, {"reason", reasons.back()}};
            }
        }
        json result = json::object();
        result["fields"] = std::move(fields);
        result["extras"] = {{"feiche", std::move(extras)}};
        result["reasons"] = std::move(reasons);
        result["total"] = to_utf8(quote_total);
        result["company"] = to_utf8(company());
        result["owner"] = to_utf8(owner());
        result["plate"] = to_utf8(plate());
        return result;
    }

    // The heading that line `li` reads under, if any.
    const Header* header_for(size_t li) const
    {
        return li < m_header_of.size() && m_header_of[li] ? &m_headers[*m_header_of[li]] : nullptr;
    }

private:
    // Why an amount that was read is not sure, or empty when it is: a rate
    // out of range or a rebate above it in its row, a sum 100 times its
    // row's others, or, in a picture, no point where the other amounts
    // have one (recognition lost it: 200.00 read as 20000).
    std::string doubt(const Hit& hit, const std::vector<const Hit*>& neighbours) const
    {
        const Segment& seg = hit.seg;
        const double value = std::strtod(to_utf8(hit.value).c_str(), nullptr);
        const std::string amount = to_utf8(hit.value);
        if (seg.rate_over)
            return "同一行的费率 " + plain_number(*seg.rate_over) + "% 不在 0–100% 之间";
        if (seg.rebate && *seg.rebate > value)
            return "返佣 " + plain_number(*seg.rebate) + " 比保费 " + amount + " 还多";
        // Rate and rebate give the premium back: 20% and 40.00 say 200, not 20000.
        if (seg.rate && seg.rebate && *seg.rate > 0) {
            const double implied = *seg.rebate * 100 / *seg.rate;
            if (value >= 10 * implied || value * 10 <= implied)
                return "金额 " + amount + " 和同一行的费率 " + plain_number(*seg.rate) + "%、返佣 " + plain_number(*seg.rebate)
                    + " 对不上";
        }
        if (seg.others_max > 0 && value >= SUM_RATIO * seg.others_max)
            return "金额 " + amount + " 是同一行其他金额的 100 倍以上";
        const bool picture = !m_rows[hit.line].x.empty();
        if (!picture || hit.value.find(U'.') != npos || value < 100)
            return {};
        size_t pointed = seg.others_pointed ? 1 : 0;
        size_t plain = 0;
        for (const Hit* n : neighbours)
            (n->value.find(U'.') != npos ? pointed : plain) += 1;
        if (pointed > plain)
            return "金额 " + amount + " 没有小数点（别的金额有），可能少认了小数点";
        return {};
    }

    Segment segment(size_t li, size_t from, size_t to) const
    {
        return premium_in(m_rows[li], from, to, header_for(li));
    }

    // The quote's own sum of its amounts: the amount after the last 合计, 总计
    // or 总保费 of the page that is no kind's own (商业险合计 is that kind's
    // amount), wherever in its line it stands.
    text32 total() const
    {
        static const std::vector<text32> words = {U"合计", U"总计", U"总保费", U"共计"};
        text32 found;
        for (size_t li = 0; li < m_lines.size(); ++li) {
            const text32& s = m_lines[li];
            for (const text32& word : words) {
                const size_t at = s.find(word);
                if (at == npos || kinds_own(s, at))
                    continue;
                // Up to the next kind, if one follows; under the table's
                // premium column, else (a line written across the table) anywhere.
                const size_t to = std::min(first_of(s, at + word.size(), m_all_words), s.size());
                Segment seg = segment(li, at + word.size(), to);
                if (!seg.amount && header_for(li))
                    seg = premium_in(m_rows[li], at + word.size(), to, nullptr);
                if (seg.amount)
                    found = *seg.amount;
                break;
            }
        }
        return found;
    }

    // Whether the summary word at `at` closes a kind's name just before it.
    bool kinds_own(const text32& s, size_t at) const
    {
        size_t end = at;
        while (end > 0 && (is_blank(s[end - 1]) || s[end - 1] == U'(' || s[end - 1] == U'（'))
            --end;
        return std::any_of(m_all_words.begin(), m_all_words.end(), [&](const text32& w) {
            return end >= w.size() && s.compare(end - w.size(), w.size(), w) == 0;
        });
    }

    // Two kinds written as one: "交强险+车船税", with their amounts "855.00+420.00"
    // or one sum for both.
    struct Combined {
        size_t line = 0;
        const Field* fields[2] = {nullptr, nullptr};
        text32 parts[2];
        text32 sum; // the one sum, when the parts are not given
    };

    const Field* field_at(const text32& s, size_t pos, size_t& length) const
    {
        for (const Field& f : m_rules.fields)
            for (const text32& w : f.words)
                if (starts_at(s, pos, w)) {
                    length = w.size();
                    return &f;
                }
        return nullptr;
    }

    std::vector<Combined> combined() const
    {
        std::vector<Combined> found;
        for (size_t li = 0; li < m_lines.size(); ++li) {
            const text32& s = m_lines[li];
            for (size_t plus = s.find(U'+'); plus != npos; plus = s.find(U'+', plus + 1)) {
                // A kind ending right before the plus and one starting right after it.
                const Field* first = nullptr;
                for (size_t begin = plus; begin-- > 0 && plus - begin <= 16 && !first;) {
                    size_t length = 0;
                    const Field* f = field_at(s, begin, length);
                    if (f && begin + length == plus)
                        first = f;
                }
                size_t length = 0;
                const Field* second = field_at(s, plus + 1, length);
                if (!first || !second || first == second)
                    continue;
                Combined c;
                c.line = li;
                c.fields[0] = first;
                c.fields[1] = second;
                const size_t from = plus + 1 + length;
                const std::vector<Number> numbers = numbers_in(s, from, s.size(), m_rows[li].x.empty());
                for (size_t k = 0; k + 1 < numbers.size(); ++k) {
                    const size_t gap = skip_blanks(s, numbers[k].end);
                    if (gap < s.size() && s[gap] == U'+' && skip_blanks(s, gap + 1) == numbers[k + 1].begin
                        && !numbers[k].garbled && !numbers[k + 1].garbled) {
                        c.parts[0] = numbers[k].text;
                        c.parts[1] = numbers[k + 1].text;
                    }
                }
                if (c.parts[0].empty()) {
                    const Segment seg = segment(li, from, s.size());
                    if (!seg.amount)
                        continue;
                    c.sum = *seg.amount;
                }
                found.push_back(std::move(c));
            }
        }
        return found;
    }

    // The first word of the field that the quote names, not as last year's.
    std::optional<text32> named(const Field& field) const
    {
        for (const text32& word : field.words)
            for (const text32& s : m_lines)
                for (size_t pos = s.find(word); pos != npos; pos = s.find(word, pos + 1))
                    if (!previous_year_at(s, pos))
                        return word;
        return std::nullopt;
    }

    // In a picture, a currency sign read as a digit puts one digit in front of
    // an amount ("¥950.00" read 9950.00). When the amounts miss the quote's
    // total and one of them without its first digit meets it, that one is
    // not sure.
    void sign_read_as_digit(const std::vector<Reading>& readings, std::vector<std::string>& doubts,
                            const text32& quote_total) const
    {
        const auto value_of = [](const text32& t) { return std::strtod(to_utf8(t).c_str(), nullptr); };
        if (quote_total.empty())
            return;
        const double goal = value_of(quote_total);
        double sum = 0, tax = 0;
        for (size_t i = 0; i < readings.size(); ++i) {
            if (!doubts[i].empty() || readings[i].hit.value.empty())
                continue;
            sum += value_of(readings[i].hit.value);
            if (readings[i].field->key == "cheshui")
                tax += value_of(readings[i].hit.value);
        }
        const auto meets = [&](double s) { return std::fabs(s - goal) < 0.005 || std::fabs(s - tax - goal) < 0.005; };
        if (meets(sum))
            return;
        for (size_t i = 0; i < readings.size(); ++i) {
            const text32& v = readings[i].hit.value;
            if (!doubts[i].empty() || v.size() < 2 || m_rows[readings[i].hit.line].x.empty())
                continue;
            const double without = value_of(v.substr(1));
            const double change = value_of(v) - without;
            if (meets(sum - change) || (readings[i].field->key == "cheshui" && std::fabs(sum - change - goal) < 0.005))
                doubts[i] = "金额 " + to_utf8(v) + " 开头的 " + to_utf8(v.substr(0, 1)) + " 像是把 ¥ 认成了数字";
        }
    }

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
            if (previous_year_at(s, pos))
                continue;
            size_t from = pos + word.size();
            // "合计" right after the word is this kind's own total.
            const size_t after = skip_blanks(s, from);
            for (const auto& sum : SUMMARY)
                if (starts_at(s, after, sum))
                    from = after + sum.size();
            const size_t to = std::min(first_of(s, from, others), s.size());
            const Segment seg = segment(li, from, to);
            if (seg.amount)
                return Hit {li, *seg.amount, seg};
            if (!seg.bare || to != s.size() || li + 1 >= m_lines.size())
                continue;
            if (auto below = amount_below(li, others))
                return below;
            if (auto sum = section_sum(li, others))
                return sum;
        }
        return std::nullopt;
    }

    // The amount a few lines below a kind that stands alone on its line (a
    // card: the kind, a line of coverage, "保费 ¥950.00"): a line of nothing
    // but an amount, or one with a premium label, before any other kind.
    std::optional<Hit> amount_below(size_t li, const std::vector<text32>& others) const
    {
        constexpr size_t CARD_LINES = 3;
        for (size_t k = li + 1; k < m_lines.size() && k <= li + CARD_LINES; ++k) {
            const text32& next = m_lines[k];
            if (first_of(next, 0, others) != npos)
                return std::nullopt;
            size_t from = npos;
            if (amount_only(next))
                from = 0;
            else if (const size_t label = first_of(next, 0, PREMIUM_LABELS); label != npos)
                from = label;
            if (from == npos)
                continue;
            const Segment below = segment(k, from, next.size());
            if (below.amount)
                return Hit {k, *below.amount, below};
            return std::nullopt;
        }
        return std::nullopt;
    }

    // A line holding only a kind's heading: the items below it are parts of
    // the kind, and its amount is the section's own 小计 or 合计, up to where
    // another kind begins.
    std::optional<Hit> section_sum(size_t heading, const std::vector<text32>& others) const
    {
        constexpr size_t MAX_SECTION = 40;
        for (size_t li = heading + 1; li < m_lines.size() && li <= heading + MAX_SECTION; ++li) {
            const text32& s = m_lines[li];
            const size_t sum = first_of(s, 0, SECTION_SUMS);
            if (sum != npos) {
                size_t from = sum;
                for (const text32& w : SECTION_SUMS)
                    if (starts_at(s, sum, w))
                        from = sum + w.size();
                const Segment seg = segment(li, from, s.size());
                if (seg.amount)
                    return Hit {li, *seg.amount, seg};
                return std::nullopt;
            }
            for (const text32& w : others)
                if (std::find(SUMMARY.begin(), SUMMARY.end(), w) == SUMMARY.end() && contains(s, w))
                    return std::nullopt;
            if (contains(s, U"总计"))
                return std::nullopt;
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

    // The name at s[pos…]: it ends at the next label, a plate, or where the
    // next column of the row begins.
    text32 name_at(const TextLine& line, size_t pos) const
    {
        const text32& s = line.text;
        text32 name;
        const bool placed = line.x.size() == s.size();
        const float start = placed && pos < s.size() ? line.x[pos] : 0;
        const bool latin = pos < s.size() && is_ascii_alpha(s[pos]);
        while (pos < s.size() && name_char(s[pos]) && name.size() < MAX_NAME) {
            if (!name.empty() && (starts_with_any(s, pos, NAME_STOPS) || starts_with_any(s, pos, m_all_words)
                                  || plate_at(s, pos)))
                break;
            // Stray marks that recognition reads as letters after a Chinese name.
            if (!latin && is_ascii_alpha(s[pos]))
                break;
            if (placed && std::any_of(line.cell_lefts.begin(), line.cell_lefts.end(),
                                      [&](float left) { return left > start && left <= line.x[pos]; }))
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
                    text32 name = at < s.size() ? name_at(m_rows[li], at) : text32();
                    // A label alone at the end of its line: the name heads the next line.
                    if (at >= s.size() && li + 1 < m_lines.size())
                        name = name_at(m_rows[li + 1], 0);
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
            while (k < s.size() && PLATE_MARKS.find(s[k]) != npos)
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

    const std::vector<TextLine>& m_rows;
    const Rules& m_rules;
    std::vector<text32> m_all_words;
    std::vector<text32> m_lines;
    std::vector<Header> m_headers;
    std::vector<std::optional<size_t>> m_header_of;
};

bool QuoteReader::plate_at(const text32& s, size_t i) const
{
    return !plate_text(s, i).empty();
}

} // namespace

json read_quote(const std::vector<TextLine>& lines, const Rules& rules)
{
    return QuoteReader(lines, rules).read();
}

json read_quote(const std::vector<text32>& lines, const Rules& rules)
{
    std::vector<TextLine> rows;
    rows.reserve(lines.size());
    for (const text32& line : lines)
        rows.push_back({line, {}, {}});
    return read_quote(rows, rules);
}

std::vector<std::string> column_headings(const std::vector<TextLine>& lines, const Rules& rules,
                                         const std::vector<Place>& places)
{
    const QuoteReader reader(lines, rules);
    std::vector<std::string> names;
    names.reserve(places.size());
    for (const Place& place : places) {
        const Header* header = reader.header_for(place.row);
        names.emplace_back(header && header->placed ? role_name(nearest_role(*header, place.x)) : "");
    }
    return names;
}

bool has_amount(const json& result)
{
    const json fields = result.value("fields", json::object());
    for (const auto& entry : fields)
        if (entry.is_object() && !entry.value("value", std::string()).empty())
            return true;
    const json extras = result.value("extras", json::object());
    return !extras.value("feiche", json::array()).empty();
}

} // namespace ocrx
