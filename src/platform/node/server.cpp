// The node's socket on the door's side: made in the runtime directory once
// the door knows its node, served from the door's waits, removed at its
// end. Who connects is let in by his uid (the door's user, root, or a
// member of NODEGROUP); he asks for the door's report, or hands over the
// terminal he runs on to be the node's sysop screen and keyboard until he
// leaves.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console/private/console.h"
#include "platform/lines/private/lines.h"
#include "platform/node/private/node.h"
#include "platform/platform.h"
#include "platform/private/process.h"

#ifndef SO_PEERGROUPS
#define SO_PEERGROUPS 59 // Linux 4.13
#endif

namespace {

// At most this many connections may wait to say what they want; one more
// drops the oldest, so nobody can fill the door with descriptors.
constexpr std::size_t ASKING_MAX = 8;

// What an epoll event is about: the tag in the high half of its data, the
// descriptor in the low half.
enum Tag : uint32_t { TAG_LISTENER = 1, TAG_WAKE, TAG_ASKING, TAG_WATCHER, TAG_TERMINAL };

struct NodeState {
    int epoll = -1; // every descriptor below: the one wake source of the door's waits
    int listener = -1;
    int wake = -1; // an eventfd: the detach key wakes the next wait with it
    int node = 0;
    std::string path; // the socket's
    dev_t dev = 0;    // the socket file this door made, removed at its end only if still there
    ino_t ino = 0;
    NodeDoor door;
    std::vector<int> asking; // let in, not yet said what they want
    int watcher = -1;        // the watcher's connection
    int terminal = -1;       // the terminal he handed over
    bool detach_asked = false;
};

NodeState node;

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void watch_fd(int fd, Tag tag, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = (static_cast<uint64_t>(tag) << 32) | static_cast<uint32_t>(fd);
    epoll_ctl(node.epoll, EPOLL_CTL_ADD, fd, &ev);
}

void unwatch_fd(int fd) {
    if (fd >= 0 && node.epoll >= 0) epoll_ctl(node.epoll, EPOLL_CTL_DEL, fd, nullptr);
}

std::string error_text(int err) {
    return std::strerror(err);
}

std::string octal(mode_t mode) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
    return buf;
}

// Why the directory open as fd may not hold the node's socket: not the
// door's user's, or open to others (to NODEGROUP at most, to read and
// search). One of his that is open to nobody is given to NODEGROUP when
// there is one: its mode and group as wanted, whatever the umask took.
std::string dir_refusal(int fd, const std::string& dir) {
    const bool group = node_settings.group_known;
    const mode_t want = group ? 0750 : 0700;
    struct stat st {};
    if (fstat(fd, &st) != 0) return dir + " cannot be read";
    if (st.st_uid != geteuid())
        return dir + " belongs to uid " + std::to_string(st.st_uid) + ", not to the door's user";
    if (group && (st.st_mode & 077) == 0 &&
        (fchown(fd, static_cast<uid_t>(-1), node_settings.gid) != 0 || fchmod(fd, want) != 0 ||
         fstat(fd, &st) != 0))
        return dir + " cannot be given to group " + node_settings.group;
    const bool group_bits = (st.st_mode & 070) != 0;
    if ((st.st_mode & 0777 & ~want) != 0 || (group_bits && st.st_gid != node_settings.gid))
        return dir + " is open to others (mode " + octal(st.st_mode) + ")";
    return {};
}

// The runtime directory as the door may use it: made when missing, mode
// 0700 (0750 for NODEGROUP); one there already must be a directory, not a
// link, that dir_refusal lets pass. Empty when it may; else why not.
std::string prepare_dir(const std::string& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return dir + " cannot be made (" + error_text(errno) + ")";
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return dir + (errno == ELOOP || errno == ENOTDIR
                          ? " is a link or no directory"
                          : " cannot be opened (" + error_text(errno) + ")");
    std::string why = dir_refusal(fd, dir);
    ::close(fd);
    return why;
}

// Binds and listens as the node: a socket left by a door that is gone (no
// one listens) is replaced; one a live door listens on is left to it. The
// descriptor, or -1 and why not.
int bind_socket(const std::string& path, std::string& why) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) {
        why = path + " is too long for a socket's name";
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const sockaddr* sa = reinterpret_cast<const sockaddr*>(&addr);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = "no socket (" + error_text(errno) + ")";
        return -1;
    }
    for (int tries = 0; bind(fd, sa, sizeof addr) != 0; ++tries) {
        int err = errno;
        if (err == EADDRINUSE && tries == 0) {
            int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            int rc = probe < 0 ? -1 : connect(probe, sa, sizeof addr);
            err = rc == 0 ? 0 : errno;
            if (probe >= 0) ::close(probe);
            struct stat st {};
            if (rc == 0 || err == EAGAIN) {
                why = "another door runs as this node (" + path + ")";
            } else if (err == ECONNREFUSED && lstat(path.c_str(), &st) == 0 &&
                       S_ISSOCK(st.st_mode) && st.st_uid == geteuid()) {
                unlink(path.c_str()); // a door that is gone left it
                continue;
            } else {
                why = path + " is in the way";
            }
        } else {
            why = path + " cannot be made (" + error_text(err) + ")";
        }
        ::close(fd);
        return -1;
    }
    bool group = node_settings.group_known;
    struct stat st {};
    if ((group && chown(path.c_str(), static_cast<uid_t>(-1), node_settings.gid) != 0) ||
        chmod(path.c_str(), group ? 0660 : 0600) != 0 || listen(fd, 16) != 0 ||
        stat(path.c_str(), &st) != 0) {
        why = path + " cannot be made ready (" + error_text(errno) + ")";
        unlink(path.c_str());
        ::close(fd);
        return -1;
    }
    node.dev = st.st_dev;
    node.ino = st.st_ino;
    return fd;
}

void log_event(const std::string& what) {
    if (node.door.log) node.door.log(what);
}

// Who is on the other end of fd: his uid and pid, as the kernel saw them
// when he connected.
bool peer_of(int fd, ucred& cred) {
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
}

// Why the peer on fd may not use the node: his uid is neither the door's
// user's nor root's, nor is he of NODEGROUP. Empty when he may.
std::string peer_refusal(int fd) {
    ucred cred{};
    if (!peer_of(fd, cred)) return "who asks is not known";
    if (cred.uid == geteuid() || cred.uid == 0) return {};
    if (node_settings.group_known) {
        if (cred.gid == node_settings.gid) return {};
        gid_t groups[256];
        socklen_t glen = sizeof groups;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &glen) == 0)
            for (std::size_t i = 0; i < glen / sizeof(gid_t); ++i)
                if (groups[i] == node_settings.gid) return {};
    }
    return "uid " + std::to_string(cred.uid) + " may not use node " + std::to_string(node.node);
}

void drop_asking(int fd) {
    auto at = std::find(node.asking.begin(), node.asking.end(), fd);
    if (at == node.asking.end()) return;
    node.asking.erase(at);
    unwatch_fd(fd);
}

void accept_all() {
    for (;;) {
        int c = accept4(node.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (node.asking.size() >= ASKING_MAX) {
            int oldest = node.asking.front();
            drop_asking(oldest);
            ::close(oldest);
        }
        node.asking.push_back(c);
        watch_fd(c, TAG_ASKING, EPOLLIN);
    }
}

// One message from fd and the first descriptor it brought (-1: none; any
// more are closed). The message's length, 0 at the end, -1 on an error.
ssize_t receive(int fd, char* buf, std::size_t size, int& passed) {
    passed = -1;
    iovec iov{buf, size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) return -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int f;
            std::memcpy(&f, CMSG_DATA(c) + i * sizeof(int), sizeof f);
            if (passed < 0)
                passed = f;
            else
                ::close(f);
        }
    }
    return n;
}

// Why a terminal handed over may not be the node's sysop screen: none, the
// door's own, or a caller's line. Empty when it may.
std::string terminal_refusal(int fd) {
    if (std::string why = con_handover_refusal(fd); !why.empty()) return "that " + why;
    for (int com = 1; com <= COM_MAX; ++com)
        if (line_names_terminal(com, fd))
            return "that is the caller's line, COM" + std::to_string(com);
    return {};
}

void ask_detach() {
    node.detach_asked = true;
    uint64_t one = 1;
    ssize_t n = ::write(node.wake, &one, sizeof one);
    (void)n;
}

// The terminal on tty becomes the node's sysop screen, in place of the
// console the door had or of an earlier watcher's, who is told and let go.
void attach(int c, int tty) {
    std::string why = terminal_refusal(tty);
    int old_watcher = node.watcher, old_terminal = node.terminal;
    if (why.empty() && node.door.before_watch) node.door.before_watch();
    if (why.empty() && !con_open_handed_terminal(tty, ConHandover{node_sysop_shell, ask_detach}))
        why = "that terminal cannot be the sysop's";
    if (!why.empty()) {
        log_event("watch refused: " + why);
        node_send(c, std::string(NODE_REFUSED) + why);
        ::close(tty);
        ::close(c);
        return;
    }
    const char* took_over = "another watcher took over the node";
    if (old_watcher >= 0) log_event("watch: ended: " + std::string(took_over));
    ucred cred{};
    peer_of(c, cred);
    const char* name = ttyname(tty);
    log_event("watch: begun by uid " + std::to_string(cred.uid) + " (pid " +
              std::to_string(cred.pid) + ") on " + (name ? name : "a terminal"));
    unwatch_fd(old_watcher);
    unwatch_fd(old_terminal);
    node.watcher = c;
    node.terminal = tty;
    node.detach_asked = false;
    watch_fd(c, TAG_WATCHER, EPOLLIN | EPOLLRDHUP);
    watch_fd(tty, TAG_TERMINAL, 0); // its hang-up alone
    node_send(c, NODE_WATCHING);
    if (old_watcher >= 0) {
        node_send(old_watcher, std::string(NODE_DETACHED) + took_over);
        close_fd(old_watcher);
        close_fd(old_terminal);
    }
}

void answer(int c) {
    char buf[NODE_MESSAGE_MAX];
    int passed = -1;
    ssize_t n = receive(c, buf, sizeof buf, passed);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    drop_asking(c);
    std::string_view said(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    // Refused once his word is read: a socket closed with a message unread
    // would lose him the answer (ECONNRESET).
    if (std::string why = peer_refusal(c); !why.empty()) {
        if (said == NODE_WATCH) log_event("watch refused: " + why);
        node_send(c, std::string(NODE_REFUSED) + why);
    } else if (said == NODE_WATCH && passed >= 0) {
        attach(c, passed);
        return;
    } else if (said == NODE_STATUS) {
        NodeReport r = node.door.report ? node.door.report() : NodeReport{};
        r.node = node.node;
        r.watched = node.watcher >= 0;
        node_send(c, node_report_text(r));
    }
    if (passed >= 0) ::close(passed);
    ::close(c);
}

// The watcher says nothing after his terminal: his socket wakes the door
// only when he has gone.
void watcher_woke() {
    char buf[64];
    ssize_t n = recv(node.watcher, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) return;
    node_detach("the watcher has gone");
}

// One event at a time: a wait whose poll finds more comes back at once.
void serve() {
    epoll_event ev{};
    if (epoll_wait(node.epoll, &ev, 1, 0) != 1) return;
    int fd = static_cast<int>(static_cast<uint32_t>(ev.data.u64));
    switch (static_cast<Tag>(ev.data.u64 >> 32)) {
    case TAG_LISTENER: accept_all(); break;
    case TAG_WAKE: {
        uint64_t count;
        ssize_t n = ::read(node.wake, &count, sizeof count);
        (void)n;
        if (node.detach_asked) node_detach("the sysop left with Ctrl-]");
        break;
    }
    case TAG_ASKING: answer(fd); break;
    case TAG_WATCHER: watcher_woke(); break;
    case TAG_TERMINAL: node_detach("the watcher's terminal has gone"); break;
    }
}

// The socket file, if it is still the one this door made.
void remove_socket() {
    struct stat st {};
    if (!node.path.empty() && lstat(node.path.c_str(), &st) == 0 && st.st_dev == node.dev &&
        st.st_ino == node.ino)
        unlink(node.path.c_str());
    node.path.clear();
}

void stop_serving() {
    if (node.epoll >= 0) wait_node_set(WaitNode{});
    remove_socket();
    for (int fd : node.asking)
        ::close(fd);
    node.asking.clear();
    close_fd(node.listener);
    close_fd(node.wake);
    close_fd(node.epoll);
}

} // namespace

int node_watcher_socket() {
    return node.watcher;
}

int node_watcher_terminal() {
    return node.terminal;
}

void node_detach(std::string_view why) {
    if (node.watcher < 0) return;
    log_event("watch: ended: " + std::string(why));
    con_end_handover();
    unwatch_fd(node.terminal);
    close_fd(node.terminal);
    node_send(node.watcher, std::string(NODE_DETACHED) + std::string(why));
    unwatch_fd(node.watcher);
    close_fd(node.watcher);
    node.detach_asked = false;
}

bool node_watched() {
    return node.watcher >= 0;
}

std::string node_listen(int number, const NodeDoor& door) {
    node_reset();
    const std::string dir = node_dir();
    const std::string cannot = "Node " + std::to_string(number) + " cannot be watched: ";
    if (std::string why = prepare_dir(dir); !why.empty()) return cannot + why;
    std::string why;
    const std::string path = dir + "/" + node_socket_name(number);
    node.listener = bind_socket(path, why);
    if (node.listener < 0) return cannot + why;
    node.path = path;
    node.epoll = epoll_create1(EPOLL_CLOEXEC);
    node.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (node.epoll < 0 || node.wake < 0) {
        why = error_text(errno);
        stop_serving();
        return cannot + why;
    }
    node.node = number;
    node.door = door;
    watch_fd(node.listener, TAG_LISTENER, EPOLLIN);
    watch_fd(node.wake, TAG_WAKE, EPOLLIN);
    wait_node_set(WaitNode{node.epoll, serve});
    return {};
}

void node_end(std::string_view why) {
    stop_serving();
    // The watcher's terminal stays the console's, which puts it back last
    // of all; he leaves when the door's process has gone.
    if (node.watcher >= 0) node_send(node.watcher, std::string(NODE_ENDED) + std::string(why));
}

void node_reset() {
    stop_serving();
    if (node.watcher >= 0) con_end_handover();
    close_fd(node.watcher);
    close_fd(node.terminal);
    node = NodeState{};
}
