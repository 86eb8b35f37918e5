// What the benchmarks measure with: the monotonic clock and a process's
// time on a CPU.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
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

// A "Name:  123 kB" field of /proc/<pid>/status (VmRSS, VmHWM), or of
// /proc/<pid>/smaps_rollup (Pss), in kB; -1 when the process is gone.
inline long proc_kb(pid_t pid, const char* file, const std::string& field) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(f, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}
inline long rss_kb(pid_t pid) {
    return proc_kb(pid, "status", "VmRSS");
}
inline long peak_rss_kb(pid_t pid) {
    return proc_kb(pid, "status", "VmHWM");
}
inline long pss_kb(pid_t pid) {
    return proc_kb(pid, "smaps_rollup", "Pss");
}

// CPU time (the scheduler's count) and wake-ups (the times a thread went
// to sleep of its own accord) of every thread of a process so far.
struct CpuUse {
    double ms = 0;
    long wakes = 0;
};

inline CpuUse cpu_use(pid_t pid) {
    CpuUse u;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream sched(task.path() / "schedstat");
        double ns = 0;
        if (sched >> ns) u.ms += ns / 1e6;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                u.wakes += std::atol(line.c_str() + line.find(':') + 1);
    }
    return u;
}
