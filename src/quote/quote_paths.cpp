/*
 * Settles the data root once and derives the paths of the documents folder, the index, the log and
 * a document's files from it. The root sits behind a mutex and can be overridden; the other paths
 * are computed again at each call, so they follow an override at once. Apart from the folder
 * checks nothing here touches the disk, and no folder is created.
 */
#include "quote/quote_paths.h"

#include "storage/paths.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <mutex>
#include <optional>

namespace quote {

namespace {

QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

std::mutex& root_mutex()
{
    static std::mutex m;
    return m;
}

std::optional<QString>& cached_root()
{
    static std::optional<QString> root;
    return root;
}

QString settle_root()
{
    const QString env = qEnvironmentVariable(QUOTE_ROOT_ENV).trimmed();
    if (!env.isEmpty()) {
        // A variable that names a file or a missing folder falls through to the program folder.
        const QFileInfo info(env);
        if (info.isDir())
            return QDir::cleanPath(info.absoluteFilePath());
    }
    return storage::APP_DIR();
}

// Sorting by code point, so astral characters sort after the whole BMP.
bool code_point_less(const QString& a, const QString& b)
{
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

} // namespace

QString quote_root()
{
    // The lock is held while the root is settled, so two first callers get the same answer; the
    // result is a copy.
    const std::lock_guard lock(root_mutex());
    auto& root = cached_root();
    if (!root)
        root = settle_root();
    return *root;
}

void override_quote_root(const QString& dir)
{
    const std::lock_guard lock(root_mutex());
    if (dir.isEmpty())
        cached_root().reset();
    else
        cached_root() = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
}

QString docs_dir()
{
    const QDir root(quote_root());
    const QString fresh = root.filePath(u8(DOCS_DIR));
    if (QFileInfo(fresh).isDir())
        return fresh;
    const QString old = root.filePath(u8(DOCS_DIR_OLD));
    if (QFileInfo(old).isDir())
        return old;
    // With neither folder present the new name is returned, so whatever is created next goes
    // there.
    return fresh;
}

QString index_file()
{
    return QDir(quote_root()).filePath(u8(INDEX_FILE));
}

QString error_log_file()
{
    return QDir(quote_root()).filePath(u8(ERROR_LOG));
}

QStringList list_doc_names()
{
    const QDir dir(docs_dir());
    if (!dir.exists())
        return {};
    QStringList names;
    const QString data = u8(DATA_FILE);
    // A folder holding just a backup is not listed, because the main file is what counts.
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (QFileInfo(dir.filePath(name) + u'/' + data).isFile())
            names << name;
    }
    std::sort(names.begin(), names.end(), code_point_less);
    return names;
}

QString doc_dir_of_folder(const QString& name)
{
    return QDir(docs_dir()).filePath(name);
}

QString doc_data_file(const QString& doc_dir)
{
    return QDir(doc_dir).filePath(u8(DATA_FILE));
}

QString doc_backup_file(const QString& doc_dir)
{
    return QDir(doc_dir).filePath(u8(BACKUP_FILE));
}

QString doc_ui_file(const QString& doc_dir)
{
    return QDir(doc_dir).filePath(u8(UI_FILE));
}

QString doc_image_dir(const QString& doc_dir)
{
    return QDir(doc_dir).filePath(u8(ROW_IMG_DIR));
}

} // namespace quote
