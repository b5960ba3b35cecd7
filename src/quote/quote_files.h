#pragma once
// Files of a document: attachments and row images, copied in under free names.

#include "quote/quote_format.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quote {

// Paths come back empty when the stored name fails the safe path rule (or is
// one of the document's own files): such an entry counts as missing.

QString attach_path(const QString& doc_dir, const QuoteAttachment& attachment);
QString row_image_path(const QString& doc_dir, const QuoteAttachment& image);

// `name`, else "stem_1.ext", "stem_2.ext" …: the first name nothing in the
// folder bears; at a document's first level never one of its own files.
QString free_name(const QString& dir, const QString& name, bool document_level);

// Copies; the document changes in memory only and the caller saves it.
int add_files(const QString& doc_dir, QuoteDocument& doc, const QStringList& paths);
std::optional<QString> add_text(const QString& doc_dir, QuoteDocument& doc, const QString& text);
QString text_attachment_name(const QString& text);
int add_row_images(const QString& doc_dir, QuoteRow& row, const QStringList& paths);

bool recycle_path(const QString& path);
void open_path(const QString& path);

} // namespace quote
