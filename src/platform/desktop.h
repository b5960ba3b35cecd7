#pragma once
// The user's desktop folders, where quote launchers live.

#include <QStringList>

#include <optional>

namespace platform {

// Tests point the desktop at temporary folders (separated by ':'); users get
// no such option in the program.
inline constexpr const char* DESKTOP_ENV = "TOVALEN_DESKTOP_DIRS";

// The desktop folders in search order, each once: the XDG desktop (not when it
// is the home folder itself), then "Desktop" and "OneDrive/Desktop" in the
// home folder when they exist. The first need not exist.
QStringList desktop_folders();

// The names in a folder, sorted; none when it cannot be read (QDir cannot tell
// that from an empty folder, and an unread desktop must not look empty).
std::optional<QStringList> list_folder(const QString& path);

} // namespace platform
