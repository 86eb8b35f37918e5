// The sysop's terminal for the benchmarks' doors, read as a terminal would.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

// The sysop's terminal: a pty of 80 by 25 whose master a thread reads as
// fast as it can. Its slave stays open here, so the door's closing it is no
// hang-up.
class SysopTerminal {
  public:
    bool open() {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        char name[128];
        if (openpty(&master_, &slave_, name, nullptr, &ws) != 0) return false;
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        path_ = name;
        reader_ = std::thread([this] { drain(); });
        return true;
    }
    ~SysopTerminal() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    const std::string& path() const { return path_; }
    std::size_t bytes() const { return bytes_; }

  private:
    void drain() {
        char buf[1 << 16];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0)
                bytes_ += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EINTR && errno != EAGAIN)
                poll(nullptr, 0, 10);
        }
    }
    int master_ = -1, slave_ = -1;
    std::string path_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> bytes_{0};
};
