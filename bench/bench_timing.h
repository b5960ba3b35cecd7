#pragma once
// Timing steps every benchmark shares: wall time of one run, the median of
// alternating runs, and what the machine and the process were doing.

#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <time.h>

#include <algorithm>
#include <functional>
#include <vector>

#include <cstdlib>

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

// The machine is shared: each figure says how busy it was meanwhile.
inline QString load_average()
{
    double load[3] = {};
    if (::getloadavg(load, 3) != 3)
        return QStringLiteral("unknown");
    return QStringLiteral("%1 %2 %3").arg(load[0], 0, 'f', 2).arg(load[1], 0, 'f', 2).arg(load[2], 0, 'f', 2);
}

// The most this process has held resident so far (VmHWM), in MB; -1 when unknown.
inline double peak_resident_mb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return double(line.mid(6).trimmed().split(' ').front().toLongLong()) * 1024.0 / 1e6;
    return -1;
}

} // namespace bench
