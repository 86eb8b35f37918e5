// The sysop's side of the nodes' sockets: `zandrel --nodes` asks every door
// in the runtime directory what it does, `zandrel --watch N` hands node N's
// door the terminal this runs on and waits until the watch ends. The door
// drives and restores the terminal; this process only waits on its socket.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/console/private/cp437.h"
#include "platform/node/private/node.h"
#include "platform/platform.h"

namespace {

// How long a door may take to answer --nodes: it answers from its waits,
// so a door busy for longer is shown as not answering.
constexpr int ANSWER_MS = 3000;
// A door killed outright leaves its watcher's terminal as it had it: the
// watcher puts back the modes it saw and leaves the alternate screen.
constexpr char LEAVE_SEQ[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

const char* const BLANKS = " \t";

std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(BLANKS), e = s.find_last_not_of(BLANKS);
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// NODEDIR and NODEGROUP from the ZANDREL.CTL of the current directory,
// found without regard to letter case as the door finds it.
void read_control_file() {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return;
    std::string name;
    if (DIR* d = opendir(cwd)) {
        while (dirent* e = readdir(d))
            if (dos_upper(e->d_name) == "ZANDREL.CTL") name = e->d_name;
        closedir(d);
    }
    if (name.empty()) return;
    const std::string base = std::string(cwd) + "/";
    auto f = std::make_unique<DosTextFile>();
    if (!dos_text_open_host(*f, base + name)) return;
    dos_text_skip_bom(*f);
    std::string line, problems;
    while (dos_text_read_line(*f, line)) {
        if (line.empty() || line[0] == ';' || (line.size() > 1 && line[1] == ';')) continue;
        std::string t = trim(line);
        std::size_t blank = t.find_first_of(BLANKS);
        std::string key = dos_upper(t.substr(0, blank));
        std::string rest = blank == std::string::npos ? std::string() : trim(t.substr(blank));
        node_read_setting(key, rest, base, problems);
    }
    dos_text_close(*f);
}

// Why the door on fd is not to be trusted with what it is sent: the
// directory may be written by others, or its owner is not who runs the
// door (nor is root). Empty when it may be trusted.
std::string door_refusal(int fd, const std::string& dir) {
    ucred cred{};
    socklen_t len = sizeof cred;
    struct stat st {};
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return "its door is not known";
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dir + " is no directory";
    if (st.st_mode & 022) return dir + " may be written by others";
    if (cred.uid != st.st_uid && cred.uid != 0)
        return "its socket's listener (uid " + std::to_string(cred.uid) + ") does not own " + dir;
    return {};
}

enum class Reach { OK, NOT_RUNNING, REFUSED };

// Connects to the node's socket: the descriptor, or -1 and whether the node
// is simply not running or why it may not be reached.
int connect_node(const std::string& dir, int number, Reach& reach, std::string& why) {
    sockaddr_un addr{};
    std::string path = dir + "/" + node_socket_name(number);
    reach = Reach::REFUSED;
    if (path.size() >= sizeof addr.sun_path) {
        why = path + " is too long for a socket's name";
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        int err = errno;
        ::close(fd);
        if (err == ENOENT || err == ECONNREFUSED)
            reach = Reach::NOT_RUNNING;
        else
            why = path + ": " + std::strerror(err);
        return -1;
    }
    if (std::string refusal = door_refusal(fd, dir); !refusal.empty()) {
        ::close(fd);
        why = refusal;
        return -1;
    }
    reach = Reach::OK;
    return fd;
}

// One message from the door; empty at the end of the connection. With a
// time limit, empty too when nothing came in time.
std::string receive(int fd, int timeout_ms = -1) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int ready = poll(&p, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return {};
        char buf[NODE_MESSAGE_MAX];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }
}

bool starts_with(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// A text of the door's for this terminal: its code page 437 bytes as their
// glyphs, control bytes as "?", at most width characters, padded to it.
std::string shown(std::string_view cp437, std::size_t width) {
    std::string out;
    std::size_t count = 0;
    for (unsigned char c : cp437) {
        if (count == width) break;
        if (c < 0x20 || c == 0x7F) {
            out += '?';
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            out.append(buf, static_cast<std::size_t>(utf8_encode(cp437_glyph[c], buf)));
        }
        ++count;
    }
    out.append(width - count, ' ');
    return out;
}

// m:ss, or h:mm:ss from an hour on; the time left stays in minutes, as
// the status line counts it.
std::string clock_text(long seconds, bool hours = true) {
    if (seconds < 0) seconds = 0;
    char buf[32];
    if (hours && seconds >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", seconds / 60, seconds % 60);
    return buf;
}

std::string right(const std::string& s, std::size_t width) {
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// One line of --nodes: the texts in their columns, code page 437 ones
// shown as glyphs.
std::string columns(const std::string& node, std::string_view caller, std::string_view bbs,
                    const std::string& left, const std::string& idle, std::string_view doing,
                    const std::string& sysop) {
    return right(node, 4) + "  " + shown(caller, 22) + "  " + shown(bbs, 10) + "  " +
           right(left, 6) + "  " + right(idle, 6) + "  " + shown(doing, 18) + "  " + sysop + "\n";
}

std::string report_line(const NodeReport& r) {
    std::string sysop = r.watched && r.paging ? "watched, paging"
                        : r.watched           ? "watched"
                        : r.paging            ? "paging"
                                              : "-";
    return columns(std::to_string(r.node), r.caller, r.bbs,
                   r.timed ? clock_text(r.seconds_left, false) : "-", clock_text(r.idle_s), r.doing,
                   sysop);
}

// The line of one node for --nodes; empty when it is not running.
std::string ask_node(const std::string& dir, int number) {
    Reach reach;
    std::string why;
    int fd = connect_node(dir, number, reach, why);
    if (reach == Reach::NOT_RUNNING) return {};
    std::string prefix = right(std::to_string(number), 4) + "  ";
    if (fd < 0) return prefix + "(" + why + ")\n";
    node_send(fd, NODE_STATUS);
    std::string said = receive(fd, ANSWER_MS);
    ::close(fd);
    NodeReport r;
    if (starts_with(said, NODE_REFUSED))
        return prefix + "(" + said.substr(NODE_REFUSED.size()) + ")\n";
    if (said.empty() || !node_report_parse(said, r)) return prefix + "(not answering)\n";
    r.node = number;
    return report_line(r);
}

// The node numbers that have sockets in dir, in order.
std::vector<int> socket_numbers(DIR* d) {
    std::vector<int> numbers;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() < 11 || name.compare(0, 5, "node-") != 0 ||
            name.compare(name.size() - 5, 5, ".sock") != 0)
            continue;
        std::string digits = name.substr(5, name.size() - 10);
        if (digits.empty() || digits.size() > 3 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        numbers.push_back(std::stoi(digits));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

bool print(const std::string& text) {
    return std::fputs(text.c_str(), stdout) >= 0;
}

void say(const std::string& text) {
    std::fprintf(stderr, "zandrel: %s\n", text.c_str());
}

bool read_node_number(std::string_view text, int& number) {
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    number = std::stoi(std::string(text));
    return number >= 1 && number <= 255;
}

// Waits for the watch to end: the door's last word, then the end of its
// socket (after a DETACHED the door has put the terminal back already;
// after an ENDED it does so as its process goes). Returns the word, or
// empty when the door went without one.
std::string await_end(int fd) {
    std::string last;
    for (;;) {
        std::string said = receive(fd);
        if (said.empty()) return last;
        if (starts_with(said, NODE_DETACHED) || starts_with(said, NODE_ENDED)) last = said;
    }
}

// The terminal this runs on, opened afresh (the door makes its descriptor
// non-blocking, which must not reach the shell that shares ours): by its
// own name where standard input, output or error is it (the controlling
// terminal of this session), so the door knows it by that name, else as
// /dev/tty.
int open_terminal() {
    for (int fd = 0; fd <= 2; ++fd) {
        const char* name = isatty(fd) && tcgetsid(fd) == getsid(0) ? ttyname(fd) : nullptr;
        int named = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        if (named >= 0) return named;
    }
    return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

} // namespace

int node_list_main() {
    read_control_file();
    const std::string dir = node_dir();
    DIR* d = opendir(dir.c_str());
    if (!d && errno != ENOENT) {
        say(dir + ": " + std::strerror(errno));
        return 1;
    }
    std::string lines;
    if (d) {
        for (int number : socket_numbers(d))
            lines += ask_node(dir, number);
        closedir(d);
    }
    bool written = lines.empty()
                       ? print("No node is running (" + dir + ").\n")
                       : print(columns("NODE", "CALLER", "BBS", "LEFT", "IDLE", "NOW", "SYSOP")) &&
                             print(lines);
    return std::fflush(stdout) == 0 && written ? 0 : 1;
}

int node_watch_main(std::string_view node_text) {
    int number = 0;
    if (!read_node_number(node_text, number)) {
        say("--watch wants a node number, 1 to 255");
        return 2;
    }
    const std::string node_name = "node " + std::to_string(number);
    read_control_file();
    int tty = open_terminal();
    if (tty < 0) {
        say("--watch needs a terminal to run on");
        return 1;
    }
    Reach reach;
    std::string why;
    const std::string dir = node_dir();
    int fd = connect_node(dir, number, reach, why);
    if (fd < 0) {
        say(reach == Reach::NOT_RUNNING ? node_name + " is not running (" + dir + ")"
                                        : node_name + ": " + why);
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    termios saved{};
    bool have_modes = tcgetattr(tty, &saved) == 0;
    say("watching " + node_name + "; Ctrl-] leaves it");
    // A door that refuses says so as it lets go, whatever became of the send.
    node_send(fd, NODE_WATCH, tty);
    std::string said = receive(fd);
    if (said != NODE_WATCHING) {
        say(starts_with(said, NODE_REFUSED)
                ? node_name + " refused the watch: " + said.substr(NODE_REFUSED.size())
                : node_name + " did not take the terminal");
        return 1;
    }
    std::string end = await_end(fd);
    if (end.empty()) {
        if (have_modes) tcsetattr(tty, TCSANOW, &saved);
        ssize_t n = ::write(tty, LEAVE_SEQ, sizeof LEAVE_SEQ - 1);
        (void)n;
        say(node_name + " went without a word");
    } else if (starts_with(end, NODE_ENDED)) {
        say(node_name + " has ended: " + end.substr(NODE_ENDED.size()));
    } else {
        say("watch of " + node_name + " ended: " + end.substr(NODE_DETACHED.size()));
    }
    return 0;
}
