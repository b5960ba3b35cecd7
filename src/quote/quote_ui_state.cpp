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

QMap<QString, int> load_head_widths()
{
    QMap<QString, int> out;
    const ordered_json index = load_index();
    const ordered_json* widths = json_member(index, "head_widths");
    for (const char* key : HEADER_FIELDS) {
        const ordered_json* v = widths ? json_member(*widths, key) : nullptr;
        if (!v || !v->is_number())
            continue;
        if (const auto w = stored_width(*v); w && *w >= HEAD_MIN_W)
            out.insert(QString::fromUtf8(key), *w);
    }
    return out;
}

void save_head_widths(const QMap<QString, int>& widths)
{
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
