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

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/console/cp437.h"
#include "platform/console/screen_state.h"

namespace {

struct TerminalState {
    int fd = -1;
    bool own_fd = false;
    std::string path;     // what was opened: /dev/tty or the device named
    bool stalled = false; // the last frame was dropped: drawn again once it takes output
    bool raw = false;
    termios saved{};
    // What the terminal shows now, to draw only the differences.
    ConCell shown[CON_MAX_ROWS][CON_COLS];
    bool shown_valid = false;
    int term_rows = 25, term_cols = 80;
    int at_x = -1, at_y = -1; // the terminal's cursor, -1 when unknown
    int sgr_attr = -1;        // the attribute the terminal draws in, -1 when unknown
    int cursor_shown = -1;
    uint64_t drawn_generation = ~0ull;
    unsigned bells_rung = 0; // the screen's bell count at the last flush
    uint64_t last_flush_ms = 0;
    std::string out;
};

TerminalState term;

// PC colour order to ANSI colour order.
constexpr int PC_TO_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Entering: alternate screen, clear, home. Leaving: colours reset, cursor
// shown, main screen back.
constexpr char ENTER_SEQ[] = "\x1b[?1049h\x1b[0m\x1b[2J\x1b[H";
constexpr char LEAVE_SEQ[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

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
                term.shown_valid = false;
                term.at_x = term.at_y = -1;
                term.sgr_attr = -1;
                term.cursor_shown = -1;
                return;
            }
            return; // the terminal has gone; the screen is kept regardless
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
}

void query_size() {
    winsize ws{};
    if (ioctl(term.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        if (ws.ws_row != term.term_rows || ws.ws_col != term.term_cols) {
            term.term_rows = ws.ws_row;
            term.term_cols = ws.ws_col;
            term.shown_valid = false;
        }
    }
}

void emit_sgr(uint8_t attr) {
    int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    term.out += "\x1b[0;";
    term.out += std::to_string(fg < 8 ? 30 + PC_TO_ANSI[fg] : 90 + PC_TO_ANSI[fg - 8]);
    term.out += ';';
    term.out += std::to_string(40 + PC_TO_ANSI[bg]);
    if (attr & 0x80) term.out += ";5";
    term.out += 'm';
    term.sgr_attr = attr;
}

void emit_goto(int x, int y) {
    term.out += "\x1b[";
    term.out += std::to_string(y);
    term.out += ';';
    term.out += std::to_string(x);
    term.out += 'H';
    term.at_x = x;
    term.at_y = y;
}

// True when fd is the door's own terminal: its standard input, output or
// error, or its controlling terminal. Under a BBS those are the caller's.
bool is_own_terminal(int fd) {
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

// The bells written to the screen since the last flush sound after the
// frame, so the sysop hears them with what the screen showed before them.
void ring_bells() {
    if (term.bells_rung == screen.bells) return;
    std::string bells(screen.bells - term.bells_rung, '\a');
    term.bells_rung = screen.bells;
    write_all(bells.data(), bells.size());
}

} // namespace

void con_open_terminal(const std::string& where, bool refuse_own) {
    con_close_terminal();
    if (where == "none") return;
    std::string path = where == "tty" || where.empty() ? "/dev/tty" : where;
    if (refuse_own && path == "/dev/tty") return;
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    // Nothing is written to a terminal before it has been found to be the
    // sysop's.
    if (!isatty(fd) || (refuse_own && is_own_terminal(fd))) {
        ::close(fd);
        return;
    }
    term.fd = fd;
    term.own_fd = true;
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
    term.shown_valid = false;
    term.at_x = term.at_y = -1;
    term.sgr_attr = -1;
    term.cursor_shown = -1;
    term.drawn_generation = ~0ull;
    term.bells_rung = screen.bells; // bells from before it opened are not rung
    query_size();
    con_flush();
    wait_hook_add(con_flush);
    wait_keys_set(fd);
}

void con_close_terminal() {
    if (term.fd < 0) return;
    con_flush();
    wait_hook_remove(con_flush);
    wait_keys_set(-1);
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

void con_emergency_restore() {
    if (term.fd < 0) return;
    ssize_t n = ::write(term.fd, LEAVE_SEQ, sizeof LEAVE_SEQ - 1);
    (void)n;
    if (term.raw) tcsetattr(term.fd, TCSANOW, &term.saved);
}

void con_flush() {
    if (term.fd < 0) return;
    if (term.stalled) {
        pollfd p{term.fd, POLLOUT, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLOUT)) return;
        term.stalled = false;
    }
    term.last_flush_ms = clock_ms();
    if (term.drawn_generation == screen.generation && term.shown_valid) {
        ring_bells();
        return;
    }
    query_size();
    term.out.clear();
    if (!term.shown_valid) {
        term.out += "\x1b[0m\x1b[2J";
        term.sgr_attr = -1;
        term.at_x = term.at_y = -1;
    }
    int rows = std::min(screen.rows, term.term_rows);
    int cols = std::min(CON_COLS, term.term_cols);
    bool hid = false;
    for (int y = 1; y <= rows; ++y) {
        for (int x = 1; x <= cols; ++x) {
            const ConCell& c = screen.row(y)[x - 1];
            ConCell& s = term.shown[y - 1][x - 1];
            if (term.shown_valid && c.ch == s.ch && c.attr == s.attr) continue;
            if (!hid) {
                // Hide the cursor while drawing so it does not flicker about.
                term.out += "\x1b[?25l";
                term.cursor_shown = 0;
                hid = true;
            }
            if (term.at_x != x || term.at_y != y) emit_goto(x, y);
            if (term.sgr_attr != c.attr) emit_sgr(c.attr);
            char buf[4];
            int n = utf8_encode(cp437_glyph[c.ch], buf);
            term.out.append(buf, static_cast<std::size_t>(n));
            s = c;
            // After the last column the terminal's cursor is in doubt.
            if (x == term.term_cols)
                term.at_x = -1;
            else
                ++term.at_x;
        }
    }
    if (!term.shown_valid) {
        for (int y = rows + 1; y <= CON_MAX_ROWS; ++y)
            for (int x = 1; x <= CON_COLS; ++x)
                term.shown[y - 1][x - 1] = ConCell{' ', 0x07};
        term.shown_valid = true;
    }
    if (screen.cur_x <= cols && screen.cur_y <= rows &&
        (term.at_x != screen.cur_x || term.at_y != screen.cur_y))
        emit_goto(screen.cur_x, screen.cur_y);
    int want_cursor = screen.cursor_shown ? 1 : 0;
    if (term.cursor_shown != want_cursor) {
        term.out += want_cursor ? "\x1b[?25h" : "\x1b[?25l";
        term.cursor_shown = want_cursor;
    }
    write_all(term.out.data(), term.out.size());
    term.drawn_generation = screen.generation;
    ring_bells();
}

void con_flush_lazy() {
    if (term.fd < 0) return;
    if (clock_ms() - term.last_flush_ms >= 30) con_flush();
}
