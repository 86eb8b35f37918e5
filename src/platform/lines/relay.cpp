// A telnet line lent to a program. The transfer programs speak ZMODEM on
// plain bytes, so they get pipes, and a thread of the door stands between
// the pipes and the line: what the caller sends has its telnet commands
// stripped (negotiation answered) and doubled 255s made single, what the
// program sends has every 255 doubled (RFC 854). The line's own telnet
// state carries on through it, so a command cut by the start or the end of
// a transfer is still read whole.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/lines/private/lines.h"
#include "platform/platform.h"

namespace {

// How much the relay holds each way before it stops reading that side:
// the pipes and the socket buffer the rest.
constexpr std::size_t HOLD = 65536;

struct LineRelay {
    int line_in = -1, line_out = -1;
    TelnetState* state = nullptr;
    std::vector<uint8_t>* owed = nullptr;
    int to_program = -1;                   // the relay writes what the caller sent
    int from_program = -1;                 // the relay reads what the program sent
    int program_in = -1, program_out = -1; // the program's ends, the door's until it ends
    int stop[2] = {-1, -1};
    std::vector<uint8_t> down, up; // for the program; for the caller (wire bytes)
    std::atomic<bool> caller_gone{false};
    std::atomic<uint64_t> flush_until_ms{0}; // set by relay_stop
    std::thread thread;
};

LineRelay relay;

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool again(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

void drop_front(std::vector<uint8_t>& v, std::size_t n) {
    v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
}

void from_caller(LineRelay& r) {
    uint8_t buf[16384];
    ssize_t n = ::read(r.line_in, buf, sizeof buf);
    if (n > 0) {
        std::size_t data = telnet_input(*r.state, buf, static_cast<std::size_t>(n), buf, r.up);
        r.down.insert(r.down.end(), buf, buf + data);
    } else if (n == 0 || !again(errno)) {
        // The caller is gone: the program reads the end of its input.
        r.caller_gone = true;
        r.down.clear();
        close_fd(r.to_program);
    }
}

void to_program(LineRelay& r) {
    ssize_t n = ::write(r.to_program, r.down.data(), r.down.size());
    if (n > 0) {
        drop_front(r.down, static_cast<std::size_t>(n));
    } else if (n < 0 && !again(errno)) {
        r.down.clear(); // the program no longer reads
        close_fd(r.to_program);
    }
}

// False once the program's output has ended.
bool from_program(LineRelay& r) {
    uint8_t buf[16384];
    ssize_t n = ::read(r.from_program, buf, sizeof buf);
    if (n > 0) {
        telnet_output(buf, static_cast<std::size_t>(n), r.up);
        return true;
    }
    return n < 0 && again(errno);
}

void to_caller(LineRelay& r) {
    ssize_t n = ::write(r.line_out, r.up.data(), r.up.size());
    if (n > 0) {
        drop_front(r.up, static_cast<std::size_t>(n));
    } else if (n < 0 && !again(errno)) {
        r.caller_gone = true;
        r.up.clear();
    }
}

void run(LineRelay& r) {
    bool program_open = true, stopping = false;
    for (;;) {
        if (stopping && !program_open &&
            (r.up.empty() || r.caller_gone || clock_ms() >= r.flush_until_ms))
            return;
        pollfd p[5];
        int n = 0, i_in = -1, i_to = -1, i_from = -1, i_out = -1;
        p[n++] = pollfd{r.stop[0], POLLIN, 0};
        if (!r.caller_gone && r.down.size() < HOLD) {
            i_in = n;
            p[n++] = pollfd{r.line_in, POLLIN, 0};
        }
        if (!r.down.empty() && r.to_program >= 0) {
            i_to = n;
            p[n++] = pollfd{r.to_program, POLLOUT, 0};
        }
        if (program_open && r.up.size() < HOLD) {
            i_from = n;
            p[n++] = pollfd{r.from_program, POLLIN, 0};
        }
        if (!r.up.empty() && !r.caller_gone) {
            i_out = n;
            p[n++] = pollfd{r.line_out, POLLOUT, 0};
        }
        int timeout = -1;
        if (stopping) {
            uint64_t now = clock_ms(), until = r.flush_until_ms;
            timeout = until > now ? static_cast<int>(until - now) : 0;
        }
        if (poll(p, static_cast<nfds_t>(n), timeout) < 0 && errno != EINTR) return;
        if (p[0].revents) {
            stopping = true;
            char spent[8];
            while (::read(r.stop[0], spent, sizeof spent) > 0) {
            }
        }
        if (i_in >= 0 && p[i_in].revents) from_caller(r);
        if (i_to >= 0 && p[i_to].revents) to_program(r);
        if (i_from >= 0 && p[i_from].revents) program_open = from_program(r);
        if (i_out >= 0 && p[i_out].revents) to_caller(r);
    }
}

} // namespace

bool relay_start(int line_in, int line_out, TelnetState& state, std::vector<uint8_t>& owed,
                 int& prog_in, int& prog_out) {
    LineRelay& r = relay;
    int down[2], up[2];
    if (pipe2(down, O_CLOEXEC) != 0) return false;
    if (pipe2(up, O_CLOEXEC) != 0) {
        ::close(down[0]);
        ::close(down[1]);
        return false;
    }
    if (pipe2(r.stop, O_CLOEXEC | O_NONBLOCK) != 0) {
        for (int fd : {down[0], down[1], up[0], up[1]})
            ::close(fd);
        return false;
    }
    // The program's ends block, as programs expect; the relay's do not.
    fcntl(down[1], F_SETFL, O_NONBLOCK);
    fcntl(up[0], F_SETFL, O_NONBLOCK);
    r.line_in = line_in;
    r.line_out = line_out;
    r.state = &state;
    // ZMODEM's data may hold CR LF and CR NUL: the bytes pass as they are.
    state.binary = true;
    state.after_cr = false;
    r.owed = &owed;
    r.program_in = prog_in = down[0];
    r.program_out = prog_out = up[1];
    r.to_program = down[1];
    r.from_program = up[0];
    r.down.clear();
    r.up.swap(owed); // what the line owed the caller goes out first
    owed.clear();
    r.caller_gone = false;
    r.flush_until_ms = 0;
    // Signals are the main thread's: its handlers and waits see them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    r.thread = std::thread(run, std::ref(r));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return true;
}

bool relay_stop(unsigned flush_ms) {
    LineRelay& r = relay;
    if (!r.thread.joinable()) return !r.caller_gone;
    // With the program's ends closed, the relay reads its output to the end.
    close_fd(r.program_in);
    close_fd(r.program_out);
    r.flush_until_ms = clock_ms() + flush_ms;
    char go = 1;
    ssize_t ignored = ::write(r.stop[1], &go, 1);
    (void)ignored;
    r.thread.join();
    r.state->binary = false;
    // Input for the program that it never took is dropped; output the line
    // did not take in time is owed to the caller.
    r.owed->insert(r.owed->end(), r.up.begin(), r.up.end());
    r.up.clear();
    r.down.clear();
    close_fd(r.to_program);
    close_fd(r.from_program);
    close_fd(r.stop[0]);
    close_fd(r.stop[1]);
    return !r.caller_gone;
}

bool relay_caller_gone() {
    return relay.caller_gone;
}
