// The door's start-up, from its start to the prompt on the caller's line
// (TCP over loopback, headless, as a BBS starts a node), less its own
// pauses, beside a trivial C++ program from its start to its greeting on a
// socket of the same kind. The pauses left out: the quarter second the
// information screen stays on the sysop's screen before the caller's line
// is opened, the time the help screen's More prompt waits for the caller's
// key, and the second the door waits after its warning on a kernel without
// Landlock. The two take turns run by run; each figure is the median of
// the runs.
// Usage: bench_startup [runs]
#include <linux/landlock.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "caller_line.h"
#include "harness/remote_fixture.h" // door_sys_text: DOOR.SYS as the tests write it
#include "measure.h"
#include "rows.h"

namespace fs = std::filesystem;

namespace {

bool has_landlock() {
    long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0;
}

// One start of the door to its prompt, in milliseconds of its own; -1 when
// no prompt came. The door is then hung up on and awaited.
double door_ms(Loopback& net, const fs::path& dir) {
    int mine, far;
    if (!net.connect(mine, far)) return -1;
    Reader caller(mine);
    double t0 = now_us();
    pid_t pid = start_program({ZANDREL_BINARY, "/N1"}, dir.string(), far);
    close(far);
    if (pid < 0) return -1;
    double us = to_prompt(caller, t0);
    caller.hang_up();
    int status = 0;
    waitpid(pid, &status, 0);
    return us < 0 ? -1 : us / 1000;
}

// One run of the trivial program to its greeting, in milliseconds.
double hello_ms(Loopback& net) {
    int mine, far;
    if (!net.connect(mine, far)) return -1;
    Reader caller(mine);
    double t0 = now_us();
    pid_t pid = start_program({BASELINE_HELLO}, {}, -1, far);
    close(far);
    if (pid < 0) return -1;
    bool came = caller.until("Hello", 10000);
    double ms = (now_us() - t0) / 1000;
    waitpid(pid, nullptr, 0);
    return came ? ms : -1;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    signal(SIGPIPE, SIG_IGN);
    Rows rows("startup");
    char tmpl[] = "/tmp/zandrel-bench-start-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    std::ofstream(dir / "DOOR.SYS", std::ios::binary) << door_sys_text();
    std::ofstream(dir / "ZANDREL.CTL", std::ios::binary)
        << "BBSTYPE DOORSYS\r\nCOM1 fd:3\r\nLOCALCONSOLE none\r\n";
    // The information screen's pause, and without Landlock the second the
    // door waits after saying so.
    const double pause_ms = 250 + (has_landlock() ? 0 : 1000);

    Loopback net;
    std::vector<double> door, hello;
    bool ok = net.open();
    for (int run = 0; ok && run < runs; ++run) {
        double d = door_ms(net, dir), h = hello_ms(net);
        ok = d >= 0 && h >= 0;
        door.push_back(d - pause_ms);
        hello.push_back(h);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!ok) {
        std::fprintf(stderr, "no prompt from the door, or no greeting from the trivial program\n");
        return BENCH_FAILED;
    }
    const double d = median(door), h = median(hello);
    rows.add({"start-up to the prompt, headless", fmt("%.2f ms", d), fmt("trivial C++ %.2f ms", h),
              fmt("<= 1.5x (%.2fx)", d / h), d <= 1.5 * h});
    std::printf("medians of %d runs each, taking turns; the door's own pauses (%.0f ms) left out\n",
                runs, pause_ms);
    return rows.finish();
}
