// Child programs. A program started for the caller runs as a bounded
// session of its own: a new session without a controlling terminal, resource
// limits, a clean environment and no terminal input. Its output is shown on
// the local screen or written where the command sends it; the door waits for
// it without spinning and keeps watching the session meanwhile; whatever the
// program leaves running is ended when it returns.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/dos/private/child_start.h"
#include "platform/dos/private/dos.h"
#include "platform/platform.h"
#include "platform/private/process.h"

namespace {

constexpr uint64_t TICK_EVERY_MS = 1000;
// Counting the program's processes reads /proc/N/stat of every process on
// the host (kernels without CONFIG_PROC_CHILDREN have no cheaper way to find
// a tree), some 15 us each. So the door looks at the host's task count four
// times a second and counts only when the host has grown by more than the
// program has left of its limit, or when the last count is two seconds old
// (tasks ending elsewhere may hide new ones). A fork bomb is caught within a
// quarter of a second.
constexpr uint64_t COUNT_EVERY_MS = 250;
constexpr uint64_t RECOUNT_EVERY_MS = 2000;
// A program told to end gets SIGTERM and this long to clean up before
// SIGKILL (sz and rz cancel the transfer on the caller's side).
constexpr int GRACE_MS = 500;
// A process the kernel cannot end (asleep in a device that never answers)
// is given up on after this long rather than hold the door for ever.
constexpr uint64_t GIVE_UP_MS = 5000;
// How often a transfer's progress is read for the local screen.
constexpr uint64_t SCREEN_EVERY_MS = 20;

// The running program, for the wait and for the exit hook.
struct ChildState {
    void (*tick)() = nullptr; // the door's look at the session, once a second
    pid_t pid = -1;           // -1 when none runs
    int pidfd = -1;
    bool reaped = false;
    int status = -1; // as child_exit_status tells it
    // The door's children from before the program started: not its own.
    std::vector<pid_t> spared;
    int was_subreaper = 0;  // as the door found it, given back afterwards
    int fork_listener = -1; // where the program's new processes wait for the door; -1: none
};

ChildState child_state;

// Only what a program needs to run; nothing of the BBS's environment.
std::vector<std::string> clean_environment() {
    std::vector<std::string> env;
    for (const char* name : {"PATH", "HOME", "TERM", "LANG"})
        if (const char* v = getenv(name)) env.push_back(std::string(name) + "=" + v);
    if (!getenv("PATH")) env.emplace_back("PATH=/usr/local/bin:/usr/bin:/bin");
    return env;
}

// Shows a program's output on the local screen: a lone LF ends the line as
// CR LF would, since the PC screen's LF only moves down.
struct ScreenSink {
    bool after_cr = false;
    void write(const char* p, std::size_t n) {
        std::string out;
        out.reserve(n + n / 8);
        for (std::size_t i = 0; i < n; ++i) {
            if (p[i] == '\n' && !after_cr) out += '\r';
            out += p[i];
            after_cr = p[i] == '\r';
        }
        con_write(out);
    }
};

struct ProcEntry {
    pid_t pid, ppid;
};

// The start of a small /proc file, ended with a NUL; false when it cannot
// be read.
template <std::size_t N> bool read_proc(const char* path, char (&buf)[N]) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = ::read(fd, buf, N - 1);
    ::close(fd);
    if (n <= 0) return false;
    buf[n] = '\0';
    return true;
}

// Every process on the host with its parent, from /proc.
std::vector<ProcEntry> proc_table() {
    std::vector<ProcEntry> all;
    DIR* d = opendir("/proc");
    if (!d) return all;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        char path[40];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        char buf[512];
        if (!read_proc(path, buf)) continue;
        // "pid (name) state ppid ...": the name may hold blanks and ")", the
        // fields after it never do.
        const char* name_end = std::strrchr(buf, ')');
        char state = 0;
        long ppid = 0;
        if (name_end && std::sscanf(name_end + 1, " %c %ld", &state, &ppid) == 2)
            all.push_back(ProcEntry{static_cast<pid_t>(pid), static_cast<pid_t>(ppid)});
    }
    closedir(d);
    return all;
}

// The host's task count, threads and the unreaped dead included: the
// number after the "/" in /proc/loadavg. -1 when it cannot be read.
long host_tasks() {
    char buf[128];
    if (!read_proc("/proc/loadavg", buf)) return -1;
    const char* slash = std::strchr(buf, '/');
    return slash ? std::strtol(slash + 1, nullptr, 10) : -1;
}

std::vector<pid_t> door_children() {
    std::vector<pid_t> kids;
    for (const ProcEntry& e : proc_table())
        if (e.ppid == getpid()) kids.push_back(e.pid);
    return kids;
}

// The program's processes: everything below the door but the children it
// had before and theirs. The door is the subreaper while the program runs,
// so what detaches itself (setsid, a double fork) still shows up below it.
std::vector<ProcEntry> program_tree() {
    std::vector<ProcEntry> all = proc_table();
    auto by_parent = [](const ProcEntry& a, const ProcEntry& b) { return a.ppid < b.ppid; };
    std::sort(all.begin(), all.end(), by_parent);
    const pid_t door = getpid();
    const std::vector<pid_t>& spared = child_state.spared;
    std::vector<ProcEntry> tree;
    std::vector<pid_t> parents{door};
    // A table read while processes come and go may hold a loop; no tree is
    // larger than the table.
    for (std::size_t i = 0; i < parents.size() && tree.size() < all.size(); ++i) {
        auto range = std::equal_range(all.begin(), all.end(), ProcEntry{0, parents[i]}, by_parent);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->ppid == door &&
                std::find(spared.begin(), spared.end(), it->pid) != spared.end())
                continue;
            tree.push_back(*it);
            parents.push_back(it->pid);
        }
    }
    return tree;
}

// How many tasks a real user has, threads included, as RLIMIT_NPROC counts.
long user_tasks(uid_t uid) {
    long tasks = 0;
    DIR* d = opendir("/proc");
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        char path[300];
        std::snprintf(path, sizeof path, "/proc/%s/status", e->d_name);
        char buf[4096];
        if (!read_proc(path, buf)) continue;
        const char* real = std::strstr(buf, "\nUid:");
        const char* threads = std::strstr(buf, "\nThreads:");
        if (real && threads && std::strtoul(real + 5, nullptr, 10) == uid)
            tasks += std::strtol(threads + 9, nullptr, 10);
    }
    closedir(d);
    return tasks;
}

struct ChildLimit {
    int resource;
    rlim_t soft, hard;
};

// Everything the new process needs, made before the fork: between fork and
// execve it makes only async-signal-safe calls.
struct ChildPlan {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int fd[3] = {-1, -1, -1}; // what becomes its standard input, output and error
    ChildLimit limit[5] = {};
    int limits = 0;
    pid_t door = -1;
    const ConfinePlan* confine = nullptr; // none: the program runs unconfined
    const char* dir = nullptr;            // where it starts; none: the door's directory
};

// The limits a program starts under, from the settings (0: none of that kind).
void plan_limits(ChildPlan& plan) {
    const PlatformSettings& s = platform_settings;
    auto add = [&](int resource, rlim_t soft, rlim_t hard) {
        plan.limit[plan.limits++] = ChildLimit{resource, soft, hard};
    };
    // A program ended by a limit leaves no core file in the caller's directory.
    add(RLIMIT_CORE, 0, 0);
    // SIGXCPU at the limit, SIGKILL a second later for one that catches it.
    if (s.child_cpu_s) add(RLIMIT_CPU, s.child_cpu_s, s.child_cpu_s + 1);
    if (s.child_file_mb)
        add(RLIMIT_FSIZE, rlim_t{s.child_file_mb} << 20, rlim_t{s.child_file_mb} << 20);
    if (s.child_memory_mb)
        add(RLIMIT_AS, rlim_t{s.child_memory_mb} << 20, rlim_t{s.child_memory_mb} << 20);
    // RLIMIT_NPROC counts every task of the real user and binds no root, so
    // it allows the user's present tasks and the program's share: a backstop
    // that stops a fork bomb in the kernel; the door's own count is the rule.
    if (s.child_procs && getuid() != 0) {
        rlim_t n = static_cast<rlim_t>(user_tasks(getuid())) + s.child_procs;
        add(RLIMIT_NPROC, n, n);
    }
}

void set_limit(const ChildLimit& l) {
    // The hard limit too, so the program cannot raise it; never above what
    // the door itself may have.
    rlimit now{};
    rlimit want{l.soft, l.hard};
    if (getrlimit(l.resource, &now) == 0 && now.rlim_max != RLIM_INFINITY) {
        want.rlim_max = std::min(want.rlim_max, now.rlim_max);
        want.rlim_cur = std::min(want.rlim_cur, want.rlim_max);
    }
    setrlimit(l.resource, &want);
}

} // namespace

void child_reset_signals() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

namespace {

// The new process's side: from the door's copy to the program.
[[noreturn]] void child_setup(const ChildPlan& plan) {
    child_reset_signals();
    // The program goes with the door even when the door is killed outright
    // and runs no hook.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != plan.door) _exit(127);
    // A session of its own has no controlling terminal: /dev/tty and TIOCSTI
    // are out of reach, and no terminal can stop it with SIGTTIN or SIGTTOU.
    setsid();
    // Each source is lifted above 2 first, so no dup2 overwrites a source
    // still to come.
    int lifted[3];
    for (int i = 0; i < 3; ++i)
        lifted[i] = fcntl(plan.fd[i], F_DUPFD, 3);
    for (int i = 0; i < 3; ++i)
        dup2(lifted[i] >= 0 ? lifted[i] : plan.fd[i], i);
    for (int i = 0; i < plan.limits; ++i)
        set_limit(plan.limit[i]);
    if (plan.dir && chdir(plan.dir) != 0) _exit(127);
    // Confinement closes its own ruleset descriptor, so it comes before the
    // rest are closed; a program that cannot be confined is not run.
    if (plan.confine && !confine_enter(*plan.confine)) {
        static const char denied[] = "Access denied\r\n";
        ssize_t ignored = ::write(2, denied, sizeof denied - 1);
        (void)ignored;
        _exit(126);
    }
    syscall(SYS_close_range, 3u, ~0u, 0u);
    if (plan.confine)
        confine_exec(*plan.confine, plan.path, plan.argv, plan.envp);
    else
        execve(plan.path, plan.argv, plan.envp);
    static const char msg[] = "Bad command or file name\r\n";
    ssize_t ignored = ::write(1, msg, sizeof msg - 1);
    (void)ignored;
    _exit(127);
}

// What the wait keeps of one run besides the process-wide record.
struct ChildRun {
    int screen_fd = -1; // read end of the local screen's pipe; -1 when closed
    ScreenSink sink;
    uint64_t tick_due_ms = 0;
    uint64_t count_due_ms = 0;
    // The last count of the program's processes: how many, the host's task
    // count just before it, and when the next one is due regardless.
    unsigned long counted = 0;
    long host_tasks = -1;
    uint64_t recount_due_ms = 0;
    int lent_fd = -1; // the caller's line lent to the program, never read here
    bool (*lent_alive)() = nullptr;
    uint64_t screen_due_ms = 0; // a transfer's progress is read no sooner
    int fork_socket = -1;       // brings the fork listener from the new process; -1 once it came
};

void close_fork_socket(ChildRun& run) {
    if (run.fork_socket >= 0) ::close(run.fork_socket);
    run.fork_socket = -1;
}

// Starts the program; false when no process could be made.
bool spawn(const ChildProgram& child, ChildRun& run) {
    wait_before();
    int screen[2] = {-1, -1};
    if ((child.out_fd < 0 || child.err_fd < 0) && pipe2(screen, O_CLOEXEC) != 0) return false;
    int null_in = child.in_fd < 0 ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
    auto close_both = [&] {
        for (int fd : {screen[0], screen[1], null_in})
            if (fd >= 0) ::close(fd);
    };
    if (child.in_fd < 0 && null_in < 0) {
        close_both();
        return false;
    }
    std::vector<std::string> env = clean_environment();
    std::vector<char*> argv, envp;
    for (const std::string& a : child.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    if (argv.empty()) argv.push_back(const_cast<char*>(child.program.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ChildPlan plan;
    plan.path = child.program.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.fd[0] = child.in_fd >= 0 ? child.in_fd : null_in;
    plan.fd[1] = child.out_fd >= 0 ? child.out_fd : screen[1];
    plan.fd[2] = child.err_fd >= 0 ? child.err_fd : screen[1];
    plan.door = getpid();
    if (!child.dir.empty()) plan.dir = child.dir.c_str();
    plan_limits(plan);
    ConfinePlan confine;
    if (child.confined) {
        const std::vector<std::string> hidden = dos_hidden_files();
        const std::vector<std::string> roots =
            child.roots.empty() ? dos_drive_roots() : child.roots;
        // What the kernel cannot do is left out; the sysop was told at start.
        if (confine_prepare(confine, child.program, roots, hidden, child.network,
                            platform_settings.child_procs > 0) != CONFINE_READY) {
            close_both();
            return false;
        }
        plan.confine = &confine;
    }

    child_state.spared = door_children();
    run.host_tasks = host_tasks(); // the program's first process is growth too
    // Orphans of the program come to the door instead of init, so it can end
    // them. Only while a program runs: the sysop's shell keeps its own ways.
    prctl(PR_GET_CHILD_SUBREAPER, &child_state.was_subreaper);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // A signal in the new process before its handlers are reset would run
    // the door's handler there.
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    pid_t pid = fork();
    if (pid == 0) child_setup(plan);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    run.fork_socket = std::exchange(confine.fork_socket[0], -1);
    confine_release(confine);
    int screen_read = screen[0];
    screen[0] = -1;
    close_both();
    if (pid < 0) {
        if (screen_read >= 0) ::close(screen_read);
        close_fork_socket(run);
        prctl(PR_SET_CHILD_SUBREAPER, child_state.was_subreaper);
        child_state.spared.clear();
        return false;
    }
    child_state.pid = pid;
    child_state.reaped = false;
    child_state.status = -1;
    run.counted = 1; // the program itself
    child_state.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    run.screen_fd = screen_read;
    run.lent_fd = child.lent_fd;
    run.lent_alive = child.lent_alive;
    // A transfer program reports its progress for every block (lrzsz writes
    // some 50 bytes per KB): a roomy pipe, read at a screen's pace, keeps it
    // from waiting for the door or waking it for each report.
    if (run.lent_fd >= 0 && screen_read >= 0) fcntl(screen_read, F_SETPIPE_SZ, 1 << 20);
    uint64_t now = clock_ms();
    run.tick_due_ms = now + TICK_EVERY_MS;
    run.count_due_ms = now + COUNT_EVERY_MS;
    run.recount_due_ms = now + RECOUNT_EVERY_MS;
    return true;
}

void keep_status(int status) {
    child_state.status = WIFEXITED(status)     ? WEXITSTATUS(status)
                         : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                               : -1;
}

// True once the program itself has ended and been reaped.
bool reap_program() {
    if (!child_state.reaped) {
        int status = 0;
        pid_t r = waitpid(child_state.pid, &status, WNOHANG);
        if (r == child_state.pid) keep_status(status);
        // ECHILD: someone else reaped it (SIGCHLD ignored): it has ended too.
        if (r == child_state.pid || (r < 0 && errno == ECHILD)) child_state.reaped = true;
    }
    return child_state.reaped;
}

// Counts the program's processes afresh. Its orphans that ended meanwhile
// are the door's to reap, and reaped they do not count.
void recount(ChildRun& run, long host, uint64_t now) {
    run.host_tasks = host;
    run.recount_due_ms = now + RECOUNT_EVERY_MS;
    run.counted = 0;
    for (const ProcEntry& e : program_tree()) {
        if (e.ppid == getpid() && e.pid != child_state.pid &&
            waitpid(e.pid, nullptr, WNOHANG) == e.pid)
            continue;
        ++run.counted;
    }
}

// Whether the program has more processes than CHILDPROCS allows, counted
// again only when the host's growth says it may.
bool too_many(ChildRun& run, uint64_t now) {
    const long limit = static_cast<long>(platform_settings.child_procs);
    long host = host_tasks();
    if (host >= 0 && run.host_tasks >= 0 && now < run.recount_due_ms &&
        host - run.host_tasks <= limit - static_cast<long>(run.counted))
        return false;
    recount(run, host, now);
    return run.counted > platform_settings.child_procs;
}

// Answers the new processes the program asks for, where the kernel lets
// them wait for the door: each is made while the program stays within
// CHILDPROCS (counted again when the running count says it would not), so a
// bomb is held there whoever runs the door (RLIMIT_NPROC binds no root).
// False once one is refused: the program is then ended.
bool answer_forks(ChildRun& run) {
    const unsigned long limit = platform_settings.child_procs;
    ConfineFork fork;
    while (confine_fork_next(child_state.fork_listener, fork)) {
        if (run.counted + 1 > limit) recount(run, host_tasks(), clock_ms());
        const bool allowed = run.counted + 1 <= limit;
        confine_fork_answer(child_state.fork_listener, fork, allowed);
        if (!allowed) return false;
        ++run.counted;
    }
    return true;
}

void read_output(ChildRun& run) {
    char buf[4096];
    ssize_t got = ::read(run.screen_fd, buf, sizeof buf);
    if (got > 0) {
        run.sink.write(buf, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(run.screen_fd);
        run.screen_fd = -1;
    }
}

enum ChildEvent {
    EVENT_NONE,        // output shown, or nothing yet
    EVENT_TICK,        // about a second has passed
    EVENT_EXITED,      // the program ended
    EVENT_TOLD_TO_END, // a terminating signal came for the door
    EVENT_LINE_LOST,   // the watcher found the caller gone
    EVENT_TOO_MANY,    // the program has more processes than CHILDPROCS
};

// One wait in the kernel, and what it brought.
ChildEvent wait_step(ChildRun& run) {
    pollfd p[9];
    int n = 0, i_out = -1, i_pid = -1, i_line = -1, i_socket = -1, i_forks = -1, i_node = -1;
    p[n++] = pollfd{exit_signal_fd(), POLLIN, 0};
    uint64_t now = clock_ms();
    if (run.screen_fd >= 0 && now >= run.screen_due_ms) {
        i_out = n;
        p[n++] = pollfd{run.screen_fd, POLLIN, 0};
    }
    if (child_state.pidfd >= 0) {
        i_pid = n;
        p[n++] = pollfd{child_state.pidfd, POLLIN, 0};
    }
    const WaitWatch& watch = wait_watch();
    if (watch.fd >= 0) {
        // The watcher keeps what the caller types meanwhile, so the line
        // does not stay readable; a hang-up or new bytes wake the wait.
        p[n++] = pollfd{watch.fd, POLLIN | POLLRDHUP, 0};
    }
    // A lent line is only looked at: POLLIN would wake for every byte meant
    // for the program. A hang-up shows as POLLRDHUP or POLLHUP.
    if (run.lent_fd >= 0) p[n++] = pollfd{run.lent_fd, POLLRDHUP, 0};
    // The caller's queued output leaves while the program runs.
    if (int fd = wait_output_fd(); fd >= 0) {
        i_line = n;
        p[n++] = pollfd{fd, POLLOUT, 0};
    }
    if (run.fork_socket >= 0) {
        i_socket = n;
        p[n++] = pollfd{run.fork_socket, POLLIN, 0};
    }
    if (child_state.fork_listener >= 0) {
        i_forks = n;
        p[n++] = pollfd{child_state.fork_listener, POLLIN, 0};
    }
    // Who asks after the door is answered while the program runs.
    if (const WaitNode& node = wait_node(); node.fd >= 0) {
        i_node = n;
        p[n++] = pollfd{node.fd, POLLIN, 0};
    }
    bool watching = watch.line_alive != nullptr;
    bool counting = platform_settings.child_procs > 0;
    uint64_t due = counting ? std::min(run.tick_due_ms, run.count_due_ms) : run.tick_due_ms;
    if (run.screen_fd >= 0 && i_out < 0) due = std::min(due, run.screen_due_ms);
    int timeout = due > now ? static_cast<int>(due - now) : 0;
    if (watching) timeout = std::min(timeout, 500);
    // A serial line's carrier (DCD) is asked for: it wakes no poll.
    if (run.lent_alive) timeout = std::min(timeout, 200);
    if (i_pid < 0) timeout = std::min(timeout, 50); // without a pidfd its end is looked for
    wait_before();
    poll(p, static_cast<nfds_t>(n), timeout);

    if (p[0].revents) return EVENT_TOLD_TO_END;
    if (i_out >= 0 && p[i_out].revents) {
        read_output(run);
        if (run.lent_fd >= 0) {
            // All that came since the last look, then nothing for a while.
            pollfd more{run.screen_fd, POLLIN, 0};
            for (int i = 0; i < 256 && run.screen_fd >= 0 && poll(&more, 1, 0) > 0; ++i) {
                read_output(run);
                more.fd = run.screen_fd;
            }
            run.screen_due_ms = clock_ms() + SCREEN_EVERY_MS;
        }
    }
    if (i_line >= 0 && p[i_line].revents) wait_output_send();
    if (i_node >= 0 && p[i_node].revents && wait_node().serve) wait_node().serve();
    if (i_socket >= 0 && p[i_socket].revents) {
        child_state.fork_listener = confine_fork_listener(run.fork_socket);
        close_fork_socket(run);
    }
    if (i_forks >= 0 && p[i_forks].revents && !answer_forks(run)) return EVENT_TOO_MANY;
    if (watching && !watch.line_alive()) return EVENT_LINE_LOST;
    if (run.lent_alive && !run.lent_alive()) return EVENT_LINE_LOST;
    if ((i_pid < 0 || p[i_pid].revents) && reap_program()) return EVENT_EXITED;
    now = clock_ms();
    if (counting && now >= run.count_due_ms) {
        run.count_due_ms = now + COUNT_EVERY_MS;
        if (too_many(run, now)) return EVENT_TOO_MANY;
    }
    if (now >= run.tick_due_ms) {
        run.tick_due_ms = now + TICK_EVERY_MS;
        return EVENT_TICK;
    }
    return EVENT_NONE;
}

// Waits up to ms for the program itself to end.
void await_program(int ms) {
    uint64_t until = clock_ms() + static_cast<uint64_t>(ms);
    while (!reap_program()) {
        uint64_t now = clock_ms();
        if (now >= until) return;
        pollfd p{child_state.pidfd, POLLIN, 0};
        if (child_state.pidfd < 0 || poll(&p, 1, static_cast<int>(until - now)) < 0) usleep(10000);
    }
}

// Ends whatever is left of the program and reaps it: a program that still
// runs gets SIGTERM and a moment's grace first when gently; then SIGKILL
// goes to every process of its tree until none is left.
void end_program(bool gently) {
    if (child_state.pid < 0) return;
    const pid_t pid = child_state.pid;
    if (gently && !reap_program()) {
        kill(-pid, SIGTERM);
        for (const ProcEntry& e : program_tree())
            kill(e.pid, SIGTERM);
        await_program(GRACE_MS);
    }
    // Its own process group goes at once, a fork under way included.
    if (!child_state.reaped) kill(-pid, SIGKILL);
    uint64_t give_up = clock_ms() + GIVE_UP_MS;
    for (;;) {
        std::vector<ProcEntry> left = program_tree();
        if (left.empty() || clock_ms() >= give_up) break;
        bool reaped = false;
        for (const ProcEntry& e : left) {
            kill(e.pid, SIGKILL);
            int status = 0;
            if (e.ppid == getpid() && waitpid(e.pid, &status, WNOHANG) == e.pid) {
                reaped = true;
                if (e.pid == pid) {
                    child_state.reaped = true;
                    keep_status(status);
                }
            }
        }
        if (!reaped) usleep(1000); // the killed are still on their way out
    }
    if (child_state.pidfd >= 0) ::close(child_state.pidfd);
    // What is left of the program is gone: nothing waits on the listener.
    if (child_state.fork_listener >= 0) ::close(child_state.fork_listener);
    child_state.pid = child_state.pidfd = child_state.fork_listener = -1;
    child_state.spared.clear();
    prctl(PR_SET_CHILD_SUBREAPER, child_state.was_subreaper);
}

// Shows what is left in the pipe once every writer is gone.
void drain_output(ChildRun& run) {
    if (run.screen_fd < 0) return;
    fcntl(run.screen_fd, F_SETFL, O_NONBLOCK);
    char buf[4096];
    ssize_t got;
    while ((got = ::read(run.screen_fd, buf, sizeof buf)) > 0)
        run.sink.write(buf, static_cast<std::size_t>(got));
    ::close(run.screen_fd);
    run.screen_fd = -1;
}

} // namespace

void child_set_tick(void (*tick)()) {
    child_state.tick = tick;
}

void child_reset() {
    end_program(true);
    child_state = ChildState{};
}

// The door ends while a program runs (a signal, the time limit, the lost
// carrier): nothing of the program outlives it.
void child_at_exit() {
    end_program(true);
}

int child_exit_status() {
    return child_state.status;
}

void child_end() {
    end_program(true);
}

std::string child_find_program(const std::string& word) {
    if (word.empty() || word.find('/') != std::string::npos || word == "." || word == "..")
        return {};
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        // An empty or relative entry would look in the caller's directory.
        if (dir.empty() || dir[0] != '/') continue;
        std::string full = dir + "/" + word;
        struct stat st {};
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0)
            return full;
    }
    return {};
}

ChildEnd child_run(const ChildProgram& child) {
    ChildRun run;
    if (!spawn(child, run)) return CHILD_NOT_STARTED;
    ChildEnd end = CHILD_ENDED;
    for (bool running = true; running;) {
        switch (wait_step(run)) {
        case EVENT_NONE: break;
        case EVENT_TICK:
            if (child_state.tick) child_state.tick();
            break;
        case EVENT_EXITED: running = false; break;
        case EVENT_TOLD_TO_END: end = CHILD_ENDED_BY_SIGNAL, running = false; break;
        case EVENT_LINE_LOST: end = CHILD_ENDED_BY_WATCH, running = false; break;
        case EVENT_TOO_MANY: end = CHILD_ENDED_BY_LIMIT, running = false; break;
        }
    }
    // A program ended for making processes gets no grace to make more.
    end_program(end != CHILD_ENDED_BY_LIMIT);
    close_fork_socket(run);
    // Whatever it wrote before it ended is still shown.
    drain_output(run);
    con_flush();
    if (end == CHILD_ENDED_BY_SIGNAL) exit_check_signals();
    return end;
}

ChildEnd child_run(const std::string& program, const std::vector<std::string>& args, int out_fd) {
    ChildProgram child;
    child.program = program;
    child.argv = args;
    child.out_fd = out_fd;
    return child_run(child);
}
