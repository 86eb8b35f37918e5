/*
 * Copies bytes between a door's pty and a caller's socket on two threads, one for each direction.
 * On the way it adds or drops line feeds and NULs as the chosen fault asks. Both threads watch one
 * stop pipe, which the destructor writes to before it joins them, and only then are the
 * descriptors closed.
 */
#include "harness/bbs_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

bool write_all(int fd, const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        // A pty master is no socket: send fails on it with ENOTSOCK, and plain write takes over.
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

BbsRelay::BbsRelay(int door_master, int caller_end, Fault fault)
    : door_(door_master), caller_(caller_end), fault_(fault) {
    // Without the pipe neither thread starts, but the destructor still closes both descriptors.
    if (pipe2(stop_, O_CLOEXEC) != 0) return;
    to_caller_ = std::thread([this] { copy(door_, caller_, true); });
    to_door_ = std::thread([this] { copy(caller_, door_, false); });
}

BbsRelay::~BbsRelay() {
    if (stop_[1] >= 0) {
        char b = 1;
        // One byte wakes both threads, since neither reads it out of the pipe.
        ssize_t ignored = ::write(stop_[1], &b, 1);
        (void)ignored;
    }
    if (to_caller_.joinable()) to_caller_.join();
    if (to_door_.joinable()) to_door_.join();
    for (int fd : {door_, caller_, stop_[0], stop_[1]})
        if (fd >= 0) ::close(fd);
}

void BbsRelay::copy(int from, int to, bool toward_caller) {
    char buf[16384];
    for (;;) {
        pollfd p[2] = {{stop_[0], POLLIN, 0}, {from, POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR) break;
        if (p[0].revents) return;
        if (!p[1].revents) continue;
        ssize_t n = ::read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // a pty with no one left on it reads EIO
        std::string out;
        for (ssize_t i = 0; i < n; ++i) {
            char c = buf[i];
            // "a\n" goes out as "a\r\n", and a "\r\n" from the door as "\r\r\n".
            if (toward_caller && fault_ == Fault::lf_to_crlf && c == '\n') out += '\r';
            if (!toward_caller && fault_ == Fault::drops_lf_and_nul && (c == '\n' || c == '\0'))
                continue;
            out += c;
        }
        if (!write_all(to, out)) break;
    }
    if (toward_caller) shutdown(caller_, SHUT_WR);
}
