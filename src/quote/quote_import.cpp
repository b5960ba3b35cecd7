#include "quote/quote_import.h"

#include <QDir>
#include <QFileInfo>

namespace quote {

bool is_quote_path(const QString& path)
{
    const QFileInfo info(path);
    return info.isDir() && QFileInfo(QDir(path).filePath(QStringLiteral("table_records.json"))).isFile();
}

} // namespace quote
