/*
 * Forks a program onto a pseudo-terminal and plays its output into a libvterm screen that tests
 * can query. Bytes travel from the master through pump() to feed(), which logs them raw, saves the
 * old screen as each new frame begins, and writes them to the emulator. Nothing is read in the
 * background: the screen moves on only while a caller pumps or waits, and running() turns false
 * only after reap() has collected the child. With open_beside() called before start(), master_
 * belongs to the second terminal and own_master_ to the program's own.
 */
#include "harness/pty_term.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "harness/exec.h"

namespace {

uint64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// For example 0x2592 takes the three-byte branch and becomes E2 96 92.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Closes from..to; a loop where the kernel lacks close_range (before 5.9).
void close_fds(unsigned from, unsigned to) {
    // A close_range that fails for whatever reason falls through to the loop, which stops at the
    // descriptor limit because to may be ~0U.
    if (from > to || close_range(from, to, 0) == 0) return;
    long max = sysconf(_SC_OPEN_MAX);
    for (long fd = from; fd <= to && fd < max; ++fd)
        close(static_cast<int>(fd));
}

// In the child: closes every descriptor from 3 up but those kept, and
// clears close-on-exec on the kept ones.
void keep_only(std::vector<int> keep) {
    std::sort(keep.begin(), keep.end());
    unsigned from = 3;
    for (int fd : keep) {
        if (fd < 3) continue;
        // With 5 and 9 kept, this closes 3-4 and then 6-8, and the call after the loop closes 10
        // and up. Sorting makes the gaps come out in order, and the test skips empty gaps between
        // neighbours or duplicates.
        if (static_cast<unsigned>(fd) > from) close_fds(from, static_cast<unsigned>(fd) - 1);
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
        from = static_cast<unsigned>(fd) + 1;
    }
    close_fds(from, ~0U);
}

} // namespace

PtyTerm::PtyTerm(int rows, int cols) : rows_(rows), cols_(cols) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    vs_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(vs_, 1);
    vterm_screen_reset(vs_, 1);
}

PtyTerm::~PtyTerm() {
    // A door still running is asked to end first, so its exit hooks leave
    // nothing behind (its capture directory lives outside the test's own);
    // one that is still draining to a caller who reads nothing is killed.
    if (running()) {
        kill(pid_, SIGTERM);
        uint64_t end = now_ms() + 2000;
        while (!reap(false) && now_ms() < end)
            if (!pump(10)) usleep(1000); // what it draws is read: it never blocks on it
        if (running()) {
            // SIGKILL cannot be caught, so the blocking reap that follows comes back and leaves no
            // zombie.
            kill(pid_, SIGKILL);
            reap(true);
        }
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    if (own_master_ >= 0) close(own_master_);
    vterm_free(vt_);
}

bool PtyTerm::open_beside() {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows_);
    ws.ws_col = static_cast<unsigned short>(cols_);
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, &ws) != 0) return false;
    // Close-on-exec keeps both ends out of other programs the test starts; the program itself
    // reaches this terminal by its path.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    path_ = name;
    return true;
}

int PtyTerm::take_own_master() {
    int fd = own_master_;
    own_master_ = -1;
    return fd;
}

void PtyTerm::own_send(const std::string& bytes) {
    if (own_master_ >= 0 && !bytes.empty()) {
        ssize_t n = write(own_master_, bytes.data(), bytes.size());
        (void)n;
    }
}

bool PtyTerm::start(const std::vector<std::string>& argv, const std::string& dir,
                    const std::vector<std::string>& env, const std::vector<int>& keep_fds) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows_);
    ws.ws_col = static_cast<unsigned short>(cols_);
    // When a second terminal is already open, the new master goes to own_master_, so master_ stays
    // with that terminal.
    pid_ = forkpty(slave_ >= 0 ? &own_master_ : &master_, nullptr, nullptr, &ws);
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        keep_only(keep_fds);
        // _exit skips the exit handlers and stdio buffers the child copied from the test process.
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("TERM", "xterm", 1);
        // putenv keeps the pointer instead of copying; the strings in env last until the exec
        // replaces the child's memory.
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        exec_argv(argv);
    }
    return true;
}

void PtyTerm::send(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = write(master_, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            // A signal before any byte was written only means trying again; other errors drop the
            // rest. Short writes go on from off.
            if (errno == EINTR) continue;
            return;
        }
        off += static_cast<std::size_t>(n);
    }
}

bool PtyTerm::pump(int timeout_ms) {
    if (master_ < 0) return false;
    char buf[8192];
    // The second entry is polled only while own_master_ is open; otherwise its revents stays 0 and
    // the loop below is left at once.
    pollfd p[2] = {{master_, POLLIN, 0}, {own_master_, POLLIN, 0}};
    for (;;) {
        if (poll(p, own_master_ >= 0 ? 2 : 1, timeout_ms) <= 0) return false;
        if (!(p[1].revents & (POLLIN | POLLHUP))) break;
        // The program's own terminal is drained so that it never blocks on it.
        ssize_t got = read(own_master_, buf, sizeof buf);
        // End of file or an error sets the entry to -1, which poll ignores; otherwise the hang-up
        // would wake it again and again.
        if (got > 0)
            own_raw_.append(buf, static_cast<std::size_t>(got));
        else
            p[1].fd = -1;
        if (!(p[0].revents & POLLIN)) continue;
        break;
    }
    // On Linux, reading a master whose slave side is all closed fails with EIO, which counts here
    // as nothing read.
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    feed(std::string_view(buf, static_cast<std::size_t>(n)));
    return true;
}

void PtyTerm::feed(std::string_view bytes) {
    raw_.append(bytes);
    // The door draws a frame at a time, each beginning by hiding the cursor;
    // the screen before each frame is kept, so a screen that was shown only
    // for a moment (a last message before the end) can still be asked for.
    // A read may end inside that sequence: its start waits for the rest.
    static constexpr std::string_view FRAME = "\x1b[?25l";
    std::string joined = held_ + std::string(bytes);
    held_.clear();
    // Tries the longest tail first, at most five of the six bytes, since a complete sequence need
    // not wait. A read ending in ESC [ ? 2 holds back those four bytes, and the next feed() puts
    // them in front.
    for (std::size_t k = std::min(FRAME.size() - 1, joined.size()); k > 0; --k) {
        if (std::string_view(joined).substr(joined.size() - k) == FRAME.substr(0, k)) {
            held_ = joined.substr(joined.size() - k);
            joined.resize(joined.size() - k);
            break;
        }
    }
    std::string_view in = joined;
    while (!in.empty()) {
        // Searching from 1 steps over a sequence at the very front, so each part runs up to the
        // next frame's start, or to the end when there is none.
        std::size_t next = in.find(FRAME, 1);
        std::string_view part = in.substr(0, next);
        // This must come before the write below, while the emulator still shows the finished
        // previous frame.
        if (keep_screens_ && part.substr(0, FRAME.size()) == FRAME) keep_screen();
        vterm_input_write(vt_, part.data(), part.size());
        in.remove_prefix(part.size());
    }
}

void PtyTerm::keep_screen() {
    std::vector<std::string> rows;
    for (int y = 1; y <= rows_; ++y) {
        rows.push_back(row(y));
        shown_.insert(rows.back());
    }
    // Only a repeat of the latest screen is dropped; one that returns after a different screen is
    // stored again.
    if (screens_.empty() || screens_.back() != rows) screens_.push_back(std::move(rows));
}

bool PtyTerm::ever_showed_rows(const std::vector<std::string>& want, int top) const {
    auto trimmed = [](std::string r) {
        // For an all-blank row the search gives npos, and npos + 1 wraps to 0, so the whole row is
        // erased.
        r.erase(r.find_last_not_of(' ') + 1);
        return r;
    };
    auto holds = [&](const std::vector<std::string>& screen) {
        int n = static_cast<int>(want.size());
        // Three wanted rows on a 25-row screen are tried from row 1 to row 23; a given top is
        // tried once.
        for (int t = top ? top : 1; t + n - 1 <= rows_; ++t) {
            bool all = true;
            for (int i = 0; i < n && all; ++i)
                all = trimmed(screen[static_cast<std::size_t>(t - 1 + i)]) ==
                      trimmed(want[static_cast<std::size_t>(i)]);
            if (all) return true;
            if (top) break;
        }
        return false;
    };
    std::vector<std::string> now;
    for (int y = 1; y <= rows_; ++y)
        now.push_back(row(y));
    // The current screen is not in screens_ until another frame begins, so it is checked
    // separately.
    if (holds(now)) return true;
    for (const auto& screen : screens_)
        if (holds(screen)) return true;
    return false;
}

bool PtyTerm::ever_showed(const std::string& text) const {
    if (contains(text)) return true;
    for (const std::string& r : shown_)
        if (r.find(text) != std::string::npos) return true;
    return false;
}

bool PtyTerm::wait_for(const std::string& text, int timeout_ms) {
    uint64_t end = now_ms() + static_cast<uint64_t>(timeout_ms);
    while (!contains(text)) {
        uint64_t now = now_ms();
        if (now >= end) return false;
        // Silence ends the wait early only once the program has been reaped; the text is looked
        // for one last time.
        if (!pump(static_cast<int>(end - now)) && !running()) return contains(text);
        reap(false);
    }
    return true;
}

bool PtyTerm::wait_gone(const std::string& text, int timeout_ms) {
    uint64_t end = now_ms() + static_cast<uint64_t>(timeout_ms);
    while (contains(text)) {
        uint64_t now = now_ms();
        if (now >= end) return false;
        // The program's end does not cut this wait short: text left on the screen runs it to the
        // time-out.
        pump(static_cast<int>(end - now));
    }
    return true;
}

bool PtyTerm::reap(bool block) {
    // Once collected, the child is not waited for again, and status_ keeps its result.
    if (pid_ <= 0 || exited_) return exited_;
    int st = 0;
    pid_t r = waitpid(pid_, &st, block ? 0 : WNOHANG);
    if (r == pid_) {
        exited_ = true;
        status_ = st;
    }
    return exited_;
}

int PtyTerm::wait_exit(int timeout_ms) {
    uint64_t end = now_ms() + static_cast<uint64_t>(timeout_ms);
    while (!reap(false)) {
        if (now_ms() >= end) return -1;
        // Reading while waiting keeps the program from blocking on a full terminal buffer before
        // it can exit.
        if (!pump(20)) continue;
    }
    // Output written just before the exit may still be buffered, so it is drained for the screen
    // checks that follow.
    while (pump(0)) {
    }
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
    return -1;
}

std::string PtyTerm::row(int y) const {
    std::string out;
    for (int x = 0; x < cols_; ++x) {
        VTermScreenCell cell{};
        VTermPos pos{y - 1, x};
        vterm_screen_get_cell(vs_, pos, &cell);
        // A cell never written holds 0 and is turned into a space, so columns stay aligned.
        append_utf8(out, cell.chars[0] ? cell.chars[0] : ' ');
    }
    return out;
}

std::string PtyTerm::screen() const {
    std::string out;
    for (int y = 1; y <= rows_; ++y) {
        if (y > 1) out += '\n';
        out += row(y);
    }
    return out;
}

bool PtyTerm::contains(const std::string& text) const {
    // Rows are searched one at a time, so text that wraps onto the next row is not found.
    for (int y = 1; y <= rows_; ++y)
        if (row(y).find(text) != std::string::npos) return true;
    return false;
}

void PtyTerm::cursor(int& x, int& y) const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    x = pos.col + 1;
    y = pos.row + 1;
}

int PtyTerm::fg_index(int x, int y) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(vs_, VTermPos{y - 1, x - 1}, &cell);
    // The default flag is tested first, as it can accompany either colour type; -2 means a direct
    // RGB colour without a palette index.
    if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) return -1;
    return VTERM_COLOR_IS_INDEXED(&cell.fg) ? cell.fg.indexed.idx : -2;
}

int PtyTerm::bg_index(int x, int y) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(vs_, VTermPos{y - 1, x - 1}, &cell);
    if (VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) return -1;
    return VTERM_COLOR_IS_INDEXED(&cell.bg) ? cell.bg.indexed.idx : -2;
}
