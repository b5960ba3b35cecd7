/*
 * Turns a recognition result into what a quote can be filled with: amounts, rates, rebates,
 * extras, owner details and the doubts to show beside them. quote_fill copies the fields the
 * module names outright, then parse_rate_comm rebuilds the visual rows of the picture and searches
 * them for rates and rebates, and drop_unsure_rows removes rows whose numbers contradict each
 * other. Nothing here keeps state between calls except the log file, whose writers share one
 * mutex. The remaining functions judge drags and dropped files, and read_batch reads a list of
 * pictures, collecting results and errors side by side and deleting those that lay in the drop
 * folder once the whole list is done.
 */
#include "calc/recognition.h"

#include "calc/ocr_extract.h"
#include "platform/private_dir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

namespace calc {

// Goes by the end of the name alone, in either letter case; the file is neither opened nor checked
// to exist.
bool is_image_path(const QString& path)
{
    for (const char* suffix : IMAGE_SUFFIXES)
        if (path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return true;
    return false;
}

// Keeps the order of the drag. Web links and local files of other kinds are left out, so a mixed
// drag still yields its pictures; null data gives an empty list.
QStringList dropped_image_files(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && is_image_path(url.toLocalFile()))
            paths << url.toLocalFile();
    return paths;
}

// With links present, at least one must be a local picture: a dragged text file is refused even if
// the source also offers image data. Image data counts only when there are no links.
bool accepts_quote_drag(const QMimeData* data)
{
    if (!data)
        return false;
    // A browser picture carries its web link as well: the link decides.
    if (data->hasUrls() && !data->urls().isEmpty())
        return !dropped_image_files(data).isEmpty();
    return data->hasImage();
}

QString missing_module_text()
{
    // A module that was found but refused says why, not that it is missing.
    const QString refused = ocr_load_failure();
    const QString head = refused.isEmpty() ? QStringLiteral("未找到 ocr_extract，图文识别用不了。")
                                           : QStringLiteral("ocr_extract 没有载入，图文识别用不了：\n") + refused;
    return head + QStringLiteral("\n\n（不影响计算器其余功能）");
}

} // namespace calc

// ---- written rates and rebates ----

namespace calc {

namespace {

using storage::ordered_json;

// The word tables are plain char strings holding Chinese text, so they must be decoded as UTF-8;
// QLatin1String would garble them.
QString u(const char* text)
{
    return QString::fromUtf8(text);
}

// A rules field that may carry a rate, with the words that mark a row as belonging to it.
struct Kind {
    QString key;
    QStringList words;
};

struct VisualCell {
    QString text;
    double y = 0;
    double x = 0;
    QString heading; // the module's name of the column's heading, if any
};

// A missing or non-numeric position counts as 0 instead of throwing, so a malformed cell still
// takes part, placed at the top or left edge.
double number_member(const ordered_json& cell, size_t index)
{
    return cell.is_array() && cell.size() > index && cell[index].is_number() ? cell[index].get<double>() : 0.0;
}

// Keeps the order of the rules, which matters later: a row that matches words of two kinds goes to
// the earlier one. Fields whose key is not in RATE_KINDS are passed over.
std::vector<Kind> rate_kinds(const ordered_json& fields)
{
    std::vector<Kind> kinds;
    if (!fields.is_array())
        return kinds;
    for (const auto& field : fields) {
        const QString key = member_text(field, "key");
        if (std::find_if(RATE_KINDS.begin(), RATE_KINDS.end(), [&](const char* k) { return key == QLatin1String(k); })
            == RATE_KINDS.end())
            continue;
        Kind kind { key, {} };
        const ordered_json synonyms = field.is_object() && field.contains("synonyms") ? field["synonyms"] : ordered_json();
        // Empty words must stay out: every text contains the empty string, so one of them would
        // claim each row for this kind.
        if (synonyms.is_array())
            for (const auto& word : synonyms)
                if (word.is_string() && !storage::from_json_string(word).isEmpty())
                    kind.words << storage::from_json_string(word);
        const QString name = field.is_object() && field.contains("name") ? storage::from_json_string(field["name"]) : QString();
        if (!name.isEmpty())
            kind.words << name;
        // A kind without words could match no row, so it is left out; if none remain,
        // parse_rate_comm stops early.
        if (!kind.words.isEmpty())
            kinds.push_back(std::move(kind));
    }
    return kinds;
}

// Groups cells into rows by height, then orders each row from left to right. Cells are not sorted
// by y here, so the grouping relies on the order they are given in: a cell that jumps back to an
// earlier height opens a new row.
std::vector<std::vector<VisualCell>> visual_rows(const OcrResult& result)
{
    std::vector<VisualCell> cells;
    const ordered_json given = result.contains("cells") ? result["cells"] : ordered_json();
    if (given.is_array() && !given.empty()) {
        // A cell is an array of text, y, x and optionally a heading, in that order. Anything that
        // is not an array becomes an empty cell and is dropped below.
        for (const auto& cell : given) {
            const ordered_json text = cell.is_array() && !cell.empty() ? cell[0] : ordered_json();
            const ordered_json heading = cell.is_array() && cell.size() > 3 ? cell[3] : ordered_json();
            cells.push_back({ text_of(text), number_member(cell, 1), number_member(cell, 2), text_of(heading) });
        }
    } else if (result.contains("lines") && result["lines"].is_array()) {
        // Each line a row of its own.
        double n = 0;
        for (const auto& line : result["lines"])
            cells.push_back({ text_of(line), 100 * n++, 100, QString() });
    }

    std::vector<std::vector<VisualCell>> rows;
    for (const VisualCell& cell : cells) {
        if (cell.text.trimmed().isEmpty())
            continue;
        // Compared with the first cell of the row, not the previous one, so small steps cannot add
        // up. With a tolerance of 10, heights 0, 8 and 16 give two rows: 16 is too far from 0
        // though close to 8. Blank cells are skipped before this, so front() always has a cell to
        // give.
        if (rows.empty() || !(std::abs(cell.y - rows.back().front().y) < CELL_ROW_TOL))
            rows.emplace_back();
        rows.back().push_back(cell);
    }
    // Joined row text must read from left to right, because the searches take the number that
    // follows a word. The stable sort keeps the given order for cells with equal x.
    for (auto& row : rows)
        std::stable_sort(row.begin(), row.end(), [](const VisualCell& a, const VisualCell& b) { return a.x < b.x; });
    return rows;
}

// The positions refer to the text as written, commas included, so callers can look at what follows
// the number or search on from its end.
struct Found {
    double value = 0;
    qsizetype end = 0; // where the number stops
    qsizetype begin = 0;
};

// The first number at or after `from`: a digit, then digits and commas, then
// optionally a point and digits.
std::optional<Found> number_after(const QString& text, qsizetype from)
{
    static const QRegularExpression number(QStringLiteral("\\d[\\d,]*(?:\\.\\d+)?"));
    const auto match = number.match(text, from);
    if (!match.hasMatch())
        return std::nullopt;
    QString digits = match.captured(0);
    digits.remove(QLatin1Char(','));
    return Found { digits.toDouble(), match.capturedEnd(0), match.capturedStart(0) };
}

// What after a number makes it a rate.
bool followed_by_rate_unit(const QString& text, qsizetype end)
{
    static const QStringList units = { QStringLiteral("%"), QStringLiteral("％"), QStringLiteral("个点"), QStringLiteral("点") };
    const QString after = text.mid(end).trimmed();
    return std::any_of(units.begin(), units.end(), [&](const QString& s) { return after.startsWith(s); });
}

// Written as a sum of money: thousands groups, or cents on a sum above a
// hundred ("2,486.30"). Such a number is an amount, never a rate, unless a
// rate's unit follows it.
bool written_as_money(const QString& text, qsizetype begin, qsizetype end)
{
    static const QRegularExpression cents(QStringLiteral("\\.\\d\\d$"));
    const QString digits = text.mid(begin, end - begin);
    if (digits.contains(QLatin1Char(',')))
        return true;
    // The limit of a hundred keeps a rate with two decimals usable: "30.00" is not money, "486.30"
    // is.
    return cents.match(digits).hasMatch() && QString(digits).remove(QLatin1Char(',')).toDouble() > 100;
}

// The first number after the word's first occurrence that is no sum of money.
std::optional<double> number_after_word(const QString& text, const QString& word)
{
    const qsizetype at = text.indexOf(word);
    if (at < 0)
        return std::nullopt;
    // Each round continues behind the number just rejected, so the loop ends at the latest when
    // the text does. After the word, "2,486.30 25" gives 25: the first number has a comma and no
    // rate unit, so it is passed over.
    for (qsizetype from = at + word.size();;) {
        const auto found = number_after(text, from);
        if (!found)
            return std::nullopt;
        if (!written_as_money(text, found->begin, found->end) || followed_by_rate_unit(text, found->end))
            return found->value;
        from = found->end;
    }
}

// The first rate word, in list order, that a number follows.
std::optional<double> rate_by_words(const QString& text)
{
    for (const char* word : RATE_WORDS)
        if (const auto value = number_after_word(text, u(word)))
            return value;
    return std::nullopt;
}

// The number joined to "%" in a cell: "商业险 2,486.30 (30%)" has the rate 30.
std::optional<double> percent_in(const QString& text)
{
    static const QRegularExpression joined(QStringLiteral("(\\d[\\d,]*(?:\\.\\d+)?)\\s*[%％]"));
    const auto match = joined.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return QString(match.captured(1)).remove(QLatin1Char(',')).toDouble();
}

// The lambda takes const char*, so this serves the UTF-8 word tables, not string lists.
bool has_any(const QString& text, const auto& words)
{
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return text.contains(u(w)); });
}

// A rate written as a fraction of one (0.3) is a percentage (30).
std::optional<QString> rate_text(double value)
{
    double rate = value;
    // 0.285 becomes 2850, is rounded there and divided back to 28.5, which keeps two decimals and
    // clears binary remainders.
    if (rate <= 1)
        rate = std::round(rate * 100 * 100) / 100;
    // Zero counts as nothing written, so it neither fills a row nor blocks a later row from giving
    // the rate.
    if (rate == 0)
        return std::nullopt;
    return fmt_money(rate);
}

// Two passes: cells with a rate word come first, and a bare percentage is used only when none of
// them leads to a number. `joined` must be the same cells put together with blanks.
std::optional<QString> written_rate(const QStringList& texts, const QString& joined)
{
    for (const QString& text : texts) {
        if (!has_any(text, RATE_WORDS))
            continue;
        // The word's own cell is tried first. When it holds only the label, as with "费率" beside
        // "30", the joined row lets the number of a following cell count.
        auto value = rate_by_words(text);
        if (!value)
            value = rate_by_words(joined);
        if (!value)
            continue;
        // The first number found settles the search even if it is zero; the percentages below are
        // then not tried.
        return rate_text(*value);
    }
    for (const QString& text : texts) {
        // A percentage beside a discount or rebate word describes that, not the rate, so the whole
        // cell is passed over.
        if (text.contains(QStringLiteral("折")) || has_any(text, COMM_WORDS))
            continue;
        const auto found = percent_in(text);
        // A "%" without a number is no rate.
        if (found && *found != 0)
            return fmt_money(*found);
    }
    return std::nullopt;
}

// What after a number makes it no sum of money.
bool followed_by_no_money(const QString& text, qsizetype end)
{
    static const QStringList not_money = { QStringLiteral("%"), QStringLiteral("％"), QStringLiteral("个点"),
                                           QStringLiteral("点"), QStringLiteral("折") };
    const QString after = text.mid(end).trimmed();
    return std::any_of(not_money.begin(), not_money.end(), [&](const QString& s) { return after.startsWith(s); });
}

// Tries each rebate word in table order, and each of its places from left to right. Only the first
// number after a place is examined: "佣金 500" can give 500, while "佣金 20%" is a share, not yuan,
// and sends the search to the next place.
std::optional<QString> written_rebate(const QString& joined)
{
    for (const char* word : COMM_WORDS) {
        const QString w = u(word);
        for (qsizetype at = joined.indexOf(w); at >= 0; at = joined.indexOf(w, at + 1)) {
            // "佣金比例", "提成率": the start of a rate word, not a rebate.
            if (std::any_of(RATE_WORDS.begin(), RATE_WORDS.end(),
                            [&](const char* rate) { return joined.mid(at).startsWith(u(rate)); }))
                continue;
            const auto found = number_after(joined, at + w.size());
            if (!found || found->value == 0 || followed_by_no_money(joined, found->end))
                continue;
            return fmt_money(found->value);
        }
    }
    return std::nullopt;
}

// Under the module's column headings: a number in a rate column is the row's
// rate, one in a rebate column its rebate in yuan.
std::optional<QString> rate_under_heading(const std::vector<VisualCell>& row)
{
    // The first rate column that holds a number decides; a zero there means no rate, without
    // looking at further columns.
    for (const VisualCell& cell : row)
        if (cell.heading == QLatin1String(HEADING_RATE))
            if (const auto found = number_after(cell.text, 0))
                return rate_text(found->value);
    return std::nullopt;
}

// Unlike the rate search, this goes on to the next rebate column when a cell holds zero, a
// percentage or no number.
std::optional<QString> rebate_under_heading(const std::vector<VisualCell>& row)
{
    for (const VisualCell& cell : row) {
        if (cell.heading != QLatin1String(HEADING_REBATE))
            continue;
        const auto found = number_after(cell.text, 0);
        if (found && found->value != 0 && !followed_by_no_money(cell.text, found->end))
            return fmt_money(found->value);
    }
    return std::nullopt;
}

} // namespace

// Walks the rows from top to bottom and assigns each to a kind. The first rate and the first
// rebate found for a kind stay; they are looked up separately, so they may come from different
// rows.
WrittenRates parse_rate_comm(const OcrResult& result, const ordered_json& fields)
{
    WrittenRates written;
    if (!result.is_object())
        return written;
    const std::vector<Kind> kinds = rate_kinds(fields);
    if (kinds.empty())
        return written;
    // Points into `kinds`, which therefore must not change while the rows are walked.
    const Kind* last = nullptr;
    for (const auto& row : visual_rows(result)) {
        QStringList texts;
        for (const VisualCell& cell : row)
            texts << cell.text;
        const QString joined = texts.join(QLatin1Char(' '));
        // Total rows are skipped before the kind is looked for, so they neither supply numbers nor
        // change the kind that following rows inherit.
        if (has_any(joined, SUMMARY_WORDS))
            continue;
        const Kind* kind = nullptr;
        for (const Kind& k : kinds)
            if (std::any_of(k.words.begin(), k.words.end(), [&](const QString& w) { return joined.contains(w); })) {
                kind = &k;
                break;
            }
        // A row of at most three cells that names no kind continues the one above: after a row
        // naming a kind, "费率 | 30%" belongs to it. A wider row without a name is taken for
        // something else and skipped, but `last` survives it.
        if (kind)
            last = kind;
        else if (row.size() <= 3)
            kind = last;
        if (!kind)
            continue;
        if (!written.rates.count(kind->key)) {
            auto rate = written_rate(texts, joined);
            // Column headings are the fallback; a rate written out in the row itself wins.
            if (!rate)
                rate = rate_under_heading(row);
            if (rate)
                written.rates[kind->key] = *rate;
        }
        if (!written.rebates.count(kind->key)) {
            auto rebate = written_rebate(joined);
            if (!rebate)
                rebate = rebate_under_heading(row);
            if (rebate)
                written.rebates[kind->key] = *rebate;
        }
    }
    return written;
}

namespace {

// How a message names a kind: the rules field's name, else its first synonym.
QString kind_name(const ordered_json& fields, const QString& key)
{
    if (!fields.is_array())
        return key;
    for (const auto& field : fields) {
        if (member_text(field, "key") != key)
            continue;
        if (const QString name = member_text(field, "name").trimmed(); !name.isEmpty())
            return name;
        if (field.is_object() && field.contains("synonyms") && field["synonyms"].is_array() && !field["synonyms"].empty())
            return text_of(field["synonyms"][0]);
    }
    // Without a matching field, or with one that has neither name nor synonyms, the message shows
    // the bare key.
    return key;
}

// Removes the whole row, amount included, and leaves a doubt so the user sees why it is empty.
// `key` must not refer to a key inside the three maps, since the first erase would destroy it
// while it is still needed.
void drop_row(QuoteFill& fill, const QString& key, const QString& why, const ordered_json& fields)
{
    fill.amounts.erase(key);
    fill.rates.erase(key);
    fill.rebates.erase(key);
    fill.doubts << kind_name(fields, key) + QStringLiteral("没填：") + why;
}

} // namespace

void drop_unsure_rows(QuoteFill& fill, const ordered_json& fields)
{
    constexpr double MAX_RATE = 100;
    // The keys are copied because drop_row erases from the maps being examined. A key found in
    // both maps is listed once, so it cannot be reported twice.
    std::vector<QString> keys;
    for (const auto& [key, text] : fill.rates)
        keys.push_back(key);
    for (const auto& [key, text] : fill.rebates)
        if (!fill.rates.count(key))
            keys.push_back(key);
    for (const QString& key : keys) {
        const auto read = [&key](const std::map<QString, QString>& map) {
            const auto it = map.find(key);
            return it == map.end() ? std::nullopt : number(it->second);
        };
        // A row with only a rebate has rate 0 here and so passes the range test; the rebate test
        // needs both rebate and amount. For example, rate 120 is dropped, and so is a rebate of
        // 600 on an amount of 500.
        const double rate = read(fill.rates).value_or(0);
        const auto rebate = read(fill.rebates);
        const auto amount = read(fill.amounts);
        if (rate < 0 || rate > MAX_RATE)
            drop_row(fill, key, QStringLiteral("费率 %1% 不在 0–100% 之间").arg(fill.rates.at(key)), fields);
        else if (rebate && amount && *rebate > *amount)
            drop_row(fill, key,
                     QStringLiteral("返佣 %1 比保费 %2 还多").arg(fill.rebates.at(key), fill.amounts.at(key)), fields);
    }
}

// A result that is not an object gives an empty fill. Amounts and rates depend on `fields`;
// extras, total, company, owner, plate and the module's reasons do not.
QuoteFill quote_fill(const OcrResult& result, const ordered_json& fields)
{
    QuoteFill fill;
    if (!result.is_object())
        return fill;
    const ordered_json found = object_member(result, "fields");
    if (fields.is_array()) {
        for (const auto& field : fields) {
            const QString key = member_text(field, "key");
            const QByteArray k = key.toUtf8();
            const bool row = std::find_if(AMOUNT_KEYS.begin(), AMOUNT_KEYS.end(),
                                          [&](const char* a) { return key == QLatin1String(a); })
                != AMOUNT_KEYS.end();
            // The contains test has to come before the lookup: `found` is const, and operator[] on
            // a const JSON object must not be given an absent key.
            if (!row || !found.contains(k.constData()))
                continue;
            const QString value = member_text(found[k.constData()], "value").trimmed();
            if (!value.isEmpty())
                fill.amounts[key] = value;
        }
    }
    const ordered_json extras = object_member(result, "extras");
    if (extras.contains("feiche") && extras["feiche"].is_array())
        for (const auto& amount : extras["feiche"])
            if (const QString text = text_of(amount).trimmed(); !text.isEmpty())
                fill.extras << text;
    fill.total = member_text(result, "total").trimmed();
    fill.company = member_text(result, "company").trimmed();
    fill.owner = member_text(result, "owner").trimmed();
    fill.plate = member_text(result, "plate").trimmed();
    WrittenRates written = parse_rate_comm(result, fields);
    fill.rates = std::move(written.rates);
    fill.rebates = std::move(written.rebates);
    const ordered_json reasons = result.contains("reasons") ? result["reasons"] : ordered_json();
    if (reasons.is_array())
        for (const auto& reason : reasons)
            if (const QString text = text_of(reason).trimmed(); !text.isEmpty())
                fill.doubts << text;
    // Runs before rates without an amount are removed, so an impossible rate still leaves its
    // doubt even where no amount was read. The module's own reasons are already in the list and
    // stay ahead of these.
    drop_unsure_rows(fill, fields);
    // A rate or rebate fills no row whose amount was not read.
    for (auto* written : { &fill.rates, &fill.rebates })
        for (auto it = written->begin(); it != written->end();)
            it = fill.amounts.count(it->first) ? std::next(it) : written->erase(it);
    fill.result = result;
    return fill;
}

QuoteFill quote_fill_by_rules(const OcrResult& result)
{
    // Stays null when the rules cannot be loaded or have no fields; quote_fill then fills no
    // amounts, rates or rebates.
    ordered_json fields;
    try {
        const ordered_json rules = ocr::load_rules();
        if (rules.is_object() && rules.contains("fields"))
            fields = rules["fields"];
    } catch (const std::exception&) {
        // Without rules only the extras can fill.
    }
    return quote_fill(result, fields);
}

// ---- log and dropped pictures ----

QString ocr_log_path()
{
    const auto dir = platform::private_temp_dir();
    return dir ? QDir(*dir).filePath(u(LOG_NAME)) : QString();
}

// Failures are swallowed: without a private folder or when the file will not open, the line is
// lost and the recognition goes on.
void ocr_log(const QString& text)
{
    // Lines come from the GUI thread and from batch workers.
    static std::mutex mutex;
    // Held from the size check to the write, so that one thread cannot delete the file between
    // another's check and its append.
    const std::lock_guard lock(mutex);
    const QString path = ocr_log_path();
    if (path.isEmpty())
        return;
    // The whole log is dropped, not trimmed. The size is checked before writing, so the file may
    // exceed the limit by its last line. A file that does not exist has size 0.
    if (QFileInfo(path).size() > LOG_LIMIT)
        QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::Append | QIODevice::WriteOnly))
        return;
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        + QStringLiteral("  ") + text + QLatin1Char('\n');
    file.write(line.toUtf8());
}

// Empty when the folder cannot be had; callers must test for that.
QString drop_folder()
{
    return platform::private_temp_subdir(u(DROP_FOLDER)).value_or(QString());
}

// Deletes only files lying directly in the drop folder, so it can be given a mixed list: pictures
// the user picked elsewhere stay. Both paths are cleaned first, so redundant separators or ".." do
// not spoil the comparison.
void remove_dropped_pictures(const QStringList& paths)
{
    const QString folder = drop_folder();
    if (folder.isEmpty())
        return;
    for (const QString& path : paths)
        if (QDir::cleanPath(QFileInfo(path).absolutePath()) == QDir::cleanPath(folder))
            QFile::remove(path);
}

// One line for the log, kept short by taking at most three links and six formats.
QString drag_summary(const QMimeData* data)
{
    if (!data)
        return QStringLiteral("无数据");
    QStringList urls;
    for (const QUrl& url : data->urls().mid(0, 3))
        urls << (url.isLocalFile() ? url.toLocalFile() : url.toString());
    // All three values go into a single arg() call, which replaces the markers in one go; with
    // chained calls, a "%2" inside an encoded link would be taken for a marker.
    return QStringLiteral("urls=[%1] image=%2 格式=[%3]")
        .arg(urls.join(QStringLiteral(", ")), data->hasImage() ? QStringLiteral("是") : QStringLiteral("否"),
             data->formats().mid(0, 6).join(QStringLiteral(", ")));
}

// ---- the worker's part ----

BatchOutcome read_batch(const QStringList& paths)
{
    BatchOutcome outcome;
    ordered_json rules;
    try {
        rules = ocr::load_rules();
    } catch (const std::exception&) {
        // Null rules are still passed to the module, so a failure to load them does not end the
        // batch here.
        rules = nullptr;
    }
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        // Each picture has its own try block, so one that fails adds an error line and the rest
        // are still read.
        try {
            const OcrResult result = ocr::extract_from_image(path, rules);
            outcome.results.append({ name, result });
            ordered_json amounts = ordered_json::object();
            // Needs a name of its own: items() only refers to the object, which must outlive the
            // loop.
            const ordered_json fields = object_member(result, "fields");
            for (const auto& [key, entry] : fields.items())
                amounts[key] = storage::to_json(member_text(entry, "value"));
            const ordered_json lines = result.contains("lines") ? result["lines"] : ordered_json();
            const ordered_json extras = object_member(result, "extras");
            ocr_log(QStringLiteral("识别完成 %1：行数=%2 金额=%3 额外=%4")
                        .arg(name)
                        .arg(lines.is_array() ? int(lines.size()) : 0)
                        .arg(storage::compact_json_text(amounts),
                             storage::compact_json_text(extras.contains("feiche") ? extras["feiche"] : ordered_json::array())));
        } catch (const std::exception& e) {
            // OcrError carries its message as a QString; other exceptions offer only what(), which
            // is decoded as UTF-8.
            const QString why = dynamic_cast<const OcrError*>(&e) ? static_cast<const OcrError&>(e).text()
                                                                  : QString::fromUtf8(e.what());
            outcome.errors << name + QStringLiteral("：") + why;
            ocr_log(QStringLiteral("识别失败 ") + name + QStringLiteral("：") + why);
        }
    }
    // Comes after the loop and covers failed pictures too. The outcome holds file names, not
    // paths, so a dropped picture cannot be read again from it.
    remove_dropped_pictures(paths);
    return outcome;
}

} // namespace calc
