#pragma once
// What a window opened from the main window works with, in place of the main
// window itself: the settings, sub-accounts, restore, search, profit and
// attachment windows, the calculator link, the quote drop and the row commands.
// The main window makes one when it is built; everything in it lives as long
// as the main window.

#include "mainwin/store_calls.h"
#include "storage/auth.h"
#include "storage/sheets.h"

#include <QtGlobal>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace mainwin {

class AttachTableView;
class AttachmentWindows;
class RecordModel;

struct WindowContext {
    // The login's store; failures go where the main window shows its own.
    StoreCalls store;
    storage::Session session;
    // The records of the sheet shown, and the table that shows them.
    RecordModel* model = nullptr;
    AttachTableView* table = nullptr;
    // The main window: parent of every window opened from it.
    QWidget* parent = nullptr;
    // Shows a record: its sheet when given and listed, the page holding it and
    // its date cell; says so when the record is not in the table.
    std::function<void(qint64 record_id, std::optional<qint64> sheet)> jump_to_record;
    // The sheet list as the main window last fetched it, in tab order.
    std::function<std::vector<storage::SheetRow>()> sheets;
    // Asks "确认退出", then ends the program (the settings window's quit button).
    std::function<void()> ask_quit {};
    // After a restore rebuilt the ledger: sheets and records are read again
    // and the calculator lets go of its lines.
    std::function<void()> ledger_reloaded {};
    // The open attachment windows of the records shown.
    AttachmentWindows* attachments = nullptr;
};

} // namespace mainwin
