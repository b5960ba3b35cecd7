/*
 * Turns an exception into readable text and appends it to the run log. log_run_failure settles
 * which exception is meant, failure_report renders it, and log_run_error stamps, writes and
 * closes. Both log functions swallow whatever is thrown inside them and answer with an empty
 * string, so a catch block can call them without a second failure escaping.
 */
#include "storage/run_log.h"

#include "platform/fd.h"
#include "storage/paths.h"
#include "storage/value.h"

#include <QFile>

#include <cxxabi.h>
#include <fcntl.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace storage {

namespace {

QString type_name(const std::type_info& type)
{
    int status = 0;
    // The demangler allocates with malloc, hence std::free as the deleter; when it fails, the
    // mangled name is used.
    const std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return QString::fromUtf8(status == 0 && name ? name.get() : type.name());
}

QString trimmed_end(QString text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    text.truncate(end);
    return text;
}

} // namespace

QString failure_report(const std::exception_ptr& error)
{
    if (!error)
        return QStringLiteral("未知错误");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // typeid through the reference gives the thrown type, so a std::runtime_error is not
        // reported as std::exception.
        return type_name(typeid(e)) + QStringLiteral(": ") + QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

QString log_run_error(const QString& place, const QString& text) noexcept
{
    try {
        // Trailing whitespace goes first, so a text ending in several newlines still closes with
        // one.
        const QByteArray entry = (QStringLiteral("\n[") + local_time_text(TIME_READABLE) + QStringLiteral("] ") + place
                                  + u'\n' + trimmed_end(text) + u'\n')
                                     .toUtf8();
        const QString path = app_file(QString::fromUtf8(RUN_LOG));
        platform::Fd log(::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
        if (!log.ok() || !platform::write_all(log.get(), entry) || !log.close())
            return QString();
        return path;
    } catch (...) {
        // The log is the last resort: there is nowhere left to report to.
        return QString();
    }
}

QString log_run_failure(const QString& place, std::exception_ptr error) noexcept
{
    try {
        // Outside a catch block this stays null, and the entry reads as an unknown error.
        if (!error)
            error = std::current_exception();
        return log_run_error(place, failure_report(error));
    } catch (...) {
        return QString();
    }
}

} // namespace storage
