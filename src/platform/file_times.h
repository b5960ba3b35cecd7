#pragma once
// Copies keep the times of their source.

#include <QDateTime>
#include <QString>

#include <optional>

namespace platform {

// Gives `to` the modification and access times of `from`, to the nanosecond.
bool copy_file_times(const QString& from, const QString& to);

// When the file (a link: its target) came into being: its birth time where the
// file system keeps one, else its last status change, which is never earlier.
// None when the file cannot be examined.
std::optional<QDateTime> created_time(const QString& path);

} // namespace platform
