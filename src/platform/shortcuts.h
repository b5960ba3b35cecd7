#pragma once
// Freedesktop launchers (".desktop" files), written and read by our own code.
//
// The command is kept as a list of arguments and written by the Desktop Entry
// rules: every argument in double quotes with `"`, `` ` ``, `$` and `\`
// escaped, "%" doubled, then the key-file escapes for `\` and line ends. A
// name can therefore never add an argument or change the program that runs.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

inline constexpr const char* LAUNCHER_SUFFIX = ".desktop";

struct Launcher {
    QString name;     // what the desktop shows
    QString comment;  // the tooltip
    QStringList exec; // the program and its arguments
    QString work_dir;
    QString icon;     // a file path, or empty for none
    // The mark this program writes into its own launchers ("X-Tovalen-Launcher",
    // the file name it wrote the launcher under); empty in anyone else's.
    QString mark = {};

    bool operator==(const Launcher&) const = default;
};

// The value of "Exec=" before key-file escaping, and its inverse (none when a
// quote is left open).
QString exec_quote(const QStringList& argv);
std::optional<QStringList> exec_split(const QString& value);

// The whole file. With `keep`, the text of the launcher being rewritten, every
// line that carries none of our keys stays as it was.
QByteArray launcher_text(const Launcher& launcher, const QByteArray& keep = {});
// None when the text has no "[Desktop Entry]" group or its command cannot be split.
std::optional<Launcher> parse_launcher(const QByteArray& text);

// None when the file cannot be read, is no launcher, or is larger than any launcher.
std::optional<Launcher> read_launcher(const QString& path);

enum class WriteMode { Replace, NewOnly };

// Writes through a temporary file in the same folder, then renames it into
// place, so a reader never sees half a launcher and a link at the path is
// replaced rather than written through. NewOnly never replaces an existing
// file. The launcher is made executable, which desktops ask of launchers.
bool write_launcher(const QString& path, const Launcher& launcher, WriteMode mode);

} // namespace platform
