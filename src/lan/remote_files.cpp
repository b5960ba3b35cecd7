/*
 * Moves attachment files between a server and a per-account folder on the local disk, and asks the
 * server to store notes and to rename or delete files. Relative paths from callers are resolved
 * under the cache root before the disk is touched, and downloads go through a temporary file, so a
 * partial transfer does not take the final name. Downloads and uploads stream their bytes inside
 * the login wrapper, while the small requests go through the JSON call. Local copies are dropped
 * only after the server has confirmed a change. Failures reach callers as StoreError or
 * StoreOffline, or as an empty, false or missing result.
 */
#include "lan/remote_store.h"

#include "lan/remote_json.h"
#include "lan/server.h"
#include "platform/fd.h"
#include "platform/replace_file.h"
#include "storage/attach.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace lan {

using namespace remote;

namespace {

const char* const BAD_CACHE_PATH = "这个资料路径不合法";
const char* const DOWNLOAD_TOO_LARGE = "文件太大，超过 200MB，请直接在主账号电脑上看";
const char* const UPLOAD_TOO_LARGE = "文件太大，超过 300MB";

// ---- the cache

// A cached copy is taken away inside the cache only; a missing copy is no failure.
void drop_cached(const QString& root, const QString& rel)
{
    if (const std::optional<QString> path = storage::safe_rel(root, rel))
        storage::remove_entry_file(root, *path);
}

} // namespace

// Each account gets its own subfolder, named by the cleaned account text. With LOCALAPPDATA unset,
// a home of /home/u and a cleaned name "u1", the result is /home/u/Tovalen/缓存资料/u1. If cleaning
// leaves nothing, the shared parent folder itself is the root.
QString cache_root(const QString& account)
{
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty())
        base = QDir::homePath();
    const QString cache = QDir(base).filePath(QStringLiteral("Tovalen/缓存资料"));
    const QString name = storage::clean_name_part(Value(account));
    return name.isEmpty() ? cache : cache + u'/' + name;
}

// A blank path means the cache root, while a path that safe_rel rejects gives an empty string.
// Callers must test for that empty result before using it as a file name.
QString RemoteStore::local_path(const QString& rel)
{
    if (rel.trimmed().isEmpty())
        return m_root;
    return storage::safe_rel(m_root, rel).value_or(QString());
}

// Fetches what is missing and returns the paths that failed, so one bad entry does not stop the
// others. Text entries and blank values have no file to fetch. Existence is the only test for a
// cached copy; its content is not compared with the server's.
QStringList RemoteStore::prefetch(const storage::AttachmentList& entries)
{
    QStringList failed;
    for (const storage::AttachmentEntry& entry : entries) {
        if (entry.kind == QLatin1String(storage::KIND_TXT) || entry.value.trimmed().isEmpty())
            continue;
        // An empty dst is passed on deliberately far: _download resolves the path again, rejects
        // it with StoreError, and the entry lands in the failed list.
        const QString dst = local_path(entry.value);
        if (!dst.isEmpty() && QFileInfo::exists(dst))
            continue;
        try {
            _download(entry.value, dst);
        } catch (const StoreError&) {
            failed << entry.value;
        }
    }
    return failed;
}

// dst must be exactly what local_path gives for rel; any other destination is refused before a
// folder is made or a request sent.
void RemoteStore::_download(const QString& rel, const QString& dst)
{
    const std::optional<QString> target = storage::safe_rel(m_root, rel);
    if (!target || *target != dst)
        throw StoreError(QString::fromUtf8(BAD_CACHE_PATH));

    // The copy is written like every replaced file: into "<name>.part" beside
    // it, on the disk, then renamed into place. Folders it needed and that
    // stay empty after a failure go again.
    const QString folder = QFileInfo(*target).path();
    // Climbs to the topmost folder that does not exist yet. If /c exists and the target is
    // /c/a/b/f.pdf with a missing, made goes from /c/a/b to /c/a and stops there, because /c
    // exists.
    QString made = folder;
    while (!QFileInfo::exists(QFileInfo(made).path()) && QFileInfo(made).path() != made)
        made = QFileInfo(made).path();
    const bool fresh_folder = !QFileInfo::exists(folder);
    const auto drop_made = [&] {
        if (!fresh_folder)
            return;
        // Runs from the deepest folder upwards, since a parent can only be empty once its child is
        // gone. In the same example it tries /c/a/b, then /c/a; the prefix test keeps the root
        // itself out.
        for (QString at = folder; at.startsWith(m_root + u'/') && at.size() >= made.size(); at = QFileInfo(at).path())
            storage::drop_dir_if_empty(m_root, at);
    };
    if (!QDir().mkpath(folder))
        throw StoreOffline(QStringLiteral("下载资料失败（%1）：%2").arg(m_server, offline_reason(errno_error(errno))));

    std::optional<qint64> declared;
    qint64 received = 0;
    QByteArray buffer;
    bool too_large = false;
    std::optional<QString> disk_error;
    Exchange got;
    platform::ReplaceOptions options;
    options.temp_name = QFileInfo(*target).fileName() + QStringLiteral(".part");
    platform::ReplaceResult written;
    try {
        written = platform::replace_file_with(*target, [&](int fd) {
            // Returns false once any disk error is recorded, including one from the truncate step
            // below, which ends the transfer at the next full chunk.
            const auto flush = [&] {
                if (!buffer.isEmpty() && !platform::write_all(fd, buffer))
                    disk_error = QString::fromLocal8Bit(std::strerror(errno));
                buffer.clear();
                return !disk_error;
            };
            const auto on_head = [&](const httplib::Response& res) {
                if (res.has_header("Content-Length")) {
                    bool ok = false;
                    declared = QString::fromStdString(res.get_header_value("Content-Length")).toLongLong(&ok);
                    if (!ok)
                        declared.reset();
                    // A declared size over the limit stops the transfer before its body is read. A
                    // length that does not parse is treated as absent, leaving the limit to the
                    // running count in sink.
                    if (declared && *declared > MAX_DOWNLOAD) {
                        too_large = true;
                        return false;
                    }
                }
                buffer.reserve(DOWNLOAD_CHUNK);
                return true;
            };
            const auto sink = [&](const char* data, size_t size) {
                // Tested before the bytes are counted, so received never passes MAX_DOWNLOAD; a
                // file of exactly that size is accepted.
                if (received + qint64(size) > MAX_DOWNLOAD) {
                    too_large = true;
                    return false;
                }
                received += qint64(size);
                while (size > 0) {
                    // Fills the buffer only up to the chunk size. With 10 bytes of room and 25
                    // arriving, 10 complete the chunk and are flushed, and the other 15 start the
                    // next one.
                    const size_t take = std::min(size, size_t(DOWNLOAD_CHUNK - buffer.size()));
                    buffer.append(data, qsizetype(take));
                    data += take;
                    size -= take;
                    if (buffer.size() >= DOWNLOAD_CHUNK && !flush())
                        return false;
                }
                return true;
            };
            _with_login([&] {
                // Every run of this sender starts with an empty buffer, a zero count and a
                // truncated file, so bytes from an earlier run cannot end up in front of the new
                // ones.
                buffer.clear();
                received = 0;
                if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
                    disk_error = QString::fromLocal8Bit(std::strerror(errno));
                got = exchange(m_server, FILE_DEADLINE, make_request("GET", "/api/file?rel=" + encoded(rel), &m_token),
                               MAX_ERROR_BODY, on_head, sink);
                return Sent { got.status, got.run };
            });
            if (too_large || disk_error || !got.status || !got.ok())
                return false;
            // The last partial chunk is still in memory when the exchange ends, so it must be
            // written before the length is judged.
            if (!flush())
                return false;
            // 900 bytes received of 1000 declared fails here and is reported further down. Without
            // a declared length there is nothing to compare, and the count is accepted.
            return !declared || received == *declared;
        }, options);
    } catch (...) {
        drop_made();
        throw;
    }
    if (written)
        return;
    drop_made();
    const auto failed = [&](const NetError& err) {
        return StoreOffline(QStringLiteral("下载资料失败（%1）：%2").arg(m_server, offline_reason(err)));
    };
    // The limit and disk causes are tested before the exchange result, because those callbacks cut
    // the exchange short themselves and its outcome would hide the real reason.
    if (too_large)
        throw StoreError(QString::fromUtf8(DOWNLOAD_TOO_LARGE));
    if (disk_error)
        throw failed({ NetFault::Other, *disk_error });
    if (!got.status)
        throw failed(got.failure);
    if (!got.ok())
        raise_for(*got.status, got.body);
    if (declared && received != *declared)
        throw failed({ NetFault::Other, QStringLiteral("the file came short: %1 of %2 bytes").arg(received).arg(*declared) });
    // Reached when the body arrived whole and was written, so the error left to report is the one
    // from the replacement itself.
    throw failed(errno_error(written.error));
}

// Returns a null JSON value when the local file cannot be read to its end, and throws for server
// or network failures. size is announced as the body length, so it must match the file.
ordered_json RemoteStore::_post_raw(const std::string& path, const QString& local_file, qint64 size)
{
    QFile file(local_file);
    if (!file.open(QIODevice::ReadOnly))
        return ordered_json(); // unreadable: nothing sent
    bool unreadable = false;
    Exchange got;
    _with_login([&] {
        httplib::Request req = make_request("POST", path, &m_token);
        req.set_header("Content-Type", "application/octet-stream");
        req.content_length_ = size_t(size);
        // The body streams from the file; nothing holds it whole.
        req.content_provider_ = [&](size_t offset, size_t length, httplib::DataSink& sink) {
            const qint64 want = qint64(std::min<size_t>(length, size_t(DOWNLOAD_CHUNK)));
            // The offset asked for decides the position, so a body sent again from 0 rewinds the
            // file.
            if (file.pos() != qint64(offset) && !file.seek(qint64(offset))) {
                unreadable = true;
                return false;
            }
            const QByteArray piece = file.read(want);
            // A file that shrank after its size was taken gives a short read, which cancels the
            // request because the announced length can no longer be met.
            if (piece.size() != want) {
                unreadable = true;
                return false;
            }
            return sink.write(piece.constData(), size_t(piece.size()));
        };
        got = exchange(m_server, FILE_DEADLINE, std::move(req), MAX_SMALL_REPLY);
        return Sent { got.status, got.run };
    });
    if (unreadable)
        return ordered_json(); // cut short, so the master stored nothing
    check_reply(got, m_server);
    // An empty body counts as an empty object, so only text that fails to decode is reported as
    // not understood.
    const std::optional<ordered_json> value = got.body.empty() ? ordered_json::object() : decode(got.body);
    if (!value)
        not_understood();
    return *value;
}

// Returns kind and server path for each stored file, in input order. Files with a disallowed
// extension, non-files and replies without a path are skipped silently, so the result can be
// shorter than the input. An oversized file throws instead, ending the batch before the files
// after it are sent.
storage::UploadedFiles RemoteStore::upload_files(qint64 row_id, const QStringList& local_files, const QString&)
{
    storage::UploadedFiles out;
    for (const QString& path : local_files) {
        const QFileInfo fi(path);
        if (!storage::is_allowed_ext(storage::lower_ext(path)) || !fi.isFile())
            continue;
        if (fi.size() > MAX_UPLOAD)
            throw StoreError(QString::fromUtf8(UPLOAD_TOO_LARGE));
        const std::string query
            = "/api/upload?rid=" + std::to_string(row_id) + "&name=" + encoded(fi.fileName());
        const ordered_json reply = _post_raw(query, path, fi.size());
        const QString rel = text_member(reply, "rel");
        if (rel.isEmpty())
            continue;
        QString kind = text_member(reply, "kind");
        // When the server names no kind, it is worked out from the local file name.
        if (kind.isEmpty())
            kind = storage::classify_entry(fi.fileName());
        out.emplace_back(kind, rel);
    }
    return out;
}

std::optional<QString> RemoteStore::write_note(qint64 row_id, const QString& text, const QString&)
{
    const ordered_json reply = _call("/api/note", object({ { "rid", row_id }, { "text", storage::to_json(text) } }));
    const QString rel = text_member(object_of(reply), "rel");
    return rel.isEmpty() ? std::nullopt : std::optional<QString>(rel);
}

bool RemoteStore::remove_file(const QString& rel)
{
    const ordered_json reply = _call("/api/delete_file", object({ { "rel", storage::to_json(rel) } }));
    // Anything other than true counts as not removed, and the cached copy then stays.
    const bool removed = member(object_of(reply), "ok") == true;
    if (removed)
        drop_cached(m_root, rel);
    return removed;
}

storage::RenameResult RemoteStore::rename_file(const QString& rel, const QString& new_name)
{
    const ordered_json reply = _call("/api/rename_file", object({ { "rel", storage::to_json(rel) },
                                                                 { "name", storage::to_json(new_name) } }));
    const QString renamed = text_member(object_of(reply), "rel");
    if (renamed.isEmpty())
        return { std::nullopt, QStringLiteral("主账号那边没改成") };
    // The copy under the old name is dropped rather than renamed, so the new path has to be
    // downloaded before it exists locally.
    drop_cached(m_root, rel);
    return { renamed, QString() };
}

} // namespace lan
