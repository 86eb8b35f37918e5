// The drop to a shell on a watcher's terminal. That terminal belongs to the
// watcher's login session, so the door's shell cannot make it its own
// controlling terminal: it runs on a pseudo-terminal of its own, in a
// session of its own (job control, Ctrl-C and Ctrl-Z work as on any
// terminal), and the door passes the bytes between the two until the shell
// ends. The shell is the door's user's, as on a LOCALCONSOLE device.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/console/private/console.h"
#include "platform/dos/private/child_start.h"
#include "platform/node/private/node.h"
#include "platform/platform.h"

namespace {

// How long a shell whose terminal has gone may take to end before it is
// killed.
constexpr int HANGUP_GRACE_MS = 2000;
// How often the window's size is looked at, for the shell's terminal.
constexpr int SIZE_EVERY_MS = 250;

bool write_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies what fd has to out; false at its end.
bool pass(int fd, int out) {
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    return n > 0 && write_all(out, buf, static_cast<std::size_t>(n));
}

// A pseudo-terminal of the window's size: its master, and the slave open as
// slave; -1 when none could be had.
int open_pty(int tty, int& slave) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return -1;
    const char* name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    slave = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0) {
        ::close(master);
        return -1;
    }
    winsize ws{};
    if (ioctl(tty, TIOCGWINSZ, &ws) == 0) ioctl(master, TIOCSWINSZ, &ws);
    return master;
}

// The sysop's shell in a session of its own, on the pseudo-terminal.
pid_t start_shell(int slave) {
    const std::string program = child_shell_program();
    pid_t pid = fork();
    if (pid != 0) return pid;
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    child_exec_shell(program.c_str(), slave);
}

// The window's size goes to the shell's terminal, which tells the shell.
void follow_size(int tty, int master, winsize& last) {
    winsize ws{};
    if (ioctl(tty, TIOCGWINSZ, &ws) != 0 || (ws.ws_row == last.ws_row && ws.ws_col == last.ws_col))
        return;
    last = ws;
    ioctl(master, TIOCSWINSZ, &ws);
}

// Passes bytes both ways until the shell's terminal closes (true) or the
// watcher, or his terminal, goes (false).
bool relay(int tty, int master) {
    winsize size{};
    follow_size(tty, master, size);
    for (;;) {
        pollfd p[3] = {
            {tty, POLLIN, 0}, {master, POLLIN, 0}, {node_watcher_socket(), POLLRDHUP, 0}};
        if (poll(p, 3, SIZE_EVERY_MS) < 0 && errno != EINTR) return false;
        if (p[2].revents) return false;
        if (p[1].revents & POLLIN) {
            if (!pass(master, tty)) return true;
        } else if (p[1].revents) {
            return true; // every process of the shell has let its terminal go
        }
        if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
        if ((p[0].revents & POLLIN) && !pass(tty, master)) return false;
        follow_size(tty, master, size);
    }
}

// Waits for the shell; one that outlives its terminal is ended.
void end_shell(pid_t pid, bool hang_up) {
    if (hang_up) kill(-pid, SIGHUP);
    for (int waited = 0; waited < HANGUP_GRACE_MS; waited += 10) {
        pid_t got = waitpid(pid, nullptr, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR)) return;
        usleep(10000);
    }
    kill(-pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

bool node_sysop_shell() {
    const int tty = node_watcher_terminal();
    if (tty < 0) return false;
    int slave = -1;
    int master = open_pty(tty, slave);
    if (master < 0) return false;
    // The door's drawing stops; the watcher's terminal shows the shell's,
    // every byte of it, so it stays raw meanwhile.
    con_close_terminal();
    termios saved{};
    bool raw = tcgetattr(tty, &saved) == 0;
    if (raw) {
        termios t = saved;
        cfmakeraw(&t);
        tcsetattr(tty, TCSANOW, &t);
    }
    pid_t pid = start_shell(slave);
    ::close(slave);
    bool watcher_stayed = pid > 0 && relay(tty, master);
    ::close(master);
    if (pid > 0) end_shell(pid, !watcher_stayed);
    if (raw) tcsetattr(tty, TCSANOW, &saved);
    if (pid > 0 && !watcher_stayed)
        node_detach("the watcher went while the sysop's shell ran");
    else
        con_reopen_terminal();
    return pid > 0;
}
