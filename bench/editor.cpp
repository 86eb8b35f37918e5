// The editor over a caller's socket (`COM1 fd:N`, DOOR.SYS), beside a
// baseline measured in the same run on the same kind of socket:
//   1. key to echo while typing into a 399-line file (the most ED opens),
//      median and p99, beside cat echoing the same keys, the two taking
//      turns key by key;
//   2. the bytes a full redraw of the window (^O) sends, beside what the
//      full draw needs: the clear, the header rows, each window row placed,
//      coloured and written, the status text and the cursor.
// Usage: bench_editor [keys]
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/pty_term.h"
#include "harness/remote_fixture.h"
#include "cpu_split.h"
#include "measure.h"
#include "rows.h"

namespace fs = std::filesystem;

namespace {

// The caller's end of the socket: what came is kept until a marker is met.
struct Line {
    int fd = -1;
    std::string got;
    std::size_t total = 0;

    bool send(const std::string& s) const {
        return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    // Reads until got holds marker; false after timeout_ms.
    bool until(const std::string& marker, int timeout_ms) {
        double end = now_us() + timeout_ms * 1e3;
        while (got.find(marker) == std::string::npos) {
            int left = static_cast<int>((end - now_us()) / 1e3);
            if (left <= 0) return false;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            char buf[65536];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got.append(buf, static_cast<std::size_t>(n));
            total += static_cast<std::size_t>(n);
        }
        return true;
    }
    void drain() {
        pollfd p{fd, POLLIN, 0};
        char buf[65536];
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            total += static_cast<std::size_t>(n);
        }
        got.clear();
    }
};

struct Figures {
    double median = -1, p99 = -1;
};

Figures figures(std::vector<double> us) {
    if (us.empty()) return {};
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// The timed keys: a letter typed at the end of a line and Backspace taking
// it back, each with the echo that ends it.
struct Key {
    std::string bytes, echo;
};

double time_key(Line& l, const Key& k) {
    l.drain();
    double t0 = now_us();
    if (!l.send(k.bytes) || !l.until(k.echo, 3000)) return -1;
    return now_us() - t0;
}

const std::string LINE_TEXT = "A line of the file, as a caller would edit it";

std::string file_text() {
    std::string s;
    for (int i = 1; i <= 399; ++i)
        s += LINE_TEXT + " " + std::to_string(i) + "\r\n";
    return s;
}

std::string locate(int x, int y) {
    return "\x1b[" + std::to_string(y) + ";" + std::to_string(x) + "f";
}

// The full draw as the editor's screen is made of, for the window from
// top with the cursor at x, y.
std::size_t full_draw_bytes(int top, int x, int y) {
    std::size_t n = 1;              // the clear
    n += locate(61, 2).size() + 17; // the mode indicator
    n += locate(1, 3).size() + 79;  // the rule
    for (int r = 0; r < 19; ++r) {
        int line = top + r;
        if (line > 400) // past the buffer: "--" and the rest of the row cleared
            n += locate(1, 4 + r).size() + 2 + 3;
        else if (line < 400) // line 400 is empty: nothing to write
            n += locate(1, 4 + r).size() + std::string("\x1b[1;37m").size() + LINE_TEXT.size() + 1 +
                 std::to_string(line).size();
    }
    n += locate(x, y).size();      // the cursor after the window
    n += locate(1, 2).size() + 40; // the status text
    n += locate(x, y).size();      // and the cursor again
    return n;
}

} // namespace

int main(int argc, char** argv) {
    int keys = argc > 1 ? std::atoi(argv[1]) : 2000;
    signal(SIGPIPE, SIG_IGN);
    // The editor and cat on the programs' CPUs, the timing on its own
    // (cpu_split.h): both pay the same wake-up across CPUs.
    cpus_for_programs();

    // The door, a caller on a socketpair, ED on a 399-line file.
    char tmpl[] = "/tmp/zandrel-bench-XXXXXX";
    fs::path dir = mkdtemp(tmpl);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 1;
    Line door;
    door.fd = sv[0];
    std::ofstream(dir / "DOOR.SYS", std::ios::binary) << door_sys_text();
    std::ofstream(dir / "FILE.TXT", std::ios::binary) << file_text();
    PtyTerm term(25, 80);
    term.keep_screens(false);
    if (!term.open_beside()) return 1;
    std::ofstream(dir / "ZANDREL.CTL", std::ios::binary)
        << "BBSTYPE DOORSYS\r\nCOM1 fd:" << sv[1] << "\r\nLOCALCONSOLE " << term.path() << "\r\n";
    if (!term.start({ZANDREL_BINARY}, dir.string(), {}, {sv[1]})) return 1;
    close(sv[1]);
    // The help screen may stop at a More prompt on the way.
    while (!door.until("(ZD) C:\\>", 5000)) {
        if (door.got.find("<More>") == std::string::npos) {
            std::fprintf(stderr, "no prompt from the door\n");
            return 1;
        }
        door.got.clear();
        door.send(" ");
    }
    door.drain();
    door.send("ED FILE.TXT\r");
    if (!door.until("Press ESC for Help...", 5000)) return 1;

    // The cursor is after line 399, shown in the window's middle row (13).
    const std::string last = LINE_TEXT + " 399";
    const int col = static_cast<int>(last.size()) + 1;
    const Key letter{"a", "a"};
    const Key back{"\b", locate(col, 13)};

    // The full redraw: ^O, the window then from 390, the cursor on row 13.
    door.drain();
    std::size_t before = door.total;
    door.send("\x0f");
    if (!door.until(locate(col, 13), 3000)) return 1;
    std::size_t redraw = door.total - before;

    // An echoing cat on the same kind of socket.
    int cv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, cv) != 0) return 1;
    Line cat;
    cat.fd = cv[0];
    pid_t cat_pid = fork();
    if (cat_pid == 0) {
        dup2(cv[1], 0);
        dup2(cv[1], 1);
        execlp("cat", "cat", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(cv[1]);
    cpus_for_timing();

    // The editor and cat take turns key by key, each typed the same keys (a
    // letter, then Backspace), so both are timed on the machine as it is at
    // that moment. The sysop's screen is read between the turns, never
    // inside a timed key.
    std::vector<double> door_us, cat_us;
    const double door_cpu0 = cpu_use(term.pid()).ms, cat_cpu0 = cpu_use(cat_pid).ms;
    for (int done = 0; done < keys; done += 2) {
        while (term.pump(0)) {
        }
        for (const Key* k : {&letter, &back}) {
            double d = time_key(door, *k), c = time_key(cat, {k->bytes, k->bytes});
            if (d < 0 || c < 0) {
                std::fprintf(stderr, "%s did not echo\n", d < 0 ? "the editor" : "cat");
                return 1;
            }
            door_us.push_back(d);
            cat_us.push_back(c);
        }
    }
    const double door_cpu_us = (cpu_use(term.pid()).ms - door_cpu0) * 1e3 / door_us.size(),
                 cat_cpu_us = (cpu_use(cat_pid).ms - cat_cpu0) * 1e3 / cat_us.size();
    Figures d = figures(door_us), c = figures(cat_us);
    Rows rows("editor");
    rows.add({"ED, key to echo in a 399-line file, median", fmt("%.1f us", d.median),
              fmt("cat %.1f us", c.median), fmt("<= 2x (%.2fx)", d.median / c.median),
              d.median <= 2 * c.median});
    rows.add({"  p99", fmt("%.1f us", d.p99), fmt("cat %.1f us", c.p99),
              fmt("<= 2x (%.2fx)", d.p99 / c.p99), d.p99 <= 2 * c.p99});
    const std::size_t needed = full_draw_bytes(390, col, 13);
    rows.add({"ED, full redraw (^O)", fmt("%zu bytes", redraw), fmt("the full draw %zu", needed),
              "no more than the full draw", redraw <= needed});
    std::printf("%zu keys typed to each, the editor and cat taking turns key by key on the same "
                "kind of socket, on CPUs apart from the timing's; CPU a key: the editor %.1f us, "
                "cat %.1f us\n",
                door_us.size(), door_cpu_us, cat_cpu_us);

    kill(cat_pid, SIGTERM);
    waitpid(cat_pid, nullptr, 0);
    door.send("\x1bq");
    door.until("(ZD) C:\\>", 3000);
    door.send("EXIT\r");
    term.wait_exit(3000);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rows.finish();
}
