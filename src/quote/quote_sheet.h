#pragma once
// Quote documents and their windows, as the rest of the program reaches them.

#include <QString>

class QWidget;

namespace quote {

// Starts the desktop watch for copied and deleted launchers, once per process.
void start_copy_watch();
// Opens or raises the window of the quote document in that folder; an empty
// folder becomes a blank document. A folder that is gone opens the document
// it was renamed to, else says where it went (the trash) or that it is gone;
// one that is neither a document nor empty is refused. Refusals are told in
// a notice and give none; throws when no window can be opened.
QWidget* open_doc(const QString& folder, QWidget* parent);
// Makes a new blank document with its desktop launcher and opens it; nothing
// after a failure that was shown to the user.
QWidget* new_blank_quote(QWidget* parent);
// Closes every quote window (each saves what it holds), then lets the
// launcher work of those saves finish.
void close_all();

// Shows the report window over all quote documents, hosted by `host` (the
// main window, or none) so that it keeps its own look.
void show_report(QWidget* host);

struct BlankDoc {
    QString folder; // its name
    QString path;
};
namespace detail {
// A blank document dated today, saved in a free folder of the documents
// folder. The path is known even when the save throws.
BlankDoc _save_blank_doc(QString& path_out);
} // namespace detail

} // namespace quote
