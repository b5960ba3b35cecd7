#include "mainwin/startup_helpers.h"

#include "mainwin/main_window.h"
#include "mainwin/messages.h"
#include "mainwin/single_instance.h"
#include "platform/replace_file.h"
#include "quote/quote_sheet.h"
#include "storage/paths.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTranslator>

#include <dlfcn.h>

#include <memory>

namespace mainwin {

QStringList& pending_quotes()
{
    static QStringList queue;
    return queue;
}

namespace {

const QString QUOTE_OPTION = QStringLiteral("--quote-doc");

// The folder of the QtCore that is really loaded, which may not be the one Qt was configured for.
QString loaded_qt_dir()
{
    Dl_info info {};
    if (::dladdr(reinterpret_cast<const void*>(&qVersion), &info) == 0 || !info.dli_fname)
        return QString();
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
}

QString last_chars(const QString& text, int n)
{
    const auto ucs4 = text.toUcs4();
    if (ucs4.size() <= n)
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.constData()) + (ucs4.size() - n), n);
}

// A folder text from a wake message can be 64 KiB long; the box shows its start.
constexpr int SHOWN_FOLDER_MAX = 300;

QString first_chars(const QString& text, int n)
{
    const auto ucs4 = text.toUcs4();
    if (ucs4.size() <= n)
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.constData()), n) + QStringLiteral("…");
}

// One "打不开这张报价单" box at a time, shown without waiting so that wake
// messages keep being read: a further failure while it is open takes over the
// open box (the error file now holds its trace) instead of stacking another.
void show_quote_failure(const QString& folder, const QString& path)
{
    static QPointer<QMessageBox> open_box;
    const QString text = first_chars(folder, SHOWN_FOLDER_MAX) + QStringLiteral("\n\n详细记录：\n") + path;
    if (open_box) {
        open_box->setText(text);
        return;
    }
    QMessageBox* box = make_warn_box(nullptr, QStringLiteral("打不开这张报价单"), text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    open_box = box;
    box->show();
}

} // namespace

namespace detail {

QString _quote_doc_from_argv(const QStringList& argv)
{
    const QString with_value = QUOTE_OPTION + u'=';
    for (qsizetype i = 1; i < argv.size(); ++i) {
        const QString& arg = argv[i];
        QString folder;
        if (arg == QUOTE_OPTION && i + 1 < argv.size())
            folder = argv[++i];
        else if (arg.startsWith(with_value))
            folder = arg.mid(with_value.size());
        // An option without a folder names nothing; a later one may.
        if (!folder.isEmpty())
            return folder;
    }
    return QString();
}

} // namespace detail

namespace {

MainWindow* _main_window()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<MainWindow*>(widget))
            return window;
    }
    return nullptr;
}

} // namespace

bool wake_current_window()
{
    if (MainWindow* window = _main_window()) {
        window->show_from_tray();
        return true;
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog*>(widget) && widget->isVisible()) {
            widget->showNormal();
            widget->raise();
            widget->activateWindow();
            return true;
        }
    }
    return false;
}

namespace detail {

bool _open_quote_window(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    MainWindow* window = _main_window();
    if (!window) {
        pending_quotes().append(folder);
        return true;
    }
    try {
        return quote::open_doc(folder, window) != nullptr;
    } catch (...) {
        const QString path = write_startup_error(failure_text(std::current_exception()));
        show_quote_failure(folder, path);
        return false;
    }
}

} // namespace detail

bool install_chinese_translator(QCoreApplication& app)
{
    const QString name = QStringLiteral("qtbase_zh_CN");
    QStringList folders { QLibraryInfo::path(QLibraryInfo::TranslationsPath) };
    if (const QString libs = loaded_qt_dir(); !libs.isEmpty())
        folders << QDir(libs).filePath(QStringLiteral("translations"));
    for (const QString& folder : folders) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(name, folder)) {
            translator->setParent(&app);
            QCoreApplication::installTranslator(translator.release());
            return true;
        }
    }
    return false;
}

void set_up_application(QApplication& app)
{
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setQuitOnLastWindowClosed(false);
    install_chinese_translator(app);

    QFont font = QApplication::font();
    // The last two stand in on Linux, where the Windows families are absent.
    font.setFamilies({ QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Segoe UI Emoji"),
                       QStringLiteral("Segoe UI Symbol"), QStringLiteral("Noto Sans CJK SC"),
                       QStringLiteral("Noto Color Emoji") });
    QApplication::setFont(font);

    const QString icon = storage::resource(QStringLiteral("图标.png"));
    if (QFileInfo::exists(icon))
        QApplication::setWindowIcon(QIcon(icon));
}

bool hand_over(const SingleInstance& guard, const QString& folder)
{
    return guard.notify_running(folder.isEmpty() ? QStringLiteral("wake")
                                                 : QString::fromLatin1(QUOTE_PAYLOAD) + folder);
}

QString write_startup_error(const QString& trace)
{
    const QString path = storage::app_file(QString::fromUtf8(STARTUP_ERROR_FILE));
    // A failure leaves the older file; the box names the path all the same.
    platform::replace_file(path, trace.toUtf8());
    return path;
}

void report_startup_failure(const std::exception_ptr& error)
{
    const QString trace = failure_text(error);
    const QString path = write_startup_error(trace);
    msg_warn(nullptr, QStringLiteral("程序出错了"),
             last_chars(trace, 800) + QStringLiteral("\n\n完整记录已写到：\n") + path);
}

} // namespace mainwin
