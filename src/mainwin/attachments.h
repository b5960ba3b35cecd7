#pragma once
// The records' attachment windows and file drops, as the table reaches them.

#include "mainwin/window_context.h"
#include "storage/attach.h"

#include <QStringList>

namespace mainwin {

class RecordModel;

// Opens or raises the attachment window of the row's record, a child of the
// context's parent; nothing for a row outside the records.
void open_attachment_dialog(const WindowContext& context, int row);
// Uploads files dropped on a record's row; the number of entries added.
int add_files(RecordModel& model, int row, const QStringList& paths);
// The number of entries of a record's attachment list.
int attachment_count(const storage::AttachmentList& entries);

} // namespace mainwin
