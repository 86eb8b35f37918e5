// The sysop's logs: LOGFILE, the system log and standard error. Every line
// names its session by the node and the door's pid, and holds no control
// byte, whatever a caller's name or a file's name held.
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "session/session.h"

namespace {

struct LogState {
    bool system_log_open = false;
    // Instead of syslog(3)'s /dev/log, a socket named by
    // ZANDREL_SYSLOG_SOCKET (the tests' system log); read once.
    bool socket_asked = false;
    std::string socket_path;
    int socket_fd = -1;
    bool file_refusal_said = false; // the sysop has been told LOGFILE is not written
    // Lines for standard error while it is the sysop's terminal, which the
    // console holds: written once the terminal has been put back.
    std::vector<std::string> held;
    bool held_flush_registered = false;
};

LogState log_state;

int priority_of(DoorLogLevel level) {
    switch (level) {
    case DOOR_LOG_ERROR: return LOG_ERR;
    case DOOR_LOG_WARNING: return LOG_WARNING;
    case DOOR_LOG_EVENT: break;
    }
    return LOG_INFO;
}

// The system log, as syslog(3) writes it to /dev/log: "<PRI>Mmm dd
// hh:mm:ss zandrel[PID]: text", one datagram a line.
void send_to_socket(int priority, const std::string& text) {
    if (log_state.socket_fd < 0)
        log_state.socket_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (log_state.socket_fd < 0) return;
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    if (log_state.socket_path.size() >= sizeof to.sun_path) return;
    std::memcpy(to.sun_path, log_state.socket_path.c_str(), log_state.socket_path.size() + 1);
    char stamp[32] = "";
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
    std::string datagram = "<" + std::to_string(LOG_USER | priority) + ">" + stamp + " zandrel[" +
                           std::to_string(getpid()) + "]: " + text;
    ssize_t n = sendto(log_state.socket_fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to);
    (void)n; // a system log that takes nothing loses the line, as syslog(3) does
}

// Facility LOG_USER, the one for ordinary programs: the LOCAL0-7 facilities
// are the site's own to hand out. A sysop selects the door's lines by its
// name (journalctl -t zandrel, or rsyslog's programname).
void to_system_log(DoorLogLevel level, const std::string& text) {
    if (!log_state.socket_asked) {
        log_state.socket_asked = true;
        if (const char* path = std::getenv("ZANDREL_SYSLOG_SOCKET"); path && *path)
            log_state.socket_path = path;
    }
    if (!log_state.socket_path.empty()) {
        send_to_socket(priority_of(level), text);
        return;
    }
    if (!log_state.system_log_open) {
        openlog("zandrel", LOG_PID, LOG_USER);
        log_state.system_log_open = true;
    }
    syslog(priority_of(level), "%s", text.c_str());
}

void write_stderr(const std::string& line) {
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t n = ::write(2, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Runs after the exit hooks, the sysop's terminal's restore among them:
// exit_program runs the hooks before exit() calls this.
void write_held() {
    for (const std::string& line : log_state.held)
        write_stderr(line);
    log_state.held.clear();
}

// Standard error, unless it is the caller's: at once, or, while the sysop's
// terminal that the console holds is the same terminal, at the end.
void to_stderr(const std::string& text) {
    std::string line = "zandrel[" + std::to_string(getpid()) + "]: " + text + "\n";
    switch (platform_stderr_owner(door_started_by_hand(), session.com_port)) {
    case STDERR_CALLERS: return;
    case STDERR_FREE: write_stderr(line); return;
    case STDERR_CONSOLE: break;
    }
    log_state.held.push_back(line);
    if (!log_state.held_flush_registered) {
        log_state.held_flush_registered = true;
        std::atexit(write_held);
    }
}

// Appends to LOGFILE. One that cannot be written is said once: on the
// sysop's screen, and in the system log and on standard error with the
// system's reason. One with a second name (a hard link) is never written:
// the other name may be in a drive, or be some other file altogether.
bool append_to_file(const std::string& text) {
    if (session.log_file.empty()) return true;
    int result = dos_append_host(session.log_file, text);
    int err = errno; // the reason of the open or write that failed
    if (result == DOS_OK) return true;
    if (log_state.file_refusal_said) return false;
    log_state.file_refusal_said = true;
    const bool linked = result == DOS_ACCESS_DENIED;
    con_write_line(
        "LOGFILE " + session.log_file +
        (linked ? " has a second name (a hard link): not written" : " cannot be written"));
    std::string why = "LOGFILE " + session.log_file +
                      (linked ? " has a second name (a hard link): not written"
                              : " cannot be written: " + std::string(std::strerror(err)));
    why = "node " + std::to_string(session.node_number) + ": " + door_log_printable(why);
    to_system_log(DOOR_LOG_WARNING, why);
    to_stderr(why);
    return false;
}

std::string pid_text() {
    return "[" + std::to_string(getpid()) + "]";
}

} // namespace

void door_log_reset() {
    if (log_state.socket_fd >= 0) ::close(log_state.socket_fd);
    if (log_state.system_log_open) closelog();
    bool registered = log_state.held_flush_registered;
    log_state = LogState{};
    log_state.held_flush_registered = registered; // exit() still calls it
}

std::string door_log_printable(std::string_view text) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F)) {
            out += "\\x";
            out += HEX[u >> 4];
            out += HEX[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

void door_log(std::string_view what, DoorLogLevel level) {
    const std::string node = "node " + std::to_string(session.node_number);
    const std::string text = door_log_printable(what);
    append_to_file(clock_stamp() + " " + node + " " + pid_text() + ": " + text + "\n");
    to_system_log(level, node + ": " + text);
    if (level != DOOR_LOG_EVENT) to_stderr(node + ": " + text);
}

void door_log_warning(std::string_view what) {
    door_log(what, DOOR_LOG_WARNING);
}

void door_log_end(std::string_view how, bool error) {
    std::string caller = session.user_first_name + " " + session.user_last_name;
    if (caller == " ") caller = "-";
    const std::string who = "node " + std::to_string(session.node_number);
    const std::string text = door_log_printable(caller) + ": " + door_log_printable(how);
    append_to_file(clock_stamp() + " " + who + " " + pid_text() + " " + text + "\n");
    DoorLogLevel level = error ? DOOR_LOG_ERROR : DOOR_LOG_EVENT;
    to_system_log(level, who + " " + text);
    if (error) to_stderr(who + " " + text);
}

bool door_log_file_ready() {
    return append_to_file("");
}
