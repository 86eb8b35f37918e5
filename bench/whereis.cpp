// WHEREIS over a tree of 100,000 files in 5,000 directories for a pattern
// that 100 of them match, the caller answering every More prompt, beside
// find -iname on the same tree; and DIR of a directory of 100,000 entries
// with long names (every one an alias) to its totals line, beside ls.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/pty_term.h"
#include "measure.h"

namespace fs = std::filesystem;

namespace {

void touch(const fs::path& p) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        (void)!::write(fd, "x", 1);
        ::close(fd);
    }
}

// 50 directories of 99 each: 5,000 directories, 20 files in each; every
// 50th directory holds one text file, the rest is long-named data.
void make_tree(const fs::path& top) {
    int dirs = 0;
    for (int a = 0; a < 50; ++a) {
        fs::path da = top / ("area-" + std::to_string(a));
        std::vector<fs::path> all{da};
        for (int b = 0; b < 99; ++b)
            all.push_back(da / ("Section " + std::to_string(b)));
        for (const fs::path& d : all) {
            fs::create_directories(d);
            bool texts = dirs++ % 50 == 0;
            for (int f = 0; f < 20; ++f) {
                std::string name = texts && f == 0 ? "notes-" + std::to_string(dirs) + ".txt"
                                                   : "upload-" + std::to_string(f) + ".data.bin";
                touch(d / name);
            }
        }
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs a program to its end with its output thrown away; milliseconds.
double run_ms(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    double start = now_us();
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &quiet, nullptr, args.data(), environ) == 0)
        waitpid(pid, nullptr, 0);
    posix_spawn_file_actions_destroy(&quiet);
    return (now_us() - start) / 1000;
}

bool door_at_prompt(PtyTerm& door, const fs::path& dir) {
    door.keep_screens(false);
    if (!door.start({ZANDREL_BINARY}, dir.string())) return false;
    if (!door.wait_for("Please enter your name", 10000)) return false;
    door.send("\r");
    for (int i = 0; i < 400 && !door.contains("(ZD) C:\\>"); ++i) {
        if (door.contains("<More>")) {
            door.send(" ");
            door.wait_gone("<More>");
        }
        door.pump(25);
    }
    return door.contains("(ZD) C:\\>");
}

// Types a command and answers every More prompt (the cursor after it) until
// the screen shows the text, or for an empty text until the cursor stands
// after a fresh prompt; milliseconds, or -1.
double timed(PtyTerm& door, const std::string& line, const std::string& until, int* prompts) {
    const std::string prompt = "(ZD) C:\\>";
    door.send("cls\r");
    if (!until.empty()) door.wait_gone(until, 10000);
    while (door.pump(50)) {
    }
    *prompts = 0;
    bool left_prompt = false;
    std::string answered_under;
    double start = now_us();
    door.send(line + "\r");
    while (now_us() < start + 60e6) {
        door.pump(2);
        int x, y;
        door.cursor(x, y);
        std::string row = door.row(y);
        bool at_more = row.rfind("<More>", 0) == 0 && x == 7;
        // A More prompt is answered once; the next one stands under other
        // lines (the status line's redraw is no new prompt).
        if (at_more && y > 1 && door.row(y - 1) != answered_under) {
            answered_under = door.row(y - 1);
            door.send(" ");
            ++*prompts;
        }
        bool at_prompt = row.rfind(prompt, 0) == 0 && x == static_cast<int>(prompt.size()) + 1;
        left_prompt = left_prompt || !at_prompt;
        if (until.empty() ? left_prompt && at_prompt : door.contains(until))
            return (now_us() - start) / 1000;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/zandrel-bench-XXXXXX";
    fs::path top = mkdtemp(tmpl);
    fs::path tree = top / "tree", flat = top / "flat";
    std::printf("making the trees...\n");
    std::fflush(stdout);
    make_tree(tree);
    fs::create_directories(flat);
    for (int i = 0; i < 100000; ++i)
        touch(flat / ("A long file name number " + std::to_string(i) + ".text"));
    std::ofstream(tree / "ZANDREL.CTL") << "";
    std::ofstream(flat / "ZANDREL.CTL") << "";
    // A file area is not written in the two seconds before a search: the
    // view then trusts what it read of a directory while it is unchanged.
    sleep(3);

    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5, prompts = 0;
    std::vector<double> find_ms, whereis_ms, ls_ms, dir_ms;
    for (int i = 0; i < runs; ++i)
        find_ms.push_back(run_ms({"find", tree.string(), "-iname", "*.txt"}));
    PtyTerm door(25, 80);
    if (!door_at_prompt(door, tree)) {
        std::fprintf(stderr, "the door did not start\n%s\n", door.screen().c_str());
        return 1;
    }
    for (int i = 0; i < runs; ++i)
        whereis_ms.push_back(timed(door, "whereis *.txt", "", &prompts));
    door.send("exit\r");
    door.wait_exit(10000);
    int more = prompts;

    for (int i = 0; i < runs; ++i)
        ls_ms.push_back(run_ms({"ls", flat.string()}));
    PtyTerm door2(25, 80);
    if (!door_at_prompt(door2, flat)) return 1;
    for (int i = 0; i < runs; ++i)
        dir_ms.push_back(timed(door2, "dir", "bytes free", &prompts));
    door2.send("exit\r");
    door2.wait_exit(10000);

    double f = median(find_ms), w = median(whereis_ms);
    std::printf("WHEREIS *.txt over 100,000 files in 5,000 directories (100 found, %d More "
                "prompts answered), median of %d\n",
                more, runs);
    std::printf("  door   %8.1f ms (first run %.1f ms)\n", w, whereis_ms[0]);
    std::printf("  find   %8.1f ms  (baseline: find -iname '*.txt' on the same tree)\n", f);
    std::printf("  ratio  %.2f (goal: 1.5 or less)\n", w / f);
    std::printf("DIR of 100,000 entries, all aliases, to the totals line (%d More prompts "
                "answered), median of %d\n",
                prompts, runs);
    std::printf("  door   %8.1f ms, the first DIR of the directory %.1f ms (goal: under 100 ms)\n",
                median(dir_ms), dir_ms[0]);
    std::printf("  ls     %8.1f ms  (baseline: ls of the same directory)\n", median(ls_ms));
    fs::remove_all(top);
    return 0;
}
