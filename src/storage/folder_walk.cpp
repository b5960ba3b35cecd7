#include "storage/folder_walk.h"

#include "storage/work_share.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace storage {

namespace {

// Calls visit(name, is_plain_dir) for each entry of the folder `name` under
// `parent` (never through a link); false when it could not be read.
template <typename Visit>
bool list_dir(int parent, const char* name, Visit&& visit)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const char* raw = entry->d_name;
        if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0)
            continue;
        bool plain_dir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            plain_dir = ::fstatat(fd, raw, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        visit(raw, plain_dir);
    }
    ::closedir(dir);
    return true;
}

} // namespace

FolderWalk::FolderWalk(const QString& root)
    : m_root(QDir::cleanPath(root))
{
    const QByteArray path = QFile::encodeName(m_root);
    // The root itself may be a link (a root moved to another disk); nothing below it may.
    const int root_fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0)
        return;
    QList<QByteArray> subfolders;
    m_listed = list_dir(root_fd, ".", [&](const char* raw, bool plain_dir) {
        m_top.insert(QFile::decodeName(raw));
        if (plain_dir)
            subfolders << QByteArray(raw);
    });
    // The month folders are listed on a few threads; the set is filled once
    // all are in, at the size it ends with.
    std::vector<std::vector<QString>> listed(std::size_t(subfolders.size()));
    std::vector<std::vector<QString>> dotted(listed.size());
    share_out(listed.size(), pass_threads(), [&](std::size_t, std::size_t i) {
        const QByteArray& raw = subfolders[qsizetype(i)];
        const QString prefix = QFile::decodeName(raw) + u'/';
        list_dir(root_fd, raw.constData(), [&](const char* name, bool plain_dir) {
            if (!plain_dir)
                return;
            listed[i].push_back(prefix + QFile::decodeName(name));
            if (name[0] == '.')
                dotted[i].push_back(listed[i].back());
        });
    });
    for (std::vector<QString>& part : dotted)
        m_dotted.insert(m_dotted.end(), part.begin(), part.end());
    std::size_t total = 0;
    for (const std::vector<QString>& part : listed)
        total += part.size();
    m_folders.reserve(qsizetype(total));
    for (std::vector<QString>& part : listed)
        for (QString& rel : part)
            m_folders.insert(std::move(rel));
    ::close(root_fd);
}

} // namespace storage
