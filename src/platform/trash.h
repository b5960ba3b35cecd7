#pragma once
// Sending a user's file or folder to the desktop's recycle bin.

#include <QString>

namespace platform {

// True when the path now lies in the trash.
bool move_to_trash(const QString& path);

} // namespace platform
