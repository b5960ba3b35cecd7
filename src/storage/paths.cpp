/*
 * Works out the program folder from /proc/self/exe on first use, keeps it in a mutex-guarded
 * global, and builds resource and data file paths on top of it.
 */
#include "storage/paths.h"

#include <QDir>

#include <filesystem>
#include <mutex>

namespace storage {

namespace {

std::mutex g_mutex;
QString g_app_dir;

QString exe_dir()
{
    std::error_code ec;
    const auto exe = std::filesystem::canonical("/proc/self/exe", ec);
    // When the link cannot be resolved the current directory stands in, so the result then depends
    // on where the process was started.
    if (ec)
        return QDir::currentPath();
    return QDir::cleanPath(QString::fromStdString(exe.parent_path().string()));
}

} // namespace

const QString& APP_DIR()
{
    std::lock_guard lock(g_mutex);
    if (g_app_dir.isEmpty())
        g_app_dir = exe_dir();
    return g_app_dir;
}

QString resource(const QString& name)
{
    return QDir(APP_DIR()).filePath(name);
}

QString app_file(const QString& name)
{
    return QDir(APP_DIR()).filePath(name);
}

void override_app_dir(const QString& dir)
{
    std::lock_guard lock(g_mutex);
    g_app_dir = QDir::cleanPath(QDir(dir).absolutePath());
}

} // namespace storage
