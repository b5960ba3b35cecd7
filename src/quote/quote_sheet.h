#pragma once
// Quote documents and their windows, as the rest of the program reaches them.

#include <QString>

class QWidget;

namespace quote {

// Starts the desktop watch for copied and deleted shortcuts.
void start_copy_watch();
// Opens the quote document in that folder; throws when it cannot be opened.
QWidget* open_doc(const QString& folder, QWidget* parent);
// Makes a new blank document with its desktop shortcut and opens it.
QWidget* new_blank_quote(QWidget* parent);
// Closes every quote window (each saves what it holds).
void close_all();

} // namespace quote
