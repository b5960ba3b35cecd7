#pragma once
// Sending a user's file or folder to the desktop's recycle bin: the
// freedesktop trash of this user ("files/<name>" with "info/<name>.trashinfo").

#include <QString>

#include <optional>

namespace platform {

// True only when the item now lies in the trash. On any failure it stays
// where it was: nothing ever lands in the current or the program folder.
bool move_to_trash(const QString& path);

// Where an item that was at `path` (absolute) lies in one of this user's
// trashes, newest first: the home trash, and the trash of the disk that
// holds the path's nearest existing folder. Nothing when it is in none.
std::optional<QString> find_in_trash(const QString& path);

// The user's own trash folder, $XDG_DATA_HOME/Trash or ~/.local/share/Trash;
// nothing without an absolute home. It need not exist yet.
std::optional<QString> home_trash();

} // namespace platform
