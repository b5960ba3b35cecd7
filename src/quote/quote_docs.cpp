#include "quote/quote_docs.h"

#include "quote/quote_json_io.h"
#include "quote/quote_log.h"
#include "quote/quote_names.h"
#include "quote/quote_paths.h"
#include "quote/quote_store_detail.h"
#include "quote/quote_text.h"
#include "quote/quote_values.h"
#include "platform/fd.h"
#include "platform/file_times.h"
#include "platform/rename.h"
#include "platform/replace_file.h"
#include "storage/attach.h"
#include "storage/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace quote {

using namespace detail;
using namespace json_io;

namespace {

constexpr const char* STAMP = "yyyy-MM-ddTHH:mm:ss";

QString fresh_id()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

bool is_hex_color(const QString& text)
{
    static const QRegularExpression shape(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    return shape.match(text).hasMatch();
}

bool is_col_key(const std::string& key)
{
    return std::find_if(COL_KEYS.begin(), COL_KEYS.end(), [&](const char* k) { return key == k; }) != COL_KEYS.end();
}

// Whether normalisation can take the stored content over; anything else
// gives a new, blank document.
bool gives_document(const ordered_json& stored)
{
    const ordered_json* rows = json_member(stored, "rows");
    return rows && rows->is_array();
}

} // namespace

namespace {

QuoteRow blank_line(const QString& id)
{
    QuoteRow row = ordered_json::object();
    row["id"] = js(id);
    row["colors"] = ordered_json::object();
    for (const char* key : ROW_FIELDS)
        row[key] = "";
    row["done"] = false;
    row["quote_images"] = ordered_json::array();
    return row;
}

} // namespace

QuoteRow new_line()
{
    return blank_line(fresh_id());
}

QuoteDocument new_doc()
{
    QuoteDocument doc = ordered_json::object();
    doc["version"] = DOC_VERSION;
    doc["id"] = js(fresh_id());
    doc["folder"] = "";
    doc["attachments"] = ordered_json::array();
    doc["created"] = js(now_text(STAMP));
    doc["rows"] = ordered_json::array({ new_line() });
    doc["date"] = js(today_str());
    for (const char* key : HEADER_FIELDS)
        if (std::strcmp(key, "date") != 0)
            doc[key] = "";
    return doc;
}

QuoteRow normalize_line(const ordered_json& stored)
{
    if (!stored.is_object())
        return new_line();
    // Only a row without a usable id draws a fresh one; reading many documents
    // would otherwise spend much of its time on random ids.
    const ordered_json* id = json_member(stored, "id");
    const QString kept = id ? value_text(*id) : QString();
    QuoteRow row = blank_line(is_plain_name(kept) ? kept : fresh_id());
    for (const char* key : ROW_FIELDS)
        if (const ordered_json* v = json_member(stored, key))
            row[key] = js(value_text(*v));
    if (const ordered_json* done = json_member(stored, "done"))
        row["done"] = truthy(*done);
    if (const ordered_json* colors = json_member(stored, "colors"); colors && colors->is_object()) {
        for (const auto& [key, value] : colors->items()) {
            if (!is_col_key(key) || !value.is_string())
                continue;
            const QString text = storage::from_json_string(value);
            if (is_hex_color(text))
                row["colors"][key] = js(text.toLower());
        }
    }
    if (const ordered_json* images = json_member(stored, "quote_images"); images && images->is_array()) {
        for (const ordered_json& image : *images) {
            if (!image.is_object())
                continue;
            const ordered_json* file_value = json_member(image, "file");
            QString file = file_value ? value_text(*file_value).trimmed() : QString();
            if (file.isEmpty())
                continue;
            file.replace(u'\\', u'/');
            const ordered_json* name_value = json_member(image, "name");
            QString name = name_value ? value_text(*name_value) : QString();
            if (name.isEmpty())
                name = last_component(file);
            const ordered_json* added = json_member(image, "added");
            ordered_json entry = ordered_json::object();
            entry["name"] = js(name);
            entry["file"] = js(file);
            entry["size"] = entry_size(image);
            entry["added"] = js(added ? value_text(*added) : QString());
            row["quote_images"].push_back(std::move(entry));
        }
    }
    // The calculator states keep the order in which the file holds them.
    for (const auto& [key, value] : stored.items()) {
        if (key != "calc" && key != "calc_company")
            continue;
        const ordered_json* rows = json_member(value, "rows");
        if (rows && rows->is_object())
            row[key] = value;
    }
    return row;
}

QuoteDocument normalize_doc(const ordered_json& stored)
{
    QuoteDocument doc = new_doc();
    if (!gives_document(stored))
        return doc;
    const ordered_json& rows = *json_member(stored, "rows");
    if (const ordered_json* id = json_member(stored, "id")) {
        const QString text = value_text(*id);
        if (!text.isEmpty())
            doc["id"] = js(text);
    }
    if (const ordered_json* folder = json_member(stored, "folder"))
        doc["folder"] = js(value_text(*folder).trimmed());
    if (const ordered_json* created = json_member(stored, "created"); created && !created->is_null()
        && !(created->is_string() && created->get_ref<const std::string&>().empty()))
        doc["created"] = *created;
    for (const char* key : HEADER_FIELDS) {
        const ordered_json* v = json_member(stored, key);
        if (!v)
            doc[key] = "";
        else if (v->is_null())
            doc[key] = std::strcmp(key, "date") == 0 ? js(today_str()) : js("");
        else
            doc[key] = js(value_text(*v));
    }
    if (const ordered_json* attachments = json_member(stored, "attachments"); attachments && attachments->is_array()) {
        for (const ordered_json& entry : *attachments) {
            const ordered_json* file = json_member(entry, "file");
            if (file && !value_text(*file).isEmpty())
                doc["attachments"].push_back(entry);
        }
    }
    ordered_json& out_rows = doc["rows"];
    out_rows = ordered_json::array();
    for (const ordered_json& row : rows)
        if (row.is_object())
            out_rows.push_back(normalize_line(row));
    if (out_rows.empty())
        out_rows.push_back(new_line());
    return doc;
}

QuoteDocument load_doc(const QString& doc_dir, DocSource* source)
{
    bool any_file = false;
    const QString files[2] = { doc_data_file(doc_dir), doc_backup_file(doc_dir) };
    for (int i = 0; i < 2; ++i) {
        const QString& path = files[i];
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            continue;
        any_file = true;
        QString failure;
        const auto before = stamp_of(path);
        const auto bytes = read_bytes(path, &failure);
        if (!bytes) {
            log_error(QStringLiteral("读单据 ") + path, failure);
            continue;
        }
        auto value = parse_file_json(*bytes);
        if (!value) {
            log_error(QStringLiteral("读单据 ") + path, QStringLiteral("不是完整的 JSON"));
            continue;
        }
        // Valid JSON that gives no document counts as unreadable: opened, it
        // would be a blank document that the next saves put over the backup.
        if (!gives_document(*value)) {
            log_error(QStringLiteral("读单据 ") + path, QStringLiteral("里面没有单据"));
            continue;
        }
        // Only a file that gives its document may later be saved over unseen.
        if (i == 0 && before && before == stamp_of(path))
            remember_good(path, before);
        if (source)
            *source = i == 0 ? DocSource::Main : DocSource::Backup;
        return normalize_doc(*value);
    }
    if (source)
        *source = any_file ? DocSource::Unreadable : DocSource::Fresh;
    QuoteDocument doc = new_doc();
    const QString name = last_component(QDir::cleanPath(doc_dir));
    doc["folder"] = js(name.isEmpty() ? QString::fromUtf8(UNNAMED_DOC) : name);
    return doc;
}

std::optional<ordered_json> read_json_object(const QString& path)
{
    return read_object(path);
}

namespace {

// The time of the save that wrote a document's file, as its "saved" text
// (comparable as text); empty when it has none.
QString saved_text(const ordered_json& stored)
{
    const ordered_json* saved = json_member(stored, "saved");
    return saved && saved->is_string() ? storage::from_json_string(*saved) : QString();
}

// A free name for what is kept beside the document: "table_records.unreadable-<time>[-n].json".
QString aside_name(const QString& stamp, int n)
{
    return QStringLiteral("table_records.unreadable-") + stamp + (n == 1 ? QString() : u'-' + QString::number(n))
        + QStringLiteral(".json");
}

// Keeps a file that is not to be lost as "table_records.unreadable-<time>.json":
// a main file that gives no document, or a backup saved later than its main
// file. Gives the name it was kept under.
QString keep_aside(const QString& doc_dir, const QByteArray& bytes)
{
    const QString stamp = now_text(storage::TIME_BACKUP);
    for (int n = 1; n < 100; ++n) {
        const QString name = aside_name(stamp, n);
        QFile aside(QDir(doc_dir).filePath(name));
        if (!aside.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            continue; // taken: never overwritten
        const bool kept = aside.write(bytes) == bytes.size() && aside.flush();
        aside.close();
        if (kept)
            return name;
        aside.remove();
        break;
    }
    throw QuoteStoreError(QStringLiteral("读不了的 %1 存不到旁边，先不覆盖它").arg(doc_data_file(doc_dir)).toStdString());
}

// Something other than a file where the main file belongs (a folder) would
// stop every save: it moves aside whole, under the same kind of name.
QString move_aside(const QString& doc_dir, const QString& main)
{
    const QString stamp = now_text(storage::TIME_BACKUP);
    for (int n = 1; n < 100; ++n) {
        const QString name = aside_name(stamp, n);
        switch (platform::rename_no_replace(main, QDir(doc_dir).filePath(name))) {
        case platform::RenameResult::Done:
            return name;
        case platform::RenameResult::Exists:
            continue;
        case platform::RenameResult::Failed:
            break;
        }
        break;
    }
    throw QuoteStoreError(QStringLiteral("%1 不是文件，也挪不开").arg(main).toStdString());
}

// Copies a file over another the way every replaced file is written, the
// bytes copied in the kernel where it can.
bool copy_replacing(const QString& from, const QString& to)
{
    const platform::Fd in(::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC));
    if (!in.ok())
        return false;
    platform::ReplaceOptions options;
    options.temp_name = QFileInfo(to).fileName() + QStringLiteral(".tmp");
    return bool(platform::replace_file_with(to, [&in](int out) {
        bool kernel = true;
        char buffer[65536];
        for (;;) {
            ssize_t n = kernel ? ::copy_file_range(in.get(), nullptr, out, nullptr, 1 << 30, 0) : -1;
            if (n < 0 && kernel && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                kernel = false;
                continue;
            }
            if (!kernel) {
                n = ::read(in.get(), buffer, sizeof buffer);
                if (n > 0 && !platform::write_all(out, buffer, size_t(n)))
                    return false;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n == 0;
        }
    }, options));
}

// Makes the backup the version that the main file holds now. The main file is
// about to be replaced by a rename, never written in place, so the backup can
// take over its data by a link in one step instead of a copy; the two names
// share it only until that rename.
bool backup_previous(const QString& main, const QString& backup)
{
    const QByteArray tmp = QFile::encodeName(backup) + ".tmp";
    ::unlink(tmp.constData());
    if (::link(QFile::encodeName(main).constData(), tmp.constData()) == 0) {
        if (std::rename(tmp.constData(), QFile::encodeName(backup).constData()) == 0) {
            platform::sync_dir(QFileInfo(backup).absolutePath());
            return true;
        }
        ::unlink(tmp.constData());
    }
    return copy_replacing(main, backup);
}

} // namespace

SavedDoc save_doc(const QString& doc_dir, const QuoteDocument& doc)
{
    if (!QFileInfo(doc_dir).isDir() && !QDir().mkpath(doc_dir))
        throw QuoteStoreError(QStringLiteral("建不了单据夹 %1").arg(doc_dir).toStdString());

    SavedDoc saved;
    const QString main = doc_data_file(doc_dir);
    if (const QFileInfo found(main); found.isDir() && !found.isSymLink())
        saved.kept_aside << move_aside(doc_dir, main);
    // Written with version 2 and the time of saving; the document in memory is not changed.
    const QByteArray bytes = json_file_bytes(doc, { { "version", DOC_VERSION }, { "saved", js(now_text(STAMP)) } });
    // The old main file is looked at before anything is written: a version that
    // gives no document is kept aside, never dropped or made the backup.
    bool backup = QFileInfo(main).isFile();
    const auto main_document = [&]() -> std::optional<ordered_json> {
        QString failure;
        const auto previous = read_bytes(main, &failure);
        if (!previous)
            throw QuoteStoreError(QStringLiteral("读不了 %1，先不覆盖它：%2").arg(main, failure).toStdString());
        auto stored = parse_file_json(*previous);
        if (!stored || !gives_document(*stored)) {
            saved.kept_aside << keep_aside(doc_dir, *previous);
            return std::nullopt;
        }
        return stored;
    };
    std::optional<ordered_json> previous;
    if (backup && !is_known_good(main)) {
        previous = main_document();
        backup = previous.has_value();
    }
    // The backup is about to become the main file's version before this save:
    // one saved later than that version (by another program or a copy from
    // elsewhere) is kept aside first. A backup that this process wrote or
    // looked at and that has not changed since needs no second look.
    const QString backup_file = doc_backup_file(doc_dir);
    if (backup && QFileInfo(backup_file).isFile() && !is_known_good(backup_file)) {
        if (const auto kept = read_bytes(backup_file)) {
            const auto stored = parse_file_json(*kept);
            if (stored && gives_document(*stored)) {
                if (!previous)
                    previous = main_document();
                if (previous && saved_text(*stored) > saved_text(*previous)) {
                    saved.kept_aside << keep_aside(doc_dir, *kept);
                    saved.later_backup = true;
                }
                backup = previous.has_value();
            }
        }
    }

    const auto failure = write_replacing(main, bytes, [&] {
        if (backup)
            backup_previous(main, backup_file); // a failed backup does not stop the save
    });
    if (failure)
        throw QuoteStoreError(failure->toStdString());
    remember_good(main, stamp_of(main));
    if (backup)
        remember_good(backup_file, stamp_of(backup_file));
    return saved;
}

} // namespace quote
