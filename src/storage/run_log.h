#pragma once
// The run-error log "运行错误.log" in the program folder: where every failure
// that the program survives leaves its trace, from any subsystem and thread.

#include <QString>

#include <exception>

namespace storage {

inline constexpr const char* RUN_LOG = "运行错误.log";

// A failure's kind (demangled), message and whatever trace is at hand;
// "未知错误" for none or one that is no std::exception.
QString failure_report(const std::exception_ptr& error);

// Appends an entry (an empty line, "[time] place", then the text) to the run
// log in one write, so entries of two threads never mix. The log's path, ""
// when it could not be written. Never throws.
QString log_run_error(const QString& place, const QString& text) noexcept;

// The same for a failure; without one, the failure being handled.
QString log_run_failure(const QString& place, std::exception_ptr error = nullptr) noexcept;

} // namespace storage
