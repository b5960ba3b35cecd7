/*
 * Keeps one window's document in memory and writes it back after edits. mark_dirty starts a
 * single-shot timer whose timeout leads to save_now, which moves the folder to the name the header
 * asks for, writes the document, then starts the launcher's update. The rename must come before
 * the write, because it changes m_doc_path and the stored folder name that the write uses.
 * writes_allowed stops discarded and unreadable documents both when a save is scheduled and when
 * it runs.
 */
#include "quote/doc_saver.h"

#include "quote/doc_icons.h"
#include "quote/quote_log.h"
#include "quote/quote_names.h"
#include "quote/quote_paths.h"
#include "quote/quote_text.h"
#include "quote/quote_ui_state.h"
#include "quote/shortcuts.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QWidget>

#include <cerrno>

namespace quote {

namespace {

// A box that tells without holding up the window (no nested event loop).
void tell(QWidget* parent, const QString& name, const QString& title, const QString& text)
{
    // On the heap because show returns at once; closing the box deletes it.
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box->setObjectName(name);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

} // namespace

DocSaver::DocSaver(const QString& doc_dir, QWidget* window)
    : m_doc_path(norm_folder(doc_dir))
    , m_window(window)
{
    // Loaded in the body, not in the initializer list: m_source is declared after m_doc, so its
    // own initializer would run later and overwrite what load_doc reported.
    m_doc = load_doc(m_doc_path, &m_source);
    m_autosave.setSingleShot(true);
    m_autosave.setInterval(AUTOSAVE_MS);
    connect(&m_autosave, &QTimer::timeout, this, &DocSaver::on_autosave);
}

void DocSaver::mark_discarded()
{
    m_discarded = true;
    m_autosave.stop();
}

void DocSaver::mark_dirty()
{
    if (!m_loaded || !writes_allowed())
        return;
    // Starting a running timer sets it back: changes at 0, 300 and 700 ms give one save at 1500
    // ms.
    m_autosave.start();
}

void DocSaver::on_autosave()
{
    // A save now would rename the folder after a date the user may still take back.
    if (m_autosave_held) {
        m_autosave_waiting = true;
        return;
    }
    save_now();
}

void DocSaver::hold_autosave(bool held)
{
    m_autosave_held = held;
    if (!held && m_autosave_waiting) {
        m_autosave_waiting = false;
        // Waits the full interval again instead of saving at once, so changes made right after the
        // hold join the same save.
        m_autosave.start();
    }
}

bool DocSaver::save_now()
{
    m_autosave.stop();
    if (!writes_allowed())
        return false;
    const QString before = m_doc_path;
    const bool renamed = rename_folder();
    try {
        const SavedDoc saved = save_doc(m_doc_path, m_doc);
        for (const QString& kept : saved.kept_aside)
            emit kept_aside(saved.later_backup ? QStringLiteral("比主文件新的备份另存为了 %1，没有丢").arg(kept)
                                               : QStringLiteral("读不出来的主文件另存为了 %1").arg(kept));
    } catch (const std::exception& e) {
        log_error(QStringLiteral("保存单据 ") + m_doc_path, e);
        tell_save_failed();
        return false;
    }
    m_told_save_failed = false;
    emit saved();
    bring_link_in_line(renamed, before);
    return true;
}

bool DocSaver::rename_folder()
{
    const QString wanted = doc_folder_base(m_doc);
    const QString current = QFileInfo(m_doc_path).fileName();
    // The stored folder name has to match the folder on disk, so each way out without a move puts
    // it right.
    const auto keep_current = [this, &current] {
        if (storage::from_json_string(m_doc.value("folder", ordered_json(""))) != current)
            m_doc["folder"] = storage::to_json(current);
    };
    if (wanted == current) {
        keep_current();
        return false;
    }
    // Only a document folder of the documents folder follows its header: a
    // folder elsewhere (or one whose document is gone) is never moved.
    const bool in_docs = norm_folder(QFileInfo(m_doc_path).absolutePath()) == norm_folder(docs_dir());
    if (!in_docs || !QFileInfo(doc_data_file(m_doc_path)).isFile()) {
        keep_current();
        return false;
    }
    ensure_dir(docs_dir());
    const QString name = unique_folder_name(wanted, m_doc_path);
    // The wanted name may be taken, and the free one found for it can be the name the folder
    // already has.
    if (name == current) {
        keep_current();
        return false;
    }
    const QString target = doc_dir_of_folder(name);
    const platform::RenameResult result = rename_doc_folder(m_doc_path, target);
    if (result != platform::RenameResult::Done) {
        // errno is read straight after the failed rename, before logging can change it.
        const QString why = result == platform::RenameResult::Exists ? QStringLiteral("新名字已经有人用了")
                                                                     : qt_error_string(errno);
        log_error(QStringLiteral("单据改名 %1 → %2").arg(current, name), why);
        keep_current();
        return false;
    }
    m_doc_path = norm_folder(target);
    m_doc["folder"] = storage::to_json(name);
    remember_doc(name);
    emit renamed();
    return true;
}

void DocSaver::bring_link_in_line(bool renamed, const QString& old_path)
{
    const QString name = link_display_name(doc_folder(m_doc));
    // A save with neither a moved folder nor a new launcher name ends here, before an icon is
    // looked up or drawn.
    if (name.isEmpty() || (!renamed && name == m_last_link_name))
        return;
    m_last_link_name = name;
    QString icon = doc_icon_file(m_doc_path);
    if (icon.isEmpty())
        icon = icon_file();
    start_icon_sync(m_doc_path, name, icon, renamed ? old_path : QString());
}

void DocSaver::tell_save_failed()
{
    // One message for a run of failures; the next save that succeeds allows a new one.
    if (m_told_save_failed)
        return;
    m_told_save_failed = true;
    tell(m_window, QStringLiteral("quoteSaveFailed"), QStringLiteral("存不下这张报价单"),
         m_doc_path + QStringLiteral("\n\n改动没存进单据夹（详细记录在 error.log）。\n"
                                     "下一次保存会再试，存上了工具栏会显示「已保存」。"));
}

void DocSaver::show_read_only_notice()
{
    tell(m_window, QStringLiteral("quoteReadOnly"), QStringLiteral("打不开这张报价单"),
         m_doc_path + QStringLiteral("\n\n单据文件读不出来（详细记录在 error.log）。\n"
                                     "这个窗口只能看，什么都不会存，原来的文件原样留着。"));
}

} // namespace quote
