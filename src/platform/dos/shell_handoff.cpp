// The sysop's shell: the drop to DOS hands the sysop's terminal to an
// interactive shell of his own until it exits, then the door takes it back.
// Unlike a caller's program it is neither confined nor limited.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/console/private/console.h"
#include "platform/dos/private/child_start.h"
#include "platform/platform.h"

std::string child_shell_program() {
    for (const char* name : {"COMSPEC", "SHELL"})
        if (const char* v = getenv(name); v && *v) return v;
    return "/bin/sh";
}

void child_exec_shell(const char* program, int tty) {
    child_reset_signals();
    dup2(tty, 0);
    dup2(tty, 1);
    dup2(tty, 2);
    syscall(SYS_close_range, 3u, ~0u, 0u);
    char* argv[] = {const_cast<char*>(program), nullptr};
    execvp(program, argv);
    _exit(127);
}

bool child_run_sysop_shell() {
    if (con_headless()) return false;
    // A watcher's terminal is his session's: the shell gets one of its own.
    if (ConShellRunner run = con_handed_shell()) return run();
    const std::string program = child_shell_program();

    // Only the terminal the console itself opened, and found to be the
    // sysop's, is handed to the shell.
    std::string where = con_terminal_path();
    if (where.empty()) return false;
    con_close_terminal();
    int tty = ::open(where.c_str(), O_RDWR | O_CLOEXEC);
    bool started = false;
    if (tty >= 0) {
        pid_t pid = fork();
        if (pid == 0) {
            if (tcgetsid(tty) == getsid(0)) {
                setpgid(0, 0);
                signal(SIGTTOU, SIG_IGN);
                tcsetpgrp(tty, getpid());
            } else {
                // A spy terminal is not the door's own: the shell takes it
                // as the controlling terminal of a session of its own, where
                // nobody else holds it.
                setsid();
                ioctl(tty, TIOCSCTTY, 0);
            }
            child_exec_shell(program.c_str(), tty);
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
    con_reopen_terminal();
    return started;
}
