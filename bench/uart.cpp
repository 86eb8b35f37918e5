// The door's own UART driver (INTERNAL) beside the FOSSIL path, in the same
// run, each door with its caller on a socketpair, first with the sysop's
// screen on (a pty of its own, read as fast as a terminal would), as a
// sysop runs it, then headless:
//   1. CPU used at the prompt over a while;
//   2. key-to-echo round trip at the prompt, median and p99 (the doors take
//      turns key by key, on CPUs apart from the timing's), and each door's
//      CPU and wake-ups a key;
//   3. a 10 MB text file shown to the caller through an approved TYPE
//      command: from the screen clear to the prompt's return.
// Goals: CPU at the prompt no more than the FOSSIL path's, echo within
// 1.5x. The display moves every byte through the model of the UART, a
// byte per interrupt as on the PC: its goal is to stay at least 100 times
// what a 115,200 bps line carries (11,520 bytes a second), whatever the
// FOSSIL path does beside it.
// Then, in this process, what bounds the display: the driver's transmit
// path through the model per byte, beside plain writes to the same kind
// of line, and one wake-up of another thread.
// Usage: bench_uart [idle seconds] [keys] [file MB]
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "comm/comm.h"
#include "cpu_split.h"
#include "harness/pty_term.h"
#include "harness/remote_fixture.h" // door_sys_text
#include "measure.h"
#include "platform/lines/private/lines.h"
#include "platform/platform.h"
#include "platform/uart/private/pc.h"
#include "rows.h"
#include "sysop_terminal.h"

namespace fs = std::filesystem;

namespace {

const char* const PROMPT = "(ZD) C:\\>";

// One door and the caller's raw end of its socket.
class Door {
  public:
    Door(bool internal, bool sysop_screen, const fs::path& big_file) {
        char tmpl[] = "/tmp/zandrel-bench-XXXXXX";
        dir_ = mkdtemp(tmpl);
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::exit(1);
        caller_ = sv[0];
        std::ofstream(dir_ / "DOOR.SYS", std::ios::binary) << door_sys_text();
        std::string console = "none";
        if (sysop_screen) {
            sysop_ = std::make_unique<SysopTerminal>();
            if (sysop_->open()) console = sysop_->path();
        }
        std::ofstream(dir_ / "ZANDREL.CTL", std::ios::binary)
            << "BBSTYPE DOORSYS\r\nCOM1 fd:" << sv[1] << "\r\nLOCALCONSOLE " << console
            << "\r\nCOMMAND TYPE Shows a text file\r\n"
            << (internal ? "INTERNAL\r\n" : "");
        fs::copy_file(big_file, dir_ / "BIG.TXT");
        term_ = std::make_unique<PtyTerm>(25, 80);
        term_->keep_screens(false);
        ok_ = term_->start({ZANDREL_BINARY}, dir_.string(), {}, {sv[1]});
        close(sv[1]);
        // Through the help screen's More prompt, if it has one.
        while (ok_) {
            int got = until_any({"<More>", PROMPT}, 10000);
            if (got == 0) send(" ");
            if (got != 0) {
                ok_ = got == 1;
                break;
            }
        }
    }
    ~Door() {
        term_.reset();
        sysop_.reset();
        close(caller_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    bool ok() const { return ok_; }
    pid_t pid() const { return term_->pid(); }
    void send(const std::string& s) { ::send(caller_, s.data(), s.size(), MSG_NOSIGNAL); }
    // Reads until one of the markers came (its index), -1 on time-out.
    int until_any(const std::vector<std::string>& markers, int timeout_ms) {
        double end = now_us() + timeout_ms * 1e3;
        for (;;) {
            for (std::size_t i = 0; i < markers.size(); ++i) {
                std::size_t at = tail_.find(markers[i]);
                if (at != std::string::npos) {
                    tail_.erase(0, at + markers[i].size());
                    return static_cast<int>(i);
                }
            }
            if (tail_.size() > 64) tail_.erase(0, tail_.size() - 64);
            int left = static_cast<int>((end - now_us()) / 1e3);
            if (left <= 0) return -1;
            pollfd p{caller_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            ssize_t n = read(caller_, buf_, sizeof buf_);
            if (n <= 0) return -1;
            tail_.append(buf_, static_cast<std::size_t>(n));
        }
    }
    bool until(const std::string& marker, int timeout_ms) {
        return until_any({marker}, timeout_ms) == 0;
    }

  private:
    fs::path dir_;
    int caller_ = -1;
    std::unique_ptr<PtyTerm> term_;
    std::unique_ptr<SysopTerminal> sysop_;
    bool ok_ = false;
    std::string tail_;
    char buf_[1 << 16];
};

// A key and its echo; the Backspace after it keeps the line short.
bool echo_block(Door& d, int keys, std::vector<double>& us) {
    for (int i = 0; i < keys; ++i) {
        const bool back = i % 2;
        double t0 = now_us();
        d.send(back ? "\b" : "a");
        if (!d.until(back ? "\b \b" : "a", 2000)) return false;
        us.push_back(now_us() - t0);
    }
    return true;
}

// Seconds from the screen clear to the prompt's return.
double display_s(Door& d) {
    d.send("type big.txt\r");
    if (!d.until("\f", 60000)) return -1;
    double t0 = now_us();
    if (!d.until("Continue,Stop,Non-stop ? ", 60000)) return -1;
    d.send("N");
    if (!d.until(PROMPT, 600000)) return -1;
    return (now_us() - t0) / 1e6;
}

// Nanoseconds per byte to push bytes through send(block) into one end of a
// socketpair while a thread reads the other end.
template <typename Send> double ns_per_byte(std::size_t bytes, Send send, int far) {
    std::thread reader([far, bytes] {
        static char sink[1 << 16];
        std::size_t got = 0;
        while (got < bytes) {
            ssize_t n = read(far, sink, sizeof sink);
            if (n <= 0) return;
            got += static_cast<std::size_t>(n);
        }
    });
    static uint8_t block[4096];
    for (std::size_t i = 0; i < sizeof block; ++i)
        block[i] = static_cast<uint8_t>('A' + i % 26);
    double t0 = now_us();
    for (std::size_t sent = 0; sent < bytes; sent += sizeof block)
        send(block, sizeof block);
    reader.join();
    return (now_us() - t0) * 1e3 / static_cast<double>(bytes);
}

struct PathFigures {
    double driver_ns = -1, write_ns = -1, wake_us = -1;
};

PathFigures path_figures(std::size_t bytes) {
    PathFigures f;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return f;
    f.write_ns = ns_per_byte(
        bytes,
        [&](const uint8_t* b, std::size_t n) {
            while (n > 0) {
                ssize_t w = write(sv[0], b, n);
                if (w <= 0) return;
                b += w;
                n -= static_cast<std::size_t>(w);
            }
        },
        sv[1]);
    // The driver on COM1, that socket its line.
    platform_settings.com_line[0] = "fd:" + std::to_string(sv[0]);
    uart_driver_init();
    if (uart_open(1, 2048, 256)) {
        uart_set_line(1, 115200, 8, 'N', 1);
        f.driver_ns = ns_per_byte(
            bytes, [](const uint8_t* b, std::size_t n) { uart_write_block(1, b, n); }, sv[1]);
        uart_wait_drained(1);
        uart_close(1);
    }
    pc_reset();
    line_reset();
    close(sv[1]);
    // One wake-up: a thread answers each eventfd write with one of its own.
    int ping = eventfd(0, EFD_CLOEXEC), pong = eventfd(0, EFD_CLOEXEC);
    constexpr int ROUNDS = 20000;
    std::thread echo([&] {
        uint64_t v;
        for (int i = 0; i < ROUNDS; ++i) {
            if (read(ping, &v, sizeof v) != sizeof v) return;
            v = 1;
            if (write(pong, &v, sizeof v) != sizeof v) return;
        }
    });
    double t0 = now_us();
    for (int i = 0; i < ROUNDS; ++i) {
        uint64_t v = 1;
        if (write(ping, &v, sizeof v) != sizeof v || read(pong, &v, sizeof v) != sizeof v) break;
    }
    f.wake_us = (now_us() - t0) / (2.0 * ROUNDS);
    echo.join();
    close(ping);
    close(pong);
    return f;
}

CpuUse used_since(pid_t pid, const CpuUse& before) {
    CpuUse now = cpu_use(pid);
    return {now.ms - before.ms, now.wakes - before.wakes};
}

// A door's own cost of a key: its CPU and its sleeps (each a wake-up to
// come) a key, from what it used over its keys.
std::string per_key(const CpuUse& u, std::size_t keys) {
    const double n = static_cast<double>(keys);
    return fmt("%.1f us of CPU and %.2f wake-ups a key", u.ms * 1e3 / n,
               static_cast<double>(u.wakes) / n);
}

// One comparison of the two paths, both doors with the sysop's screen on or
// both headless; false when a door did not answer.
bool compare(Rows& rows, bool sysop_screen, int seconds, int keys, int mb, const fs::path& big) {
    // The doors, their threads and the sysop's terminals on the programs'
    // CPUs, the timing here on its own (cpu_split.h).
    cpus_for_programs();
    Door fossil(false, sysop_screen, big), internal(true, sysop_screen, big);
    cpus_for_timing();
    if (!fossil.ok() || !internal.ok()) {
        std::fprintf(stderr, "no prompt from a door\n");
        return false;
    }

    // 1: both idle at the prompt over the same window.
    double f0 = cpu_ms(fossil.pid()), i0 = cpu_ms(internal.pid());
    poll(nullptr, 0, seconds * 1000);
    double fossil_cpu = cpu_ms(fossil.pid()) - f0, internal_cpu = cpu_ms(internal.pid()) - i0;

    // 2: echo, the doors taking turns key by key (a key and the Backspace
    // that takes it back), so that both are timed on the machine as it is
    // at that moment; what each door used over all its keys beside it.
    std::vector<double> fossil_us, internal_us;
    const CpuUse fossil_before = cpu_use(fossil.pid()), internal_before = cpu_use(internal.pid());
    for (int done = 0; done < keys; done += 2)
        if (!echo_block(fossil, 2, fossil_us) || !echo_block(internal, 2, internal_us)) {
            std::fprintf(stderr, "no echo\n");
            return false;
        }
    const CpuUse fossil_keys = used_since(fossil.pid(), fossil_before),
                 internal_keys = used_since(internal.pid(), internal_before);
    double fossil_echo = quantile(fossil_us, 0.5), internal_echo = quantile(internal_us, 0.5);
    double fossil_p99 = quantile(fossil_us, 0.99), internal_p99 = quantile(internal_us, 0.99);

    // 3: the display, the median of five runs each, taking turns.
    std::vector<double> fossil_runs, internal_runs;
    for (int run = 0; run < 5; ++run) {
        double f = display_s(fossil), i = display_s(internal);
        if (f < 0 || i < 0) {
            std::fprintf(stderr, "a display did not come back to the prompt\n");
            return false;
        }
        fossil_runs.push_back(f);
        internal_runs.push_back(i);
    }
    double fossil_s = quantile(fossil_runs, 0.5), internal_s = quantile(internal_runs, 0.5);
    double file_mb = static_cast<double>(fs::file_size(big)) / (1 << 20);
    double fossil_rate = file_mb / fossil_s, internal_rate = file_mb / internal_s;

    const std::string mode = sysop_screen ? ", sysop screen on" : ", headless";
    std::printf("%s, a key echoed, all threads: INTERNAL %s; FOSSIL %s\n", mode.c_str() + 2,
                per_key(internal_keys, internal_us.size()).c_str(),
                per_key(fossil_keys, fossil_us.size()).c_str());
    rows.add({"INTERNAL, CPU at the prompt, " + std::to_string(seconds) + " s" + mode,
              fmt("%.3f ms", internal_cpu), fmt("FOSSIL %.3f ms", fossil_cpu), "<= FOSSIL + 1 ms",
              internal_cpu <= fossil_cpu + 1.0});
    rows.add({"  key to echo, median of " + std::to_string(keys), fmt("%.1f us", internal_echo),
              fmt("FOSSIL %.1f us", fossil_echo),
              fmt("<= 1.5x (%.2fx)", internal_echo / fossil_echo),
              internal_echo <= 1.5 * fossil_echo});
    rows.add({"  p99", fmt("%.1f us", internal_p99), fmt("FOSSIL %.1f us", fossil_p99),
              fmt("<= 1.5x (%.2fx)", internal_p99 / fossil_p99), internal_p99 <= 1.5 * fossil_p99});
    constexpr double LINE_BYTES_S = 115200 / 10.0; // 8N1: ten bits a byte
    const double lines = internal_rate * (1 << 20) / LINE_BYTES_S;
    rows.add({"  display of " + std::to_string(mb) + " MB",
              fmt("%.1f MB/s (%.3f s)", internal_rate, internal_s),
              fmt("FOSSIL %.1f MB/s (%.2fx)", fossil_rate, internal_rate / fossil_rate),
              fmt(">= 100x 115,200 bps (%.0fx)", lines), lines >= 100});
    return true;
}

} // namespace

int main(int argc, char** argv) {
    auto arg = [&](int at, int otherwise) { return argc > at ? std::atoi(argv[at]) : otherwise; };
    const int seconds = arg(1, 10), keys = arg(2, 2000), mb = arg(3, 10);
    signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/zandrel-bench-file-XXXXXX";
    fs::path files = mkdtemp(tmpl);
    write_text_file(files / "big.txt", mb);

    Rows rows("uart");
    bool ok = compare(rows, true, seconds, keys, mb, files / "big.txt") &&
              compare(rows, false, seconds, keys, mb, files / "big.txt");
    std::error_code ec;
    fs::remove_all(files, ec);
    if (!ok) return BENCH_FAILED;

    cpus_all();
    PathFigures pf = path_figures(static_cast<std::size_t>(mb) << 20);
    std::printf("%-44s %10.1f ns\n", "driver's transmit through the model, a byte", pf.driver_ns);
    std::printf("%-44s %10.1f ns\n", "plain write to the same line, a byte", pf.write_ns);
    std::printf("%-44s %10.2f us\n", "one wake-up of another thread", pf.wake_us);
    return rows.finish();
}
