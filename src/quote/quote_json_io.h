#pragma once
// Reading and writing the store's JSON files: the bytes of a file, its JSON as
// the format reads it, the file form (indent 2, CR LF) written through a
// temporary name, and the main files known to hold a document.

#include "quote/quote_format.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace quote::json_io {

// The bytes of a file; nothing when it is missing or cannot be read.
std::optional<QByteArray> read_bytes(const QString& path, QString* failure = nullptr);
std::optional<ordered_json> parse_file_json(const QByteArray& bytes);
// The file's JSON object; nothing when it is missing, unreadable or no object.
std::optional<ordered_json> read_object(const QString& path);
ordered_json read_object_or_empty(const QString& path);

QString errno_text();
// Through "<path>.tmp", a name the documents' own files keep free; before_rename
// runs once the new content is on the disk. The failure text, or nothing.
std::optional<QString> write_replacing(const QString& path, const QByteArray& bytes,
                                       std::function<void()> before_rename = {});

using TopValues = std::vector<std::pair<const char*, ordered_json>>;
// The file form of a value: indent 2, CR LF, non-ASCII kept. `top` replaces
// members of a top-level object in place (or appends them).
QByteArray json_file_bytes(const ordered_json& value, const TopValues& top = {});
std::optional<QString> write_json_file(const QString& path, const ordered_json& value);

struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
    struct timespec ctime {};

    bool operator==(const FileStamp& o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec
            && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};
std::optional<FileStamp> stamp_of(const QString& path);
// Main files known to hold a document: read as one by load_doc or written by
// save_doc, and not changed since. Saving over them needs no second look.
void remember_good(const QString& path, const std::optional<FileStamp>& stamp);
bool is_known_good(const QString& path);

} // namespace quote::json_io
