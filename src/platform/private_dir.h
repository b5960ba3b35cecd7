#pragma once
// Folders of this user's own, for files that other users of the computer must
// neither read nor plant (the single-instance lock and wake socket, dropped
// pictures, the recognition log).

#include <QString>

#include <optional>

namespace platform {

// A real folder (no link) of this user that no one else may enter or write.
bool is_private_dir(const QString& path);

// Makes the folder 0700 when it is missing; one that is there already counts
// only when it passes is_private_dir.
std::optional<QString> make_private_dir(const QString& path);

// The user's home folder from $HOME; nothing when it is unset or not absolute.
std::optional<QString> home_dir();

// <temp>/tovalen-<uid>, made 0700 when missing. Nothing when the name is taken
// by anything that fails is_private_dir: it may be another user's trap.
std::optional<QString> private_temp_dir();
// Where private_temp_dir() looks, whether or not it can be had.
QString private_temp_path();

// The folder of this user's own for the single-instance guard, the same at
// every start: $XDG_RUNTIME_DIR when it passes is_private_dir, else
// "tovalen-<host>" in the cache folder ($XDG_CACHE_HOME when absolute, else
// "<home>/.cache", none without a home), else private_temp_dir(), each made
// 0700 when missing. Nothing when none of them can be had: the guard then
// has nowhere to stand that another user cannot reach or plant.
std::optional<QString> private_runtime_dir();

// A folder of that name inside private_temp_dir(), made 0700 when missing.
std::optional<QString> private_temp_subdir(const QString& name);

} // namespace platform
