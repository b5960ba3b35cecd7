#pragma once
// The quote sheets' error log, "error.log" in the data root.

#include <QString>

#include <exception>

namespace quote {

// Appends "[time] 报价表 <place>", the failure when one is given, and an empty
// line to "error.log". Never fails its caller; safe from any thread.
void log_error(const QString& place, const QString& failure = QString());
void log_error(const QString& place, const std::exception& failure);

} // namespace quote
