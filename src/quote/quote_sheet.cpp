#include "quote/quote_sheet.h"

#include "quote/desktop_watch.h"
#include "quote/doc_icons.h"
#include "quote/doc_windows.h"
#include "quote/quote_store.h"
#include "quote/shortcuts.h"
#include "quote/sync_worker.h"
#include "storage/run_log.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QSet>

#include <exception>
#include <stdexcept>

namespace quote {

namespace {

// Folders whose one-time sync ran in this run (GUI thread only).
QSet<QString>& icon_synced()
{
    static QSet<QString> set;
    return set;
}

// How long the way out waits for the launcher work of the last saves.
constexpr int CLOSE_WAIT_MS = 5000;

bool is_empty_dir(const QString& path)
{
    return QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// The first-open launcher sync of a folder, once per run (GUI thread).
void _kick_icon_sync(const QString& doc_path)
{
    const QString folder = norm_folder(doc_path);
    if (icon_synced().contains(folder))
        return;
    icon_synced().insert(folder);
    start_icon_sync(folder, link_display_name(QFileInfo(folder).fileName()), doc_or_brand_icon(folder));
}

} // namespace

QWidget* open_doc(const QString& doc_path, QWidget* parent)
{
    const DocWindowFactory& factory = doc_window_factory();
    if (!factory)
        throw std::runtime_error("quote windows are not available in this build: " + doc_path.toStdString());
    QString folder = norm_folder(doc_path);
    start_copy_watch();

    if (const auto copy = fresh_copy_link(folder)) {
        const QString fresh = copy_to_new_doc(*copy);
        if (!fresh.isEmpty())
            folder = fresh;
    }

    if (!QFileInfo(doc_data_file(folder)).isFile()) {
        const QFileInfo info(folder);
        // Only a folder that never held anything may become a document.
        if (info.exists() && (!info.isDir() || !is_empty_dir(folder)))
            throw std::runtime_error("not a quote document: " + folder.toStdString());
        QuoteDocument doc = new_doc();
        doc["folder"] = info.fileName().toStdString();
        try {
            save_doc(folder, doc);
        } catch (const std::exception& e) {
            log_error(QStringLiteral("建单据 ") + folder, e);
        }
    }

    DocWindow* window = window_for(folder);
    if (!window) {
        window = factory(folder, parent);
        if (!window)
            throw std::runtime_error("no window for " + folder.toStdString());
        detail::_add_window(window);
    }
    if (window->isMinimized())
        window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
    remember_doc(QFileInfo(window->doc_path()).fileName());
    _kick_icon_sync(window->doc_path());
    return window;
}

namespace detail {

BlankDoc _save_blank_doc(QString& path_out)
{
    QuoteDocument doc = new_doc();
    const QString folder = unique_folder_name(doc_folder_base(doc));
    doc["folder"] = folder.toStdString();
    path_out = doc_dir_of_folder(folder);
    save_doc(path_out, doc);
    return { folder, path_out };
}

} // namespace detail

QWidget* new_blank_quote(QWidget* parent)
{
    if (!doc_window_factory())
        return nullptr;
    QString doc_path;
    BlankDoc blank;
    try {
        blank = detail::_save_blank_doc(doc_path);
    } catch (const std::exception& e) {
        log_error(QStringLiteral("新建空白单据 ") + doc_path, e);
        QMessageBox::warning(parent, QStringLiteral("添加桌面报价表"),
                             QStringLiteral("建不了这张单：\n%1\n\n（看看 error.log）").arg(doc_path));
        return nullptr;
    }
    const QString& folder = blank.folder;
    remember_doc(folder);
    try {
        create_desktop_icon(doc_path, folder);
    } catch (const std::exception& e) {
        log_error(QStringLiteral("建桌面图标"), e);
    }
    auto* window = static_cast<DocWindow*>(open_doc(doc_path, parent));
    window->set_last_link_name(link_display_name(folder));
    return window;
}

void close_all()
{
    for (DocWindow* window : open_windows()) {
        try {
            window->close();
        } catch (...) {
            // One window that cannot close must not keep the others open.
            storage::log_run_failure(QStringLiteral("关报价单窗口"));
        }
    }
    wait_serial_idle(CLOSE_WAIT_MS);
}

} // namespace quote
