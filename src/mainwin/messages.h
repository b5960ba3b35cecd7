#pragma once
// The three message boxes of the main window's subsystem, with Chinese buttons,
// and the run-error log that every failure escaping to the event loop reaches.

#include "storage/run_log.h"

#include <QString>

#include <exception>
#include <functional>

class QMessageBox;
class QWidget;

namespace mainwin {

using storage::RUN_LOG;
inline constexpr const char* STARTUP_ERROR_FILE = "启动错误.txt";
inline constexpr const char* PLACE_UNCAUGHT = "未捕获的异常";

void msg_info(QWidget* parent, const QString& title, const QString& text);
// The warning box of msg_warn, built but not shown, for a caller that shows it without waiting.
QMessageBox* make_warn_box(QWidget* parent, const QString& title, const QString& text);
void msg_warn(QWidget* parent, const QString& title, const QString& text);
bool msg_confirm(QWidget* parent, const QString& title, const QString& text,
                 const QString& yes = QStringLiteral("确定"), const QString& no = QStringLiteral("取消"));

// The report of a failure: its kind, message and whatever trace is at hand.
QString failure_text(const std::exception_ptr& error);

// Appends an entry "[time] place" and the text to "运行错误.log"; the log's
// path, "" when it could not be written. Shows nothing.
QString write_run_log(const QString& place, const QString& text);

// Appends the failure to "运行错误.log", shows "这一步没做成", returns the log's
// path ("" when it could not be written). Without an error, the one being handled.
QString log_fail(const QString& place, std::exception_ptr error = nullptr);

// Runs fn; a failure that escapes it goes to log_fail with the place. Returns
// whether fn finished.
bool guarded(const QString& place, const std::function<void()>& fn);

} // namespace mainwin
