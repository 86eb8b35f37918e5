#include "harness/caller.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

uint64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

int left_ms(uint64_t end) {
    uint64_t now = now_ms();
    return now >= end ? 0 : static_cast<int>(end - now);
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

} // namespace

Caller::Caller(Kind kind, BbsTerm::Charset charset) : kind_(kind), term_(charset) {
    if (kind == Kind::socket) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
        fd_ = sv[0];
        door_end_ = sv[1];
        return;
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0) {
        close_fd(master);
        return;
    }
    // The slave is held open until the door has opened it too: with no
    // slave open the master reads nothing but EIO.
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (slave_ < 0 || tcgetattr(slave_, &tio) != 0) {
        close_fd(master);
        close_fd(slave_);
        return;
    }
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    fd_ = master;
    pty_path_ = name;
}

Caller::~Caller() {
    hang_up();
}

std::string Caller::com_value() const {
    if (kind_ == Kind::socket) return "fd:" + std::to_string(door_end_);
    return pty_path_;
}

std::vector<int> Caller::door_fds() const {
    if (door_end_ >= 0) return {door_end_};
    return {};
}

void Caller::door_started() {
    close_fd(door_end_);
}

int Caller::take_door_end() {
    int fd = door_end_;
    door_end_ = -1;
    return fd;
}

void Caller::shrink_buffers() {
    int small = 1; // the kernel raises it to its minimum
    for (int fd : {fd_, door_end_}) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
}

std::size_t Caller::read_slowly(int ms, std::size_t bytes_per_s) {
    // Slices of 50 ms, each reading its share of the rate.
    const std::size_t share = bytes_per_s / 20 > 0 ? bytes_per_s / 20 : 1;
    std::size_t total = 0;
    uint64_t end = now_ms() + static_cast<uint64_t>(ms);
    while (fd_ >= 0 && left_ms(end) > 0) {
        uint64_t slice_end = now_ms() + 50;
        std::size_t got = 0;
        char buf[8192];
        while (got < share && left_ms(slice_end) > 0) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, left_ms(slice_end)) <= 0) break;
            std::size_t want = share - got < sizeof buf ? share - got : sizeof buf;
            ssize_t n = read(fd_, buf, want);
            if (n <= 0) break;
            term_.write(std::string_view(buf, static_cast<std::size_t>(n)));
            got += static_cast<std::size_t>(n);
        }
        total += got;
        poll(nullptr, 0, left_ms(slice_end));
    }
    return total;
}

bool Caller::send(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        if (fd_ < 0) return false;
        ssize_t n = kind_ == Kind::socket
                        ? ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL)
                        : write(fd_, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        off += static_cast<std::size_t>(n);
    }
    return true;
}

bool Caller::pump(int timeout_ms) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[8192];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) {
        // Only the door writes to the slave, so it has the slave open now.
        close_fd(slave_);
        door_closed_ = false;
        term_.write(std::string_view(buf, static_cast<std::size_t>(n)));
        std::string answers = term_.take_answers();
        if (answer_ && !answers.empty()) send(answers);
        return true;
    }
    if (n == 0 || errno == EIO || errno == ECONNRESET) door_closed_ = true;
    return false;
}

bool Caller::wait_for(const std::string& text, int timeout_ms) {
    uint64_t end = now_ms() + static_cast<uint64_t>(timeout_ms);
    while (!term_.contains(text)) {
        int left = left_ms(end);
        if (left == 0 || fd_ < 0) return false;
        if (pump(left)) continue;
        if (!door_closed_) continue;
        // A socket's end of file is final. A pty's slave may be opened again
        // (the door closes and reopens the port around a drop to DOS).
        if (kind_ == Kind::socket) return false;
        poll(nullptr, 0, left < 10 ? left : 10);
    }
    return true;
}

bool Caller::wait_gone(const std::string& text, int timeout_ms) {
    uint64_t end = now_ms() + static_cast<uint64_t>(timeout_ms);
    while (term_.contains(text)) {
        int left = left_ms(end);
        if (left == 0 || fd_ < 0) return false;
        if (!pump(left) && door_closed_) {
            if (kind_ == Kind::socket) return false;
            poll(nullptr, 0, left < 10 ? left : 10);
        }
    }
    return true;
}

bool Caller::wait_closed(int timeout_ms) {
    uint64_t end = now_ms() + static_cast<uint64_t>(timeout_ms);
    while (!door_closed_) {
        int left = left_ms(end);
        if (left == 0 || fd_ < 0) return false;
        pump(left);
    }
    return true;
}

void Caller::hang_up() {
    close_fd(fd_);
    close_fd(slave_);
    close_fd(door_end_);
}

bool Caller::more_waiting() {
    const std::string& raw = term_.raw();
    const std::string more = "<More>";
    if (raw.size() < more.size() || raw.compare(raw.size() - more.size(), more.size(), more) != 0)
        return false;
    const std::string erased_prompt = more + "\b\b\b\b\b\b";
    int erased = 0;
    for (std::size_t at = raw.find(erased_prompt); at != std::string::npos;
         at = raw.find(erased_prompt, at + 1))
        ++erased;
    if (erased == more_erased_) return false;
    more_erased_ = erased;
    return true;
}
