// The door with a remote caller on a socketpair (`COM1 fd:N`, DOOR.SYS), run
// as a sysop runs it under a BBS: the sysop's screen on a pty of its own,
// named in LOCALCONSOLE, which a thread of this program reads as fast as it
// can, as a terminal would. Each figure stands beside a baseline measured in
// the same run on the same kind of socket:
//   1. CPU and wake-ups at the prompt over a while, beside an idle echo;
//   2. key to echo at the prompt, keys back to back, median and p99, beside
//      a plain echo loop, the two taking turns key by key on CPUs apart
//      from the timing's;
//   3. throughput of a 10 MB text file shown to the caller through an
//      approved TYPE command, the sysop's screen on and headless, beside cat
//      of the same file, all read by the same reader.
// Usage: bench_remote [idle seconds] [keys] [file MB]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "caller_line.h" // Reader: the caller's end, read raw
#include "cpu_split.h"
#include "harness/remote_fixture.h" // door_sys_text: DOOR.SYS as the tests write it
#include "measure.h"
#include "rows.h"
#include "sysop_terminal.h"

namespace fs = std::filesystem;

namespace {

const char* const PROMPT = DOOR_PROMPT;

// A connected pair: the reader's end and the end handed to the program.
struct Wire {
    std::unique_ptr<Reader> reader;
    int far_end = -1;
};

Wire make_wire() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        std::perror("socketpair");
        std::exit(1);
    }
    return Wire{std::make_unique<Reader>(sv[0]), sv[1]};
}

// Starts a program in dir (empty: here) in a session of its own, with its
// standard input and output as given (-1: /dev/null) and keep inherited.
pid_t spawn(const std::vector<std::string>& argv, int in_fd, int out_fd,
            const std::string& dir = {}, int keep = -1) {
    // Made before the fork: the child of a program with threads only execs.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    setsid();
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    int null = open("/dev/null", O_RDWR);
    dup2(in_fd >= 0 ? in_fd : null, 0);
    dup2(out_fd >= 0 ? out_fd : null, 1);
    dup2(null, 2);
    if (keep >= 0) fcntl(keep, F_SETFD, 0);
    execvp(args[0], args.data());
    _exit(127);
}

void end_process(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// The plain echo the key-to-echo figure is measured against: what comes is
// written back at once.
pid_t spawn_echo(int fd) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || write(fd, buf, static_cast<std::size_t>(n)) != n) _exit(0);
    }
}

// The door in a directory of its own, for a caller on a socket: DOOR.SYS,
// ZANDREL.CTL with COM1 on the socket and TYPE approved, and the sysop's
// screen on a terminal of its own or none.
struct Door {
    fs::path dir;
    Wire wire;
    std::unique_ptr<SysopTerminal> sysop;
    pid_t pid = -1;

    explicit Door(bool sysop_screen) {
        char tmpl[] = "/tmp/zandrel-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        wire = make_wire();
        std::ofstream(dir / "DOOR.SYS", std::ios::binary) << door_sys_text();
        std::string console = "none";
        if (sysop_screen) {
            sysop = std::make_unique<SysopTerminal>();
            if (sysop->open()) console = sysop->path();
        }
        std::ofstream(dir / "ZANDREL.CTL", std::ios::binary)
            << "BBSTYPE DOORSYS\r\nCOM1 fd:" << wire.far_end
            << "\r\nCOMMAND TYPE Shows a text file\r\nLOCALCONSOLE " << console << "\r\n";
    }
    ~Door() {
        if (pid > 0) end_process(pid);
        sysop.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Starts the program and takes the caller to the prompt.
    bool start() {
        pid = spawn({ZANDREL_BINARY}, -1, -1, dir.string(), wire.far_end);
        close(wire.far_end);
        wire.far_end = -1;
        Reader& r = *wire.reader;
        // The help screen may be long enough for a More prompt.
        int got;
        while ((got = r.until_any({"<More>", PROMPT}, 5000)) == 0)
            r.send(" ");
        if (got != 1) {
            std::fprintf(stderr, "no prompt from the door\n");
            return false;
        }
        poll(nullptr, 0, 200); // the sysop's screen settles
        return true;
    }
};

// What each process used over the same window of seconds.
std::vector<CpuUse> idle_use(const std::vector<pid_t>& pids, int seconds) {
    std::vector<CpuUse> before;
    for (pid_t pid : pids)
        before.push_back(cpu_use(pid));
    poll(nullptr, 0, seconds * 1000);
    std::vector<CpuUse> used;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        CpuUse after = cpu_use(pids[i]);
        used.push_back({after.ms - before[i].ms, after.wakes - before[i].wakes});
    }
    return used;
}

// The least a program that wakes once a second can cost on this machine:
// it sleeps in poll and writes each time it wakes, one byte to /dev/null,
// or to a terminal (path) what the door's status line writes there each
// second, which costs the kernel more than a write to /dev/null.
pid_t spawn_ticker(const char* path = "/dev/null") {
    static const char STATUS_BYTES[] = "\x1b[?25l\x1b[25;74H7\x1b[24;10H\x1b[?25h";
    bool terminal = std::string(path) != "/dev/null";
    pid_t pid = fork();
    if (pid != 0) return pid;
    int out = open(path, O_WRONLY | O_NOCTTY);
    const char* bytes = terminal ? STATUS_BYTES : "x";
    std::size_t len = terminal ? sizeof STATUS_BYTES - 1 : 1;
    for (;;) {
        poll(nullptr, 0, 1000);
        if (write(out, bytes, len) != static_cast<ssize_t>(len)) _exit(0);
    }
}

struct Latency {
    double median = -1, p99 = -1;
};

Latency summary(std::vector<double> us) {
    if (us.empty()) return {};
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// One key and the whole of its echo, in microseconds; -1 when none came.
double round_trip_us(Reader& r, const std::string& key, const std::string& echo) {
    r.drain();
    double start = now_us();
    r.send(key);
    if (!r.until(echo, 2000)) return -1;
    return now_us() - start;
}

// Types a key and takes it back with Backspace, so the line does not grow
// (the door echoes Backspace as BS, blank, BS), each key as soon as the last
// echo came. The door and the echo take turns key by key (a key and its
// Backspace), so both are timed on the machine as it is at that moment.
bool echo_latency(Reader& door, Reader& echo, int keys, Latency& d, Latency& e) {
    constexpr int BLOCK = 2;
    std::vector<double> door_us, echo_us;
    auto block = [&](Reader& r, bool is_door, std::vector<double>& us) {
        for (int i = 0; i < BLOCK / 2; ++i) {
            for (const char* key : {"a", "\b"}) {
                std::string back = is_door && key[0] == '\b' ? "\b \b" : key;
                double t = round_trip_us(r, key, back);
                if (t < 0) return false;
                us.push_back(t);
            }
        }
        return true;
    };
    for (int done = 0; done < keys; done += BLOCK)
        if (!block(door, true, door_us) || !block(echo, false, echo_us)) return false;
    d = summary(door_us);
    e = summary(echo_us);
    return true;
}

struct Throughput {
    double total_s = -1;   // Enter to the prompt's return
    double display_s = -1; // the screen clear to the prompt
    std::size_t bytes = 0;
};

Throughput door_throughput(Door& door, const std::string& file) {
    Reader& r = *door.wire.reader;
    Throughput t;
    r.drain();
    std::size_t before = r.bytes();
    double start = now_us();
    r.send("type " + file + "\r");
    if (!r.until(" WORKING...", 5000)) return t;
    if (!r.until("\f", 60000)) return t;
    double cleared = now_us();
    if (!r.until(PAGE_PROMPT, 60000)) return t;
    r.send("N");
    if (!r.until(PROMPT, 600000)) return t;
    double end = now_us();
    t.total_s = (end - start) / 1e6;
    t.display_s = (end - cleared) / 1e6;
    t.bytes = r.bytes() - before;
    return t;
}

// cat of the file into a fresh socket of the same kind, read to its end.
double cat_throughput_s(const fs::path& file) {
    Wire w = make_wire();
    double start = now_us();
    pid_t pid = spawn({"cat", file.string()}, -1, w.far_end);
    close(w.far_end);
    w.reader->until_end(60000);
    double s = (now_us() - start) / 1e6;
    waitpid(pid, nullptr, 0);
    return s;
}

} // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    int keys = argc > 2 ? std::atoi(argv[2]) : 2000;
    int mb = argc > 3 ? std::atoi(argv[3]) : 10;
    signal(SIGPIPE, SIG_IGN);
    Rows rows("remote");

    // 1 and 2: the door at its prompt with the sysop's screen on. For 2 the
    // door, the thread reading its sysop's screen and the echo loop move to
    // the programs' CPUs, the timing to its own (cpu_split.h); 1 is measured
    // as the scheduler places them.
    {
        Door door(true);
        if (!door.start()) return BENCH_FAILED;
        Wire echo = make_wire();
        pid_t echo_pid = spawn_echo(echo.far_end);
        close(echo.far_end);

        pid_t ticker = spawn_ticker();
        SysopTerminal tty;
        pid_t tty_ticker = tty.open() ? spawn_ticker(tty.path().c_str()) : -1;
        poll(nullptr, 0, 200); // all have started and sleep
        std::vector<CpuUse> idle =
            idle_use({door.pid, echo_pid, ticker, tty_ticker > 0 ? tty_ticker : ticker}, seconds);
        end_process(ticker);
        if (tty_ticker > 0) end_process(tty_ticker);
        const CpuUse &d = idle[0], &e = idle[1], &t = idle[2], &tt = idle[3];
        double limit_ms = 5.0 * seconds / 30;
        rows.add({"CPU at the prompt, " + std::to_string(seconds) + " s",
                  fmt("%.3f ms, %.0f wake-ups", d.ms, static_cast<double>(d.wakes)),
                  fmt("%.3f ms, %.0f wake-ups", e.ms, static_cast<double>(e.wakes)),
                  fmt("< %.1f ms, <= %d wake-ups", limit_ms, seconds),
                  d.ms < limit_ms && d.wakes <= seconds});
        std::printf("CPU over the same %d s: a loop waking once a second %.3f ms, %.0f wake-ups "
                    "(the floor for 1 wake-up/s)",
                    seconds, t.ms, static_cast<double>(t.wakes));
        if (tty_ticker > 0)
            std::printf("; the same writing a status line's bytes to a pty %.3f ms", tt.ms);
        std::printf("\n");

        Latency dl, el;
        cpus_move_to_programs(door.pid);
        cpus_move_to_programs(echo_pid);
        cpus_move_to_programs(getpid());
        cpus_for_timing();
        const CpuUse door_before = cpu_use(door.pid), echo_before = cpu_use(echo_pid);
        bool echoed = echo_latency(*door.wire.reader, *echo.reader, keys, dl, el);
        const CpuUse door_keys = cpu_use(door.pid), echo_keys = cpu_use(echo_pid);
        cpus_all(); // 3 runs as the scheduler places it
        end_process(echo_pid);
        if (!echoed) {
            std::fprintf(stderr, "no echo\n");
            return BENCH_FAILED;
        }
        // What each used a key, every thread: its own cost, apart from the
        // machine's wake-ups.
        auto per_key = [keys](const CpuUse& after, const CpuUse& before) {
            return fmt("%.1f us of CPU and %.2f wake-ups", (after.ms - before.ms) * 1e3 / keys,
                       static_cast<double>(after.wakes - before.wakes) / keys);
        };
        std::printf("a key echoed: the door %s, the echo loop %s\n",
                    per_key(door_keys, door_before).c_str(),
                    per_key(echo_keys, echo_before).c_str());
        rows.add({"Key to echo, median", fmt("%.1f us", dl.median), fmt("%.1f us", el.median),
                  fmt("<= 1.3x echo (%.2fx)", dl.median / el.median),
                  dl.median <= 1.3 * el.median});
        rows.add({"Key to echo, p99", fmt("%.1f us", dl.p99), fmt("%.1f us", el.p99),
                  fmt("<= 1.3x echo (%.2fx)", dl.p99 / el.p99), dl.p99 <= 1.3 * el.p99});
    }

    // 3: a big file shown to the caller, with the sysop's screen on and
    // headless. The two doors and cat take turns run by run, so none of them
    // is timed on a machine the others left in another state.
    constexpr int RUNS = 5;
    std::vector<double> cat_s;
    Door on_screen(true), headless(false);
    Door* doors[2] = {&on_screen, &headless};
    for (Door* door : doors) {
        write_text_file(door->dir / "BIG.TXT", mb);
        if (!door->start()) return BENCH_FAILED;
    }
    double file_mb = static_cast<double>(fs::file_size(on_screen.dir / "BIG.TXT")) / (1 << 20);
    std::vector<double> total[2], display[2];
    std::size_t reached[2] = {};
    for (int run = 0; run < RUNS; ++run) {
        for (int i = 0; i < 2; ++i) {
            Throughput t = door_throughput(*doors[i], "big.txt");
            if (t.total_s < 0) {
                std::fprintf(stderr, "the display did not come back to the prompt\n");
                return BENCH_FAILED;
            }
            total[i].push_back(t.total_s);
            display[i].push_back(t.display_s);
            reached[i] = t.bytes;
        }
        cat_s.push_back(cat_throughput_s(on_screen.dir / "BIG.TXT"));
    }
    double cat_rate = file_mb / median(cat_s);
    for (int i = 0; i < 2; ++i) {
        bool on = i == 0;
        double rate = file_mb / median(total[i]);
        double share = on ? 10 : 5;
        std::string what = std::string("Display of ") + std::to_string(mb) +
                           " MB on a socketpair, " + (on ? "sysop screen" : "headless");
        rows.add({what, fmt("%.1f MB/s (%.3f s)", rate, median(total[i])),
                  fmt("%.0f MB/s (%.4f s)", cat_rate, median(cat_s)),
                  fmt(">= cat/%.0f (%.3fx)", share, rate / cat_rate), rate >= cat_rate / share});
        std::printf("%s: median of %d runs, Enter to prompt %.3f s, of it the display (clear to "
                    "prompt) %.3f s = %.1f MB/s; %zu bytes reached the caller",
                    what.c_str(), RUNS, median(total[i]), median(display[i]),
                    file_mb / median(display[i]), reached[i]);
        if (on) std::printf(", %zu the sysop's terminal", on_screen.sysop->bytes());
        std::printf("\n");
    }

    std::printf("baselines on the same kind of socket: an idle echo loop (and, in the same "
                "window, loops that wake once a second, writing to /dev/null and to a pty read as "
                "the sysop's is); the echo loop echoing; cat of the "
                "file (median of %zu runs)\n",
                cat_s.size());
    return rows.finish();
}
