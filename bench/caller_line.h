// A caller's connection as a BBS hands one to its door, the reader of the
// caller's end, and the start of the programs the benchmarks time.
//
// Every connection is TCP over loopback, accepted from a listener of the
// benchmark's own on a port the kernel chose when it bound 127.0.0.1:0: no
// port is picked beforehand, so no two connections of a run, nor two runs
// side by side, can collide. The benchmark keeps the caller's end; the
// program gets the other as its descriptor 3 (`COM1 fd:3`), as a socket
// door is handed its caller.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "measure.h"

extern char** environ;

class Loopback {
  public:
    Loopback() = default;
    Loopback(const Loopback&) = delete;
    Loopback& operator=(const Loopback&) = delete;
    ~Loopback() {
        if (listener_ >= 0) close(listener_);
    }
    bool open() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t len = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener_, 4096) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        address_ = a;
        return true;
    }
    // A new connection: the caller's end and the program's, both closed on
    // exec; false when the kernel refused one.
    bool connect(int& caller, int& far) {
        caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (caller < 0) return false;
        if (::connect(caller, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) {
            close(caller);
            return false;
        }
        far = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (far < 0) {
            close(caller);
            return false;
        }
        // Keys and echoes are single bytes: neither end holds them back.
        int one = 1;
        setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(far, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }

  private:
    int listener_ = -1;
    sockaddr_in address_{};
};

// The caller's end, read raw: the same reader serves the door and the
// baselines. It counts what came and looks for markers across the reads,
// keeping only a short tail of what it read.
class Reader {
  public:
    explicit Reader(int fd = -1) : fd_(fd) {}
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() { hang_up(); }
    int fd() const { return fd_; }
    void hang_up() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Reads until one of the markers has come and answers which (the one
    // that came first), or -1 when the time is up or the far end closed.
    // With no marker, reads to the end of file and answers 0.
    int until_any(const std::vector<std::string>& markers, int timeout_ms) {
        double end = now_us() + timeout_ms * 1e3;
        std::size_t longest = 0;
        for (const std::string& m : markers)
            longest = std::max(longest, m.size());
        for (;;) {
            int found = -1;
            std::size_t first = std::string::npos;
            for (std::size_t i = 0; i < markers.size(); ++i) {
                std::size_t at = tail_.find(markers[i]);
                if (at < first) {
                    first = at;
                    found = static_cast<int>(i);
                }
            }
            if (found >= 0) {
                tail_.erase(0, first + markers[static_cast<std::size_t>(found)].size());
                return found;
            }
            if (tail_.size() >= longest) tail_.erase(0, tail_.size() - (longest ? longest - 1 : 0));
            int left = static_cast<int>((end - now_us()) / 1e3);
            if (left <= 0) return -1;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            ssize_t n = read(fd_, buf_, sizeof buf_);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return markers.empty() ? 0 : -1;
            bytes_ += static_cast<std::size_t>(n);
            tail_.append(buf_, static_cast<std::size_t>(n));
        }
    }
    bool until(const std::string& marker, int timeout_ms) {
        return until_any({marker}, timeout_ms) == 0;
    }
    bool until_end(int timeout_ms) { return until_any({}, timeout_ms) == 0; }
    // Reads what is there now, without waiting.
    void drain() {
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            ssize_t n = read(fd_, buf_, sizeof buf_);
            if (n <= 0) return;
            bytes_ += static_cast<std::size_t>(n);
        }
        tail_.clear();
    }
    std::size_t bytes() const { return bytes_; }

  private:
    int fd_;
    std::size_t bytes_ = 0;
    std::string tail_;
    char buf_[1 << 16];
};

inline const char* const DOOR_PROMPT = "(ZD) C:\\>";
inline const char* const PAGE_PROMPT = "Continue,Stop,Non-stop ? ";

// Starts a program (found on PATH when its name has no slash) in dir in a
// session of its own: line (when not -1) as
// its descriptor 3, out (when not -1) as its standard output, /dev/null for
// the rest of 0-2, and this program's environment with env added. Nothing
// else is inherited: every descriptor of the benchmarks is closed on exec.
// The pid, or -1.
inline pid_t start_program(const std::vector<std::string>& argv, const std::string& dir, int line,
                           int out = -1, const std::vector<std::string>& env = {}) {
    // Descriptor 3 itself would stay closed on exec in the child.
    int moved = line == 3 ? fcntl(line, F_DUPFD_CLOEXEC, 4) : line;
    posix_spawn_file_actions_t acts;
    posix_spawn_file_actions_init(&acts);
    posix_spawn_file_actions_addopen(&acts, 0, "/dev/null", O_RDWR, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&acts, out, 1);
    else
        posix_spawn_file_actions_addopen(&acts, 1, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_addopen(&acts, 2, "/dev/null", O_RDWR, 0);
    if (moved >= 0) posix_spawn_file_actions_adddup2(&acts, moved, 3);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&acts, dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &acts, &attr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&acts);
    if (moved != line) close(moved);
    return pid;
}

// Takes a door that has just started to its prompt, through the help
// screen's More prompt when its page has one. Answers the time the door
// spent on its own, in microseconds: from start to the prompt less the
// time its More prompts waited for the caller's key. -1 when no prompt came.
inline double to_prompt(Reader& r, double started_us, int timeout_ms = 10000) {
    double waited = 0;
    for (;;) {
        int got = r.until_any({"<More>", DOOR_PROMPT}, timeout_ms);
        if (got < 0) return -1;
        if (got == 1) return now_us() - started_us - waited;
        double asked = now_us();
        r.send(" ");
        waited += now_us() - asked;
    }
}
