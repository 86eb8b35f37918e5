// The sysop's terminal: it mirrors the virtual screen at its top left and
// supplies the local keyboard. Only what the renderer draws from the cells
// reaches it, so no byte of caller-bound text is ever a control sequence
// there.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/console/private/console.h"
#include "platform/console/private/frame.h"
#include "platform/console/private/mirror.h"
#include "platform/platform.h"
#include "platform/private/process.h"

namespace {

struct TerminalState {
    int fd = -1;
    bool own_fd = false;
    std::string path;     // what was opened: /dev/tty or the device named
    bool stalled = false; // the last frame was dropped: drawn again once it takes output
    bool raw = false;
    termios saved{};
    ConShown shown; // what it shows now, to draw only the differences
    uint64_t last_flush_ms = 0;
    uint64_t frame_due_ms = 0;    // a frame a key wait held back is due then; 0: none
    unsigned long keys_drawn = 0; // the keyboard's count of keys at the last frame
    uint64_t size_asked_ms = 0;   // when the terminal's size was last asked
    std::string out;
};

TerminalState term;

// How the terminal was last opened, kept over its closing: the sysop's
// shell borrows it, and the console opens it again the same way.
struct TerminalOpening {
    std::string where = "none";
    bool refuse_own = false;
    std::string refusal;  // why the terminal named was not taken; empty: it was, or none was named
    int fd = -1;          // a terminal handed over open (a watcher's), not the console's to close
    ConHandover handover; // what such a terminal does otherwise than one the console opened
};

TerminalOpening opening;
// How the console was opened before a terminal was handed over to it: it
// goes back to that when the watch ends.
TerminalOpening before_handover;

// Entering: alternate screen, clear, home. Leaving: colours reset, cursor
// shown, main screen back.
constexpr char ENTER_SEQ[] = "\x1b[?1049h\x1b[0m\x1b[2J\x1b[H";
constexpr char LEAVE_SEQ[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

// The sysop's screen is drawn at most once a frame while the door is busy
// with output, or while the caller's keys come faster than that: the echo
// of the next key never waits behind the drawing of the last one. The
// first change after a quiet frame is drawn at once.
constexpr uint64_t FRAME_MS = 30;

// How often a flush asks the terminal for its size: a sysop who resizes his
// window sees it redrawn within this, and a flush costs no extra system call.
constexpr uint64_t SIZE_EVERY_MS = 1000;

// How long the door waits for a terminal that takes nothing (stopped with
// Ctrl-S, or a spy terminal nobody reads) before it lets the frame go.
constexpr int STALLED_TERMINAL_MS = 100;

// Writes to the terminal. A terminal that stalls never holds the door (the
// caller's session goes on): what did not fit is dropped and the next flush
// redraws the whole screen, so the sysop loses no cell, only frames.
void write_all(const char* data, std::size_t len) {
    while (len > 0) {
        ssize_t n = ::write(term.fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{term.fd, POLLOUT, 0};
                if (poll(&p, 1, STALLED_TERMINAL_MS) > 0) continue;
                term.stalled = true;
                term.shown.forget();
                return;
            }
            return; // the terminal has gone; the screen is kept regardless
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
}

void query_size() {
    term.size_asked_ms = clock_ms();
    winsize ws{};
    if (ioctl(term.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        if (ws.ws_row != term.shown.rows || ws.ws_col != term.shown.cols) {
            term.shown.rows = ws.ws_row;
            term.shown.cols = ws.ws_col;
            term.shown.valid = false;
        }
    }
}

// A frame a key wait held back is drawn now: the wait's deadline for it goes.
void drop_frame_due() {
    if (term.frame_due_ms == 0) return;
    term.frame_due_ms = 0;
    con_note_deadline();
}

// A terminal that stalled is drawn on again only once it takes output.
bool takes_output() {
    if (!term.stalled) return true;
    pollfd p{term.fd, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLOUT)) return false;
    term.stalled = false;
    return true;
}

// The terminal's before-wait hook. A wait for keys within a frame of the
// last one holds the drawing back until the frame is due, and ends by then;
// every other wait (a delay, a program), and one after a key of the sysop's
// own, has the screen drawn first.
void flush_before_wait() {
    if (term.fd < 0) return;
    con_keys_wait_coming();
    if (wait_hooks_for_keys() && !term.stalled && con_keys_read() == term.keys_drawn &&
        con_frame_pending(screen, term.shown)) {
        uint64_t due = term.last_flush_ms + FRAME_MS;
        if (clock_ms() < due) {
            if (term.frame_due_ms != due) {
                term.frame_due_ms = due;
                con_note_deadline();
            }
            return;
        }
    }
    con_flush();
}

} // namespace

bool con_is_own_terminal(int fd) {
    pid_t sid = getsid(0);
    if (tcgetsid(fd) == sid) return true;
    struct stat st {};
    if (fstat(fd, &st) != 0) return true;
    for (int std_fd = 0; std_fd <= 2; ++std_fd) {
        struct stat other {};
        if (fstat(std_fd, &other) == 0 && S_ISCHR(other.st_mode) && other.st_rdev == st.st_rdev)
            return true;
    }
    return false;
}

uint64_t con_frame_due_ms() {
    return term.frame_due_ms;
}

namespace {

// Makes the open terminal fd the sysop's screen and keyboard.
void take_terminal(int fd, bool own_fd, const std::string& path) {
    term.fd = fd;
    term.own_fd = own_fd;
    term.path = path;
    if (tcgetattr(fd, &term.saved) == 0) {
        termios raw = term.saved;
        cfmakeraw(&raw);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(fd, TCSANOW, &raw) == 0) term.raw = true;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    write_all(ENTER_SEQ, sizeof ENTER_SEQ - 1);
    term.shown.forget();
    term.shown.bells_rung = screen.bells; // bells from before it opened are not rung
    query_size();
    con_flush();
    wait_hook_add(flush_before_wait);
    wait_keys_set(fd);
    con_key_detach_set(opening.handover.detach);
}

} // namespace

void con_open_terminal(const std::string& where, bool refuse_own) {
    con_close_terminal();
    opening = TerminalOpening{};
    opening.where = where;
    opening.refuse_own = refuse_own;
    if (where == "none") return;
    std::string path = where == "tty" || where.empty() ? "/dev/tty" : where;
    if (refuse_own && path == "/dev/tty") return;
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        opening.refusal = path + " cannot be opened: " + std::strerror(errno);
        return;
    }
    // Nothing is written to a terminal before it has been found to be the
    // sysop's.
    if (!isatty(fd) || (refuse_own && con_is_own_terminal(fd))) {
        opening.refusal = path + (isatty(fd) ? " is the door's own terminal, the caller's"
                                             : " is not a terminal");
        ::close(fd);
        return;
    }
    take_terminal(fd, true, path);
}

std::string con_handover_refusal(int fd) {
    if (fd < 0 || !isatty(fd)) return "is no terminal";
    if (con_is_own_terminal(fd)) return "is the door's own terminal";
    return {};
}

bool con_open_handed_terminal(int fd, const ConHandover& handover) {
    if (!con_handover_refusal(fd).empty()) return false;
    // A second watcher takes over from the first: the console goes back,
    // in the end, to what it was before either.
    if (opening.fd < 0) before_handover = opening;
    con_close_terminal();
    opening = TerminalOpening{};
    opening.fd = fd;
    opening.handover = handover;
    const char* name = ttyname(fd);
    take_terminal(fd, false, name ? name : "");
    return true;
}

void con_end_handover() {
    if (opening.fd < 0) return;
    con_close_terminal();
    TerminalOpening back = before_handover;
    before_handover = TerminalOpening{};
    con_open_terminal(back.where, back.refuse_own);
}

ConShellRunner con_handed_shell() {
    return term.fd >= 0 && opening.fd >= 0 ? opening.handover.shell : nullptr;
}

void con_reopen_terminal() {
    TerminalOpening again = opening;
    if (again.fd < 0) {
        con_open_terminal(again.where, again.refuse_own);
        return;
    }
    con_close_terminal();
    opening = again;
    const char* name = ttyname(again.fd);
    take_terminal(again.fd, false, name ? name : "");
}

void con_close_terminal() {
    if (term.fd < 0) return;
    con_flush();
    wait_hook_remove(flush_before_wait);
    wait_keys_set(-1);
    con_key_detach_set(nullptr);
    // Still without blocking, and the modes back at once rather than after
    // a drain: a terminal that takes nothing must not keep the door from
    // ending.
    term.stalled = false;
    write_all(LEAVE_SEQ, sizeof LEAVE_SEQ - 1);
    if (term.raw) tcsetattr(term.fd, TCSANOW, &term.saved);
    fcntl(term.fd, F_SETFL, fcntl(term.fd, F_GETFL) & ~O_NONBLOCK);
    if (term.own_fd) ::close(term.fd);
    term = TerminalState{};
}

bool con_headless() {
    return term.fd < 0;
}
int con_key_fd() {
    return term.fd;
}
const std::string& con_terminal_path() {
    return term.path;
}
const std::string& con_terminal_refusal() {
    return opening.refusal;
}

void con_emergency_restore() {
    if (term.fd < 0) return;
    ssize_t n = ::write(term.fd, LEAVE_SEQ, sizeof LEAVE_SEQ - 1);
    (void)n;
    if (term.raw) tcsetattr(term.fd, TCSANOW, &term.saved);
}

void con_flush() {
    if (term.fd < 0) return;
    drop_frame_due();
    if (!takes_output()) return;
    uint64_t now = clock_ms();
    if (!term.shown.valid || now - term.size_asked_ms >= SIZE_EVERY_MS) query_size();
    if (!con_frame_pending(screen, term.shown)) return;
    term.last_flush_ms = now;
    term.keys_drawn = con_keys_read();
    // The caller's output leaves before the sysop's screen is drawn: his
    // echo never waits for the local drawing.
    wait_output_send();
    term.out.clear();
    con_frame(screen, term.shown, term.out);
    screen.clean();
    // One write for the frame and its bells.
    write_all(term.out.data(), term.out.size());
}

void con_flush_lazy() {
    if (term.fd < 0) return;
    if (clock_ms() - term.last_flush_ms >= FRAME_MS) con_flush();
}
