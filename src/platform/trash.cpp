#include "platform/trash.h"

#include <QFile>

namespace platform {

bool move_to_trash(const QString& path)
{
    if (path.isEmpty())
        return false;
    return QFile::moveToTrash(path);
}

} // namespace platform
