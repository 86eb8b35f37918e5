// The door with a remote caller on a socketpair (`COM1 fd:N`, DOOR.SYS),
// each figure beside a baseline measured in the same run on the same kind of
// socket:
//   1. CPU used at the prompt over a while, beside an idle cat;
//   2. key-to-echo round trip at the prompt, beside cat echoing;
//   3. throughput of a 10 MB text file shown to the caller through an
//      approved TYPE command with the local screen headless, beside cat of
//      the same file, both read by the same reader.
// Usage: bench_remote [idle seconds] [keys] [file MB]
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "harness/pty_term.h"
#include "harness/remote_fixture.h" // door_sys_text: DOOR.SYS as the tests write it
#include "measure.h"

namespace fs = std::filesystem;

namespace {

const char* const PROMPT = "(ZD) C:\\>";
const char* const PAGE_PROMPT = "Continue,Stop,Non-stop ? ";

// The caller's end of a socketpair, read raw (no terminal behind it, so the
// reader costs as little as it can): the same reader serves the door and the
// baselines. It counts what came and looks for markers across the reads,
// keeping only a short tail of what it read.
class Reader {
  public:
    explicit Reader(int fd) : fd_(fd) {}
    ~Reader() {
        if (fd_ >= 0) close(fd_);
    }
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Reads until one of the markers has come and answers which (the one
    // that came first), or -1 when the time is up or the far end closed.
    // With no marker, reads to the end of file and answers 0.
    int until_any(const std::vector<std::string>& markers, int timeout_ms) {
        double end = now_us() + timeout_ms * 1e3;
        std::size_t longest = 0;
        for (const std::string& m : markers)
            longest = std::max(longest, m.size());
        for (;;) {
            int found = -1;
            std::size_t first = std::string::npos;
            for (std::size_t i = 0; i < markers.size(); ++i) {
                std::size_t at = tail_.find(markers[i]);
                if (at < first) {
                    first = at;
                    found = static_cast<int>(i);
                }
            }
            if (found >= 0) {
                tail_.erase(0, first + markers[static_cast<std::size_t>(found)].size());
                return found;
            }
            if (tail_.size() >= longest) tail_.erase(0, tail_.size() - (longest ? longest - 1 : 0));
            int left = static_cast<int>((end - now_us()) / 1e3);
            if (left <= 0) return -1;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            ssize_t n = read(fd_, buf_, sizeof buf_);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return markers.empty() ? 0 : -1;
            bytes_ += static_cast<std::size_t>(n);
            tail_.append(buf_, static_cast<std::size_t>(n));
        }
    }
    bool until(const std::string& marker, int timeout_ms) {
        return until_any({marker}, timeout_ms) == 0;
    }
    bool until_end(int timeout_ms) { return until_any({}, timeout_ms) == 0; }
    // Reads what is there now, without waiting.
    void drain() {
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            ssize_t n = read(fd_, buf_, sizeof buf_);
            if (n <= 0) return;
            bytes_ += static_cast<std::size_t>(n);
        }
        tail_.clear();
    }
    std::size_t bytes() const { return bytes_; }

  private:
    int fd_;
    std::size_t bytes_ = 0;
    std::string tail_;
    char buf_[1 << 16];
};

// The reader keeps one CPU to itself and the programs it times run on the
// others. Otherwise the kernel may wake the reader on the CPU of the program
// that just wrote to it, where it waits until that program sleeps again: a
// program that still has work after its write (the door updating the
// sysop's screen after the echo) would look slower than its write was.
struct CpuSplit {
    bool split = false;
    cpu_set_t reader{}, programs{};
};
CpuSplit cpus;

void split_cpus() {
    cpu_set_t all;
    CPU_ZERO(&all);
    if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2) return;
    CPU_ZERO(&cpus.reader);
    cpus.programs = all;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &all)) continue;
        CPU_SET(c, &cpus.reader);
        CPU_CLR(c, &cpus.programs);
        break;
    }
    cpus.split = sched_setaffinity(0, sizeof cpus.reader, &cpus.reader) == 0;
}

void to_program_cpus(pid_t pid) {
    if (cpus.split) sched_setaffinity(pid, sizeof cpus.programs, &cpus.programs);
}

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

// Starts a program with its standard input and output as given (-1: /dev/null).
pid_t spawn(const std::vector<std::string>& argv, int in_fd, int out_fd) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    to_program_cpus(0);
    int null = open("/dev/null", O_RDWR);
    dup2(in_fd >= 0 ? in_fd : null, 0);
    dup2(out_fd >= 0 ? out_fd : null, 1);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

void end_process(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// The door in a directory of its own, for a caller on a socket: DOOR.SYS,
// ZANDREL.CTL with COM1 on the socket, TYPE approved, and the sysop's
// console on a pty beside the door's own.
struct Door {
    fs::path dir;
    Wire wire;
    std::unique_ptr<PtyTerm> term;

    bool sysop_screen_named = false;

    explicit Door(const std::string& extra_control)
        : sysop_screen_named(extra_control.find("LOCALCONSOLE") != std::string::npos) {
        char tmpl[] = "/tmp/zandrel-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        wire = make_wire();
        std::ofstream(dir / "DOOR.SYS", std::ios::binary) << door_sys_text();
        std::ofstream(dir / "ZANDREL.CTL", std::ios::binary)
            << "BBSTYPE DOORSYS\r\nCOM1 fd:" << wire.far_end
            << "\r\nCOMMAND TYPE Shows a text file\r\n"
            << extra_control;
    }
    ~Door() {
        term.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Starts the program and takes the caller to the prompt.
    bool start() {
        term = std::make_unique<PtyTerm>(25, 80);
        term->keep_screens(false);
        // Under a BBS the sysop watches on a terminal of his own, named in
        // LOCALCONSOLE; the door's own pty is the BBS's.
        if (!sysop_screen_named) {
            if (!term->open_beside()) return false;
            std::ofstream(dir / "ZANDREL.CTL", std::ios::binary | std::ios::app)
                << "LOCALCONSOLE " << term->path() << "\r\n";
        }
        if (!term->start({ZANDREL_BINARY}, dir.string(), {}, {wire.far_end})) return false;
        to_program_cpus(term->pid());
        close(wire.far_end);
        wire.far_end = -1;
        Reader& r = *wire.reader;
        // The help screen may be long enough for a More prompt.
        int got;
        while ((got = r.until_any({"<More>", PROMPT}, 5000)) == 0) {
            term->pump(0);
            r.send(" ");
        }
        if (got != 1) {
            std::fprintf(stderr, "no prompt from the door\n%s\n", term->screen().c_str());
            return false;
        }
        while (term->pump(50)) {
        }
        return true;
    }
    pid_t pid() const { return term->pid(); }
};

double idle_cpu_ms(pid_t pid, int seconds, PtyTerm* term) {
    double before = cpu_ms(pid);
    double end = now_us() + seconds * 1e6;
    while (now_us() < end)
        if (!term || !term->pump(100)) poll(nullptr, 0, term ? 0 : 100);
    return cpu_ms(pid) - before;
}

struct Latency {
    double median = -1, p90 = -1;
};

Latency summary(std::vector<double> us) {
    if (us.empty()) return {};
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 9 / 10]};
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
// (the door echoes Backspace as BS, blank, BS). The door and the echoing cat
// take turns in blocks of keys: each is timed warm, as a caller typing
// would find it, and both under the same load of the machine.
bool echo_latency(Reader& door, Reader& cat, int keys, PtyTerm& term, Latency& d, Latency& c) {
    constexpr int BLOCK = 20;
    std::vector<double> door_us, cat_us;
    auto block = [&](Reader& r, bool is_door, std::vector<double>& us) {
        for (int i = 0; i < BLOCK / 2; ++i) {
            for (const char* key : {"a", "\b"}) {
                if (is_door)
                    while (term.pump(0)) {
                    }
                std::string echo = is_door && key[0] == '\b' ? "\b \b" : key;
                double t = round_trip_us(r, key, echo);
                if (t < 0) return false;
                us.push_back(t);
            }
        }
        return true;
    };
    for (int done = 0; done < keys; done += BLOCK)
        if (!block(door, true, door_us) || !block(cat, false, cat_us)) return false;
    d = summary(door_us);
    c = summary(cat_us);
    return true;
}

// A text file of plain lines, CR LF ended, about mb megabytes.
void write_big_file(const fs::path& path, int mb) {
    std::string text;
    std::size_t want = static_cast<std::size_t>(mb) << 20;
    text.reserve(want + 100);
    for (long line = 1; text.size() < want; ++line)
        text += "Line " + std::to_string(line) +
                " of a long text file, the kind of listing a caller reads.\r\n";
    text.resize(want - 2);
    text += "\r\n";
    std::ofstream(path, std::ios::binary) << text;
}

struct Throughput {
    double total_s = -1;   // Enter to the prompt's return
    double capture_s = -1; // " WORKING..." to the screen clear: the TYPE into the capture file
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
    double working = now_us();
    if (!r.until("\f", 60000)) return t;
    double cleared = now_us();
    if (!r.until(PAGE_PROMPT, 60000)) return t;
    r.send("N");
    if (!r.until(PROMPT, 600000)) return t;
    double end = now_us();
    t.total_s = (end - start) / 1e6;
    t.capture_s = (cleared - working) / 1e6;
    t.display_s = (end - cleared) / 1e6;
    t.bytes = r.bytes() - before;
    return t;
}

// cat of the file into a fresh socket of the same kind, read to its end;
// the best of a few runs.
double cat_throughput_s(const fs::path& file, std::size_t& bytes) {
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        Wire w = make_wire();
        double start = now_us();
        pid_t pid = spawn({"cat", file.string()}, -1, w.far_end);
        close(w.far_end);
        w.reader->until_end(60000);
        double s = (now_us() - start) / 1e6;
        waitpid(pid, nullptr, 0);
        best = std::min(best, s);
        bytes = w.reader->bytes();
    }
    return best;
}

struct Row {
    std::string what, door, baseline, goal;
    bool pass;
};

} // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    int keys = argc > 2 ? std::atoi(argv[2]) : 1000;
    int mb = argc > 3 ? std::atoi(argv[3]) : 10;
    signal(SIGPIPE, SIG_IGN);
    split_cpus();
    std::vector<Row> rows;
    char buf[160];

    // 1 and 2: the door at its prompt, the sysop's console on a pty.
    {
        Door door("");
        if (!door.start()) return 1;
        Wire cat = make_wire();
        pid_t cat_pid = spawn({"cat"}, cat.far_end, cat.far_end);
        close(cat.far_end);
        cat.reader->send("x");
        if (!cat.reader->until("x", 5000)) return 1;

        double door_cpu = idle_cpu_ms(door.pid(), seconds, door.term.get());
        double cat_cpu = idle_cpu_ms(cat_pid, seconds, nullptr);
        // "No measurable CPU": under a thousandth of one CPU over the window.
        double limit = seconds * 1.0;
        std::snprintf(buf, sizeof buf, "%.3f ms", door_cpu);
        std::string d = buf;
        std::snprintf(buf, sizeof buf, "%.3f ms", cat_cpu);
        std::string c = buf;
        std::snprintf(buf, sizeof buf, "< %.0f ms (0.1%% CPU)", limit);
        rows.push_back({"CPU at the prompt, " + std::to_string(seconds) + " s", d, c, buf,
                        door_cpu - cat_cpu < limit});

        Latency dl, cl;
        bool echoed = echo_latency(*door.wire.reader, *cat.reader, keys, *door.term, dl, cl);
        end_process(cat_pid);
        if (!echoed) {
            std::fprintf(stderr, "no echo\n");
            return 1;
        }
        std::snprintf(buf, sizeof buf, "%.1f us (p90 %.1f)", dl.median, dl.p90);
        d = buf;
        std::snprintf(buf, sizeof buf, "%.1f us (p90 %.1f)", cl.median, cl.p90);
        c = buf;
        std::snprintf(buf, sizeof buf, "<= 2x cat (%.2fx)", dl.median / cl.median);
        rows.push_back({"Key to echo, median of " + std::to_string(keys), d, c, buf,
                        dl.median > 0 && cl.median > 0 && dl.median <= 2 * cl.median});
    }

    // 3: a big file shown to the caller, the local screen headless.
    {
        Door door("LOCALCONSOLE none\r\n");
        write_big_file(door.dir / "BIG.TXT", mb);
        if (!door.start()) return 1;
        // The best of a few runs on each side: throughput on a shared machine
        // is told by the run that other work left alone.
        constexpr int RUNS = 5;
        Throughput t = door_throughput(door, "big.txt");
        std::size_t cat_bytes = 0;
        double cat_s = cat_throughput_s(door.dir / "BIG.TXT", cat_bytes);
        for (int run = 1; run < RUNS && t.total_s >= 0; ++run) {
            Throughput again = door_throughput(door, "big.txt");
            if (again.total_s < 0 || again.total_s < t.total_s) t = again;
            std::size_t bytes = 0;
            double s_cat = cat_throughput_s(door.dir / "BIG.TXT", bytes);
            if (s_cat < cat_s) cat_s = s_cat;
        }
        double file_mb = static_cast<double>(fs::file_size(door.dir / "BIG.TXT")) / (1 << 20);
        if (t.total_s < 0) {
            std::fprintf(stderr, "the display did not come back to the prompt\n");
            return 1;
        }
        double door_rate = file_mb / t.total_s, cat_rate = file_mb / cat_s;
        std::snprintf(buf, sizeof buf, "%.2f MB/s (%.3f s)", door_rate, t.total_s);
        std::string d = buf;
        std::snprintf(buf, sizeof buf, "%.1f MB/s (%.4f s)", cat_rate, cat_s);
        std::string c = buf;
        std::snprintf(buf, sizeof buf, ">= cat/10 (%.3fx)", door_rate / cat_rate);
        rows.push_back(
            {"Display of " + std::to_string(mb) + " MB", d, c, buf, door_rate >= cat_rate / 10});
        std::printf("Display of %.1f MB through TYPE, best of %d runs each (%zu bytes reached the "
                    "caller, cat's %zu):\n",
                    file_mb, RUNS, t.bytes, cat_bytes);
        std::printf("  Enter to prompt   %8.3f s  (all of it: echo, WORKING, capture, clear,\n"
                    "                               the display with one page prompt, del)\n",
                    t.total_s);
        std::printf("  capture           %8.3f s  (TYPE into zandrel.tmp: WORKING to the clear)\n",
                    t.capture_s);
        std::printf("  display           %8.3f s  (the clear to the prompt: %.2f MB/s)\n",
                    t.display_s, file_mb / t.display_s);
    }

    std::printf("\n%-28s %-26s %-26s %-24s %s\n", "figure", "door", "baseline", "goal", "");
    for (const Row& r : rows)
        std::printf("%-28s %-26s %-26s %-24s %s\n", r.what.c_str(), r.door.c_str(),
                    r.baseline.c_str(), r.goal.c_str(), r.pass ? "PASS" : "MISS");
    std::printf("baselines: cat on the same kind of socket (idle; echoing; cat of the file)\n");
    return 0;
}
