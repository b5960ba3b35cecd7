#pragma once
// The folder names of quote documents and the names a row or file may bear.

#include "quote/quote_format.h"

#include <QString>

namespace quote {

QString doc_folder(const QuoteDocument& doc); // `folder`, else `id`, else "未命名单据"
QString doc_folder_base(const QuoteDocument& doc); // the folder name the header asks for
// The wanted name, else with "-2", "-3" …: the first that nothing in the
// documents folder bears. current_dir is the document's folder: its own name
// counts as free, but only while it lies in the documents folder.
QString unique_folder_name(const QString& wanted, const QString& current_dir = QString());
QString link_display_name(const QString& name); // "2026-11-10-张" -> "11-10-张"

// A row id that can name a folder: one path component, no separators or ":".
bool is_plain_name(const QString& name);
// Names of the document's own files, which an attachment never takes.
bool is_reserved_name(const QString& name);

} // namespace quote
