#include "harness/far_end.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "harness/loopback.h"
#include "platform/platform.h"

namespace {

uint64_t now_ms() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

const char* far_kind_name(FarKind kind) {
    switch (kind) {
    case FarKind::Socket: return "socketpair";
    case FarKind::Pty: return "pty";
    case FarKind::Tcp: return "tcp";
    }
    return "?";
}

FarEnd::FarEnd(FarKind k, int com) : kind(k) {
    if (kind == FarKind::Socket) {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        door_fd = sv[0];
        fd = sv[1];
        line = "fd:" + std::to_string(door_fd);
    } else if (kind == FarKind::Pty) {
        char name[256];
        openpty(&fd, &slave_, name, nullptr, nullptr);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        line = name;
    } else {
        port = free_loopback_port();
        line = "tcp:127.0.0.1:" + std::to_string(port);
        int p = port;
        connector_ = std::thread([this, p] {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(p));
            for (uint64_t end = now_ms() + 5000; now_ms() < end;) {
                int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                    connected_ = s;
                    return;
                }
                ::close(s);
                usleep(5000);
            }
        });
    }
    platform_settings.com_line[com - 1] = line;
}

FarEnd::~FarEnd() {
    if (connector_.joinable()) connector_.join();
    if (connected_ >= 0) ::close(connected_);
    if (fd >= 0) ::close(fd);
    if (door_fd >= 0) ::close(door_fd);
    if (slave_ >= 0) ::close(slave_);
}

void FarEnd::door_opened() {
    if (connector_.joinable()) connector_.join();
    if (kind == FarKind::Tcp) {
        fd = connected_;
        connected_ = -1;
    }
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
}

bool FarEnd::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string FarEnd::read(std::size_t n, int timeout_ms) {
    std::string got;
    uint64_t end = now_ms() + static_cast<uint64_t>(timeout_ms);
    while (got.size() < n) {
        uint64_t now = now_ms();
        if (now >= end) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(end - now)) <= 0) continue;
        char buf[4096];
        ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (r <= 0) break;
        got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
}

std::string FarEnd::read_for(int timeout_ms) {
    return read(static_cast<std::size_t>(-1) / 2, timeout_ms);
}

void FarEnd::hang_up() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}
