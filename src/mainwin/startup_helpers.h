#pragma once
// The pieces of start-up that do not need the login or the main window: the
// command line, the hand-over between instances, the quote-document queue,
// the toolkit translation, font and icon, and the start-up error file.

#include <QString>
#include <QStringList>

#include <exception>

class QApplication;
class QCoreApplication;

namespace mainwin {

class MainWindow;
class SingleInstance;

// Quote-document folders received before the main window exists, in order (GUI thread).
QStringList& pending_quotes();

// The main window from the tray, else the first visible dialog; false when there is none.
bool wake_current_window();

// Qt's own texts in Simplified Chinese; false when no translation was found.
bool install_chinese_translator(QCoreApplication& app);
// What the application object gets before the single-instance guard: the
// style, quitting only on request, the translation, the font and the window icon.
void set_up_application(QApplication& app);

// A second start: hands the folder (or a plain wake) to the first; whether it arrived.
bool hand_over(const SingleInstance& guard, const QString& folder);

// Writes the trace to "启动错误.txt", replacing an older one; returns the path
// (also when the write failed).
QString write_startup_error(const QString& trace);
// The boundary of run_app: the trace to "启动错误.txt" and the box "程序出错了".
void report_startup_failure(const std::exception_ptr& error);

namespace detail {

// The folder of the first "--quote-doc <folder>" or "--quote-doc=<folder>";
// argv[0] is the program and is not read. Empty when there is none.
QString _quote_doc_from_argv(const QStringList& argv);
// Opens the document, or queues it while no main window exists; false when nothing was opened or queued.
bool _open_quote_window(const QString& folder);

} // namespace detail

} // namespace mainwin
