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
QMap<QString, int> load_head_widths();
void save_head_widths(const QMap<QString, int>& widths);

} // namespace quote
