#pragma once
// Copies keep the times of their source.

#include <QString>

namespace platform {

// Gives `to` the modification and access times of `from`, to the nanosecond.
bool copy_file_times(const QString& from, const QString& to);

} // namespace platform
