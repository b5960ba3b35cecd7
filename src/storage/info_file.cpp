/*
 * Turns a ledger record into a text snapshot in its folder, and reads such snapshots back to
 * rebuild the ledger. Writing runs through sync_one, which finds the record's folder, builds the
 * text, replaces the file only if it differs, and enters the file in the record's attachment list.
 * Reading splits a file into labelled lines once and then draws fields, order lines and calculator
 * lines from that one layout. A restore first makes a plan from the disk alone, then refills the
 * tables in one transaction, and after that rewrites the snapshots under the new ids. The entry
 * points that touch the ledger or the files in bulk hold the storage mutex, and the calculator is
 * reached through hooks set from outside.
 */
#include "storage/info_file.h"

#include "storage/db_sql.h"
#include "storage/paths.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>

#include <dirent.h>

#include <iconv.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace storage {

namespace {

// Stands between a label and its value. The reader splits at the first one on a line, so a value
// may hold more of them but a label may not hold any.
const QString DASH = QStringLiteral("-");
// Written where a value is null or blank, and read back as null. A field whose real text is just
// this mark therefore also comes back as null.
const QString EMPTY_MARK = QStringLiteral("空");
const QString PAGE_LABEL = QStringLiteral("页面");
const QString ROW_LABEL = QStringLiteral("行数");
const QString COLOR_LABEL = QStringLiteral("颜色");
// Sort key for snapshots without a row number, so that they follow the rows with lower numbers in
// their sheet.
constexpr qint64 NO_ROW_SORT = 1000000000;

const int ATTACHMENT_COL = column_index(std::string_view("attachment"));
const int PROFIT_COL = column_index(std::string_view("profit"));
const int REMARK_COL = column_index(std::string_view("remark"));

// The column is used as an index into COLUMNS without a check, so callers must pass 0 ..
// FIELD_COUNT - 1.
QString label_of(int column) { return QString::fromUtf8(COLUMNS[size_t(column)].label); }

// Goes from the line field to its key and on to the record column of that key, so an order line
// carries the same labels as the record fields. What tells them apart in a file is the "=" after
// the label instead of the dash.
QString line_label(int line_field) { return label_of(column_index(std::string_view(LINE_FIELDS[size_t(line_field)]))); }

// ---- calculator hooks ------------------------------------------------------

struct Hooks {
    // Called with the record id and a line index counted from 0. It may be unset, and so may the
    // other two: callers test before each call.
    RenderHook render;
    // Gets the new record id and the calculator lines read from its snapshot; the number it
    // returns is added to the restore's statistics.
    RestoreHook restore;
    // Gets the ids that the records had before a restore cleared them.
    ForgetHook forget;
};

// Guards only the pointer below. The hooks themselves run without this mutex, so a hook may take
// its time or call set_calc_hooks.
std::mutex g_hooks_mutex;
// Starts as a set of unset hooks, not as a null pointer, which is why callers use it without a
// null check. A set is never changed in place, only replaced as a whole.
std::shared_ptr<const Hooks> g_hooks = std::make_shared<const Hooks>();

// The returned copy keeps its set alive, so a pass works with the same hooks from start to end
// even if they are replaced meanwhile.
std::shared_ptr<const Hooks> current_hooks()
{
    std::lock_guard lock(g_hooks_mutex);
    return g_hooks;
}

// Settlement lines "结算n-<text>" of order lines 0 .. count-1; a failing hook adds nothing.
QStringList render_calc(const Hooks& hooks, qint64 rid, int count)
{
    QStringList out;
    if (!hooks.render)
        return out;
    for (int i = 0; i < std::max(1, count); ++i) {
        QStringList texts;
        try {
            texts = hooks.render(rid, i);
        } catch (...) {
            // Only this line's texts are lost; the lines before and after it still count.
            continue;
        }
        for (const QString& text : texts)
            out << QString::fromUtf8(CALC_LABEL) + QString::number(i + 1) + DASH + text;
    }
    return out;
}

// ---- writing -----------------------------------------------------------------

QString info_value(const Value& v, bool money)
{
    if (v.is_null())
        return EMPTY_MARK;
    // A money field that holds text instead of a number falls through and is written as that text.
    if (money && v.is_number())
        return money_2dp(v.as_double());
    const QString text = v.to_text().trimmed();
    return text.isEmpty() ? EMPTY_MARK : text;
}

// A colour found in ROW_COLORS is written as its name, a space and the stored text; read_color
// recognises it again by the name. Any other colour is written as it stands.
QString color_value(const Value& color)
{
    const QString text = color.to_text().trimmed();
    if (text.isEmpty())
        return EMPTY_MARK;
    for (const auto& named : ROW_COLORS)
        if (text.compare(QLatin1String(named.color), Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(named.name) + QLatin1Char(' ') + text;
    return text;
}

QString normalise_breaks(QString text)
{
    // The pairs have to go first. If lone "\r" were replaced before them, "a\r\nb" would become
    // "a\n\nb" and gain an empty line.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Whether a line label and "=" (spaces allowed around the label) start the text:
// what follows a separator between the fields of an order line.
bool line_label_follows(QStringView text)
{
    qsizetype at = 0;
    while (at < text.size() && text[at].isSpace())
        ++at;
    for (int f = 0; f < LINE_FIELD_COUNT; ++f) {
        const QString label = line_label(f);
        if (!text.mid(at).startsWith(label))
            continue;
        // A label that matches without a "=" behind it does not end the search: it may just be the
        // beginning of a longer label that a later round finds.
        qsizetype end = at + label.size();
        while (end < text.size() && text[end].isSpace())
            ++end;
        if (end < text.size() && text[end] == QLatin1Char('='))
            return true;
    }
    return false;
}

// Reading compares this one character while writing puts the whole of LINE_SEP between fields, so
// the two agree only as long as LINE_SEP is a single UTF-16 unit.
const QChar LINE_SEP_CHAR = QString::fromUtf8(LINE_SEP).at(0);

// An order-line value as written: on one line, its own "｜" kept, doubled only
// where a reader would take it for a separator (before another "｜", at the
// end, before a line label and "=").
QString line_value_text(const QString& value)
{
    const QString text = one_line(value);
    if (!text.contains(LINE_SEP_CHAR))
        return text;
    QString out;
    out.reserve(text.size() + 4);
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] != LINE_SEP_CHAR)
            continue;
        // For "a｜b" the rest is "b", so the mark stays single. For "a｜｜b" the first mark sees
        // another one and is doubled, the second sees "b" and is not, which gives "a｜｜｜b";
        // line_pieces reads the first two as one mark, keeps the third, and is back at "a｜｜b".
        const QStringView rest = QStringView(text).mid(i + 1);
        // The end of the value counts because the writer may put a real separator right behind it.
        // "a｜" becomes "a｜｜", and with the separator following, the reader sees a pair first and
        // then a single mark before a label.
        if (rest.isEmpty() || rest.front() == LINE_SEP_CHAR || line_label_follows(rest))
            out += LINE_SEP_CHAR;
    }
    return out;
}

// The pieces of an order line: split at a single "｜" before a line label and
// "="; "｜｜" is one "｜" of a value, and any other "｜" belongs to its value.
QStringList line_pieces(const QString& rest)
{
    QStringList pieces;
    QString current;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QChar c = rest[i];
        if (c != LINE_SEP_CHAR) {
            // Pairs are tested before labels. Otherwise the second mark of a pair that stands
            // before a label would be taken for a separator and the value would be cut there.
            current += c;
        } else if (i + 1 < rest.size() && rest[i + 1] == LINE_SEP_CHAR) {
            current += c;
            // Steps over the second mark of the pair, so it cannot be looked at again as a
            // separator.
            ++i;
        } else if (line_label_follows(QStringView(rest).mid(i + 1))) {
            pieces << current;
            current.clear();
        } else {
            current += c;
        }
    }
    // The last piece has no separator after it. An empty text therefore gives one empty piece,
    // which lines_of passes over for want of a "=".
    pieces << current;
    return pieces;
}

// Writes through a temporary name in the same folder and renames it over the
// target, so a reader sees either the old file or the new one, never a part.
const QLatin1String TEMP_SUFFIX(".tmp");

// The folder must exist already. The target is touched only by the final rename, so on each
// failure the old file stays as it was.
bool write_replacing(const QString& path, const QByteArray& bytes)
{
    const QByteArray target = QFile::encodeName(path);
    for (int attempt = 0; attempt < 8; ++attempt) {
        // The middle part is a random 32-bit number in hex, at most 8 digits. is_info_temp_name
        // recognises just this form when it looks for leftovers, so the two must change together.
        const QByteArray tmp = target + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".tmp";
        // O_EXCL makes the open fail if the name exists, so bytes can only go into a file created
        // here.
        const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            // A taken name is the one error worth another random name; the others, such as a
            // missing folder or no permission, would come again.
            if (errno == EEXIST)
                continue;
            return false;
        }
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            // Interrupted by a signal before a byte was written: the same part is tried again.
            if (n < 0 && errno == EINTR)
                continue;
            // Leaves done short of the size, which the test below turns into a failure. Short
            // writes are normal and just go round the loop again.
            if (n <= 0)
                break;
            done += n;
        }
        // The close comes first in the condition so that it runs after a failed write too. Its own
        // result counts, because some file systems report a write error only then.
        const bool written = ::close(fd) == 0 && done == bytes.size();
        if (!written || std::rename(tmp.constData(), target.constData()) != 0) {
            ::unlink(tmp.constData());
            return false;
        }
        return true;
    }
    // Reached only when all eight names were taken.
    return false;
}

// Gives nothing on a decoding error instead of a text with replacement characters, so that a
// caller can go on to try another encoding.
std::optional<QString> decode_utf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// A file cut short in the middle of a character still reads as UTF-8 up to there.
std::optional<QString> decode_utf8_truncated(const QByteArray& bytes)
{
    if (auto whole = decode_utf8(bytes))
        return whole;
    // Looks back for the first byte of the last character. Three steps are enough, since a UTF-8
    // character has at most four bytes and a cut one lacks at least one of them.
    for (int cut = 1; cut <= 3 && cut < bytes.size(); ++cut) {
        const auto lead = uchar(bytes[bytes.size() - cut]);
        if (lead >= 0x80 && lead <= 0xBF)
            continue; // a continuation byte: look one further back
        // The length that the lead byte announces, or 0 for ASCII and for bytes that cannot lead.
        // For a file ending in E9 A1 the loop passes A1 at cut 1, meets E9 at cut 2 with need 3,
        // and so drops two bytes.
        const int need = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
        // The last character is whole or its first byte is no lead byte, so the error is not a cut
        // at the end and the file is not taken for UTF-8.
        if (need <= cut)
            return std::nullopt;
        return decode_utf8(bytes.left(bytes.size() - cut));
    }
    return std::nullopt;
}

// Owns a conversion descriptor and closes it once. Copying is off because two copies would both
// close the same one.
class Iconv {
public:
    Iconv(const char* to, const char* from)
        : m_cd(iconv_open(to, from))
    {
    }
    ~Iconv()
    {
        if (ok())
            iconv_close(m_cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    // iconv_open reports failure as -1, not as null. Ask this before using get().
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

std::optional<QString> decode_gbk(const QByteArray& bytes)
{
    Iconv cd("UTF-8", "GBK");
    if (!cd.ok())
        return std::nullopt;
    // iconv takes a pointer to non-const input, hence a copy of its own.
    QByteArray in = bytes;
    // Two bytes of GBK mostly become three of UTF-8, so this is normally enough in one go: 4 bytes
    // of input get 24. The 16 keeps the buffer from being empty for tiny inputs.
    QByteArray out(in.size() * 2 + 16, Qt::Uninitialized);
    char* src = in.data();
    size_t src_left = size_t(in.size());
    char* dst = out.data();
    size_t dst_left = size_t(out.size());
    // iconv moves src and dst forward itself, so after the buffer has grown the loop goes on where
    // it stopped. Empty input skips the loop and gives an empty text.
    while (src_left > 0) {
        if (iconv(cd.get(), &src, &src_left, &dst, &dst_left) == size_t(-1)) {
            if (errno != E2BIG)
                return std::nullopt; // invalid or incomplete sequence
            // Resizing may move the buffer, so the write position is kept as an offset and turned
            // into a pointer again afterwards.
            const qsizetype used = dst - out.data();
            out.resize(out.size() * 2);
            dst = out.data() + used;
            dst_left = size_t(out.size() - used);
        }
    }
    out.resize(dst - out.data());
    return decode_utf8(out);
}

// ---- reading -----------------------------------------------------------------

struct InfoLine {
    // What stands before the first dash, trimmed.
    QString label;
    // What stands after it, trimmed; further dashes belong to it.
    QString rest;
};

// The remark is held apart from the other lines, because it alone may span several. Among the
// lines it leaves a placeholder with an empty rest, and remark_at tells where that is.
struct InfoLayout {
    std::vector<InfoLine> lines; // label lines outside the remark block, in file order
    int remark_at = -1; // position of the remark among lines, or -1
    Value remark;
};

// The result is null or text: a number in a plain field comes back as its digits in text form.
Value read_value(const QString& rest)
{
    if (rest.isEmpty() || rest == EMPTY_MARK)
        return Value();
    return Value(rest);
}

// Drops thousands commas and both forms of the yen sign before reading the number: "￥1,234.50" is
// read as 1234.50. If what remains is no decimal number, the text is kept as it stood in the file,
// signs included.
Value read_money(const QString& rest)
{
    const Value v = read_value(rest);
    if (v.is_null())
        return v;
    QString digits = rest;
    digits.remove(QLatin1Char(',')).remove(QChar(0xFFE5)).remove(QChar(0x00A5));
    if (const auto number = read_decimal(digits))
        return Value(*number);
    return v;
}

// Whether the label is head followed by a number and nothing else; "spaces" also allows blanks
// around the number. With it off, head and "2" pass while head and " 2" do not.
bool is_numbered_label(const QString& label, const QString& head, bool spaces)
{
    static const QRegularExpression tight(QStringLiteral("^\\d+$"));
    static const QRegularExpression loose(QStringLiteral("^\\s*\\d+\\s*$"));
    if (!label.startsWith(head))
        return false;
    return (spaces ? loose : tight).match(label.mid(head.size())).hasMatch();
}

// Used to find the end of a remark that has no trailer. A new label that the writer puts after the
// remark has to be known here too, or its line would be read as part of such a remark.
bool is_known_label(const QString& label)
{
    if (label == PAGE_LABEL || label == ROW_LABEL || label == COLOR_LABEL)
        return true;
    for (int i = 0; i < FIELD_COUNT; ++i)
        if (label == label_of(i))
            return true;
    return is_numbered_label(label, QString::fromUtf8(LINE_LABEL), false)
        || is_numbered_label(label, QString::fromUtf8(CALC_LABEL), true);
}

// The remark is the one field that may span lines: it runs from its line to the
// trailer ("页面-", "行数-", "颜色-" on consecutive lines) that the writer puts
// right after it, taking the last such trailer so a remark that itself holds
// one stays whole. Without a trailer (a file cut short, a hand-made one) it
// runs up to the next line with a known label.
InfoLayout layout_of(const QString& text)
{
    QString body = normalise_breaks(text);
    // A byte order mark would otherwise stick to the first label, and that field would not be
    // recognised.
    if (body.startsWith(QChar(0xFEFF)))
        body.remove(0, 1);
    const QStringList raw = body.split(QLatin1Char('\n'));

    // Runs parallel to raw: one entry for each line, empty where the line has no dash. The same
    // index can therefore be used in both.
    std::vector<std::optional<InfoLine>> parsed;
    parsed.reserve(size_t(raw.size()));
    for (const QString& line : raw) {
        const QString trimmed = line.trimmed();
        const qsizetype dash = trimmed.indexOf(DASH);
        if (dash < 0)
            parsed.emplace_back();
        else
            parsed.push_back(InfoLine { trimmed.left(dash).trimmed(), trimmed.mid(dash + 1).trimmed() });
    }
    // Gives an empty label past the end and for lines without a dash, so the searches below need
    // no checks of their own.
    const auto label_at = [&](qsizetype i) {
        return i < qsizetype(parsed.size()) && parsed[size_t(i)] ? parsed[size_t(i)]->label : QString();
    };

    const QString remark_label = label_of(REMARK_COL);
    qsizetype start = -1;
    // The first line with the remark's label starts the block; later ones before its end are part
    // of the remark's text.
    for (qsizetype i = 0; i < qsizetype(parsed.size()) && start < 0; ++i)
        if (label_at(i) == remark_label)
            start = i;

    qsizetype end = qsizetype(parsed.size()); // one past the remark block
    if (start >= 0) {
        qsizetype trailer = -1;
        for (qsizetype i = start + 1; i + 2 < qsizetype(parsed.size()); ++i) {
            if (label_at(i) == PAGE_LABEL && label_at(i + 1) == ROW_LABEL && label_at(i + 2) == COLOR_LABEL)
                trailer = i;
        }
        if (trailer >= 0) {
            end = trailer;
        } else {
            // Here the first known label ends the block, since nothing tells a line of the remark
            // from a real field. With no such label the remark runs to the end of the text.
            for (qsizetype i = start + 1; i < qsizetype(parsed.size()); ++i)
                if (parsed[size_t(i)] && is_known_label(parsed[size_t(i)]->label)) {
                    end = i;
                    break;
                }
        }
    }

    InfoLayout out;
    for (qsizetype i = 0; i < qsizetype(parsed.size()); ++i) {
        if (i == start) {
            // The first line gives only what follows its label. The others come from raw, not from
            // parsed, so that their indentation and dashes survive; only the joined text is
            // trimmed at both ends.
            QStringList block { parsed[size_t(i)]->rest };
            for (qsizetype j = start + 1; j < end; ++j)
                block << raw[j];
            // Taken before the push, so it is the index that the placeholder gets on the next
            // lines.
            out.remark_at = int(out.lines.size());
            out.remark = read_value(block.join(QLatin1Char('\n')).trimmed());
            out.lines.push_back(InfoLine { remark_label, QString() });
            // The loop's own step then lands on end. As end is at least start + 1, this cannot go
            // backwards.
            i = end - 1;
            continue;
        }
        if (parsed[size_t(i)])
            out.lines.push_back(*parsed[size_t(i)]);
    }
    return out;
}

// Keeps the digits and drops the rest, so "第 12 行" gives 12. Full-width digits are turned into
// plain ones. Without a digit, as with the empty mark, or with a number too big for 64 bits the
// conversion fails and the result is null.
Value read_row_no(const QString& rest)
{
    QString digits;
    for (const QChar c : rest)
        if (c.isDigit())
            digits += QChar(u'0' + c.digitValue());
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    return ok ? Value(n) : Value();
}

Value read_color(const QString& rest)
{
    // A bare colour value, in upper or lower case, is tried before the names.
    const QString lower = rest.toLower();
    for (const auto& named : ROW_COLORS)
        if (lower == QLatin1String(named.color))
            return Value(named.color);
    // Finds the form that color_value writes, where the name comes first, and also a name typed by
    // hand within other words. If several names occur, the first in the order of ROW_COLORS wins;
    // with none the colour is null.
    for (const auto& named : ROW_COLORS)
        if (rest.contains(QString::fromUtf8(named.name)))
            return Value(named.color);
    return Value();
}

// The values always have FIELD_COUNT entries, null where the file has no line for the field. If a
// label occurs twice, the later line wins.
InfoFields fields_of(const InfoLayout& layout)
{
    InfoFields out;
    out.values.assign(FIELD_COUNT, Value());
    for (size_t k = 0; k < layout.lines.size(); ++k) {
        const InfoLine& line = layout.lines[k];
        // Comes before the label tests: the placeholder carries the remark's label but an empty
        // rest, and would set the remark to null.
        if (int(k) == layout.remark_at) {
            out.values[size_t(REMARK_COL)] = layout.remark;
            continue;
        }
        if (line.label == PAGE_LABEL) {
            out.page = read_value(line.rest);
        } else if (line.label == ROW_LABEL) {
            out.row_no = read_row_no(line.rest);
        } else if (line.label == COLOR_LABEL) {
            out.color = read_color(line.rest);
        } else {
            // Order lines, calculator lines and unknown labels match no field here and are passed
            // over.
            for (int i = 0; i < FIELD_COUNT; ++i)
                if (line.label == label_of(i)) {
                    out.values[size_t(i)] = is_money_column(i) ? read_money(line.rest) : read_value(line.rest);
                    break;
                }
        }
    }
    return out;
}

// The order lines come in file order; the numbers in their labels are only checked for form, not
// used for sorting or for finding gaps.
std::vector<OrderLine> lines_of(const InfoLayout& layout)
{
    std::vector<OrderLine> out;
    const QString head = QString::fromUtf8(LINE_LABEL);
    for (const InfoLine& line : layout.lines) {
        if (!is_numbered_label(line.label, head, false))
            continue;
        OrderLine order;
        bool any = false;
        for (const QString& piece : line_pieces(line.rest)) {
            // Only the first "=" divides, so a value may contain more of them.
            const qsizetype eq = piece.indexOf(QLatin1Char('='));
            if (eq < 0)
                continue;
            const QString label = piece.left(eq).trimmed();
            const QString value = piece.mid(eq + 1).trimmed();
            for (int f = 0; f < LINE_FIELD_COUNT; ++f)
                if (label == line_label(f)) {
                    order[f] = is_line_money(f) ? read_money(value) : read_value(value);
                    // Set for a known label even when its value is the empty mark, so a line with
                    // nothing but empty fields still counts. Only lines without a known label are
                    // dropped.
                    any = true;
                    break;
                }
        }
        if (any)
            out.push_back(order);
    }
    return out;
}

// Groups the lines by the number in their label, in file order within a number. The label is put
// back in front, so a line has the form in which render_calc makes it and can be written into a
// snapshot again.
CalcLines calc_of(const InfoLayout& layout)
{
    CalcLines out;
    static const QRegularExpression number(QStringLiteral("\\d+"));
    const QString head = QString::fromUtf8(CALC_LABEL);
    for (const InfoLine& line : layout.lines) {
        if (line.rest.isEmpty() || !is_numbered_label(line.label, head, true))
            continue;
        bool ok = false;
        // Takes the first run of digits in the label. A number too big for an int fails to
        // convert, and its line is left out.
        const int n = number.match(line.label).captured().toInt(&ok);
        if (ok)
            out[n] << line.label + DASH + line.rest;
    }
    return out;
}

// ---- snapshot folder ---------------------------------------------------------

QString clean_rel(QString rel)
{
    // Brings different spellings of one folder to one form, so they can be compared:
    // "\2024-05月\x\" becomes "2024-05月/x". Backslashes go first, so that the loops below see them
    // as slashes.
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    rel = rel.trimmed();
    while (rel.startsWith(QLatin1Char('/')))
        rel.remove(0, 1);
    while (rel.endsWith(QLatin1Char('/')))
        rel.chop(1);
    return rel;
}

// Owns a file descriptor and closes it when it goes; -1 stands for none.
class Fd {
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The source is left with -1, so the descriptor is closed once, by the new owner. Keeping
    // opened folders in a map depends on this.
    Fd(Fd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Fd& operator=(Fd&&) = delete;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    bool ok() const { return m_fd >= 0; }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Reads a regular file and nothing else: a folder, pipe or device gives nothing. An empty file
// gives empty bytes, which callers can tell from nothing.
std::optional<QByteArray> read_all(const Fd& fd)
{
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    QByteArray out(qsizetype(st.st_size), Qt::Uninitialized);
    // Reads up to the size found at the start, so a file that grows meanwhile cannot keep the loop
    // going; one that shrinks ends it early, and the buffer is cut to what came.
    qsizetype got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd.get(), out.data() + got, size_t(out.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    out.resize(got);
    return out;
}

// Record folders of one pass over many records. A stored path "<month>/<name>"
// that is a plain folder (no link) in a plain month folder of the own root is
// where the general search would land too, so it is taken as it is, and its
// snapshot is read through the open folders; anything else goes the general
// way through the folder tree.
class PassFolders {
public:
    struct Found {
        // The own root and the stored path joined, without a slash at the end.
        QString dir;
        std::optional<QByteArray> snapshot; // nothing when missing, a link or unreadable
    };

    // The root itself may be a link, so O_NOFOLLOW is missing here on purpose of the rule that
    // only what lies below it must be free of links. If it cannot be opened, direct() finds
    // nothing and each record goes the general way.
    PassFolders()
        : m_own(QDir::cleanPath(root()))
        , m_own_fd(::open(QFile::encodeName(m_own).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }

    // Nothing means that the folder could not be reached this way, not that it is missing. A
    // result without a snapshot means that the folder is there but has no readable file.
    std::optional<Found> direct(const QString& rel)
    {
        if (!m_own_fd.ok())
            return std::nullopt;
        // Divides at the first slash, so for "a/b/c" the name is "b/c", which plain_part refuses:
        // only paths of exactly two parts go on.
        const qsizetype slash = rel.indexOf(QLatin1Char('/'));
        if (slash < 0)
            return std::nullopt;
        const QStringView month = QStringView(rel).left(slash);
        const QStringView name = QStringView(rel).mid(slash + 1);
        if (!plain_part(month) || !plain_part(name))
            return std::nullopt;
        // One call for the usual case: the file, reached without any link and
        // without leaving the own root.
        if (m_beneath) {
            open_how how {};
            how.flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
            // Lets the kernel refuse a path that leaves the root or meets a link in any part,
            // where O_NOFOLLOW alone looks at the last part only.
            how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
            const QByteArray file_rel = QFile::encodeName(rel) + '/' + INFO_FILE;
            const Fd file(int(::syscall(SYS_openat2, m_own_fd.get(), file_rel.constData(), &how, sizeof how)));
            // When the file does not open or is not a regular one, the steps below still run,
            // since they can tell a folder without a snapshot from a folder that is not there.
            if (file.ok()) {
                if (auto bytes = read_all(file))
                    return Found { m_own + QLatin1Char('/') + rel, std::move(bytes) };
            } else if (errno == ENOSYS || errno == EPERM) {
                // The kernel has no such call or a filter forbids it. The answer would be the same
                // for each record, so the rest of the pass does without.
                m_beneath = false;
            }
        }
        // The month folder stays open for the whole pass, so the records of one month share a
        // single open.
        auto it = m_months.find(month.toString());
        if (it == m_months.end())
            it = m_months.emplace(month.toString(), Fd(::openat(m_own_fd.get(), QFile::encodeName(month.toString()).constData(),
                                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))).first;
        if (!it->second.ok()) {
            m_months.erase(it); // the pass may make it later
            return std::nullopt;
        }
        const Fd dir(::openat(it->second.get(), QFile::encodeName(name.toString()).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir.ok())
            return std::nullopt;
        Found found { m_own + QLatin1Char('/') + rel, std::nullopt };
        const Fd file(::openat(dir.get(), INFO_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (file.ok())
            found.snapshot = read_all(file);
        return found;
    }

private:
    // Blanks at either end are refused too. A path that passes is thus one that clean_rel would
    // leave unchanged, and sync_one can use the stored path as it is.
    static bool plain_part(QStringView part)
    {
        return !part.isEmpty() && part != QLatin1String(".") && part != QLatin1String("..")
            && !part.contains(QLatin1Char('/')) && !part.contains(QLatin1Char('\\')) && !part.contains(QLatin1Char(':'))
            && part.size() == part.trimmed().size();
    }

    // Has to stay before m_own_fd: members are set up in the order of declaration, and the
    // descriptor is opened from this path.
    QString m_own;
    Fd m_own_fd;
    // Whether openat2 is still worth trying.
    bool m_beneath = true;
    std::map<QString, Fd> m_months;
};

// Compares the bytes first, which settles the usual case without decoding. After that a difference
// in line breaks alone does not count, so a file saved with "\n" is left as it is. A file that is
// not UTF-8 counts as different and gets rewritten.
bool same_text(const QByteArray& file_bytes, const QByteArray& wanted, const QString& wanted_text)
{
    if (file_bytes == wanted)
        return true;
    const auto decoded = decode_utf8(file_bytes);
    return decoded && normalise_breaks(*decoded) == normalise_breaks(wanted_text);
}

// Whether the stored list holds the snapshot entry in the very form that the
// list is written in; saves parsing every list on a pass over the ledger. The
// form cannot occur inside a JSON text value, where its quotes would be escaped.
// Text that a JSON string holds as it is, without escapes.
bool plain_json_text(const QString& text)
{
    for (const QChar c : text)
        if (c == QLatin1Char('"') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f || c.isSurrogate())
            return false;
    return true;
}

// A false answer only means that the entry was not found in this form. sync_one then parses the
// list before it adds anything, so an entry written in another way is not doubled.
bool listed_as_written(const Value& attachment, const QString& entry)
{
    if (!attachment.is_text() || !plain_json_text(entry))
        return false;
    const QString text = attachment.as_text();
    // Has to match what dump_attachments writes, down to the blanks. If the two drift apart the
    // result stays right, but each list is parsed again.
    static const QString head = QStringLiteral("{\"t\": \"file\", \"v\": \"");
    for (qsizetype at = text.indexOf(head); at >= 0; at = text.indexOf(head, at + 1)) {
        const qsizetype value = at + head.size();
        // The closing quote and brace are part of the match, so an entry is not found in a longer
        // value that merely begins with it, such as the same path with ".bak" behind it.
        if (QStringView(text).mid(value, entry.size()) == entry && text.mid(value + entry.size(), 2) == QLatin1String("\"}"))
            return true;
    }
    return false;
}

// Brings one record's snapshot and its attachment entry up to date. The result is the attachment
// value when it has changed, by an adopted folder or by the new entry. Nothing means that it is
// unchanged, that the record needs no snapshot, or that a step failed. The caller holds the
// storage mutex; pass and batch are given when many records are done in a row.
std::optional<Value> sync_one(qint64 rid, DirNames& dir_names, const InfoOptions& options, const Hooks& hooks,
                              PassFolders* pass = nullptr, DirPass* batch = nullptr)
{
    std::optional<RecordRow> fetched;
    if (!options.row)
        fetched = fetch_row(rid);
    // Points into the caller's options or at the fetched row, so the wide row is not copied.
    const RecordRow* row = options.row ? &*options.row : fetched ? &*fetched : nullptr;
    if (!row)
        return std::nullopt;
    // A row holds the id first and then the fields in column order, so the copy starts one further
    // on.
    const std::vector<Value> values(row->begin() + 1, row->begin() + 1 + FIELD_COUNT);
    const auto stored_dir = dir_names.find(rid);
    // A blank record gets no folder made for it. If it has one already, it goes on, so that the
    // snapshot there shows the fields as blank too.
    if (!has_content(values) && stored_dir == dir_names.end())
        return std::nullopt;

    Value page;
    Value row_no;
    // One of the two is enough to skip the query; the other then counts as null. Callers with a
    // record outside any sheet pass a null page for this reason.
    if (options.page || options.row_no) {
        page = options.page.value_or(Value());
        row_no = options.row_no.value_or(Value());
    } else {
        const RowPlace place = fetch_row_place(rid);
        page = Value(place.sheet);
        row_no = Value(place.row_no);
    }
    std::vector<OrderLine> read_lines;
    if (!options.lines)
        read_lines = fetch_lines_of(rid);
    // Refers to the caller's lines or to those just read, without a copy.
    const std::vector<OrderLine>& lines = options.lines ? *options.lines : read_lines;
    const QStringList calc = options.calc ? *options.calc : render_calc(hooks, rid, int(lines.size()));

    QString rel;
    std::optional<QString> dir;
    std::optional<QByteArray> current;
    // Whether the state of the file is already known. It stays false on the general way, where the
    // folder may still have to be made and the file read.
    bool read = false;
    if (pass && stored_dir != dir_names.end()) {
        if (auto found = pass->direct(stored_dir->second)) {
            rel = stored_dir->second;
            dir = std::move(found->dir);
            current = std::move(found->snapshot);
            read = true;
        }
    }
    // Lives outside the block below because row may point into it until the function returns.
    std::optional<RecordRow> adopted;
    if (!dir) {
        // An adopted folder brings its entries along: the row is read from here on.
        RecordRow copy = *row;
        rel = clean_rel(record_dir(rid, dir_names, copy, batch));
        // record_dir gets a copy of the row and may change its attachments. Comparing with the
        // original shows whether it did, and only then is the copy kept.
        if (!(copy[field_pos(ATTACHMENT_COL)] == (*row)[field_pos(ATTACHMENT_COL)])) {
            adopted = std::move(copy);
            row = &*adopted;
        }
        if (batch && batch->made) {
            // Taken out and cleared in one step, so the next record of the batch cannot mistake
            // this folder for its own. With read set and no current bytes, the file is written
            // without a look at the disk.
            dir = *std::exchange(batch->made, std::nullopt); // nothing in it yet
            read = true;
        } else if (pass) {
            if (auto found = pass->direct(rel)) {
                dir = std::move(found->dir);
                current = std::move(found->snapshot);
                read = true;
            }
        }
    }
    if (!dir) {
        // Written in the own root, or in the legacy root where the folder already
        // lies; a value failing the safe path rule gets no snapshot at all.
        dir = write_locate(rel);
        if (!dir)
            return std::nullopt;
    }

    // The values were copied before any adoption. That does no harm, because an adoption changes
    // the attachments, and info_text leaves that column out.
    const QString text = info_text(values, page, row_no, (*row)[ROW_COLOR_IDX], lines, calc);
    const QByteArray bytes = text.toUtf8();
    const QString path = *dir + QLatin1Char('/') + QString::fromUtf8(INFO_FILE);
    if (!read) {
        QFile existing(path);
        if (existing.open(QIODevice::ReadOnly))
            current = existing.readAll();
    }
    // An unchanged file is not written again, so a pass over a ledger that is up to date only
    // reads.
    if (!current || !same_text(*current, bytes, text)) {
        // A folder the pass opened is there already.
        if ((!read && !QDir().mkpath(*dir)) || !write_replacing(path, bytes))
            return std::nullopt;
    }

    const QString entry = rel + QLatin1Char('/') + QString::fromUtf8(INFO_FILE);
    const Value& attachment = (*row)[field_pos(ATTACHMENT_COL)];
    // What to return when the entry is already listed: the adopted list, which the caller does not
    // know yet, or nothing.
    const std::optional<Value> unchanged = adopted ? std::optional<Value>(attachment) : std::nullopt;
    if (listed_as_written(attachment, entry))
        return unchanged;
    Value stored;
    // Only for a null list. Blank text or an unusual path goes through the parser below.
    if (attachment.is_null() && plain_json_text(entry)) {
        // The first entry of a new folder, in the very form dump_attachments writes.
        stored = Value(QStringLiteral("[{\"t\": \"file\", \"v\": \"") + entry + QStringLiteral("\"}]"));
    } else {
        AttachmentList entries = parse_attachments(attachment);
        // Text entries are skipped, since a note could happen to read like the path. Backslashes
        // count as slashes, so an entry stored with them is recognised.
        for (const AttachmentEntry& e : entries)
            if (e.kind != QLatin1String(KIND_TXT) && QString(e.value).replace(QLatin1Char('\\'), QLatin1Char('/')) == entry)
                return unchanged;
        entries.push_back({ QString::fromUtf8(KIND_FILE), entry });
        stored = dump_attachments(entries);
    }
    // A batch only queues the value; it reaches the ledger with a commit, so each pass ends with
    // one.
    if (batch)
        batch->writes.set_attachment(rid, stored);
    else
        update_row(rid, "attachment", stored);
    return stored;
}

// Ledger writes of a pass, committed every so many records: few enough
// commits for a ledger of any size, and little left to adopt after a kill.
constexpr std::size_t WRITE_BATCH = 1000;

// Called after each record. What is queued below the limit is not written here, which is why the
// passes commit once more after their loop.
void commit_when_full(DirPass& batch)
{
    if (batch.writes.size() >= WRITE_BATCH)
        batch.writes.commit();
}

// Packs what is already known about a record, so that sync_one asks the ledger for neither row,
// place nor lines.
InfoOptions placed(RecordRow&& row, const Value& page, qint64 row_no, const std::map<qint64, std::vector<OrderLine>>& all_lines)
{
    InfoOptions options;
    // The id is looked up before the row is moved away below; the other way round it would read
    // from an emptied row.
    const auto it = all_lines.find(row[ROW_ID_IDX].as_int());
    // A record without lines gets an empty list, not an unset one. Unset would make sync_one query
    // the lines of each such record.
    options.lines = it == all_lines.end() ? std::vector<OrderLine>() : it->second;
    options.row = std::move(row);
    options.page = page;
    options.row_no = Value(row_no);
    return options;
}

// What the start-up refresh needs of every record, read in one go: the records
// with their sheet and row number, the folder map and the order lines. Row
// numbers come from the ids in display order (every sheet's display key is the
// same key, so each sheet's ids come in its order and count 1 … N; a deleted
// sheet still numbers its records, a record without a sheet has no row); the
// wide rows are then read unsorted, which spares SQLite sorting whole rows.
struct PassRecord {
    RecordRow row;
    // Empty when the stored sheet id is not an integer.
    std::optional<qint64> sheet;
    // Null for a record without a sheet.
    Value row_no;
};

// The folder map and the line map hold only records that have something there; a missing id means
// no folder or no lines.
struct LedgerPass {
    std::vector<PassRecord> records;
    DirNames dirs;
    std::map<qint64, std::vector<OrderLine>> lines;
};

LedgerPass read_ledger()
{
    return db_call([] {
        LedgerPass out;
        SQLite::Database db = get_conn();
        SQLite::Transaction tx(db); // both reads see one state of the file
        std::unordered_map<qint64, qint64> row_nos;
        {
            SQLite::Statement order(db, "SELECT id, sheet_id FROM records ORDER BY COALESCE(sort_no, id), id");
            std::unordered_map<qint64, qint64> counters;
            // Each sheet has its own counter. Ids 5, 7 and 9 in sheets A, B and A get the numbers
            // 1, 1 and 2.
            while (order.executeStep())
                if (const Value sheet = column_value(order.getColumn(1)); sheet.is_int())
                    row_nos.emplace(order.getColumn(0).getInt64(), ++counters[sheet.as_int()]);
        }
        // The order of the columns here fixes the indexes used below: the id, the fields, the
        // colour, and then three that are not part of a row.
        std::string sql = "SELECT id";
        for (const Column& c : COLUMNS)
            sql += std::string(", ") + c.key;
        sql += std::string(", ") + ROW_COLOR_COL + ", sheet_id, attach_dir, lines FROM records";
        SQLite::Statement all(db, sql);
        // How many columns make up a row, and so the index of the first one after it. With 20
        // fields it is 22: columns 0 to 21 fill the row, 22 is the sheet, 23 the folder and 24 the
        // lines.
        const int tail = 1 + FIELD_COUNT + 1;
        out.records.reserve(row_nos.size());
        while (all.executeStep()) {
            PassRecord& record = out.records.emplace_back();
            for (int i = 0; i < tail; ++i)
                record.row[size_t(i)] = column_value(all.getColumn(i));
            const qint64 rid = record.row[ROW_ID_IDX].as_int();
            if (const Value sheet = column_value(all.getColumn(tail)); sheet.is_int())
                record.sheet = sheet.as_int();
            if (const auto no = row_nos.find(rid); no != row_nos.end())
                record.row_no = Value(no->second);
            if (const Value dir = column_value(all.getColumn(tail + 1)); !dir.is_null() && !dir.to_text().isEmpty())
                out.dirs[rid] = dir.to_text();
            if (const Value lines = column_value(all.getColumn(tail + 2)); !lines.is_null())
                if (auto parsed = parse_lines(lines); !parsed.empty())
                    out.lines[rid] = std::move(parsed);
        }
        tx.commit();
        return out;
    });
}

// ---- restore -----------------------------------------------------------------

struct NaturalRun {
    // Whether the run is made of digits; a name is cut where this changes.
    bool number = false;
    QString text; // lower-cased text, or the digits without leading zeros
};

// Cuts a name into runs of text and of digits for sorting: "Page010" becomes "page" and "10".
std::vector<NaturalRun> natural_key(const QString& name)
{
    std::vector<NaturalRun> runs;
    for (const QChar c : name) {
        const bool digit = c.isDigit();
        if (runs.empty() || runs.back().number != digit)
            runs.push_back({ digit, QString() });
        runs.back().text += digit ? QChar(u'0' + c.digitValue()) : c;
    }
    for (NaturalRun& run : runs) {
        if (run.number) {
            // Leaves one digit standing, so "000" becomes "0" and not an empty run.
            while (run.text.size() > 1 && run.text.startsWith(QLatin1Char('0')))
                run.text.remove(0, 1);
        } else {
            run.text = run.text.toLower();
        }
    }
    return runs;
}

// Below 0, 0 or above 0, as a comes before, with or after b.
int compare_runs(const NaturalRun& a, const NaturalRun& b)
{
    if (a.number != b.number)
        return a.number ? 1 : -1; // text before number
    // Without leading zeros the longer number is the bigger one, so "9" comes before "10". No
    // conversion to an integer is needed, and a number of any length works.
    if (a.number && a.text.size() != b.text.size())
        return a.text.size() < b.text.size() ? -1 : 1;
    return a.text.compare(b.text);
}

bool natural_less(const std::vector<NaturalRun>& a, const std::vector<NaturalRun>& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (const int c = compare_runs(a[i], b[i]); c != 0)
            return c < 0;
    // When one name begins with all of the other, the shorter comes first. Names that differ only
    // in case or leading zeros are equal here, neither less than the other.
    return a.size() < b.size();
}

// Lists the files directly in a record's folder as attachment entries. The snapshot is left out,
// because restore_row adds it itself at the end.
AttachmentList dir_entries(const QString& dir, const QString& rel)
{
    AttachmentList out;
    const QString own = root();
    QDir folder(dir);
    QStringList sorted = folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    // Sorted by character code instead of by QDir, whose order can depend on the locale, so the
    // list comes out the same on each machine.
    std::sort(sorted.begin(), sorted.end());
    for (const QString& name : sorted) {
        if (name == QString::fromUtf8(INFO_FILE) || !is_allowed_ext(lower_ext(name)))
            continue;
        // QDir::Files also lists links to files, so each path is checked against the own root
        // before it becomes an entry.
        if (!is_inside(own, folder.filePath(name)))
            continue;
        out.push_back({ classify_entry(name), rel + QLatin1Char('/') + name });
    }
    return out;
}

} // namespace

// Replaces all three hooks together; one left empty is switched off. A pass already running keeps
// the set it began with.
void set_calc_hooks(RenderHook render, RestoreHook restore, ForgetHook forget)
{
    auto hooks = std::make_shared<const Hooks>(Hooks { std::move(render), std::move(restore), std::move(forget) });
    std::lock_guard lock(g_hooks_mutex);
    g_hooks = std::move(hooks);
}

QString info_text(const std::vector<Value>& values, const Value& page, const Value& row_no,
                  const Value& color, const std::vector<OrderLine>& lines, const QStringList& calc)
{
    // Built once: the start-up refresh makes this text for every record.
    struct Heads {
        // Labels with the dash or "=" already attached, so that each line needs only one append
        // for them.
        std::array<QString, FIELD_COUNT> fields;
        std::array<QString, LINE_FIELD_COUNT> line_fields;
        QString page, row, color, line, sep;
    };
    static const Heads heads = [] {
        Heads h;
        for (int i = 0; i < FIELD_COUNT; ++i)
            h.fields[size_t(i)] = label_of(i) + DASH;
        for (int f = 0; f < LINE_FIELD_COUNT; ++f)
            h.line_fields[size_t(f)] = line_label(f) + QLatin1Char('=');
        h.page = PAGE_LABEL + DASH;
        h.row = ROW_LABEL + DASH;
        h.color = COLOR_LABEL + DASH;
        h.line = QString::fromUtf8(LINE_LABEL);
        h.sep = QString::fromUtf8(LINE_SEP);
        return h;
    }();
    const QLatin1String crlf("\r\n");
    QString out;
    out.reserve(400);
    // The remark alone may span lines (each break written as CR LF); every
    // other value stays on its line, so no line of it can pass for a label.
    const auto put_lines = [&](const QString& text) {
        // The usual remark without a break is appended directly, without the copies that replacing
        // would make.
        if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
            out += normalise_breaks(text).replace(QLatin1Char('\n'), crlf);
        else
            out += text;
    };
    const auto put = [&](const QString& text) { out += one_line(text); };
    for (int i = 0; i < FIELD_COUNT; ++i) {
        // The list is not written out: a restore builds it again from the files it finds in the
        // folder.
        if (i == ATTACHMENT_COL)
            continue;
        out += heads.fields[size_t(i)];
        // A values list that is too short is taken as null for the fields it lacks.
        const QString value = info_value(size_t(i) < values.size() ? values[size_t(i)] : Value(), is_money_column(i));
        if (i == REMARK_COL)
            put_lines(value);
        else
            put(value);
        out += crlf;
    }
    // Page, row and colour form the trailer by which layout_of finds the end of the remark. It
    // needs these three on consecutive lines in this order.
    out += heads.page;
    put(info_value(page, false));
    out += crlf;
    out += heads.row;
    put(info_value(row_no, false));
    out += crlf;
    out += heads.color;
    put(color_value(color));
    out += crlf;
    // A single order line is not written; restore_row likewise uses lines only from two on.
    if (lines.size() >= 2) {
        for (size_t n = 0; n < lines.size(); ++n) {
            out += heads.line + QString::number(n + 1) + DASH;
            for (int f = 0; f < LINE_FIELD_COUNT; ++f) {
                if (f > 0)
                    out += heads.sep;
                out += heads.line_fields[size_t(f)];
                // Money and empty marks are settled first, and the separators are doubled in the
                // finished text.
                out += line_value_text(info_value(lines[n][f], is_line_money(f)));
            }
            out += crlf;
        }
    }
    for (const QString& line : calc) {
        put(line);
        out += crlf;
    }
    return out;
}

// Attachments and profit do not count: a record with nothing else is treated as blank and is given
// no folder by sync_one.
bool has_content(const std::vector<Value>& values)
{
    for (size_t i = 0; i < values.size() && i < size_t(FIELD_COUNT); ++i) {
        if (int(i) == ATTACHMENT_COL || int(i) == PROFIT_COL)
            continue;
        if (!values[i].is_blank())
            return true;
    }
    return false;
}

// Works for one record without a pass or a batch, so a changed attachment list goes to the ledger
// at once. A map given by the caller is used directly; without one, a fresh map is read for this
// call and dropped after it.
std::optional<Value> sync_info_file(qint64 rid, DirNames* dir_names, const InfoOptions& options)
{
    StorageLock lock(storage_mutex());
    const auto hooks = current_hooks();
    if (dir_names)
        return sync_one(rid, *dir_names, options, *hooks);
    DirNames fresh = fetch_attach_dirs();
    return sync_one(rid, fresh, options, *hooks);
}

void sync_sheet_info(std::optional<qint64> sheet_id)
{
    if (!sheet_id)
        return;
    StorageLock lock(storage_mutex());
    const RootsPass roots(true);
    const auto hooks = current_hooks();
    // Read once, as the rows below all share this sheet.
    const Value page = Value(fetch_sheet_name(*sheet_id));
    DirNames dir_names = fetch_attach_dirs();
    const auto all_lines = fetch_lines(*sheet_id);
    std::vector<RecordRow> rows = fetch_all(*sheet_id);
    PassFolders pass;
    // Built on the same map that sync_one gets, so both speak of the same folders.
    DirPass batch(dir_names);
    qint64 n = 0;
    for (RecordRow& row : rows) {
        const qint64 rid = row[ROW_ID_IDX].as_int();
        // The number goes up for each row fetched, also for a blank one that gets no snapshot, so
        // it stays the row's place in the sheet.
        sync_one(rid, dir_names, placed(std::move(row), page, ++n, all_lines), *hooks, &pass, &batch);
        commit_when_full(batch);
    }
    batch.writes.commit();
}

void sync_all_info()
{
    StorageLock lock(storage_mutex());
    const RootsPass roots(true);
    const auto hooks = current_hooks();
    LedgerPass ledger = read_ledger();
    // Sheet names already looked up, so each sheet is asked for once however many records it has.
    std::map<qint64, Value> names;
    PassFolders pass;
    DirPass batch(ledger.dirs);
    for (PassRecord& record : ledger.records) {
        const qint64 rid = record.row[ROW_ID_IDX].as_int();
        // The page and row number given here are only fillers. A record without a sheet keeps the
        // null page, which still counts as given and spares a query in sync_one.
        InfoOptions options = placed(std::move(record.row), Value(), 0, ledger.lines);
        options.row_no = record.row_no;
        if (record.sheet) {
            auto name = names.find(*record.sheet);
            if (name == names.end())
                name = names.emplace(*record.sheet, Value(fetch_sheet_name(*record.sheet))).first;
            options.page = name->second;
        }
        sync_one(rid, ledger.dirs, options, *hooks, &pass, &batch);
        commit_when_full(batch);
    }
    batch.writes.commit();
}

namespace {

// The text of a field as the snapshot holds it, for comparing a record with a file.
QString field_text(int column, const Value& value)
{
    // Record and file go through the same formatting, so the number 5 and a file's "5.00" in a
    // money field compare as equal. Blanks at the ends are ignored, because reading a snapshot
    // drops them.
    const QString text = info_value(value, is_money_column(column));
    return (column == REMARK_COL ? normalise_breaks(text) : one_line(text)).trimmed();
}

// "记录信息.txt.<hex>.tmp": a snapshot being written.
bool is_info_temp_name(const QString& name)
{
    const QString head = QString::fromUtf8(INFO_FILE) + QLatin1Char('.');
    if (!name.startsWith(head) || !name.endsWith(TEMP_SUFFIX))
        return false;
    // What lies between head and suffix: for "记录信息.txt.1a2b.tmp" that is "1a2b".
    const QStringView hex = QStringView(name).mid(head.size(), name.size() - head.size() - TEMP_SUFFIX.size());
    if (hex.isEmpty() || hex.size() > 8)
        return false;
    // Lower case only, as write_replacing makes its names.
    for (const QChar c : hex)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

// Walks the folders below dir (never through a link) and removes the temporary
// files found there.
int remove_temps_below(int dir_fd, int depth)
{
    // Each level keeps its folder open while those below it are walked, so this limits open
    // descriptors as well as the recursion. The root is depth 0; folders below depth 32 are not
    // entered.
    constexpr int MAX_DEPTH = 32;
    // From here on the stream owns the descriptor given by the caller, and closedir closes it. If
    // no stream could be made, it is closed directly.
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
        ::close(dir_fd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* raw = entry->d_name;
        if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0)
            continue;
        unsigned char type = entry->d_type;
        // Some file systems leave the type out, so it is asked for separately, without following a
        // link.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), raw, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            // Links and special files stay unknown, and neither branch below touches them.
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            if (depth >= MAX_DEPTH)
                continue;
            // The entry may have changed since it was listed; if it is a link by now, the open
            // fails and it is passed over.
            const int sub = ::openat(::dirfd(dir), raw, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                removed += remove_temps_below(sub, depth + 1);
        } else if (type == DT_REG) {
            const QString name = QFile::decodeName(raw);
            // Counted only if the removal worked.
            if ((is_part_name(name) || is_info_temp_name(name)) && ::unlinkat(::dirfd(dir), raw, 0) == 0)
                ++removed;
        }
    }
    ::closedir(dir);
    return removed;
}

} // namespace

// Whether the snapshot in this folder describes the given row. All fields except the attachments
// have to agree, so one edited value is enough for a no.
bool snapshot_names(const QString& dir, const RecordRow& row)
{
    const QString path = dir + QLatin1Char('/') + QString::fromUtf8(INFO_FILE);
    const QFileInfo info(path);
    // A link is refused even if it leads to a regular file.
    if (info.isSymLink() || !info.isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    // UTF-8 has to be tried first: its rules are strict, while many UTF-8 texts would also pass as
    // GBK and come out as wrong characters.
    std::optional<QString> text = decode_utf8_truncated(bytes);
    if (!text)
        text = decode_gbk(bytes);
    if (!text)
        return false;
    const InfoFields fields = parse_info_text(*text);
    for (int i = 0; i < FIELD_COUNT; ++i) {
        if (i == ATTACHMENT_COL)
            continue;
        // A field that a shortened file no longer holds is null here, so it agrees only if the
        // record's field is blank too.
        if (field_text(i, fields.values[size_t(i)]) != field_text(i, row[size_t(field_pos(i))]))
            return false;
    }
    return true;
}

bool remove_info_file_at(const QString& root, const QString& dir)
{
    return remove_entry_file(root, dir + QLatin1Char('/') + QString::fromUtf8(INFO_FILE));
}

// True when the snapshot is gone or its folder does not exist; false when the record has no
// folder, shares it, or the path is refused.
bool remove_info_file(qint64 rid, const DirNames& dir_names)
{
    StorageLock lock(storage_mutex());
    const auto mine = dir_names.find(rid);
    if (mine == dir_names.end())
        return false;
    const QString folder = clean_rel(mine->second);
    // An empty path would stand for the root itself.
    if (folder.isEmpty())
        return false;
    // Another record stored in the same folder still needs the file. Both paths are cleaned first,
    // so a different spelling of the slashes does not hide this.
    for (const auto& [id, stored] : dir_names)
        if (id != rid && clean_rel(stored) == folder)
            return false;
    const QString own = root();
    const auto path = safe_rel(own, folder);
    if (!path)
        return false;
    return !QFileInfo(*path).isDir() || remove_info_file_at(own, *path);
}

int remove_left_temps()
{
    // The snapshot passes hold the same mutex while they write, so a temporary file that one of
    // them is still filling is not removed here.
    StorageLock lock(storage_mutex());
    const int fd = ::open(QFile::encodeName(QDir::cleanPath(root())).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    return remove_temps_below(fd, 0);
}

// This and the next two lay out the text afresh on each call. restore_plan, which needs all three
// results, makes one layout and shares it.
InfoFields parse_info_text(const QString& text)
{
    return fields_of(layout_of(text));
}

std::vector<OrderLine> parse_info_lines(const QString& text)
{
    return lines_of(layout_of(text));
}

CalcLines parse_info_calc(const QString& text)
{
    return calc_of(layout_of(text));
}

std::vector<InfoFileRef> scan_info_files()
{
    const QString own = QDir::cleanPath(root());
    const QDir base(own);
    std::vector<std::pair<QStringList, InfoFileRef>> found;
    // Links are not followed, so nothing outside the own root is ever read.
    QDirIterator it(own, QStringList { QString::fromUtf8(INFO_FILE) }, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // The iterator's name filter ignores case by default, so the exact name is checked again
        // here.
        if (info.isSymLink() || info.fileName() != QString::fromUtf8(INFO_FILE) || !is_inside(own, path))
            continue;
        const QString rel = base.relativeFilePath(info.path());
        // A snapshot directly in the root has no record folder and is left out without a note.
        if (rel.isEmpty() || rel == QLatin1String(".") || rel.startsWith(QLatin1String("..")))
            continue;
        found.push_back({ base.relativeFilePath(path).split(QLatin1Char('/')), InfoFileRef { rel, path } });
    }
    // Sorted by path parts, so a folder's contents stay together. As plain text "a-b/x" would come
    // before "a/x", because "-" sorts before "/"; by parts "a" comes first.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<InfoFileRef> out;
    out.reserve(found.size());
    for (auto& [parts, ref] : found)
        out.push_back(std::move(ref));
    return out;
}

namespace {

bool is_month_name(const QString& name)
{
    // Checks the form only, four digits, a dash, two digits and 月; the month number itself is not
    // tested.
    static const QRegularExpression month(QStringLiteral("^\\d{4}-\\d{2}月$"));
    return name == QStringLiteral("未定日期") || month.match(name).hasMatch();
}

// Why a snapshot found at rel describes no record of its own, or "" when it may:
// a record lives in "<month>/<name>"; a snapshot in a month folder, or in a
// folder below another snapshot's folder, is a leftover (a copy, a folder
// moved by hand), and taking it would count that record twice.
QString misplaced(const QString& rel, const QSet<QString>& with_snapshot)
{
    const QStringList parts = rel.split(QLatin1Char('/'));
    // Goes through the folders above rel from the top down: for "a/b/c" these are "a" and "a/b".
    for (qsizetype n = 1; n < parts.size(); ++n) {
        const QString above = parts.mid(0, n).join(QLatin1Char('/'));
        // A month folder on the first level is excepted. Otherwise one stray snapshot in it would
        // rule out all records of that month.
        if (with_snapshot.contains(above) && !(n == 1 && is_month_name(above)))
            return QStringLiteral("：在另一份快照（%1/%2）的文件夹里面，跳过了").arg(above, QString::fromUtf8(INFO_FILE));
    }
    if (parts.size() == 1 && is_month_name(rel))
        return QStringLiteral("：在月份文件夹里，不是哪一条记录的，跳过了");
    if (!is_record_rel(rel))
        return QStringLiteral("：不在「月份/记录」这一层的记录文件夹里，跳过了");
    return QString();
}

} // namespace

// Only reads the disk and changes nothing. Each snapshot that is found but not used leaves a note
// with the reason, so the caller can show what was passed over.
std::pair<std::vector<RestorePlanItem>, QStringList> restore_plan()
{
    std::vector<RestorePlanItem> items;
    QStringList notes;
    const QString info_name = QString::fromUtf8(INFO_FILE);
    const std::vector<InfoFileRef> found = scan_info_files();
    // Filled before any snapshot is judged, because misplaced() asks about folders above that may
    // come at any place in the list.
    QSet<QString> with_snapshot;
    for (const InfoFileRef& ref : found)
        with_snapshot.insert(ref.rel);
    for (const InfoFileRef& ref : found) {
        if (const QString why = misplaced(ref.rel, with_snapshot); !why.isEmpty()) {
            notes << ref.rel + QLatin1Char('/') + info_name + why;
            continue;
        }
        QFile file(ref.path);
        if (!file.open(QIODevice::ReadOnly)) {
            notes << ref.rel + QLatin1Char('/') + info_name + QStringLiteral("：读不出来，跳过了");
            continue;
        }
        const QByteArray bytes = file.readAll();
        // An error in the middle of reading still returns the bytes up to there. They are not
        // used, or half a record would look like a whole one.
        if (file.error() != QFileDevice::NoError) {
            notes << ref.rel + QLatin1Char('/') + info_name + QStringLiteral("：读不出来，跳过了");
            continue;
        }
        std::optional<QString> text = decode_utf8_truncated(bytes);
        if (!text)
            text = decode_gbk(bytes);
        if (!text) {
            notes << ref.rel + QLatin1Char('/') + info_name + QStringLiteral("：看不懂编码，跳过了");
            continue;
        }
        const InfoLayout layout = layout_of(*text);
        InfoFields fields = fields_of(layout);
        // A file without a single recognised field ends here too, so some other text under this
        // name makes no record.
        if (std::all_of(fields.values.begin(), fields.values.end(), [](const Value& v) { return v.is_blank(); })) {
            notes << ref.rel + QStringLiteral("：这份快照每个字段都是空，没建记录");
            continue;
        }
        RestorePlanItem item;
        item.rel = ref.rel;
        item.path = ref.path;
        item.values = std::move(fields.values);
        item.page = fields.page;
        item.row_no = fields.row_no;
        item.color = fields.color;
        item.lines = lines_of(layout);
        item.calc = calc_of(layout);
        item.entries = dir_entries(QFileInfo(ref.path).path(), ref.rel);
        items.push_back(std::move(item));
    }

    // Sheets in natural order, items without a sheet after them; then by row.
    struct Key {
        bool no_page;
        std::vector<NaturalRun> page;
        qint64 row;
    };
    std::vector<std::pair<Key, size_t>> keys;
    keys.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const RestorePlanItem& item = items[i];
        const bool no_page = item.page.is_blank();
        keys.push_back({ Key { no_page, natural_key(item.page.to_text()),
                               item.row_no.is_null() ? NO_ROW_SORT : item.row_no.as_int() },
                         i });
    }
    // Stable, so snapshots with the same sheet and row keep the path order of the scan, and the
    // same disk gives the same plan each time.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        const Key& x = a.first;
        const Key& y = b.first;
        // True when only y lacks a page, which puts x first.
        if (x.no_page != y.no_page)
            return y.no_page;
        if (natural_less(x.page, y.page))
            return true;
        if (natural_less(y.page, x.page))
            return false;
        return x.row < y.row;
    });
    std::vector<RestorePlanItem> sorted;
    sorted.reserve(items.size());
    // Each index occurs once in keys, so no item is moved from twice.
    for (const auto& [key, index] : keys)
        sorted.push_back(std::move(items[index]));
    return { std::move(sorted), notes };
}

// The sheets that a restore of this plan would fill, each once and in plan order. A blank page
// counts as the default sheet, by the same rule as sheet_name_of.
QStringList restore_pages_needed(const std::vector<RestorePlanItem>& plan)
{
    QStringList out;
    for (const RestorePlanItem& item : plan) {
        const QString name = item.page.is_blank() ? QString::fromUtf8(DEFAULT_SHEET) : item.page.to_text();
        if (!out.contains(name))
            out << name;
    }
    return out;
}

namespace {

// One restored record's row: its values with what its lines imply, its folder,
// its attachment list (the folder's files and the snapshot), lines and colour.
struct RestoreRow {
    std::vector<Value> values;
    std::vector<OrderLine> lines;
    // Stays null unless the record has at least two lines that could be worked out.
    Value lines_value;
};

RestoreRow restore_row(const RestorePlanItem& item)
{
    RestoreRow out;
    out.values = item.values;
    // The loops below and the binding of the insert index up to FIELD_COUNT without a check.
    out.values.resize(FIELD_COUNT);
    for (int i = 0; i < FIELD_COUNT; ++i)
        out.values[size_t(i)] = stored_field(i, out.values[size_t(i)]);
    if (item.lines.size() >= 2) {
        out.lines = normalize_lines(item.lines);
        if (const auto derived = derive_lines(out.lines)) {
            // What follows from the lines replaces what the file says for these fields, so the
            // record and its lines agree.
            for (size_t d = 0; d < DERIVED_KEYS.size(); ++d)
                out.values[size_t(column_index(std::string_view(DERIVED_KEYS[d])))] = (*derived)[int(d)];
            out.lines_value = lines_text(out.lines);
        } else {
            // Without derived values the lines are dropped and the record keeps the fields as they
            // were read.
            out.lines.clear();
        }
    }
    AttachmentList entries = item.entries;
    // The same path form that sync_one looks for, so the refresh after the restore finds it and
    // adds no second entry.
    entries.push_back({ QString::fromUtf8(KIND_FILE), item.rel + QLatin1Char('/') + QString::fromUtf8(INFO_FILE) });
    out.values[size_t(ATTACHMENT_COL)] = dump_attachments(entries);
    return out;
}

QString sheet_name_of(const RestorePlanItem& item)
{
    return item.page.is_blank() ? QString::fromUtf8(DEFAULT_SHEET) : item.page.to_text();
}

// Carries the result of the transaction to the steps after it. The ids and the lines run parallel
// to the plan, by index.
struct RestoredLedger {
    std::vector<qint64> old_ids;
    std::vector<std::optional<qint64>> ids; // per plan item; nothing when skipped
    std::vector<std::vector<OrderLine>> lines;
    // Sheet ids by name. Its size also gives the next page number, so a sheet that was rolled back
    // has to be erased from it.
    std::map<QString, qint64> sheets;
};

} // namespace

RestoreStats restore_from_info()
{
    StorageLock lock(storage_mutex());
    auto [plan, notes] = restore_plan();
    RestoreStats stats;
    // Returns before anything is cleared: with no usable snapshot the ledger stays untouched.
    if (plan.empty()) {
        stats.skipped = notes.isEmpty() ? QStringList { QStringLiteral("没找到任何 记录信息.txt") } : notes;
        return stats;
    }
    const auto hooks = current_hooks();

    // Clearing, the sheets, every record and the lifted sheet limits are one
    // transaction: a kill or a failure leaves the ledger as it was. An item that
    // cannot be stored is rolled back alone and reported.
    RestoredLedger done = db_call([&] {
        RestoredLedger out;
        SQLite::Database db = get_conn();
        // Takes the write lock at the start, so no other writer can get in between reading the old
        // ids and clearing the tables.
        SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
        {
            // Has to run before the delete; the forget hook needs these ids later.
            SQLite::Statement ids(db, "SELECT id FROM records");
            while (ids.executeStep())
                out.old_ids.push_back(ids.getColumn(0).getInt64());
        }
        stats.cleared = { db.execAndGet("SELECT COUNT(*) FROM records").getInt(),
                          db.execAndGet("SELECT COUNT(*) FROM sheets").getInt() };
        db.exec("DELETE FROM records");
        db.exec("DELETE FROM sheets");
        // SQLite makes this table only once a table with AUTOINCREMENT exists. With its rows gone,
        // the new ids start from 1 again.
        if (db.tableExists("sqlite_sequence"))
            db.exec("DELETE FROM sqlite_sequence WHERE name IN ('records', 'sheets')");

        std::string sql = "INSERT INTO records (";
        for (const Column& c : COLUMNS)
            sql += std::string(c.key) + ", ";
        sql += std::string("sheet_id, attach_dir, lines, ") + ROW_COLOR_COL + ") VALUES (";
        // One mark for each field plus four for sheet, folder, lines and colour, in the order in
        // which they are bound below.
        for (int i = 0; i < FIELD_COUNT + 4; ++i)
            sql += i ? ", ?" : "?";
        sql += ")";
        SQLite::Statement insert(db, sql);
        SQLite::Statement add_sheet(db, "INSERT INTO sheets (name, page_no) VALUES (?, ?)");

        out.ids.resize(plan.size());
        out.lines.resize(plan.size());
        for (size_t k = 0; k < plan.size(); ++k) {
            const RestorePlanItem& item = plan[k];
            const QString name = sheet_name_of(item);
            const bool new_sheet = !out.sheets.count(name);
            db.exec("SAVEPOINT restore_item");
            try {
                if (new_sheet) {
                    add_sheet.bind(1, name.toStdString());
                    // The size is read before the sheet is entered, so the first one gets page
                    // number 1.
                    add_sheet.bind(2, int64_t(out.sheets.size() + 1));
                    add_sheet.exec();
                    add_sheet.reset();
                    out.sheets[name] = db.getLastInsertRowid();
                }
                // Thrown inside the savepoint, so a refused folder is undone and noted just like
                // an insert that failed.
                if (!is_record_rel(item.rel))
                    throw DbError("这个文件夹不能当记录的资料夹");
                RestoreRow row = restore_row(item);
                for (int i = 0; i < FIELD_COUNT; ++i)
                    bind_value(insert, i + 1, row.values[size_t(i)]);
                bind_value(insert, FIELD_COUNT + 1, Value(out.sheets.at(name)));
                bind_value(insert, FIELD_COUNT + 2, Value(item.rel));
                bind_value(insert, FIELD_COUNT + 3, row.lines_value);
                bind_value(insert, FIELD_COUNT + 4, row_color_value(item.color));
                insert.exec();
                insert.reset();
                db.exec("RELEASE restore_item");
                out.ids[k] = db.getLastInsertRowid();
                out.lines[k] = std::move(row.lines);
            } catch (const std::exception& e) {
                // Both statements may have stopped halfway and are used again for the next item.
                // tryReset does not throw, so the rollback below is reached.
                insert.tryReset();
                add_sheet.tryReset();
                db.exec("ROLLBACK TO restore_item");
                // Rolling back to a savepoint leaves it open; it takes the release to end it.
                db.exec("RELEASE restore_item");
                // The rollback removed the sheet's row as well. The next item of that sheet then
                // makes it anew, with the same page number.
                if (new_sheet)
                    out.sheets.erase(name);
                notes << item.rel + QStringLiteral("：这份快照存不进账本（%1），跳过了").arg(QString::fromUtf8(e.what()));
            }
        }
        // No item could be stored: the ledger still gets one sheet.
        if (out.sheets.empty()) {
            add_sheet.bind(1, DEFAULT_SHEET);
            add_sheet.bind(2, int64_t(1));
            add_sheet.exec();
        }
        stats.users = db.exec("UPDATE users SET sheets = '' WHERE sheets IS NOT NULL AND sheets <> ''");
        tx.commit();
        return out;
    });
    stats.skipped = notes;
    for (size_t k = 0; k < plan.size(); ++k) {
        const QString name = sheet_name_of(plan[k]);
        // Lists only sheets that received at least one record, in plan order.
        if (done.ids[k] && !stats.pages.contains(name))
            stats.pages << name;
    }
    // Has to come before any state is restored: the new ids start from 1 and can equal old ones,
    // so forgetting later would drop states just put back. A failing hook is ignored, as the
    // ledger is already committed.
    if (hooks->forget) {
        try {
            hooks->forget(done.old_ids);
        } catch (...) {
        }
    }

    // Then the snapshots, with the new sheet names and row numbers, and the
    // calculator states under the new ids.
    const RootsPass roots(true);
    DirNames dir_names;
    for (size_t k = 0; k < plan.size(); ++k)
        if (done.ids[k])
            dir_names[*done.ids[k]] = plan[k].rel;
    // Read back from the ledger, so the snapshots are made from the values as stored, not from
    // those in the plan.
    std::map<qint64, RecordRow> rows;
    for (RecordRow& row : fetch_all())
        rows.emplace(row[ROW_ID_IDX].as_int(), std::move(row));
    std::map<qint64, qint64> sheet_rows;
    PassFolders pass;
    DirPass batch(dir_names);
    for (size_t k = 0; k < plan.size(); ++k) {
        if (!done.ids[k])
            continue;
        const RestorePlanItem& item = plan[k];
        const qint64 rid = *done.ids[k];
        const QString name = sheet_name_of(item);
        InfoOptions options;
        if (const auto row = rows.find(rid); row != rows.end())
            options.row = std::move(row->second);
        options.page = Value(name);
        // Counts anew within each sheet in plan order, so gaps close: rows 3, 7 and 8 of the files
        // become 1, 2 and 3.
        options.row_no = Value(++sheet_rows[done.sheets.at(name)]);
        options.lines = done.lines[k];
        QStringList calc;
        for (const auto& [n, texts] : item.calc)
            calc << texts;
        // Always set, even when empty, so the snapshot keeps the calculator lines of the file and
        // the render hook is not asked for states that are not restored yet.
        options.calc = calc;
        sync_one(rid, dir_names, options, *hooks, &pass, &batch);
        commit_when_full(batch);

        if (!item.calc.empty() && hooks->restore) {
            // A failure here costs only this record's calculator state; the record itself is
            // stored and still counted.
            try {
                stats.calc += hooks->restore(rid, item.calc);
            } catch (...) {
            }
        }
        ++stats.records;
    }
    batch.writes.commit();
    return stats;
}

} // namespace storage
