/*
 * Builds the folder name of a quote document from its header fields and judges which names a row
 * or an attachment may bear. doc_folder_base joins the cleaned fields and cuts the result to
 * length; unique_folder_name then numbers it until nothing in the documents folder has it, which
 * is the one step here that looks at the disk. The other functions work on text alone.
 */
#include "quote/quote_names.h"

#include "quote/quote_paths.h"
#include "quote/quote_store_detail.h"
#include "quote/quote_text.h"
#include "quote/quote_values.h"
#include "storage/attach.h"
#include "storage/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace quote {

using namespace detail;

QString doc_folder(const QuoteDocument& doc)
{
    for (const char* key : { "folder", "id" }) {
        if (const ordered_json* v = json_member(doc, key)) {
            const QString text = value_text(*v);
            if (!text.isEmpty())
                return text;
        }
    }
    return QString::fromUtf8(UNNAMED_DOC);
}

QString doc_folder_base(const QuoteDocument& doc)
{
    const auto field = [&](const char* key) {
        const ordered_json* v = json_member(doc, key);
        return v ? value_text(*v).trimmed() : QString();
    };
    QStringList parts;
    for (const char* key : { "date", "customer", "owner", "car_model" }) {
        const QString text = field(key);
        if (!text.isEmpty())
            parts << safe_filename(text);
    }
    // Stripping after the join removes separators left at either end, so the later join with the
    // plate gives one clean hyphen.
    QString head = strip_name(parts.join(u'-'));
    QString plate = field("car_plate");
    if (!plate.isEmpty())
        plate = safe_filename(plate);

    const QString unnamed = QString::fromUtf8(UNNAMED_DOC);
    if (plate.isEmpty()) {
        const QString name = strip_name(cut_code_points(head, FOLDER_MAX));
        return name.isEmpty() ? unnamed : name;
    }
    // The plate is kept whole and the head gives way; the 1 is the hyphen between them.
    const int room = FOLDER_MAX - storage::code_points(plate) - 1;
    if (room > 0) {
        head = strip_name(cut_code_points(head, room));
    } else {
        head.clear();
        plate = cut_code_points(plate, FOLDER_MAX);
    }
    const QString name = strip_name(head.isEmpty() ? plate : head + u'-' + plate);
    return name.isEmpty() ? unnamed : name;
}

QString unique_folder_name(const QString& wanted, const QString& current_dir)
{
    const QDir docs(docs_dir());
    QString current;
    if (!current_dir.isEmpty()) {
        const QFileInfo info(current_dir);
        if (QDir::cleanPath(info.absolutePath()) == QDir::cleanPath(docs.absolutePath()))
            current = info.fileName();
    }
    QString name = wanted;
    // The number is put after the wanted name, not the last try, so "a" gives "a-2" and then
    // "a-3".
    for (int n = 2; !(name == current && !current.isEmpty()) && occupied(docs.filePath(name)); ++n)
        name = wanted + u'-' + QString::number(n);
    return name;
}

QString link_display_name(const QString& name)
{
    static const QRegularExpression dated(QStringLiteral("^[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}(?:-|$)"));
    // Dropping five characters removes the year and its hyphen: "2026-1-5" becomes "1-5".
    return dated.match(name).hasMatch() ? name.mid(5) : name;
}

bool is_plain_name(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.trimmed() != name)
        return false;
    for (const QChar ch : name)
        if (ch == u'/' || ch == u'\\' || ch == u':' || ch.unicode() < 0x20 || ch.unicode() == 0x7f)
            return false;
    return true;
}

bool is_reserved_name(const QString& name)
{
    for (const char* own : { DATA_FILE, BACKUP_FILE, UI_FILE, ICON_OK_FILE, ROW_IMG_DIR }) {
        const QString text = QString::fromUtf8(own);
        if (name.compare(text, Qt::CaseInsensitive) == 0
            || name.compare(text + QStringLiteral(".tmp"), Qt::CaseInsensitive) == 0)
            return true;
    }
    // Covers the copies that a save keeps of an unusable main file, whatever time stamp follows
    // the prefix.
    return name.startsWith(QStringLiteral("table_records.unreadable-"), Qt::CaseInsensitive);
}

} // namespace quote
