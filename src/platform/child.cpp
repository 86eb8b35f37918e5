// Child programs: started with a clean environment and no terminal input,
// their output shown on the local screen or written where the command sends
// it, and waited for without spinning.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/private/process_state.h"

ChildWatch child_watch;

void child_watch_set(int fd, bool (*line_alive)()) {
    child_watch.fd = fd;
    child_watch.line_alive = line_alive;
}

void child_watch_clear() {
    child_watch = ChildWatch{};
}

namespace {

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

void end_group(pid_t pid) {
    kill(-pid, SIGTERM);
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        usleep(10000);
    }
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace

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

ChildEnd child_run(const std::string& program, const std::vector<std::string>& args, int out_fd) {
    con_flush();
    int screen[2] = {-1, -1};
    if (pipe2(screen, O_CLOEXEC) != 0) return CHILD_NOT_STARTED;
    int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<std::string> env = clean_environment();
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        ::close(screen[0]);
        ::close(screen[1]);
        if (null_in >= 0) ::close(null_in);
        return CHILD_NOT_STARTED;
    }
    if (pid == 0) {
        setpgid(0, 0);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (null_in >= 0) dup2(null_in, 0);
        dup2(out_fd >= 0 ? out_fd : screen[1], 1);
        dup2(screen[1], 2);
        syscall(SYS_close_range, 3u, ~0u, 0u);
        execve(program.c_str(), argv.data(), envp.data());
        static const char msg[] = "Bad command or file name\r\n";
        ssize_t ignored = ::write(1, msg, sizeof msg - 1);
        (void)ignored;
        _exit(127);
    }
    setpgid(pid, pid);
    ::close(screen[1]);
    if (null_in >= 0) ::close(null_in);
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));

    ScreenSink sink;
    ChildEnd end = CHILD_ENDED;
    bool output_open = true;
    for (;;) {
        pollfd p[4];
        int n = 0, i_out = -1, i_pid = -1;
        p[n++] = pollfd{exit_signal_fd(), POLLIN, 0};
        if (output_open) {
            i_out = n;
            p[n++] = pollfd{screen[0], POLLIN, 0};
        }
        if (pidfd >= 0) {
            i_pid = n;
            p[n++] = pollfd{pidfd, POLLIN, 0};
        }
        if (child_watch.fd >= 0) {
            // The watcher keeps what the caller types meanwhile, so the line
            // does not stay readable; a hang-up or new bytes wake the wait.
            p[n++] = pollfd{child_watch.fd, POLLIN | POLLRDHUP, 0};
        }
        bool watching = child_watch.line_alive != nullptr;
        int timeout = watching ? 500 : (pidfd < 0 && !output_open ? 50 : -1);
        con_flush();
        poll(p, static_cast<nfds_t>(n), timeout);

        if (p[0].revents) {
            end_group(pid);
            end = CHILD_ENDED_BY_SIGNAL;
            break;
        }
        if (i_out >= 0 && p[i_out].revents) {
            char buf[4096];
            ssize_t got = ::read(screen[0], buf, sizeof buf);
            if (got > 0)
                sink.write(buf, static_cast<std::size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                output_open = false;
        }
        if (watching && !child_watch.line_alive()) {
            end_group(pid);
            end = CHILD_ENDED_BY_WATCH;
            break;
        }
        bool exited = (i_pid >= 0 && p[i_pid].revents) || (pidfd < 0 && !output_open);
        if (exited && waitpid(pid, nullptr, WNOHANG) == pid) {
            // Whatever the program wrote before it ended is still shown.
            char buf[4096];
            ssize_t got;
            fcntl(screen[0], F_SETFL, O_NONBLOCK);
            while (output_open && (got = ::read(screen[0], buf, sizeof buf)) > 0)
                sink.write(buf, static_cast<std::size_t>(got));
            break;
        }
    }
    ::close(screen[0]);
    if (pidfd >= 0) ::close(pidfd);
    con_flush();
    if (end == CHILD_ENDED_BY_SIGNAL) exit_check_signals();
    return end;
}

bool child_run_sysop_shell() {
    if (con_headless()) return false;
    std::string program;
    for (const char* name : {"COMSPEC", "SHELL"})
        if (const char* v = getenv(name); v && *v && program.empty()) program = v;
    if (program.empty()) program = "/bin/sh";

    std::string where = platform_settings.local_console;
    con_close_terminal();
    int tty =
        ::open(where == "tty" || where.empty() ? "/dev/tty" : where.c_str(), O_RDWR | O_CLOEXEC);
    bool started = false;
    if (tty >= 0) {
        pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(tty, getpid());
            for (int s : {SIGPIPE, SIGHUP, SIGTERM, SIGINT, SIGTTOU, SIGQUIT, SIGTSTP})
                signal(s, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            dup2(tty, 0);
            dup2(tty, 1);
            dup2(tty, 2);
            syscall(SYS_close_range, 3u, ~0u, 0u);
            char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
            execvp(program.c_str(), argv);
            _exit(127);
        }
        if (pid > 0) {
            started = true;
            // The shell owns the terminal until it ends, so the sysop's
            // Ctrl-C reaches it and not the door.
            void (*old_ttou)(int) = signal(SIGTTOU, SIG_IGN);
            setpgid(pid, pid);
            tcsetpgrp(tty, pid);
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            tcsetpgrp(tty, getpgrp());
            signal(SIGTTOU, old_ttou);
        }
        ::close(tty);
    }
    con_open_terminal(where);
    return started;
}
