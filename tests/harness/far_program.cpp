#include "harness/far_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "harness/exec.h"
#include "platform/lines/private/telnet.h"
#include "platform/platform.h"

FarProgram::FarProgram(const std::vector<std::string>& argv, const std::string& dir, int line_fd,
                       Options options)
    : line_fd_(line_fd), options_(options) {
    int program_fd = line_fd;
    int sv[2] = {-1, -1};
    // On a pty master the program's own terminal settings (lrzsz sets XON
    // and XOFF flow control, and restores at its end) would change the
    // line under the test: it gets a socket, and the shim copies.
    bool shimmed =
        options.telnet || options.cut_after > 0 || options.bytes_per_s > 0 || isatty(line_fd);
    if (shimmed) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0 ||
            pipe2(stop_, O_CLOEXEC) != 0)
            return;
        shim_fd_ = sv[0];
        program_fd = sv[1];
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(program_fd, 0);
        dup2(program_fd, 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2); // its progress would only fill a pipe nobody reads
        if (chdir(dir.c_str()) != 0) _exit(126);
        exec_argv(argv, true);
    }
    if (shimmed) {
        close(sv[1]);
        shim_ = std::thread([this] { relay(); });
    }
}

FarProgram::~FarProgram() {
    kill_program();
    if (stop_[1] >= 0) {
        char b = 1;
        ssize_t ignored = write(stop_[1], &b, 1);
        (void)ignored;
    }
    if (shim_.joinable()) shim_.join();
    for (int fd : {shim_fd_, stop_[0], stop_[1]})
        if (fd >= 0) close(fd);
}

int FarProgram::poll_exit() {
    if (status_ >= 0 || pid_ <= 0) return status_;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_)
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
}

int FarProgram::wait() {
    if (status_ >= 0 || pid_ <= 0) return status_;
    int st = 0;
    if (waitpid(pid_, &st, 0) == pid_)
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
}

void FarProgram::kill_program() {
    if (pid_ > 0 && poll_exit() < 0) {
        kill(pid_, SIGKILL);
        int st = 0;
        waitpid(pid_, &st, 0);
        status_ = 128 + SIGKILL;
    }
}

namespace {

bool write_all(int fd, const uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == ENOTSOCK) w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

// Blocking copies both ways; the telnet core of the door stands in for the
// caller's telnet client.
void FarProgram::relay() {
    TelnetState telnet;
    telnet.binary = true; // a client in binary mode, as for a transfer
    std::vector<uint8_t> out, replies;
    std::size_t moved = 0;
    uint8_t buf[16384];
    for (;;) {
        pollfd p[3] = {{stop_[0], POLLIN, 0}, {shim_fd_, POLLIN, 0}, {line_fd_, POLLIN, 0}};
        if (poll(p, 3, -1) < 0 && errno != EINTR) return;
        if (p[0].revents) return;
        for (int side = 1; side <= 2; ++side) {
            if (!p[side].revents) continue;
            ssize_t n = read(p[side].fd, buf, sizeof buf);
            if (n <= 0) return;
            std::size_t len = static_cast<std::size_t>(n);
            if (options_.cut_after && moved + len >= options_.cut_after) {
                cut_ = true;
                return;
            }
            moved += len;
            out.clear();
            replies.clear();
            if (side == 1 && options_.telnet) {
                // A keep-alive (IAC NOP) before each block, as some clients
                // send: the door must take it out of the program's bytes.
                out = {255, 241};
                telnet_output(buf, len, out);
            } else if (side == 2 && options_.telnet) {
                out.assign(buf, buf + telnet_input(telnet, buf, len, buf, replies));
                if (!write_all(line_fd_, replies.data(), replies.size())) return;
            } else {
                out.assign(buf, buf + len);
            }
            if (!write_all(side == 1 ? line_fd_ : shim_fd_, out.data(), out.size())) return;
            if (side == 1 && options_.bytes_per_s)
                usleep(static_cast<useconds_t>(len * 1000000 / options_.bytes_per_s));
        }
    }
}
