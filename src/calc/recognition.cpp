#include "calc/recognition.h"

#include <QMessageBox>
#include <QMimeData>
#include <QUrl>

namespace calc {

bool is_image_path(const QString& path)
{
    for (const char* suffix : IMAGE_SUFFIXES)
        if (path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return true;
    return false;
}

QStringList dropped_image_files(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && is_image_path(url.toLocalFile()))
            paths << url.toLocalFile();
    return paths;
}

bool accepts_quote_drag(const QMimeData* data)
{
    if (!data)
        return false;
    // A browser picture carries its web link as well: the link decides.
    if (data->hasUrls() && !data->urls().isEmpty())
        return !dropped_image_files(data).isEmpty();
    return data->hasImage();
}

void warn_missing_module(QWidget* parent)
{
    QMessageBox::warning(parent, QStringLiteral("缺少依赖"),
                         QStringLiteral("未找到 ocr_extract，图文识别用不了。\n\n（不影响计算器其余功能）"));
}

} // namespace calc
