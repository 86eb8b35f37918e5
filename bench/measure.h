// What the benchmarks measure with: the monotonic clock and a process's
// time on a CPU.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <fstream>
#include <string>

inline double now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// Time a process has spent on a CPU so far, in milliseconds (the
// scheduler's own count, in nanoseconds, finer than the clock ticks).
inline double cpu_ms(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = 0;
    f >> ns;
    return ns / 1e6;
}
