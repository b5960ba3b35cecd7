/*
 * Turns a Launcher into desktop-file text and back, and reads and writes such files. Writing
 * applies two layers in order, exec_quote for the command line and then escape_value for the key
 * file; parse_launcher undoes them in reverse, and the two sides must change together. On a
 * rewrite, write_launcher passes the old text to launcher_text, which carries over the lines it
 * does not own. The line helpers work on raw bytes, so kept lines are not re-encoded.
 */
#include "platform/shortcuts.h"

#include "platform/replace_file.h"

#include <QFile>

#include <cstdio>

namespace platform {

namespace {

const QByteArray MAIN_GROUP = "[Desktop Entry]";
// Nothing we write comes near this; a bigger file is no launcher of ours.
constexpr qint64 LAUNCHER_MAX_BYTES = 256 * 1024;

const char* const MARK_KEY = "X-Tovalen-Launcher";

// Keys this layer writes; a rewrite drops their old values, translations included,
// so a stale "Name[zh_CN]=" cannot hide the new name.
bool is_own_key(const QByteArray& key)
{
    static const QByteArrayList own { "Type", "Version", "Name", "Comment", "Exec", "TryExec",
                                      "Path", "Icon", "Terminal", MARK_KEY };
    // Cuts the locale suffix: "Name[zh_CN]" has its bracket at 4 and is looked up as "Name".
    const qsizetype bracket = key.indexOf('[');
    return own.contains(bracket < 0 ? key : key.left(bracket));
}

// The string escapes of key files; blanks at either end would be trimmed away.
QString escape_value(const QString& value)
{
    QString out;
    out.reserve(value.size() + 8);
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u' ' && (i == 0 || i == value.size() - 1))
            out += QStringLiteral("\\s");
        else
            out += c;
    }
    return out;
}

// Inverse of escape_value. An unknown pair such as "\;" keeps both characters, and a lone
// backslash at the end stays, so no input is rejected or loses text.
QString unescape_value(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar d = value[++i];
        if (d == u's')
            out += u' ';
        else if (d == u'n')
            out += u'\n';
        else if (d == u'r')
            out += u'\r';
        else if (d == u't')
            out += u'\t';
        else if (d == u'\\')
            out += u'\\';
        else
            out += QString(c) + d;
    }
    return out;
}

// Shared by exec_quote and exec_split, so that what one escapes inside quotes the other unescapes.
bool is_exec_escaped(QChar c)
{
    return c == u'"' || c == u'`' || c == u'$' || c == u'\\';
}

struct KeyLine {
    QByteArray key;
    QByteArray value;
};

// A "key=value" line, blanks around the "=" dropped; none for anything else.
std::optional<KeyLine> key_line(const QByteArray& line)
{
    const qsizetype eq = line.indexOf('=');
    // Position 0 is refused along with a missing "=", as it would mean an empty key.
    if (eq <= 0 || line.startsWith('#') || line.startsWith('['))
        return std::nullopt;
    QByteArray value = line.mid(eq + 1);
    qsizetype lead = 0;
    while (lead < value.size() && (value[lead] == ' ' || value[lead] == '\t'))
        ++lead;
    // Only leading blanks of the value go: "Name = My App " gives "Name" and "My App " with its
    // last blank.
    return KeyLine { line.left(eq).trimmed(), value.mid(lead) };
}

QByteArrayList text_lines(const QByteArray& text)
{
    QByteArrayList lines = text.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // A final newline makes split return one empty element more. Dropping it keeps a rewrite from
    // adding a blank line each time; "a\n\n" still yields "a" and "".
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool is_group(const QByteArray& line)
{
    return line.startsWith('[') && line.trimmed().endsWith(']');
}

} // namespace

// Quotes every argument, even plain ones, so an empty argument survives as "" and blanks need no
// special case. The argument 5$ 10% becomes "5\$ 10%%".
QString exec_quote(const QStringList& argv)
{
    QStringList quoted;
    quoted.reserve(argv.size());
    for (const QString& arg : argv) {
        QString q = QStringLiteral("\"");
        for (const QChar c : arg) {
            if (is_exec_escaped(c))
                q += u'\\';
            q += c;
            // A lone "%" would start a field code that the desktop expands.
            if (c == u'%')
                q += u'%';
        }
        q += u'"';
        quoted.append(q);
    }
    return quoted.join(u' ');
}

// Scans once, building cur until an unquoted blank ends it. The text "a b" %f c, quotes included,
// gives two arguments, a b and c.
std::optional<QStringList> exec_split(const QString& value)
{
    QStringList args;
    QString cur;
    // Tells an empty quoted argument from no argument at all, which an empty cur alone cannot.
    bool has_token = false;
    bool in_quote = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        const bool has_next = i + 1 < value.size();
        // Handled ahead of the quote state, so it works the same inside and outside quotes. A
        // dropped field code leaves has_token alone, so a bare %f adds no empty argument; a "%" at
        // the very end is taken as an ordinary character.
        if (c == u'%' && has_next) {
            const QChar d = value[++i];
            if (d == u'%') {
                cur += u'%';
                has_token = true;
            } else if (!d.isLetter()) {
                cur += c;
                cur += d;
                has_token = true;
            }
            // Field codes (%f, %u, %i, …) stand for what the desktop passes; we pass nothing.
            continue;
        }
        if (in_quote) {
            // Inside quotes a backslash escapes only the four special characters and is otherwise
            // literal; outside them it takes whatever character follows. A closing quote does not
            // end the argument: "a"b reads as ab.
            if (c == u'"')
                in_quote = false;
            else if (c == u'\\' && has_next && is_exec_escaped(value[i + 1]))
                cur += value[++i];
            else
                cur += c;
            continue;
        }
        if (c == u' ' || c == u'\t' || c == u'\n') {
            if (has_token)
                args.append(cur);
            cur.clear();
            has_token = false;
        } else if (c == u'"') {
            in_quote = true;
            has_token = true;
        } else if (c == u'\\' && has_next) {
            cur += value[++i];
            has_token = true;
        } else {
            cur += c;
            has_token = true;
        }
    }
    if (in_quote)
        return std::nullopt;
    if (has_token)
        args.append(cur);
    return args;
}

QByteArray launcher_text(const Launcher& launcher, const QByteArray& keep)
{
    QByteArrayList before;
    QByteArrayList kept_keys;
    QByteArrayList after;
    const QByteArrayList old_lines = text_lines(keep);
    // Old text without this exact header line is dropped as a whole, since there is no main group
    // to merge into.
    if (old_lines.contains(MAIN_GROUP)) {
        int group = 0; // 0 before any group, 1 in the main group, 2 past it
        for (const QByteArray& line : old_lines) {
            // A second main header counts as a later group, so its lines are carried over
            // unmerged.
            if (is_group(line))
                group = (line == MAIN_GROUP && group == 0) ? 1 : 2;
            else if (group == 0)
                before.append(line);
            else if (group == 1) {
                const auto kv = key_line(line);
                // Comments and blank lines are no key lines and are kept along with unknown keys.
                if (!kv || !is_own_key(kv->key))
                    kept_keys.append(line);
            }
            // A separate test, not another else, so that the header line which has just moved
            // group to 2 is kept too. The main header is not collected, because it is written
            // afresh below.
            if (group == 2)
                after.append(line);
        }
    }

    QByteArrayList out = before;
    out << MAIN_GROUP << "Type=Application" << "Version=1.0";
    auto put = [&out](const char* key, const QString& value) {
        out << QByteArray(key) + '=' + escape_value(value).toUtf8();
    };
    put("Name", launcher.name);
    put("Comment", launcher.comment);
    // Quoted here and escaped again in put: one backslash in an argument becomes two, then four in
    // the file.
    put("Exec", exec_quote(launcher.exec));
    put("Path", launcher.work_dir);
    if (!launcher.icon.isEmpty())
        put("Icon", launcher.icon);
    out << "Terminal=false";
    if (!launcher.mark.isEmpty())
        put(MARK_KEY, launcher.mark);
    // Must come before the later groups, or these keys would end up under another group's header.
    out += kept_keys;
    out += after;
    return out.join('\n') + '\n';
}

std::optional<Launcher> parse_launcher(const QByteArray& text)
{
    bool in_main = false;
    bool seen_main = false;
    Launcher launcher;
    QString exec;
    for (const QByteArray& line : text_lines(text)) {
        if (is_group(line)) {
            // Only the first main group is read; any other header ends it.
            in_main = line == MAIN_GROUP && !seen_main;
            seen_main = seen_main || in_main;
            continue;
        }
        if (!in_main)
            continue;
        const auto kv = key_line(line);
        if (!kv)
            continue;
        const QString value = unescape_value(QString::fromUtf8(kv->value));
        // Keys are compared whole, so "Name[de]" is passed over. When a key is repeated, the last
        // value wins.
        if (kv->key == "Name")
            launcher.name = value;
        else if (kv->key == "Comment")
            launcher.comment = value;
        else if (kv->key == "Exec")
            exec = value;
        else if (kv->key == "Path")
            launcher.work_dir = value;
        else if (kv->key == "Icon")
            launcher.icon = value;
        else if (kv->key == MARK_KEY)
            launcher.mark = value;
    }
    if (!seen_main)
        return std::nullopt;
    // Without an Exec line this splits an empty string, so the launcher comes back with an empty
    // command, not as a failure.
    const auto argv = exec_split(exec);
    if (!argv)
        return std::nullopt;
    launcher.exec = *argv;
    return launcher;
}

std::optional<Launcher> read_launcher(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > LAUNCHER_MAX_BYTES)
        return std::nullopt;
    // Asks for one byte over the limit, so a file that grew after the size check, or reports a
    // size smaller than its content, is still caught.
    const QByteArray text = file.read(LAUNCHER_MAX_BYTES + 1);
    if (text.size() > LAUNCHER_MAX_BYTES)
        return std::nullopt;
    return parse_launcher(text);
}

bool write_launcher(const QString& path, const Launcher& launcher, WriteMode mode)
{
    QByteArray keep;
    // If the old file is absent, unreadable or over the limit, keep stays empty and the launcher
    // is written from our own lines alone.
    if (mode == WriteMode::Replace) {
        QFile old(path);
        if (old.open(QIODevice::ReadOnly) && old.size() <= LAUNCHER_MAX_BYTES)
            keep = old.readAll();
    }
    ReplaceOptions options;
    options.hidden_temp = true; // the desktop shows no half-made launcher
    options.mode = 0755;
    options.keep_existing = mode == WriteMode::NewOnly;
    return bool(replace_file(path, launcher_text(launcher, keep), options));
}

} // namespace platform
