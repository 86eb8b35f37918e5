// Child programs as bounded sessions, with real programs in a temporary
// directory: no controlling terminal, nothing left running once they return
// (however they detach, whatever ends them), the CHILD* limits, the tick.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "harness/platform_reset.h"
#include "harness/text_files.h"
#include "platform/console/private/console.h"
#include "platform/dos/private/dos.h"
#include "platform/platform.h"
#include "platform/private/process.h"
#include "platform/private/start.h"

namespace fs = std::filesystem;

namespace {

// Every process below this one, read from /proc as the door reads it.
std::vector<pid_t> descendants() {
    std::multimap<pid_t, pid_t> kids; // parent -> child
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = slurp(e.path() / "stat");
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state;
        int ppid;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2)
            kids.emplace(ppid, std::stoi(name));
    }
    std::vector<pid_t> below, todo{getpid()};
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        auto [lo, hi] = kids.equal_range(p);
        for (auto it = lo; it != hi; ++it) {
            below.push_back(it->second);
            todo.push_back(it->second);
        }
    }
    return below;
}

// Ends and reaps what a failed test left, so the next one starts clean.
void end_descendants() {
    for (int round = 0; round < 100; ++round) {
        std::vector<pid_t> left = descendants();
        if (left.empty()) return;
        for (pid_t p : left)
            kill(p, SIGKILL);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        usleep(10000);
    }
}

// The pids a script printed, one a line, after a line "pids".
std::vector<pid_t> printed_pids(const std::string& out) {
    std::vector<pid_t> pids;
    std::istringstream lines(out.substr(out.find("pids\n") + 5));
    for (std::string l; std::getline(lines, l);)
        if (!l.empty() && l.find_first_not_of("0123456789") == std::string::npos)
            pids.push_back(std::stoi(l));
    return pids;
}

} // namespace

class ChildRun : public ::testing::Test {
  protected:
    fs::path dir;
    fs::path old_cwd = fs::current_path();
    void SetUp() override {
        char tmpl[] = "/tmp/zandrel-child-XXXXXX";
        dir = mkdtemp(tmpl);
        fs::current_path(dir);
        platform_reset_for_tests();
    }
    void TearDown() override {
        end_descendants();
        platform_reset_for_tests();
        fs::current_path(old_cwd);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Runs a shell script with its output into the file out.txt.
    ChildEnd run_script(const std::string& script, const char* out_name = "out.txt") {
        int fd = ::open((dir / out_name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ChildProgram child;
        child.program = "/bin/sh";
        child.argv = {"sh", "-c", script};
        child.out_fd = fd;
        // These scripts start programs of their own, which confinement
        // would refuse; what is tested here is the process tree.
        child.confined = false;
        ChildEnd end = child_run(child);
        ::close(fd);
        return end;
    }
    std::string out() { return slurp(dir / "out.txt"); }
    // Runs body in a process of its own, as the door; its exit code.
    static int in_own_process(const std::function<int()>& body) {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) _exit(body());
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

TEST_F(ChildRun, HasNoControllingTerminalAndASessionOfItsOwn) {
    // The door here has a terminal of its own; without a session of its own
    // the program could open it, push keys into it with TIOCSTI, or stop on
    // SIGTTIN reading it.
    int code = in_own_process([&] {
        alarm(30); // a program stopped on the terminal would hold this door for ever
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 10;
        if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) return 11;
        int tty = ::open("/dev/tty", O_RDWR);
        if (tty < 0) return 12;
        ::close(tty);
        std::string script = "echo $$; cat /proc/self/stat; echo;"
                             "perl -e 'open(T, \"+<\", \"/dev/tty\") or die \"no tty\\n\";"
                             " ioctl(T, 0x5412, \"x\") or die \"no push\\n\"; print \"pushed\\n\"';"
                             "cat /dev/tty; echo read-done";
        int fd = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ChildProgram child;
        child.program = "/bin/sh";
        child.argv = {"sh", "-c", script};
        child.out_fd = child.err_fd = fd;
        child.confined = false; // the terminal must be out of reach even so
        if (child_run(child) != CHILD_ENDED) return 13;
        pollfd p{slave, POLLIN, 0};
        std::ofstream("door.txt") << getsid(0) << " " << poll(&p, 1, 0) << "\n";
        return 0;
    });
    ASSERT_EQ(code, 0);
    std::istringstream report(out());
    std::string shell_pid, stat, rest;
    std::getline(report, shell_pid);
    std::getline(report, stat);
    std::getline(report, rest, '\0');
    // pid (comm) state ppid pgrp session tty_nr: a session led by the shell,
    // no controlling terminal (tty_nr 0).
    char state;
    int ppid, pgrp, session, tty_nr;
    ASSERT_EQ(std::sscanf(stat.c_str() + stat.rfind(')') + 1, " %c %d %d %d %d", &state, &ppid,
                          &pgrp, &session, &tty_nr),
              5)
        << stat;
    EXPECT_EQ(session, std::stoi(shell_pid));
    EXPECT_EQ(tty_nr, 0);
    EXPECT_NE(rest.find("no tty\n"), std::string::npos) << rest;
    EXPECT_EQ(rest.find("pushed"), std::string::npos) << rest;
    EXPECT_NE(rest.find("read-done"), std::string::npos) << rest; // cat did not stop on SIGTTIN
    int door_sid = -1, pending = -1;
    std::istringstream(slurp(dir / "door.txt")) >> door_sid >> pending;
    EXPECT_NE(door_sid, session);
    EXPECT_EQ(pending, 0) << "a key was pushed into the door's terminal";
}

TEST_F(ChildRun, NothingItLeavesOutlivesItHoweverItDetaches) {
    struct Case {
        const char* name;
        const char* script; // prints "pids" and the pids it leaves, then "done"
    } cases[] = {
        {"background", "sleep 300 & a=$!; sleep 300 & echo pids; echo $a; echo $!; echo done"},
        {"own session", "setsid sleep 300 & echo pids; echo $!; setsid -f sleep 300; echo done"},
        {"double fork", "( (sleep 300 & echo $! >p) & ); while [ ! -s p ]; do :; done;"
                        "echo pids; cat p; echo done"},
        {"deaf and stopped", "sh -c 'trap \"\" TERM HUP INT; kill -STOP $$' & echo pids;"
                             "echo $!; nohup sleep 300 >/dev/null 2>&1 & echo $!; echo done"},
        {"holds the screen", "sleep 300 >&2 & echo pids; echo $!; echo done"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(run_script(k.script), CHILD_ENDED) << k.name;
        std::string o = out();
        EXPECT_NE(o.find("done\n"), std::string::npos) << k.name << ": " << o;
        std::vector<pid_t> left = printed_pids(o);
        EXPECT_FALSE(left.empty()) << k.name;
        for (pid_t p : left)
            EXPECT_TRUE(kill(p, 0) != 0 && errno == ESRCH) << k.name << ": " << p << " remains";
        EXPECT_EQ(descendants(), std::vector<pid_t>{}) << k.name;
        end_descendants();
    }
}

TEST_F(ChildRun, AForkBombIsEndedWithAllItMade) {
    platform_settings.child_procs = 16;
    // Each bomb makes 1024 processes that sleep; one kind leaves the
    // program's session and process group with every generation.
    struct Case {
        const char* name;
        const char* perl;
    } cases[] = {
        {"in its group", "for (1..10) { fork // last } sleep 300"},
        {"escaping", "use POSIX; for (1..10) { my $p = fork // last; POSIX::setsid() unless $p }"
                     " sleep 300"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(run_script(std::string("echo start; perl -e '") + k.perl + "'"),
                  CHILD_ENDED_BY_LIMIT)
            << k.name;
        EXPECT_EQ(out(), "start\n") << k.name;
        EXPECT_EQ(descendants(), std::vector<pid_t>{}) << k.name;
        end_descendants();
    }
    // Within the limit nothing is ended.
    platform_settings.child_procs = 4;
    EXPECT_EQ(run_script("sleep 0.3 & sleep 0.3 & wait; echo ok"), CHILD_ENDED);
    EXPECT_EQ(out(), "ok\n");
}

TEST_F(ChildRun, LimitsComeFromTheSettingsAndZeroIsNone) {
    auto door_limit = [](int resource, rlim_t unit) {
        rlimit r{};
        getrlimit(resource, &r);
        return r.rlim_cur == RLIM_INFINITY ? std::string("unlimited")
                                           : std::to_string(r.rlim_cur / unit);
    };
    const char* script = "ulimit -t; ulimit -f; ulimit -v; ulimit -c";
    platform_settings.child_cpu_s = 7;
    platform_settings.child_file_mb = 3;
    platform_settings.child_memory_mb = 200;
    ASSERT_EQ(run_script(script), CHILD_ENDED);
    // ulimit shows the file size in 512-byte blocks, memory in kilobytes.
    EXPECT_EQ(out(), "7\n6144\n204800\n0\n");

    platform_settings.child_cpu_s = platform_settings.child_file_mb =
        platform_settings.child_memory_mb = 0;
    ASSERT_EQ(run_script(script), CHILD_ENDED);
    EXPECT_EQ(out(), door_limit(RLIMIT_CPU, 1) + "\n" + door_limit(RLIMIT_FSIZE, 512) + "\n" +
                         door_limit(RLIMIT_AS, 1024) + "\n0\n");
}

TEST_F(ChildRun, LimitsEndWhatGoesTooFar) {
    // A busy loop ends by SIGXCPU (24).
    platform_settings.child_cpu_s = 1;
    ASSERT_EQ(run_script("(while :; do :; done); echo $?"), CHILD_ENDED);
    EXPECT_EQ(out(), "152\n");

    // A program writing for ever stops at the file size limit.
    platform_settings.child_file_mb = 1;
    int fd = ::open((dir / "capture").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_EQ(child_run("/usr/bin/yes", {"yes"}, fd), CHILD_ENDED);
    ::close(fd);
    EXPECT_EQ(fs::file_size(dir / "capture"), 1u << 20);
    platform_settings.child_file_mb = 0;
    ASSERT_EQ(run_script("head -c 3000000 /dev/zero"), CHILD_ENDED);
    EXPECT_EQ(fs::file_size(dir / "out.txt"), 3000000u);

    // Memory beyond the address space is refused.
    const char* grab = "perl -e '$n = 128 << 20; $x = \"a\" x $n; print \"got it\\n\"' 2>/dev/null;"
                       "echo end";
    platform_settings.child_memory_mb = 64;
    ASSERT_EQ(run_script(grab), CHILD_ENDED);
    EXPECT_EQ(out(), "end\n");
    platform_settings.child_memory_mb = 0;
    ASSERT_EQ(run_script(grab), CHILD_ENDED);
    EXPECT_EQ(out(), "got it\nend\n");
}

TEST_F(ChildRun, ProcessLimitHoldsInTheKernelForAUserThatIsNotRoot) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to become another user";
    fs::permissions(dir, fs::perms::all);
    int code = in_own_process([&] {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 10;
        platform_settings.child_procs = 8;
        platform_settings.child_memory_mb = 0;
        run_script("ulimit -p; i=0; while [ $i -lt 40 ]; do sleep 300 & i=$((i+1)); done;"
                   "echo all-started");
        return 0;
    });
    ASSERT_EQ(code, 0);
    std::string o = slurp(dir / "out.txt");
    // What the user had (this door at least), and eight more.
    EXPECT_GT(std::stoi(o), 8) << o;
    EXPECT_LT(std::stoi(o), 8 + 20) << o;
    EXPECT_EQ(o.find("all-started"), std::string::npos) << o;
    EXPECT_EQ(descendants(), std::vector<pid_t>{});
}

namespace {
int ticks = 0;
} // namespace

TEST_F(ChildRun, TheTickComesAboutOnceASecondWhileAProgramRuns) {
    ticks = 0;
    child_set_tick([] {
        if (++ticks == 2) std::ofstream("ticked") << "";
    });
    ASSERT_EQ(run_script("while [ ! -e ticked ]; do sleep 0.05; done; echo saw-ticks"),
              CHILD_ENDED);
    EXPECT_EQ(out(), "saw-ticks\n");
    EXPECT_EQ(ticks, 2);
    // Output does not hold the tick back.
    ticks = 0;
    ASSERT_EQ(run_script("rm ticked; while [ ! -e ticked ]; do echo busy; done >&2"), CHILD_ENDED);
    EXPECT_EQ(ticks, 2);
}

TEST_F(ChildRun, ADoorEndingWhileAProgramRunsLeavesNothingBehind) {
    // What outlives the door comes to this process, not to init.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Case {
        const char* name;
        void (*tick)();
        int code;
    } cases[] = {
        {"time limit", [] { exit_program(7); }, 7},
        {"signal", [] { kill(getpid(), SIGTERM); }, 128 + SIGTERM},
    };
    for (const Case& k : cases) {
        fs::remove(dir / "started");
        int code = in_own_process([&] {
            // As the door starts.
            exit_setup_signals();
            platform_install_exit_hooks();
            static void (*end)() = nullptr;
            end = k.tick;
            child_set_tick([] {
                if (fs::exists("started")) end();
            });
            run_script("sleep 300 & setsid sleep 300 & (sleep 300 &); echo >started; wait");
            return 0;
        });
        EXPECT_EQ(code, k.code) << k.name;
        EXPECT_TRUE(fs::exists(dir / "started")) << k.name;
        EXPECT_EQ(descendants(), std::vector<pid_t>{}) << k.name;
        end_descendants();
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST_F(ChildRun, ALostLineEndsTheProgramAndAllItLeft) {
    static int line[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
    wait_watch_set(line[0], [] {
        pollfd p{line[0], POLLRDHUP, 0};
        return poll(&p, 1, 0) == 0;
    });
    // The caller hangs up once the program has started.
    child_set_tick([] {
        if (fs::exists("started") && line[1] >= 0) {
            ::close(line[1]);
            line[1] = -1;
        }
    });
    EXPECT_EQ(run_script("sleep 300 & setsid sleep 300 & echo >started; wait"),
              CHILD_ENDED_BY_WATCH);
    EXPECT_EQ(descendants(), std::vector<pid_t>{});
    ::close(line[0]);
}

TEST(PlatformSettings, LimitsAndLinesAreReadFromTheControlFile) {
    char tmpl[] = "/tmp/zandrel-ctl-XXXXXX";
    fs::path dir = mkdtemp(tmpl);
    struct Case {
        const char* lines;
        unsigned long cpu, file, memory, procs;
        const char* problems;
    } cases[] = {
        {"", 60, 64, 1024, 32, ""},
        {"CHILDCPU 5\r\nchildfile $10\r\nChildMemory 0\r\nCHILDPROCS 100\r\n", 5, 16, 0, 100, ""},
        {"CHILDCPU -1\r\nCHILDPROCS lots\r\nCHILDFILE\r\n", 60, 64, 1024, 32,
         "CHILDCPU -1 is not a number; CHILDPROCS lots is not a number; "
         "CHILDFILE is not a number"},
        {"CHILDMEMORY 99999999999\r\n", 60, 64, 1024, 32,
         "CHILDMEMORY 99999999999 is not a number"},
    };
    for (const Case& k : cases) {
        platform_settings_reset();
        std::ofstream(dir / "ZANDREL.CTL", std::ios::binary) << k.lines;
        EXPECT_EQ(platform_read_settings((dir / "ZANDREL.CTL").string()), k.problems) << k.lines;
        const PlatformSettings& s = platform_settings;
        EXPECT_EQ(s.child_cpu_s, k.cpu) << k.lines;
        EXPECT_EQ(s.child_file_mb, k.file) << k.lines;
        EXPECT_EQ(s.child_memory_mb, k.memory) << k.lines;
        EXPECT_EQ(s.child_procs, k.procs) << k.lines;
    }
    // The COMn lines, COM1 to COM99, and what names no port.
    platform_settings_reset();
    std::ofstream(dir / "ZANDREL.CTL", std::ios::binary)
        << "COM1 fd:5\r\ncom10 tcp::2323\r\nCOM99 /dev/ttyS0 115200\r\nCOM100 fd:6\r\n"
           "COM0 fd:7\r\nCOMX fd:8\r\n";
    EXPECT_EQ(platform_read_settings((dir / "ZANDREL.CTL").string()), "");
    EXPECT_EQ(platform_settings.com_line[0], "fd:5");
    EXPECT_EQ(platform_settings.com_line[9], "tcp::2323");
    EXPECT_EQ(platform_settings.com_line[98], "/dev/ttyS0 115200");
    for (int com : {2, 11, 98})
        EXPECT_EQ(platform_settings.com_line[com - 1], "") << "COM" << com << ": stdio";
    platform_settings_reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// Whether transfers on a line escape control characters: on stdio (a BBS's
// relay) and nowhere else, unless the COMn value's last word says.
TEST(PlatformSettings, TransfersEscapeOnStdioOrAsTheComLineSays) {
    char tmpl[] = "/tmp/zandrel-ctl-XXXXXX";
    fs::path dir = mkdtemp(tmpl);
    struct Case {
        const char* lines;
        const char* default_line; // a DOOR32.SYS socket's, when given
        const char* line;         // COM1's line afterwards
        bool escaped;
    } cases[] = {
        {"", nullptr, "", true},
        {"COM1 stdio\r\n", nullptr, "stdio", true},
        {"COM1 STDIO NoEscape\r\n", nullptr, "STDIO", false},
        {"COM1 telnet:stdio\r\n", nullptr, "telnet:stdio", false},
        {"COM1 fd:5\r\n", nullptr, "fd:5", false},
        {"COM1 fd:5 escape\r\n", nullptr, "fd:5", true},
        {"COM1 tcp::2323\r\n", nullptr, "tcp::2323", false},
        {"COM1 telnet:connect:127.0.0.1:9  ESCAPE\r\n", nullptr, "telnet:connect:127.0.0.1:9",
         true},
        {"COM1 /dev/ttyS0 115200\r\n", nullptr, "/dev/ttyS0 115200", false},
        {"COM1 /dev/ttyS0 115200 escape\r\n", nullptr, "/dev/ttyS0 115200", true},
        {"COM1 noescape\r\n", nullptr, "", false},
        {"", "telnet:fd:7", "telnet:fd:7", false},
        {"COM1 escape\r\n", "telnet:fd:7", "telnet:fd:7", true},
        {"COM1 fd:5 escape\r\nCOM1 fd:6\r\n", nullptr, "fd:6", false},
    };
    for (const Case& c : cases) {
        platform_settings_reset();
        std::ofstream(dir / "ZANDREL.CTL", std::ios::binary) << c.lines;
        EXPECT_EQ(platform_read_settings((dir / "ZANDREL.CTL").string()), "") << c.lines;
        if (c.default_line) platform_default_line(1, c.default_line);
        EXPECT_EQ(platform_settings.com_line[0], c.line) << c.lines;
        EXPECT_EQ(line_escapes_control(1), c.escaped) << c.lines;
    }
    platform_settings_reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
}
