// Loopback TCP for tests of lines the door listens on or connects out on:
// ports, a listener, and a caller's raw socket read as it comes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>

inline sockaddr_in loopback_address(int port = 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// A socket listening on 127.0.0.1 and its port; -1 when none could be made.
inline int loopback_listener(int& port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback_address();
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (s >= 0) close(s);
        return -1;
    }
    port = ntohs(a.sin_port);
    return s;
}

// A port on 127.0.0.1 that nothing listens on just now.
inline int free_loopback_port() {
    int port = 0;
    int s = loopback_listener(port);
    if (s >= 0) close(s);
    return port;
}

// Connects to 127.0.0.1:port, trying for about five seconds while the other
// side starts; -1 when it never listened.
inline int connect_loopback(int port) {
    for (int i = 0; i < 250; ++i) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback_address(port);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
        close(s);
        usleep(20000);
    }
    return -1;
}

// The first connection to a listener within the time given, or -1.
inline int accept_within(int listener, int timeout_ms) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// A caller on a raw socket: all he was sent, in got.
struct RawCaller {
    int fd = -1;
    std::string got;

    explicit RawCaller(int socket_fd) : fd(socket_fd) {}
    ~RawCaller() { hang_up(); }
    RawCaller(const RawCaller&) = delete;
    RawCaller& operator=(const RawCaller&) = delete;

    // Reads until the text has come, for about ten seconds; a More prompt
    // that is the last thing sent is answered.
    bool read_until(std::string_view text) {
        for (int i = 0; i < 500 && got.find(text) == std::string::npos; ++i) {
            pollfd q{fd, POLLIN, 0};
            if (poll(&q, 1, 20) != 1) continue;
            char buf[4096];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
            if (got.size() >= 6 && got.compare(got.size() - 6, 6, "<More>") == 0) send(" ");
        }
        return got.find(text) != std::string::npos;
    }
    bool send(std::string_view bytes) {
        return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    void hang_up() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};
