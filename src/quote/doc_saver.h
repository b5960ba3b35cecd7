#pragma once
// The document of one quote window and its saving: loaded from its folder,
// saved 800 ms after the last change, its folder renamed after the header and
// the desktop launcher brought in line after each save. A document none of
// whose files could be read is read-only and never saved over them.

#include "quote/quote_docs.h"
#include "quote/quote_store.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

namespace quote {

inline constexpr int AUTOSAVE_MS = 800;

class DocSaver : public QObject {
    Q_OBJECT
public:
    // Loads the document; its messages open over `window`.
    DocSaver(const QString& doc_dir, QWidget* window);

    QString doc_path() const { return m_doc_path; }
    QuoteDocument& doc() { return m_doc; }
    // Where the document came from.
    DocSource source() const { return m_source; }
    bool read_only() const { return m_source == DocSource::Unreadable; }
    bool writes_allowed() const { return !m_discarded && !read_only(); }
    // Changes from now on are the user's (building the window makes some).
    void set_loaded() { m_loaded = true; }
    // The document is gone: nothing is saved any more.
    void mark_discarded();
    QString last_link_name() const { return m_last_link_name; }
    void set_last_link_name(const QString& name) { m_last_link_name = name; }

    void mark_dirty();
    // While a question is open nothing is saved; a save asked for meanwhile follows.
    void hold_autosave(bool held);
    void stop_autosave() { m_autosave.stop(); }
    // True when the document reached the disk.
    bool save_now();
    void show_read_only_notice();

signals:
    // The document reached the disk (the launcher follows after this).
    void saved();
    // Files a save kept aside, said for as long as the window is open.
    void kept_aside(const QString& text);
    // The document folder took the header's name.
    void renamed();

private:
    // Renames the folder after the header; true when it moved.
    bool rename_folder();
    void bring_link_in_line(bool renamed, const QString& old_path);
    void on_autosave();
    void tell_save_failed();

    QString m_doc_path;
    QuoteDocument m_doc;
    DocSource m_source = DocSource::Fresh;
    QPointer<QWidget> m_window;
    bool m_loaded = false;
    bool m_discarded = false;
    QString m_last_link_name;
    QTimer m_autosave;
    bool m_autosave_held = false;
    bool m_autosave_waiting = false;
    bool m_told_save_failed = false;
};

} // namespace quote
