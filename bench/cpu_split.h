// Where a latency benchmark's processes run: the timing side keeps one CPU
// and the programs it times (a door, its baseline, and every thread and
// child of theirs) get the others. Neither a door nor its baseline is then
// woken on its reader's CPU, which costs a third of a wake-up across CPUs:
// left to the scheduler, one of the two may share the reader's CPU for a
// whole run and the other not, and their ratio tells where they were put,
// not what they cost. Split, both pay the same wake-up across CPUs.
//
// The programs inherit the split: cpus_for_programs() before starting them
// (a process started from here, and the threads it starts later, take this
// process's CPUs), cpus_for_timing() once they run, for the measuring. Or,
// for programs started unsplit, cpus_move_to_programs() moves every thread
// of one that runs.
#pragma once

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>

struct CpuSplit {
    cpu_set_t all{}, programs{}, timing{};
    bool split = false;
};

inline CpuSplit& cpu_split() {
    static CpuSplit s = [] {
        CpuSplit c;
        cpu_set_t all;
        if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2) return c;
        c.all = c.programs = all;
        CPU_ZERO(&c.timing);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &all)) continue;
            CPU_SET(cpu, &c.timing);
            CPU_CLR(cpu, &c.programs);
            break;
        }
        c.split = true;
        return c;
    }();
    return s;
}

// This process on the programs' CPUs, so that what it starts now runs there.
inline void cpus_for_programs() {
    const CpuSplit& s = cpu_split();
    if (s.split) sched_setaffinity(0, sizeof s.programs, &s.programs);
}

// This process (its calling thread) back on the timing CPU.
inline void cpus_for_timing() {
    const CpuSplit& s = cpu_split();
    if (s.split) sched_setaffinity(0, sizeof s.timing, &s.timing);
}

// This process back on every CPU it had, for what it measures of its own.
inline void cpus_all() {
    const CpuSplit& s = cpu_split();
    if (s.split) sched_setaffinity(0, sizeof s.all, &s.all);
}

// Every thread of a running process onto the programs' CPUs; this process
// itself: every thread but the calling one.
inline void cpus_move_to_programs(pid_t pid) {
    const CpuSplit& s = cpu_split();
    if (!s.split) return;
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
        if (tid != self) sched_setaffinity(tid, sizeof s.programs, &s.programs);
    }
}
