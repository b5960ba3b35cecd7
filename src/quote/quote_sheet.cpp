#include "quote/quote_sheet.h"

#include "platform/trash.h"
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

const char* const OPEN_FAILED_TITLE = "打不开这张报价单";

// The main file, or its backup when the main one is damaged.
bool holds_document(const QString& folder)
{
    return QFileInfo(doc_data_file(folder)).isFile() || QFileInfo(doc_backup_file(folder)).isFile();
}

// A notice that does not hold up the caller (a launcher's start hands over and ends).
void notify(QWidget* parent, const QString& name, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    box->setObjectName(name);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    box->raise();
    box->activateWindow();
}

// Where the document of a folder of the documents folder went: renamed by
// this program (the index remembers), or by hand (its file still names the
// old folder). Empty when neither.
QString renamed_doc(const QString& folder)
{
    if (norm_folder(QFileInfo(folder).path()) != norm_folder(docs_dir()))
        return QString();
    const QString name = QFileInfo(folder).fileName();
    if (const QString to = renamed_to(name); !to.isEmpty() && holds_document(doc_dir_of_folder(to)))
        return norm_folder(doc_dir_of_folder(to));
    QString found;
    QString found_saved;
    for (const QString& doc : list_doc_names()) {
        const auto stored = read_json_object(doc_data_file(doc_dir_of_folder(doc)));
        if (!stored || doc == name)
            continue;
        const ordered_json* kept = json_member(*stored, "folder");
        if (!kept || !kept->is_string() || storage::from_json_string(*kept) != name)
            continue;
        // Several that once bore the name: the one saved last.
        const ordered_json* saved = json_member(*stored, "saved");
        const QString when = saved && saved->is_string() ? storage::from_json_string(*saved) : QString();
        if (found.isEmpty() || when > found_saved) {
            found = norm_folder(doc_dir_of_folder(doc));
            found_saved = when;
        }
    }
    return found;
}

void tell_gone(QWidget* parent, const QString& folder)
{
    const QString name = QFileInfo(folder).fileName();
    if (const auto trashed = platform::find_in_trash(folder))
        notify(parent, QStringLiteral("quoteDocTrashed"), QMessageBox::Warning, QString::fromUtf8(OPEN_FAILED_TITLE),
               QStringLiteral("报价单「%1」在回收站里（%2）。\n\n要用它，先在回收站里把它还原，再从桌面图标打开。"
                              "这里没有新建空白单。")
                   .arg(name, *trashed));
    else
        notify(parent, QStringLiteral("quoteDocGone"), QMessageBox::Warning, QString::fromUtf8(OPEN_FAILED_TITLE),
               QStringLiteral("报价单「%1」不在了：\n%2\n\n这个文件夹已经没有了，回收站里也没有，"
                              "也没找到改了名的它。这里没有新建空白单。")
                   .arg(name, folder));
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

    if (!holds_document(folder)) {
        const QFileInfo info(folder);
        if (!info.exists() && !info.isSymLink()) {
            // A launcher whose folder is gone makes nothing in its place: a new
            // blank document there would stand in the way of the real one.
            const QString renamed = renamed_doc(folder);
            if (renamed.isEmpty()) {
                tell_gone(parent, folder);
                return nullptr;
            }
            notify(parent, QStringLiteral("quoteDocRenamed"), QMessageBox::Information, QStringLiteral("报价单改了名"),
                   QStringLiteral("「%1」已经改名为「%2」，打开的是改名后的这张。\n\n桌面上那个图标还指着旧名字，"
                                  "以后请从这张单的新图标打开。")
                       .arg(info.fileName(), QFileInfo(renamed).fileName()));
            folder = renamed;
        } else if (!info.isDir() || !is_empty_dir(folder)) {
            // Only a folder that never held anything may become a document.
            notify(parent, QStringLiteral("quoteNotADoc"), QMessageBox::Warning, QString::fromUtf8(OPEN_FAILED_TITLE),
                   QStringLiteral("%1\n\n这里没有报价单（找不到 table_records.json，也没有它的备份），什么都没动。")
                       .arg(folder));
            return nullptr;
        } else {
            QuoteDocument doc = new_doc();
            doc["folder"] = info.fileName().toStdString();
            try {
                save_doc(folder, doc);
            } catch (const std::exception& e) {
                log_error(QStringLiteral("建单据 ") + folder, e);
            }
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
    if (window)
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
