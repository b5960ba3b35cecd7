#pragma once
// Desktop launchers of quote documents: listing, writing, naming, the marker
// that a document's launcher was written here, the sync job that keeps a
// document's launchers in step with its folder and icon, and the recycling of
// launchers whose documents are gone.
//
// A launcher starts the program with "--quote-doc" and the absolute document
// folder. Folders are compared as cleaned absolute paths, with letter case,
// as this system's file names are.

#include "platform/rename.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace quote {

inline constexpr const char* QUOTE_DOC_OPTION = "--quote-doc";

struct LinkEntry {
    QString path;     // the launcher file
    QStringList argv; // its command, program first
    QString icon;     // its icon file, or empty
    // Written by this program under the name it has now: only such a launcher
    // is ever rewritten, renamed or recycled on a document's behalf.
    bool ours = false;
};

struct LinkListing {
    QList<LinkEntry> entries; // quote launchers, in folder order then name order
    // False when a launcher file could not be read: something on the desktop may
    // name a document without it showing here.
    bool complete = true;
};

QStringList desktop_dirs();
// None when a desktop folder that exists cannot be listed.
std::optional<LinkListing> desktop_links();

// Whether a listing in this run saw a launcher naming the folder.
bool seen_with_link(const QString& folder);
// Once the watch has acted on a folder's launcher going, until a listing
// sees one again: a document taken back out of the trash stays.
void forget_seen_link(const QString& folder);
// Whether this process wrote the launcher at that path.
bool written_here(const QString& lnk_path);

// The folder after "--quote-doc" (or the older program's "--doc"); empty when none.
QString link_doc_dir(const QStringList& argv);
// The same made absolute, a relative one inside the documents folder; empty
// for none and for a relative folder that climbs out with "..".
QString link_doc_abs(const QStringList& argv);
QString norm_folder(const QString& path);
// The file name without ".desktop".
QString link_stem(const QString& lnk_path);

// Writes the launcher (in place when it exists). Without `icon` the document's
// icon is drawn now, so only the GUI thread may leave it out; an empty icon
// keeps the icon an existing launcher has.
bool write_link(const QString& lnk_path, const QString& doc_path, const QString& name,
                const std::optional<QString>& icon = std::nullopt);
// "<name>.desktop" in `desk`, else "<name>-2.desktop", "-3" … whichever is free.
QString make_link_name(const QString& desk, const QString& name);
// Held from choosing a free launcher name until that launcher is written.
std::mutex& spawn_lock();

// The first launcher of a new document, in the first desktop folder that
// exists; empty when none was written.
QString create_desktop_icon(const QString& doc_path, const QString& doc_name,
                            const std::optional<QString>& icon = std::nullopt);

// The marker ".icon_ok": written once, with the time, this computer, this user
// and the desktop folder of the launcher.
void mark_icon_ok(const QString& doc_path, const QString& desk);
bool has_icon_ok(const QString& doc_path);
// Whether the marker says this computer and user wrote the launcher, into one of `desks`.
bool icon_ok_is_ours(const QString& doc_path, const QStringList& desks);

// Desktops here watch their folders themselves.
inline void notify_shell(const QString&) { }

// Queues the launcher sync of one document. `icon` is drawn beforehand on the GUI thread.
void start_icon_sync(const QString& doc_path, const QString& name, const QString& icon,
                     const QString& old_path = QString());

// Renames a document folder, keeping the launchers of the old folder counted
// as the document's until the sync queued after the rename has run.
platform::RenameResult rename_doc_folder(const QString& from, const QString& to);

// Recycles launchers of folders in the documents folder that are no document.
void prune_links();

namespace detail {
// Tests: forget what this run saw and wrote.
void _forget_seen_links();
bool _icon_points_at(const QString& location, const QString& icon);
// Brings the launchers of one document in line with its folder and icon; on
// the serial worker only. Never makes a launcher for a document without one.
void _sync_icon_job(const QString& doc_path, const QString& name, const QString& icon, const QString& old_path);
} // namespace detail

} // namespace quote
