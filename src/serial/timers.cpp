/*
 * MTimer measures seconds from a platform counter: performance-counter ticks on Windows and
 * monotonic nanoseconds elsewhere, divided by the matching frequency. start records both values
 * and must come before elapsed. While the stored frequency is zero or less, elapsed reports 0.
 */
#include "serial/timers.h"

#ifdef _WIN32
#include <windows.h>

int64_t MTimer::counter() {
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return count.QuadPart;
}

int64_t MTimer::frequency() {
    LARGE_INTEGER ticks_per_second;
    QueryPerformanceFrequency(&ticks_per_second);
    return ticks_per_second.QuadPart;
}
#else
#include <time.h>

int64_t MTimer::counter() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t MTimer::frequency() { return 1000000000; }
#endif

bool MTimer::start() {
    m_frequency = frequency();
    m_start = counter();
    return true;
}

double MTimer::elapsed() const {
    if (m_frequency <= 0) return 0.0;
    return (double(counter()) - double(m_start)) / double(m_frequency);
}

bool MTimer::has_elapsed(double t) const {
    // A negative time counts as never elapsed.
    if (t < 0) return false;
    return elapsed() >= t;
}

// Restarts the timer, so any earlier start is lost, then spins on the counter until t seconds
// pass.
int MTimer::wait(double t) {
    start();
    while (elapsed() < t) {
    }
    return 1;
}
