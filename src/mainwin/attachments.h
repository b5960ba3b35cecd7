#pragma once
// The records' attachment windows and file drops, as the main window reaches them.

#include "storage/attach.h"

#include <QStringList>

class QWidget;

namespace mainwin {

class RecordModel;

// Opens or raises the attachment window of the row's record; nothing for a row
// outside the records.
void open_attachment_dialog(RecordModel& model, int row, QWidget* parent);
// Uploads files dropped on a record's row; the number of entries added.
int add_files(RecordModel& model, int row, const QStringList& paths);
// The number of entries of a record's attachment list.
int attachment_count(const storage::AttachmentList& entries);

} // namespace mainwin
