// WHEREIS on trees of 10,000, 100,000 and 1,000,000 files, 20 in each
// directory, 100 of them text files the pattern finds, the caller
// answering every More prompt, beside find -iname on the same tree, a run
// of each taking turns: the first WHEREIS of a fresh door, which reads
// every directory, apart from the two after it, which may answer from what
// it read, and the door's peak resident memory. Then the first two WHEREIS
// of a fresh door over 100,000 files when every directory of the tree was
// written just before each, beside the same tree left alone. Then DIR of a
// directory of 100,000 entries with long names (every one an alias) to its
// totals line, beside ls.
// Usage: bench_whereis [sizes, comma separated] [runs] [size of the written tree]
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "harness/pty_term.h"
#include "measure.h"
#include "rows.h"

namespace fs = std::filesystem;

namespace {

void touch(const fs::path& p) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

// A file area of files/20 directories in 50 areas, 20 files in each
// directory; 100 directories spread over the tree hold one text file each,
// the rest is long-named data. Answers the directories.
std::vector<fs::path> make_tree(const fs::path& top, long files) {
    const long dirs = std::max(50L, files / 20), per_area = dirs / 50, text_every = dirs / 100;
    std::vector<fs::path> all;
    long made = 0;
    for (int a = 0; a < 50; ++a) {
        fs::path area = top / ("area-" + std::to_string(a));
        for (long s = 0; s < per_area; ++s) {
            fs::path d = s == 0 ? area : area / ("Section " + std::to_string(s));
            fs::create_directories(d);
            all.push_back(d);
            bool text = text_every == 0 || made++ % text_every == 0;
            for (int f = 0; f < 20; ++f)
                touch(d / (text && f == 0 ? "notes-" + std::to_string(made) + ".txt"
                                          : "upload-" + std::to_string(f) + ".data.bin"));
        }
    }
    std::ofstream(top / "ZANDREL.CTL") << "";
    return all;
}

// Writes in every directory (a file made and removed), as uploads do.
void write_every(const std::vector<fs::path>& dirs) {
    for (const fs::path& d : dirs) {
        fs::path f = d / ".bench-upload";
        touch(f);
        ::unlink(f.c_str());
    }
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
// after a fresh prompt; milliseconds, or -1. just_before runs right before
// the command's Enter.
double timed(PtyTerm& door, const std::string& line, const std::string& until,
             const std::function<void()>& just_before = {}) {
    const std::string prompt = "(ZD) C:\\>";
    door.send("cls\r");
    if (!until.empty()) door.wait_gone(until, 10000);
    while (door.pump(50)) {
    }
    bool left_prompt = false;
    std::string answered_under;
    if (just_before) just_before();
    double start = now_us();
    door.send(line + "\r");
    while (now_us() < start + 120e6) {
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
        }
        bool at_prompt = row.rfind(prompt, 0) == 0 && x == static_cast<int>(prompt.size()) + 1;
        left_prompt = left_prompt || !at_prompt;
        if (until.empty() ? left_prompt && at_prompt : door.contains(until))
            return (now_us() - start) / 1000;
    }
    return -1;
}

void end_door(PtyTerm& door) {
    door.send("exit\r");
    door.wait_exit(10000);
}

std::string thousands(long n) {
    const std::string digits = std::to_string(n);
    std::string s;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
        s += digits[i];
    }
    return s;
}

struct Search {
    std::vector<double> find_ms, first_ms, cached_ms;
    long peak_kb = 0;
};

// Rounds of find and a fresh door's three WHEREIS, taking turns.
bool search_rounds(const fs::path& tree, int runs, Search& s) {
    auto find = [&] {
        s.find_ms.push_back(run_ms({"find", tree.string(), "-iname", "*.txt"}));
        return true;
    };
    auto door_three = [&] {
        PtyTerm door(25, 80);
        if (!door_at_prompt(door, tree)) return false;
        double first = timed(door, "whereis *.txt", "");
        double second = timed(door, "whereis *.txt", "");
        double third = timed(door, "whereis *.txt", "");
        s.peak_kb = std::max(s.peak_kb, peak_rss_kb(door.pid()));
        end_door(door);
        if (first < 0 || second < 0 || third < 0) return false;
        s.first_ms.push_back(first);
        s.cached_ms.push_back(second);
        s.cached_ms.push_back(third);
        return true;
    };
    return take_turns(runs, {find, door_three});
}

// The first two WHEREIS of a fresh door over a tree written just before
// each, and over the same tree left alone, taking turns.
bool written_rounds(const fs::path& tree, const std::vector<fs::path>& dirs, int runs,
                    std::vector<double> quiet[2], std::vector<double> written[2]) {
    // The first two of a fresh door, each after just_before, into figures.
    auto first_two = [&](std::vector<double> figures[2], const std::function<void()>& just_before) {
        PtyTerm door(25, 80);
        if (!door_at_prompt(door, tree)) return false;
        for (int i = 0; i < 2; ++i)
            figures[i].push_back(timed(door, "whereis *.txt", "", just_before));
        end_door(door);
        return figures[0].back() >= 0 && figures[1].back() >= 0;
    };
    return take_turns(runs, {[&] {
                                 // Left alone: nothing written for longer than the door waits.
                                 poll(nullptr, 0, 3000);
                                 return first_two(quiet, {});
                             },
                             [&] { return first_two(written, [&] { write_every(dirs); }); }});
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<long> sizes = numbers_of(argc > 1 ? argv[1] : "10000,100000,1000000");
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const long written_size = argc > 3 ? std::atol(argv[3]) : 100000;
    Rows rows("whereis");
    const ScratchDir scratch("whereis");
    const fs::path& top = scratch.path;

    long largest = 0, largest_peak = 0;
    bool written_done = false;
    for (long files : sizes) {
        const fs::path tree = top / ("tree-" + std::to_string(files));
        std::printf("making a tree of %s files...\n", thousands(files).c_str());
        std::fflush(stdout);
        std::vector<fs::path> dirs = make_tree(tree, files);
        // A tree left alone: nothing written in the seconds before a search.
        sleep(3);
        Search s;
        if (!search_rounds(tree, runs, s)) {
            std::fprintf(stderr, "a WHEREIS did not come back to the prompt\n");
            return BENCH_FAILED;
        }
        const double f = median(s.find_ms), first = median(s.first_ms),
                     cached = median(s.cached_ms);
        const std::string where = thousands(files) + " files in " +
                                  thousands(static_cast<long>(dirs.size())) + " directories";
        rows.add({"WHEREIS, first run, " + where, fmt("%.1f ms", first),
                  fmt("find -iname %.1f ms", f), fmt("<= 1.2x (%.2fx)", first / f),
                  first <= 1.2 * f});
        rows.add({"  the two runs after it", fmt("%.1f ms", cached), fmt("find -iname %.1f ms", f),
                  fmt("<= 1.5x (%.2fx)", cached / f), cached <= 1.5 * f});
        std::printf("%s: peak RSS of the door %.1f MiB\n", where.c_str(), s.peak_kb / 1024.0);
        if (files >= largest) {
            largest = files;
            largest_peak = s.peak_kb;
        }
        if (files == written_size) {
            std::vector<double> quiet[2], written[2];
            if (!written_rounds(tree, dirs, runs, quiet, written)) {
                std::fprintf(stderr, "a WHEREIS did not come back to the prompt\n");
                return BENCH_FAILED;
            }
            for (int i = 0; i < 2; ++i) {
                const double w = median(written[i]), q = median(quiet[i]);
                rows.add({fmt("WHEREIS %s, %s files written in just before",
                              i == 0 ? "first" : "second", thousands(files).c_str()),
                          fmt("%.1f ms", w), fmt("left alone %.1f ms", q),
                          fmt("no slower (%.2fx; 1.1x allowed)", w / q), w <= 1.1 * q});
            }
            written_done = true;
        }
        fs::remove_all(tree);
    }
    rows.add({"door's peak RSS, WHEREIS over " + thousands(largest) + " files",
              fmt("%.1f MiB", largest_peak / 1024.0), "-", "< 32 MiB", largest_peak < 32 * 1024});
    if (!written_done)
        std::printf("no tree of %s files: the written-tree rows are left out\n",
                    thousands(written_size).c_str());

    // DIR of one large directory.
    const fs::path flat = top / "flat";
    fs::create_directories(flat);
    for (int i = 0; i < 100000; ++i)
        touch(flat / ("A long file name number " + std::to_string(i) + ".text"));
    std::ofstream(flat / "ZANDREL.CTL") << "";
    sleep(3);
    std::vector<double> ls_ms, dir_first, dir_after;
    auto ls = [&] {
        ls_ms.push_back(run_ms({"ls", flat.string()}));
        return true;
    };
    auto door_dir = [&] {
        PtyTerm door(25, 80);
        if (!door_at_prompt(door, flat)) return false;
        dir_first.push_back(timed(door, "dir", "bytes free"));
        dir_after.push_back(timed(door, "dir", "bytes free"));
        end_door(door);
        return dir_first.back() >= 0 && dir_after.back() >= 0;
    };
    if (!take_turns(runs, {ls, door_dir})) return BENCH_FAILED;
    const double df = median(dir_first);
    rows.add({"first DIR of 100,000 entries, all aliases",
              fmt("%.1f ms (the next %.1f)", df, median(dir_after)),
              fmt("ls %.1f ms", median(ls_ms)), "< 100 ms", df < 100});
    std::printf("medians of %d runs, a fresh door and find (or ls) taking turns; the door's runs "
                "to the prompt's return, every More prompt answered\n",
                runs);
    return rows.finish();
}
