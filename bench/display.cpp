// A text file shown to a caller through an approved TYPE command, from the
// Enter of the command to the prompt's return (the Non-stop answer to the
// first page included), with the sysop's screen on (a pty of its own, read
// as fast as a terminal would) and headless, beside cat of the same file
// into a socket of the same kind (TCP over loopback) read by the same
// reader. At each size the two doors and cat take turns run by run; each
// figure is the median of the runs. Then the door's resident memory at
// the prompt after the displays.
// Usage: bench_display [sizes in MiB, comma separated] [runs]
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "caller_line.h"
#include "harness/remote_fixture.h" // door_sys_text: DOOR.SYS as the tests write it
#include "measure.h"
#include "rows.h"
#include "sysop_terminal.h"

namespace fs = std::filesystem;

namespace {

// The door in a directory of its own, with a caller on TCP and the sysop's
// screen on a terminal of its own or none.
struct Door {
    fs::path dir;
    std::unique_ptr<Reader> caller;
    std::unique_ptr<SysopTerminal> sysop;
    pid_t pid = -1;

    ~Door() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        sysop.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    bool start(Loopback& net, const fs::path& top, bool sysop_screen) {
        dir = top / (sysop_screen ? "door-sysop" : "door-headless");
        fs::create_directories(dir);
        std::ofstream(dir / "DOOR.SYS", std::ios::binary) << door_sys_text();
        std::string console = "none";
        if (sysop_screen) {
            sysop = std::make_unique<SysopTerminal>();
            if (!sysop->open()) return false;
            console = sysop->path();
        }
        std::ofstream(dir / "ZANDREL.CTL", std::ios::binary)
            << "BBSTYPE DOORSYS\r\nCOM1 fd:3\r\nCOMMAND TYPE Shows a text file\r\nLOCALCONSOLE "
            << console << "\r\n";
        int mine, far;
        if (!net.connect(mine, far)) return false;
        caller = std::make_unique<Reader>(mine);
        double t0 = now_us();
        pid = start_program({ZANDREL_BINARY}, dir.string(), far);
        close(far);
        if (pid < 0 || to_prompt(*caller, t0) < 0) return false;
        poll(nullptr, 0, 200); // the sysop's screen settles
        return true;
    }
};

// Enter to the prompt's return, in seconds; -1 when the display did not
// come back.
double door_display_s(Door& door, const std::string& file) {
    Reader& r = *door.caller;
    r.drain();
    double start = now_us();
    r.send("type " + file + "\r");
    if (!r.until(" WORKING...", 10000) || !r.until(PAGE_PROMPT, 600000)) return -1;
    r.send("N");
    if (!r.until(DOOR_PROMPT, 600000)) return -1;
    return (now_us() - start) / 1e6;
}

// cat of the file into a fresh connection of the same kind, read to its end.
double cat_s(Loopback& net, const fs::path& file) {
    int mine, far;
    if (!net.connect(mine, far)) return -1;
    Reader r(mine);
    double start = now_us();
    pid_t pid = start_program({"cat", file.string()}, {}, -1, far);
    close(far);
    bool whole = pid > 0 && r.until_end(600000);
    double s = (now_us() - start) / 1e6;
    if (pid > 0) waitpid(pid, nullptr, 0);
    return whole ? s : -1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<long> sizes = numbers_of(argc > 1 ? argv[1] : "1,10,100");
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    signal(SIGPIPE, SIG_IGN);
    Rows rows("display");
    const ScratchDir scratch("display");
    const fs::path& top = scratch.path;

    Loopback net;
    Door on_screen, headless;
    Door* doors[2] = {&on_screen, &headless};
    if (!net.open() || !on_screen.start(net, top, true) || !headless.start(net, top, false)) {
        std::fprintf(stderr, "no prompt from a door\n");
        return BENCH_FAILED;
    }
    // What each door holds at the prompt after the displays so far (kB).
    long rss_after[2] = {0, 0};
    int largest = 0;
    for (long size : sizes) {
        const int mib = static_cast<int>(size);
        const std::string name = "big" + std::to_string(mib) + ".txt";
        write_text_file(top / name, mib);
        for (Door* d : doors)
            fs::create_hard_link(top / name, d->dir / name);
        // A small file shows in a few milliseconds, where one slow start of
        // cat moves a median of five: more runs, as cheap as five large ones.
        const int these_runs = runs * std::clamp(10 / mib, 1, 5);
        std::vector<double> door_s[2], base_s;
        auto door_run = [&](int i) {
            double s = door_display_s(*doors[i], name);
            if (s < 0) std::fprintf(stderr, "the display of %d MiB did not come back\n", mib);
            door_s[i].push_back(s);
            return s >= 0;
        };
        auto cat_run = [&] {
            double s = cat_s(net, top / name);
            if (s < 0) std::fprintf(stderr, "cat did not run\n");
            base_s.push_back(s);
            return s >= 0;
        };
        if (!take_turns(these_runs,
                        {[&] { return door_run(0); }, [&] { return door_run(1); }, cat_run}))
            return BENCH_FAILED;
        const double cat_rate = mib / median(base_s);
        for (int i = 0; i < 2; ++i) {
            const bool on = i == 0;
            const double rate = mib / median(door_s[i]), share = rate / cat_rate;
            const double goal = on ? 0.5 : 0.6;
            rows.add({fmt("%d MiB shown, %s", mib, on ? "sysop screen on" : "headless"),
                      fmt("%.0f MiB/s (%.3f s)", rate, median(door_s[i])),
                      fmt("cat %.0f MiB/s (%.4f s)", cat_rate, median(base_s)),
                      fmt(">= %.1f of cat (%.2f)", goal, share), share >= goal});
            rss_after[i] = std::max(rss_after[i], rss_kb(doors[i]->pid));
        }
        largest = mib;
        for (Door* d : doors)
            fs::remove(d->dir / name);
        fs::remove(top / name);
    }
    const long limit_kb = 4096;
    rows.add(
        {fmt("RSS at the prompt after displays up to %d MiB", largest),
         fmt("%.2f MiB on screen, %.2f headless", rss_after[0] / 1024.0, rss_after[1] / 1024.0),
         "-", "< 4 MiB", std::max(rss_after[0], rss_after[1]) < limit_kb});
    std::printf("medians of %d runs at each size (up to five times as many below 10 MiB), the "
                "doors and cat taking turns; cat writes into a TCP connection over loopback as "
                "the door's caller has, read by the same reader\n",
                runs);
    return rows.finish();
}
