#pragma once
// The attachment file layer: which file types a record may hold, how its
// attachment list is stored, safe folder and file names, attachment paths, and
// file operations that never touch anything outside the root they are given.
// Failures come back through results; only import_files raises (FileError).

#include "storage/value.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <stdexcept>
#include <utility>
#include <span>
#include <vector>

namespace storage {

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::array<const char*, 8> IMAGE_EXTS = {
    ".bmp", ".gif", ".jpg", ".jpeg", ".png", ".tif", ".tiff", ".webp"
};
inline constexpr std::array<const char*, 12> DOCUMENT_EXTS = {
    ".doc", ".docx", ".wps", ".pdf", ".xls", ".xlsx", ".et", ".csv", ".ppt", ".pptx", ".txt", ".md"
};
inline constexpr std::array<const char*, 11> VIDEO_EXTS = {
    ".3gp", ".avi", ".flv", ".m4v", ".mkv", ".mov", ".mp4", ".mpg", ".mpeg", ".webm", ".wmv"
};

// The lower-cased extension with its dot ("" without one).
QString lower_ext(const QString& path);
bool is_image_ext(const QString& ext);
bool is_video_ext(const QString& ext);
bool is_allowed_ext(const QString& ext); // ALLOWED_EXTS: the union of the three sets

inline constexpr const char* KIND_IMG = "img";
inline constexpr const char* KIND_FILE = "file";
inline constexpr const char* KIND_TXT = "txt";

struct AttachmentEntry {
    QString kind; // "img", "file" or "txt"
    QString value; // attachment path, or the note itself for "txt"
    friend bool operator==(const AttachmentEntry&, const AttachmentEntry&) = default;
};
using AttachmentList = std::vector<AttachmentEntry>;

// Entries
AttachmentList parse_attachments(const Value& stored);
// Whether parse_attachments reads the whole list: not a list that begins as
// JSON but is none, which it reads as no entries.
bool attachments_readable(const Value& stored);
Value dump_attachments(const AttachmentList& entries); // NULL when nothing is left
// Text that a JSON string holds as it is, without escapes.
bool plain_json_text(QStringView text);
// Whether the text is a list exactly as dump_attachments writes it, every kind
// and value non-empty plain JSON text that accept(kind, value) takes: a pass
// over many records then knows the list without parsing it.
template <typename Accept>
bool dumped_as_is(QStringView text, Accept&& accept);
QString classify_entry(const QString& path);
QString file_type_label(const QString& path);

// Names
QString clean_name_part(const Value& text);
struct RecordDate {
    int year = 0;
    int month = 0;
    int day = 0;
};
std::optional<RecordDate> parse_record_date(const QString& text);
// parts: the record's folder fields in order, the date first.
QString folder_name_from(const std::vector<Value>& parts);
QString folder_name_from(std::span<const Value* const> parts);
QString month_part(const Value& date);
inline constexpr int NOTE_NAME_LIMIT = 30;
// Names made here stay within this many UTF-8 bytes, so that a "-NN" or
// "_<time>_N" suffix and an extension still fit a file system's 255-byte names.
inline constexpr int NAME_BYTES_MAX = 200;
// Cut to at most max_chars code points and max_bytes UTF-8 bytes, never inside
// a character, then trailing spaces and dots stripped.
QString shorten_name(const QString& text, int max_chars, int max_bytes = NAME_BYTES_MAX);
QString note_file_name(const QString& text, int limit = NOTE_NAME_LIMIT);
QString tail_ext(const QString& name);

// Paths
QString path_to_rel(const QString& value, const QString& root);
QString rel_to_path(const QString& rel, const QString& root);
// The safe path rule: relative, no "..", no ":", no leading "/", and resolving
// (links followed) inside the root; else nothing.
std::optional<QString> safe_rel(const QString& root, const QString& rel);
QString rebase_rel(const QString& value, const QString& old_rel, const QString& new_rel);
AttachmentList rebase_entries(const AttachmentList& entries, const QString& old_rel, const QString& new_rel);
bool rel_ok(const QString& rel, const QString& month, const QString& base);

// The path with every link resolved along the part that exists (the rest is
// appended as it is); nothing for a relative path, a ".." piece or a dangling link.
std::optional<QString> real_path(const QString& path);

// Both absolute and the root a proper ancestor of the path, compared component by
// component without touching the disk; a ".." piece in the path never counts.
bool lexically_inside(const QString& root, const QString& path);

// While one lives on this thread, is_inside resolves each root it is given
// once: a pass over many records inside one root saves the repeated lookups.
// Only for a pass that holds the storage lock and changes no root itself.
class RootMemo {
public:
    RootMemo();
    ~RootMemo();
    RootMemo(const RootMemo&) = delete;
    RootMemo& operator=(const RootMemo&) = delete;
    std::optional<QString> real_root(const QString& root);
    // Folders seen to be folders and no links, so a pass looks at each once.
    bool known_plain(const QString& path) const { return m_plain.contains(path); }
    void add_plain(const QString& path) { m_plain.insert(path); }
    // For a pass whose only changes are folders it makes itself (told through
    // note_plain_dir): whether something is in a folder is then answered from
    // one reading of that folder.
    void keep_listings() { m_listings_on = true; }
    std::optional<bool> listed(const QString& dir, const QString& name);
    void add_listed(const QString& dir, const QString& name);

private:
    RootMemo* m_outer;
    std::vector<std::pair<QString, std::optional<QString>>> m_roots;
    QSet<QString> m_plain;
    bool m_listings_on = false;
    QHash<QString, QSet<QString>> m_listings;
};

// Whether something (a dangling link included) is at the path; within a
// RootMemo that keeps listings, from the listing of its folder.
bool entry_exists(const QString& path);

// Tells the RootMemo of this thread, if any, of a folder just made here.
void note_plain_dir(const QString& path);

// The root gate of every write: the root is a proper ancestor of the path,
// compared component by component, and nothing along the way (the path itself
// included) is a link that leads out of the root.
bool is_inside(const QString& root, const QString& path);

// Whether a file name is that of a copy in progress (".tovalen-<32 hex>.part"),
// which only a killed run leaves behind.
bool is_part_name(const QString& name);

// Guarded file operations, each acting only inside its root
bool remove_dir(const QString& root, const QString& path);
void drop_dir_if_empty(const QString& root, const QString& path);
bool remove_entry_file(const QString& root, const QString& path);
struct RenameResult {
    std::optional<QString> path;
    QString reason; // "" on success
};
RenameResult rename_entry_file(const QString& root, const QString& path, const QString& new_name);
// (kind, absolute path) of each copy made; throws FileError when the target
// folder cannot be created, or lies outside the root.
using ImportedFiles = std::vector<std::pair<QString, QString>>;
ImportedFiles import_files(const QString& root, const QString& target_dir, const QStringList& files);
std::optional<QString> write_note_file(const QString& root, const QString& target_dir, const QString& text);
// One file copied under the last path part of `name` (time-stamped when taken);
// the copy's absolute path, or nothing. Reports instead of raising.
std::optional<QString> import_file_as(const QString& root, const QString& target_dir, const QString& source,
                                      const QString& name);
// Without a root only a relative path or a ".." piece is refused: callers that
// know the root pass it.
ImportedFiles import_files(const QString& target_dir, const QStringList& files);
std::optional<QString> write_note_file(const QString& target_dir, const QString& text);

template <typename Accept>
bool dumped_as_is(QStringView text, Accept&& accept)
{
    const QStringView head = u"{\"t\": \"";
    const QStringView middle = u"\", \"v\": \"";
    const QStringView end = u"\"}";
    // The piece up to the next quote, when it is plain and not empty.
    const auto piece = [&text](qsizetype from) -> std::optional<QStringView> {
        const qsizetype quote = text.indexOf(u'"', from);
        if (quote <= from || !plain_json_text(text.sliced(from, quote - from)))
            return std::nullopt;
        return text.sliced(from, quote - from);
    };
    if (!text.startsWith(u'['))
        return false;
    qsizetype at = 1;
    while (true) {
        if (!text.sliced(at).startsWith(head))
            return false;
        const auto kind = piece(at + head.size());
        if (!kind)
            return false;
        at += head.size() + kind->size();
        if (!text.sliced(at).startsWith(middle))
            return false;
        const auto value = piece(at + middle.size());
        if (!value || !accept(*kind, *value))
            return false;
        at += middle.size() + value->size();
        if (!text.sliced(at).startsWith(end))
            return false;
        at += end.size();
        if (text.sliced(at) == u"]")
            return true;
        if (!text.sliced(at).startsWith(u", "))
            return false;
        at += 2;
    }
}

} // namespace storage
