#include "mainwin/attachments.h"

namespace mainwin {

// The attachment window is not built yet: nothing opens.
void open_attachment_dialog(const WindowContext&, int) { }

// Until uploads arrive no file is taken, so a drop reports none added.
int add_files(RecordModel&, int, const QStringList&)
{
    return 0;
}

int attachment_count(const storage::AttachmentList& entries)
{
    return int(entries.size());
}

} // namespace mainwin
