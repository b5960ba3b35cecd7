#include "storage/info_text.h"

#include "storage/columns.h"

#include <iconv.h>

#include <array>
#include <cerrno>

namespace storage {

namespace {

const QString DASH = QStringLiteral("-");
const QString EMPTY_MARK = QStringLiteral("空");
const QString PAGE_LABEL = QStringLiteral("页面");
const QString ROW_LABEL = QStringLiteral("行数");
const QString COLOR_LABEL = QStringLiteral("颜色");

// The labels as texts, made once: the reader compares every line with them.
struct Labels {
    std::array<QString, FIELD_COUNT> fields;
    std::array<QString, LINE_FIELD_COUNT> line_fields;
    std::array<QString, ROW_COLORS.size()> color_names;
    QString line_head = QString::fromUtf8(LINE_LABEL);
    QString calc_head = QString::fromUtf8(CALC_LABEL);
};

const Labels& labels()
{
    static const Labels made = [] {
        Labels l;
        for (int i = 0; i < FIELD_COUNT; ++i)
            l.fields[size_t(i)] = QString::fromUtf8(COLUMNS[size_t(i)].label);
        for (int f = 0; f < LINE_FIELD_COUNT; ++f)
            l.line_fields[size_t(f)] = l.fields[size_t(column_index(std::string_view(LINE_FIELDS[size_t(f)])))];
        for (size_t c = 0; c < ROW_COLORS.size(); ++c)
            l.color_names[c] = QString::fromUtf8(ROW_COLORS[c].name);
        return l;
    }();
    return made;
}

const QString& label_of(int column) { return labels().fields[size_t(column)]; }

const QString& line_label(int line_field) { return labels().line_fields[size_t(line_field)]; }

// ---- writing -----------------------------------------------------------------

// Whether the text is the empty mark in `pairs` or more pairs of 「」 (0: the mark itself).
bool is_wrapped_mark(QStringView text, qsizetype pairs)
{
    qsizetype n = 0;
    while (n < text.size() && text[n] == u'「')
        ++n;
    if (n < pairs || text.size() != 2 * n + 1 || text[n] != EMPTY_MARK[0])
        return false;
    for (qsizetype i = n + 1; i < text.size(); ++i)
        if (text[i] != u'」')
            return false;
    return true;
}

// The empty mark stands for no value: a value that is the mark itself (or
// the mark in pairs of 「」) is written in one pair more, so that it reads
// back as it was.
QString marked_text(const QString& text)
{
    if (text.isEmpty())
        return EMPTY_MARK;
    return is_wrapped_mark(text, 0) ? u'「' + text + u'」' : text;
}

QString info_value(const Value& v, bool money)
{
    if (v.is_null())
        return EMPTY_MARK;
    if (money && v.is_number())
        return money_2dp(v.as_double());
    return marked_text(v.to_text().trimmed());
}

// The remark as it is, blanks and breaks included; only no text at all is
// written as the empty mark.
QString remark_value(const Value& v)
{
    return marked_text(v.is_null() ? QString() : v.to_text());
}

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
        const QString& label = line_label(f);
        if (!text.mid(at).startsWith(label))
            continue;
        qsizetype end = at + label.size();
        while (end < text.size() && text[end].isSpace())
            ++end;
        if (end < text.size() && text[end] == QLatin1Char('='))
            return true;
    }
    return false;
}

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
        const QStringView rest = QStringView(text).mid(i + 1);
        if (rest.isEmpty() || rest.front() == LINE_SEP_CHAR || line_label_follows(rest))
            out += LINE_SEP_CHAR;
    }
    return out;
}

// The pieces of an order line: split at a single "｜" before a line label and
// "="; "｜｜" is one "｜" of a value, and any other "｜" belongs to its value.
QStringList line_pieces(QStringView rest)
{
    QStringList pieces;
    QString current;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QChar c = rest[i];
        if (c != LINE_SEP_CHAR) {
            current += c;
        } else if (i + 1 < rest.size() && rest[i + 1] == LINE_SEP_CHAR) {
            current += c;
            ++i;
        } else if (line_label_follows(rest.mid(i + 1))) {
            pieces << current;
            current.clear();
        } else {
            current += c;
        }
    }
    pieces << current;
    return pieces;
}

// A file cut short in the middle of a character still reads as UTF-8 up to there.
std::optional<QString> decode_utf8_truncated(const QByteArray& bytes)
{
    if (auto whole = decode_utf8(bytes))
        return whole;
    for (int cut = 1; cut <= 3 && cut < bytes.size(); ++cut) {
        const auto lead = uchar(bytes[bytes.size() - cut]);
        if (lead >= 0x80 && lead <= 0xBF)
            continue; // a continuation byte: look one further back
        const int need = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
        if (need <= cut)
            return std::nullopt;
        return decode_utf8(bytes.left(bytes.size() - cut));
    }
    return std::nullopt;
}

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
    QByteArray in = bytes;
    QByteArray out(in.size() * 2 + 16, Qt::Uninitialized);
    char* src = in.data();
    size_t src_left = size_t(in.size());
    char* dst = out.data();
    size_t dst_left = size_t(out.size());
    while (src_left > 0) {
        if (iconv(cd.get(), &src, &src_left, &dst, &dst_left) == size_t(-1)) {
            if (errno != E2BIG)
                return std::nullopt; // invalid or incomplete sequence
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

// A label line, as views into the snapshot's text.
struct InfoLine {
    QStringView label;
    QStringView rest;
};

struct InfoLayout {
    std::vector<InfoLine> lines; // label lines outside the remark block, in file order
    int remark_at = -1; // position of the remark among lines, or -1
    Value remark;
};

Value read_value(QStringView rest)
{
    if (rest.isEmpty() || rest == EMPTY_MARK)
        return Value();
    if (is_wrapped_mark(rest, 1))
        return Value(rest.mid(1, rest.size() - 2).toString());
    return Value(rest.toString());
}

Value read_money(QStringView rest)
{
    const Value v = read_value(rest);
    if (v.is_null())
        return v;
    // As the one owner reads a record's money; what it refuses stays as text.
    if (const auto number = read_record_money(v).value)
        return Value(*number);
    return v;
}

// The blanks a pattern's "\s" stands for, and no others.
bool is_pattern_space(QChar c)
{
    return c == QLatin1Char(' ') || (c.unicode() >= 0x09 && c.unicode() <= 0x0D);
}

bool is_ascii_digit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

// The head, then ASCII digits only; or, with spaces, digits with blanks around them.
bool is_numbered_label(QStringView label, const QString& head, bool spaces)
{
    if (!label.startsWith(head))
        return false;
    const QStringView rest = label.mid(head.size());
    qsizetype at = 0;
    if (spaces)
        while (at < rest.size() && is_pattern_space(rest[at]))
            ++at;
    const qsizetype digits = at;
    while (at < rest.size() && is_ascii_digit(rest[at]))
        ++at;
    if (at == digits)
        return false;
    if (spaces)
        while (at < rest.size() && is_pattern_space(rest[at]))
            ++at;
    return at == rest.size();
}

bool is_known_label(QStringView label)
{
    if (label == PAGE_LABEL || label == ROW_LABEL || label == COLOR_LABEL)
        return true;
    for (int i = 0; i < FIELD_COUNT; ++i)
        if (label == label_of(i))
            return true;
    return is_numbered_label(label, labels().line_head, false) || is_numbered_label(label, labels().calc_head, true);
}

// One line of the file and the break that ends it (none for the last).
struct RawLine {
    QStringView text;
    QStringView ending;
};

// The remark is the one field that may span lines: it runs from its line to the
// trailer ("页面-", "行数-", "颜色-" on consecutive lines) that the writer puts
// right after it, taking the last such trailer so a remark that itself holds
// one stays whole. Without a trailer (a file cut short, a hand-made one) it
// runs up to the next line with a known label. The layout points into `text`.
InfoLayout layout_of(const QString& text)
{
    QStringView body(text);
    if (body.startsWith(QChar(0xFEFF)))
        body = body.mid(1);
    // Any break ends a line; each line's own break is kept, so the remark comes
    // back with the very breaks it was written with.
    std::vector<RawLine> raw;
    raw.reserve(32);
    for (qsizetype at = 0;;) {
        qsizetype end = at;
        while (end < body.size() && body[end] != QLatin1Char('\n') && body[end] != QLatin1Char('\r'))
            ++end;
        RawLine& line = raw.emplace_back(RawLine { body.mid(at, end - at), QStringView() });
        if (end == body.size())
            break;
        const qsizetype width = body[end] == QLatin1Char('\r') && end + 1 < body.size() && body[end + 1] == QLatin1Char('\n') ? 2 : 1;
        line.ending = body.mid(end, width);
        at = end + width;
    }

    // A line without a dash is no label line: its label stays empty and it has no rest.
    struct Parsed {
        bool labelled = false;
        InfoLine line;
    };
    std::vector<Parsed> parsed;
    parsed.reserve(raw.size());
    for (const RawLine& line : raw) {
        const QStringView trimmed = line.text.trimmed();
        const qsizetype dash = trimmed.indexOf(QLatin1Char('-'));
        if (dash < 0)
            parsed.emplace_back();
        else
            parsed.push_back({ true, InfoLine { trimmed.left(dash).trimmed(), trimmed.mid(dash + 1).trimmed() } });
    }
    const qsizetype count = qsizetype(parsed.size());
    const auto label_at = [&](qsizetype i) { return i < count ? parsed[size_t(i)].line.label : QStringView(); };

    const QString& remark_label = label_of(COL_REMARK);
    qsizetype start = -1;
    for (qsizetype i = 0; i < count && start < 0; ++i)
        if (label_at(i) == remark_label)
            start = i;

    qsizetype end = count; // one past the remark block
    if (start >= 0) {
        qsizetype trailer = -1;
        for (qsizetype i = start + 1; i + 2 < count; ++i) {
            if (label_at(i) == PAGE_LABEL && label_at(i + 1) == ROW_LABEL && label_at(i + 2) == COLOR_LABEL)
                trailer = i;
        }
        if (trailer >= 0) {
            end = trailer;
        } else {
            for (qsizetype i = start + 1; i < count; ++i)
                if (parsed[size_t(i)].labelled && is_known_label(parsed[size_t(i)].line.label)) {
                    end = i;
                    break;
                }
            // The break that ends the file ends the remark's last line.
            if (end == count && end > start + 1 && raw.back().text.isEmpty())
                --end;
        }
    }

    InfoLayout out;
    out.lines.reserve(parsed.size());
    for (qsizetype i = 0; i < count; ++i) {
        if (i == start) {
            // Taken from the line as it stands: the remark keeps its own
            // blanks and its breaks up to the one that ends its last line.
            const QStringView first = raw[size_t(i)].text;
            QString block = first.mid(first.indexOf(QLatin1Char('-')) + 1).toString();
            for (qsizetype j = start + 1; j < end; ++j) {
                block += raw[size_t(j - 1)].ending;
                block += raw[size_t(j)].text;
            }
            out.remark_at = int(out.lines.size());
            out.remark = read_value(block);
            out.lines.push_back(InfoLine { remark_label, QStringView() });
            i = end - 1;
            continue;
        }
        if (parsed[size_t(i)].labelled)
            out.lines.push_back(parsed[size_t(i)].line);
    }
    return out;
}

Value read_row_no(QStringView rest)
{
    QString digits;
    for (const QChar c : rest)
        if (c.isDigit())
            digits += QChar(u'0' + c.digitValue());
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    return ok ? Value(n) : Value();
}

Value read_color(QStringView rest)
{
    const QString lower = rest.toString().toLower();
    for (const auto& named : ROW_COLORS)
        if (lower == QLatin1String(named.color))
            return Value(named.color);
    for (size_t c = 0; c < ROW_COLORS.size(); ++c)
        if (rest.contains(labels().color_names[c]))
            return Value(ROW_COLORS[c].color);
    return Value();
}

InfoFields fields_of(const InfoLayout& layout)
{
    InfoFields out;
    out.values.assign(FIELD_COUNT, Value());
    for (size_t k = 0; k < layout.lines.size(); ++k) {
        const InfoLine& line = layout.lines[k];
        if (int(k) == layout.remark_at) {
            out.values[size_t(COL_REMARK)] = layout.remark;
            continue;
        }
        if (line.label == PAGE_LABEL) {
            out.page = read_value(line.rest);
        } else if (line.label == ROW_LABEL) {
            out.row_no = read_row_no(line.rest);
        } else if (line.label == COLOR_LABEL) {
            out.color = read_color(line.rest);
        } else {
            for (int i = 0; i < FIELD_COUNT; ++i)
                if (line.label == label_of(i)) {
                    out.values[size_t(i)] = is_money_column(i) ? read_money(line.rest) : read_value(line.rest);
                    break;
                }
        }
    }
    return out;
}

std::vector<OrderLine> lines_of(const InfoLayout& layout)
{
    std::vector<OrderLine> out;
    for (const InfoLine& line : layout.lines) {
        if (!is_numbered_label(line.label, labels().line_head, false))
            continue;
        OrderLine order;
        bool any = false;
        for (const QString& piece : line_pieces(line.rest)) {
            const qsizetype eq = piece.indexOf(QLatin1Char('='));
            if (eq < 0)
                continue;
            const QStringView label = QStringView(piece).left(eq).trimmed();
            const QStringView value = QStringView(piece).mid(eq + 1).trimmed();
            for (int f = 0; f < LINE_FIELD_COUNT; ++f)
                if (label == line_label(f)) {
                    order[f] = is_line_money(f) ? read_money(value) : read_value(value);
                    any = true;
                    break;
                }
        }
        if (any)
            out.push_back(order);
    }
    return out;
}

CalcLines calc_of(const InfoLayout& layout)
{
    CalcLines out;
    const QString& head = labels().calc_head;
    for (const InfoLine& line : layout.lines) {
        if (line.rest.isEmpty() || !is_numbered_label(line.label, head, true))
            continue;
        // The line number: the first run of digits after the head.
        qsizetype from = head.size();
        while (!is_ascii_digit(line.label[from]))
            ++from;
        qsizetype to = from;
        while (to < line.label.size() && is_ascii_digit(line.label[to]))
            ++to;
        bool ok = false;
        const int n = line.label.mid(from, to - from).toInt(&ok);
        if (ok) {
            QString text;
            text.reserve(line.label.size() + 1 + line.rest.size());
            text += line.label;
            text += DASH;
            text += line.rest;
            out[n] << text;
        }
    }
    return out;
}

} // namespace

QString calc_line_text(int line_no, const QString& text)
{
    static const QString label = QString::fromUtf8(CALC_LABEL);
    QString out;
    out.reserve(label.size() + 12 + text.size());
    out += label;
    out += QString::number(line_no);
    out += DASH;
    out += text;
    return out;
}

void append_calc_line(QByteArray& out, int line_no, std::string_view text)
{
    out += CALC_LABEL;
    out += QByteArray::number(line_no);
    out += '-'; // calc_line_text's DASH
    append_one_line(out, text);
    out += "\r\n";
}

QString info_text(const std::vector<Value>& values, const Value& page, const Value& row_no,
                  const Value& color, const std::vector<OrderLine>& lines, const QStringList& calc)
{
    // Built once: the start-up refresh makes this text for every record.
    struct Heads {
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
    const auto put = [&](const QString& text) { out += one_line(text); };
    for (int i = 0; i < FIELD_COUNT; ++i) {
        if (i == COL_ATTACHMENT)
            continue;
        out += heads.fields[size_t(i)];
        const Value field = size_t(i) < values.size() ? values[size_t(i)] : Value();
        // The remark alone may span lines, written as it is so a restore gives
        // it back exactly; every other value stays on its line, so no line of
        // it can pass for a label.
        if (i == COL_REMARK)
            out += remark_value(field);
        else
            put(info_value(field, is_money_column(i)));
        out += crlf;
    }
    out += heads.page;
    put(info_value(page, false));
    out += crlf;
    out += heads.row;
    put(info_value(row_no, false));
    out += crlf;
    out += heads.color;
    put(color_value(color));
    out += crlf;
    if (lines.size() >= 2) {
        for (size_t n = 0; n < lines.size(); ++n) {
            out += heads.line + QString::number(n + 1) + DASH;
            for (int f = 0; f < LINE_FIELD_COUNT; ++f) {
                if (f > 0)
                    out += heads.sep;
                out += heads.line_fields[size_t(f)];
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

bool has_content(const std::vector<Value>& values)
{
    for (size_t i = 0; i < values.size() && i < size_t(FIELD_COUNT); ++i) {
        if (int(i) == COL_ATTACHMENT || int(i) == COL_PROFIT)
            continue;
        if (!values[i].is_blank())
            return true;
    }
    return false;
}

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

InfoSnapshot parse_info(const QString& text)
{
    const InfoLayout layout = layout_of(text);
    return InfoSnapshot { fields_of(layout), lines_of(layout), calc_of(layout) };
}

std::optional<QString> decode_info_bytes(const QByteArray& bytes)
{
    if (auto text = decode_utf8_truncated(bytes))
        return text;
    return decode_gbk(bytes);
}

bool same_info_text(const QByteArray& file_bytes, const QByteArray& wanted)
{
    if (file_bytes == wanted)
        return true;
    // A file an editor saved with LF line ends still holds the text; the
    // remark's own breaks are part of it.
    const auto decoded = decode_utf8(file_bytes);
    return decoded && *decoded == QString::fromUtf8(wanted).replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

QString info_field_text(int column, const Value& value)
{
    const QString text = info_value(value, is_money_column(column));
    return (column == COL_REMARK ? normalise_breaks(text) : one_line(text)).trimmed();
}

} // namespace storage
