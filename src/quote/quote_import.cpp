/*
 * Resolves dropped paths to document folders, then turns one such folder into ledger values, file
 * paths and calculator states. quote_docs sorts a drop into launchers, document files and folders,
 * and reduces them to distinct folders. read_quote takes one folder, parses its JSON once and
 * hands the parsed document to the row, money and calculator steps, while images and attachments
 * are looked up on disk. Paths inside a document pass through plain_file before they are returned
 * or read. Bad input comes back as an empty value or nullopt, and calls share no state beyond
 * constant patterns.
 */
#include "quote/quote_import.h"

#include "platform/desktop.h"
#include "platform/shortcuts.h"
#include "quote/shortcuts.h"
#include "storage/attach.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cstring>

namespace quote {

namespace {

// The note labels hold Chinese text, which QLatin1String would garble, so they are decoded as
// UTF-8.
QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

// A missing key and a blank text both give an empty string, so callers test for "not given" with
// isEmpty() alone.
QString member_value(const ordered_json& object, const char* key)
{
    const ordered_json* value = json_member(object, key);
    return value ? value_text(*value).trimmed() : QString();
}

// A document folder as the caller named it, and where it really lies.
struct DocDir {
    QString path;
    QString real;
};

DocDir doc_dir(const QString& folder)
{
    // cleanPath also drops a trailing slash; without that, fileName() in read_quote would give an
    // empty document name for "/d/a/".
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // canonicalFilePath is empty for a folder that does not exist, and plain_file then refuses
    // whatever is asked of it.
    return { path, QFileInfo(path).canonicalFilePath() };
}

// The file at `rel` inside the folder when it is a file reached without any
// link on the way: its real path is its path inside the folder's real path.
QString plain_file(const DocDir& dir, const QString& rel)
{
    // An empty `rel` would stand for the folder itself, and without a real folder path there is
    // nothing to compare against.
    if (dir.real.isEmpty() || rel.isEmpty())
        return QString();
    const QString path = QDir(dir.path).filePath(rel);
    const QFileInfo info(path);
    // The folder itself may be reached through a link, but nothing below it may. With /d/a linking
    // to /m/a, "x.png" must resolve to exactly /m/a/x.png; if x.png links to /y/z.png the strings
    // differ. A `rel` containing ".." fails too, because a canonical path never contains it.
    if (!info.isFile() || info.canonicalFilePath() != QDir(dir.real).filePath(rel))
        return QString();
    return path;
}

bool holds_doc(const QString& folder)
{
    // A linked document file still marks a document; reading it is refused.
    const QFileInfo info(QDir(folder).filePath(u8(DOC_FILE)));
    // exists() follows links and is false for a dangling one, hence the separate isSymLink(). A
    // directory bearing the document's name does not count.
    return (info.exists() || info.isSymLink()) && !info.isDir();
}

bool is_launcher_name(const QString& path)
{
    return path.endsWith(QLatin1String(platform::LAUNCHER_SUFFIX), Qt::CaseInsensitive);
}

bool is_doc_file_name(const QString& path)
{
    // The lowered name can match only while DOC_FILE itself is spelled in lower case.
    return QFileInfo(path).fileName().toLower() == QLatin1String(DOC_FILE);
}

// A launcher that starts the older program without naming a document.
bool looks_like_program_link(const ShortcutTarget& link)
{
    // An interpreter started without arguments runs no script, so it is not taken. The empty
    // result of a launcher that could not be read ends here as well.
    if (link.arguments.isEmpty())
        return false;
    const bool names_script = std::any_of(link.arguments.begin(), link.arguments.end(), [](const QString& arg) {
        return arg.contains(QLatin1String("ferrowick"), Qt::CaseInsensitive);
    });
    if (names_script)
        return true;
    // Matches "python", "pythonw.exe" and "python3.11", but not "ipython" or "python3.11.2".
    static const QRegularExpression interpreter(QStringLiteral("^pythonw?([0-9]+(\\.[0-9]+)?)?(\\.exe)?$"));
    QString program = link.target;
    // Cuts after the last separator of either kind: for "C:\py\pythonw.exe" the larger index is 5,
    // so the name starts at 6. With no separator both indexes are -1 and the whole string stays.
    program = program.mid(std::max(program.lastIndexOf(u'/'), program.lastIndexOf(u'\\')) + 1);
    return interpreter.match(program.toLower()).hasMatch();
}

bool names_a_document(const ShortcutTarget& link)
{
    // Looks for the option anywhere within an argument, so "--doc" on its own and "--doc=/d/a"
    // both count.
    return std::any_of(link.arguments.begin(), link.arguments.end(), [](const QString& arg) {
        const QString lower = arg.toLower();
        return lower.contains(QLatin1String("--doc")) || lower.contains(QLatin1String(QUOTE_DOC_OPTION));
    });
}

// Folders of documents under a folder; with `first_only` the search stops at the first.
QStringList find_docs(const QString& path, bool first_only)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // A folder that is a document itself stands alone; its sub-folders are not searched. Otherwise
    // the search goes one level down and no deeper.
    if (holds_doc(clean))
        return { clean };
    const auto names = platform::list_folder(clean);
    if (!names)
        return {};
    QStringList out;
    for (const QString& name : *names) {
        const QString sub = QDir(clean).filePath(name);
        const QFileInfo info(sub);
        // isDir() follows links, so a linked sub-folder has to be ruled out by isSymLink() first.
        if (info.isSymLink() || !info.isDir() || !holds_doc(sub))
            continue;
        out << sub;
        if (first_only)
            break;
    }
    return out;
}

QString real_date(const QString& text)
{
    static const QRegularExpression shape(QStringLiteral("^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})$"));
    const QRegularExpressionMatch m = shape.match(text);
    // The shape alone would admit "2023-02-29"; QDate rejects it. A valid date is returned as
    // written, so "2024-2-5" is not padded to "2024-02-05".
    if (!m.hasMatch() || !QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()).isValid())
        return QString();
    return text;
}

} // namespace

// ---- items

storage::Value QuoteImportItem::field(std::string_view key) const
{
    // The first five keys must stay spelled like the ledger columns in HEADER_MAP. The table holds
    // pointers, so only the matching text is copied into a result.
    const std::pair<std::string_view, const QString*> texts[] = {
        { "record_date", &record_date }, { "customer", &customer }, { "car_owner", &car_owner },
        { "plate_no", &plate_no }, { "vehicle_type", &vehicle_type }, { "channel", &channel },
        { "insurance_company", &insurance_company }, { "remark", &remark },
    };
    for (const auto& [name, text] : texts)
        if (name == key)
            return *text;
    if (key == "customer_settle")
        return customer_settle;
    if (key == "channel_settle")
        return channel_settle;
    return storage::Value();
}

namespace detail {

// Going through text sends a JSON number and the same number stored as a string to one reader.
storage::ParsedNumber _money_read(const ordered_json& value)
{
    // As the ledger stores a record's own money.
    storage::ParsedNumber read = storage::read_record_money(storage::Value(value_text(value)));
    // -0.0 compares equal to 0.0, so this test catches both signs and the assignment leaves the
    // positive one.
    if (read.value && *read.value == 0.0)
        read.value = 0.0; // never a negative zero
    return read;
}

std::optional<double> _money(const ordered_json& value)
{
    return _money_read(value).value;
}

} // namespace detail

// ---- launchers

ShortcutTarget read_shortcut(const QString& path)
{
    if (!is_launcher_name(path))
        return {};
    const auto launcher = platform::read_launcher(path);
    // first() below needs a non-empty list, so a launcher without a command is turned away here.
    if (!launcher || launcher->exec.isEmpty())
        return {};
    return { launcher->exec.first(), launcher->exec.mid(1) };
}

QString link_doc_dir(const QString& path)
{
    const ShortcutTarget link = read_shortcut(path);
    if (link.target.isEmpty())
        return QString();
    const QString folder = link_doc_abs(QStringList { link.target } + link.arguments);
    // Checks that the folder still exists, not that it holds a document; a folder without one
    // fails later in load_import_doc.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

// ---- recognising a drop

QStringList docs_under(const QString& path)
{
    return find_docs(path, false);
}

bool is_quote_path(const QString& path)
{
    const QFileInfo info(path);
    // A launcher is also a regular file, so this test must come before isFile(). A directory whose
    // name happens to end in the launcher suffix is still treated as a folder.
    if (is_launcher_name(path) && !info.isDir()) {
        const ShortcutTarget link = read_shortcut(path);
        // Decided from the command alone, so a launcher whose document folder is gone still counts
        // here although quote_docs gets no folder from it.
        return names_a_document(link) || looks_like_program_link(link);
    }
    if (info.isFile())
        return is_doc_file_name(path);
    if (info.isDir())
        return !find_docs(path, true).isEmpty();
    return false;
}

QStringList quote_docs(const QStringList& paths)
{
    QStringList out;
    QSet<QString> taken;
    const auto take = [&](const QString& folder) {
        const QString real = QFileInfo(folder).canonicalFilePath();
        // Keyed by real path, so a document dropped both directly and through a link is taken
        // once; the cleaned path serves when no real one exists. The list keeps the folder as
        // first named, not its real path.
        const QString key = real.isEmpty() ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) : real;
        if (!taken.contains(key)) {
            taken.insert(key);
            out << folder;
        }
    };
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (is_launcher_name(path) && !info.isDir()) {
            if (const QString folder = link_doc_dir(path); !folder.isEmpty())
                take(folder);
        } else if (info.isFile()) {
            if (is_doc_file_name(path))
                take(QDir::cleanPath(info.absolutePath()));
        } else {
            // Paths that do not exist also land here and add nothing.
            for (const QString& folder : docs_under(path))
                take(folder);
        }
    }
    return out;
}

// ---- reading one document

std::optional<QuoteDocument> load_import_doc(const QString& folder)
{
    const QString file = plain_file(doc_dir(folder), u8(DOC_FILE));
    if (file.isEmpty())
        return std::nullopt;
    return read_json_object(file);
}

// The rows are copied out, so the result does not depend on the document staying alive.
std::vector<QuoteRow> done_rows(const QuoteDocument& doc)
{
    std::vector<QuoteRow> out;
    const ordered_json* rows = json_member(doc, "rows");
    if (!rows || !rows->is_array())
        return out;
    for (const ordered_json& row : *rows) {
        const ordered_json* done = json_member(row, "done");
        if (done && truthy(*done))
            out.push_back(row);
    }
    return out;
}

QuoteImportItem row_values(const QuoteDocument& doc, const QuoteRow& row, QStringList* refused)
{
    QuoteImportItem item;
    // A date that fails the check leaves the column empty without refusing the row.
    item.record_date = real_date(member_value(doc, "date"));
    item.customer = member_value(doc, "customer");
    item.car_owner = member_value(doc, "owner");
    item.plate_no = member_value(doc, "car_plate");
    item.vehicle_type = member_value(doc, "car_model");
    item.channel = member_value(row, "channel");
    item.insurance_company = member_value(row, "company");
    // An absent key leaves the amount unset, which stays distinct from an amount of zero.
    const auto money = [&](const char* key, std::optional<double>& out) {
        const ordered_json* value = json_member(row, key);
        if (!value)
            return;
        const storage::ParsedNumber read = detail::_money_read(*value);
        out = read.value;
        // A text that is no number is no amount; a number with a comma that
        // groups no thousands ("12,5") is one the document means, and no
        // amount to guess at.
        if (read.misgrouped && refused)
            *refused << read.error;
    };
    // The names cross over: the row's "discount" is settled with the customer, its
    // "company_discount" with the channel.
    money("discount", item.customer_settle);
    money("company_discount", item.channel_settle);
    item.remark = member_value(row, "remark");
    return item;
}

QStringList quote_files(const QString& folder)
{
    const DocDir dir = doc_dir(folder);
    const auto names = platform::list_folder(dir.path);
    if (!names)
        return {};
    QStringList out;
    for (const QString& name : *names) {
        const QString lower = name.toLower();
        const bool own = std::any_of(NOT_ATTACH.begin(), NOT_ATTACH.end(),
                                     [&lower](const char* n) { return lower == QLatin1String(n); });
        // The dot and ".json" tests already cover four of the NOT_ATTACH names; "thumbs.db" and
        // "desktop.ini" depend on the list.
        if (own || lower.startsWith(u'.') || lower.endsWith(QLatin1String(".json")))
            continue;
        if (!storage::is_allowed_ext(storage::lower_ext(name)))
            continue;
        // Sub-folders drop out here because plain_file accepts files only, so just the document's
        // first level is collected.
        if (const QString path = plain_file(dir, name); !path.isEmpty())
            out << path;
    }
    return out;
}

QStringList row_images(const QString& folder, const QuoteRow& row)
{
    const ordered_json* images = json_member(row, "quote_images");
    if (!images || !images->is_array())
        return {};
    const DocDir dir = doc_dir(folder);
    QStringList out;
    for (const ordered_json& image : *images) {
        // row_image_path keeps the name inside "报价表"; plain_file then refuses
        // a link anywhere on the way, that folder included.
        const QString lexical = row_image_path(dir.path, image);
        if (lexical.isEmpty())
            continue;
        // Made relative again because plain_file compares against the folder's real path, which
        // differs from dir.path when the folder is reached through a link.
        if (const QString path = plain_file(dir, QDir(dir.path).relativeFilePath(lexical)); !path.isEmpty())
            out << path;
    }
    return out;
}

std::array<QString, 3> calc_meta(const QuoteDocument& doc, const QuoteRow& row, const ordered_json& calc)
{
    const ordered_json meta = calc::object_member(calc, "meta");
    // Must follow the order of META_LABELS, since one index serves both. The company comes from
    // the row, owner and plate from the document header, and a text stored with the calculator
    // wins over all of these.
    const std::array<QString, 3> fallback = { member_value(row, "company"), member_value(doc, "owner"),
                                              member_value(doc, "car_plate") };
    std::array<QString, 3> out;
    for (std::size_t i = 0; i < META_LABELS.size(); ++i) {
        const QString stored = member_value(meta, META_LABELS[i].first);
        out[i] = stored.isEmpty() ? fallback[i] : stored;
    }
    return out;
}

QString calc_note(const std::array<QString, 3>& meta)
{
    QStringList lines;
    for (std::size_t i = 0; i < META_LABELS.size(); ++i)
        lines << u8(META_LABELS[i].second) + u8("：") + meta[i];
    return lines.join(u'\n');
}

std::optional<CalcPair> calc_states(const QuoteDocument& doc, const QuoteRow& row)
{
    const ordered_json* calc = json_member(row, "calc");
    if (!calc || !calc->is_object())
        return std::nullopt;
    const ordered_json customer_rows = calc::object_member(*calc, "rows");
    const ordered_json company_rows = calc::object_member(calc::object_member(row, "calc_company"), "rows");
    QString mode = calc::member_text(*calc, "mode").trimmed();
    if (mode.isEmpty())
        mode = u8(calc::TAX_NONE);
    const QString red = calc::member_text(*calc, "red_packet").trimmed();

    // Looks at the customer side only: a commission alone, or numbers found only under
    // "calc_company", do not make a calculator worth importing. A red packet alone does, by the
    // test below.
    const bool any_number = std::any_of(CALC_ROWS.begin(), CALC_ROWS.end(), [&](const char* key) {
        const ordered_json r = calc::object_member(customer_rows, key);
        return !calc::member_text(r, "amount").trimmed().isEmpty() || !calc::member_text(r, "rate").trimmed().isEmpty();
    });
    if (red.isEmpty() && !any_number)
        return std::nullopt;

    const QString note = calc_note(calc_meta(doc, row, *calc));
    const auto flag = [](const ordered_json& r) {
        const ordered_json* manual = json_member(r, "manual");
        return manual != nullptr && truthy(*manual);
    };
    // Both sides share the customer's amounts, while rate, commission and manual flag are each
    // side's own. With a customer row of amount 1000 and rate 5 and a company rate of 8, the
    // company side gets 1000 and 8. The stored key "commission" becomes "comm" in the state.
    const auto side = [&](const ordered_json& own_rows, bool customer) {
        calc::CalcState state = ordered_json::object();
        state["tax"] = storage::to_json(mode);
        state["note"] = storage::to_json(note);
        ordered_json rows = ordered_json::object();
        for (const char* key : CALC_ROWS) {
            const ordered_json shared = calc::object_member(customer_rows, key);
            const ordered_json own = customer ? shared : calc::object_member(own_rows, key);
            rows[key] = ordered_json::object({
                { "amount", storage::to_json(calc::member_text(shared, "amount")) },
                { "rate", storage::to_json(calc::member_text(own, "rate")) },
                { "comm", storage::to_json(calc::member_text(own, "commission")) },
                { "manual", flag(own) },
            });
        }
        // The same red packet goes to both sides, as an amount without a rate.
        rows[CALC_RED] = ordered_json::object({ { "amount", storage::to_json(red) } });
        state["rows"] = std::move(rows);
        return state;
    };
    return CalcPair { { u8(calc::CUSTOMER), side(customer_rows, true) }, { u8(calc::COMPANY), side(company_rows, false) } };
}

std::optional<QuoteImportResult> read_quote(const QString& folder)
{
    const auto doc = load_import_doc(folder);
    if (!doc)
        return std::nullopt;
    QuoteImportResult result;
    result.name = QFileInfo(doc_dir(folder).path).fileName();
    // Entries that are not objects are left out of the count. A document with five row objects,
    // two of them done, gives rows = 5 and two items.
    if (const ordered_json* rows = json_member(*doc, "rows"); rows && rows->is_array())
        result.rows = int(std::count_if(rows->begin(), rows->end(), [](const ordered_json& r) { return r.is_object(); }));
    for (const QuoteRow& row : done_rows(*doc)) {
        QuoteImportItem item = row_values(*doc, row, &result.refused);
        item.quote_images = row_images(folder, row);
        result.items.push_back(std::move(item));
        // Pushed even when there is no calculator, so that calcs[i] keeps belonging to items[i].
        result.calcs.push_back(calc_states(*doc, row));
    }
    result.files = quote_files(folder);
    return result;
}

} // namespace quote
