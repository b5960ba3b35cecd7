/*
 * Appends timestamped failure entries to a log file. The exception overload turns a failure into
 * "type: message" text and passes it to the text overload, which builds the whole entry in memory
 * before it opens the file.
 */
#include "quote/quote_log.h"

#include "quote/quote_paths.h"
#include "platform/fd.h"
#include "storage/value.h"

#include <QFile>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

namespace quote {

namespace {

QString demangled(const char* name)
{
    int status = 0;
    // The demangler returns malloc memory, hence std::free as the deleter; on a non-zero status
    // the raw name is used.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && out ? out.get() : name);
}

} // namespace

void log_error(const QString& place, const QString& failure)
{
    QString entry = u'[' + storage::local_time_text(storage::TIME_READABLE) + QStringLiteral("] 报价表 ") + place + u'\n';
    if (!failure.isEmpty()) {
        entry += failure;
        if (!failure.endsWith(u'\n'))
            entry += u'\n';
    }
    entry += u'\n';
    const QByteArray bytes = entry.toUtf8();
    // One append per entry, so entries of two threads never interleave.
    const platform::Fd fd(::open(QFile::encodeName(error_log_file()).constData(),
                                 O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.ok())
        return;
    [[maybe_unused]] const ssize_t written = ::write(fd.get(), bytes.constData(), size_t(bytes.size()));
}

void log_error(const QString& place, const std::exception& failure)
{
    // typeid on a reference to a polymorphic class yields the object's dynamic type, so the entry
    // names the derived class rather than std::exception.
    log_error(place, demangled(typeid(failure).name()) + QStringLiteral(": ") + QString::fromUtf8(failure.what()));
}

} // namespace quote
