/*
 * Finds a shared library in a list of candidate folders, checks the file's type, owner and mode,
 * loads it and offers its C functions as C++ calls. load_ocr_module() comes first: it fills
 * g_module, or leaves it empty with the reason in g_failure. Each operation then fetches its
 * function pointer through module() and hands the returned string to take_answer(), which frees
 * it, parses the JSON and returns the value under "ok" or throws OcrError. Without a loaded
 * library the operations throw the same exception type.
 */
#include "calc/ocr_extract.h"

#include "platform/fd.h"
#include "storage/paths.h"

#include <ocr_extract_api.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>

#include <nlohmann/json.hpp>

namespace calc {

namespace {

using storage::ordered_json;

using Answer = char* (*)();
using AnswerOf = char* (*)(const char*);
using AnswerOf2 = char* (*)(const char*, const char*);

// The pointers are good only while the library behind handle stays mapped. Nothing here closes the
// handle on destruction, so a Module can be copied freely and whoever drops it decides about
// dlclose.
struct Module {
    void* handle = nullptr;
    Answer warm_up = nullptr;
    Answer load_rules = nullptr;
    AnswerOf2 extract_from_image = nullptr;
    AnswerOf looks_like_quote_text = nullptr;
    AnswerOf extract_from_text = nullptr;
    Answer rules_file = nullptr;
    Answer default_rules = nullptr;
    void (*free_answer)(char*) = nullptr;
};

// Written only while loading, before any other thread exists.
std::optional<Module> g_module;
QString g_failure;

const Module& module()
{
    if (!g_module)
        throw OcrError(QStringLiteral("未找到 ocr_extract，图文识别用不了。"));
    return *g_module;
}

// Takes over raw and releases it with the library's own free function. That function is reached
// through g_module, so the module must be registered before the first answer is read.
ordered_json take_answer(char* raw)
{
    if (!raw)
        throw OcrError(QStringLiteral("识别模块没有回答（内存不够）"));
    // The bytes are copied before the original is freed; parsing then works on the copy.
    const QByteArray bytes(raw);
    module().free_answer(raw);
    const auto reply = storage::parse_json_bytes(bytes);
    if (!reply || !reply->is_object())
        throw OcrError(QStringLiteral("识别模块的回答看不懂"));
    // "error" is looked at before "ok", so a reply holding both counts as a failure.
    if (reply->contains("error")) {
        const QString text = storage::from_json_string((*reply)["error"]);
        throw OcrError(text.isEmpty() ? QStringLiteral("识别模块出错") : text);
    }
    if (!reply->contains("ok"))
        throw OcrError(QStringLiteral("识别模块的回答看不懂"));
    return (*reply)["ok"];
}

// An empty result means the file may be loaded. Mode 0755 passes the last test, while 0775 is
// refused because the group write bit is set.
QString trust_problem(const struct stat& st)
{
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("不是普通文件");
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return QStringLiteral("文件不属于当前用户或 root");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("同组或其他用户也能改写这个文件");
    return {};
}

// Keeps the first name that was not found and leaves it alone on later misses, so the caller can
// bind the whole list and check once at the end.
template<typename Fn>
bool bind(void* handle, const char* name, Fn& slot, QString& missing)
{
    slot = reinterpret_cast<Fn>(::dlsym(handle, name));
    if (!slot && missing.isEmpty())
        missing = QString::fromLatin1(name);
    return slot != nullptr;
}

// Checks and loads one file; the reason on failure.
QString load_file(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    platform::Fd fd(::open(native.constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok())
        return QStringLiteral("打不开 %1").arg(path);
    struct stat st {};
    QString problem = ::fstat(fd.get(), &st) != 0 ? QStringLiteral("读不到文件属性") : trust_problem(st);
    if (!problem.isEmpty())
        return QStringLiteral("没有载入 %1：%2").arg(path, problem);

    // Loading through the descriptor that was checked, so the file cannot be
    // swapped in between. The descriptor stays open while the module is loaded:
    // a reused number would make the dynamic loader take it for the same module.
    const QByteArray by_fd = QByteArray("/proc/self/fd/") + QByteArray::number(fd.get());
    // RTLD_NOW makes unresolved symbols fail here instead of in the middle of a later call;
    // RTLD_LOCAL keeps the library's symbols out of the lookup for libraries loaded afterwards.
    void* handle = ::dlopen(by_fd.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return QStringLiteral("没有载入 %1：%2").arg(path, QString::fromLocal8Bit(why ? why : ""));
    }

    Module m;
    m.handle = handle;
    QString missing;
    int (*version)() = nullptr;
    AnswerOf set_home = nullptr;
    bind(handle, "ocr_api_version", version, missing);
    bind(handle, "ocr_set_home", set_home, missing);
    bind(handle, "ocr_warm_up", m.warm_up, missing);
    bind(handle, "ocr_load_rules", m.load_rules, missing);
    bind(handle, "ocr_extract_from_image", m.extract_from_image, missing);
    bind(handle, "ocr_looks_like_quote_text", m.looks_like_quote_text, missing);
    bind(handle, "ocr_extract_from_text", m.extract_from_text, missing);
    bind(handle, "ocr_rules_file", m.rules_file, missing);
    bind(handle, "ocr_default_rules", m.default_rules, missing);
    bind(handle, "ocr_free", m.free_answer, missing);
    // An empty missing proves that version was bound, so it can be called. A differing version
    // takes the same refusal path as an absent function.
    if (missing.isEmpty() && version() != OCR_EXTRACT_API_VERSION)
        missing = QStringLiteral("接口版本 %1").arg(OCR_EXTRACT_API_VERSION);
    if (!missing.isEmpty()) {
        ::dlclose(handle);
        return QStringLiteral("没有载入 %1：缺少 %2").arg(path, missing);
    }

    // Registered before set_home is called, because take_answer() needs free_answer from g_module.
    g_module = m;
    // The rules file lies beside the module as it was found.
    const QByteArray home = QFile::encodeName(QFileInfo(path).absolutePath());
    try {
        take_answer(set_home(home.constData()));
    } catch (const OcrError& e) {
        // The pointers go before the library is unmapped, so g_module never refers to code that is
        // gone.
        g_module.reset();
        ::dlclose(handle);
        return QStringLiteral("没有载入 %1：%2").arg(path, e.text());
    }
    fd.release(); // open as long as the module is loaded
    return {};
}

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

} // namespace

QStringList ocr_search_folders()
{
    const QDir code(storage::APP_DIR());
    QStringList folders = {
        code.filePath(QStringLiteral("计算器")),
        code.filePath(QStringLiteral("_ocr_shared")),
        // The read-only resources lie beside the executable too.
        QFileInfo(storage::resource(QStringLiteral("_ocr_shared"))).absoluteFilePath(),
        code.filePath(QStringLiteral("../Tovalen-源码/计算器")),
        code.filePath(QStringLiteral("../Mirobel-源码/计算器")),
        code.filePath(QStringLiteral("../../Mirobel-源码/计算器")),
    };
    // cleanPath works on the text alone: "/opt/app/../x" becomes "/opt/x". Different spellings of
    // one folder thus compare equal, and removeDuplicates keeps the earliest, which preserves the
    // search order.
    for (QString& f : folders)
        f = QDir::cleanPath(f);
    folders.removeDuplicates();
    return folders;
}

QString find_source()
{
    for (const QString& folder : ocr_search_folders()) {
        const QFileInfo file(QDir(folder).filePath(QString::fromLatin1(OCR_MODULE_FILE)));
        if (file.isFile())
            return file.absoluteFilePath();
    }
    return {};
}

// Finding no file leaves g_failure empty and prints nothing; a file that was found but refused
// sets it. The search is not resumed in later folders after a refusal.
void load_ocr_module()
{
    g_module.reset();
    g_failure.clear();
    const QString path = find_source();
    if (path.isEmpty())
        return;
    g_failure = load_file(path);
    if (!g_failure.isEmpty())
        std::cerr << "识别模块没导入，图文识别关闭：" << g_failure.toStdString() << std::endl;
}

bool ocr_available()
{
    return g_module.has_value();
}

QString ocr_load_failure()
{
    return g_failure;
}

namespace detail {

void _forget_ocr_module()
{
    // The library stays mapped: code of it may still be on a thread's stack.
    g_module.reset();
    g_failure.clear();
}

} // namespace detail

namespace ocr {

void warm_up()
{
    // The value is of no use here, but the answer still has to be freed and an error turned into
    // an exception.
    take_answer(module().warm_up());
}

ordered_json load_rules()
{
    return take_answer(module().load_rules());
}

ordered_json extract_from_image(const QString& path, const ordered_json& rules)
{
    const Module& m = module();
    const QByteArray file = QFile::encodeName(path);
    if (rules.is_null())
        return take_answer(m.extract_from_image(file.constData(), nullptr));
    // A named string keeps the buffer behind c_str() alive during the call.
    const std::string text = storage::compact_json(rules);
    return take_answer(m.extract_from_image(file.constData(), text.c_str()));
}

bool looks_like_quote_text(const QString& text)
{
    // The temporary from utf8() lives until the end of the full expression, so its pointer holds
    // while the module reads it.
    const ordered_json answer = take_answer(module().looks_like_quote_text(utf8(text).constData()));
    return answer.is_boolean() && answer.get<bool>();
}

ordered_json extract_from_text(const QString& text)
{
    return take_answer(module().extract_from_text(utf8(text).constData()));
}

QString RULES_FILE()
{
    return storage::from_json_string(take_answer(module().rules_file()));
}

ordered_json DEFAULT_RULES()
{
    return take_answer(module().default_rules());
}

} // namespace ocr

} // namespace calc
