// What the benchmarks measure with: the monotonic clock, a process's time on
// a CPU and its memory, the rounds in which the door and its baseline take
// turns, and the directory a benchmark works in.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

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

// A comma-separated list of positive numbers (sizes, counts); anything else
// in it is left out.
inline std::vector<long> numbers_of(const char* list) {
    std::vector<long> numbers;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ','))
        if (std::atol(item.c_str()) > 0) numbers.push_back(std::atol(item.c_str()));
    return numbers;
}

// A directory of a benchmark's own under /tmp, removed with all it holds
// when the benchmark ends.
struct ScratchDir {
    std::filesystem::path path;
    explicit ScratchDir(const std::string& name) {
        std::string tmpl = "/tmp/zandrel-bench-" + name + "-XXXXXX";
        path = mkdtemp(tmpl.data());
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

// The door and its baseline take turns: runs rounds, each step once a
// round in the order given, each keeping its own figures. False at the
// first step that could not measure.
inline bool take_turns(int runs, std::initializer_list<std::function<bool()>> steps) {
    for (int r = 0; r < runs; ++r)
        for (const auto& step : steps)
            if (!step()) return false;
    return true;
}

// A text file of plain lines, CR LF ended, of mib MiB: the kind of listing a
// caller reads, for the benchmarks that show one.
inline void write_text_file(const std::filesystem::path& path, int mib) {
    const std::size_t want = static_cast<std::size_t>(mib) << 20;
    std::string text;
    text.reserve(want + 100);
    for (long line = 1; text.size() < want; ++line)
        text += "Line " + std::to_string(line) +
                " of a long text file, the kind of listing a caller reads.\r\n";
    text.resize(want - 2);
    text += "\r\n";
    std::ofstream(path, std::ios::binary) << text;
}
