#pragma once
// Folders of this user's own in the shared temp folder, for files that other
// users of the computer must neither read nor plant (the wake socket, dropped
// pictures, the recognition log).

#include <QString>

#include <optional>

namespace platform {

// A real folder (no link) of this user that no one else may enter or write.
bool is_private_dir(const QString& path);

// Makes the folder 0700 when it is missing; one that is there already counts
// only when it passes is_private_dir.
std::optional<QString> make_private_dir(const QString& path);

// <temp>/tovalen-<uid>, made 0700 when missing. Nothing when the name is taken
// by anything that fails is_private_dir: it may be another user's trap.
std::optional<QString> private_temp_dir();

// A folder of that name inside private_temp_dir(), made 0700 when missing.
std::optional<QString> private_temp_subdir(const QString& name);

} // namespace platform
