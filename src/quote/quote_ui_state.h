#pragma once
// A document's window state, the quote index and the header widths kept in it.

#include "quote/quote_format.h"

#include <QMap>
#include <QString>

namespace quote {

ordered_json load_ui(const QString& doc_dir); // an empty object on any failure
void save_ui(const QString& doc_dir, const ordered_json& state); // failures logged
ordered_json load_index();
void save_index(const ordered_json& index);
void remember_doc(const QString& name);
// Folder renames of the documents folder, kept in the index, so that a
// launcher still naming an old folder finds where its document went.
void remember_rename(const QString& from_name, const QString& to_name);
// The name the folder was last renamed to, through every later rename;
// empty when no rename of it is known.
QString renamed_to(const QString& name);
QMap<QString, int> load_head_widths();
void save_head_widths(const QMap<QString, int>& widths);

} // namespace quote
