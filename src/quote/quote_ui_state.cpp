/*
 * Keeps window state per document, and one shared index holding the last document, the folder
 * renames and the header widths. Each change to the index loads it, replaces one key and writes
 * the whole object back, so the other keys survive. A failed write is logged and not reported to
 * the caller.
 */
#include "quote/quote_ui_state.h"

#include "quote/quote_json_io.h"
#include "quote/quote_log.h"
#include "quote/quote_paths.h"
#include "quote/quote_store_detail.h"
#include "quote/quote_values.h"

namespace quote {

using namespace detail;
using namespace json_io;

ordered_json load_ui(const QString& doc_dir)
{
    return read_object_or_empty(doc_ui_file(doc_dir));
}

void save_ui(const QString& doc_dir, const ordered_json& state)
{
    if (const auto failure = write_json_file(doc_ui_file(doc_dir), state))
        log_error(QStringLiteral("界面状态"), *failure);
}

ordered_json load_index()
{
    return read_object_or_empty(index_file());
}

void save_index(const ordered_json& index)
{
    if (const auto failure = write_json_file(index_file(), index))
        log_error(QStringLiteral("单据索引"), *failure);
}

void remember_doc(const QString& name)
{
    ordered_json index = load_index();
    index["last"] = js(name);
    save_index(index);
}

namespace {

constexpr const char* RENAMED_KEY = "renamed";
// Old names kept; the oldest go first.
constexpr std::size_t RENAMES_KEPT = 500;

} // namespace

void remember_rename(const QString& from_name, const QString& to_name)
{
    ordered_json index = load_index();
    ordered_json renamed = index.value(RENAMED_KEY, ordered_json::object());
    if (!renamed.is_object())
        renamed = ordered_json::object();
    // The new name is a document's own again: no old rename points away from it.
    renamed.erase(to_name.toStdString());
    // Erasing before the insert moves a repeated old name to the end, since ordered_json keeps
    // insertion order. The trim below relies on that order to drop the oldest rename first.
    renamed.erase(from_name.toStdString());
    renamed[from_name.toStdString()] = js(to_name);
    while (renamed.size() > RENAMES_KEPT)
        renamed.erase(renamed.begin());
    index[RENAMED_KEY] = std::move(renamed);
    save_index(index);
}

QString renamed_to(const QString& name)
{
    const ordered_json index = load_index();
    const ordered_json* renamed = json_member(index, RENAMED_KEY);
    QString at = name;
    QStringList seen { name };
    // Follows the chain: with A to B and B to C stored, "A" gives "C". The seen list ends a circle
    // in the stored names, which would otherwise keep this loop running for good.
    while (renamed) {
        const ordered_json* next = json_member(*renamed, at.toStdString().c_str());
        if (!next || !next->is_string())
            break;
        const QString to = storage::from_json_string(*next);
        if (to.isEmpty() || seen.contains(to))
            break;
        seen << to;
        at = to;
    }
    return at == name ? QString() : at;
}

QMap<QString, int> load_head_widths()
{
    QMap<QString, int> out;
    const ordered_json index = load_index();
    const ordered_json* widths = json_member(index, "head_widths");
    for (const char* key : HEADER_FIELDS) {
        const ordered_json* v = widths ? json_member(*widths, key) : nullptr;
        // A width stored as text is skipped here, although stored_width could read it. A skipped
        // field is simply absent from the result.
        if (!v || !v->is_number())
            continue;
        if (const auto w = stored_width(*v); w && *w >= HEAD_MIN_W)
            out.insert(QString::fromUtf8(key), *w);
    }
    return out;
}

void save_head_widths(const QMap<QString, int>& widths)
{
    // Starting from an empty object means that a field missing from widths, or narrower than
    // HEAD_MIN_W, loses its stored width.
    ordered_json kept = ordered_json::object();
    for (const char* key : HEADER_FIELDS) {
        const auto it = widths.constFind(QString::fromUtf8(key));
        if (it != widths.cend() && *it >= HEAD_MIN_W)
            kept[key] = *it;
    }
    ordered_json index = load_index();
    index["head_widths"] = std::move(kept);
    save_index(index);
}

} // namespace quote
