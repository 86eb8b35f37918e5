// The door at its prompt in a local session: CPU used while it waits for a
// key, and how long a key takes to come back as its echo over a pty, each
// beside a baseline measured in the same run (an idle cat, and cat echoing
// on a raw pty). Goals as for a caller's line: under 5 ms of CPU in 30 s,
// the echo within 1.3x.
// Usage: bench_prompt [idle seconds] [keys]
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/pty_term.h"
#include "measure.h"
#include "rows.h"

namespace {

double idle_cpu_ms(PtyTerm& t, int seconds) {
    double before = cpu_ms(t.pid());
    double end = now_us() + seconds * 1e6;
    while (now_us() < end)
        t.pump(100);
    return cpu_ms(t.pid()) - before;
}

struct Latency {
    double median, p99;
};

// Sends a key, waits for the answer, and takes it back with Backspace.
Latency echo_latency(PtyTerm& t, int samples) {
    std::vector<double> us;
    for (int i = 0; i < samples; ++i) {
        for (const char* key : {"a", "\x7f"}) {
            while (t.pump(0)) {
            }
            double start = now_us();
            t.send(key);
            if (!t.pump(2000)) {
                std::fprintf(stderr, "no echo\n");
                return {-1, -1};
            }
            us.push_back(now_us() - start);
        }
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

} // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    int samples = argc > 2 ? std::max(1, std::atoi(argv[2]) / 2) : 500;
    char tmpl[] = "/tmp/zandrel-bench-XXXXXX";
    std::filesystem::path dir = mkdtemp(tmpl);
    std::ofstream(dir / "ZANDREL.CTL") << "COMMAND MEM Shows memory\r\n";

    PtyTerm door(25, 80);
    door.keep_screens(false);
    door.start({ZANDREL_BINARY}, dir.string());
    // No drop file: the local logon asks for a name; blank is the sysop.
    if (!door.wait_for("Please enter your name")) return 1;
    door.send("\r");
    if (!door.wait_for("<More>")) return 1;
    door.send(" ");
    if (!door.wait_for("(ZD) C:\\>")) return 1;

    PtyTerm cat(25, 80);
    cat.keep_screens(false);
    cat.start({"/bin/sh", "-c", "stty raw -echo; exec cat"}, dir.string());
    cat.send("x");
    if (!cat.wait_for("x")) return 1;

    double door_cpu = idle_cpu_ms(door, seconds);
    double cat_cpu = idle_cpu_ms(cat, seconds);
    Latency d = echo_latency(door, samples);
    Latency c = echo_latency(cat, samples);
    std::filesystem::remove_all(dir);
    if (d.median < 0 || c.median < 0) return BENCH_FAILED;
    Rows rows("prompt");
    const double limit_ms = 5.0 * seconds / 30;
    rows.add({fmt("local session, CPU at the prompt, %d s", seconds), fmt("%.3f ms", door_cpu),
              fmt("idle cat %.3f ms", cat_cpu), fmt("< %.1f ms", limit_ms), door_cpu < limit_ms});
    rows.add({"  key to echo over a pty, median", fmt("%.1f us", d.median),
              fmt("cat %.1f us", c.median), fmt("<= 1.3x (%.2fx)", d.median / c.median),
              d.median <= 1.3 * c.median});
    rows.add({"  p99", fmt("%.1f us", d.p99), fmt("cat %.1f us", c.p99),
              fmt("<= 1.3x (%.2fx)", d.p99 / c.p99), d.p99 <= 1.3 * c.p99});
    std::printf("%d keys each; cat echoing on a raw pty\n", samples * 2);
    return rows.finish();
}
