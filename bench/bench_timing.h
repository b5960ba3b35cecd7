#pragma once
// Timing steps every benchmark shares: wall time of one run and the median
// of alternating runs.

#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <time.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace bench {

inline double seconds(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

inline double ms(const std::function<void()>& work)
{
    return seconds(work) * 1e3;
}

// The processor time of this thread (the system's work for it included), in
// ms: on a machine shared with builds it shows what a step costs apart from
// the waiting for a core.
inline double thread_cpu_ms()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The machine's load averages over 1, 5 and 15 minutes, as the figures' context.
inline QString load_average()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readLine()).section(QLatin1Char(' '), 0, 2);
}

} // namespace bench
