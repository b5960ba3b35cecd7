#pragma once
// Renaming without ever replacing what lies at the new name.

#include <QString>

namespace platform {

enum class RenameResult { Done, Exists, Failed };

// Renames a file or folder only when nothing exists under the new name: an
// existing target is never replaced, not even in a race with another writer.
RenameResult rename_no_replace(const QString& from, const QString& to);

} // namespace platform
