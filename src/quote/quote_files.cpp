/*
 * Brings files, typed text and row pictures into a document's folder, records them in the
 * document's JSON, and turns such records back into paths. Attachments lie on the folder's first
 * level, row pictures in a subfolder named after the row's id. Each new file gets a free name and
 * is created without replacing another, and its entry is added only once the file is written. The
 * document or row changes in memory only, so the caller still has to save it.
 */
#include "quote/quote_files.h"

#include "quote/quote_log.h"
#include "quote/quote_names.h"
#include "quote/quote_paths.h"
#include "quote/quote_store_detail.h"
#include "quote/quote_text.h"
#include "quote/quote_values.h"
#include "platform/file_times.h"
#include "platform/trash.h"
#include "storage/attach.h"
#include "storage/paths.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace quote {

using namespace detail;

namespace {

constexpr const char* ADDED_STAMP = "yyyy-MM-dd HH:mm";
constexpr const char* TEXT_NOTE_DEFAULT = "文字.txt";

// "stem_1.ext", "stem_2.ext" … for a taken name; the extension runs from the last dot.
QString numbered_name(const QString& name, int n)
{
    // With n = 1, "a.tar.gz" gives "a.tar_1.gz" and "photo" gives "photo_1".
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot < 0 ? name : name.left(dot);
    const QString ext = dot < 0 ? QString() : name.mid(dot);
    return stem + u'_' + QString::number(n) + ext;
}

} // namespace

// Numbers are put on the original name, so a taken "a.txt" leads to "a_1.txt", then "a_2.txt",
// never "a_1_2.txt". At document level, reserved names are passed over even when no such file
// exists. The answer holds only at the moment of the check, so callers must still create the file
// without replacing.
QString free_name(const QString& dir, const QString& name, bool document_level)
{
    const QDir folder(dir);
    QString candidate = name;
    for (int n = 1; occupied(folder.filePath(candidate)) || (document_level && is_reserved_name(candidate)); ++n)
        candidate = numbered_name(name, n);
    return candidate;
}

namespace {

ordered_json new_attachment(const QString& name, const QString& file, qint64 size)
{
    ordered_json entry = ordered_json::object();
    entry["name"] = js(name);
    entry["file"] = js(file);
    entry["size"] = size;
    entry["added"] = js(now_text(ADDED_STAMP));
    return entry;
}

// Copies one file under a free name in the folder; the target name, or nothing.
std::optional<QString> copy_into(const QString& root, const QString& dir, const QString& source,
                                 const QString& shown, bool document_level)
{
    // Another program can take the name between the check and the copy, so a fresh name is sought
    // each time, up to eight times.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString name = free_name(dir, shown, document_level);
        const QString target = QDir(dir).filePath(name);
        if (!storage::is_inside(root, target))
            return std::nullopt;
        // copy never replaces: a name taken meanwhile makes it fail, and we try the next.
        if (QFile::copy(source, target)) {
            platform::copy_file_times(source, target);
            return name;
        }
        // The copy failed although the name is still free, so another name would not help.
        if (!occupied(target))
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

// An empty result means the entry is refused or has no usable path, so callers must test for it.
// The name is trimmed only for the reserved check, which also catches a reserved name with spaces
// around it.
QString attach_path(const QString& doc_dir, const QuoteAttachment& attachment)
{
    const ordered_json* file = json_member(attachment, "file");
    const QString name = file ? value_text(*file) : QString();
    // An attachment is a file on the folder's first level and never one of the
    // document's own files, so it can be opened, renamed or recycled safely.
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || is_reserved_name(name.trimmed()))
        return QString();
    return storage::safe_rel(QDir::cleanPath(doc_dir), name).value_or(QString());
}

// Unlike an attachment's, this path may hold a subfolder: "file" is relative to the image folder,
// as add_row_images writes it.
QString row_image_path(const QString& doc_dir, const QuoteAttachment& image)
{
    const ordered_json* file = json_member(image, "file");
    const QString rel = file ? value_text(*file) : QString();
    if (rel.trimmed().isEmpty())
        return QString();
    return storage::safe_rel(doc_image_dir(QDir::cleanPath(doc_dir)), rel).value_or(QString());
}

int add_files(const QString& doc_dir, QuoteDocument& doc, const QStringList& paths)
{
    const QString dir = QDir::cleanPath(doc_dir);
    if (!doc.contains("attachments") || !doc["attachments"].is_array())
        doc["attachments"] = ordered_json::array();
    int added = 0;
    for (const QString& path : paths) {
        const QFileInfo source(path);
        // Folders and missing files are skipped without a log entry, so the returned count can be
        // lower than the number of paths.
        if (!source.isFile())
            continue;
        const QString shown = safe_filename(source.fileName());
        const auto name = copy_into(dir, dir, source.absoluteFilePath(), shown, true);
        if (!name) {
            log_error(QStringLiteral("上传附件 ") + shown);
            continue;
        }
        // The entry keeps both names: a second "a.txt" is still shown as "a.txt" while its file is
        // "a_1.txt".
        doc["attachments"].push_back(new_attachment(shown, *name, QFileInfo(QDir(dir).filePath(*name)).size()));
        ++added;
    }
    return added;
}

QString text_attachment_name(const QString& text)
{
    QString collapsed;
    bool space = false;
    for (const QChar ch : text) {
        if (ch.isSpace()) {
            space = true;
            continue;
        }
        // A space is written only once another character follows, which joins runs of whitespace
        // and drops them at both ends: "  a \n b " gives "a b".
        if (space && !collapsed.isEmpty())
            collapsed += u' ';
        space = false;
        collapsed += ch;
    }
    if (collapsed.isEmpty())
        return QString::fromUtf8(TEXT_NOTE_DEFAULT);
    // Cutting by code points keeps a surrogate pair whole. The extension is added after the cut,
    // so it does not count towards the limit.
    return safe_filename(cut_code_points(collapsed, TEXT_NAME_LIMIT)) + QStringLiteral(".txt");
}

std::optional<QString> add_text(const QString& doc_dir, QuoteDocument& doc, const QString& text)
{
    QString body = text;
    // Pairs go first; otherwise the "\r" of each "\r\n" would turn into a line break of its own.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    body.replace(u'\r', u'\n');
    body = strip_chars(body, u"\n");
    if (body.trimmed().isEmpty())
        return std::nullopt;
    const QString dir = QDir::cleanPath(doc_dir);
    QByteArray bytes = "\xEF\xBB\xBF" + body.toUtf8() + "\n";
    // The body holds only "\n" by now, so no "\r" is doubled. "a\nb" becomes nine bytes: three for
    // the byte order mark, then "a\r\nb\r\n".
    bytes.replace("\n", "\r\n");
    const QString wanted = text_attachment_name(body);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString name = free_name(dir, wanted, true);
        const QString path = QDir(dir).filePath(name);
        if (!storage::is_inside(dir, path))
            break;
        QFile file(path);
        // NewOnly makes opening fail when the name has been taken since free_name looked, so no
        // file is overwritten.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (occupied(path))
                continue; // taken meanwhile
            break;
        }
        const bool written = file.write(bytes) == bytes.size() && file.flush();
        file.close();
        // A partly written file is removed and gets no entry.
        if (!written) {
            file.remove();
            break;
        }
        if (!doc.contains("attachments") || !doc["attachments"].is_array())
            doc["attachments"] = ordered_json::array();
        doc["attachments"].push_back(new_attachment(name, name, bytes.size()));
        return name;
    }
    log_error(QStringLiteral("添加文字"));
    return std::nullopt;
}

int add_row_images(const QString& doc_dir, QuoteRow& row, const QStringList& paths)
{
    if (!row.is_object())
        return 0;
    const ordered_json* id_value = json_member(row, "id");
    const QString id = id_value ? value_text(*id_value) : QString();
    const QString dir = QDir::cleanPath(doc_dir);
    const QString target_dir = doc_image_dir(dir) + u'/' + id;
    // The id becomes a folder name, so it is checked before the row or the disk is touched.
    if (!is_plain_name(id) || !storage::is_inside(dir, target_dir)) {
        log_error(QStringLiteral("报价表图片"), QStringLiteral("这一行的编号不能当文件夹名：") + id);
        return 0;
    }
    if (!row.contains("quote_images") || !row["quote_images"].is_array())
        row["quote_images"] = ordered_json::array();
    int added = 0;
    for (const QString& path : paths) {
        const QFileInfo source(path);
        if (!source.isFile() || !is_image_path(path))
            continue;
        const QString shown = safe_filename(source.fileName());
        std::optional<QString> name;
        // The folder is made only once a picture has been accepted, so a row without usable
        // pictures gets no empty folder.
        if (QDir().mkpath(target_dir) && storage::is_inside(dir, target_dir))
            name = copy_into(dir, target_dir, source.absoluteFilePath(), shown, false);
        if (!name) {
            log_error(QStringLiteral("报价表图片"), shown);
            continue;
        }
        // The row's id goes in front of the file name, as in "7/a.png" for a row with id "7",
        // because row_image_path starts from the image folder.
        row["quote_images"].push_back(
            new_attachment(shown, id + u'/' + *name, QFileInfo(QDir(target_dir).filePath(*name)).size()));
        ++added;
    }
    return added;
}

// False means either that nothing was there or that the move failed; only the failure is logged.
// The document's entry is left for the caller to remove.
bool recycle_path(const QString& path)
{
    if (path.isEmpty() || !occupied(path))
        return false;
    if (platform::move_to_trash(QFileInfo(path).absoluteFilePath()))
        return true;
    log_error(QStringLiteral("移入回收站"), path);
    return false;
}

void open_path(const QString& path)
{
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        log_error(QStringLiteral("打开 ") + path);
}

} // namespace quote
