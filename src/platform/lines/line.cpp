// The host lines behind COM1-COM99: what the sysop's COMn setting names,
// opened once, taken for the serial drivers' stand-ins and handed back as it
// was found.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/lines/private/lines.h"
#include "platform/platform.h"
#include "platform/private/process.h"

addrinfo* line_addresses_of(const std::string& where, int flags) {
    std::size_t colon = where.rfind(':');
    if (colon == std::string::npos) return nullptr;
    std::string host = where.substr(0, colon), port = where.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (port.empty() ||
        getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found) != 0)
        return nullptr;
    return found;
}

std::string line_setting_of(int com) {
    const std::string& named = platform_settings.com_line[com - 1];
    return named.empty() ? "stdio" : named;
}

int line_fd_number(const std::string& text) {
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoi(text);
}

LineDevice line_device_of(const std::string& setting) {
    LineDevice device;
    std::size_t blank = setting.find(' ');
    device.path = setting.substr(0, blank);
    device.speed = blank == std::string::npos ? "" : setting.substr(blank + 1);
    device.speed.erase(0, device.speed.find_first_not_of(' '));
    unsigned long bps = std::strtoul(device.speed.c_str(), nullptr, 10);
    for (const SerialSpeed& s : SERIAL_SPEEDS)
        if (s.bps == bps) device.bps = s.bps;
    return device;
}

namespace {

// A line set aside for the main line alone: from its lending until the
// input after it has been thrown away. The other thread that serves lines
// (the UART model's interrupt thread) stays out of it meanwhile; the two
// flags make a handshake, so neither misses the other's.
std::atomic<int> aside_com{0};
std::atomic<bool> thread_in_lines{false};

// Who holds each line beside the FOSSIL stand-in (line_hold): set by the
// holder on whichever thread runs its driver, read by the stand-in.
std::atomic<const LineHolder*> holder_of[COM_MAX] = {};

void set_aside(int com) {
    aside_com.store(com);
    while (thread_in_lines.load())
        sched_yield();
}

enum class LineKind { Closed, Stdio, Fd, Tcp, Device };

struct HostLine {
    LineKind kind = LineKind::Closed;
    int in = -1, out = -1; // read and write descriptors; one and the same but for stdio
    bool owned = false;    // opened here, so closed by line_reset
    bool taken = false;    // non-blocking (and raw) for the door
    bool gone = false;     // end of file or hang-up seen; carrier never comes back
    bool modem = false;    // the device reports its modem lines (DCD)
    bool raw_set = false;  // in is a terminal whose modes were changed
    unsigned speed = 0;    // a device's speed named in COMn; 0: the one it has
    termios saved{};
    int saved_in_flags = -1, saved_out_flags = -1;
    // A line marked "telnet:": the protocol state, and bytes for the caller
    // that the line layer owes (negotiation answers, the rest of a doubled
    // 255), sent before anything more of the door's.
    std::unique_ptr<TelnetState> telnet;
    bool announced = false; // the door's opening offer is queued
    std::vector<uint8_t> owed;
    // Lent to a program: the door neither reads nor writes it meanwhile.
    bool lent = false;
    bool relayed = false; // lent through the telnet relay
    std::string failure;  // why the last open failed, for the sysop's log
};

struct LineState {
    HostLine com[COM_MAX];
    int lent_com = 0; // the line lent to a program; 0: none
};

LineState lines;

HostLine* line_of(int com) {
    return com >= 1 && com <= COM_MAX ? &lines.com[com - 1] : nullptr;
}

// COMn values are matched without regard to letter case.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool starts_with_nocase(const std::string& s, const char* prefix) {
    std::string p = prefix;
    return s.size() >= p.size() && upper(s.substr(0, p.size())) == p;
}

bool can_read(int fd) {
    int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && (fl & O_ACCMODE) != O_WRONLY;
}

bool can_write(int fd) {
    int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && (fl & O_ACCMODE) != O_RDONLY;
}

bool open_stdio(HostLine& l) {
    if (!can_read(0) || !can_write(1)) {
        l.failure = "standard input or output is not open for reading and writing";
        return false;
    }
    l.in = 0;
    l.out = 1;
    return true;
}

bool open_fd(HostLine& l, const std::string& number) {
    int fd = line_fd_number(number);
    if (fd < 0) {
        l.failure = "fd:" + number + " names no descriptor";
        return false;
    }
    if (!can_read(fd) || !can_write(fd)) {
        l.failure = "descriptor " + number + " is not open for reading and writing";
        return false;
    }
    // The door's child programs do not inherit the caller's connection (a
    // program lent the line gets it as its own standard input and output).
    if (fd > 2) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    l.in = l.out = fd;
    return true;
}

// A caller's socket as the door keeps it: output already leaves in blocks,
// so small echoes should not wait for ACKs.
void keep_caller_socket(HostLine& l, int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    l.in = l.out = fd;
    l.owned = true;
}

// Connects out to a BBS that listens for its door (connect-back doors),
// trying for a few seconds while the BBS is still setting up.
bool open_connect(HostLine& l, const std::string& where) {
    constexpr int TRIES = 50, TRY_EVERY_MS = 100;
    l.failure = where + " is no address";
    for (int attempt = 0; attempt < TRIES; ++attempt) {
        if (addrinfo* found = line_addresses_of(where, 0)) {
            for (addrinfo* a = found; a; a = a->ai_next) {
                int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
                if (fd < 0) continue;
                if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
                    freeaddrinfo(found);
                    keep_caller_socket(l, fd);
                    return true;
                }
                l.failure = "cannot connect to " + where + ": " + std::strerror(errno);
                ::close(fd);
            }
            freeaddrinfo(found);
        }
        pollfd p{exit_signal_fd(), POLLIN, 0};
        poll(&p, 1, TRY_EVERY_MS);
        exit_check_signals();
    }
    return false;
}

// Listens on HOST:PORT, takes the first caller and closes the listener.
bool open_tcp(HostLine& l, const std::string& where) {
    addrinfo* found = line_addresses_of(where, AI_PASSIVE);
    if (!found) {
        l.failure = where + " is no address";
        return false;
    }
    int listener = -1;
    for (addrinfo* a = found; a && listener < 0; a = a->ai_next) {
        listener = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (listener < 0) continue;
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(listener, a->ai_addr, a->ai_addrlen) != 0 || listen(listener, 1) != 0) {
            l.failure = "cannot listen on " + where + ": " + std::strerror(errno);
            ::close(listener);
            listener = -1;
        }
    }
    freeaddrinfo(found);
    if (listener < 0) return false;
    int caller = -1;
    while (caller < 0) {
        pollfd p[2] = {{listener, POLLIN, 0}, {exit_signal_fd(), POLLIN, 0}};
        poll(p, 2, -1);
        exit_check_signals(); // the sysop may stop a door that waits for a caller
        if (!(p[0].revents & POLLIN)) continue;
        caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (caller < 0 && errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
            l.failure = "cannot take a caller on " + where + ": " + std::strerror(errno);
            break;
        }
    }
    ::close(listener);
    if (caller < 0) return false;
    keep_caller_socket(l, caller);
    return true;
}

// The host's code of each of SERIAL_SPEEDS, in its order.
constexpr speed_t HOST_SPEED[std::size(SERIAL_SPEEDS)] = {
    B300, B600, B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200,
};
static_assert(std::ranges::none_of(HOST_SPEED, [](speed_t s) { return s == B0; }),
              "a host code for every serial speed");

speed_t speed_of(unsigned bps) {
    for (std::size_t i = 0; i < std::size(SERIAL_SPEEDS); ++i)
        if (SERIAL_SPEEDS[i].bps == bps) return HOST_SPEED[i];
    return B0;
}

unsigned bps_of(speed_t code) {
    for (std::size_t i = 0; i < std::size(SERIAL_SPEEDS); ++i)
        if (HOST_SPEED[i] == code) return SERIAL_SPEEDS[i].bps;
    return 0;
}

bool open_device(HostLine& l, const std::string& path) {
    // Opened without waiting for DCD; handed back blocking like any line.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        l.failure = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!isatty(fd)) {
        l.failure = path + " is not a terminal";
        ::close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    l.in = l.out = fd;
    l.owned = true;
    return true;
}

// "telnet:" before any line kind: the same line, carrying the protocol.
bool strip_telnet(std::string& setting) {
    if (!starts_with_nocase(setting, "TELNET:")) return false;
    setting.erase(0, 7);
    return true;
}

bool open_line(HostLine& l, int com) {
    std::string setting = line_setting_of(com);
    bool telnet = strip_telnet(setting);
    bool ok = false;
    if (upper(setting) == "STDIO") {
        l.kind = LineKind::Stdio;
        ok = open_stdio(l);
    } else if (starts_with_nocase(setting, "FD:")) {
        l.kind = LineKind::Fd;
        ok = open_fd(l, setting.substr(3));
    } else if (starts_with_nocase(setting, "TCP:")) {
        l.kind = LineKind::Tcp;
        ok = open_tcp(l, setting.substr(4));
    } else if (starts_with_nocase(setting, "CONNECT:")) {
        l.kind = LineKind::Tcp;
        ok = open_connect(l, setting.substr(8));
    } else if (!setting.empty()) {
        l.kind = LineKind::Device;
        LineDevice device = line_device_of(setting);
        l.speed = device.bps;
        ok = open_device(l, device.path);
        if (ok && !device.speed.empty() && !device.bps) {
            ::close(l.in);
            ok = false;
            l.failure = device.speed + " is not a speed a serial line takes (300 to 115200)";
        }
    }
    if (!ok) {
        std::string why = l.failure.empty() ? "no line of that kind" : l.failure;
        l = HostLine{};
        l.failure = why;
    }
    if (ok && telnet) l.telnet = std::make_unique<TelnetState>();
    return ok;
}

void take(HostLine& l) {
    // Both flags are read first: 0 and 1 often share one open file.
    l.saved_in_flags = fcntl(l.in, F_GETFL);
    l.saved_out_flags = l.out != l.in ? fcntl(l.out, F_GETFL) : -1;
    if (l.saved_in_flags >= 0) fcntl(l.in, F_SETFL, l.saved_in_flags | O_NONBLOCK);
    if (l.saved_out_flags >= 0) fcntl(l.out, F_SETFL, l.saved_out_flags | O_NONBLOCK);
    if (isatty(l.in) && tcgetattr(l.in, &l.saved) == 0) {
        termios t = l.saved;
        // Raw: the caller's own terminal echoes and edits, so the line must
        // neither echo (a double echo) nor translate anything.
        cfmakeraw(&t);
        t.c_iflag &= ~(IXOFF | IXANY);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        if (l.kind == LineKind::Device) {
            // 8N1, receiver on, modem lines watched by the door itself;
            // no hang-up on close, so the BBS takes back a connected caller.
            t.c_cflag |= CLOCAL | CREAD;
            t.c_cflag &= ~(HUPCL | CRTSCTS | CSTOPB);
            // The speed is locked: the one COMn names, else the one the BBS
            // left the device at (its locked rate).
            if (l.speed) cfsetspeed(&t, speed_of(l.speed));
        }
        l.raw_set = tcsetattr(l.in, TCSANOW, &t) == 0;
    }
    int bits = 0;
    l.modem = ioctl(l.in, TIOCMGET, &bits) == 0; // ENOTTY / EINVAL on ptys and sockets
    if (l.modem) {
        int raise = TIOCM_DTR | TIOCM_RTS;
        ioctl(l.in, TIOCMBIS, &raise);
    }
    if (l.telnet && !l.announced) {
        telnet_start(*l.telnet, l.owed); // leaves with the first writes
        l.announced = true;
    }
    l.taken = true;
}

void release(HostLine& l) {
    if (!l.taken) return;
    if (l.raw_set) {
        termios t = l.saved;
        if (l.kind == LineKind::Device) t.c_cflag &= ~HUPCL; // keep the caller on line
        tcsetattr(l.in, TCSANOW, &t);
        l.raw_set = false;
    }
    if (l.saved_out_flags >= 0) fcntl(l.out, F_SETFL, l.saved_out_flags);
    if (l.saved_in_flags >= 0) fcntl(l.in, F_SETFL, l.saved_in_flags);
    l.saved_in_flags = l.saved_out_flags = -1;
    l.taken = false;
}

// A read or write error that means the caller has gone.
bool caller_gone(int err) {
    return err != EAGAIN && err != EWOULDBLOCK && err != EINTR;
}

// Sends what the line layer owes the caller, as much as the line takes now.
// False once the caller is gone.
bool send_owed(HostLine& l) {
    while (!l.owed.empty()) {
        ssize_t n = ::write(l.out, l.owed.data(), l.owed.size());
        if (n < 0) {
            if (!caller_gone(errno)) return true;
            l.gone = true;
            return false;
        }
        l.owed.erase(l.owed.begin(), l.owed.begin() + n);
        if (n == 0) break;
    }
    return true;
}

// A telnet line's write: the data with 255 doubled. The count is of the
// door's own bytes taken; a 255 whose first half went out counts as taken
// and its second half is owed, so a short write neither loses nor repeats
// a byte.
long write_telnet(HostLine& l, const uint8_t* data, std::size_t len) {
    if (!send_owed(l)) return -1;
    if (!l.owed.empty() || len == 0) return 0;
    constexpr std::size_t CHUNK = 4096; // at most this much of the door's at a time
    len = std::min(len, CHUNK);
    std::vector<uint8_t> wire;
    wire.reserve(len * 2);
    telnet_output(data, len, wire);
    ssize_t n = ::write(l.out, wire.data(), wire.size());
    if (n < 0) {
        if (!caller_gone(errno)) return 0;
        l.gone = true;
        return -1;
    }
    std::size_t sent = static_cast<std::size_t>(n), at = 0, taken = 0;
    while (taken < len && at < sent) {
        std::size_t width = data[taken] == 255 ? 2 : 1;
        if (at + width > sent) l.owed.insert(l.owed.end(), at + width - sent, 255);
        at += width;
        ++taken;
    }
    return static_cast<long>(taken);
}

bool same_terminal(int a, int b) {
    // Both the controlling terminal: the console opens it as /dev/tty, whose
    // device number is not the terminal's own.
    pid_t sid = getsid(0);
    if (tcgetsid(a) == sid && tcgetsid(b) == sid) return true;
    struct stat sa = {};
    struct stat sb = {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) &&
           sa.st_rdev == sb.st_rdev;
}

} // namespace

bool line_direct(int com) {
    if (com < 1 || com > COM_MAX) return false;
    std::string setting = line_setting_of(com);
    return strip_telnet(setting) || dos_upper(setting) != "STDIO";
}

namespace {

// The line's telnet state for the main line alone while it is looked at: a
// thread that serves lines beside it (the UART model's) stays out meanwhile.
struct MainLineOnly {
    int com;
    explicit MainLineOnly(int c) : com(c) { set_aside(c); }
    ~MainLineOnly() {
        int was = com;
        aside_com.compare_exchange_strong(was, 0);
    }
};

} // namespace

bool line_ask_terminal_type(int com) {
    HostLine* l = line_of(com);
    if (!l || !l->taken || l->gone || l->lent || !l->telnet) return false;
    MainLineOnly only(com);
    telnet_ask_terminal_type(*l->telnet, l->owed);
    send_owed(*l);
    return true;
}

LineTerminalType line_terminal_type(int com, std::string& name) {
    HostLine* l = line_of(com);
    if (!l || !l->telnet || l->lent) return LINE_TTYPE_NONE;
    MainLineOnly only(com);
    switch (l->telnet->ttype) {
    case TELNET_TTYPE_ASKED:
    case TELNET_TTYPE_SENT: return l->gone ? LINE_TTYPE_NONE : LINE_TTYPE_WAITING;
    case TELNET_TTYPE_ANSWERED: name = l->telnet->terminal_type; return LINE_TTYPE_KNOWN;
    default: return LINE_TTYPE_NONE;
    }
}

bool line_shares_terminal(int com, int fd) {
    if (com < 1 || com > COM_MAX) return false;
    std::string setting = line_setting_of(com);
    strip_telnet(setting);
    if (upper(setting) != "STDIO") return false;
    return fd >= 0 && isatty(0) && same_terminal(0, fd);
}

bool line_escapes_control(int com) {
    if (com < 1 || com > COM_MAX) return false;
    switch (platform_settings.com_escape[com - 1]) {
    case ESCAPE_ALWAYS: return true;
    case ESCAPE_NEVER: return false;
    case ESCAPE_BY_LINE: break;
    }
    std::string setting = line_setting_of(com);
    return !strip_telnet(setting) && upper(setting) == "STDIO";
}

bool line_names_terminal(int com, int fd) {
    if (com < 1 || com > COM_MAX || fd < 0) return false;
    std::string setting = line_setting_of(com);
    strip_telnet(setting);
    if (upper(setting) == "STDIO" || starts_with_nocase(setting, "TCP:") ||
        starts_with_nocase(setting, "CONNECT:"))
        return false;
    if (starts_with_nocase(setting, "FD:")) {
        int number = line_fd_number(setting.substr(3));
        return number >= 0 && same_terminal(number, fd);
    }
    // A device by its path, looked at without opening it: an open may raise
    // a serial line's DTR.
    struct stat line {};
    struct stat console {};
    std::string path = line_device_of(setting).path;
    return stat(path.c_str(), &line) == 0 && fstat(fd, &console) == 0 && S_ISCHR(line.st_mode) &&
           line.st_rdev == console.st_rdev;
}

std::string line_socket_refusal(int fd, int console_fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return "is not open";
    if (console_fd >= 0 && (fd == console_fd || same_terminal(fd, console_fd)))
        return "is the sysop's terminal, not the caller's socket";
    if (!S_ISSOCK(st.st_mode)) return "is no socket";
    int listening = 0;
    socklen_t len = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening)
        return "is a listening socket, not the caller's";
    return {};
}

bool line_open(int com) {
    HostLine* l = line_of(com);
    if (!l) return false;
    if (l->kind == LineKind::Closed && !open_line(*l, com)) return false;
    if (!l->taken) take(*l);
    if (l->gone) l->failure = "the caller is gone (end of file or hang-up)";
    return !l->gone;
}

std::string line_open_failure(int com) {
    HostLine* l = line_of(com);
    return l && (l->kind == LineKind::Closed || l->gone) ? l->failure : std::string();
}

void line_release(int com) {
    if (HostLine* l = line_of(com)) release(*l);
}

void line_reset() {
    aside_com.store(0);
    if (lines.lent_com) line_take_back(lines.lent_com, 0);
    for (HostLine& l : lines.com) {
        release(l);
        if (l.owned) ::close(l.in);
        l = HostLine{};
    }
}

void line_set_format(int com, unsigned bps, int data_bits, char parity, int stop_bits) {
    HostLine* l = line_of(com);
    if (!l || !l->taken || !l->raw_set || (l->kind != LineKind::Device && !l->modem)) return;
    termios t{};
    if (tcgetattr(l->in, &t) != 0) return;
    // The speed is left as the line was opened at, as by a FOSSIL on a
    // locked port: a drop file's connect rate (57600, 115200, or none) is not
    // the rate the device talks to its modem at.
    (void)bps;
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= data_bits == 5 ? CS5 : data_bits == 6 ? CS6 : data_bits == 7 ? CS7 : CS8;
    if (parity == 'O' || parity == 'o') t.c_cflag |= PARENB | PARODD;
    if (parity == 'E' || parity == 'e') t.c_cflag |= PARENB;
    if (stop_bits == 2) t.c_cflag |= CSTOPB;
    tcsetattr(l->in, TCSANOW, &t);
}

long line_read(int com, uint8_t* buf, std::size_t max) {
    HostLine* l = line_of(com);
    if (!l || !l->taken || l->gone) return -1;
    if (max == 0 || l->lent) return 0;
    ssize_t n = ::read(l->in, buf, max);
    if (n > 0 && l->telnet) {
        // Answers go out with the next writes, as far as the line takes them.
        std::size_t data = telnet_input(*l->telnet, buf, static_cast<std::size_t>(n), buf, l->owed);
        send_owed(*l); // a caller gone is seen by the next call
        return static_cast<long>(data);
    }
    if (n > 0) return n;
    if (n < 0 && !caller_gone(errno)) return 0;
    l->gone = true; // end of file, EIO of a hung-up terminal, ECONNRESET
    return -1;
}

long line_write(int com, const uint8_t* data, std::size_t len) {
    HostLine* l = line_of(com);
    if (!l || !l->taken || l->gone) return -1;
    if (l->lent) return 0; // every byte on the line is the program's meanwhile
    if (l->telnet) return write_telnet(*l, data, len);
    if (len == 0) return 0;
    ssize_t n = ::write(l->out, data, len);
    if (n >= 0) return n;
    if (!caller_gone(errno)) return 0;
    l->gone = true; // EPIPE, ECONNRESET, EIO
    return -1;
}

bool line_carrier(int com) {
    HostLine* l = line_of(com);
    if (!l || !l->taken || l->gone) return false;
    if (l->modem) {
        int bits = 0;
        if (ioctl(l->in, TIOCMGET, &bits) != 0) {
            l->gone = true;
            return false;
        }
        return bits & TIOCM_CAR;
    }
    // A hang-up with input still waiting is not yet the end of the file:
    // the caller is there until the last byte has been read.
    pollfd p[2] = {{l->in, POLLIN | POLLRDHUP, 0}, {l->out, 0, 0}};
    poll(p, l->out != l->in ? 2 : 1, 0);
    short in = p[0].revents, out = p[1].revents;
    if ((in & (POLLERR | POLLNVAL)) || (!(in & POLLIN) && (in & (POLLHUP | POLLRDHUP))) ||
        (out & (POLLHUP | POLLERR | POLLNVAL)))
        l->gone = true;
    return !l->gone;
}

bool line_has_dcd(int com) {
    HostLine* l = line_of(com);
    return l && l->taken && l->modem;
}

void line_wait(int com, bool for_output, int timeout_ms) {
    HostLine* l = line_of(com);
    pollfd p[2] = {{exit_signal_fd(), POLLIN, 0}, {-1, 0, 0}};
    if (l && l->taken && !l->gone)
        p[1] = for_output ? pollfd{l->out, POLLOUT, 0} : pollfd{l->in, POLLIN | POLLRDHUP, 0};
    poll(p, 2, timeout_ms);
    exit_check_signals();
    // Still here: the signal that woke the wait is one the exit hooks are
    // already handling. Take its byte, or every later wait would not sleep.
    if (p[0].revents & POLLIN) {
        char spent[16];
        while (::read(p[0].fd, spent, sizeof spent) > 0) {
        }
    }
}

bool line_output_owed(int com) {
    HostLine* l = line_of(com);
    return l && l->taken && !l->gone && !l->lent && !l->owed.empty();
}

int line_read_fd(int com) {
    HostLine* l = line_of(com);
    return l && l->taken ? l->in : -1;
}

int line_write_fd(int com) {
    HostLine* l = line_of(com);
    return l && l->taken && !l->gone ? l->out : -1;
}

unsigned line_speed_bps(int com) {
    HostLine* l = line_of(com);
    termios t{};
    if (!l || !l->taken || l->kind != LineKind::Device || tcgetattr(l->out, &t) != 0) return 0;
    return bps_of(cfgetospeed(&t));
}

std::size_t line_output_limit(int com) {
    // Ten bits a byte with start and stop bit: a tenth of a second is bps / 100.
    constexpr std::size_t AT_LEAST = 16;
    unsigned bps = line_speed_bps(com);
    return bps == 0 ? LINE_OUTPUT_BLOCK : std::max<std::size_t>(bps / 100, AT_LEAST);
}

void line_discard_output(int com) {
    HostLine* l = line_of(com);
    if (l && l->taken && isatty(l->out)) tcflush(l->out, TCOFLUSH);
}

void line_drain(int com) {
    HostLine* l = line_of(com);
    if (l && l->taken && l->modem && !l->gone) tcdrain(l->out);
}

bool line_thread_enter(int com) {
    thread_in_lines.store(true);
    if (aside_com.load() != com) return true;
    thread_in_lines.store(false);
    return false;
}

void line_thread_leave() {
    thread_in_lines.store(false);
}

bool line_is_aside(int com) {
    return aside_com.load() == com;
}

void line_hold(int com, const LineHolder* holder) {
    if (com >= 1 && com <= COM_MAX) holder_of[com - 1].store(holder);
}

const LineHolder* line_holder(int com) {
    return com >= 1 && com <= COM_MAX ? holder_of[com - 1].load() : nullptr;
}

bool line_lend(int com, int& in_fd, int& out_fd) {
    HostLine* l = line_of(com);
    if (!l || !l->taken || l->gone || l->lent || lines.lent_com != 0) return false;
    set_aside(com);
    if (l->telnet) {
        // A program knows no telnet: it gets pipes, and the relay does the
        // escaping, with the line staying non-blocking for it.
        if (!relay_start(l->in, l->out, *l->telnet, l->owed, in_fd, out_fd)) {
            aside_com.store(0);
            return false;
        }
        l->relayed = true;
    } else {
        in_fd = l->in;
        out_fd = l->out;
        fcntl(l->in, F_SETFL, fcntl(l->in, F_GETFL) & ~O_NONBLOCK);
        if (l->out != l->in) fcntl(l->out, F_SETFL, fcntl(l->out, F_GETFL) & ~O_NONBLOCK);
    }
    l->lent = true;
    lines.lent_com = com;
    return true;
}

void line_take_back(int com, unsigned flush_ms) {
    HostLine* l = line_of(com);
    if (!l || !l->lent) return;
    if (l->relayed) {
        if (!relay_stop(flush_ms)) l->gone = true;
        l->relayed = false;
    } else {
        fcntl(l->in, F_SETFL, fcntl(l->in, F_GETFL) | O_NONBLOCK);
        if (l->out != l->in) fcntl(l->out, F_SETFL, fcntl(l->out, F_GETFL) | O_NONBLOCK);
    }
    l->lent = false;
    lines.lent_com = 0;
}

int line_lent_com() {
    return lines.lent_com;
}

bool line_lent_alive() {
    HostLine* l = line_of(lines.lent_com);
    if (!l || !l->lent || l->gone) return false;
    if (l->modem) {
        int bits = 0;
        if (ioctl(l->in, TIOCMGET, &bits) != 0 || !(bits & TIOCM_CAR)) l->gone = true;
        return !l->gone;
    }
    // Looked at, never read: a hang-up shows with input still unread.
    pollfd p[2] = {{l->in, POLLRDHUP, 0}, {l->out, 0, 0}};
    poll(p, l->out != l->in ? 2 : 1, 0);
    constexpr short ENDED = POLLHUP | POLLRDHUP | POLLERR | POLLNVAL;
    if ((p[0].revents & ENDED) || (p[1].revents & ENDED) || (l->relayed && relay_caller_gone()))
        l->gone = true;
    return !l->gone;
}

void line_discard_input(int com, uint64_t until_ms) {
    HostLine* l = line_of(com);
    uint8_t buf[4096];
    if (l && !l->lent) set_aside(com);
    struct Back {
        int com;
        ~Back() {
            int was = com;
            aside_com.compare_exchange_strong(was, 0);
        }
    } back{com};
    while (l && l->taken && !l->gone && !l->lent) {
        uint64_t now = clock_ms();
        if (now >= until_ms) return;
        pollfd p[2] = {{exit_signal_fd(), POLLIN, 0}, {l->in, POLLIN | POLLRDHUP, 0}};
        poll(p, 2, static_cast<int>(until_ms - now));
        exit_check_signals();
        if (p[0].revents & POLLIN) return; // a signal the exit hooks are handling
        while (line_read(com, buf, sizeof buf) > 0) {
        }
    }
}
