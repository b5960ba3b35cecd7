/*
 * Stores each quote document as a JSON file in a folder of its own, beside its backup, window
 * state, attachments and row images. Loading parses the main file, or else the backup, and
 * normalises it into a complete document; saving writes a temporary file, turns the old main file
 * into the backup and renames the new one into place. A mutex-guarded map of file stamps links the
 * two, so a save can skip rereading a file already known to be good. Adding files copies them at
 * once but changes the document just in memory, so the caller has to save afterwards.
 */
#include "quote/quote_store.h"

#include "platform/fd.h"
#include "platform/file_times.h"
#include "platform/trash.h"
#include "storage/attach.h"
#include "storage/paths.h"
#include "storage/value.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace quote {

namespace {

QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

std::mutex& root_mutex()
{
    // A function-local static is built at first use, so the lock works even when another static
    // object asks for the root during start-up.
    static std::mutex m;
    return m;
}

std::optional<QString>& cached_root()
{
    static std::optional<QString> root;
    return root;
}

QString settle_root()
{
    const QString env = qEnvironmentVariable(QUOTE_ROOT_ENV).trimmed();
    if (!env.isEmpty()) {
        const QFileInfo info(env);
        // A value that names no existing folder is passed over, and the program folder is used.
        if (info.isDir())
            return QDir::cleanPath(info.absoluteFilePath());
    }
    return storage::APP_DIR();
}

// Sorting by code point, so astral characters sort after the whole BMP.
bool code_point_less(const QString& a, const QString& b)
{
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

QString demangled(const char* name)
{
    // The demangler allocates its result with malloc, hence std::free as the deleter. On failure
    // the raw type name is returned, so the log entry still names a type.
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && out ? out.get() : name);
}

} // namespace

// ---- locations

QString quote_root()
{
    // Held across settle_root, so threads that arrive together cannot settle on different roots.
    // The caller gets a copy, which a later override does not change.
    const std::lock_guard lock(root_mutex());
    auto& root = cached_root();
    if (!root)
        root = settle_root();
    return *root;
}

void override_quote_root(const QString& dir)
{
    const std::lock_guard lock(root_mutex());
    if (dir.isEmpty())
        cached_root().reset();
    else
        cached_root() = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
}

QString docs_dir()
{
    const QDir root(quote_root());
    const QString fresh = root.filePath(u8(DOCS_DIR));
    if (QFileInfo(fresh).isDir())
        return fresh;
    const QString old = root.filePath(u8(DOCS_DIR_OLD));
    if (QFileInfo(old).isDir())
        return old;
    // Neither folder exists yet: the new name is given out, and saving a document creates it along
    // with the document folder.
    return fresh;
}

QString index_file()
{
    return QDir(quote_root()).filePath(u8(INDEX_FILE));
}

QString error_log_file()
{
    return QDir(quote_root()).filePath(u8(ERROR_LOG));
}

QStringList list_doc_names()
{
    const QDir dir(docs_dir());
    if (!dir.exists())
        return {};
    QStringList names;
    const QString data = u8(DATA_FILE);
    // Hidden and system entries are asked for explicitly, since the listing leaves them out by
    // default. The test for a regular main file then drops every folder that is not a document,
    // including one with just a backup.
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (QFileInfo(dir.filePath(name) + u'/' + data).isFile())
            names << name;
    }
    std::sort(names.begin(), names.end(), code_point_less);
    return names;
}

QString doc_dir_of_folder(const QString& name)
{
    return QDir(docs_dir()).filePath(name);
}

QString doc_data_file(const QString& doc_dir)
{
    return QDir(doc_dir).filePath(u8(DATA_FILE));
}

QString doc_backup_file(const QString& doc_dir)
{
    return QDir(doc_dir).filePath(u8(BACKUP_FILE));
}

QString doc_ui_file(const QString& doc_dir)
{
    return QDir(doc_dir).filePath(u8(UI_FILE));
}

QString doc_image_dir(const QString& doc_dir)
{
    return QDir(doc_dir).filePath(u8(ROW_IMG_DIR));
}

// ---- error log

void log_error(const QString& place, const QString& failure)
{
    QString entry = u'[' + storage::local_time_text(storage::TIME_READABLE) + QStringLiteral("] 报价表 ") + place + u'\n';
    if (!failure.isEmpty()) {
        entry += failure;
        if (!failure.endsWith(u'\n'))
            entry += u'\n';
    }
    entry += u'\n';
    const QByteArray bytes = entry.toUtf8();
    // One append per entry, so entries of two threads never interleave.
    const platform::Fd fd(::open(QFile::encodeName(error_log_file()).constData(),
                                 O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    // A log that cannot be opened loses the entry without a word to the caller; O_NOFOLLOW makes a
    // symbolic link at the log's name one such case.
    if (!fd.ok())
        return;
    [[maybe_unused]] const ssize_t written = ::write(fd.get(), bytes.constData(), size_t(bytes.size()));
}

void log_error(const QString& place, const std::exception& failure)
{
    // typeid on a reference to a polymorphic object gives its dynamic type, so a runtime_error
    // caught as std::exception is still logged under its own name.
    log_error(place, demangled(typeid(failure).name()) + QStringLiteral(": ") + QString::fromUtf8(failure.what()));
}

// ---- helpers of the format

namespace {

constexpr const char* STAMP = "yyyy-MM-ddTHH:mm:ss";
constexpr const char* ADDED_STAMP = "yyyy-MM-dd HH:mm";
constexpr const char* TEXT_NOTE_DEFAULT = "文字.txt";

QString now_text(const char* format)
{
    return storage::local_time_text(format);
}

ordered_json js(const QString& text)
{
    return storage::to_json(text);
}

ordered_json js(const char* text)
{
    return ordered_json(text);
}

QString fresh_id()
{
    // Id128 gives 32 hexadecimal digits without braces or hyphens, a form that is_plain_name
    // accepts, so a fresh row id can name an image folder.
    return QUuid::createUuid().toString(QUuid::Id128);
}

bool is_hex_color(const QString& text)
{
    // Six digits are required: "#fde2e2" passes, while "#fff" and colour names do not.
    static const QRegularExpression shape(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    return shape.match(text).hasMatch();
}

bool is_col_key(const std::string& key)
{
    return std::find_if(COL_KEYS.begin(), COL_KEYS.end(), [&](const char* k) { return key == k; }) != COL_KEYS.end();
}

// The first n code points, never splitting a surrogate pair.
QString cut_code_points(const QString& text, int n)
{
    // Walks UTF-16 units but counts code points. For "a😀b" and n = 2 the index goes 0, 1, 3, so
    // "a😀" comes back with both halves of the pair. A lone surrogate counts as one.
    qsizetype i = 0;
    for (int count = 0; i < text.size() && count < n; ++count)
        i += (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ? 2 : 1;
    return text.left(i);
}

QString strip_chars(const QString& text, QStringView chars)
{
    // Only the two ends are trimmed. Text made up entirely of these characters lets start run up
    // to end and gives an empty string.
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && chars.contains(text.at(start)))
        ++start;
    while (end > start && chars.contains(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QString strip_name(const QString& text)
{
    return strip_chars(text, u" .-");
}

// The bytes of a file; nothing when it is missing or cannot be read.
std::optional<QByteArray> read_bytes(const QString& path, QString* failure = nullptr)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (failure)
            *failure = file.errorString();
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    // readAll returns what it got before a failure, so without this check a truncated file would
    // pass for a complete one.
    if (file.error() != QFileDevice::NoError) {
        if (failure)
            *failure = file.errorString();
        return std::nullopt;
    }
    return bytes;
}

// The members that the format holds as text. A whole number there that is too
// large for 64 bits keeps its digits instead of becoming a rounded double.
const std::vector<std::string_view>& text_members()
{
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> out { "id", "folder", "created", "name", "file", "added", "amount", "rate",
                                            "commission", "red_packet", "note", "mode", "company", "plate" };
        out.insert(out.end(), HEADER_FIELDS.begin(), HEADER_FIELDS.end());
        out.insert(out.end(), ROW_FIELDS.begin(), ROW_FIELDS.end());
        return out;
    }();
    return keys;
}

std::optional<ordered_json> parse_file_json(const QByteArray& bytes)
{
    return storage::parse_json_bytes(std::string_view(bytes.constData(), size_t(bytes.size())), text_members());
}

std::optional<ordered_json> read_object(const QString& path)
{
    // Missing, unreadable, malformed and non-object files all give the same nothing. load_doc
    // reads the bytes itself because it has to tell these cases apart.
    const auto bytes = read_bytes(path);
    if (!bytes)
        return std::nullopt;
    auto value = parse_file_json(*bytes);
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

// Whether normalisation can take the stored content over; anything else
// gives a new, blank document.
bool gives_document(const ordered_json& stored)
{
    const ordered_json* rows = json_member(stored, "rows");
    return rows && rows->is_array();
}

QString errno_text()
{
    // Reads errno as it stands, so it must run before any other call that could change it.
    return QString::fromLocal8Bit(std::strerror(errno));
}

// "<path>.tmp" with the bytes. A planted link at that name is removed, never
// written through. The failure text, or nothing.
std::optional<QString> write_tmp(const QString& path, const QByteArray& bytes)
{
    const QByteArray tmp = QFile::encodeName(path) + ".tmp";
    const auto failed = [&](const QString& why) {
        ::unlink(tmp.constData());
        return std::optional<QString>(QStringLiteral("写不了 %1.tmp：%2").arg(path, why));
    };
    ::unlink(tmp.constData());
    // O_EXCL makes the open fail if the name has come back since the unlink, so the bytes go into
    // a newly made file. The umask narrows the 0666.
    platform::Fd fd(::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.ok())
        return QStringLiteral("写不了 %1.tmp：%2").arg(path, errno_text());
    if (!platform::write_all(fd.get(), bytes)) {
        // Taken before the close, which may overwrite errno.
        const QString why = errno_text();
        fd.close();
        return failed(why);
    }
    // Some file systems report a failed write only at close, so this result counts as much as the
    // write itself; without it a damaged file could be renamed into place.
    if (!fd.close())
        return failed(errno_text());
    return std::nullopt;
}

// Moves "<path>.tmp" over the target in one step, so readers see the old file
// or the new one.
std::optional<QString> move_tmp(const QString& path)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray tmp = target + ".tmp";
    // The temporary file lies in the target's own folder, so the rename stays within one file
    // system, where it replaces the target atomically. When it fails, the old target is untouched.
    if (std::rename(tmp.constData(), target.constData()) == 0)
        return std::nullopt;
    const QString why = errno_text();
    ::unlink(tmp.constData());
    return QStringLiteral("换不了 %1：%2").arg(path, why);
}

std::optional<QString> write_replacing(const QString& path, const QByteArray& bytes)
{
    if (auto failure = write_tmp(path, bytes))
        return failure;
    return move_tmp(path);
}

// Appends the indented dump of a value with every line feed written as CR LF
// and each line after the first pushed right by indent; raw line feeds occur
// only between tokens, inside strings they are escaped.
void append_crlf(QByteArray& bytes, const ordered_json& value, int indent = 0)
{
    // The false leaves non-ASCII text unescaped, and the replace handler turns invalid UTF-8 into
    // replacement characters where the default would throw in the middle of a save.
    const std::string text = value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
    const QByteArray line_break = "\r\n" + QByteArray(indent, ' ');
    const char* s = text.data();
    const char* end = s + text.size();
    while (s < end) {
        // Whole stretches between line feeds are appended at once. With indent 2, the dump of
        // {"a": 1} gets two more spaces before "a" and two before the closing brace, as it needs
        // when nested one level deep.
        const char* lf = static_cast<const char*>(std::memchr(s, '\n', size_t(end - s)));
        if (!lf) {
            bytes.append(s, qsizetype(end - s));
            return;
        }
        bytes.append(s, qsizetype(lf - s));
        bytes.append(line_break);
        s = lf + 1;
    }
}

using TopValues = std::vector<std::pair<const char*, ordered_json>>;

// The file form of a value: indent 2, CR LF, non-ASCII kept, the same bytes as
// the indented dump. `top` replaces members of a top-level object in place (or
// appends them), so a document is written without copying it.
QByteArray json_file_bytes(const ordered_json& value, const TopValues& top = {})
{
    QByteArray bytes;
    bytes.reserve(1 << 16);
    // An empty object is dumped as "{}" on one line, which the member loop below would not
    // produce; other kinds of value have no top-level members to replace.
    if (!value.is_object() || (value.empty() && top.empty())) {
        append_crlf(bytes, value);
        return bytes;
    }
    bool first = true;
    const auto put_member = [&](const std::string& key, const ordered_json& item) {
        bytes.append(first ? "{\r\n  " : ",\r\n  ");
        first = false;
        // The key goes through the same dump as a value, so quotes and control characters in it
        // are escaped.
        append_crlf(bytes, ordered_json(key));
        bytes.append(": ");
        append_crlf(bytes, item, 2);
    };
    // Marks the replacements that found their member. For a document with "version" and "id" but
    // no "saved", the new version stands in the old one's place and "saved" follows after the last
    // member.
    std::vector<bool> used(top.size(), false);
    for (const auto& [key, item] : value.items()) {
        // A pointer, so a large member such as the rows is written from where it lies.
        const ordered_json* replaced = &item;
        for (size_t i = 0; i < top.size(); ++i)
            if (key == top[i].first) {
                replaced = &top[i].second;
                used[i] = true;
            }
        put_member(key, *replaced);
    }
    for (size_t i = 0; i < top.size(); ++i)
        if (!used[i])
            put_member(top[i].first, top[i].second);
    bytes.append("\r\n}");
    return bytes;
}

// Main files known to hold a document: read as one by load_doc or written by
// save_doc, and not changed since (same inode, size and times). Saving over
// them needs no second look at their content.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
    struct timespec ctime {};

    bool operator==(const FileStamp& o) const
    {
        // The change time catches an edit that left size and modification time alike. Making a
        // hard link changes it too, so if a save stops between backup and rename, the next one
        // reads the main file again.
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec
            && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

std::optional<FileStamp> stamp_of(const QString& path)
{
    struct stat st {};
    // stat follows symbolic links, so the stamp describes the file behind a link. A file that is
    // gone has no stamp.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileStamp { st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim };
}

std::mutex& good_mutex()
{
    // Guards the map of known_good; remember_good and is_known_good hold it for every access.
    static std::mutex m;
    return m;
}

std::map<QString, FileStamp>& known_good()
{
    static std::map<QString, FileStamp> files;
    return files;
}

void remember_good(const QString& path, const std::optional<FileStamp>& stamp)
{
    // No stamp means the file could not be examined, so an older entry is erased and the next save
    // looks at the content.
    const std::lock_guard lock(good_mutex());
    if (stamp)
        known_good()[path] = *stamp;
    else
        known_good().erase(path);
}

bool is_known_good(const QString& path)
{
    // The file is examined before the lock is taken, so a slow disk does not hold up other
    // threads. Paths are compared as text: another spelling of the same path is merely unknown and
    // costs one more read.
    const auto stamp = stamp_of(path);
    const std::lock_guard lock(good_mutex());
    const auto it = known_good().find(path);
    return stamp && it != known_good().end() && it->second == *stamp;
}

std::optional<QString> write_json_file(const QString& path, const ordered_json& value)
{
    return write_replacing(path, json_file_bytes(value));
}

ordered_json read_object_or_empty(const QString& path)
{
    // A damaged file looks like a missing one here, and either starts again as an empty object.
    auto value = read_object(path);
    return value ? std::move(*value) : ordered_json::object();
}

// "stem_1.ext", "stem_2.ext" … for a taken name; the extension runs from the last dot.
QString numbered_name(const QString& name, int n)
{
    // "a.tar.gz" with 1 gives "a.tar_1.gz", and "README" gives "README_1".
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot < 0 ? name : name.left(dot);
    const QString ext = dot < 0 ? QString() : name.mid(dot);
    return stem + u'_' + QString::number(n) + ext;
}

bool occupied(const QString& path)
{
    // exists follows links and says no for one whose target is gone, though the name is still
    // taken; isSymLink covers that case.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

// Numbers are put on the original name, so "a.png" leads to "a_1.png" and then "a_2.png". The
// answer holds just for the moment it is given: callers must create the file in a way that fails
// on an existing name, and ask again. document_level also passes over the names of the document's
// own files, which matters in the document folder but not in a row's image folder.
QString free_name(const QString& dir, const QString& name, bool document_level)
{
    const QDir folder(dir);
    QString candidate = name;
    for (int n = 1; occupied(folder.filePath(candidate)) || (document_level && is_reserved_name(candidate)); ++n)
        candidate = numbered_name(name, n);
    return candidate;
}

namespace {

QString last_component(const QString& path)
{
    QString text = path;
    // Both kinds of slash separate here, so "x\y/" gives "y". Text without a separator comes back
    // whole, because lastIndexOf then gives -1.
    text.replace(u'\\', u'/');
    while (text.endsWith(u'/'))
        text.chop(1);
    return text.mid(text.lastIndexOf(u'/') + 1);
}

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
    // The limit keeps a folder in which names are taken all the time from holding the caller
    // forever.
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
        // The copy failed although the name is still free, so the cause is not a clash and another
        // name would not help.
        if (!occupied(target))
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

qint64 entry_size(const ordered_json& entry)
{
    const ordered_json* size = json_member(entry, "size");
    if (!size)
        return 0;
    // A size that is missing, negative or not a number counts as 0.
    const auto n = whole_number(*size);
    return n && *n > 0 ? *n : 0;
}

std::optional<qint64> whole_number(const ordered_json& value)
{
    // Also true for unsigned values. One above 9223372036854775807 would turn negative in a
    // qint64, so it is refused instead.
    if (value.is_number_integer())
        return value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())
            ? std::nullopt
            : std::optional<qint64>(value.get<qint64>());
    if (value.is_number_float()) {
        // Cuts toward zero: 3.9 gives 3 and -3.9 gives -3. The bound lies a little under 2^63, so
        // the conversion to qint64 below stays defined; infinities and NaN are refused.
        const double v = std::trunc(value.get<double>());
        if (!std::isfinite(v) || std::fabs(v) >= 9.2e18)
            return std::nullopt;
        return qint64(v);
    }
    if (value.is_string()) {
        // Whitespace around the digits is allowed, so " 12 " gives 12, while "12.5" and empty text
        // give nothing. Digits that exceed 64 bits fail in toLongLong.
        static const QRegularExpression shape(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
        const QString text = storage::from_json_string(value);
        if (!shape.match(text).hasMatch())
            return std::nullopt;
        bool ok = false;
        const qint64 n = text.trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<int> stored_width(const ordered_json& value)
{
    const auto n = whole_number(value);
    // A width outside the range is refused rather than clamped, which leaves the choice of a
    // default to the caller.
    if (!n || *n < 1 || *n > WIDTH_MAX)
        return std::nullopt;
    return int(*n);
}

QString value_text(const ordered_json& value)
{
    // Signed and unsigned integers need separate cases: 18446744073709551615 read as a qint64
    // would print as -1. Booleans, arrays and objects take the default branch, and null gives
    // empty text.
    switch (value.type()) {
    case ordered_json::value_t::null:
        return QString();
    case ordered_json::value_t::string:
        return storage::from_json_string(value);
    case ordered_json::value_t::number_integer:
        return QString::number(value.get<qint64>());
    case ordered_json::value_t::number_unsigned:
        return QString::number(value.get<quint64>());
    case ordered_json::value_t::number_float:
        return storage::float_text(value.get<double>());
    default:
        return storage::compact_json_text(value);
    }
}

bool truthy(const ordered_json& value)
{
    switch (value.type()) {
    case ordered_json::value_t::boolean:
        return value.get<bool>();
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
    case ordered_json::value_t::number_float:
        return value.get<double>() != 0.0;
    case ordered_json::value_t::string:
    case ordered_json::value_t::array:
    case ordered_json::value_t::object:
        // The library's empty() is false for any string, even "", so strings need the second test.
        // Arrays and objects are true when they have elements.
        return !value.empty() && !(value.is_string() && value.get_ref<const std::string&>().empty());
    default:
        return false;
    }
}

// ---- names

QString doc_folder(const QuoteDocument& doc)
{
    for (const char* key : { "folder", "id" }) {
        if (const ordered_json* v = json_member(doc, key)) {
            const QString text = value_text(*v);
            // Empty text counts as absent, because new_doc leaves "folder" as "" until a caller
            // fills it in.
            if (!text.isEmpty())
                return text;
        }
    }
    return QString::fromUtf8(UNNAMED_DOC);
}

QString doc_folder_base(const QuoteDocument& doc)
{
    // Empty and blank fields are left out before safe_filename sees them; otherwise it would turn
    // each of them into "file".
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
    QString head = strip_name(parts.join(u'-'));
    QString plate = field("car_plate");
    if (!plate.isEmpty())
        plate = safe_filename(plate);

    const QString unnamed = QString::fromUtf8(UNNAMED_DOC);
    if (plate.isEmpty()) {
        // Stripped again because the cut may end on a separator: "2026-11-10-张" cut to 11 code
        // points leaves a last hyphen, which goes.
        const QString name = strip_name(cut_code_points(head, FOLDER_MAX));
        return name.isEmpty() ? unnamed : name;
    }
    // The plate identifies the car and has precedence over the head. If FOLDER_MAX were 20 and the
    // plate had 7 code points, the head would get 20 - 7 - 1 = 12, the 1 being the hyphen.
    const int room = FOLDER_MAX - storage::code_points(plate) - 1;
    if (room > 0) {
        head = strip_name(cut_code_points(head, room));
    } else {
        // The plate leaves no room for even one character and a hyphen, so the head goes and the
        // plate itself is cut where it is too long.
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
        // A document folder elsewhere leaves current empty, so a folder of the same name in the
        // documents folder still counts as taken.
        if (QDir::cleanPath(info.absolutePath()) == QDir::cleanPath(docs.absolutePath()))
            current = info.fileName();
    }
    QString name = wanted;
    // The test on current stops a document from being numbered away from its own folder. It gives
    // just the name, and creating or renaming the folder is up to the caller.
    for (int n = 2; !(name == current && !current.isEmpty()) && occupied(docs.filePath(name)); ++n)
        name = wanted + u'-' + QString::number(n);
    return name;
}

QString link_display_name(const QString& name)
{
    // The date must end the name or be followed by a hyphen, so "2026-11-105" is left as it is.
    static const QRegularExpression dated(QStringLiteral("^[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}(?:-|$)"));
    return dated.match(name).hasMatch() ? name.mid(5) : name;
}

bool is_plain_name(const QString& name)
{
    // "." and ".." would point at the image folder itself or its parent instead of a folder for
    // the row.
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
        // The ".tmp" forms are reserved because write_tmp deletes whatever bears that name: an
        // attachment called "ui_state.json.tmp" would vanish at the next save_ui. Case is ignored
        // so that the rule also holds where the file system ignores it.
        if (name.compare(text, Qt::CaseInsensitive) == 0
            || name.compare(text + QStringLiteral(".tmp"), Qt::CaseInsensitive) == 0)
            return true;
    }
    // These are the files that keep_aside makes.
    return name.startsWith(QStringLiteral("table_records.unreadable-"), Qt::CaseInsensitive);
}

// ---- documents

namespace {

QuoteRow blank_line(const QString& id)
{
    // Members are created in the order the file will show. A later assignment to one of them keeps
    // its place, so a normalised row has this order too, whatever order it was stored in.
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
    // The result is complete but not yet on disk. "folder" is left empty for the caller, the date
    // is today's, and there is one blank row, since a document has at least one.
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
    // The id later names the row's image folder, so one that cannot do that is replaced. Images
    // already stored are still found, because their "file" members hold the path themselves.
    const QString kept = id ? value_text(*id) : QString();
    QuoteRow row = blank_line(is_plain_name(kept) ? kept : fresh_id());
    // Values turn into text, so a stored number 1200 becomes "1200". A missing field stays "".
    for (const char* key : ROW_FIELDS)
        if (const ordered_json* v = json_member(stored, key))
            row[key] = js(value_text(*v));
    if (const ordered_json* done = json_member(stored, "done"))
        row["done"] = truthy(*done);
    if (const ordered_json* colors = json_member(stored, "colors"); colors && colors->is_object()) {
        // Entries for unknown columns, values that are not strings and malformed colours are
        // dropped. The rest is put in lower case, so "#FDE2E2" and "#fde2e2" compare equal
        // afterwards.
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
            // Without a file there is nothing to show, so the entry is dropped; a missing name is
            // no reason to drop it, as the last part of the path can stand in.
            if (file.isEmpty())
                continue;
            // With forward slashes a path such as "r1\a.png" reads "r1/a.png", the form that
            // add_row_images writes.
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
        // A calculator state counts when its "rows" is an object. It is then taken over unchanged,
        // without the conversion to text that the row's own fields get.
        const ordered_json* rows = json_member(value, "rows");
        if (rows && rows->is_object())
            row[key] = value;
    }
    return row;
}

QuoteDocument normalize_doc(const ordered_json& stored)
{
    // Starting from a blank document gives each absent member a default. Top-level members not
    // handled below are not carried over; "saved" is among them, and save_doc writes it anew.
    QuoteDocument doc = new_doc();
    // Without a "rows" array the content is not used at all, not even its id or header.
    if (!gives_document(stored))
        return doc;
    const ordered_json& rows = *json_member(stored, "rows");
    if (const ordered_json* id = json_member(stored, "id")) {
        const QString text = value_text(*id);
        // An empty id is ignored, so the fresh one from new_doc stands.
        if (!text.isEmpty())
            doc["id"] = js(text);
    }
    if (const ordered_json* folder = json_member(stored, "folder"))
        doc["folder"] = js(value_text(*folder).trimmed());
    // Taken over with its stored type. A null or empty value leaves the time at which this
    // document object was made.
    if (const ordered_json* created = json_member(stored, "created"); created && !created->is_null()
        && !(created->is_string() && created->get_ref<const std::string&>().empty()))
        doc["created"] = *created;
    // A missing date and a null date differ: missing becomes "", although new_doc had put today
    // there, while null becomes today.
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
            // Unlike row images, attachment entries are copied whole, so members this code does
            // not know survive loading and saving.
            if (file && !value_text(*file).isEmpty())
                doc["attachments"].push_back(entry);
        }
    }
    ordered_json& out_rows = doc["rows"];
    // Removes the blank row of new_doc, which would otherwise stand above the stored ones.
    out_rows = ordered_json::array();
    for (const ordered_json& row : rows)
        if (row.is_object())
            out_rows.push_back(normalize_line(row));
    // Restores the rule of at least one row when the stored list had no usable one.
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
        // A link whose target is gone still counts as a file that was there, so the source becomes
        // Unreadable rather than Fresh.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            continue;
        any_file = true;
        QString failure;
        // The stamp is taken before the read and compared after it. If they agree, the bytes just
        // parsed belong to that stamp; a file replaced in between is not remembered.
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
        // Valid JSON of another kind, such as an array, is passed over without a log entry, and
        // the next file gets its turn.
        if (!value->is_object())
            continue;
        // Only a file that gives its document may later be saved over unseen.
        if (i == 0 && before && before == stamp_of(path) && gives_document(*value))
            remember_good(path, before);
        // An object without rows also ends the search and gives a blank document. It was not
        // remembered as good, so a later save_doc keeps that file aside before replacing it.
        if (source)
            *source = i == 0 ? DocSource::Main : DocSource::Backup;
        return normalize_doc(*value);
    }
    // Unreadable tells the caller that something is on disk behind the blank document it receives;
    // Fresh means there was neither file.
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

// Keeps a main file that gives no document as "table_records.unreadable-<time>.json".
void keep_aside(const QString& doc_dir, const QByteArray& bytes)
{
    const QString stamp = now_text(storage::TIME_BACKUP);
    // The first name bears just the time, later ones "-2", "-3" and so on up to "-99", for several
    // saves within the stamp's precision.
    for (int n = 1; n < 100; ++n) {
        const QString name = QStringLiteral("table_records.unreadable-") + stamp
            + (n == 1 ? QString() : u'-' + QString::number(n)) + QStringLiteral(".json");
        QFile aside(QDir(doc_dir).filePath(name));
        if (!aside.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            continue; // taken: never overwritten
        // A short write or failed flush means the copy is incomplete, so it is removed below
        // instead of passing for the kept content.
        const bool kept = aside.write(bytes) == bytes.size() && aside.flush();
        aside.close();
        if (kept)
            return;
        aside.remove();
        break;
    }
    // The exception ends save_doc before it has written anything, so the main file keeps the only
    // copy of its content.
    throw QuoteStoreError(QStringLiteral("读不了的 %1 存不到旁边，先不覆盖它").arg(doc_data_file(doc_dir)).toStdString());
}

// Copies a file over another through "<to>.tmp", in the kernel where it can.
bool copy_replacing(const QString& from, const QString& to)
{
    const platform::Fd in(::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC));
    if (!in.ok())
        return false;
    const QByteArray tmp = QFile::encodeName(to) + ".tmp";
    ::unlink(tmp.constData());
    platform::Fd out(::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out.ok())
        return false;
    bool ok = true;
    bool kernel = true;
    char buffer[65536];
    for (;;) {
        // Null offsets make the call use and advance the positions of both files, so the fallback
        // below can go on from where the kernel copy stopped. One call moves at most 1 GiB, hence
        // the loop.
        ssize_t n = kernel ? ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0) : -1;
        // These errors say that the kernel cannot copy between this pair of files, not that
        // reading or writing failed, so the rest goes through the buffer.
        if (n < 0 && kernel && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
            kernel = false;
            continue;
        }
        if (!kernel) {
            n = ::read(in.get(), buffer, sizeof buffer);
            if (n > 0 && !platform::write_all(out.get(), buffer, size_t(n)))
                n = -1;
        }
        // A signal broke in before anything was moved; the same step is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Zero is the end of the source and the one successful way out; a negative count is a
            // failure.
            ok = n == 0;
            break;
        }
    }
    // close stands first so that it runs even after a failed copy. Its own failure also keeps the
    // file from being renamed.
    ok = out.close() && ok;
    if (!ok || std::rename(tmp.constData(), QFile::encodeName(to).constData()) != 0) {
        ::unlink(tmp.constData());
        return false;
    }
    return true;
}

// Makes the backup the version that the main file holds now. The main file is
// about to be replaced by a rename, never written in place, so the backup can
// take over its data by a link in one step instead of a copy; the two names
// share it only until that rename.
bool backup_previous(const QString& main, const QString& backup)
{
    // link refuses an existing name, so the link is made under a temporary one and then renamed
    // over the old backup. At each moment there is a backup under its proper name.
    const QByteArray tmp = QFile::encodeName(backup) + ".tmp";
    ::unlink(tmp.constData());
    if (::link(QFile::encodeName(main).constData(), tmp.constData()) == 0) {
        if (std::rename(tmp.constData(), QFile::encodeName(backup).constData()) == 0)
            return true;
        ::unlink(tmp.constData());
    }
    // Reached where hard links are not supported or the rename failed; a real copy gives the same
    // content.
    return copy_replacing(main, backup);
}

} // namespace

// Throws QuoteStoreError when the document cannot be stored; until the last rename the main file
// is still the previous version. The order matters: judge the old file, write the new bytes beside
// it, make the backup, then replace.
void save_doc(const QString& doc_dir, const QuoteDocument& doc)
{

    if (!QFileInfo(doc_dir).isDir() && !QDir().mkpath(doc_dir))
        throw QuoteStoreError(QStringLiteral("建不了单据夹 %1").arg(doc_dir).toStdString());

    const QString main = doc_data_file(doc_dir);
    // Written with version 2 and the time of saving; the document in memory is not changed.
    const QByteArray bytes = json_file_bytes(doc, { { "version", DOC_VERSION }, { "saved", js(now_text(STAMP)) } });
    // The old main file is looked at before anything is written: a version that
    // gives no document is kept aside, never dropped or made the backup.
    bool backup = QFileInfo(main).isFile();
    // The content check costs a read and a parse of the old file, and a file unchanged since the
    // last load or save is spared both.
    if (backup && !is_known_good(main)) {
        QString failure;
        const auto previous = read_bytes(main, &failure);
        // An unreadable file may still hold a document, so the save is given up rather than
        // replacing it.
        if (!previous)
            throw QuoteStoreError(QStringLiteral("读不了 %1，先不覆盖它：%2").arg(main, failure).toStdString());
        const auto stored = parse_file_json(*previous);
        if (!stored || !gives_document(*stored)) {
            keep_aside(doc_dir, *previous);
            // The earlier backup stays, since it may be the last version that still gives a
            // document.
            backup = false;
        }
    }

    // The new bytes are on disk before the backup is touched, so a full disk leaves both old files
    // as they were.
    if (const auto failure = write_tmp(main, bytes))
        throw QuoteStoreError(failure->toStdString());
    if (backup)
        backup_previous(main, doc_backup_file(doc_dir)); // a failed backup does not stop the save
    if (const auto failure = move_tmp(main))
        throw QuoteStoreError(failure->toStdString());
    // The stamp must be taken after the rename and describes the file now in place, so the next
    // save can skip the check.
    remember_good(main, stamp_of(main));
}

// ---- window state and quote index

ordered_json load_ui(const QString& doc_dir)
{
    return read_object_or_empty(doc_ui_file(doc_dir));
}

void save_ui(const QString& doc_dir, const ordered_json& state)
{
    // A failed write is logged and goes no further; the caller is not told.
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
    // The whole index is read and written back, so the other members, such as "head_widths",
    // survive.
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
        // Only real numbers count here. Without this test whole_number would also accept text such
        // as "120".
        if (!v || !v->is_number())
            continue;
        // Widths that are too small or too large are left out of the map, so a caller must expect
        // keys to be missing.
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
        // The stored set is replaced as a whole: a field that is absent from the map or below the
        // minimum loses its old width.
        if (it != widths.cend() && *it >= HEAD_MIN_W)
            kept[key] = *it;
    }
    ordered_json index = load_index();
    index["head_widths"] = std::move(kept);
    save_index(index);
}

// ---- calculator states

CalcSplit split_calc_state(const StoredCalcState& state)
{
    // Each row is divided in two under the same key. From amount "100", rate "5" and a true
    // manual, the shared part gets the amount alone, and the rates part gets rate "5", commission
    // "" and manual true.
    CalcSplit out { ordered_json::object(), ordered_json::object() };
    ordered_json shared_rows = ordered_json::object();
    if (const ordered_json* rows = json_member(state, "rows"); rows && rows->is_object()) {
        for (const auto& [kind, row] : rows->items()) {
            if (!row.is_object())
                continue;
            // Present values keep their stored type; just a missing one becomes "".
            const auto stored = [&](const char* key) {
                const ordered_json* v = json_member(row, key);
                return v ? *v : ordered_json("");
            };
            shared_rows[kind] = ordered_json::object({ { "amount", stored("amount") } });
            const ordered_json* manual = json_member(row, "manual");
            out.rates[kind] = ordered_json::object(
                { { "rate", stored("rate") }, { "commission", stored("commission") }, { "manual", manual && truthy(*manual) } });
        }
    }
    const auto stored = [&](const char* key, const char* fallback) {
        const ordered_json* v = json_member(state, key);
        return v ? *v : ordered_json(fallback);
    };
    out.shared["rows"] = std::move(shared_rows);
    out.shared["red_packet"] = stored("red_packet", "");
    out.shared["note"] = stored("note", "");
    out.shared["mode"] = stored("mode", TAX_FREE);
    const ordered_json* meta = json_member(state, "meta");
    // Readers can rely on "meta" being an object, even when the state had none or something else
    // there.
    out.shared["meta"] = meta && meta->is_object() ? *meta : ordered_json::object();
    return out;
}

StoredCalcState merge_calc_shared(const StoredCalcState& state, const StoredCalcState& shared)
{
    // Works on a copy, so neither argument changes. The amounts and common fields come from
    // shared, while rates, commissions and manual marks stay those of state. Rows that shared does
    // not mention are left alone.
    StoredCalcState out = state.is_object() ? state : ordered_json::object();
    if (const ordered_json* rows = json_member(shared, "rows"); rows && rows->is_object()) {
        // A state that is new or has a malformed "rows" gets an empty object, so the assignments
        // below have somewhere to go.
        if (!out.contains("rows") || !out["rows"].is_object())
            out["rows"] = ordered_json::object();
        ordered_json& out_rows = out["rows"];
        for (const auto& [kind, row] : rows->items()) {
            const ordered_json* amount = json_member(row, "amount");
            const ordered_json value = amount ? *amount : ordered_json("");
            // An existing row has just its amount overwritten; a row known only to shared starts
            // with the amount and nothing else.
            if (out_rows.contains(kind) && out_rows[kind].is_object())
                out_rows[kind]["amount"] = value;
            else
                out_rows[kind] = ordered_json::object({ { "amount", value } });
        }
    }
    // The fallback also overwrites: if shared has no note, the note that state had is cleared.
    const auto from_shared = [&](const char* key, const ordered_json& fallback) {
        const ordered_json* v = json_member(shared, key);
        out[key] = v ? *v : fallback;
    };
    from_shared("red_packet", "");
    from_shared("note", "");
    from_shared("mode", TAX_FREE);
    const ordered_json* meta = json_member(shared, "meta");
    out["meta"] = meta && meta->is_object() ? *meta : ordered_json::object();
    return out;
}

// ---- files of a document

QString attach_path(const QString& doc_dir, const QuoteAttachment& attachment)
{
    const ordered_json* file = json_member(attachment, "file");
    const QString name = file ? value_text(*file) : QString();
    // An attachment is a file on the folder's first level and never one of the
    // document's own files, so it can be opened, renamed or recycled safely.
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || is_reserved_name(name.trimmed()))
        return QString();
    // A path that safe_rel does not give becomes empty text. Callers must take empty as refused;
    // recycle_path does so by returning false.
    return storage::safe_rel(QDir::cleanPath(doc_dir), name).value_or(QString());
}

QString row_image_path(const QString& doc_dir, const QuoteAttachment& image)
{
    const ordered_json* file = json_member(image, "file");
    const QString rel = file ? value_text(*file) : QString();
    if (rel.trimmed().isEmpty())
        return QString();
    // The path is relative to the image folder and may contain slashes, since images lie one level
    // down in a folder per row, as in "r1/a.png".
    return storage::safe_rel(doc_image_dir(QDir::cleanPath(doc_dir)), rel).value_or(QString());
}

// Files are copied one by one and a failure is logged and skipped, so the count can be lower than
// the number of paths. The originals stay where they are.
int add_files(const QString& doc_dir, QuoteDocument& doc, const QStringList& paths)
{
    const QString dir = QDir::cleanPath(doc_dir);
    if (!doc.contains("attachments") || !doc["attachments"].is_array())
        doc["attachments"] = ordered_json::array();
    int added = 0;
    for (const QString& path : paths) {
        const QFileInfo source(path);
        // Folders and missing paths are passed over without a log entry.
        if (!source.isFile())
            continue;
        const QString shown = safe_filename(source.fileName());
        const auto name = copy_into(dir, dir, source.absoluteFilePath(), shown, true);
        if (!name) {
            log_error(QStringLiteral("上传附件 ") + shown);
            continue;
        }
        // "name" keeps the source's cleaned name for display, while "file" is the name on disk.
        // When "a.pdf" is already taken, they are "a.pdf" and "a_1.pdf".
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
        // A gap is written just before the next visible character, so runs shrink to one space and
        // none is left at the ends: " a \n b " gives "a b".
        if (space && !collapsed.isEmpty())
            collapsed += u' ';
        space = false;
        collapsed += ch;
    }
    if (collapsed.isEmpty())
        return QString::fromUtf8(TEXT_NOTE_DEFAULT);
    // The limit applies to the text before ".txt" is added, so the full name may be four
    // characters longer.
    return safe_filename(cut_code_points(collapsed, TEXT_NAME_LIMIT)) + QStringLiteral(".txt");
}

std::optional<QString> add_text(const QString& doc_dir, QuoteDocument& doc, const QString& text)
{
    QString body = text;
    // CR LF and lone CR become LF first. Otherwise the later step from LF to CR LF would make CR
    // CR LF out of a line end that was already complete.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    body.replace(u'\r', u'\n');
    body = strip_chars(body, u"\n");
    if (body.trimmed().isEmpty())
        return std::nullopt;
    const QString dir = QDir::cleanPath(doc_dir);
    // The three bytes are the UTF-8 byte order mark. The text "a\r\nb" ends up as the mark, a, CR
    // LF, b, CR LF: 3 + 1 + 2 + 1 + 2 = 9 bytes, which is also the size entered below.
    QByteArray bytes = "\xEF\xBB\xBF" + body.toUtf8() + "\n";
    bytes.replace("\n", "\r\n");
    const QString wanted = text_attachment_name(body);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString name = free_name(dir, wanted, true);
        const QString path = QDir(dir).filePath(name);
        if (!storage::is_inside(dir, path))
            break;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // A taken name is worth another try; an open that fails on a free name has another
            // cause and ends the attempts.
            if (occupied(path))
                continue; // taken meanwhile
            break;
        }
        const bool written = file.write(bytes) == bytes.size() && file.flush();
        file.close();
        if (!written) {
            // Removes the partial file, which would otherwise lie in the folder without an entry
            // in the document.
            file.remove();
            break;
        }
        if (!doc.contains("attachments") || !doc["attachments"].is_array())
            doc["attachments"] = ordered_json::array();
        doc["attachments"].push_back(new_attachment(name, name, bytes.size()));
        return name;
    }
    // Reached when the path was refused, writing failed or eight names were taken in turn. Blank
    // text left earlier without a log entry.
    log_error(QStringLiteral("添加文字"));
    return std::nullopt;
}

// Images go into a folder named after the row id, and the row records "id/name" so that
// row_image_path can find them. The row is changed just in memory; the return value is the number
// of images added.
int add_row_images(const QString& doc_dir, QuoteRow& row, const QStringList& paths)
{
    if (!row.is_object())
        return 0;
    const ordered_json* id_value = json_member(row, "id");
    const QString id = id_value ? value_text(*id_value) : QString();
    const QString dir = QDir::cleanPath(doc_dir);
    const QString target_dir = doc_image_dir(dir) + u'/' + id;
    // Tested before anything is created: an empty id or one with a separator would put the images
    // outside a folder of the row's own.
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
        // The folder is made when the first suitable image comes up, so a list without images
        // leaves no empty folder. Its place is checked again once it exists.
        if (QDir().mkpath(target_dir) && storage::is_inside(dir, target_dir))
            name = copy_into(dir, target_dir, source.absoluteFilePath(), shown, false);
        if (!name) {
            log_error(QStringLiteral("报价表图片"), shown);
            continue;
        }
        // For row "r1" with "a.png" already taken, the file member becomes "r1/a_1.png", with a
        // forward slash.
        row["quote_images"].push_back(
            new_attachment(shown, id + u'/' + *name, QFileInfo(QDir(target_dir).filePath(*name)).size()));
        ++added;
    }
    return added;
}

bool recycle_path(const QString& path)
{
    // An empty path, such as attach_path gives for a refused name, and a file already gone give
    // false without a log entry; a real failure is logged.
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

// ---- text functions

QString today_str()
{
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

std::optional<QDate> parse_date(const QString& text)
{
    // The anchors make each form match the entire trimmed text, and the same separator must stand
    // in both places: "2026-11/10" fits none of them.
    static const QRegularExpression forms[] = {
        QRegularExpression(QStringLiteral("^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})$")),
        QRegularExpression(QStringLiteral("^([0-9]{4})/([0-9]{1,2})/([0-9]{1,2})$")),
        QRegularExpression(QStringLiteral("^([0-9]{4})\\.([0-9]{1,2})\\.([0-9]{1,2})$")),
        QRegularExpression(QStringLiteral("^([0-9]{4})([0-9]{2,4})$")),
        QRegularExpression(QStringLiteral("^([0-9]{4})年([0-9]{1,2})月([0-9]{1,2})日$")),
    };
    const QString t = text.trimmed();
    for (const QRegularExpression& form : forms) {
        const QRegularExpressionMatch m = form.match(t);
        if (!m.hasMatch())
            continue;
        const int year = m.captured(1).toInt();
        // Three groups mean that month and day were written apart. The form without separators has
        // two, its second holding both parts.
        if (m.lastCapturedIndex() == 3) {
            const QDate date(year, m.captured(2).toInt(), m.captured(3).toInt());
            if (date.isValid())
                return date;
            // A well-formed but impossible date such as 2026-02-30 goes on to the next form and in
            // the end gives nothing.
            continue;
        }
        // Written together: month and day take one or two digits each, the
        // longer month tried first.
        const QString rest = m.captured(2);
        // "2026111" leaves "111", read as month 11 and day 1. "2026131" leaves "131": month 13 is
        // invalid, so month 1 and day 31 is taken. For "202615" a two-digit month would leave no
        // day, which gives 5 January.
        for (int month_len = 2; month_len >= 1; --month_len) {
            const qsizetype day_len = rest.size() - month_len;
            if (day_len < 1 || day_len > 2)
                continue;
            const QDate date(year, rest.left(month_len).toInt(), rest.mid(month_len).toInt());
            if (date.isValid())
                return date;
        }
    }
    return std::nullopt;
}

std::optional<double> parse_money(const QString& text)
{
    QString t = text;
    // Drops ASCII and full-width commas, the yen sign and spaces, so "¥1,234.5" is read as 1234.5.
    // Text with nothing else in it gives no value rather than zero.
    t.remove(u',').remove(u'\uFF0C').remove(u'\u00A5').remove(u' ');
    if (t.isEmpty())
        return std::nullopt;
    return storage::read_decimal(t);
}

QString money_text(std::optional<double> value)
{
    if (!value)
        return QString();
    QString text = storage::money_2dp(*value);
    // Keeps a comma from landing right after the minus. "-1234567.00" has its point at 8, so
    // commas go in at 5 and 2 and give "-1,234,567.00"; "-123.00" stops at 1 and gets none.
    const qsizetype sign = text.startsWith(u'-') ? 1 : 0;
    for (qsizetype i = text.indexOf(u'.') - 3; i > sign; i -= 3)
        text.insert(i, u',');
    return text;
}

QString format_money_text(const QString& text)
{
    // Unreadable text comes back empty, so a caller that wants to keep or refuse it has to call
    // parse_money itself first.
    return money_text(parse_money(text));
}

QString clean_part(const QString& text)
{
    QString out = text;
    // Each forbidden character becomes one underscore, so the length changes only by the stripping
    // after it: " a/b. " gives "a_b". Hyphens at the ends stay, unlike in strip_name.
    for (QChar& ch : out)
        if (QStringView(u"<>:\"/\\|?*\r\n\t").contains(ch))
            ch = u'_';
    return strip_chars(out, u" .");
}

QString safe_filename(const QString& text)
{
    const QString cleaned = clean_part(text);
    // Text such as "..." is stripped to nothing, and a file still needs a name.
    return cleaned.isEmpty() ? QStringLiteral("file") : cleaned;
}

QString ensure_dir(const QString& path)
{
    // The path is returned even when the folder could not be made, so the caller finds out at its
    // first use.
    if (!path.isEmpty() && !QFileInfo(path).isDir())
        QDir().mkpath(path);
    return path;
}

QString human_size(std::optional<qint64> count)
{
    static const char* const units[] = { "B", "KB", "MB", "GB" };
    double size = double(count.value_or(0));
    int unit = 0;
    // Stopping at unit 3 keeps the index within the table, so larger sizes stay in GB: 1536 gives
    // "1.5 KB" and 2 TB gives "2048.0 GB". No count is shown as "0.0 B".
    while (std::fabs(size) >= 1024 && unit < 3) {
        size /= 1024;
        ++unit;
    }
    return QString::number(size, 'f', 1) + u' ' + QLatin1String(units[unit]);
}

bool is_image_path(const QString& path)
{
    // Goes by the extension alone and does not open the file, so a damaged picture still passes.
    const QString ext = storage::lower_ext(path);
    return std::any_of(IMG_EXTS.begin(), IMG_EXTS.end(), [&](const char* e) { return ext == QLatin1String(e); });
}

} // namespace quote
