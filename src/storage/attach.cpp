/*
 * Reads and writes a record's stored attachment list, builds folder and file names from record
 * fields, and imports, renames and deletes the files themselves. Operations that take a root go
 * through is_inside, which compares the paths as text first and looks on disk for links only when
 * the text passes. An import is written in full to a hidden part file in the target folder, then
 * moved to a free name without replacing anything. While a RootMemo lives on the current thread,
 * those checks reuse the roots it has resolved, the folders it knows to be no links and the
 * listings it has read.
 */
#include "storage/attach.h"

#include "platform/file_times.h"
#include "platform/rename.h"
#include "storage/json_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <dirent.h>
#include <sys/stat.h>

#include <climits>

#include <nlohmann/json.hpp>

namespace storage {

namespace {

// Only the extension is lowered here, so the set's members must be lower case themselves and carry
// the leading dot, as lower_ext returns them.
template <std::size_t N>
bool in_set(const std::array<const char*, N>& set, const QString& ext)
{
    const QString lower = ext.toLower();
    for (const char* member : set)
        if (lower == QLatin1String(member))
            return true;
    return false;
}

// Both separators count, so "C:\a\b.pdf" gives "b.pdf" on this system too. Without one, the index
// is -1 and the whole text is kept; a text ending in a separator gives an empty name.
QString file_name_of(const QString& path)
{
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

// Stem and extension of a file name; leading dots do not start an extension,
// so ".png" has none.
std::pair<QString, QString> split_ext(const QString& name)
{
    // "a.tar.gz" splits into "a.tar" and ".gz", while "name." keeps a lone "." as its extension.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0)
        return { name, QString() };
    // In "..png" everything before the last dot is dots, so there is no extension; "..a.png" stops
    // at the "a" and yields ".png".
    qsizetype lead = 0;
    while (lead < dot && name.at(lead) == u'.')
        ++lead;
    if (lead == dot)
        return { name, QString() };
    return { name.left(dot), name.mid(dot) };
}

// The characters Windows refuses in file names, with the control characters below 0x20, so that
// folders and copies keep their names when moved to such a system.
bool is_forbidden(char32_t c)
{
    switch (c) {
    case U'\\': case U'/': case U':': case U'*': case U'?': case U'"': case U'<': case U'>': case U'|':
        return true;
    default:
        return c < 0x20;
    }
}

// Replaces one unit by one, so the length stays. Going by UTF-16 unit is enough, since no
// forbidden character needs a surrogate pair.
QString replace_forbidden(const QString& text)
{
    QString out = text;
    for (QChar& ch : out)
        if (is_forbidden(ch.unicode()))
            ch = u'_';
    return out;
}

// A run of any Unicode white space becomes one plain space, the ideographic space included. In
// clean_name_part tabs never get this far: replace_forbidden has already made them "_".
QString collapse_spaces(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool in_space = false;
    for (const QChar ch : text) {
        if (ch.isSpace()) {
            if (!in_space)
                out += u' ';
            in_space = true;
        } else {
            out += ch;
            in_space = false;
        }
    }
    return out;
}

bool space_or_dot(QChar ch)
{
    return ch == u' ' || ch == u'.';
}

// Knows only the plain space and the dot, so other white space must have gone through
// collapse_spaces first. A text of nothing but these gives an empty result, which callers take as
// "no name".
QString strip_space_dot(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && space_or_dot(text.at(begin)))
        ++begin;
    while (end > begin && space_or_dot(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Leading dots stay. This runs after a cut, which can leave a space or dot at the end that was
// inside the text before.
QString strip_trailing_space_dot(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && space_or_dot(text.at(end - 1)))
        --end;
    return text.left(end);
}

QString slashes(const QString& text)
{
    QString out = text;
    out.replace(u'\\', u'/');
    return out;
}

// Drops empty and "." pieces but keeps "..", so that callers can see it and refuse: "/a//./b/"
// gives "a" and "b".
QStringList components(const QString& path)
{
    QStringList out;
    for (const QString& piece : path.split(u'/', Qt::SkipEmptyParts))
        if (piece != QLatin1String("."))
            out << piece;
    return out;
}

// The inverse of components for an absolute path; an empty list gives "/".
QString join_components(const QStringList& parts)
{
    return u'/' + parts.join(u'/');
}

// Something is there, a dangling link included.
bool occupied(const QString& path)
{
    const QFileInfo fi(path);
    return fi.exists() || fi.isSymLink();
}

QString parent_of(const QString& path)
{
    return QFileInfo(path).path();
}

// ".." is refused, not resolved: after a link, the parent on disk is not the one the text
// suggests.
bool absolute_without_dotdot(const QString& path)
{
    return QDir::isAbsolutePath(path) && !components(path).contains(QLatin1String(".."));
}

// Whether every piece between the slashes is a name: none empty, "." or "..".
bool named_pieces(QStringView path)
{
    qsizetype start = 0;
    // Runs one step past the end so that the last piece is tested like the others; an empty path
    // counts as one empty piece and fails.
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != u'/')
            continue;
        const QStringView piece = path.mid(start, i - start);
        if (piece.isEmpty() || piece == u"." || piece == u"..")
            return false;
        start = i + 1;
    }
    return true;
}

// An absolute path in the form paths are built in here: no empty, "." or ".."
// piece, no trailing "/". Such paths compare as plain text.
bool plain_absolute(QStringView path)
{
    // "/" alone fails the size test, so a root of "/" takes the slower way through components
    // wherever this is asked.
    return path.size() >= 2 && path.front() == u'/' && path.back() != u'/' && named_pieces(path.mid(1));
}

// Pieces of a relative path that need no cleaning: no backslash or colon, no
// empty, "." or ".." piece, no "/" at either end.
bool plain_relative(QStringView rel)
{
    // White space at the ends is refused because safe_rel trims it on its slower way; both ways
    // must give the same path for the same text.
    if (rel.isEmpty() || rel.front() == u'/' || rel.back() == u'/' || rel.contains(u'\\') || rel.contains(u':')
        || rel.front().isSpace() || rel.back().isSpace())
        return false;
    return named_pieces(rel);
}

// is_part_name recognises leftovers by this prefix, 32 hex digits and the suffix, so a change to
// the name's form must be made there too.
const QLatin1String PART_PREFIX("/.tovalen-");
const QLatin1String PART_SUFFIX(".part");

// A copy being written under a hidden name in the target folder; removed unless
// it was moved to its final name.
class PartFile {
public:
    explicit PartFile(const QString& dir)
    {
        // NewOnly makes the open fail when the name is taken, and each attempt draws a new one.
        // m_path is set only after a successful open, so the destructor cannot delete a file that
        // someone else made.
        for (int attempt = 0; attempt < 8; ++attempt) {
            const QString path = dir + PART_PREFIX + QUuid::createUuid().toString(QUuid::Id128) + PART_SUFFIX;
            m_file.setFileName(path);
            if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                m_path = path;
                return;
            }
        }
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile()
    {
        // Closed before the removal, so that nothing is still buffered for a file about to go.
        // After a move the hidden name is no longer this object's, and nothing is removed.
        m_file.close();
        if (!m_path.isEmpty() && !m_moved)
            QFile::remove(m_path);
    }

    bool is_open() const { return !m_path.isEmpty(); }
    QFile& file() { return m_file; }
    const QString& path() const { return m_path; }
    // To be called only once the rename has succeeded; until then every return from copy_one
    // deletes the partial copy.
    void moved() { m_moved = true; }

private:
    QFile m_file;
    QString m_path;
    bool m_moved = false;
};

bool copy_contents(QFile& in, QFile& out)
{
    constexpr qint64 CHUNK = 1 << 20;
    QByteArray buffer;
    while (true) {
        buffer = in.read(CHUNK);
        // An empty read means either the end or an error, so both the error state and the position
        // are asked before the copy counts as complete.
        if (buffer.isEmpty())
            return in.error() == QFileDevice::NoError && in.atEnd();
        if (out.write(buffer) != buffer.size())
            return false;
    }
}

// The name a copy takes in the target folder: the source's own name, then with
// the time stamp, then with a counter after the stamp.
QString import_name(const QString& stem, const QString& ext, const QString& stamp, int attempt)
{
    // For "a.pdf" and stamp S the names are "a.pdf", "a_S.pdf", "a_S_2.pdf", "a_S_3.pdf"; the
    // counter is the attempt number, so no "_1" appears.
    if (attempt == 0)
        return stem + ext;
    // INT_MAX lifts the limit on characters and leaves the one on bytes. Only the stem is capped;
    // stamp, counter and extension come on top and are never cut.
    const QString capped = shorten_name(stem, INT_MAX);
    if (attempt == 1)
        return capped + u'_' + stamp + ext;
    return capped + u'_' + stamp + u'_' + QString::number(attempt) + ext;
}

// Bounds both loops that look for a free name, so that they end with no result instead of running
// on.
constexpr int MAX_NAME_ATTEMPTS = 100000;

std::optional<QString> copy_one(const QString& source, const QString& dir, const QString& given_name)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Made in the target folder itself, so the later rename stays within one folder and a
    // half-written copy is never seen under its final name.
    PartFile part(dir);
    if (!part.is_open())
        return std::nullopt;
    if (!copy_contents(in, part.file()))
        return std::nullopt;
    // Closing flushes what is still buffered, so a full disk may show only now; hence the second
    // look at the error state.
    part.file().close();
    if (part.file().error() != QFileDevice::NoError)
        return std::nullopt;
    // After the close, since a later write would set the modification time anew.
    platform::copy_file_times(source, part.path());

    // A backslash or colon would break the attachment path that names the copy.
    QString name = given_name;
    name.replace(u'\\', u'_').replace(u':', u'_');
    const auto [stem, ext] = split_ext(name);
    // Taken once, so that all attempts share one stamp and differ only in the counter.
    const QString stamp = local_time_text(TIME_STAMP);
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        const QString target = dir + u'/' + import_name(stem, ext, stamp, attempt);
        // A quick look that spares a rename bound to fail. It does not decide: another program may
        // take the name right after it, and then rename_no_replace reports Exists and the next
        // name is tried.
        if (occupied(target))
            continue;
        switch (platform::rename_no_replace(part.path(), target)) {
        case platform::RenameResult::Done:
            part.moved();
            return target;
        case platform::RenameResult::Exists:
            continue;
        case platform::RenameResult::Failed:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Throws only when the folder cannot be had. Sources of a type not allowed, missing ones and
// failed copies are left out, so the result can be shorter than `files`; callers that must report
// failures have to compare.
ImportedFiles copy_into(const QString& target_dir, const QStringList& files)
{
    const QString dir = QDir::cleanPath(target_dir);
    if (!QDir().mkpath(dir) || !QFileInfo(dir).isDir())
        throw FileError(QStringLiteral("资料夹建不了：%1").arg(dir).toStdString());
    ImportedFiles out;
    for (const QString& source : files) {
        if (!is_allowed_ext(lower_ext(source)) || !QFileInfo(source).isFile())
            continue;
        if (const auto copy = copy_one(source, dir, file_name_of(source)))
            out.emplace_back(classify_entry(*copy), *copy);
    }
    return out;
}

QString windows_lines(const QString& text)
{
    QString out = text;
    // Everything becomes "\n" first, or the last step would turn an existing "\r\n" into "\r\r\n".
    // "a\r\nb\rc" goes through "a\nb\nc" to "a\r\nb\r\nc".
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(u'\r', u'\n');
    out.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    return out;
}

std::optional<QString> write_note_into(const QString& target_dir, const QString& text)
{
    const QString dir = QDir::cleanPath(target_dir);
    const QString stem = note_file_name(text);
    if (!QDir().mkpath(dir) || !QFileInfo(dir).isDir())
        return std::nullopt;
    const QByteArray data = windows_lines(text).toUtf8();
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        QString name = stem;
        // Here the stamp is read anew on each attempt, unlike in copy_one.
        if (attempt >= 1)
            name += u'_' + local_time_text(TIME_STAMP);
        if (attempt >= 2)
            name += u'_' + QString::number(attempt);
        const QString path = dir + u'/' + name + QLatin1String(".txt");
        if (occupied(path))
            continue;
        QFile file(path);
        // The note is written straight under its final name, without a part file; NewOnly keeps it
        // from overwriting one that appeared since the check.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // If something is there now, another writer was quicker and the next name is tried.
            // Otherwise the folder itself refuses, and other names would fare no better.
            if (occupied(path))
                continue;
            return std::nullopt;
        }
        bool ok = file.write(data) == data.size();
        file.close();
        ok = ok && file.error() == QFileDevice::NoError;
        if (!ok) {
            // NewOnly proved that this call created the file, so removing the half-written note
            // takes nobody else's text.
            QFile::remove(path);
            return std::nullopt;
        }
        return path;
    }
    return std::nullopt;
}

// A missing key and a null give the fallback; an empty string stays empty. A value of another type
// is kept as its JSON text, so a number 12 becomes "12".
QString json_field_text(const ordered_json& object, const char* key, const char* fallback)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return QString::fromUtf8(fallback);
    if (it->is_string())
        return from_json_string(*it);
    return QString::fromStdString(compact_json(*it));
}

} // namespace

// ---- file types

QString lower_ext(const QString& path)
{
    // The name is cut out first, so a dot in a folder name does not count: "v1.2/README" has no
    // extension, "a/B.PDF" gives ".pdf".
    return split_ext(file_name_of(path)).second.toLower();
}

bool is_image_ext(const QString& ext)
{
    return in_set(IMAGE_EXTS, ext);
}

bool is_video_ext(const QString& ext)
{
    return in_set(VIDEO_EXTS, ext);
}

bool is_allowed_ext(const QString& ext)
{
    return in_set(IMAGE_EXTS, ext) || in_set(DOCUMENT_EXTS, ext) || in_set(VIDEO_EXTS, ext);
}

// ---- entries

AttachmentList parse_attachments(const Value& stored)
{
    // Takes two stored forms: a JSON array of objects with "t" and "v", or paths separated by "|".
    // Unreadable JSON gives the same empty list as no attachments; attachments_readable tells the
    // two apart.
    AttachmentList out;
    if (stored.is_null())
        return out;
    const QString text = stored.to_text().trimmed();
    if (text.isEmpty())
        return out;
    // The first character settles the form. Broken JSON is not tried as separated paths, which
    // would turn its fragments into entries.
    if (text.startsWith(u'[')) {
        const auto json = parse_json(text);
        if (!json || !json->is_array())
            return out;
        for (const auto& item : *json) {
            if (!item.is_object())
                continue;
            // An entry without "t" counts as KIND_IMG, like the paths of the "|" form; one without
            // a value is dropped.
            AttachmentEntry entry { json_field_text(item, "t", KIND_IMG), json_field_text(item, "v", "") };
            if (!entry.value.isEmpty())
                out.push_back(std::move(entry));
        }
        return out;
    }
    // "a.png| |b.png" gives two entries, since blank pieces are skipped.
    for (const QString& piece : text.split(u'|')) {
        const QString path = piece.trimmed();
        if (!path.isEmpty())
            out.push_back({ QString::fromLatin1(KIND_IMG), path });
    }
    return out;
}

// False only for a text that starts with "[" and is no JSON array. Null, empty and "|"-separated
// texts count as readable, just as parse_attachments takes them.
bool attachments_readable(const Value& stored)
{
    if (stored.is_null())
        return true;
    const QString text = stored.to_text().trimmed();
    if (!text.startsWith(u'['))
        return true;
    const auto json = parse_json(text);
    return json && json->is_array();
}

// Whether the text can stand between JSON quotes unchanged. It errs towards false: 0x7f and
// surrogates are refused even where JSON would allow them, so a text with an emoji fails.
bool plain_json_text(QStringView text)
{
    for (const QChar c : text)
        if (c == QLatin1Char('"') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f || c.isSurrogate())
            return false;
    return true;
}

Value dump_attachments(const AttachmentList& entries)
{
    // Written as text straight away: every record's list is written, and
    // built as a JSON value first it costs several times as much.
    CompactWriter out;
    out.open('[');
    bool any = false;
    for (const AttachmentEntry& entry : entries) {
        // Empty values are skipped as parse_attachments skips them, so a list that is written and
        // read again has the same entries.
        if (entry.value.isEmpty())
            continue;
        out.open('{');
        out.key(std::string("t"));
        out.value(entry.kind);
        out.key(std::string("v"));
        out.value(entry.value);
        out.close('}');
        any = true;
    }
    // With nothing written the result is a null value, not "[]", and the opened bracket is thrown
    // away with the writer.
    if (!any)
        return Value();
    out.close(']');
    return Value(QString::fromStdString(out.take()));
}

// Only the extension decides, nothing is read from disk; a video counts as KIND_FILE.
QString classify_entry(const QString& path)
{
    return QString::fromLatin1(is_image_ext(lower_ext(path)) ? KIND_IMG : KIND_FILE);
}

QString file_type_label(const QString& path)
{
    struct Label {
        std::initializer_list<const char*> exts;
        const char* text;
    };
    // Compared with an extension that is already lowered, so entries must be lower case and start
    // with the dot.
    static const Label LABELS[] = {
        { { ".pdf" }, "PDF 文档" },
        { { ".doc", ".wps", ".docx" }, "Word 文档" },
        { { ".et", ".csv", ".xls", ".xlsx" }, "电子表格" },
        { { ".md", ".txt" }, "文本文件" },
        { { ".ppt", ".pptx" }, "演示文稿" },
    };
    const QString ext = lower_ext(path);
    if (is_video_ext(ext))
        return QStringLiteral("视频");
    for (const Label& label : LABELS)
        for (const char* member : label.exts)
            if (ext == QLatin1String(member))
                return QString::fromUtf8(label.text);
    if (ext.isEmpty())
        return QStringLiteral("文件");
    // Types outside the table show their own extension: ".zip" becomes "ZIP 文件".
    return ext.mid(1).toUpper() + QStringLiteral(" 文件");
}

// ---- names

namespace {

// A trimmed text that the cleaning would leave as it is.
bool clean_already(QStringView text)
{
    // Must stay at least as strict as the three cleaning steps in clean_name_part: a text passed
    // here skips them, so a new cleaning rule needs its test here too.
    if (!text.isEmpty() && (space_or_dot(text.front()) || space_or_dot(text.back())))
        return false;
    bool in_space = false;
    for (const QChar ch : text) {
        if (is_forbidden(ch.unicode()))
            return false;
        const bool space = ch.isSpace();
        // White space other than a plain space fails, and so does a second space in a row, because
        // collapse_spaces would change both.
        if (space && (in_space || ch != u' '))
            return false;
        in_space = space;
    }
    return true;
}

// The number with at least `width` digits, zeros in front; written in
// place, since the start-up names the folder of every record.
void append_padded(QString& out, int number, int width)
{
    char16_t digits[16];
    int count = 0;
    const bool negative = number < 0;
    // Negated as unsigned, since the smallest int has no positive counterpart and would overflow.
    unsigned magnitude = negative ? 0u - unsigned(number) : unsigned(number);
    do {
        digits[count++] = char16_t(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    for (int i = count + (negative ? 1 : 0); i < width; ++i)
        out += u'0';
    if (negative)
        out += u'-';
    // The digits were collected lowest first, so they are written from the back. 7 with width 2
    // gives "07"; 12345 with width 4 keeps all five digits.
    while (count > 0)
        out += QChar(digits[--count]);
}

} // namespace

QString clean_name_part(const Value& text)
{
    if (text.is_null())
        return QString();
    QString trimmed = text.to_text().trimmed();
    // Most fields need no cleaning: a pass over every record saves three copies each.
    if (clean_already(trimmed))
        return trimmed;
    // The order matters: forbidden characters go first, then white space becomes plain spaces,
    // which the last step can strip. "a/b  c." turns into "a_b  c.", "a_b c." and finally "a_b c".
    return strip_space_dot(collapse_spaces(replace_forbidden(trimmed)));
}

// Keeps the longest beginning within both limits, counting characters as code points and bytes as
// UTF-8. With room for 7 bytes, three Chinese characters of 3 bytes each are cut to two.
QString shorten_name(const QString& text, int max_chars, int max_bytes)
{
    int chars = 0;
    int bytes = 0;
    qsizetype end = 0;
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is taken or left as a whole and counts as one character, so a cut never
        // leaves half of one.
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        const char32_t cp = pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
        const int width = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        if (chars + 1 > max_chars || bytes + width > max_bytes)
            break;
        ++chars;
        bytes += width;
        i += units;
        end = i;
    }
    // Also strips a text that needed no cut, so the result can be empty although the input was
    // not.
    return strip_trailing_space_dot(text.left(end));
}

std::optional<RecordDate> parse_record_date(const QString& text)
{
    // Three pieces of digits between "-", "/" or "."; read in place, since the
    // start-up reads the date of every record.
    const QStringView t = QStringView(text).trimmed();
    int numbers[3] = {};
    int count = 0;
    qsizetype start = 0;
    // The step past the end closes the last piece. Separators may be mixed: "2024/3.5" reads as
    // 2024, 3 and 5.
    for (qsizetype i = 0; i <= t.size(); ++i) {
        if (i < t.size() && t[i] != u'-' && t[i] != u'/' && t[i] != u'.')
            continue;
        if (count == 3)
            return std::nullopt;
        const QStringView piece = t.sliced(start, i - start).trimmed();
        // At most nine digits, so the number built below stays under a billion and fits an int.
        if (piece.isEmpty() || piece.size() > 9)
            return std::nullopt;
        int n = 0;
        for (const QChar c : piece) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
            n = n * 10 + (c.unicode() - u'0');
        }
        numbers[count++] = n;
        start = i + 1;
    }
    // Month and day are checked only against 1 to 12 and 1 to 31, not the day against its month;
    // the year is taken as typed.
    if (count != 3 || numbers[1] < 1 || numbers[1] > 12 || numbers[2] < 1 || numbers[2] > 31)
        return std::nullopt;
    return RecordDate { numbers[0], numbers[1], numbers[2] };
}

QString folder_name_from(std::span<const Value* const> parts)
{
    QString name;
    name.reserve(64);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Value& part = *parts[i];
        // Only the first part may be read as a date and rewritten with padding; a date further on
        // is cleaned like any other text.
        const auto date = i == 0 ? parse_record_date(part.to_text()) : std::nullopt;
        // Remembers the length before the dash, so that an empty part can take its dash back.
        // "2024/3/5", an empty part and "A/B" give "2024-03-05-A_B".
        const qsizetype before = name.size();
        if (before > 0)
            name += u'-';
        if (date) {
            append_padded(name, date->year, 4);
            name += u'-';
            append_padded(name, date->month, 2);
            name += u'-';
            append_padded(name, date->day, 2);
        } else {
            const QString piece = clean_name_part(part);
            if (piece.isEmpty())
                name.truncate(before);
            else
                name += piece;
        }
    }
    // The joined name can exceed the byte limit even if each part is short, so it is capped as a
    // whole.
    name = shorten_name(name, INT_MAX);
    return name.isEmpty() ? QStringLiteral("未命名记录") : name;
}

// Passes pointers into `parts` instead of copies; they are used only during the call, while
// `parts` is still there.
QString folder_name_from(const std::vector<Value>& parts)
{
    std::vector<const Value*> each;
    each.reserve(parts.size());
    for (const Value& part : parts)
        each.push_back(&part);
    return folder_name_from(std::span<const Value* const>(each));
}

// "2024/3/5" gives "2024-03月". Dates that cannot be read all share one fixed name.
QString month_part(const Value& date)
{
    const auto parsed = parse_record_date(date.to_text());
    if (!parsed)
        return QStringLiteral("未定日期");
    QString out;
    out.reserve(8);
    append_padded(out, parsed->year, 4);
    out += u'-';
    append_padded(out, parsed->month, 2);
    out += u'月';
    return out;
}

QString note_file_name(const QString& text, int limit)
{
    // "\r\n" stands first so that the pair counts as one break; the class covers the other line
    // and page separators.
    static const QRegularExpression line_break(
        QStringLiteral("\r\n|[\n\r\v\f\x1c\x1d\x1e\u0085\u2028\u2029]"));
    for (const QString& line : text.split(line_break)) {
        if (line.trimmed().isEmpty())
            continue;
        // The first line that is not blank decides. If cleaning leaves nothing of it, as with
        // "...", the fixed name is used and later lines are not tried.
        const QString stem = shorten_name(clean_name_part(line), limit);
        return stem.isEmpty() ? QStringLiteral("文字备注") : stem;
    }
    return QStringLiteral("文字备注");
}

// Unlike split_ext, finds only extensions from the three sets: "plan v1.2" has none and keeps its
// ".2", while ".pdf" alone is all extension. The result is in lower case but as long as the typed
// ending, so callers can chop by its size.
QString tail_ext(const QString& name)
{
    const QString lower = name.toLower();
    auto match = [&](const auto& exts) -> QString {
        for (const char* ext : exts)
            if (lower.endsWith(QLatin1String(ext)))
                return QString::fromLatin1(ext);
        return QString();
    };
    for (const QString& found : { match(IMAGE_EXTS), match(DOCUMENT_EXTS), match(VIDEO_EXTS) })
        if (!found.isEmpty())
            return found;
    return QString();
}

// ---- paths

QString path_to_rel(const QString& value, const QString& root)
{
    // Works on the text alone, without the disk. With root "/data", "/data/a/b.png" becomes
    // "a/b.png"; a path outside the root comes back whole, with forward slashes.
    if (value.isEmpty())
        return value;
    const QString path = slashes(value);
    if (!lexically_inside(root, path))
        return path;
    const QStringList base = components(QDir::cleanPath(root));
    return components(path).mid(base.size()).join(u'/');
}

// Joins without any check, and an absolute `rel` comes back as it is. Where the path must stay
// below the root, safe_rel is the one to use.
QString rel_to_path(const QString& rel, const QString& root)
{
    return QDir(root).filePath(slashes(rel));
}

std::optional<QString> safe_rel(const QString& root, const QString& rel)
{
    // The quick way for text that needs no cleaning; it must give what the steps below would give.
    if (plain_relative(rel) && plain_absolute(root)) {
        const QString joined = root + u'/' + rel;
        if (!is_inside(root, joined))
            return std::nullopt;
        return joined;
    }
    const QString text = slashes(rel).trimmed();
    // A leading slash or a colon, as in a drive letter, marks a path that is not relative.
    if (text.isEmpty() || text.startsWith(u'/') || text.contains(u':'))
        return std::nullopt;
    const QStringList pieces = components(text);
    if (pieces.isEmpty() || pieces.contains(QLatin1String("..")))
        return std::nullopt;
    const QString joined = QDir::cleanPath(root) + u'/' + pieces.join(u'/');
    // The text cannot climb out any more, but a link below the root still could lead elsewhere,
    // and is_inside looks for that.
    if (!is_inside(root, joined))
        return std::nullopt;
    return joined;
}

QString rebase_rel(const QString& value, const QString& old_rel, const QString& new_rel)
{
    QString from = slashes(old_rel);
    while (from.endsWith(u'/'))
        from.chop(1);
    // An empty old folder would otherwise match every value that starts with "/".
    if (from.isEmpty())
        return value;
    QString to = slashes(new_rel);
    while (to.endsWith(u'/'))
        to.chop(1);
    const QString path = slashes(value);
    if (path == from)
        return to;
    // The added slash keeps "m/ab" from matching "m/a". With "m/a" renamed to "m/b", "m/a/x.png"
    // becomes "m/b" plus "/x.png".
    if (path.startsWith(from + u'/'))
        return to + path.mid(from.size());
    return value;
}

// Entries of KIND_TXT are left alone, so their value stays even if it happens to begin like the
// old folder.
AttachmentList rebase_entries(const AttachmentList& entries, const QString& old_rel, const QString& new_rel)
{
    AttachmentList out = entries;
    for (AttachmentEntry& entry : out)
        if (entry.kind != QLatin1String(KIND_TXT))
            entry.value = rebase_rel(entry.value, old_rel, new_rel);
    return out;
}

// Accepts the month folder followed by the base name, alone or with "-" and digits. For base "A"
// the endings "A" and "A-2" pass; "A-", "A-2b" and "A/x" do not.
bool rel_ok(const QString& rel, const QString& month, const QString& base)
{
    const qsizetype slash = rel.indexOf(u'/');
    if (slash < 0 || QStringView(rel).left(slash) != month)
        return false;
    const QStringView rest = QStringView(rel).mid(slash + 1);
    if (rest == base)
        return true;
    if (!rest.startsWith(base) || rest.size() < base.size() + 2 || rest[base.size()] != u'-')
        return false;
    for (const QChar ch : rest.mid(base.size() + 1))
        if (ch < u'0' || ch > u'9')
            return false;
    return true;
}

std::optional<QString> real_path(const QString& path)
{
    if (!absolute_without_dotdot(path))
        return std::nullopt;
    const QStringList parts = components(path);
    // Goes up from the full path to the deepest part that exists, resolves that and appends the
    // missing rest. If "/l" links to "/d" and "new" is not there yet, "/l/new" gives "/d/new".
    for (qsizetype n = parts.size(); n >= 0; --n) {
        const QFileInfo fi(join_components(parts.mid(0, n)));
        if (fi.exists()) {
            const QString canonical = fi.canonicalFilePath();
            if (canonical.isEmpty())
                return std::nullopt;
            const QStringList tail = parts.mid(n);
            return tail.isEmpty() ? canonical : QDir::cleanPath(canonical + u'/' + tail.join(u'/'));
        }
        if (fi.isSymLink())
            return std::nullopt; // dangling: where it leads is not known
    }
    return std::nullopt;
}

bool lexically_inside(const QString& root, const QString& path)
{
    // The character after the root must be a slash, so "/data2/x" is not inside "/data", and the
    // root does not count as inside itself.
    if (plain_absolute(root) && plain_absolute(path))
        return path.size() > root.size() + 1 && path.startsWith(root) && path[root.size()] == u'/';
    if (!QDir::isAbsolutePath(root) || !absolute_without_dotdot(path))
        return false;
    // Compared piece by piece for paths in other forms. A root of "/" has no pieces, so every
    // absolute path with at least one name is inside it.
    const QStringList base = components(QDir::cleanPath(root));
    const QStringList parts = components(path);
    if (parts.size() <= base.size())
        return false;
    for (qsizetype i = 0; i < base.size(); ++i)
        if (parts.at(i) != base.at(i))
            return false;
    return true;
}

namespace {

// The innermost RootMemo alive on this thread, null without one. Being per thread, it needs no
// lock.
thread_local RootMemo* t_root_memo = nullptr;

// Whether some part of the path below the root that exists is a link; the
// parts after the first missing one cannot be.
bool link_below(const QString& root, const QString& path)
{
    const QString base = QDir::cleanPath(root);
    QString clean = path;
    // Brought into plain form so that its prefixes match, as text, the folders the memo already
    // knows.
    if (!plain_absolute(path) || !plain_absolute(base) || !path.startsWith(base + u'/'))
        clean = join_components(components(path));
    const qsizetype from = plain_absolute(base) ? base.size() : join_components(components(base)).size();
    // Tests each prefix below the root in turn: for "/data" and "/data/a/b.png" these are
    // "/data/a" and then the file itself. The root is left out, since it may well be a link.
    for (qsizetype at = clean.indexOf(u'/', from + 1); ; at = clean.indexOf(u'/', at + 1)) {
        const QString prefix = at < 0 ? clean : clean.left(at);
        if (prefix.size() > from) {
            if (!t_root_memo || !t_root_memo->known_plain(prefix)) {
                struct stat st {};
                // lstat looks at the entry itself; stat would follow a link and hide it.
                if (::lstat(QFile::encodeName(prefix).constData(), &st) != 0)
                    return false;
                if (S_ISLNK(st.st_mode))
                    return true;
                // Only folders are remembered, as many paths pass through them. A folder replaced
                // by a link during the memo's life would go unnoticed.
                if (t_root_memo && S_ISDIR(st.st_mode))
                    t_root_memo->add_plain(prefix);
            }
        }
        if (at < 0)
            return false;
    }
}

} // namespace

// Memos nest: each keeps the one before it and puts it back when it ends. They must therefore end
// in reverse order, on the thread that made them.
RootMemo::RootMemo()
    : m_outer(t_root_memo)
{
    t_root_memo = this;
}

RootMemo::~RootMemo()
{
    t_root_memo = m_outer;
}

std::optional<QString> RootMemo::real_root(const QString& root)
{
    for (const auto& [name, real] : m_roots)
        if (name == root)
            return real;
    // A root that could not be resolved is remembered as well, so it stays refused for the life of
    // the memo.
    m_roots.emplace_back(root, real_path(root));
    return m_roots.back().second;
}

// None means that the memo cannot tell, not that the name is missing. A folder is read once and
// answered from memory afterwards, so entries made later must be reported through add_listed.
std::optional<bool> RootMemo::listed(const QString& dir, const QString& name)
{
    if (!m_listings_on)
        return std::nullopt;
    auto it = m_listings.find(dir);
    if (it == m_listings.end()) {
        DIR* d = ::opendir(QFile::encodeName(dir).constData());
        if (!d)
            return std::nullopt; // perhaps made later in the pass: read it then
        QSet<QString> names;
        while (const dirent* entry = ::readdir(d))
            names.insert(QFile::decodeName(entry->d_name));
        ::closedir(d);
        it = m_listings.insert(dir, std::move(names));
    }
    return it->contains(name);
}

// A folder not read yet needs no entry, as its first listing will find the name on disk.
void RootMemo::add_listed(const QString& dir, const QString& name)
{
    const auto it = m_listings.find(dir);
    if (it != m_listings.end())
        it->insert(name);
}

// The caller must know that the path is a real folder and no link, for instance because it has
// just made it: link_below will not look at it again while the memo lives.
void note_plain_dir(const QString& path)
{
    if (!t_root_memo)
        return;
    const QString clean = plain_absolute(path) ? path : join_components(components(path));
    t_root_memo->add_plain(clean);
    const qsizetype slash = clean.lastIndexOf(u'/');
    if (slash > 0)
        t_root_memo->add_listed(clean.left(slash), clean.mid(slash + 1));
}

bool entry_exists(const QString& path)
{
    if (t_root_memo) {
        // Only a "not there" is taken from the memo. A listed name may have been deleted since, so
        // it is still looked up on disk.
        const qsizetype slash = path.lastIndexOf(u'/');
        if (slash > 0 && slash + 1 < path.size())
            if (const auto found = t_root_memo->listed(path.left(slash), path.mid(slash + 1)); found && !*found)
                return false;
    }
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool is_inside(const QString& root, const QString& path)
{
    // The cheap test on text comes first, so a path outside the root costs no disk access.
    if (!lexically_inside(root, path))
        return false;
    const QString clean_root = QDir::cleanPath(root);
    // The root may be reached through a link itself, so the resolved path further down must be
    // compared with the resolved root, not with its text.
    const auto real_root = t_root_memo ? t_root_memo->real_root(clean_root) : real_path(clean_root);
    if (!real_root)
        return false;
    // Without a link below the root the path stays where its text says.
    if (!link_below(clean_root, path))
        return true;
    // A link below the root is no reason to refuse by itself: what counts is whether its target
    // lies under the resolved root.
    const auto real = real_path(path);
    return real && lexically_inside(*real_root, *real);
}

bool is_part_name(const QString& name)
{
    // PART_PREFIX begins with the slash that joins it to the folder; a bare file name has none.
    const QLatin1String prefix = PART_PREFIX.mid(1);
    if (name.size() != prefix.size() + 32 + PART_SUFFIX.size() || !name.startsWith(prefix) || !name.endsWith(PART_SUFFIX))
        return false;
    for (const QChar c : QStringView(name).mid(prefix.size(), 32))
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

// ---- guarded file operations

bool remove_dir(const QString& root, const QString& path)
{
    // Tested on the raw text because is_inside ignores "." pieces and trailing slashes, and would
    // let "/data/a/." through as "/data/a".
    const QString last = path.mid(path.lastIndexOf(u'/') + 1);
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String(".."))
        return false;
    if (!is_inside(root, path))
        return false;
    const QFileInfo fi(path);
    // A link is not the folder itself: deleting "through" it would empty its target.
    if (fi.isSymLink() || !fi.isDir())
        return false;
    // removeRecursively deletes links found inside as links and never descends them.
    return QDir(path).removeRecursively();
}

void drop_dir_if_empty(const QString& root, const QString& path)
{
    if (!is_inside(root, path))
        return;
    const QFileInfo fi(path);
    if (fi.isSymLink() || !fi.isDir())
        return;
    // rmdir itself refuses a folder that is not empty.
    QDir().rmdir(path);
}

// False only when an existing file could not be deleted. A path outside the root or one that is no
// file counts as done, and the file outside stays untouched.
bool remove_entry_file(const QString& root, const QString& path)
{
    if (!is_inside(root, path))
        return true;
    if (!QFileInfo(path).isFile())
        return true;
    return QFile::remove(path);
}

RenameResult rename_entry_file(const QString& root, const QString& path, const QString& new_name)
{
    if (!is_inside(root, path))
        return { std::nullopt, QStringLiteral("这个资料不在资料夹里，改不了名") };
    const QFileInfo fi(path);
    if (!fi.isFile())
        return { std::nullopt, QStringLiteral("文件不在盘上（可能已经删掉了），改不了名") };

    // A typed extension is cut before cleaning too, so that ".pdf" alone is empty.
    QString typed = new_name.trimmed();
    typed.chop(tail_ext(typed).size());
    QString stem = clean_name_part(typed);
    // Cleaning can bring an extension to light: "a.pdf." ends in no known one, but cleaned it is
    // "a.pdf", which is cut to "a" here.
    if (const QString ext = tail_ext(stem); !ext.isEmpty()) {
        stem.chop(ext.size());
        stem = strip_trailing_space_dot(stem);
    }
    stem = shorten_name(stem, INT_MAX);
    if (stem.isEmpty())
        return { std::nullopt, QStringLiteral("名字不能是空的（扩展名不用敲，本来就保持不变）") };

    // Taken from the file on disk, so its extension and the letter case of it survive whatever was
    // typed.
    const QString ext = split_ext(fi.fileName()).second;
    const QString current = QDir::cleanPath(path);
    const QString target = parent_of(current) + u'/' + stem + ext;
    // A name that differs at most in letter case counts as success without a rename, and the
    // present path is returned.
    if (target.compare(current, Qt::CaseInsensitive) == 0)
        return { current, QString() };
    if (occupied(target))
        return { std::nullopt,
                 QStringLiteral("同一个夹子里已经有个「%1」，换个名字再试").arg(stem + ext) };
    // The name may have been taken since the check above, so Exists gets the same message as
    // there.
    switch (platform::rename_no_replace(current, target)) {
    case platform::RenameResult::Done:
        return { target, QString() };
    case platform::RenameResult::Exists:
        return { std::nullopt,
                 QStringLiteral("同一个夹子里已经有个「%1」，换个名字再试").arg(stem + ext) };
    case platform::RenameResult::Failed:
        break;
    }
    return { std::nullopt, QStringLiteral("改不了名（文件可能正被其他程序打开，或权限不够）") };
}

ImportedFiles import_files(const QString& root, const QString& target_dir, const QStringList& files)
{
    // Checked before copy_into creates the folder, so that nothing is made outside the root.
    if (!is_inside(root, target_dir))
        throw FileError(QStringLiteral("资料夹不在资料根目录里：%1").arg(target_dir).toStdString());
    return copy_into(target_dir, files);
}

std::optional<QString> import_file_as(const QString& root, const QString& target_dir, const QString& source,
                                      const QString& name)
{
    const QString dir = QDir::cleanPath(target_dir);
    // is_inside must come first, since mkpath creates folders. The file type is not checked here,
    // unlike in copy_into.
    if (!is_inside(root, dir) || !QDir().mkpath(dir) || !QFileInfo(dir).isDir() || !QFileInfo(source).isFile())
        return std::nullopt;
    // Only the last piece of `name` is used, so it cannot lead into another folder.
    return copy_one(source, dir, file_name_of(name));
}

ImportedFiles import_files(const QString& target_dir, const QStringList& files)
{
    // Without a root to hold the folder to, only the form of the path is checked: absolute and
    // free of "..".
    if (!absolute_without_dotdot(target_dir))
        throw FileError(QStringLiteral("资料夹建不了：%1").arg(target_dir).toStdString());
    return copy_into(target_dir, files);
}

std::optional<QString> write_note_file(const QString& root, const QString& target_dir, const QString& text)
{
    // As with imports, tested before write_note_into makes the folder; a refusal gives no path
    // instead of throwing.
    if (!is_inside(root, target_dir))
        return std::nullopt;
    return write_note_into(target_dir, text);
}

std::optional<QString> write_note_file(const QString& target_dir, const QString& text)
{
    if (!absolute_without_dotdot(target_dir))
        return std::nullopt;
    return write_note_into(target_dir, text);
}

} // namespace storage
